#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench
{
constexpr double sampleRate = 48000.0;
constexpr double tempo = 120.0;

/** The fixed programme material: a 55 Hz saw bass line in eighth notes with a noise-burst drum
    every half beat at 120 BPM, stereo, peaking at -12 dBFS. Deterministic. */
struct TestSignal
{
    explicit TestSignal (double seconds);

    int length() const noexcept { return (int) left.size(); }
    std::vector<float> left, right;
};

/** A host transport that runs at 120 BPM in 4/4 from position 0 and advances per block. */
class RunningTransport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    void advance (int samples) noexcept { position += samples; }

private:
    std::int64_t position = 0;
};

/** A stereo colour or ambience sample as the state's WAV text (base64 of a 24-bit WAV). */
juce::String generatedSampleText (double seconds, int seed);

/** Seconds on the calling thread's CPU clock. */
double threadCpuSeconds() noexcept;

using Clock = std::chrono::steady_clock;
inline double secondsBetween (Clock::time_point a, Clock::time_point b) noexcept
{
    return std::chrono::duration<double> (b - a).count();
}

/** Copies frames [start, start + n) of the signal (wrapping) into a stereo buffer. */
void fillBlock (const TestSignal& signal, std::int64_t start, juce::AudioBuffer<float>& buffer, int n);

/** Cost of each module on its own, printed as a table. */
void printModuleCosts (double seconds);

/** Cost on the signal, in the tail and after it, per program (-2 all, -1 default only); full
    forces full processing (the idle path off); afterTailOnly feeds no signal and measures only
    the after-tail stretch (for profilers). Returns 2 when a target is missed. */
int printIdleCosts (double signalSeconds, int onlyProgram, bool full, bool afterTailOnly);
} // namespace bench
