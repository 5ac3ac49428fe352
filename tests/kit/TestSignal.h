#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <vector>

namespace testkit
{
/** The fixed programme material: a 55 Hz saw bass line in eighth notes with a noise-burst drum
    every half beat at 120 BPM, stereo at 48 kHz, peaking at -12 dBFS. Deterministic. */
struct TestSignal
{
    explicit TestSignal (double seconds);

    int length() const noexcept { return (int) left.size(); }
    std::vector<float> left, right;
};

/** Copies frames [start, start + n) of the signal (wrapping) into a stereo buffer. */
void fillBlock (const TestSignal& signal, std::int64_t start, juce::AudioBuffer<float>& buffer, int n);
} // namespace testkit
