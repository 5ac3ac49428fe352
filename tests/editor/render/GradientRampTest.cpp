// The ramp's four-pixel colour reads of every instruction set against its one-pixel read, which
// follows the framework's gradient fill: every lane must give that pixel's colour, before, along
// and past the gradient.
// And its cache of tables: a shape named from frame to frame always draws with its own colours.

#include "render/GradientRamp.h"
#include "support/SimdLevelTest.h"

#include <gtest/gtest.h>

#include <memory>

// The four-pixel reads exist only on x86-64.
#if KORVEL_SIMD_X86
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

/** The reads of one instruction set: the baseline's, or the wide passes' (AVX2). */
class GradientRampReads : public SimdLevelTest {};
} // namespace

TEST_P (GradientRampReads, FourPixelReadsGiveEachPixelsColour)
{
    const auto readFour = simd::choose (GradientRamp::fourReads);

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
        EXPECT_EQ (ramp.reading() == GradientRamp::Read::withinEight, c.permuted) << c.name;

        int mismatches = 0;
        for (int y = 0; y < 520; y += 7)
        {
            ramp.setY (y);
            // From well before the gradient's start to well past its end, at every alignment.
            for (int x = -40; x < 700; ++x)
            {
                juce::uint32 four[4];
                readFour (ramp, x, four);
                for (int i = 0; i < 4; ++i)
                    mismatches += four[i] != ramp.colourAt (x + i).getNativeARGB() ? 1 : 0;
            }
        }
        EXPECT_EQ (mismatches, 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, GradientRampReads, ::testing::Values (simd::Level::baseline, simd::Level::avx2),
                          SimdLevelTest::levelName);
#endif

// A shape named frame after frame is first looked for in the slot it used last; that slot may
// since hold other colours, or be shared. Whatever the hint, the table must be the shape's own.
TEST (GradientRamp, NamedShapesDrawWithTheirOwnColours)
{
    // The reference is a ramp that only ever sees the one colour set, so no cache can stand in it.
    auto reference = std::make_unique<GradientRamp>();
    GradientRamp named;
    auto gradientFor = [] (int shape, int frame)
    {
        // Frame 1 changes every third shape; frame 2 gives all two sets (shapes in turn share);
        // frame 3 is frame 0 again, after frame 2's sets pushed some of its slots out.
        const int set = frame == 2 ? shape % 9 > 2 : frame == 1 && shape % 3 == 0 ? shape + 100 : shape;
        const auto c1 = juce::Colour::fromHSV ((float) (set % 97) / 97.0f, 0.7f, 0.9f, 0.8f);
        juce::ColourGradient g (c1, { 10.0f, 5.0f }, juce::Colour (0xff202830), { 210.0f, 45.0f }, false);
        g.addColour (0.4, c1.withRotatedHue (0.3f));
        return g;
    };
    const auto geometry = gradientFor (0, 0);
    named.prepare (geometry, {});
    for (int frame = 0; frame < 4; ++frame)
    {
        for (int shape = 0; shape < 56; ++shape)
        {
            const auto g = gradientFor (shape, frame);
            named.useColours (g, shape);
            reference = std::make_unique<GradientRamp>();
            reference->prepare (geometry, {});
            reference->useColours (g);
            named.setY (20);
            reference->setY (20);
            for (int x : { -8, 0, 37, 101, 180, 230 })
                ASSERT_EQ (named.colourAt (x).getNativeARGB(), reference->colourAt (x).getNativeARGB())
                    << "frame " << frame << ", shape " << shape << ", x " << x;
        }
        // Sets nobody names take slots too, so some shapes find theirs given away.
        for (int extra = 0; extra < 40; ++extra)
            named.useColours (gradientFor (500 + extra + 40 * frame, 0));
    }
}
