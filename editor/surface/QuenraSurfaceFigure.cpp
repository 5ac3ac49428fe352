#include "surface/QuenraSurface.h"

surfacePaint::FigureInputs QuenraSurface::liveFigure() const
{
    surfacePaint::FigureInputs in;
    in.colour = colorLevel;
    in.space = spaceLevel;
    in.morph = morphLevel;
    in.envelope = envelopeLevel;
    in.phase = animationPhase;
    in.prism = (float) knobs[1].getValue();
    in.fracture = (float) knobs[12].getValue();
    in.reverbLevel = (float) spaceKnobs[0].getValue();
    in.echoLevel = (float) spaceKnobs[1].getValue();
    in.chop = chopViewShown;
    in.flash = chopFlashLevel;
    in.code = shownChopCode;
    return in;
}

void QuenraSurface::holdFigure (bool seen)
{
    // Unseen or on the GRAINS page (no figure), nothing is held: the first paint that shows the
    // figure draws the live one.
    if (seen && ! (grainsPageShown && ! spaceViewShown))
        figureHold.update (liveFigure(), painter.lastPaintScale());
    else
        figureHold.forget();
}

void QuenraSurface::paintFigure (juce::Graphics& g)
{
    painter.paintFigure (g, paintFrame());
}

void QuenraSurface::paintWave (juce::Graphics& g, juce::Rectangle<float> area, bool grainField)
{
    painter.paintWave (g, paintFrame(), area, grainField);
}
