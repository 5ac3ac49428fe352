#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include "state/ChopPattern.h"
#include "samples/ColorWaveBank.h"
#include "EngineParameters.h"
#include "state/FactoryPrograms.h"
#include "GestureRecorder.h"
#include "host/HostValueSync.h"
#include "host/RestoreHold.h"
#include "state/MutationUndo.h"
#include "samples/SampleStore.h"
#include "state/ParameterSet.h"
#include "SoundEngine.h"
#include <atomic>
#include <cmath>
#include <memory>

/** The plug-in's audio processor: owns the parameters, the engine and everything the editor polls.
    Runs the engine in spans of up to SoundEngine::maxSpan samples, cut at every MIDI event (one
    sample at a time while a gesture lane plays or records), with a fixed latency of 2048 samples. */
class KorvelQuenraProcessor : public juce::AudioProcessor
{
public:
    static constexpr int latencySamples = SoundEngine::latency;

    KorvelQuenraProcessor();
    ~KorvelQuenraProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    /** The host's program change: the values change without a single edit reported back to the
        host, which is then told that every value changed and reads them back. A program asked for
        while a restored state holds (RestoreHold) is not loaded. */
    void setCurrentProgram (int index) override;
    /** The editor's program change: every value written as the user's gesture, so a host records
        the load as the user's change. */
    void loadProgramFromUi (int index);
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    EngineParameters readParameters() const noexcept;
    EngineParameters& readParameters (EngineParameters& out) const noexcept;
    void setParameterFromUi (const juce::String& parameterId, float plainValue);
    /** The plug-in shell's link to the host's view of the values (see HostValueSync). */
    void setHostValueSync (std::unique_ptr<HostValueSync> sync);

    /** Category 1 .. 6, description and hint of a factory program (out-of-range indices answer
        as program 1 or 15; hints of other indices are empty). */
    static int getProgramCategory (int index);
    static juce::String getProgramDescription (int index);
    static juce::String getProgramHint (int index);

    /** Whether setStateInformation would take this blob (it changes nothing for any other), so a
        caller can refuse a corrupt preset before reporting it loaded. */
    static bool canReadState (const void* data, int sizeInBytes);

    /** Message thread: randomises the group chosen by mutationScope and keeps a one-step undo. */
    void mutate();
    void mutate (juce::Random& random);
    /** Message thread: restores what the last Mutate changed, except parameters moved since. */
    void undoMutate();

    /** The value of parameter i as the audio path sees it: finite and inside the parameter's
        range (a value that is not takes the default), as the snapshot guards its fields. */
    float rawValue (int index) const noexcept
    {
        const float v = rawParameters[index]->load();
        const auto& r = rawRanges[index];
        return std::isfinite (v) ? juce::jlimit (r.low, r.high, v) : r.fallback;
    }
    bool isPrepared() const noexcept { return prepared.load(); }
    /** Blocks processed since construction (wraps); tells another thread that a block has run.
        The count goes up at the top of each block, after the host's parameter changes for that
        block were applied; a thread that reads a new count sees what the audio thread did before. */
    std::uint32_t blocksRun() const noexcept { return blockCount.load (std::memory_order_acquire); }

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;

    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f }, inputEnvelope { 0.0f };
    std::atomic<int> heldNoteCount { 0 };
    std::atomic<int> monitorMode { 0 };
    std::atomic<int> ambienceStatus { 0 };
    std::atomic<int> mutationScope { 0 };

    GestureRecorder gestures;
    prism::SampleStore colorSample;
    prism::SampleStore ambienceSample;
    ColorWaveBank colorWaves;

    std::atomic<float> uiScale { 0.85f };
    std::atomic<int> uiPage { 0 };
    std::atomic<bool> uiSpace { false }, uiChop { false };

    std::atomic<int> chopStep { -1 };
    std::atomic<float> chopFlash { 0.0f };
    std::atomic<int> cutDetails[ChopPattern::numSteps] {};
    std::atomic<int> chopAuditionStep { -1 };
    std::atomic<int> cutLocks { 0 };
    std::atomic<std::uint64_t> chopPattern { ChopPattern::pack (ChopPattern::preset (4)) };

    SoundEngine engine;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();
    enum class Writes { asUserGestures, quietly };
    void loadProgram (int index, Writes writes);
    // One value in its plain range; a non-finite value or an unknown id writes nothing.
    void writePlainValue (const juce::String& parameterId, float plainValue, Writes writes);
    void processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed, bool updateKeyboard);
    void handleMidi (const juce::MidiMessage& message) noexcept;

    // The block's steps, in the order processBlockInternal runs them (KorvelQuenraProcessorBlock.cpp).
    struct HostPosition;
    struct BlockLanes;
    class BlockEvents;
    struct BlockPeaks;
    HostPosition readHostPosition() noexcept;
    BlockLanes handSettingsToEngine (const EngineParameters& p, const HostPosition& position, int numSamples) noexcept;
    void syncChop (const HostPosition& position) noexcept;
    void handAmbience() noexcept;
    void handColourAndGlassWaves() noexcept;
    BlockLanes startGestureLanes (const EngineParameters& p, const HostPosition& position, int numSamples) noexcept;
    BlockEvents mergeEvents (juce::MidiBuffer& midi, int numSamples, bool updateKeyboard) noexcept;
    bool skipSilentBlock (juce::AudioBuffer<float>& buffer, const BlockEvents& events, const BlockLanes& lanes) noexcept;
    BlockPeaks runSpans (juce::AudioBuffer<float>& buffer, const EngineParameters& p, BlockEvents& events,
                         const BlockLanes& lanes) noexcept;
    void guardNonFiniteOutput (juce::AudioBuffer<float>& buffer, BlockPeaks& peaks) noexcept;
    void publishMetersAndStatus (const BlockPeaks& peaks) noexcept;

    ParameterSet::RawValues rawParameters {};
    ParameterSet::SnapshotCache blockSnapshot;  // audio thread
    struct RawRange { float low = 0.0f, high = 1.0f, fallback = 0.0f; };
    RawRange rawRanges[ParameterSet::count] {};
    std::atomic<int> currentProgram { 0 };
    std::atomic<bool> prepared { false };
    std::unique_ptr<HostValueSync> hostValueSync { std::make_unique<HostValueSync>() };
    RestoreHold restoreHold;
    std::atomic<std::uint32_t> blockCount { 0 };
    /** The block's events merged with the on-screen keyboard's, reserved in prepareToPlay. Host
        events are copied in only while they leave room for the keyboard's; a larger block is read
        straight from the host's buffer, so the audio thread never grows a buffer. */
    static constexpr size_t midiReserveBytes = 64 * 1024;
    static constexpr size_t keyboardReserveBytes = 8 * 1024;
    juce::MidiBuffer blockMidi;

public:
    MutationUndo mutationUndo;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvelQuenraProcessor)
};
