/*
 * Pins every child of the surface to exact bounds in its fixed 1180 by 892 coordinate space. Each
 * test sets the page flags through layOut, which calls resized, and then compares each listed
 * component against a table. commonPlaces holds the bounds both layouts share, while layoutAPlaces
 * and layoutBPlaces hold the bounds that differ between the colour page and the grains page. Other
 * tests check that bounds survive a switch back between pages and that resizing the editor leaves
 * the surface at its fixed size. The last test checks that the waveform strip region stays free of
 * visible children.
 */
#include "support/GuiFixture.h"

namespace
{
using R = juce::Rectangle<int>;
using Placement = std::pair<juce::Component*, R>;

// Checks every pair and keeps going after a mismatch, so one run reports all misplaced children;
// the ID and name in the message tell which child is off.
void expectPlaced (const std::vector<Placement>& placements)
{
    for (const auto& [component, bounds] : placements)
        EXPECT_EQ (component->getBounds(), bounds)
            << "component id '" << component->getComponentID() << "' name '" << component->getName() << "'";
}

/** Places that both layouts share. */
std::vector<Placement> commonPlaces (QuenraSurface& s)
{
    // Some entries share bounds on purpose: transition, library and waveEditor each cover the
    // whole 1180 by 892 surface, and syncToggle and spaceFxToggle sit at the same rectangle.
    // cutFxToggle overlaps both of them.
    std::vector<Placement> p = {
        { &s.colorTab, R (317, 24, 74, 34) },       { &s.grainTab, R (398, 24, 76, 34) },
        { &s.ruinToggle, R (481, 24, 55, 34) },     { &s.spaceButton, R (543, 24, 52, 34) },
        { &s.chopButton, R (601, 24, 64, 34) },     { &s.mutateButton, R (672, 24, 61, 34) },
        { &s.plusButton, R (737, 24, 20, 34) },     { &s.undoButton, R (763, 24, 34, 34) },
        { &s.programBox, R (804, 24, 119, 34) },    { &s.libraryButton, R (929, 24, 62, 34) },
        { &s.sizeBox, R (998, 24, 64, 34) },        { &s.bypassToggle, R (1070, 24, 82, 34) },
        { &s.rhythmBox, R (32, 344, 213, 30) },     { &s.subLockToggle, R (268, 344, 143, 30) },
        { &s.cutFxToggle, R (1016, 539, 136, 30) }, { &s.chopGrid, R (32, 638, 1120, 144) },
        { &s.ambienceLabel, R (248, 866, 146, 23) }, { &s.abButton, R (403, 866, 93, 23) },
        { &s.monitorBox, R (504, 866, 149, 23) },   { &s.macroSlider, R (722, 867, 174, 21) },
        { &s.mapButton, R (902, 866, 45, 23) },     { &s.macroRec, R (954, 866, 45, 23) },
        { &s.macroPlay, R (1007, 866, 58, 23) },    { &s.glassWaveBox, R (768, 565, 193, 27) },
        { &s.ambienceSliders[0], R (32, 475, 178, 25) }, { &s.ambienceSliders[1], R (235, 475, 179, 25) },
        { &s.ambienceSliders[2], R (276, 567, 211, 28) }, { &s.ambienceSliders[3], R (520, 567, 211, 28) },
        { &s.transition, R (0, 0, 1180, 892) },     { &s.library, R (0, 0, 1180, 892) },
        { &s.waveEditor, R (0, 0, 1180, 892) },
        { &s.colorWaveBox, R (915, 364, 160, 28) }, { &s.editButton, R (1083, 364, 69, 28) },
        { &s.colorWaveScan, R (955, 431, 197, 24) },
        { &s.rootBox, R (32, 105, 76, 30) },        { &s.scaleBox, R (122, 105, 205, 30) },
        { &s.materialBox, R (362, 105, 170, 30) },  { &s.midiToggle, R (570, 104, 146, 32) },
        { &s.patternBox, R (753, 105, 156, 30) },   { &s.knobs[0], R (488, 156, 356, 356) },
        { &s.knobs[8], R (915, 177, 236, 30) },     { &s.knobLabels[8], R (915, 155, 210, 20) },
        { &s.knobs[9], R (915, 234, 236, 30) },     { &s.knobLabels[9], R (915, 212, 210, 20) },
        { &s.echoLabel, R (915, 274, 100, 24) },    { &s.echoStyleBox, R (1016, 273, 136, 26) },
        { &s.echoSlider, R (915, 309, 236, 30) },
        { &s.syncToggle, R (1016, 531, 136, 27) },  { &s.holdToggle, R (1016, 568, 136, 27) },
        { &s.spaceFxToggle, R (1016, 531, 136, 27) },
        { &s.knobs[6], R (144, 809, 235, 30) },     { &s.knobLabels[6], R (32, 813, 112, 24) },
        { &s.keyboard, R (452, 809, 700, 53) },
    };
    // Three arithmetic runs: chop shape sliders step down by 34, effect toggles step right by 71
    // and cut step sliders step right by 163. For j = 2 they land at y 457, x 170 and x 594.
    for (int j = 0; j < 3; ++j)
    {
        p.push_back ({ &s.chopShapeSliders[(size_t) j], R (155, 389 + 34 * j, 255, 27) });
        p.push_back ({ &s.effectToggles[(size_t) j], R (28 + 71 * j, 866, 65, 23) });
        p.push_back ({ &s.cutStepSliders[(size_t) j], R (268 + 163 * j, 566, 154, 24) });
    }
    // Bottom row of six columns 193 apart, where column j holds knobs[row[j]] and
    // spaceKnobs[spaceInColumn[j]] at the same bounds, so both sets share the slots. Knob 6 is
    // left out of row because the table above places it. Example: column 5 puts knobs[7] and
    // spaceKnobs[3] at x 44 + 965 = 1009.
    const int row[6] = { 1, 2, 3, 4, 5, 7 };
    const int spaceInColumn[6] = { 4, 0, 5, 1, 2, 3 };
    for (int j = 0; j < 6; ++j)
    {
        p.push_back ({ &s.knobs[(size_t) row[j]], R (44 + 193 * j, 663, 122, 111) });
        p.push_back ({ &s.knobLabels[(size_t) row[j]], R (35 + 193 * j, 641, 140, 20) });
        p.push_back ({ &s.spaceKnobs[(size_t) spaceInColumn[j]], R (44 + 193 * j, 663, 122, 111) });
    }
    // Knobs 10 to 13 form a row of four, 244 apart, with each label 30 units above its knob; the
    // last knob sits at x 764.
    for (int j = 0; j < 4; ++j)
    {
        p.push_back ({ &s.knobs[(size_t) (10 + j)], R (32 + 244 * j, 562, 212, 30) });
        p.push_back ({ &s.knobLabels[(size_t) (10 + j)], R (32 + 244 * j, 532, 212, 20) });
    }
    // Eight grain knobs 144 apart. Each label starts 8 units left of its knob and is 16 units
    // wider, so it is centred over the knob. Example: grain knob 7 is at x 1040 and its label at x
    // 1032.
    for (int j = 0; j < 8; ++j)
    {
        p.push_back ({ &s.grainKnobs[(size_t) j], R (32 + 144 * j, 579, 116, 114) });
        p.push_back ({ &s.grainLabels[(size_t) j], R (24 + 144 * j, 551, 132, 22) });
    }
    return p;
}

// Bounds used only by the colour-page layout. Of these, sampleRootBox, importButton, clearButton,
// sampleLabel, recButton and playButton are moved by layout B.
std::vector<Placement> layoutAPlaces (QuenraSurface& s)
{
    return {
        { &s.layerModeBox, R (272, 316, 142, 26) }, { &s.recButton, R (620, 487, 44, 23) },
        { &s.playButton, R (670, 487, 44, 23) },    { &s.importButton, R (32, 351, 141, 30) },
        { &s.clearButton, R (181, 351, 58, 30) },   { &s.sampleRootBox, R (306, 351, 108, 30) },
        { &s.sampleLabel, R (32, 385, 382, 18) },   { &s.knobs[14], R (32, 475, 211, 25) },
        { &s.knobLabels[14], R (32, 455, 60, 18) }, { &s.knobs[15], R (270, 475, 144, 25) },
        { &s.knobLabels[15], R (270, 455, 80, 18) },
    };
}

// Grains-page bounds: the sample and gesture controls move up to the top row and beside the wider
// sample line, and the grain-only boxes and toggles are added.
std::vector<Placement> layoutBPlaces (QuenraSurface& s)
{
    return {
        { &s.grainSourceBox, R (32, 105, 173, 30) }, { &s.grainGateBox, R (219, 105, 155, 30) },
        { &s.sampleRootBox, R (392, 105, 93, 30) },  { &s.grainWindowBox, R (507, 105, 142, 30) },
        { &s.grainEnabled, R (678, 104, 128, 32) },  { &s.grainFreeze, R (819, 104, 128, 32) },
        { &s.importButton, R (934, 176, 148, 32) },  { &s.clearButton, R (1090, 176, 62, 32) },
        { &s.sampleLabel, R (32, 476, 730, 21) },    { &s.recButton, R (790, 475, 44, 23) },
        { &s.playButton, R (840, 475, 44, 23) },
    };
}

// Sets the page flags directly and calls resized, so the layout is checked without going through
// the tab buttons.
void layOut (QuenraSurface& s, bool grainsPage, bool spaceView)
{
    s.grainsPageShown = grainsPage;
    s.spaceViewShown = spaceView;
    s.resized();
}
} // namespace

using SurfaceLayout = GuiFixture;

TEST_F (SurfaceLayout, LayoutAPlacesEveryChild)
{
    auto& s = surface();
    // Layout A must hold on both the colour page and the space view, and in neither may the prev
    // or next button be visible.
    for (bool space : { false, true })
    {
        SCOPED_TRACE (space ? "space view" : "colour page");
        layOut (s, false, space);
        expectPlaced (commonPlaces (s));
        expectPlaced (layoutAPlaces (s));
        EXPECT_FALSE (s.prevButton.isVisible() || s.nextButton.isVisible());
    }
}

TEST_F (SurfaceLayout, LayoutBMovesTheSampleAndGestureControls)
{
    auto& s = surface();
    // Goes straight from the fixture's starting state into layout B.
    layOut (s, true, false);
    expectPlaced (commonPlaces (s));
    expectPlaced (layoutBPlaces (s));

    // What only layout A places keeps its place on the grains page.
    EXPECT_EQ (s.layerModeBox.getBounds(), R (272, 316, 142, 26));
    EXPECT_EQ (s.knobs[14].getBounds(), R (32, 475, 211, 25));

    // Leaving the grains page for the space view puts the left column back.
    layOut (s, true, true);
    expectPlaced (layoutAPlaces (s));
    EXPECT_EQ (s.grainSourceBox.getBounds(), R (32, 105, 173, 30));  // kept from layout B
}

// Sizes below, above and wider than the base must all leave the surface at 1180 by 892 with
// unchanged child bounds, so any scaling is applied outside the surface.
TEST_F (SurfaceLayout, PlacesHoldWhateverTheWindowSize)
{
    auto& s = surface();
    for (auto size : { juce::Point<int> (826, 624), juce::Point<int> (1534, 1160), juce::Point<int> (2000, 892) })
    {
        editor->setSize (size.x, size.y);
        EXPECT_EQ (s.getWidth(), 1180);
        EXPECT_EQ (s.getHeight(), 892);
        expectPlaced (commonPlaces (s));
        expectPlaced (layoutAPlaces (s));
    }
}

TEST_F (SurfaceLayout, WaveformStripLiesBetweenTheSampleLineAndTheLayerCaption)
{
    auto& s = surface();
    layOut (s, false, false);
    // In layout A the sampleLabel bottom is 385 + 18 = 403, which is above the strip top at 407.
    // The strip bottom at 407 + 37 = 444 is above the knob 14 caption at 455.
    const R strip (32, 407, 382, 37);
    EXPECT_LE (s.sampleLabel.getBottom(), strip.getY());
    EXPECT_GE (s.knobLabels[14].getY(), strip.getBottom());
    // The three full-size overlays are skipped because they cover everything; every other visible
    // child must stay out of the strip, while hidden children may lie under it.
    for (auto* child : s.getChildren())
        if (child != &s.transition && child != &s.library && child != &s.waveEditor && child->isVisible())
        {
            EXPECT_FALSE (child->getBounds().intersects (strip)) << child->getName() << child->getComponentID();
        }
}
