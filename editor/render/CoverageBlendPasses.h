#pragma once

#include "render/GradientRamp.h"
#include "render/ThinStrokes.h"
#include "simd/SimdLevel.h"

/** The coverage blend's passes, one per instruction set and pixel format, each in a source of its
    own (render/CoverageBlendKernel.h is their common code). Every pass gives the pixels of the
    plain reference (coverageReference::blend in tests/support/CoverageReference.h). */
namespace coverageBlendDetail
{
using BlendPass = void (*) (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp);

void blendArgbBaseline (ThinStrokes&, const juce::Image::BitmapData&, GradientRamp&);
void blendRgbBaseline (ThinStrokes&, const juce::Image::BitmapData&, GradientRamp&);
#if KORVEL_SIMD_X86
void blendArgbWide (ThinStrokes&, const juce::Image::BitmapData&, GradientRamp&);
void blendRgbWide (ThinStrokes&, const juce::Image::BitmapData&, GradientRamp&);
#endif

inline constexpr BlendPass argbPasses[simd::numLevels] = { blendArgbBaseline, KORVEL_X86_PASS (blendArgbWide) };
inline constexpr BlendPass rgbPasses[simd::numLevels] = { blendRgbBaseline, KORVEL_X86_PASS (blendRgbWide) };
} // namespace coverageBlendDetail
