#pragma once

#include <juce_core/juce_core.h>

namespace testkit
{
/** A stereo colour or ambience sample at 48 kHz as the state's WAV text (base64 of a 24-bit WAV):
    a bright chord that swells, with a little noise drawn from `seed`. */
juce::String generatedSampleText (double seconds, int seed);
} // namespace testkit
