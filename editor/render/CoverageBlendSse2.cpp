// The coverage blend in the baseline instruction set (SSE2 on x86-64).
#include "render/CoverageBlendKernel.h"

void coverageBlendDetail::blendArgbBaseline (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    blendWith<juce::PixelARGB> (strokes, pixels, ramp);
}

void coverageBlendDetail::blendRgbBaseline (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    blendWith<juce::PixelRGB> (strokes, pixels, ramp);
}
