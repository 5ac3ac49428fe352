#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/support/ShortcutSwitch.h"
#include <array>
#include <cstdint>
#include <vector>

/** The soundscape stage: a stereo feedback delay with six tap patterns feeding a reverb with six
    rooms. Returns only the wet signal; the caller mixes it. */
class SpaceField : public ShortcutSwitch
{
public:
    /** Exactly zero input from now on would give exactly zero output and change nothing but what
        skipSilence advances. Cheap: called once per block. */
    bool isAtRest() const noexcept;
    /** Advances clocks, phases and positions as numSamples samples of zero input would. */
    void skipSilence (int numSamples) noexcept;

    /** The space block of the parameter snapshot. */
    struct Settings
    {
        bool on = false;
        std::int32_t room = 1;       // 0 Room .. 5 Shimmer
        std::int32_t pattern = 1;    // 0 Tape .. 5 Reverse
        float wash = 0.55f;          // reverb level 0..1
        float echo = 0.35f;          // delay level 0..1
        float timeMs = 360.0f;       // delay time, clamped to 35..1250
        float feedback = 0.43f;      // 0..0.82
    };

    struct Pair
    {
        float left = 0.0f, right = 0.0f;
    };

    static constexpr int numPatterns = 6;
    static constexpr int numRooms = 6;

    SpaceField();

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setParameters (const Settings& settings) noexcept;
    Pair process (float inLeft, float inRight) noexcept
    {
        // Off and settled: nothing is written and nothing moves.
        if (allowShortcuts && ! active && ! onRamp.isSmoothing() && onRamp.getCurrentValue() == 0.0f)
            return {};
        return processSample (inLeft, inRight);
    }

    /** True once the stage has produced sound since its last reset. */
    bool isActive() const noexcept { return active; }
    /** Delay time (samples) the taps currently use. */
    float getDelaySamples() const noexcept { return timeCurrent; }

    /** sin (2 pi x) for x in [0, 1), within 1e-13 of std::sin: the Orbit swing, cheaper than
        the library's argument reduction. */
    static double sineOfTurn (double x) noexcept;

    /** Reverb settings of a room (index clamped). */
    static juce::Reverb::Parameters roomParameters (int room) noexcept;

    /** The framework's comb and all-pass reverb (juce::Reverb) step for step: the same filters,
        tunings, ramps and float operations in the same order, so the same output bit for bit.
        Each filter is a delay line of its length; here all lines of a kind share one write
        position and one interleaved ring of a power-of-two length, so a sample writes the
        sixteen combs (and the eight all-passes) with a few vector stores and wraps by a mask,
        where the framework steps and divides per filter and sample. */
    class Reverb
    {
    public:
        Reverb();
        /** Sizes and clears the buffers (the only allocation) and snaps the ramps. */
        void setSampleRate (double sampleRate);
        /** New targets; damping, feedback and the gains ramp over 10 ms. */
        void setParameters (const juce::Reverb::Parameters& parameters) noexcept;
        /** Clears the buffers; ring positions and ramps stay, as in the framework's reset. */
        void reset() noexcept;
        /** One stereo sample in place. */
        void processStereo (float& left, float& right) noexcept;

    private:
        static constexpr int numCombs = 8, numAllPasses = 4;
        static constexpr int numCombLines = 2 * numCombs;  // left combs, then right combs
        using Smoothed = juce::SmoothedValue<float>;

        static constexpr int numAllPassLines = 2 * numAllPasses;  // stage by stage, left then right

        std::vector<float> combRing;     // frame t holds what the sixteen combs wrote at time t
        std::vector<float> allPassRing;  // likewise for the eight all-passes
        std::uint32_t combMask = 0, allPassMask = 0;  // ring lengths - 1 (in frames)
        std::uint32_t position = 0;      // write time, wrapped by the masks
        std::uint32_t combLength[numCombLines] {};
        std::uint32_t allPassLength[numAllPassLines] {};
        float combLast[numCombLines] {};
        float gain = 0.015f;
        Smoothed damping, feedback, dryGain, wetGain1, wetGain2;
    };

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    Pair processSample (float inLeft, float inRight) noexcept;
    bool rampsSettled() const noexcept;
    void resetReverb() noexcept;
    Pair read (double delay) const noexcept;
    Pair twoHead (double base, double span, double phase) const noexcept;
    Pair patternTaps (int pattern, float time, float orbitOffset) const noexcept;
    // The steps of processSample, in their order.
    [[gnu::always_inline]] Pair tapPatterns (float& wTape, float& wPing) noexcept;
    [[gnu::always_inline]] void writeLine (Pair delay, float wTape, float wPing, float inLeft, float inRight) noexcept;
    [[gnu::always_inline]] Pair roomInput (float inLeft, float inRight, Pair delay, float eM) noexcept;
    [[gnu::always_inline]] void runReverb (Pair& x) noexcept;

    double sampleRate = 48000.0;
    double orbitPhase = 0.0, reversePhase = 0.0, shimmerPhase = 0.0;
    float toneTape = 0.0f, toneOther = 0.0f;
    float timeTarget = 17280.0f, timePrevious = 17280.0f, timeCurrent = 17280.0f;
    std::vector<std::array<float, 2>> ring;
    std::uint64_t writeIndex = 0, filled = 0;
    std::int32_t lastRoom = -1;
    bool active = false;
    float feedbackTone[2] {};
    Reverb reverb;
    /** The reverb rounds its comb and all-pass states to a grid near 7e-9 on every sample (the
        undenormalising add and subtract of 0.1), which keeps a tail ringing for ever at about
        -110 dB instead of letting it die. Once its input has been silent and its output only
        that residue for a second, the reverb is cleared. */
    int quietSamples = 0, quietLimit = 48000;
    /** Every comb and all-pass buffer of the reverb is exactly zero: it was cleared and has had
        only zero input since. */
    bool reverbClear = true;
    /** Samples the reverb's own parameter ramps still run after the last room change. */
    int reverbRampLeft = 0;
    /** Consecutive line writes that were exactly zero on both channels (saturates at the ring
        size, when the whole line is silent). */
    std::uint64_t zeroWrites = 0;
    Ramp onRamp, washRamp, echoRamp;
    Ramp timeFade;
    Ramp feedbackRamp;
    std::array<Ramp, numPatterns> patternWeight;
    Ramp afterWeight, shimmerWeight;
    float timeMs = 360.0f;  // the clamped time last set, so a new rate keeps the same time

    // Per-rate constants, so the per-sample path divides only when the Reverse span moves.
    double orbitStep = 0.37 / 48000.0, shimmerStep = -1.0 / (0.047 * 48000.0);
    double afterquenraDelay = 0.086 * 48000.0, shimmerBase = 0.016 * 48000.0, shimmerSpan = 0.047 * 48000.0;
    float reverseSpanLimit = (float) (0.24 * 48000.0);
    float reverseSpan = 0.0f;     // span the cached step belongs to
    double reverseStep = 0.0;     // 2 / reverseSpan
};
