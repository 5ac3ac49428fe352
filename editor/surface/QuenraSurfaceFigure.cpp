#include "surface/QuenraSurface.h"

void QuenraSurface::paintFigure (juce::Graphics& g)
{
    painter.paintFigure (g, paintFrame());
}

void QuenraSurface::paintWave (juce::Graphics& g, juce::Rectangle<float> area, bool grainField)
{
    painter.paintWave (g, paintFrame(), area, grainField);
}
