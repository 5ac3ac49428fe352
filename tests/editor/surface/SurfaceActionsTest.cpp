/*
 * Drives the surface's click, combo and button handlers directly and checks what they write into
 * the processor: view flags, raw parameter values, change gestures, programs, monitor modes,
 * scales, sample stores and gesture-lane commands. The helpers stand in for user input by setting
 * a control's state without notification and then calling its handler themselves, so each handler
 * runs exactly once and before the helper returns. SurfaceActions tables reopen the editor over a
 * known view before every row so rows cannot leak into each other. SurfaceLanes tests run on a
 * PlayingFixture and advance the processor with runBlocks so queued lane commands reach the lanes
 * before their state is read. GestureCounter listens on chosen parameters and tallies gesture
 * starts per parameter index.
 */
#include <gtest/gtest.h>

#include "surface/QuenraSurface.h"
#include "support/SurfaceTestSupport.h"

#include <map>
#include <memory>
#include <vector>

namespace
{
/** Counts the change gestures each watched parameter starts. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Listens on every named parameter and maps its id to the parameter index that gesture
    // callbacks report, so counts can later be read back by id instead of by index.
    GestureCounter (KorvelQuenraProcessor& p, std::initializer_list<const char*> ids)
    {
        for (const char* id : ids)
        {
            auto* parameter = p.parameters.getParameter (id);
            parameter->addListener (this);
            watched.push_back (parameter);
            indexOf[id] = parameter->getParameterIndex();
        }
    }

    // Detaches from each watched parameter, so no callback reaches this counter after it is gone;
    // each table row builds and destroys its own counter.
    ~GestureCounter() override
    {
        for (auto* parameter : watched)
            parameter->removeListener (this);
    }

    // Value changes are ignored; the tests compare raw values separately and only need the
    // gestures counted here.
    void parameterValueChanged (int, float) override {}
    // Only the start of a gesture is counted, so one begin/end pair adds one and a handler that
    // opens a gesture twice shows up as two.
    void parameterGestureChanged (int index, bool starting) override
    {
        if (starting)
            ++begun[index];
    }

    // indexOf.at throws for an id that was not given to the constructor, while begun's operator[]
    // yields 0 for a watched parameter that never started a gesture.
    int count (const char* id) { return begun[indexOf.at (id)]; }

    // Kept only so the destructor can remove the listener from each parameter it was added to.
    std::vector<juce::AudioProcessorParameter*> watched;
    // Parameter id to the index that parameterGestureChanged receives.
    std::map<std::string, int> indexOf;
    // Parameter index to the number of gestures started on it since the counter was built.
    std::map<int, int> begun;
};

/** A combo box choice as the user makes it: the selection, then the box's change handler. */
void choose (juce::ComboBox& box, int id)
{
    // dontSendNotification leaves the handler call to the next line, so onChange runs once and
    // synchronously, before choose returns.
    box.setSelectedId (id, juce::dontSendNotification);
    box.onChange();
}

/** A toggle click: the click flips the toggle before its handler runs. */
void clickToggle (juce::Button& toggle)
{
    // The state flips first so the handler reads the new state, as it would after a real click on
    // the toggle.
    toggle.setToggleState (! toggle.getToggleState(), juce::dontSendNotification);
    toggle.onClick();
}

// One enumerator per surface control that click presses, so a table row can list a click sequence.
enum class Click { colour, grains, space, chop, ruin };

// Colour, grains, space and chop call the button's onClick directly; ruin goes through clickToggle
// because its handler runs after the toggle state has already flipped.
void click (QuenraSurface& s, Click c)
{
    switch (c)
    {
        case Click::colour: s.colorTab.onClick(); break;
        case Click::grains: s.grainTab.onClick(); break;
        case Click::space:  s.spaceButton.onClick(); break;
        case Click::chop:   s.chopButton.onClick(); break;
        case Click::ruin:   clickToggle (s.ruinToggle); break;
    }
}



/** The editor over a fresh processor; tables that need one state per case reopen the editor. */
class SurfaceActions : public GuiFixture
{
protected:
    /** A new editor over the processor in a known view: COLOR page, no view shown. */
    void reopen (float spaceMode, float chopEnabled)
    {
        // The editor closes before the processor's ui state is reset, so the new editor is built
        // from page 0 with neither view shown rather than from whatever the previous row left.
        closeEditor();
        processor.uiPage = 0;
        processor.uiSpace = false;
        processor.uiChop = false;
        // spaceMode and chopEnabled take the row's starting values and morph is zeroed, so morph
        // values and gesture counts in every row start from 0.
        processor.setParameterFromUi ("spaceMode", spaceMode);
        processor.setParameterFromUi ("chopEnabled", chopEnabled);
        processor.setParameterFromUi ("morph", 0.0f);
        openEditor();
    }
};

class SurfaceLanes : public PlayingFixture
{
};
} // namespace

// ---------------------------------------------------------------------------------------------

TEST_F (SurfaceActions, ViewButtonsWriteTheFlagsAndSwitchTheirEffectOnlyWhenEntering)
{
    // Each row gives the starting effect values, the clicks in order, then the expected page, ui
    // flags, shown views, raw parameter values and gesture-start counts for spaceMode, chopEnabled
    // and morph.
    struct Case
    {
        const char* name;
        float spaceModeBefore, chopEnabledBefore;
        std::vector<Click> clicks;
        int page;
        bool space, chop, grainsShown;
        float spaceMode, chopEnabled, morph;
        int spaceGestures, chopGestures, morphGestures;
    };

    using C = Click;
    // Reading the rows: entering space sets spaceMode to 1 with one gesture, but none when it was
    // already 1; entering chop always writes chopEnabled, even when already 1, so "chop in, out,
    // in" counts 2 gestures; leaving a view keeps its effect value; RUIN on then off moves morph 1
    // and back to 0 with 2 gestures.
    const Case cases[] = {
        { "enter space", 0, 0, { C::space }, 0, true, false, false, 1, 0, 0, 1, 0, 0 },
        { "enter space with its effects already on", 1, 0, { C::space }, 0, true, false, false, 1, 0, 0, 0, 0, 0 },
        { "leave space keeps its effects", 0, 0, { C::space, C::space }, 0, false, false, false, 1, 0, 0, 1, 0, 0 },
        { "space over grains returns to grains", 0, 0, { C::grains, C::space, C::space }, 1, false, false, true, 1, 0, 0, 1, 0, 0 },
        { "enter chop", 0, 0, { C::chop }, 0, false, true, false, 0, 1, 0, 0, 1, 0 },
        { "enter chop already on writes again", 0, 1, { C::chop }, 0, false, true, false, 0, 1, 0, 0, 1, 0 },
        { "chop in, out, in", 0, 0, { C::chop, C::chop, C::chop }, 0, false, true, false, 0, 1, 0, 0, 2, 0 },
        { "chop replaces space", 0, 0, { C::space, C::chop }, 0, false, true, false, 1, 1, 0, 1, 1, 0 },
        { "space replaces chop", 0, 0, { C::chop, C::space }, 0, true, false, false, 1, 1, 0, 1, 1, 0 },
        { "grains tab leaves chop", 0, 0, { C::chop, C::grains }, 1, false, false, true, 0, 1, 0, 0, 1, 0 },
        { "colour tab leaves space", 0, 0, { C::grains, C::space, C::colour }, 0, false, false, false, 1, 0, 0, 1, 0, 0 },
        { "ruin on", 0, 0, { C::ruin }, 0, false, false, false, 0, 0, 1, 0, 0, 1 },
        { "ruin on and off", 0, 0, { C::ruin, C::ruin }, 0, false, false, false, 0, 0, 0, 0, 0, 2 },
        { "ruin leaves space, keeps the page", 0, 0, { C::grains, C::space, C::ruin }, 1, false, false, true, 1, 0, 1, 1, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh editor and known starting values per row, so the clicks of one row never decide
        // the start of the next.
        reopen (c.spaceModeBefore, c.chopEnabledBefore);
        surface().setSize (8, 8);  // keeps the snapshots of the view transitions small
        // Built after reopen, so the setup writes in reopen are not counted as gestures.
        GestureCounter gestures (processor, { "spaceMode", "chopEnabled", "morph" });

        for (auto k : c.clicks)
            click (surface(), k);

        // Opening a view over the grains page keeps uiPage at 1, and closing the view returns to
        // it, as the "space over grains" row shows.
        EXPECT_EQ (processor.uiPage.load(), c.page);
        EXPECT_EQ (processor.uiSpace.load(), c.space);
        EXPECT_EQ (processor.uiChop.load(), c.chop);
        // Each click runs one tick: the surface already shows the new view.
        EXPECT_EQ (surface().spaceViewShown, c.space);
        // The shown flags are read straight after the clicks, with no extra pump; the view switch
        // has already happened inside the handlers.
        EXPECT_EQ (surface().chopViewShown, c.chop);
        EXPECT_EQ (surface().grainsPageShown, c.grainsShown);
        // In every row these raw values are exactly 0 or 1, so exact comparison is used.
        EXPECT_EQ (rawParameter (processor, "spaceMode"), c.spaceMode);
        EXPECT_EQ (rawParameter (processor, "chopEnabled"), c.chopEnabled);
        EXPECT_EQ (rawParameter (processor, "morph"), c.morph);
        EXPECT_EQ (gestures.count ("spaceMode"), c.spaceGestures);
        EXPECT_EQ (gestures.count ("chopEnabled"), c.chopGestures);
        EXPECT_EQ (gestures.count ("morph"), c.morphGestures);
    }
}

TEST_F (SurfaceActions, ProgramStepsWrapAroundAndTheBoxLoadsItsChoice)
{
    // The wrap-around below depends on a known count of 38 programs.
    const int n = processor.getNumPrograms();
    ASSERT_EQ (n, 38);

    processor.setCurrentProgram (0);
    // From program 0, prev wraps to the last one, n - 1 = 37, and next from 37 wraps back to 0.
    surface().prevButton.onClick();
    EXPECT_EQ (processor.getCurrentProgram(), n - 1);
    surface().nextButton.onClick();
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    surface().nextButton.onClick();
    EXPECT_EQ (processor.getCurrentProgram(), 1);

    // Box ids are program index plus one, so id 6 loads program 5.
    choose (surface().programBox, 6);
    EXPECT_EQ (processor.getCurrentProgram(), 5);
    choose (surface().programBox, 0);  // nothing selected: no load
    EXPECT_EQ (processor.getCurrentProgram(), 5);
}

TEST_F (SurfaceActions, CompareButtonAndMonitorBoxSetTheMonitorMode)
{
    struct Step
    {
        int monitorId;  // 0: press the A/B button instead
        int mode;
    };
    // B to A and back; any solo mode goes to A; the box maps FULL MIX to 0 and the others to their id.
    const Step steps[] = { { 0, 1 }, { 0, 0 }, { 3, 3 }, { 0, 1 }, { 0, 0 }, { 4, 4 }, { 2, 2 },
                           { 0, 1 }, { 1, 0 }, { 2, 2 }, { 1, 0 } };

    // Trace of the list: A/B turns mode 0 into 1 and 1 into 0, and from a box-chosen 3, 4 or 2 it
    // gives 1; box id 1 gives mode 0 and ids 2 to 4 give modes 2 to 4.
    for (const auto& s : steps)
    {
        if (s.monitorId == 0)
            surface().abButton.onClick();
        else
            choose (surface().monitorBox, s.monitorId);
        // The streamed text names which control made the step, so a failure points at the button
        // or the box.
        EXPECT_EQ (processor.monitorMode.load(), s.mode) << "after " << (s.monitorId == 0 ? "A/B" : "monitor box");
    }

    choose (surface().monitorBox, 0);  // nothing selected changes nothing
    EXPECT_EQ (processor.monitorMode.load(), 0);
}

TEST_F (SurfaceActions, SizeBoxIdsGiveTheirScales)
{
    // Through the editor, which keeps the scale of its whole-pixel size: "Fit screen" asks for far
    // more than the editor allows, which limits it.
    choose (surface().sizeBox, 1);
    // Id 1 asks for 0.7; the editor rounds to whole pixels, so the scale read back is only within
    // 2e-3 of it.
    EXPECT_NEAR (processor.uiScale.load(), 0.7f, 2.0e-3f);
    choose (surface().sizeBox, 6);
    // Id 6 requests 10.0 (see the table below) and the editor limits it to maxScale.
    EXPECT_NEAR (processor.uiScale.load(), KorvelQuenraEditor::maxScale, 2.0e-3f);

    std::vector<float> chosen;
    // With onScaleChosen set, the callback receives the scale the box asks for before any editor
    // limit, which is why id 6 reports the raw 10.0.
    surface().onScaleChosen = [&] (float scale) { chosen.push_back (scale); };
    // Id 0 means nothing selected, so no scale is chosen and the callback is not called.
    choose (surface().sizeBox, 0);
    EXPECT_TRUE (chosen.empty());

    const std::pair<int, float> cases[] = { { 1, 0.7f }, { 2, 0.85f }, { 3, 1.0f }, { 4, 1.15f }, { 5, 1.3f }, { 6, 10.0f } };
    for (const auto& [id, scale] : cases)
    {
        chosen.clear();
        choose (surface().sizeBox, id);
        ASSERT_EQ (chosen.size(), 1u) << "id " << id;
        EXPECT_NEAR (chosen[0], scale, 1.0e-5f) << "id " << id;
    }

    surface().onScaleChosen = nullptr;
    choose (surface().sizeBox, 3);  // no callback: nothing to call
}

TEST_F (SurfaceActions, ClearForgetsOnlyTheStoreOfTheShownView)
{
    SurfaceSampleFile wav;
    // Both stores load the same file asynchronously; waitForSampleStore waits until each has it,
    // and the asserts make sure each CLEAR below has a sample to remove.
    processor.colorSample.loadAsync (wav.file);
    processor.ambienceSample.loadAsync (wav.file);
    ASSERT_TRUE (waitForSampleStore (processor.colorSample));
    ASSERT_TRUE (waitForSampleStore (processor.ambienceSample));
    ASSERT_TRUE (processor.colorSample.getSnapshot().hasSample);
    ASSERT_TRUE (processor.ambienceSample.getSnapshot().hasSample);

    // The space view is shown, which makes CLEAR target the ambience store and leave the colour
    // store alone.
    surface().spaceButton.onClick();
    // A non-zero tickCount, so its reset to 0 by CLEAR can be seen.
    surface().tickCount = 7;
    surface().clearButton.onClick();
    EXPECT_FALSE (processor.ambienceSample.getSnapshot().hasSample);
    EXPECT_TRUE (processor.colorSample.getSnapshot().hasSample);
    EXPECT_EQ (surface().tickCount, 0);

    // A second space click leaves the view, so CLEAR now targets the colour store.
    surface().spaceButton.onClick();
    surface().clearButton.onClick();
    EXPECT_FALSE (processor.colorSample.getSnapshot().hasSample);
}

TEST_F (SurfaceLanes, RecordAndPlayDriveThePageLaneThroughTheRecorder)
{
    struct Case
    {
        const char* name;
        std::vector<Click> clicks;
        int lane;
    };
    // The cases run in turn on one editor, each view reached from the one before; lanes start empty.
    const Case cases[] = {
        { "colour page", {}, 0 },
        { "grains page", { Click::grains }, 1 },
        { "space view over grains", { Click::space }, 0 },
        { "chop view over grains", { Click::chop }, 0 },
    };

    // One editor serves all rows, so the clicks of each row build on the view the previous row
    // left.
    auto& s = surface();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // All three lanes are cleared and one block runs so the clears reach the lanes before this
        // row's clicks.
        for (int lane = 0; lane < 3; ++lane)
            processor.gestures.sendCommand (lane, GestureCommand::clear);
        runBlocks (1);
        for (auto k : c.clicks)
            click (s, k);
        // gesturePlay starts at 0 so REC's write of 1.0 can be seen.
        processor.setParameterFromUi ("gesturePlay", 0.0f);

        // REC sends recordStart only to the lane of what is shown: lane 0 on the colour page, lane
        // 1 on grains, and lane 0 again for a space or chop view over grains; every other lane
        // gets no command.
        s.recButton.onClick();
        EXPECT_EQ (rawParameter (processor, "gesturePlay"), 1.0f);
        for (int lane = 0; lane < 3; ++lane)
            EXPECT_EQ (commands (lane), lane == c.lane ? GestureCommand::recordStart : 0) << "lane " << lane;
        runBlocks (4);
        EXPECT_TRUE (lane (c.lane).recording);

        // Stopping the take also starts its playback, so PLAY's next press sends playOff and the
        // press after that playOn.
        s.recButton.onClick();
        EXPECT_EQ (commands (c.lane), GestureCommand::recordStop);
        runBlocks (2);
        EXPECT_FALSE (lane (c.lane).recording);
        EXPECT_TRUE (lane (c.lane).hasTake);
        EXPECT_TRUE (lane (c.lane).playing);

        s.playButton.onClick();
        EXPECT_EQ (commands (c.lane), GestureCommand::playOff);
        runBlocks (1);
        EXPECT_FALSE (lane (c.lane).playing);

        s.playButton.onClick();
        EXPECT_EQ (commands (c.lane), GestureCommand::playOn);
        runBlocks (1);
        EXPECT_TRUE (lane (c.lane).playing);

        // Only the row's lane may hold a take; the others were cleared at the top of the row and
        // must stay empty.
        for (int other = 0; other < 3; ++other)
            if (other != c.lane)
            {
                EXPECT_FALSE (lane (other).hasTake) << "lane " << other;
            }
    }
}

TEST_F (SurfaceLanes, MacroButtonsAndDragStartsDriveTheirLanes)
{
    auto& s = surface();
    // macroRec addresses lane 2 directly, whatever page is shown.
    s.macroRec.onClick();
    EXPECT_EQ (commands (2), GestureCommand::recordStart);
    runBlocks (4);
    EXPECT_TRUE (lane (2).recording);

    s.macroSlider.onDragStart();  // ignored while the lane records
    runBlocks (1);
    EXPECT_TRUE (lane (2).recording);

    s.macroRec.onClick();
    EXPECT_EQ (commands (2), GestureCommand::recordStop);
    runBlocks (2);
    EXPECT_TRUE (lane (2).hasTake);
    EXPECT_TRUE (lane (2).playing);

    s.macroPlay.onClick();
    EXPECT_EQ (commands (2), GestureCommand::playOff);
    runBlocks (1);
    EXPECT_FALSE (lane (2).playing);
    s.macroPlay.onClick();
    EXPECT_EQ (commands (2), GestureCommand::playOn);
    runBlocks (1);
    EXPECT_TRUE (lane (2).playing);

    // Taking hold of the macro slider or the COLOR knob stops that lane's playback.
    s.macroSlider.onDragStart();
    EXPECT_EQ (commands (2), GestureCommand::stopPlayback);
    runBlocks (1);
    EXPECT_FALSE (lane (2).playing);

    // A REC take on the colour page fills lane 0 and leaves it playing, ready for the COLOR knob
    // drag below.
    s.recButton.onClick();
    runBlocks (4);
    s.recButton.onClick();
    runBlocks (2);
    ASSERT_TRUE (lane (0).playing);
    // knobs[0] is COLOR; taking hold of it stops lane 0's playback but keeps the take.
    s.knobs[0].onDragStart();
    EXPECT_EQ (commands (0), GestureCommand::stopPlayback);
    runBlocks (1);
    EXPECT_FALSE (lane (0).playing);
    EXPECT_TRUE (lane (0).hasTake);
}

TEST_F (SurfaceActions, ValueTextsAndTypedValues)
{
    struct TextCase
    {
        bool grain;
        int index;
        double value;
        const char* text;
    };
    // grain selects grainValueText over knobValueText and index is the knob slot. Knob 5 uses two
    // decimals below 1 Hz and one above, deciding before rounding, so 0.999 prints "1.00 Hz" while
    // 8.0 prints "8.0 Hz"; knob 6 rounds 100.6 to "101 Hz"; -0.0 prints "0.0 st" with no sign.
    const TextCase texts[] = {
        { false, 5, 0.35, "0.35 Hz" },   { false, 5, 2.5, "2.5 Hz" },    { false, 5, 0.999, "1.00 Hz" },
        { false, 5, 8.0, "8.0 Hz" },     { false, 6, 100.0, "100 Hz" },  { false, 6, 100.6, "101 Hz" },
        { false, 9, -3.0, "-3.0 dB" },   { false, 9, 6.0, "6.0 dB" },    { false, 15, 0.0, "0.0 st" },
        { false, 15, -0.0, "0.0 st" },   { false, 15, -12.0, "-12.0 st" },
        { true, 0, 110.0, "110.0 ms" },  { true, 1, 24.0, "24.0 /s" },   { true, 3, 0.0, "0.00 st" },
        { true, 3, -24.0, "-24.00 st" }, { true, 6, 0.12, "0.12" },      { true, 6, 1.0, "1.00" },
    };
    for (const auto& t : texts)
        EXPECT_EQ ((t.grain ? QuenraSurface::grainValueText (t.index, t.value)
                            : QuenraSurface::knobValueText (t.index, t.value)).toStdString(),
                   t.text)
            << (t.grain ? "grain " : "knob ") << t.index << " at " << t.value;

    // valueFromText reads a leading number and ignores a trailing unit: "-6 dB" and " 2.5 Hz"
    // parse, text that does not start with a number gives 0, "nan" and "inf dB" also give 0 rather
    // than a non-finite value, and "1e3" reads as 1000.
    const std::pair<const char*, double> typed[] = { { "-6 dB", -6.0 }, { "-6", -6.0 },    { " 2.5 Hz", 2.5 },
                                                     { "abc", 0.0 },    { "", 0.0 },       { "dB -6", 0.0 },
                                                     { "nan", 0.0 },    { "inf dB", 0.0 }, { "1e3", 1000.0 } };
    for (const auto& [text, value] : typed)
        EXPECT_EQ (QuenraSurface::valueFromText (text), value) << "'" << text << "'";

    // Through the OUTPUT slider and its attachment to the parameter.
    auto& output = surface().knobs[9];
    // knobs[9] is OUTPUT, so its text box uses the dB formatting from the table above.
    EXPECT_EQ (output.getTextFromValue (-3.0), "-3.0 dB");
    output.setValue (output.getValueFromText ("-6 dB"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawParameter (processor, "output"), -6.0f);
    // "abc" parses to 0, which the attachment writes to the parameter as 0 dB.
    output.setValue (output.getValueFromText ("abc"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawParameter (processor, "output"), 0.0f);
    EXPECT_EQ (surface().grainKnobs[3].getTextFromValue (0.0), "0.00 st");
}

TEST_F (SurfaceActions, PanelsRhythmsAndMutate)
{
    auto& s = surface();
    // EDIT shows the wave editor; LIBRARY then hides it and shows the library, so only one of the
    // two panels is up at a time.
    s.editButton.onClick();
    EXPECT_TRUE (s.waveEditor.isVisible());
    s.libraryButton.onClick();
    EXPECT_FALSE (s.waveEditor.isVisible());
    EXPECT_TRUE (s.library.isVisible());

    processor.cutLocks = 0;
    // Rhythm box ids are preset index plus one: id 2 packs preset 1 into chopPattern, and id 0
    // below leaves the pattern as it was.
    choose (s.rhythmBox, 2);
    EXPECT_EQ (processor.chopPattern.load(), ChopPattern::pack (ChopPattern::preset (1)));
    choose (s.rhythmBox, 0);
    EXPECT_EQ (processor.chopPattern.load(), ChopPattern::pack (ChopPattern::preset (1)));

    // Raw values of every parameter before Mutate, to count what it changed and to check that UNDO
    // restores each of them.
    std::vector<float> before;
    for (int i = 0; i < ParameterSet::count; ++i)
        before.push_back (processor.rawValue (i));
    s.mutateButton.onClick();
    ASSERT_TRUE (processor.mutationUndo.isAvailable());
    int changed = 0;
    for (int i = 0; i < ParameterSet::count; ++i)
        changed += processor.rawValue (i) != before[(size_t) i] ? 1 : 0;
    EXPECT_GT (changed, 0);
    // Undo restores every raw value and uses up the single undo, so it is no longer available.
    s.undoButton.onClick();
    EXPECT_FALSE (processor.mutationUndo.isAvailable());
    for (int i = 0; i < ParameterSet::count; ++i)
        EXPECT_FLOAT_EQ (processor.rawValue (i), before[(size_t) i]) << ParameterSet::id (i);
}
