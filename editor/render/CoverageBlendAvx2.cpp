// The coverage blend in AVX2 (this source is compiled with -mavx2).
#include "render/CoverageBlendKernel.h"

#if KORVEL_SIMD_X86
void coverageBlendDetail::blendArgbWide (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    flushForReading<WideArgbBlender> (strokes, pixels, ramp);
}

void coverageBlendDetail::blendRgbWide (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    flushForReading<WideRgbBlender> (strokes, pixels, ramp);
}
#endif
