#pragma once

#include "render/GradientRamp.h"
#include "render/ThinStrokes.h"

#include <juce_graphics/juce_graphics.h>
#include <functional>
#include <vector>

/** Thin gradient strokes of closed polylines blended into an opaque picture of their area at the
    device scale, over a backdrop drawn once, and copied back pixel for pixel: the library's turning
    rings, which the framework's stroker would outline and scan again on every frame, and which
    would otherwise be blended twice (into a transparent picture, then onto the window). The
    picture depends only on the backdrop, the polylines, the gradient and the scale, never on the
    clip. Buffers are kept from paint to paint. */
class RingPicture
{
public:
    using Backdrop = std::function<void (juce::Graphics&)>;

    /** Starts a picture of `areaInUnits` for a context that maps a unit to `scale` pixels from a
        whole-pixel origin, holding what `paintBackdrop` draws in units. The backdrop must be opaque
        over the area and the same from frame to frame: it is drawn again only when the area or the
        scale change. The polylines added until paint() share `gradient`. */
    void begin (juce::Rectangle<int> areaInUnits, float scale, const juce::ColourGradient& gradient,
                const Backdrop& paintBackdrop);

    /** A closed polyline in units (the edge back to the first point is implied), `width` units wide. */
    void add (const float* xs, const float* ys, int count, float width);

    /** Draws the picture at its place in units. */
    void paint (juce::Graphics& g) const;

private:
    void drawBackdrop (const Backdrop& paintBackdrop);

    juce::Image backdrop, picture;
    juce::Rectangle<int> pixels;
    float scale = 1.0f;
    bool backdropValid = false;
    juce::AffineTransform toPixels;
    ThinStrokes strokes;
    GradientRamp ramp;
    std::vector<float> pixelX, pixelY;
};
