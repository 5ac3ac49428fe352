// The running slicer's silence skip: a pair of chop engines, one skipping every silent block it
// may and one forced to process every sample, get the same per-block sync and the same material;
// their frames, published step and flash must agree bit for bit, through rests with tempo
// changes, transport starts and stops and host jumps, and the signal that follows.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/ChopEngine.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int latency = 2048;

struct Material
{
    // 0..3 the high and low pairs, 4 the transient value.
    std::function<float (std::int64_t, int)> at = [] (std::int64_t, int) { return 0.0f; };
    bool silent = true;
};

Material noise (unsigned seed)
{
    auto rng = std::make_shared<std::mt19937> (seed);
    Material m;
    m.silent = false;
    m.at = [rng] (std::int64_t n, int ch) {
        if (ch == 4)
            return (n % 5000) < 150 ? 0.95f : 0.1f;
        return 0.3f * std::uniform_real_distribution<float> (-1.0f, 1.0f) (*rng);
    };
    return m;
}

bool sameFrame (const ChopEngine::Frame& a, const ChopEngine::Frame& b)
{
    const float* x = &a.ghostHighLeft;
    const float* y = &b.ghostHighLeft;
    for (int i = 0; i < 13; ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

struct Pair
{
    explicit Pair (double sampleRate) : rate (sampleRate)
    {
        full.allowShortcuts = false;
        fast.prepare (rate);
        full.prepare (rate);
        settings.enabled = true;
    }

    /** One block as the processor runs it. False, with a reason, at the first disagreement. */
    bool block (int n, const Material& m)
    {
        for (auto* e : { &fast, &full })
            e->sync (settings, pattern, bpm, ppq, playing, latency);

        const bool skip = m.silent && fast.isAtRest();
        if (skip)
        {
            fast.skipSilence (n);
            skipped += n;
        }
        for (int i = 0; i < n; ++i)
        {
            const auto k = clock + i;
            const float in[5] = { m.at (k, 0), m.at (k, 1), m.at (k, 2), m.at (k, 3), std::abs (m.at (k, 4)) };
            const auto b = full.process (in[0], in[1], in[2], in[3], in[4]);
            if (skip)
                continue;
            const auto a = fast.process (in[0], in[1], in[2], in[3], in[4]);
            if (! sameFrame (a, b))
                return fail ("frame differs at sample " + std::to_string (k));
        }
        clock += n;
        if (playing)
            ppq += n * bpm / (60.0 * rate);

        if (fast.getPublishedStep() != full.getPublishedStep() || fast.getFlash() != full.getFlash()
            || fast.getWriteCounter() != full.getWriteCounter())
            return fail ("step " + std::to_string (fast.getPublishedStep()) + "/" + std::to_string (full.getPublishedStep())
                         + ", flash " + std::to_string (fast.getFlash()) + "/" + std::to_string (full.getFlash())
                         + " after sample " + std::to_string (clock));
        return true;
    }

    /** `samples` samples in block lengths taken in turn from `lengths`. */
    bool run (double seconds, const Material& m, const std::vector<int>& lengths)
    {
        const auto samples = (std::int64_t) (seconds * rate);
        for (std::int64_t done = 0; done < samples; ++next)
        {
            const auto n = (int) std::min<std::int64_t> (lengths[next % lengths.size()], samples - done);
            if (! block (n, m))
                return false;
            done += n;
        }
        return true;
    }

    bool fail (const std::string& what)
    {
        why = what;
        return false;
    }

    double rate;
    ChopEngine fast, full;
    ChopEngine::Settings settings;
    std::uint64_t pattern = ChopPattern::pack (ChopPattern::preset (4));
    double bpm = 120.0, ppq = 0.0;
    bool playing = true;
    std::int64_t clock = 0, skipped = 0;
    size_t next = 0;
    std::string why;
};

// A detail word: gate %, depth %, tone motion, split, reverse ghost, ghost timing.
std::int32_t word (int gate, int depth, int tone, bool split, bool reverse, int timing)
{
    return gate | (depth << 7) | (tone << 14) | (split ? 1 << 16 : 0) | (reverse ? 1 << 17 : 0) | (timing << 18);
}

struct Case
{
    const char* name;
    double rate, bpm;
    bool playing;
    float edgeMs, swing;
    int audition, row;
    std::vector<int> blocks;  // uneven block lengths, some longer than a step or a bar
};
} // namespace

TEST (ChopSkip, RunningRestSkipsExactlyThroughTransportAndTempoChanges)
{
    juce::ScopedNoDenormals noDenormals;

    // Steps 0..7 get every kind of shaping: short and split gates, all tone motions, reverse and
    // early, middle and late ghosts. Slow edges keep the gains gliding across whole steps.
    std::array<std::int32_t, 16> details {};
    details[0] = word (40, 0, 0, true, false, 0);
    details[1] = word (0, 35, 1, false, false, 0);
    details[2] = word (65, 0, 2, false, true, 1);
    details[3] = word (0, 15, 3, true, false, 2);
    details[4] = word (20, 0, 1, false, true, 0);
    details[5] = word (0, 100, 0, true, false, 3);
    details[6] = word (90, 65, 2, false, true, 2);
    details[7] = word (127, 0, 0, false, false, 1);

    const Case cases[] = {
        { "playing, 120 BPM, 24 ms edges, swing", 48000.0, 120.0, true, 24.0f, 0.5f, -1, 4, { 512, 37, 480, 1024, 1, 256, 333 } },
        { "playing, 999 BPM, blocks past a bar", 48000.0, 999.0, true, 3.0f, 0.0f, -1, 5, { 13000, 1, 29000, 512, 7 } },
        { "free clock, 61 BPM, full swing, 44.1 kHz", 44100.0, 61.0, false, 9.0f, 1.0f, -1, 0, { 4096, 333, 1, 2048, 65 } },
        { "free clock, auditioning step 5, 1 ms edges", 96000.0, 174.0, false, 1.0f, 0.3f, 5, 2, { 300, 1111, 5000, 2, 64 } },
        { "free clock, rhythm of ghosts and rests", 48000.0, 140.0, false, 4.0f, 0.2f, -1, 1, { 512, 511, 1, 9000, 31 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Pair pair (c.rate);
        pair.bpm = c.bpm;
        pair.playing = c.playing;
        pair.settings.edgeMs = c.edgeMs;
        pair.settings.swing = c.swing;
        pair.settings.auditionStep = c.audition;
        pair.settings.details = details;
        pair.pattern = ChopPattern::pack (ChopPattern::preset (c.row));
        const Material silence;

        // Signal, then silence until no ghost can replay anything but zeros.
        ASSERT_TRUE (pair.run (0.6, noise (1), c.blocks)) << pair.why;
        ASSERT_TRUE (pair.run (2.3, silence, c.blocks)) << pair.why;
        ASSERT_TRUE (pair.fast.isAtRest());
        EXPECT_FALSE (pair.full.isAtRest());
        const auto skippedBefore = pair.skipped;
        ASSERT_TRUE (pair.run (1.3, silence, c.blocks)) << pair.why;
        EXPECT_GT (pair.skipped - skippedBefore, (std::int64_t) (1.0 * c.rate));

        // While resting: a tempo change, the transport flipping (a start resynchronises), a new
        // rhythm and edge time, a host jump.
        pair.bpm = c.bpm * 0.71 + 3.0;
        ASSERT_TRUE (pair.run (0.7, silence, c.blocks)) << pair.why;
        pair.playing = ! c.playing;
        ASSERT_TRUE (pair.run (0.9, silence, c.blocks)) << pair.why;
        pair.pattern = ChopPattern::pack (ChopPattern::preset (3));
        pair.settings.edgeMs = 2.0f;
        pair.playing = c.playing;
        pair.ppq += 2.63;
        ASSERT_TRUE (pair.run (1.1, silence, c.blocks)) << pair.why;
        EXPECT_GT (pair.skipped - skippedBefore, (std::int64_t) (3.0 * c.rate));

        // Signal again: ghosts, gains, tone and flash carry on from where the skip left them.
        ASSERT_TRUE (pair.run (1.5, noise (2), c.blocks)) << pair.why;
    }
}

TEST (ChopSkip, RestFromTheStartAndAfterAResyncReplaysOnlySilence)
{
    juce::ScopedNoDenormals noDenormals;
    const std::vector<int> blocks { 512, 77, 1500, 3, 640 };

    // Switched on over silence the slicer rests as soon as its ramps settle; its ghosts replay
    // captured silence, and the skip must keep every counter as the samples would.
    {
        Pair pair (48000.0);
        pair.playing = false;
        pair.settings.details[4] = word (0, 0, 0, false, true, 1);
        pair.pattern = ChopPattern::parseText ("0404140414041404");
        ASSERT_TRUE (pair.run (0.05, Material {}, blocks)) << pair.why;
        ASSERT_TRUE (pair.fast.isAtRest());
        ASSERT_TRUE (pair.run (2.0, Material {}, blocks)) << pair.why;
        EXPECT_GT (pair.skipped, (std::int64_t) (1.9 * 48000.0));
        ASSERT_TRUE (pair.run (1.0, noise (5), blocks)) << pair.why;
    }

    // Signal, a short silence, then a transport start: the counter restarts over a ring that still
    // holds audio, and the skip's captures of silence must overwrite it, or a later ghost would
    // replay it.
    {
        Pair pair (48000.0);
        pair.playing = false;
        pair.pattern = ChopPattern::parseText ("1444144414441444");
        ASSERT_TRUE (pair.run (1.0, noise (7), blocks)) << pair.why;
        ASSERT_TRUE (pair.run (0.2, Material {}, blocks)) << pair.why;
        pair.playing = true;
        ASSERT_TRUE (pair.run (1.0, Material {}, blocks)) << pair.why;
        EXPECT_GT (pair.skipped, (std::int64_t) (0.9 * 48000.0));
        ASSERT_TRUE (pair.run (1.0, noise (8), blocks)) << pair.why;
    }
}

TEST (ChopSkip, ControlTakenPerRunMatchesControlWorkedOutPerSample)
{
    juce::ScopedNoDenormals noDenormals;

    // On signal, the engine with shortcuts takes the step control for whole runs; the full one
    // works it out at every sample. Everything a block's sync may change, changed between blocks
    // of signal, must end the run in force.
    Pair pair (48000.0);
    pair.playing = false;
    pair.settings.details[3] = word (30, 0, 1, true, false, 0);
    pair.settings.details[9] = word (0, 40, 2, false, true, 2);
    const auto signal = noise (11);
    const std::vector<int> blocks { 700, 1, 2500, 64, 5000 };

    struct Change
    {
        const char* what;
        std::function<void (Pair&)> apply;
    };
    const Change changes[] = {
        { "tempo", [] (Pair& p) { p.bpm = 173.0; } },
        { "rhythm", [] (Pair& p) { p.pattern = ChopPattern::pack (ChopPattern::preset (2)); } },
        { "swing", [] (Pair& p) { p.settings.swing = 0.9f; } },
        { "audition", [] (Pair& p) { p.settings.auditionStep = 9; } },
        { "gate and split of every step", [] (Pair& p) { p.settings.details.fill (word (45, 0, 0, true, false, 1)); } },
        { "edge", [] (Pair& p) { p.settings.edgeMs = 17.0f; } },
        { "audition off", [] (Pair& p) { p.settings.auditionStep = -1; } },
        { "transport start", [] (Pair& p) { p.playing = true; p.ppq = 3.3; } },
        { "host jump", [] (Pair& p) { p.ppq += 1.6; } },
        { "slower tempo", [] (Pair& p) { p.bpm = 41.0; } },
        { "transport stop", [] (Pair& p) { p.playing = false; } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        change.apply (pair);
        ASSERT_TRUE (pair.run (0.35, signal, blocks)) << pair.why;
    }
    EXPECT_EQ (pair.skipped, 0);
}

TEST (ChopSkip, IdleFrameRepeatsOnlyWhileNothingMoves)
{
    juce::ScopedNoDenormals noDenormals;

    // Idle with its ramps still, the slicer hands back the same frame without working; anything a
    // sync changes (a ramp that starts, the enable) or a counter reset must end that at once.
    Pair pair (48000.0);
    pair.settings.enabled = false;
    pair.playing = false;
    const auto signal = noise (13);
    const std::vector<int> blocks { 512, 3, 700, 1, 64 };

    struct Change
    {
        const char* what;
        std::function<void (Pair&)> apply;
    };
    const Change changes[] = {
        { "idle from the start", [] (Pair&) {} },
        { "sub lock on while idle", [] (Pair& p) { p.settings.subLock = true; } },
        { "ghost level while idle", [] (Pair& p) { p.settings.ghostLevel = 0.2f; } },
        { "transport start while idle", [] (Pair& p) { p.playing = true; } },
        { "enabled", [] (Pair& p) { p.settings.enabled = true; } },
        { "disabled", [] (Pair& p) { p.settings.enabled = false; } },
        { "counter moved while idle", [] (Pair& p) {
              p.fast.setWriteCounterForTesting (12345);
              p.full.setWriteCounterForTesting (12345);
          } },
        { "sub lock off and enabled", [] (Pair& p) { p.settings.subLock = false; p.settings.enabled = true; } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        change.apply (pair);
        ASSERT_TRUE (pair.run (0.1, signal, blocks)) << pair.why;
    }
}
