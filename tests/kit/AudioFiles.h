#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace testkit
{
/** Writes `audio` (all its channels) to `file` in `format`, replacing whatever is there. False
    when the file cannot be opened, the format refuses the settings or the write fails. */
bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                     double rate, int bits, int quality = 0);

/** writeAudioFile as a WAV; 32 bits are float samples. */
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 32);

/** `audio` as the WAV text a saved state holds (base64 of the WAV's bytes); 24 bits is what the
    sample store itself writes. Empty when the format refuses the settings. */
juce::String wavText (const juce::AudioBuffer<float>& audio, double rate, int bits = 24);
} // namespace testkit
