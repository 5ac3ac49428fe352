// Cost of single modules, each fed the test signal on its own, sample by sample at 48 kHz.

#include "BenchSupport.h"
#include "dsp/ColorEcho.h"
#include "samples/ColorWaveBank.h"
#include "dsp/GrainEngine.h"
#include "dsp/ImprintFilter.h"
#include "dsp/ResonatorBank.h"
#include "dsp/RuinEngine.h"
#include "samples/SampleStore.h"
#include "SoundEngine.h"
#include "dsp/SpaceField.h"
#include "dsp/SpectralHarmony.h"
#include "kit/GeneratedSample.h"
#include "kit/TestSignal.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace bench
{
namespace
{
// Stores the run's accumulated output; because it is volatile, the compiler must keep the
// per-sample work that feeds it.
volatile float sink = 0.0f;

/** % of one core that perSample (left, right) costs over `seconds` of the signal. */
template <typename PerSample>
double costOf (const testkit::TestSignal& signal, double seconds, PerSample&& perSample)
{
    // Flushes denormals for the run, so decaying tails cost what they would on an audio thread
    // rather than the much slower subnormal arithmetic.
    juce::ScopedNoDenormals noDenormals;
    // A quarter second runs untimed first, so that first-touch and cache effects stay out of the
    // figure.
    const int warmUp = (int) (0.25 * sampleRate);
    const int n = (int) (seconds * sampleRate);
    float acc = 0.0f;
    for (int i = 0; i < warmUp; ++i)
        acc += perSample (signal.left[(size_t) (i % signal.length())], signal.right[(size_t) (i % signal.length())]);
    const double cpu0 = threadCpuSeconds();
    for (int i = 0; i < n; ++i)
    {
        // The timed run continues from where the warm-up stopped, not from the signal's start.
        const auto k = (size_t) ((warmUp + i) % signal.length());
        acc += perSample (signal.left[k], signal.right[k]);
    }
    const double cpu = threadCpuSeconds() - cpu0;
    sink = acc;
    // CPU time over audio time is the share of one core: 0.1 s of CPU for 2 s of signal gives 5 %.
    return 100.0 * cpu / seconds;
}

void row (const char* name, double percent)
{
    // The ns column is the cost of one stereo sample: at 48 kHz, 5 % gives 0.05 × 1e9 / 48000 ≈
    // 1042 ns.
    std::printf ("%-52s %8.2f %10.0f\n", name, percent, percent / 100.0 * 1.0e9 / sampleRate);
    std::fflush (stdout);
}

double resonatorCost (const testkit::TestSignal& signal, double seconds, int partials, bool wavetable, bool spans = false)
{
    auto bank = std::make_unique<ResonatorBank>();
    std::array<float, ResonatorBank::numPartials> freq {};
    // Any count at or above the bank's size fills every partial with MIDI notes 0 upwards, each at
    // 440 · 2^((n − 69) / 12).
    if (partials >= ResonatorBank::numPartials)
    {
        // A 128-note MIDI chord: every partial of the bank in use.
        for (int n = 0; n < ResonatorBank::numPartials; ++n)
            freq[(size_t) n] = (float) (440.0 * std::pow (2.0, (n - 69) / 12.0));
    }
    else
    {
        // The scale voicing: natural minor from C3 upwards.
        static constexpr int minor[] = { 0, 2, 3, 5, 7, 8, 10 };
        // Walks MIDI notes from 48 and keeps those whose pitch class is in the scale. Each note
        // matches at most one step, so 32 partials take four octaves of seven notes and then four
        // more.
        int count = 0;
        for (int n = 48; count < partials; ++n)
            for (int step : minor)
                if (n % 12 == step && count < partials)
                    freq[(size_t) count++] = (float) (440.0 * std::pow (2.0, (n - 69) / 12.0));
    }
    // Gain 1/√partials keeps the summed level comparable across counts: 32 partials give about
    // 0.177 and 128 about 0.088.
    bank->tune (freq.data(), 1.0f / std::sqrt ((float) partials), 0, 0.55f, sampleRate);
    bank->snapToTargets();

    ResonatorBank::Context context;
    // Both glides are one-pole coefficients 1 − e^(−rate/fs): time constants of 1/96 s (about 10.4
    // ms) for tuning and 1/72 s (about 13.9 ms) for phase.
    context.tuneGlide = (float) (1.0 - std::exp (-96.0 / sampleRate));
    context.phaseGlide = (float) (1.0 - std::exp (-72.0 / sampleRate));
    // The attack has a 2 ms time constant, which gives e^(−1/96) ≈ 0.990 at 48 kHz.
    context.attack = (float) std::exp (-1.0 / (0.002 * sampleRate));
    // The release time constant is 0.55 · 0.2 + 0.022 = 0.132 s. Its 0.55 is the same figure
    // passed to tune above.
    context.release = (float) std::exp (-1.0 / ((0.55 * 0.2 + 0.022) * sampleRate));
    if (wavetable)
    {
        context.hasTable = true;
        // The wavetable case takes the built-in prism-saw frames at position 0.3.
        context.newPair = ColorWaveBank::framePairAt (ColorWaveBank::builtInWaves (ColorWaveBank::prismSaw), 0.3f);
    }
    int counter = 0;
    if (spans)
    {
        // Spans of 32 samples from a renormalise point, as the engine cuts them; the sums of a
        // span are returned on its last sample.
        float spanLeft[32], spanRight[32];
        ResonatorBank::Output outLeft[32], outRight[32];
        // Buffers the input and returns 0 until 32 samples are held. The 32nd call processes them
        // all at once, so the timed cost lumps into every 32nd sample.
        return costOf (signal, seconds, [&] (float l, float r) {
            spanLeft[counter] = l;
            spanRight[counter] = r;
            counter = (counter + 1) % 32;
            if (counter != 0)
                return 0.0f;
            context.renormalise = true;
            bank->processSpan (spanLeft, spanRight, 32, context, outLeft, outRight);
            // Wave phases count as valid only after the first processed span, and only when a
            // table is in use.
            context.wavePhasesValid = context.hasTable;
            float acc = 0.0f;
            for (int k = 0; k < 32; ++k)
                acc += outLeft[k].ringSum + outLeft[k].oscSum + outRight[k].ringSum + outRight[k].oscSum;
            return acc;
        });
    }
    return costOf (signal, seconds, [&] (float l, float r) {
        // The per-sample path also renormalises on every 32nd sample, so it does the same
        // renormalising work as the span path.
        context.renormalise = counter == 0;
        counter = (counter + 1) % 32;
        // Channel 0 carries the left input and channel 1 the right, through the same bank and
        // context.
        const auto a = bank->process (0, l, context);
        const auto b = bank->process (1, r, context);
        context.wavePhasesValid = context.hasTable;
        return a.ringSum + a.oscSum + b.ringSum + b.oscSum;
    });
}
} // namespace

void printModuleCosts (double seconds)
{
    // A 20 s signal: longer runs wrap around it.
    const testkit::TestSignal signal (20.0);
    prism::SampleStore store;
    // If the generated sample is refused, nothing is measured and no rows are printed.
    if (! store.restoreFromBlob (testkit::generatedSampleText (4.0, 77), "bench colour"))
    {
        std::fprintf (stderr, "the generated colour sample was refused\n");
        return;
    }
    // The sample is taken once here and handed to the grain and imprint runs. The store's
    // endAudioBlock at the end follows every run.
    auto* sample = store.acquireForAudio();

    std::printf ("each module alone on %.0f s of the test signal, both channels, 48 kHz\n", seconds);
    std::printf ("%-52s %8s %10s\n", "module", "core %", "ns/sample");

    row ("resonator bank, 32 partials x 2 ch (sine)", resonatorCost (signal, seconds, 32, false));
    row ("resonator bank, 32 partials x 2 ch (wavetable)", resonatorCost (signal, seconds, 32, true));
    row ("resonator bank, 32 partials x 2 ch (sine, spans of 32)", resonatorCost (signal, seconds, 32, false, true));
    row ("resonator bank, 128 partials x 2 ch (sine)", resonatorCost (signal, seconds, 128, false));
    row ("resonator bank, 128 partials x 2 ch (sine, spans of 32)", resonatorCost (signal, seconds, 128, false, true));
    row ("resonator bank, 128 partials x 2 ch (wavetable)", resonatorCost (signal, seconds, 128, true));

    {
        auto harmony = std::make_unique<std::array<SpectralHarmony, 2>>();
        // Pitch classes 0, 2, 3, 5, 7, 8 and 10 are set: the same natural minor as the resonator's
        // scale voicing.
        const bool minor[12] = { true, false, true, true, false, true, false, true, true, false, true, false };
        for (auto& h : *harmony)
        {
            h.prepare (sampleRate);
            h.setMask (minor);
        }
        row ("spectral harmony x 2 ch (2048-point frame / 512)", costOf (signal, seconds, [&] (float l, float r) {
                 return (*harmony)[0].pushSample (l) + (*harmony)[1].pushSample (r);
             }));
    }

    // Each source gets a fresh engine, so the live and sample runs share no grain state.
    for (int source : { (int) GrainEngine::sourceLive, (int) GrainEngine::sourceSample })
    {
        auto grains = std::make_unique<GrainEngine>();
        grains->prepare (sampleRate);
        GrainEngine::Parameters gp;
        gp.enabled = true;
        gp.gate = GrainEngine::gateDrone;
        gp.source = source;
        gp.mix = 1.0f;
        gp.size = 400.0f;
        gp.density = 90.0f;
        grains->setParameters (gp);
        grains->setSample (sample);
        const double cost = costOf (signal, seconds, [&] (float l, float r) {
            const auto out = grains->process (l, r, 0.3f, false);
            return out.left + out.right;
        });
        row (source == GrainEngine::sourceLive ? "grains, full density 90/s x 400 ms, live"
                                               : "grains, full density 90/s x 400 ms, sample",
             cost);
        // Resets the engine before it is destroyed at the end of the iteration.
        grains->reset();
    }

    {
        auto imprint = std::make_unique<ImprintFilter>();
        imprint->prepare (sampleRate);
        imprint->setSample (sample, 0.15f);
        const double cost = costOf (signal, seconds, [&] (float l, float r) {
            const auto out = imprint->process (l, r);
            return out.first + out.second;
        });
        char name[96];
        // The label shows the tap count the filter settled on for this sample.
        std::snprintf (name, sizeof (name), "imprint filter, %d taps x 2 ch", imprint->getLength());
        row (name, cost);
    }

    // Room and pattern are the indices given to SpaceField::Settings. The case's name names them
    // for the table.
    struct SpaceCase { const char* name; int room, pattern; };
    for (const auto& c : { SpaceCase { "space field, Hall / Ping Pong (defaults)", 1, 1 },
                           SpaceCase { "space field, Shimmer / Orbit", 5, 4 },
                           SpaceCase { "space field, Afterquenra / Reverse", 4, 5 } })
    {
        auto space = std::make_unique<SpaceField>();
        space->prepare (sampleRate);
        SpaceField::Settings s;
        s.on = 1;
        s.room = c.room;
        s.pattern = c.pattern;
        space->setParameters (s);
        row (c.name, costOf (signal, seconds, [&] (float l, float r) {
                 const auto out = space->process (l, r);
                 return out.left + out.right;
             }));
    }

    {
        auto ruin = std::make_unique<RuinEngine>();
        ruin->prepare (sampleRate);
        RuinEngine::Parameters rp;
        rp.morph = 1.0f;
        rp.life = 1.0f;
        ruin->setParameters (rp);
        // The tempo comes from the benchmark's shared settings.
        ruin->setTempo (tempo, 0.0, true, true);
        row ("Ruin, morph 1, life 1", costOf (signal, seconds, [&] (float l, float r) {
                 const auto out = ruin->process (l, r, 0.3f);
                 return out.left + out.right;
             }));
    }

    {
        auto echo = std::make_unique<ColorEcho>();
        echo->prepare (sampleRate);
        // The first argument is the amount of 1 named in the row's label.
        echo->setParameters (1.0f, 0, 0);
        row ("colour echo, amount 1", costOf (signal, seconds, [&] (float l, float r) {
                 const auto out = echo->process (l, r);
                 return out.first + out.second;
             }));
    }

    {
        // The whole chain at its defaults, for scale (no processor, no per-block work).
        auto engine = std::make_unique<SoundEngine>();
        engine->prepare (sampleRate);
        // One stereo sample through the whole engine at its defaults, with no other module set up.
        row ("whole engine, defaults (SoundEngine::processSample)", costOf (signal, seconds, [&] (float l, float r) {
                 float out[2];
                 engine->processSample (l, r, out);
                 return out[0] + out[1];
             }));
    }

    store.endAudioBlock();
}
} // namespace bench
