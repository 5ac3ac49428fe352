#include "MonitorStage.h"
#include "SampleRate.h"

#include <cmath>

namespace
{
float onePole (double seconds, double rate) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (rate * seconds)));
}

/** A follower fed silence sticks near FLT_MIN / c once its steps underflow; below this it is
    cleared (it is far under the 1e-8 the measurement needs). */
constexpr float powerFloor = 1.0e-30f;
} // namespace

MonitorStage::MonitorStage()
{
    powerCoeff = onePole (0.55, 48000.0);
    gainCoeff = onePole (0.23, 48000.0);
    reset();
}

void MonitorStage::prepare (double sampleRate)
{
    const double rate = sanitisedSampleRate (sampleRate);
    powerCoeff = onePole (0.55, rate);
    gainCoeff = onePole (0.23, rate);
    for (auto& w : weight)
        w.reset ((int) std::floor (rate * 0.016));
    reset();
}

void MonitorStage::reset() noexcept
{
    dryPower = fullPower = 0.0f;
    gain = gainTarget = 1.0f;
    counter = 0;
    for (int k = 0; k < numModes; ++k)
        weight[(size_t) k].setCurrentAndTargetValue (k == fullMix ? 1.0f : 0.0f);
    fullOnly = true;
    levelsStill = true;
}

void MonitorStage::setMode (int mode) noexcept
{
    const int m = juce::jlimit (0, numModes - 1, mode);
    for (int k = 0; k < numModes; ++k)
        weight[(size_t) k].setTargetValue (k == m ? 1.0f : 0.0f);
    fullOnly = weightsSettled() && weight[fullMix].getCurrentValue() == 1.0f;
    for (int k = 1; k < numModes; ++k)
        fullOnly = fullOnly && weight[(size_t) k].getCurrentValue() == 0.0f;
}

void MonitorStage::follow (float dry2, float full2) noexcept
{
    dryPower += (dry2 - dryPower) * powerCoeff;
    fullPower += (full2 - fullPower) * powerCoeff;
    if (dry2 == 0.0f && dryPower < powerFloor)
        dryPower = 0.0f;
    if (full2 == 0.0f && fullPower < powerFloor)
        fullPower = 0.0f;

    if (counter == 0 && dryPower > 1.0e-7f && fullPower > 1.0e-8f)
        gainTarget = std::sqrt (juce::jlimit (0.125f, 8.0f, fullPower / dryPower));
    counter = (counter + 1) % 64;

    const float before = gain;
    gain += (gainTarget - gain) * gainCoeff;
    levelsStill = dryPower == 0.0f && fullPower == 0.0f && gain == before;
}

void MonitorStage::skipSilence (int numSamples, bool bypass) noexcept
{
    if (bypass || numSamples <= 0)
        return;
    if (levelsStill)
    {
        counter = (std::int32_t) (((std::int64_t) counter + numSamples) % 64);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
        follow (0.0f, 0.0f);
}

void MonitorStage::process (float* full, const float* dryPair, const float* colour, const float* ambience,
                            const float* tails, bool bypass) noexcept
{
    lastBypass = bypass;
    if (bypass)
        return;  // the full pair passes unchanged

    follow ((dryPair[0] * dryPair[0] + dryPair[1] * dryPair[1]) * 0.5f, (full[0] * full[0] + full[1] * full[1]) * 0.5f);

    // Full mix alone: the sum below reduces to the full pair while the other pairs are finite
    // (weights 1 and 0). A non-finite component still reaches the output, as it does through the
    // sum, so a poisoned engine is noticed.
    if (fullOnly && allowShortcuts)
    {
        const float others = dryPair[0] + dryPair[1] + colour[0] + colour[1] + ambience[0] + ambience[1] + tails[0] + tails[1];
        if (others - others == 0.0f)
            return;
    }

    const float wFull = weight[fullMix].getNextValue();
    const float wDry = weight[dry].getNextValue();
    const float wColour = weight[colourOnly].getNextValue();
    const float wAmb = weight[ambienceOnly].getNextValue();
    const float wTails = weight[tailsOnly].getNextValue();

    for (int ch = 0; ch < 2; ++ch)
        full[ch] = gain * dryPair[ch] * wDry + wFull * full[ch] + wColour * colour[ch]
                   + wAmb * ambience[ch] + wTails * tails[ch];
}
