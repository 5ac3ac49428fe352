#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws a picture made at the device scale back pixel for pixel. The context's scale and its
    inverse multiply to a hair off 1, and a filtered draw interpolates each span from its own start,
    so a repaint clipped elsewhere would round some pixels differently; the nearest pixel is the
    same from every span. Only the part the clip's bounds reach within the picture is drawn. */
void blitPixelForPixel (juce::Graphics& g, const juce::Image& picture, const juce::AffineTransform& toUnits);

/** Copies `area` of one picture into another of the same pixel format at `to`, row by row. */
void copyPixels (juce::Image from, juce::Rectangle<int> area, juce::Image& into, juce::Point<int> to);

/** Blends `area` of a premultiplied ARGB picture over an RGB one at `to`, the framework's blend
    of an unscaled image drawn at full opacity, without its edge table. */
void blendPixelsOver (juce::Image from, juce::Rectangle<int> area, juce::Image& into, juce::Point<int> to);
