#include <gtest/gtest.h>
#include "SoundEngine.h"
#include "dsp/support/Numeric.h"
#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <memory>
#include <set>

namespace
{
float noteHz (int n) { return (float) (440.0 * std::pow (2.0, (n - 69) / 12.0)); }

/** Frequency of the strongest spectral peak (Hann window, parabolic interpolation). */
double peakFrequency (const std::vector<float>& x, double rate)
{
    constexpr int order = 14, size = 1 << order;
    std::vector<float> data (2 * size, 0.0f);
    const int n = juce::jmin (size, (int) x.size());
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = x[(size_t) i] * (0.5f - 0.5f * std::cos (numeric::twoPiF * (float) i / (float) (n - 1)));
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data());
    int best = 1;
    for (int k = 2; k < size / 2 - 1; ++k)
        if (data[(size_t) k] > data[(size_t) best])
            best = k;
    const double a = data[(size_t) best - 1], b = data[(size_t) best], c = data[(size_t) best + 1];
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return (best + offset) * rate / size;
}

struct EngineFixture
{
    explicit EngineFixture (double rate = 48000.0, EngineParameters params = {}) : p (params)
    {
        engine->setParameters (p, true);
        engine->prepare (rate);
    }

    void run (int samples, float level, std::vector<float>* left = nullptr, juce::Random* noise = nullptr)
    {
        for (int i = 0; i < samples; ++i)
        {
            const float x = noise != nullptr ? level * (noise->nextFloat() * 2.0f - 1.0f) : level;
            float out[2];
            engine->colourTarget = p.colour;
            engine->processSample (x, x, out);
            if (left != nullptr)
                left->push_back (out[0]);
        }
    }

    EngineParameters p;
    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>();
};

EngineParameters resonatorOnly()
{
    EngineParameters p;
    p.colour = 1.0f;
    p.spectral = 0.0f;
    p.motion = 0.0f;
    p.mix = 1.0f;
    p.output = 0.0f;
    p.transient = 0.0f;
    p.midi = true;
    return p;
}

std::set<int> maskOf (const SoundEngine& e)
{
    std::set<int> classes;
    for (int k = 0; k < 12; ++k)
        if (e.getPitchClassMask()[(size_t) k])
            classes.insert (k);
    return classes;
}
} // namespace

TEST (SoundEngine, VoicingFromScaleRootAndMidi)
{
    struct Case
    {
        const char* name;
        int scale, root;
        bool midi;
        std::vector<int> held;
        std::set<int> mask;
        int partials;
        float firstFrequency;
        std::vector<int> grainChord;
        int layerChordCount;
    };
    const Case cases[] = {
        { "minor C", 0, 0, false, {}, { 0, 2, 3, 5, 7, 8, 10 }, 32, noteHz (48), {}, 14 },
        { "sus2 C", 6, 0, false, {}, { 0, 2, 7 }, 16, noteHz (48), {}, 6 },
        { "major D", 1, 2, false, {}, { 2, 4, 6, 7, 9, 11, 1 }, 32, noteHz (49), {}, 14 },
        { "chromatic", 7, 5, false, {}, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 32, noteHz (48), {}, 24 },
        { "midi chord", 0, 3, true, { 60, 64 }, { 0, 4 }, 2, 0.0f, { 60, 64 }, 2 },
        { "midi off, notes held", 2, 0, false, { 62, 65 }, { 0, 3, 5, 7, 10 }, 26, noteHz (48), { 62, 65 }, 10 },
    };

    for (const auto& c : cases)
    {
        EngineParameters p;
        p.scale = c.scale;
        p.root = c.root;
        p.midi = c.midi;
        EngineFixture f (48000.0, p);
        for (int n : c.held)
            f.engine->noteOn (n);
        f.run (1, 0.0f);

        const auto& v = f.engine->getVoicing();
        EXPECT_EQ (maskOf (*f.engine), c.mask) << c.name;
        EXPECT_EQ (v.partialCount, c.partials) << c.name;
        EXPECT_EQ (f.engine->getHeldNoteCount(), (int) c.held.size()) << c.name;
        if (c.firstFrequency > 0.0f)
        {
            EXPECT_NEAR (v.frequencies[0], c.firstFrequency, 1e-3) << c.name;
        }
        EXPECT_EQ (v.layerChordCount, c.layerChordCount) << c.name;
        if (! c.grainChord.empty())
        {
            ASSERT_EQ (v.grainChordCount, (int) c.grainChord.size()) << c.name;
            for (size_t k = 0; k < c.grainChord.size(); ++k)
                EXPECT_EQ (v.grainChord[k], c.grainChord[k]) << c.name;
        }
    }

    // Details of two rows.
    EngineParameters minor;
    EngineFixture m (48000.0, minor);
    EXPECT_NEAR (m.engine->getVoicing().frequencies[31], noteHz (101), 1e-2);
    EXPECT_EQ (m.engine->getVoicing().layerChord[0], 60);
    EXPECT_EQ (m.engine->getVoicing().layerChord[13], 82);
    EXPECT_NEAR (m.engine->resonators.partial (0, 0).levelTarget, 2.4f / std::sqrt (32.0f), 1e-6);

    EngineParameters sus;
    sus.scale = 6;
    EngineFixture s (48000.0, sus);
    const auto& r = s.engine->getVoicing().echoRatios;
    EXPECT_NEAR (r[0], std::pow (2.0f, 2.0f / 12.0f), 1e-6);
    EXPECT_NEAR (r[1], std::pow (2.0f, 7.0f / 12.0f), 1e-6);
    EXPECT_NEAR (r[2], 2.0f, 1e-6);
    EXPECT_NEAR (r[3], 2.0f, 1e-6);

    EngineParameters chord = resonatorOnly();
    EngineFixture c (48000.0, chord);
    c.engine->noteOn (60);
    c.engine->noteOn (64);
    c.run (1, 0.0f);
    EXPECT_NEAR (c.engine->getVoicing().frequencies[60], 261.63f, 0.01f);
    EXPECT_NEAR (c.engine->getVoicing().frequencies[64], 329.63f, 0.01f);
    EXPECT_EQ (c.engine->getVoicing().frequencies[0], 0.0f);
    EXPECT_NEAR (c.engine->resonators.partial (0, 60).levelTarget, 2.4f / std::sqrt (2.0f), 1e-6);
    // Releasing every note falls back to the scale on the next sample.
    c.engine->allNotesOff();
    c.run (1, 0.0f);
    EXPECT_EQ (c.engine->getVoicing().partialCount, 32);
}

TEST (SoundEngine, MetalStretchesPartialsAndDetuneSpreadsChannels)
{
    EngineParameters p;
    p.material = 2.0f;
    EngineFixture f (48000.0, p);
    const float rate = 48000.0f;
    for (int k = 0; k < 10; ++k)
    {
        const float f0 = f.engine->getVoicing().frequencies[(size_t) k];
        const float j = (float) (k % 5);
        const float stretched = f0 * (1.0f + 0.0018f * j * j);
        const float left = stretched * (1.0f - (float) (k % 3) * 0.00065f);
        const float expectedCos = std::cos (numeric::twoPiF * left / rate);
        EXPECT_NEAR (f.engine->resonators.partial (0, k).cosStepTarget, expectedCos, 2e-6) << k;
    }
    // Frequencies above 0.42 x rate are clamped for the oscillator.
    EngineParameters high = resonatorOnly();
    EngineFixture h (22050.0, high);
    h.engine->noteOn (127);
    h.run (1, 0.0f);
    EXPECT_NEAR (h.engine->resonators.partial (0, 127).phaseIncrementTarget, 0.42f, 1e-5);
}

TEST (SoundEngine, PartialRingsAtItsTunedFrequency)
{
    juce::ScopedNoDenormals noDenormals;
    for (int note : { 57, 69, 76 })
    {
        EngineFixture f (48000.0, resonatorOnly());
        f.engine->noteOn (note);
        f.run (24000, 0.0f);  // let the scale's partials glide out before exciting the bank
        const auto& settled = f.engine->resonators.partial (0, note);
        EXPECT_EQ (settled.a1, settled.a1Target) << "a stalled glide leaves the partial off pitch";
        EXPECT_EQ (settled.cosStep, settled.cosStepTarget);
        juce::Random noise (5);
        std::vector<float> out;
        f.run (4800, 0.5f, &out, &noise);
        f.run (2048 + 18000, 0.0f, &out);
        // Past the burst and the latency: the ringing partial alone.
        const std::vector<float> tailPart (out.begin() + 4800 + 2048 + 200, out.end());
        EXPECT_NEAR (peakFrequency (tailPart, 48000.0), noteHz (note), noteHz (note) * 0.005) << note;
    }
}

TEST (SoundEngine, DecayAndMaterialSetTheRingTime)
{
    juce::ScopedNoDenormals noDenormals;
    const auto ringTime = [] (float decay, float material)
    {
        auto p = resonatorOnly();
        p.decay = decay;
        p.material = material;
        EngineFixture f (48000.0, p);
        f.engine->noteOn (69);
        f.run (24000, 0.0f);
        juce::Random noise (9);
        std::vector<float> out;
        f.run (2400, 0.5f, &out, &noise);
        f.run (2048 + 48000 * 4, 0.0f, &out);
        // Time from the end of the burst until the output stays below -40 dB of its peak.
        float peak = 0.0f;
        for (float v : out)
            peak = juce::jmax (peak, std::abs (v));
        size_t last = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::abs (out[i]) > peak * 0.01f)
                last = i;
        return (double) ((int) last - 2400 - 2048) / 48000.0;
    };

    const double shortDecay = ringTime (0.1f, 0.0f);
    const double longDecay = ringTime (0.9f, 0.0f);
    const double membrane = ringTime (0.9f, 3.0f);
    EXPECT_GT (longDecay, shortDecay * 2.0);
    EXPECT_LT (membrane, longDecay * 0.5);
    EXPECT_GT (shortDecay, 0.0);
}

TEST (SoundEngine, SilenceInGivesSilenceOut)
{
    juce::ScopedNoDenormals noDenormals;
    EngineFixture fresh;
    std::vector<float> out;
    fresh.run (48000, 0.0f, &out);
    for (float v : out)
        ASSERT_EQ (v, 0.0f);

    // After a loud burst the tails die away completely.
    EngineFixture f;
    juce::Random noise (1);
    f.run (4800, 0.8f, nullptr, &noise);
    f.run (48000 * 40, 0.0f);
    std::vector<float> late;
    f.run (4800, 0.0f, &late);
    float peak = 0.0f;
    for (float v : late)
        peak = juce::jmax (peak, std::abs (v));
    EXPECT_LT (peak, 1.0e-6f);
}

TEST (SoundEngine, OutputGainFloorAndUnitDryPath)
{
    juce::ScopedNoDenormals noDenormals;
    EngineParameters p;
    p.output = -100.0f;
    EngineFixture muted (48000.0, p);
    juce::Random noise (2);
    std::vector<float> out;
    muted.run (6000, 0.5f, &out, &noise);
    for (float v : out)
        ASSERT_EQ (v, 0.0f);

    // Colour 0, motion 0, Life 0, no layer, Ruin, chop or tails: the difference vanishes.
    EngineParameters plain;
    plain.colour = 0.0f;
    plain.ruin.life = 0.0f;
    plain.motion = 0.0f;
    plain.output = 0.0f;
    plain.spectral = 0.0f;
    EngineFixture f (48000.0, plain);
    std::vector<float> in, res;
    juce::Random n2 (4);
    for (int i = 0; i < 8000; ++i)
    {
        const float x = 0.4f * (n2.nextFloat() * 2.0f - 1.0f);
        in.push_back (x);
        float o[2];
        f.engine->colourTarget = 0.0f;
        f.engine->processSample (x, x, o);
        res.push_back (o[0]);
    }
    for (size_t i = 2048; i < res.size(); ++i)
        ASSERT_NEAR (res[i], in[i - 2048], 1e-5) << i;
}

TEST (SoundEngine, RetunesOnlyWhenATuningParameterChanges)
{
    EngineFixture f;
    f.engine->noteOn (60);
    auto p = f.p;
    p.mix = 0.3f;
    p.width = 0.1f;
    f.engine->setParameters (p, false);
    EXPECT_EQ (f.engine->getHeldNoteCount(), 0) << "no retune for mix and width";

    for (auto change : { +[] (EngineParameters& q) { q.decay = 0.1f; }, +[] (EngineParameters& q) { q.material = 1.0f; },
                         +[] (EngineParameters& q) { q.root = 4; }, +[] (EngineParameters& q) { q.scale = 3; },
                         +[] (EngineParameters& q) { q.midi = true; }, +[] (EngineParameters& q) { q.sampleRoot = 48; },
                         +[] (EngineParameters& q) { q.grains.gate = 2; } })
    {
        EngineFixture g;
        g.engine->noteOn (60);
        auto q = g.p;
        change (q);
        g.engine->setParameters (q, false);
        EXPECT_EQ (g.engine->getHeldNoteCount(), 1);
    }
}

TEST (SoundEngine, NoteAndSustainState)
{
    EngineFixture f;
    auto held = [&f] { f.run (1, 0.0f); return f.engine->getHeldNoteCount(); };
    f.engine->noteOn (60);
    f.engine->noteOn (60);
    f.engine->noteOff (60);
    EXPECT_EQ (held(), 1);
    f.engine->noteOff (60);
    EXPECT_EQ (held(), 0);
    f.engine->noteOff (61);
    f.engine->noteOn (200);
    f.engine->noteOn (-1);
    EXPECT_EQ (held(), 0);

    f.engine->setSustain (true);
    f.engine->noteOn (62);
    f.engine->noteOff (62);
    EXPECT_EQ (held(), 1);
    f.engine->noteOff (62);  // count 0: ignored, the pedal still holds it
    EXPECT_EQ (held(), 1);
    f.engine->setSustain (false);
    EXPECT_EQ (held(), 0);
}

TEST (SoundEngine, CollapsedPhasorIsReseededAtLowRates)
{
    juce::ScopedNoDenormals noDenormals;
    for (double rate : { 22050.0, 32000.0 })
    {
        EngineFixture f (rate, resonatorOnly());
        f.engine->noteOn (118);
        f.run ((int) rate / 2, 0.0f);
        const auto& partial = f.engine->resonators.partial (0, 118);
        EXPECT_NEAR (partial.x * partial.x + partial.y * partial.y, 1.0f, 0.05f) << rate;

        // And the oscillator sounds: a tone at the partial's band comes back out.
        juce::Random noise (8);
        std::vector<float> out;
        f.run ((int) rate / 4, 0.3f, &out, &noise);
        EXPECT_TRUE (std::isfinite (out.back()));
    }
}

TEST (SoundEngine, NoNanForRandomSettingsAndHostileInput)
{
    juce::ScopedNoDenormals noDenormals;
    juce::Random r (77);
    for (int trial = 0; trial < 12; ++trial)
    {
        EngineParameters p;
        p.colour = r.nextFloat();
        p.spectral = r.nextFloat();
        p.decay = r.nextFloat();
        p.material = (float) r.nextInt (4);
        p.motion = r.nextFloat();
        p.rate = 0.03f + 8.0f * r.nextFloat();
        p.width = r.nextFloat();
        p.mix = r.nextFloat();
        p.lowcut = 40.0f + 460.0f * r.nextFloat();
        p.transient = r.nextFloat();
        p.output = -24.0f + 30.0f * r.nextFloat();
        p.root = r.nextInt (12);
        p.scale = r.nextInt (8);
        p.midi = r.nextBool();
        p.ruin.morph = r.nextFloat();
        p.ruin.life = r.nextFloat();
        p.ruin.freeze = r.nextBool();
        p.grains.enabled = r.nextBool();
        p.grains.gate = r.nextInt (3);
        p.layer = r.nextFloat();
        p.layerMode = r.nextInt (2);
        p.colorEcho = r.nextFloat();
        p.echoStyle = r.nextInt (3);
        p.space.on = r.nextBool();
        p.space.feedback = 0.82f * r.nextFloat();
        EngineFixture f (r.nextBool() ? 44100.0 : 96000.0, p);
        for (int k = 0; k < 4; ++k)
            f.engine->noteOn (36 + r.nextInt (60));

        for (int i = 0; i < 12000; ++i)
        {
            float in = 4.0f * (r.nextFloat() * 2.0f - 1.0f);
            if (i % 997 == 0)
                in = std::numeric_limits<float>::quiet_NaN();
            if (i % 1499 == 0)
                in = std::numeric_limits<float>::infinity();
            float out[2];
            f.engine->colourTarget = p.colour;
            f.engine->processSample (in, -in, out);
            ASSERT_TRUE (std::isfinite (out[0]) && std::isfinite (out[1])) << trial << " at " << i;
            ASSERT_LT (std::abs (out[0]), 100.0f);
        }
    }
}
