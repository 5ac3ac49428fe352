#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <cstdint>

/** Chooses what the plug-in outputs: the full mix, the dry input matched to the mix's loudness, or
    one of the colour, ambience and tail components, with short cross-fades between them. */
class MonitorStage
{
public:
    /** Shortcuts (rest and zero-weight forms) may run; the engine turns them off when it is forced
        to full processing. */
    bool allowShortcuts = true;
    /** Exactly zero input from now on would give exactly zero output and change nothing but what
        skipSilence advances. Cheap: called once per block. */
    /** With every pair silent the output is silent whatever the followers hold, so only a
        running mode cross-fade keeps the stage from rest. */
    bool isAtRest() const noexcept { return weightsSettled(); }
    /** Advances the level followers, the matching gain and the measuring clock as numSamples
        silent samples would; O(1) once the followers are exactly zero and the gain stands. The
        stage stands still while bypassed; without the flag the last processed sample's is used. */
    void skipSilence (int numSamples) noexcept { skipSilence (numSamples, lastBypass); }
    void skipSilence (int numSamples, bool bypass) noexcept;

    enum Mode : int { fullMix = 0, dry = 1, colourOnly = 2, ambienceOnly = 3, tailsOnly = 4 };
    static constexpr int numModes = 5;

    MonitorStage();

    void prepare (double sampleRate);
    void reset() noexcept;

    /** Per block: the selected mode (clamped to 0..4). */
    void setMode (int mode) noexcept;

    /** One sample. full holds the full mix and receives the output; the other pairs are the
        latency-matched dry input, the colour, ambience and tail components of the same sample. */
    void process (float* full, const float* dryPair, const float* colour, const float* ambience,
                  const float* tails, bool bypass) noexcept;

    float getDryGain() const noexcept { return gain; }
    /** The followers, matching gain and clock: what silent samples advance. */
    struct Levels
    {
        float dryPower, fullPower, gain, gainTarget;
        std::int32_t counter;
        bool operator== (const Levels& o) const noexcept
        {
            return dryPower == o.dryPower && fullPower == o.fullPower && gain == o.gain && gainTarget == o.gainTarget
                && counter == o.counter;
        }
    };
    Levels getLevels() const noexcept { return { dryPower, fullPower, gain, gainTarget, counter }; }

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    bool weightsSettled() const noexcept
    {
        for (const auto& w : weight)
            if (w.isSmoothing())
                return false;
        return true;
    }
    /** One sample of the followers and the matching gain. */
    void follow (float dryPower2, float fullPower2) noexcept;

    std::array<Ramp, numModes> weight;
    float powerCoeff = 0.0f;
    float gainCoeff = 0.0f;
    float dryPower = 0.0f, fullPower = 0.0f;
    float gain = 1.0f;
    float gainTarget = 1.0f;
    std::int32_t counter = 0;
    bool lastBypass = false;
    /** The full mix alone is selected and settled: the output is the full pair. */
    bool fullOnly = true;
    /** The followers are exactly zero and the gain no longer moves: silence changes only the
        clock. */
    bool levelsStill = true;
};
