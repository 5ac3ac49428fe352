#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "KorvelQuenraProcessor.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

// The user's steps in a real DAW: Debian's Ardour 7 driven headless by the Lua scripts in
// tests/data/ardour, each run in a process of its own (ardour7-lua), with the Dummy backend.
#ifdef KORVEL_VST3_BUNDLE

namespace
{
constexpr double tolerance = 1.0e-4;
constexpr int scriptSeconds = 120;

struct Param
{
    int index;  // the host's
    juce::String name;
    double value;  // normalised
};
using Table = std::vector<Param>;
using Moves = std::vector<std::pair<juce::String, double>>;

const Param* find (const Table& table, const juce::String& name)
{
    const auto it = std::find_if (table.begin(), table.end(), [&] (const Param& p) { return p.name == name; });
    return it == table.end() ? nullptr : &*it;
}

Table tableOf (juce::AudioProcessor& processor)
{
    Table table;
    for (auto* p : processor.getParameters())
        table.push_back ({ p->getParameterIndex(), p->getName (128), (double) p->getValue() });
    return table;
}

/** Factory program `number` (1 .. 38, as the host lists them) loaded into a fresh processor, with
    `moves` applied over it: what the host must report. */
Table programValues (int number, const Moves& moves = {})
{
    KorvelQuenraProcessor reference;
    reference.setCurrentProgram (number - 1);
    auto table = tableOf (reference);
    for (const auto& [name, value] : moves)
        for (auto& p : table)
            if (p.name == name)
                p.value = value;
    return table;
}

/** Every parameter of `expected` against `actual`, by name: the rows that differ (or are missing
    on either side), empty when all agree. */
juce::String differences (const Table& expected, const Table& actual)
{
    juce::String rows;
    for (const auto& e : expected)
    {
        const auto* a = find (actual, e.name);
        if (a == nullptr)
            rows << "  " << e.name << ": missing\n";
        else if (std::abs (a->value - e.value) > tolerance)
            rows << "  [" << a->index << "] " << e.name << ": expected " << juce::String (e.value, 6)
                 << ", got " << juce::String (a->value, 6) << "\n";
    }
    for (const auto& a : actual)
        if (find (expected, a.name) == nullptr)
            rows << "  [" << a.index << "] " << a.name << ": not expected\n";
    return rows;
}

juce::File onPath (const juce::String& program)
{
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (juce::File::isAbsolutePath (dir) && juce::File (dir).getChildFile (program).existsAsFile())
            return juce::File (dir).getChildFile (program);
    return {};
}

/** What a script printed: see tests/data/ardour/korvel_session.lua for the lines. */
struct HostRun
{
    int exitCode = -1;
    juce::String output;
    bool done = false;
    juce::StringArray presets;               // labels, in the host's order
    std::map<juce::String, juce::String> loaded;  // tag -> label of the preset the host reports loaded
    std::map<juce::String, Table> values;    // tag -> every parameter as the host reports it

    bool ranToTheEnd() const { return exitCode == 0 && done; }
    juce::String loadedAs (const juce::String& tag) const { return loaded.count (tag) != 0 ? loaded.at (tag) : juce::String(); }
    juce::String tail() const { return output.substring (juce::jmax (0, output.length() - 4000)); }

    void parse()
    {
        for (const auto& line : juce::StringArray::fromLines (output))
        {
            juce::StringArray f;
            f.addTokens (line, "\t", {});
            if (f[0] == "DONE")
                done = true;
            else if (f[0] == "PRESET" && f.size() == 4)
                presets.add (f[3]);
            else if (f[0] == "LOADED" && f.size() == 4)
                loaded[f[1]] = f[3];
            else if (f[0] == "PARAM" && f.size() == 5)
                values[f[1]].push_back ({ f[2].getIntValue(), f[4], f[3].getDoubleValue() });
        }
    }
};

/** The plug-in's processor node of a saved session file. */
struct SavedPlugin
{
    std::unique_ptr<juce::XmlElement> document;
    juce::XmlElement* processor = nullptr;
    juce::XmlElement* vst3 = nullptr;

    explicit SavedPlugin (const juce::File& sessionFile) : document (juce::parseXML (sessionFile))
    {
        if (document == nullptr)
            return;
        std::function<void (juce::XmlElement&)> visit = [&] (juce::XmlElement& e)
        {
            if (processor == nullptr && e.hasTagName ("Processor") && e.getStringAttribute ("type") == "vst3"
                && e.getStringAttribute ("name") == "Korvel Quenra Free")
                processor = &e;
            for (auto* child : e.getChildIterator())
                visit (*child);
        };
        visit (*document);
        if (processor != nullptr)
            vst3 = processor->getChildByName ("vst3");
    }

    /** The value each of Ardour's controls keeps for itself: what its mixer strip shows. */
    Table controls() const
    {
        Table table;
        for (auto* c : processor->getChildWithTagNameIterator ("Controllable"))
            if (c->hasAttribute ("parameter"))
                table.push_back ({ c->getIntAttribute ("parameter"), c->getStringAttribute ("name"),
                                   c->getDoubleAttribute ("value") });
        return table;
    }

    /** The host's copy of the values, which it restores into the plug-in before its chunk: one
        Port per parameter, in the host's order, named after `hostOrder`. */
    Table ports (const Table& hostOrder) const
    {
        Table table;
        int index = 0;
        for (auto* port : vst3->getChildWithTagNameIterator ("Port"))
        {
            const auto it = std::find_if (hostOrder.begin(), hostOrder.end(), [&] (const Param& p) { return p.index == index; });
            table.push_back ({ index, it == hostOrder.end() ? "#" + juce::String (index) : it->name,
                               port->getDoubleAttribute ("value") });
            ++index;
        }
        return table;
    }

    /** The values the plug-in's chunk restores into a fresh processor. The chunk is a VST3 preset
        stream; its component state holds the processor's blob, which starts at its "VC2!" tag. */
    Table chunkValues (juce::String& problem) const
    {
        juce::MemoryOutputStream decoded;
        const auto text = vst3->getChildElementAllSubText ("chunk", {}).removeCharacters (" \t\r\n");
        if (text.isEmpty() || ! juce::Base64::convertFromBase64 (decoded, text))
            return problem = "no base64 chunk", Table {};
        const auto* begin = static_cast<const char*> (decoded.getData());
        const auto* end = begin + decoded.getDataSize();
        const char tag[] = "VC2!";
        const auto* blob = std::search (begin, end, tag, tag + 4);
        if (blob == end || ! KorvelQuenraProcessor::canReadState (blob, (int) (end - blob)))
            return problem = "the chunk holds no state the processor reads", Table {};
        KorvelQuenraProcessor reference;
        reference.setStateInformation (blob, (int) (end - blob));
        return tableOf (reference);
    }
};

class ArdourSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lua = onPath ("ardour7-lua");
        if (! lua.existsAsFile())
            GTEST_SKIP() << "Ardour is not installed (no ardour7-lua on PATH); `apt-get install ardour` runs this test";

        // A scratch HOME whose ~/.vst3 links to the built bundle: Ardour's cache, configuration and
        // plug-in folders stay out of the user's, and runs side by side never share one.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("korvel-ardour-XXXXXX").getFullPathName().toStdString();
        ASSERT_NE (mkdtemp (pattern.data()), nullptr) << pattern;
        home = juce::File (pattern);
        ASSERT_TRUE (home.getChildFile (".vst3").createDirectory());
        const juce::File built (KORVEL_VST3_BUNDLE);
        ASSERT_TRUE (built.isDirectory()) << built.getFullPathName();
        const auto bundle = home.getChildFile (".vst3").getChildFile (built.getFileName());
        ASSERT_TRUE (built.createSymbolicLink (bundle, false));

        const auto scan = run ({ "/usr/lib/ardour7/ardour-vst3-scanner", "-f", "-v", bundle.getFullPathName() }, 60);
        ASSERT_EQ (scan.exitCode, 0) << scan.output;
        ASSERT_TRUE (scan.output.contains ("Found Plugin: Korvel Quenra Free")) << scan.output;
    }

    void TearDown() override
    {
        if (home != juce::File())
            home.deleteRecursively (false);  // leaves the built bundle behind the link alone
    }

    /** A process bounded by `timeout`, which ends it and all it started; Ardour's environment set. */
    HostRun run (const juce::StringArray& command, int seconds) const
    {
        juce::StringArray args { "timeout", "-k", "5", juce::String (seconds), "env", "-u", "VST3_PATH",
                                 "HOME=" + home.getFullPathName(),
                                 "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                 "XDG_CACHE_HOME=" + home.getChildFile (".cache").getFullPathName(),
                                 "XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName(),
                                 "LD_LIBRARY_PATH=/usr/lib/ardour7", "ARDOUR_DATA_PATH=/usr/share/ardour7",
                                 "ARDOUR_CONFIG_PATH=/etc/ardour7", "ARDOUR_DLL_PATH=/usr/lib/ardour7" };
        args.addArray (command);

        HostRun result;
        juce::ChildProcess child;
        if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result.output = "could not start " + args.joinIntoString (" "), result;
        result.output = child.readAllProcessOutput();
        if (child.waitForProcessToFinish (10000))
            result.exitCode = (int) child.getExitCode();
        else
            child.kill();
        if (result.exitCode == 124 || result.exitCode == 137)
            result.output << "\n(ended by the timeout of " << seconds << " s)";
        result.parse();
        return result;
    }

    HostRun script (const juce::String& name, juce::StringArray args) const
    {
        args.insert (0, juce::File (KORVEL_TEST_DATA_DIR).getChildFile ("ardour").getChildFile (name).getFullPathName());
        args.insert (0, "-X");  // ends the process if the engine halts, rather than waiting
        args.insert (0, lua.getFullPathName());
        return run (args, scriptSeconds);
    }

    juce::File sessionDir (const juce::String& name) const { return home.getChildFile ("sessions").getChildFile (name); }

    juce::File lua, home;
};

/** Both of the host's views against `expected`: the values it reports at `tag`, and (given the
    file saved then) the values its controls keep. */
void expectHostReports (const HostRun& host, const juce::String& tag, const juce::File& saved,
                        const Table& expected, const juce::String& what)
{
    ASSERT_EQ (host.values.count (tag), 1u) << tag << "\n" << host.tail();
    const auto reported = differences (expected, host.values.at (tag));
    EXPECT_TRUE (reported.isEmpty()) << what << ", the values the host reports:\n" << reported;
    if (saved == juce::File())
        return;
    const SavedPlugin file (saved);
    ASSERT_NE (file.processor, nullptr) << "no plug-in in " << saved.getFullPathName();
    const auto controls = differences (expected, file.controls());
    EXPECT_TRUE (controls.isEmpty()) << what << ", the host's controls (" << saved.getFileName() << "):\n" << controls;
}

juce::StringArray assignments (const Moves& moves)
{
    juce::StringArray list;
    for (const auto& [name, value] : moves)
        list.add (name + "=" + juce::String (value));
    return list;
}
} // namespace

TEST_F (ArdourSession, ReopensWithEveryValueAsSaved)
{
    const int program = 3;
    const Moves moves { { "Mix", 0.41 }, { "Quenra / Ruin", 0.73 } };
    const auto dir = sessionDir ("user-steps");

    juce::StringArray saving { dir.getFullPathName(), "user-steps", juce::String (program).paddedLeft ('0', 2) };
    saving.addArray (assignments (moves));
    const auto saved = script ("save_session.lua", saving);
    ASSERT_TRUE (saved.ranToTheEnd()) << saved.tail();

    // The host lists the factory programs by name and in order, and loads the one picked.
    KorvelQuenraProcessor reference;
    juce::StringArray names;
    for (int i = 0; i < reference.getNumPrograms(); ++i)
        names.add (reference.getProgramName (i));
    EXPECT_EQ (saved.presets, names);
    EXPECT_EQ (saved.loadedAs ("program"), names[program - 1]);

    const auto sessionFile = dir.getChildFile ("user-steps.ardour");
    expectHostReports (saved, "program", {}, programValues (program), "after program " + juce::String (program));
    expectHostReports (saved, "saved", sessionFile, programValues (program, moves), "before saving");
    ASSERT_EQ (saved.values.count ("saved"), 1u);
    const auto& beforeSave = saved.values.at ("saved");

    // The file holds the user's values also where the host restores them from: its copy (the
    // ports) and the plug-in's own state.
    const SavedPlugin file (sessionFile);
    ASSERT_NE (file.processor, nullptr) << "no plug-in in " << sessionFile.getFullPathName();
    ASSERT_NE (file.vst3, nullptr) << sessionFile.getFullPathName();
    const auto lastPreset = file.vst3->getStringAttribute ("last-preset-uri");
    const auto portsDiff = differences (beforeSave, file.ports (beforeSave));
    EXPECT_TRUE (portsDiff.isEmpty()) << "the ports in the session file:\n" << portsDiff;
    juce::String chunkProblem;
    const auto chunk = file.chunkValues (chunkProblem);
    EXPECT_TRUE (chunkProblem.isEmpty()) << chunkProblem;
    if (chunkProblem.isEmpty())
    {
        const auto chunkDiff = differences (beforeSave, chunk);
        EXPECT_TRUE (chunkDiff.isEmpty()) << "the plug-in's chunk in the session file:\n" << chunkDiff;
    }

    // A fresh process reopens it: every value as it was, once blocks run and seconds later.
    const auto reopened = script ("reopen_session.lua", { dir.getFullPathName(), "user-steps" });
    ASSERT_TRUE (reopened.ranToTheEnd()) << reopened.tail();
    const auto why = "; the session's last preset " + lastPreset + ")";
    expectHostReports (reopened, "reopened", {}, beforeSave, "after reopening (first blocks" + why);
    expectHostReports (reopened, "later", dir.getChildFile ("reopened.ardour"), beforeSave,
                       "after reopening (seconds later" + why);
}

TEST_F (ArdourSession, ProgramsPickedFromTheHostReportTheirValuesAndKeepLaterMoves)
{
    // Each step picks a program other than the one loaded, moves the controls at once, then lets
    // about a second of audio run.
    struct Step
    {
        int program;
        Moves moves;
    };
    const Step steps[] = {
        { 5, {} },
        { 9, { { "Mix", 0.123 } } },
        { 5, { { "Mix", 0.123 }, { "Width", 0.2 } } },
        { 9, {} },
    };

    const auto dir = sessionDir ("programs");
    juce::StringArray args { dir.getFullPathName(), "programs" };
    for (const auto& step : steps)
        args.add (juce::String (step.program).paddedLeft ('0', 2)
                  + (step.moves.empty() ? "" : "," + assignments (step.moves).joinIntoString (",")));
    const auto host = script ("program_steps.lua", args);
    ASSERT_TRUE (host.ranToTheEnd()) << host.tail();

    KorvelQuenraProcessor reference;
    for (size_t k = 0; k < std::size (steps); ++k)
    {
        const auto tag = "step" + juce::String ((int) k + 1);
        const auto& step = steps[k];
        EXPECT_EQ (host.loadedAs (tag), reference.getProgramName (step.program - 1)) << tag;
        expectHostReports (host, tag, dir.getChildFile (tag + ".ardour"), programValues (step.program, step.moves),
                           tag + ": program " + juce::String (step.program)
                               + (step.moves.empty() ? "" : ", then " + assignments (step.moves).joinIntoString (", ")));
    }
}

#endif
