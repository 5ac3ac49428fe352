// The per-block upkeep of an idle instance: clocks advanced many samples at once must hold the
// same bits as the per-sample additions they stand for, and setters left out while nothing
// changed must leave the instance exactly where calling them would.

#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "state/ParameterSet.h"
#include "dsp/support/RepeatedSteps.h"
#include "kit/Transport.h"

#include <functional>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
double wrapUnit (double x) { return x >= 1.0 ? x - 1.0 : (x < 0.0 ? x + 1.0 : x); }
double wrapAtOne (double x) { return x >= 1.0 ? x - 1.0 : x; }

std::uint64_t bitsOf (double x)
{
    std::uint64_t b;
    std::memcpy (&b, &x, sizeof (b));
    return b;
}

double loopAdd (double x, double step, std::int64_t count)
{
    for (std::int64_t k = 0; k < count; ++k)
        x += step;
    return x;
}

template <typename Wrap>
double loopWrapped (double x, double step, std::int64_t count, Wrap wrap)
{
    for (std::int64_t k = 0; k < count; ++k)
        x = wrap (x + step);
    return x;
}

struct StepCase
{
    const char* name;
    double start, step;
    std::int64_t count;
};

// Starts on and near binade edges, both signs of start and step, steps far below and near an ulp,
// exact ties (the step a whole number of ulps plus one half), zero and values a jump must leave alone.
const StepCase stepCases[] = {
    { "beat clock at 120 BPM", 0.0, 120.0 / 60.0 / 48000.0, 48000 * 30 },
    { "beat clock far into a song", 4096.0 - 1.0e-3, 133.0 / 60.0 / 44100.0, 100000 },
    { "beat clock in a pre-roll", -2.0, 97.0 / 60.0 / 96000.0, 400000 },
    { "slow motion rate", 0.0, 0.03 / 48000.0, 200000 },
    { "fast motion rate", 0.9999, 8.0 / 44100.0, 50000 },
    { "falling head phase", 0.37, -1.0 / 2160.0 * 0.29, 30000 },
    { "rising head phase", 0.999, 1.0 / 2160.0 * 0.71, 30000 },
    { "shimmer phase", 0.5, -1.0 / (0.047 * 48000.0), 10000 },
    { "start on a binade edge", 0.5, 1.0e-5, 20000 },
    { "start just below a binade edge", std::nextafter (0.5, 0.0), 1.0e-5, 20000 },
    { "falling onto a binade edge", 0.25 + 1.0e-4, -1.0e-6, 2000 },
    { "falling just under a binade edge", 0.5 + 5.0 * 0x1.0p-53, -1.4 * 0x1.0p-53, 10 },
    { "rising just over a binade edge", 1.0 - 5.0 * 0x1.0p-53, 1.4 * 0x1.0p-53, 10 },
    { "step below half an ulp", 1.0e6, 1.0e-11, 5000 },
    { "step of exactly half an ulp", 1.0, 0x1.0p-53, 100 },
    { "tie between two ulps", 0.75, 3.0 * 0x1.0p-54, 5000 },
    { "tie while falling", 0.75, -3.0 * 0x1.0p-54, 5000 },
    { "step as large as the value", 1.0e-3, 1.0e-3, 3000 },
    { "from zero", 0.0, 7.0e-6, 3000 },
    { "from negative zero", -0.0, -7.0e-6, 3000 },
    { "zero step", 0.3, 0.0, 1000 },
    { "subnormal step", 1.0e-300, 1.0e-310, 100 },
    { "no additions", 0.3, 1.0e-3, 0 },
};
} // namespace

TEST (BlockUpkeep, RepeatedAdditionsKeepTheBitsOfTheLoop)
{
    for (const auto& c : stepCases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (bitsOf (repeatedSteps::add (c.start, c.step, c.count)), bitsOf (loopAdd (c.start, c.step, c.count)));
        for (double start : { c.start, wrapUnit (std::abs (std::fmod (c.start, 1.0))) })
        {
            EXPECT_EQ (bitsOf (repeatedSteps::addWrapped (start, c.step, c.count, wrapUnit)),
                       bitsOf (loopWrapped (start, c.step, c.count, wrapUnit)));
            if (c.step >= 0.0)
            {
                EXPECT_EQ (bitsOf (repeatedSteps::addWrapped (start, c.step, c.count, wrapAtOne)),
                           bitsOf (loopWrapped (start, c.step, c.count, wrapAtOne)));
            }
        }
    }

    // Not-finite values go through the plain additions.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ (repeatedSteps::add (inf, 1.0e-3, 10), inf);
    EXPECT_TRUE (std::isnan (repeatedSteps::add (0.5, std::nan (""), 10)));
    EXPECT_TRUE (std::isnan (repeatedSteps::add (inf, -inf, 3)));
}

TEST (BlockUpkeep, RepeatedAdditionsMatchTheLoopInBlocksOfAnyLength)
{
    // Random clocks advanced block by block, as an idle instance advances them.
    std::mt19937_64 random (20261216);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_int_distribution<int> blockLength (1, 4096);
    for (int trial = 0; trial < 200; ++trial)
    {
        const double step = (trial % 2 == 0 ? 1.0 : -1.0) * std::pow (10.0, -7.0 + 5.0 * unit (random));
        double fast = unit (random), slow = fast;
        double beatFast = 1000.0 * (unit (random) - 0.1), beatSlow = beatFast;
        for (int block = 0; block < 8; ++block)
        {
            const int n = blockLength (random);
            fast = repeatedSteps::addWrapped (fast, step, n, wrapUnit);
            slow = loopWrapped (slow, step, n, wrapUnit);
            beatFast = repeatedSteps::add (beatFast, std::abs (step), n);
            beatSlow = loopAdd (beatSlow, std::abs (step), n);
        }
        ASSERT_EQ (bitsOf (fast), bitsOf (slow)) << "step " << step;
        ASSERT_EQ (bitsOf (beatFast), bitsOf (beatSlow)) << "step " << step;
    }
}

namespace
{
constexpr int blockSize = 512;

using Change = std::function<void (KorvelQuenraProcessor&)>;

struct WakeCase
{
    const char* name;
    Change change;
    bool wakes;  // the change itself ends the rest (a smoother or fade starts, a stage turns on)
};

struct WakeResult
{
    bool idleBeforeChange = false;
    bool idleOnChangeBlock = false;
    std::int64_t firstDifference = -1;
};

/** Two processors from a silent start: one idles, one is forced to full processing, where every
    setter runs on every block. On one block of the idle stretch both get the change (then, a
    few blocks on, the second change when given), then a burst of signal; the outputs must agree
    sample for sample. */
WakeResult runWake (const Change& change, const Change& second = {})
{
    struct Side
    {
        KorvelQuenraProcessor processor;
        testkit::Transport transport;
    };
    Side idle, full;
    full.processor.engine.forceFullProcessing = true;
    for (auto* side : { &idle, &full })
    {
        side->processor.setPlayHead (&side->transport);
        side->processor.prepareToPlay (testkit::sampleRate, blockSize);
    }

    constexpr int changeBlock = 20, secondBlock = 26, signalBlock = 34, blocks = 64;
    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    juce::MidiBuffer midi;
    WakeResult r;
    for (int block = 0; block < blocks; ++block)
    {
        if (block == changeBlock || (block == secondBlock && second))
        {
            r.idleBeforeChange = r.idleBeforeChange || (block == changeBlock && idle.processor.engine.isIdle());
            for (auto* side : { &idle, &full })
                (block == changeBlock ? change : second) (side->processor);
        }
        for (int i = 0; i < blockSize; ++i)
        {
            const auto n = (std::int64_t) block * blockSize + i;
            const float x = block >= signalBlock ? 0.3f * (float) std::sin ((double) n * 0.0371) : 0.0f;
            for (auto* buffer : { &a, &b })
            {
                buffer->setSample (0, i, x);
                buffer->setSample (1, i, -0.5f * x);
            }
        }
        idle.processor.processBlock (a, midi);
        full.processor.processBlock (b, midi);
        idle.transport.position += blockSize;
        full.transport.position += blockSize;
        if (block == changeBlock)
            r.idleOnChangeBlock = idle.processor.engine.isIdle();

        for (int ch = 0; ch < 2 && r.firstDifference < 0; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0)
                {
                    r.firstDifference = (std::int64_t) block * blockSize + i;
                    break;
                }
    }
    return r;
}

Change setTo (const char* id, float plainValue)
{
    return [id, plainValue] (KorvelQuenraProcessor& p) { p.setParameterFromUi (id, plainValue); };
}
} // namespace

TEST (BlockUpkeep, AParameterChangeWhileIdleActsAsIfEverySetterRan)
{
    // Every kind of parameter (percent, ranged float, choice, switch, integer, bipolar) and every
    // engine block the snapshot feeds; some wake the instance, some only change what it would do.
    const WakeCase cases[] = {
        { "mix (percent, smoothed)", setTo ("mix", 0.4f), true },
        { "output (decibels)", setTo ("output", -12.0f), true },
        { "low protect (hertz)", setTo ("lowcut", 320.0f), true },
        { "attack protect", setTo ("transient", 0.9f), true },
        { "bypass (switch)", setTo ("bypass", 1.0f), true },
        { "decay (voicing)", setTo ("decay", 0.95f), true },
        { "material (choice)", setTo ("material", 2.0f), true },
        { "harmony scale (choice)", setTo ("scale", 5.0f), true },
        { "root (choice)", setTo ("root", 7.0f), true },
        { "motion rate (skewed float)", setTo ("rate", 6.5f), false },
        { "ruin morph", setTo ("morph", 0.8f), true },
        { "ruin seed (integer)", setTo ("seed", 4242.0f), false },
        { "ruin gesture (choice)", setTo ("pattern", 2.0f), false },
        { "tempo sync off", setTo ("sync", 0.0f), false },
        { "grain size while granular is off", setTo ("grainSize", 300.0f), false },
        { "granular on", setTo ("granEnabled", 1.0f), true },
        { "grain source (choice)", setTo ("granSource", 1.0f), false },
        { "colour layer", setTo ("layer", 0.6f), true },
        { "layer transpose (bipolar range)", setTo ("layerTune", -7.0f), false },
        { "sample colour mode", setTo ("layerMode", 1.0f), true },
        { "colour echo", setTo ("colorEcho", 0.7f), true },
        { "echo style", setTo ("echoStyle", 2.0f), true },
        { "space on", setTo ("spaceMode", 1.0f), true },
        { "space time while off", setTo ("spaceTime", 900.0f), false },
        { "space room while off", setTo ("spaceRoom", 5.0f), false },
        { "wave position", setTo ("colorWavePosition", 0.5f), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = runWake (c.change);
        EXPECT_TRUE (r.idleBeforeChange);
        EXPECT_EQ (r.idleOnChangeBlock, ! c.wakes) << "idle on the change block: " << r.idleOnChangeBlock;
        EXPECT_EQ (r.firstDifference, -1);
    }
}

TEST (BlockUpkeep, ChangesBackAndReloadsWhileIdleActAsIfEverySetterRan)
{
    const struct
    {
        const char* name;
        Change change, second;
    } cases[] = {
        // Back to the values of before: the setters must compare with what they last applied.
        { "decay there and back", setTo ("decay", 0.1f), setTo ("decay", 0.55f) },
        { "space time there and back", setTo ("spaceTime", 80.0f), setTo ("spaceTime", 360.0f) },
        { "a new sample rate", [] (KorvelQuenraProcessor& p) { p.prepareToPlay (44100.0, blockSize); },
          [] (KorvelQuenraProcessor& p) { p.prepareToPlay (testkit::sampleRate, blockSize); } },
        { "a program, then the default state again",
          [] (KorvelQuenraProcessor& p) { p.setCurrentProgram (24); },
          [] (KorvelQuenraProcessor& p) {
              KorvelQuenraProcessor fresh;
              juce::MemoryBlock state;
              fresh.getStateInformation (state);
              p.setStateInformation (state.getData(), (int) state.getSize());
          } },
        { "a host reset", [] (KorvelQuenraProcessor& p) { p.reset(); }, setTo ("motion", 0.6f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = runWake (c.change, c.second);
        EXPECT_TRUE (r.idleBeforeChange);
        EXPECT_EQ (r.firstDifference, -1);
    }
}

TEST (BlockUpkeep, SnapshotsCompareBitForBit)
{
    const EngineParameters a;
    EXPECT_TRUE (ParameterSet::sameSnapshot (a, a));

    const std::function<void (EngineParameters&)> edits[] = {
        [] (EngineParameters& p) { p.colour = std::nextafter (p.colour, 1.0f); },
        [] (EngineParameters& p) { p.space.feedback = 0.5f; },  // the last field
        [] (EngineParameters& p) { p.ruin.seed += 1; },
        [] (EngineParameters& p) { p.bypass = true; },
        [] (EngineParameters& p) { p.grains.position = 0.5f; }, // a stage's block
        [] (EngineParameters& p) { p.ruin.morph = -0.0f; }, // -0 against +0
    };
    for (const auto& edit : edits)
    {
        EngineParameters b;
        edit (b);
        EXPECT_FALSE (ParameterSet::sameSnapshot (a, b));
        EXPECT_FALSE (ParameterSet::sameSnapshot (b, a));
    }

    EngineParameters nanA, nanB;
    nanA.layer = nanB.layer = std::nanf ("");
    EXPECT_TRUE (ParameterSet::sameSnapshot (nanA, nanB));  // the same bits: the setters do the same
}
