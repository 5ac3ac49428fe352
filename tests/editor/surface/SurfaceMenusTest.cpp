/*
 * Tests the surface's popup menus as plain data, the handlers their choices go to, and sample
 * import by chooser and by drag and drop. entriesOf flattens a PopupMenu into Entry values through
 * the framework's item iterator, so a test can check texts, ids, ticks and enabled flags without
 * showing the menu; tickedIn and entryWithId both read from that list. Choices are driven through
 * the apply methods, and each test then checks processor parameters, gesture lane commands or
 * sample store snapshots, including that out-of-range ids change nothing. The on-screen tests open
 * real menus and a file chooser only when a display exists, and check that they go away with the
 * editor.
 */
#include <gtest/gtest.h>

#include "surface/QuenraSurface.h"
#include "support/SurfaceTestSupport.h"
#include "support/ScreenTest.h"

#include <memory>
#include <vector>

namespace
{
/** One entry of a menu as a user sees it; subMenu points into the menu it was read from. */
struct Entry
{
    std::string text;
    int id;
    bool enabled, ticked, separator, header;
    // Non-owning pointer into the menu that was read, so that menu must stay alive while the
    // entries are used.
    const juce::PopupMenu* subMenu;
};

// Walks only the top level; items of a submenu are read by calling entriesOf again on its subMenu.
std::vector<Entry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<Entry> entries;
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.text.toStdString(), item.itemID, item.isEnabled, item.isTicked, item.isSeparator,
                             item.isSectionHeader, item.subMenu.get() });
    }
    return entries;
}

/** Texts of the ticked entries of a menu (not of its submenus). */
std::vector<std::string> tickedIn (const juce::PopupMenu& menu)
{
    std::vector<std::string> ticked;
    for (const auto& e : entriesOf (menu))
        if (e.ticked)
            ticked.push_back (e.text);
    return ticked;
}

// Separators and section headers are skipped even when they carry the id. The throw fails the test
// with the id in the message instead of returning a dangling reference.
const Entry& entryWithId (const std::vector<Entry>& entries, int id)
{
    for (const auto& e : entries)
        if (e.id == id && ! e.separator && ! e.header)
            return e;
    throw std::runtime_error ("no menu entry with id " + std::to_string (id));
}

using Texts = std::vector<std::string>;

class SurfaceMenus : public GuiFixture
{
};

// The lane tests record and clear real gesture takes, so they run on the playing fixture rather
// than the plain GUI one.
class SurfaceLaneMenus : public PlayingFixture
{
};
} // namespace

// ---------------------------------------------------------------------------------------------

TEST_F (SurfaceMenus, MutationScopeMenuTicksAndSetsTheScope)
{
    auto& surface = this->surface();

    // Scope ids are the scope index plus one, which keeps id 0 free for a dismissed menu.
    const auto entries = entriesOf (surface.createMutationMenu());
    ASSERT_EQ (entries.size(), 4u);
    EXPECT_TRUE (entries[0].header);
    EXPECT_EQ (entries[0].text, "MUTATE SCOPE");
    const char* names[] = { "All", "Texture", "Rhythm" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (entries[(size_t) i + 1].text, names[i]);
        EXPECT_EQ (entries[(size_t) i + 1].id, i + 1);
        EXPECT_TRUE (entries[(size_t) i + 1].enabled);
    }

    // The tick follows only the processor's mutationScope; for example, scope 2 ticks "Rhythm"
    // alone.
    for (int scope = 0; scope < 3; ++scope)
    {
        processor.mutationScope = scope;
        EXPECT_EQ (tickedIn (surface.createMutationMenu()), Texts { names[scope] });
    }

    // Id 2 maps to scope 1. Ids 0, 4 and -1 fall outside 1 to 3 and must leave scope 1 in place.
    surface.applyMutationChoice (2);
    EXPECT_EQ (processor.mutationScope.load(), 1);
    for (int stale : { 0, 4, -1 })
    {
        surface.applyMutationChoice (stale);
        EXPECT_EQ (processor.mutationScope.load(), 1) << "id " << stale;
    }
}

TEST_F (SurfaceLaneMenus, GestureMenuTicksTheRecordLengthAndEnablesClearOnlyWithSomethingToClear)
{
    auto& s = surface();

    // The lane 0 menu has a header, four lengths with ids 1 to 4, a separator, and then clear with
    // id 10, which is kept apart from the length ids.
    const auto entries = entriesOf (s.createGestureMenu (0));
    ASSERT_EQ (entries.size(), 7u);
    EXPECT_TRUE (entries[0].header);
    EXPECT_EQ (entries[0].text, "RECORD LENGTH / 4 BEATS PER BAR");
    const Texts lengths { "1 bar", "2 bars", "4 bars", "8 bars" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (entries[(size_t) i + 1].text, lengths[(size_t) i]);
        EXPECT_EQ (entries[(size_t) i + 1].id, i + 1);
        EXPECT_TRUE (entries[(size_t) i + 1].enabled);
    }
    EXPECT_TRUE (entries[5].separator);
    EXPECT_EQ (entries[6].text, "Clear this gesture");
    EXPECT_EQ (entries[6].id, 10);
    EXPECT_FALSE (entries[6].ticked);

    // gestureBars stores the length index 0 to 3, so bars = 2 ticks "4 bars".
    for (int bars = 0; bars < 4; ++bars)
    {
        processor.setParameterFromUi ("gestureBars", (float) bars);
        EXPECT_EQ (tickedIn (s.createGestureMenu (0)), Texts { lengths[(size_t) bars] });
    }

    // Clear must be enabled for a lane that is recording or holds a take. Lane 0 stays disabled
    // because only lane 1 was recorded.
    auto clearEnabled = [&] (int lane) { return entryWithId (entriesOf (s.createGestureMenu (lane)), 10).enabled; };
    EXPECT_FALSE (clearEnabled (1)) << "a lane that never recorded";
    command (1, GestureCommand::recordStart, 2);
    ASSERT_TRUE (processor.gestures.getLaneStatus (1).recording);
    EXPECT_TRUE (clearEnabled (1)) << "a lane recording its first take";
    command (1, GestureCommand::recordStop, 1);
    ASSERT_TRUE (processor.gestures.getLaneStatus (1).hasTake);
    EXPECT_TRUE (clearEnabled (1)) << "a lane with a take";
    EXPECT_FALSE (clearEnabled (0));
}

TEST_F (SurfaceLaneMenus, GestureMenuChoicesSetTheLengthOrClearThePageLane)
{
    auto& s = surface();

    // Length ids are one above the stored index: id 3 writes 2 and id 1 writes 0.
    s.applyGestureChoice (s.pageLane(), 3);
    EXPECT_EQ (rawParameter (processor, "gestureBars"), 2.0f);
    s.applyGestureChoice (s.pageLane(), 1);
    EXPECT_EQ (rawParameter (processor, "gestureBars"), 0.0f);

    // The GRAINS page records lane 1: clearing there reaches lane 1 and the take goes.
    s.grainTab.onClick();
    ASSERT_EQ (s.pageLane(), 1);
    command (1, GestureCommand::recordStart, 2);
    command (1, GestureCommand::recordStop, 1);
    ASSERT_TRUE (processor.gestures.getLaneStatus (1).hasTake);

    s.applyGestureChoice (s.pageLane(), 10);
    // The choice only queues the clear command in laneCommands; the take is gone only after one
    // processing block has run.
    EXPECT_EQ (processor.gestures.laneCommands[1].load(), GestureCommand::clear);
    EXPECT_EQ (processor.gestures.laneCommands[0].load(), 0);
    runBlocks (1);
    EXPECT_FALSE (processor.gestures.getLaneStatus (1).hasTake);

    // Ids 0, 5, 9 and 11 sit in the gaps around the length and clear ids, and must neither queue a
    // command nor change the length.
    for (int stale : { 0, 5, 9, 11 })
        s.applyGestureChoice (1, stale);
    EXPECT_EQ (processor.gestures.laneCommands[1].load(), 0);
    EXPECT_EQ (rawParameter (processor, "gestureBars"), 0.0f);
}

TEST_F (SurfaceLaneMenus, MacroMapModelTicksAndEnabledStates)
{
    auto& s = surface();

    // map is kept in a named variable because top holds subMenu pointers into it.
    const auto map = s.createMacroMap();
    const auto top = entriesOf (map);
    ASSERT_EQ (top.size(), 6u);
    const char* targets[] = { "Color Wave Scan", "Zoruridav Glass", "Ambience Level" };
    const Texts amounts { "-100%", "-70%", "-50%", "0%", "50%", "60%", "72%", "100%" };
    // Target t owns ids 1 + 8t to 8 + 8t, one per amount. So Zoruridav Glass at 60% is 1 + 8 + 5 =
    // 14, and Ambience Level at 72% is 1 + 16 + 6 = 23.
    for (int t = 0; t < 3; ++t)
    {
        SCOPED_TRACE (targets[t]);
        EXPECT_EQ (top[(size_t) t].text, targets[t]);
        ASSERT_NE (top[(size_t) t].subMenu, nullptr);
        const auto items = entriesOf (*top[(size_t) t].subMenu);
        ASSERT_EQ (items.size(), 8u);
        for (int a = 0; a < 8; ++a)
        {
            EXPECT_EQ (items[(size_t) a].text, amounts[(size_t) a]);
            EXPECT_EQ (items[(size_t) a].id, 1 + 8 * t + a);
        }
    }
    EXPECT_TRUE (top[3].separator);
    EXPECT_EQ (top[4].text, "Clear macro recording");
    EXPECT_EQ (top[4].id, 30);
    EXPECT_EQ (top[5].text, "Record length");
    ASSERT_NE (top[5].subMenu, nullptr);
    const auto lengths = entriesOf (*top[5].subMenu);
    ASSERT_EQ (lengths.size(), 4u);
    // Record length ids run from 40 to 43, one per stored bar index.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (lengths[(size_t) i].id, 40 + i);

    struct TickCase
    {
        float scan, glass, bed;
        int bars;
        Texts scanTicked, glassTicked, bedTicked, lengthTicked;
    };
    // An amount is ticked only when the parameter sits on one of the eight steps. A scan of 0.65
    // or 0.71, a glass of 0.61 and a bed of 0.73 tick nothing; the bed does not round to 72%.
    const TickCase ticks[] = {
        { 0.72f, 0.6f, -0.7f, 2, { "72%" }, { "60%" }, { "-70%" }, { "4 bars" } },   // the defaults
        { 0.65f, -1.0f, 0.0f, 0, {}, { "-100%" }, { "0%" }, { "1 bar" } },           // 0.65 lies between steps
        { 1.0f, 0.5f, -0.5f, 3, { "100%" }, { "50%" }, { "-50%" }, { "8 bars" } },
        { 0.71f, 0.61f, 0.73f, 1, {}, {}, {}, { "2 bars" } },
    };
    for (const auto& c : ticks)
    {
        processor.setParameterFromUi ("performanceScan", c.scan);
        processor.setParameterFromUi ("performanceGlass", c.glass);
        processor.setParameterFromUi ("performanceBed", c.bed);
        processor.setParameterFromUi ("gestureBars", (float) c.bars);
        // Rebuilt for each case so the ticks reflect the parameters just set. The top level itself
        // never shows a tick, and its length tick must match the gesture menu's.
        const auto map = s.createMacroMap();
        const auto menu = entriesOf (map);
        EXPECT_EQ (tickedIn (*menu[0].subMenu), c.scanTicked) << "scan " << c.scan;
        EXPECT_EQ (tickedIn (*menu[1].subMenu), c.glassTicked) << "glass " << c.glass;
        EXPECT_EQ (tickedIn (*menu[2].subMenu), c.bedTicked) << "bed " << c.bed;
        EXPECT_EQ (tickedIn (*menu[5].subMenu), c.lengthTicked) << "bars " << c.bars;
        EXPECT_EQ (tickedIn (s.createGestureMenu (0)), c.lengthTicked) << "the gesture menu agrees";
        EXPECT_TRUE (tickedIn (s.createMacroMap()).empty());
    }

    // Unlike the gesture menu's clear, the macro clear for lane 2 stays disabled while the first
    // take is still recording, and is enabled only once a take exists.
    auto clearEnabled = [&] { return entryWithId (entriesOf (s.createMacroMap()), 30).enabled; };
    EXPECT_FALSE (clearEnabled()) << "no take";
    command (2, GestureCommand::recordStart, 2);
    ASSERT_TRUE (processor.gestures.getLaneStatus (2).recording);
    EXPECT_FALSE (clearEnabled()) << "recording its first take";
    command (2, GestureCommand::recordStop, 1);
    ASSERT_TRUE (processor.gestures.getLaneStatus (2).hasTake);
    EXPECT_TRUE (clearEnabled()) << "with a take";
}

TEST_F (SurfaceMenus, MacroMapChoicesWriteTargetsLengthAndClear)
{
    auto& surface = this->surface();

    struct Case
    {
        int id;
        const char* parameter;
        float value;
    };
    // Ids map to target and amount as above: 17 is bed index 0 (-100%), 4 is scan index 3 (0%) and
    // 16 is glass index 7 (100%). Ids 40 to 43 set gestureBars to the id minus 40.
    const Case cases[] = {
        { 23, "performanceBed", 0.72f },   { 17, "performanceBed", -1.0f },   { 1, "performanceScan", -1.0f },
        { 4, "performanceScan", 0.0f },    { 14, "performanceGlass", 0.6f },  { 16, "performanceGlass", 1.0f },
        { 42, "gestureBars", 2.0f },       { 40, "gestureBars", 0.0f },       { 43, "gestureBars", 3.0f },
    };
    for (const auto& c : cases)
    {
        surface.applyMacroChoice (c.id);
        EXPECT_NEAR (rawParameter (processor, c.parameter), c.value, 1.0e-6f) << "id " << c.id;
    }

    // Id 30 queues a clear on lane 2. The command is reset by hand so the stale-id check below
    // starts from zero on every lane.
    surface.applyMacroChoice (30);
    EXPECT_EQ (processor.gestures.laneCommands[2].load(), GestureCommand::clear);
    processor.gestures.laneCommands[2] = 0;

    // Takes a snapshot of every raw parameter. The stale ids 0, 25, 29, 31, 39 and 44 lie just
    // outside each id range, and the checks below show they change no parameter and queue no
    // command.
    std::vector<float> before;
    for (int i = 0; i < ParameterSet::count; ++i)
        before.push_back (processor.rawValue (i));
    for (int stale : { 0, 25, 29, 31, 39, 44 })
        surface.applyMacroChoice (stale);
    for (int i = 0; i < ParameterSet::count; ++i)
        EXPECT_EQ (processor.rawValue (i), before[(size_t) i]) << ParameterSet::id (i);
    for (int lane = 0; lane < 3; ++lane)
        EXPECT_EQ (processor.gestures.laneCommands[lane].load(), 0);
}

TEST_F (SurfaceMenus, MenuResultsDoNothingWhenDismissedOrAfterTheSurfaceIsGone)
{
    // menuResult wraps each handler so it runs only for a nonzero id and only while the surface
    // exists. The lambdas receive the surface as an argument instead of capturing a reference to
    // it.
    auto clearLane0 = surface().menuResult ([] (QuenraSurface& s, int id) { s.applyGestureChoice (0, id); });
    auto setBed = surface().menuResult ([] (QuenraSurface& s, int id) { s.applyMacroChoice (id); });
    auto setScope = surface().menuResult ([] (QuenraSurface& s, int id) { s.applyMutationChoice (id); });

    clearLane0 (0);  // dismissed
    EXPECT_EQ (processor.gestures.laneCommands[0].load(), 0);
    clearLane0 (10);
    EXPECT_EQ (processor.gestures.laneCommands[0].load(), GestureCommand::clear);
    processor.gestures.laneCommands[0] = 0;

    const float bed = rawParameter (processor, "performanceBed");
    // Closing the editor removes the surface. The wrapped callbacks are then called with valid ids
    // and must leave the lane command, the bed parameter and the scope untouched.
    closeEditor();
    clearLane0 (10);
    setBed (23);
    setScope (3);
    EXPECT_EQ (processor.gestures.laneCommands[0].load(), 0);
    EXPECT_EQ (rawParameter (processor, "performanceBed"), bed);
    EXPECT_EQ (processor.mutationScope.load(), 0);
}

TEST_F (SurfaceMenus, ChosenSamplesGoToTheStoreFixedAtOpeningAndOnlyWhileTheSurfaceLives)
{
    // The chooser filter lists each extension in both lower and upper case.
    EXPECT_EQ (QuenraSurface::sampleChooserPatterns(),
               "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.WAV;*.AIF;*.AIFF;*.FLAC;*.MP3;*.OGG");

    SurfaceSampleFile wav ("LOOP.WAV");
    // sampleChosen is static and takes a SafePointer, which becomes null once the surface is
    // deleted, so a late result can still be passed in.
    juce::Component::SafePointer<QuenraSurface> safe (&surface());

    // The store is the one fixed when the chooser opened, not the one of the view shown now (a page).
    QuenraSurface::sampleChosen (safe, true, wav.file);
    ASSERT_TRUE (waitForSampleStore (processor.ambienceSample));
    EXPECT_TRUE (processor.ambienceSample.getSnapshot().hasSample);
    EXPECT_FALSE (processor.colorSample.getSnapshot().hasSample);

    // Cancelled (no file), a file that went away or a folder: nothing starts.
    QuenraSurface::sampleChosen (safe, false, juce::File());
    QuenraSurface::sampleChosen (safe, false, wav.folder.getChildFile ("gone.wav"));
    QuenraSurface::sampleChosen (safe, false, wav.folder);
    EXPECT_FALSE (processor.colorSample.getSnapshot().loading);
    EXPECT_EQ (processor.colorSample.getSnapshot().status, juce::String());

    closeEditor();
    // With the surface gone the SafePointer is null, so not even a pending job may be queued.
    QuenraSurface::sampleChosen (safe, false, wav.file);
    EXPECT_FALSE (processor.colorSample.getSnapshot().loading);
    EXPECT_EQ (processor.colorSample.getNumPendingJobs(), 0);
}

TEST_F (SurfaceMenus, DropsAcceptAudioByTheFirstFileAndReachTheStoreOfTheView)
{
    auto& surface = this->surface();
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto path = [&] (const char* name) { return dir.getChildFile (name).getFullPathName(); };

    struct Case
    {
        std::vector<const char*> files;
        bool accepted;
    };
    // Acceptance depends on the extension of the first path only, in any case. "a.wav" then
    // "notes.txt" is accepted but the reverse is not. A bare "wav", a name ending in ".wav.txt",
    // an unlisted extension and an empty list are all refused.
    const Case cases[] = {
        { { "a.wav" }, true },           { { "LOOP.WAV" }, true },          { { "b.aif" }, true },
        { { "c.Aiff" }, true },          { { "d.FLAC" }, true },            { { "e.mp3" }, true },
        { { "f.ogg" }, true },           { { "a.wav", "notes.txt" }, true }, { { "notes.txt", "a.wav" }, false },
        { { "wav" }, false },            { { "a.wav.txt" }, false },        { { "a.m4a" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
    {
        juce::StringArray files;
        for (auto* name : c.files)
            files.add (path (name));
        EXPECT_EQ (surface.isInterestedInFileDrag (files), c.accepted) << files.joinIntoString (", ");
    }

    SurfaceSampleFile wav ("Drop.Wav");
    // An empty drop must start no load.
    surface.filesDropped ({}, 10, 10);
    EXPECT_FALSE (processor.colorSample.getSnapshot().loading);

    // The drop position is the same both times; the view decides the store, so the colour page
    // loads into colorSample and the space view into ambienceSample.
    surface.filesDropped (juce::StringArray (wav.file.getFullPathName()), 500, 300);
    ASSERT_TRUE (waitForSampleStore (processor.colorSample));
    EXPECT_TRUE (processor.colorSample.getSnapshot().hasSample);
    EXPECT_EQ (processor.colorSample.getSnapshot().name, "Drop.Wav");
    EXPECT_FALSE (processor.ambienceSample.getSnapshot().hasSample);

    surface.spaceButton.onClick();
    ASSERT_TRUE (surface.spaceViewShown);
    surface.filesDropped (juce::StringArray (wav.file.getFullPathName()), 500, 300);
    ASSERT_TRUE (waitForSampleStore (processor.ambienceSample));
    EXPECT_TRUE (processor.ambienceSample.getSnapshot().hasSample);
}

// A separate fixture name lets gtest filters select or exclude these display-dependent tests.
struct SurfaceMenusOnScreen : SurfaceMenus
{
};

/** With a display (a run under Xvfb) each menu opens at once at its button and goes away when
    dismissed or with the editor, its result never reaching the destroyed surface; headless there is
    no screen to put it on and nothing opens. */
TEST_F (SurfaceMenusOnScreen, ShownMenusCloseWithTheEditorAndChangeNothing)
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    // Without a display the editor is never added to the desktop and no menu is expected to open,
    // so the modal counts are compared against 0.
    const bool hasDisplay = screen::frameworkHasDisplay();
    if (hasDisplay)
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    const int bars = juce::roundToInt (rawParameter (processor, "gestureBars"));
    for (auto* button : { (juce::Button*) &surface().plusButton, (juce::Button*) &surface().mapButton })
    {
        button->onClick();
        EXPECT_EQ (modal.getNumModalComponents(), hasDisplay ? 1 : 0);
        // Pumping the message loop after dismissal lets the menu finish closing before the count
        // is read.
        juce::PopupMenu::dismissAllActiveMenus();
        gui::pump (50);
        EXPECT_EQ (modal.getNumModalComponents(), 0);
    }

    // This menu is left open while the editor closes. After pumping it must be gone, and the
    // scope, the record length and lane 0 must be unchanged.
    surface().recButton.onRightClick();
    EXPECT_EQ (modal.getNumModalComponents(), hasDisplay ? 1 : 0);
    closeEditor();
    gui::pump (150);
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    EXPECT_EQ (processor.mutationScope.load(), 0);
    EXPECT_EQ (juce::roundToInt (rawParameter (processor, "gestureBars")), bars);
    EXPECT_EQ (processor.gestures.laneCommands[0].load(), 0);
}

/** With a display (a run under Xvfb) IMPORT opens the chooser, a second press replaces it, and it
    goes away with the editor without loading anything; headless nothing opens (its window would
    crash looking for a display). */
TEST_F (SurfaceMenusOnScreen, ImportOpensOneChooserThatClosesWithTheEditor)
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    const bool hasDisplay = screen::frameworkHasDisplay();

    surface().importButton.onClick();
    // fileChooser is set only when a display exists and stays null when headless.
    EXPECT_EQ (surface().fileChooser != nullptr, hasDisplay);
    surface().spaceButton.onClick();
    surface().importButton.onClick();
    EXPECT_EQ (surface().fileChooser != nullptr, hasDisplay);
    gui::pump (50);
    // The framework's own dialog is modal, a zenity or kdialog process is not: at most one is open.
    EXPECT_LE (modal.getNumModalComponents(), hasDisplay ? 1 : 0);

    closeEditor();
    gui::pump (100);
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    // Closing the editor with the chooser open must start a load in neither store.
    EXPECT_FALSE (processor.colorSample.getSnapshot().loading);
    EXPECT_FALSE (processor.ambienceSample.getSnapshot().loading);
}
