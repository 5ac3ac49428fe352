#include <gtest/gtest.h>
#include "dsp/ResonatorBank.h"
#include "support/SimdLevelTest.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Bits, so that a NaN compares equal to the same NaN.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (a)) == 0; }

::testing::AssertionResult sameBanks (const ResonatorBank& a, const ResonatorBank& b)
{
    for (int ch = 0; ch < ResonatorBank::numChannels; ++ch)
    {
        if (a.isResting (ch) != b.isResting (ch))
            return ::testing::AssertionFailure() << "channel " << ch << " resting " << a.isResting (ch);
        if (a.activeBegin (ch) != b.activeBegin (ch) || a.activeEnd (ch) != b.activeEnd (ch))
            return ::testing::AssertionFailure() << "channel " << ch << " range";
        for (int k = 0; k < ResonatorBank::numPartials; ++k)
        {
            const auto p = a.partial (ch, k), q = b.partial (ch, k);
            if (std::memcmp (&p, &q, sizeof (p)) != 0)
                return ::testing::AssertionFailure() << "channel " << ch << " partial " << k;
        }
    }
    return ::testing::AssertionSuccess();
}

enum class Voicing { scale32, all128, gaps, edges };

void voice (Voicing voicing, int variant, std::array<float, ResonatorBank::numPartials>& freq, int& count)
{
    freq.fill (0.0f);
    const float base = 110.0f * (1.0f + 0.07f * (float) variant);
    switch (voicing)
    {
        case Voicing::scale32:
            for (int k = 0; k < 32; ++k)
                freq[(size_t) k] = base * std::pow (2.0f, (float) k / 7.0f);
            break;
        case Voicing::all128:
            for (int k = 0; k < 128; ++k)
                freq[(size_t) k] = 16.0f * std::pow (2.0f, (float) (k + variant) / 12.0f);
            break;
        case Voicing::gaps:
            // Switched-off partials inside the range: the masked path.
            for (int k = 0; k < 60; ++k)
                if (k % 7 != (variant % 7))
                    freq[(size_t) k] = base * std::pow (2.0f, (float) k / 9.0f);
            break;
        case Voicing::edges:
            // A range that neither starts nor ends on a whole block of lanes.
            for (int k = 3 + variant % 3; k < 29 + variant % 5; ++k)
                freq[(size_t) k] = base * std::pow (2.0f, (float) k / 8.0f);
            break;
    }
    count = (int) std::count_if (freq.begin(), freq.end(), [] (float f) { return f > 0.0f; });
}

struct SpanCase
{
    const char* name;
    Voicing voicing;
    bool snap;           // start in tune, or glide in from the cleared bank
    int retuneEvery;     // samples between retunes (0: never)
    int quietLeft, quietRight;  // samples of silence per channel in each 25000-sample cycle
    bool table;          // a colour table that comes and goes, with its fades
    bool allowRest;
    bool extremes;       // occasional huge, infinite and NaN excitation
    int maxSpan;
};

/** The bank's passes of one instruction set. */
class ResonatorSpanLevels : public SimdLevelTest {};
} // namespace

// Every sample counts the same as a per-sample call: outputs and every state, bit for bit; and
// the spans of each instruction set give the baseline's spans' bits.
TEST_P (ResonatorSpanLevels, SpanMatchesPerSampleCalls)
{
    juce::ScopedNoDenormals noDenormals;
    const auto* saw = ColorWaveBank::builtInWaves (ColorWaveBank::prismSaw);
    const auto* formant = ColorWaveBank::builtInWaves (ColorWaveBank::formant);

    const SpanCase cases[] = {
        { "32 partials in tune", Voicing::scale32, true, 0, 0, 0, false, true, false, 32 },
        { "32 partials, short spans", Voicing::scale32, true, 0, 0, 0, false, true, false, 5 },
        { "128 partials in tune", Voicing::all128, true, 0, 0, 0, false, true, false, 32 },
        { "retunes gliding into spans", Voicing::scale32, false, 3100, 0, 0, false, true, false, 32 },
        { "128 partials retuned", Voicing::all128, false, 4700, 0, 0, false, true, false, 32 },
        { "partials switched off in the range", Voicing::gaps, true, 5300, 0, 0, false, true, false, 32 },
        { "range on part of a block", Voicing::edges, true, 6100, 0, 0, false, true, false, 32 },
        { "one channel rests and wakes", Voicing::scale32, true, 0, 0, 18000, false, true, false, 32 },
        { "both channels rest and wake", Voicing::edges, true, 0, 17000, 18000, false, true, false, 32 },
        { "rest not allowed", Voicing::scale32, true, 0, 17000, 18000, false, false, false, 32 },
        { "table on, off and fading", Voicing::scale32, true, 7300, 0, 18000, true, true, false, 32 },
        { "table over gaps", Voicing::gaps, false, 0, 17000, 0, true, true, false, 19 },
        { "extreme excitation", Voicing::edges, true, 0, 0, 0, false, true, true, 32 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        juce::Random rng (std::hash<std::string> {} (tc.name) & 0x7fffffff);
        const double rate = 48000.0;
        auto perSample = std::make_unique<ResonatorBank>();
        auto spans = std::make_unique<ResonatorBank>();
        auto baselineSpans = std::make_unique<ResonatorBank>();

        int variant = 0;
        auto retune = [&] {
            std::array<float, ResonatorBank::numPartials> freq {};
            int count = 0;
            voice (tc.voicing, variant++, freq, count);
            const float norm = 1.0f / std::sqrt ((float) std::max (count, 1));
            // Short materials and decays, so that quiet passages reach the rest.
            const int material = variant % 2 == 0 ? 3 : 1;
            for (auto* b : { perSample.get(), spans.get(), baselineSpans.get() })
                b->tune (freq.data(), norm, material, 0.02f * (float) (variant % 3), rate);
        };
        retune();
        if (tc.snap)
            for (auto* b : { perSample.get(), spans.get(), baselineSpans.get() })
                b->snapToTargets();

        ResonatorBank::Context c;
        c.tuneGlide = (float) (1.0 - std::exp (-96.0 / rate));
        c.phaseGlide = (float) (1.0 - std::exp (-72.0 / rate));
        c.attack = std::exp (-1.0f / (0.002f * (float) rate));
        c.release = std::exp (-1.0f / (0.003f * (float) rate));
        c.allowRest = tc.allowRest;

        constexpr int length = 40000;
        std::vector<float> excitation[2] { std::vector<float> (length), std::vector<float> (length) };
        for (int n = 0; n < length; ++n)
            for (int ch = 0; ch < 2; ++ch)
            {
                const int quiet = ch == 0 ? tc.quietLeft : tc.quietRight;
                // Silence starting mid-cycle, so a channel falls quiet and wakes on any sample.
                const int phase = (n + 977 * ch) % 25000;
                const bool silent = quiet > 0 && phase >= 5000 && phase < 5000 + quiet;
                float e = silent ? 0.0f : 0.4f * (2.0f * rng.nextFloat() - 1.0f);
                if (tc.extremes && rng.nextInt (3000) == 0)
                {
                    const float extreme[] = { 3.0e38f, -1.0e30f, std::numeric_limits<float>::infinity(),
                                              std::numeric_limits<float>::quiet_NaN() };
                    e = extreme[rng.nextInt (4)];
                }
                excitation[ch][(size_t) n] = e;
            }

        std::array<ResonatorBank::Output, ResonatorBank::maxSpan> left {}, right {}, baselineLeft {}, baselineRight {};
        int pos = 0, nextRetune = tc.retuneEvery, spansTaken = 0;
        bool wavePhasesValid = false;
        int restingSpans = 0;
        while (pos < length)
        {
            // A renormalise point every 32 samples, only ever on a span's first sample.
            const int toPoint = 32 - pos % 32;
            const int longest = std::min ({ tc.maxSpan, toPoint, length - pos });
            const int n = rng.nextInt (3) == 0 ? 1 + rng.nextInt (longest) : longest;

            if (tc.retuneEvery > 0 && pos >= nextRetune)
            {
                retune();
                nextRetune += tc.retuneEvery;
            }
            if (tc.table && rng.nextInt (200) == 0)
            {
                c.hasTable = ! c.hasTable;
                c.newPair = ColorWaveBank::framePairAt (rng.nextBool() ? saw : formant, rng.nextFloat());
                c.oldPair = ColorWaveBank::framePairAt (saw, rng.nextFloat());
                c.fade = 0.0f;
            }
            c.fade = std::min (1.0f, c.fade + 0.05f);
            c.renormalise = pos % 32 == 0;
            c.wavePhasesValid = wavePhasesValid;

            spans->processSpan (excitation[0].data() + pos, excitation[1].data() + pos, n, c, left.data(), right.data());
            simd::limitTo (simd::Level::baseline);
            baselineSpans->processSpan (excitation[0].data() + pos, excitation[1].data() + pos, n, c, baselineLeft.data(),
                                        baselineRight.data());
            simd::limitTo (GetParam());
            for (int k = 0; k < n; ++k)
                ASSERT_TRUE (sameBits (left[(size_t) k].ringSum, baselineLeft[(size_t) k].ringSum)
                             && sameBits (left[(size_t) k].oscSum, baselineLeft[(size_t) k].oscSum)
                             && sameBits (right[(size_t) k].ringSum, baselineRight[(size_t) k].ringSum)
                             && sameBits (right[(size_t) k].oscSum, baselineRight[(size_t) k].oscSum))
                    << "sample " << pos + k << " against the baseline's spans";
            for (int k = 0; k < n; ++k)
            {
                auto ck = c;
                ck.renormalise = k == 0 && c.renormalise;
                const auto want = perSample->process (excitation[0][(size_t) (pos + k)], excitation[1][(size_t) (pos + k)], ck);
                ASSERT_TRUE (sameBits (left[(size_t) k].ringSum, want[0].ringSum) && sameBits (left[(size_t) k].oscSum, want[0].oscSum)
                             && sameBits (right[(size_t) k].ringSum, want[1].ringSum) && sameBits (right[(size_t) k].oscSum, want[1].oscSum))
                    << "sample " << pos + k << " of a span of " << n << ": " << left[(size_t) k].ringSum << " vs " << want[0].ringSum;
            }
            wavePhasesValid = c.hasTable;
            pos += n;
            restingSpans += spans->isResting (0) || spans->isResting (1) ? 1 : 0;
            if (++spansTaken % 7 == 0 || pos == length)
            {
                ASSERT_TRUE (sameBanks (*spans, *perSample)) << "after sample " << pos;
            }
        }
        // The quiet passages reached a channel's rest, so spans ran into and out of it.
        if (tc.allowRest && (tc.quietLeft > 0 || tc.quietRight > 0))
        {
            EXPECT_GT (restingSpans, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, ResonatorSpanLevels, ::testing::Values (simd::Level::baseline, simd::Level::avx2),
                          SimdLevelTest::levelName);
