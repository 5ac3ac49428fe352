// The ramp's four-pixel colour reads against its one-pixel read, which follows the framework's
// gradient fill: every lane must give that pixel's colour, before, along and past the gradient.

#include "render/GradientRamp.h"
#include "render/SimdLevel.h"

#include <gtest/gtest.h>

// The four-pixel reads exist only with the wider passes.
#if KORVEL_SIMD_PASSES
namespace
{
struct Case
{
    const char* name;
    juce::Point<float> from, to;
    float scale;
    bool permuted;   // whether the four are expected within one read of eight
};

juce::ColourGradient gradientOf (const Case& c)
{
    juce::ColourGradient g (juce::Colour (0xad486cff), c.from, juce::Colour (0xdba9baff), c.to, false);
    g.addColour (0.38, juce::Colour (0xd1f2f0e6));
    g.addColour (0.68, juce::Colour (0x9eff3b6b));
    return g;
}
} // namespace

TEST (GradientRamp, FourPixelReadsGiveEachPixelsColour)
{
    if (simdLevel::detected() < simdLevel::Level::avx2)
        GTEST_SKIP() << "no AVX2 on this processor";

    const Case cases[] = {
        { "the chop view's rising diagonal", { 521.0f, 456.0f }, { 794.0f, 204.0f }, 1.3f, true },
        { "the same at 85 %", { 521.0f, 456.0f }, { 794.0f, 204.0f }, 0.85f, true },
        { "falling to the right", { 546.0f, 204.0f }, { 766.0f, 469.0f }, 1.3f, true },
        { "short and steep across x: too many entries a pixel", { 600.0f, 300.0f }, { 640.0f, 310.0f }, 0.7f, false },
        { "right to left", { 794.0f, 204.0f }, { 521.0f, 456.0f }, 1.3f, false },
        { "level", { 500.0f, 300.0f }, { 800.0f, 300.0f }, 1.3f, true },
        { "upright", { 650.0f, 200.0f }, { 650.0f, 480.0f }, 1.0f, false },
    };
    for (const auto& c : cases)
    {
        GradientRamp ramp;
        const auto gradient = gradientOf (c);
        ramp.prepare (gradient, juce::AffineTransform::scale (c.scale).translated (-310.0f, -120.3f));
        ramp.useColours (gradient);
        EXPECT_EQ (ramp.readsFourWithinEight(), c.permuted) << c.name;

        int mismatches = 0;
        for (int y = 0; y < 520; y += 7)
        {
            ramp.setY (y);
            // From well before the gradient's start to well past its end, at every alignment.
            for (int x = -40; x < 700; ++x)
            {
                alignas (16) juce::uint32 four[4];
                _mm_store_si128 (reinterpret_cast<__m128i*> (four), ramp.coloursAt4Wide (x));
                for (int i = 0; i < 4; ++i)
                    mismatches += four[i] != ramp.colourAt (x + i).getNativeARGB() ? 1 : 0;
            }
        }
        EXPECT_EQ (mismatches, 0) << c.name;
    }
}
#endif
