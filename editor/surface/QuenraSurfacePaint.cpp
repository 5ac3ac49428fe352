/*
 * Gathers everything the painter needs into one fresh SurfaceFrame on every paint call, then hands
 * it to the painter. The frame draws on view flags, toggle states, meters, snapshots, raw
 * processor parameters and gesture lane status.
 */
#include "surface/QuenraSurface.h"

SurfaceFrame QuenraSurface::paintFrame() const
{
    using P = ParameterSet::Index;
    SurfaceFrame f;
    f.palette = look.palette;
    f.dark = look.darkMode;
    f.space = spaceViewShown;
    f.chop = chopViewShown;
    // The grains layout counts only outside the space view, matching the branch in resized.
    f.grains = grainsPageShown && ! spaceViewShown;

    f.status.hold = holdToggle.getToggleState();
    f.status.midiChord = midiToggle.getToggleState();
    f.status.heldNotes = processor.heldNoteCount.load();
    f.status.space = spaceViewShown;
    f.status.chop = chopViewShown;
    f.status.cutFx = cutFxToggle.getToggleState();
    f.status.dark = look.darkMode;

    f.inputMeter = inputMeter;
    f.outputMeter = outputMeter;
    f.frameCount = shownFrameCount;
    f.colorCycle = colorCycle.data();
    f.chopStep = shownChopStep;
    f.chopCode = shownChopCode;

    // A held figure is drawn instead of the live one, and only then do the held x and y arrays
    // replace the defaults.
    f.figure = figureHold.isHeld() ? figureHold.shown() : liveFigure();
    if (figureHold.isHeld())
    {
        f.figureXs = figureHold.shownXs();
        f.figureYs = figureHold.shownYs();
    }

    // Points at snapshots owned by the surface, so the frame must not outlive this paint call.
    f.sample = &sampleSnap;
    f.grainDisplay = &grainSnap;
    // Switch parameters read as on above 0.5.
    f.sampleSource = processor.rawValue (P::granSource) > 0.5f;
    f.grainEnabled = processor.rawValue (P::granEnabled) > 0.5f;
    f.grainPosition = processor.rawValue (P::grainPosition);
    f.spaceStart = processor.rawValue (P::spaceStart);
    f.layerPosition = processor.rawValue (P::layerPosition);
    f.grainSizeMs = (float) grainKnobs[0].getValue();
    f.lane0 = processor.gestures.getLaneStatus (0);
    f.lane1 = processor.gestures.getLaneStatus (1);
    f.codeColour = chopCodeColour;
    return f;
}

void QuenraSurface::paint (juce::Graphics& g)
{
    // The studio's card is painted over the surface right after it.
    painter.paint (g, paintFrame(), hiddenByPanel());
}

void QuenraSurface::paintGrainsPage (juce::Graphics& g)
{
    painter.paintGrainsPage (g, paintFrame());
}
