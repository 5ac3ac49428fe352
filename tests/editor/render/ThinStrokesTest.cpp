// Thin-stroke coverage measured by what it must conserve: a strip's area per column, a closed
// outline's ink, one coverage per pixel however often a shape passes it, nothing outside the window.

#include "render/ThinStrokes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
/** Adds every handed-over coverage (0..1) into a grid, so a pixel handed over twice shows. */
struct Recorder
{
    juce::Rectangle<int> area;
    std::vector<float> sum = std::vector<float> ((size_t) area.getWidth() * (size_t) area.getHeight());
    int row = 0, outside = 0;

    void setRow (int y) noexcept { row = y; }

    void blendFour (int x, std::uint32_t alphas, int count) noexcept
    {
        for (int i = 0; i < count; ++i, alphas >>= 8)
        {
            const auto alpha = alphas & 0xff;
            if (! area.contains (x + i, row))
            {
                outside += alpha != 0 ? 1 : 0;
                continue;
            }
            at (x + i, row) += (float) alpha / 255.0f;
        }
    }

    float& at (int x, int y) { return sum[(size_t) (y - area.getY()) * (size_t) area.getWidth() + (size_t) (x - area.getX())]; }

    float total() const
    {
        double t = 0.0;
        for (float v : sum)
            t += v;
        return (float) t;
    }

    float largest() const
    {
        float m = 0.0f;
        for (float v : sum)
            m = std::max (m, v);
        return m;
    }
};

struct Line
{
    const char* name;
    float degrees;   // from the x axis
    float width;
};

/** A strip covers width / cos (angle) of each column it crosses whole: the exact area, summed
    down a column. Drawn out and back as a closed polyline, so each pixel is passed twice. */
TEST (ThinStrokes, AStripCoversItsAreaInEachColumn)
{
    const Line lines[] = {
        { "level, hairline", 0.0f, 0.6f },
        { "level", 0.0f, 1.06f },
        { "30 degrees", 30.0f, 1.06f },
        { "45 degrees, wide", 45.0f, 1.87f },
        { "60 degrees, thin", 60.0f, 0.9f },
        { "near level", 1.5f, 1.2f },
    };
    for (const auto& line : lines)
    {
        const float a = juce::degreesToRadians (line.degrees);
        const float cx = 40.3f, cy = 40.7f, half = 30.0f;
        const float xs[] = { cx - half * std::cos (a), cx + half * std::cos (a) };
        const float ys[] = { cy - half * std::sin (a), cy + half * std::sin (a) };

        ThinStrokes strokes;
        strokes.setWindow ({ 0, 0, 81, 81 });
        strokes.cover (xs, ys, 2, line.width);
        Recorder r { { 0, 0, 81, 81 } };
        strokes.flush (r);

        const float expected = line.width / std::cos (a);
        // Columns the strip crosses whole, clear of its ends.
        const int firstColumn = (int) std::ceil (cx - half * std::cos (a) + 3.0f), lastColumn = (int) (cx + half * std::cos (a) - 3.0f);
        ASSERT_LT (firstColumn, lastColumn);
        for (int x = firstColumn; x <= lastColumn; ++x)
        {
            float column = 0.0f;
            for (int y = 0; y < 81; ++y)
                column += r.at (x, y);
            EXPECT_NEAR (column, expected, 0.02f * expected + 2.0f / 255.0f) << line.name << ", column " << x;
        }
        EXPECT_LE (r.largest(), 1.0f) << line.name;
        EXPECT_EQ (r.outside, 0) << line.name;
    }
}

/** A closed square outline takes perimeter x width of ink, whatever its position in the pixels;
    the corners' round joints take a little less than mitred ones would. */
TEST (ThinStrokes, AClosedOutlineTakesItsPerimeterTimesWidth)
{
    for (const auto origin : { juce::Point<float> { 10.0f, 10.0f }, juce::Point<float> { 10.37f, 11.81f } })
        for (float width : { 0.8f, 1.5f, 2.2f })
        {
            const float side = 40.0f;
            const float xs[] = { origin.x, origin.x + side, origin.x + side, origin.x };
            const float ys[] = { origin.y, origin.y, origin.y + side, origin.y + side };
            ThinStrokes strokes;
            strokes.setWindow ({ 0, 0, 64, 64 });
            strokes.cover (xs, ys, 4, width);
            Recorder r { { 0, 0, 64, 64 } };
            strokes.flush (r);
            const float mitred = 4.0f * side * width;
            EXPECT_NEAR (r.total(), mitred, 0.01f * mitred) << "width " << width << " at " << origin.toString();
            EXPECT_LE (r.largest(), 1.0f);
        }
}

/** Only the window's pixels are handed over, with the window's pixel coordinates, and a flush
    leaves nothing behind for the next shape. */
TEST (ThinStrokes, StaysInItsWindowAndStartsEachShapeClean)
{
    const juce::Rectangle<int> window { 13, 7, 30, 21 };
    const float xs[] = { 0.0f, 60.0f, 60.0f, 0.0f };
    const float ys[] = { 20.2f, 20.2f, 21.5f, 21.5f };   // crosses the window from edge to edge

    ThinStrokes strokes;
    strokes.setWindow (window);
    strokes.cover (xs, ys, 4, 1.2f);
    Recorder first { window };
    strokes.flush (first);
    EXPECT_EQ (first.outside, 0);
    EXPECT_GT (first.total(), 2.0f * 1.2f * 25.0f);

    Recorder second { window };
    strokes.flush (second);
    EXPECT_EQ (second.total(), 0.0f);
}
/** A point that is not finite leaves out the two pieces that meet it and nothing else: the rest
    of the outline is drawn as the open path it leaves. */
TEST (ThinStrokes, PiecesWithAnEndThatIsNotFiniteAreLeftOut)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const float bad : { nan, inf, -inf })
    {
        // A square's outline with its fourth corner replaced: the sides from the third corner to
        // it and from it back to the first are left out.
        const float xs[] = { 10.0f, 50.0f, 50.0f, bad };
        const float ys[] = { 10.0f, 10.0f, 50.0f, 50.0f };
        ThinStrokes strokes;
        strokes.setWindow ({ 0, 0, 64, 64 });
        strokes.cover (xs, ys, 4, 1.5f);
        Recorder r { { 0, 0, 64, 64 } };
        strokes.flush (r);
        EXPECT_EQ (r.outside, 0);
        EXPECT_NEAR (r.total(), 2.0f * 40.0f * 1.5f, 0.05f * 2.0f * 40.0f * 1.5f) << bad;
        EXPECT_LE (r.largest(), 1.0f);
        EXPECT_EQ (r.at (10, 30), 0.0f) << "the closing side is not drawn, " << bad;
        EXPECT_EQ (r.at (30, 50), 0.0f) << "the side to the bad point is not drawn, " << bad;
    }
}
} // namespace
