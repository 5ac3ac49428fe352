#include "render/ThinStrokes.h"
#include "render/ThinStrokesPasses.h"

#include <algorithm>
#include <cmath>

// The coverage itself is the pass of the current instruction set (render/ThinStrokesPasses.h).

namespace
{
/** Whether a polyline's box (pixels), widened by `reach` and moved by `offset`, meets a rectangle
    of `limit`. A shape whose box misses them all has no piece that reaches one: none need be prepared. */
bool polylineReachesLimit (const float* xs, const float* ys, int count, float reach, juce::Point<float> offset,
                           const juce::RectangleList<int>& limit) noexcept
{
    float left = xs[0], right = left, top = ys[0], bottom = top;
    for (int i = 1; i < count; ++i)
    {
        left = std::min (left, xs[i]);
        right = std::max (right, xs[i]);
        top = std::min (top, ys[i]);
        bottom = std::max (bottom, ys[i]);
    }
    const juce::Rectangle<float> box { left - reach + offset.x, top - reach + offset.y, right - left + 2.0f * reach, bottom - top + 2.0f * reach };
    // A box that is not finite is judged piece by piece.
    if (! (std::isfinite (box.getX()) && std::isfinite (box.getY()) && std::isfinite (box.getRight()) && std::isfinite (box.getBottom())))
        return true;
    return limit.intersectsRectangle (box.getSmallestIntegerContainer());
}

} // namespace

void ThinStrokes::setWindow (juce::Rectangle<int> newWindow)
{
    window = newWindow;
    limit.clear();
    limit.add (newWindow.withZeroOrigin());
    // Room for a row of lanes from the last column on.
    stride = (window.getWidth() + lanes - 1) / lanes * lanes + lanes;
    maskWords = (stride / blockSize + 63) / 64;
    const size_t rows = (size_t) juce::jmax (0, window.getHeight());
    // flush() leaves scratch and marks clear; only a shape never flushed needs a wipe.
    if (marked.lastRow >= 0)
    {
        std::fill (scratch.begin(), scratch.end(), std::uint8_t {});
        std::fill (marks.begin(), marks.end(), std::uint64_t {});
    }
    if (scratch.size() < (size_t) stride * rows)
        scratch.resize ((size_t) stride * rows, 0);
    if (marks.size() < (size_t) maskWords * rows)
        marks.resize ((size_t) maskWords * rows, 0);
    marked = {};
}

void ThinStrokes::setLimit (juce::Rectangle<int> newLimit)
{
    limit.clear();
    limit.add (newLimit - window.getPosition());
}

void ThinStrokes::setLimit (const juce::RectangleList<int>& newLimit)
{
    limit = newLimit;
    limit.offsetAll (-window.getPosition());
}

void ThinStrokes::cover (const float* xs, const float* ys, int count, float width)
{
    if (count < 2 || ! (width > 0.0f) || window.isEmpty())
        return;
    if (! polylineReachesLimit (xs, ys, count, 0.5f * width + 1.0f, -window.getPosition().toFloat(), limit))
        return;
    const int padded = (count + 7) / 8 * 8;
    if ((int) pieceStore.size() < padded * 12)
        pieceStore.resize ((size_t) padded * 12);
    float* base = pieceStore.data();
    if ((int) boxStore.size() < padded * 5)
        boxStore.resize ((size_t) padded * 5);
    int* boxes = boxStore.data();
    thinStrokesDetail::PieceTable t { base, base + padded, base + 2 * padded, base + 3 * padded, base + 4 * padded, base + 5 * padded,
                   base + 6 * padded, base + 7 * padded, base + 8 * padded, base + 9 * padded, base + 10 * padded, base + 11 * padded,
                   boxes, boxes + padded, boxes + 2 * padded, boxes + 3 * padded, boxes + 4 * padded };
    const float ox = (float) window.getX(), oy = (float) window.getY();
    for (int i = 0; i < padded; ++i)
    {
        const int from = std::min (i, count - 1), to = i + 1 < count ? i + 1 : 0;
        t.x0[i] = xs[from] - ox;
        t.y0[i] = ys[from] - oy;
        t.x1[i] = xs[to] - ox;
        t.y1[i] = ys[to] - oy;
    }

    const thinStrokesDetail::Job job { t, count, 0.5f * width, window.getWidth(), window.getHeight(), limit.begin(),
                                       limit.getNumRectangles(), scratch.data(), stride, marks.data(), maskWords, &marked };
    simd::choose (thinStrokesDetail::coverPasses) (job);
}
