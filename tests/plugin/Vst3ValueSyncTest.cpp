// The shell's value sync in process, against an edit controller of the test's own that lists and
// hears the processor as the framework's does, and a handler that takes the host's lock: what the
// host reads back and is told after the program changes that it does not write itself.

#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "Vst3ValueSync.h"
#include "support/RawVst3Host.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wunused-parameter", "-Wextra", "-Wnon-virtual-dtor")
#include <public.sdk/source/vst/vsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <thread>

namespace
{
using namespace Steinberg;
using rawvst3::HostLock;
using rawvst3::RecordingHandler;

constexpr Vst::ParamID programId = 0x70727374;
constexpr Vst::ProgramListID programListId = 0x70726f67;

void setTitle (Vst::String128 title, const juce::String& text)
{
    int i = 0;
    for (; i < text.length() && i < 127; ++i)
        title[i] = (Vst::TChar) text[i];
    title[i] = 0;
}

/** The framework's program parameter: it loads a program other than the current one, then takes
    the value, in that order. */
class ProgramParameter final : public Vst::Parameter
{
public:
    ProgramParameter (const Vst::ParameterInfo& info, KorvelQuenraProcessor& p) : Vst::Parameter (info), processor (p) {}

    bool setNormalized (Vst::ParamValue v) override
    {
        const int program = juce::jmin (info.stepCount, (int32) (v * (info.stepCount + 1)));
        if (program != processor.getCurrentProgram())
            processor.setCurrentProgram (program);
        return Vst::Parameter::setNormalized (v);
    }

private:
    KorvelQuenraProcessor& processor;
};

/** The processor's parameters by index and title, then the program-change parameter and one
    program list; a listener of the processor, as the framework's controller is. */
class TestController final : public Vst::EditControllerEx1, public juce::AudioProcessorListener
{
public:
    explicit TestController (KorvelQuenraProcessor& processor)
    {
        const auto& list = processor.getParameters();
        for (int i = 0; i < list.size(); ++i)
        {
            Vst::ParameterInfo info {};
            info.id = (Vst::ParamID) i;
            setTitle (info.title, list[i]->getName (128));
            info.defaultNormalizedValue = list[i]->getValue();
            info.flags = Vst::ParameterInfo::kCanAutomate;
            parameters.addParameter (info)->setNormalized (list[i]->getValue());
        }

        Vst::ParameterInfo info {};
        info.id = programId;
        setTitle (info.title, "Program");
        info.stepCount = processor.getNumPrograms() - 1;
        info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kCanAutomate;
        parameters.addParameter (new ProgramParameter (info, processor));

        Vst::String128 name {};
        setTitle (name, "Factory Presets");
        auto* programs = new Vst::ProgramList (name, programListId, Vst::kRootUnitId);
        for (int k = 0; k < processor.getNumPrograms(); ++k)
        {
            setTitle (name, processor.getProgramName (k));
            programs->addProgram (name);
        }
        addProgramList (programs);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

/** The program whose value the host reads back, as a host that truncates a float would
    (value * (count - 1)) and as the framework's parameter does (value * count). */
std::pair<int, int> programsRead (double value, int count)
{
    return { (int) ((float) value * (float) (count - 1)), juce::jmin (count - 1, (int) (value * count)) };
}

class Vst3ValueSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setHostValueSync (std::make_unique<Vst3ValueSync> (processor));
        processor.addListener (&controller);
        controller.setComponentHandler (&handler);
        handler.takeBefore (hostLock);
        processor.prepareToPlay (48000.0, blockSize);
        block.setSize (2, blockSize);
        runBlock();
    }

    void TearDown() override
    {
        processor.removeListener (&controller);
        controller.setComponentHandler (nullptr);
        EXPECT_EQ (violations(), "");
    }

    void runBlock()
    {
        block.clear();
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    /** A call of the host's on a thread of its own, holding the host's lock throughout. */
    template <typename Call>
    void onHostThread (const char* name, Call&& call)
    {
        std::thread host ([&] {
            hostLock.hold (name);
            call();
            hostLock.release();
        });
        host.join();
    }

    /** Runs the message loop until the plug-in has restarted the host, or two seconds. */
    std::vector<int32> restartsFromTheMessageLoop()
    {
        for (int waited = 0; waited < 2000; waited += 10)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            if (auto restarts = handler.takeRestarts(); ! restarts.empty())
                return restarts;
        }
        return {};
    }

    float controllerValue (const char* parameterId) { return (float) controller.getParamNormalized ((Vst::ParamID) ParameterSet::indexOf (parameterId)); }
    float processorValue (const char* parameterId) { return processor.getParameters()[ParameterSet::indexOf (parameterId)]->getValue(); }

    std::string violations()
    {
        std::string text;
        for (const auto& v : handler.takeViolations())
            text += v.text() + "\n";
        return text;
    }

    static constexpr int blockSize = 256;
    HostLock hostLock;
    RecordingHandler handler;
    KorvelQuenraProcessor processor;
    TestController controller { processor };
    juce::AudioBuffer<float> block;
};
} // namespace

TEST (Vst3ValueSyncValues, EveryProgramReadsBackAsItselfWhereverTheHostRoundsIt)
{
    for (int k = 0; k < FactoryPrograms::count; ++k)
    {
        const double value = Vst3ValueSync::programValue (k, FactoryPrograms::count);
        EXPECT_NEAR (value, (double) k / (FactoryPrograms::count - 1), 1.0e-6) << k;
        const auto [truncated, framework] = programsRead (value, FactoryPrograms::count);
        EXPECT_EQ (truncated, k) << "read as a float and truncated";
        EXPECT_EQ (framework, k) << "read by the framework's program parameter";
    }
}

TEST (Vst3ValueSyncWait, EndsOnlyOnABlockThatBeganAfterTheLoad)
{
    // The block counted first after the load may have taken the host's changes before it.
    const struct
    {
        std::uint32_t blocksAtLoad, blocksNow, millisecondsSince;
        bool due;
    } cases[] = { { 10, 10, 0, false }, { 10, 11, 100, false }, { 10, 12, 0, true }, { 10, 10, 250, true },
                  { 0xffffffffu, 0u, 0, false }, { 0xffffffffu, 1u, 0, true } };
    for (const auto& c : cases)
    {
        BlockWait wait (250);
        EXPECT_FALSE (wait.isDue (c.blocksNow, 0));
        wait.arm (c.blocksAtLoad, 1000);
        EXPECT_EQ (wait.isDue (c.blocksNow, 1000 + c.millisecondsSince), c.due)
            << c.blocksAtLoad << " -> " << c.blocksNow << " blocks, " << c.millisecondsSince << " ms";
    }
}

TEST_F (Vst3ValueSyncTest, AProgramPickedInTheEditorIsTheHostsCurrentProgram)
{
    // Programs 4, 7, 13 and 25 are those a host that truncates would read as the one before.
    for (const int k : { 3, 6, 12, 24, 0, 37, 5 })
    {
        processor.loadProgramFromUi (k);
        EXPECT_EQ (programsRead (controller.getParamNormalized (programId), processor.getNumPrograms()), std::make_pair (k, k));
        const auto announced = handler.takeProgramListChanges();
        ASSERT_EQ (announced.size(), 1u) << k;
        EXPECT_EQ (announced[0].list, programListId);
        EXPECT_EQ (announced[0].program, k);
        const auto restarts = handler.takeRestarts();
        ASSERT_EQ (restarts.size(), 1u) << k;
        EXPECT_NE (restarts[0] & Vst::kParamValuesChanged, 0);
        EXPECT_EQ (processor.getCurrentProgram(), k) << "setting the host's program parameter loaded nothing";
    }
}

TEST_F (Vst3ValueSyncTest, AHostsProgramChangeReachesTheHostOnceAndKeepsAMoveMadeInTheNextBlock)
{
    // The host picks program 09 through the controller under its lock, then moves Mix in the next
    // process call only, on its audio thread; the restart comes from the message loop.
    onHostThread ("program change", [&] { controller.setParamNormalized (programId, Vst3ValueSync::programValue (8, processor.getNumPrograms())); });
    EXPECT_EQ (processor.getCurrentProgram(), 8);
    const float colour = processorValue ("colour");
    EXPECT_EQ (controllerValue ("colour"), colour) << "the controller holds the program's values at once";

    std::thread audio ([&] {
        for (int b = 0; b < 3; ++b)
        {
            if (b == 1)
                processor.getParameters()[ParameterSet::indexOf ("mix")]->setValue (0.123f);
            runBlock();
        }
    });
    audio.join();

    const auto restarts = restartsFromTheMessageLoop();
    ASSERT_EQ (restarts.size(), 1u);
    EXPECT_NE (restarts[0] & Vst::kParamValuesChanged, 0);
    EXPECT_FLOAT_EQ (controllerValue ("mix"), 0.123f) << "the restart carries the host's later move";
    EXPECT_FLOAT_EQ (controllerValue ("colour"), colour);
    EXPECT_TRUE (handler.takeEdits().empty());
}

TEST_F (Vst3ValueSyncTest, AProgramTheRestoreHoldRefusesLeavesTheHostReadingTheOneThatPlays)
{
    processor.setCurrentProgram (2);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    restartsFromTheMessageLoop();

    onHostThread ("restore, then a program", [&] {
        processor.setStateInformation (state.getData(), (int) state.getSize());
        controller.setParamNormalized (programId, Vst3ValueSync::programValue (9, processor.getNumPrograms()));
    });
    EXPECT_EQ (processor.getCurrentProgram(), 2) << "the hold kept program 10 off the restored state";

    std::thread audio ([&] { runBlock(), runBlock(); });
    audio.join();
    EXPECT_FALSE (restartsFromTheMessageLoop().empty());
    EXPECT_EQ (programsRead (controller.getParamNormalized (programId), processor.getNumPrograms()), std::make_pair (2, 2));
    EXPECT_EQ (processor.getCurrentProgram(), 2);
}
