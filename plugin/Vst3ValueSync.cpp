#include "Vst3ValueSync.h"
#include "host/ScopedListenerMute.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wunused-parameter", "-Wextra", "-Wnon-virtual-dtor")
#include <public.sdk/source/vst/vsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace
{
Steinberg::Vst::EditController* controllerOf (juce::AudioProcessorListener* listener)
{
    return dynamic_cast<Steinberg::Vst::EditController*> (listener);
}

juce::String titleOf (const Steinberg::Vst::ParameterInfo& info)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
}

/** The controller lists the processor's parameters first, in the processor's order; a title that
    does not match leaves that entry alone rather than write a value into the wrong one. */
void copyValues (const juce::AudioProcessor& processor, Steinberg::Vst::EditController& controller)
{
    const auto& parameters = processor.getParameters();
    const int n = juce::jmin (parameters.size(), (int) controller.getParameterCount());
    for (int i = 0; i < n; ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        if (controller.getParameterInfo (i, info) != Steinberg::kResultOk || titleOf (info) != parameters[i]->getName (128))
            continue;
        controller.setParamNormalized (info.id, parameters[i]->getValue());
    }
}
} // namespace

Vst3ValueSync::Vst3ValueSync (juce::AudioProcessor& p) : processor (p) {}

Vst3ValueSync::~Vst3ValueSync()
{
    cancelPendingUpdate();
}

void Vst3ValueSync::valuesChanged (const std::vector<juce::AudioProcessorListener*>& hostListeners)
{
    for (auto* listener : hostListeners)
        if (auto* controller = controllerOf (listener))
            copyValues (processor, *controller);
    triggerAsyncUpdate();
}

void Vst3ValueSync::handleAsyncUpdate()
{
    // Found again: the controller may have gone since the values changed.
    for (auto* listener : ScopedListenerMute::listenersOf (processor))
        if (auto* controller = controllerOf (listener))
            if (auto* handler = controller->getComponentHandler())
                handler->restartComponent (Steinberg::Vst::kParamValuesChanged);
}
