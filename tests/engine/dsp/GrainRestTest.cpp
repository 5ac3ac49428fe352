// The grain engines and the imprint filter at rest: a copy that skips silent stretches must stay
// sample for sample with a copy forced to full processing, and sounding settings never rest.

#include <gtest/gtest.h>
#include "dsp/GrainEngine.h"
#include "dsp/ImprintFilter.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Params = GrainEngine::Parameters;

constexpr double rate = 48000.0;

std::unique_ptr<prism::DecodedSample> makeSample()
{
    auto s = std::make_unique<prism::DecodedSample>();
    const int frames = 30000;
    for (int ch = 0; ch < 2; ++ch)
    {
        s->channels[ch].resize ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            s->channels[ch][(size_t) i] = (float) (0.5 * std::sin (0.013 * i * (ch + 1)) + 0.2 * std::sin (0.31 * i));
    }
    for (int k = 0; k < prism::DecodedSample::kernelCount; ++k)
        for (int i = 0; i < prism::DecodedSample::kernelLength; ++i)
            s->imprintKernels[k][i] = (float) (std::exp (-0.03 * i) * std::cos (0.2 * i * (k + 1)) * 0.1);
    return s;
}

// A busy, deterministic input: two detuned tones and a cheap hash noise.
float signalAt (int i, int channel)
{
    std::uint32_t h = (std::uint32_t) i * 2654435761u + (std::uint32_t) channel * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const float noise = (float) (h >> 8) * (1.0f / 16777216.0f) - 0.5f;
    return 0.3f * (float) std::sin (0.021 * i + channel) + 0.2f * noise;
}

/** Two grain engines on the same input: `a` takes every shortcut, `b` is forced to full work. */
struct GrainPair
{
    std::unique_ptr<GrainEngine> a = std::make_unique<GrainEngine>();
    std::unique_ptr<GrainEngine> b = std::make_unique<GrainEngine>();
    int position = 0;   // input clock, shared by both
    int mismatches = 0; // samples on which the outputs differed
    int firstMismatch = -1;

    GrainPair()
    {
        b->allowShortcuts = false;
        a->prepare (rate);
        b->prepare (rate);
    }

    void set (const Params& p)
    {
        a->setParameters (p);
        b->setParameters (p);
    }

    void setSample (prism::DecodedSample* s)
    {
        a->setSample (s);
        b->setSample (s);
    }

    void compare (GrainEngine::Frame x, GrainEngine::Frame y)
    {
        if (x.left != y.left || x.right != y.right)
        {
            if (firstMismatch < 0)
                firstMismatch = position;
            ++mismatches;
        }
    }

    /** Both process n samples, the signal or zeros; level is the trigger envelope. */
    void run (int n, bool signal, bool midiHeld)
    {
        for (int i = 0; i < n; ++i, ++position)
        {
            const float l = signal ? signalAt (position, 0) : 0.0f;
            const float r = signal ? signalAt (position, 1) : 0.0f;
            const float level = signal ? 0.2f : 0.0f;
            compare (a->process (l, r, level, midiHeld), b->process (l, r, level, midiHeld));
        }
    }

    /** Silence until `a` rests (true) or maxSamples pass (false). */
    bool silenceUntilRest (int maxSamples, bool midiHeld)
    {
        for (int i = 0; i < maxSamples; i += 64)
        {
            if (a->isAtRest (midiHeld))
                return true;
            run (64, false, midiHeld);
        }
        return a->isAtRest (midiHeld);
    }

    /** `a` skips blocks of uneven sizes while `b` processes zeros, which must come out as zeros. */
    void skip (const std::vector<int>& blocks, bool midiHeld)
    {
        for (int n : blocks)
        {
            ASSERT_TRUE (a->isAtRest (midiHeld)) << "at input sample " << position;
            a->skipSilence (n, midiHeld);
            for (int i = 0; i < n; ++i, ++position)
            {
                const auto y = b->process (0.0f, 0.0f, 0.0f, midiHeld);
                ASSERT_TRUE (y.left == 0.0f && y.right == 0.0f) << "at input sample " << position;
            }
        }
    }

    void expectSameDisplay()
    {
        a->publishDisplay();
        b->publishDisplay();
        const auto x = a->readDisplay();
        const auto y = b->readDisplay();
        for (int j = 0; j < GrainEngine::displayColumns; ++j)
        {
            ASSERT_EQ (x.liveMin[j], y.liveMin[j]) << "column " << j;
            ASSERT_EQ (x.liveMax[j], y.liveMax[j]) << "column " << j;
        }
        for (int k = 0; k < GrainEngine::numVoices; ++k)
        {
            ASSERT_EQ (x.voiceLevel[k], y.voiceLevel[k]) << "voice " << k;
            ASSERT_EQ (x.voicePosition[k], y.voicePosition[k]) << "voice " << k;
        }
        EXPECT_EQ (x.activeVoices, y.activeVoices);
        EXPECT_EQ (x.scanPosition, y.scanPosition);
    }
};

const std::vector<int> unevenBlocks { 17, 512, 1, 3000, 256, 4799, 64, 24000, 333 };

struct RestCase
{
    std::string name;
    std::function<void (Params&)> before;  // settings through the signal and the silence
    std::function<void (Params&)> during;  // a change made while resting (may enable the section)
    bool midiGate = false;                 // midiHeld while there is signal
    bool withSample = true;                // else the sample is only loaded while resting
    std::vector<int> blocks = unevenBlocks; // the silence skipped
};

TEST (GrainRest, SkippingSilenceMatchesFullProcessing)
{
    juce::ScopedNoDenormals noDenormals;
    auto sample = makeSample();

    const std::vector<RestCase> cases {
        { "live input grains, density and seed change at rest",
          [] (Params& p) { p.enabled = true; },
          [] (Params& p) { p.density = 61.0f; p.seed = 5; } },
        { "sample grains gated by the input, scan change at rest",
          [] (Params& p) { p.enabled = true; p.source = GrainEngine::sourceSample; },
          [] (Params& p) { p.scan = -0.9f; p.position = 0.1f; } },
        { "live grains, dense, sprayed, scanning backwards",
          [] (Params& p) { p.enabled = true; p.density = 400.0f; p.spray = 1.0f; p.scan = -1.0f; p.size = 10.0f; },
          [] (Params& p) { p.density = 1.0f; } },
        { "MIDI gate, notes released before the silence",
          [] (Params& p) { p.enabled = true; p.gate = GrainEngine::gateMidi; p.window = GrainEngine::windowTriangle; },
          [] (Params& p) { p.size = 300.0f; }, true },
        { "off live section keeps its capture, enabled at rest",
          [] (Params& p) { p.enabled = false; p.mix = 0.8f; },
          [] (Params& p) { p.enabled = true; } },
        { "off sample section, enabled at rest",
          [] (Params& p) { p.enabled = false; p.source = GrainEngine::sourceSample; },
          [] (Params& p) { p.enabled = true; } },
        { "faded out during the signal, enabled again at rest",
          [] (Params& p) { p.enabled = true; },
          [] (Params& p) { p.enabled = true; p.pitch = -7.0f; } },
        { "off live section with a freeze that has latched",
          [] (Params& p) { p.enabled = false; p.freeze = true; },
          [] (Params& p) { p.freeze = false; p.enabled = true; } },
        { "sample grains, the sample arrives at rest",
          [] (Params& p) { p.enabled = true; p.source = GrainEngine::sourceSample; p.reverse = 1.0f; },
          [] (Params& p) { p.spread = 0.0f; }, false, false },
        // The level follower decides whether a freeze latches at once (with the trigger held from
        // the silence) or only when the signal is back: both sides of its threshold.
        { "off live section, freeze and section on after a short rest",
          [] (Params& p) { p.enabled = false; },
          [] (Params& p) { p.enabled = true; p.freeze = true; }, false, true, { 100, 37 } },
        { "off live section, freeze and section on after a long rest",
          [] (Params& p) { p.enabled = false; },
          [] (Params& p) { p.enabled = true; p.freeze = true; }, false, true, { 20000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GrainPair pair;
        pair.setSample (c.withSample ? sample.get() : nullptr);
        Params p;
        c.before (p);
        pair.set (p);

        // Longer than the capture, so that skipped zeros must overwrite earlier signal.
        pair.run (160000, true, c.midiGate);
        if (c.name.rfind ("faded out", 0) == 0)
        {
            Params off = p;
            off.enabled = false;
            pair.set (off);
            pair.run (12000, true, false);
        }

        ASSERT_TRUE (pair.silenceUntilRest (4 * 48000, false)) << "never came to rest";
        pair.skip (c.blocks, false);
        pair.expectSameDisplay();

        c.during (p);
        pair.set (p);
        pair.setSample (sample.get());
        // The change may keep the engine resting (then it skips on) or wake it (then both run).
        if (pair.a->isAtRest (false))
            pair.skip ({ 700, 5 }, false);
        else
            pair.run (2000, false, false);

        pair.run (36000, true, c.midiGate);
        pair.expectSameDisplay();
        EXPECT_EQ (pair.mismatches, 0) << "first at input sample " << pair.firstMismatch;
    }

    EXPECT_EQ (sample->useCount.load(), 0);
}

TEST (GrainRest, SoundingSettingsNeverRest)
{
    juce::ScopedNoDenormals noDenormals;
    auto sample = makeSample();

    struct Sounding
    {
        std::string name;
        std::function<void (Params&)> set;
        bool midiHeld;
    };
    const std::vector<Sounding> cases {
        { "live freeze", [] (Params& p) { p.freeze = true; }, false },
        { "sample freeze", [] (Params& p) { p.freeze = true; p.source = GrainEngine::sourceSample; }, false },
        { "live drone", [] (Params& p) { p.gate = GrainEngine::gateDrone; }, false },
        { "sample drone", [] (Params& p) { p.gate = GrainEngine::gateDrone; p.source = GrainEngine::sourceSample; }, false },
        { "MIDI gate with a note held", [] (Params& p) { p.gate = GrainEngine::gateMidi; }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GrainPair pair;
        pair.setSample (sample.get());
        Params p;
        p.enabled = true;
        c.set (p);
        pair.set (p);
        pair.run (24000, true, c.midiHeld);
        for (int block = 0; block < 200; ++block)
        {
            pair.run (512, false, c.midiHeld);
            ASSERT_FALSE (pair.a->isAtRest (c.midiHeld)) << "after " << block << " silent blocks";
        }
        EXPECT_EQ (pair.mismatches, 0);
    }

    // Forced to full processing, nothing ever rests.
    GrainEngine forced;
    forced.allowShortcuts = false;
    forced.prepare (rate);
    EXPECT_FALSE (forced.isAtRest (false));
}

TEST (GrainRest, OffLiveSectionOnSignalMatchesFullProcessing)
{
    // Off, a LIVE section takes a lean path that only records; the capture, the level follower,
    // the held trigger and the scan it keeps must be what full processing keeps, across every
    // change that leaves or re-enters that path (a freeze that latches while off, a fade).
    juce::ScopedNoDenormals noDenormals;
    GrainPair pair;
    Params p;
    p.enabled = false;
    pair.set (p);

    struct Step
    {
        const char* what;
        std::function<void (Params&)> apply;
        int samples;
    };
    const Step steps[] = {
        { "off from the start", [] (Params&) {}, 30000 },
        { "freeze while off", [] (Params& q) { q.freeze = true; }, 20000 },
        { "freeze released", [] (Params& q) { q.freeze = false; }, 9000 },
        { "scan and mix while off", [] (Params& q) { q.scan = -0.6f; q.mix = 0.3f; }, 7000 },
        { "enabled", [] (Params& q) { q.enabled = true; }, 30000 },
        { "faded out", [] (Params& q) { q.enabled = false; }, 8000 },
        { "enabled with a freeze", [] (Params& q) { q.enabled = true; q.freeze = true; }, 20000 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.apply (p);
        pair.set (p);
        pair.run (step.samples / 2, true, false);
        // Infinite input passes, but the capture must take it as 0.
        for (float x : { INFINITY, -INFINITY })
        {
            pair.compare (pair.a->process (x, 0.25f, 0.5f, false), pair.b->process (x, 0.25f, 0.5f, false));
            pair.compare (pair.a->process (0.0f, x, 0.5f, false), pair.b->process (0.0f, x, 0.5f, false));
        }
        pair.run (step.samples / 2, true, false);
        // A quiet trigger last: a freeze that latches next holds it.
        for (int i = 0; i < 3; ++i)
            pair.compare (pair.a->process (0.1f, -0.1f, 0.05f, false), pair.b->process (0.1f, -0.1f, 0.05f, false));
        pair.expectSameDisplay();
        EXPECT_EQ (pair.mismatches, 0) << "first at input sample " << pair.firstMismatch;
    }
}

TEST (GrainRest, SpansMatchSampleBySampleProcessing)
{
    // processSpan against process per sample forced to full work, through settings that enter and
    // leave the lean forms inside a span; spans of uneven length (some across the capture's wrap
    // and a display column), some in place, with a level that moves and infinite samples.
    juce::ScopedNoDenormals noDenormals;
    auto sample = makeSample();
    GrainPair pair;
    pair.setSample (sample.get());

    struct Step
    {
        const char* what;
        std::function<void (Params&)> apply;
    };
    const Step steps[] = {
        { "off live section", [] (Params& q) { q.enabled = false; } },
        { "enabled", [] (Params& q) { q.enabled = true; } },
        { "fading out", [] (Params& q) { q.enabled = false; } },
        { "freeze while off", [] (Params& q) { q.freeze = true; } },
        { "freeze released, enabled", [] (Params& q) { q.freeze = false; q.enabled = true; } },
        { "sample grains", [] (Params& q) { q.source = GrainEngine::sourceSample; } },
        { "sample section off", [] (Params& q) { q.enabled = false; } },
        { "off live section again", [] (Params& q) { q.source = GrainEngine::sourceLive; } },
    };
    const int spans[] = { 1, 32, 7, 281, 3000, 2, 150001, 64, 19, 512 };

    Params p;
    std::vector<float> inL, inR, level, outL, outR;
    int spanIndex = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.apply (p);
        pair.set (p);
        for (int s = 0; s < 4; ++s, ++spanIndex)
        {
            const int n = spans[spanIndex % (int) std::size (spans)];
            inL.resize ((size_t) n);
            inR.resize ((size_t) n);
            level.resize ((size_t) n);
            for (int k = 0; k < n; ++k)
            {
                const int i = pair.position + k;
                inL[(size_t) k] = i % 9001 == 5 ? INFINITY : signalAt (i, 0);
                inR[(size_t) k] = signalAt (i, 1);
                level[(size_t) k] = 0.1f + 0.1f * (float) std::sin (0.001 * i);
            }
            const bool inPlace = spanIndex % 3 == 1;
            outL.assign ((size_t) n, -1.0f);
            outR.assign ((size_t) n, -1.0f);
            const auto expectedL = inL, expectedR = inR;
            float* const toL = inPlace ? inL.data() : outL.data();
            float* const toR = inPlace ? inR.data() : outR.data();
            pair.a->processSpan (inL.data(), inR.data(), level.data(), n, false, toL, toR);
            for (int k = 0; k < n; ++k, ++pair.position)
            {
                const auto y = pair.b->process (expectedL[(size_t) k], expectedR[(size_t) k], level[(size_t) k], false);
                // Infinity passes through where the section is off, on both sides alike.
                pair.compare ({ toL[k], toR[k] }, y);
            }
            pair.expectSameDisplay();
        }
        EXPECT_EQ (pair.mismatches, 0) << "first at input sample " << pair.firstMismatch;
    }

    // What the spans left of the capture's silent run decides what a skip then overwrites.
    ASSERT_TRUE (pair.silenceUntilRest (48000, false));
    pair.skip ({ 700, 5 }, false);
    p.enabled = true;
    pair.set (p);
    pair.run (36000, true, false);
    EXPECT_EQ (pair.mismatches, 0) << "first at input sample " << pair.firstMismatch;
    pair.set ({});
    pair.setSample (nullptr);
}

TEST (GrainRest, OffSampleSectionPassesItsInputAndRestsAtOnce)
{
    // The colour layer's default: off, reading the sample. Nothing keeps time, the input passes.
    GrainEngine g;
    g.prepare (rate);
    Params p;
    p.source = GrainEngine::sourceSample;
    g.setParameters (p);
    EXPECT_TRUE (g.isAtRest (true));
    for (int i = 0; i < 100; ++i)
    {
        const auto y = g.process (0.25f, -0.5f, 1.0f, true);
        ASSERT_EQ (y.left, 0.25f);
        ASSERT_EQ (y.right, -0.5f);
    }
}

/** Two imprint filters: `a` with shortcuts, `b` forced to full work. */
struct ImprintPair
{
    ImprintFilter a, b;
    int mismatches = 0;
    int position = 0;

    ImprintPair()
    {
        b.allowShortcuts = false;
        a.prepare (rate);
        b.prepare (rate);
    }

    void setSample (const prism::DecodedSample* s, float where)
    {
        a.setSample (s, where);
        b.setSample (s, where);
    }

    void run (int n, bool signal)
    {
        for (int i = 0; i < n; ++i, ++position)
        {
            const float l = signal ? signalAt (position, 0) : 0.0f;
            const float r = signal ? signalAt (position, 1) : 0.0f;
            const auto x = a.process (l, r);
            const auto y = b.process (l, r);
            mismatches += (x.first != y.first || x.second != y.second) ? 1 : 0;
        }
    }
};

TEST (ImprintRest, SkippingSilenceMatchesFullProcessing)
{
    juce::ScopedNoDenormals noDenormals;
    auto sample = makeSample();

    for (double hostRate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (hostRate);
        ImprintPair pair;
        pair.a.prepare (hostRate);
        pair.b.prepare (hostRate);
        EXPECT_TRUE (pair.a.isAtRest());

        pair.setSample (sample.get(), 0.3f);
        EXPECT_FALSE (pair.a.isAtRest()) << "a new kernel glides in";
        pair.run (24000, true);

        // Silence: the history empties and the glide comes to a stop, so the filter rests.
        int waited = 0;
        while (! pair.a.isAtRest() && waited < 4 * 96000)
        {
            pair.run (256, false);
            waited += 256;
        }
        ASSERT_TRUE (pair.a.isAtRest());

        for (int n : unevenBlocks)
        {
            ASSERT_TRUE (pair.a.isAtRest());
            pair.a.skipSilence (n);
            for (int i = 0; i < n; ++i, ++pair.position)
            {
                const auto y = pair.b.process (0.0f, 0.0f);
                ASSERT_TRUE (y.first == 0.0f && y.second == 0.0f);
            }
        }

        // The same kernel again keeps it resting; another position starts a glide.
        pair.setSample (sample.get(), 0.3f);
        EXPECT_TRUE (pair.a.isAtRest());
        pair.setSample (sample.get(), 0.9f);
        EXPECT_FALSE (pair.a.isAtRest());
        pair.run (1000, false);
        pair.run (24000, true);
        pair.setSample (nullptr, 0.0f);
        pair.run (24000, true);
        EXPECT_EQ (pair.mismatches, 0);
    }
}
} // namespace
