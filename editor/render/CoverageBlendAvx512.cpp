// The coverage blend with two blocks in one AVX-512 register (this source is compiled with
// AVX-512 F, BW and VL).
#include "render/CoverageBlendKernel.h"

#if KORVEL_SIMD_X86
void coverageBlendDetail::blendArgbPaired (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    flushForReading<PairedArgbBlender> (strokes, pixels, ramp);
}

void coverageBlendDetail::blendRgbPaired (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    flushForReading<PairedRgbBlender> (strokes, pixels, ramp);
}
#endif
