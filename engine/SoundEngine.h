#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/AmbienceBed.h"
#include "dsp/ChopEngine.h"
#include "dsp/ColorEcho.h"
#include "samples/ColorWaveBank.h"
#include "EngineParameters.h"
#include "dsp/GrainEngine.h"
#include "dsp/ImprintFilter.h"
#include "dsp/MonitorStage.h"
#include "dsp/ResonatorBank.h"
#include "dsp/RuinEngine.h"
#include "dsp/SpaceField.h"
#include "dsp/SpectralHarmony.h"
#include <array>
#include <vector>

/** The whole signal-processing engine: keeps the low band and the attack of the input and rebuilds
    the upper band. Works with a fixed latency of 2048 samples; every path is aligned through rings.
    Large: lives inside the processor, never on the stack. Audio thread only. */
class SoundEngine
{
public:
    static constexpr int latency = 2048;
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    SoundEngine();
    ~SoundEngine();

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (const EngineParameters& p, bool fromPrepare) noexcept;

    void noteOn (int note) noexcept;
    void noteOff (int note) noexcept;
    void setSustain (bool down) noexcept;
    void allNotesOff() noexcept;
    int getHeldNoteCount() const noexcept { return heldNotes; }

    void processSample (float inLeft, float inRight, float out[2]) noexcept;

    /** The longest span processSpan takes. */
    static constexpr int maxSpan = 32;
    /** numSamples (1..maxSpan) samples, the same as that many processSample calls, each preceded
        by one glide step of the performance macros toward the targets of setMacroTargets. Runs
        stage by stage over the span, so the saturators and the resonator bank work on several
        samples at once. The inputs may alias each other, not the outputs. */
    void processSpan (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;
    /** Where the performance macros glide during processSpan (one-pole, macroCoefficient). */
    void setMacroTargets (float scan, float glass, float bed) noexcept
    {
        macroTarget[0] = scan;
        macroTarget[1] = glass;
        macroTarget[2] = bed;
    }
    void updateVoicing() noexcept;

    const EngineParameters& currentParameters() const noexcept { return parameters; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::array<bool, 12>& getPitchClassMask() const noexcept { return pitchClassMask; }

    // Written by the processor.
    float colourTarget = 0.94f;
    float macroScan = 0, macroGlass = 0, macroBed = 0;
    float macroCoefficient = 0;
    float cutPunch = 1, cutGlass = 1, cutTear = 1;

    // Read by the processor after each block.
    float inputEnvelope = 0;
    float tailLevel = 0;

    /** Tests and benchmarks: every stage runs on every sample; the idle path never engages. */
    bool forceFullProcessing = false;
    /** True when the last block was skipped by skipSilence. */
    bool isIdle() const noexcept { return idle; }

    /** Every stage at rest: a block of exactly zero input (no MIDI, no parameter moving) would
        give exactly zero output and change nothing but what skipSilence advances. Checked once
        per block after the block's setters have run; false under forceFullProcessing. */
    bool isAtRest() const noexcept;
    /** Instead of numSamples calls of processSample with zero input, while isAtRest: advances
        every clock, phase and ring position exactly as those samples would. */
    void skipSilence (int numSamples) noexcept;

    /** Offers the colour wavetable (null or empty: plain sine); a change cross-fades over 18 ms. */
    void setColorWaveTable (const ColorWaveBank::FrameList* frames) noexcept;
    bool isColorWaveFading() const noexcept { return tableFade.isSmoothing(); }

    /** Targets and sample of the ambience bed, once per block. */
    void setAmbience (prism::DecodedSample* sample, float start, float level, float duck, float tone, float send) noexcept;
    /** The colour sample for both grain engines and the imprint filter, once per block. */
    void setColourSample (prism::DecodedSample* sample) noexcept;
    void setMonitorMode (int mode) noexcept { monitor.setMode (mode); }
    int ambienceStatus() const noexcept { return ambienceBed.status (parameters.bypass, parameters.space.on, tailLevel); }

    ResonatorBank resonators;
    SpectralHarmony harmony[2];
    RuinEngine ruin;
    GrainEngine granular;
    GrainEngine layerGrains;
    ImprintFilter imprint;
    ColorEcho colorEcho;
    SpaceField space;
    ChopEngine chop;
    AmbienceBed ambienceBed;
    MonitorStage monitor;

    const ColorWaveBank::FrameList* glassFrames = nullptr;

    /** The voicing's outputs that other modules pick up. */
    struct Voicing
    {
        std::array<float, ResonatorBank::numPartials> frequencies {};
        int partialCount = 0;
        std::array<float, 4> echoRatios { 1, 1, 1, 1 };
        std::array<int, 128> layerChord {};
        int layerChordCount = 0;
        std::array<int, 128> grainChord {};
        int grainChordCount = 0;
        bool grainChordEnabled = false;
    };
    const Voicing& getVoicing() const noexcept { return voicing; }

private:
    static constexpr int ringSize = latency;

    static float nextRingAt (std::array<float, ringSize>& ring, std::size_t index, float value) noexcept
    {
        const float delayed = ring[index];
        ring[index] = value;
        return delayed;
    }

    [[gnu::always_inline]] ResonatorBank::Context makeContext (float wavePos) const noexcept;
    // A span that neither crosses a renormalise point (every 32 samples) nor the rings' end.
    void runSpan (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                  bool glideMacros) noexcept;
    void setShortcuts (bool allowed) noexcept;


    float multiplierForm (double seconds) const noexcept;
    float coefficientForm (double seconds) const noexcept;

    Voicing voicing;
    float glassLow[2] {};
    const ColorWaveBank::FrameList* colorFrames = nullptr;
    const ColorWaveBank::FrameList* previousColorFrames = nullptr;

    Smoothed layerModeFade, tableFade, wavePosition;

    struct AlignRings
    {
        std::array<float, ringSize> low {}, high {}, ringSum {}, oscSum {};
    };
    std::array<AlignRings, 2> alignRings {};
    std::array<float, ringSize> keepRing {}, gateRing {}, envelopeRing {};

    std::vector<float> motionEcho[2];
    int motionEchoDelay[2] {};
    float lowSplit[2] {}, motionEchoLow[2] {}, highEnergy[2] {}, oscillatorEnergy[2] {};
    float levelMatch = 1, levelMatchFall = 0, levelMatchRise = 0;

    std::array<std::int32_t, 128> noteCount {};
    std::array<bool, 128> sustained {};
    std::array<bool, 12> pitchClassMask {};

    Smoothed mixLevel, widthLevel, outputGain, prismLevel, motionLevel, activeLevel, layerLevel;
    Smoothed lowProtectCoefficient, attackProtect;

    // The smoothed controls of one sample. Targets change only in the per-block setters, so once no
    // smoother moves, every later sample until the next setter reads the same values: they are kept
    // here instead of asking twelve smoothers on every sample.
    struct Controls
    {
        float attackProtect, active, mix, lowCoefficient, width, gain, prism, motion, wavePosition, tableFade, layer, layerModeFade;
    };
    Controls steadyControls {};

    // One span's per-sample values between its stages; channel pairs interleaved ([2 * k + ch]),
    // so the saturators of a stage run over the whole span at once.
    static constexpr int spanPairs = 2 * maxSpan;
    static_assert (maxSpan <= ResonatorBank::maxSpan, "the bank takes a whole span at once");
    static_assert (spanPairs % 8 == 0, "tanhSpan works in groups of eight");
    struct Span
    {
        Controls controls[maxSpan];
        ResonatorBank::Context context[maxSpan];
        ResonatorBank::Output bank[2][maxSpan];
        float exc[2][maxSpan], colour[2][maxSpan], grains[2][maxSpan];
        float keep[maxSpan], gate[maxSpan], envelope[maxSpan], colourCurve[maxSpan], phase[maxSpan];
        float macroGlass[maxSpan], macroBed[maxSpan], written[maxSpan];
        float low[spanPairs], high[spanPairs];
        float d0[spanPairs], d1[spanPairs], d3[spanPairs], dry[spanPairs], harm[spanPairs];
        float upper[spanPairs], echo[spanPairs], U[spanPairs];
        // Rounded up to whole groups of eight by fastmath::tanhSpan: spanPairs is a multiple of 8.
        float sat[spanPairs];
    };
    Span span {};
    float macroTarget[3] {};
    bool controlsSteady = false;
    Controls nextControls() noexcept;
    bool anySmootherMoving() const noexcept;

    // The steps of runSpan, in their order.
    struct ContextRun
    {
        bool steady = true;
        float firstWavePos = 0.0f;
        const ColorWaveBank::FrameList* firstPrevious = nullptr;
    };
    struct Tails
    {
        float bed[2], echo[2], space[2];
    };
    void beginSpan() noexcept;
    bool readInput (const float* inLeft, const float* inRight, int n, bool glideMacros) noexcept;
    [[gnu::always_inline]] void followTransient (float a) noexcept;
    [[gnu::always_inline]] const Controls& stepControls (int k) noexcept;
    [[gnu::always_inline]] void stepColourAndMotion (int k, bool glideMacros) noexcept;
    [[gnu::always_inline]] void placeContext (int k, float wavePos, ContextRun& run) noexcept;
    [[gnu::always_inline]] void splitBand (int k, const float in[2], float lowCoefficient) noexcept;
    void runResonators (int n, bool contextSteady) noexcept;
    void alignAndHarmonise (int n) noexcept;
    [[gnu::always_inline]] void matchLevel() noexcept;
    [[gnu::always_inline]] int echoWriteAt (int k) const noexcept;
    void rebuildUpperBand (int n) noexcept;
    void echoMotion (int n) noexcept;
    void addColourAndGrains (int n) noexcept;
    [[gnu::always_inline]] void finishSample (int k, float& outLeft, float& outRight) noexcept;
    [[gnu::always_inline]] void shapeCut (int k, const ChopEngine::Frame& cut, const float R[2], float S[2], float C[2]) noexcept;
    [[gnu::always_inline]] Tails runTails (int k, const float C[2], const float* dry) noexcept;
    [[gnu::always_inline]] void mixChopped (int k, const ChopEngine::Frame& cut, const float S[2], const float tail[2],
                                            const float bed[2], float spread, float out[2]) noexcept;
    void advancePositions (int n) noexcept;

    EngineParameters parameters;

    double sampleRate = 48000.0;
    double motionPhase = 0.0;
    double colourSmoothed = 0.94;
    double colourCoefficient = 0.0;

    float envelopeAttack = 0, envelopeRelease = 0;
    float partialAttack = 0, partialRelease = 0;
    float energyCoefficient = 0;
    float tuneGlide = 0, phaseGlide = 0;

    float peakHold = 0, slowPeak = 0, transientGate = 0;
    float holdDecay = 0, slowCoefficient = 0, gateAttack = 0, gateRelease = 0;

    std::int32_t ringIndex = 0, motionEchoWrite = 0, renormCounter = 0;
    bool sustainPedal = false;
    std::int32_t heldNotes = 0;
    bool voicingDirty = false;
    bool wavePhasesValid = false;
    bool idle = false;
    bool shortcutsAllowed = true;
    // Consecutive samples in which every ring, the motion echo and the detector wrote exact zeros.
    std::int64_t quietRun = 0;
};

// Inlined into processSample: made on every sample, the call and copy of the context cost more
// than filling it.
inline ResonatorBank::Context SoundEngine::makeContext (float wavePos) const noexcept
{
    ResonatorBank::Context context;
    context.tuneGlide = tuneGlide;
    context.phaseGlide = phaseGlide;
    context.attack = partialAttack;
    context.release = partialRelease;
    context.renormalise = renormCounter == 0;
    context.hasTable = colorFrames != nullptr || previousColorFrames != nullptr;
    context.wavePhasesValid = wavePhasesValid;
    context.fade = tableFade.getCurrentValue();
    context.newPair = ColorWaveBank::framePairAt (colorFrames, wavePos);
    context.oldPair = ColorWaveBank::framePairAt (previousColorFrames, wavePos);
    context.allowRest = shortcutsAllowed;
    return context;
}
