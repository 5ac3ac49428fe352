#include <gtest/gtest.h>
#include "dsp/ResonatorBank.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

/** Drives a bank as the engine does: per sample both channels, a renormalise point every 32
    samples, wave phases valid from the sample after the table appeared. */
struct Driver
{
    std::unique_ptr<ResonatorBank> bank = std::make_unique<ResonatorBank>();
    ResonatorBank::Context context;
    int counter = 0;
    bool tablePreviously = false;

    explicit Driver (bool allowRest)
    {
        context.tuneGlide = (float) (1.0 - std::exp (-96.0 / rate));
        context.phaseGlide = (float) (1.0 - std::exp (-72.0 / rate));
        context.attack = (float) std::exp (-1.0 / (0.002 * rate));
        context.release = (float) std::exp (-1.0 / (0.01 * rate));
        context.allowRest = allowRest;
    }

    const ResonatorBank::Context& next()
    {
        context.renormalise = counter == 0;
        context.wavePhasesValid = tablePreviously;
        return context;
    }

    void advance (int samples)
    {
        counter = (counter + samples) % 32;
        tablePreviously = context.hasTable;
    }

    std::array<ResonatorBank::Output, 2> process (float left, float right)
    {
        const auto& c = next();
        const std::array<ResonatorBank::Output, 2> out { bank->process (0, left, c), bank->process (1, right, c) };
        advance (1);
        return out;
    }

    void skip (int samples)
    {
        bank->skipSilence (samples, next());
        advance (samples);
    }
};

::testing::AssertionResult sameStates (const ResonatorBank& a, const ResonatorBank& b)
{
    for (int ch = 0; ch < ResonatorBank::numChannels; ++ch)
        for (int k = 0; k < ResonatorBank::numPartials; ++k)
        {
            const auto pa = a.partial (ch, k), pb = b.partial (ch, k);
            // Field by field in declared order (floats, then the int32 band level; no padding). Equal
            // as numbers: a state at rest may hold +0 where full processing computes -0.
            std::array<float, sizeof (pa) / 4 - 1> fa {}, fb {};
            std::memcpy (fa.data(), &pa, sizeof (fa));
            std::memcpy (fb.data(), &pb, sizeof (fb));
            for (size_t f = 0; f < fa.size(); ++f)
                if (fa[f] != fb[f])
                    return ::testing::AssertionFailure() << "channel " << ch << " partial " << k << " field " << f << ": "
                                                         << fa[f] << " vs " << fb[f];
            if (pa.waveLevel != pb.waveLevel)
                return ::testing::AssertionFailure() << "channel " << ch << " partial " << k << " wave level";
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult allStatesZero (const ResonatorBank& bank)
{
    for (int ch = 0; ch < ResonatorBank::numChannels; ++ch)
        for (int k = 0; k < ResonatorBank::numPartials; ++k)
        {
            const auto p = bank.partial (ch, k);
            if (p.y1 != 0.0f || p.y2 != 0.0f || p.s1 != 0.0f || p.s2 != 0.0f || p.envelope != 0.0f)
                return ::testing::AssertionFailure() << "channel " << ch << " partial " << k << " y1 " << p.y1 << " y2 " << p.y2
                                                     << " s1 " << p.s1 << " s2 " << p.s2 << " envelope " << p.envelope;
        }
    return ::testing::AssertionSuccess();
}

struct Voicing
{
    std::array<float, ResonatorBank::numPartials> freq {};
    float norm = 1.0f;
};

Voicing minorScale (int from)
{
    static constexpr int minor[] = { 0, 2, 3, 5, 7, 8, 10 };
    Voicing v;
    int count = 0;
    for (int n = from; count < 32; ++n)
        for (int step : minor)
            if (n % 12 == step && count < 32)
                v.freq[(size_t) count++] = (float) (440.0 * std::pow (2.0, (n - 69) / 12.0));
    v.norm = 1.0f / std::sqrt (32.0f);
    return v;
}

Voicing chord (std::initializer_list<int> notes)
{
    Voicing v;
    for (int n : notes)
        v.freq[(size_t) n] = (float) (440.0 * std::pow (2.0, (n - 69) / 12.0));
    v.norm = 1.0f / std::sqrt ((float) notes.size());
    return v;
}

struct RestCase
{
    const char* name;
    Voicing voicing;
    int material;
    float decay;
    bool table;             // a colour wavetable from the start
    bool tableWhileResting; // the table appears in the middle of the silence
    bool retuneWhileResting;
    bool switchOffBeforeSilence; // some partials switched off while they ring (masked lanes reset)
    bool unreadSkips = false;    // nothing looks at the skipping bank between its skips, and the
                                 // table's frames move while it rests
};
} // namespace

TEST (ResonatorRest, SkippingSilenceMatchesFullProcessing)
{
    juce::ScopedNoDenormals noDenormals;
    const auto* saw = ColorWaveBank::builtInWaves (ColorWaveBank::prismSaw);
    ASSERT_NE (saw, nullptr);
    ASSERT_FALSE (saw->empty());

    const RestCase cases[] = {
        { "sine, membrane", minorScale (48), 3, 0.0f, false, false, false, false },
        { "sine, long crystal decay", minorScale (48), 0, 0.3f, false, false, false, false },
        { "wavetable", minorScale (48), 1, 0.1f, true, false, false, false },
        { "table appears while resting", minorScale (48), 3, 0.0f, false, true, false, false },
        { "sine, retune while resting", minorScale (48), 3, 0.0f, false, false, true, false },
        { "wavetable chord, retune and switch-off", chord ({ 60, 64, 67, 72, 100 }), 2, 0.05f, true, false, true, true },
        { "long unread rest, table appears, retune", minorScale (48), 3, 0.0f, false, true, true, false, true },
        { "long unread rest of a wavetable chord, retune", chord ({ 60, 64, 67, 72, 100 }), 2, 0.05f, true, false, true, true, true },
    };
    const int blocks[] = { 1, 31, 64, 512, 700, 33, 5, 512, 32, 2048 };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        Driver a (true), b (false);
        for (auto* d : { &a, &b })
        {
            d->bank->tune (tc.voicing.freq.data(), tc.voicing.norm, tc.material, tc.decay, rate);
            d->bank->snapToTargets();
            d->context.hasTable = tc.table;
            d->context.newPair = ColorWaveBank::framePairAt (saw, 0.3f);
            d->context.oldPair = ColorWaveBank::framePairAt (saw, 0.3f);
        }

        juce::Random rng (42);
        long sample = 0;
        auto both = [&] (float left, float right) {
            const auto oa = a.process (left, right);
            const auto ob = b.process (left, right);
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_EQ (oa[(size_t) ch].ringSum, ob[(size_t) ch].ringSum) << "sample " << sample << " ch " << ch;
                ASSERT_EQ (oa[(size_t) ch].oscSum, ob[(size_t) ch].oscSum) << "sample " << sample << " ch " << ch;
            }
            ++sample;
        };
        auto signal = [&] (int samples) {
            for (int n = 0; n < samples; ++n)
                both (0.5f * (2.0f * rng.nextFloat() - 1.0f), 0.5f * (2.0f * rng.nextFloat() - 1.0f));
        };
        // Zeros until the shortcut bank rests; it must not rest while anything rings or glides.
        auto silenceUntilRest = [&] {
            int n = 0;
            for (; n < 60 * (int) rate && ! a.bank->isAtRest(); ++n)
            {
                both (0.0f, 0.0f);
                if (n < 64)
                {
                    ASSERT_FALSE (a.bank->isAtRest()) << "at rest after " << n << " samples of silence";
                }
            }
            ASSERT_TRUE (a.bank->isAtRest()) << "never came to rest";
            EXPECT_TRUE (allStatesZero (*a.bank));
            ASSERT_TRUE (sameStates (*a.bank, *b.bank));
        };
        auto skipBlocks = [&] {
            for (int n : blocks)
            {
                ASSERT_TRUE (a.bank->isAtRest());
                a.skip (n);
                for (int i = 0; i < n; ++i)
                {
                    const auto out = b.process (0.0f, 0.0f);
                    ASSERT_EQ (out[0].oscSum, 0.0f);
                    ASSERT_EQ (out[1].oscSum, 0.0f);
                }
                sample += n;
                if (! tc.unreadSkips)
                {
                    ASSERT_TRUE (sameStates (*a.bank, *b.bank)) << "after a skip of " << n;
                }
            }
        };

        signal (3000);
        ASSERT_FALSE (a.bank->isAtRest());
        if (tc.switchOffBeforeSilence)
        {
            auto v = tc.voicing;
            v.freq[64] = v.freq[100] = 0.0f;
            for (auto* d : { &a, &b })
                d->bank->tune (v.freq.data(), v.norm, tc.material, tc.decay, rate);
            signal (200);
        }
        silenceUntilRest();
        skipBlocks();
        if (tc.unreadSkips)
        {
            for (int run = 0; run < 8; ++run)
                skipBlocks();
            for (auto* d : { &a, &b })
            {
                d->context.newPair = ColorWaveBank::framePairAt (saw, 0.7f);
                d->context.oldPair = ColorWaveBank::framePairAt (saw, 0.5f);
            }
            skipBlocks();
        }

        if (tc.tableWhileResting)
        {
            // The first skipped sample with the table starts the waves from the phasors.
            for (auto* d : { &a, &b })
                d->context.hasTable = true;
            skipBlocks();
        }
        if (tc.retuneWhileResting)
        {
            const auto v = tc.switchOffBeforeSilence ? chord ({ 61, 66, 73 }) : minorScale (50);
            for (auto* d : { &a, &b })
                d->bank->tune (v.freq.data(), v.norm, tc.material, tc.decay, rate);
            EXPECT_FALSE (a.bank->isAtRest()) << "at rest right after a retune";
            silenceUntilRest();
            skipBlocks();
        }

        signal (4000);
        ASSERT_TRUE (sameStates (*a.bank, *b.bank));
        if (HasFatalFailure())
            return;
    }
}

TEST (ResonatorRest, EmptyBankRestsAndSkipsAtOnce)
{
    juce::ScopedNoDenormals noDenormals;
    Driver a (true), b (false);
    a.skip (100);
    for (int n = 0; n < 100; ++n)
        b.process (0.0f, 0.0f);
    for (int n = 0; n < 10; ++n)
    {
        a.process (0.0f, 0.0f);
        b.process (0.0f, 0.0f);
    }
    EXPECT_TRUE (a.bank->isAtRest());

    // A voicing arriving after the skip finds both banks at the same point of the renormalise cycle.
    const auto v = minorScale (48);
    for (auto* d : { &a, &b })
        d->bank->tune (v.freq.data(), v.norm, 0, 0.2f, rate);
    EXPECT_FALSE (a.bank->isAtRest());
    juce::Random rng (7);
    for (int n = 0; n < 5000; ++n)
    {
        const float x = n < 2000 ? rng.nextFloat() - 0.5f : 0.0f;
        const auto oa = a.process (x, -x), ob = b.process (x, -x);
        ASSERT_EQ (oa[0].oscSum, ob[0].oscSum) << n;
        ASSERT_EQ (oa[1].ringSum, ob[1].ringSum) << n;
    }
    EXPECT_TRUE (sameStates (*a.bank, *b.bank));
}
