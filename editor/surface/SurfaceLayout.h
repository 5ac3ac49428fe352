#pragma once

#include <juce_graphics/juce_graphics.h>

/** The areas of the design space (in design units) that the surface draws and takes drags in
    itself; the painter, the repaint regions and the mouse handlers read them from here. The
    children's bounds are the tables of QuenraSurfaceLayout.cpp. */
namespace surfaceLayout
{
/** The sample's waveform strip of layout A, dragged to set the layer's (or the ambience's) start. */
inline const juce::Rectangle<int> sampleStrip { 32, 407, 382, 37 };

/** The grain field of the GRAINS page, dragged to set the grains' position. */
inline const juce::Rectangle<int> grainField { 32, 220, 1120, 246 };
} // namespace surfaceLayout
