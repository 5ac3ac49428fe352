#include <gtest/gtest.h>
#include "SoundEngine.h"
#include <cstring>
#include <memory>

namespace
{
std::uint32_t bitsOf (float f)
{
    std::uint32_t b;
    std::memcpy (&b, &f, sizeof (b));
    return b;
}

// One engine sample by sample (the macros glided before each sample, as a host loop would),
// one in spans cut at random lengths and at every change; both see the same changes at the same
// sample.
struct Twins
{
    explicit Twins (const EngineParameters& params, double rate) : p (params)
    {
        for (auto* e : { single.get(), spans.get() })
        {
            e->setParameters (p, true);
            e->prepare (rate);
        }
    }

    void change (const std::function<void (SoundEngine&)>& edit)
    {
        edit (*single);
        edit (*spans);
    }

    void setMacros (float scan, float glass, float bed)
    {
        macro[0] = scan;
        macro[1] = glass;
        macro[2] = bed;
        spans->setMacroTargets (scan, glass, bed);
    }

    // numSamples of input (noise at level, or silence), compared sample for sample.
    void run (int numSamples, float level, juce::Random& cuts, juce::Random& noise)
    {
        std::vector<float> inL ((size_t) numSamples), inR ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            inL[(size_t) i] = level * (noise.nextFloat() * 2.0f - 1.0f);
            inR[(size_t) i] = level * (noise.nextFloat() * 2.0f - 1.0f);
        }

        for (int i = 0; i < numSamples;)
        {
            const int length = std::min (numSamples - i, 1 + cuts.nextInt (SoundEngine::maxSpan));
            float outL[SoundEngine::maxSpan], outR[SoundEngine::maxSpan];
            spans->processSpan (inL.data() + i, inR.data() + i, outL, outR, length);
            for (int k = 0; k < length; ++k)
            {
                single->macroScan += (macro[0] - single->macroScan) * single->macroCoefficient;
                single->macroGlass += (macro[1] - single->macroGlass) * single->macroCoefficient;
                single->macroBed += (macro[2] - single->macroBed) * single->macroCoefficient;
                float out[2];
                single->processSample (inL[(size_t) (i + k)], inR[(size_t) (i + k)], out);
                ASSERT_EQ (bitsOf (out[0]), bitsOf (outL[k])) << "sample " << processed + i + k;
                ASSERT_EQ (bitsOf (out[1]), bitsOf (outR[k])) << "sample " << processed + i + k;
            }
            i += length;
        }
        processed += numSamples;
        ASSERT_EQ (bitsOf (single->tailLevel), bitsOf (spans->tailLevel));
        ASSERT_EQ (bitsOf (single->inputEnvelope), bitsOf (spans->inputEnvelope));
        ASSERT_EQ (bitsOf (single->macroScan), bitsOf (spans->macroScan));
    }

    EngineParameters p;
    std::unique_ptr<SoundEngine> single = std::make_unique<SoundEngine>();
    std::unique_ptr<SoundEngine> spans = std::make_unique<SoundEngine>();
    float macro[3] {};
    int processed = 0;
};
} // namespace

// Spans run the engine stage by stage; every output sample must be the one sample-by-sample
// processing gives, through wavetable changes and fades, a moving wave position and macros, MIDI
// notes, parameter ramps, the space field, grains and silence long enough to rest.
TEST (SpanProcessing, SpansGiveTheSamplesOfSampleBySampleProcessing)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { const char* name; double rate; bool shortcuts; };
    for (const auto& c : { Case { "48 kHz", 48000.0, true }, Case { "44.1 kHz, forced full", 44100.0, false },
                           Case { "96 kHz", 96000.0, true } })
    {
        SCOPED_TRACE (c.name);
        EngineParameters p;
        p.midi = true;
        p.grains.enabled = true;
        p.space.on = true;
        p.colorEcho = 0.4f;
        p.ruin.life = 0.3f;
        p.ruin.morph = 0.4f;
        Twins t (p, c.rate);
        t.change ([&] (SoundEngine& e) { e.forceFullProcessing = ! c.shortcuts; });
        juce::Random cuts (7), noise (11);

        t.run (3000, 0.3f, cuts, noise);
        t.change ([] (SoundEngine& e) { e.setColorWaveTable (ColorWaveBank::builtInWaves (ColorWaveBank::velvet)); });
        t.run (2500, 0.3f, cuts, noise);
        t.setMacros (0.6f, 0.3f, -0.2f);
        t.run (2000, 0.2f, cuts, noise);

        auto q = p;
        q.colorWavePosition = 0.8f;
        q.mix = 0.5f;
        q.width = 0.2f;
        q.motion = 0.6f;
        t.change ([&] (SoundEngine& e) {
            e.setParameters (q, false);
            e.noteOn (60);
            e.noteOn (67);
        });
        t.run (1500, 0.25f, cuts, noise);
        t.change ([] (SoundEngine& e) { e.setColorWaveTable (ColorWaveBank::builtInWaves (ColorWaveBank::prismSaw)); });
        t.run (1200, 0.25f, cuts, noise);
        t.change ([] (SoundEngine& e) {
            e.noteOff (60);
            e.setColorWaveTable (nullptr);
        });
        t.setMacros (0.0f, 0.0f, 0.0f);
        t.run (2000, 0.1f, cuts, noise);

        // A long silence, then signal again.
        t.run (48000, 0.0f, cuts, noise);
        t.run (2000, 0.3f, cuts, noise);
    }
}
