/*
 * Tests MonitorStage, which overwrites the stereo mix in process with either the mix or one of
 * four solo components picked by setMode. It cross-fades linearly over 768 samples when the mode
 * changes and scales the dry component by a gain matched to the mix's power, limited to ±9 dB. The
 * fixture builds five sines of distinct pitch and level every sample and keeps the sample counter
 * n across calls, so the signals stay continuous from one run to the next. reset returns to the
 * mix at once with a gain of 1, and bypass passes the mix through and freezes the gain.
 */
#include <gtest/gtest.h>
#include "dsp/MonitorStage.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

/** Five distinguishable components: sines of different pitch and level. */
struct Signals
{
    // Each array holds the current sample for both channels, filled by at.
    float full[2], dry[2], colour[2], ambience[2], tails[2];
    float dryLevel = 0.3f;

    void at (int n)
    {
        auto sine = [n] (float amp, float hz, float phase)
        { return amp * std::sin (2.0f * juce::MathConstants<float>::pi * hz * (float) n / (float) rate + phase); };
        for (int ch = 0; ch < 2; ++ch)
        {
            // A phase offset between the channels keeps left and right from being identical.
            const float p = (float) ch * 0.7f;
            full[ch] = sine (0.6f, 220.0f, p);
            dry[ch] = sine (dryLevel, 330.0f, p);
            colour[ch] = sine (0.25f, 550.0f, p);
            ambience[ch] = sine (0.2f, 770.0f, p);
            tails[ch] = sine (0.1f, 990.0f, p);
        }
    }

    // Maps a mode to its expected component. Any other value, including 0, gives the full mix.
    const float* component (int mode) const
    {
        switch (mode)
        {
            case 1:  return dry;
            case 2:  return colour;
            case 3:  return ambience;
            case 4:  return tails;
            default: return full;
        }
    }
};

struct MonitorFixture : ::testing::Test
{
    juce::ScopedNoDenormals noDenormals;
    MonitorStage monitor;
    Signals signals;
    int n = 0;

    void SetUp() override { monitor.prepare (rate); }

    /** Runs count samples; returns the output of the last one. */
    float run (int count, bool bypass = false, float* out = nullptr)
    {
        float o[2] {};
        for (int i = 0; i < count; ++i, ++n)
        {
            signals.at (n);
            o[0] = signals.full[0];
            o[1] = signals.full[1];
            monitor.process (o, signals.dry, signals.colour, signals.ambience, signals.tails, bypass);
        }
        if (out != nullptr)
            out[0] = o[0], out[1] = o[1];
        return o[0];
    }
};
} // namespace

// After the 16 ms fade each mode plays its component alone; the dry one at the mix's loudness.
TEST_F (MonitorFixture, EachModeSolosItsSignal)
{
    // Full at 0.6 against dry at 0.3 gives a power ratio of 4, so an amplitude gain of 2.
    run (3 * 48000);  // the level match settles: full / dry power 4 -> gain 2
    EXPECT_NEAR (monitor.getDryGain(), 2.0f, 0.05f);

    struct Case { int mode; int expected; };
    // Modes 7 and -1 are out of range: the expected column shows 7 landing on the tails and -1 on
    // the full mix.
    for (const auto& c : { Case { 1, 1 }, Case { 2, 2 }, Case { 3, 3 }, Case { 4, 4 }, Case { 0, 0 },
                           Case { 7, 4 }, Case { -1, 0 }, Case { 1, 1 } })
    {
        monitor.setMode (c.mode);
        // 768 samples are 16 ms at 48 kHz, so the fade has finished before measuring.
        run (768);
        double outPower = 0.0, fullPower = 0.0, error = 0.0;
        for (int i = 0; i < 4800; ++i)
        {
            float o[2];
            run (1, false, o);
            const float* want = signals.component (c.expected);
            // Only the dry component is scaled, by the matched gain.
            const float scale = c.expected == 1 ? monitor.getDryGain() : 1.0f;
            for (int ch = 0; ch < 2; ++ch)
            {
                error = std::max (error, (double) std::abs (o[ch] - want[ch] * scale));
                outPower += o[ch] * o[ch];
                fullPower += signals.full[ch] * signals.full[ch];
            }
        }
        EXPECT_LT (error, 1.0e-6) << "mode " << c.mode;
        if (c.expected == 1)
        {
            // Matching by power makes the dry output's RMS equal the mix's, within 3 %.
            EXPECT_NEAR (std::sqrt (outPower / fullPower), 1.0, 0.03) << "dry is level-matched to the mix";
        }
    }
}

TEST_F (MonitorFixture, DryMatchIsLimitedToNineDecibels)
{
    // Dry at 0.006 against a mix at 0.6 would need a gain of 100, which is held at √8 (about +9
    // dB). Dry at 30 would need 0.02, which is held at 1/√8.
    for (auto [dryLevel, gain] : { std::pair { 0.006f, std::sqrt (8.0f) }, std::pair { 30.0f, 1.0f / std::sqrt (8.0f) } })
    {
        monitor.reset();
        signals.dryLevel = dryLevel;
        monitor.setMode (1);
        run (4 * 48000);
        EXPECT_NEAR (monitor.getDryGain(), gain, gain * 0.01f) << dryLevel;
    }

    // A silent dry input leaves the last measured gain in place.
    signals.dryLevel = 0.0f;
    run (48000);
    // Still the lower limit from the dry level 30 run.
    EXPECT_NEAR (monitor.getDryGain(), 1.0f / std::sqrt (8.0f), 0.01f);
}

TEST_F (MonitorFixture, SwitchingCrossFadesAndResetReturnsToTheMixAtOnce)
{
    // Constant components make the fade directly readable.
    float full[2] = { 1.0f, 1.0f };
    const float zero[2] = { 0.0f, 0.0f };
    const float one[2] = { 1.0f, 1.0f };
    auto step = [&] (const float* colour)
    {
        full[0] = full[1] = 1.0f;
        monitor.process (full, zero, colour, zero, zero, false);
        return full[0];
    };

    monitor.setMode (2);
    // One step into the 768-sample linear fade, the weight on the mix is 1 - 1/768 and colour
    // contributes 0.
    EXPECT_NEAR (step (zero), 1.0f - 1.0f / 768.0f, 1.0e-5f);
    for (int i = 1; i < 383; ++i)
        step (zero);
    // Halfway, at sample 384, the weight on the mix is 0.5.
    EXPECT_NEAR (step (zero), 0.5f, 1.0e-3f);
    for (int i = 384; i < 767; ++i)
        step (zero);
    // At sample 768 only the colour component remains.
    EXPECT_NEAR (step (zero), 0.0f, 1.0e-5f);
    // Colour set to one now passes straight through.
    EXPECT_FLOAT_EQ (step (one), 1.0f);

    monitor.reset();
    // After reset there is no fade: the next sample is the full mix.
    EXPECT_FLOAT_EQ (step (zero), 1.0f);
    EXPECT_FLOAT_EQ (monitor.getDryGain(), 1.0f);
}

TEST_F (MonitorFixture, BypassPassesTheMixAndFreezesTheMatch)
{
    monitor.setMode (1);
    run (2 * 48000);
    const float gain = monitor.getDryGain();

    signals.dryLevel = 10.0f;
    for (int i = 0; i < 48000; ++i)
    {
        float o[2];
        run (1, true, o);
        // Exact equality: bypass does no arithmetic on the mix.
        ASSERT_EQ (o[0], signals.full[0]);
        ASSERT_EQ (o[1], signals.full[1]);
    }
    // The dry level changed tenfold during bypass, yet the matched gain did not move.
    EXPECT_EQ (monitor.getDryGain(), gain);

    // Back from bypass the stage continues in the dry mode it was in.
    signals.dryLevel = 0.3f;
    float o[2];
    run (1, false, o);
    // The frozen gain from before bypass is applied at once.
    EXPECT_NEAR (o[0], signals.dry[0] * gain, 1.0e-3f);
}
