#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Fills a shape whose sides are vertical over most of its height (a rounded block, a vertical
    line) into an RGB bitmap with the pixels the framework's software renderer gives it through
    an edge table over a fixed clip: the same coverage and the same integer blend.

    Only the rows at the ends, where the sides curve, go through an edge table; every row between
    them has the coverage of the last row of the upper table, so that row's runs are kept and
    blended again, 16 bytes at a time. Nothing outside `window` is written, and what is written
    inside it does not depend on the window. */
class BlockFill
{
public:
    /** `bounds` (bitmap pixels) is the clip the framework would fill through: the edge tables
        cover its columns. `sidesTop` and `sidesBottom` (the shape's own units) bound the rows
        where every side of the shape is vertical. `pixels` must be RGB; `toPixels` must not
        rotate. */
    void fill (juce::Image::BitmapData& pixels, juce::Rectangle<int> bounds, juce::Rectangle<int> window,
               const juce::Path& shape, const juce::AffineTransform& toPixels, float sidesTop, float sidesBottom,
               juce::Colour colour);

private:
    /** One run of an edge table row with one coverage, cut to the window, its colour prepared. */
    struct Run
    {
        int start = 0, end = 0;
        bool single = false;       // a lone pixel: the framework blends those with its own rounding
        juce::uint32 level = 255;
        juce::PixelARGB colour;
        juce::uint8 pattern[48];   // 16 pixels of the run's colour, for a run
    };
    struct Rows;
    struct Sink;

    void fillRows (const Rows& rows, int keptRow);
    void repeatKept (const Rows& rows, int firstRow, int endRow) const;

    std::vector<Run> kept;
};

namespace blockFill
{
/** PixelRGB::blend of one premultiplied colour over `width` pixels, 16 bytes at a time. */
void blendRun (juce::PixelRGB* dest, juce::PixelARGB colour, int width) noexcept;
} // namespace blockFill
