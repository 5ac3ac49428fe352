/*
 * Tests a PresetLibrary panel built over a KorvelQuenraProcessor and a temporary preset folder,
 * reaching directly into its rows, buttons, fields, status text and timer. Each fixture test opens
 * the panel first. Clicks go through onClick, searches set the text silently and then refilter,
 * and fades are stepped by calling timerCallback against an injected clock. Factory rows hold
 * FactoryPrograms indices and personal rows hold indices into the scanned folder. The last tests
 * compare pixels of snapshots against expected colours, and the panel's own ring drawing against
 * the framework's strokes.
 */
#include <gtest/gtest.h>
#include "state/FactoryPrograms.h"
#include "KorvelQuenraProcessor.h"
#include "panels/PresetLibrary.h"
#include "support/PictureDifference.h"
#include "support/PresetTestFiles.h"

#include <cmath>
#include <cstdio>

namespace
{

// Collects every parameter's raw value in index order, so a whole sound can be compared by vector
// equality before and after a load.
std::vector<float> rawValuesOf (const KorvelQuenraProcessor& p)
{
    std::vector<float> values;
    for (int i = 0; i < ParameterSet::count; ++i)
        values.push_back (p.rawValue (i));
    return values;
}

// Runs the message loop for 20 ms so that queued messages, such as a text field's change
// notification, reach the panel within the test.
void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

/** A panel over a plain processor and a temporary preset folder. */
struct PresetLibraryTest : ::testing::Test
{
    // The fixed size gives the layout checks known coordinates: field bounds, row positions and
    // pixel probes.
    PresetLibraryTest() { library.setBounds (0, 0, 1180, 892); }

    // Turns each listed row's program index into its one-based number, so index 4 shows as 5,
    // matching names such as "05  Vocal Halo".
    std::vector<int> listedPrograms() const
    {
        std::vector<int> numbers;
        for (int index : library.rows)
            numbers.push_back (index + 1);
        return numbers;
    }

    // Sets the text without a change message and refilters at once, keeping the selected index, so
    // the test needs no message loop.
    void search (const juce::String& text)
    {
        library.searchField().setText (text, false);
        library.refilter (library.selectedIndex());
    }

    // Selects the first row whose personal entry has this name, or fails the test if none is
    // listed; rows index personal only in the personal view.
    void selectPersonal (const juce::String& name)
    {
        for (size_t row = 0; row < library.rows.size(); ++row)
            if (library.personal[(size_t) library.rows[row]].name == name)
                return library.list.selectRow ((int) row);
        FAIL() << "not listed: " << name;
    }

    // Declared before library because members are built in declaration order and the panel is
    // given folder.dir and the processor.
    TemporaryFolder folder;
    KorvelQuenraProcessor processor;
    PresetLibrary library { processor, folder.dir };
};
} // namespace

TEST_F (PresetLibraryTest, FactoryViewFiltersByTypeAndSearch)
{
    library.open();
    ASSERT_FALSE (library.showPersonal);
    // The factory view opens unfiltered, listing all 38 factory programs.
    EXPECT_EQ (library.rows.size(), 38u);

    // The glitch numbers are taken from FactoryPrograms rather than written out, so this case
    // follows the category table.
    std::vector<int> glitch;
    for (int i = 0; i < FactoryPrograms::count; ++i)
        if (FactoryPrograms::category (i) == FactoryPrograms::glitch)
            glitch.push_back (i + 1);

    // Type 0 lists every type. "  GLASS " must list the same as "glass", and "01" only program 1.
    // When nothing matches, the list hides, LOAD is disabled and the no-match texts show.
    const struct
    {
        int type;
        const char* search;
        std::vector<int> numbers;
    } cases[] {
        { 0, "glass", { 2, 10, 30 } },
        { 0, "  GLASS ", { 2, 10, 30 } },
        { 0, "01", { 1 } },
        { 3, "", glitch },
        { 3, "bass", {} },
        { 6, "bass /", { 33, 34 } },
        { 0, "no such sound", {} },
    };

    for (const auto& c : cases)
    {
        // Each case clicks its type button, so exactly that one must end up toggled on.
        library.typeButtons[(size_t) c.type].onClick();
        search (c.search);
        EXPECT_EQ (listedPrograms(), c.numbers) << c.type << " " << c.search;
        EXPECT_EQ (library.list.isVisible(), ! c.numbers.empty()) << c.search;
        EXPECT_EQ (library.loadButton.isEnabled(), ! c.numbers.empty()) << c.search;
        // RENAME stays disabled throughout, since no personal preset is selected in the factory
        // view.
        EXPECT_FALSE (library.renameButton.isEnabled());
        for (int i = 0; i < PresetLibrary::numTypes; ++i)
            EXPECT_EQ (library.typeButtons[(size_t) i].getToggleState(), i == c.type);
        if (c.numbers.empty())
            EXPECT_EQ (library.emptyListTexts(),
                       juce::StringArray ("No matching presets.", "Try a different search or sound type."));
        else
            EXPECT_TRUE (library.emptyListTexts().isEmpty());
    }
}

TEST_F (PresetLibraryTest, OpeningSelectsTheCurrentProgramAndComesToTheFront)
{
    // The panel is added hidden behind a later sibling, so opening must both show it and bring it
    // to the front.
    juce::Component surface;
    surface.setBounds (0, 0, 1180, 892);
    surface.addChildComponent (library);
    juce::TextButton barControl;
    surface.addAndMakeVisible (barControl);

    // Program index 26 is listed as 27, hence "27  Gravity Wake"; its row must also lie inside the
    // list's visible bounds.
    processor.setCurrentProgram (26);
    library.open();
    EXPECT_TRUE (library.isVisible());
    EXPECT_EQ (surface.getChildComponent (surface.getNumChildComponents() - 1), &library);
    EXPECT_EQ (library.selectedIndex(), 26);
    EXPECT_EQ (library.list.getSelectedRow(), 26);
    EXPECT_TRUE (library.list.getLocalBounds().contains (library.list.getRowPosition (26, true)));
    EXPECT_EQ (library.selectedName(), "27  Gravity Wake");
    EXPECT_TRUE (library.status.isEmpty());
    // The timer runs after open to drive the opening animation.
    EXPECT_TRUE (library.isTimerRunning());

    // A search keeps the selection while the program is listed and when it is cleared again.
    processor.setCurrentProgram (9);
    // The search "glass" lists programs 2, 10 and 30, so index 9 (number 10) is the second row,
    // row 1; clearing the search keeps index 9 selected.
    library.rescan ({});
    search ("glass");
    EXPECT_EQ (library.selectedIndex(), 9);
    EXPECT_EQ (library.list.getSelectedRow(), 1);
    search ("");
    EXPECT_EQ (library.selectedIndex(), 9);

    // The change message of the search field comes asynchronously.
    library.searchField().setText ("chrome", true);
    pumpMessages();
    EXPECT_EQ (listedPrograms(), (std::vector<int> { 4, 18 }));
}

/** A key goes from the focused field up through its parents until one takes it, as the peer sends it. */
static bool takenBefore (juce::Component& focused, const juce::Component& stop, const juce::KeyPress& key)
{
    // Walks from the focused component up to, but not including, stop, and ends at the first one
    // that takes the key; it reports false if it reaches stop or the top first.
    for (auto* c = &focused; c != nullptr && c != &stop; c = c->getParentComponent())
        if (c->keyPressed (key))
            return true;
    return false;
}

TEST_F (PresetLibraryTest, ReturnInAFieldStopsAtThePanel)
{
    juce::Component host;
    host.addAndMakeVisible (library);
    library.open();
    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    for (auto* field : { &library.nameField(), &library.searchField() })
    {
        // Each field returns false for Return, yet a parent below host must take it, so the key
        // never reaches host.
        EXPECT_FALSE (field->keyPressed (returnKey));   // the field passes it on ...
        EXPECT_TRUE (takenBefore (*field, host, returnKey));   // ... and the panel keeps it from the host
    }
    // Taking Return must not start a close.
    EXPECT_FALSE (library.closing);
    // The fixture's library outlives host, so it is detached before host goes out of scope.
    host.removeChildComponent (&library);
}

TEST_F (PresetLibraryTest, EscapeFadesOutOnceAndHides)
{
    double now = 1000.0;
    // Each timerCallback sees exactly the time the test has put in now.
    library.clock = [&now] { return now; };
    library.open();
    // Opened long enough ago for the fade-in to be over, so only the fade-out can lower the alpha.
    now += 1000.0;
    library.timerCallback();
    EXPECT_NEAR (library.getAlpha(), 1.0f, 0.001f);

    // Keys other than Escape are not taken by the panel.
    EXPECT_FALSE (library.keyPressed (juce::KeyPress ('a')));
    // The fields pass Escape on to the panel.
    EXPECT_FALSE (library.searchField().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (library.nameField().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (library.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (library.closing);
    // A second Escape 50 later is still taken, but it must not restart the fade, so closeTime
    // keeps the first start.
    const double started = library.closeTime;
    now += 50.0;
    EXPECT_TRUE (library.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (library.closeTime, started);

    // The alpha falls through the fade while the panel stays up.
    float previous = library.getAlpha();
    // The alpha must fall strictly at 60, 120 and 180 after the start, and be below 0.5 by 180,
    // with the panel still visible.
    for (double t : { 60.0, 120.0, 180.0 })
    {
        now = started + t;
        library.timerCallback();
        EXPECT_TRUE (library.isVisible()) << t;
        EXPECT_LT (library.getAlpha(), previous) << t;
        previous = library.getAlpha();
    }
    EXPECT_LT (previous, 0.5f);

    // By 300 after the start the fade is over: the panel is hidden, the timer stopped and the
    // alpha back at 1, so the next open does not begin transparent.
    now = started + 300.0;
    library.timerCallback();
    EXPECT_FALSE (library.isVisible());
    EXPECT_FALSE (library.isTimerRunning());
    EXPECT_EQ (library.getAlpha(), 1.0f);

    // Reopening keeps the view and search and clears the status.
    library.personalButton.onClick();
    search ("x");
    library.status = "Saved  /  x";
    library.open();
    EXPECT_TRUE (library.showPersonal);
    EXPECT_EQ (library.searchField().getText(), "x");
    EXPECT_TRUE (library.status.isEmpty());
    EXPECT_FALSE (library.closing);
}

/** The text fields exist only while the panel shows (each keeps the desktop polling the pointer
    and a caret timer running); what was typed in them comes back with them. */
TEST_F (PresetLibraryTest, TextFieldsGoWhileClosedAndComeBackWithTheirText)
{
    double now = 1000.0;
    library.clock = [&now] { return now; };
    // No fields exist before the first open.
    EXPECT_FALSE (library.hasFields());

    library.open();
    ASSERT_TRUE (library.hasFields());
    search ("bloom");
    // The filtered rows are kept so that the later rescan and reopen can be compared with them.
    const auto listed = library.rows;
    // beginClose starts the same fade as Escape; moving the clock 1000 ahead lets one
    // timerCallback finish it.
    library.beginClose();
    now += 1000.0;
    library.timerCallback();
    ASSERT_FALSE (library.isVisible());
    EXPECT_FALSE (library.hasFields());

    // Closed, a rescan filters by the kept search without making the fields again.
    library.rescan ({});
    EXPECT_FALSE (library.hasFields());
    EXPECT_EQ (library.rows, listed);

    library.open();
    ASSERT_TRUE (library.hasFields());
    EXPECT_EQ (library.searchField().getText(), "bloom");
    EXPECT_EQ (library.rows, listed);
    // The rebuilt name field gets its layout position back for the fixture's 1180 by 892 bounds.
    EXPECT_EQ (library.nameField().getBounds(), juce::Rectangle<int> (850, 605, 278, 40));
}

TEST_F (PresetLibraryTest, PersonalViewTellsAnEmptyFolderFromAnExcludingSearch)
{
    library.open();
    // With an empty folder, the personal view hides the type buttons and the list and shows the
    // empty-collection texts, not the no-match ones.
    library.personalButton.onClick();
    ASSERT_TRUE (library.showPersonal);
    EXPECT_TRUE (library.personalButton.getToggleState());
    EXPECT_FALSE (library.factoryButton.getToggleState());
    EXPECT_FALSE (library.typeButtons[0].isVisible());
    EXPECT_FALSE (library.list.isVisible());
    EXPECT_EQ (library.emptyListTexts(),
               juce::StringArray ("Your collection starts here.", "Name the current sound and click SAVE CURRENT."));

    // The file is written with presetBytes under the name "Dusty Keys"; after a rescan it is the
    // one personal row.
    writeBytes (folder.dir.getChildFile ("a.kqpreset"), presetBytes ("Dusty Keys"));
    library.rescan ({});
    ASSERT_EQ (library.rows.size(), 1u);
    // A search that excludes the only preset gives the no-match texts, which tells it apart from
    // an empty folder.
    search ("organ");
    EXPECT_TRUE (library.rows.empty());
    EXPECT_EQ (library.emptyListTexts(),
               juce::StringArray ("No matching presets.", "Try a different search or sound type."));

    // Back to the factory view with every type.
    library.typeFilter = 4;
    search ("");
    library.factoryButton.onClick();
    EXPECT_FALSE (library.showPersonal);
    EXPECT_EQ (library.typeFilter, 0);
    EXPECT_TRUE (library.typeButtons[0].isVisible());
}

TEST_F (PresetLibraryTest, SaveRenameAndLoadWithTheirStatusTexts)
{
    library.open();

    // An empty or all-space name is refused with a status, and nothing is written to the folder.
    for (const char* blank : { "", "   " })
    {
        library.nameField().setText (blank, false);
        library.saveCurrent (false);
        EXPECT_EQ (library.status, "Enter a name first.");
        EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    // Saving from the factory view switches to the personal view and selects the new preset.
    processor.setCurrentProgram (12);
    const auto saved = rawValuesOf (processor);
    search ("garden");
    // The surrounding spaces are trimmed: the status, the selection and the field all show "Night
    // Bloom". Saving also clears the "garden" search.
    library.nameField().setText ("  Night Bloom ", false);
    library.saveButton.onClick();
    EXPECT_EQ (library.status, "Saved  /  Night Bloom");
    EXPECT_TRUE (library.showPersonal);
    EXPECT_TRUE (library.searchField().isEmpty());
    EXPECT_EQ (library.selectedName(), "Night Bloom");
    EXPECT_EQ (library.nameField().getText(), "Night Bloom");
    EXPECT_TRUE (library.renameButton.isEnabled());
    // The file is kept so that the rename below can be shown to reuse it rather than add a new
    // file.
    const auto entries = scanPresetFolder (folder.dir);
    ASSERT_EQ (entries.size(), 1u);
    const auto file = entries[0].file;

    // A second preset sorts before it and is selected after saving.
    library.nameField().setText ("Amber", false);
    // "Amber" sorts before "Night Bloom", so after saving it is row 0 and selected.
    library.saveCurrent (false);
    EXPECT_EQ (library.selectedName(), "Amber");
    EXPECT_EQ (library.list.getSelectedRow(), 0);

    selectPersonal ("Night Bloom");
    EXPECT_EQ (library.nameField().getText(), "Night Bloom");
    // The rename to "Zenith Bloom" moves the preset after "Amber" to row 1, keeps its file and
    // leaves two files in the folder.
    library.nameField().setText ("Zenith Bloom", false);
    library.renameButton.onClick();
    EXPECT_EQ (library.status, "Renamed  /  Zenith Bloom");
    EXPECT_EQ (library.selectedName(), "Zenith Bloom");
    EXPECT_EQ (library.list.getSelectedRow(), 1);
    EXPECT_EQ (library.personal[(size_t) library.selectedIndex()].file, file);
    EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);

    // Loading restores the saved sound and keeps the window scale.
    processor.setCurrentProgram (30);
    processor.uiScale = 1.1f;
    ASSERT_NE (rawValuesOf (processor), saved);
    library.loadButton.onClick();
    EXPECT_EQ (library.status, "Loaded  /  Zenith Bloom");
    EXPECT_EQ (rawValuesOf (processor), saved);
    EXPECT_FLOAT_EQ (processor.uiScale.load(), 1.1f);
    EXPECT_TRUE (library.isVisible());
}

TEST_F (PresetLibraryTest, FactoryLoadAndSelectionControls)
{
    writeBytes (folder.dir.getChildFile ("a.kqpreset"), presetBytes ("Mine"));
    library.open();
    // A factory row leaves the name field empty and RENAME disabled. Loading it sets the current
    // program to the row's index, 4, listed as "05  Vocal Halo".
    library.list.selectRow (4);
    EXPECT_TRUE (library.nameField().isEmpty());
    EXPECT_FALSE (library.renameButton.isEnabled());
    library.loadSelected();
    EXPECT_EQ (library.status, "Loaded  /  05  Vocal Halo");
    EXPECT_EQ (processor.getCurrentProgram(), 4);

    // RENAME with a factory program selected does nothing.
    library.nameField().setText ("New name", false);
    // The true argument takes the rename path; with a factory row selected, it changes neither the
    // status nor the folder.
    library.saveCurrent (true);
    EXPECT_EQ (library.status, "Loaded  /  05  Vocal Halo");
    EXPECT_EQ (scanPresetFolder (folder.dir).size(), 1u);

    // In the personal view the only preset is selected and its name fills the field; deselecting
    // it clears the field and disables LOAD.
    library.personalButton.onClick();
    EXPECT_EQ (library.nameField().getText(), "Mine");
    library.list.deselectAllRows();
    EXPECT_FALSE (library.loadButton.isEnabled());
    EXPECT_TRUE (library.nameField().isEmpty());
}

TEST_F (PresetLibraryTest, UnreadablePersonalPresetsChangeNothing)
{
    // Four kinds of bad state are stored: bytes that are not a state, XML with a different root
    // tag, a real state cut 40 bytes short, and an empty state.
    juce::MemoryBlock otherRoot;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER_PLUGIN"), otherRoot);
    juce::MemoryBlock good;
    processor.getStateInformation (good);
    const juce::MemoryBlock truncated (good.getData(), good.getSize() - 40);

    writeBytes (folder.dir.getChildFile ("1.kqpreset"), presetBytes ("Garbage", juce::MemoryBlock ("garbage", 7)));
    writeBytes (folder.dir.getChildFile ("2.kqpreset"), presetBytes ("Other plug-in", otherRoot));
    writeBytes (folder.dir.getChildFile ("3.kqpreset"), presetBytes ("Truncated", truncated));
    writeBytes (folder.dir.getChildFile ("4.kqpreset"), presetBytes ("Name only", {}));

    // Program 7's values are recorded, so each failed load can be checked to leave both the sound
    // and the program unchanged.
    processor.setCurrentProgram (7);
    const auto before = rawValuesOf (processor);
    library.open();
    library.personalButton.onClick();
    ASSERT_EQ (library.rows.size(), 4u);

    for (const char* name : { "Garbage", "Other plug-in", "Truncated", "Name only" })
    {
        selectPersonal (name);
        // The status is cleared so that the expected text must come from this load.
        library.status.clear();
        library.loadSelected();
        EXPECT_EQ (library.status, "Could not read this preset.") << name;
        EXPECT_EQ (rawValuesOf (processor), before) << name;
        EXPECT_EQ (processor.getCurrentProgram(), 7) << name;

        // Nor is a corrupt state saved again under a new name.
        const auto file = library.personal[(size_t) library.selectedIndex()].file;
        const auto bytes = bytesOf (file);
        library.nameField().setText ("Fixed", false);
        // Renaming a preset that cannot be read reports the same error and leaves its file
        // unchanged, byte for byte.
        library.saveCurrent (true);
        EXPECT_EQ (library.status, "Could not read this preset.") << name;
        EXPECT_EQ (bytesOf (file), bytes) << name;
    }
}

TEST_F (PresetLibraryTest, AFolderThatCannotBeWrittenIsReported)
{
    // Because "blocked" is a plain file, the folder "blocked/Presets" cannot be created under it,
    // so the save must fail.
    const auto blocked = folder.dir.getChildFile ("blocked");
    writeBytes (blocked, juce::MemoryBlock ("file", 4));
    PresetLibrary panel (processor, blocked.getChildFile ("Presets"));
    panel.open();
    panel.nameField().setText ("Anything", false);
    panel.saveCurrent (false);
    EXPECT_EQ (panel.status, "Could not save to the preset folder.");
    // After a failed save the panel stays in the factory view.
    EXPECT_FALSE (panel.showPersonal);
}

TEST_F (PresetLibraryTest, PaintsItsFixedLightCards)
{
    writeBytes (folder.dir.getChildFile ("a.kqpreset"), presetBytes ("Mine"));
    library.open();
    library.list.selectRow (9);
    // Moving the open and select times 2000 back makes the next timerCallback see both animations
    // as finished, so the snapshot shows their settled colours.
    library.openTime -= 2000.0;
    library.selectTime -= 2000.0;
    library.timerCallback();
    const auto image = library.createComponentSnapshot (library.getLocalBounds(), true, 1.0f);
    // The expected colour of the selected row is the highlight at 0.89 alpha laid over this
    // slightly brightened row base.
    const auto oddRow = juce::Colour (0xffeeeee7).brighter (0.035f);

    const struct
    {
        int x, y;
        juce::Colour colour;
    } probes[] {
        { 600, 40, PresetLibrary::libraryCard },
        { 100, 790, juce::Colour (0xffe5e6da) },
        { 1120, 795, PresetLibrary::libraryDark },
        { 10, 870, juce::Colour (0xffeeeee7) },
        // The selected row (the tenth) is filled with the highlight.
        { 560, 156 + 9 * 43 + 10, oddRow.overlaidWith (juce::Colour (0xffdfff42).withAlpha (0.89f)) },
    };
    for (const auto& p : probes)
    {
        const auto c = image.getPixelAt (p.x, p.y);
        // Each channel may differ from the expected colour by up to 4.
        EXPECT_NEAR (c.getRed(), p.colour.getRed(), 4) << p.x << "," << p.y;
        EXPECT_NEAR (c.getGreen(), p.colour.getGreen(), 4) << p.x << "," << p.y;
        EXPECT_NEAR (c.getBlue(), p.colour.getBlue(), 4) << p.x << "," << p.y;
    }
}

TEST (PresetLibraryRings, LobesBlendFromFourToSeven)
{
    // Count the radius maxima around a full turn.
    const auto lobes = [] (float rowPhase) {
        constexpr int steps = 2000;
        const auto r = [&] (int k) {
            // The (k + steps) % steps wrap lets k - 1 = -1 and k + 1 = steps read the samples
            // across angle 0, so a peak at the start is counted just once.
            const float a = juce::MathConstants<float>::twoPi * (float) ((k + steps) % steps) / (float) steps;
            return LibraryRings::radius (a, 0.3f, 60.0f, rowPhase, 1.0f, 1.0f);
        };
        int maxima = 0;
        for (int k = 0; k < steps; ++k)
            if (r (k) > r (k - 1) && r (k) >= r (k + 1))
                ++maxima;
        return maxima;
    };
    EXPECT_EQ (lobes (0.0f), 4);
    EXPECT_EQ (lobes (1.0f / 3.0f), 5);
    EXPECT_EQ (lobes (1.0f), 7);
}

/** The rings drawn into their picture against the framework's strokes, over the card they turn on:
    per pixel and channel within a step or two on average, a few in a thousand pixels further off
    where round and mitred joins differ, and the same ink. */
TEST_F (PresetLibraryTest, RasterisedRingsLookLikeTheFrameworkStrokes)
{
    library.open();
    // Fixed openSeconds and rowPhase pin the animation, so both paints draw the same rings.
    library.openSeconds = 3.7f;
    library.rowPhase = 0.4f;
    for (float scale : { 0.7f, 0.85f, 1.3f })
    {
        // The ring area is scaled and then rounded outwards to whole pixels; each image is made
        // just large enough to contain it.
        const auto area = (PresetLibrary::ringArea().toFloat() * scale).getSmallestIntegerContainer();
        auto paintWith = [&] (bool rasterise)
        {
            juce::Image image (juce::Image::RGB, area.getRight(), area.getBottom(), true);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            // Switches between the panel's own rasterised rings and the framework's strokes, as
            // the reference.
            library.rasteriseRings = rasterise;
            library.paint (g);
            return image.getClippedImage (area);
        };
        const auto reference = paintWith (false), drawn = paintWith (true);
        // The ink is measured against the card, which the corner of the rings' area shows bare.
        const auto card = reference.getPixelAt (2, 2);
        const auto d = pictures::differenceOf (reference, drawn);
        const double inkReference = pictures::inkOf (reference, card);
        const double inkRatio = pictures::inkOf (drawn, card) / inkReference;
        std::printf ("  rings at %.2f: mean %.3f / 255, p99.9 %d / 255, ink %.4f\n", scale, d.mean, d.p999, inkRatio);
        // The mean per-channel difference may be at most 1, the 99.9th percentile at most 32, and
        // the ink ratio must be within 1 % of the reference.
        EXPECT_LE (d.mean, 1.0) << "scale " << scale;
        EXPECT_LE (d.p999, 32) << "scale " << scale;
        // This keeps the test from passing when both paints draw nothing, which would satisfy the
        // other checks.
        EXPECT_GT (inkReference, 1.0e5) << "scale " << scale;   // the rings are there to compare
        EXPECT_NEAR (inkRatio, 1.0, 0.01) << "scale " << scale;
    }
}

/** A frame that repaints only the rings' area, as a window's peer clips it (rounded out to whole
    pixels), over a picture holding anything: every pixel there is the whole panel's. */
TEST_F (PresetLibraryTest, TheRingsAreaRepaintedAloneIsTheWholePaintThere)
{
    library.open();
    library.openSeconds = 11.3f;
    library.rowPhase = 0.7f;
    for (float scale : { 0.7f, 0.85f, 1.0f, 1.3f })
    {
        // The image covers the whole panel at this scale; at 0.85 that is 1003 by 758 (758.2
        // rounded).
        const int width = juce::roundToInt (1180 * scale), height = juce::roundToInt (892 * scale);
        const auto paintOver = [&] (juce::Colour under, juce::Rectangle<int> clip) {
            juce::Image image (juce::Image::RGB, width, height, false);
            image.clear (image.getBounds(), under);
            juce::Graphics g (image);
            // The clip is set before the scale transform, so it stays in whole-pixel image
            // coordinates, as a peer's clip would.
            g.reduceClipRegion (clip);
            g.addTransform (juce::AffineTransform::scale (scale));
            library.paint (g);
            return image;
        };
        const auto pixels = (PresetLibrary::ringArea().toFloat() * scale).getSmallestIntegerContainer();
        // The under colours differ, black and magenta, so any pixel in the area that the clipped
        // paint leaves unpainted would show up as a difference.
        const auto whole = paintOver (juce::Colours::black, { width, height });
        const auto alone = paintOver (juce::Colours::magenta, pixels);
        const auto d = pictures::differenceOf (whole.getClippedImage (pixels), alone.getClippedImage (pixels));
        // Not a single channel of any pixel may differ.
        EXPECT_EQ (d.largest, 0) << "scale " << scale;
    }
}
