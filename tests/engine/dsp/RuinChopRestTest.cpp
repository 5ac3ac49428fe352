// Rest and silence-skip of the Ruin and chop engines: a pair of engines, one allowed its
// shortcuts and one forced to full processing, fed the same material block by block with the
// per-block calls the processor makes, must agree sample for sample, whether the first skips
// silent blocks or not.
#include <gtest/gtest.h>
#include "dsp/ChopEngine.h"
#include "dsp/RuinEngine.h"

#include <functional>
#include <random>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 2048;
// Uneven block lengths, as hosts give them.
constexpr int blockLengths[] = { 512, 37, 480, 1024, 1, 256, 333 };

/** Feeds `samples` samples of `input` to `block` in the uneven lengths above; false as soon as a
    block fails. */
template <typename Block>
bool inUnevenBlocks (int samples, const std::function<float (int, int)>& input, Block&& block)
{
    for (int done = 0, b = 0; done < samples; ++b)
    {
        const int n = std::min (blockLengths[(size_t) b % std::size (blockLengths)], samples - done);
        const int offset = done;
        if (! block (n, [&] (int i, int ch) { return input (offset + i, ch); }))
            return false;
        done += n;
    }
    return true;
}

/** A host transport that moves on by each block when it plays. */
struct Transport
{
    double bpm = 120.0, ppq = 0.0;
    bool playing = true;

    void advance (int n)
    {
        if (playing)
            ppq += n * bpm / (60.0 * rate);
    }
};

struct RuinPair
{
    explicit RuinPair (const RuinEngine::Parameters& p) : params (p)
    {
        full.allowShortcuts = false;
        for (auto* e : { &fast, &full })
        {
            e->setParameters (params);
            e->prepare (rate);
        }
    }

    void set (const RuinEngine::Parameters& p) { params = p; }

    /** One block: the per-block calls, then either a skip (when allowed and at rest) or the
        samples. Returns false at the first sample where the two differ. */
    bool block (int n, const std::function<float (int, int)>& input, bool allowSkip, std::string& why)
    {
        for (auto* e : { &fast, &full })
        {
            e->setParameters (params);
            e->setTempo (transport.bpm, transport.ppq - (latency / rate) * transport.bpm / 60.0, true, transport.playing);
        }

        bool silent = true;
        for (int i = 0; i < n && silent; ++i)
            silent = input (i, 0) == 0.0f && input (i, 1) == 0.0f;

        const bool skip = allowSkip && silent && fast.isAtRest();
        skipped += skip ? n : 0;
        for (int i = 0; i < n; ++i)
        {
            const float l = input (i, 0), r = input (i, 1), env = std::abs (l) * 0.5f;
            const auto b = full.process (l, r, env);
            const auto a = skip ? RuinEngine::Output { 0.0f, 0.0f } : fast.process (l, r, env);
            if (a.left != b.left || a.right != b.right)
            {
                why = "sample " + std::to_string (clock + i) + (skip ? " (skipped)" : "") + ": "
                    + std::to_string (a.left) + " vs " + std::to_string (b.left);
                return false;
            }
        }
        if (skip)
            fast.skipSilence (n);
        clock += n;
        transport.advance (n);

        if (fast.getSliceIndex() != full.getSliceIndex() || fast.getSliceCount() != full.getSliceCount()
            || fast.getSlicePosition() != full.getSlicePosition() || fast.getBeats() != full.getBeats()
            || fast.isSliceActive() != full.isSliceActive())
        {
            why = "slice clock differs after sample " + std::to_string (clock);
            return false;
        }
        return true;
    }

    /** Runs `samples` samples in uneven blocks. */
    bool run (int samples, const std::function<float (int, int)>& input, bool allowSkip, std::string& why)
    {
        return inUnevenBlocks (samples, input, [&] (int n, const std::function<float (int, int)>& part) {
            return block (n, part, allowSkip, why);
        });
    }

    RuinEngine fast, full;
    RuinEngine::Parameters params;
    Transport transport;
    std::int64_t clock = 0;
    int skipped = 0;
};

std::function<float (int, int)> noise (unsigned seed, float level)
{
    auto rng = std::make_shared<std::mt19937> (seed);
    return [rng, level] (int, int) { return level * std::uniform_real_distribution<float> (-1.0f, 1.0f) (*rng); };
}

const std::function<float (int, int)> silence = [] (int, int) { return 0.0f; };

struct RuinCase
{
    const char* name;
    RuinEngine::Parameters params;
    bool playing;
    RuinEngine::Parameters wake;  // set while resting
};

RuinEngine::Parameters ruinWith (float morph, float life, bool sync, std::int32_t pattern, float rateHz = 0.35f,
                                 float fracture = 0.5f)
{
    RuinEngine::Parameters p;
    p.morph = morph;
    p.life = life;
    p.sync = sync;
    p.pattern = pattern;
    p.rate = rateHz;
    p.fracture = fracture;
    return p;
}
} // namespace

TEST (RuinChopRest, RuinSkipsSilenceExactlyAsFullProcessing)
{
    juce::ScopedNoDenormals noDenormals;

    const RuinCase cases[] = {
        { "default, transport running, morph up while resting", RuinEngine::Parameters {}, true, ruinWith (1.0f, 0.0f, true, 0) },
        { "default, transport stopped, life and morph up", RuinEngine::Parameters {}, false, ruinWith (0.7f, 1.0f, true, 0) },
        { "morph 1 scatter, transport running", ruinWith (1.0f, 0.4f, true, 0), true, ruinWith (1.0f, 0.4f, true, 0, 0.35f, 0.9f) },
        { "morph 1 crush-heavy free clock", ruinWith (1.0f, 0.0f, false, 0, 6.0f, 1.0f), false, ruinWith (0.3f, 0.0f, false, 0, 1.0f, 1.0f) },
        { "morph 0.5 reverse, tempo change while resting", ruinWith (0.5f, 1.0f, true, 2), true, ruinWith (0.5f, 1.0f, true, 2) },
        { "morph 0 free clock, pattern change while resting", ruinWith (0.0f, 0.0f, false, 1, 2.0f), false, ruinWith (0.0f, 0.0f, false, 3, 2.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RuinPair pair (c.params);
        pair.transport.playing = c.playing;
        std::string why;

        ASSERT_TRUE (pair.run ((int) (0.7 * rate), noise (5, 0.4f), true, why)) << why;
        EXPECT_FALSE (pair.fast.isAtRest());
        EXPECT_FALSE (pair.full.isAtRest());  // never while forced to full processing

        // Silence: every state falls to exact zero within Ruin's own tail (its 2.1 s ring when
        // the Ruin side is heard), and from then on the skip stands in for the samples.
        int waited = 0;
        while (! pair.fast.isAtRest() && waited < (int) (4.0 * rate))
        {
            ASSERT_TRUE (pair.block (512, silence, true, why)) << why;
            waited += 512;
        }
        ASSERT_TRUE (pair.fast.isAtRest()) << "not at rest after " << waited << " samples of silence";

        // Short enough that the ring still holds the signal where the skip writes its zeros.
        ASSERT_TRUE (pair.run ((int) (0.5 * rate), silence, true, why)) << why;
        EXPECT_GT (pair.skipped, (int) (0.4 * rate));

        // Changes while resting: the new settings, a tempo change, a host jump.
        pair.set (c.wake);
        pair.transport.bpm = 97.0;
        pair.transport.ppq += 3.0;
        ASSERT_TRUE (pair.run ((int) (0.05 * rate), silence, true, why)) << why;
        ASSERT_TRUE (pair.run ((int) (0.8 * rate), noise (9, 0.5f), true, why)) << why;
    }
}

TEST (RuinChopRest, RuinHoldTextureNeverRests)
{
    juce::ScopedNoDenormals noDenormals;
    auto p = ruinWith (0.0f, 0.0f, true, 0);
    p.freeze = true;
    RuinPair pair (p);
    std::string why;

    // Freeze set on silence: nothing is captured, so nothing sounds and the engine may rest.
    ASSERT_TRUE (pair.run ((int) (0.5 * rate), silence, true, why)) << why;
    EXPECT_TRUE (pair.fast.isAtRest());

    // Signal captures the texture, which then plays on through any silence.
    ASSERT_TRUE (pair.run ((int) (0.3 * rate), noise (2, 0.5f), true, why)) << why;
    ASSERT_TRUE (pair.fast.isTextureCaptured());
    pair.skipped = 0;
    for (int b = 0; b < 40; ++b)
    {
        ASSERT_TRUE (pair.block (4800, silence, true, why)) << why;
        ASSERT_FALSE (pair.fast.isAtRest());
    }
    EXPECT_EQ (pair.skipped, 0);

    // Released: the texture fades out and the engine rests again.
    p.freeze = false;
    pair.set (p);
    ASSERT_TRUE (pair.run ((int) (1.5 * rate), silence, true, why)) << why;
    EXPECT_TRUE (pair.fast.isAtRest());
}

namespace
{
bool sameFrame (const ChopEngine::Frame& a, const ChopEngine::Frame& b)
{
    return a.ghostHighLeft == b.ghostHighLeft && a.ghostHighRight == b.ghostHighRight && a.ghostLowLeft == b.ghostLowLeft
        && a.ghostLowRight == b.ghostLowRight && a.enable == b.enable && a.rawGate == b.rawGate && a.colorGate == b.colorGate
        && a.tailLevel == b.tailLevel && a.subLock == b.subLock && a.punch == b.punch && a.glass == b.glass && a.tear == b.tear
        && a.tone == b.tone;
}

struct ChopPair
{
    ChopPair()
    {
        full.allowShortcuts = false;
        fast.prepare (rate);
        full.prepare (rate);
    }

    /** One block: sync as the processor calls it, then a skip (when allowed and at rest) or the
        samples; the frames, the published step and the flash must agree throughout. */
    bool block (int n, const std::function<float (int, int)>& input, bool allowSkip, std::string& why)
    {
        for (auto* e : { &fast, &full })
            e->sync (settings, pattern, transport.bpm, transport.ppq, transport.playing, latency);

        bool silent = true;
        for (int i = 0; i < n && silent; ++i)
            for (int ch = 0; ch < 5; ++ch)
                silent = silent && input (i, ch) == 0.0f;

        const bool skip = allowSkip && silent && fast.isAtRest();
        skipped += skip ? n : 0;
        for (int i = 0; i < n; ++i)
        {
            const float hl = input (i, 0), hr = input (i, 1), ll = input (i, 2), lr = input (i, 3);
            const float transient = std::abs (input (i, 4));
            const auto b = full.process (hl, hr, ll, lr, transient);
            if (skip)
            {
                // At rest the frame stays as the last one was, with silent ghosts.
                if (b.ghostHighLeft != 0.0f || b.ghostHighRight != 0.0f || b.ghostLowLeft != 0.0f || b.ghostLowRight != 0.0f
                    || b.enable != restFrame.enable || b.subLock != restFrame.subLock)
                {
                    why = "a skipped sample " + std::to_string (clock + i) + " sounds in full processing";
                    return false;
                }
                continue;
            }
            const auto a = fast.process (hl, hr, ll, lr, transient);
            restFrame = a;
            if (! sameFrame (a, b))
            {
                why = "frame differs at sample " + std::to_string (clock + i);
                return false;
            }
        }
        if (skip)
            fast.skipSilence (n);
        clock += n;
        transport.advance (n);

        if (fast.getPublishedStep() != full.getPublishedStep() || fast.getFlash() != full.getFlash())
        {
            why = "published step " + std::to_string (fast.getPublishedStep()) + " vs " + std::to_string (full.getPublishedStep())
                + ", flash " + std::to_string (fast.getFlash()) + " vs " + std::to_string (full.getFlash()) + " after sample "
                + std::to_string (clock);
            return false;
        }
        return true;
    }

    bool run (int samples, const std::function<float (int, int)>& input, bool allowSkip, std::string& why)
    {
        return inUnevenBlocks (samples, input, [&] (int n, const std::function<float (int, int)>& part) {
            return block (n, part, allowSkip, why);
        });
    }

    ChopEngine fast, full;
    ChopEngine::Settings settings;
    std::uint64_t pattern = ChopPattern::pack (ChopPattern::preset (4));
    Transport transport;
    ChopEngine::Frame restFrame;
    std::int64_t clock = 0;
    int skipped = 0;
};

/** Noise on the four signal inputs, with a transient value that fires now and then. */
std::function<float (int, int)> chopNoise (unsigned seed)
{
    auto rng = std::make_shared<std::mt19937> (seed);
    return [rng] (int i, int ch) {
        if (ch == 4)
            return (i % 7000) < 200 ? 0.9f : 0.05f;
        return 0.4f * std::uniform_real_distribution<float> (-1.0f, 1.0f) (*rng);
    };
}
} // namespace

TEST (RuinChopRest, DisabledChopRestsAndWakesExactly)
{
    juce::ScopedNoDenormals noDenormals;
    for (const bool playing : { true, false })
    {
        SCOPED_TRACE (playing ? "transport running" : "transport stopped");
        ChopPair pair;
        pair.transport.playing = playing;
        std::string why;

        ASSERT_TRUE (pair.run ((int) (0.5 * rate), chopNoise (4), true, why)) << why;
        EXPECT_TRUE (pair.fast.isAtRest());  // disabled: the clocks stand still, nothing is captured
        EXPECT_FALSE (pair.full.isAtRest());
        ASSERT_TRUE (pair.run ((int) (0.5 * rate), silence, true, why)) << why;
        EXPECT_EQ (pair.skipped, (int) (0.5 * rate));

        // Switched on while resting: the ramp wakes it; then signal, then silence again.
        pair.settings.enabled = true;
        pair.settings.swing = 0.4f;
        pair.settings.details[4] = 40 | (1 << 16);
        ASSERT_TRUE (pair.run ((int) (0.3 * rate), silence, true, why)) << why;
        ASSERT_TRUE (pair.run ((int) (1.2 * rate), chopNoise (8), true, why)) << why;
        pair.settings.enabled = false;
        ASSERT_TRUE (pair.run ((int) (0.3 * rate), chopNoise (8), true, why)) << why;
        EXPECT_TRUE (pair.fast.isAtRest());
        EXPECT_EQ (pair.fast.getPublishedStep(), -1);
    }
}

TEST (RuinChopRest, RunningChopRestsOnlyWhenGhostsCanReplayNothingAndSkipsExactly)
{
    juce::ScopedNoDenormals noDenormals;

    struct ChopCase
    {
        const char* name;
        bool playing;
        float swing;
        int auditionStep;
        std::int32_t detail4, detail6;  // detail words of steps 4 and 6
        int row;                        // built-in rhythm
    };
    const ChopCase cases[] = {
        { "transport running, rhythm 4", true, 0.0f, -1, 0, 0, 4 },
        { "transport running, swing, split and ghost shaping", true, 0.7f, -1, 35 | (1 << 16), (1 << 17) | (2 << 18) | (1 << 14), 0 },
        { "transport stopped, free clock, steady tone", false, 0.2f, -1, 60 | (2 << 14), 0, 3 },
        { "transport stopped, auditioning step 6", false, 0.0f, 6, 0, 1 << 17, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChopPair pair;
        pair.transport.playing = c.playing;
        pair.settings.enabled = true;
        pair.settings.swing = c.swing;
        pair.settings.auditionStep = c.auditionStep;
        pair.settings.details[4] = c.detail4;
        pair.settings.details[6] = c.detail6;
        pair.pattern = ChopPattern::pack (ChopPattern::preset (c.row));
        std::string why;

        ASSERT_TRUE (pair.run ((int) (1.0 * rate), chopNoise (6), true, why)) << why;
        EXPECT_FALSE (pair.fast.isAtRest());

        // Ghosts replay the captured signal until the ring holds nothing else.
        int waited = 0;
        while (! pair.fast.isAtRest() && waited < (int) (3.0 * rate))
        {
            ASSERT_TRUE (pair.block (512, silence, true, why)) << why;
            waited += 512;
        }
        ASSERT_TRUE (pair.fast.isAtRest());
        EXPECT_GT (waited, (int) (2.0 * rate));
        EXPECT_FALSE (pair.full.isAtRest());

        ASSERT_TRUE (pair.run ((int) (0.8 * rate), silence, true, why)) << why;
        EXPECT_GT (pair.skipped, (int) (0.7 * rate));

        // Changes while resting: another rhythm, tempo and edge; a host jump.
        pair.pattern = ChopPattern::pack (ChopPattern::preset (5));
        pair.settings.edgeMs = 9.0f;
        pair.transport.bpm = 133.0;
        pair.transport.ppq += 1.37;
        ASSERT_TRUE (pair.run ((int) (0.4 * rate), silence, true, why)) << why;
        ASSERT_TRUE (pair.run ((int) (1.0 * rate), chopNoise (12), true, why)) << why;
    }
}
