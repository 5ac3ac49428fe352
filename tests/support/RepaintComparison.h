#pragma once

// Compares a frame painted in parts, as a window repaints what was invalidated over what it showed,
// with a whole paint of the same state.

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <cstring>

namespace repaint
{
/** Two steps: the two roundings below can meet in one pixel. */
inline bool withinRounding (juce::Colour a, juce::Colour b)
{
    const auto near = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= 2; };
    return near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue())
        && near (a.getAlpha(), b.getAlpha());
}

/** The first and last columns of a painted rectangle. The framework's renderer splits a shape's
    runs at the clip's rectangles: the first pixel of a split run is blended on its own and the
    last column of a clip gets 255/256 coverage (juce_EdgeTable.cpp), each a step off a whole
    paint wherever an antialiased edge crosses them. A window shows the same invisible seams;
    these pixels were repainted, so they cannot be stale. */
inline bool onPaintedSide (const juce::RectangleList<int>& painted, int x, int y)
{
    for (const auto& r : painted)
        if (r.contains (x, y) && (x == r.getX() || x == r.getRight() - 1))
            return true;
    return false;
}

/** Where a frame painted in parts differs from a whole paint: the count and the first pixel. */
inline ::testing::AssertionResult samePicture (const juce::Image& frame, const juce::Image& whole,
                                               const juce::RectangleList<int>& painted)
{
    if (frame.getBounds() != whole.getBounds())
        return ::testing::AssertionFailure() << "sizes differ";
    const juce::Image::BitmapData da (frame, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (whole, juce::Image::BitmapData::readOnly);
    int differing = 0;
    juce::Point<int> first;
    for (int y = 0; y < frame.getHeight(); ++y)
    {
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (da.pixelStride * frame.getWidth())) == 0)
            continue;
        for (int x = 0; x < frame.getWidth(); ++x)
        {
            const auto pa = da.getPixelColour (x, y), pb = db.getPixelColour (x, y);
            if (pa == pb || (withinRounding (pa, pb) && onPaintedSide (painted, x, y)))
                continue;
            if (differing++ == 0)
                first = { x, y };
        }
    }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, the first at " << first.toString() << ": "
                                         << da.getPixelColour (first.x, first.y).toDisplayString (true) << " against "
                                         << db.getPixelColour (first.x, first.y).toDisplayString (true);
}
} // namespace repaint
