#include "StrokeRasteriser.h"

#include <cmath>
#include <cstring>


namespace
{
int ceilOf (float v) noexcept   // v >= 0
{
    const int i = (int) v;
    return (float) i < v ? i + 1 : i;
}

// a or b without a branch.
float pick (bool first, float a, float b) noexcept
{
    std::uint32_t ua, ub;
    std::memcpy (&ua, &a, 4);
    std::memcpy (&ub, &b, 4);
    const std::uint32_t mask = 0u - (std::uint32_t) first;
    const std::uint32_t r = (ua & mask) | (ub & ~mask);
    float out;
    std::memcpy (&out, &r, 4);
    return out;
}

void markBlocks (std::uint64_t* rowMarks, int firstBlock, int lastBlock) noexcept
{
    for (int block = firstBlock; block <= lastBlock; ++block)
        rowMarks[block >> 6] |= std::uint64_t (1) << (block & 63);
}

struct Discard
{
    void setRow (int) noexcept {}
    void blend (int, int) noexcept {}
    void blendRun (int, int, int) noexcept {}
    void blendBlock (int, const int*) noexcept {}
};
} // namespace

void StrokeRasteriser::setWindow (juce::Rectangle<int> newWindow)
{
    if (lastRow >= firstRow)
    {
        Discard discard;
        sweep (discard);
    }

    window = newWindow.withWidth (juce::jmax (0, newWindow.getWidth())).withHeight (juce::jmax (0, newWindow.getHeight()));
    // Room for the three cells past the right edge that an edge at the very edge writes into.
    stride = (window.getWidth() + 3 + blockSize - 1) / blockSize * blockSize;
    maskWords = (stride / blockSize + 63) / 64;

    // Everything outside a pending sweep is zero, so growing keeps the buffers clean.
    const auto cellCount = (size_t) stride * (size_t) window.getHeight();
    if (cells.size() < cellCount)
        cells.resize (cellCount, 0.0f);
    const auto markCount = (size_t) maskWords * (size_t) window.getHeight();
    if (marks.size() < markCount)
        marks.resize (markCount, 0);
}

void StrokeRasteriser::addPolygon (const float* xs, const float* ys, int count) noexcept
{
    if (count < 2 || window.isEmpty())
        return;
    const float ox = (float) window.getX(), oy = (float) window.getY();
    float px = xs[count - 1] - ox, py = ys[count - 1] - oy;
    for (int i = 0; i < count; ++i)
    {
        const float x = xs[i] - ox, y = ys[i] - oy;
        addWindowEdge (px, py, x, y);
        px = x;
        py = y;
    }
}

void StrokeRasteriser::addWindowEdge (float x0, float y0, float x1, float y1) noexcept
{
    if (y0 == y1 || ! (std::isfinite (x0) && std::isfinite (y0) && std::isfinite (x1) && std::isfinite (y1)))
        return;
    const float right = (float) window.getWidth();
    const float bottom = (float) window.getHeight();
    if ((y0 <= 0.0f && y1 <= 0.0f) || (y0 >= bottom && y1 >= bottom))
        return;

    // Left of the window an edge still changes the winding of the whole row to its right: it
    // counts as a vertical edge on the left border. Right of the window it changes nothing.
    if (x0 >= right && x1 >= right)
        return;
    if (x0 <= 0.0f && x1 <= 0.0f)
    {
        addInsideEdge (0.0f, y0, 0.0f, y1);
        return;
    }
    if (x0 < 0.0f || x1 < 0.0f)
    {
        const float ym = y0 + (0.0f - x0) * (y1 - y0) / (x1 - x0);
        if (x0 < 0.0f)
        {
            addInsideEdge (0.0f, y0, 0.0f, ym);
            x0 = 0.0f;
            y0 = ym;
        }
        else
        {
            addInsideEdge (0.0f, ym, 0.0f, y1);
            x1 = 0.0f;
            y1 = ym;
        }
    }
    if (x0 > right || x1 > right)
    {
        const float ym = y0 + (right - x0) * (y1 - y0) / (x1 - x0);
        if (x0 > right)
        {
            x0 = right;
            y0 = ym;
        }
        else
        {
            x1 = right;
            y1 = ym;
        }
    }
    addInsideEdge (x0, y0, x1, y1);
}

// Called for every row an edge crosses: kept inline in the edge loop.
forcedinline void StrokeRasteriser::accumulateRow (int row, float xa, float xb, float d) noexcept
{
    const float right = (float) window.getWidth();
    const float lo = juce::jlimit (0.0f, right, juce::jmin (xa, xb));
    const float hi = juce::jlimit (0.0f, right, juce::jmax (xa, xb));
    float* c = cells.data() + (size_t) row * (size_t) stride;
    auto* rowMarks = marks.data() + (size_t) row * (size_t) maskWords;

    const int i0 = (int) lo;                 // lo >= 0: truncation is floor
    const float loFloor = (float) i0;
    const int i1 = ceilOf (hi);

    if (i1 <= i0 + 2)
    {
        // One or two columns, the common case, without a branch between them (which of the two
        // it is follows the edge's slope and hardly predicts). Within one column the part right
        // of the edge's middle is covered here, the rest of the row from the next pixel on; across
        // two the area right of the edge grows quadratically in each. The third cell gets +0 for
        // a single column.
        const float middle = 0.5f * (lo + hi) - loFloor;
        const float s = 1.0f / (hi - lo);
        const float firstPart = lo - loFloor;
        const float a0 = 0.5f * s * (1.0f - firstPart) * (1.0f - firstPart);
        const float lastPart = hi - (float) i1 + 1.0f;
        const float am = 0.5f * s * lastPart * lastPart;
        const bool one = i1 <= i0 + 1;
        c[i0] += pick (one, d - d * middle, d * a0);
        c[i0 + 1] += pick (one, d * middle, d * (1.0f - a0 - am));
        c[i0 + 2] += pick (one, 0.0f, d * am);
        const int b0 = i0 >> blockShift, b1 = (i0 + (one ? 1 : 2)) >> blockShift;
        rowMarks[b0 >> 6] |= std::uint64_t (1) << (b0 & 63);
        rowMarks[b1 >> 6] |= std::uint64_t (1) << (b1 & 63);
        return;
    }

    // Across several columns: the area right of the edge grows quadratically in the first and
    // last column and linearly in between.
    const float s = 1.0f / (hi - lo);
    const float firstPart = lo - loFloor;
    const float a0 = 0.5f * s * (1.0f - firstPart) * (1.0f - firstPart);
    const float lastPart = hi - (float) i1 + 1.0f;
    const float am = 0.5f * s * lastPart * lastPart;
    c[i0] += d * a0;
    {
        const float a1 = s * (1.5f - firstPart);
        c[i0 + 1] += d * (a1 - a0);
        const float step = d * s;
        for (int i = i0 + 2; i < i1 - 1; ++i)
            c[i] += step;
        const float a2 = a1 + (float) (i1 - i0 - 3) * s;
        c[i1 - 1] += d * (1.0f - a2 - am);
    }
    c[i1] += d * am;
    markBlocks (rowMarks, i0 >> blockShift, i1 >> blockShift);
}

void StrokeRasteriser::addInsideEdge (float x0, float y0, float x1, float y1) noexcept
{
    if (y0 == y1)
        return;
    float direction = 1.0f;
    if (y0 > y1)
    {
        std::swap (x0, x1);
        std::swap (y0, y1);
        direction = -1.0f;
    }
    const float top = juce::jmax (y0, 0.0f);
    const float bottom = juce::jmin (y1, (float) window.getHeight());
    if (! (top < bottom))
        return;

    const float dxdy = (x1 - x0) / (y1 - y0);
    float x = x0 + (top - y0) * dxdy;
    const int rowBegin = (int) top;          // top >= 0: truncation is floor
    const int rowEnd = ceilOf (bottom);
    firstRow = juce::jmin (firstRow, rowBegin);
    lastRow = juce::jmax (lastRow, rowEnd - 1);

    if (rowEnd == rowBegin + 1)
    {
        accumulateRow (rowBegin, x, x1 + (bottom - y1) * dxdy, (bottom - top) * direction);
        return;
    }
    // First and last rows may be partial, the ones between are crossed whole.
    float dy = (float) (rowBegin + 1) - top;
    for (int row = rowBegin; row < rowEnd; ++row)
    {
        if (row == rowEnd - 1)
            dy = bottom - (float) row;
        const float xNext = x + dxdy * dy;
        accumulateRow (row, x, xNext, dy * direction);
        x = xNext;
        dy = 1.0f;
    }
}
