#include "surface/QuenraSurface.h"

#include "state/ChopPattern.h"
#include "samples/ColorWaveBank.h"
#include "GestureRecorder.h"
#include "state/ParameterSet.h"

#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// The figure reads the phase only as cos (... + 0.35 phase), so one period of it is 2 pi / 0.35.
constexpr float animationPeriod = twoPi / 0.35f;
constexpr float animationRate = 0.27f;     // phase per second

constexpr int sampleRefreshTicks = 10;

const juce::Colour onPanelText { 0xffeeeaf4 };

const char* const customRhythmText = "Custom rhythm";
const char* const dropHint = "Drop a sample here. WAV / AIFF / FLAC / MP3";
const char* const imprintTooltip = "Transfer the sample's spectral character to the input. Follows Color; no input produces silence.";
const juce::Identifier& gestureValueId()
{
    static const juce::Identifier id { "gestureValue" };
    return id;
}

const char* const ambienceTexts[] = { "AMBIENCE OFF", "AMBIENCE WAITING", "AMBIENCE FOLLOWING", "AMBIENCE TAIL" };

/** One-pole step towards target over dt seconds with rate k per second. */
float approach (float value, float target, float k, float dt) noexcept
{
    return value + (target - value) * (1.0f - std::exp (-k * dt));
}

bool isIn (int x, int y, int left, int top, int right, int bottom) noexcept
{
    return x >= left && x <= right && y >= top && y <= bottom;
}

bool isGrainField (int x, int y) noexcept    { return isIn (x, y, 32, 220, 1151, 465); }
bool isSampleStrip (int x, int y) noexcept   { return isIn (x, y, 32, 407, 413, 443); }

/** A linear slider whose value part and text follow the palette. */
void colourLinear (juce::Slider& slider, const QuenraPalette& pal)
{
    slider.setColour (juce::Slider::trackColourId, pal.accent);
    slider.setColour (juce::Slider::textBoxTextColourId, pal.ink);
}

void showLane (juce::Button& rec, juce::Button& play, const GestureRecorder::LaneStatus& lane)
{
    rec.setButtonText (lane.recording ? "END" : "REC");
    rec.setToggleState (lane.recording, juce::dontSendNotification);
    play.setButtonText (lane.playing ? "PAUSE" : "PLAY");
    play.setToggleState (lane.playing, juce::dontSendNotification);
}
} // namespace

QuenraSurface::~QuenraSurface()
{
    menuCloser.close();
    stopTimer();
    processor.monitorMode.exchange (0);
    // An Alt-press audition released after the editor closed would never end otherwise.
    processor.chopAuditionStep.exchange (-1);
    setLookAndFeel (nullptr);
}

int QuenraSurface::tickRateHz (bool seen) const noexcept
{
    // 60 Hz while the reveal runs or the chop view flashes its step, 30 Hz otherwise, and 10 Hz
    // while nobody can see the window: enough to keep the view's state, a third of the wake-ups.
    return ! seen ? 10 : transition.isVisible() || chopViewShown ? 60 : 30;
}

double QuenraSurface::nowMs() const
{
    return tickClock != nullptr ? tickClock() : juce::Time::getMillisecondCounterHiRes();
}

int QuenraSurface::matchingRhythmRow (std::uint64_t packedPattern) noexcept
{
    int id = 0;
    for (int row = 0; row < ChopPattern::numPresets; ++row)
        if (ChopPattern::pack (ChopPattern::preset (row)) == packedPattern)
            id = row + 1;
    return id;
}

juce::String QuenraSurface::sampleText (const prism::SampleStore::Snapshot& snap)
{
    if (snap.loading)
        return snap.status;
    if (snap.hasSample)
        return snap.name + "  /  " + juce::String (snap.durationSeconds, 2) + " s";
    if (snap.status.isNotEmpty())
        return snap.status;
    return dropHint;
}

int QuenraSurface::shownMonitorMode() const noexcept
{
    // The audio path clamps the same way, so the display never shows a mode that is not heard.
    return juce::jlimit (0, 4, processor.monitorMode.load());
}

void QuenraSurface::timerCallback()
{
    // What the processor says.
    const float morph = processor.rawValue (ParameterSet::morph);
    const bool space = processor.uiSpace.load();
    const bool chop = processor.uiChop.load();
    const bool darkWorld = morph >= 0.5f;

    // Time.
    const double now = nowMs();
    const float dt = lastTickMs > 0.0 ? juce::jlimit (0.001f, 0.1f, (float) ((now - lastTickMs) / 1000.0))
                                      : 1.0f / 30.0f;
    lastTickMs = now;

    // The running reveal.
    transition.update (now);
    const bool seen = onScreen();
    if (seen != tooltipWindow.has_value())
    {
        if (seen)
            tooltipWindow.emplace (this, tooltipDelayMs);
        else
            tooltipWindow.reset();
    }

    // A picture of the old world before anything changes.
    juce::Image snapshot;
    bool takeSnapshot = false;
    // Nobody sees a reveal of a window that is not showing: no picture is taken for one.
    if (animationPrimed && seen && ! library.isVisible())
        takeSnapshot = chop != chopViewShown || space != spaceViewShown || (! space && look.darkMode != darkWorld);
    if (takeSnapshot)
        snapshot = pictureAtDeviceScale();

    ruinToggle.setToggleState (! space && darkWorld, juce::dontSendNotification);

    // View flags.
    bool leavingSpace = false;
    if (space != spaceViewShown || chop != chopViewShown)
    {
        leavingSpace = spaceViewShown && ! space;
        spaceViewShown = space;
        chopViewShown = chop;
        updateView();
    }

    // Palette.
    if (look.updatePalette (morph, space, false))
        applyPaletteColours();

    // The reveal: a dark world grows out of the centre, a light one is uncovered by shrinking.
    if (takeSnapshot)
        transition.start (snapshot, ! leavingSpace && (space || darkWorld), now, snapshotScale);

    // Gesture lanes.
    const auto colourLane = processor.gestures.getLaneStatus (0);
    const int pageLane = grainsPageShown && ! spaceViewShown ? 1 : 0;
    const auto pageLaneStatus = processor.gestures.getLaneStatus (pageLane);
    const float colourValue = colourLane.playing ? colourLane.value : (float) knobs[0].getValue();

    // The look draws the played value on the COLOR knob while lane 0 plays.
    // A property change repaints nothing by itself.
    auto& colourProperties = knobs[0].getProperties();
    const bool gestureShownChanged = colourLane.playing ? colourProperties.set (gestureValueId(), colourValue)
                                                        : colourProperties.remove (gestureValueId());
    if (gestureShownChanged)
        knobs[0].repaint();
    showLane (recButton, playButton, pageLaneStatus);

    undoButton.setEnabled (processor.mutationUndo.isAvailable());

    // Layer mode.
    const bool material = layerModeBox.getSelectedId() == 2;
    knobs[15].setAlpha (material ? 0.35f : 1.0f);
    knobLabels[15].setAlpha (material ? 0.35f : 1.0f);
    knobLabels[14].setText (material ? "IMPRINT" : "LAYER", juce::dontSendNotification);
    knobs[14].setTooltip (material ? imprintTooltip : layerTooltip);

    // Smoothers: the first tick takes the targets directly.
    const float spaceTarget = space ? 1.0f : 0.0f;
    if (! animationPrimed)
    {
        morphLevel = morph;
        colorLevel = colourValue;
        spaceLevel = spaceTarget;
    }
    else
    {
        morphLevel = approach (morphLevel, morph, 8.0f, dt);
        colorLevel = approach (colorLevel, colourValue, 24.0f, dt);
        spaceLevel = approach (spaceLevel, spaceTarget, 9.0f, dt);
    }
    animationPrimed = true;

    // Animation, frozen while HOLD holds the texture outside the space view.
    if (spaceViewShown || ! holdToggle.getToggleState())
    {
        animationPhase = std::fmod (animationPhase + animationRate * dt, animationPeriod);
        envelopeLevel = approach (envelopeLevel, processor.inputEnvelope.load(), 6.0f, dt);
    }

    // Chop status.
    if (chopViewShown)
    {
        const auto pattern = processor.chopPattern.load();
        shownChopStep = processor.chopStep.load();
        if (shownChopStep >= 0 && shownChopStep < ChopPattern::numSteps)
            shownChopCode = ChopPattern::unpack (pattern)[(size_t) shownChopStep];
        chopFlashLevel = approach (chopFlashLevel, processor.chopFlash.load(), 24.0f, dt);

        // setText repaints the box whenever no item matches, even with the same text.
        const int rhythm = matchingRhythmRow (pattern);
        if (rhythm > 0)
            rhythmBox.setSelectedId (rhythm, juce::dontSendNotification);
        else if (rhythmBox.getSelectedId() != 0 || rhythmBox.getText() != customRhythmText)
            rhythmBox.setText (customRhythmText, juce::dontSendNotification);
    }

    // A stopped timer (a test stepping the tick by hand, a window ticking on its blanks) stays
    // stopped.
    if (isTimerRunning())
    {
        const int rate = tickRateHz (seen);
        if (getTimerInterval() != 1000 / rate)
            startTimerHz (rate);
    }

    // Meters with peak hold.
    inputMeter = juce::jmax (inputMeter * 0.9f, processor.inputPeak.load());
    outputMeter = juce::jmax (outputMeter * 0.9f, processor.outputPeak.load());

    // Program.
    const int program = processor.getCurrentProgram();
    if (program != shownProgram)
    {
        shownProgram = program;
        programBox.setSelectedId (program + 1, juce::dontSendNotification);
    }

    // A page change alone (no view change): no reveal.
    if ((! spaceViewShown && ! chopViewShown && processor.uiPage.load() != 0) != grainsPageShown)
        updateView();

    // Sample status, every tenth tick (the count stays small: only its residue matters).
    if (tickCount % sampleRefreshTicks == 0)
        sampleSnap = spaceViewShown ? processor.ambienceSample.getSnapshot() : processor.colorSample.getSnapshot();
    tickCount = (tickCount + 1) % sampleRefreshTicks;
    sampleLabel.setText (sampleText (sampleSnap), juce::dontSendNotification);

    // Colours that follow the palette on every tick.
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

    // Ambience status.
    const bool ambienceOn = processor.rawValue (ParameterSet::spaceMode) > 0.5f && ! bypassToggle.getToggleState();
    const int ambience = ambienceOn ? juce::jlimit (0, 3, processor.ambienceStatus.load()) : 0;
    ambienceLabel.setText (ambienceTexts[ambience], juce::dontSendNotification);

    // A/B and monitor.
    const int monitor = shownMonitorMode();
    abButton.setToggleState (monitor == 1, juce::dontSendNotification);
    abButton.setButtonText (monitor == 1 ? "A / DRY" : "B / EFFECT");
    monitorBox.setSelectedId (monitor >= 2 ? monitor : 1, juce::dontSendNotification);

    // Macro lane.
    showLane (macroRec, macroPlay, processor.gestures.getLaneStatus (2));

    // Colour-wave preview, rendered again only when what it shows changed.
    if (colorWaveBox.isVisible())
        updateColourCycle();

    // Grain display.
    if (grainsPageShown)
        grainSnap = processor.engine.granular.readDisplay();

    // Keys the processor's keyboard state holds down now (the keyboard repaints those that changed).
    keyboardTimer().timerCallback();

    holdFigure (seen);
    invalidateChanges (seen);

    if (onTick)
        onTick();
}

void QuenraSurface::updateColourCycle()
{
    const int wave = (int) processor.rawValue (ParameterSet::colorWave);
    const float position = processor.rawValue (ParameterSet::colorWavePosition);
    const int revision = processor.colorWaves.revision();

    // A NaN position never equals anything, so it renders again.
    if (wave == shownWave && revision == shownRevision && position == shownPosition)
        return;

    const bool custom = wave == ColorWaveBank::custom;
    ColorWaveBank::FrameList frames;
    if (custom)
        frames = processor.colorWaves.copyFrames();

    ColorWaveBank::renderCycle (colorCycle.data(), wave, position, custom ? &frames : nullptr);
    shownFrameCount = custom ? (int) frames.size() : (wave != ColorWaveBank::classic ? 3 : 0);
    shownWave = wave;
    shownRevision = revision;
    shownPosition = position;
    colorWaveScan.setEnabled (shownFrameCount > 1);
}

void QuenraSurface::applyPaletteColours()
{
    const auto& pal = look.palette;

    programBox.setColour (juce::ComboBox::textColourId, pal.paper);
    for (auto* box : { &rootBox, &scaleBox, &materialBox, &patternBox, &sizeBox, &sampleRootBox,
                       &grainSourceBox, &grainGateBox, &grainWindowBox, &layerModeBox, &colorWaveBox,
                       &rhythmBox, &glassWaveBox })
        box->setColour (juce::ComboBox::textColourId, pal.ink);

    waveEditor.setPalette (pal.paper, pal.ink, pal.rule, pal.accent);

    for (auto& s : chopShapeSliders) colourLinear (s, pal);
    for (auto& s : cutStepSliders)   colourLinear (s, pal);
    for (auto& s : ambienceSliders)  colourLinear (s, pal);

    for (auto& s : spaceKnobs)
    {
        s.setColour (juce::Slider::rotarySliderFillColourId, pal.accent);
        s.setColour (juce::Slider::textBoxTextColourId, pal.ink);
    }

    for (int i = 0; i < numKnobs; ++i)
    {
        // Knobs 0..5 and 7 sit on the dark knob panel in every palette.
        const bool onPanel = i <= 5 || i == 7;
        knobLabels[(size_t) i].setColour (juce::Label::textColourId, onPanel ? onPanelText : pal.ink);

        auto& knob = knobs[(size_t) i];
        knob.setColour (juce::Slider::rotarySliderFillColourId,
                        i == 0 ? pal.accent : (i == 1 || i == 4) ? pal.highlight : onPanelText);
        knob.setColour (juce::Slider::trackColourId, pal.accent);
        if (! onPanel)
            knob.setColour (juce::Slider::textBoxTextColourId, pal.ink);
    }

    for (int k = 0; k < numGrainKnobs; ++k)
        grainKnobs[(size_t) k].setColour (juce::Slider::rotarySliderFillColourId, k % 3 == 0 ? pal.highlight : onPanelText);

    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, look.darkMode ? pal.rule : juce::Colour (0xffe0e3d6));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, look.darkMode ? pal.paper : pal.ink);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, pal.accent.withAlpha (0.9f));
}

void QuenraSurface::updateView()
{
    const bool s = spaceViewShown;
    const bool c = chopViewShown;
    grainsPageShown = ! s && ! c && processor.uiPage.load() != 0;
    const bool g = grainsPageShown;
    const bool n = ! g;
    transition.stop();

    colorTab.setToggleState (n && ! s && ! c, juce::dontSendNotification);
    grainTab.setToggleState (g, juce::dontSendNotification);
    spaceButton.setToggleState (s, juce::dontSendNotification);
    chopButton.setToggleState (c, juce::dontSendNotification);

    const auto show = [] (bool visible, std::initializer_list<juce::Component*> components)
    {
        for (auto* component : components)
            component->setVisible (visible);
    };
    const auto showAll = [] (bool visible, auto& components)
    {
        for (auto& component : components)
            component.setVisible (visible);
    };

    show (c, { &chopGrid, &rhythmBox, &cutFxToggle, &subLockToggle, &glassWaveBox });
    showAll (c, chopShapeSliders);
    showAll (c, cutStepSliders);

    showAll (s, ambienceSliders);
    showAll (s, spaceKnobs);
    show (s, { &spaceFxToggle });

    show (n, { &rootBox, &scaleBox, &materialBox, &echoStyleBox, &echoSlider, &echoLabel, &midiToggle });
    show (n && ! s, { &patternBox, &colorWaveBox, &editButton, &colorWaveScan });
    show (n && ! c, { &holdToggle });
    show (n && ! s && ! c, { &syncToggle, &layerModeBox });
    show (! c, { &importButton, &clearButton, &sampleLabel });
    show (! c && ! s, { &sampleRootBox });

    show (g, { &grainSourceBox, &grainGateBox, &grainWindowBox, &grainEnabled, &grainFreeze });
    showAll (g, grainKnobs);
    showAll (g, grainLabels);

    if (g || s)
        waveEditor.setVisible (false);

    for (int i = 0; i < numKnobs; ++i)
    {
        const bool keptInSpace = i == 0 || i == 6 || i == 8 || i == 9 || i == 10;
        const bool keptInChop = i == 0 || i == 6 || i == 8 || i == 9;
        const bool visible = n && (! s || keptInSpace) && (! c || keptInChop);
        knobs[(size_t) i].setVisible (visible);
        knobLabels[(size_t) i].setVisible (visible && i != 0);
    }

    if (! c)
        processor.chopAuditionStep.exchange (-1);

    tickCount = 0;
    importButton.setButtonText (s ? "LOAD AMBIENCE" : "IMPORT SAMPLE");

    if (g)
        grainSnap = processor.engine.granular.readDisplay();

    resized();
}

void QuenraSurface::showPage (int page)
{
    processor.uiSpace.exchange (false);
    processor.uiChop.exchange (false);
    processor.uiPage.exchange (juce::jlimit (0, 1, page));
    timerCallback();
}

int QuenraSurface::scaleItemId (float scale) noexcept
{
    const int percent = juce::roundToInt ((double) scale * 100.0);
    const int presets[] = { 70, 85, 100, 115, 130 };
    for (int i = 0; i < 5; ++i)
        if (percent == presets[i])
            return i + 1;
    return 0;
}

void QuenraSurface::showScale (float scale)
{
    const int id = scaleItemId (scale);
    if (id > 0)
    {
        sizeBox.setSelectedId (id, juce::dontSendNotification);
        return;
    }

    sizeBox.setSelectedId (0, juce::dontSendNotification);
    sizeBox.setText (juce::String (juce::roundToInt ((double) scale * 100.0)) + "%", juce::dontSendNotification);
}

void QuenraSurface::mouseDown (const juce::MouseEvent& event)
{
    // Touching the field takes over from a playing grain gesture, even without a drag.
    if (grainsPageShown && isGrainField (event.x, event.y))
        processor.gestures.laneCommands[1].fetch_or (GestureCommand::stopPlayback);

    mouseDrag (event);
}

void QuenraSurface::mouseDrag (const juce::MouseEvent& event)
{
    const float x = event.position.x;

    if (grainsPageShown)
    {
        if (isGrainField (event.x, event.y))
            processor.setParameterFromUi ("grainPosition", juce::jlimit (0.0f, 1.0f, (x - 32.0f) / 1120.0f));
        return;
    }

    if (chopViewShown || ! isSampleStrip (event.x, event.y))
        return;

    processor.setParameterFromUi (spaceViewShown ? "spaceStart" : "layerPosition",
                                  juce::jlimit (0.0f, 1.0f, (x - 32.0f) / 382.0f));
}
