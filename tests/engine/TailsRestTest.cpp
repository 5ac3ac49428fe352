// Rest and silence skipping of the colour echo, space field, ambience bed and monitor stage: a
// stage with its shortcuts and a copy forced to full processing get the same input (signal,
// silence long enough to rest, a parameter change while resting, signal again) and must give the
// same output sample for sample, the first skipping whole blocks while it rests.
#include <gtest/gtest.h>
#include "dsp/AmbienceBed.h"
#include "dsp/ColorEcho.h"
#include "dsp/MonitorStage.h"
#include "dsp/SpaceField.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace
{
constexpr double rate = 48000.0;
using Out = std::array<float, 3>;

/** A deterministic test signal: a chord with noise bursts, different on the two channels. */
struct Signal
{
    juce::Random random { 1234 };
    double phase = 0.0;

    std::pair<float, float> next() noexcept
    {
        phase += 1.0 / rate;
        const auto t = (float) phase;
        const float burst = std::fmod (phase, 0.25) < 0.06 ? 0.4f : 0.0f;
        const float tone = 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * t)
                         + 0.15f * std::sin (2.0f * juce::MathConstants<float>::pi * 1375.0f * t);
        return { tone + burst * (random.nextFloat() * 2.0f - 1.0f), 0.8f * tone - burst * (random.nextFloat() * 2.0f - 1.0f) };
    }
};

/** How the pair harness drives one kind of stage. */
template <typename Stage>
struct Driver
{
    std::function<void (Stage&, bool changed)> block;  // per-block parameters
    std::function<Out (Stage&, float, float)> sample;
    std::function<bool (const Stage&)> rest;
    std::function<void (Stage&, int)> skip;
    double maxSecondsToRest = 20.0;
};

/** Signal, silence until the shortcut copy rests, skipped blocks of uneven length, a parameter
    change while resting, more silence, then signal again: both copies give the same output. */
template <typename Stage>
void runPair (Stage& a, Stage& b, const Driver<Stage>& d, const std::string& name)
{
    SCOPED_TRACE (name);
    b.allowShortcuts = false;
    Signal signal;
    bool changed = false;
    long long mismatches = 0, position = 0;

    const auto processBoth = [&] (int n, bool withSignal)
    {
        d.block (a, changed);
        d.block (b, changed);
        for (int i = 0; i < n; ++i, ++position)
        {
            const auto in = withSignal ? signal.next() : std::pair<float, float> {};
            const auto x = d.sample (a, in.first, in.second);
            const auto y = d.sample (b, in.first, in.second);
            if (x != y && mismatches++ < 5)
                ADD_FAILURE() << "differs at sample " << position << ": " << x[0] << ", " << x[1] << ", " << x[2]
                              << " / " << y[0] << ", " << y[1] << ", " << y[2];
        }
    };

    // Skips a block on the shortcut copy when it rests; the full copy must then give silence.
    const auto silentBlock = [&] (int n)
    {
        d.block (a, changed);
        d.block (b, changed);
        if (! d.rest (a))
        {
            for (int i = 0; i < n; ++i, ++position)
            {
                const auto x = d.sample (a, 0.0f, 0.0f);
                const auto y = d.sample (b, 0.0f, 0.0f);
                if (x != y && mismatches++ < 5)
                    ADD_FAILURE() << "differs at sample " << position;
            }
            return false;
        }
        d.skip (a, n);
        for (int i = 0; i < n; ++i, ++position)
        {
            const auto y = d.sample (b, 0.0f, 0.0f);
            if ((y[0] != 0.0f || y[1] != 0.0f) && mismatches++ < 5)
                ADD_FAILURE() << "a resting stage would have sounded at sample " << position << ": " << y[0];
        }
        return true;
    };

    for (int i = 0; i < 48; ++i)
        processBoth (512, true);

    const int maxBlocks = (int) (d.maxSecondsToRest * rate / 512.0);
    int blocks = 0;
    while (! d.rest (a) && blocks++ < maxBlocks)
        processBoth (512, false);
    ASSERT_TRUE (d.rest (a)) << "no rest within " << d.maxSecondsToRest << " s of silence";
    EXPECT_TRUE (d.rest (b)) << "the full copy holds a state the shortcut copy does not";

    int skipped = 0;
    for (int n : { 37, 512, 1, 700, 128, 3001, 512, 99 })
        skipped += silentBlock (n) ? 1 : 0;
    EXPECT_EQ (skipped, 8) << "rest ended without a change";

    changed = true;
    int skippedLater = 0;
    for (int k = 0; k < 40; ++k)
        skippedLater += silentBlock (k % 3 == 0 ? 300 : 512) ? 1 : 0;
    EXPECT_GT (skippedLater, 0) << "no rest after the change";

    for (int i = 0; i < 48; ++i)
        processBoth (i % 2 == 0 ? 512 : 129, true);
    for (int i = 0; i < 200; ++i)  // the echoes of it, 2 s
        processBoth (512, false);
    EXPECT_EQ (mismatches, 0);
}

//==============================================================================
struct EchoCase
{
    const char* name;
    float amount, amountLater;
    int style, styleLater;
    float ratio;  // Ascend playback ratio of every tap
};

Driver<ColorEcho> echoDriver (const EchoCase& c)
{
    Driver<ColorEcho> d;
    d.block = [c] (ColorEcho& e, bool changed)
    {
        e.setParameters (changed ? c.amountLater : c.amount, changed ? c.styleLater : c.style, 1);
        const float r[ColorEcho::numTaps] = { c.ratio, 1.0f, c.ratio * 1.5f, c.ratio };
        e.setVoiceRatios (r);
    };
    d.sample = [] (ColorEcho& e, float l, float r)
    {
        const auto o = e.process (l, r);
        return Out { o.first, o.second, 0.0f };
    };
    d.rest = [] (const ColorEcho& e) { return e.isAtRest(); };
    d.skip = [] (ColorEcho& e, int n) { e.skipSilence (n); };
    return d;
}

TEST (TailsRest, ColourEchoSkipsExactly)
{
    juce::ScopedNoDenormals noDenormals;
    for (const auto& c : { EchoCase { "level 0, rising while resting", 0.0f, 0.9f, ColorEcho::ascend, ColorEcho::ascend, 1.26f },
                           EchoCase { "Ascend, heads moving", 0.8f, 0.8f, ColorEcho::ascend, ColorEcho::ascend, 0.7f },
                           EchoCase { "Patina to Shatter", 1.0f, 1.0f, ColorEcho::patina, ColorEcho::shatter, 1.0f },
                           EchoCase { "Shatter to Ascend", 0.5f, 0.3f, ColorEcho::shatter, ColorEcho::ascend, 2.0f },
                           EchoCase { "falling to 0", 0.6f, 0.0f, ColorEcho::patina, ColorEcho::patina, 1.0f } })
    {
        ColorEcho a, b;
        a.prepare (rate);
        b.prepare (rate);
        runPair (a, b, echoDriver (c), c.name);
    }
}

TEST (TailsRest, ColourEchoRestsOnlyOnceItsRingIsSilent)
{
    juce::ScopedNoDenormals noDenormals;
    ColorEcho echo;
    EXPECT_FALSE (echo.isAtRest());  // not prepared: nothing to skip into
    echo.prepare (rate);
    echo.setParameters (1.0f, ColorEcho::patina, 0);
    EXPECT_FALSE (echo.isAtRest());  // the level ramps up
    for (int i = 0; i < 2400; ++i)
        echo.process (0.0f, 0.0f);
    EXPECT_TRUE (echo.isAtRest());

    echo.process (0.5f, -0.5f);
    const auto ringSamples = (int) echo.getRingSize();
    int restAfter = -1;
    for (int i = 0; i < 2 * ringSamples && restAfter < 0; ++i)
    {
        echo.process (0.0f, 0.0f);
        if (echo.isAtRest())
            restAfter = i + 1;
    }
    // The impulse must have left the whole ring (1.5 s, far beyond the longest read) and every
    // Patina filter must have decayed to exact zero by then.
    EXPECT_EQ (restAfter, ringSamples);
}

//==============================================================================
struct SpaceCase
{
    const char* name;
    SpaceField::Settings before, after;
};

SpaceField::Settings spaceSettings (int room, int pattern, float feedback, float timeMs = 360.0f, int on = 1)
{
    SpaceField::Settings s;
    s.on = on;
    s.room = room;
    s.pattern = pattern;
    s.wash = 0.8f;
    s.echo = 0.7f;
    s.timeMs = timeMs;
    s.feedback = feedback;
    return s;
}

TEST (TailsRest, SpaceFieldSkipsExactly)
{
    juce::ScopedNoDenormals noDenormals;
    const SpaceCase cases[] = {
        { "Hall / Ping Pong to Orbit", spaceSettings (1, 1, 0.43f), spaceSettings (1, 4, 0.43f) },
        { "Shimmer / Orbit, time change", spaceSettings (5, 4, 0.3f), spaceSettings (5, 4, 0.3f, 900.0f) },
        { "Afterquenra / Reverse to Room", spaceSettings (4, 5, 0.5f), spaceSettings (0, 5, 0.5f) },
        { "Abyss / Multi Tap to Slap at long feedback", spaceSettings (3, 2, 0.82f), spaceSettings (3, 3, 0.82f) },
        { "off, turned on while resting", spaceSettings (2, 0, 0.6f, 360.0f, 0), spaceSettings (2, 0, 0.6f) },
        { "on, turned off while resting", spaceSettings (2, 5, 0.2f), spaceSettings (2, 5, 0.2f, 360.0f, 0) },
    };
    for (const auto& c : cases)
    {
        Driver<SpaceField> d;
        d.block = [c] (SpaceField& s, bool changed) { s.setParameters (changed ? c.after : c.before); };
        d.sample = [] (SpaceField& s, float l, float r)
        {
            const auto o = s.process (l, r);
            return Out { o.left, o.right, 0.0f };
        };
        d.rest = [] (const SpaceField& s) { return s.isAtRest(); };
        d.skip = [] (SpaceField& s, int n) { s.skipSilence (n); };
        d.maxSecondsToRest = 45.0;

        SpaceField a, b;
        a.setParameters (c.before);
        b.setParameters (c.before);
        a.prepare (rate);
        b.prepare (rate);
        runPair (a, b, d, c.name);
    }
}

// Every room with every pattern, at the longest feedback the parameter allows, falls to exact
// silence (line, feedback filter and reverb all zero) well within the declared 50 s tail.
TEST (TailsRest, SpaceFieldFallsSilentWithinItsTail)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr double lowRate = 12000.0;  // the decays run in seconds, so a low rate keeps this quick
    constexpr double tailSeconds = 50.0, margin = 10.0;
    for (int room = 0; room < SpaceField::numRooms; ++room)
    {
        for (int pattern = 0; pattern < SpaceField::numPatterns; ++pattern)
        {
            SCOPED_TRACE ("room " + std::to_string (room) + ", pattern " + std::to_string (pattern));
            SpaceField space;
            space.allowShortcuts = false;
            const auto settings = spaceSettings (room, pattern, 0.82f);
            space.setParameters (settings);
            space.prepare (lowRate);

            juce::Random random (room * 10 + pattern);
            for (int i = 0; i < (int) lowRate; ++i)
                space.process (random.nextFloat() * 2.0f - 1.0f, random.nextFloat() * 2.0f - 1.0f);

            int silent = 0;
            const int limit = (int) (lowRate * (tailSeconds - margin));
            while (! space.isAtRest() && silent < limit)
            {
                const auto out = space.process (0.0f, 0.0f);
                juce::ignoreUnused (out);
                ++silent;
            }
            EXPECT_TRUE (space.isAtRest()) << "still sounding after " << silent / lowRate << " s";
            for (int i = 0; i < 1000; ++i)
            {
                const auto out = space.process (0.0f, 0.0f);
                ASSERT_EQ (out.left, 0.0f);
                ASSERT_EQ (out.right, 0.0f);
            }
        }
    }
}

//==============================================================================
struct BedCase
{
    const char* name;
    bool withSample;
    float level, levelLater;
    float start, startLater;
};

TEST (TailsRest, AmbienceBedSkipsExactly)
{
    juce::ScopedNoDenormals noDenormals;
    auto sample = std::make_unique<prism::DecodedSample>();
    for (int ch = 0; ch < 2; ++ch)
    {
        sample->channels[ch].resize (30000);
        for (size_t i = 0; i < sample->channels[ch].size(); ++i)
            sample->channels[ch][i] = 0.5f * std::sin (0.01f * (float) i * (float) (ch + 1));
    }

    for (const auto& c : { BedCase { "no sample", false, 0.8f, 0.4f, 0.0f, 0.0f },
                           BedCase { "sample, level rising from 0", true, 0.0f, 0.9f, 0.0f, 0.0f },
                           BedCase { "sample, start moved while resting", true, 0.7f, 0.7f, 0.0f, 0.4f },
                           BedCase { "sample, level falling to 0", true, 0.9f, 0.0f, 0.2f, 0.2f } })
    {
        Driver<AmbienceBed> d;
        auto* s = c.withSample ? sample.get() : nullptr;
        d.block = [c, s] (AmbienceBed& bed, bool changed)
        {
            bed.setTargets (changed ? c.levelLater : c.level, 0.5f, 0.6f, changed ? 0.5f : 0.25f);
            bed.setSample (s, changed ? c.startLater : c.start);
        };
        d.sample = [] (AmbienceBed& bed, float l, float r)
        {
            float send = 0.0f;
            const float peak = juce::jmax (std::abs (l), std::abs (r));
            const auto o = bed.process (peak, 0.5f * peak, send, 1.3f);
            return Out { o.left, o.right, send };
        };
        d.rest = [] (const AmbienceBed& bed) { return bed.isAtRest (1.3f); };
        d.skip = [] (AmbienceBed& bed, int n) { bed.skipSilence (n, 1.3f); };
        d.maxSecondsToRest = 1.0;

        AmbienceBed a, b;
        a.prepare (rate);
        b.prepare (rate);
        runPair (a, b, d, c.name);
    }
}

// A bed with a sample sounds while its gate is open or fading and is then never at rest; once the
// gate has closed and faded, silence cannot open it again, so it rests.
TEST (TailsRest, AmbienceBedIsNeverAtRestWhileItSounds)
{
    juce::ScopedNoDenormals noDenormals;
    auto sample = std::make_unique<prism::DecodedSample>();
    for (int ch = 0; ch < 2; ++ch)
        sample->channels[ch].assign (20000, 0.25f);

    AmbienceBed bed;
    bed.setTargets (1.0f, 0.0f, 1.0f, 0.0f);
    bed.prepare (rate);
    bed.setSample (sample.get(), 0.0f);
    float send = 0.0f;
    for (int i = 0; i < 2000; ++i)
        bed.process (0.5f, 0.0f, send, 1.0f);
    ASSERT_GT (std::abs (bed.process (0.5f, 0.0f, send, 1.0f).left), 0.0f);

    int sounding = 0;
    bool restedWhileSounding = false;
    for (int i = 0; i < (int) rate; ++i)
    {
        const auto out = bed.process (0.0f, 0.0f, send, 1.0f);
        if (out.left != 0.0f)
        {
            ++sounding;
            restedWhileSounding = restedWhileSounding || bed.isAtRest (1.0f);
        }
    }
    EXPECT_GT (sounding, (int) (0.028 * rate));  // the hold and the 70 ms fade sound
    EXPECT_FALSE (restedWhileSounding);
    EXPECT_TRUE (bed.isAtRest (1.0f));
    EXPECT_EQ (bed.status (false, true, 0.0f), AmbienceBed::statusWaiting);

    bed.setSample (sample.get(), 0.5f);  // a restart fades for 12 ms
    EXPECT_FALSE (bed.isAtRest (1.0f));
    bed.setSample (nullptr, 0.5f);
    bed.setSample (sample.get(), 0.5f);
    bed.process (0.5f, 0.0f, send, 1.0f);  // the gate opens: playing
    EXPECT_FALSE (bed.isAtRest (1.0f));
}

//==============================================================================
TEST (TailsRest, MonitorSkipsExactlyAndItsFollowersEmpty)
{
    juce::ScopedNoDenormals noDenormals;
    for (const auto& modes : { std::pair<int, int> { MonitorStage::fullMix, MonitorStage::dry },
                               std::pair<int, int> { MonitorStage::dry, MonitorStage::tailsOnly },
                               std::pair<int, int> { MonitorStage::colourOnly, MonitorStage::fullMix } })
    {
        Driver<MonitorStage> d;
        d.block = [modes] (MonitorStage& m, bool changed) { m.setMode (changed ? modes.second : modes.first); };
        d.sample = [] (MonitorStage& m, float l, float r)
        {
            float full[2] = { 0.6f * l + 0.1f * r, 0.5f * r };
            const float dryPair[2] = { l, r }, colour[2] = { 0.3f * l, 0.2f * r };
            const float ambience[2] = { 0.05f * r, 0.05f * l }, tails[2] = { 0.1f * l, -0.1f * r };
            m.process (full, dryPair, colour, ambience, tails, false);
            const auto levels = m.getLevels();
            return Out { full[0], full[1], levels.gain };
        };
        d.rest = [] (const MonitorStage& m) { return m.isAtRest(); };
        d.skip = [] (MonitorStage& m, int n) { m.skipSilence (n, false); };

        MonitorStage a, b;
        a.prepare (rate);
        b.prepare (rate);
        runPair (a, b, d, "modes " + std::to_string (modes.first) + " to " + std::to_string (modes.second));
        EXPECT_TRUE (a.getLevels() == b.getLevels());

        // A silence long enough for the followers to reach exact zero (from then on a skip is a
        // clock step), then the dry comparison measures again: still the same.
        for (int i = 0; i < 45 * 48000 / 509; ++i)
        {
            a.skipSilence (509, false);
            for (int k = 0; k < 509; ++k)
                d.sample (b, 0.0f, 0.0f);
        }
        EXPECT_EQ (a.getLevels().dryPower, 0.0f);
        EXPECT_EQ (a.getLevels().fullPower, 0.0f);
        a.setMode (MonitorStage::dry);
        b.setMode (MonitorStage::dry);
        Signal signal;
        int differing = 0;
        for (int i = 0; i < 24000; ++i)
        {
            const auto in = signal.next();
            differing += d.sample (a, in.first, in.second) != d.sample (b, in.first, in.second) ? 1 : 0;
        }
        EXPECT_EQ (differing, 0);
        EXPECT_TRUE (a.getLevels() == b.getLevels());
    }

    // On the full mix a non-finite component still reaches the output as through the full sum,
    // so the processor notices a poisoned engine.
    {
        MonitorStage shortcut, full;
        full.allowShortcuts = false;
        shortcut.prepare (rate);
        full.prepare (rate);
        const float finite[2] = { 0.1f, 0.2f }, poisoned[2] = { std::numeric_limits<float>::infinity(), 0.0f };
        float x[2] = { 0.3f, 0.3f }, y[2] = { 0.3f, 0.3f };
        shortcut.process (x, finite, poisoned, finite, finite, false);
        full.process (y, finite, poisoned, finite, finite, false);
        EXPECT_FALSE (std::isfinite (x[0]));
        EXPECT_FALSE (std::isfinite (y[0]));
    }

    // Bypassed, the stage stands still: a skip leaves it as it is.
    MonitorStage m;
    m.prepare (rate);
    float full[2] = { 0.5f, 0.5f };
    const float pair[2] = { 0.2f, 0.2f };
    m.process (full, pair, pair, pair, pair, true);
    const auto before = m.getLevels();
    m.skipSilence (100);
    EXPECT_TRUE (m.getLevels() == before);
}
} // namespace
