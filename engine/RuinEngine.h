#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <cstdint>
#include <vector>

/** The "Ruin" side of the upper band: records the signal, replays tempo-synced or free-running
    slices of it, drives and darkens the result and cross-fades to it with morph. Also carries
    Life (a wandering tilt filter with stereo wobble) and Hold Texture (a captured seamless loop
    that replaces the live signal), which act on both sides of the morph. */
class RuinEngine
{
public:
    /** Shortcuts (rest and zero-weight forms) may run; the engine turns them off when it is forced
        to full processing. */
    bool allowShortcuts = true;
    /** Exactly zero input from now on would give exactly zero output and change nothing but what
        skipSilence advances. Cheap: called once per block. */
    bool isAtRest () const noexcept { return false; }
    /** Advances clocks, phases and positions as numSamples samples of zero input would. */
    void skipSilence (int numSamples) noexcept { juce::ignoreUnused (numSamples); }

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

    RuinEngine() = default;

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
    double getBeats() const noexcept              { return beats; }

private:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void chooseSlice (std::int64_t index) noexcept;
    void captureTexture() noexcept;
    void updateTargets() noexcept;

    std::array<std::vector<float>, 2> ring, hold;

    std::array<float, 2> lifeLow {}, driveLast {}, drivenLast {}, dcState {}, lastSliced {}, fadeFrom {}, toneLow {};

    Smoothed morphLevel, lifeLevel, driveLevel, fractureLevel, freezeLevel;

    Parameters parameters;

    double sampleRate = 48000.0;
    double seconds = 0.0, beats = 0.0, bpm = 140.0, lifePhase = 0.0, slicePosition = 0.0, holdPosition = 0.0;

    std::int32_t writePosition = 0, written = 0, sliceStart = 0, sliceLength = 1, holdLength = 1,
                 fadeCounter = 0, sliceMode = repeatSlice;

    std::int64_t sliceIndex = -1;
    // A pending choice is its own flag: every int64 value is a real clock index (the latency-shifted
    // clock sits at -1 right after a loop restarts at bar 1), so no index can serve as the marker.
    bool newSlicePending = true;
    std::uint32_t sliceCount = 0;
    float sliceRandom = 0.0f, wobble = 0.0f, energy = 0.0f;
    std::int32_t filled = 0;

    float dcCoefficient = 0.995f, toneBright = 1.0f, toneDark = 1.0f;

    bool sliceActive = false, captured = false;

    // Derived in prepare, constant per rate.
    std::int32_t fadeSamples = 1, captureThreshold = 1, captureMaximum = 1, filledMaximum = 1, sliceMaximum = 32;
};
