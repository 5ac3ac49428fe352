#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/support/ShortcutSwitch.h"
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

/** The "Ruin" side of the upper band: records the signal, replays tempo-synced or free-running
    slices of it, drives and darkens the result and cross-fades to it with morph. Also carries
    Life (a wandering tilt filter with stereo wobble) and Hold Texture (a captured seamless loop
    that replaces the live signal), which act on both sides of the morph. */
class RuinEngine : public ShortcutSwitch
{
public:
    /** Exactly zero input from now on would give exactly zero output and change nothing but what
        skipSilence advances. Cheap: called once per block. Never true while a held texture
        sounds or fades, or while any control ramps. */
    bool isAtRest() const noexcept;
    /** Advances clocks, phases and positions as numSamples samples of zero input would (only
        valid while isAtRest). */
    void skipSilence (int numSamples) noexcept;

    struct Parameters
    {
        float morph = 0.0f, life = 0.0f, drive = 0.45f, fracture = 0.5f;
        float rate = 0.35f;  // Motion Rate in Hz
        bool freeze = false, sync = true;
        std::int32_t pattern = 0;  // 0 Scatter, 1 Ratchet, 2 Reverse, 3 Dropout
        std::int32_t seed = 17;
    };

    struct Output
    {
        float left, right;
    };

    enum SliceMode : std::int32_t { repeatSlice = 0, reverseSlice = 1, dropoutSlice = 2, crushSlice = 3 };

    /** A phase that moves on by a fixed step per sample from an anchor (0..1, as a closed form of
        the sample counter) and sin (2 pi phase) of it. The sine is stepped by a rotation in double
        and restarted from the closed form every `restart` samples and at each anchor, so that a
        sample's value depends on the sample alone: a skip lands on what stepping gives, and
        nothing drifts. */
    class PhaseSine
    {
    public:
        static constexpr std::int64_t restart = 256;

        /** From `sample` on the phase is `phase` plus `step` per sample. */
        void anchor (double phase, std::int64_t sample, double step) noexcept;

        double phaseAt (std::int64_t sample) const noexcept
        {
            const double q = anchorPhase + (double) (sample - anchorSample) * step;
            // floor without a library call where the value fits an int64
            const double t = std::abs (q) < 4.0e18 ? (double) (std::int64_t) q : std::floor (q);
            return q - (t > q ? t - 1.0 : t);
        }

        /** Cheapest for consecutive samples; any sample at or after the anchor may be asked. */
        float sineAt (std::int64_t sample) noexcept
        {
            if (sample != lastSample + 1 || (sample & (restart - 1)) == 0)
                return restartAt (sample);
            rotate();
            lastSample = sample;
            return (float) sine;
        }

    private:
        float restartAt (std::int64_t sample) noexcept;

        void rotate() noexcept
        {
            const double s = sine * stepCos + cosine * stepSin;
            cosine = cosine * stepCos - sine * stepSin;
            sine = s;
        }

        double anchorPhase = 0.0, step = 0.0, stepSin = 0.0, stepCos = 1.0, sine = 0.0, cosine = 1.0;
        std::int64_t anchorSample = 0, lastSample = std::numeric_limits<std::int64_t>::min();
    };

    RuinEngine() = default;

    /** e^x as the Life corner and the drive take it: inline, the correctly rounded float
        (std::exp may be one ulp off) for |x| < 87, the library's beyond. */
    static float exponential (float x) noexcept;

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (const Parameters& p) noexcept;

    /** Once per block. beatPosition is the host position of the audio being processed now, i.e.
        already moved back by the engine latency. */
    void setTempo (double bpm, double beatPosition, bool hasPosition, bool playing) noexcept;

    /** One stereo sample; envelope is the engine's latency-aligned input envelope. */
    Output process (float inLeft, float inRight, float envelope) noexcept;

    float readRing (int channel, double position) const noexcept;
    float readHold (int channel, double position) const noexcept;

    // Read-only view of the slice and texture state (displays and tests).
    std::int64_t getSliceIndex() const noexcept   { return sliceIndex; }
    /** Counts slice choices; a change means a new slice started. */
    std::uint32_t getSliceCount() const noexcept  { return sliceCount; }
    double getSlicePosition() const noexcept      { return slicePosition; }
    std::int32_t getSliceLength() const noexcept  { return sliceLength; }
    std::int32_t getSliceMode() const noexcept    { return sliceMode; }
    bool isSliceActive() const noexcept           { return sliceActive; }
    float getSliceRandom() const noexcept         { return sliceRandom; }
    bool isTextureCaptured() const noexcept       { return captured; }
    std::int32_t getHoldLength() const noexcept   { return holdLength; }
    float getFreezeLevel() const noexcept         { return freezeLevel.getCurrentValue(); }
    double getBpm() const noexcept                { return bpm; }
    double getBeats() const noexcept              { return beatsAt (clock); }

private:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** This sample's smoothed controls and what follows from them. While no smoother moves every
        sample reads the same values, so they are made again only after a target moved. */
    struct Controls
    {
        float morph = 0.0f, life = 0.0f, drive = 0.0f, fracture = 0.0f, freeze = 0.0f;
        float tone = 1.0f, shelf = 0.0f, k = 2.0f, comp = 0.0f, fold = 4.0f;
        bool shortcuts = true;   // allowShortcuts when they were made
        bool rested = false;     // the Ruin side is silent (its sliced signal is made later)
        bool lifeHeard = true;   // the Life filter is on the path to the output
    };
    void nextControls() noexcept;

    void chooseSlice (std::int64_t index) noexcept;
    void captureTexture() noexcept;
    void updateTargets() noexcept;

    // The clocks are closed forms of one sample counter, so that a skip of n samples lands on
    // exactly the values n single steps give.
    double beatsAt (std::int64_t sample) const noexcept    { return beatAnchor + (double) (sample - beatAnchorSample) * beatStep; }
    double secondsAt (std::int64_t sample) const noexcept  { return (double) sample / sampleRate; }
    std::int64_t sliceClockAt (std::int64_t sample) const noexcept;
    void startSliceIfDue() noexcept;
    float wobbleAt (std::int64_t age) const noexcept;
    void setBeatStep() noexcept;

    /** The sliced value of the last sample, when that sample skipped it (the Ruin side was
        silent): it is only needed when a slice starts or the Ruin side returns. */
    struct SliceShape
    {
        float edge = 1.0f, entry = 1.0f, gate = 1.0f, mixF = 1.0f;
        double position = 0.0;
        bool slicing = false;
        int crushStep = 1;
        double crushSeg = 0.0;
        float levels = 1.0f, crushT = 0.0f;
    };
    SliceShape shapeAt (double position, std::int32_t fadeCount, float fracture, bool slicing) const noexcept;
    float slicedValue (int channel, const SliceShape& shape, float pre) const noexcept;
    void catchUpSliced() noexcept;

    // The steps of process, in their order.
    [[gnu::always_inline]] void applyLife (float x[2], float envelope, const Controls& c) noexcept;
    [[gnu::always_inline]] void followActivity (const float x[2]) noexcept;
    [[gnu::always_inline]] void mixRuinSide (const float x[2], const Controls& c, bool slicing, float out[2]) noexcept;
    [[gnu::always_inline]] float drive (std::size_t channel, float sliced, const Controls& c) noexcept;
    [[gnu::always_inline]] float darken (std::size_t channel, float driven, const Controls& c) noexcept;
    [[gnu::always_inline]] void deferSliced (bool slicing, float fracture) noexcept;
    [[gnu::always_inline]] void advancePositions() noexcept;
    void zeroRing (std::int32_t from, std::int32_t count) noexcept;

    std::array<std::vector<float>, 2> ring, hold;

    std::array<float, 2> lifeLow {}, driveLast {}, drivenLast {}, dcState {}, lastSliced {}, fadeFrom {}, toneLow {};
    // The drive's last log cosh, by its argument: the next sample needs it again.
    std::array<float, 2> logCoshArgument { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() },
                         logCoshValue {};

    Smoothed morphLevel, lifeLevel, driveLevel, fractureLevel, freezeLevel;
    Controls controls;
    bool controlsSteady = false;  // no smoother moves: controls hold for the next sample too
    // drivenLast, dcState and toneLow are exactly zero on both channels.
    bool darkQuiet = true;

    Parameters parameters;

    double sampleRate = 48000.0;
    float sampleRateF = 48000.0f;
    std::int32_t ringSize = 0;  // ring[0].size(); 0 before prepare (a pass-through)
    double bpm = 140.0, slicePosition = 0.0, holdPosition = 0.0;

    std::int64_t clock = 0;  // samples processed since reset; seconds = clock / sampleRate
    std::int64_t nextSliceSample = anyTime;  // the slice clock needs no look before this sample
    static constexpr std::int64_t anyTime = std::numeric_limits<std::int64_t>::min();
    double beatAnchor = 0.0, beatStep = 0.0;
    std::int64_t beatAnchorSample = 0;
    PhaseSine life;  // the Life phase

    std::int32_t writePosition = 0, written = 0, sliceStart = 0, sliceLength = 1, holdLength = 1,
                 fadeCounter = 0, sliceMode = repeatSlice;

    std::int64_t sliceIndex = -1;
    // A pending choice is its own flag: every int64 value is a real clock index (the latency-shifted
    // clock sits at -1 right after a loop restarts at bar 1), so no index can serve as the marker.
    bool newSlicePending = true;
    std::uint32_t sliceCount = 0;
    float sliceRandom = 0.0f, wobble = 0.0f, energy = 0.0f;
    std::int32_t filled = 0;

    // The wobble glides from wobbleFrom to sliceRandom, wobbleAge samples into the slice:
    // wobbleFrom + (sliceRandom - wobbleFrom) (1 - 0.00015)^age, the power from three tables.
    float wobbleFrom = 0.0f;
    std::int64_t wobbleAge = 0;
    std::array<double, 256> wobbleDecayLow {}, wobbleDecayMid {}, wobbleDecayHigh {};

    // A silent Ruin side leaves the last sample's sliced value unmade; what it needs is kept.
    bool slicedPending = false, pendingSlicing = false;
    std::int32_t pendingFadeCounter = 0, pendingWrite = 0;
    double pendingSlicePosition = 0.0;
    float pendingFracture = 0.0f;

    // The crush grid of the last fracture value seen (a fracture ramp changes it per sample).
    mutable float crushFracture = std::numeric_limits<float>::quiet_NaN();
    mutable int crushStep = 1;
    mutable float crushLevels = 1.0f;

    std::int32_t zeroWrites = 0;  // consecutive all-zero ring writes, at most the ring length

    float dcCoefficient = 0.995f, toneBright = 1.0f, toneDark = 1.0f;

    bool sliceActive = false, captured = false;

    // Derived in prepare, constant per rate.
    std::int32_t fadeSamples = 1, captureThreshold = 1, captureMaximum = 1, filledMaximum = 1, sliceMaximum = 32;
};
