#pragma once

#include "samples/ColorWaveBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** Cutting an audio file into wavetable frames. Runs on the wavetable editor's background job,
    never on the audio thread; keeps nothing between calls. */
namespace korvelWave
{
/** Split modes of cycleLength: 0 detects the period, a positive value is a fixed cycle length in
    source samples, a negative value makes the whole file one cycle. */
constexpr int autoCycles = 0;
constexpr int singleCycle = -1;

/** Up to 64 frames from the file, or an empty list; message receives the result text. */
ColorWaveBank::FrameList importFrames (const juce::File& file, int cycleLength, juce::String& message);

/** The same on an open reader (null is refused like an unreadable file). */
ColorWaveBank::FrameList importFrames (juce::AudioFormatReader* reader, int cycleLength, juce::String& message);

/** The period of a mono signal in samples, or min(numSamples, 2048) when none is found or the
    rate is not a finite positive number. */
int detectCycleLength (const float* mono, int numSamples, double sampleRate);
} // namespace korvelWave
