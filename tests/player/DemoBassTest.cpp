/*
 * Tests the demo bass through two calls. nextSample advances caller-held time and phase by one
 * sample at a given rate, and noteAt maps a time to a MIDI note. The tests compare exact samples
 * against stored references at 48 and 44.1 kHz. They also check the eight-note figure and its
 * pitch at 140 BPM, and the peak level and per-eighth decay over ten seconds.
 */
#include <gtest/gtest.h>
#include "DemoBass.h"

#include <cmath>
#include <vector>

namespace
{
    struct Reference { int index; float value; };

    // Reference samples worked out separately from the bass formula (double maths, the envelope,
    // its factor and the saturation in single precision).
    const Reference at48k[] { { 0, 1.315437071e-02f }, { 1, 2.623323910e-02f }, { 2, 3.904165328e-02f },
                              { 100, 1.820655465e-01f }, { 1000, 1.285324246e-01f }, { 10285, 3.297214163e-03f },
                              { 10286, 1.800396591e-01f }, { 20571, 3.323288867e-03f }, { 47999, -8.313766681e-03f },
                              { 48000, -7.947158068e-03f }, { 95999, 1.399545278e-02f } };
    const Reference at44k[] { { 0, 1.431326009e-02f }, { 1, 2.851704136e-02f }, { 2, 4.237508401e-02f },
                              { 100, 1.810681075e-01f }, { 1000, 4.701026157e-02f }, { 9449, 3.297166899e-03f },
                              { 9450, 1.800440997e-01f }, { 18900, 1.813455522e-01f }, { 44099, -8.316608146e-03f },
                              { 44100, -7.916455157e-03f }, { 88199, 1.421599928e-02f } };

    // Time and phase start at 0 and are carried from call to call. The result is therefore the
    // generator's first count samples from its start.
    std::vector<float> render (double rate, int count)
    {
        std::vector<float> out ((size_t) count);
        double time = 0.0, phase = 0.0;
        for (auto& y : out)
            y = DemoBass::nextSample (time, phase, rate);
        return out;
    }

    // Equal-tempered pitch with note 69 at 440 Hz. For example, note 36 gives about 65.41 Hz.
    double noteFrequency (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }
}

TEST (DemoBass, MatchesReferenceSamplesAtBothRates)
{
    const struct { double rate; const Reference* begin; const Reference* end; } cases[] {
        { 48000.0, std::begin (at48k), std::end (at48k) },
        { 44100.0, std::begin (at44k), std::end (at44k) },
    };

    for (const auto& c : cases)
    {
        // Two seconds are rendered so that the highest reference index at each rate, 95999 or
        // 88199, is in range.
        const auto out = render (c.rate, 2 * (int) c.rate);
        for (auto* r = c.begin; r != c.end; ++r)
            EXPECT_NEAR (out[(size_t) r->index], r->value, 2.0e-6f) << "rate " << c.rate << " sample " << r->index;
    }
}

TEST (DemoBass, PlaysTheEightNoteFigureInEighthsAt140Bpm)
{
    const int figure[] { 36, 36, 43, 39, 36, 46, 43, 39 };
    const double eighth = 60.0 / 140.0 / 2.0;

    for (int k = 0; k < 24; ++k)
    {
        // Sampling at 2% and 98% into each eighth stays clear of the boundaries between notes. The
        // 24 eighths cover the figure three times.
        EXPECT_EQ (DemoBass::noteAt ((k + 0.02) * eighth), figure[k % 8]) << "eighth " << k;
        EXPECT_EQ (DemoBass::noteAt ((k + 0.98) * eighth), figure[k % 8]) << "eighth " << k;
    }

    // The oscillator really runs at the note's pitch: the phase advance per sample is its frequency
    // over the rate, in the middle of every eighth of the first figure.
    const double rate = 48000.0;
    double time = 0.0, phase = 0.0;
    for (int k = 0; k < 8; ++k)
    {
        while (time < (k + 0.5) * eighth)
            DemoBass::nextSample (time, phase, rate);

        const double before = phase;
        DemoBass::nextSample (time, phase, rate);
        // The phase wraps into [0, 1), so a wrap shows up as a drop. Adding 1 restores the true
        // advance.
        const double advance = phase - before + (phase < before ? 1.0 : 0.0);
        // For example, note 36 at 48 kHz should advance by 65.406 / 48000, about 0.0013626, per
        // sample.
        EXPECT_NEAR (advance, noteFrequency (figure[k]) / rate, 1.0e-12) << "eighth " << k;
        EXPECT_GE (phase, 0.0);
        EXPECT_LT (phase, 1.0);
    }
}

TEST (DemoBass, StaysWithinItsLevelAndStartsEveryEighthLoud)
{
    const double rate = 44100.0;
    const auto out = render (rate, 10 * (int) rate);

    float peak = 0.0f;
    for (auto y : out)
    {
        ASSERT_TRUE (std::isfinite (y));
        peak = std::max (peak, std::abs (y));
    }
    EXPECT_LE (peak, 0.19f);
    EXPECT_GT (peak, 0.15f);

    // Each eighth decays: its last 20 ms are far quieter than its first 20 ms.
    const int eighthSamples = (int) (rate * 60.0 / 140.0 / 2.0);
    const int window = (int) (rate * 0.02);
    for (int k = 0; k < 8; ++k)
    {
        // ceil picks the first sample at or after eighth k begins. The tail window is the last 882
        // samples before the next eighth's start.
        const int start = (int) std::ceil (k * rate * 60.0 / 140.0 / 2.0);
        float head = 0.0f, tail = 0.0f;
        for (int i = 0; i < window; ++i)
        {
            head = std::max (head, std::abs (out[(size_t) (start + i)]));
            tail = std::max (tail, std::abs (out[(size_t) (start + eighthSamples - window + i)]));
        }
        EXPECT_GT (head, 4.0f * tail) << "eighth " << k;
    }
}
