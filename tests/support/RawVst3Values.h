#pragma once

// The values a bare host sees next to those the plug-in's processor holds, for tests that check
// the two agree.

#include "KorvelQuenraProcessor.h"
#include "support/RawVst3Host.h"

#include <cstring>
#include <vector>

namespace rawvst3
{
/** The processor's own blob inside a chunk the framework's wrapper saved (it appends a trailer). */
inline juce::MemoryBlock processorBlob (const std::vector<char>& chunk)
{
    const juce::String magic ("JUCEPrivateData");
    auto size = (int64_t) chunk.size();
    if (size >= magic.length() + 16 && juce::String (chunk.data() + size - magic.length(), (size_t) magic.length()) == magic)
    {
        int64_t privateSize = 0;
        std::memcpy (&privateSize, chunk.data() + size - magic.length() - 8, 8);
        size -= magic.length() + 8 + privateSize + 8;
    }
    return { chunk.data(), (size_t) juce::jmax<int64_t> (0, size) };
}

/** The plug-in's processor-side values, read back from the chunk it saves. */
inline std::vector<float> processorValues (Host& host)
{
    const auto blob = processorBlob (host.saveState());
    KorvelQuenraProcessor reader;
    reader.setStateInformation (blob.getData(), (int) blob.getSize());
    std::vector<float> values;
    for (int i = 0; i < ParameterSet::count; ++i)
        values.push_back (reader.getParameters()[i]->getValue());
    return values;
}

/** What the host reads back from the controller, in the processor's order. */
inline std::vector<float> controllerValues (Host& host)
{
    std::vector<float> values;
    for (int i = 0; i < ParameterSet::count; ++i)
        values.push_back ((float) host.controller->getParamNormalized (host.infos[(size_t) i].id));
    return values;
}
} // namespace rawvst3
