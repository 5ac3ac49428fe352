#include "KorvelQuenraProcessor.h"
#include "KorvelQuenraEditor.h"
#include "SampleRate.h"
#include "PluginState.h"
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/** Every sample compares equal to zero; allBitsClear tells whether every one is +0 already. */
bool isSilent (const float* samples, int count, bool& allBitsClear) noexcept
{
    const auto compared = [] (const float* x, int n) {
        for (int i = 0; i < n; ++i)
            if (x[i] != 0.0f)
                return false;
        return true;
    };
    // Runs of samples ORed as bits, which vectorises where a compare with an early exit does
    // not. Only +0 and -0 leave no bit below the sign; a run holding anything else is decided
    // by the compare itself, so a denormal counts exactly as the compare counts it.
    std::uint32_t anyBits = 0;
    const auto bitsBelowSign = [&anyBits] (const float* x, int n) {
        std::uint32_t bits = 0;
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t b;
            std::memcpy (&b, x + i, sizeof (b));
            bits |= b;
        }
        anyBits |= bits;
        return (bits << 1) != 0;
    };
    allBitsClear = false;
    constexpr int run = 64;
    int start = 0;
    for (; start + run <= count; start += run)
        if (bitsBelowSign (samples + start, run) && ! compared (samples + start, run))
            return false;
    if (bitsBelowSign (samples + start, count - start) && ! compared (samples + start, count - start))
        return false;
    allBitsClear = anyBits == 0;
    return true;
}

/** A one-pole step from value towards target that would leave value as it is. */
bool settles (float value, float target, float coefficient) noexcept
{
    return value + (target - value) * coefficient == value;
}

const juce::MidiBuffer noEvents;
}

KorvelQuenraProcessor::KorvelQuenraProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("KORVEL_QUENRA"), layout())
{
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        rawParameters[i] = parameters.getRawParameterValue (ParameterSet::id (i));
        const auto* prm = parameters.getParameter (ParameterSet::id (i));
        const auto& range = prm->getNormalisableRange();
        rawRanges[i] = { range.start, range.end, prm->convertFrom0to1 (prm->getDefaultValue()) };
    }

    // Build the built-in tables now, not on the audio thread's first request.
    ColorWaveBank::builtInWaves (0);
    ColorWaveBank::builtInWaves (1);
    setLatencySamples (latencySamples);
}

KorvelQuenraProcessor::~KorvelQuenraProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout KorvelQuenraProcessor::layout()
{
    return ParameterSet::createLayout();
}

const juce::String KorvelQuenraProcessor::getName() const { return "Korvel Quenra Free"; }

EngineParameters KorvelQuenraProcessor::readParameters() const noexcept
{
    return ParameterSet::readSnapshot (rawParameters);
}

EngineParameters& KorvelQuenraProcessor::readParameters (EngineParameters& out) const noexcept
{
    out = readParameters();
    return out;
}

void KorvelQuenraProcessor::setParameterFromUi (const juce::String& parameterId, float plainValue)
{
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    parameter->endChangeGesture();
}

void KorvelQuenraProcessor::prepareToPlay (double sampleRate, int)
{
    const double rate = sanitisedSampleRate (sampleRate);
    engine.setParameters (readParameters(), true);
    engine.prepare (rate);
    gestures.prepare (rate);
    blockMidi.ensureSize (midiReserveBytes + keyboardReserveBytes);
    keyboardState.reset();
    prepared = true;
}

void KorvelQuenraProcessor::releaseResources() {}

void KorvelQuenraProcessor::reset()
{
    engine.reset();
    chopStep = -1;
    chopFlash = 0.0f;
    keyboardState.reset();
}

void KorvelQuenraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockInternal (buffer, midi, false, true);
}

void KorvelQuenraProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockInternal (buffer, midi, true, true);
}

void KorvelQuenraProcessor::handleMidi (const juce::MidiMessage& m) noexcept
{
    if (m.isNoteOn())
        engine.noteOn (m.getNoteNumber());
    else if (m.isNoteOff())
        engine.noteOff (m.getNoteNumber());
    else if (m.isAllNotesOff() || m.isAllSoundOff())
        engine.allNotesOff();
    else if (m.isController() && m.getControllerNumber() == 64)
        engine.setSustain (m.getControllerValue() >= 64);
}

void KorvelQuenraProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                  bool bypassed, bool updateKeyboard)
{
    juce::ScopedNoDenormals noDenormals;

    if (! prepared.load())
    {
        // Nothing is sized yet: answer with silence and drop the events.
        buffer.clear();
        midi.clear();
        return;
    }

    auto p = blockSnapshot.read (rawParameters);
    p.bypass = p.bypass || bypassed;
    engine.setParameters (p, false);

    double bpm = 140.0, ppq = 0.0;
    bool hasPpq = false, playing = false;
    if (auto* head = getPlayHead())
    {
        if (auto position = head->getPosition())
        {
            if (auto hostBpm = position->getBpm(); hostBpm && std::isfinite (*hostBpm) && *hostBpm > 0.0)
                bpm = *hostBpm;
            if (auto hostPpq = position->getPpqPosition())
            {
                ppq = *hostPpq;
                hasPpq = true;
            }
            playing = position->getIsPlaying();
            // Ruin hears the position of the audio it is processing, one latency behind the host.
            engine.ruin.setTempo (bpm, ppq - ((double) latencySamples / engine.getSampleRate()) * bpm / 60.0, hasPpq, playing);
        }
    }
    const bool running = playing && hasPpq;
    const bool positionValid = running && std::isfinite (ppq);

    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();

    float peakIn = 0.0f, peakOut = 0.0f;

    if (c > 0)
    {
        using P = ParameterSet::Index;
        ChopEngine::Settings chopSettings;
        chopSettings.enabled = rawValue (P::chopEnabled) > 0.5f;
        chopSettings.subLock = rawValue (P::chopSub) > 0.5f;
        chopSettings.edgeMs = rawValue (P::chopEdge);
        chopSettings.swing = rawValue (P::chopSwing);
        chopSettings.ghostLevel = rawValue (P::chopGhost);
        for (int k = 0; k < ChopPattern::numSteps; ++k)
            chopSettings.details[(size_t) k] = cutDetails[k].load();
        chopSettings.auditionStep = chopAuditionStep.load();
        engine.chop.sync (chopSettings, chopPattern.load(), bpm, ppq, positionValid, latencySamples);

        engine.setAmbience (ambienceSample.acquireForAudio(), rawValue (P::spaceStart), rawValue (P::spaceBed),
                            rawValue (P::spaceDuck), rawValue (P::spaceTone), rawValue (P::spaceSend));

        if (! engine.isColorWaveFading())
        {
            const auto* frames = colorWaves.acquireForAudio();
            const auto waveChoice = [this] (int index) { return juce::jlimit (0, 5, (int) rawValue (index)); };
            const int colourChoice = waveChoice (P::colorWave);
            const int glassChoice = waveChoice (P::cutGlassWave);
            engine.setColorWaveTable (colourChoice == ColorWaveBank::custom ? frames : ColorWaveBank::builtInWaves (colourChoice));
            engine.cutPunch = rawValue (P::cutPunch);
            engine.cutGlass = rawValue (P::cutGlass);
            engine.cutTear = rawValue (P::cutTear);
            engine.glassFrames = glassChoice == ColorWaveBank::custom ? frames : ColorWaveBank::builtInWaves (glassChoice);
        }

        engine.setMonitorMode (juce::jlimit (0, 4, monitorMode.load()));
        engine.setColourSample (colorSample.acquireForAudio());

        static constexpr int barsForChoice[] = { 1, 2, 4, 8 };
        gestures.beginBlock (bpm, ppq, positionValid, barsForChoice[juce::jlimit (0, 3, (int) rawValue (P::gestureBars))],
                             rawValue (P::gesturePlay) > 0.5f);

        // Events come from two sorted streams: the host's (or nothing, when its events were
        // copied into blockMidi) and blockMidi with the on-screen keyboard's notes. On equal
        // times the host's go first, as a merged buffer would order them.
        const juce::MidiBuffer* hostEvents = &midi;
        if (updateKeyboard)
        {
            blockMidi.clear();
            if ((size_t) midi.data.size() <= midiReserveBytes)
            {
                blockMidi.addEvents (midi, 0, -1, 0);
                hostEvents = nullptr;
            }
            keyboardState.processNextMidiBuffer (blockMidi, 0, n, true);
        }
        const auto& primary = hostEvents != nullptr ? *hostEvents : blockMidi;
        const auto& secondary = updateKeyboard && hostEvents != nullptr ? blockMidi : noEvents;

        auto event = primary.cbegin();
        const auto end = primary.cend();
        auto extra = secondary.cbegin();
        const auto extraEnd = secondary.cend();
        const auto handleUpTo = [&] (int position) {
            for (;;)
            {
                const bool hasEvent = event != end && (*event).samplePosition <= position;
                const bool hasExtra = extra != extraEnd && (*extra).samplePosition <= position;
                if (hasEvent && (! hasExtra || (*event).samplePosition <= (*extra).samplePosition))
                    handleMidi ((*event++).getMessage());
                else if (hasExtra)
                    handleMidi ((*extra++).getMessage());
                else
                    return;
            }
        };
        auto* left = buffer.getWritePointer (0);
        auto* right = c > 1 ? buffer.getWritePointer (1) : nullptr;

        const float blockMacro = rawValue (ParameterSet::performance);
        const float macroToScan = rawValue (ParameterSet::performanceScan);
        const float macroToGlass = rawValue (ParameterSet::performanceGlass);
        const float macroToBed = rawValue (ParameterSet::performanceBed);

        // With no lane recording or playing, the lanes pass the block's live values through and
        // only the beat position moves: one call for the block instead of one per sample.
        const bool lanesPassThrough = gestures.isPassingThrough();
        const auto passedLanes = GestureRecorder::passThroughValues (p.colour, p.grainPosition, blockMacro);
        if (lanesPassThrough)
        {
            gestures.skipSamples (n, passedLanes);
            engine.colourTarget = passedLanes[0];
            engine.granular.setPositionOverride (passedLanes[1], false);
        }

        // A silent block of an instance at rest is skipped whole: the engine only advances its
        // clocks, and the output is exact silence, as full processing would give.
        bool leftClear = false, rightClear = right == nullptr;
        const bool skipped = lanesPassThrough && ! engine.forceFullProcessing && primary.getNumEvents() == 0
                          && secondary.getNumEvents() == 0 && isSilent (left, n, leftClear)
                          && (right == nullptr || isSilent (right, n, rightClear))
                          && settles (engine.macroScan, macroToScan * passedLanes[2], engine.macroCoefficient)
                          && settles (engine.macroGlass, macroToGlass * passedLanes[2], engine.macroCoefficient)
                          && settles (engine.macroBed, macroToBed * passedLanes[2], engine.macroCoefficient)
                          && engine.isAtRest();
        if (skipped)
        {
            engine.skipSilence (n);
            // Input of +0 only is the output already; a -0 or a denormal becomes +0.
            if (! leftClear)
                juce::FloatVectorOperations::clear (left, n);
            if (! rightClear)
                juce::FloatVectorOperations::clear (right, n);
        }

        bool finite = true;
        float spanLeft[SoundEngine::maxSpan], spanRight[SoundEngine::maxSpan];
        for (int i = skipped ? n : 0; i < n;)
        {
            handleUpTo (i);

            // A span runs up to the next event; played or recorded lanes move per sample.
            int length = 1;
            float laneMacro = passedLanes[2];
            if (lanesPassThrough)
            {
                length = std::min (n - i, SoundEngine::maxSpan);
                if (event != end)
                    length = std::min (length, std::max (1, (*event).samplePosition - i));
                if (extra != extraEnd)
                    length = std::min (length, std::max (1, (*extra).samplePosition - i));
            }
            else
            {
                const auto lanes = gestures.processSample (p.colour, p.grainPosition, blockMacro);
                laneMacro = lanes[2];
                engine.colourTarget = lanes[0];
                // A played-back position take moves where the grains start.
                engine.granular.setPositionOverride (lanes[1], gestures.isPlayingBack (1));
            }
            engine.setMacroTargets (macroToScan * laneMacro, macroToGlass * laneMacro, macroToBed * laneMacro);

            const float* inL = left + i;
            const float* inR = right != nullptr ? right + i : inL;
            for (int k = 0; k < length; ++k)
                peakIn = juce::jmax (peakIn, std::abs (inL[k]), std::abs (inR[k]));

            engine.processSpan (inL, inR, spanLeft, spanRight, length);

            for (int k = 0; k < length; ++k)
            {
                const float outL = spanLeft[k], outR = spanRight[k];
                if (right != nullptr)
                {
                    left[i + k] = outL;
                    right[i + k] = outR;
                }
                else
                {
                    left[i + k] = (outL + outR) * 0.5f;
                }
                peakOut = juce::jmax (peakOut, std::abs (outL), std::abs (outR));
                finite = finite && std::isfinite (outL) && std::isfinite (outR);
            }
            i += length;
        }

        // The last line against a poisoned state: whatever let a NaN or an infinity into the
        // engine, its filters would keep it for good. The block goes out silent and the engine
        // starts afresh, as after the host's reset.
        if (! finite)
        {
            engine.reset();
            buffer.clear();
            peakOut = 0.0f;
        }

        // Events at or past the block's end still count, so no note can stick.
        handleUpTo (std::numeric_limits<int>::max());

        if (! buffer.hasBeenCleared())
            for (int ch = 2; ch < c; ++ch)
                buffer.clear (ch, 0, n);
    }
    else
    {
        for (const auto metadata : midi)
            handleMidi (metadata.getMessage());
    }

    inputPeak.exchange (peakIn);
    outputPeak.exchange (peakOut);
    inputEnvelope.exchange (engine.inputEnvelope);
    heldNoteCount.exchange (engine.getHeldNoteCount());

    ambienceStatus.exchange (engine.ambienceStatus());
    engine.tailLevel = 0.0f;

    chopStep.store (engine.chop.getPublishedStep());
    chopFlash.store (engine.chop.getFlash());
    gestures.publishStatus();
    engine.granular.publishDisplay();
    colorSample.endAudioBlock();
    ambienceSample.endAudioBlock();

    midi.clear();
}

double KorvelQuenraProcessor::getTailLengthSeconds() const
{
    using P = ParameterSet::Index;
    const bool granular = rawValue (P::granEnabled) > 0.5f;
    if (rawValue (P::freeze) > 0.5f || (granular && (rawValue (P::grainFreeze) > 0.5f || rawValue (P::grainGate) > 1.5f)))
        return std::numeric_limits<double>::infinity();
    if (rawValue (P::spaceMode) > 0.5f)
        return 50.0;
    return 8.0;
}

bool KorvelQuenraProcessor::acceptsMidi() const { return true; }
bool KorvelQuenraProcessor::producesMidi() const { return false; }

juce::AudioProcessorParameter* KorvelQuenraProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* KorvelQuenraProcessor::createEditor() { return new KorvelQuenraEditor (*this); }
bool KorvelQuenraProcessor::hasEditor() const { return true; }

int KorvelQuenraProcessor::getNumPrograms() { return FactoryPrograms::count; }
int KorvelQuenraProcessor::getCurrentProgram() { return currentProgram.load(); }
const juce::String KorvelQuenraProcessor::getProgramName (int index) { return FactoryPrograms::name (index); }
void KorvelQuenraProcessor::changeProgramName (int, const juce::String&) {}

int KorvelQuenraProcessor::getProgramCategory (int index) { return FactoryPrograms::category (index); }
juce::String KorvelQuenraProcessor::getProgramDescription (int index) { return FactoryPrograms::description (index); }
juce::String KorvelQuenraProcessor::getProgramHint (int index) { return FactoryPrograms::hint (index); }

void KorvelQuenraProcessor::setCurrentProgram (int index)
{
    using P = ParameterSet::Index;
    const auto set = [this] (int parameterIndex, float plainValue) { setParameterFromUi (ParameterSet::id (parameterIndex), plainValue); };

    monitorMode = 0;
    mutationUndo.invalidate();

    const int c = FactoryPrograms::clampIndex (index);
    currentProgram = c;

    const int mode = FactoryPrograms::baseMode (c);
    const float* base = FactoryPrograms::baseRow (FactoryPrograms::baseRowOf (mode));
    for (int i = 0; i < FactoryPrograms::numBaseValues; ++i)
        set (P::colour + i, base[i]);

    const float* ruin = FactoryPrograms::ruinRow (mode);
    const int ruinIndices[FactoryPrograms::numRuinValues] = { P::morph, P::life, P::drive, P::fracture, P::sync, P::pattern, P::seed };
    for (int i = 0; i < FactoryPrograms::numRuinValues; ++i)
        set (ruinIndices[i], ruin[i]);

    const int* granularIndices = FactoryPrograms::granularDefaultIndices();
    const float* granularValues = FactoryPrograms::granularDefaultValues();
    for (int i = 0; i < FactoryPrograms::numGranularDefaults; ++i)
        set (granularIndices[i], granularValues[i]);

    set (P::colorEcho, 0.0f);
    set (P::echoStyle, 0.0f);
    set (P::layerMode, 0.0f);
    set (P::gesturePlay, 0.0f);
    set (P::colorWave, 0.0f);
    set (P::colorWavePosition, 0.0f);
    set (P::chopEnabled, 0.0f);
    set (P::chopSub, 0.0f);
    set (P::chopEdge, 3.0f);
    set (P::chopSwing, 0.0f);
    set (P::chopGhost, 0.68f);
    uiChop = false;
    chopPattern = ChopPattern::pack (ChopPattern::preset (4));
    for (auto& d : cutDetails)
        d = 0;
    cutLocks = 0;
    chopAuditionStep = -1;
    set (P::cutPunch, 0.85f);
    set (P::cutGlass, 0.85f);
    set (P::cutTear, 0.85f);
    set (P::cutGlassWave, 4.0f);
    set (P::spaceBed, 0.0f);
    set (P::performance, 0.0f);
    set (P::performanceScan, 0.72f);
    set (P::performanceGlass, 0.6f);
    set (P::performanceBed, -0.7f);
    set (P::spaceDuck, 0.45f);
    set (P::spaceTone, 0.65f);
    set (P::spaceStart, 0.0f);
    set (P::spaceSend, 0.25f);
    uiPage = 0;
    uiSpace = false;
    set (P::spaceMode, 0.0f);
    set (P::spaceRoom, 1.0f);
    set (P::spacePattern, 1.0f);
    set (P::spaceTime, 360.0f);
    set (P::spaceWash, 0.55f);
    set (P::spaceEcho, 0.35f);
    set (P::spaceFeedback, 0.43f);

    if (c >= 12 && c <= 14)
    {
        uiPage = 1;
        set (P::granEnabled, 1.0f);
        set (P::granMix, c == 14 ? 0.72f : 0.65f);
        set (P::grainDensity, c == 13 ? 42.0f : 30.0f);
        set (P::grainSize, c == 13 ? 240.0f : 95.0f);
        set (P::grainReverse, c == 14 ? 0.65f : 0.2f);
        set (P::grainPitch, c == 14 ? 7.0f : 0.0f);
        set (P::grainWindow, c == 13 ? 1.0f : 0.0f);
    }
    else if (c >= 15)
    {
        for (const auto& o : FactoryPrograms::overrides (c))
            setParameterFromUi (o.id, o.value);

        const int category = FactoryPrograms::category (c);
        uiPage = (category == FactoryPrograms::granular || c == 36) ? 1 : 0;
        uiSpace = category == FactoryPrograms::space || c == 35;
        uiChop = c == 33 || c == 34 || c == 37;
        if (c == 33)
            set (P::midi, 1.0f);
        if (c == 34)
            chopPattern = ChopPattern::pack (ChopPattern::preset (1));
    }

    set (P::freeze, 0.0f);
    set (P::bypass, 0.0f);
}

void KorvelQuenraProcessor::mutate()
{
    mutate (juce::Random::getSystemRandom());
}

void KorvelQuenraProcessor::mutate (juce::Random& random)
{
    const int startGeneration = mutationUndo.currentGeneration();

    MutationUndo::Record record;
    for (int i = 0; i < ParameterSet::count; ++i)
        record.before[i] = rawValue (i);
    const bool grains = record.before[ParameterSet::granEnabled] > 0.5f;

    for (const auto& w : MutationUndo::drawMutation (random, mutationScope.load(), grains))
    {
        setParameterFromUi (ParameterSet::id (w.index), w.value);
        record.changed[w.index] = true;
    }

    for (int i = 0; i < ParameterSet::count; ++i)
        record.after[i] = rawValue (i);

    mutationUndo.store (startGeneration, record);
}

void KorvelQuenraProcessor::undoMutate()
{
    MutationUndo::Record record;
    if (! mutationUndo.take (record))
        return;

    for (int i = 0; i < ParameterSet::count; ++i)
        if (record.changed[i] && std::abs (rawValue (i) - record.after[i]) < 0.0001f)
            setParameterFromUi (ParameterSet::id (i), record.before[i]);
}

void KorvelQuenraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    PluginState::Values values;
    values.program = currentProgram.load();
    values.mutationScope = mutationScope.load();
    values.uiScale = uiScale.load();
    values.uiPage = uiPage.load();
    values.uiSpace = uiSpace.load();
    values.uiChop = uiChop.load();
    values.chopPattern = chopPattern.load();
    for (int i = 0; i < ChopPattern::numSteps; ++i)
        values.cutDetails[(size_t) i] = cutDetails[i].load();
    values.cutLocks = cutLocks.load();

    const PluginState::Material material { colorSample.getBlob(), ambienceSample.getBlob(), colorWaves.toText() };
    PluginState::writeProperties (state, values, material);
    gestures.saveInto (state);
    PluginState::writeBlob (state, destData);
}

void KorvelQuenraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto loaded = PluginState::readBlob (data, sizeInBytes, parameters.state.getType());
    if (! loaded.isValid())
        return;

    auto tree = PluginState::sanitisedState (loaded, parameters);
    const auto values = PluginState::readValues (loaded, tree);

    monitorMode.exchange (0);
    uiScale.exchange (values.uiScale);
    uiPage.exchange (values.uiPage);
    uiSpace.exchange (values.uiSpace);
    uiChop.exchange (values.uiChop);
    chopPattern.exchange (values.chopPattern);
    for (int i = 0; i < ChopPattern::numSteps; ++i)
        cutDetails[i].exchange (values.cutDetails[(size_t) i]);
    cutLocks.exchange (values.cutLocks);
    chopAuditionStep.exchange (-1);
    currentProgram.exchange (values.program);
    mutationUndo.invalidate();
    mutationScope.exchange (values.mutationScope);

    const auto material = PluginState::readMaterial (loaded);
    colorSample.restoreFromBlob (material.colour.wavText, material.colour.name);
    ambienceSample.restoreFromBlob (material.ambience.wavText, material.ambience.name);
    colorWaves.fromText (material.wavetable);
    gestures.restoreFrom (loaded);

    parameters.replaceState (tree);

    // The parameter tree skips a parameter whose stored plain value equals the one in the tree,
    // although the parameter may hold another normalised value (a switch set to 0.118 reads as
    // off): every parameter is written to exactly its saved value, and the host is told.
    for (const auto& child : tree)
    {
        const int i = ParameterSet::indexOf (child[PluginState::Keys::id].toString());
        if (i < 0)
            continue;
        auto* prm = parameters.getParameter (ParameterSet::id (i));
        const float target = prm->convertTo0to1 ((float) child[PluginState::Keys::value]);
        if (prm->getValue() != target)
            prm->setValueNotifyingHost (target);
    }
}

bool KorvelQuenraProcessor::canReadState (const void* data, int sizeInBytes)
{
    return PluginState::readBlob (data, sizeInBytes, juce::Identifier ("KORVEL_QUENRA")).isValid();
}

bool KorvelQuenraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}
