/*
 * Checks the 38 factory programs of KorvelQuenraProcessor: their names and metadata, the override
 * tables behind them, and what a load does when the editor asks (loadProgramFromUi) and when the
 * host asks (setCurrentProgram). Most load tests first scramble every parameter and processor
 * field with dirty, so that any value a load fails to write stands out. The result is then
 * compared against the other load path, against a hand-written golden file of plain values, or
 * against stored SHA-256 digests of the saved state. GestureProbe watches the parameter
 * notifications a load sends, and the four parameters in neverWritten must survive loads, apart
 * from index 33 setting midi.
 */
#include <gtest/gtest.h>
#include "state/FactoryPrograms.h"
#include "support/GestureProbe.h"
#include "KorvelQuenraProcessor.h"

#include <juce_cryptography/juce_cryptography.h>
#include <limits>
#include <map>
#include <set>

namespace
{
using P = ParameterSet::Index;

// rawValue is the plain value in the parameter's own range, which is what the golden file and the
// checks use.
float plainOf (KorvelQuenraProcessor& p, int index) { return p.rawValue (index); }

// Takes a plain value and converts it to 0 .. 1 before notifying, so callers pass values such as
// 47 for sampleRoot.
void setPlain (KorvelQuenraProcessor& p, int index, float value)
{
    auto* prm = p.parameters.getParameter (ParameterSet::id (index));
    prm->setValueNotifyingHost (prm->convertTo0to1 (value));
}

/** Moves every parameter and every processor value a program touches away from anything a
    program writes, so a load that forgets one shows. */
void dirty (KorvelQuenraProcessor& p)
{
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        auto* prm = p.parameters.getParameter (ParameterSet::id (i));
        // An odd point of each range that no program uses (switches and two-item choices: the
        // opposite of the table default is checked separately).
        const int steps = prm->getNumSteps();
        // Parameters with one to three steps get the normalised end opposite their default; every
        // other one gets 0.3137 of its normalised range.
        const float n = steps > 0 && steps <= 3 ? (prm->getDefaultValue() > 0.5f ? 0.0f : 1.0f) : 0.3137f;
        prm->setValueNotifyingHost (n);
    }
    // Processor fields go to values a load must reset: a monitor mode, views, cut details of 1000
    // + k, locks and an audition step, with chop preset 2, which the loads checked here never set.
    p.monitorMode = 3;
    p.uiPage = 1;
    p.uiSpace = true;
    p.uiChop = true;
    for (int k = 0; k < ChopPattern::numSteps; ++k)
        p.cutDetails[k] = 1000 + k;
    p.cutLocks = 5;
    p.chopAuditionStep = 7;
    p.chopPattern = ChopPattern::pack (ChopPattern::preset (2));
    // mutate leaves an undo step available, so the test can check that a load clears mutationUndo.
    p.mutate();
    ASSERT_TRUE (p.mutationUndo.isAvailable());
}

struct Expected
{
    // Plain values keyed by parameter id, or by one of uiPage, uiSpace, uiChop and chop.
    std::map<juce::String, float> values;
};

/** Reads the hand-written fixture: "[all]" plus one section per program number. */
std::map<int, Expected> readGolden()
{
    const auto file = juce::File (KORVEL_TEST_DATA_DIR).getChildFile ("factory-programs-golden.txt");
    juce::StringArray lines;
    file.readLines (lines);

    std::map<int, Expected> sections;
    // Lines before any section header collect under -1, a key the golden test never reads.
    int current = -1;
    for (auto line : lines)
    {
        line = line.trim();
        if (line.isEmpty() || line.startsWith ("#"))
            continue;
        if (line.startsWith ("["))
        {
            // [all] maps to 0 and [n] to n, the program number counted from 1 as the host shows
            // it.
            current = line.removeCharacters ("[]") == "all" ? 0 : line.removeCharacters ("[]").getIntValue();
            continue;
        }
        // Each entry is the key, one space, then the value.
        const auto key = line.upToFirstOccurrenceOf (" ", false, false);
        sections[current].values[key] = line.fromFirstOccurrenceOf (" ", false, false).getFloatValue();
    }
    return sections;
}

// Parameters that the tests expect a program load to leave alone.
const std::set<int> neverWritten { P::midi, P::sampleRoot, P::layerPosition, P::gestureBars };

juce::File stateDigestFile()
{
    return juce::File (KORVEL_TEST_DATA_DIR).getChildFile ("factory-program-states.txt");
}

/** SHA-256 of the state a fresh processor saves once program c is loaded, by the host or by the
    editor. */
juce::String stateDigest (int c, bool fromEditor)
{
    // A fresh processor each time, so the digest depends only on the program and the load path.
    KorvelQuenraProcessor p;
    if (fromEditor)
        p.loadProgramFromUi (c);
    else
        p.setCurrentProgram (c);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return juce::SHA256 (state).toHexString();
}

} // namespace

TEST (FactoryPrograms, NamesCategoriesDescriptionsAndHints)
{
    KorvelQuenraProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 38);

    std::set<juce::String> names;
    for (int i = 0; i < FactoryPrograms::count; ++i)
    {
        const auto name = p.getProgramName (i);
        // Names read 'NN  Title': a two-digit number, two spaces, then a non-space at index 4.
        EXPECT_TRUE (name.startsWith (juce::String (i + 1).paddedLeft ('0', 2) + "  ")) << name;
        EXPECT_NE (name[4], ' ') << name;
        names.insert (name);
        const int category = KorvelQuenraProcessor::getProgramCategory (i);
        EXPECT_TRUE (category >= 1 && category <= 6) << i;
        EXPECT_TRUE (KorvelQuenraProcessor::getProgramDescription (i).endsWithChar ('.')) << i;
        // Guided programs 33 .. 38 are the production tasks and the only ones with a hint.
        EXPECT_EQ (KorvelQuenraProcessor::getProgramHint (i).isNotEmpty(), i >= 32) << i;
        // The production-tasks category holds exactly indices 32 .. 37.
        EXPECT_EQ (category == FactoryPrograms::productionTasks, i >= 32) << i;
    }
    EXPECT_EQ (names.size(), 38u);

    EXPECT_EQ (p.getProgramName (0), "01  Prismatic Bass");
    EXPECT_EQ (p.getProgramName (14), "15  Shattered Cloud");
    EXPECT_EQ (p.getProgramName (15), "16  Hammer Quenra");
    EXPECT_EQ (p.getProgramName (37), "38  Drop / Evolve");
    EXPECT_EQ (KorvelQuenraProcessor::getProgramHint (32), "BASS  /  AUDIO ONLY");
    EXPECT_EQ (KorvelQuenraProcessor::getProgramHint (35), "PAD  /  LOAD AMBIENCE SAMPLE");
    EXPECT_EQ (KorvelQuenraProcessor::getProgramDescription (23), "Short pitched grains jump above the incoming rhythm.");
    EXPECT_EQ (KorvelQuenraProcessor::getProgramCategory (24), FactoryPrograms::space);

    // Outside 0 .. 37 the first fifteen programs answer.
    EXPECT_EQ (p.getProgramName (-1), "01  Prismatic Bass");
    EXPECT_EQ (p.getProgramName (38), "15  Shattered Cloud");
    EXPECT_EQ (p.getProgramName (1000), "15  Shattered Cloud");
    EXPECT_EQ (KorvelQuenraProcessor::getProgramCategory (-7), 1);
    EXPECT_EQ (KorvelQuenraProcessor::getProgramCategory (38), 4);
    EXPECT_EQ (KorvelQuenraProcessor::getProgramDescription (-2), KorvelQuenraProcessor::getProgramDescription (0));
    EXPECT_EQ (KorvelQuenraProcessor::getProgramDescription (99), "Higher, reversed grains with Ruin texture.");
    EXPECT_EQ (KorvelQuenraProcessor::getProgramHint (3), juce::String());
    EXPECT_EQ (KorvelQuenraProcessor::getProgramHint (38), juce::String());
    EXPECT_EQ (KorvelQuenraProcessor::getProgramHint (-1), juce::String());
}

TEST (FactoryPrograms, OverridesNameRealParametersWithValuesInRange)
{
    KorvelQuenraProcessor p;
    int total = 0;
    for (int c = 0; c < FactoryPrograms::count; ++c)
    {
        const auto list = FactoryPrograms::overrides (c);
        // Programs 0 .. 14 have no overrides and every later one has at least one, 160 in total.
        EXPECT_EQ (list.size() == 0, c < 15) << c;
        total += list.size();
        for (const auto& o : list)
        {
            auto* prm = p.parameters.getParameter (o.id);
            ASSERT_NE (prm, nullptr) << o.id;
            const auto& range = prm->getNormalisableRange();
            // Override values are plain values, checked against the ends of the parameter's own
            // range.
            EXPECT_TRUE (o.value >= range.start && o.value <= range.end) << c << " " << o.id;
            // What every load switches off, and what it keeps, is never a program's own.
            const int i = ParameterSet::indexOf (o.id);
            EXPECT_TRUE (i != P::gesturePlay && i != P::freeze && i != P::bypass && neverWritten.count (i) == 0) << c << " " << o.id;
        }
    }
    EXPECT_EQ (total, 160);

    // The expected base mode of each program index from 0 to 37.
    const int expectedModes[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 1, 6,
                                  0, 3, 3, 4, 5, 8, 7, 1, 10, 5, 1, 11, 0, 9, 8, 1, 4, 0, 0, 5, 1, 4, 3 };
    for (int c = 0; c < FactoryPrograms::count; ++c)
    {
        EXPECT_EQ (FactoryPrograms::baseMode (c), expectedModes[c]) << c;
    }
}

TEST (FactoryPrograms, EveryLoadFromTheEditorWritesItsParametersAsGesturesAndResetsTheViews)
{
    // Program indices whose load opens the grain page, the space view or the chop view; an index
    // in none of them gets page 0 and both views off.
    const std::set<int> grainPage { 12, 13, 14, 22, 23, 30, 36 };
    const std::set<int> spaceView { 24, 25, 26, 31, 35 };
    const std::set<int> chopView { 33, 34, 37 };

    KorvelQuenraProcessor p;
    for (int c = 0; c < FactoryPrograms::count; ++c)
    {
        SCOPED_TRACE (p.getProgramName (c));
        // Re-dirtied before each program, so every load starts from the same scrambled state
        // rather than from the previous program.
        dirty (p);
        float before[ParameterSet::count];
        for (int i = 0; i < ParameterSet::count; ++i)
            before[i] = plainOf (p, i);

        GestureProbe probe (p);
        p.loadProgramFromUi (c);
        // The probe must report clean and count at least 69 parameter changes.
        EXPECT_TRUE (probe.clean());
        EXPECT_GE (probe.changes, 69);

        EXPECT_EQ (p.getCurrentProgram(), c);
        EXPECT_EQ (p.monitorMode.load(), 0);
        EXPECT_FALSE (p.mutationUndo.isAvailable());
        EXPECT_EQ (p.cutLocks.load(), 0);
        EXPECT_EQ (p.chopAuditionStep.load(), -1);
        for (int k = 0; k < ChopPattern::numSteps; ++k)
        {
            EXPECT_EQ (p.cutDetails[k].load(), 0) << k;
        }
        // Index 34 loads chop preset 1 and every other program preset 4, so dirty's preset 2 never
        // survives.
        EXPECT_EQ (p.chopPattern.load(), ChopPattern::pack (ChopPattern::preset (c == 34 ? 1 : 4)));

        EXPECT_EQ (p.uiPage.load(), grainPage.count (c) ? 1 : 0);
        EXPECT_EQ (p.uiSpace.load(), spaceView.count (c) > 0);
        EXPECT_EQ (p.uiChop.load(), chopView.count (c) > 0);

        EXPECT_EQ (plainOf (p, P::gesturePlay), 0.0f);
        EXPECT_EQ (plainOf (p, P::freeze), 0.0f);
        EXPECT_EQ (plainOf (p, P::bypass), 0.0f);
        if (c == 33)
        {
            EXPECT_EQ (plainOf (p, P::midi), 1.0f);
        }

        for (int i = 0; i < ParameterSet::count; ++i)
        {
            // A parameter counts as written unless it is in neverWritten, with midi written only
            // by index 33. The probe's touched set must match this exactly, and unwritten values
            // must equal what dirty left.
            const bool written = neverWritten.count (i) == 0 || (i == P::midi && c == 33);
            EXPECT_EQ (probe.touched.count (i) > 0, written) << ParameterSet::id (i);
            if (! written)
            {
                EXPECT_EQ (plainOf (p, i), before[i]) << ParameterSet::id (i) << " is never written";
            }
        }

        // The granular section is on exactly for the programs that show the grains page.
        EXPECT_EQ (plainOf (p, P::granEnabled) > 0.5f, grainPage.count (c) > 0);
    }
}

TEST (FactoryPrograms, TheHostsLoadReportsNothingBackAndEndsWhereTheEditorsDoes)
{
    for (int c = 0; c < FactoryPrograms::count; ++c)
    {
        SCOPED_TRACE (FactoryPrograms::name (c));
        // Both start from the same dirty state, so only the load path differs.
        KorvelQuenraProcessor fromEditor, fromHost;
        dirty (fromEditor);
        dirty (fromHost);
        fromEditor.loadProgramFromUi (c);

        GestureProbe probe (fromHost);
        fromHost.setCurrentProgram (c);
        // A host load sends no changes or gestures back through the probe.
        EXPECT_EQ (probe.changes, 0);
        EXPECT_EQ (probe.gestures, 0);

        EXPECT_EQ (fromHost.getCurrentProgram(), c);
        for (int i = 0; i < ParameterSet::count; ++i)
        {
            // getValue compares normalised values, parameter by parameter.
            EXPECT_EQ (fromHost.getParameters()[i]->getValue(), fromEditor.getParameters()[i]->getValue()) << ParameterSet::id (i);
        }
        EXPECT_EQ (fromHost.chopPattern.load(), fromEditor.chopPattern.load());
        EXPECT_EQ (fromHost.uiPage.load(), fromEditor.uiPage.load());
        EXPECT_EQ (fromHost.uiSpace.load(), fromEditor.uiSpace.load());
        EXPECT_EQ (fromHost.uiChop.load(), fromEditor.uiChop.load());

        // The value tree follows too, so the state saved next holds the program's values.
        juce::MemoryBlock a, b;
        fromHost.getStateInformation (a);
        fromEditor.getStateInformation (b);
        // Byte-equal saved state: the value tree holds the same values after either load.
        EXPECT_EQ (a, b);
    }
}

TEST (FactoryPrograms, AProgramTheHostAsksForRightAfterARestoreDoesNotLandOnIt)
{
    KorvelQuenraProcessor p;
    p.setCurrentProgram (2);
    p.setParameterFromUi ("mix", 0.41f);
    juce::MemoryBlock saved;
    // Saved after program 2 and an edit of mix to 0.41, the state the restore below must keep.
    p.getStateInformation (saved);

    KorvelQuenraProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // Right after setStateInformation a host program change is dropped: the state saved after it
    // equals the one restored.
    restored.setCurrentProgram (9);
    juce::MemoryBlock after;
    restored.getStateInformation (after);
    EXPECT_EQ (after, saved);

    // Once a block has run, the user's next pick loads; the editor's always does.
    restored.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    restored.processBlock (buffer, midi);
    restored.setCurrentProgram (9);
    EXPECT_EQ (restored.getCurrentProgram(), 9);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    restored.loadProgramFromUi (5);
    EXPECT_EQ (restored.getCurrentProgram(), 5);
}

TEST (FactoryPrograms, GoldenValuesOfSelectedPrograms)
{
    const auto golden = readGolden();
    // The [all] section is required, since it supplies the defaults that each program section
    // overrides.
    ASSERT_EQ (golden.count (0), 1u);
    const auto& all = golden.at (0).values;

    int programsChecked = 0;
    for (const auto& [number, section] : golden)
    {
        if (number == 0)
            continue;
        SCOPED_TRACE ("program " + std::to_string (number));
        ++programsChecked;

        auto expected = all;
        for (const auto& [key, v] : section.values)
            expected[key] = v;

        KorvelQuenraProcessor p;
        dirty (p);
        // Sections are numbered from 1 and program indices from 0.
        p.setCurrentProgram (number - 1);

        int parametersChecked = 0;
        for (const auto& [key, v] : expected)
        {
            if (key == "uiPage")
            {
                EXPECT_EQ (p.uiPage.load(), (int) v);
            }
            else if (key == "uiSpace")
                EXPECT_EQ (p.uiSpace.load(), v > 0.5f);
            else if (key == "uiChop")
                EXPECT_EQ (p.uiChop.load(), v > 0.5f);
            else if (key == "chop")
                EXPECT_EQ (p.chopPattern.load(), ChopPattern::pack (ChopPattern::preset ((int) v)));
            else
            {
                const int i = ParameterSet::indexOf (key);
                ASSERT_GE (i, 0) << key;
                // The tolerance is 1e-4 relative for values larger than 1 in size and absolute
                // below that; a value of 2000, for example, may differ by 0.2.
                EXPECT_NEAR (plainOf (p, i), v, 1.0e-4f * juce::jmax (1.0f, std::abs (v))) << key;
                ++parametersChecked;
            }
        }
        // Everything but the four parameters no program writes (and "midi") is in the fixture.
        EXPECT_EQ (parametersChecked, ParameterSet::count - 4);
    }
    // The fixture holds exactly five program sections besides [all].
    EXPECT_EQ (programsChecked, 5);
}

TEST (FactoryPrograms, OutOfRangeIndicesLoadTheNearestProgram)
{
    // Loads clamp: negative indices and INT_MIN load 0, while 38 and up and INT_MAX load 37.
    const struct { int index, loaded; } cases[] = { { -5, 0 }, { -1, 0 }, { 38, 37 }, { 99, 37 }, { std::numeric_limits<int>::min(), 0 }, { std::numeric_limits<int>::max(), 37 } };

    for (const auto& tc : cases)
    {
        // reference loads the expected index directly, and p must match it on every parameter a
        // program writes.
        KorvelQuenraProcessor p, reference;
        dirty (p);
        dirty (reference);
        p.setCurrentProgram (tc.index);
        reference.setCurrentProgram (tc.loaded);
        EXPECT_EQ (p.getCurrentProgram(), tc.loaded) << tc.index;
        for (int i = 0; i < ParameterSet::count; ++i)
            if (neverWritten.count (i) == 0)
            {
                EXPECT_EQ (plainOf (p, i), plainOf (reference, i)) << tc.index << " " << ParameterSet::id (i);
            }
        EXPECT_EQ (p.uiChop.load(), reference.uiChop.load());
        EXPECT_EQ (p.chopPattern.load(), reference.chopPattern.load());
    }
}

TEST (FactoryPrograms, ParametersAProgramNeverWritesKeepTheirValues)
{
    KorvelQuenraProcessor p;
    // Values set on the four never-written parameters before the load, expected unchanged after
    // it.
    setPlain (p, P::sampleRoot, 47);
    setPlain (p, P::layerPosition, 0.61f);
    setPlain (p, P::gestureBars, 3);
    setPlain (p, P::midi, 1);
    p.setCurrentProgram (12);
    EXPECT_EQ (plainOf (p, P::sampleRoot), 47.0f);
    EXPECT_NEAR (plainOf (p, P::layerPosition), 0.61f, 1e-6f);
    EXPECT_EQ (plainOf (p, P::gestureBars), 3.0f);
    EXPECT_EQ (plainOf (p, P::midi), 1.0f);
    // A program number is only a number: editing afterwards does not change it.
    setPlain (p, P::colour, 0.2f);
    EXPECT_EQ (p.getCurrentProgram(), 12);
}

TEST (FactoryPrograms, EveryProgramSavesTheStateItAlwaysSaved)
{
    juce::StringArray file, lines;
    stateDigestFile().readLines (file);
    for (const auto& line : file)
        if (line.isNotEmpty() && ! line.startsWith ("#"))
            lines.add (line.trim());
    ASSERT_EQ (lines.size(), FactoryPrograms::count);
    for (int c = 0; c < FactoryPrograms::count; ++c)
    {
        SCOPED_TRACE (FactoryPrograms::name (c));
        // Each line is the program number from 1, a space, then the hex digest, and both load
        // paths must produce that digest.
        const auto expected = lines[c].fromFirstOccurrenceOf (" ", false, false);
        EXPECT_EQ (lines[c].upToFirstOccurrenceOf (" ", false, false), juce::String (c + 1));
        EXPECT_EQ (stateDigest (c, false), expected) << "loaded by the host";
        EXPECT_EQ (stateDigest (c, true), expected) << "loaded in the editor";
    }
}

// Writes the digests that EveryProgramSavesTheStateItAlwaysSaved compares against, from the
// host's load; run only on purpose (--gtest_also_run_disabled_tests), when a program is meant to
// save another state.
TEST (FactoryPrograms, DISABLED_WriteStateDigests)
{
    // Header lines start with '#', which the reading test skips.
    juce::StringArray lines {
        "# SHA-256 (hex) of the state getStateInformation saves after a fresh processor loads each",
        "# factory program, by the host (setCurrentProgram) or in the editor (loadProgramFromUi):",
        "# the program's number as the host shows it, then the digest.",
        "# Written by FactoryPrograms.DISABLED_WriteStateDigests."
    };
    for (int c = 0; c < FactoryPrograms::count; ++c)
        lines.add (juce::String (c + 1) + " " + stateDigest (c, false));
    // Written with '\n' line endings, without Unicode encoding or header bytes.
    ASSERT_TRUE (stateDigestFile().replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n"));
}
