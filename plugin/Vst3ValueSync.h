#pragma once

#include "host/HostValueSync.h"

/** The VST3 shell's HostValueSync: copies every parameter's value into the framework's edit
    controller (what the host reads with getParamNormalized), then tells the host from the message
    loop that the values changed (restartComponent with kParamValuesChanged), as the framework's
    own restarts do. */
class Vst3ValueSync final : public HostValueSync, private juce::AsyncUpdater
{
public:
    explicit Vst3ValueSync (juce::AudioProcessor& processor);
    ~Vst3ValueSync() override;

    void valuesChanged (const std::vector<juce::AudioProcessorListener*>& hostListeners) override;

private:
    void handleAsyncUpdate() override;

    juce::AudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (Vst3ValueSync)
};
