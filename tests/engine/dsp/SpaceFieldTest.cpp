#include <gtest/gtest.h>
#include "dsp/SpaceField.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

struct Capture
{
    std::vector<float> left, right;
};

SpaceField::Settings dryDelay (int pattern, float timeMs, float feedback = 0.0f)
{
    SpaceField::Settings s;
    s.on = 1;
    s.room = 0;
    s.pattern = pattern;
    s.wash = 0.0f;
    s.echo = 1.0f;
    s.timeMs = timeMs;
    s.feedback = feedback;
    return s;
}

std::unique_ptr<SpaceField> makeField (const SpaceField::Settings& s)
{
    auto field = std::make_unique<SpaceField>();
    field->setParameters (s);
    field->prepare (rate);  // ramps start at their targets
    return field;
}

Capture runImpulse (SpaceField& field, int length, float leftAmp, float rightAmp, int rightAt = 0)
{
    Capture c;
    c.left.resize ((size_t) length);
    c.right.resize ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        const auto out = field.process (n == 0 ? leftAmp : 0.0f, n == rightAt ? rightAmp : 0.0f);
        c.left[(size_t) n] = out.left;
        c.right[(size_t) n] = out.right;
    }
    return c;
}

int firstAbove (const std::vector<float>& x, float threshold)
{
    for (size_t n = 0; n < x.size(); ++n)
        if (std::abs (x[n]) > threshold)
            return (int) n;
    return -1;
}

int peakIndex (const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int n = from; n < to; ++n)
        if (std::abs (x[(size_t) n]) > std::abs (x[(size_t) best]))
            best = n;
    return best;
}
} // namespace

// Taps at whole-sample delays: each event must sit on its sample with its gain, and nothing else
// may sound before the second round (no feedback here).
TEST (SpaceField, EachPatternPlacesItsFirstTaps)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int T = 4800;  // 100 ms
    const float w = std::tanh (0.5f);

    struct Event { int time; int channel; float gain; };
    struct Case { const char* name; int pattern; bool rightInput; std::vector<Event> events; };
    const std::vector<Case> cases = {
        { "Tape L", 0, false, { { T, 0, w } } },
        { "Tape R", 0, true, { { T, 1, w } } },
        { "Ping Pong L", 1, false, { { T, 0, w } } },
        { "Ping Pong R", 1, true, { { T, 1, std::tanh (0.5f * 0.26f) } } },
        { "Multi Tap L", 2, false, { { 3 * T / 4, 0, 0.17f * w }, { T, 0, 0.55f * w }, { 3 * T / 4, 1, 0.28f * w } } },
        { "Multi Tap R", 2, true, { { T / 2, 0, 0.28f * w }, { T / 2, 1, 0.17f * w }, { T, 1, 0.55f * w } } },
        { "Slap L", 3, false, { { 1536, 0, 0.68f * w }, { T, 0, 0.32f * w } } },
        { "Slap R", 3, true, { { 1536, 1, 0.68f * w }, { T, 1, 0.32f * w } } },
    };

    for (const auto& c : cases)
    {
        auto field = makeField (dryDelay (c.pattern, 100.0f));
        const auto out = runImpulse (*field, 2 * T - 10, c.rightInput ? 0.0f : 0.5f, c.rightInput ? 0.5f : 0.0f);

        std::vector<float> expected[2] = { std::vector<float> (out.left.size()), std::vector<float> (out.left.size()) };
        for (const auto& e : c.events)
            expected[e.channel][(size_t) e.time] += e.gain;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& got = ch == 0 ? out.left : out.right;
            for (size_t n = 0; n < got.size(); ++n)
                ASSERT_NEAR (got[n], expected[ch][n], 1.0e-5f) << c.name << " channel " << ch << " sample " << n;
        }
    }
}

TEST (SpaceField, FeedbackStaysOnItsSideForTapeAndCrossesForPingPong)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int T = 4800;

    auto tape = makeField (dryDelay (0, 100.0f, 0.6f));
    const auto t = runImpulse (*tape, 2 * T + 400, 0.5f, 0.0f);
    auto ping = makeField (dryDelay (1, 100.0f, 0.6f));
    const auto p = runImpulse (*ping, 2 * T + 400, 0.5f, 0.0f);

    // Second round: Tape repeats on the left, Ping Pong on the right.
    float tapeLeft = 0, tapeRight = 0, pingLeft = 0, pingRight = 0;
    for (int n = 2 * T; n < 2 * T + 400; ++n)
    {
        tapeLeft = std::max (tapeLeft, std::abs (t.left[(size_t) n]));
        tapeRight = std::max (tapeRight, std::abs (t.right[(size_t) n]));
        pingLeft = std::max (pingLeft, std::abs (p.left[(size_t) n]));
        pingRight = std::max (pingRight, std::abs (p.right[(size_t) n]));
    }
    EXPECT_EQ (peakIndex (t.left, T + 10, 2 * T + 400), 2 * T);
    EXPECT_EQ (peakIndex (p.right, T + 10, 2 * T + 400), 2 * T);
    EXPECT_GT (tapeLeft, 1.0e-3f);
    EXPECT_LT (tapeRight, 1.0e-7f);
    EXPECT_GT (pingRight, 1.0e-3f);
    EXPECT_LT (pingLeft, 1.0e-7f);
    // Tape's darker feedback filter smears the repeat: a lower peak than Ping Pong's.
    EXPECT_LT (tapeLeft, 0.5f * pingRight);
}

TEST (SpaceField, OrbitSwingsTheSidesAroundTheDelayTime)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr double T = 4800.0;
    auto arrival = [] (double sign)
    {
        double n = T;
        for (int i = 0; i < 50; ++i)
            n = T + sign * rate * 0.006 * std::sin (juce::MathConstants<double>::twoPi * 0.37 * n / rate);
        return n;
    };

    auto field = makeField (dryDelay (4, 100.0f));
    const auto out = runImpulse (*field, 6000, 0.5f, 0.5f);
    const int left = peakIndex (out.left, 0, 6000);
    const int right = peakIndex (out.right, 0, 6000);
    EXPECT_NEAR (left, arrival (1.0), 1.5);
    EXPECT_NEAR (right, arrival (-1.0), 1.5);
    EXPECT_GT (left - right, 100);  // about 66 samples either side at this point of the orbit
}

TEST (SpaceField, ReversePlaysTheLineBackwards)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int T = 4800;

    // Left impulse first, right impulse 100 samples later.
    auto reverse = makeField (dryDelay (5, 100.0f));
    const auto r = runImpulse (*reverse, 2 * T, 0.5f, 0.5f, 100);
    // Threshold above the faint crossing of the fading-out head.
    const int rl = firstAbove (r.left, 0.1f), rr = firstAbove (r.right, 0.1f);
    ASSERT_GE (rl, 0);
    ASSERT_GE (rr, 0);
    EXPECT_GE (rr, (int) (0.52 * T));  // nothing sooner than the heads' base
    EXPECT_NEAR (rl - rr, 100, 2);     // the later sound comes out first

    auto tape = makeField (dryDelay (0, 100.0f));
    const auto t = runImpulse (*tape, 2 * T, 0.5f, 0.5f, 100);
    EXPECT_EQ (firstAbove (t.right, 1.0e-3f) - firstAbove (t.left, 1.0e-3f), 100);
}

TEST (SpaceField, DelayTimeIsClampedToItsRange)
{
    juce::ScopedNoDenormals noDenormals;
    for (auto [ms, samples] : { std::pair { 10.0f, 1680 }, std::pair { 360.0f, 17280 }, std::pair { 5000.0f, 60000 } })
    {
        auto field = makeField (dryDelay (0, ms));
        EXPECT_FLOAT_EQ (field->getDelaySamples(), (float) samples) << ms;
        const auto out = runImpulse (*field, samples + 10, 0.5f, 0.0f);
        EXPECT_EQ (firstAbove (out.left, 1.0e-4f), samples) << ms;
    }
}

TEST (SpaceField, TimeChangeCrossFadesOneAtATime)
{
    juce::ScopedNoDenormals noDenormals;
    auto field = makeField (dryDelay (0, 100.0f));
    auto s = dryDelay (0, 100.0f);

    float previous = 0.0f, steadyStep = 0.0f, switchStep = 0.0f;
    int n = 0;
    auto run = [&] (int count, float& maxStep)
    {
        for (int i = 0; i < count; ++i, ++n)
        {
            const float x = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) n / (float) rate);
            const float y = field->process (x, x).left;
            maxStep = std::max (maxStep, std::abs (y - previous));
            previous = y;
        }
    };

    run (20000, steadyStep);  // the 300 ms line is full before the change
    s.timeMs = 300.0f;
    field->setParameters (s);
    run (16, switchStep);
    s.timeMs = 200.0f;  // arrives while the first cross-fade runs: waits for it
    field->setParameters (s);
    run (16, switchStep);
    EXPECT_FLOAT_EQ (field->getDelaySamples(), 14400.0f);
    run (2200, switchStep);
    EXPECT_FLOAT_EQ (field->getDelaySamples(), 9600.0f);
    run (4000, switchStep);

    EXPECT_GT (steadyStep, 0.01f);
    EXPECT_LT (switchStep, steadyStep * 1.6f);  // a hard switch would step by up to 0.9
}

TEST (SpaceField, TurningOffFadesThenStartsFromSilence)
{
    juce::ScopedNoDenormals noDenormals;
    auto s = dryDelay (1, 50.0f, 0.5f);
    s.wash = 0.8f;
    s.room = 3;
    auto field = makeField (s);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (int n = 0; n < 24000; ++n)
        field->process (noise (random), noise (random));
    ASSERT_TRUE (field->isActive());

    s.on = 0;
    field->setParameters (s);
    float early = 0.0f;
    for (int n = 0; n < 2880; ++n)
    {
        const auto out = field->process (noise (random), noise (random));
        if (n < 100)
            early = std::max (early, std::abs (out.left));
    }
    EXPECT_GT (early, 1.0e-3f);  // fading, not cut
    const auto off = field->process (0.3f, 0.3f);
    EXPECT_EQ (off.left, 0.0f);
    EXPECT_FALSE (field->isActive());

    s.on = 1;
    field->setParameters (s);
    float loudest = 0.0f;
    for (int n = 0; n < 48000; ++n)
    {
        const auto out = field->process (0.0f, 0.0f);
        loudest = std::max ({ loudest, std::abs (out.left), std::abs (out.right) });
    }
    EXPECT_EQ (loudest, 0.0f);
}

TEST (SpaceField, HoldsNoDrySignal)
{
    juce::ScopedNoDenormals noDenormals;
    auto s = dryDelay (2, 80.0f, 0.5f);
    s.echo = 0.0f;
    s.wash = 0.0f;
    auto field = makeField (s);
    for (int n = 0; n < 20000; ++n)
    {
        const auto out = field->process (0.7f * std::sin ((float) n * 0.05f), 0.4f);
        ASSERT_EQ (out.left, 0.0f);
        ASSERT_EQ (out.right, 0.0f);
    }
}

namespace
{
/** Seconds until the wet output stays below the threshold after the input (silence afterwards). */
double tailSeconds (const SpaceField::Settings& s, float threshold, bool lowSine)
{
    auto field = makeField (s);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int input = (int) ((lowSine ? 1.0 : 0.05) * rate);
    int lastLoud = 0;
    for (int n = 0; n < (int) (80.0 * rate) && n - lastLoud < (int) (5.0 * rate); ++n)
    {
        float x = 0.0f, y = 0.0f;
        if (n < input)
        {
            x = lowSine ? std::sin (2.0f * juce::MathConstants<float>::pi * 50.0f * (float) n / (float) rate) : noise (random);
            y = lowSine ? x : noise (random);
        }
        const auto out = field->process (x, y);
        if (! (std::isfinite (out.left) && std::isfinite (out.right)))
            return 1.0e9;
        if (std::max (std::abs (out.left), std::abs (out.right)) > threshold)
            lastLoud = n;
    }
    return (double) lastLoud / rate;
}
} // namespace

// The processor reports a 50 s tail with the field on: every room must have died away (below
// -90 dBFS after a full-scale burst) within it, on its own and with the delay at its defaults.
TEST (SpaceField, EachRoomTailEndsWithinTheReportedTail)
{
    juce::ScopedNoDenormals noDenormals;
    const float minus90 = std::pow (10.0f, -90.0f / 20.0f);
    double alone[SpaceField::numRooms] {};

    for (int room = 0; room < SpaceField::numRooms; ++room)
    {
        SpaceField::Settings s;  // defaults: Ping Pong, 360 ms, feedback 0.43, echo 0.35
        s.on = 1;
        s.room = room;
        s.wash = 1.0f;
        const double withDelay = tailSeconds (s, minus90, false);
        s.echo = 0.0f;
        s.feedback = 0.0f;
        alone[room] = tailSeconds (s, minus90, false);

        EXPECT_GT (alone[room], 1.0) << "room " << room;
        EXPECT_LT (alone[room], 50.0) << "room " << room;
        EXPECT_LT (withDelay, 50.0) << "room " << room;
    }
    EXPECT_GT (alone[3], alone[1]);  // Abyss outlasts Hall
    EXPECT_GT (alone[1], alone[0]);  // which outlasts Room
}

// The delay itself at full feedback and the longest time decays by 0.82 per 1.25 s: with a loud
// low tone it stays above -90 dBFS for about a minute, but is 60 dB down within the 50 s.
TEST (SpaceField, LongestFullFeedbackEchoFallsSixtyDecibelsWithinTheReportedTail)
{
    juce::ScopedNoDenormals noDenormals;
    SpaceField::Settings s;
    s.on = 1;
    s.room = 3;
    s.pattern = 4;
    s.wash = 1.0f;
    s.echo = 1.0f;
    s.timeMs = 1250.0f;
    s.feedback = 0.82f;
    const double seconds = tailSeconds (s, 0.001f, true);
    EXPECT_GT (seconds, 30.0);
    EXPECT_LT (seconds, 50.0);
}

TEST (SpaceField, StaysFiniteAndBoundedAtFullFeedbackForAMinute)
{
    juce::ScopedNoDenormals noDenormals;
    auto s = dryDelay (0, 35.0f, 0.82f);
    s.wash = 1.0f;
    auto field = makeField (s);

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float loudest = 0.0f;
    const int block = 512;
    const int total = (int) (60.0 * rate);
    for (int n = 0, b = 0; n < total; n += block, ++b)
    {
        // Walk through every pattern, room and a few times while driving full scale.
        s.pattern = (b / 40) % SpaceField::numPatterns;
        s.room = (b / 97) % SpaceField::numRooms;
        s.timeMs = (b / 200) % 3 == 0 ? 35.0f : ((b / 200) % 3 == 1 ? 700.0f : 1250.0f);
        field->setParameters (s);
        for (int i = 0; i < block; ++i)
        {
            const float x = noise (random);
            const auto out = field->process (x, (n / 48000) % 2 == 0 ? -x : noise (random));
            ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << "sample " << n + i;
            loudest = std::max ({ loudest, std::abs (out.left), std::abs (out.right) });
        }
    }
    EXPECT_LT (loudest, 8.0f);
    EXPECT_GT (loudest, 0.5f);
}

TEST (SpaceField, EveryRoomFallsSilentWithinTheTail)
{
    // Without the reverb's residue cleared, Shimmer rang on near 2e-6 and Hall near 8e-7 for ever.
    juce::ScopedNoDenormals noDenormals;
    constexpr int rate = 48000;
    for (int room = 0; room < SpaceField::numRooms; ++room)
    {
        SpaceField f;
        f.prepare (rate);
        SpaceField::Settings s;
        s.on = 1;
        s.room = room;
        f.setParameters (s);
        for (int i = 0; i < rate / 10; ++i)
            f.process (0.0f, 0.0f);
        f.process (1.0f, -1.0f);

        float peakAtStart = 0.0f, lastLoud = 0.0f;
        for (int i = 1; i < 40 * rate; ++i)
        {
            const auto o = f.process (0.0f, 0.0f);
            const float level = std::max (std::abs (o.left), std::abs (o.right));
            if (i < rate)
                peakAtStart = std::max (peakAtStart, level);
            if (level > 1.0e-7f)
                lastLoud = (float) i / rate;
            if (i >= 35 * rate)
            {
                ASSERT_EQ (level, 0.0f) << "room " << room << " rings at " << (float) i / rate << " s";
            }
        }
        EXPECT_GT (peakAtStart, 0.01f) << room;
        EXPECT_LT (lastLoud, 30.0f) << "room " << room;
    }
}

// The stage's reverb must be the framework's reverb, sample for sample: every room, room changes
// while it rings (the framework's 10 ms ramps), a reset, at rates whose buffer sizes differ. The
// two run the same float operations; the tolerance only allows a compiler to fuse them
// differently.
TEST (SpaceField, ReverbMatchesTheFrameworkReverb)
{
    juce::ScopedNoDenormals noDenormals;
    for (const double r : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (r);
        auto own = std::make_unique<SpaceField::Reverb>();
        auto framework = std::make_unique<juce::Reverb>();
        own->setSampleRate (r);
        framework->setSampleRate (r);

        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        float worst = 0.0f, loudest = 0.0f;
        const int segment = (int) (0.4 * r);
        for (int room = 0; room < SpaceField::numRooms + 2; ++room)
        {
            // Room 6 repeats Room after a reset; room 7 is the freeze mode the framework offers.
            auto p = SpaceField::roomParameters (room % SpaceField::numRooms);
            if (room == SpaceField::numRooms)
            {
                own->reset();
                framework->reset();
            }
            if (room == SpaceField::numRooms + 1)
            {
                p.freezeMode = 1.0f;
                p.dryLevel = 0.3f;
            }
            own->setParameters (p);
            framework->setParameters (p);
            for (int n = 0; n < segment; ++n)
            {
                // Bursts and gaps, so the tails ring into silence and new input lands on them.
                const bool burst = (n / 997) % 3 == 0;
                float l = burst ? noise (random) : 0.0f, rr = burst ? 0.5f * noise (random) : 0.0f;
                float fl = l, fr = rr;
                own->processStereo (l, rr);
                framework->processStereo (&fl, &fr, 1);
                worst = std::max ({ worst, std::abs (l - fl), std::abs (rr - fr) });
                loudest = std::max ({ loudest, std::abs (fl), std::abs (fr) });
            }
        }
        EXPECT_GT (loudest, 0.05f);
        EXPECT_LE (worst, 1.0e-6f * loudest);
    }
}

// The Orbit swing's sine against the library over a dense sweep of the turn, its folds included.
TEST (SpaceField, OrbitSineMatchesTheLibrary)
{
    double worst = 0.0;
    for (int i = 0; i <= 1 << 20; ++i)
    {
        for (const double x : { (double) i / (1 << 20), std::nextafter ((double) i / (1 << 20), 0.0) })
        {
            if (x >= 1.0)
                continue;
            worst = std::max (worst, std::abs (SpaceField::sineOfTurn (x) - std::sin (juce::MathConstants<double>::twoPi * x)));
        }
    }
    EXPECT_LT (worst, 1.0e-13);
}
