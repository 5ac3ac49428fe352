/*
 * Holds the out-of-line part of the monitor stage. prepare derives the smoothing coefficients and
 * the 16 ms mode ramps from the rate, then calls reset. setMode retargets the ramps and recomputes
 * fullOnly, which lets process skip mix. skipSilence either only advances the 64-sample clock or
 * feeds silence through follow.
 */
#include "dsp/MonitorStage.h"
#include "dsp/support/SampleRate.h"

#include <cmath>

namespace
{
// Per-sample coefficient reaching about 63% of a step after the given seconds; at 0.55 s and 48000
// Hz, 1 - exp(-1/26400) ≈ 3.79e-5.
float onePole (double seconds, double rate) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (rate * seconds)));
}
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
    // Stays true only when no ramp is moving and the weights stand at exactly 1 for the full mix
    // and 0 elsewhere.
    fullOnly = weightsSettled() && weight[fullMix].getCurrentValue() == 1.0f;
    for (int k = 1; k < numModes; ++k)
        fullOnly = fullOnly && weight[(size_t) k].getCurrentValue() == 0.0f;
}

void MonitorStage::skipSilence (int numSamples, bool bypass) noexcept
{
    if (bypass || numSamples <= 0)
        return;
    if (levelsStill)
    {
        // Widened before adding so large counts cannot overflow. The modulo matches follow's & 63
        // wrap.
        counter = (std::int32_t) (((std::int64_t) counter + numSamples) % 64);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
        follow (0.0f, 0.0f);
}

void MonitorStage::mix (float* full, const float* dryPair, const float* colour, const float* ambience,
                        const float* tails) noexcept
{
    const float wFull = weight[fullMix].getNextValue();
    const float wDry = weight[dry].getNextValue();
    const float wColour = weight[colourOnly].getNextValue();
    const float wAmb = weight[ambienceOnly].getNextValue();
    const float wTails = weight[tailsOnly].getNextValue();

    // Only the dry pair takes the loudness-matching gain.
    for (int ch = 0; ch < 2; ++ch)
        full[ch] = gain * dryPair[ch] * wDry + wFull * full[ch] + wColour * colour[ch]
                   + wAmb * ambience[ch] + wTails * tails[ch];
}
