#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/support/ShortcutSwitch.h"
#include "state/ChopPattern.h"

#include <array>
#include <cstdint>
#include <vector>

/** Clock and control generator of the rhythmic slicer.

    Once per block `sync` takes the host transport, the step pattern and the settings; once per
    sample `process` takes the latency-aligned dry signal (high part and low band) with the
    engine's transient value and returns a Frame of edge-smoothed gains, shaping amounts, a tone
    position and a ghost replay of an earlier slice. Audio thread only; only `prepare` allocates. */
class ChopEngine : public ShortcutSwitch
{
public:
    /** Exactly zero input from now on would give exactly zero output (no ghost can replay
        anything but zeros) and change nothing but what skipSilence advances. Cheap: called once
        per block. */
    bool isAtRest() const noexcept;
    /** Advances the clock, the capture and the published step and flash as numSamples samples
        of zero input would (only valid while isAtRest). */
    void skipSilence (int numSamples) noexcept;

    struct Settings
    {
        bool enabled = false;
        bool subLock = false;
        float edgeMs = 3.0f;                                     // 1..24
        float swing = 0.0f;                                      // 0..1
        float ghostLevel = 0.68f;                                // 0..1
        std::array<std::int32_t, ChopPattern::numSteps> details {}; // ChopStepDetail words
        std::int32_t auditionStep = -1;                          // 0..15, anything else: none
    };

    /** What the signal chain applies for one sample. Idle: enable and subLock are the ramps,
        colorGate and tailLevel 1, everything else 0, so the normal sound passes. */
    struct Frame
    {
        float ghostHighLeft = 0.0f, ghostHighRight = 0.0f, ghostLowLeft = 0.0f, ghostLowRight = 0.0f;
        float enable = 0.0f;
        float rawGate = 0.0f;
        float colorGate = 1.0f;
        float tailLevel = 1.0f;
        float subLock = 0.0f;
        float punch = 0.0f, glass = 0.0f, tear = 0.0f;
        float tone = 0.0f;
    };

    ChopEngine();

    /** Sizes the capture ring (2.1 s) and resets. A rate that is not finite or not positive
        counts as 48000. */
    void prepare (double sampleRate);

    /** Clears clocks, markers and smoothing; keeps the ring memory and its contents. */
    void reset() noexcept;

    /** Once per block, before its samples. bpm: host tempo (not finite or not positive counts as
        unknown, 140). ppqPosition: host position in quarter notes, not shifted for latency.
        hostPlaying: transport running with a known position. latencySamples: how far the audio
        this engine sees lags the host position. */
    void sync (const Settings& settings, std::uint64_t packedPattern, double bpm, double ppqPosition,
               bool hostPlaying, int latencySamples) noexcept;

    /** One sample: the delayed high pair, the delayed low band pair and the transient value 0..1. */
    Frame process (float highLeft, float highRight, float lowLeft, float lowRight, float transient) noexcept
    {
        // Idle with every ramp still, a sample changes nothing: the same frame again.
        if (idleSteady && allowShortcuts)
            return idleFrame (enableRamp.getCurrentValue(), subLockRamp.getCurrentValue());
        return processSample (highLeft, highRight, lowLeft, lowRight, transient);
    }

    /** Step playing at the last processed sample, -1 when idle. */
    int getPublishedStep() const noexcept   { return publishedStep; }
    /** Step flash for the editor: 1 at a new step or a ghost replay start, 0.32 at a ghost step. */
    float getFlash() const noexcept;

    std::uint64_t getWriteCounter() const noexcept { return writeCounter; }

    /** Test hook: moves the capture counter to a chosen value (e.g. past 2^31) without running
        that many samples. Clears the ghost markers and the replay, as a resynchronisation does. */
    void setWriteCounterForTesting (std::uint64_t value) noexcept;

private:
    struct Entry { float highLeft = 0.0f, highRight = 0.0f, lowLeft = 0.0f, lowRight = 0.0f; };

    // What one sample's clock position says: the step, where in it, and the gate.
    struct Control
    {
        int step = 0, code = ChopPattern::rest, slot = 0, bar = 0, half = 0;
        double o = 0.0, stepLength = 1.0, phase = 0.0, gate = 1.0, ghostStart = 0.5;
        float open = 0.0f;
        bool fullHit = false;
    };
    Control controlAt (double position) const noexcept;
    /** Grows with the clock within a bar and changes exactly where the step, the gate, the half of
        a split hit or the ghost start changes, so runs of equal control can be found by bisection. */
    static std::int64_t ordinalOf (const Control&) noexcept;

    void setRate (double rate) noexcept;
    void clearGhostMarkers() noexcept;
    static Settings sanitised (const Settings&) noexcept;

    Frame processSample (float highLeft, float highRight, float lowLeft, float lowRight, float transient) noexcept;
    // processSample's steps, in its order.
    [[gnu::always_inline]] const Control& runControlNow() noexcept;
    [[gnu::always_inline]] void followStep (const Control&) noexcept;
    [[gnu::always_inline]] void markTransient (const Control&, float transient) noexcept;
    [[gnu::always_inline]] void glideGains() noexcept;
    [[gnu::always_inline]] void replayGhost (const Control&, float ghostLevel, Frame& frame) noexcept;
    [[gnu::always_inline]] void capture (float highLeft, float highRight, float lowLeft, float lowRight) noexcept;
    static Frame idleFrame (float enableValue, float subLockValue) noexcept
    {
        Frame f;
        f.enable = enableValue;
        f.subLock = subLockValue;
        return f;
    }
    bool rampsStill() const noexcept
    {
        return ! enableRamp.isSmoothing() && ! subLockRamp.isSmoothing() && ! ghostLevelRamp.isSmoothing();
    }
    void goIdle() noexcept;

    void startStep (const Control&) noexcept;
    void anchorGlides (const Control&) noexcept;
    void setEdgeCoefficient (float) noexcept;
    double decayPower (std::int64_t count) const noexcept
    {
        // Beyond 2^18 samples even the slowest edge at the highest rate has decayed below 1e-18.
        if (count >= (std::int64_t) 1 << 18)
            return 0.0;
        return powerLow[(size_t) (count & 63)] * powerMid[(size_t) ((count >> 6) & 63)] * powerHigh[(size_t) (count >> 12)];
    }
    float glideValue (int index, std::int64_t count) const noexcept;
    void advanceClock (std::int64_t samples) noexcept;
    /** The replay's next ring entry, or -1 once it is overwritten (the replay then stops); sets
        the flash on its first read and ends a reverse replay early at its last readable entry. */
    std::int64_t nextReplayEntry (bool reverse) noexcept;
    std::int64_t samplesBeforeWrap (std::int64_t limit) const noexcept;
    std::int64_t runLength (const Control& first, std::int64_t limit) const noexcept;
    void skipRunning (std::int64_t numSamples) noexcept;

    std::vector<Entry> ring;
    std::uint64_t writeCounter = 0;
    size_t writeIndex = 0;            // writeCounter modulo the ring size
    std::uint64_t zeroCaptures = 0;  // consecutive all-zero captures, most recent last

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> enableRamp, subLockRamp, ghostLevelRamp;

    Settings settings;
    ChopPattern::Codes codes {};

    // The detail words of the settings, decoded once per block.
    struct StepDetail
    {
        float gate = 1.0f, depth = 1.0f, ghostStart = 0.5f;
        int toneMotion = 0;
        bool split = false, reverseGhost = false;
    };
    std::array<StepDetail, ChopPattern::numSteps> stepDetails {};

    // Edge-smoothed step gains. Each glides towards its target in closed form from where it stood
    // when the target last changed (value = target + delta x (1 - coefficient)^count), so a skip
    // lands on exactly the values the samples would have given.
    enum Gain { rawGain, colorGain, tailGain, ghostGain, punchGain, glassGain, tearGain, numGains };
    std::array<float, numGains> gains {}, gainTargets {};
    std::array<double, numGains> gainDeltas {};
    std::uint32_t movingGains = 0;    // bit i: gain i is not yet on its target
    // The tone follows its linear target the same way: tone = base + slope x count + decay x power.
    float tone = 0.0f;
    double toneBase = 0.0, toneSlope = 0.0, toneDecay = 0.0;
    std::int64_t glideCount = 0;      // samples since the glides were anchored
    bool anchorPending = true;        // the next sample anchors the glides (after sync or reset)
    float lastOpen = -1.0f;
    float edgeCoefficient = 1.0f;
    // (1 - coefficient)^n as a product of three table entries (n below 2^18, else 0).
    std::array<double, 64> powerLow {}, powerMid {}, powerHigh {};

    double sampleRate = 48000.0;
    // The clock: position = anchor + count x steps per sample, re-anchored at each sync and bar.
    double stepPosition = 0.0;       // sixteenths into the bar, of the next sample
    double clockAnchor = 0.0;
    std::int64_t clockCount = 0;
    double freePosition = 0.0;
    double stepsPerSample = 0.0;
    // With shortcuts, process takes the control of a whole run at once (it stays the same until
    // the run ends) and moves stepPosition on only at the run's end.
    Control runControl;
    std::int64_t runLeft = 0;
    bool hostWasPlaying = false;
    // Idle (goIdle done) with every ramp still: until a sync or reset moves something, each
    // sample would only repeat goIdle and return the same idle frame.
    bool idleSteady = false;

    // The flash decays from its level by flashDecay per sample since it was set.
    float flashLevel = 0.0f, flashDecay = 1.0f;
    std::int64_t flashAge = 0;
    int publishedStep = -1, lastStep = -1, lastCode = ChopPattern::rest;

    // Ghost bookkeeping: markers and the replay source are write-counter values.
    std::uint64_t hitMarker = 0, transientMarker = 0;
    bool hitMarkerSet = false, transientMarkerSet = false, transientLatch = false;
    std::uint64_t replaySource = 0;
    int replayLength = 0, replayPosition = 0;
    int replayEnd = 0;  // where the replay stops: its length, or earlier when the ring overtakes it

    // Rate-derived constants.
    std::uint64_t transientLead = 48, transientWindow = 31680;
    double ghostMaxLength = 2544.0;
    float ghostFade = 144.0f;
};
