#include "samples/SampleStore.h"
#include "BenchSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <ctime>

namespace bench
{
TestSignal::TestSignal (double seconds)
{
    const int n = (int) std::lround (seconds * sampleRate);
    left.assign ((size_t) n, 0.0f);
    right.assign ((size_t) n, 0.0f);

    const double eighth = 60.0 / tempo / 2.0;  // half a beat: 0.25 s
    const double sawHz = 55.0;
    juce::Random noise (1234);

    for (int i = 0; i < n; ++i)
    {
        const double t = (double) i / sampleRate;
        const double sinceStep = std::fmod (t, eighth);

        // Bass: a plucked saw note on every eighth, with a short fade-in against clicks.
        const double phase = std::fmod (t * sawHz, 1.0);
        const double saw = 2.0 * phase - 1.0;
        const double pluck = std::exp (-sinceStep / 0.12) * std::min (1.0, sinceStep / 0.002);
        const double bass = 0.55 * saw * (0.35 + 0.65 * pluck);

        // Drum: a 40 ms noise burst at the same half-beat grid, independent per channel.
        const double burst = std::exp (-sinceStep / 0.012) * (sinceStep < 0.04 ? 1.0 : 0.0);
        left[(size_t) i] = (float) (bass + 0.6 * burst * (noise.nextFloat() * 2.0f - 1.0f));
        right[(size_t) i] = (float) (bass + 0.6 * burst * (noise.nextFloat() * 2.0f - 1.0f));
    }

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max ({ peak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
    const float scale = peak > 0.0f ? juce::Decibels::decibelsToGain (-12.0f) / peak : 0.0f;
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] *= scale;
        right[(size_t) i] *= scale;
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> RunningTransport::getPosition() const
{
    PositionInfo info;
    const double seconds = (double) position / sampleRate;
    const double ppq = seconds * tempo / 60.0;
    info.setBpm (tempo);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (position);
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
    info.setIsPlaying (true);
    return info;
}

juce::String generatedSampleText (double seconds, int seed)
{
    const int frames = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (seed);
    // A bright chord with a little noise: gives the imprint kernels and the grains real content.
    const double notes[] = { 220.0, 277.18, 329.63, 440.0, 659.26 };
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        double v = 0.0;
        for (double hz : notes)
            v += std::sin (juce::MathConstants<double>::twoPi * hz * t) / 5.0;
        const float swell = (float) (0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 0.5 * t));
        audio.setSample (0, i, (float) v * swell * 0.7f + 0.05f * (random.nextFloat() - 0.5f));
        audio.setSample (1, i, (float) v * (1.0f - 0.5f * swell) * 0.7f + 0.05f * (random.nextFloat() - 0.5f));
    }

    juce::MemoryBlock block;
    if (! prism::SampleStore::writeWav (audio, sampleRate, block))
        return {};
    return block.toBase64Encoding();
}

double threadCpuSeconds() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

void fillBlock (const TestSignal& signal, std::int64_t start, juce::AudioBuffer<float>& buffer, int n)
{
    const auto length = (std::int64_t) signal.length();
    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) ((start + i) % length);
        l[i] = signal.left[k];
        r[i] = signal.right[k];
    }
}
} // namespace bench
