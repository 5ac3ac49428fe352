#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/support/ShortcutSwitch.h"
#include "samples/DecodedSample.h"

#include <atomic>
#include <cstdint>
#include <vector>

/** Stereo grain cloud: up to 64 windowed reads from a three-second capture of the input (LIVE)
    or from the colour sample (SAMPLE), summed, level-normalised, soft-saturated and mixed with
    the dry input. One instance runs the granular section, a second one the sample colour layer.

    Audio thread only, except readDisplay (any thread). A voice reading a sample holds it through
    the sample's useCount from the moment it starts until it ends; reset and the destructor give
    every reference back. */
class GrainEngine : public ShortcutSwitch
{
public:
    /** Exactly zero input from now on (signal and level) would give exactly zero output and change
        nothing but what skipSilence advances. False while a voice sounds, a fade runs, or the
        settings start grains without input (freeze, DRONE, MIDI with a note held). O(1). */
    bool isAtRest (bool midiHeld) const noexcept;
    /** Advances what numSamples samples of zero input would: the capture (zeros), its display
        columns, the scan phase, the grain scheduler and its random draws, the level follower and
        the normalisation gain. Only valid while isAtRest (midiHeld). */
    void skipSilence (int numSamples, bool midiHeld) noexcept;

    static constexpr int numVoices = 64;
    static constexpr int maxChordNotes = 128;
    static constexpr int displayColumns = 512;
    static constexpr int windowSize = 2048;  // table points = windowSize + 1

    enum Source : std::int32_t { sourceLive = 0, sourceSample = 1 };
    enum Gate : std::int32_t { gateInput = 0, gateMidi = 1, gateDrone = 2 };
    enum Window : std::int32_t { windowHann = 0, windowSoft = 1, windowTriangle = 2 };

    struct Parameters
    {
        bool enabled = false;
        bool freeze = false;
        std::int32_t source = sourceLive;
        std::int32_t gate = gateInput;      // any value other than MIDI or DRONE acts as INPUT
        std::int32_t window = windowHann;   // clamped 0..2 when a grain starts
        std::int32_t seed = 17;
        float mix = 0.55f;                  // 0..1
        float size = 110.0f;                // ms, used clamped 10..400
        float density = 24.0f;              // grains per second, intervals use at least 2
        float position = 0.7f;              // 0..1
        float spray = 0.35f;                // 0..1
        float pitch = 0.0f;                 // semitones
        float spread = 0.75f;               // 0..1
        float reverse = 0.15f;              // probability 0..1
        float scan = 0.12f;                 // -1..1, 0.2 buffer lengths per second at 1
    };

    /** One grain as it starts. The engine keeps its voices field by field (see Voices). */
    struct Voice
    {
        prism::DecodedSample* sample = nullptr;  // held through useCount; null for a live grain
        double position = 0.0;                   // read position in source samples
        double rate = 1.0;                       // source samples per output sample; < 0 reversed
        std::int32_t age = 0;
        std::int32_t length = 1;
        std::int32_t window = windowHann;
        float gainLeft = 0.707f;
        float gainRight = 0.707f;
        float amplitude = 0.0f;
        bool active = false;
        bool live = false;
    };

    /** The editor's copy of the display. Values may mix consecutive blocks. */
    struct DisplaySnapshot
    {
        float liveMin[displayColumns] {};   // oldest column first, mid signal, last 3 s
        float liveMax[displayColumns] {};
        float voicePosition[numVoices] {};  // 0..1 across the source
        float voiceProgress[numVoices] {};  // 0..1 through the grain
        float voiceLevel[numVoices] {};     // grain amplitude, 0 for an idle voice
        std::int32_t activeVoices = 0;
        float scanPosition = 0.0f;          // 0..1
    };

    struct Frame
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    GrainEngine();
    ~GrainEngine();

    GrainEngine (const GrainEngine&) = delete;
    GrainEngine& operator= (const GrainEngine&) = delete;

    /** Allocates the capture; a rate that is not finite or not positive counts as 48000, and
        anything below 8000 as 8000. Never concurrent with process. */
    void prepare (double sampleRate);

    /** Clears history, voices (giving back their samples) and the display; keeps memory. */
    void reset() noexcept;

    /** Once per block. */
    void setParameters (const Parameters& p) noexcept;

    /** notes points to 128 MIDI notes (null clears them); count is clamped to 0..128. The chord
        transposes sample grains only, one chord note per grain in turn. */
    void setChord (const std::int32_t* notes, int count, int root, bool enabled) noexcept;

    /** The colour sample for this block (not owned), set before the block's first sample: the
        pointer is only guaranteed alive for the block in which it was acquired. */
    void setSample (prism::DecodedSample* s) noexcept { currentSample = s; }
    prism::DecodedSample* getSample() const noexcept { return currentSample; }

    /** Before every sample: while active, grains start at value instead of position + scan. */
    void setPositionOverride (float value, bool active) noexcept;
    float getPositionOverrideValue() const noexcept { return overrideValue; }
    bool isPositionOverrideActive() const noexcept { return overrideActive; }

    /** One stereo sample. level is the input envelope (nominally 0..1), midiHeld true while a
        MIDI note is held. */
    Frame process (float inLeft, float inRight, float level, bool midiHeld) noexcept
    {
        // An off SAMPLE section with its fade done holds nothing that keeps time: the input passes.
        if (passThrough && allowShortcuts)
            return { inLeft, inRight };
        // An off LIVE section only keeps its capture and clocks current.
        if (fadedLive && allowShortcuts)
            return processFaded (inLeft, inRight, level);
        return processSample (inLeft, inRight, level, midiHeld);
    }

    /** n samples at once, bit for bit what n calls of process give with inLeft[k], inRight[k] and
        level[k]. The outputs may be the inputs (in place). */
    void processSpan (const float* inLeft, const float* inRight, const float* level, int n, bool midiHeld,
                      float* outLeft, float* outRight) noexcept;

    /** Audio thread, once per block. */
    void publishDisplay() noexcept;

    /** Any thread, lock-free. */
    DisplaySnapshot readDisplay() const noexcept;

    const Parameters& getParameters() const noexcept { return params; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    Frame processSample (float inLeft, float inRight, float level, bool midiHeld) noexcept;
    Frame processFaded (float inLeft, float inRight, float level) noexcept;
    void recordFaded (const float* inLeft, const float* inRight, const float* level, int n) noexcept;
    float nextRandom() noexcept;
    double nextInterval() noexcept;
    [[gnu::always_inline]] inline void followLevel (float peak) noexcept;
    [[gnu::always_inline]] inline void captureInput (float left, float right) noexcept;
    void startGrain (float amount) noexcept;
    void releaseVoice (int index) noexcept;
    void releaseAllVoices() noexcept;
    bool isOff() const noexcept;
    void updatePassThrough() noexcept;
    [[gnu::always_inline]] inline double scanPhase() const noexcept;
    [[gnu::always_inline]] inline float publishedScan() const noexcept;
    void skipCapture (int numSamples) noexcept;
    void skipColumns (int numSamples) noexcept;
    void skipCountdown (int numSamples) noexcept;
    void buildWindows() noexcept;
    void applyParameters (const Parameters& p) noexcept;
    void storeVoice (int index, const Voice& v) noexcept;
    void readVoiceWrapped (int index, float& left, float& right) noexcept;
    Frame mixVoices() noexcept;  // the voices' summed output for this sample; advances them
    // The mix of one instruction set (dsp/GrainMix.h): the baseline's (GrainEngine.cpp) and AVX2's
    // (GrainEngineAvx2.cpp), chosen through simd/SimdLevel.h.
    template <typename Set> struct MixPass;
    static Frame mixVoicesAvx2 (GrainEngine& engine) noexcept;
    [[gnu::always_inline]] inline void feedColumn (float mid) noexcept;

    // The voices field by field, so the per-sample loop runs over arrays. Only the entries of
    // active voices (activeMask) mean anything.
    struct Voices
    {
        double position[numVoices] {};
        // A multiple of the read length such that position - offset lies in 0..length: the same
        // value the wrap of the read gives (see readVoiceWrapped), kept so most samples need none.
        double offset[numVoices] {};
        double rate[numVoices] {};
        // Reads whose wrapped position lies in 1..innerEnd need no index wrap; 0 (never) for a
        // voice whose channels differ in length or are too short.
        double innerEnd[numVoices] {};
        std::int32_t age[numVoices] {};
        std::int32_t length[numVoices] {};
        float gainLeft[numVoices] {};
        float gainRight[numVoices] {};
        float amplitude[numVoices] {};
        std::int32_t window[numVoices] {};
        const float* left[numVoices] {};
        const float* right[numVoices] {};
        prism::DecodedSample* sample[numVoices] {};  // held through useCount; null for a live grain
        bool live[numVoices] {};
    };

    Voices voices;
    std::uint64_t activeMask = 0;  // bit k set while voice k is active
    int activeCount = 0;           // bits set in activeMask
    bool passThrough = false;      // see process
    // Off LIVE section with its fade done, no voice and no freeze: processSample would only
    // follow the level, hold the trigger, capture and move the scan (what processFaded does).
    bool fadedLive = false;

    std::vector<float> captureLeft, captureRight;
    int captureSize = 0;           // captureLeft.size()
    int writeIndex = 0;
    int fillCount = 0;             // up to captureSize - 8
    int zeroRun = 0;               // newest captured samples that are exactly zero (up to the length)

    float windows[3][windowSize + 1] {};

    prism::DecodedSample* currentSample = nullptr;

    bool overrideActive = false;
    float overrideValue = 0.7f;

    std::int32_t chordNotes[maxChordNotes] {};
    int chordCount = 0;
    int chordRoot = 60;
    bool chordEnabled = false;
    int chordCursor = 0;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother;

    Parameters params;
    bool freezeLatch = false;
    double meanSquare = 0.0;
    double sampleRate = 48000.0;
    double countdown = 0.0;
    // The scan phase 0..1 in 64-bit fixed point: it wraps by itself, and any number of steps is one
    // multiplication, which lets a silent stretch advance it at once.
    std::uint64_t scanPhaseFixed = 0;
    std::uint64_t scanStep = 0;
    double scanStart = 0.7f;       // the position the scan adds to: min (position, 0.999999)
    double grainLengthEstimate = 0.0;
    bool gateOn = false;
    float heldTrigger = 0.0f;
    float normGain = 1.0f;
    float normCoefficient = 0.002f;
    std::uint32_t randomState = 17;

    int columnCounter = 0;
    int columnInterval = 281;
    int columnIndex = 0;
    float columnMin = 0.0f;
    float columnMax = 0.0f;

    std::atomic<float> ringMin[displayColumns];
    std::atomic<float> ringMax[displayColumns];
    std::atomic<int> ringHead { 0 };
    std::atomic<float> shownPosition[numVoices];
    std::atomic<float> shownProgress[numVoices];
    std::atomic<float> shownLevel[numVoices];
    std::atomic<int> shownActive { 0 };
    std::atomic<float> shownScan { 0.7f };
};
