// Programs chosen by the host, through the built bundle and a bare host that sees every edit and
// restart the plug-in sends back.

#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "support/RawVst3Values.h"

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
using Steinberg::Vst::kParamValuesChanged;
using Steinberg::Vst::ParamID;

constexpr double tolerance = 1e-6;

/** The normalised values a program gives a fresh processor. */
std::vector<float> programValues (int program)
{
    KorvelQuenraProcessor reference;
    reference.setCurrentProgram (program);
    std::vector<float> values;
    for (int i = 0; i < ParameterSet::count; ++i)
        values.push_back (reference.getParameters()[i]->getValue());
    return values;
}

int valuesChangedRestarts (const std::vector<Steinberg::int32>& restarts)
{
    int n = 0;
    for (auto flags : restarts)
        n += (flags & kParamValuesChanged) != 0 ? 1 : 0;
    return n;
}

/** The host's program parameter set through the controller, as a host does when the user picks a
    program from its list, then a few blocks; what the plug-in sent back is left in the handler. */
void pickFromHostList (Host& host, int program)
{
    host.handler.takeEdits();
    host.handler.takeRestarts();
    host.controller->setParamNormalized (host.programId, host.programValue (program));
}

bool outputChangesTouchParameters (const Host& host)
{
    return ! host.output.queues.empty();
}
} // namespace

TEST (Vst3Programs, TheHostsProgramChangeSendsNoEditAndOneValuesChangedRestart)
{
    for (const int program : { 4, 12, 33, 1, 37 })
    {
        Host host (juce::File (KORVEL_VST3_BUNDLE));
        ASSERT_TRUE (host.isReady());
        host.activate();
        host.process();

        pickFromHostList (host, program);
        bool echoed = false;
        for (int b = 0; b < 4; ++b)
        {
            host.process();
            echoed = echoed || outputChangesTouchParameters (host);
        }

        const auto program_ = "program " + std::to_string (program + 1);
        EXPECT_TRUE (host.handler.takeEdits().empty()) << program_ << ": the host's own change came back as edits";
        EXPECT_FALSE (echoed) << program_ << ": the host's own change came back as output parameter changes";
        EXPECT_EQ (valuesChangedRestarts (host.restartsWithin (2000)), 1) << program_;

        const auto expected = programValues (program);
        expectValues (processorValues (host), expected, program_ + ", processor");
        expectValues (controllerValues (host), expected, program_ + ", what the host reads back");
    }
}

TEST (Vst3Programs, AControlTheHostMovesAfterAProgramChangeKeepsTheHostsValue)
{
    // Some hosts hand a move to the controller and the next block, others (the DAW the suite
    // drives) to the block alone and read the controller back when told the values changed.
    const struct
    {
        int program;
        const char* parameterId;
        double value;
        bool blockOnly;
    } cases[] = { { 4, "mix", 0.123, false }, { 8, "mix", 0.123, false }, { 2, "morph", 0.73, false },
                  { 15, "colour", 0.05, false }, { 4, "mix", 0.123, true }, { 33, "width", 0.2, true } };

    for (const auto& c : cases)
    {
        Host host (juce::File (KORVEL_VST3_BUNDLE));
        ASSERT_TRUE (host.isReady());
        host.activate();
        host.process();
        pickFromHostList (host, c.program);
        if (c.blockOnly)
            host.process ({ { idOf (host, c.parameterId), c.value } });
        else
            hostMoves (host, c.parameterId, c.value);
        host.restartsWithin (2000);
        for (int b = 0; b < 40; ++b)
            host.process();

        const int i = ParameterSet::indexOf (c.parameterId);
        const auto what = std::string (c.parameterId) + " after program " + std::to_string (c.program + 1)
                        + (c.blockOnly ? ", moved in a block" : ", moved through the controller");
        EXPECT_NEAR (processorValues (host)[(size_t) i], c.value, tolerance) << what;
        EXPECT_NEAR (controllerValues (host)[(size_t) i], c.value, tolerance) << what;
    }
}

namespace
{
/** What a host replays of its own copy of the values on reopening: each through the controller,
    and queued for the next block. */
void replaySavedValues (Host& host, const std::vector<float>& values)
{
    std::vector<std::pair<ParamID, double>> queued;
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        host.controller->setParamNormalized (host.infos[(size_t) i].id, values[(size_t) i]);
        queued.emplace_back (host.infos[(size_t) i].id, values[(size_t) i]);
    }
    host.pending = std::move (queued);
}
} // namespace

TEST (Vst3Programs, ARestoredSessionIsFinalWhateverOrderTheHostRestoresIn)
{
    const auto saved = saveSession();
    ASSERT_FALSE (saved.chunk.empty());
    ASSERT_NEAR (saved.values[(size_t) ParameterSet::mix], 0.41, tolerance);
    ASSERT_NEAR (saved.values[(size_t) ParameterSet::morph], 0.73, tolerance);

    enum class Order { programValuesChunk, chunkThenProgram, chunkThenOtherProgram };
    for (const auto order : { Order::programValuesChunk, Order::chunkThenProgram, Order::chunkThenOtherProgram })
    {
        const auto what = "order " + std::to_string ((int) order);
        Host host (juce::File (KORVEL_VST3_BUNDLE));
        ASSERT_TRUE (host.isReady());
        host.activate();

        if (order == Order::programValuesChunk)
        {
            // The order of the DAW the suite drives: its remembered program, its copy of the
            // values, then the plug-in's chunk.
            host.controller->setParamNormalized (host.programId, host.programValue (saved.program));
            replaySavedValues (host, saved.values);
            host.restoreState (saved.chunk);
        }
        else
        {
            host.restoreState (saved.chunk);
            const int program = order == Order::chunkThenProgram ? saved.program : 9;
            host.controller->setParamNormalized (host.programId, host.programValue (program));
        }
        host.process (std::exchange (host.pending, {}));
        for (int b = 0; b < 8; ++b)
            host.process();
        host.settle();

        expectValues (processorValues (host), saved.values, what + ", processor");
        expectValues (controllerValues (host), saved.values, what + ", what the host reads back");
        // A program the hold refused is not what the host shows: it reads the session's.
        EXPECT_EQ (std::lround (host.controller->getParamNormalized (host.programId) * host.programSteps), saved.program)
            << what << ", the host's program";

        // Once blocks have run, a program the user picks from the host's list loads again.
        pickFromHostList (host, 6);
        host.process();
        expectValues (processorValues (host), programValues (6), what + ", a program picked afterwards");
    }
}

TEST (Vst3Programs, AProgramChangeInsideAProcessCallChangesNothingByItself)
{
    // The framework's wrapper hands a process call's program change to no one; a host also sets
    // it through the controller, which loads it (tested above). It must not disturb the block.
    Host host (juce::File (KORVEL_VST3_BUNDLE));
    ASSERT_TRUE (host.isReady());
    host.activate();
    host.process();
    const auto before = processorValues (host);
    host.handler.takeEdits();
    host.process ({ { host.programId, host.programValue (20) } });
    host.process();
    EXPECT_TRUE (host.handler.takeEdits().empty());
    expectValues (processorValues (host), before, "after a process call's program change");
}

#endif
