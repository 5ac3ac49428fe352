#include <gtest/gtest.h>
#include "dsp/RuinEngine.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

struct Ruin
{
    explicit Ruin (RuinEngine::Parameters p = {}, double rate = 48000.0) : params (p)
    {
        engine.setParameters (params);
        engine.prepare (rate);
    }

    RuinEngine::Output run (float l, float r, float env = 0.1f) { return engine.process (l, r, env); }

    /** Feeds n samples of seeded noise. */
    void noise (int n, float level = 0.3f)
    {
        for (int i = 0; i < n; ++i)
            run (level * dist (rng), level * dist (rng));
    }

    void set (const RuinEngine::Parameters& p)
    {
        params = p;
        engine.setParameters (params);
    }

    RuinEngine engine;
    RuinEngine::Parameters params;
    std::mt19937 rng { 3 };
    std::uniform_real_distribution<float> dist { -1.0f, 1.0f };
};

RuinEngine::Parameters freeClock (float rate)
{
    RuinEngine::Parameters p;
    p.sync = false;
    p.rate = rate;
    return p;
}

/** Samples at which a new slice was chosen (the slice clock moved on or a choice was forced). */
std::vector<int> sliceStarts (Ruin& r, int n)
{
    std::vector<int> starts;
    for (int i = 0; i < n; ++i)
    {
        const auto count = r.engine.getSliceCount();
        r.run (0.3f * r.dist (r.rng), 0.3f * r.dist (r.rng));
        if (r.engine.getSliceCount() != count)
            starts.push_back (i);
    }
    return starts;
}

/** Processes one sample and tells whether it started a new slice. */
bool startsSlice (Ruin& r)
{
    const auto count = r.engine.getSliceCount();
    r.noise (1);
    return r.engine.getSliceCount() == count + 1 && r.engine.getSlicePosition() == 1.0;
}
} // namespace

TEST (RuinEngine, NeutralSettingsPassTheInputUnchanged)
{
    juce::ScopedNoDenormals noDenormals;
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    {
        RuinEngine unprepared;
        const auto o = unprepared.process (0.25f, -0.5f, 0.3f);
        EXPECT_EQ (o.left, 0.25f);
        EXPECT_EQ (o.right, -0.5f);
    }

    for (int trial = 0; trial < 4; ++trial)
    {
        RuinEngine::Parameters p;
        p.drive = (float) trial / 3.0f;
        p.fracture = 1.0f - (float) trial / 3.0f;
        p.sync = trial % 2 == 0;
        p.pattern = trial;
        p.seed = 100 * trial;
        p.rate = 3.0f;
        Ruin r (p);
        for (int i = 0; i < 30000; ++i)
        {
            const float l = dist (rng), rr = dist (rng);
            const auto o = r.run (l, rr, std::abs (l));
            ASSERT_EQ (o.left, l) << "trial " << trial << " sample " << i;
            ASSERT_EQ (o.right, rr) << "trial " << trial << " sample " << i;
        }
    }
}

TEST (RuinEngine, LifeTiltsTheChannelsApart)
{
    juce::ScopedNoDenormals noDenormals;
    RuinEngine::Parameters p;
    p.life = 1.0f;
    p.rate = 2.0f;
    Ruin r (p);
    double difference = 0.0, change = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const float x = 0.5f * (float) std::sin (2.0 * pi * 3000.0 * i / 48000.0);
        const auto o = r.run (x, x);
        difference += std::abs (o.left - o.right);
        change += std::abs (o.left - x);
    }
    EXPECT_GT (difference / 48000.0, 0.01);
    EXPECT_GT (change / 48000.0, 0.01);
}

TEST (RuinEngine, RuinSideRemovesDcAndSaturatesLoudInput)
{
    juce::ScopedNoDenormals noDenormals;
    for (float drive : { 0.0f, 0.45f, 1.0f })
    {
        RuinEngine::Parameters p;
        p.morph = 1.0f;
        p.drive = drive;
        Ruin r (p);

        float loudest = 0.0f;
        for (int i = 0; i < 48000; ++i)
        {
            const float x = ((i / 50) % 2 == 0) ? 10.0f : -10.0f; // 480 Hz square at 20 dB over full scale
            const auto o = r.run (x, -x);
            loudest = std::max ({ loudest, std::abs (o.left), std::abs (o.right) });
        }
        EXPECT_LT (loudest, 2.0f) << "drive " << drive;
        EXPECT_GT (loudest, 0.05f) << "drive " << drive;

        for (int i = 0; i < 48000; ++i)
            r.run (0.5f, 0.5f);
        const auto o = r.run (0.5f, 0.5f);
        EXPECT_LT (std::abs (o.left), 1.0e-3f) << "drive " << drive;
        EXPECT_LT (std::abs (o.right), 1.0e-3f) << "drive " << drive;
    }
}

TEST (RuinEngine, SyncedSlicesFollowTheSixteenthGrid)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { double sampleRate, bpm, interval; };
    const Case cases[] = {
        { 48000.0, 120.0, 6000.0 },
        { 44100.0, 120.0, 5512.5 },
        { 48000.0, 1000.0, 2400.0 },                                   // bpm clamped to 300
        { 48000.0, 5.0, 36000.0 },                                     // bpm clamped to 20
        { std::numeric_limits<double>::quiet_NaN(), 140.0, 48000.0 * 60.0 / 140.0 / 4.0 }, // counts as 48 kHz
        { 4000.0, 120.0, 1000.0 },                                     // never below 8 kHz
    };
    for (const auto& c : cases)
    {
        Ruin r;
        r.engine.setParameters (r.params);
        r.engine.prepare (c.sampleRate);
        r.engine.setTempo (c.bpm, 0.0, false, false);
        const auto starts = sliceStarts (r, (int) (c.interval * 9.5));
        ASSERT_EQ (starts.size(), 10u) << "bpm " << c.bpm;
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_NEAR (starts[i] - starts[i - 1], c.interval, 1.0) << "bpm " << c.bpm << " slice " << i;
    }

    // With a second recorded, the lengths are an eighth down to a sixty-fourth note.
    Ruin r;
    r.engine.setTempo (120.0, 0.0, false, false);
    r.noise (48000);
    std::set<int> lengths;
    for (int i = 0; i < 64 * 6000; ++i)
        if (startsSlice (r))
        {
            lengths.insert (r.engine.getSliceLength());
            EXPECT_TRUE (r.engine.isSliceActive());
        }
    EXPECT_EQ (lengths, (std::set<int> { 12000, 6000, 3000, 1500 }));
}

TEST (RuinEngine, FreeClockFollowsTheMotionRateAndIgnoresTheHost)
{
    juce::ScopedNoDenormals noDenormals;
    for (float rate : { 0.0f, 1.0f, 3.0f })
    {
        Ruin r (freeClock (rate));
        const double interval = 48000.0 / (2.0 + 2.0 * rate);
        r.noise (2000);
        r.engine.setTempo (120.0, 37.3, true, true); // sync off: the host position means nothing
        const auto starts = sliceStarts (r, (int) (interval * 6.5));
        ASSERT_EQ (starts.size(), 6u) << "rate " << rate;
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_NEAR (starts[i] - starts[i - 1], interval, 1.0) << "rate " << rate;
    }

    Ruin r (freeClock (8.0f));
    r.noise (48000);
    for (int i = 0; i < 48000 * 3; ++i)
        if (startsSlice (r))
        {
            EXPECT_GE (r.engine.getSliceLength(), 863);  // 18 ms, truncated
            EXPECT_LE (r.engine.getSliceLength(), 7041); // 146.7 ms
        }
}

TEST (RuinEngine, HostJumpsAndLoopRestartsStartANewSliceAtOnce)
{
    juce::ScopedNoDenormals noDenormals;
    const double sr = 48000.0, bpm = 120.0;
    const double latencyBeats = 2048.0 / sr * bpm / 60.0; // the processor's shift
    const double beatsPerSample = bpm / 60.0 / sr;

    // A one-bar host loop in blocks of 512: every restart reports a position just after bar 1,
    // which the shifted clock sees in sixteenth -1.
    Ruin r;
    double hostPpq = 0.0;
    int restarts = 0;
    for (int block = 0; block < 2000; ++block)
    {
        const bool restart = hostPpq >= 4.0;
        if (restart)
            hostPpq -= 4.0;
        r.engine.setTempo (bpm, hostPpq - latencyBeats, true, true);
        if (restart)
        {
            ++restarts;
            ASSERT_TRUE (startsSlice (r)) << "restart " << restarts;
            EXPECT_EQ (r.engine.getSliceIndex(), -1);
            EXPECT_TRUE (r.engine.isSliceActive());
            r.noise (511);
        }
        else
        {
            r.noise (512);
        }
        hostPpq += 512.0 * beatsPerSample;
    }
    EXPECT_GE (restarts, 8);

    // Mid-slice, small differences only realign the clock: the running slice goes on.
    r.noise (2000);
    const auto index = r.engine.getSliceIndex();
    r.engine.setTempo (bpm, r.engine.getBeats() + 0.002, true, true);
    EXPECT_FALSE (startsSlice (r));
    EXPECT_EQ (r.engine.getSliceIndex(), index);

    // A jump forward of more than a quarter beat also starts a new slice.
    r.noise (700);
    r.engine.setTempo (bpm, r.engine.getBeats() + 0.3, true, true);
    EXPECT_TRUE (startsSlice (r));

    // A stopped transport leaves the clock running on its own.
    r.noise (900);
    const double before = r.engine.getBeats();
    const auto count = r.engine.getSliceCount();
    r.engine.setTempo (bpm, before + 5.0, true, false);
    r.engine.setTempo (bpm, before + 5.0, false, true);
    r.noise (1);
    EXPECT_NEAR (r.engine.getBeats(), before + beatsPerSample, 1.0e-12);
    EXPECT_EQ (r.engine.getSliceCount(), count);

    // A non-finite tempo or position is ignored.
    r.engine.setTempo (std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), true, true);
    EXPECT_EQ (r.engine.getBpm(), bpm);
    EXPECT_NEAR (r.engine.getBeats(), before + beatsPerSample, 1.0e-12);
}

TEST (RuinEngine, SeedOrPatternChangeStartsANewSliceAtOnce)
{
    juce::ScopedNoDenormals noDenormals;
    Ruin r;
    r.engine.setTempo (120.0, 0.0, false, false);
    r.noise (48000 + 2500);
    ASSERT_GT (r.engine.getSlicePosition(), 100.0);

    auto p = r.params;
    p.morph = 0.7f; // other fields do not restart the slice
    p.fracture = 0.1f;
    r.set (p);
    const double position = r.engine.getSlicePosition();
    EXPECT_FALSE (startsSlice (r));
    EXPECT_DOUBLE_EQ (r.engine.getSlicePosition(), position + 1.0);

    p.seed = 18;
    r.set (p);
    EXPECT_TRUE (startsSlice (r));

    r.noise (200);
    p.pattern = 2;
    r.set (p);
    EXPECT_TRUE (startsSlice (r));
    EXPECT_EQ (r.engine.getSliceMode(), RuinEngine::reverseSlice);

    r.noise (200);
    r.set (p); // the same record again changes nothing
    EXPECT_FALSE (startsSlice (r));
}

TEST (RuinEngine, PatternsChooseTheirModesAndTheSeedDecidesTheSequence)
{
    juce::ScopedNoDenormals noDenormals;
    struct Slice { int mode, length; float random; };
    auto sequence = [] (int pattern, int seed)
    {
        auto p = freeClock (20.0f);
        p.pattern = pattern;
        p.seed = seed;
        Ruin r (p);
        r.noise (48000);
        std::vector<Slice> slices;
        while (slices.size() < 60)
            if (startsSlice (r))
                slices.push_back ({ r.engine.getSliceMode(), r.engine.getSliceLength(), r.engine.getSliceRandom() });
        return slices;
    };

    struct Case { int pattern; std::set<int> modes; };
    const Case cases[] = {
        { 0, { 0, 1, 2, 3 } }, { -1, { 0, 1, 2, 3 } }, { 1, { RuinEngine::repeatSlice } },
        { 2, { RuinEngine::reverseSlice } }, { 3, { RuinEngine::dropoutSlice } }, { 7, { RuinEngine::dropoutSlice } },
    };
    for (const auto& c : cases)
    {
        std::set<int> modes;
        for (const auto& s : sequence (c.pattern, 17))
        {
            modes.insert (s.mode);
            EXPECT_GE (s.random, -1.0f);
            EXPECT_LE (s.random, 1.0f);
        }
        EXPECT_EQ (modes, c.modes) << "pattern " << c.pattern;
    }

    const auto a = sequence (0, 17), b = sequence (0, 17), other = sequence (0, 18);
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].mode, b[i].mode);
        EXPECT_EQ (a[i].length, b[i].length);
        EXPECT_EQ (a[i].random, b[i].random);
        differing += (a[i].random != other[i].random) ? 1 : 0;
    }
    EXPECT_GT (differing, 50);
}

TEST (RuinEngine, EarlySlicesAreLimitedByWhatWasRecorded)
{
    juce::ScopedNoDenormals noDenormals;
    Ruin r;
    r.engine.setTempo (120.0, 0.0, false, false);
    r.noise (1);
    EXPECT_EQ (r.engine.getSliceLength(), 32);
    EXPECT_FALSE (r.engine.isSliceActive());
    for (int written = 1; written < 48000; ++written)
        if (startsSlice (r))
        {
            // limited to what is recorded, and playable only once the slice fits
            EXPECT_LE (r.engine.getSliceLength(), std::max (32, written - 2));
            EXPECT_EQ (r.engine.isSliceActive(), written > r.engine.getSliceLength() + 2);
        }
}

TEST (RuinEngine, HoldTextureWaitsForSignalAndIsAtMost160Ms)
{
    juce::ScopedNoDenormals noDenormals;
    RuinEngine::Parameters p;
    p.freeze = true;
    Ruin r (p);
    for (int i = 0; i < 24000; ++i)
        EXPECT_EQ (r.run (0.0f, 0.0f).left, 0.0f);
    EXPECT_FALSE (r.engine.isTextureCaptured());

    int capturedAt = -1;
    for (int i = 0; i < 4800 && capturedAt < 0; ++i)
    {
        const float x = 0.5f * (float) std::sin (2.0 * pi * 500.0 * i / 48000.0);
        r.run (x, x);
        if (r.engine.isTextureCaptured())
            capturedAt = i;
    }
    EXPECT_GE (capturedAt, 1920); // 40 ms of signal first
    EXPECT_LE (capturedAt, 1940);
    EXPECT_LE (r.engine.getHoldLength(), capturedAt + 1);

    // After a long stretch of signal the loop is capped at 160 ms.
    Ruin longer;
    longer.noise (48000);
    longer.set (p);
    longer.noise (1);
    EXPECT_TRUE (longer.engine.isTextureCaptured());
    EXPECT_EQ (longer.engine.getHoldLength(), 7680);
}

TEST (RuinEngine, HoldTextureFreezesAndReleasesWithItsFades)
{
    juce::ScopedNoDenormals noDenormals;
    const double sr = 48000.0;
    const float amplitude = 0.5f;
    // 500 Hz: the 160 ms loop and its half both hold whole cycles, so the frozen level is steady.
    auto sine = [&] (int i) { return amplitude * (float) std::sin (2.0 * pi * 500.0 * i / sr); };

    // The second pre-roll puts the write head just past the end of the 2.1 s ring, so the
    // captured history wraps around it.
    const int ringLength = (int) std::floor (2.1 * sr) + 8;
    for (int preRoll : { 48000, ringLength + 3000 })
    {
    SCOPED_TRACE (preRoll);
    RuinEngine::Parameters p;
    Ruin r (p);
    int t = 0;
    for (; t < preRoll; ++t)
        r.run (sine (t), sine (t));

    p.freeze = true;
    r.set (p);
    std::vector<float> levels;
    for (int i = 0; i < 3000; ++i, ++t)
    {
        r.run (sine (t), sine (t));
        levels.push_back (r.engine.getFreezeLevel());
    }
    ASSERT_TRUE (r.engine.isTextureCaptured());
    EXPECT_NEAR (levels[1439], 0.5f, 0.01f);  // 60 ms linear fade in
    EXPECT_LT (levels[2870], 1.0f);
    EXPECT_FLOAT_EQ (levels[2880], 1.0f);

    // Frozen: the live input (now silence) is replaced by the loop.
    double sum = 0.0;
    int crossings = 0;
    float last = 0.0f, largestStep = 0.0f;
    for (int i = 0; i < 24000; ++i)
    {
        const auto o = r.run (0.0f, 0.0f);
        sum += (double) o.left * o.left;
        crossings += (i > 0 && (o.left > 0.0f) != (last > 0.0f)) ? 1 : 0;
        if (i > 0)
            largestStep = std::max (largestStep, std::abs (o.left - last));
        last = o.left;
        ASSERT_FLOAT_EQ (o.left, o.right);
    }
    EXPECT_NEAR (std::sqrt (sum / 24000.0), amplitude / std::sqrt (2.0), 0.03);
    EXPECT_NEAR (crossings, 500, 3);
    EXPECT_LT (largestStep, 0.034f); // no seam: a 500 Hz sine at this level moves at most 0.0327 per sample

    // Released: back to the live input over 60 ms.
    p.freeze = false;
    r.set (p);
    double early = 0.0, middle = 0.0;
    for (int i = 0; i < 2880; ++i)
    {
        const auto o = r.run (0.0f, 0.0f);
        if (i < 480)
            early = std::max (early, (double) std::abs (o.left));
        if (i >= 1200 && i < 1680)
            middle = std::max (middle, (double) std::abs (o.left));
    }
    EXPECT_FALSE (r.engine.isTextureCaptured());
    EXPECT_GT (early, 0.8 * amplitude);
    EXPECT_GT (middle, 0.3 * amplitude);
    EXPECT_LT (middle, 0.7 * amplitude);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (r.run (0.0f, 0.0f).left, 0.0f);
    }
}

TEST (RuinEngine, ResetForgetsSlicesAndTexture)
{
    juce::ScopedNoDenormals noDenormals;
    RuinEngine::Parameters p;
    p.freeze = true;
    p.morph = 1.0f;
    Ruin r (p);
    r.noise (30000);
    ASSERT_TRUE (r.engine.isTextureCaptured());

    r.engine.reset();
    EXPECT_FALSE (r.engine.isTextureCaptured());
    EXPECT_EQ (r.engine.getFreezeLevel(), 0.0f);
    EXPECT_TRUE (startsSlice (r));
    EXPECT_EQ (r.engine.getSliceIndex(), 0);
    EXPECT_FALSE (r.engine.isSliceActive());

    // Silence after reset stays silence on the Ruin side too.
    RuinEngine::Parameters q;
    q.morph = 1.0f;
    r.set (q);
    r.engine.reset();
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ (r.run (0.0f, 0.0f).left, 0.0f);
}

TEST (RuinEngine, RandomSettingsAndHostileInputStayFinite)
{
    juce::ScopedNoDenormals noDenormals;
    std::mt19937 rng (2024);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Ruin r ({}, rate);
        for (int phase = 0; phase < 3; ++phase)
        {
            const bool hostile = phase == 1;
            for (int block = 0; block < 200; ++block)
            {
                RuinEngine::Parameters p;
                p.morph = u (rng) * 2.0f - 0.5f;
                p.life = u (rng) * 2.0f - 0.5f;
                p.drive = u (rng) * 2.0f - 0.5f;
                p.fracture = u (rng) * 2.0f - 0.5f;
                p.rate = hostile && u (rng) < 0.1f ? nan : u (rng) * 30.0f - 2.0f;
                p.freeze = u (rng) < 0.3f;
                p.sync = u (rng) < 0.5f;
                p.pattern = (int) (u (rng) * 9.0f) - 2;
                p.seed = (int) (u (rng) * 65536.0f);
                r.set (p);
                const double bpm = u (rng) < 0.1f ? (double) nan : u (rng) * 1100.0 - 50.0;
                const double beat = u (rng) < 0.1f ? (double) inf : u (rng) * 1000.0 - 10.0;
                r.engine.setTempo (bpm, beat, u (rng) < 0.7f, u (rng) < 0.7f);

                const float gain = u (rng) * 3.0f;
                for (int i = 0; i < 256; ++i)
                {
                    float l = gain * (u (rng) * 2.0f - 1.0f), rr = gain * (u (rng) * 2.0f - 1.0f);
                    float env = u (rng);
                    if (hostile && u (rng) < 0.01f)
                    {
                        const float bad[] = { nan, inf, -inf, 1.0e30f, -3.0e38f };
                        l = bad[(size_t) (u (rng) * 4.99f)];
                        env = bad[(size_t) (u (rng) * 4.99f)];
                    }
                    const auto o = r.run (l, rr, env);
                    ASSERT_TRUE (std::isfinite (o.left) && std::isfinite (o.right)) << "rate " << rate << " phase " << phase;
                    if (phase == 0)
                    {
                        ASSERT_LT (std::max (std::abs (o.left), std::abs (o.right)), 40.0f) << "rate " << rate;
                    }
                }
            }
        }

        // Once the clamped hostile samples have left the ring and the texture, levels are sane again.
        RuinEngine::Parameters p;
        p.morph = 0.6f;
        p.life = 0.5f;
        p.rate = 4.0f;
        r.set (p);
        r.noise ((int) (2.2 * rate), 1.0f);
        for (int i = 0; i < 20000; ++i)
        {
            const auto o = r.run (u (rng) * 2.0f - 1.0f, u (rng) * 2.0f - 1.0f, u (rng));
            ASSERT_LT (std::max (std::abs (o.left), std::abs (o.right)), 40.0f) << "rate " << rate;
        }
    }
}

TEST (RuinEngine, SlicesStartAtTheVerySampleTheClockMovesOn)
{
    // The slice clock is looked at only where its index is due to move on; per-block host
    // positions, tempo changes and odd rates must not make that a sample early or late.
    juce::ScopedNoDenormals noDenormals;
    struct Case { bool sync; double sampleRate, bpm; float rate; };
    const Case cases[] = {
        { true, 48000.0, 120.0, 0.35f }, { true, 44100.0, 97.3, 0.35f }, { true, 48000.0, 300.0, 0.35f },
        { true, 96000.0, 20.0, 0.35f },  { false, 48000.0, 120.0, 0.35f }, { false, 44100.0, 120.0, 7.7f },
        { false, 48000.0, 120.0, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.sync ? "sync " : "free ") + std::to_string (c.sampleRate) + " " + std::to_string (c.bpm) + " "
                      + std::to_string (c.rate));
        RuinEngine::Parameters p;
        p.sync = c.sync;
        p.rate = c.rate;
        Ruin r (p, c.sampleRate);

        // What the engine's beat clock reads at each sample: the host's position at the block's
        // start, moving on at the tempo; the free clock counts slices per second from sample 0.
        const double step = c.bpm / (60.0 * c.sampleRate);
        auto indexAt = [&] (double anchor, std::int64_t fromAnchor, std::int64_t sample) {
            const double position = c.sync ? (anchor + (double) fromAnchor * step) * 4.0
                                           : (2.0 + 2.0 * (double) c.rate) * ((double) sample / c.sampleRate);
            return (std::int64_t) std::floor (position + 1.0e-8);
        };

        double ppq = 1.37;  // the host's own position, a little off the grid
        std::int64_t sample = 0, previous = 0;
        int starts = 0;
        for (int block = 0; block < 400; ++block)
        {
            const int n = block % 3 == 0 ? 512 : 333;
            r.engine.setTempo (c.bpm, ppq, true, true);
            for (int i = 0; i < n; ++i, ++sample)
            {
                const auto index = indexAt (ppq, i, sample);
                const auto count = r.engine.getSliceCount();
                r.noise (1);
                const bool started = r.engine.getSliceCount() != count;
                if (sample > 0)
                {
                    ASSERT_EQ (started, index != previous) << "sample " << sample;
                }
                starts += started ? 1 : 0;
                previous = index;
            }
            ppq += n * step;
        }
        EXPECT_GE (starts, 3);
    }
}

TEST (RuinEngine, LifePhaseSineStaysOnTheClosedFormForHours)
{
    // The Life sine is stepped sample by sample; over hours it must stay on the closed form,
    // read anywhere (as after a skip) it must equal what stepping there gives, and a re-anchor
    // (a Motion Rate change) goes on from the same phase.
    struct Case { double rateHz, sampleRate, seconds; };
    const Case cases[] = { { 0.35, 48000.0, 3600.0 }, { 8.0, 44100.0, 300.0 }, { 0.0123457, 96000.0, 300.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rateHz);
        const double step = c.rateHz / c.sampleRate;
        RuinEngine::PhaseSine stepped, jumping;
        stepped.anchor (0.3, 0, step);
        jumping.anchor (0.3, 0, step);

        const auto total = (std::int64_t) (c.seconds * c.sampleRate);
        double worst = 0.0;
        std::mt19937 rng (11);
        std::int64_t nextJump = 1;
        for (std::int64_t n = 1; n <= total; ++n)
        {
            const float s = stepped.sineAt (n);
            if (n % 97 == 0 || n == total)
            {
                const double phase = stepped.phaseAt (n);
                worst = std::max (worst, std::abs ((double) s - std::sin (2.0 * pi * phase)));
                // and within a float rounding of the single-precision form of the phase
                ASSERT_NEAR (s, std::sin (juce::MathConstants<float>::twoPi * (float) phase), 6.0e-7f) << "sample " << n;
            }
            if (n == nextJump)
            {
                ASSERT_EQ (jumping.sineAt (n), s) << "sample " << n;
                nextJump += 1 + (std::int64_t) (rng() % 100000u);
            }
        }
        EXPECT_LT (worst, 1.2e-7) << "largest difference from the closed form";

        // Far out and re-anchored: the phase goes on where it was, the sine with it.
        const std::int64_t at = (std::int64_t) (10.0 * 3600.0 * c.sampleRate) + 77;
        const double phase = stepped.phaseAt (at);
        stepped.anchor (phase, at, 2.0 * step);
        EXPECT_EQ (stepped.phaseAt (at), phase);
        for (std::int64_t n = at + 1; n < at + 5000; ++n)
            ASSERT_NEAR (stepped.sineAt (n), std::sin (2.0 * pi * stepped.phaseAt (n)), 1.2e-7) << "sample " << n;
    }
}

TEST (RuinEngine, ControlsHeldWhileSteadyMatchControlsMadeEverySample)
{
    // The smoothed controls are made again only after a target moves. A twin that has its
    // (unchanged) parameters set before every sample makes them every sample: the two must give
    // the same bits through ramps, a texture capture, a release and shortcuts turned off and on.
    juce::ScopedNoDenormals noDenormals;
    struct Change { int at; float morph, life, drive, fracture; bool freeze, shortcuts; };
    const Change script[] = {
        { 0, 0.0f, 0.28f, 0.45f, 0.5f, false, true },  // the default state
        { 3000, 0.8f, 0.28f, 0.45f, 0.5f, false, true },
        { 6500, 0.8f, 0.0f, 0.9f, 0.1f, false, true },
        { 9000, 0.8f, 0.6f, 0.9f, 0.1f, true, true },    // captures a texture, fades it in
        { 16000, 0.3f, 0.6f, 0.2f, 0.9f, false, true },
        { 19000, 0.3f, 0.6f, 0.2f, 0.9f, false, false },
        { 21000, 0.0f, 0.0f, 0.2f, 0.9f, false, true },
        { 23500, 0.0f, 0.0f, 0.2f, 0.9f, false, false },  // the shortcuts alone
        { 24500, 0.0f, 0.0f, 0.2f, 0.9f, false, true },
    };

    for (const auto sampleRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (sampleRate);
        RuinEngine held, made;
        RuinEngine::Parameters p;
        held.setParameters (p);
        made.setParameters (p);
        held.prepare (sampleRate);
        made.prepare (sampleRate);
        held.setTempo (128.0, 0.0, true, true);
        made.setTempo (128.0, 0.0, true, true);

        std::mt19937 rng (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        size_t next = 0;
        bool capturedSeen = false;
        for (int i = 0; i < 27000; ++i)
        {
            if (next < std::size (script) && script[next].at == i)
            {
                const auto& c = script[next++];
                const bool moved = c.morph != p.morph || c.life != p.life || c.drive != p.drive
                                || c.fracture != p.fracture || c.freeze != p.freeze;
                p.morph = c.morph;
                p.life = c.life;
                p.drive = c.drive;
                p.fracture = c.fracture;
                p.freeze = c.freeze;
                if (moved)
                    held.setParameters (p);
                held.allowShortcuts = made.allowShortcuts = c.shortcuts;
            }
            made.setParameters (p);

            const float level = (i / 2000) % 3 == 2 ? 0.0f : 0.4f;  // stretches of silence too
            const float l = level * dist (rng), r = level * dist (rng);
            const float envelope = std::abs (l);
            const auto a = held.process (l, r, envelope);
            const auto b = made.process (l, r, envelope);
            ASSERT_EQ (a.left, b.left) << "sample " << i;
            ASSERT_EQ (a.right, b.right) << "sample " << i;
            capturedSeen = capturedSeen || held.isTextureCaptured();
        }
        EXPECT_TRUE (capturedSeen);
    }
}

TEST (RuinEngine, ExponentialIsTheCorrectlyRoundedFloat)
{
    // Over every binade of |x| < 87, a spread of arguments: the correctly rounded e^x, so within
    // one ulp of std::exp. Beyond, exactly the library's result (overflow, underflow, NaN).
    auto ulpsApart = [] (float a, float b)
    {
        std::int32_t ia, ib;
        std::memcpy (&ia, &a, sizeof ia);
        std::memcpy (&ib, &b, sizeof ib);
        return std::abs ((std::int64_t) ia - (std::int64_t) ib);
    };

    std::mt19937 rng (21);
    for (const float sign : { -1.0f, 1.0f })
        for (std::uint32_t bits = 0x0d800000u; bits < 0x42ae0000u; bits += 2477u + (rng() & 1023u))  // 7.9e-31 .. 87
        {
            float magnitude;
            std::memcpy (&magnitude, &bits, sizeof magnitude);
            const float x = sign * magnitude;
            const float e = RuinEngine::exponential (x);
            ASSERT_EQ (e, (float) std::exp ((double) x)) << "x " << x;
            ASSERT_LE (ulpsApart (e, std::exp (x)), 1) << "x " << x;
        }

    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : { 0.0f, -0.0f, 1.0e-38f, -87.0f, 87.0f, -88.5f, -103.5f, -120.0f, 88.8f, 1.0e30f, -inf, inf })
        EXPECT_EQ (RuinEngine::exponential (x), std::exp (x)) << "x " << x;
    EXPECT_TRUE (std::isnan (RuinEngine::exponential (std::numeric_limits<float>::quiet_NaN())));
}
