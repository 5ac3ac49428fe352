/*
 * Places every child of the surface at fixed rectangles in design units, each time the surface is
 * resized. Each helper fills one region by handing `place` a table of component and rectangle
 * pairs. `resized` runs these helpers in a fixed order, and that order matters. `placeKnobRow`
 * copies bounds from knobs it has just placed. The shared sample controls get either the sample
 * panel layout or the grains layout, depending on the view flags. The overlays alone take the
 * surface's actual local bounds rather than design units.
 */
#include "surface/QuenraSurface.h"

namespace
{
/** A child and its bounds in design units. */
struct Placement
{
    // A reference, so the table only points at the surface's own children, and every child must
    // outlive the call.
    juce::Component& component;
    juce::Rectangle<int> bounds;
};

// Sets bounds in table order, so a component that appears twice in a table ends up with the last
// rectangle.
void place (std::initializer_list<Placement> table)
{
    for (const auto& p : table)
        p.component.setBounds (p.bounds);
}

void placeTopBar (QuenraSurface& s)
{
    // All twelve controls share y 24 and height 34, a single row read left to right.
    place ({ { s.colorTab, { 317, 24, 74, 34 } },      { s.grainTab, { 398, 24, 76, 34 } },
             { s.ruinToggle, { 481, 24, 55, 34 } },    { s.spaceButton, { 543, 24, 52, 34 } },
             { s.chopButton, { 601, 24, 64, 34 } },    { s.mutateButton, { 672, 24, 61, 34 } },
             { s.plusButton, { 737, 24, 20, 34 } },    { s.undoButton, { 763, 24, 34, 34 } },
             { s.programBox, { 804, 24, 119, 34 } },   { s.libraryButton, { 929, 24, 62, 34 } },
             { s.sizeBox, { 998, 24, 64, 34 } },       { s.bypassToggle, { 1070, 24, 82, 34 } } });
}

void placeChopView (QuenraSurface& s)
{
    // cutFxToggle sits in the right column, at the same x (1016) as the sync and hold toggles.
    place ({ { s.rhythmBox, { 32, 344, 213, 30 } },    { s.subLockToggle, { 268, 344, 143, 30 } },
             { s.cutFxToggle, { 1016, 539, 136, 30 } },
             { s.chopShapeSliders[0], { 155, 389, 255, 27 } },
             { s.chopShapeSliders[1], { 155, 423, 255, 27 } },
             { s.chopShapeSliders[2], { 155, 457, 255, 27 } },
             { s.chopGrid, { 32, 638, 1120, 144 } } });
}

void placeBottomBar (QuenraSurface& s)
{
    place ({ { s.effectToggles[0], { 28, 866, 65, 23 } },  { s.effectToggles[1], { 99, 866, 65, 23 } },
             { s.effectToggles[2], { 170, 866, 65, 23 } }, { s.ambienceLabel, { 248, 866, 146, 23 } },
             { s.abButton, { 403, 866, 93, 23 } },         { s.monitorBox, { 504, 866, 149, 23 } },
             { s.macroSlider, { 722, 867, 174, 21 } },     { s.mapButton, { 902, 866, 45, 23 } },
             { s.macroRec, { 954, 866, 45, 23 } },         { s.macroPlay, { 1007, 866, 58, 23 } } });
}

/** The chop view's step sliders and glass wave, and the space view's ambience sliders. */
void placeViewSliders (QuenraSurface& s)
{
    // ambienceSliders[0] and [1] use row y 475, the same row as the sample panel's knobs[14] and
    // knobs[15]. Both sets get bounds on every resize, whatever view is shown.
    place ({ { s.cutStepSliders[0], { 268, 566, 154, 24 } }, { s.cutStepSliders[1], { 431, 566, 154, 24 } },
             { s.cutStepSliders[2], { 594, 566, 154, 24 } }, { s.glassWaveBox, { 768, 565, 193, 27 } },
             { s.ambienceSliders[0], { 32, 475, 178, 25 } }, { s.ambienceSliders[1], { 235, 475, 179, 25 } },
             { s.ambienceSliders[2], { 276, 567, 211, 28 } }, { s.ambienceSliders[3], { 520, 567, 211, 28 } } });
}

/** The reveal, the library and the wave editor cover the whole surface. */
void placeOverlays (QuenraSurface& s)
{
    // getLocalBounds makes these three follow the surface's current size instead of a fixed design
    // rectangle.
    const auto whole = s.getLocalBounds();
    place ({ { s.transition, whole }, { s.library, whole }, { s.waveEditor, whole } });
}

void placeColourColumnAndHarmonyRow (QuenraSurface& s)
{
    place ({ { s.colorWaveBox, { 915, 364, 160, 28 } }, { s.editButton, { 1083, 364, 69, 28 } },
             { s.colorWaveScan, { 955, 431, 197, 24 } },
             { s.rootBox, { 32, 105, 76, 30 } },         { s.scaleBox, { 122, 105, 205, 30 } },
             { s.materialBox, { 362, 105, 170, 30 } },   { s.midiToggle, { 570, 104, 146, 32 } },
             { s.patternBox, { 753, 105, 156, 30 } },
             { s.knobs[0], { 488, 156, 356, 356 } } });
}

/** The knob row on the dark panel: PRISM, DECAY, ATTACK, MOTION, RATE, WIDTH, with their
    captions; the space view puts its six knobs in the same places (reverb type, reverb level,
    delay type, echo level, delay time, feedback). */
void placeKnobRow (QuenraSurface& s)
{
    place ({ { s.knobs[1], { 44, 663, 122, 111 } },   { s.knobLabels[1], { 35, 641, 140, 20 } },
             { s.knobs[2], { 237, 663, 122, 111 } },  { s.knobLabels[2], { 228, 641, 140, 20 } },
             { s.knobs[3], { 430, 663, 122, 111 } },  { s.knobLabels[3], { 421, 641, 140, 20 } },
             { s.knobs[4], { 623, 663, 122, 111 } },  { s.knobLabels[4], { 614, 641, 140, 20 } },
             { s.knobs[5], { 816, 663, 122, 111 } },  { s.knobLabels[5], { 807, 641, 140, 20 } },
             { s.knobs[7], { 1009, 663, 122, 111 } }, { s.knobLabels[7], { 1000, 641, 140, 20 } } });
    // These rectangles are read back from the knobs placed just above, so this call must stay
    // after them. For example, spaceKnobs[0] takes DECAY's slot at x 237.
    place ({ { s.spaceKnobs[4], s.knobs[1].getBounds() }, { s.spaceKnobs[0], s.knobs[2].getBounds() },
             { s.spaceKnobs[5], s.knobs[3].getBounds() }, { s.spaceKnobs[1], s.knobs[4].getBounds() },
             { s.spaceKnobs[2], s.knobs[5].getBounds() }, { s.spaceKnobs[3], s.knobs[7].getBounds() } });
}

/** MIX, OUTPUT and the colour echo; the ruin sliders LIFE, DRIVE, FRACTURE, MORPH; the right
    column's toggles (SPACE FX takes the place of SYNC, which the space view hides). */
void placeRightColumnAndRuinRow (QuenraSurface& s)
{
    place ({ { s.knobs[8], { 915, 177, 236, 30 } },     { s.knobLabels[8], { 915, 155, 210, 20 } },
             { s.knobs[9], { 915, 234, 236, 30 } },     { s.knobLabels[9], { 915, 212, 210, 20 } },
             { s.echoLabel, { 915, 274, 100, 24 } },    { s.echoStyleBox, { 1016, 273, 136, 26 } },
             { s.echoSlider, { 915, 309, 236, 30 } } });
    // syncToggle and spaceFxToggle get the identical rectangle {1016, 531, 136, 27}.
    place ({ { s.knobs[10], { 32, 562, 212, 30 } },     { s.knobLabels[10], { 32, 532, 212, 20 } },
             { s.knobs[11], { 276, 562, 212, 30 } },    { s.knobLabels[11], { 276, 532, 212, 20 } },
             { s.knobs[12], { 520, 562, 212, 30 } },    { s.knobLabels[12], { 520, 532, 212, 20 } },
             { s.knobs[13], { 764, 562, 212, 30 } },    { s.knobLabels[13], { 764, 532, 212, 20 } },
             { s.syncToggle, { 1016, 531, 136, 27 } },  { s.holdToggle, { 1016, 568, 136, 27 } },
             { s.spaceFxToggle, { 1016, 531, 136, 27 } },
             { s.knobs[6], { 144, 809, 235, 30 } },     { s.knobLabels[6], { 32, 813, 112, 24 } },
             { s.keyboard, { 452, 809, 700, 53 } } });
}

/** Layout A: the sample panel beside the figure (COLOR page, SPACE and CHOP views). */
void placeSamplePanel (QuenraSurface& s)
{
    // sampleRootBox, importButton, clearButton, sampleLabel, recButton and playButton also appear
    // in placeGrainsControls. Whichever of the two layouts runs last decides where they sit.
    place ({ { s.layerModeBox, { 272, 316, 142, 26 } },  { s.recButton, { 620, 487, 44, 23 } },
             { s.playButton, { 670, 487, 44, 23 } },     { s.importButton, { 32, 351, 141, 30 } },
             { s.clearButton, { 181, 351, 58, 30 } },    { s.sampleRootBox, { 306, 351, 108, 30 } },
             { s.sampleLabel, { 32, 385, 382, 18 } },
             { s.knobs[14], { 32, 475, 211, 25 } },      { s.knobLabels[14], { 32, 455, 60, 18 } },
             { s.knobs[15], { 270, 475, 144, 25 } },     { s.knobLabels[15], { 270, 455, 80, 18 } } });
}

/** Layout B: the GRAINS page's source row and sample controls. */
void placeGrainsControls (QuenraSurface& s)
{
    // Puts sampleRootBox in the source row at y 105, far from its y 351 slot in the sample panel.
    place ({ { s.grainSourceBox, { 32, 105, 173, 30 } }, { s.grainGateBox, { 219, 105, 155, 30 } },
             { s.sampleRootBox, { 392, 105, 93, 30 } },  { s.grainWindowBox, { 507, 105, 142, 30 } },
             { s.grainEnabled, { 678, 104, 128, 32 } },  { s.grainFreeze, { 819, 104, 128, 32 } },
             { s.importButton, { 934, 176, 148, 32 } },  { s.clearButton, { 1090, 176, 62, 32 } },
             { s.sampleLabel, { 32, 476, 730, 21 } },    { s.recButton, { 790, 475, 44, 23 } },
             { s.playButton, { 840, 475, 44, 23 } } });
}

void placeGrainKnobs (QuenraSurface& s)
{
    // Knob j starts at x = 32 + 144j, and its label at 24 + 144j with 16 more width. Both are
    // centred on the same x: for j = 2, 320 + 58 = 312 + 66 = 378.
    for (int j = 0; j < QuenraSurface::numGrainKnobs; ++j)
        place ({ { s.grainKnobs[(size_t) j], { 32 + 144 * j, 579, 116, 114 } },
                 { s.grainLabels[(size_t) j], { 24 + 144 * j, 551, 132, 22 } } });
}
} // namespace

// Run in this order. Both the sample panel and the grains controls position a few shared controls,
// so that branch picks the final place for those.
void QuenraSurface::resized()
{
    placeTopBar (*this);
    placeChopView (*this);
    placeBottomBar (*this);
    placeViewSliders (*this);
    placeOverlays (*this);
    // Program stepping is reached through the program box only.
    prevButton.setVisible (false);
    nextButton.setVisible (false);
    placeColourColumnAndHarmonyRow (*this);
    placeKnobRow (*this);
    placeRightColumnAndRuinRow (*this);
    // The space view uses the sample panel layout even when the GRAINS page is selected. This
    // matches paintFrame, where grains counts only when the space view is not shown.
    if (spaceViewShown || ! grainsPageShown)
        placeSamplePanel (*this);
    else
        placeGrainsControls (*this);
    placeGrainKnobs (*this);
}
