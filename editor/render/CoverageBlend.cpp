#include "render/CoverageBlend.h"
#include "render/CoverageBlendPasses.h"

// The blend itself is the pass of the current instruction set (render/CoverageBlendPasses.h).

void blendCoverage (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    using namespace coverageBlendDetail;
    if (pixels.pixelFormat == juce::Image::ARGB)
        simd::choose (argbPasses) (strokes, pixels, ramp);
    else if (pixels.pixelFormat == juce::Image::RGB)
        simd::choose (rgbPasses) (strokes, pixels, ramp);
}
