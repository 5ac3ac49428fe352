// The coverage blend's RGB pass with SSSE3's byte shuffles (this source is compiled with -mssse3).
#include "render/CoverageBlendKernel.h"

#if KORVEL_SIMD_X86
void coverageBlendDetail::blendRgbShuffled (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    jassert (pixels.pixelStride == 3);
    ShuffledRgbBlender blender { { pixels, ramp } };
    strokes.flush (blender);
}
#endif
