#pragma once

// The values a bare host sees next to those the plug-in's processor holds, for tests that check
// the two agree.

#include <gtest/gtest.h>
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
inline Vst::ParamID idOf (const Host& host, const char* parameterId)
{
    return host.infos[(size_t) ParameterSet::indexOf (parameterId)].id;
}

inline void expectValues (const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what)
{
    ASSERT_EQ (actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-6) << what << ": " << ParameterSet::id ((int) i);
}

/** A parameter moved by the host: the controller and the next block both get it, as VST3 asks. */
inline void hostMoves (Host& host, const char* parameterId, double value)
{
    host.setParamNormalized (idOf (host, parameterId), value);
    host.process ({ { idOf (host, parameterId), value } });
}

/** A session as a user leaves it: program 03 from the host's list, then Mix and Quenra / Ruin
    moved; the chunk and what the host reads back then. */
struct SavedSession
{
    std::vector<char> chunk;
    std::vector<float> values;
    int program = 2;
};

#ifdef KORVEL_VST3_BUNDLE
inline SavedSession saveSession()
{
    SavedSession saved;
    Host host (juce::File (KORVEL_VST3_BUNDLE));
    if (! host.isReady())
        return saved;
    host.activate();
    host.process();
    host.pickProgram (saved.program);
    host.process();
    hostMoves (host, "mix", 0.41);
    hostMoves (host, "morph", 0.73);
    for (int b = 0; b < 4; ++b)
        host.process();
    saved.chunk = host.saveState();
    saved.values = controllerValues (host);
    return saved;
}
#endif
} // namespace rawvst3
