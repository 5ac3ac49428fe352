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
// Loading a preset is where the host can deadlock on the plug-in (see K.load in
// korvel_session.lua); such a run takes about 15 s, and a hang costs this much per case.
constexpr int presetScriptSeconds = 60;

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
    int timeLimit = 0;   // seconds
    double seconds = 0;  // how long it ran
    juce::String output;
    bool done = false;
    juce::StringArray presets;               // labels, in the host's order
    std::map<juce::String, juce::String> loaded;  // tag -> label of the preset the host reports loaded
    std::map<juce::String, Table> values;    // tag -> every parameter as the host reports it

    bool ranToTheEnd() const { return exitCode == 0 && done; }
    bool hung() const { return exitCode == 124 || exitCode == 137; }  // `timeout` ended it
    juce::String loadedAs (const juce::String& tag) const { return loaded.count (tag) != 0 ? loaded.at (tag) : juce::String(); }
    juce::String tail() const { return output.substring (juce::jmax (0, output.length() - 4000)); }

    /** Why it did not run to its end, with the last it printed (its progress on stderr included). */
    juce::String failure() const
    {
        juce::String why;
        if (hung())
            why << "the host hung: ended by its time-out of " << timeLimit << " s after " << juce::String (seconds, 1)
                << " s (exit code " << exitCode << ")";
        else
            why << "the host ended with exit code " << exitCode << (done ? "" : " before the script's end")
                << " after " << juce::String (seconds, 1) << " s";
        return why << "; the last it printed:\n" << tail();
    }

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

/** The plug-in's processor node of a saved session file: the first one, or the one on the track
    named `route`. */
struct SavedPlugin
{
    std::unique_ptr<juce::XmlElement> document;
    juce::XmlElement* processor = nullptr;
    juce::XmlElement* vst3 = nullptr;

    explicit SavedPlugin (const juce::File& sessionFile, const juce::String& route = {})
        : document (juce::parseXML (sessionFile))
    {
        if (document == nullptr)
            return;
        std::function<void (juce::XmlElement&, bool)> visit = [&] (juce::XmlElement& e, bool onRoute)
        {
            onRoute = onRoute || (e.hasTagName ("Route") && e.getStringAttribute ("name") == route);
            if (processor == nullptr && (route.isEmpty() || onRoute) && e.hasTagName ("Processor")
                && e.getStringAttribute ("type") == "vst3" && e.getStringAttribute ("name") == "Korvel Quenra Free")
                processor = &e;
            for (auto* child : e.getChildIterator())
                visit (*child, onRoute);
        };
        visit (*document, false);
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
        result.timeLimit = seconds;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        juce::ChildProcess child;
        if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result.output = "could not start " + args.joinIntoString (" "), result;
        result.output = child.readAllProcessOutput();
        if (child.waitForProcessToFinish (10000))
            result.exitCode = (int) child.getExitCode();
        else
            child.kill();
        result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        if (result.hung())
            result.output << "\n(the host hung: ended by the timeout of " << seconds << " s)";
        result.parse();
        return result;
    }

    HostRun script (const juce::String& name, juce::StringArray args, int seconds = scriptSeconds) const
    {
        args.insert (0, juce::File (KORVEL_TEST_DATA_DIR).getChildFile ("ardour").getChildFile (name).getFullPathName());
        args.insert (0, "-X");  // ends the process if the engine halts, rather than waiting
        args.insert (0, lua.getFullPathName());
        return run (args, seconds);
    }

    juce::File sessionDir (const juce::String& name) const { return home.getChildFile ("sessions").getChildFile (name); }

    HostRun userPreset (const juce::String& name, const juce::StringArray& targets) const;

    juce::File lua, home;
};

/** Both of the host's views against `expected`: the values it reports at `tag`, and (given the
    file saved then) the values its controls keep. */
void expectHostReports (const HostRun& host, const juce::String& tag, const juce::File& saved,
                        const Table& expected, const juce::String& what, const juce::String& route = {})
{
    ASSERT_EQ (host.values.count (tag), 1u) << tag << "\n" << host.tail();
    const auto reported = differences (expected, host.values.at (tag));
    EXPECT_TRUE (reported.isEmpty()) << what << ", the values the host reports:\n" << reported;
    if (saved == juce::File())
        return;
    const SavedPlugin file (saved, route);
    ASSERT_NE (file.processor, nullptr) << "no plug-in" << (route.isEmpty() ? "" : " on " + route) << " in "
                                        << saved.getFullPathName();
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

// The user's preset "mine": factory program 3 with these moves. The moves made after saving it
// include a control the preset leaves at the program's value.
constexpr int mineProgram = 3;
const Moves mineMoves { { "Mix", 0.41 }, { "Quenra / Ruin", 0.73 } };
const Moves movedAgain { { "Mix", 0.87 }, { "Quenra / Ruin", 0.12 }, { "Width", 0.9 } };

/** tests/data/ardour/user_preset.lua: "mine" saved on the track "Quenra", the controls moved again,
    then "mine" loaded into each of `targets` ("same": that instance; "fresh": a new one on the
    track "Fresh"). */
HostRun ArdourSession::userPreset (const juce::String& name, const juce::StringArray& targets) const
{
    juce::StringArray args { sessionDir (name).getFullPathName(), name, juce::String (mineProgram).paddedLeft ('0', 2),
                             assignments (mineMoves).joinIntoString (","), assignments (movedAgain).joinIntoString (",") };
    args.addArray (targets);
    return script ("user_preset.lua", args, presetScriptSeconds);
}

/** "mine" loaded at `target` of user_preset.lua, on the track `route`: the label the host reports,
    and both of its views once the first blocks have run and again seconds later. */
void expectMineLoaded (const HostRun& host, const juce::File& dir, const juce::String& target, const juce::String& route)
{
    EXPECT_EQ (host.loadedAs (target), "mine") << target;
    const auto mine = programValues (mineProgram, mineMoves);
    for (const auto& [when, what] : { std::pair { "loaded", "first blocks" }, std::pair { "later", "seconds later" } })
    {
        const auto tag = target + "-" + when;
        expectHostReports (host, tag, dir.getChildFile (tag + ".ardour"), mine,
                           "\"mine\" loaded into the " + target + " instance on " + route + " (" + what + ")", route);
    }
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
    expectHostReports (reopened, "Quenra-reopened", {}, beforeSave, "after reopening (first blocks" + why);
    expectHostReports (reopened, "Quenra-later", dir.getChildFile ("reopened.ardour"), beforeSave,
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

TEST_F (ArdourSession, UserPresetLoadsBackIntoTheInstanceThatSavedIt)
{
    const auto host = userPreset ("preset-same", { "same" });
    ASSERT_TRUE (host.ranToTheEnd()) << host.failure();

    // The preset holds what the user set, and the moves after it leave the load work to do.
    auto moved = mineMoves;
    moved.insert (moved.end(), movedAgain.begin(), movedAgain.end());
    expectHostReports (host, "saved", {}, programValues (mineProgram, mineMoves), "when saving \"mine\"");
    expectHostReports (host, "moved", {}, programValues (mineProgram, moved), "moved after saving \"mine\"");
    expectMineLoaded (host, sessionDir ("preset-same"), "same", "Quenra");
}

TEST_F (ArdourSession, UserPresetLoadsIntoAFreshInstance)
{
    const auto host = userPreset ("preset-fresh", { "fresh" });
    ASSERT_TRUE (host.ranToTheEnd()) << host.failure();

    ASSERT_EQ (host.values.count ("fresh-inserted"), 1u) << host.tail();
    EXPECT_FALSE (differences (programValues (mineProgram, mineMoves), host.values.at ("fresh-inserted")).isEmpty())
        << "a fresh instance holds the preset's values before it is loaded: the load goes unchecked";
    const auto dir = sessionDir ("preset-fresh");
    expectMineLoaded (host, dir, "fresh", "Fresh");

    // The instance that saved it keeps the user's later moves.
    ASSERT_EQ (host.values.count ("moved"), 1u) << host.tail();
    const SavedPlugin first (dir.getChildFile ("fresh-later.ardour"), "Quenra");
    ASSERT_NE (first.processor, nullptr) << "no plug-in on Quenra in fresh-later.ardour";
    const auto firstDiff = differences (host.values.at ("moved"), first.controls());
    EXPECT_TRUE (firstDiff.isEmpty()) << "the instance that saved \"mine\", the host's controls:\n" << firstDiff;
}

TEST_F (ArdourSession, SessionSavedAfterUserPresetLoadsReopensAsSaved)
{
    const juce::String name = "preset-reopen";
    const auto host = userPreset (name, { "same", "fresh" });
    ASSERT_TRUE (host.ranToTheEnd()) << host.failure();

    const auto dir = sessionDir (name);
    const auto reopened = script ("reopen_session.lua", { dir.getFullPathName(), name }, presetScriptSeconds);
    ASSERT_TRUE (reopened.ranToTheEnd()) << reopened.failure();
    for (const auto& [route, target] : { std::pair { "Quenra", "same" }, std::pair { "Fresh", "fresh" } })
    {
        // What the host held when it saved the session: its last report of that instance.
        const auto atSave = host.values.find (target + juce::String ("-later"));
        ASSERT_NE (atSave, host.values.end()) << target;
        expectHostReports (reopened, route + juce::String ("-reopened"), {}, atSave->second,
                           juce::String ("after reopening, ") + route + " (first blocks)");
        expectHostReports (reopened, route + juce::String ("-later"), dir.getChildFile ("reopened.ardour"),
                           atSave->second, juce::String ("after reopening, ") + route + " (seconds later)", route);
    }
}

#endif
