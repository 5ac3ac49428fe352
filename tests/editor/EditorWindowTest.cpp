/*
 * Checks how the editor sizes itself. The scale stored on the processor picks the editor's size,
 * and the layout writes the scale it ends at back to the processor. Resizing keeps a fixed aspect
 * ratio between a smallest and a largest size, and the surface stays at its 1180 x 892 design
 * size, scaled and centred inside the window. Each size is first compared with fittedSize, which
 * holds with or without a display; the exact headless numbers are checked only when
 * gui::primaryUserArea gives nothing. A stored scale is also carried through the processor state
 * into a second processor and editor.
 */
#include "support/GuiFixture.h"

// Headless there is no display and the editor never fits itself to one; fittedScale is tested on
// its own with given display areas. Where a test opens an editor it allows for a display that is
// there after all.

namespace
{
/** The editor size a scale gives once fitted to the display, if there is one. */
juce::Point<int> fittedSize (float scale)
{
    // The 1180 x 892 design size times the fitted scale, rounded; for example, 0.85 gives 1003 x
    // 758 (1180 * 0.85 = 1003.0 and 892 * 0.85 = 758.2).
    const float s = KorvelQuenraEditor::fittedScale (scale, gui::primaryUserArea());
    return { juce::roundToInt (1180.0f * s), juce::roundToInt (892.0f * s) };
}
} // namespace

using EditorWindow = GuiFixture;

TEST_F (EditorWindow, ProcessorCreatesTheEditorAtTheDefaultScale)
{
    // The fixture's editor is closed first, so the editor created here is the processor's only
    // one.
    closeEditor();
    ASSERT_TRUE (processor.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    auto* own = dynamic_cast<KorvelQuenraEditor*> (created.get());
    ASSERT_NE (own, nullptr);
    // 0.85 is the scale a new editor is expected to open at; headless it gives exactly 1003 x 758,
    // as the next check shows.
    EXPECT_EQ (own->getBounds().getBottomRight(), fittedSize (0.85f));
    if (! gui::primaryUserArea())
    {
        EXPECT_EQ (own->getBounds().getBottomRight(), juce::Point<int> (1003, 758));
    }
    EXPECT_TRUE (own->isResizable());
    EXPECT_EQ (&own->processor, &processor);
}

TEST_F (EditorWindow, StoredScaleSizesTheEditorAndTheLayoutStoresItBack)
{
    // storedBack is the smaller of width / 1180 and height / 892 after rounding. So 0.70 gives 826
    // x 624 and comes back as 624 / 892, while 1.30 gives 1534 x 1160 (1159.6 rounded) and comes
    // back as 1534 / 1180 = 1.3. sizeId is the size box entry then selected: the entries run 0.70,
    // 0.85, 1.00, 1.15, 1.30 as ids 1 to 5.
    struct Case { float stored; int width, height; float storedBack; int sizeId; };
    const Case cases[] = {
        { 0.70f, 826, 624, 624.0f / 892.0f, 1 },
        { 0.85f, 1003, 758, 758.0f / 892.0f, 2 },
        { 1.00f, 1180, 892, 1.0f, 3 },
        { 1.30f, 1534, 1160, 1.3f, 5 },
        { 4.00f, 1534, 1160, 1.3f, 5 },     // out-of-range values are clamped
        { 0.10f, 826, 624, 624.0f / 892.0f, 1 },
    };
    for (const auto& c : cases)
    {
        closeEditor();
        processor.uiScale = c.stored;
        openEditor();
        SCOPED_TRACE (c.stored);
        EXPECT_EQ (editor->getBounds().getBottomRight(), fittedSize (c.stored));
        // The surface keeps its design bounds at every editor size, so the editor reaches its size
        // by scaling the surface rather than resizing it.
        EXPECT_EQ (surface().getBounds(), juce::Rectangle<int> (0, 0, 1180, 892));
        // With a real display the fitted size may differ from the table, so only the
        // display-independent checks run there.
        if (gui::primaryUserArea())
            continue;
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_NEAR (processor.uiScale.load(), c.storedBack, 1e-6f);
        EXPECT_EQ (surface().sizeBox.getSelectedId(), c.sizeId);
    }
}

// The limits are the clamped scale range 0.7 to 1.3 applied to 1180 x 892: 826 x 624 at the bottom
// and 1534 x 1160 at the top.
TEST_F (EditorWindow, ResizeLimitsAndAspectRatio)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 826);
    EXPECT_EQ (constrainer->getMinimumHeight(), 624);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1534);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1160);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1180.0 / 892.0);
}

// With false, applyScale skips display fitting, so only clamping to 0.7..1.3 decides: 10 gives the
// maximum, 0 and -3 the minimum, and 1.15 gives 1357 x 1026 (892 * 1.15 = 1025.8).
TEST_F (EditorWindow, ApplyScaleClampsWithoutFitting)
{
    struct Case { float scale; int width, height; };
    const Case cases[] = { { 10.0f, 1534, 1160 }, { 1.15f, 1357, 1026 }, { 0.0f, 826, 624 }, { -3.0f, 826, 624 } };
    for (const auto& c : cases)
    {
        editor->applyScale (c.scale, false);
        EXPECT_EQ (editor->getWidth(), c.width) << c.scale;
        EXPECT_EQ (editor->getHeight(), c.height) << c.scale;
    }
}

TEST_F (EditorWindow, ScaleChosenInTheSurfaceResizesTheEditor)
{
    ASSERT_TRUE (surface().onScaleChosen != nullptr);
    surface().onScaleChosen (1.15f);
    EXPECT_EQ (editor->getBounds().getBottomRight(), fittedSize (1.15f));
    // fitScreenScale is expected to size the editor as a request for scale 10 would: as large as
    // the display allows, or the 1.3 maximum when there is no display.
    surface().onScaleChosen (KorvelQuenraEditor::fitScreenScale);
    EXPECT_EQ (editor->getBounds().getBottomRight(), fittedSize (10.0f));
    if (! gui::primaryUserArea())
    {
        EXPECT_EQ (editor->getWidth(), 1534);  // no display: the largest scale
        surface().onScaleChosen (1.15f);
        EXPECT_EQ (editor->getWidth(), 1357);
        EXPECT_EQ (editor->getHeight(), 1026);
        // Id 4 is the 1.15 entry of the size box.
        EXPECT_EQ (surface().sizeBox.getSelectedId(), 4);
    }
}

// The fitted scale is the clamped scale, lowered until the design size fits the area, but never
// below 0.7. On 1920 x 1040 the result corresponds to 920 of the height, and on 1000 x 2000 to 936
// of the width. A 600-pixel height would push it below 0.7, so it stays at 0.7.
TEST (EditorFitting, ScaleIsLimitedByTheDisplayUserArea)
{
    using R = juce::Rectangle<int>;
    struct Case { float scale; std::optional<R> area; float expected; };
    const Case cases[] = {
        { 10.0f, R (0, 0, 1920, 1040), 920.0f / 892.0f },   // height decides: 1.0314
        { 0.85f, R (0, 0, 2560, 1400), 0.85f },             // a large display keeps the scale
        { 1.30f, R (0, 0, 1000, 2000), 936.0f / 1180.0f },  // width decides
        { 1.00f, R (0, 0, 1920, 600), 0.7f },               // never below the smallest scale
        { 10.0f, std::nullopt, 1.3f },                      // no display: only clamped
        { 0.2f, std::nullopt, 0.7f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (KorvelQuenraEditor::fittedScale (c.scale, c.area), c.expected, 1e-5f)
            << c.scale << " " << (c.area ? c.area->toString() : juce::String ("none"));
}

TEST_F (EditorWindow, OddScaleShowsItsPercentInTheSizeBox)
{
    // What "Fit screen" gives on a 1920 x 1040 work area.
    const float s = KorvelQuenraEditor::fittedScale (10.0f, juce::Rectangle<int> (0, 0, 1920, 1040));
    // The fitted scale 920 / 892 gives 1217 x 920, which matches no size box entry. The box
    // therefore selects id 0 and shows the rounded percentage as its text.
    editor->setSize (juce::roundToInt (1180 * s), juce::roundToInt (892 * s));
    EXPECT_EQ (editor->getWidth(), 1217);
    EXPECT_EQ (editor->getHeight(), 920);
    EXPECT_EQ (surface().sizeBox.getSelectedId(), 0);
    EXPECT_EQ (surface().sizeBox.getText(), "103%");
}

TEST_F (EditorWindow, WideWindowCentresTheSurfaceOnPaper)
{
    // At 2000 x 892 the height limits the scale to 1.0. The 820 spare pixels become two 410-pixel
    // bands, placing the surface at x 410, and onSizeChanged reports the new size once.
    int calls = 0, lastWidth = 0, lastHeight = 0;
    editor->onSizeChanged = [&] (int w, int h) { ++calls, lastWidth = w, lastHeight = h; };
    editor->setSize (2000, 892);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (lastWidth, 2000);
    EXPECT_EQ (lastHeight, 892);
    EXPECT_FLOAT_EQ (processor.uiScale.load(), 1.0f);
    EXPECT_EQ (surface().getBounds(), juce::Rectangle<int> (410, 0, 1180, 892));
    EXPECT_EQ (surface().getBoundsInParent(), juce::Rectangle<int> (410, 0, 1180, 892));

    // The bands beside the surface follow the look's palette.
    const juce::Rectangle<int> left (0, 0, 410, 892), right (1590, 0, 410, 892);
    auto image = gui::render (*editor);
    EXPECT_TRUE (gui::areaIs (image, left, quenraPalette.paper));
    EXPECT_TRUE (gui::areaIs (image, right, quenraPalette.paper));

    // Morph 0.6 turns the look to ruinPalette, and updatePalette returns true because something
    // changed; the bands then paint in the new paper colour.
    ASSERT_TRUE (surface().look.updatePalette (0.6f, false, false));
    image = gui::render (*editor);
    EXPECT_TRUE (gui::areaIs (image, left, ruinPalette.paper));
    EXPECT_TRUE (gui::areaIs (image, right, ruinPalette.paper));
}

TEST_F (EditorWindow, TallWindowCentresVerticallyInScaledUnits)
{
    // Here the width limits the scale to 1003 / 1180 = 0.85. The surface's y is in its own
    // unscaled units: (1200 - 758.2) / 2 = 220.9 window pixels, divided by 0.85 gives about 260.
    // Its placed centre therefore lands at 600.
    editor->setSize (1003, 1200);
    const float s = 1003.0f / 1180.0f;
    EXPECT_FLOAT_EQ (processor.uiScale.load(), s);
    EXPECT_EQ (surface().getX(), 0);
    EXPECT_EQ (surface().getY(), juce::roundToInt ((1200.0f - 892.0f * s) / 2.0f / s));
    const auto placed = surface().getBoundsInParent();
    EXPECT_NEAR (placed.getY() + placed.getHeight() / 2.0, 600.0, 1.0);
}

TEST_F (EditorWindow, ZeroSizeChangesNothing)
{
    int calls = 0;
    editor->onSizeChanged = [&] (int, int) { ++calls; };
    // Each of these sizes gives 0 as the smaller of width / 1180 and height / 892. The editor is
    // expected to ignore them, neither storing a scale nor calling onSizeChanged.
    const auto before = processor.uiScale.load();
    for (auto size : { juce::Point<int> (0, 500), juce::Point<int> (800, 0), juce::Point<int> (0, 0) })
    {
        editor->setSize (size.x, size.y);
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (processor.uiScale.load(), before);
    }
}

TEST_F (EditorWindow, ScaleSurvivesInTheStateForTheNextEditor)
{
    // 1.15 gives 1357 x 1026, so the stored scale is 1357 / 1180, the smaller of 1357 / 1180 and
    // 1026 / 892. That value must come back through getStateInformation and setStateInformation.
    editor->applyScale (1.15f, false);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    closeEditor();

    KorvelQuenraProcessor other;
    other.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (other.uiScale.load(), 1357.0f / 1180.0f, 1e-6f);
    KorvelQuenraEditor reopened (other);
    // An editor on the restored processor opens at the restored scale, fitted to the display.
    EXPECT_EQ (reopened.getBounds().getBottomRight(), fittedSize (1357.0f / 1180.0f));
}
