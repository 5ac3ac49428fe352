#include "surface/QuenraSurface.h"

void QuenraSurface::resized()
{
    const bool layoutA = spaceViewShown || ! grainsPageShown;

    // Top bar.
    colorTab.setBounds (317, 24, 74, 34);
    grainTab.setBounds (398, 24, 76, 34);
    ruinToggle.setBounds (481, 24, 55, 34);
    spaceButton.setBounds (543, 24, 52, 34);
    chopButton.setBounds (601, 24, 64, 34);
    mutateButton.setBounds (672, 24, 61, 34);
    plusButton.setBounds (737, 24, 20, 34);
    undoButton.setBounds (763, 24, 34, 34);
    programBox.setBounds (804, 24, 119, 34);
    libraryButton.setBounds (929, 24, 62, 34);
    sizeBox.setBounds (998, 24, 64, 34);
    bypassToggle.setBounds (1070, 24, 82, 34);

    // Chop view.
    rhythmBox.setBounds (32, 344, 213, 30);
    subLockToggle.setBounds (268, 344, 143, 30);
    cutFxToggle.setBounds (1016, 539, 136, 30);
    for (int j = 0; j < 3; ++j)
        chopShapeSliders[(size_t) j].setBounds (155, 389 + 34 * j, 255, 27);
    chopGrid.setBounds (32, 638, 1120, 144);

    // Bottom bar.
    for (int j = 0; j < 3; ++j)
        effectToggles[(size_t) j].setBounds (28 + 71 * j, 866, 65, 23);
    ambienceLabel.setBounds (248, 866, 146, 23);
    abButton.setBounds (403, 866, 93, 23);
    monitorBox.setBounds (504, 866, 149, 23);
    macroSlider.setBounds (722, 867, 174, 21);
    mapButton.setBounds (902, 866, 45, 23);
    macroRec.setBounds (954, 866, 45, 23);
    macroPlay.setBounds (1007, 866, 58, 23);

    // Chop step sliders and glass wave.
    for (int j = 0; j < 3; ++j)
        cutStepSliders[(size_t) j].setBounds (268 + 163 * j, 566, 154, 24);
    glassWaveBox.setBounds (768, 565, 193, 27);

    // Ambience sliders.
    ambienceSliders[0].setBounds (32, 475, 178, 25);
    ambienceSliders[1].setBounds (235, 475, 179, 25);
    ambienceSliders[2].setBounds (276, 567, 211, 28);
    ambienceSliders[3].setBounds (520, 567, 211, 28);

    // Overlays: they cover the whole surface.
    transition.setBounds (getLocalBounds());
    library.setBounds (getLocalBounds());
    waveEditor.setBounds (getLocalBounds());

    // Program stepping is reached through the program box only.
    prevButton.setVisible (false);
    nextButton.setVisible (false);

    // Colour column.
    colorWaveBox.setBounds (915, 364, 160, 28);
    editButton.setBounds (1083, 364, 69, 28);
    colorWaveScan.setBounds (955, 431, 197, 24);

    // Harmony row.
    rootBox.setBounds (32, 105, 76, 30);
    scaleBox.setBounds (122, 105, 205, 30);
    materialBox.setBounds (362, 105, 170, 30);
    midiToggle.setBounds (570, 104, 146, 32);
    patternBox.setBounds (753, 105, 156, 30);

    knobs[0].setBounds (488, 156, 356, 356);

    // Knob row on the dark panel: PRISM, DECAY, ATTACK, MOTION, RATE, WIDTH.
    const int rowKnobs[6] = { 1, 2, 3, 4, 5, 7 };
    for (int j = 0; j < 6; ++j)
    {
        knobs[(size_t) rowKnobs[j]].setBounds (44 + 193 * j, 663, 122, 111);
        knobLabels[(size_t) rowKnobs[j]].setBounds (35 + 193 * j, 641, 140, 20);
    }

    // Right column.
    knobs[8].setBounds (915, 177, 236, 30);
    knobLabels[8].setBounds (915, 155, 210, 20);
    knobs[9].setBounds (915, 234, 236, 30);
    knobLabels[9].setBounds (915, 212, 210, 20);
    echoLabel.setBounds (915, 274, 100, 24);
    echoStyleBox.setBounds (1016, 273, 136, 26);
    echoSlider.setBounds (915, 309, 236, 30);

    // The space view puts its six knobs on the knob row: reverb type, reverb level, delay type,
    // echo level, delay time, feedback.
    const int spaceOrder[6] = { 4, 0, 5, 1, 2, 3 };
    for (int j = 0; j < 6; ++j)
        spaceKnobs[(size_t) spaceOrder[j]].setBounds (knobs[(size_t) rowKnobs[j]].getBounds());

    // Ruin sliders: LIFE, DRIVE, FRACTURE, MORPH.
    for (int j = 0; j < 4; ++j)
    {
        knobs[(size_t) (10 + j)].setBounds (32 + 244 * j, 562, 212, 30);
        knobLabels[(size_t) (10 + j)].setBounds (32 + 244 * j, 532, 212, 20);
    }

    // Toggles of the right column; SPACE FX takes the place of SYNC, which the space view hides.
    syncToggle.setBounds (1016, 531, 136, 27);
    holdToggle.setBounds (1016, 568, 136, 27);
    spaceFxToggle.setBounds (1016, 531, 136, 27);

    // Keyboard row.
    knobs[6].setBounds (144, 809, 235, 30);
    knobLabels[6].setBounds (32, 813, 112, 24);
    keyboard.setBounds (452, 809, 700, 53);

    if (layoutA)
    {
        layerModeBox.setBounds (272, 316, 142, 26);
        recButton.setBounds (620, 487, 44, 23);
        playButton.setBounds (670, 487, 44, 23);
        importButton.setBounds (32, 351, 141, 30);
        clearButton.setBounds (181, 351, 58, 30);
        sampleRootBox.setBounds (306, 351, 108, 30);
        sampleLabel.setBounds (32, 385, 382, 18);
        knobs[14].setBounds (32, 475, 211, 25);
        knobLabels[14].setBounds (32, 455, 60, 18);
        knobs[15].setBounds (270, 475, 144, 25);
        knobLabels[15].setBounds (270, 455, 80, 18);
    }
    else
    {
        grainSourceBox.setBounds (32, 105, 173, 30);
        grainGateBox.setBounds (219, 105, 155, 30);
        sampleRootBox.setBounds (392, 105, 93, 30);
        grainWindowBox.setBounds (507, 105, 142, 30);
        grainEnabled.setBounds (678, 104, 128, 32);
        grainFreeze.setBounds (819, 104, 128, 32);
        importButton.setBounds (934, 176, 148, 32);
        clearButton.setBounds (1090, 176, 62, 32);
        sampleLabel.setBounds (32, 476, 730, 21);
        recButton.setBounds (790, 475, 44, 23);
        playButton.setBounds (840, 475, 44, 23);
    }

    for (int j = 0; j < numGrainKnobs; ++j)
    {
        grainKnobs[(size_t) j].setBounds (32 + 144 * j, 579, 116, 114);
        grainLabels[(size_t) j].setBounds (24 + 144 * j, 551, 132, 22);
    }
}
