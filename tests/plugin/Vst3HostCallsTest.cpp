// The built bundle under a host that holds a lock of its own across its calls into the plug-in and
// takes it again in every callback, as Ardour does with its process lock: whatever the plug-in
// tells the host must reach it once the host's call has returned, never from inside it.

#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "support/RawVst3Values.h"

#include <functional>
#include <memory>

#ifdef KORVEL_VST3_BUNDLE

namespace
{
using rawvst3::controllerValues;
using rawvst3::expectValues;
using rawvst3::Host;
using rawvst3::hostMoves;
using rawvst3::idOf;
using rawvst3::processorValues;
using rawvst3::saveSession;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

// Allowed gap when comparing normalised parameter values, for example the saved mix against 0.41.
constexpr double tolerance = 1e-6;

void blocks (Host& host, int count)
{
    for (int b = 0; b < count; ++b)
        host.process();
}

/** The host's violations so far, each after the step it came in, one a line. */
void collectViolations (Host& host, const std::string& step, std::string& into)
{
    // takeViolations drains the handler, so each violation is reported once, under the step in
    // which it was found.
    for (const auto& v : host.handler.takeViolations())
        into += "\n  " + step + ": " + v.text();
}

} // namespace

TEST (Vst3HostCalls, NoCallOfASessionsLifeHearsFromThePluginBeforeItReturned)
{
    Host host (juce::File (KORVEL_VST3_BUNDLE));
    ASSERT_TRUE (host.isReady());
    host.holdLockAcrossCalls();
    // Shared by the steps: the third step saves into it, and later steps restore it, both in this
    // host and in the fresh one.
    std::vector<char> saved;
    std::unique_ptr<Host> reopened;
    using Steinberg::Vst::kAudio;
    using Steinberg::Vst::kInput;

    // One session, in the order a DAW goes through it; the steps build on each other. A step that
    // changes the values must also have told the host so once it was over.
    const struct
    {
        const char* what;
        // Whether the step must lead to a restart carrying kParamValuesChanged once it is over.
        bool announcesValues;
        std::function<void()> run;
    } steps[] = {
        { "set up and activated", false, [&] {
             host.setBusArrangements ({ SpeakerArr::kStereo }, { SpeakerArr::kStereo });
             host.activateBuses();
             host.activate();
             blocks (host, 8);
         } },
        { "factory programs picked through the controller", true, [&] {
             for (const int program : { 4, 12, 33, 1, 37 })
             {
                 host.pickProgram (program);
                 blocks (host, 4);
             }
         } },
        { "controls moved after program changes", true, [&] {
             host.pickProgram (8);
             hostMoves (host, "mix", 0.123);
             blocks (host, 2);
             host.pickProgram (15);
             // Width arrives as a parameter change inside a process call, not through hostMoves
             // like the other controls.
             host.process ({ { idOf (host, "width"), 0.2 } });
             hostMoves (host, "colour", 0.05);
             blocks (host, 4);
         } },
        { "the state saved while processing", false, [&] {
             saved = host.saveState();
             blocks (host, 2);
         } },
        { "the state restored in place", true, [&] {
             // Mix is moved away from its saved value first, so the restore really changes a value
             // that must be announced.
             hostMoves (host, "mix", 0.9);
             host.restoreState (saved);
             blocks (host, 8);
         } },
        { "the state restored right after a program change", true, [&] {
             host.pickProgram (20);
             host.restoreState (saved);
             blocks (host, 8);
         } },
        { "a program picked after the restore", true, [&] {
             host.pickProgram (6);
             blocks (host, 4);
         } },
        { "deactivated and set up again", false, [&] {
             host.deactivate();
             host.activate (44100.0, 256);
             blocks (host, 8);
         } },
        { "the buses made mono, then stereo again", false, [&] {
             host.deactivate();
             host.setBusArrangements ({ SpeakerArr::kMono }, { SpeakerArr::kMono });
             // The input bus is switched off and on again while inactive, before the mono
             // activation.
             host.activateBus (kAudio, kInput, 0, false);
             host.activateBus (kAudio, kInput, 0, true);
             host.activate (44100.0, 256);
             blocks (host, 8);
             host.deactivate();
             host.setBusArrangements ({ SpeakerArr::kMono }, { SpeakerArr::kStereo });  // refused
             host.setBusArrangements ({ SpeakerArr::kStereo }, { SpeakerArr::kStereo });
             host.activateBuses();
             host.activate();
             blocks (host, 8);
         } },
        { "the state restored while inactive", true, [&] {
             host.deactivate();
             host.restoreState (saved);
             host.activate();
             blocks (host, 8);
         } },
        { "the session reopened in a fresh instance", true, [&] {
             // The second host is kept in reopened, so the checks after this step also settle it
             // and drain its queues.
             reopened = std::make_unique<Host> (juce::File (KORVEL_VST3_BUNDLE));
             ASSERT_TRUE (reopened->isReady());
             reopened->holdLockAcrossCalls();
             reopened->restoreState (saved);
             reopened->setBusArrangements ({ SpeakerArr::kStereo }, { SpeakerArr::kStereo });
             reopened->activateBuses();
             reopened->activate();
             blocks (*reopened, 8);
             reopened->pickProgram (3);
             hostMoves (*reopened, "morph", 0.7);
             blocks (*reopened, 4);
             reopened->saveState();
             reopened->deactivate();
         } },
    };

    std::string violations;
    for (const auto& step : steps)
    {
        // After each step, every live host is settled before its violations and restarts are
        // drained, so what the plug-in deferred past the host's call can reach it. A single
        // restart with the values-changed bit, from either host, counts as the announcement.
        step.run();
        bool announced = false;
        for (auto* h : { &host, reopened.get() })
            if (h != nullptr)
            {
                h->settle();
                collectViolations (*h, step.what, violations);
                for (const auto flags : h->handler.takeRestarts())
                    announced = announced || (flags & Steinberg::Vst::kParamValuesChanged) != 0;
            }
        EXPECT_TRUE (announced || ! step.announcesValues) << step.what << ": no values-changed restart reached the host";
    }
    EXPECT_TRUE (violations.empty()) << "callbacks made inside the host's call that held its lock:" << violations;
}

namespace
{
/** True once a values-changed restart arrived; a processing host keeps running blocks meanwhile,
    as a DAW's audio thread does. */
bool valuesChangedWithin (Host& host, int milliseconds, bool processing)
{
    // Polls in steps of 10 ms, so 4000 ms gives at most 400 rounds, each running one block first
    // when processing.
    for (int waited = 0; waited < milliseconds; waited += 10)
    {
        if (processing)
            host.process();
        for (const auto flags : host.handler.takeRestarts())
            if ((flags & Steinberg::Vst::kParamValuesChanged) != 0)
                return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}
} // namespace

TEST (Vst3HostCalls, ARestoreIsAnnouncedAfterTheHostsCallsAndTheHostReadsTheProcessorsValues)
{
    // The saved session carries both the state chunk and the values it was saved with; its mix of
    // 0.41 is what the restore must bring back.
    const auto saved = saveSession();
    ASSERT_FALSE (saved.chunk.empty());
    ASSERT_NEAR (saved.values[(size_t) ParameterSet::mix], 0.41, tolerance);

    const struct
    {
        const char* what;
        bool played;  // the instance played program 13 with Mix moved before the restore
        bool processing;
        int programBefore;  // picked through the controller just before the restore, or -1
    } cases[] = {
        { "into the instance that played, while it processes", true, true, -1 },
        { "into the instance that played, right after a program change", true, true, 20 },
        { "into the instance that played, deactivated", true, false, -1 },
        { "into a fresh instance before it is set up", false, false, -1 },
        { "into a fresh instance that processes", false, true, -1 },
        { "into a fresh instance that processes, right after a program change", false, true, 9 },
    };

    for (const auto& c : cases)
    {
        Host host (juce::File (KORVEL_VST3_BUNDLE));
        ASSERT_TRUE (host.isReady());
        host.holdLockAcrossCalls();
        // An instance that played or that processes is activated and runs four blocks before
        // anything else.
        if (c.played || c.processing)
        {
            host.activate();
            blocks (host, 4);
        }
        if (c.played)
        {
            host.pickProgram (12);
            hostMoves (host, "mix", 0.9);
            blocks (host, 4);
            // The instance that played but must not process is deactivated again before the
            // restore.
            if (! c.processing)
                host.deactivate();
        }
        // Settling here lets the setup's own announcements arrive before the restore starts.
        host.settle();
        if (c.programBefore >= 0)
            host.pickProgram (c.programBefore);

        host.setState (saved.chunk);
        // Restarts reported so far, from the setup, the program change or setState, are dropped,
        // so the wait below counts only what arrives from here on.
        host.handler.takeRestarts();
        host.setComponentState (saved.chunk);
        EXPECT_TRUE (valuesChangedWithin (host, 4000, c.processing)) << c.what << ": no values-changed restart after the restore";
        host.settle();

        std::string violations;
        collectViolations (host, c.what, violations);
        EXPECT_TRUE (violations.empty()) << "callbacks made inside the host's call that held its lock:" << violations;
        const auto processor = processorValues (host);
        // The values the host reads from the controller must match the processor's, and the
        // processor's must match the saved session.
        expectValues (controllerValues (host), processor, std::string (c.what) + ", what the host reads back against the processor");
        expectValues (processor, saved.values, std::string (c.what) + ", the processor against the saved session");
    }
}

#endif
