#include "Vst3ValueSync.h"
#include "KorvelQuenraProcessor.h"
#include "host/ScopedListenerMute.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wunused-parameter", "-Wextra", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/vst/vsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>

namespace
{
using Steinberg::Vst::EditController;

/** What the plug-in calls on the host after the lock: a controller's component handler,
    referenced, and the program list the controller offers. */
struct HostLink
{
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> handler;
    Steinberg::Vst::ProgramListID programList = Steinberg::Vst::kNoProgramListId;
};
using Handlers = std::vector<HostLink>;

juce::String titleOf (const Steinberg::Vst::ParameterInfo& info)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
}

/** Calls write (controller's id, parameter index) for each of the processor's parameters. The
    controller lists them first, in the processor's order; a title that does not match leaves that
    entry alone rather than write a value into the wrong one. */
template <typename Write>
void forEachParameter (const juce::AudioProcessor& processor, EditController& controller, Write&& write)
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

Steinberg::Vst::ProgramListID programListOf (EditController& controller)
{
    // A cast, not queryInterface: the SDK's reference count reads back unsynchronised, and this
    // runs off the host's thread.
    auto* units = dynamic_cast<Steinberg::Vst::IUnitInfo*> (&controller);
    Steinberg::Vst::ProgramListInfo info {};
    if (units != nullptr && units->getProgramListCount() > 0 && units->getProgramListInfo (0, info) == Steinberg::kResultOk)
        return info.id;
    return Steinberg::Vst::kNoProgramListId;
}

/** Runs use (controller) for each of the processor's edit controllers with the listener lock held,
    and hands back their component handlers, referenced, for the calls to the host after it. */
template <typename Use>
Handlers withControllers (juce::AudioProcessor& processor, Use&& use)
{
    Handlers handlers;
    const juce::ScopedLock sl (ScopedListenerMute::listenerLockOf (processor));
    for (auto* listener : ScopedListenerMute::listenersOf (processor))
    {
        if (auto* controller = dynamic_cast<EditController*> (listener))
        {
            use (*controller);
            if (auto* handler = controller->getComponentHandler())
                handlers.push_back ({ handler, programListOf (*controller) });
        }
    }
    return handlers;
}

Steinberg::Vst::ParamID programParameterOf (EditController& controller)
{
    for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        if (controller.getParameterInfo (i, info) == Steinberg::kResultOk
            && (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
            return info.id;
    }
    return Steinberg::Vst::kNoParamId;
}

void restartValues (const Handlers& handlers)
{
    for (const auto& link : handlers)
        link.handler->restartComponent (Steinberg::Vst::kParamValuesChanged);
}
} // namespace

Vst3ValueSync::Vst3ValueSync (KorvelQuenraProcessor& p) : processor (p) {}

Vst3ValueSync::~Vst3ValueSync()
{
    stopTimer();
}

double Vst3ValueSync::programValue (int index, int count) noexcept
{
    // index / (count - 1), raised to the next float where a host that reads it as a float and
    // truncates value * (count - 1) would land on the program before (Ardour 7.3 does, for 4 of
    // the 38). Still far below (index + 1) / count, where the framework's parameter turns over.
    if (count < 2)
        return 0.0;
    const int steps = count - 1;
    auto value = (float) ((double) juce::jlimit (0, steps, index) / steps);
    while ((int) (value * (float) steps) < index)
        value = std::nextafter (value, 2.0f);
    return (double) value;
}

void Vst3ValueSync::programLoadedByHost()
{
    const juce::ScopedLock sl (lock);
    const auto& parameters = processor.getParameters();
    loaded.resize ((size_t) parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
        loaded[(size_t) i] = parameters[i]->getValue();

    withControllers (processor, [this] (EditController& controller) {
        forEachParameter (processor, controller, [&] (Steinberg::Vst::ParamID id, int i) {
            controller.setParamNormalized (id, loaded[(size_t) i]);
        });
    });
    armWait();
}

void Vst3ValueSync::programRefusedForHost()
{
    // The controller takes the refused program as its value after this returns: it is set back
    // later, from the message loop.
    const juce::ScopedLock sl (lock);
    programToShow = true;
    if (! wait.isArmed())
        armWait();
}

void Vst3ValueSync::programPickedInEditor()
{
    const int program = processor.getCurrentProgram();
    const auto handlers = withControllers (processor, [this] (EditController& controller) { showCurrentProgram (controller); });
    restartValues (handlers);
    for (const auto& link : handlers)
    {
        Steinberg::FUnknownPtr<Steinberg::Vst::IUnitHandler> units (link.handler.get());
        if (units && link.programList != Steinberg::Vst::kNoProgramListId)
            units->notifyProgramListChange (link.programList, program);
    }
}

void Vst3ValueSync::armWait()
{
    wait.arm (processor.blocksRun(), juce::Time::getMillisecondCounter());
    startTimer (5);
}

void Vst3ValueSync::timerCallback()
{
    Handlers handlers;
    {
        const juce::ScopedLock sl (lock);
        if (! wait.isDue (processor.blocksRun(), juce::Time::getMillisecondCounter()))
            return;
        stopTimer();
        wait.disarm();
        handlers = withControllers (processor, [this] (EditController& controller) {
            takeLaterMoves (controller);
            if (programToShow)
                showCurrentProgram (controller);
        });
        loaded.clear();
        programToShow = false;
    }
    restartValues (handlers);
}

void Vst3ValueSync::takeLaterMoves (EditController& controller) const
{
    // A value the host moved through its process calls since the load reached the processor but
    // not the controller; one it set on the controller is left as the host set it.
    const auto& parameters = processor.getParameters();
    forEachParameter (processor, controller, [&] (Steinberg::Vst::ParamID id, int i) {
        const float now = parameters[i]->getValue();
        if ((size_t) i < loaded.size() && now != loaded[(size_t) i]
            && (float) controller.getParamNormalized (id) == loaded[(size_t) i])
            controller.setParamNormalized (id, now);
    });
}

void Vst3ValueSync::showCurrentProgram (EditController& controller) const
{
    // The framework's program parameter loads only a program other than the current one.
    const auto id = programParameterOf (controller);
    if (id != Steinberg::Vst::kNoParamId)
        controller.setParamNormalized (id, programValue (processor.getCurrentProgram(), processor.getNumPrograms()));
}
