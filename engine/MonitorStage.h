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
    bool isAtRest () const noexcept { return false; }
    /** Advances clocks, phases and positions as numSamples samples of zero input would. */
    void skipSilence (int numSamples) noexcept { juce::ignoreUnused (numSamples); }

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

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::array<Ramp, numModes> weight;
    float powerCoeff = 0.0f;
    float gainCoeff = 0.0f;
    float dryPower = 0.0f, fullPower = 0.0f;
    float gain = 1.0f;
    float gainTarget = 1.0f;
    std::int32_t counter = 0;
};
