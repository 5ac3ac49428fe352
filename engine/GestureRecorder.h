#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <mutex>

/** Command bits the editor ORs into a lane's command word; several may be set at once.
    The audio thread takes the whole word at the start of the next block. */
namespace GestureCommand
{
constexpr int recordStart = 2;
constexpr int recordStop = 4;
constexpr int togglePlay = 8;
constexpr int clear = 16;
constexpr int stopPlayback = 32;
constexpr int playOn = 64;
constexpr int playOff = 128;
} // namespace GestureCommand

/** Records the movement of three controls (colour, grain position, performance macro) over a few
    bars and loops it against the host's beat grid.

    Threads: the audio thread calls beginBlock / processSample / publishStatus / isPlayingBack;
    the editor ORs command bits into laneCommands and polls getLaneStatus; the state code calls
    toValueTree / fromValueTree (or saveInto / restoreFrom). The audio thread never locks: takes
    cross threads as plain records guarded by sequence counters. */
class GestureRecorder
{
public:
    static constexpr int numLanes = 3;
    static constexpr int numPoints = 256;
    static constexpr double defaultTempo = 140.0;

    struct Take
    {
        float data[numPoints] = {};
        double beats = 16.0;
        double origin = 0.0;
        bool hasData = false;
        bool active = true;
    };

    /** One take behind a sequence counter (odd while a write runs). One writer at a time; any
        number of readers, which never block the writer. */
    struct SharedTake
    {
        std::atomic<int> sequence { 0 };
        std::atomic<float> data[numPoints];
        std::atomic<double> beats { 16.0 };
        std::atomic<double> origin { 0.0 };
        std::atomic<bool> hasData { false };
        std::atomic<bool> active { true };

        SharedTake() noexcept;

        void store (const Take& take) noexcept;

        /** Up to 4 attempts; false when every attempt overlapped a write. */
        bool tryLoad (Take& out) const noexcept;

        /** As tryLoad, also giving the (even) sequence the copy belongs to. */
        bool tryLoad (Take& out, int& sequenceRead) const noexcept;
    };

    struct LaneStatus
    {
        bool hasTake = false;
        bool playing = false;
        bool recording = false;
        float phase = 0.0f;
        float value = 0.0f;
    };

    struct LaneValues
    {
        float values[numLanes] = {};
        float operator[] (int lane) const noexcept { return values[lane]; }
    };

    GestureRecorder() noexcept;

    /** Convenience for prepareToPlay: stores the rate (not finite or not positive counts as 48000). */
    void prepare (double newSampleRate) noexcept;

    //==============================================================================================
    // Audio thread

    /** Once per block before the samples. bpm: host tempo (not finite or not positive counts as
        unknown, i.e. 140); ppq: host position in quarter notes as reported; positionValid: the
        transport runs and reports a position (a non-finite ppq counts as not running);
        bars: "gestureBars" as 1, 2, 4 or 8; playEnabled: "gesturePlay". */
    void beginBlock (double bpm, double ppq, bool positionValid, int bars, bool playEnabled) noexcept;

    /** Once per sample with the live values (0 … 1) of lanes 0, 1, 2; returns the values to use.
        A lane that neither records nor plays returns its live value (clamped to 0 … 1). */
    LaneValues processSample (float colour, float grainPosition, float performance) noexcept;

    /** True when the last processSample took this lane's value from a playing take. The processor
        raises the grain position override while lane 1 plays back. */
    bool isPlayingBack (int lane) const noexcept;

    /** No lane records or plays back: every lane passes its live value through and only the beat
        position moves (the processor may then skip samples with skipSamples). */
    bool isPassingThrough() const noexcept;

    /** What processSample returns for these live values while isPassingThrough. */
    static LaneValues passThroughValues (float colour, float grainPosition, float performance) noexcept;

    /** While isPassingThrough: the same as numSamples calls of processSample with these values. */
    void skipSamples (int numSamples, const LaneValues& values) noexcept;

    /** Once per block after the samples. */
    void publishStatus() noexcept;

    //==============================================================================================
    // Editor

    /** All zero for a lane outside 0 … 2. Fields are read one by one, not as a consistent set. */
    LaneStatus getLaneStatus (int lane) const noexcept;

    /** ORs command bits into the lane's word (same as laneCommands[lane].fetch_or). */
    void sendCommand (int lane, int commandBits) noexcept;

    //==============================================================================================
    // State (message or host state thread)

    /** The "GESTURES" tree: one "CLIP" child per lane that holds a take. */
    juce::ValueTree toValueTree() const;

    /** Replaces all three lanes from a "GESTURES" tree; malformed children are skipped. The audio
        thread picks the takes up at its next beginBlock; pending commands are dropped. */
    void fromValueTree (const juce::ValueTree& gestures);

    /** Replaces the "GESTURES" child of a state tree with toValueTree(). */
    void saveInto (juce::ValueTree& state) const;

    /** fromValueTree on the state tree's "GESTURES" child (all lanes empty when it has none). */
    void restoreFrom (const juce::ValueTree& state);

    static const juce::Identifier gesturesType, clipType, laneId, beatsId, originId, activeId, dataId;

    //==============================================================================================
    std::atomic<int> laneCommands[numLanes];

    /** Set by prepareToPlay, never while a block runs. */
    double sampleRate = 48000.0;

private:
    struct SharedStatus
    {
        std::atomic<bool> hasTake { false };
        std::atomic<bool> playing { false };
        std::atomic<bool> recording { false };
        std::atomic<float> phase { 0.0f };
        std::atomic<float> value { 0.0f };
    };

    void finishTake (int lane, double length) noexcept;
    void publish (int lane) noexcept;

    Take playTakes[numLanes];
    Take recordTakes[numLanes];
    SharedTake publishedTakes[numLanes];
    SharedTake incomingTakes[numLanes];
    SharedStatus laneStatus[numLanes];
    int recordState[numLanes] = {};
    double recordStartBeat[numLanes] = {};
    double recordElapsed[numLanes] = {};
    // Written by the audio thread, read by toValueTree to tell whether a restored take is still
    // waiting for import.
    std::atomic<int> lastIncomingSequence[numLanes];
    float laneValue[numLanes] = {};
    float lanePhase[numLanes] = {};
    bool lanePlaying[numLanes] = {};
    mutable std::mutex mutex;
    double beatPosition = 0.0;
    double beatsPerSample = defaultTempo / 60.0 / 48000.0;
    double recordBeats = 16.0;
    bool playbackEnabled = true;
};
