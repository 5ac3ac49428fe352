#include "surface/QuenraSurface.h"

#include "state/ChopPattern.h"
#include "samples/ColorWaveBank.h"
#include "GestureRecorder.h"
#include "state/ParameterSet.h"
#include "dsp/support/Numeric.h"

#include <cmath>

namespace
{
// The figure reads the phase only as cos (... + 0.35 phase), so one period of it is 2 pi / 0.35.
constexpr float animationPeriod = numeric::twoPiF / 0.35f;
constexpr float animationRate = 0.27f;     // phase per second

constexpr int sampleRefreshTicks = 10;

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

void showLane (juce::Button& rec, juce::Button& play, const GestureRecorder::LaneStatus& lane)
{
    rec.setButtonText (lane.recording ? "END" : "REC");
    rec.setToggleState (lane.recording, juce::dontSendNotification);
    play.setButtonText (lane.playing ? "PAUSE" : "PLAY");
    play.setToggleState (lane.playing, juce::dontSendNotification);
}
} // namespace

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
    const float morph = processor.rawValue (ParameterSet::morph);
    const bool space = processor.uiSpace.load();
    const bool chop = processor.uiChop.load();

    const double now = nowMs();
    const float dt = advanceClock (now);
    transition.update (now);
    const bool seen = onScreen();
    followVisibility (seen);
    changeWorld (morph, space, chop, seen, now);

    const float colourValue = showGestureLanes();
    undoButton.setEnabled (processor.mutationUndo.isAvailable());
    showLayerMode();
    smoothLevels (morph, colourValue, space ? 1.0f : 0.0f, dt);
    advanceAnimation (dt);
    if (chopViewShown)
        showChopStatus (dt);
    followTickRate (seen);

    // Meters with peak hold.
    inputMeter = juce::jmax (inputMeter * 0.9f, processor.inputPeak.load());
    outputMeter = juce::jmax (outputMeter * 0.9f, processor.outputPeak.load());

    showProgram();
    // A page change alone (no view change): no reveal.
    if ((! spaceViewShown && ! chopViewShown && processor.uiPage.load() != 0) != grainsPageShown)
        updateView();
    showSampleStatus();
    applyTickColours();
    showBottomBar();

    // Colour-wave preview, rendered again only when what it shows changed.
    if (colorWaveBox.isVisible())
        updateColourCycle();
    if (grainsPageShown)
        grainSnap = processor.engine.granular.readDisplay();
    // Keys the processor's keyboard state holds down now (the keyboard repaints those that changed).
    keyboardTimer().timerCallback();

    holdFigure (seen);
    invalidateChanges (seen);
    if (onTick)
        onTick();
}

float QuenraSurface::advanceClock (double now)
{
    const float dt = lastTickMs > 0.0 ? juce::jlimit (0.001f, 0.1f, (float) ((now - lastTickMs) / 1000.0))
                                      : 1.0f / 30.0f;
    lastTickMs = now;
    return dt;
}

/** The tooltip window lives only while the window can be seen. */
void QuenraSurface::followVisibility (bool seen)
{
    if (seen == tooltipWindow.has_value())
        return;
    if (seen)
        tooltipWindow.emplace (this, tooltipDelayMs);
    else
        tooltipWindow.reset();
}

/** Follows the view and the palette the processor asks for, with a reveal from a picture of the
    old world: a dark world grows out of the centre, a light one is uncovered by shrinking. */
void QuenraSurface::changeWorld (float morph, bool space, bool chop, bool seen, double now)
{
    const bool darkWorld = morph >= 0.5f;
    // Nobody sees a reveal of a window that is not showing: no picture is taken for one.
    const bool takeSnapshot = animationPrimed && seen && ! library.isVisible()
                              && (chop != chopViewShown || space != spaceViewShown || (! space && look.darkMode != darkWorld));
    juce::Image snapshot;
    if (takeSnapshot)
        snapshot = pictureAtDeviceScale();

    ruinToggle.setToggleState (! space && darkWorld, juce::dontSendNotification);

    bool leavingSpace = false;
    if (space != spaceViewShown || chop != chopViewShown)
    {
        leavingSpace = spaceViewShown && ! space;
        spaceViewShown = space;
        chopViewShown = chop;
        updateView();
    }

    if (look.updatePalette (morph, space, false))
        applyPaletteColours();

    if (takeSnapshot)
        transition.start (snapshot, ! leavingSpace && (space || darkWorld), now, snapshotScale);
}

/** The page's REC and PLAY, and the played value the look draws on the COLOR knob while lane 0
    plays; returns the COLOR value shown. */
float QuenraSurface::showGestureLanes()
{
    const auto colourLane = processor.gestures.getLaneStatus (0);
    const auto pageLaneStatus = processor.gestures.getLaneStatus (pageLane());
    const float colourValue = colourLane.playing ? colourLane.value : (float) knobs[0].getValue();

    // A property change repaints nothing by itself.
    auto& colourProperties = knobs[0].getProperties();
    const bool gestureShownChanged = colourLane.playing ? colourProperties.set (gestureValueId(), colourValue)
                                                        : colourProperties.remove (gestureValueId());
    if (gestureShownChanged)
        knobs[0].repaint();
    showLane (recButton, playButton, pageLaneStatus);
    return colourValue;
}

void QuenraSurface::showLayerMode()
{
    const bool material = layerModeBox.getSelectedId() == 2;
    knobs[15].setAlpha (material ? 0.35f : 1.0f);
    knobLabels[15].setAlpha (material ? 0.35f : 1.0f);
    knobLabels[14].setText (material ? "IMPRINT" : "LAYER", juce::dontSendNotification);
    knobs[14].setTooltip (material ? imprintTooltip : layerTooltip);
}

/** The smoothed levels the figure draws; the first tick takes the targets directly. */
void QuenraSurface::smoothLevels (float morph, float colourValue, float spaceTarget, float dt)
{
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
}

/** The figure's motion, frozen while HOLD holds the texture outside the space view. */
void QuenraSurface::advanceAnimation (float dt)
{
    if (! spaceViewShown && holdToggle.getToggleState())
        return;
    animationPhase = std::fmod (animationPhase + animationRate * dt, animationPeriod);
    envelopeLevel = approach (envelopeLevel, processor.inputEnvelope.load(), 6.0f, dt);
}

void QuenraSurface::showChopStatus (float dt)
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

/** A stopped timer (a test stepping the tick by hand, a window ticking on its blanks) stays stopped. */
void QuenraSurface::followTickRate (bool seen)
{
    if (! isTimerRunning())
        return;
    const int rate = tickRateHz (seen);
    if (getTimerInterval() != 1000 / rate)
        startTimerHz (rate);
}

void QuenraSurface::showProgram()
{
    const int program = processor.getCurrentProgram();
    if (program == shownProgram)
        return;
    shownProgram = program;
    programBox.setSelectedId (program + 1, juce::dontSendNotification);
}

/** The sample line, its store read every tenth tick (the count stays small: only its residue matters). */
void QuenraSurface::showSampleStatus()
{
    if (tickCount % sampleRefreshTicks == 0)
        sampleSnap = spaceViewShown ? processor.ambienceSample.getSnapshot() : processor.colorSample.getSnapshot();
    tickCount = (tickCount + 1) % sampleRefreshTicks;
    sampleLabel.setText (sampleText (sampleSnap), juce::dontSendNotification);
}

/** The ambience status, A/B, the monitor and the macro lane. */
void QuenraSurface::showBottomBar()
{
    const bool ambienceOn = processor.rawValue (ParameterSet::spaceMode) > 0.5f && ! bypassToggle.getToggleState();
    const int ambience = ambienceOn ? juce::jlimit (0, 3, processor.ambienceStatus.load()) : 0;
    ambienceLabel.setText (ambienceTexts[ambience], juce::dontSendNotification);

    const int monitor = shownMonitorMode();
    abButton.setToggleState (monitor == 1, juce::dontSendNotification);
    abButton.setButtonText (monitor == 1 ? "A / DRY" : "B / EFFECT");
    monitorBox.setSelectedId (monitor >= 2 ? monitor : 1, juce::dontSendNotification);

    showLane (macroRec, macroPlay, processor.gestures.getLaneStatus (2));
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
