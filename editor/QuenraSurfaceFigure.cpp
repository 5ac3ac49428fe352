/*
 * Entry points for drawing the surface's figure and waveform; both have empty bodies as written.
 */
#include "QuenraSurface.h"

void QuenraSurface::paintFigure (juce::Graphics&) {}
void QuenraSurface::paintWave (juce::Graphics&, juce::Rectangle<float>, bool) {}
