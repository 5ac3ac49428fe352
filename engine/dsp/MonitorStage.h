#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/support/ShortcutSwitch.h"
#include "dsp/support/Numeric.h"
#include <array>
#include <cmath>
#include <cstdint>

/** Chooses what the plug-in outputs: the full mix, the dry input matched to the mix's loudness, or
    one of the colour, ambience and tail components, with short cross-fades between them. */
class MonitorStage : public ShortcutSwitch
{
public:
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
                  const float* tails, bool bypass) noexcept
    {
        lastBypass = bypass;
        if (bypass)
            return;  // the full pair passes unchanged

        follow ((dryPair[0] * dryPair[0] + dryPair[1] * dryPair[1]) * 0.5f, (full[0] * full[0] + full[1] * full[1]) * 0.5f);

        // Full mix alone: the weighted sum reduces to the full pair while the other pairs are
        // finite (weights 1 and 0). A non-finite component still reaches the output, as it does
        // through the sum, so a poisoned engine is noticed.
        if (fullOnly && allowShortcuts)
        {
            const float others = dryPair[0] + dryPair[1] + colour[0] + colour[1] + ambience[0] + ambience[1] + tails[0] + tails[1];
            if (others - others == 0.0f)
                return;
        }
        mix (full, dryPair, colour, ambience, tails);
    }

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
    void mix (float* full, const float* dryPair, const float* colour, const float* ambience, const float* tails) noexcept;

    /** One sample of the followers and the matching gain. */
    void follow (float dry2, float full2) noexcept
    {
        numeric::follow (dryPower, dry2, powerCoeff);
        numeric::follow (fullPower, full2, powerCoeff);

        if (counter == 0 && dryPower > 1.0e-7f && fullPower > 1.0e-8f)
            gainTarget = std::sqrt (juce::jlimit (0.125f, 8.0f, fullPower / dryPower));
        counter = (counter + 1) & 63;

        const float before = gain;
        gain += (gainTarget - gain) * gainCoeff;
        levelsStill = dryPower == 0.0f && fullPower == 0.0f && gain == before;
    }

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
