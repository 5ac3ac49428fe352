#pragma once

#include "BlockWait.h"
#include "host/HostValueSync.h"
#include <juce_events/juce_events.h>
#include <cstdint>
#include <vector>

class KorvelQuenraProcessor;
namespace Steinberg::Vst
{
class EditController;
}

/** The VST3 shell's HostValueSync: what the host reads from the framework's edit controller
    (getParamNormalized, the program-change parameter) follows the program changes the host does
    not write itself.

    - A program the host picked: every value goes into the controller at once, and the host is
      told that the values changed (restartComponent with kParamValuesChanged) from the message
      loop once a block that began after the load has run, or after a short wait when none runs.
      A host that moves a control right after the program change hands the move to that block;
      the move is copied into the controller first, so the restart carries it and the host does not
      take its own move back.
    - A program the restore hold refused: the program-change parameter is set back to the program
      that plays, from the message loop as well, once the host's call has returned.
    - A program picked in the editor: the program-change parameter shows it, the host re-reads the
      values and is told through IUnitHandler::notifyProgramListChange, so its display follows.

    The controllers are used only while the processor's listener lock is held (a controller that
    terminates removes itself under that lock), and the host is called with no lock of the plug-in
    held: a host may hold a lock of its own across its calls into the plug-in that its handler
    takes as well. */
class Vst3ValueSync final : public HostValueSync, private juce::Timer
{
public:
    explicit Vst3ValueSync (KorvelQuenraProcessor& processor);
    ~Vst3ValueSync() override;

    void programLoadedByHost() override;
    void programRefusedForHost() override;
    void programPickedInEditor() override;

    static constexpr std::uint32_t longestWaitMilliseconds = 250;

    /** Program `index` of `count` as the program-change parameter's normalised value. */
    static double programValue (int index, int count) noexcept;

private:
    void timerCallback() override;
    void armWait();
    void takeLaterMoves (Steinberg::Vst::EditController& controller) const;
    void showCurrentProgram (Steinberg::Vst::EditController& controller) const;

    KorvelQuenraProcessor& processor;
    juce::CriticalSection lock;  // the host's thread and the message thread; never the audio thread
    std::vector<float> loaded;   // the values a host's load handed to the controller, by index
    BlockWait wait { longestWaitMilliseconds };
    bool programToShow = false;

    JUCE_DECLARE_NON_COPYABLE (Vst3ValueSync)
};
