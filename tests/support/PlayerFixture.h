#pragma once

#include <gtest/gtest.h>
#include "Player.h"
#include "support/TestAudioDevice.h"

#include <functional>
#include <memory>

/** A player with the warning box captured instead of shown. By default its device is closed and
    the tests drive its audio callbacks directly; openTestDevice plays it on a test sound card. */
struct PlayerFixture : ::testing::Test
{
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        player = std::make_unique<Player>();
        player->showWarning = [this] (const juce::String& title, const juce::String& message)
        {
            warnings.add (title + " | " + message);
        };

        if (! onTestDevice)
        {
            player->shutdownAudio();
            player->prepareToPlay (blockSize, rate);
        }
    }

    /** Switches the player to the test sound card, which starts calling it at once. */
    TestAudioDevice* openTestDevice (int recordCapacity = 0)
    {
        auto& manager = player->deviceManager;
        manager.addAudioDeviceType (std::make_unique<TestAudioDeviceType> (recordCapacity));
        manager.setCurrentAudioDeviceType ("Korvel test", true);
        return dynamic_cast<TestAudioDevice*> (manager.getCurrentAudioDevice());
    }

    bool onTestDevice = false;

    /** Sleeps until condition holds: false when it does not within the deadline, so that a test
        waiting on the device fails instead of hanging until the runner's timeout. */
    static bool waitFor (const std::function<bool()>& condition, double seconds = 30.0)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            juce::Thread::sleep (5);
        }
        return true;
    }

    void TearDown() override
    {
        player.reset();
        files.deleteRecursively();
    }

    /** Renders blocks into a stereo device buffer and returns the last one. */
    juce::AudioBuffer<float> render (int blocks, int numSamples = blockSize)
    {
        juce::AudioBuffer<float> device (2, numSamples);
        for (int b = 0; b < blocks; ++b)
            player->getNextAudioBlock (juce::AudioSourceChannelInfo (device));
        return device;
    }

    float raw (const char* id) const { return player->processor.parameters.getRawParameterValue (id)->load(); }
    void set (const char* id, float value) { player->processor.setParameterFromUi (id, value); }

    /** A 16-bit PCM WAV with a sine in every channel, written byte by byte so that headers the
        framework's writer refuses to make can be made too. */
    juce::File writeWav (const juce::String& name, int channels, int sampleRate, int frames)
    {
        juce::MemoryOutputStream out;
        const int bytesPerFrame = channels * 2;
        out.write ("RIFF", 4);
        out.writeInt (36 + frames * bytesPerFrame);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt (sampleRate);
        out.writeInt (sampleRate * bytesPerFrame);
        out.writeShort ((short) bytesPerFrame);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt (frames * bytesPerFrame);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out.writeShort ((short) (12000.0 * std::sin (i * 0.05)));

        auto file = files.getChildFile (name);
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    }

    juce::File writeBytes (const juce::String& name, int count)
    {
        juce::MemoryBlock bytes ((size_t) count);
        juce::Random random (24);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) random.nextInt (256);
        auto file = files.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    juce::File files { juce::File::createTempFile ("player-test") };
    std::unique_ptr<Player> player;
    juce::StringArray warnings;

protected:
    PlayerFixture() { files.createDirectory(); }
};

/** The player on the test sound card: its buttons act as they would with a running device. */
struct PlayerOnDevice : PlayerFixture
{
    PlayerOnDevice() { onTestDevice = true; }

    void SetUp() override
    {
        PlayerFixture::SetUp();
        device = openTestDevice();
        ASSERT_NE (device, nullptr);
    }

    TestAudioDevice* device = nullptr;
};
