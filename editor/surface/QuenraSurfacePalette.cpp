/*
 * Pushes the look's current palette into the surface's child controls. applyPaletteColours
 * recolours the combo boxes, the linear sliders, the wave editor, the space knobs, the keyboard
 * and, through applyKnobPalette, the main and grain knobs. applyTickColours handles the controls
 * that the tick recolours on every call. Every function reads look.palette when it runs, so it
 * must be called after the look has taken its new palette; changeWorld calls applyPaletteColours
 * only when updatePalette reports a change.
 */
#include "surface/QuenraSurface.h"

namespace
{
// A fixed colour that does not come from the palette, so text and fills on the dark knob panel
// look the same in every palette.
const juce::Colour onPanelText { 0xffeeeaf4 };

/** A linear slider whose value part and text follow the palette. */
void colourLinear (juce::Slider& slider, const QuenraPalette& pal)
{
    // Only the track and text box colours are set; every other slider colour is left as it was.
    slider.setColour (juce::Slider::trackColourId, pal.accent);
    slider.setColour (juce::Slider::textBoxTextColourId, pal.ink);
}
} // namespace

void QuenraSurface::applyPaletteColours()
{
    const auto& pal = look.palette;

    // The program box takes paper, while every box in the list below takes ink.
    programBox.setColour (juce::ComboBox::textColourId, pal.paper);
    for (auto* box : { &rootBox, &scaleBox, &materialBox, &patternBox, &sizeBox, &sampleRootBox,
                       &grainSourceBox, &grainGateBox, &grainWindowBox, &layerModeBox, &colorWaveBox,
                       &rhythmBox, &glassWaveBox })
        box->setColour (juce::ComboBox::textColourId, pal.ink);

    // The editor takes its four colours in this order: paper, ink, rule, accent.
    waveEditor.setPalette (pal.paper, pal.ink, pal.rule, pal.accent);

    for (auto& s : chopShapeSliders) colourLinear (s, pal);
    for (auto& s : cutStepSliders)   colourLinear (s, pal);
    for (auto& s : ambienceSliders)  colourLinear (s, pal);

    for (auto& s : spaceKnobs)
    {
        s.setColour (juce::Slider::rotarySliderFillColourId, pal.accent);
        s.setColour (juce::Slider::textBoxTextColourId, pal.ink);
    }

    applyKnobPalette();

    // In dark mode the white keys take rule and the black keys take paper. In light mode the white
    // keys take a fixed colour and the black keys take ink.
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, look.darkMode ? pal.rule : juce::Colour (0xffe0e3d6));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, look.darkMode ? pal.paper : pal.ink);
    // At 0.9 alpha, a little of the key under the overlay still shows through.
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, pal.accent.withAlpha (0.9f));
}

void QuenraSurface::applyKnobPalette()
{
    const auto& pal = look.palette;
    for (int i = 0; i < numKnobs; ++i)
    {
        // Knobs 0..5 and 7 sit on the dark knob panel in every palette.
        const bool onPanel = i <= 5 || i == 7;
        knobLabels[(size_t) i].setColour (juce::Label::textColourId, onPanel ? onPanelText : pal.ink);

        auto& knob = knobs[(size_t) i];
        // Knob 0 fills with accent and knobs 1 and 4 with highlight. Every other knob, on the
        // panel or off it, fills with the fixed panel colour.
        knob.setColour (juce::Slider::rotarySliderFillColourId,
                        i == 0 ? pal.accent : (i == 1 || i == 4) ? pal.highlight : onPanelText);
        knob.setColour (juce::Slider::trackColourId, pal.accent);
        // Knobs on the panel keep their text box colour; only knobs off the panel take ink.
        if (! onPanel)
            knob.setColour (juce::Slider::textBoxTextColourId, pal.ink);
    }

    for (int k = 0; k < numGrainKnobs; ++k)
        grainKnobs[(size_t) k].setColour (juce::Slider::rotarySliderFillColourId, k % 3 == 0 ? pal.highlight : onPanelText);
}

/** The colours that follow the palette on every tick. */
void QuenraSurface::applyTickColours()
{
    const auto& pal = look.palette;
    colourLinear (echoSlider, pal);
    echoStyleBox.setColour (juce::ComboBox::textColourId, pal.ink);
    echoLabel.setColour (juce::Label::textColourId, pal.ink);
    sampleLabel.setColour (juce::Label::textColourId, pal.muted);
    colorWaveBox.setColour (juce::ComboBox::textColourId, pal.ink);
    colourLinear (colorWaveScan, pal);
    ambienceLabel.setColour (juce::Label::textColourId, pal.muted);
    monitorBox.setColour (juce::ComboBox::textColourId, pal.ink);
    colourLinear (macroSlider, pal);
}
