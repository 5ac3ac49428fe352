#include "surface/QuenraSurface.h"

#include <cmath>

namespace
{
/** Fixed decimals, never an exponent; a negative zero reads as zero. */
juce::String fixedText (double value, int decimals, const char* unit)
{
    if (value == 0.0)
        value = 0.0;
    return juce::String (value, decimals) + unit;
}

/** A record button of a lane: ends a running take, else starts one. */
int recordCommandFor (const GestureRecorder::LaneStatus& status) noexcept
{
    return status.recording ? GestureCommand::recordStop : GestureCommand::recordStart;
}

/** A play button of a lane: pauses a playing take, else resumes it. */
int playCommandFor (const GestureRecorder::LaneStatus& status) noexcept
{
    return status.playing ? GestureCommand::playOff : GestureCommand::playOn;
}
} // namespace

int QuenraSurface::pageLane() const noexcept
{
    return grainsPageShown ? 1 : 0;
}

void QuenraSurface::sizeChosen()
{
    const int id = sizeBox.getSelectedId();
    if (id <= 0 || ! onScaleChosen)
        return;

    onScaleChosen (id == 6 ? fitScreenScale : 0.7f + 0.15f * (float) (id - 1));
}

void QuenraSurface::clearSample()
{
    (spaceViewShown ? processor.ambienceSample : processor.colorSample).clear();
    tickCount = 0;  // the next tick takes a fresh snapshot of the store
}

void QuenraSurface::programChosen()
{
    const int id = programBox.getSelectedId();
    if (id > 0)
        processor.loadProgramFromUi (id - 1);
}

void QuenraSurface::stepProgram (int delta)
{
    const int n = processor.getNumPrograms();
    if (n <= 0)
        return;

    const int c = processor.getCurrentProgram();
    processor.loadProgramFromUi (((c + delta) % n + n) % n);
}

void QuenraSurface::ruinClicked()
{
    // The click has already flipped the toggle; the toggle has no attachment, so morph follows here.
    processor.setParameterFromUi ("morph", ruinToggle.getToggleState() ? 1.0f : 0.0f);
    processor.uiSpace.exchange (false);
    processor.uiChop.exchange (false);
    timerCallback();
}

void QuenraSurface::mutateClicked()
{
    processor.mutate();
}

void QuenraSurface::undoClicked()
{
    processor.undoMutate();
}

void QuenraSurface::colourDragStarted()
{
    // The hand takes over from a playing colour gesture.
    processor.gestures.sendCommand (0, GestureCommand::stopPlayback);
}

void QuenraSurface::recordClicked()
{
    const int lane = pageLane();
    processor.setParameterFromUi ("gesturePlay", 1.0f);
    processor.gestures.sendCommand (lane, recordCommandFor (processor.gestures.getLaneStatus (lane)));
}

void QuenraSurface::playClicked()
{
    const int lane = pageLane();
    const auto status = processor.gestures.getLaneStatus (lane);
    processor.setParameterFromUi ("gesturePlay", 1.0f);
    processor.gestures.sendCommand (lane, playCommandFor (status));
}

void QuenraSurface::spaceClicked()
{
    // The shown view decides, not the processor flag, so a press while the view is on screen leaves it.
    const bool entering = ! spaceViewShown;
    processor.uiChop.exchange (false);
    processor.uiSpace.exchange (entering);

    // Leaving never switches the space effects off; entering switches them on only when needed.
    if (entering && processor.rawValue (ParameterSet::spaceMode) < 0.5f)
        processor.setParameterFromUi ("spaceMode", 1.0f);

    timerCallback();
}

void QuenraSurface::libraryClicked()
{
    waveEditor.setVisible (false);
    library.open();
}

void QuenraSurface::editClicked()
{
    waveEditor.open();
}

void QuenraSurface::chopClicked()
{
    const bool entering = ! chopViewShown;
    processor.uiSpace.exchange (false);
    processor.uiChop.exchange (entering);

    // Entering always switches the chop on, even when it already is (one more host gesture).
    if (entering)
        processor.setParameterFromUi ("chopEnabled", 1.0f);

    timerCallback();
}

void QuenraSurface::rhythmChosen()
{
    const int id = rhythmBox.getSelectedId();
    if (id > 0)
        chopGrid.applyPreset (id - 1);
}

void QuenraSurface::compareClicked()
{
    // From B or any solo mode to A, from A to B.
    const int m = processor.monitorMode.load();
    processor.monitorMode.exchange (m != 1 ? 1 : 0);
}

void QuenraSurface::monitorChosen()
{
    const int id = monitorBox.getSelectedId();
    if (id > 0)
        processor.monitorMode.exchange (id == 1 ? 0 : id);
}

void QuenraSurface::macroDragStarted()
{
    processor.gestures.sendCommand (2, GestureCommand::stopPlayback);
}

void QuenraSurface::macroRecordClicked()
{
    processor.setParameterFromUi ("gesturePlay", 1.0f);
    processor.gestures.sendCommand (2, recordCommandFor (processor.gestures.getLaneStatus (2)));
}

void QuenraSurface::macroPlayClicked()
{
    processor.setParameterFromUi ("gesturePlay", 1.0f);
    processor.gestures.sendCommand (2, playCommandFor (processor.gestures.getLaneStatus (2)));
}

juce::String QuenraSurface::knobValueText (int knobIndex, double value)
{
    switch (knobIndex)
    {
        case 5:  return fixedText (value, value < 1.0 ? 2 : 1, " Hz");
        case 6:  return juce::String (juce::roundToInt (value)) + " Hz";
        case 9:  return fixedText (value, 1, " dB");
        case 15: return fixedText (value, 1, " st");
        default: return juce::String (value);
    }
}

juce::String QuenraSurface::grainValueText (int grainIndex, double value)
{
    switch (grainIndex)
    {
        case 0:  return fixedText (value, 1, " ms");
        case 1:  return fixedText (value, 1, " /s");
        case 3:  return fixedText (value, 2, " st");
        case 6:  return fixedText (value, 2, "");
        default: return juce::String (value);
    }
}

double QuenraSurface::valueFromText (const juce::String& text)
{
    // The leading number: a unit typed after it is ignored, text without one reads as 0. The parser
    // also reads "nan" and "inf", which must never reach a parameter: they count as no number.
    const double value = text.getDoubleValue();
    return std::isfinite (value) ? value : 0.0;
}
