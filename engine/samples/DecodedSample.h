#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <vector>

namespace prism
{
/** One imported sample, converted to 48 kHz stereo. Immutable once published; the audio thread
    keeps a replaced one alive through useCount until it lets go. */
struct DecodedSample
{
    static constexpr int overviewSize = 512;
    static constexpr int kernelCount = 8;
    static constexpr int kernelLength = 256;

    std::vector<float> channels[2];
    float overviewMin[overviewSize] {};
    float overviewMax[overviewSize] {};
    float imprintKernels[kernelCount][kernelLength] {};
    juce::String name;
    juce::String wavText;
    double sampleRate = 48000.0;
    std::atomic<int> useCount { 0 };

    int getNumFrames() const noexcept { return (int) channels[0].size(); }
};
} // namespace prism
