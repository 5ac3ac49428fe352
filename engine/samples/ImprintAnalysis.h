#pragma once

#include "samples/DecodedSample.h"

namespace prism
{
/** Fills sample.imprintKernels: the spectral envelope at eight points along the sample, each as a
    unit-energy minimum-phase 256-tap FIR. Runs where the sample is decoded, never on the audio
    thread (it allocates). Needs two equal channels of at least one frame. */
void analyseImprint (DecodedSample& sample);

namespace imprint
{
constexpr int bandCount = 48;
constexpr double lowestHz = 40.0;
constexpr double highestHz = 18000.0;

/** Logarithmic band of a frequency, 0 .. 47. Computed in double: 18 kHz must land in band 47. */
int bandOfFrequency (double hz) noexcept;
} // namespace imprint
} // namespace prism
