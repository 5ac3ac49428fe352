#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <atomic>
#include <cmath>
#include <vector>

/** A stereo 48 kHz output whose own thread calls the device callback every 512 samples in real
    time, like a sound card, and records what it is given. */
class TestAudioDevice final : public juce::AudioIODevice, private juce::Thread
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    explicit TestAudioDevice (int recordCapacity)
        : juce::AudioIODevice ("Test output", "Korvel test"), juce::Thread ("Test audio device")
    {
        for (auto& channel : recorded)
            channel.assign ((size_t) recordCapacity, 0.0f);
    }

    ~TestAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double, int) override
    {
        activeOutputs = outputs;
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback == nullptr || callback != nullptr)
            return;
        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
        startThread();
    }

    void stop() override
    {
        if (callback == nullptr)
            return;
        stopThread (2000);
        auto* old = callback;
        callback = nullptr;
        old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** Samples recorded so far (at most the capacity); the audio thread appends. */
    int recordedSamples() const { return recordedCount.load(); }
    /** Blocks the callback has been called for so far. */
    int calledBlocks() const { return calls.load(); }

    /** Keeps the thread from calling the callback until release, so that a test can look at the
        state between two blocks however slow the machine is. Returns once no call is under way,
        false when the one under way does not end within timeoutMs. */
    bool hold (int timeoutMs = 10000)
    {
        held = true;
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (inCallback.load())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            juce::Thread::sleep (1);
        }
        return true;
    }

    void release() { held = false; }
    const std::vector<float>& channel (int c) const { return recorded[c]; }

private:
    void run() override
    {
        std::vector<float> left (blockSize), right (blockSize);
        float* outputs[] { left.data(), right.data() };
        const double blockMs = 1000.0 * blockSize / rate;
        double due = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            // Marked busy before held is read (both sequentially consistent): hold either sees
            // this call under way and waits for it, or the call sees held and is skipped.
            inCallback = true;
            if (! held.load())
            {
                callback->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, {});

                const int start = recordedCount.load();
                const int count = juce::jmin (blockSize, (int) recorded[0].size() - start);
                for (int i = 0; i < count; ++i)
                {
                    recorded[0][(size_t) (start + i)] = left[(size_t) i];
                    recorded[1][(size_t) (start + i)] = right[(size_t) i];
                }
                recordedCount = start + count;
                ++calls;
            }
            inCallback = false;

            due += blockMs;
            const double remaining = due - juce::Time::getMillisecondCounterHiRes();
            if (remaining > 0.0)
                wait ((int) std::ceil (remaining));
        }
    }

    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeOutputs;
    bool opened = false;
    std::vector<float> recorded[2];
    std::atomic<int> recordedCount { 0 }, calls { 0 };
    std::atomic<bool> held { false }, inCallback { false };
};

/** The device type that offers the one test output. */
class TestAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit TestAudioDeviceType (int recordCapacity) : juce::AudioIODeviceType ("Korvel test"), capacity (recordCapacity) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray ("Test output");
    }
    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr && ! asInput ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        return outputName == "Test output" ? new TestAudioDevice (capacity) : nullptr;
    }

private:
    int capacity;
};
