#pragma once

#include "host/HostValueSync.h"
#include <cstdint>
#include <vector>

class KorvelQuenraProcessor;
namespace Steinberg::Vst
{
class EditController;
}

/** The VST3 shell's HostValueSync. It copies every value into the framework's edit controller at
    once (what the host reads with getParamNormalized), and tells the host that the values changed
    (restartComponent with kParamValuesChanged) from the message loop once a block has run, or
    after a short wait when none runs. A host that moves a control right after the program change
    hands the move to that block; waiting for it lets the restart carry the move instead of the
    program's value, which the host would take back over its own control. */
class Vst3ValueSync final : public HostValueSync, private juce::Timer
{
public:
    explicit Vst3ValueSync (KorvelQuenraProcessor& processor);
    ~Vst3ValueSync() override;

    void valuesChanged (const std::vector<juce::AudioProcessorListener*>& hostListeners) override;

    static constexpr std::uint32_t longestWaitMilliseconds = 250;

private:
    void timerCallback() override;
    void takeLaterMoves (const std::vector<Steinberg::Vst::EditController*>& controllers);

    KorvelQuenraProcessor& processor;
    juce::CriticalSection lock;  // the host's thread and the message thread; never the audio thread
    std::vector<float> loaded;  // the values handed to the controller, by parameter index
    std::uint32_t blockAtLoad = 0, timeAtLoad = 0;

    JUCE_DECLARE_NON_COPYABLE (Vst3ValueSync)
};
