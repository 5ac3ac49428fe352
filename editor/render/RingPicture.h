#pragma once

#include "render/GradientRamp.h"
#include "render/ThinStrokes.h"

#include <juce_graphics/juce_graphics.h>
#include <vector>

/** Thin gradient strokes of closed polylines drawn into a transparent picture of their area at
    the device scale and drawn back pixel for pixel: the library's turning rings, which the
    framework's stroker would outline and scan again on every frame. The picture depends only on
    the polylines, the gradient and the scale, never on the clip. Buffers are kept from paint to
    paint. */
class RingPicture
{
public:
    /** Starts a picture of `areaInUnits` for a context that maps a unit to `scale` pixels from a
        whole-pixel origin; the polylines added until paint() share `gradient`. */
    void begin (juce::Rectangle<int> areaInUnits, float scale, const juce::ColourGradient& gradient);

    /** A closed polyline in units (the edge back to the first point is implied), `width` units wide. */
    void add (const float* xs, const float* ys, int count, float width);

    /** Draws the picture at its place in units. */
    void paint (juce::Graphics& g) const;

private:
    juce::Image picture;
    juce::Rectangle<int> pixels;
    float scale = 1.0f;
    juce::AffineTransform toPixels;
    ThinStrokes strokes;
    GradientRamp ramp;
    std::vector<float> pixelX, pixelY;
};
