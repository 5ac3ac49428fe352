#pragma once

#include "render/GradientRamp.h"
#include "render/ThinStrokes.h"

/** Blends the shape in `strokes` (then cleared) into an RGB or ARGB bitmap with the ramp's
    current colours, in the framework's integer formula for a gradient fill with an extra alpha:
    the same pixels PixelARGB::blend gives, four at a time. */
void blendCoverage (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp);
