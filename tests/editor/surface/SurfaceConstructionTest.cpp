/*
 * Checks how the surface is built: component ids, button texts and kinds, combo items and ids,
 * slider styles and text boxes, parameter attachments, colours, visibility, tooltips and the
 * on-screen keyboard. Most tests only read the fresh surface from GuiFixture; some push values
 * through a parameter or a control to prove that its attachment carries them both ways.
 * HostCounter, registered on the processor, records every parameter write and gesture start that a
 * host would see, so tests can count writes to one parameter or assert that building the editor
 * writes nothing. A standalone test feeds synthetic mouse events to QuenraMenuButton, and the last
 * test runs the timer once to check colours on the chop view.
 */
#include "support/GuiFixture.h"

#include <cmath>

namespace
{
using Components = std::initializer_list<juce::Component*>;
// Start and end angles every main and grain knob is expected to share; the space knobs are checked
// against the end angle only.
constexpr float rotaryStart = 3.7699115f;
constexpr float rotaryEnd = 8.7964592f;

/** Counts every parameter change and gesture the processor reports to its host. */
struct HostCounter : juce::AudioProcessorListener
{
    // Each host-visible value write appends its parameter index, so a test can count writes to one
    // parameter with std::count.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Gesture starts are only counted, not tied to a parameter.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    std::vector<int> changed;
    int gestures = 0;
};

// Collects the item texts in display order so a whole box compares to a StringArray in one
// expectation.
juce::StringArray itemsOf (const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));
    return items;
}

// Looks up a parameter by id and records a test failure naming the id when the processor has none.
juce::RangedAudioParameter& parameter (KorvelQuenraProcessor& p, const juce::String& id)
{
    auto* prm = p.parameters.getParameter (id);
    EXPECT_NE (prm, nullptr) << id;
    return *prm;
}
} // namespace

using SurfaceConstruction = GuiFixture;

TEST_F (SurfaceConstruction, ComponentIdsNameTheirControls)
{
    auto& s = surface();
    // Each pair maps the id that find looks up to the member expected to carry it; every such
    // control must also be a direct child of the surface.
    const std::vector<std::pair<const char*, juce::Component*>> ids = {
        { "colorTab", &s.colorTab }, { "grainTab", &s.grainTab }, { "importSample", &s.importButton },
        { "grainSource", &s.grainSourceBox }, { "palette", &s.programBox }, { "world", &s.ruinToggle },
        { "mutate", &s.mutateButton }, { "mutationUndo", &s.undoButton }, { "layerMode", &s.layerModeBox },
        { "quenra", &s.knobs[0] }, { "gestureRecord", &s.recButton }, { "gesturePlay", &s.playButton },
        { "spaceTab", &s.spaceButton }, { "presetLibrary", &s.libraryButton }, { "colorWaveSelect", &s.colorWaveBox },
        { "editColorWave", &s.editButton }, { "colorWaveScan", &s.colorWaveScan }, { "chopTab", &s.chopButton },
        { "chopFx", &s.cutFxToggle }, { "chopSub", &s.subLockToggle }, { "chopTemplates", &s.rhythmBox },
        { "statusGRAINS", &s.effectToggles[0] }, { "statusSPACE", &s.effectToggles[1] },
        { "statusCUT", &s.effectToggles[2] }, { "ambienceStatus", &s.ambienceLabel },
        { "referenceCompare", &s.abButton }, { "layerMonitor", &s.monitorBox }, { "performance", &s.macroSlider },
        { "performanceRec", &s.macroRec }, { "performancePlay", &s.macroPlay },
        { "spaceWash", &s.spaceKnobs[0] }, { "spaceEcho", &s.spaceKnobs[1] }, { "spaceTime", &s.spaceKnobs[2] },
        { "spaceFeedback", &s.spaceKnobs[3] }, { "spaceRoom", &s.spaceKnobs[4] }, { "spacePattern", &s.spaceKnobs[5] },
        { "spaceBed", &s.ambienceSliders[0] }, { "spaceDuck", &s.ambienceSliders[1] },
        { "spaceTone", &s.ambienceSliders[2] }, { "spaceSend", &s.ambienceSliders[3] },
        { "chopEdge", &s.chopShapeSliders[0] }, { "chopSwing", &s.chopShapeSliders[1] },
        { "chopGhost", &s.chopShapeSliders[2] }, { "cutPunch", &s.cutStepSliders[0] },
        { "cutGlass", &s.cutStepSliders[1] }, { "cutTear", &s.cutStepSliders[2] },
        { "grainSize", &s.grainKnobs[0] }, { "grainDensity", &s.grainKnobs[1] }, { "grainSpray", &s.grainKnobs[2] },
        { "grainPitch", &s.grainKnobs[3] }, { "grainSpread", &s.grainKnobs[4] }, { "grainReverse", &s.grainKnobs[5] },
        { "grainScan", &s.grainKnobs[6] }, { "granMix", &s.grainKnobs[7] },
    };
    for (const auto& [id, component] : ids)
    {
        EXPECT_EQ (find (id), component) << id;
        EXPECT_EQ (component->getParentComponent(), &s) << id;
    }

    // Every other control of the surface carries no id.
    for (auto* child : Components { &s.clearButton, &s.plusButton, &s.prevButton, &s.nextButton, &s.mapButton,
                         &s.sizeBox, &s.rootBox, &s.scaleBox, &s.echoSlider, &s.glassWaveBox, &s.midiToggle,
                         &s.bypassToggle, &s.grainEnabled, &s.spaceFxToggle, &s.knobs[1], &s.knobLabels[1] })
        EXPECT_TRUE (child->getComponentID().isEmpty()) << child->getComponentID();
}

TEST_F (SurfaceConstruction, ButtonsCarryTheirTextsAndNames)
{
    auto& s = surface();
    // toggle says whether the button is a juce::ToggleButton; a null text skips the text check.
    // The effect toggles carry a text but an empty name.
    struct Case { juce::Button* button; const char* text; const char* name; bool toggle; };
    const Case cases[] = {
        { &s.libraryButton, "LIBRARY", "LIBRARY", false }, { &s.colorTab, "COLOR", "COLOR", false },
        { &s.grainTab, "GRAINS", "GRAINS", false }, { &s.spaceButton, "SPACE", "SPACE", false },
        { &s.chopButton, "CHOP", "CHOP", false }, { &s.mutateButton, "MUTATE", "MUTATE", false },
        { &s.plusButton, "+", "+", false }, { &s.undoButton, "UNDO", "UNDO", false },
        { &s.recButton, "REC", "REC", false }, { &s.playButton, "PLAY", "PLAY", false },
        { &s.abButton, nullptr, "A / MATCH", false }, { &s.mapButton, "MAP", "MAP", false },
        { &s.macroRec, "REC", "REC", false }, { &s.macroPlay, "PLAY", "PLAY", false },
        { &s.prevButton, "<", "<", false }, { &s.nextButton, ">", ">", false },
        { &s.editButton, "EDIT", "EDIT", false }, { &s.importButton, "IMPORT SAMPLE", "IMPORT SAMPLE", false },
        { &s.clearButton, "CLEAR", "CLEAR", false },
        { &s.bypassToggle, "BYPASS", "BYPASS", true }, { &s.ruinToggle, "RUIN", "RUIN", true },
        { &s.midiToggle, "MIDI CHORD", "midi", true }, { &s.holdToggle, "HOLD", "HOLD", true },
        { &s.syncToggle, "SYNC", "SYNC", true }, { &s.grainEnabled, "ENABLED", "ENABLED", true },
        { &s.grainFreeze, "FREEZE", "FREEZE", true }, { &s.spaceFxToggle, "SPACE FX", "SPACE FX", true },
        { &s.cutFxToggle, "CUT FX", "CUT FX", true }, { &s.subLockToggle, "SUB LOCK", "SUB LOCK", true },
        { &s.effectToggles[0], "GRAINS", "", true }, { &s.effectToggles[1], "SPACE", "", true },
        { &s.effectToggles[2], "CUT", "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.text != nullptr)  // the first timer tick writes the monitor state on the A/B button
        {
            EXPECT_EQ (c.button->getButtonText(), c.text);
        }
        EXPECT_EQ (c.button->getName(), c.name);
        EXPECT_EQ (dynamic_cast<juce::ToggleButton*> (c.button) != nullptr, c.toggle);
        if (c.button != &s.undoButton)  // enabled by the timer only while a Mutate can be undone
        {
            EXPECT_TRUE (c.button->isEnabled());
        }
    }
    // The REC button is looked up by its id to check it has the menu-capable button type, which
    // the Button pointer in the table cannot show.
    EXPECT_NE (dynamic_cast<QuenraMenuButton*> (find ("gestureRecord")), nullptr);

    // These five toggles show a pointing-hand cursor, while grainEnabled keeps the default cursor.
    for (auto* toggle : { &s.midiToggle, &s.bypassToggle, &s.ruinToggle, &s.holdToggle, &s.syncToggle })
        EXPECT_EQ (toggle->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor))
            << toggle->getButtonText();
    EXPECT_EQ (s.grainEnabled.getMouseCursor(), juce::MouseCursor());
}

TEST_F (SurfaceConstruction, ComboBoxesHoldTheirItems)
{
    auto& s = surface();
    // The colour and glass wave boxes list the same six waves.
    const juce::StringArray waves { "Classic", "Velvet", "Prism Saw", "Pulse", "Formant", "Custom" };
    struct Case { juce::ComboBox* box; juce::StringArray items; };
    const Case cases[] = {
        { &s.sizeBox, { "70%", "85%", "100%", "115%", "130%", "Fit screen" } },
        { &s.monitorBox, { "FULL MIX", "COLOR ONLY", "AMBIENCE ONLY", "TAILS ONLY" } },
        { &s.rootBox, { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { &s.scaleBox, { "Minor", "Major", "Minor pentatonic", "Dorian", "Minor 7", "Major 7", "Sus 2", "Chromatic" } },
        { &s.materialBox, { "Crystal", "Wood", "Metal", "Membrane" } },
        { &s.echoStyleBox, { "ASCEND", "PATINA", "SHATTER" } },
        { &s.patternBox, { "Scatter", "Ratchet", "Reverse", "Dropout" } },
        { &s.colorWaveBox, waves },
        { &s.glassWaveBox, waves },
        { &s.layerModeBox, { "LAYER", "MATERIAL" } },
        { &s.grainSourceBox, { "LIVE INPUT", "IMPORTED SAMPLE" } },
        { &s.grainGateBox, { "INPUT FOLLOW", "MIDI NOTES", "DRONE" } },
        { &s.grainWindowBox, { "Hann", "Soft", "Triangle" } },
        { &s.rhythmBox, { "Call & Response", "Offbeat", "Afterglow", "Ghost Grid", "Voice Exchange", "Cut Alloy" } },
    };
    // Items must appear in order and carry ids 1 to n, which keeps id 0 free to mean nothing
    // selected; the action handlers ignore that id.
    for (const auto& c : cases)
    {
        EXPECT_EQ (itemsOf (*c.box), c.items) << c.items[0];
        for (int i = 0; i < c.items.size(); ++i)
            EXPECT_EQ (c.box->getItemId (i), i + 1) << c.items[i];
    }
    // The rhythm box starts with nothing selected and shows its placeholder text instead of a
    // rhythm.
    EXPECT_EQ (s.rhythmBox.getTextWhenNothingSelected(), "Choose a rhythm");
    EXPECT_EQ (s.rhythmBox.getSelectedId(), 0);

    // The program box mirrors the processor's 38 programs by name, each with id index + 1, the id
    // the box's handler loads from.
    ASSERT_EQ (s.programBox.getNumItems(), 38);
    for (int i = 0; i < 38; ++i)
    {
        EXPECT_EQ (s.programBox.getItemText (i), processor.getProgramName (i));
        EXPECT_EQ (s.programBox.getItemId (i), i + 1);
    }
    EXPECT_EQ (s.programBox.findColour (juce::ComboBox::textColourId), quenraColours::paper);
}

TEST_F (SurfaceConstruction, SampleRootListsC2ToC6AndFollowsItsParameter)
{
    auto& box = surface().sampleRootBox;
    // 49 items, one per semitone from C2 to C6, so index 12 is C3, index 24 is C4 and ids are
    // index + 1.
    ASSERT_EQ (box.getNumItems(), 49);
    EXPECT_EQ (box.getItemText (0), "C2");
    EXPECT_EQ (box.getItemText (12), "C3");
    EXPECT_EQ (box.getItemText (13), "C#3");
    EXPECT_EQ (box.getItemText (24), "C4");
    EXPECT_EQ (box.getItemText (48), "C6");
    EXPECT_EQ (box.getItemId (48), 49);

    auto& root = parameter (processor, "sampleRoot");
    EXPECT_EQ (box.getSelectedId(), 25);  // the default of 60 is C4
    EXPECT_EQ (box.getText(), "C4");
    // A host write of 84 moves the box to its last item, C6: 24 semitones above the default 60
    // that shows as C4.
    root.setValueNotifyingHost (root.convertTo0to1 (84.0f));
    EXPECT_EQ (box.getText(), "C6");
    // Choosing id 1, C2, writes 36 back to the parameter, 24 semitones below 60.
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (root.convertFrom0to1 (root.getValue()), 36.0f);
}

TEST_F (SurfaceConstruction, MainKnobsFollowTheirTable)
{
    auto& s = surface();
    // Each row follows one knobs slot in order: caption, parameter id, rotary or linear style,
    // fill colour, and whether the surface's own unit text replaces the parameter text.
    struct Case { const char* caption; const char* parameterId; bool rotary; juce::Colour fill; bool unitText; };
    const auto accent = quenraColours::accent, highlight = quenraColours::highlight, paper = quenraColours::paper;
    const Case cases[QuenraSurface::numKnobs] = {
        { "COLOR", "colour", true, accent, false },       { "PRISM", "spectral", true, highlight, false },
        { "DECAY", "decay", true, paper, false },         { "ATTACK", "transient", true, paper, false },
        { "MOTION", "motion", true, highlight, false },   { "RATE", "rate", true, paper, true },
        { "SUB PROTECT", "lowcut", false, paper, true },  { "WIDTH", "width", true, paper, false },
        { "MIX", "mix", false, paper, false },            { "OUTPUT", "output", false, paper, true },
        { "LIFE", "life", false, paper, false },          { "DRIVE", "drive", false, paper, false },
        { "FRACTURE", "fracture", false, paper, false },  { "MORPH", "morph", false, paper, false },
        { "LAYER", "layer", false, paper, false },        { "TUNE", "layerTune", false, paper, true },
    };
    for (int i = 0; i < QuenraSurface::numKnobs; ++i)
    {
        const auto& c = cases[i];
        auto& knob = s.knobs[(size_t) i];
        auto& label = s.knobLabels[(size_t) i];
        SCOPED_TRACE (c.caption);

        EXPECT_EQ (knob.getName(), c.caption);
        EXPECT_EQ (knob.getSliderStyle(), c.rotary ? juce::Slider::RotaryVerticalDrag : juce::Slider::LinearHorizontal);
        const auto rotary = knob.getRotaryParameters();
        // Linear knobs are held to the same rotary angles as the rotary ones.
        EXPECT_NEAR (rotary.startAngleRadians, rotaryStart, 1e-5f);
        EXPECT_NEAR (rotary.endAngleRadians, rotaryEnd, 1e-5f);
        EXPECT_TRUE (rotary.stopAtEnd);
        // Only slot 0, COLOR, has a drag sensitivity of 260; every other knob uses 225.
        EXPECT_EQ (knob.getMouseDragSensitivity(), i == 0 ? 260 : 225);
        EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderFillColourId), c.fill);
        EXPECT_EQ (knob.findColour (juce::Slider::trackColourId), accent);
        EXPECT_FALSE (knob.getTooltip().isEmpty());

        // COLOR has no text box, and its label is the one hidden below.
        if (i == 0)
            EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        else
        {
            EXPECT_EQ (knob.getTextBoxPosition(), c.rotary ? juce::Slider::TextBoxBelow : juce::Slider::TextBoxRight);
            EXPECT_EQ (knob.getTextBoxWidth(), c.rotary ? 100 : 70);
            EXPECT_EQ (knob.getTextBoxHeight(), 23);
            EXPECT_TRUE (knob.isTextBoxEditable());
        }
        // Linear knobs take the ink colour for their text, the rotary ones are not checked here.
        if (! c.rotary)
        {
            EXPECT_EQ (knob.findColour (juce::Slider::textBoxTextColourId), quenraColours::ink);
        }

        EXPECT_EQ (label.getText(), c.caption);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), c.rotary ? paper : quenraColours::ink);
        EXPECT_EQ (label.getJustificationType(),
                   c.rotary ? juce::Justification::centred : juce::Justification::centredLeft);
        EXPECT_TRUE (label.getFont().isBold());
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.0f);
        EXPECT_EQ (label.isVisible(), i != 0);

        // Units come from the surface's own text functions, installed after the attachment; the
        // others show their parameter's text.
        const double v = knob.getMinimum() + 0.3 * (knob.getMaximum() - knob.getMinimum());
        if (c.unitText)
        {
            EXPECT_EQ (knob.getTextFromValue (v), QuenraSurface::knobValueText (i, v));
            // Typed text goes through valueFromText, so "-6 dB" reads as -6 on any unit-text knob.
            EXPECT_DOUBLE_EQ (knob.getValueFromText ("-6 dB"), QuenraSurface::valueFromText ("-6 dB"));
        }
        else
        {
            auto& prm = parameter (processor, c.parameterId);
            // Knobs without unit text show exactly the parameter's own text for the same
            // normalised value.
            EXPECT_EQ (knob.getTextFromValue (v), prm.getText (prm.convertTo0to1 ((float) v), 0));
        }
    }
    // Slot 14 is LAYER, whose tooltip is the shared constant checked word for word below.
    EXPECT_EQ (s.knobs[14].getTooltip(), QuenraSurface::layerTooltip);
    EXPECT_EQ (juce::String (QuenraSurface::layerTooltip),
               "Add an input-driven harmonic grain layer from your imported sample.");
}

TEST_F (SurfaceConstruction, GrainKnobsAndOtherSlidersFollowTheirTables)
{
    auto& s = surface();
    const char* const captions[] = { "SIZE", "DENSITY", "SPRAY", "PITCH", "WIDTH", "REVERSE", "SCAN", "GRAIN MIX" };
    // Marks the grain slots whose text comes from grainValueText; the others are not text-checked.
    const bool unitText[] = { true, true, false, true, false, false, true, false };
    for (int i = 0; i < QuenraSurface::numGrainKnobs; ++i)
    {
        auto& knob = s.grainKnobs[(size_t) i];
        auto& label = s.grainLabels[(size_t) i];
        SCOPED_TRACE (captions[i]);
        EXPECT_EQ (knob.getName(), captions[i]);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob.getTextBoxWidth(), 110);
        EXPECT_EQ (knob.getTextBoxHeight(), 23);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getMouseDragSensitivity(), 225);
        EXPECT_NEAR (knob.getRotaryParameters().startAngleRadians, rotaryStart, 1e-5f);
        EXPECT_NEAR (knob.getRotaryParameters().endAngleRadians, rotaryEnd, 1e-5f);
        // Slots 0, 3 and 6, SIZE, PITCH and SCAN, take the highlight fill and the rest take paper.
        EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderFillColourId),
                   i % 3 == 0 ? quenraColours::highlight : quenraColours::paper);
        EXPECT_TRUE (knob.getTooltip().isEmpty());
        EXPECT_EQ (label.getText(), captions[i]);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), quenraColours::paper);
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
        EXPECT_TRUE (label.getFont().isBold());
        if (unitText[i])
        {
            EXPECT_EQ (knob.getTextFromValue (1.5), QuenraSurface::grainValueText (i, 1.5));
        }
    }

    struct Case { juce::Slider* slider; juce::Slider::SliderStyle style; juce::Slider::TextEntryBoxPosition box; int w, h; };
    // The three single sliders, then one row per slider of each group, with each group's shared
    // style and text-box size.
    std::vector<Case> cases = {
        { &s.macroSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 45, 20 },
        { &s.echoSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 70, 23 },
        { &s.colorWaveScan, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 39, 19 },
    };
    for (auto& k : s.spaceKnobs)
        cases.push_back ({ &k, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 116, 22 });
    for (auto& k : s.ambienceSliders)
        cases.push_back ({ &k, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 45, 20 });
    for (auto& k : s.chopShapeSliders)
        cases.push_back ({ &k, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 56, 21 });
    for (auto& k : s.cutStepSliders)
        cases.push_back ({ &k, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 45, 20 });
    for (const auto& c : cases)
    {
        // Traced by component id, since these sliders carry no names in the tables.
        SCOPED_TRACE (c.slider->getComponentID());
        EXPECT_EQ (c.slider->getSliderStyle(), c.style);
        EXPECT_EQ (c.slider->getTextBoxPosition(), c.box);
        EXPECT_EQ (c.slider->getTextBoxWidth(), c.w);
        EXPECT_EQ (c.slider->getTextBoxHeight(), c.h);
        EXPECT_TRUE (c.slider->isTextBoxEditable());
    }
    for (auto& k : s.spaceKnobs)
        EXPECT_NEAR (k.getRotaryParameters().endAngleRadians, rotaryEnd, 1e-5f);
    // The two choice parameters step through their six choices.
    EXPECT_DOUBLE_EQ (s.spaceKnobs[4].getMaximum(), 5.0);
    // spaceKnobs[4] reaches a maximum of 5 and spaceKnobs[5] steps by 1, so each moves through six
    // choices, 0 to 5.
    EXPECT_DOUBLE_EQ (s.spaceKnobs[5].getInterval(), 1.0);
}

TEST_F (SurfaceConstruction, EveryAttachmentBindsItsParameterBothWays)
{
    auto& s = surface();
    // 43 slider, 12 combo and 12 button attachments; the bound list below must total the same 67
    // so no attachment goes unchecked.
    EXPECT_EQ (s.sliderAttachments.size(), 43u);
    EXPECT_EQ (s.comboAttachments.size(), 12u);
    EXPECT_EQ (s.buttonAttachments.size(), 12u);

    std::vector<std::pair<juce::Component*, juce::String>> bound = {
        { &s.sampleRootBox, "sampleRoot" }, { &s.grainSourceBox, "granSource" }, { &s.grainGateBox, "grainGate" },
        { &s.grainWindowBox, "grainWindow" }, { &s.grainEnabled, "granEnabled" }, { &s.grainFreeze, "grainFreeze" },
        { &s.layerModeBox, "layerMode" }, { &s.rootBox, "root" }, { &s.scaleBox, "scale" },
        { &s.materialBox, "material" }, { &s.patternBox, "pattern" }, { &s.midiToggle, "midi" },
        { &s.bypassToggle, "bypass" }, { &s.holdToggle, "freeze" }, { &s.syncToggle, "sync" },
        { &s.echoSlider, "colorEcho" }, { &s.echoStyleBox, "echoStyle" }, { &s.spaceFxToggle, "spaceMode" },
        { &s.colorWaveBox, "colorWave" }, { &s.colorWaveScan, "colorWavePosition" },
        { &s.cutFxToggle, "chopEnabled" }, { &s.subLockToggle, "chopSub" }, { &s.glassWaveBox, "cutGlassWave" },
        { &s.effectToggles[0], "granEnabled" }, { &s.effectToggles[1], "spaceMode" },
        { &s.effectToggles[2], "chopEnabled" }, { &s.macroSlider, "performance" },
    };
    const char* const knobIds[] = { "colour", "spectral", "decay", "transient", "motion", "rate", "lowcut", "width",
                                    "mix", "output", "life", "drive", "fracture", "morph", "layer", "layerTune" };
    const char* const grainIds[] = { "grainSize", "grainDensity", "grainSpray", "grainPitch",
                                     "grainSpread", "grainReverse", "grainScan", "granMix" };
    for (int i = 0; i < 16; ++i)
        bound.push_back ({ &s.knobs[(size_t) i], knobIds[i] });
    for (int i = 0; i < 8; ++i)
        bound.push_back ({ &s.grainKnobs[(size_t) i], grainIds[i] });
    // Space, ambience, chop-shape and cut-step sliders use their component id as their parameter
    // id.
    for (auto& k : s.spaceKnobs) bound.push_back ({ &k, k.getComponentID() });
    for (auto& k : s.ambienceSliders) bound.push_back ({ &k, k.getComponentID() });
    for (auto& k : s.chopShapeSliders) bound.push_back ({ &k, k.getComponentID() });
    for (auto& k : s.cutStepSliders) bound.push_back ({ &k, k.getComponentID() });
    EXPECT_EQ (bound.size(), 43u + 12u + 12u);

    for (const auto& [component, id] : bound)
    {
        SCOPED_TRACE (id);
        auto& prm = parameter (processor, id);
        const float original = prm.getValue();
        // moved is the far end from the current normalised value, so the host write always changes
        // it: 0.3 moves to 1.0 and 0.7 to 0.0. A normalised 1 must select the last combo item and
        // 0 the first; on the way back, original maps to an item by rounding, so with 4 items 0.33
        // gives round(0.99) = 1.
        const float moved = original < 0.5f ? 1.0f : 0.0f;

        // Host to control.
        prm.setValueNotifyingHost (moved);
        if (auto* slider = dynamic_cast<juce::Slider*> (component))
            EXPECT_NEAR (slider->getValue(), prm.convertFrom0to1 (moved), 1e-4 * (slider->getMaximum() - slider->getMinimum()));
        else if (auto* box = dynamic_cast<juce::ComboBox*> (component))
            EXPECT_EQ (box->getSelectedItemIndex(), moved > 0.5f ? box->getNumItems() - 1 : 0);
        else if (auto* button = dynamic_cast<juce::Button*> (component))
            EXPECT_EQ (button->getToggleState(), moved > 0.5f);
        else
            ADD_FAILURE() << "not a control";

        // Control to host.
        if (auto* slider = dynamic_cast<juce::Slider*> (component))
            slider->setValue (prm.convertFrom0to1 (original), juce::sendNotificationSync);
        else if (auto* box = dynamic_cast<juce::ComboBox*> (component))
            box->setSelectedItemIndex (juce::roundToInt (original * (float) (box->getNumItems() - 1)), juce::sendNotificationSync);
        else if (auto* button = dynamic_cast<juce::Button*> (component))
            button->setToggleState (original > 0.5f, juce::sendNotificationSync);
        // Each control writes the original back through its attachment, which must land within
        // 1e-3 of where the parameter started.
        EXPECT_NEAR (prm.getValue(), original, 1e-3f);
    }
}

TEST_F (SurfaceConstruction, EffectSwitchesShareTheirParameterWithThePageSwitches)
{
    auto& s = surface();
    HostCounter counter;
    processor.addListener (&counter);
    struct Case { juce::Button* bar; juce::Button* page; const char* id; };
    // Each effect has a bar toggle and a page toggle attached to the same parameter.
    const Case cases[] = { { &s.effectToggles[0], &s.grainEnabled, "granEnabled" },
                           { &s.effectToggles[1], &s.spaceFxToggle, "spaceMode" },
                           { &s.effectToggles[2], &s.cutFxToggle, "chopEnabled" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const int index = parameter (processor, c.id).getParameterIndex();
        // Counts the host-visible writes to this one parameter so far.
        auto writes = [&] { return std::count (counter.changed.begin(), counter.changed.end(), index); };
        EXPECT_FALSE (c.bar->getToggleState());
        EXPECT_FALSE (c.page->getToggleState());

        // Turning the bar toggle on moves the page toggle through the shared parameter and writes
        // exactly once; the page toggle following along adds no second write.
        c.bar->setToggleState (true, juce::sendNotificationSync);
        EXPECT_TRUE (c.page->getToggleState());
        EXPECT_EQ (parameter (processor, c.id).getValue(), 1.0f);
        EXPECT_EQ (writes(), 1);

        // The same in the other direction: the page toggle turns the bar toggle off with one more
        // write, two in total.
        c.page->setToggleState (false, juce::sendNotificationSync);
        EXPECT_FALSE (c.bar->getToggleState());
        EXPECT_EQ (parameter (processor, c.id).getValue(), 0.0f);
        EXPECT_EQ (writes(), 2);
    }
    processor.removeListener (&counter);
}

TEST_F (SurfaceConstruction, OpeningTheEditorChangesNoParameterAndNoProgram)
{
    closeEditor();
    // Program 7 and non-default values are set before the editor opens, so an editor that pushed
    // its controls' own values into the processor would change them.
    processor.setCurrentProgram (7);
    for (const char* id : { "granEnabled", "spaceMode", "chopEnabled", "sampleRoot", "spaceRoom", "colorWave" })
        parameter (processor, id).setValueNotifyingHost (1.0f);
    std::vector<float> before;
    for (auto* prm : processor.getParameters())
        before.push_back (prm->getValue());

    HostCounter counter;
    processor.addListener (&counter);
    openEditor();
    gui::pump (120);  // a few timer ticks
    // Closing and reopening checks that a second construction writes nothing either.
    closeEditor();
    openEditor();
    processor.removeListener (&counter);

    // HostCounter sees both value writes and gesture starts, and both must stay at zero; every
    // parameter and the current program must also match what was set before.
    EXPECT_TRUE (counter.changed.empty()) << counter.changed.size() << " changes, first index " << counter.changed[0];
    EXPECT_EQ (counter.gestures, 0);
    EXPECT_EQ (processor.getCurrentProgram(), 7);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (processor.getParameters()[(int) i]->getValue(), before[i]) << i;
}

TEST_F (SurfaceConstruction, HiddenUntilTheirViewOrPanelOpens)
{
    auto& s = surface();
    // The chop view controls, the library, the wave editor, the transition, the program step
    // buttons and COLOR's label all start hidden.
    for (auto* c : Components { &s.chopGrid, &s.rhythmBox, &s.cutFxToggle, &s.subLockToggle, &s.glassWaveBox,
                     &s.chopShapeSliders[0], &s.chopShapeSliders[2], &s.cutStepSliders[0], &s.cutStepSliders[2],
                     &s.library, &s.waveEditor, &s.transition, &s.prevButton, &s.nextButton, &s.knobLabels[0] })
        EXPECT_FALSE (c->isVisible()) << c->getComponentID() << " " << c->getName();

    for (auto* c : Components { &s.macroSlider, &s.mapButton, &s.macroRec, &s.macroPlay, &s.monitorBox,
                     &s.abButton, &s.ambienceLabel, &s.effectToggles[0], &s.keyboard, &s.programBox, &s.sizeBox,
                     &s.libraryButton, &s.bypassToggle, &s.knobs[0] })
        EXPECT_TRUE (c->isVisible()) << c->getComponentID() << " " << c->getName();

    // These three let mouse clicks pass through them, for themselves and for their children.
    for (auto* c : Components { &s.transition, &s.sampleLabel, &s.ambienceLabel })
    {
        bool own = true, children = true;
        c->getInterceptsMouseClicks (own, children);
        EXPECT_FALSE (own || children) << c->getComponentID();
    }
}

TEST_F (SurfaceConstruction, LookTooltipsAndKeyboard)
{
    auto& s = surface();
    EXPECT_EQ (&s.getLookAndFeel(), &s.look);
    EXPECT_EQ (&s.keyboard.getLookAndFeel(), &s.look);
    // The surface opens at 1180 x 892.
    EXPECT_EQ (s.getWidth(), 1180);
    EXPECT_EQ (s.getHeight(), 892);
    // tooltipWindow is optional and, when present, parented to the surface.
    ASSERT_TRUE (s.tooltipWindow.has_value());
    EXPECT_EQ (s.tooltipWindow->getParentComponent(), &s);

    // Controls without a tooltip in the design stay without one.
    for (auto* c : std::initializer_list<juce::SettableTooltipClient*> { &s.clearButton, &s.mapButton, &s.macroRec, &s.libraryButton,
                     &s.colorTab, &s.rootBox, &s.cutStepSliders[0], &s.ambienceSliders[0], &s.rhythmBox })
        EXPECT_TRUE (c->getTooltip().isEmpty()) << c->getTooltip();
    for (auto& t : s.effectToggles)
        EXPECT_EQ (t.getTooltip(), "Toggle this effect from any page");
    EXPECT_EQ (s.spaceKnobs[4].getTooltip(), "Reverb algorithm");
    EXPECT_EQ (s.chopShapeSliders[1].getTooltip(), "Delay the offbeat 16th notes");
    EXPECT_EQ (s.spaceButton.getTooltip(), "Enter or leave Super Soundscape");

    auto& k = s.keyboard;
    // The keyboard spans notes 48 to 84 with 31.7-pixel keys, showing note 48 first.
    EXPECT_EQ (k.getRangeStart(), 48);
    EXPECT_EQ (k.getRangeEnd(), 84);
    EXPECT_EQ (k.getLowestVisibleKey(), 48);
    EXPECT_FLOAT_EQ (k.getKeyWidth(), 31.7f);
    EXPECT_FALSE (k.getWantsKeyboardFocus());
    EXPECT_EQ (k.getOctaveForMiddleC(), 4);
    EXPECT_EQ (k.findColour (juce::MidiKeyboardComponent::whiteNoteColourId), juce::Colour (0xffe0e3d6));
    EXPECT_EQ (k.findColour (juce::MidiKeyboardComponent::blackNoteColourId), quenraColours::ink);
    EXPECT_EQ (k.findColour (juce::MidiKeyboardComponent::keyDownOverlayColourId), quenraColours::accent.withAlpha (0.9f));

    // The keyboard shows the processor's keyboard state: a held C4 lights its key.
    const juce::Point<int> c4 (juce::roundToInt (7 * 31.7f + 6.0f), 39);  // left of C#, above the key's name
    // Before the note the point shows plain white-key colour; after noteOn for note 60 on channel
    // 1 it shows that colour under the key-down overlay, within a tolerance of 10.
    const auto white = juce::Colour (0xffe0e3d6);
    EXPECT_TRUE (gui::pixelIs (gui::render (k), c4.x, c4.y, white));
    processor.keyboardState.noteOn (1, 60, 1.0f);
    EXPECT_TRUE (gui::pixelIs (gui::render (k), c4.x, c4.y, white.overlaidWith (quenraColours::accent.withAlpha (0.9f)), 10));
    // Releases every note so nothing stays held in the processor's keyboard state.
    processor.keyboardState.allNotesOff (1);
}

TEST (QuenraMenuButtonTest, RightPressRunsTheMenuInsteadOfAClick)
{
    // Each row: which mouse button is pressed, whether onRightClick is set, whether the menu runs
    // and whether the press acts as an ordinary click.
    struct Case { bool rightButton; bool handler; bool menuRuns; bool clicks; };
    const Case cases[] = {
        { true, true, true, false },    // right press with a menu: only the menu
        { true, false, false, true },   // right press without one: an ordinary press
        { false, true, false, true },   // left press never opens the menu
    };
    for (const auto& c : cases)
    {
        // A fresh button for each row, so counts and press state never carry over.
        QuenraMenuButton button ("REC");
        EXPECT_EQ (button.getButtonText(), "REC");
        button.setBounds (0, 0, 44, 23);
        button.setVisible (true);
        int menus = 0, clicks = 0;
        if (c.handler)
            button.onRightClick = [&] { ++menus; };
        button.onClick = [&] { ++clicks; };

        const auto mods = c.rightButton ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at (10.0f, 10.0f);
        // A synthetic press at (10, 10), inside the 44 x 23 bounds, carrying only the chosen
        // button modifier.
        const juce::MouseEvent event (source, at, juce::ModifierKeys (mods), 1.0f, 0, 0, 0, 0, &button, &button,
                                      juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
        button.mouseDown (event);
        EXPECT_EQ (menus, c.menuRuns ? 1 : 0);
        // isDown is true only when the press is handled as an ordinary click; a press that runs
        // the menu leaves the button up.
        EXPECT_EQ (button.isDown(), c.clicks);
        // The release completes the press, and onClick fires only when the press was an ordinary
        // one.
        static_cast<juce::Component&> (button).mouseUp (event);
        EXPECT_EQ (clicks, c.clicks ? 1 : 0);
        // Neither path toggles the button.
        EXPECT_FALSE (button.getToggleState());
    }
}

TEST_F (SurfaceConstruction, ViewSlidersAreReadableInTheLightWorld)
{
    // The timer re-colours these only on a palette change, and the chop view opens in the light
    // world without one.
    auto& s = surface();
    // Setting uiChop and running the timer once opens the chop view, as the assert on the shown
    // flag confirms.
    processor.uiChop = true;
    s.timerCallback();
    ASSERT_TRUE (s.chopViewShown);
    ASSERT_FALSE (s.look.darkMode);

    // Linear sliders are checked on their track colour and the rotary space knobs on their fill
    // colour; all must be accent, with ink text.
    std::vector<std::pair<juce::Slider*, int>> sliders;
    for (auto& k : s.chopShapeSliders) sliders.push_back ({ &k, juce::Slider::trackColourId });
    for (auto& k : s.cutStepSliders) sliders.push_back ({ &k, juce::Slider::trackColourId });
    for (auto& k : s.ambienceSliders) sliders.push_back ({ &k, juce::Slider::trackColourId });
    for (auto& k : s.spaceKnobs) sliders.push_back ({ &k, juce::Slider::rotarySliderFillColourId });
    for (const auto& [slider, fillId] : sliders)
    {
        EXPECT_EQ (slider->findColour (juce::Slider::textBoxTextColourId), quenraColours::ink) << slider->getComponentID();
        EXPECT_EQ (slider->findColour (fillId), quenraColours::accent) << slider->getComponentID();
    }
}
