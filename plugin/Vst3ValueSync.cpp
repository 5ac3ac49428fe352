#include "Vst3ValueSync.h"
#include "KorvelQuenraProcessor.h"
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

/** Calls write (controller's id, parameter index) for each of the processor's parameters. The
    controller lists them first, in the processor's order; a title that does not match leaves that
    entry alone rather than write a value into the wrong one. */
template <typename Write>
void forEachParameter (const juce::AudioProcessor& processor, Steinberg::Vst::EditController& controller, Write&& write)
{
    const auto& parameters = processor.getParameters();
    const int n = juce::jmin (parameters.size(), (int) controller.getParameterCount());
    for (int i = 0; i < n; ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        if (controller.getParameterInfo (i, info) == Steinberg::kResultOk && titleOf (info) == parameters[i]->getName (128))
            write (info.id, i);
    }
}

std::vector<Steinberg::Vst::EditController*> controllersAmong (const std::vector<juce::AudioProcessorListener*>& listeners)
{
    std::vector<Steinberg::Vst::EditController*> found;
    for (auto* listener : listeners)
        if (auto* controller = controllerOf (listener))
            found.push_back (controller);
    return found;
}
} // namespace

Vst3ValueSync::Vst3ValueSync (KorvelQuenraProcessor& p) : processor (p) {}

Vst3ValueSync::~Vst3ValueSync()
{
    stopTimer();
}

void Vst3ValueSync::valuesChanged (const std::vector<juce::AudioProcessorListener*>& hostListeners)
{
    const juce::ScopedLock sl (lock);
    const auto& parameters = processor.getParameters();
    loaded.resize ((size_t) parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
        loaded[(size_t) i] = parameters[i]->getValue();

    for (auto* controller : controllersAmong (hostListeners))
        forEachParameter (processor, *controller, [&] (Steinberg::Vst::ParamID id, int i) {
            controller->setParamNormalized (id, loaded[(size_t) i]);
        });

    blockAtLoad = processor.blocksRun();
    timeAtLoad = juce::Time::getMillisecondCounter();
    startTimer (5);
}

void Vst3ValueSync::timerCallback()
{
    std::vector<Steinberg::Vst::EditController*> controllers;
    {
        const juce::ScopedLock sl (lock);
        const bool blockRan = processor.blocksRun() != blockAtLoad;
        if (! blockRan && juce::Time::getMillisecondCounter() - timeAtLoad < longestWaitMilliseconds)
            return;
        stopTimer();
        controllers = controllersAmong (ScopedListenerMute::listenersOf (processor));
        takeLaterMoves (controllers);
    }

    // Outside the lock: the host may hold a lock of its own here that its thread also holds while
    // it picks the next program, which waits for ours.
    for (auto* controller : controllers)
        if (auto* handler = controller->getComponentHandler())
            handler->restartComponent (Steinberg::Vst::kParamValuesChanged);
}

void Vst3ValueSync::takeLaterMoves (const std::vector<Steinberg::Vst::EditController*>& controllers)
{
    // A value the host moved through its process calls since the load reached the processor but
    // not the controller; one it set on the controller is left as the host set it.
    const auto& parameters = processor.getParameters();
    for (auto* controller : controllers)
        forEachParameter (processor, *controller, [&] (Steinberg::Vst::ParamID id, int i) {
            const float now = parameters[i]->getValue();
            if ((size_t) i < loaded.size() && now != loaded[(size_t) i]
                && (float) controller->getParamNormalized (id) == loaded[(size_t) i])
                controller->setParamNormalized (id, now);
        });
}
