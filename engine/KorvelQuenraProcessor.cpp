/*
 * Connects the engine, factory programs, random mutation and saved state to a JUCE audio plugin
 * with a matching mono or stereo input and output. The constructor caches raw parameter pointers
 * and ranges so the audio thread can read a parameter snapshot without lookups. Parameter writes
 * go through writePlainValue, either as user gestures from the editor or quietly during a host
 * program load. After setStateInformation() restores a session, restoreHold makes later host
 * program changes be refused and reported through hostValueSync. getStateInformation() and
 * setStateInformation() carry the tree, UI and chop state, and the loaded sample and wavetable
 * material.
 */
#include "KorvelQuenraProcessor.h"
#include "KorvelQuenraEditor.h"
#include "dsp/support/SampleRate.h"
#include "host/ScopedListenerMute.h"
#include "state/PluginState.h"
#include <cmath>
#include <limits>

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
        // Stores each parameter's plain minimum, maximum and default, taken from the tree's
        // ranges.
        rawRanges[i] = { range.start, range.end, prm->convertFrom0to1 (prm->getDefaultValue()) };
    }

    // Build the built-in tables now, not on the audio thread's first request.
    ColorWaveBank::builtInWaves (0);
    ColorWaveBank::builtInWaves (1);
    // The reported latency is fixed and does not depend on the sample rate.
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
    writePlainValue (parameterId, plainValue, Writes::asUserGestures);
}

// Writes a plain value to the host after converting it to 0..1. Unknown IDs and non-finite values
// are ignored. Gesture mode brackets the write with begin/end so the host records it as a user
// edit.
void KorvelQuenraProcessor::writePlainValue (const juce::String& parameterId, float plainValue, Writes writes)
{
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return;

    const bool gesture = writes == Writes::asUserGestures;
    if (gesture)
        parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    if (gesture)
        parameter->endChangeGesture();
}

void KorvelQuenraProcessor::setHostValueSync (std::unique_ptr<HostValueSync> sync)
{
    // A null argument installs a default object, so hostValueSync is never null afterwards.
    hostValueSync = sync != nullptr ? std::move (sync) : std::make_unique<HostValueSync>();
}

void KorvelQuenraProcessor::prepareToPlay (double sampleRate, int)
{
    const double rate = sanitisedSampleRate (sampleRate);
    // The current parameters reach the engine before prepare(), so the engine is built with the
    // session's settings instead of its defaults.
    engine.setParameters (readParameters(), true);
    engine.prepare (rate);
    gestures.prepare (rate);
    // Reserves MIDI space up front so that block processing does not allocate.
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

double KorvelQuenraProcessor::getTailLengthSeconds() const
{
    using P = ParameterSet::Index;
    const bool granular = rawValue (P::granEnabled) > 0.5f;
    // Freeze, grain freeze and the higher grain gate modes (value above 1.5) can sound
    // indefinitely, so the tail is reported as infinite. The space mode gets a 50-second tail and
    // anything else 8 seconds.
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
    // A program change from the host right after a session restore is refused, so it cannot
    // overwrite the restored parameters.
    if (restoreHold.isHeld())
    {
        hostValueSync->programRefusedForHost();
        return;
    }

    {
        // Listeners are muted only for the duration of the load. The host is then notified once,
        // through hostValueSync.
        const ScopedListenerMute mute (*this);
        loadProgram (index, Writes::quietly);
    }
    hostValueSync->programLoadedByHost();
}

void KorvelQuenraProcessor::loadProgramFromUi (int index)
{
    loadProgram (index, Writes::asUserGestures);
    hostValueSync->programPickedInEditor();
}

void KorvelQuenraProcessor::loadProgram (int index, Writes writes)
{
    // Loading resets the monitor mode, mutation undo, chop pattern, cut details and locks, and
    // chop audition before writing parameters, so no state from the previous program survives.
    const int c = FactoryPrograms::clampIndex (index);
    const auto load = FactoryPrograms::load (c);

    monitorMode = 0;
    mutationUndo.invalidate();
    currentProgram = c;

    uiPage = load.page;
    uiSpace = load.spaceView;
    uiChop = load.chopView;
    chopPattern = ChopPattern::pack (ChopPattern::preset (load.chopPreset));
    for (auto& d : cutDetails)
        d = 0;
    cutLocks = 0;
    chopAuditionStep = -1;

    // Each parameter the program sets is written once, with its final value. Listeners are
    // detached around a quiet load, so its writes reach no host.
    for (int i = 0; i < ParameterSet::count; ++i)
        if (load.writes[i])
            writePlainValue (ParameterSet::id (i), load.values[i], writes);
}

void KorvelQuenraProcessor::mutate()
{
    mutate (juce::Random::getSystemRandom());
}

void KorvelQuenraProcessor::mutate (juce::Random& random)
{
    // The undo generation is read before any parameter is written and handed to store() together
    // with the before and after values.
    const int startGeneration = mutationUndo.currentGeneration();

    MutationUndo::Record record;
    for (int i = 0; i < ParameterSet::count; ++i)
        record.before[i] = rawValue (i);
    const bool grains = record.before[ParameterSet::granEnabled] > 0.5f;

    // Each drawn change is written as a user gesture so the host can record it. Only the drawn
    // indices are marked as changed.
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

    // Only parameters still within 0.0001 of their mutated value are reverted, so edits made after
    // the mutation are kept.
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

    // The saved state carries the raw blobs of both loaded samples and the wavetable text
    // alongside the parameter tree.
    const PluginState::Material material { colorSample.getBlob(), ambienceSample.getBlob(), colorWaves.toText() };
    PluginState::writeProperties (state, values, material);
    gestures.saveInto (state);
    PluginState::writeBlob (state, destData);
}

void KorvelQuenraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A blob that fails to parse leaves every setting as it was.
    const auto loaded = PluginState::readBlob (data, sizeInBytes, parameters.state.getType());
    if (! loaded.isValid())
        return;

    auto tree = PluginState::sanitisedState (loaded, parameters);
    const auto values = PluginState::readValues (loaded, tree);

    // The stored chop, UI and program values replace the current ones. Undo is invalidated because
    // its records describe the previous session.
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

    // replaceState() runs before the explicit pass below, which then corrects any parameter the
    // tree left at a different normalised value.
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

    // Set last, after all values are written, so host program changes are refused only after a
    // completed restore.
    restoreHold.hold();
}

bool KorvelQuenraProcessor::canReadState (const void* data, int sizeInBytes)
{
    // Accepts a blob only if it parses with this plugin's tree type.
    return PluginState::readBlob (data, sizeInBytes, juce::Identifier ("KORVEL_QUENRA")).isValid();
}

bool KorvelQuenraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Requires a main input and output bus with the same layout, either mono or stereo.
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}
