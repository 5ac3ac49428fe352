/*
 * Exercises ChopEngine, a sixteen-step chopper that turns each step's pattern code and detail word
 * into the per-sample gains of a 13-float Frame and replays captured audio on ghost steps. ChopRig
 * drives it like the processor: one sync per block with settings, pattern, tempo, host position,
 * transport and latency, then one process call per sample, advancing ppq only while playing.
 * indexedInput encodes each sample's index in the high pair over a constant low pair, so
 * replayedIndex names which captured sample a ghost reads. The tests cover gains per code, swing,
 * audition, tempo and rate sanitising, latency, resynchronisation, counter wrap, clock drift,
 * smoothing bounds, flash and non-finite input.
 */
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/ChopEngine.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Frame = ChopEngine::Frame;

// The five values process takes per sample: the high and low stereo pairs and a transient level.
struct Input
{
    float highLeft, highRight, lowLeft, lowRight, transient;
};

// What one processed sample yields: the frame, plus the published step and flash read right after
// it.
struct Tick
{
    Frame frame;
    int step;
    float flash;
};

// Ghost content check: the high pair carries the sample index, the low pair a constant 1, so
// ghostHigh / ghostLow names the captured sample a replay reads, whatever its envelope.
constexpr double indexScale = 1.0e5;
// Example: sample 2543 gives a high pair of 0.02543 and a low pair of 1; indices wrap every
// 100000, which is why long runs compare modulo 100000.
Input indexedInput (std::int64_t n)
{
    const auto code = (float) ((double) (n % 100000) / indexScale);
    return { code, code, 1.0f, 1.0f, 0.0f };
}

// floor (0.018 x 48000): 48000 x 0.018 is 863.99.. in double, so the 18 ms ramps take 863 samples.
const int rampSamples = (int) std::floor (48000.0 * 0.018);

// With the low input at 1, ghostLowLeft is the replay envelope itself; the first replayed sample
// has a zero envelope and so does not count as sounding.
bool ghostSounds (const Frame& f) { return f.ghostLowLeft != 0.0f; }

std::int64_t replayedIndex (const Frame& f)
{
    // Dividing high by low removes the envelope: 0.01 / 0.5 × 1e5 rounds back to index 2000.
    // Meaningful only while ghostSounds holds.
    return (std::int64_t) std::llround ((double) f.ghostHighLeft / (double) f.ghostLowLeft * indexScale);
}

// Packs a step's detail word: gate in bits 0-6, depth 7-13, tone motion 14-15, split 16, reverse
// 17, timing from 18. For instance detail (20, 0, 0, false, false, early) is 20 | 1 << 18 =
// 262164.
int detail (int gate = 0, int depth = 0, int tone = 0, bool split = false, bool reverse = false, int timing = 0)
{
    return gate | (depth << 7) | (tone << 14) | (split ? 1 << 16 : 0) | (reverse ? 1 << 17 : 0) | (timing << 18);
}

// Values for the timing field; in the ghost timing test, 3 places the replay at the same
// 3000-sample offset as 0.
enum Timing { late = 0, early = 1, middle = 2, alsoLate = 3 };

/** Drives one engine like the processor does: a sync per block, then the block's samples. */
struct ChopRig
{
    explicit ChopRig (double sampleRate = 48000.0) : rate (sampleRate)
    {
        // prepare comes first; enabling is the one setting each rig needs.
        chop.prepare (rate);
        settings.enabled = true;
    }

    ChopEngine chop;
    double rate;
    ChopEngine::Settings settings;
    // Sixteen 0 digits: every step uses code 0.
    std::uint64_t pattern = ChopPattern::parseText ("0000000000000000");
    double bpm = 120.0;
    double ppq = 0.0;  // host position at the start of the next block
    bool playing = true;
    int latency = 0;
    int blockSize = 256;
    std::int64_t sampleIndex = 0;
    // Default input: constant high and low pairs, no transient.
    std::function<Input (std::int64_t)> input = [] (std::int64_t) { return Input { 0.5f, -0.5f, 0.25f, -0.25f, 0.0f }; };

    void setPattern (const char* digits) { pattern = ChopPattern::parseText (digits); }
    // A step is a sixteenth note: at 120 BPM and 48 kHz, 48000 × 60 / 480 = 6000 samples.
    double samplesPerStep() const { return rate * 60.0 / (bpm * 4.0); }

    template <typename Visit>
    void visit (std::int64_t numSamples, Visit&& onSample)
    {
        while (numSamples > 0)
        {
            // Blocks are at most blockSize long; the last may be shorter.
            const auto n = (int) std::min<std::int64_t> (blockSize, numSamples);
            // One sync per block, with ppq as it stands at the block's first sample; settings or a
            // pattern changed between run calls take effect here.
            chop.sync (settings, pattern, bpm, ppq, playing, latency);
            for (int i = 0; i < n; ++i)
            {
                const auto in = input (sampleIndex);
                const auto f = chop.process (in.highLeft, in.highRight, in.lowLeft, in.lowRight, in.transient);
                onSample (sampleIndex, Tick { f, chop.getPublishedStep(), chop.getFlash() });
                ++sampleIndex;
            }
            // ppq advances only while playing, by the block's length in quarter notes: 256 samples
            // at 120 BPM add 256 × 120 / 2880000 ≈ 0.0107.
            if (playing)
                ppq += n * bpm / (60.0 * rate);
            numSamples -= n;
        }
    }

    std::vector<Tick> run (std::int64_t numSamples)
    {
        std::vector<Tick> ticks;
        ticks.reserve ((size_t) numSamples);
        visit (numSamples, [&] (std::int64_t, const Tick& t) { ticks.push_back (t); });
        return ticks;
    }
};

/** Sample indices (relative to the run) at which the published step changes. */
std::vector<int> stepChanges (const std::vector<Tick>& ticks)
{
    std::vector<int> at;
    for (size_t i = 1; i < ticks.size(); ++i)
        if (ticks[i].step != ticks[i - 1].step)
            at.push_back ((int) i);
    return at;
}

// The frame of an engine that passes sound unchanged: no ghost, raw gate 0, colour gate and tails
// at 1, no shaping and no tone.
void expectIdle (const Frame& f)
{
    EXPECT_EQ (f.ghostHighLeft, 0.0f);
    EXPECT_EQ (f.ghostHighRight, 0.0f);
    EXPECT_EQ (f.ghostLowLeft, 0.0f);
    EXPECT_EQ (f.ghostLowRight, 0.0f);
    EXPECT_EQ (f.rawGate, 0.0f);
    EXPECT_EQ (f.colorGate, 1.0f);
    EXPECT_EQ (f.tailLevel, 1.0f);
    EXPECT_EQ (f.punch, 0.0f);
    EXPECT_EQ (f.glass, 0.0f);
    EXPECT_EQ (f.tear, 0.0f);
    EXPECT_EQ (f.tone, 0.0f);
}
} // namespace

//==============================================================================
TEST (ChopEngine, FrameIsThirteenFloatsInChainOrder)
{
    // The tests walk the frame as an array of 13 floats from ghostHighLeft, so size and field
    // offsets are pinned here.
    static_assert (sizeof (Frame) == 13 * sizeof (float));
    Frame f;
    const float* v = &f.ghostHighLeft;
    EXPECT_EQ (&v[4], &f.enable);
    EXPECT_EQ (&v[8], &f.subLock);
    EXPECT_EQ (&v[12], &f.tone);
}

TEST (ChopEngine, UnpreparedEngineRunsIdleAtTheDefaultRate)
{
    juce::ScopedNoDenormals noDenormals;
    ChopEngine chop;
    ChopEngine::Settings s;
    s.enabled = true;
    s.subLock = true;
    // No prepare call, so the engine runs at 48 kHz: enable and subLock ramp over 863 samples,
    // while no step is published, nothing is written and every gain stays idle, even with a
    // transient on each sample.
    chop.sync (s, ChopPattern::pack (ChopPattern::preset (4)), 120.0, 0.0, true, 2048);

    for (int i = 1; i <= 1000; ++i)
    {
        const auto f = chop.process (0.3f, 0.3f, 0.1f, 0.1f, 1.0f);
        expectIdle (f);
        EXPECT_NEAR (f.enable, std::min ((float) i / (float) rampSamples, 1.0f), 1.0e-4f);
        EXPECT_NEAR (f.subLock, std::min ((float) i / (float) rampSamples, 1.0f), 1.0e-4f);
        EXPECT_EQ (chop.getPublishedStep(), -1);
        EXPECT_EQ (chop.getFlash(), 0.0f);
    }
    EXPECT_EQ (chop.getWriteCounter(), 0u);
}

TEST (ChopEngine, UnusableRatesPrepareAs48k)
{
    juce::ScopedNoDenormals noDenormals;
    for (double bad : { 0.0, -44100.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        ChopRig rig (bad);
        // The constructor prepared with the bad rate; the rig's own rate is set back to 48 kHz so
        // ppq advances as at 48 kHz, and the engine must match it: enable reaches 1 at sample 862
        // and steps change every 6000 samples.
        rig.rate = 48000.0;
        const auto ticks = rig.run (13000);
        EXPECT_LT (ticks[(size_t) rampSamples - 2].frame.enable, 1.0f) << bad;
        EXPECT_EQ (ticks[(size_t) rampSamples - 1].frame.enable, 1.0f) << bad;
        EXPECT_EQ (stepChanges (ticks), (std::vector<int> { 6000, 12000 })) << bad;
    }
}

TEST (ChopEngine, DisabledOrRampedDownPassesNormalSoundAndCapturesNothing)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.setPattern ("3333333333333333");
    rig.settings.enabled = false;
    // Disabled: every frame is idle, no step is published and nothing is written to the capture.
    for (const auto& t : rig.run (3000))
    {
        expectIdle (t.frame);
        EXPECT_EQ (t.frame.enable, 0.0f);
        EXPECT_EQ (t.step, -1);
    }
    EXPECT_EQ (rig.chop.getWriteCounter(), 0u);

    rig.settings.enabled = true;
    auto ticks = rig.run (2000);
    // Enable ramps linearly: 432 / 863 ≈ 0.5006 at index 431.
    EXPECT_NEAR (ticks[431].frame.enable, 0.5f, 1.0e-3f);
    EXPECT_EQ (ticks[1999].frame.enable, 1.0f);
    EXPECT_EQ (ticks[1999].frame.colorGate, 0.0f);  // REST is silent once running
    // The write counter counts each sample processed while enabled.
    EXPECT_EQ (rig.chop.getWriteCounter(), 2000u);

    rig.settings.enabled = false;
    ticks = rig.run (2000);
    // Disabling ramps down over 863 samples, during which steps are still published; once at zero
    // the frame is idle, flash is 0 and the counter is back at 0.
    EXPECT_GT (ticks[800].frame.enable, 0.0f);
    EXPECT_GE (ticks[800].step, 0);
    expectIdle (ticks[1999].frame);
    EXPECT_EQ (ticks[1999].frame.enable, 0.0f);
    EXPECT_EQ (ticks[1999].step, -1);
    EXPECT_EQ (ticks[1999].flash, 0.0f);
    EXPECT_EQ (rig.chop.getWriteCounter(), 0u);
}

TEST (ChopEngine, SubLockRampsOver18ms)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.settings.subLock = true;
    auto ticks = rig.run (1000);
    // subLock ramps down as linearly as it ramps up, over the same 863 samples.
    EXPECT_NEAR (ticks[431].frame.subLock, 0.5f, 1.0e-3f);
    EXPECT_EQ (ticks[(size_t) rampSamples - 1].frame.subLock, 1.0f);
    rig.settings.subLock = false;
    ticks = rig.run (1000);
    EXPECT_NEAR (ticks[431].frame.subLock, 0.5f, 1.0e-3f);
    EXPECT_EQ (ticks[(size_t) rampSamples - 1].frame.subLock, 0.0f);
}

//==============================================================================
// The gains each code gives a steady tone over one bar at 120 BPM (6000 samples a step),
// read in the middle (phase 0.4) and near the end (phase 0.9) of each step. Steps 8..15 have a
// 50 % gate, so their gated gains have closed by phase 0.9; tails and shaping are not gated.
TEST (ChopEngine, StepCodeGainsOverABar)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.setPattern ("0123456701234567");
    // On steps 5 and 6 the depth shows up as punch 0.35 and glass 0.65.
    rig.settings.details[5] = detail (0, 35);
    rig.settings.details[6] = detail (0, 65);
    rig.settings.details[7] = detail (0, 0);
    for (int k = 8; k < 16; ++k)
        rig.settings.details[(size_t) k] = detail (50, 100);

    struct Gains { float raw, color, tail, punch, glass, tear; };
    struct Row { int step; Gains mid, end; int ghostSamples; };
    const Row table[] = {
        //       raw  col  tail  pun   gla   tear       raw  col  tail  pun  gla  tear
        {  0, { 1,   0,   0,    0,    0,    0    }, { 1,  0,  0,    0,   0,   0    }, 0 },
        {  1, { 0,   1,   1,    0,    0,    0    }, { 0,  1,  1,    0,   0,   0    }, 0 },
        {  2, { 0,   0,   1,    0,    0,    0    }, { 0,  0,  1,    0,   0,   0    }, 0 },
        {  3, { 0,   0,   0,    0,    0,    0    }, { 0,  0,  0,    0,   0,   0    }, 0 },
        {  4, { 0,   0,   0.5f, 0,    0,    0    }, { 0,  0,  0.5f, 0,   0,   0    }, 2543 },
        {  5, { 0,   1,   1,    0.35f, 0,   0    }, { 0,  1,  1,    0.35f, 0, 0    }, 0 },
        {  6, { 0,   1,   1,    0,    0.65f, 0   }, { 0,  1,  1,    0,   0.65f, 0  }, 0 },
        {  7, { 0,   1,   1,    0,    0,    1    }, { 0,  1,  1,    0,   0,   1    }, 0 },
        {  8, { 1,   0,   0,    0,    0,    0    }, { 0,  0,  0,    0,   0,   0    }, 0 },
        {  9, { 0,   1,   1,    0,    0,    0    }, { 0,  0,  1,    0,   0,   0    }, 0 },
        { 10, { 0,   0,   1,    0,    0,    0    }, { 0,  0,  1,    0,   0,   0    }, 0 },
        { 11, { 0,   0,   0,    0,    0,    0    }, { 0,  0,  0,    0,   0,   0    }, 0 },
        { 12, { 0,   0,   0.5f, 0,    0,    0    }, { 0,  0,  0.5f, 0,   0,   0    }, 1349 },
        { 13, { 0,   1,   1,    1,    0,    0    }, { 0,  0,  1,    1,   0,   0    }, 0 },
        { 14, { 0,   1,   1,    0,    1,    0    }, { 0,  0,  1,    0,   1,   0    }, 0 },
        { 15, { 0,   1,   1,    0,    0,    1    }, { 0,  0,  1,    0,   0,   1    }, 0 },
    };

    const auto ticks = rig.run (16 * 6000);
    for (const auto& row : table)
    {
        const int start = row.step * 6000;
        // 2400 and 5400 are phases 0.4 and 0.9 of a 6000-sample step.
        for (auto [at, want] : { std::pair { 2400, row.mid }, std::pair { 5400, row.end } })
        {
            const auto& f = ticks[(size_t) (start + at)].frame;
            EXPECT_EQ (ticks[(size_t) (start + at)].step, row.step);
            EXPECT_NEAR (f.rawGate, want.raw, 1.0e-4f) << "step " << row.step << " at " << at;
            EXPECT_NEAR (f.colorGate, want.color, 1.0e-4f) << "step " << row.step << " at " << at;
            EXPECT_NEAR (f.tailLevel, want.tail, 1.0e-4f) << "step " << row.step << " at " << at;
            EXPECT_NEAR (f.punch, want.punch, 1.0e-4f) << "step " << row.step << " at " << at;
            EXPECT_NEAR (f.glass, want.glass, 1.0e-4f) << "step " << row.step << " at " << at;
            EXPECT_NEAR (f.tear, want.tear, 1.0e-4f) << "step " << row.step << " at " << at;
        }

        // A ghost step replays the last full hit (step 1, resp. 9) for 45 % of its gated length,
        // at most 53 ms; the first replayed sample has a zero envelope.
        int sounding = 0;
        for (int i = 0; i < 6000; ++i)
            sounding += ghostSounds (ticks[(size_t) (start + i)].frame) ? 1 : 0;
        // Row 4: 45 % of 6000 is 2700, above the 53 ms cap of 2544, and less the zero first sample
        // gives 2543; row 12: 45 % of the 3000-sample gated half is 1350, less one gives 1349.
        EXPECT_EQ (sounding, row.ghostSamples) << "step " << row.step;
    }
}

TEST (ChopEngine, ToneFollowsTheStepPhase)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.setPattern ("5555555555555555");
    rig.settings.edgeMs = 1.0f;
    const int motions[] = { 0, 1, 2, 3 };  // Rise, Fall, Steady, 3 acts as Rise
    // One motion per step, placed in the word's tone field.
    for (int k = 0; k < 4; ++k)
        rig.settings.details[(size_t) k] = detail (0, 0, motions[k]);

    const auto ticks = rig.run (4 * 6000);
    const auto tone = [&] (int step, double phase) { return ticks[(size_t) (step * 6000 + (int) (phase * 6000))].frame.tone; };
    // The one-pole lags a ramp of 1/6000 per sample by about 16 samples at a 1 ms edge.
    EXPECT_NEAR (tone (0, 0.25), 0.25f, 0.01f);
    EXPECT_NEAR (tone (0, 0.75), 0.75f, 0.01f);
    EXPECT_NEAR (tone (1, 0.25), 0.75f, 0.01f);
    EXPECT_NEAR (tone (1, 0.75), 0.25f, 0.01f);
    // Steady holds a fixed 0.55 through the step, so it is checked tightly.
    EXPECT_NEAR (tone (2, 0.5), 0.55f, 1.0e-4f);
    EXPECT_NEAR (tone (3, 0.25), 0.25f, 0.01f);
}

TEST (ChopEngine, SplitHitsSoundTwicePerStepWithGateCappedAt76Percent)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { int code; int word; std::vector<std::pair<double, float>> gateAt; };
    // With split each half-step hit lasts at most 76 % of its 3000 samples, closing near phases
    // 0.38 and 0.88; a 40 % gate closes near 0.2 and 0.7; without split the code 0 gate stays open
    // all step; code 1 splits its colour gate the same way.
    const Case cases[] = {
        { 0, detail (0, 0, 0, true),  { { 0.36, 1 }, { 0.40, 0 }, { 0.48, 0 }, { 0.52, 1 }, { 0.86, 1 }, { 0.90, 0 } } },
        { 0, detail (40, 0, 0, true), { { 0.18, 1 }, { 0.23, 0 }, { 0.48, 0 }, { 0.53, 1 }, { 0.68, 1 }, { 0.73, 0 } } },
        { 0, detail (0),              { { 0.40, 1 }, { 0.50, 1 }, { 0.90, 1 }, { 0.99, 1 } } },
        { 1, detail (0, 0, 0, true),  { { 0.36, 1 }, { 0.40, 0 }, { 0.52, 1 }, { 0.90, 0 } } },
    };
    for (const auto& c : cases)
    {
        ChopRig rig;
        rig.settings.edgeMs = 1.0f;
        rig.setPattern (std::string (16, (char) ('0' + c.code)).c_str());
        rig.settings.details.fill (c.word);
        const auto ticks = rig.run (2 * 6000);
        for (auto [phase, want] : c.gateAt)
        {
            // Reads the second step, well past the 863-sample enable ramp.
            const auto& f = ticks[(size_t) (6000 + (int) (phase * 6000))].frame;
            EXPECT_NEAR (c.code == 0 ? f.rawGate : f.colorGate, want, 0.01f)
                << "code " << c.code << " word " << c.word << " phase " << phase;
        }
    }
}

//==============================================================================
TEST (ChopEngine, SwingLengthensEvenStepsInSamples)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float swing; int even, odd; };
    // Even steps last 6000 × (1 + 0.64 × swing) and odd ones the rest of 12000, so swing 0.5 gives
    // 7920 and 4080; swing is clamped to [0, 1].
    const Case cases[] = { { 0.0f, 6000, 6000 }, { 0.5f, 7920, 4080 }, { 1.0f, 9840, 2160 },
                           { 5.0f, 9840, 2160 }, { -1.0f, 6000, 6000 } };  // out of range is clamped
    for (const auto& c : cases)
    {
        ChopRig rig;
        rig.settings.swing = c.swing;
        // Sixteen steps plus 10 samples give 16 changes, the last one back to step 0.
        const auto changes = stepChanges (rig.run (16 * 6000 + 10));
        ASSERT_EQ (changes.size(), 16u) << c.swing;
        int previous = 0;
        for (size_t k = 0; k < changes.size(); ++k)
        {
            EXPECT_NEAR (changes[k] - previous, k % 2 == 0 ? c.even : c.odd, 1) << "swing " << c.swing << " step " << k;
            previous = changes[k];
        }
    }
}

TEST (ChopEngine, AuditionPlaysThePreviousStepThenTheAuditionedOne)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { int audition; int first, second; };  // -1 in first: normal sequence
    // Auditioning step k alternates step k − 1 (0 wraps to 15) on even grid steps with k on odd
    // ones; values outside 0..15 leave the normal sequence.
    const Case cases[] = { { 0, 15, 0 }, { 5, 4, 5 }, { 15, 14, 15 },
                           { -1, -1, -1 }, { 16, -1, -1 }, { 99, -1, -1 }, { -7, -1, -1 } };
    for (const auto& c : cases)
    {
        ChopRig rig;
        rig.settings.auditionStep = c.audition;
        const auto ticks = rig.run (16 * 6000);
        for (int k = 0; k < 16; ++k)
        {
            const int want = c.first < 0 ? k : (k % 2 == 0 ? c.first : c.second);
            EXPECT_EQ (ticks[(size_t) (k * 6000 + 3000)].step, want) << "audition " << c.audition << " step " << k;
        }
    }
}

TEST (ChopEngine, TempoIsSanitised)
{
    juce::ScopedNoDenormals noDenormals;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double bpm; double samplesPerStep; };
    // Unknown tempo (non-finite or not positive) counts as 140 BPM: 48000 × 15 / 140 ≈ 5142.9
    // samples a step. Other tempos are clamped to [1, 999]: 0.5 BPM gives 720000 samples and 5000
    // BPM gives 720.7.
    const Case cases[] = {
        { std::nan (""), 48000.0 * 15 / 140 }, { inf, 48000.0 * 15 / 140 }, { -inf, 48000.0 * 15 / 140 },
        { 0.0, 48000.0 * 15 / 140 }, { -120.0, 48000.0 * 15 / 140 },  // unknown tempo
        { 0.001, 720000.0 }, { 0.5, 720000.0 }, { 5000.0, 48000.0 * 15 / 999 }, { 90.0, 8000.0 },
    };
    for (const auto& c : cases)
    {
        ChopRig rig;
        // The free clock keeps ppq out of play, so only the tempo decides when step 1 begins.
        rig.playing = false;
        rig.bpm = c.bpm;
        rig.blockSize = 4096;
        std::int64_t firstChange = -1;
        rig.visit ((std::int64_t) c.samplesPerStep + 10, [&] (std::int64_t n, const Tick& t)
        {
            if (firstChange < 0 && t.step == 1)
                firstChange = n;
        });
        EXPECT_NEAR ((double) firstChange, c.samplesPerStep, 1.0) << "bpm " << c.bpm;
    }
}

TEST (ChopEngine, LatencyMovesTheBarBackInBothClocks)
{
    juce::ScopedNoDenormals noDenormals;
    for (bool hostPlaying : { true, false })
    {
        ChopRig rig;
        // With 2048 samples of latency the first sample lies in step 15, step 0 starts at 2048 and
        // step 1 at 8048, with the host playing and on the free clock alike.
        rig.latency = 2048;
        rig.playing = hostPlaying;
        const auto ticks = rig.run (9000);
        EXPECT_EQ (ticks[0].step, 15) << hostPlaying;
        EXPECT_EQ (stepChanges (ticks), (std::vector<int> { 2048, 8048 })) << hostPlaying;
    }
}

//==============================================================================
TEST (ChopEngine, GhostTimingAndContentInSamples)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { int word; int startOffset; int length; bool reverse; };
    // Offsets at 120 BPM: late 3000, early 480 and middle 1680 samples into the ghost step; the
    // length is the 2544 cap except where a 20 % gate gives 0.45 × 1200 = 540.
    const Case cases[] = {
        { detail (0, 0, 0, false, false, late),     3000, 2544, false },
        { detail (0, 0, 0, false, false, early),    480,  2544, false },
        { detail (0, 0, 0, false, false, middle),   1680, 2544, false },
        { detail (0, 0, 0, false, false, alsoLate), 3000, 2544, false },
        { detail (20, 0, 0, false, false, early),   480,  540,  false },  // 45 % of a 20 % gate
        { detail (0, 0, 0, false, true, middle),    1680, 2544, true },
    };
    for (const auto& c : cases)
    {
        ChopRig rig;
        // Step 0 is the hit, step 1 the ghost that replays it, and the rest are code 3.
        rig.setPattern ("0433333333333333");
        rig.settings.details[1] = c.word;
        rig.input = indexedInput;
        const auto ticks = rig.run (2 * 6000);

        // The ghost step flashes at 0.32 on entry; the replay start then flashes at 1.
        EXPECT_FLOAT_EQ (ticks[6000].flash, 0.32f);
        int start = -1;
        for (int i = 6001; i < 12000 && start < 0; ++i)
            if (ticks[(size_t) i].flash == 1.0f)
                start = i - 6000;
        EXPECT_NEAR (start, c.startOffset, 1) << c.word;

        // Position k of the replay reads the k-th sample of the hit (backwards when reversed).
        const auto g = ticks[(size_t) (6000 + start)].frame;
        EXPECT_EQ (g.ghostLowLeft, 0.0f);
        for (int k = 1; k < c.length; ++k)
        {
            const auto& f = ticks[(size_t) (6000 + start + k)].frame;
            ASSERT_TRUE (ghostSounds (f)) << c.word << " pos " << k;
            // The hit began at sample 0 of the run, so replay position k reads index k, or length
            // − 1 − k when reversed.
            EXPECT_EQ (replayedIndex (f), c.reverse ? c.length - 1 - k : k) << c.word << " pos " << k;
            EXPECT_FLOAT_EQ (f.ghostLowLeft, f.ghostLowRight);
        }
        EXPECT_FALSE (ghostSounds (ticks[(size_t) (6000 + start + c.length)].frame)) << c.word;

        // Envelope: 3 ms (144 sample) fades, plateau at the ghost level.
        const auto level = [&] (int k) { return ticks[(size_t) (6000 + start + k)].frame.ghostLowLeft; };
        // 72 samples is half the 144-sample fade, so the level is half the 0.68 plateau.
        EXPECT_NEAR (level (72), 0.34f, 0.005f);
        EXPECT_NEAR (level (c.length / 2), 0.68f, 0.005f);
        EXPECT_NEAR (level (c.length - 72), 0.34f, 0.005f);
        for (int k = 0; k < c.length; ++k)
            EXPECT_LE (level (k), 0.68f + 1.0e-6f);
    }
}

TEST (ChopEngine, GhostStartsAtARecentTransientElseAtTheHit)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { double bpm; int timing; std::int64_t transientAt; std::int64_t expectedSource; };
    // A transient at 1000 gives source 952, 48 samples earlier; at 20 the 1 ms back would fall
    // before the ring's first sample, so 0; at 10 BPM a step is 72000 samples and a transient at
    // 100 is too old, so the replay starts at the hit.
    const Case cases[] = {
        { 120.0, late, 1000, 1000 - 48 },  // 1 ms before the transient
        { 120.0, late, 20, 0 },            // clamped at the ring start
        { 10.0, early, 100, 0 },           // more than 0.66 s before the ghost step: the hit
    };
    for (const auto& c : cases)
    {
        ChopRig rig;
        rig.bpm = c.bpm;
        rig.setPattern ("0433333333333333");
        rig.settings.details[1] = detail (0, 0, 0, false, false, c.timing);
        rig.input = [&] (std::int64_t n)
        {
            auto in = indexedInput (n);
            in.transient = (n >= c.transientAt && n < c.transientAt + 30) ? 1.0f : 0.0f;
            return in;
        };
        const auto stepSamples = (std::int64_t) rig.samplesPerStep();
        std::int64_t first = -1;
        rig.visit (2 * stepSamples, [&] (std::int64_t, const Tick& t)
        {
            if (first < 0 && ghostSounds (t.frame))
                first = replayedIndex (t.frame);
        });
        // The first sounding sample is replay position 1, hence source + 1.
        EXPECT_EQ (first, c.expectedSource + 1) << c.bpm << " " << c.transientAt;
    }
}

TEST (ChopEngine, GhostWithoutACapturedHitReplaysNothingButKeepsHalfTails)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.setPattern ("4444333333333333");
    // Four ghost steps with no earlier hit: nothing to replay, yet tails sit at 0.5 and the ghost
    // step still flashes 0.32.
    const auto ticks = rig.run (4 * 6000);
    for (const auto& t : ticks)
        EXPECT_FALSE (ghostSounds (t.frame));
    EXPECT_NEAR (ticks[3000].frame.tailLevel, 0.5f, 1.0e-4f);
    EXPECT_FLOAT_EQ (ticks[6000].flash, 0.32f);
}

// At slow tempos the wait before the replay can outlast the 2.1 s ring: then no replay at all,
// never a replay of audio that has since been overwritten.
TEST (ChopEngine, GhostNeverReplaysOverwrittenAudio)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { double bpm; int timing; bool reverse; bool replays; };
    const Case cases[] = {
        { 20.0, late,   false, true },   // hit 36000 back, wait 18000: inside the ring
        { 10.0, early,  false, true },   // hit 72000 back, wait 5760
        { 10.0, middle, true,  true },   // wait 20160: 72000 + 20160 + 2544 < 100801
        { 10.0, late,   false, false },  // wait 36000: the start of the hit is overwritten by then
        { 10.0, late,   true,  false },
        { 6.0,  early,  false, false },  // the hit itself lies beyond the ring
    };
    for (const auto& c : cases)
    {
        ChopRig rig;
        rig.bpm = c.bpm;
        rig.blockSize = 1024;
        rig.setPattern ("0433333333333333");
        rig.settings.details[1] = detail (0, 0, 0, false, c.reverse, c.timing);
        rig.input = indexedInput;
        const auto stepSamples = (std::int64_t) std::llround (rig.samplesPerStep());
        int sounding = 0;
        bool allFromTheHit = true;
        rig.visit (2 * stepSamples, [&] (std::int64_t n, const Tick& t)
        {
            if (! ghostSounds (t.frame))
                return;
            ++sounding;
            const auto index = replayedIndex (t.frame);
            // Each sounding sample must read inside the hit, indices 0..2543, and come no earlier
            // than the ghost step.
            allFromTheHit = allFromTheHit && index >= 0 && index < 2544 && n >= stepSamples;
        });
        EXPECT_EQ (sounding > 0, c.replays) << c.bpm << " timing " << c.timing;
        EXPECT_TRUE (allFromTheHit) << c.bpm << " timing " << c.timing;
        if (c.replays)
        {
            // A complete replay is 2544 samples less the silent first one.
            EXPECT_EQ (sounding, 2543);
        }
    }
}

TEST (ChopEngine, GhostCutShortByATempoDropFadesOut)
{
    // A reverse ghost planned at 10 BPM starts later when the tempo drops to 7 BPM within its
    // step: its last reads would fall out of the ring, so it ends early, on the 3 ms fade.
    juce::ScopedNoDenormals noDenormals;
    // 10 BPM keeps the planned replay whole; 7 and 6.6 BPM lengthen the wait, so it must end
    // early.
    for (const double dropTo : { 10.0, 7.0, 6.6 })
    {
        SCOPED_TRACE (dropTo);
        ChopRig rig;
        rig.bpm = 10.0;
        rig.blockSize = 512;
        rig.setPattern ("0433333333333333");
        rig.settings.details[1] = detail (0, 0, 0, false, true, middle);
        rig.input = indexedInput;
        const auto stepSamples = (std::int64_t) std::llround (rig.samplesPerStep());

        float previous = 0.0f, largestStep = 0.0f, last = 0.0f;
        int sounding = 0;
        bool allFromTheHit = true;
        const auto observe = [&] (std::int64_t, const Tick& t)
        {
            const float envelope = t.frame.ghostLowLeft;
            largestStep = std::max (largestStep, std::abs (envelope - previous));
            previous = envelope;
            if (! ghostSounds (t.frame))
                return;
            ++sounding;
            last = envelope;
            const auto index = replayedIndex (t.frame);
            allFromTheHit = allFromTheHit && index >= 0 && index < 2544;
        };
        // One step plus one block at 10 BPM, so the replay is planned before the tempo drops.
        rig.visit (stepSamples + 1024, observe);
        rig.bpm = dropTo;
        // Then two steps at the lower tempo, long enough for any replay to finish.
        rig.visit (2 * (std::int64_t) std::llround (rig.samplesPerStep()), observe);

        EXPECT_GT (sounding, 100);
        EXPECT_TRUE (allFromTheHit);
        EXPECT_LT (largestStep, 0.01f);  // the plateau is 0.68; the fades move by 0.68 / 144 a sample
        // The last sounding sample lies on the fade, not on the plateau.
        EXPECT_LT (last, 0.01f);
        if (dropTo == 10.0)
            EXPECT_EQ (sounding, 2543);
        else
            EXPECT_LT (sounding, 2543);
    }
}

TEST (ChopEngine, CodeChangeOfThePlayingStepIsANewStep)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.setPattern ("0433333333333333");
    rig.input = indexedInput;

    auto ticks = rig.run (10000);  // the replay runs from 9000
    EXPECT_TRUE (ghostSounds (ticks[9999].frame));

    rig.setPattern ("0233333333333333");  // ghost becomes TAIL: replay stops, new flash
    ticks = rig.run (500);
    // A changed code on the playing step counts as a new step: full flash at once.
    EXPECT_FLOAT_EQ (ticks[0].flash, 1.0f);
    EXPECT_FALSE (ghostSounds (ticks[0].frame));

    rig.setPattern ("0433333333333333");  // back to GHOST past its start time: replay restarts at once
    ticks = rig.run (500);
    EXPECT_FLOAT_EQ (ticks[0].flash, 1.0f);  // the replay start outshines the ghost step's 0.32
    EXPECT_FALSE (ghostSounds (ticks[0].frame));
    ASSERT_TRUE (ghostSounds (ticks[1].frame));
    // Position 1 reads index 1: the replay starts over from the beginning of the hit.
    EXPECT_EQ (replayedIndex (ticks[1].frame), 1);
}

TEST (ChopEngine, FlashMarksStepsAndDecaysOver110ms)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.setPattern ("0433333333333333");
    const auto ticks = rig.run (7000);
    // Per-sample decay for a 110 ms time constant.
    const float decay = std::exp (-1.0f / (48000.0f * 0.11f));
    EXPECT_FLOAT_EQ (ticks[0].flash, 1.0f);
    EXPECT_NEAR (ticks[5280].flash, std::pow (decay, 5280.0f), 1.0e-3f);  // about 1/e after 110 ms
    EXPECT_NEAR (ticks[5280].flash, 0.3679f, 1.0e-3f);
    // Entering the ghost step resets the flash to 0.32 rather than 1.
    EXPECT_FLOAT_EQ (ticks[6000].flash, 0.32f);
    EXPECT_NEAR (ticks[6999].flash, 0.32f * std::pow (decay, 999.0f), 1.0e-3f);
}

//==============================================================================
TEST (ChopEngine, EdgeSmoothingReaches95PercentWithinTheEdgeTime)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float edgeMs; double samples; };
    // With coefficient 1 − exp (−3 / N) for an N-sample edge, crossing 0.95 takes n ≈ N × ln 20 /
    // 3 ≈ 0.9986 N samples; edges are clamped below at 1 ms, so 0.25 ms gives 48, and NaN counts
    // as 3 ms (144).
    const Case cases[] = { { 0.25f, 48 }, { 1.0f, 48 }, { 3.0f, 144 }, { 12.0f, 576 }, { 24.0f, 1152 },
                           { std::nanf (""), 144 } };
    for (const auto& c : cases)
    {
        ChopRig rig;
        // Codes 0 and 3 alternate, so the raw gate opens fully on even steps and closes on odd
        // ones.
        rig.setPattern ("0303030303030303");
        rig.settings.edgeMs = c.edgeMs;
        const auto ticks = rig.run (2 * 6000);
        int reached = -1;
        for (int i = 0; i < 6000 && reached < 0; ++i)
            if (ticks[(size_t) i].frame.rawGate >= 0.95f)
                reached = i + 1;  // samples processed
        EXPECT_NEAR (reached, 0.9986 * c.samples, 1.5) << c.edgeMs;

        int closed = -1;
        for (int i = 6000; i < 12000 && closed < 0; ++i)
            if (ticks[(size_t) i].frame.rawGate <= 0.05f)
                closed = i - 6000 + 1;
        EXPECT_NEAR (closed, 0.9986 * c.samples, 1.5) << c.edgeMs;
    }

    // A new edge time applies from the next block.
    ChopRig rig;
    rig.setPattern ("0303030303030303");
    rig.settings.edgeMs = 24.0f;
    // 9000 samples end halfway through the closed step 1; the next run syncs the 1 ms edge, and
    // step 2's opening at index 3000 must reach 95 % within 48 samples.
    rig.run (6000 + 3000);
    rig.settings.edgeMs = 1.0f;
    const auto ticks = rig.run (6000);
    int reached = -1;
    for (int i = 3000; i < 6000 && reached < 0; ++i)
        if (ticks[(size_t) i].frame.rawGate >= 0.95f)
            reached = i - 3000 + 1;
    EXPECT_NEAR (reached, 48, 1.5);
}

TEST (ChopEngine, GainsNeverJumpMoreThanTheEdgeCoefficient)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.pattern = ChopPattern::pack (ChopPattern::preset (5));
    rig.settings.swing = 0.7f;
    rig.settings.edgeMs = 2.0f;
    // Pseudo-random 20-bit detail words, one per step, so every field of the word varies.
    for (int k = 0; k < 16; ++k)
        rig.settings.details[(size_t) k] = (k * 48271 + 12345) & 0xfffff;
    rig.bpm = 174.0;
    // One-pole step for a 2 ms edge: 1 − exp (−3 / 96) ≈ 0.0308. Moving toward a target within [0,
    // 1], no gain can change by more than this in one sample.
    const float coefficient = 1.0f - std::exp (-3.0f / (48000.0f * 0.002f));

    // 4138 ≈ 48000 × 15 / 174 samples a step; three bars in all.
    const auto ticks = rig.run (3 * 16 * 4138);
    for (size_t i = 1; i < ticks.size(); ++i)
    {
        const auto& a = ticks[i - 1].frame;
        const auto& b = ticks[i].frame;
        const std::initializer_list<std::pair<float, float>> pairs = {
            { a.rawGate, b.rawGate }, { a.colorGate, b.colorGate }, { a.tailLevel, b.tailLevel },
            { a.punch, b.punch },     { a.glass, b.glass },         { a.tear, b.tear },
            { a.tone, b.tone } };
        for (auto [x, y] : pairs)
            ASSERT_LE (std::abs (y - x), coefficient + 1.0e-6f) << "sample " << i;
    }
}

//==============================================================================
TEST (ChopEngine, TransportStartResynchronises)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.setPattern ("0433333333333333");
    rig.playing = false;
    rig.input = indexedInput;
    rig.run (5000);  // free clock: the hit of step 0 is captured
    EXPECT_EQ (rig.chop.getWriteCounter(), 5000u);

    rig.playing = true;
    rig.ppq = 0.25;  // the host starts at step 1, the ghost step
    const auto ticks = rig.run (6000);
    EXPECT_EQ (ticks[0].step, 1);
    // Resynchronising clears the capture: the counter restarts and counts only the 6000 samples
    // since.
    EXPECT_EQ (rig.chop.getWriteCounter(), 6000u);
    for (const auto& t : ticks)
        EXPECT_FALSE (ghostSounds (t.frame));  // the hit before the start is forgotten

    // Stopping hands over to the free clock, which keeps time.
    rig.playing = false;
    const auto changes = stepChanges (rig.run (20000));
    ASSERT_GE (changes.size(), 2u);
    EXPECT_NEAR (changes[1] - changes[0], 6000, 1);
}

TEST (ChopEngine, HostJumpsOfMoreThanHalfAStepResynchronise)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { double jumpQuarters; bool resync; bool ghostAtStep4; };
    // A jump is followed when it lands within half a step (0.125 quarter notes) of the expected
    // position or a whole number of bars away; 0.25 quarters is a full step, and 4.3 is a bar plus
    // 1.2 steps.
    const Case cases[] = {
        { 0.0, false, true },    { 0.075, false, true },  // 0.3 of a step: followed
        { -0.1, false, true },   { 4.0, false, true },    // a whole bar (loop of one bar)
        { -8.0, false, true },   { 0.25, true, false },   // one step forward
        { 4.3, true, false },    { -0.5, true, true },    // back to step 0, which is hit again
    };
    for (const auto& c : cases)
    {
        ChopRig rig;
        rig.setPattern ("0333433333333333");
        rig.input = indexedInput;
        rig.run (12000);  // to step 2
        rig.ppq += c.jumpQuarters;
        const auto ticks = rig.run (256);
        // After a resync only the 256 new samples are counted; without one the counter keeps the
        // earlier 12000.
        EXPECT_EQ (rig.chop.getWriteCounter(), c.resync ? 256u : 12256u) << c.jumpQuarters;

        // Expected host step: 2 plus 4 steps per quarter note jumped, with 64 added so fmod stays
        // positive; −0.5 gives 0.
        const double hostStep = std::fmod (2.0 + 4.0 * c.jumpQuarters + 64.0, 16.0);
        EXPECT_EQ (ticks[0].step, (int) std::floor (hostStep + 1.0e-6)) << c.jumpQuarters;

        bool ghost = false;
        // The ghost on step 4 replays step 0's hit; a resync that lands past step 0 forgets the
        // old hit and reaches step 4 before any new one.
        for (const auto& t : rig.run (6 * 6000))
            ghost = ghost || (t.step == 4 && ghostSounds (t.frame));
        EXPECT_EQ (ghost, c.ghostAtStep4) << c.jumpQuarters;
    }
}

//==============================================================================
// Hours of playback: the counter is moved past 2^31 and 2^32 without running that long; the
// replay still reads the hit it captured and the steps stay on the host's grid.
TEST (ChopEngine, LongRunsKeepGhostsAndTiming)
{
    juce::ScopedNoDenormals noDenormals;
    // Just below 2^31 and 2^32, so the counter crosses them during the two bars, and far beyond
    // both.
    const std::uint64_t counters[] = { (1ull << 31) - 1000, (1ull << 32) - 3000, (1ull << 40) + 17, 1ull << 62 };
    for (auto counter : counters)
    {
        ChopRig rig;
        rig.settings.details[1] = detail (0, 0, 0, false, false, early);
        rig.settings.details[5] = detail (0, 0, 0, false, true, late);
        rig.pattern = ChopPattern::parseText ("0433043333333333");
        rig.input = indexedInput;
        rig.ppq = -0.0625;  // start 1500 samples before step 0, so the first hit comes after the counter is moved
        rig.run (256);
        // Moved after the first 256-sample block, before step 0's first hit.
        rig.chop.setWriteCounterForTesting (counter);

        const auto ticks = rig.run (2 * 16 * 6000 - 256);
        const auto changes = stepChanges (ticks);
        ASSERT_EQ (changes.size(), 32u);
        // Steps stay on the 6000-sample grid offset by 1500, less the 256 samples of the first
        // run.
        for (size_t k = 0; k < changes.size(); ++k)
            EXPECT_EQ (changes[k] + 256, 1500 + 6000 * (int) k) << counter;

        for (int bar = 0; bar < 2; ++bar)
        {
            // Step 1 (early) replays step 0 from offset 480; step 5 (late, reversed) replays step
            // 4 from offset 3000.
            for (auto [hitStep, ghostStep, offset, reverse] : { std::tuple { 0, 1, 480, false }, std::tuple { 4, 5, 3000, true } })
            {
                const std::int64_t hitStart = 1500 + 6000 * (16 * bar + hitStep);
                const std::int64_t replayStart = 1500 + 6000 * (16 * bar + ghostStep) + offset;
                // Samples every 97th position of each replay.
                for (int k = 1; k < 2544; k += 97)
                {
                    const auto& f = ticks[(size_t) (replayStart + k - 256)].frame;
                    ASSERT_TRUE (ghostSounds (f)) << counter << " bar " << bar << " pos " << k;
                    // Compared modulo 100000 because indexedInput wraps there.
                    EXPECT_EQ (replayedIndex (f), (hitStart + (reverse ? 2543 - k : k)) % 100000)
                        << counter << " bar " << bar << " pos " << k;
                }
            }
        }
        EXPECT_GT (rig.chop.getWriteCounter(), counter);
    }
}

TEST (ChopEngine, FreeClockDoesNotDriftOverMillionsOfSamples)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.playing = false;
    rig.bpm = 140.0;
    rig.blockSize = 512;
    // Steps per sample at 140 BPM: 140 × 4 / 2880000.
    const double stepsPerSample = 140.0 * 4.0 / (48000.0 * 60.0);
    int mismatches = 0;
    rig.visit (1 << 22, [&] (std::int64_t n, const Tick& t)
    {
        const double ideal = (double) n * stepsPerSample;
        if (std::abs (ideal - std::round (ideal)) < 2.0 * stepsPerSample)
            return;  // within two samples of a boundary
        if (t.step != (int) ((std::int64_t) std::floor (ideal) % 16))
            ++mismatches;
    });
    EXPECT_EQ (mismatches, 0);
    // All 2^22 samples were counted, with no resync along the way.
    EXPECT_EQ (rig.chop.getWriteCounter(), 1u << 22);
}

//==============================================================================
TEST (ChopEngine, NonFiniteInputsAndSettingsStayFinite)
{
    juce::ScopedNoDenormals noDenormals;
    ChopRig rig;
    rig.setPattern ("0433333333333333");
    rig.settings.ghostLevel = std::nanf ("");  // counts as the default 0.68
    rig.settings.swing = std::nanf ("");       // counts as 0
    const float nan = std::nanf ("");
    rig.input = [nan] (std::int64_t n)
    {
        // Every third sample is all NaN or infinite; the others carry a steady signal with a NaN
        // transient.
        return n % 3 == 0 ? Input { nan, INFINITY, nan, -INFINITY, nan } : Input { 0.5f, 0.5f, 1.0f, 1.0f, nan };
    };
    rig.ppq = std::nan ("");  // a playing host without a usable position runs the free clock
    const auto ticks = rig.run (2 * 6000);
    float peak = 0.0f;
    for (const auto& t : ticks)
    {
        const float* v = &t.frame.ghostHighLeft;
        // Each of the thirteen fields must stay finite.
        for (int i = 0; i < 13; ++i)
            ASSERT_TRUE (std::isfinite (v[i])) << "field " << i;
        peak = std::max (peak, t.frame.ghostLowLeft);
    }
    EXPECT_NEAR (peak, 0.68f, 0.005f);
    // The free clock at 120 BPM: a single change, at 6000.
    EXPECT_EQ (stepChanges (ticks), (std::vector<int> { 6000 }));
}
