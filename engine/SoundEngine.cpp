/*
 * Sets up and steers the engine outside its per-sample path. prepare derives every rate-dependent
 * coefficient and smoother time; reset empties rings, followers and stages; setParameters turns a
 * snapshot into smoother targets and stage settings. The note handlers keep per-note counts and
 * flag the voicing for rebuilding. isAtRest and skipSilence form the idle path: once every ring,
 * follower, smoother and stage holds still, skipSilence advances only clocks, phases and ring
 * positions by a whole block and sets idle, which lets setParameters return early for an unchanged
 * snapshot.
 */
#include "SoundEngine.h"
#include "state/ParameterSet.h"
#include "dsp/support/RepeatedSteps.h"
#include "dsp/support/SampleRate.h"
#include <cmath>

namespace
{
float decibelsToGain (float dB) noexcept
{
    // -100 dB and below give exactly 0; 0 dB gives 1, -6 dB about 0.501.
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

/** The sample colour layer: a fixed grain cloud over the colour sample, placed and tuned by the
    layer's own parameters. */
GrainEngine::Parameters layerGrainSettings (const EngineParameters& p) noexcept
{
    GrainEngine::Parameters layer;
    // Runs only with a positive layer amount in mode 0. In mode 1, layerModeFade, which gates the
    // imprint filter, rises toward 1 instead.
    layer.enabled = p.layer > 0.0f && p.layerMode == 0;
    layer.freeze = false;
    layer.source = GrainEngine::sourceSample;
    layer.gate = GrainEngine::gateInput;
    layer.window = GrainEngine::windowHann;
    layer.seed = p.ruin.seed;
    layer.mix = 1.0f;
    layer.size = 120.0f;
    layer.density = 30.0f;
    layer.position = p.layerPosition;
    layer.spray = 0.3f;
    layer.pitch = p.layerTune;
    layer.spread = 0.75f;
    layer.reverse = 0.05f;
    layer.scan = 0.08f;
    return layer;
}
} // namespace

SoundEngine::SoundEngine()
{
    colourSmoothed = parameters.colour;
    colourTarget = parameters.colour;
    // Coefficients hold 48 kHz values until prepare, so an unprepared engine is still sane.
    prepare (sampleRate);
}

SoundEngine::~SoundEngine() = default;

float SoundEngine::multiplierForm (double seconds) const noexcept
{
    // Per-sample pole for a time constant: 0.040 s at 48 kHz gives exp(-1/1920), about 0.99948.
    // coefficientForm is one minus this, so 0.018 s gives about 0.00116.
    return (float) std::exp (-1.0 / (seconds * sampleRate));
}

float SoundEngine::coefficientForm (double seconds) const noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * sampleRate)));
}

void SoundEngine::prepare (double newSampleRate)
{
    controlsSteady = false;
    sampleRate = sanitisedSampleRate (newSampleRate);
    // The level match falls toward 1 in 18 ms but rises in 65 ms; isAtRest makes the same choice
    // when it tests the fixed point.
    levelMatchFall = coefficientForm (0.018);
    levelMatchRise = coefficientForm (0.065);

    colorEcho.prepare (sampleRate);
    space.prepare (sampleRate);
    chop.prepare (sampleRate);
    ambienceBed.prepare (sampleRate);
    monitor.prepare (sampleRate);

    macroCoefficient = coefficientForm (0.008);

    ruin.prepare (sampleRate);
    granular.prepare (sampleRate);
    layerGrains.prepare (sampleRate);
    imprint.prepare (sampleRate);

    layerModeFade.reset (sampleRate, 0.040);
    layerModeFade.setCurrentAndTargetValue (parameters.layerMode == 1 ? 1.0f : 0.0f);

    for (auto& h : harmony)
        h.prepare (sampleRate);

    // At 48 kHz, each echo buffer holds 100801 samples and the two taps sit 9000 and 13500 samples
    // back.
    for (auto& buffer : motionEcho)
        buffer.assign ((size_t) std::floor (2.1 * sampleRate) + 1, 0.0f);
    motionEchoDelay[0] = (int) std::floor (0.1875 * sampleRate);
    motionEchoDelay[1] = (int) std::floor (0.28125 * sampleRate);

    for (auto* s : { &mixLevel, &widthLevel, &outputGain, &prismLevel, &motionLevel, &activeLevel, &layerLevel })
        s->reset (sampleRate, 0.035);
    lowProtectCoefficient.reset (sampleRate, 0.020);
    attackProtect.reset (sampleRate, 0.020);
    colourCoefficient = 1.0 - std::exp (-1.0 / (0.009 * sampleRate));
    tableFade.reset (sampleRate, 0.018);
    wavePosition.reset (sampleRate, 0.022);
    wavePosition.setCurrentAndTargetValue (parameters.colorWavePosition);

    envelopeAttack = multiplierForm (0.0015);
    envelopeRelease = multiplierForm (0.040);
    holdDecay = multiplierForm (0.008);
    slowCoefficient = coefficientForm (0.010);
    gateAttack = coefficientForm (0.00025);
    gateRelease = coefficientForm (0.004);
    partialAttack = multiplierForm (0.002);
    energyCoefficient = multiplierForm (0.018);
    // Glide weights per sample: at 48 kHz, about 0.002 for tuning and 0.0015 for phase steps.
    tuneGlide = (float) (1.0 - std::exp (-96.0 / sampleRate));
    phaseGlide = (float) (1.0 - std::exp (-72.0 / sampleRate));

    // reset comes first. setParameters then recomputes every rate-dependent target with
    // fromPrepare, which also copies the colour into colourTarget, and the lines after it place
    // the smoothers on those targets so playback starts without ramps.
    reset();
    setParameters (parameters, true);

    colourSmoothed = parameters.colour;
    colourTarget = parameters.colour;
    lowProtectCoefficient.setCurrentAndTargetValue (lowProtectCoefficient.getTargetValue());
    attackProtect.setCurrentAndTargetValue (attackProtect.getTargetValue());
    mixLevel.setCurrentAndTargetValue (parameters.mix);
    widthLevel.setCurrentAndTargetValue (parameters.width);
    outputGain.setCurrentAndTargetValue (decibelsToGain (parameters.output));
    prismLevel.setCurrentAndTargetValue (parameters.spectral);
    motionLevel.setCurrentAndTargetValue (parameters.motion);
    activeLevel.setCurrentAndTargetValue (parameters.bypass ? 0.0f : 1.0f);
    layerLevel.setCurrentAndTargetValue (parameters.layer);
}

void SoundEngine::reset() noexcept
{
    controlsSteady = false;
    tableFade.setCurrentAndTargetValue (1.0f);
    tailLevel = 0.0f;
    // Both wavetables are dropped and phases count as invalid, so the next offered table fades in
    // over 18 ms and process first takes its phases from the phasors.
    colorFrames = previousColorFrames = nullptr;
    wavePhasesValid = false;

    resonators.clear();

    for (auto& rings : alignRings)
    {
        rings.low.fill (0.0f);
        rings.high.fill (0.0f);
        rings.ringSum.fill (0.0f);
        rings.oscSum.fill (0.0f);
    }
    keepRing.fill (1.0f);
    gateRing.fill (0.0f);
    for (int ch = 0; ch < 2; ++ch)
        lowSplit[ch] = motionEchoLow[ch] = 0.0f;

    noteCount.fill (0);
    sustained.fill (false);
    sustainPedal = false;

    ruin.reset();
    granular.reset();
    layerGrains.reset();
    envelopeRing.fill (0.0f);
    imprint.reset();
    colorEcho.reset();
    space.reset();
    chop.reset();
    ambienceBed.reset();

    glassLow[0] = glassLow[1] = 0.0f;
    monitor.reset();
    macroScan = macroGlass = macroBed = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        highEnergy[ch] = oscillatorEnergy[ch] = 0.0f;
    levelMatch = 1.0f;
    motionEchoWrite = 0;
    renormCounter = 0;
    ringIndex = 0;
    motionPhase = 0.0;
    inputEnvelope = 0.0f;
    slowPeak = transientGate = 0.0f;
    peakHold = 0.0f;

    for (auto& buffer : motionEcho)
        std::fill (buffer.begin(), buffer.end(), 0.0f);
    // Every ring and the motion echo now hold zeros only.
    quietRun = std::max ((std::int64_t) ringSize, (std::int64_t) motionEcho[0].size());
    idle = false;

    for (auto& h : harmony)
        h.reset (sampleRate);

    updateVoicing();
    resonators.snapToTargets();
}

void SoundEngine::setParameters (const EngineParameters& p, bool fromPrepare) noexcept
{
    controlsSteady = false;
    // Idle, nothing ran since the last call but skipSilence and the other per-block setters, and
    // none of them moves what these setters read or write: the same values again would set every
    // target to what it holds and recompute the same constants.
    if (idle && ! fromPrepare && ParameterSet::sameSnapshot (p, parameters))
        return;

    // Only these fields feed the voicing. They are compared before parameters is overwritten, and
    // a change rebuilds the voicing at the end.
    const bool dirty = p.root != parameters.root || p.scale != parameters.scale || p.midi != parameters.midi
                    || p.decay != parameters.decay || p.material != parameters.material
                    || p.sampleRoot != parameters.sampleRoot || p.grains.gate != parameters.grains.gate;

    parameters = p;
    ParameterSet::copyShared (parameters);

    const float t = p.transient;
    // Example: transient 0.5 gives (1 - 0.03125) · 0.96 = 0.93; 0 gives 0 and 1 gives 0.96.
    attackProtect.setTargetValue ((1.0f - std::pow (1.0f - t, 5.0f)) * 0.96f);

    colorEcho.setParameters (p.colorEcho, p.echoStyle, (int) p.material);

    space.setParameters (parameters.space);
    ruin.setParameters (parameters.ruin);
    granular.setParameters (parameters.grains);
    layerGrains.setParameters (layerGrainSettings (p));

    layerLevel.setTargetValue (p.layer);
    wavePosition.setTargetValue (p.colorWavePosition);

    // Outside prepare, colourTarget is the processor's to write, so a snapshot does not override
    // it.
    if (fromPrepare)
        colourTarget = p.colour;

    mixLevel.setTargetValue (p.mix);
    widthLevel.setTargetValue (p.width);
    prismLevel.setTargetValue (p.spectral);
    motionLevel.setTargetValue (p.motion);
    outputGain.setTargetValue (decibelsToGain (p.output));
    activeLevel.setTargetValue (p.bypass ? 0.0f : 1.0f);

    // One-pole coefficient for a cutoff of lowcut Hz: 120 Hz at 48 kHz gives about 0.0156.
    lowProtectCoefficient.setTargetValue ((float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * p.lowcut / sampleRate)));

    const int materialIndex = (int) p.material;
    const double m = materialIndex == 1 ? 0.55 : (materialIndex == 3 ? 0.3 : 1.0);
    // Release time is (decay · 0.2 + 0.022) s scaled by material: decay 0.5 with material 1 gives
    // 0.122 · 0.55 = 0.067 s.
    partialRelease = (float) std::exp (-1.0 / ((p.decay * 0.2 + 0.022) * m * sampleRate));

    if (dirty)
        updateVoicing();
}

void SoundEngine::setColorWaveTable (const ColorWaveBank::FrameList* frames) noexcept
{
    controlsSteady = false;
    // An empty list counts as no table, so it compares equal to a null pointer.
    if (frames != nullptr && frames->empty())
        frames = nullptr;
    if (frames == colorFrames)
        return;

    // A change during a fade drops the older previous table, and the fade restarts from 0.
    previousColorFrames = colorFrames;
    colorFrames = frames;
    tableFade.setCurrentAndTargetValue (0.0f);
    tableFade.setTargetValue (1.0f);
}

void SoundEngine::setAmbience (prism::DecodedSample* sample, float start, float level, float duck, float tone, float send) noexcept
{
    ambienceBed.setTargets (level, duck, tone, send);
    ambienceBed.setSample (sample, start);
}

void SoundEngine::setColourSample (prism::DecodedSample* sample) noexcept
{
    controlsSteady = false;
    granular.setSample (sample);
    layerGrains.setSample (sample);
    imprint.setSample (sample, parameters.layerPosition);
    // setParameters leaves layerModeFade alone, so a layer-mode change starts fading only here.
    layerModeFade.setTargetValue (parameters.layerMode == 1 ? 1.0f : 0.0f);
}

void SoundEngine::noteOn (int note) noexcept
{
    if (! juce::isPositiveAndBelow (note, 128))
        return;
    // Counts stack, so a note struck twice needs two noteOffs. A new strike clears its sustained
    // mark.
    noteCount[(size_t) note] += 1;
    sustained[(size_t) note] = false;
    voicingDirty = true;
}

void SoundEngine::noteOff (int note) noexcept
{
    // A noteOff without a held count is ignored, so counts never go below zero.
    if (! juce::isPositiveAndBelow (note, 128) || noteCount[(size_t) note] <= 0)
        return;
    noteCount[(size_t) note] -= 1;
    // With the pedal down, the note stays marked sustained after the key lifts.
    sustained[(size_t) note] = sustainPedal;
    voicingDirty = true;
}

void SoundEngine::setSustain (bool down) noexcept
{
    // Only lifting the pedal clears the sustained marks; pressing it just records the state.
    const bool released = sustainPedal && ! down;
    sustainPedal = down;
    if (released)
    {
        sustained.fill (false);
        voicingDirty = true;
    }
}

void SoundEngine::allNotesOff() noexcept
{
    noteCount.fill (0);
    sustained.fill (false);
    sustainPedal = false;
    voicingDirty = true;
}

void SoundEngine::setShortcuts (bool allowed) noexcept
{
    shortcutsAllowed = allowed;  // the resonator bank's, handed on in its context
    ShortcutSwitch* const stages[] = { &harmony[0], &harmony[1], &ruin, &granular, &layerGrains, &imprint,
                                       &colorEcho, &space, &chop, &ambienceBed, &monitor };
    for (auto* stage : stages)
        stage->allowShortcuts = allowed;
}

bool SoundEngine::anySmootherMoving() const noexcept
{
    for (const auto* smoother : { &mixLevel, &widthLevel, &outputGain, &prismLevel, &motionLevel, &activeLevel, &layerLevel,
                                  &lowProtectCoefficient, &attackProtect, &layerModeFade, &tableFade, &wavePosition })
        if (smoother->isSmoothing())
            return true;
    return false;
}

bool SoundEngine::isAtRest() const noexcept
{
    if (forceFullProcessing || ! shortcutsAllowed || voicingDirty)
        return false;

    // Every ring, the motion echo and the detector hold nothing but zeros.
    const auto echoLength = (std::int64_t) motionEcho[0].size();
    if (quietRun < std::max ((std::int64_t) ringSize, echoLength))
        return false;

    // Exactly zero, not merely small, since rest promises exactly zero output.
    for (int ch = 0; ch < 2; ++ch)
        if (lowSplit[ch] != 0.0f || motionEchoLow[ch] != 0.0f || highEnergy[ch] != 0.0f || oscillatorEnergy[ch] != 0.0f
            || glassLow[ch] != 0.0f)
            return false;
    if (peakHold != 0.0f || slowPeak != 0.0f || transientGate != 0.0f || inputEnvelope != 0.0f)
        return false;

    if (anySmootherMoving())
        return false;
    // The colour one-pole must have landed on its target, no old table may be fading out, and
    // phases must be valid exactly when a table is in use, as skipSilence leaves them.
    if (colourSmoothed != (double) colourTarget || previousColorFrames != nullptr
        || wavePhasesValid != (colorFrames != nullptr))
        return false;

    // The level match must sit on its fixed point: with no energy its target is exactly 1.
    {
        // Any levelMatch whose next step rounds to no change passes; 1 itself always does.
        const float next = levelMatch + (1.0f - levelMatch) * (levelMatch > 1.0f ? levelMatchFall : levelMatchRise);
        if (next != levelMatch)
            return false;
    }

    const bool midiHeld = heldNotes > 0;
    const float bedGain = juce::jlimit (0.0f, 2.0f, 1.0f + macroBed);
    if (! resonators.isAtRest() || ! harmony[0].isAtRest() || ! harmony[1].isAtRest())
        return false;
    if (! layerGrains.isAtRest (midiHeld) || ! granular.isAtRest (midiHeld) || ! ruin.isAtRest() || ! chop.isAtRest())
        return false;
    // The imprint filter counts only while its fade is above zero, the same condition skipSilence
    // uses.
    if (layerModeFade.getCurrentValue() > 0.0f && ! imprint.isAtRest())
        return false;
    return ambienceBed.isAtRest (bedGain) && colorEcho.isAtRest() && space.isAtRest() && monitor.isAtRest();
}

void SoundEngine::skipSilence (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    idle = true;

    const float wavePos = juce::jlimit (0.0f, 1.0f, wavePosition.getCurrentValue() + macroScan);
    resonators.skipSilence (numSamples, makeContext (wavePos));
    for (auto& h : harmony)
        h.skipSilence (numSamples);

    const bool midiHeld = heldNotes > 0;
    layerGrains.skipSilence (numSamples, midiHeld);
    if (layerModeFade.getCurrentValue() > 0.0f)
        imprint.skipSilence (numSamples);
    granular.skipSilence (numSamples, midiHeld);
    ruin.skipSilence (numSamples);
    chop.skipSilence (numSamples);
    ambienceBed.skipSilence (numSamples, juce::jlimit (0.0f, 2.0f, 1.0f + macroBed));
    colorEcho.skipSilence (numSamples);
    space.skipSilence (numSamples);
    monitor.skipSilence (numSamples, parameters.bypass);

    // The motion phase moves by one addition per sample, as processSample moves it.
    motionPhase = repeatedSteps::addWrapped (motionPhase, parameters.rate / sampleRate, numSamples,
                                             [] (double x) { return x >= 1.0 ? x - 1.0 : x; });

    // After a skip, phases count as valid whenever any table is in use, so the next process keeps
    // advancing them instead of re-reading the phasors.
    wavePhasesValid = colorFrames != nullptr || previousColorFrames != nullptr;
    // Sums are taken in 64 bits before the modulo so large counts cannot overflow: ringIndex 2000
    // plus 100 wraps to 52. renormCounter stays in step with the every-32-samples renormalise that
    // makeContext reads from it.
    ringIndex = (int) (((std::int64_t) ringIndex + numSamples) % ringSize);
    renormCounter = (int) (((std::int64_t) renormCounter + numSamples) % 32);
    motionEchoWrite = (int) (((std::int64_t) motionEchoWrite + numSamples) % (std::int64_t) motionEcho[0].size());
    quietRun += numSamples;
}
