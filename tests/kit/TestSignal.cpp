/*
 * Builds the fixed test signal in memory and copies it out block by block. The constructor renders
 * a saw bass and a noise-burst drum on a half-beat grid. It then scales both channels by one
 * factor so that the louder peak sits at -12 dB. fillBlock reads from any 64-bit position by
 * wrapping modulo the length.
 */
#include "kit/TestSignal.h"
#include "kit/Timebase.h"

#include <algorithm>
#include <cmath>

namespace testkit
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
        // This is the time since the last half-beat step. It restarts at 0 every 0.25 s (12000
        // samples), and both envelopes are keyed to it.
        const double sinceStep = std::fmod (t, eighth);

        // Bass: a plucked saw note on every eighth, with a short fade-in against clicks.
        const double phase = std::fmod (t * sawHz, 1.0);
        const double saw = 2.0 * phase - 1.0;
        // The pluck decays with a 120 ms time constant and ramps in linearly over the first 2 ms.
        // The bass itself never falls below 0.35 of the full saw.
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
    // An all-zero signal gets a scale of 0 instead of dividing by a zero peak.
    const float scale = peak > 0.0f ? juce::Decibels::decibelsToGain (-12.0f) / peak : 0.0f;
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] *= scale;
        right[(size_t) i] *= scale;
    }
}

void fillBlock (const TestSignal& signal, std::int64_t start, juce::AudioBuffer<float>& buffer, int n)
{
    const auto length = (std::int64_t) signal.length();
    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        // The position wraps at the signal's length. For example, with 8 s (384000 frames),
        // position 384100 reads frame 100.
        const auto k = (size_t) ((start + i) % length);
        l[i] = signal.left[k];
        r[i] = signal.right[k];
    }
}
} // namespace testkit
