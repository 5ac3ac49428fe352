// Every instruction set's coverage and blend passes against the plain scalar reference
// (support/CoverageReference.h): the same coverage bytes and the same pixels, shape by shape, in
// both target formats. A level the processor lacks is skipped, and says so.

#include "render/CoverageBlend.h"
#include "render/ThinStrokes.h"
#include "simd/SimdLevel.h"
#include "support/CoverageReference.h"
#include "support/SimdLevelTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Polylines = std::vector<std::vector<juce::Point<float>>>;

// One test case: each polyline in `lines` goes to the same ThinStrokes with the one `width`, and
// all of them are flushed together, clipped to `window`.
struct Shape
{
    const char* name;
    juce::Rectangle<int> window;
    Polylines lines;
    float width;
};

// Spaces `points` evenly in angle and scales each radius by 0.8 plus 0.4 times a random float, so
// the radius stays between 0.8 and 1.2 times `radius`. The fixed `seed` gives the same ring on
// every run and to both passes. The first point is not repeated at the end.
std::vector<juce::Point<float>> wobblyRing (juce::Point<float> centre, float radius, int points, std::int64_t seed)
{
    juce::Random random (seed);
    std::vector<juce::Point<float>> ring;
    for (int i = 0; i < points; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / (float) points;
        const float r = radius * (0.8f + 0.4f * random.nextFloat());
        ring.push_back (centre + juce::Point<float> (std::cos (a), std::sin (a)) * r);
    }
    return ring;
}

// The cases cover a window offset inside the 160 by 120 backdrop, two polylines in one shape,
// axis-aligned and steep lines, a zero-length piece, and a polyline running far outside a small
// window.
std::vector<Shape> shapes()
{
    return {
        { "a thin wobbly ring", { 0, 0, 160, 120 }, { wobblyRing ({ 80.3f, 60.6f }, 45.0f, 97, 1) }, 1.06f },
        { "a wide wobbly ring", { 0, 0, 160, 120 }, { wobblyRing ({ 80.3f, 60.6f }, 45.0f, 61, 2) }, 2.7f },
        { "a hairline ring through a window that starts inside the picture", { 37, 21, 101, 93 },
          { wobblyRing ({ 80.0f, 60.0f }, 50.0f, 130, 3) }, 0.6f },
        { "rings overlapping as one shape", { 0, 0, 160, 120 },
          { wobblyRing ({ 60.2f, 50.1f }, 30.0f, 40, 4), wobblyRing ({ 90.7f, 70.4f }, 35.0f, 53, 5) }, 1.3f },
        { "level, upright and steep lines", { 0, 0, 160, 120 },
          { { { 10.0f, 20.5f }, { 150.0f, 20.5f } }, { { 30.25f, 5.0f }, { 30.25f, 115.0f } },
            { { 50.0f, 5.0f }, { 57.0f, 114.0f } }, { { 5.0f, 100.0f }, { 155.0f, 93.0f } } }, 1.0f },
        { "short pieces, points and pieces past the window", { 0, 0, 61, 47 },
          { { { 10.0f, 10.0f }, { 10.0f, 10.0f } }, { { 20.0f, 20.0f }, { 20.6f, 20.3f }, { 21.0f, 19.0f } },
            { { -30.0f, 10.0f }, { 90.0f, 40.0f }, { 30.0f, -20.0f } } }, 1.8f },
    };
}

/** Keeps the handed-over coverages, one byte a pixel of the window. */
struct CoverageRecorder
{
    coverageReference::Coverage coverage;
    int row = 0;

    void setRow (int y) noexcept { row = y; }

    // `alphas` packs up to four coverage bytes, lowest byte first for pixel x, and `count` says
    // how many are valid. The index is relative to the window and uses the row from the last
    // setRow. Example: window (37, 21) of width 101, row 25, x 40, i 1 gives (25-21)*101 + (41-37)
    // = 408.
    void blendFour (int x, std::uint32_t alphas, int count) noexcept
    {
        const auto& w = coverage.window;
        for (int i = 0; i < count; ++i, alphas >>= 8)
            coverage.bytes[(size_t) (row - w.getY()) * (size_t) w.getWidth() + (size_t) (x + i - w.getX())] = (std::uint8_t) (alphas & 0xff);
    }
};

// Splits each polyline into separate x and y arrays, which is the form cover takes.
void coverShape (ThinStrokes& strokes, const Shape& shape)
{
    strokes.setWindow (shape.window);
    for (const auto& line : shape.lines)
    {
        std::vector<float> xs, ys;
        for (auto p : line)
        {
            xs.push_back (p.x);
            ys.push_back (p.y);
        }
        strokes.cover (xs.data(), ys.data(), (int) xs.size(), shape.width);
    }
}

/** A picture under the strokes with colour and alpha that vary, so that every channel's blend shows. */
juce::Image backdrop (juce::Image::PixelFormat format)
{
    juce::Image image (format, 160, 120, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x80203040), 0.0f, 0.0f, juce::Colour (0xfff0e0a0), 160.0f, 120.0f, false));
    g.fillRect (0, 0, 160, 100);
    return image;
}

// Counts exact pixel mismatches, with no tolerance, over a's size. Callers pass images built at
// the same size.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

class EveryPass : public SimdLevelTest {};
} // namespace

// Compares every coverage byte in the window with the scalar reference.
TEST_P (EveryPass, CoversAsThePlainReference)
{
    for (const auto& shape : shapes())
    {
        ThinStrokes strokes;
        coverShape (strokes, shape);
        CoverageRecorder recorder { coverageReference::Coverage { shape.window } };
        strokes.flush (recorder);
        // Reference bytes cover the same window, so the two byte vectors have the same length and
        // index alike.
        const auto reference = coverageReference::cover (shape.window, shape.lines, shape.width);
        int differing = 0, covered = 0;
        for (size_t i = 0; i < reference.bytes.size(); ++i)
        {
            differing += recorder.coverage.bytes[i] != reference.bytes[i] ? 1 : 0;
            covered += reference.bytes[i] != 0 ? 1 : 0;
        }
        EXPECT_EQ (differing, 0) << shape.name;
        // Requires more than 20 covered pixels, so a shape that covers nothing cannot pass by
        // matching an empty reference.
        EXPECT_GT (covered, 20) << shape.name;
    }
}

TEST_P (EveryPass, BlendsAsThePlainReference)
{
    juce::ColourGradient gradient (juce::Colour (0xad486cff), 20.0f, 110.0f, juce::Colour (0xdba9baff), 140.0f, 10.0f, false);
    gradient.addColour (0.38, juce::Colour (0xd1f2f0e6));
    gradient.addColour (0.68, juce::Colour (0x9eff3b6b));
    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
        for (const auto& shape : shapes())
        {
            // The ramp is rebuilt for each shape and format, so neither blend can see state left
            // by an earlier case.
            GradientRamp ramp;
            ramp.prepare (gradient, juce::AffineTransform::scale (1.3f).translated (-8.0f, -3.4f));
            ramp.useColours (gradient);

            auto passed = backdrop (format);
            ThinStrokes strokes;
            coverShape (strokes, shape);
            {
                // The bitmap access is scoped so it is released before the image is read for
                // comparison.
                juce::Image::BitmapData pixels (passed, juce::Image::BitmapData::readWrite);
                blendCoverage (strokes, pixels, ramp);
            }
            auto reference = backdrop (format);
            // The reference path blends the plain reference coverage into its own fresh backdrop
            // with the same ramp.
            coverageReference::blend (coverageReference::cover (shape.window, shape.lines, shape.width), reference, ramp);
            EXPECT_EQ (differingPixels (passed, reference), 0) << shape.name << (format == juce::Image::RGB ? ", RGB" : ", ARGB");
            // More than 20 pixels must differ from an untouched backdrop, so a blend that drew
            // nothing would fail.
            EXPECT_GT (differingPixels (passed, backdrop (format)), 20) << shape.name;
        }
}

// Runs both tests once for each listed level, with levelName naming each instance.
INSTANTIATE_TEST_SUITE_P (Levels, EveryPass,
                          ::testing::Values (simd::Level::baseline, simd::Level::avx2),
                          SimdLevelTest::levelName);
