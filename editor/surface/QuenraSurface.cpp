/*
 * Builds the plugin's main editing surface. The constructor runs a series of build steps that add
 * the children in stacking order, set their IDs, styles and tooltips, wire their callbacks to
 * member handlers and tie controls to the processor's parameter tree. The attachments go into
 * three vectors that live as long as the surface. Tables of captions, parameter IDs and tooltips,
 * indexed like the control arrays, drive the loops, so an entry's position decides which control
 * it configures. The destructor stops the timer and resets the processor's monitoring and
 * Alt-press audition before detaching the look.
 */
#include "surface/QuenraSurface.h"

namespace
{
// JUCE measures rotary angles clockwise from twelve o'clock and needs the end above the start, so
// the end is taken past 2 pi: the sweep runs 1.6 pi (288 degrees) from lower left over the top to
// lower right.
constexpr float rotaryStart = juce::MathConstants<float>::pi * 1.2f;
constexpr float rotaryEnd = juce::MathConstants<float>::pi * 2.8f;

// The colour a knob's arc fills with.
enum class KnobFill { accent, highlight, paper };

// The sixteen main controls, in knob order.
struct KnobSpec
{
    // The caption is used both as the knob's name and as its label text.
    const char* caption;
    const char* parameterId;
    // False makes a horizontal linear slider with its value to the right and ink-coloured text
    // instead of a rotary knob.
    bool rotary;
    KnobFill fill;
    // True swaps the attachment's value text for knobValueText and valueFromText.
    bool unitText;
    // A null tooltip falls back to QuenraSurface::layerTooltip.
    const char* tooltip;
};

// Indexed like knobs and knobLabels; entry 0 is the COLOR knob, which buildKnob and
// buildGestureLane treat apart from the rest.
const KnobSpec knobSpecs[QuenraSurface::numKnobs] = {
    { "COLOR", "colour", true, KnobFill::accent, false,
      "Drag the quenra vertically. 0%: original character. 100%: replace the high band with tuned spectral and harmonic reconstruction." },
    { "PRISM", "spectral", true, KnobFill::highlight, false,
      "Blend modal/additive harmonic body into phase-locked spectral coloring. Both ends create tuned color." },
    { "DECAY", "decay", true, KnobFill::paper, false,
      "Damping of the resonant body and release of the input-driven harmonic voices." },
    { "ATTACK", "transient", true, KnobFill::paper, false,
      "Restore the original leading edge of each hit. Color returns as the attack settles." },
    { "MOTION", "motion", true, KnobFill::highlight, false, "Harmonic movement and an input-ducked stereo echo." },
    { "RATE", "rate", true, KnobFill::paper, true, "Free-running motion rate in Hz." },
    { "SUB PROTECT", "lowcut", false, KnobFill::paper, true,
      "Low band crossover in Hz. Raise to keep more of the original bass foundation." },
    { "WIDTH", "width", true, KnobFill::paper, false,
      "Width of the effect difference. The dry sound keeps its original stereo image." },
    { "MIX", "mix", false, KnobFill::paper, false,
      "Parallel dry / processed balance. Start near 90% to hear the full color." },
    { "OUTPUT", "output", false, KnobFill::paper, true, "Final output gain in dB. Bypass keeps this gain for comparison." },
    { "LIFE", "life", false, KnobFill::paper, false,
      "Input-reactive brightness, slow drift and breathing stereo movement. At zero none of these act." },
    { "DRIVE", "drive", false, KnobFill::paper, false,
      "Saturation and wavefold character of the Ruin layer. Audible as MORPH moves towards Ruin." },
    { "FRACTURE", "fracture", false, KnobFill::paper, false,
      "Slice repetition, reverse, dropouts and digital reduction in the Ruin layer. Choose a gesture above." },
    { "MORPH", "morph", false, KnobFill::paper, false,
      "0% Quenra; 100% Ruin. Crossfades the sound smoothly; the interface inverts at the midpoint." },
    { "LAYER", "layer", false, KnobFill::paper, false, nullptr },  // tooltip: QuenraSurface::layerTooltip
    { "TUNE", "layerTune", false, KnobFill::paper, true, "Transpose the custom Color layer in semitones." },
};

// paper breaks out to the final return, so paper and any value outside the enum both fill with
// paper.
juce::Colour knobFill (KnobFill which)
{
    switch (which)
    {
        case KnobFill::accent:    return quenraColours::accent;
        case KnobFill::highlight: return quenraColours::highlight;
        case KnobFill::paper:     break;
    }
    return quenraColours::paper;
}

// Like KnobSpec for the grain page; the parameter ID also serves as the knob's component ID.
struct GrainSpec
{
    const char* caption;
    const char* parameterId;
    bool unitText;
};

// Indexed like grainKnobs: SIZE, PITCH and SCAN, at indices 0, 3 and 6, get the highlight fill.
const GrainSpec grainSpecs[QuenraSurface::numGrainKnobs] = {
    { "SIZE", "grainSize", true },       { "DENSITY", "grainDensity", true },
    { "SPRAY", "grainSpray", false },    { "PITCH", "grainPitch", true },
    { "WIDTH", "grainSpread", false },   { "REVERSE", "grainReverse", false },
    { "SCAN", "grainScan", true },       { "GRAIN MIX", "granMix", false },
};

// Each array is read at the index of the slider loop that uses it, so spaceKnobs may hold at most
// six knobs, chopShapeSliders and cutStepSliders three each and ambienceSliders four.
const char* const spaceIds[6] = { "spaceWash", "spaceEcho", "spaceTime", "spaceFeedback", "spaceRoom", "spacePattern" };
const char* const spaceTips[6] = { "Reverb return level", "Delay return level", "Base repeat time in milliseconds",
                                   "Delay feedback", "Reverb algorithm", "Delay algorithm" };
const char* const ambienceIds[4] = { "spaceBed", "spaceDuck", "spaceTone", "spaceSend" };
const char* const chopShapeIds[3] = { "chopEdge", "chopSwing", "chopGhost" };
const char* const chopShapeTips[3] = { "Smooth the transitions between slices", "Delay the offbeat 16th notes",
                                       "Level of the captured ghost hit" };
const char* const cutStepIds[3] = { "cutPunch", "cutGlass", "cutTear" };
// Paired by index: the caption is the button text, and prefixed with "status" it forms the
// component ID, for example "statusGRAINS".
const char* const effectCaptions[3] = { "GRAINS", "SPACE", "CUT" };
const char* const effectIds[3] = { "granEnabled", "spaceMode", "chopEnabled" };

// Item IDs start at 1, because JUCE keeps 0 for "nothing selected". An attached box follows its
// parameter by item index, so the list order must match the parameter's choices.
void fill (juce::ComboBox& box, const juce::StringArray& items)
{
    box.addItemList (items, 1);
}

// The text box sits to the right and is editable (the false turns read-only off).
void linear (juce::Slider& slider, int textWidth, int textHeight)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, textWidth, textHeight);
}

/** The light palette's colours for the view sliders, which the timer re-colours only when the
    palette changes: without them a view opened in the light world would show paper-coloured text
    on paper. Called once the slider is a child, so that its text box is rebuilt from the
    surface's look rather than the default one it was configured under. */
void viewColours (juce::Slider& slider, int fillColourId)
{
    slider.setColour (fillColourId, quenraColours::accent);
    slider.setColour (juce::Slider::textBoxTextColourId, quenraColours::ink);
}

// Uses the same sweep as the main knobs, with the value below.
void rotary (juce::Slider& slider, juce::Slider::SliderStyle style, int textWidth, int textHeight)
{
    slider.setSliderStyle (style);
    slider.setRotaryParameters (rotaryStart, rotaryEnd, true);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textWidth, textHeight);
}
} // namespace

// The LAYER knob's tooltip, stored apart because its spec holds nullptr.
const char* const QuenraSurface::layerTooltip = "Add an input-driven harmonic grain layer from your imported sample.";

// Built once, on first use, and shared by colorWaveBox and glassWaveBox, so both show the same
// items in the same order.
const juce::StringArray& QuenraSurface::wavetableNames()
{
    static const juce::StringArray names { "Classic", "Velvet", "Prism Saw", "Pulse", "Formant", "Custom" };
    return names;
}

// Each attachment keeps the control and the parameter in step both ways for as long as it lives in
// the vector.
void QuenraSurface::attach (juce::Slider& slider, const juce::String& parameterId)
{
    sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, parameterId, slider));
}

void QuenraSurface::attach (juce::ComboBox& box, const juce::String& parameterId)
{
    comboAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processor.parameters, parameterId, box));
}

void QuenraSurface::attach (juce::Button& button, const juce::String& parameterId)
{
    buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, parameterId, button));
}

// library, waveEditor and chopGrid take the processor, like the surface itself.
QuenraSurface::QuenraSurface (KorvelQuenraProcessor& p)
    : processor (p), library (p), waveEditor (p), chopGrid (p)
{
    // Set before any child exists, so every child added below draws with this look; the destructor
    // sets it back to nullptr.
    setLookAndFeel (&look);
    setSize (designWidth, designHeight);

    // The steps add the children in their stacking order, bottom first.
    buildSizeAndPages();
    buildSampleControls();
    // Added hidden between the sample controls and the harmony row, and it lets every click pass
    // through to the controls under it.
    addChildComponent (transition);
    transition.setInterceptsMouseClicks (false, false);
    buildHarmonyRow();
    buildMutationControls();
    buildKnobs();
    buildGrainKnobs();
    buildGestureLane();
    describeToggles();
    setUpKeyboard();
    buildColourEcho();
    buildSpaceView();
    addAndMakeVisible (keyboard);
    buildLibraryAndWavetable();
    buildChopView();
    buildLowerViewControls();
    buildBottomBar();

    // Under a fractional scale the surface's bounds end inside pixels, and a clip to them would
    // turn every clip below it into an antialiased mask, through which the cached layers blit
    // pixel by pixel. It draws nothing outside its bounds but paper, as the editor does there.
    setPaintingIsUnclipped (true);

    // The view and the timer's work run once here, so the first paint shows the current state
    // rather than waiting for the first 30 Hz tick.
    updateView();
    timerCallback();
    startTimerHz (30);
}

QuenraSurface::~QuenraSurface()
{
    menuCloser.close();
    stopTimer();
    // Sets the processor's monitoring back to 0 when the editor closes.
    processor.monitorMode.exchange (0);
    // An Alt-press audition released after the editor closed would never end otherwise.
    processor.chopAuditionStep.exchange (-1);
    // The look is owned by the surface, and JUCE expects no component to still use a LookAndFeel
    // when it is destroyed.
    setLookAndFeel (nullptr);
}

void QuenraSurface::buildSizeAndPages()
{
    // Not attached to a parameter: sizeChosen reads the choice, item IDs 1..6.
    fill (sizeBox, { "70%", "85%", "100%", "115%", "130%", "Fit screen" });
    sizeBox.onChange = [this] { sizeChosen(); };
    addAndMakeVisible (sizeBox);
    sizeBox.setTooltip ("Choose a size, or drag the bottom-right corner. The complete interface scales proportionally.");

    addAndMakeVisible (colorTab);
    addAndMakeVisible (grainTab);
    addAndMakeVisible (importButton);
    addAndMakeVisible (clearButton);
    colorTab.setComponentID ("colorTab");
    grainTab.setComponentID ("grainTab");
    colorTab.onClick = [this] { showPage (0); };
    grainTab.onClick = [this] { showPage (1); };
    importButton.onClick = [this] { chooseSample(); };
    clearButton.onClick = [this] { clearSample(); };
}

void QuenraSurface::buildSampleControls()
{
    addAndMakeVisible (sampleLabel);
    sampleLabel.setFont (quenraFont (10.0f, false));
    sampleLabel.setInterceptsMouseClicks (false, false);

    juce::StringArray noteNames;
    // Notes 36..84 give 49 items, so item ID = note - 35. With middle C in octave 4, note 60 is
    // named "C4" and gets item 25.
    for (int note = 36; note <= 84; ++note)
        noteNames.add (juce::MidiMessage::getMidiNoteName (note, true, true, 4));
    fill (sampleRootBox, noteNames);
    sampleRootBox.setTooltip ("Original pitch of your sample. Color Layer and MIDI grains transpose relative to this note; "
                              "this is not automatic pitch detection.");
    fill (grainSourceBox, { "LIVE INPUT", "IMPORTED SAMPLE" });
    fill (grainGateBox, { "INPUT FOLLOW", "MIDI NOTES", "DRONE" });
    grainSourceBox.setComponentID ("grainSource");
    importButton.setComponentID ("importSample");
    fill (grainWindowBox, { "Hann", "Soft", "Triangle" });

    addAndMakeVisible (sampleRootBox);
    addAndMakeVisible (grainSourceBox);
    addAndMakeVisible (grainGateBox);
    addAndMakeVisible (grainWindowBox);
    addAndMakeVisible (grainEnabled);
    addAndMakeVisible (grainFreeze);
    // Attached only after the items exist, because the attachment selects the item for the
    // parameter's current value when it is made.
    attach (sampleRootBox, "sampleRoot");
    attach (grainSourceBox, "granSource");
    attach (grainGateBox, "grainGate");
    attach (grainWindowBox, "grainWindow");
    attach (grainEnabled, "granEnabled");
    attach (grainFreeze, "grainFreeze");
}

/** Programs, harmony and the world toggles. */
void QuenraSurface::buildHarmonyRow()
{
    // Programs are listed with IDs from 1 and are not attached: programChosen and stepProgram
    // handle the choice.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        programBox.addItem (processor.getProgramName (i), i + 1);
    programBox.setComponentID ("palette");
    programBox.setColour (juce::ComboBox::textColourId, quenraColours::paper);
    programBox.onChange = [this] { programChosen(); };
    prevButton.onClick = [this] { stepProgram (-1); };
    nextButton.onClick = [this] { stepProgram (1); };

    fill (rootBox, { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" });
    fill (scaleBox, { "Minor", "Major", "Minor pentatonic", "Dorian", "Minor 7", "Major 7", "Sus 2", "Chromatic" });
    fill (materialBox, { "Crystal", "Wood", "Metal", "Membrane" });
    fill (patternBox, { "Scatter", "Ratchet", "Reverse", "Dropout" });
    addAndMakeVisible (programBox);
    addAndMakeVisible (rootBox);
    addAndMakeVisible (scaleBox);
    addAndMakeVisible (materialBox);
    addAndMakeVisible (patternBox);

    for (auto* toggle : { &midiToggle, &bypassToggle, &ruinToggle, &holdToggle, &syncToggle })
    {
        addAndMakeVisible (*toggle);
        toggle->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }
    // The world toggle has no attachment; ruinClicked handles its clicks.
    ruinToggle.setComponentID ("world");
    ruinToggle.onClick = [this] { ruinClicked(); };
}

/** MUTATE with its menu and undo, the layer mode, and the attachments of the harmony row. */
void QuenraSurface::buildMutationControls()
{
    mutateButton.setComponentID ("mutate");
    addAndMakeVisible (mutateButton);
    mutateButton.onClick = [this] { mutateClicked(); };
    addAndMakeVisible (plusButton);
    plusButton.onClick = [this] { showMutationMenu(); };
    addAndMakeVisible (undoButton);
    undoButton.setComponentID ("mutationUndo");
    undoButton.onClick = [this] { undoClicked(); };
    plusButton.setTooltip ("Choose which part of the sound Mutate changes: All, Texture or Rhythm.");
    undoButton.setTooltip ("Undo the last Mutate. Controls you edited afterwards keep their new values.");

    // Items are added before the attachment below, which selects one of them straight away.
    fill (layerModeBox, { "LAYER", "MATERIAL" });
    addAndMakeVisible (layerModeBox);
    layerModeBox.setComponentID ("layerMode");
    layerModeBox.setTooltip ("LAYER adds tuned grains from your sample. MATERIAL transfers its spectral character to "
                             "incoming audio; drag the wave to explore its timbre.");
    attach (layerModeBox, "layerMode");

    // The look marks this toggle by its name.
    midiToggle.setName ("midi");

    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);

    // The harmony row's boxes were filled in buildHarmonyRow, so these attachments find their
    // items.
    attach (rootBox, "root");
    attach (scaleBox, "scale");
    attach (materialBox, "material");
    attach (patternBox, "pattern");
    attach (midiToggle, "midi");
    attach (bypassToggle, "bypass");
    attach (holdToggle, "freeze");
    attach (syncToggle, "sync");
}

void QuenraSurface::buildKnobs()
{
    for (int i = 0; i < numKnobs; ++i)
        buildKnob (i);
}

/** One of the sixteen main knobs with its caption. The value-text functions go in after the
    attachment, which would otherwise replace them with the parameter's own. */
void QuenraSurface::buildKnob (int i)
{
    using namespace quenraColours;
    // i must be below numKnobs, the size of knobSpecs, knobs and knobLabels alike.
    const auto& spec = knobSpecs[i];
    auto& knob = knobs[(size_t) i];
    auto& label = knobLabels[(size_t) i];

    addAndMakeVisible (knob);
    knob.setName (spec.caption);
    if (spec.rotary)
    {
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.setRotaryParameters (rotaryStart, rotaryEnd, true);
        // The COLOR knob shows no text box, since the look draws it large.
        if (i == 0)
            knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        else
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 100, 23);
    }
    else
    {
        knob.setSliderStyle (juce::Slider::LinearHorizontal);
        knob.setRotaryParameters (rotaryStart, rotaryEnd, true);
        knob.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 23);
        // Linear knobs sit on paper and get ink text; the rotary ones keep the look's colours, and
        // their labels are paper.
        knob.setColour (juce::Slider::textBoxTextColourId, ink);
    }
    knob.setColour (juce::Slider::rotarySliderFillColourId, knobFill (spec.fill));
    knob.setColour (juce::Slider::trackColourId, accent);
    knob.setTooltip (spec.tooltip != nullptr ? spec.tooltip : layerTooltip);
    // Pixels of drag for the full range: COLOR needs 260, so it moves a little slower than the
    // others at 225.
    knob.setMouseDragSensitivity (i == 0 ? 260 : 225);

    addAndMakeVisible (label);
    label.setText (spec.caption, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, spec.rotary ? paper : ink);
    label.setFont (quenraFont (11.0f, true));
    label.setJustificationType (spec.rotary ? juce::Justification::centred : juce::Justification::centredLeft);

    attach (knob, spec.parameterId);
    if (spec.unitText)
    {
        knob.textFromValueFunction = [i] (double v) { return knobValueText (i, v); };
        knob.valueFromTextFunction = [] (const juce::String& text) { return valueFromText (text); };
        // Redraws the text at once with the new function instead of waiting for the next value
        // change.
        knob.updateText();
    }
}

void QuenraSurface::buildGrainKnobs()
{
    for (int i = 0; i < numGrainKnobs; ++i)
    {
        const auto& spec = grainSpecs[i];
        auto& knob = grainKnobs[(size_t) i];
        auto& label = grainLabels[(size_t) i];

        addAndMakeVisible (knob);
        knob.setComponentID (spec.parameterId);
        knob.setName (spec.caption);
        rotary (knob, juce::Slider::RotaryVerticalDrag, 110, 23);
        knob.setMouseDragSensitivity (225);
        // Every third grain knob (SIZE, PITCH, SCAN) gets the highlight fill; the rest get paper.
        knob.setColour (juce::Slider::rotarySliderFillColourId, i % 3 == 0 ? quenraColours::highlight : quenraColours::paper);

        addAndMakeVisible (label);
        label.setText (spec.caption, juce::dontSendNotification);
        label.setFont (quenraFont (11.0f, true));
        label.setColour (juce::Label::textColourId, quenraColours::paper);
        label.setJustificationType (juce::Justification::centred);

        attach (knob, spec.parameterId);
        if (spec.unitText)
        {
            knob.textFromValueFunction = [i] (double v) { return grainValueText (i, v); };
            knob.valueFromTextFunction = [] (const juce::String& text) { return valueFromText (text); };
            knob.updateText();
        }
    }

    grainFreeze.setTooltip ("Freeze the LIVE recording buffer and scan position. Imported sample audio is already "
                            "immutable. Disable to resume capture and scanning.");
    grainEnabled.setTooltip ("Enable the granular engine. Changing tabs does not bypass its sound.");
    grainGateBox.setTooltip ("INPUT follows source dynamics; MIDI triggers sample grains at played pitches; DRONE plays "
                             "continuously. The sample root must be correct for MIDI tuning.");
}

/** The COLOR knob, drawn large by the look (which also draws its caption), and the page's REC
    and PLAY. */
void QuenraSurface::buildGestureLane()
{
    // Gives knob 0 its own ID; its label is hidden because the look draws the caption.
    knobs[0].setComponentID ("quenra");
    knobLabels[0].setVisible (false);
    knobs[0].onDragStart = [this] { colourDragStarted(); };

    addAndMakeVisible (recButton);
    addAndMakeVisible (playButton);
    recButton.setComponentID ("gestureRecord");
    playButton.setComponentID ("gesturePlay");
    recButton.onClick = [this] { recordClicked(); };
    recButton.onRightClick = [this] { showGestureMenu(); };
    recButton.setTooltip ("Record movement of Color or the grain waveform position. Click END to finish early. "
                          "Right-click: loop length / clear. Uses host BPM, or 140 BPM in the Player.");
    playButton.onClick = [this] { playClicked(); };
    playButton.setTooltip ("Play / pause this page's recorded movement. Dragging its control takes over; PLAY resumes "
                           "the loop. Recordings are stored in the project.");
}

void QuenraSurface::describeToggles()
{
    midiToggle.setTooltip ("Held MIDI notes define the color. With no held notes, the selected harmony returns.");
    bypassToggle.setTooltip ("Latency-matched dry comparison. Output gain stays active.");
    ruinToggle.setTooltip ("Switch between bright Quenra and dark Ruin. Also switches the sound, not just the colors.");
    holdToggle.setTooltip ("Capture the recent colored texture and sustain it. On a fresh session, waits for incoming "
                           "audio before capturing. The protected sub remains live.");
    syncToggle.setTooltip ("Lock glitch gestures to host sixteenth notes. Without host transport, use an internal 140 "
                           "BPM clock; off uses a free clock related to Rate.");
    mutateButton.setTooltip ("Make a new variation of the texture and gesture seed. Preserves harmony, Color, Morph, "
                             "Mix, Output and Hold.");
}

void QuenraSurface::setUpKeyboard()
{
    using namespace quenraColours;
    // Keys 48..84 are C3 to C6 under the octave naming set below: 37 keys, 22 of them white, at
    // 31.7 wide each.
    keyboard.setAvailableRange (48, 84);
    keyboard.setLowestVisibleKey (48);
    keyboard.setKeyWidth (31.7f);
    keyboard.setScrollButtonsVisible (false);
    keyboard.setOctaveForMiddleC (4);  // key names as in the sample root list: note 60 is C4
    keyboard.setWantsKeyboardFocus (false);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xffe0e3d6));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, ink);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, accent.withAlpha (0.9f));
    keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, highlight.withAlpha (0.6f));
    // The surface's tick looks at the held notes instead (timerCallback): one wake-up fewer.
    keyboardTimer().stopTimer();
}

void QuenraSurface::buildColourEcho()
{
    linear (echoSlider, 70, 23);
    echoSlider.setTooltip ("Four evolving repeats spaced 220 ms apart.");
    fill (echoStyleBox, { "ASCEND", "PATINA", "SHATTER" });
    echoStyleBox.setTooltip ("Ascend: harmony intervals. Patina: evolving tone. Shatter: stereo fragments.");
    echoLabel.setText ("COLOR ECHO", juce::dontSendNotification);
    echoLabel.setFont (quenraFont (11.0f, true));
    addAndMakeVisible (echoSlider);
    addAndMakeVisible (echoStyleBox);
    addAndMakeVisible (echoLabel);
    attach (echoSlider, "colorEcho");
    attach (echoStyleBox, "echoStyle");
}

void QuenraSurface::buildSpaceView()
{
    addAndMakeVisible (spaceButton);
    spaceButton.setComponentID ("spaceTab");
    spaceButton.setTooltip ("Enter or leave Super Soundscape");
    spaceButton.onClick = [this] { spaceClicked(); };
    addAndMakeVisible (spaceFxToggle);
    spaceFxToggle.setTooltip ("Enable or bypass the space effects independently of the displayed page.");
    attach (spaceFxToggle, "spaceMode");

    // Each knob takes its ID, tooltip and parameter from spaceIds and spaceTips at the same index.
    for (size_t i = 0; i < spaceKnobs.size(); ++i)
    {
        auto& knob = spaceKnobs[i];
        knob.setComponentID (spaceIds[i]);
        rotary (knob, juce::Slider::RotaryHorizontalVerticalDrag, 116, 22);
        knob.setTooltip (spaceTips[i]);
        addAndMakeVisible (knob);
        // Called after addAndMakeVisible, as viewColours requires.
        viewColours (knob, juce::Slider::rotarySliderFillColourId);
        attach (knob, spaceIds[i]);
    }
}

/** The preset library's button and panel, the colour wavetable's box, editor and scan. */
void QuenraSurface::buildLibraryAndWavetable()
{
    libraryButton.setComponentID ("presetLibrary");
    addAndMakeVisible (libraryButton);
    // Added hidden: libraryClicked decides when it shows.
    addChildComponent (library);
    libraryButton.onClick = [this] { libraryClicked(); };

    fill (colorWaveBox, wavetableNames());
    colorWaveBox.setComponentID ("colorWaveSelect");
    colorWaveBox.setTooltip ("Choose the waveform of the MIDI- or scale-tuned Color layer. Classic restores the original sine.");
    addAndMakeVisible (colorWaveBox);
    attach (colorWaveBox, "colorWave");

    editButton.setComponentID ("editColorWave");
    editButton.setTooltip ("Draw a custom cycle or import a multi-frame wavetable");
    editButton.onClick = [this] { editClicked(); };
    addAndMakeVisible (editButton);

    colorWaveScan.setComponentID ("colorWaveScan");
    linear (colorWaveScan, 39, 19);
    colorWaveScan.setTooltip ("Scan smoothly between the wavetable's frames");
    addAndMakeVisible (colorWaveScan);
    attach (colorWaveScan, "colorWavePosition");

    addChildComponent (waveEditor);
    // The editor draws with the look's palette colours, given here once.
    waveEditor.setPalette (look.palette.paper, look.palette.ink, look.palette.rule, look.palette.accent);
}

void QuenraSurface::buildChopView()
{
    addAndMakeVisible (chopButton);
    chopButton.setComponentID ("chopTab");
    chopButton.setTooltip ("Open Zoruridav. Use CUT FX to bypass it independently of the page.");
    chopButton.onClick = [this] { chopClicked(); };

    // Hidden until the chop view is shown.
    addChildComponent (cutFxToggle);
    addChildComponent (subLockToggle);
    cutFxToggle.setComponentID ("chopFx");
    subLockToggle.setComponentID ("chopSub");
    cutFxToggle.setTooltip ("Enable the rhythm strip independently of the displayed page.");
    subLockToggle.setTooltip ("Keep the low band under every slice. SUB PROTECT sets the crossover.");
    attach (cutFxToggle, "chopEnabled");
    attach (subLockToggle, "chopSub");

    rhythmBox.setComponentID ("chopTemplates");
    fill (rhythmBox, { "Call & Response", "Offbeat", "Afterglow", "Ghost Grid", "Voice Exchange", "Cut Alloy" });
    rhythmBox.setTextWhenNothingSelected ("Choose a rhythm");
    // Not attached: rhythmChosen handles each choice, and with no choice the box shows "Choose a
    // rhythm".
    rhythmBox.onChange = [this] { rhythmChosen(); };
    addChildComponent (rhythmBox);

    for (size_t i = 0; i < chopShapeSliders.size(); ++i)
    {
        auto& slider = chopShapeSliders[i];
        slider.setComponentID (chopShapeIds[i]);
        linear (slider, 56, 21);
        slider.setTooltip (chopShapeTips[i]);
        addChildComponent (slider);
        // The colours go on after addChildComponent, as viewColours requires.
        viewColours (slider, juce::Slider::trackColourId);
        attach (slider, chopShapeIds[i]);
    }

    addChildComponent (chopGrid);
}

/** The rows the chop and space views share below the figure: the chop steps' sliders, the
    ambience sliders and the glass wave. */
void QuenraSurface::buildLowerViewControls()
{
    for (size_t i = 0; i < cutStepSliders.size(); ++i)
    {
        cutStepSliders[i].setComponentID (cutStepIds[i]);
        linear (cutStepSliders[i], 45, 20);
        addChildComponent (cutStepSliders[i]);
        viewColours (cutStepSliders[i], juce::Slider::trackColourId);
        // Every cut step slider and ambience slider starts hidden, sharing the rows below the
        // figure between the chop and space views.
        attach (cutStepSliders[i], cutStepIds[i]);
    }
    for (size_t i = 0; i < ambienceSliders.size(); ++i)
    {
        ambienceSliders[i].setComponentID (ambienceIds[i]);
        linear (ambienceSliders[i], 45, 20);
        addChildComponent (ambienceSliders[i]);
        viewColours (ambienceSliders[i], juce::Slider::trackColourId);
        attach (ambienceSliders[i], ambienceIds[i]);
    }

    // Uses the same names as colorWaveBox, so both boxes share one item order.
    fill (glassWaveBox, wavetableNames());
    glassWaveBox.setTooltip ("Choose the waveshaping curve used by every B / Glass step.");
    addChildComponent (glassWaveBox);
    attach (glassWaveBox, "cutGlassWave");
}

/** Effect switches, monitoring and the performance macro. */
void QuenraSurface::buildBottomBar()
{
    for (size_t i = 0; i < effectToggles.size(); ++i)
    {
        auto& toggle = effectToggles[i];
        toggle.setComponentID (juce::String ("status") + effectCaptions[i]);
        toggle.setButtonText (effectCaptions[i]);
        toggle.setTooltip ("Toggle this effect from any page");
        addAndMakeVisible (toggle);
        // These share parameters with grainEnabled, spaceFxToggle and cutFxToggle: two attachments
        // to one parameter keep both buttons in step.
        attach (toggle, effectIds[i]);
    }

    ambienceLabel.setFont (quenraFont (9.0f, true));
    ambienceLabel.setComponentID ("ambienceStatus");
    ambienceLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (ambienceLabel);

    abButton.setComponentID ("referenceCompare");
    abButton.setTooltip ("A is the latency-matched dry signal, with smoothed RMS gain matching. B is your processed mix.");
    abButton.onClick = [this] { compareClicked(); };
    addAndMakeVisible (abButton);

    monitorBox.setComponentID ("layerMonitor");
    fill (monitorBox, { "FULL MIX", "COLOR ONLY", "AMBIENCE ONLY", "TAILS ONLY" });
    monitorBox.setTooltip ("Audition an isolated component. Select Full Mix to return.");
    monitorBox.onChange = [this] { monitorChosen(); };
    addAndMakeVisible (monitorBox);

    macroSlider.setComponentID ("performance");
    linear (macroSlider, 45, 20);
    addChildComponent (macroSlider);
    attach (macroSlider, "performance");
    macroSlider.setVisible (true);
    macroSlider.setTooltip ("Performance Macro. Automate it in the host or record a loop with REC.");
    // macroDragStarted runs when a drag on the macro begins; the slider's value itself goes
    // through the attachment above.
    macroSlider.onDragStart = [this] { macroDragStarted(); };

    // The map, REC and PLAY buttons are not attached: their clicks go to showMacroMap,
    // macroRecordClicked and macroPlayClicked.
    mapButton.onClick = [this] { showMacroMap(); };
    macroRec.setComponentID ("performanceRec");
    macroRec.onClick = [this] { macroRecordClicked(); };
    macroPlay.setComponentID ("performancePlay");
    macroPlay.onClick = [this] { macroPlayClicked(); };
    addAndMakeVisible (mapButton);
    addAndMakeVisible (macroRec);
    addAndMakeVisible (macroPlay);
}
