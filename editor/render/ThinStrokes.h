#pragma once

#include "simd/SimdBuild.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace thinStrokesDetail
{
/** Where the shape being covered may have written: the rows of its pieces' boxes, and their
    columns with the lanes a row of them computes past a box's last column. */
struct MarkedArea
{
    int firstRow = std::numeric_limits<int>::max(), lastRow = -1;
    int firstColumn = std::numeric_limits<int>::max(), lastColumn = -1;
};
} // namespace thinStrokesDetail

/** Antialiased coverage of thin strokes along closed polylines, a shape at a time.

    A pixel's coverage by one straight piece of stroke is the exact box-filtered area of a strip:
    the pixel square projected onto the strip's normal is a trapezoid, so the area is a difference
    of two values of its piecewise quadratic CDF, taken at the pixel's distance from the piece's
    centre line clamped to the piece (round ends, so neighbours join without gaps). The pieces of
    one shape combine by their largest coverage, as a nonzero fill covers a pixel once however
    often the outline passes it. Each piece visits only its bounding box, eight pixels a row (the
    AVX2 pass takes a box's last four or fewer columns two rows at a time).

    cover() adds a shape's coverage to an 8-bit scratch over the window and marks the aligned
    4-pixel blocks it wrote (a thin stroke across a row fills few of eight); flush() hands each
    marked block to a blender once and clears it for the next shape. Buffers are kept from call to
    call: no allocation once they fit the window and the longest polyline. */
class ThinStrokes
{
public:
    /** The pixels coverage may land in, in the target's pixel coordinates. */
    void setWindow (juce::Rectangle<int> window);

    juce::Rectangle<int> getWindow() const noexcept { return window; }

    /** Leaves out the pieces whose box misses `limit` (pixel coordinates; setWindow resets it to
        the window). Every other piece is covered whole, so each pixel inside the limit gets exactly
        the coverage it gets without one: a repaint of a part costs in proportion to the part. */
    void setLimit (juce::Rectangle<int> limit);

    /** The same for a limit of several rectangles: a piece is left out when its box misses all of them. */
    void setLimit (const juce::RectangleList<int>& limit);

    /** Adds a closed polyline (pixel coordinates; the edge back to the first point is implied)
        stroked `width` pixels wide. Everything added before the next flush() is one shape. */
    void cover (const float* xs, const float* ys, int count, float width);

    /** Blends the shape's coverage and clears it. Target provides setRow (int y), called before
        a row's blocks, and
        blendFour (int x, std::uint32_t alphas, int count): x, y in pixels, the 8-bit coverages
        (255: full) of the pixels from x on in the word's bytes, lowest first, of which only the
        first `count` (1..4) lie in the window; an alpha of 0 must leave its pixel as it is. */
    template <typename Target>
    KORVEL_PASS_INLINE void flush (Target& target);

    static constexpr int blockSize = 4;   // pixels a mark stands for
    static constexpr int lanes = 8;       // pixels a row of coverage is computed for at once

private:
    juce::Rectangle<int> window;
    juce::RectangleList<int> limit;   // window-relative
    int stride = 0;       // scratch bytes per row, with room for a block past the right edge
    int maskWords = 0;    // 64-bit words of block marks per row
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint64_t> marks;
    thinStrokesDetail::MarkedArea marked;   // since the last flush

    std::vector<float> pieceStore;   // the current polyline's pieces: an array per quantity
    std::vector<int> boxStore;       // their boxes and the list of those to cover
};

// Forced inline, so each pass's source compiles the loop with its blender in its own
// instruction set.
template <typename Target>
KORVEL_PASS_INLINE void ThinStrokes::flush (Target& target)
{
    const int width = window.getWidth();
    // Blocks before this one lie whole in the window: the blender is told so by a count it can fold.
    const int wholeBlocks = width / blockSize;
    // Locals, not the members: the blender's stores to its pixels could alias those.
    const int left = window.getX(), top = window.getY();
    const auto rowWords = (size_t) maskWords, rowBytes = (size_t) stride;
    std::uint64_t* const allMarks = marks.data();
    std::uint8_t* const allBytes = scratch.data();
    // The words of marks whose blocks the shape may have written.
    const int firstWord = marked.firstColumn / (64 * blockSize);
    const int lastWord = juce::jmin (maskWords - 1, marked.lastColumn / (64 * blockSize));
    const int lastRow = marked.lastRow;
    for (int row = marked.firstRow; row <= lastRow; ++row)
    {
        auto* rowMarks = allMarks + (size_t) row * rowWords;
        auto* line = allBytes + (size_t) row * rowBytes;
        bool rowSet = false;
        for (int word = firstWord; word <= lastWord; ++word)
        {
            auto bits = rowMarks[word];
            if (bits == 0)
                continue;
            rowMarks[word] = 0;
            if (! rowSet)
            {
                target.setRow (row + top);
                rowSet = true;
            }
            auto take = [&] (std::uint32_t& alphas)
            {
                const int block = word * 64 + __builtin_ctzll (bits);
                bits &= bits - 1;
                std::memcpy (&alphas, line + block * blockSize, sizeof (alphas));
                std::memset (line + block * blockSize, 0, sizeof (alphas));
                return block;
            };
            while (bits != 0)
            {
                std::uint32_t alphas;
                const int block = take (alphas);
                const int x = block * blockSize;
                if (alphas == 0)
                    continue;
                if (block >= wholeBlocks)
                {
                    if (x < width)
                        target.blendFour (x + left, alphas, width - x);
                    continue;
                }
                target.blendFour (x + left, alphas, blockSize);
            }
        }
    }
    marked = {};
}
