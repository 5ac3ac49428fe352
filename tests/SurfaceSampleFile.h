#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include "SampleStore.h"

#include <cmath>

/** A temporary folder holding a short generated sine WAV, removed with the object. */
struct SurfaceSampleFile
{
    explicit SurfaceSampleFile (const juce::String& fileName = "tone.wav")
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("korvel-surface-samples", "", false)),
          file (folder.getChildFile (fileName))
    {
        folder.createDirectory();
        juce::AudioBuffer<float> audio (1, 4800);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.5f * std::sin (0.06f * (float) i));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    ~SurfaceSampleFile() { folder.deleteRecursively(); }

    juce::File folder, file;
};

/** Runs the message loop until the store has finished its queued work; false after about 5 s. */
inline bool waitForSampleStore (prism::SampleStore& store)
{
    for (int i = 0; i < 500; ++i)
    {
        if (store.getNumPendingJobs() == 0 && ! store.getSnapshot().loading)
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return false;
}
