/*
 * Exercises AmbienceBed, a stereo sample bed that loops a DecodedSample from a chosen start frame,
 * opens a gate when the dry peak crosses a threshold, ducks under an envelope and ramps its send,
 * all checked sample by sample through process. Most tests share BedFixture, which sets targets,
 * prepares at 48 kHz and loads a constant sample whose left channel is 0.5, so a left output reads
 * directly as half the bed's gain. The required order is setTargets, then prepare, then setSample.
 * The bed holds its sample through useCount and gives it back on replacement, reset, prepare and
 * destruction.
 */
#include <gtest/gtest.h>
#include "dsp/AmbienceBed.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// At this rate one millisecond is 48 samples, which is how the tests turn the 8 ms, 28 ms, 35 ms
// and 70 ms timings into sample counts.
constexpr double rate = 48000.0;

// Sizes channels 0 and 1 to frames and fills each with value (channel, frame), so channel 0 is
// left and 1 is right.
std::unique_ptr<prism::DecodedSample> makeSample (int frames, const std::function<float (int, int)>& value)
{
    auto s = std::make_unique<prism::DecodedSample>();
    for (int ch = 0; ch < 2; ++ch)
    {
        s->channels[ch].resize ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            s->channels[ch][(size_t) i] = value (ch, i);
    }
    return s;
}

// Left 0.5 and right -0.25 make the gain visible per channel: a left output of 0.25 means the bed
// plays at half gain.
std::unique_ptr<prism::DecodedSample> constantSample (int frames = 48000)
{
    return makeSample (frames, [] (int ch, int) { return ch == 0 ? 0.5f : -0.25f; });
}

struct BedFixture : ::testing::Test
{
    juce::ScopedNoDenormals noDenormals;
    // Declared before the bed, so they outlive its last hold.
    std::unique_ptr<prism::DecodedSample> sample = constantSample();
    // Each frame holds its index divided by 48000, so an output of x shows a read position near x
    // × 48000 frames.
    std::unique_ptr<prism::DecodedSample> ramp = makeSample (48000, [] (int, int i) { return (float) i / 48000.0f; });
    AmbienceBed bed;

    void SetUp() override
    {
        // Arguments as these tests use them: level, duck amount, tone, send target.
        bed.setTargets (1.0f, 0.0f, 1.0f, 0.25f);
        bed.prepare (rate);  // ramps start at their targets
        bed.setSample (sample.get(), 0.0f);
    }

    // Calls process count times with the same inputs and keeps only the last frame; send is
    // written on each call and dropped.
    AmbienceBed::Pair run (int count, float dryPeak, float envelope = 0.0f, float bedGain = 1.0f)
    {
        AmbienceBed::Pair out;
        float send = 0.0f;
        for (int i = 0; i < count; ++i)
            out = bed.process (dryPeak, envelope, send, bedGain);
        return out;
    }
};
} // namespace

TEST (AmbienceBed, HoldsItsSampleThroughTheUseCount)
{
    // Each distinct sample gets a single hold: loading the same one again leaves useCount at 1,
    // switching moves the hold, and nullptr, reset and prepare each release it.
    auto a = constantSample (100), b = constantSample (100);
    {
        AmbienceBed bed;
        bed.prepare (rate);
        bed.setSample (a.get(), 0.0f);
        EXPECT_EQ (a->useCount.load(), 1);
        bed.setSample (a.get(), 0.3f);  // same sample: no second hold
        EXPECT_EQ (a->useCount.load(), 1);
        bed.setSample (b.get(), 0.3f);
        EXPECT_EQ (a->useCount.load(), 0);
        EXPECT_EQ (b->useCount.load(), 1);
        bed.setSample (nullptr, 0.3f);
        EXPECT_EQ (b->useCount.load(), 0);
        EXPECT_EQ (bed.getSample(), nullptr);

        bed.setSample (a.get(), 0.0f);
        bed.reset();  // lets go
        EXPECT_EQ (a->useCount.load(), 0);
        EXPECT_EQ (bed.getSample(), nullptr);
        bed.setSample (a.get(), 0.0f);  // and takes it again in the next block
        EXPECT_EQ (a->useCount.load(), 1);
        // prepare at a new rate releases the held sample just as reset does.
        bed.prepare (96000.0);
        EXPECT_EQ (a->useCount.load(), 0);
        bed.setSample (b.get(), 0.0f);
    }
    EXPECT_EQ (b->useCount.load(), 0);  // destruction gives it back
}

TEST (AmbienceBed, StartFrameStaysInsideTheSample)
{
    struct Case { float start; int frames; int expected; };
    // The cases fit floor (start × (frames − 1)) clamped to [0, frames − 2]: 0.5 of 1000 gives
    // floor (499.5) = 499, 1.0 of 1000 gives 999 clamped to 998, and two or fewer frames give 0.
    for (const auto& c : { Case { 0.0f, 1000, 0 }, Case { 0.5f, 1000, 499 }, Case { 1.0f, 1000, 998 },
                           Case { 2.0f, 1000, 998 }, Case { -1.0f, 1000, 0 }, Case { 1.0f, 2, 0 },
                           Case { 0.7f, 1, 0 }, Case { 0.7f, 0, 0 } })
        EXPECT_EQ (AmbienceBed::startFrameFor (c.start, c.frames), c.expected) << c.start << " of " << c.frames;
}

TEST_F (BedFixture, GateOpensWithTheInputHoldsThenFadesOut)
{
    EXPECT_EQ (run (2000, 0.0f).left, 0.0f);
    EXPECT_EQ (bed.status (false, true, 0.0f), AmbienceBed::statusWaiting);

    // Opens: 8 ms fade-in, then the bed at full level.
    auto out = run (1, 0.002f);
    EXPECT_TRUE (bed.isGateOpen());
    EXPECT_LT (std::abs (out.left), 0.01f);
    // 2000 samples are far past the 384-sample fade-in, so the output equals the sample values.
    out = run (2000, 0.002f);
    EXPECT_NEAR (out.left, 0.5f, 1.0e-4f);
    EXPECT_NEAR (out.right, -0.25f, 1.0e-4f);
    EXPECT_EQ (bed.status (false, true, 0.0f), AmbienceBed::statusFollowing);

    // Falls silent: held for 28 ms, then a 70 ms fade.
    out = run (1300, 0.0f);
    EXPECT_TRUE (bed.isGateOpen());
    EXPECT_NEAR (out.left, 0.5f, 1.0e-4f);
    // 44 samples finish the 1344-sample hold (1300 + 44); the 1680 after them are half of the
    // 3360-sample fade, leaving 0.5 × 0.5 = 0.25.
    out = run (44 + 1680, 0.0f);
    EXPECT_FALSE (bed.isGateOpen());
    EXPECT_NEAR (out.left, 0.25f, 0.01f);
    EXPECT_EQ (bed.status (false, true, 0.0f), AmbienceBed::statusTail);
    // 1700 more samples pass the end of the fade (1680 + 1700 > 3360), so the bed is silent and
    // back to waiting.
    out = run (1700, 0.0f);
    EXPECT_EQ (out.left, 0.0f);
    EXPECT_EQ (bed.status (false, true, 0.0f), AmbienceBed::statusWaiting);
    EXPECT_EQ (bed.status (false, true, 0.001f), AmbienceBed::statusTail);  // the engine's tails still ring
}

TEST_F (BedFixture, InputBetweenTheThresholdsKeepsButDoesNotOpenTheGate)
{
    // 0.0007 lies between the two thresholds: it never opens a closed gate.
    EXPECT_EQ (run (5000, 0.0007f).left, 0.0f);
    EXPECT_FALSE (bed.isGateOpen());

    run (100, 0.002f);
    // Yet a gate opened by 0.002 stays open at 0.0007 for a whole second.
    const auto out = run (48000, 0.0007f);
    EXPECT_TRUE (bed.isGateOpen());
    EXPECT_NEAR (out.left, 0.5f, 1.0e-4f);

    // 0.0003 counts as silence: after 1400 samples, more than the 1344-sample hold, the gate is
    // closed.
    run (1400, 0.0003f);
    EXPECT_FALSE (bed.isGateOpen());
}

TEST_F (BedFixture, OnsetDuringTheFadeOutContinuesInsteadOfRestarting)
{
    run (3000, 0.002f);
    // 1344 samples of hold plus 1000 into the 3360-sample fade: the gate is closed but the bed is
    // still audible.
    run (1344 + 1000, 0.0f);  // closed, fading out
    ASSERT_FALSE (bed.isGateOpen());
    ASSERT_GT (bed.getGateFade(), 0.0f);
    const double before = bed.getPosition();
    run (1, 0.002f);
    // An onset while the fade is above zero keeps reading from where it was, one frame further on.
    EXPECT_NEAR (bed.getPosition(), before + 1.0, 1.0e-9);

    run (1344 + 4000, 0.0f);  // fully faded
    ASSERT_EQ (bed.getGateFade(), 0.0f);
    run (1, 0.002f);
    // Once the fade has reached zero, an onset starts again at start frame 0, so one processed
    // sample leaves the position at 1.
    EXPECT_NEAR (bed.getPosition(), 1.0, 1.0e-9);  // from the start frame again
}

TEST_F (BedFixture, DucksUnderTheEnvelopeAndFollowsLevelAndMacro)
{
    run (3000, 0.002f);
    struct Case { float duck, envelope, bedGain, expected; };
    // The cases fit bedGain × (1 − duck × min (1, 3.2 × envelope)) applied to the 0.5 sample:
    // envelope 0.15625 × 3.2 = 0.5 halves the gain to give 0.25, and any envelope of at least 1 /
    // 3.2 under full duck silences the bed.
    for (const auto& c : { Case { 1.0f, 1.0f / 3.2f, 1.0f, 0.0f }, Case { 1.0f, 0.9f, 1.0f, 0.0f },
                           Case { 1.0f, 0.15625f, 1.0f, 0.25f }, Case { 0.5f, 1.0f, 1.0f, 0.25f },
                           Case { 0.0f, 1.0f, 1.0f, 0.5f }, Case { 0.0f, 0.0f, 2.0f, 1.0f },
                           Case { 0.0f, 0.0f, 0.0f, 0.0f } })
    {
        bed.setTargets (1.0f, c.duck, 1.0f, 0.25f);
        // 3000 samples let the ramped targets settle before the output is read.
        const auto out = run (3000, 0.002f, c.envelope, c.bedGain);
        EXPECT_NEAR (out.left, c.expected, 1.0e-4f) << c.duck << " " << c.envelope << " " << c.bedGain;
    }

    // Level at 0: silent, and the gate no longer follows.
    bed.setTargets (0.0f, 0.0f, 1.0f, 0.25f);
    const auto out = run (5000, 0.002f);
    EXPECT_EQ (out.left, 0.0f);
    EXPECT_EQ (bed.status (false, true, 0.0f), AmbienceBed::statusOff);
}

TEST_F (BedFixture, SendFollowsItsTarget)
{
    float send = 0.0f;
    // The first call already returns the send target 0.25, because prepare started the ramp there.
    bed.process (0.0f, 0.0f, send, 1.0f);
    EXPECT_FLOAT_EQ (send, 0.25f);
    bed.setTargets (1.0f, 0.0f, 1.0f, 0.75f);
    bed.process (0.0f, 0.0f, send, 1.0f);
    EXPECT_GT (send, 0.25f);
    EXPECT_LT (send, 0.27f);  // a 35 ms ramp
    // 1680 samples cover the 35 ms ramp, so the next call lands on 0.75.
    run (1680, 0.0f);
    bed.process (0.0f, 0.0f, send, 1.0f);
    EXPECT_FLOAT_EQ (send, 0.75f);
}

// A click inside the sample marks the loop: it repeats every N - A - E frames after the first pass.
TEST (AmbienceBed, LoopsFromItsStartFrameWithACrossFadedSeam)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float start; int click; std::vector<int> expected; };
    for (const auto& c : { Case { 0.0f, 1000, { 1000, 2500, 4000, 5500 } },       // A 0, E 500
                           Case { 0.5f, 1500, { 501, 1252, 2003, 2754, 3505, 4256, 5007, 5758 } } })  // A 999, E 250
    {
        // A single click at frame click; each rising crossing of 0.2 in the output marks one pass
        // over it.
        auto s = makeSample (2000, [&] (int, int i) { return i == c.click ? 1.0f : 0.0f; });
        AmbienceBed bed;
        bed.setTargets (1.0f, 0.0f, 1.0f, 0.0f);
        bed.prepare (rate);
        bed.setSample (s.get(), c.start);
        for (int i = 0; i < 2000; ++i)  // past the fade-in and the restart fade
        {
            float send;
            bed.process (0.002f, 0.0f, send, 1.0f);
        }
        // Start values just above 0 and 0.5 map to the same frames 0 and 999, and the call
        // restarts the bed there, so peaks are counted from a known position: the first lands at
        // click − A (1000 − 0, or 1500 − 999 = 501), then every N − A − E (1500 or 751) frames.
        bed.setSample (s.get(), c.start == 0.0f ? 0.0001f : 0.5001f);  // restart at the same frame
        std::vector<int> peaks;
        float previous = 0.0f;
        for (int n = 0; n < 6000; ++n)
        {
            float send;
            const float y = bed.process (0.002f, 0.0f, send, 1.0f).left;
            if (y > 0.2f && previous <= 0.2f)
                peaks.push_back (n);
            previous = y;
        }
        EXPECT_EQ (bed.getStartIndex(), c.start == 0.0f ? 0 : 999);
        EXPECT_EQ (peaks, c.expected) << "start " << c.start;
    }

    // Fewer than eight frames after the start: a one-frame seam, still a valid loop.
    auto tiny = makeSample (10, [] (int, int i) { return (float) i * 0.1f; });
    AmbienceBed bed;
    bed.setTargets (1.0f, 0.0f, 1.0f, 0.0f);
    bed.prepare (rate);
    // Start 1.0 of 10 frames maps to frame 8, leaving the loop frames 8 and 9; the position must
    // stay in [8, 10) and the output finite.
    bed.setSample (tiny.get(), 1.0f);
    for (int n = 0; n < 2000; ++n)
    {
        float send;
        const auto out = bed.process (0.002f, 0.0f, send, 1.0f);
        ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right));
        ASSERT_GE (bed.getPosition(), 8.0);
        ASSERT_LT (bed.getPosition(), 10.0);
    }
}

TEST_F (BedFixture, NewStartCrossFadesFromTheHeldOutput)
{
    // Loading the ramp replaces the fixture's sample, so that sample's hold is given back at once.
    bed.setSample (ramp.get(), 0.0f);
    EXPECT_EQ (sample->useCount.load(), 0);
    // After 40000 samples of play the output is near 40000 / 48000, about 0.83.
    run (40000, 0.002f);
    float send = 0.0f;
    float previous = bed.process (0.002f, 0.0f, send, 1.0f).left;
    ASSERT_GT (previous, 0.7f);

    // floor (0.25 × 47999) = 11999; the bed begins a restart fade from its held output toward that
    // frame.
    bed.setSample (ramp.get(), 0.25f);
    EXPECT_EQ (bed.getStartIndex(), 11999);
    EXPECT_TRUE (bed.isRestarting());
    bed.setSample (ramp.get(), 0.75f);  // ignored while the restart fade runs
    EXPECT_EQ (bed.getStartIndex(), 11999);

    float largestStep = 0.0f;
    for (int n = 0; n < 1000; ++n)
    {
        const float y = bed.process (0.002f, 0.0f, send, 1.0f).left;
        largestStep = std::max (largestStep, std::abs (y - previous));
        previous = y;
    }
    EXPECT_LT (largestStep, 0.01f);  // 0.5 would be a jump
    // After 1000 samples the fade is done and the output follows the new position, 11999 + 1000
    // frames.
    EXPECT_NEAR (previous, (11999.0f + 1000.0f) / 48000.0f, 0.01f);

    bed.setSample (ramp.get(), 0.75f);  // taken once the fade has finished
    // floor (0.75 × 47999) = 35999.
    EXPECT_EQ (bed.getStartIndex(), 35999);
}

TEST_F (BedFixture, RemovingTheSampleFadesTheHeldSoundToSilence)
{
    run (3000, 0.002f);
    // Taking the sample away gives back its hold at once but lets the sound fade: half level after
    // 289 samples, silence within 589.
    bed.setSample (nullptr, 0.0f);
    EXPECT_EQ (sample->useCount.load(), 0);
    auto out = run (1, 0.002f);
    EXPECT_NEAR (out.left, 0.5f, 0.01f);
    out = run (288, 0.002f);
    EXPECT_NEAR (out.left, 0.25f, 0.01f);
    out = run (300, 0.002f);
    EXPECT_EQ (out.left, 0.0f);
    EXPECT_EQ (bed.status (false, true, 0.0f), AmbienceBed::statusOff);
}

TEST_F (BedFixture, StatusIsOffWhileBypassedOrWithoutTheSoundscape)
{
    run (100, 0.002f);
    ASSERT_TRUE (bed.isGateOpen());
    EXPECT_EQ (bed.status (false, true, 0.0f), AmbienceBed::statusFollowing);
    // A first argument of true, or a second of false, gives statusOff even with the gate open.
    EXPECT_EQ (bed.status (true, true, 0.0f), AmbienceBed::statusOff);
    EXPECT_EQ (bed.status (false, false, 0.0f), AmbienceBed::statusOff);
}

// A step inside the sample shows the tone filter's coefficient: y' - y = (v - y) x H.
TEST (AmbienceBed, ToneCoefficientScalesWithTheRateWithinItsBounds)
{
    juce::ScopedNoDenormals noDenormals;
    auto step = makeSample (4000, [] (int, int i) { return i >= 1000 ? 0.5f : 0.0f; });

    struct Case { double sampleRate; float tone; float expected; };
    // Tone 0 at 48 kHz gives 0.023, which halves as the rate doubles (0.0115 at 96 kHz); at 384
    // kHz it stops at 0.003 rather than 0.0029, and tone 1 at 24 kHz stops at 0.8 rather than
    // doubling 0.583.
    for (const auto& c : { Case { 48000.0, 0.0f, 0.023f }, Case { 96000.0, 0.0f, 0.0115f },
                           Case { 384000.0, 0.0f, 0.003f }, Case { 48000.0, 1.0f, 0.583f },
                           Case { 24000.0, 1.0f, 0.8f }, Case { 48000.0, 0.5f, 0.163f } })
    {
        AmbienceBed bed;
        bed.setTargets (1.0f, 0.0f, c.tone, 0.0f);
        bed.prepare (c.sampleRate);
        bed.setSample (step.get(), 0.0f);
        float send = 0.0f, y1 = 0.0f;
        // Runs up to frame 1000, where the step begins; the next two outputs give y1 and y2, and
        // (y2 − y1) / (0.5 − y1) is the one-pole coefficient H.
        while (bed.getPosition() < 1000.0)
            y1 = bed.process (0.002f, 0.0f, send, 1.0f).left;
        y1 = bed.process (0.002f, 0.0f, send, 1.0f).left;
        const float y2 = bed.process (0.002f, 0.0f, send, 1.0f).left;
        EXPECT_NEAR ((y2 - y1) / (0.5f - y1), c.expected, c.expected * 0.01f) << c.sampleRate << " tone " << c.tone;
    }
}
