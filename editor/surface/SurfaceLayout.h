#pragma once

#include <juce_graphics/juce_graphics.h>

/** The areas of the design space that the surface draws and takes drags in itself; the painter,
    the repaint regions and the mouse handlers read them from here. The children's bounds are the
    tables of QuenraSurfaceLayout.cpp. */
namespace surfaceLayout
{
/** A rectangle in design units. */
struct Box
{
    int x, y, width, height;

    constexpr int right() const noexcept { return x + width; }
    constexpr bool contains (int px, int py) const noexcept { return px >= x && py >= y && px < right() && py < y + height; }
    juce::Rectangle<int> toRectangle() const noexcept { return { x, y, width, height }; }
};

/** The sample's waveform strip of layout A, dragged to set the layer's (or the ambience's) start. */
constexpr Box sampleStrip { 32, 407, 382, 37 };

/** The grain field of the GRAINS page, dragged to set the grains' position. */
constexpr Box grainField { 32, 220, 1120, 246 };
} // namespace surfaceLayout
