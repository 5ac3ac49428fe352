#pragma once

#include <juce_core/juce_core.h>
#include <cmath>

/** A host rate that is not finite or not positive counts as 48 kHz; anything else is held to
    8 kHz .. 768 kHz before buffers are sized from it. */
inline double sanitisedSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0)
        return 48000.0;
    return juce::jlimit (8000.0, 768000.0, rate);
}
