#include "support/PlayerFixture.h"
#include "kit/AudioFiles.h"

#include <cmath>

namespace
{
    // A 48 kHz stereo file: silence, one click at 0.25 s, silence, then a 220 Hz tone from 0.5 s.
    constexpr int clickAt = 12000;
    constexpr int toneFrom = 24000;

    juce::File writeClickAndTone (const juce::File& file)
    {
        juce::AudioBuffer<float> audio (2, 96000);
        audio.clear();
        for (int c = 0; c < 2; ++c)
        {
            audio.setSample (c, clickAt, 0.9f);
            for (int i = toneFrom; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 48000.0));
        }

        testkit::writeWavFile (file, audio, 48000.0);
        return file;
    }
}

/** The player with its default device left as it is, so that a test can switch to the test
    sound card when it is ready. */
struct PlayerBeforeDevice : PlayerFixture
{
    PlayerBeforeDevice() { onTestDevice = true; }
};

// The program's whole path on a device whose own thread calls it like a sound card: the file
// loops through the processor, which answers 2048 samples late.
TEST_F (PlayerBeforeDevice, PlaysAFileThroughTheProcessorOnADevice)
{
    player->processor.monitorMode = 1;   // the dry input, delayed to match the processor's latency
    ASSERT_TRUE (player->loadFile (writeClickAndTone (files.getChildFile ("click.wav"))));

    constexpr int total = 72000;
    auto* device = openTestDevice (total);
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (player->sampleRate, 48000.0);
    EXPECT_EQ (player->processor.getSampleRate(), 48000.0);

    // One second of the dry path, then the full mix.
    ASSERT_TRUE (waitFor ([device] { return device->recordedSamples() >= 48000; }));
    player->processor.monitorMode = 0;
    ASSERT_TRUE (waitFor ([device] { return device->recordedSamples() >= total; }));

    for (int c = 0; c < 2; ++c)
    {
        const auto& out = device->channel (c);
        int loudest = 0;
        float silenceBefore = 0.0f;
        for (int i = 0; i < toneFrom; ++i)
        {
            ASSERT_TRUE (std::isfinite (out[(size_t) i]));
            if (std::abs (out[(size_t) i]) > std::abs (out[(size_t) loudest]))
                loudest = i;
            if (i < clickAt + KorvelQuenraProcessor::latencySamples)
                silenceBefore = std::max (silenceBefore, std::abs (out[(size_t) i]));
        }
        EXPECT_EQ (loudest, clickAt + KorvelQuenraProcessor::latencySamples) << "channel " << c;
        EXPECT_LT (silenceBefore, 1.0e-4f);

        double energy = 0.0;
        for (int i = 52000; i < total; ++i)
        {
            ASSERT_TRUE (std::isfinite (out[(size_t) i]));
            energy += out[(size_t) i] * out[(size_t) i];
        }
        EXPECT_GT (std::sqrt (energy / (total - 52000)), 0.01) << "channel " << c;
    }
}
