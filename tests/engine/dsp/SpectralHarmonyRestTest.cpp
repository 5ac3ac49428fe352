#include <gtest/gtest.h>
#include "support/PitchClassMask.h"
#include "dsp/SpectralHarmony.h"

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int window = SpectralHarmony::fftSize;
constexpr int hop = SpectralHarmony::hopSize;

/** A gliding pair of partials with a noise burst every 3000 samples: peaks, transients and
    bins that change owner from frame to frame. Starts and ends mid-hop. */
std::vector<float> phrase (double sampleRate, int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x ((size_t) length);
    double phaseA = 0.0, phaseB = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        phaseA += 2.0 * juce::MathConstants<double>::pi * (310.0 + 90.0 * t) / sampleRate;
        phaseB += 2.0 * juce::MathConstants<double>::pi * 1234.5 / sampleRate;
        float v = 0.3f * (float) std::sin (phaseA) + 0.1f * (float) std::sin (phaseB);
        if (i % 3000 < 200)
            v += 0.4f * noise (rng);
        x[(size_t) i] = v;
    }
    return x;
}

struct Pair
{
    Pair (double sampleRate, const std::array<bool, 12>& mask)
    {
        for (auto* h : { &fast, &full })
        {
            h->prepare (sampleRate);
            h->setMask (mask.data());
        }
        full.allowShortcuts = false;
    }

    void setMask (const std::array<bool, 12>& mask)
    {
        fast.setMask (mask.data());
        full.setMask (mask.data());
    }

    /** Both take the same samples; returns the first index where the outputs differ, or -1. */
    int push (const std::vector<float>& x)
    {
        int firstDifference = -1;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const float a = fast.pushSample (x[i]), b = full.pushSample (x[i]);
            if (a != b && firstDifference < 0)
                firstDifference = (int) i;
        }
        return firstDifference;
    }

    SpectralHarmony fast, full;
};
} // namespace

// The rest path against full processing: signal, silence until rest, skipped blocks of uneven
// length (the other copy pushes zeros, all of which must come out as zeros), a mask change
// while resting, then signal again: the same output sample for sample and the same gain.
TEST (SpectralHarmonyRest, SkippingSilenceMatchesFullProcessing)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        const char* name;
        double sampleRate;
        std::array<bool, 12> mask, maskDuringRest;
        bool restFromPrepare; // skip straight after prepare, before any signal
    };
    const Case cases[] = {
        { "minor, chord during rest", 48000.0, maskOf ({ 0, 2, 3, 5, 7, 8, 10 }), maskOf ({ 2, 6, 9 }), false },
        { "A only, cleared during rest", 44100.0, maskOf ({ 9 }), maskOf ({}), false },
        { "empty, set during rest", 96000.0, maskOf ({}), maskOf ({ 0, 7 }), false },
        { "chromatic, unchanged", 48000.0, maskOf ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }),
          maskOf ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }), false },
        { "fifths, resting from prepare", 48000.0, maskOf ({ 0, 7 }), maskOf ({ 1, 5 }), true },
    };
    constexpr int blocks[] = { 1, 37, 512, 1000 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto pair = std::make_unique<Pair> (c.sampleRate, c.mask);
        auto& fast = pair->fast;
        auto& full = pair->full;

        if (! c.restFromPrepare)
        {
            EXPECT_EQ (pair->push (phrase (c.sampleRate, 20 * hop + 123, 3)), -1);
            EXPECT_FALSE (fast.isAtRest());

            // The tail rings out: a window of input plus a window of overlap-add output.
            int silent = 0;
            while (! fast.isAtRest() && silent < 3 * window)
            {
                EXPECT_EQ (pair->push (std::vector<float> (1, 0.0f)), -1);
                ++silent;
            }
            EXPECT_TRUE (fast.isAtRest());
            EXPECT_GE (silent, window);
            EXPECT_LE (silent, 2 * window + hop);
        }
        EXPECT_TRUE (fast.isAtRest());
        EXPECT_FALSE (full.isAtRest()); // full processing never rests

        for (int b = 0; b < 24; ++b)
        {
            if (b == 11)
                pair->setMask (c.maskDuringRest);
            const int n = blocks[b % 4];
            fast.skipSilence (n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (full.pushSample (0.0f), 0.0f) << "block " << b;
            EXPECT_TRUE (fast.isAtRest());
            ASSERT_EQ (fast.getGain(), full.getGain()) << "block " << b;
        }

        EXPECT_EQ (pair->push (phrase (c.sampleRate, 16 * hop + 77, 9)), -1);
        EXPECT_FALSE (fast.isAtRest());
        EXPECT_EQ (fast.getGain(), full.getGain());
        // Whatever is still in the windows comes out alike as well.
        EXPECT_EQ (pair->push (std::vector<float> ((size_t) 3 * window, 0.0f)), -1);
    }
}

// Anything that can still sound keeps the module awake; only exact silence (of either sign)
// through a whole window plus the overlap-add tail lets it rest.
TEST (SpectralHarmonyRest, RestsOnlyWhenNothingRings)
{
    juce::ScopedNoDenormals noDenormals;
    const auto mask = maskOf ({ 0, 4, 7 });
    auto pair = std::make_unique<Pair> (48000.0, mask);
    auto& fast = pair->fast;

    EXPECT_TRUE (fast.isAtRest()) << "a prepared module is silent";

    // A single tiny sample wakes it, rings through the latency and then it rests again.
    const std::vector<float> click { 1.0e-30f };
    EXPECT_EQ (pair->push (click), -1);
    EXPECT_FALSE (fast.isAtRest());
    int silent = 0;
    for (; silent < 2 * window + hop && ! fast.isAtRest(); ++silent)
        EXPECT_EQ (pair->push (std::vector<float> (1, 0.0f)), -1);
    EXPECT_TRUE (fast.isAtRest());
    EXPECT_GE (silent, window);

    // Negative zeros are silence too, and the output through them matches full processing.
    EXPECT_EQ (pair->push (phrase (48000.0, 8 * hop, 4)), -1);
    EXPECT_EQ (pair->push (std::vector<float> ((size_t) 3 * window, -0.0f)), -1);
    EXPECT_TRUE (fast.isAtRest());

    // Skipping outside rest falls back to pushing zeros, so it stays exact.
    EXPECT_EQ (pair->push (phrase (48000.0, 3 * hop + 5, 6)), -1);
    fast.skipSilence (700);
    for (int i = 0; i < 700; ++i)
        pair->full.pushSample (0.0f);
    EXPECT_FALSE (fast.isAtRest());
    EXPECT_EQ (pair->push (phrase (48000.0, 6 * hop, 8)), -1);

    // A module asked for full processing never claims rest.
    fast.allowShortcuts = false;
    EXPECT_EQ (pair->push (std::vector<float> ((size_t) 3 * window, 0.0f)), -1);
    EXPECT_FALSE (fast.isAtRest());
    fast.allowShortcuts = true;
    EXPECT_TRUE (fast.isAtRest());
    EXPECT_EQ (pair->push (phrase (48000.0, 6 * hop, 10)), -1);
}
