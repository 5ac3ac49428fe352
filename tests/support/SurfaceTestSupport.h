#pragma once

// Helpers of the surface action and menu tests: a generated audio file, waiting for a sample store,
// raw parameter values and real audio blocks through the processor.

#include "support/GuiFixture.h"
#include "kit/AudioFiles.h"
#include "samples/SampleStore.h"

#include <cmath>

/** A temporary folder holding a short generated sine WAV, removed with the object. */
struct SurfaceSampleFile
{
    explicit SurfaceSampleFile (const juce::String& fileName = "tone.wav")
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("korvel-surface-samples-" + juce::Uuid().toString(), "", false)),
          file (folder.getChildFile (fileName))
    {
        folder.createDirectory();
        juce::AudioBuffer<float> audio (1, 4800);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.5f * std::sin (0.06f * (float) i));
        testkit::writeWavFile (file, audio, 48000.0, 16);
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
        gui::pump (10);
    }
    return false;
}

inline float rawParameter (KorvelQuenraProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

/** The editor fixture over a prepared processor that runs real audio blocks, so that commands sent
    to the gesture recorder take effect. */
class PlayingFixture : public GuiFixture
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 512);
        GuiFixture::SetUp();
        runBlocks (1);
    }

    void runBlocks (int n)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < n; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
    }

    /** Sends command bits to a lane the way the editor does, then runs blocks. */
    void command (int lane, int bits, int blocks)
    {
        processor.gestures.sendCommand (lane, bits);
        runBlocks (blocks);
    }

    GestureRecorder::LaneStatus lane (int i) const { return processor.gestures.getLaneStatus (i); }
    int commands (int i) const { return processor.gestures.laneCommands[i].load(); }
};
