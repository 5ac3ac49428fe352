/*
 * Checks korvelWave::makeWave, which takes one cycle of samples and builds numLevels band-limited
 * copies of it alongside the stored cycle. The tests check five things: a pure sine comes through
 * every level unchanged; each level keeps just the harmonics harmonicsAtLevel gives it, scaled as
 * a whole at most down; DC is removed from the levels but kept in the cycle; bad input is repaired
 * in the caller's own buffer; and a high note read through the level that fits it has no aliases.
 * The helpers measure a harmonic by direct DFT over one cycle, build a strong saw and take a peak.
 */
#include <gtest/gtest.h>
#include "dsp/support/KorvelWave.h"
#include "dsp/support/Numeric.h"

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
using Cycle = std::array<float, korvelWave::cycleSize>;

/** Complex amplitude of harmonic h of one 1024-sample cycle (cosine part real, sine part -imag). */
std::complex<double> harmonic (const float* x, int h)
{
    // Default construction starts the sum at zero.
    std::complex<double> sum;
    for (int m = 0; m < korvelWave::cycleSize; ++m)
        sum += (double) x[m] * std::polar (1.0, -numeric::twoPi * h * m / korvelWave::cycleSize);
    // The 2 / N factor makes a sine of amplitude A come out with magnitude A; for example 0.8 sin
    // gives |harmonic (x, 1)| = 0.8.
    return sum * (2.0 / korvelWave::cycleSize);
}

// Harmonic h has amplitude 0.6 / h up to h = 512. The Gibbs overshoot near the jump pushes the
// peak above 1, which the last check of EachLevelKeepsExactlyItsHarmonics relies on.
Cycle sawOf512Harmonics()
{
    Cycle c {};
    for (int h = 1; h <= 512; ++h)
        for (int m = 0; m < korvelWave::cycleSize; ++m)
            c[(size_t) m] += (float) (std::sin (numeric::twoPi * h * m / korvelWave::cycleSize) / h * 0.6);
    return c;
}

float peakOf (const float* x, int n)
{
    // Starts at 0, so an empty range gives a peak of 0.
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}
} // namespace

TEST (KorvelWave, PureSineSurvivesEveryLevel)
{
    Cycle c {};
    for (int m = 0; m < korvelWave::cycleSize; ++m)
        c[(size_t) m] = (float) (0.8 * std::sin (numeric::twoPi * m / korvelWave::cycleSize));
    // makeWave may rewrite its input in place. These values are finite and within ±1, so c stays a
    // valid reference.
    const auto wave = korvelWave::makeWave (c.data());

    for (int level = 0; level < korvelWave::numLevels; ++level)
    {
        float worst = 0.0f;
        for (int m = 0; m < korvelWave::cycleSize; ++m)
            worst = std::max (worst, std::abs (wave->levels[level][m] - c[(size_t) m]));
        EXPECT_LT (worst, 1.0e-5f) << "level " << level;
        // Each level holds one sample past the cycle that repeats sample 0. The interpolation in
        // HighNoteThroughItsLevelHasNoAliases reads t[i + 1] at i = cycleSize - 1 without
        // wrapping.
        EXPECT_EQ (wave->levels[level][korvelWave::cycleSize], wave->levels[level][0]) << "wrap sample";
    }
}

TEST (KorvelWave, EachLevelKeepsExactlyItsHarmonics)
{
    auto c = sawOf512Harmonics();
    const auto wave = korvelWave::makeWave (c.data());

    for (int level = 0; level < korvelWave::numLevels; ++level)
    {
        // Harmonics 1 to keep must survive at this level and every harmonic above keep must be
        // gone.
        const int keep = korvelWave::harmonicsAtLevel (level);
        const float* out = wave->levels[level];

        // The level may be scaled down as a whole; find that factor from harmonic 1.
        const double scale = std::abs (harmonic (out, 1)) / std::abs (harmonic (wave->cycle, 1));
        // A level is only ever scaled down, never boosted.
        EXPECT_LE (scale, 1.0 + 1e-6);

        // The probes sit around the cut: the lowest harmonics, the middle, the last kept, the
        // first dropped and some high ones. Values outside 1 .. 511 are skipped; for example keep
        // = 1 makes keep - 1 = 0.
        for (int h : { 1, 2, keep / 2 + 1, keep - 1, keep, keep + 1, keep + 2, 2 * keep + 3, 300, 511 })
        {
            if (h < 1 || h > 511)
                continue;
            const auto got = harmonic (out, h);
            if (h <= keep)
            {
                const auto want = harmonic (wave->cycle, h) * scale;
                EXPECT_NEAR (std::abs (got - want), 0.0, 2e-5) << "level " << level << " h " << h;
            }
            else
            {
                EXPECT_LT (std::abs (got), 2e-5) << "level " << level << " keeps harmonic " << h;
            }
        }

        double mean = 0.0;
        for (int m = 0; m < korvelWave::cycleSize; ++m)
            mean += out[m];
        // A zero mean shows the DC of the cycle is gone from the level.
        EXPECT_NEAR (mean / korvelWave::cycleSize, 0.0, 1e-6);

        const float peak = peakOf (out, korvelWave::cycleSize);
        EXPECT_LE (peak, 1.0f + 1e-6f) << "level " << level;
        // A level that had to be scaled is normalised so its peak lands on 1.
        if (scale < 0.999)
        {
            EXPECT_NEAR (peak, 1.0f, 1e-6f) << "a level scaled down peaks at exactly 1";
        }
    }

    // Gibbs overshoot of a saw this strong must have forced at least one level to scale down.
    EXPECT_NEAR (peakOf (wave->levels[0], korvelWave::cycleSize), 1.0f, 1e-6f);
}

TEST (KorvelWave, DcIsRemovedButKeptInTheCycle)
{
    // Left uninitialised because fill sets every sample.
    Cycle c;
    c.fill (0.5f);
    const auto wave = korvelWave::makeWave (c.data());
    for (int m = 0; m < korvelWave::cycleSize; ++m)
        ASSERT_EQ (wave->cycle[m], 0.5f);
    for (int level = 0; level < korvelWave::numLevels; ++level)
        EXPECT_LT (peakOf (wave->levels[level], korvelWave::levelSize), 1e-6f) << level;
}

TEST (KorvelWave, SanitisesInputInPlace)
{
    Cycle c {};
    c[0] = 3.0f;
    c[1] = std::numeric_limits<float>::quiet_NaN();
    c[2] = -std::numeric_limits<float>::infinity();
    c[3] = -7.0f;
    c[4] = 0.25f;
    const auto wave = korvelWave::makeWave (c.data());

    // Values beyond ±1 are clamped (3 -> 1, -7 -> -1), NaN and -infinity become 0, and in-range
    // values pass unchanged.
    const float expected[] = { 1.0f, 0.0f, 0.0f, -1.0f, 0.25f };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (wave->cycle[i], expected[i]) << i;
        // The sanitising was written back into c, not only into the wave's copy.
        EXPECT_EQ (c[(size_t) i], expected[i]) << "caller's buffer " << i;
    }
    for (int level = 0; level < korvelWave::numLevels; ++level)
        for (int m = 0; m < korvelWave::levelSize; ++m)
            ASSERT_TRUE (std::isfinite (wave->levels[level][m]));
}

/** A high note read through the level its harmonics fit under Nyquist stays free of aliases,
    while the full-band level folds energy back. The note sits on an exact transform bin and the
    phase increment is exact in float, so the rendered signal is strictly periodic. */
TEST (KorvelWave, HighNoteThroughItsLevelHasNoAliases)
{
    juce::ScopedNoDenormals noDenormals;
    auto c = sawOf512Harmonics();
    const auto wave = korvelWave::makeWave (c.data());

    // The increment 200 / 4096 is an exact binary fraction, so the phase repeats exactly every
    // 4096 samples.
    constexpr int order = 12, size = 1 << order, noteBin = 200; // 2343.75 Hz at 48 kHz
    const float increment = (float) noteBin / (float) size;

    auto aliasShare = [&] (int level)
    {
        // The frequency-only transform needs 2 * size floats of working space.
        std::vector<float> data ((size_t) (2 * size), 0.0f);
        float phase = 0.0f;
        for (int n = 0; n < size; ++n)
        {
            const float x = phase * korvelWave::cycleSize;
            // The min keeps i at most cycleSize - 1 if x rounds up to cycleSize; t[i + 1] then
            // reads the wrap sample.
            const int i = std::min ((int) x, korvelWave::cycleSize - 1);
            const float* t = wave->levels[level];
            data[(size_t) n] = t[i] + (t[i + 1] - t[i]) * (x - (float) i);
            phase += increment;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
        juce::dsp::FFT fft (order);
        fft.performFrequencyOnlyForwardTransform (data.data());
        double harmonicEnergy = 0.0, otherEnergy = 0.0;
        for (int bin = 1; bin <= size / 2; ++bin)
        {
            const double e = (double) data[(size_t) bin] * data[(size_t) bin];
            (bin % noteBin == 0 ? harmonicEnergy : otherEnergy) += e;
        }
        return otherEnergy / (harmonicEnergy + otherEnergy);
    };

    const int level = 5; // harmonics 1 .. 8: 18.75 kHz at most
    // 8 harmonics × 2343.75 Hz = 18750 Hz, which stays below 24 kHz Nyquist.
    ASSERT_LT (korvelWave::harmonicsAtLevel (level) * 2343.75, 24000.0);
    EXPECT_LT (aliasShare (level), 1e-5);
    // Level 0 keeps harmonics far above Nyquist at this pitch, so it must fold a measurable share
    // back.
    EXPECT_GT (aliasShare (0), 1e-3) << "the full-band level should alias at this pitch";
}
