#include "render/BlockFill.h"

#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

static_assert (sizeof (juce::PixelRGB) == 3, "RGB pixels are packed");

namespace
{
using Pattern = juce::uint8[48];

inline juce::uint8 blendByte (juce::uint8 dest, juce::uint8 source, unsigned inverseAlpha) noexcept
{
    // PixelRGB::blend per channel: the premultiplied source plus the truncated remainder, saturated.
    const unsigned v = source + ((dest * inverseAlpha) >> 8);
    return (juce::uint8) (v > 255 ? 255 : v);
}

void fillPattern (Pattern& pattern, juce::PixelARGB colour) noexcept
{
    // Three registers hold the colour's channels in the order the bytes of a run repeat them,
    // whatever order PixelRGB keeps them in.
    auto* pixels = reinterpret_cast<juce::PixelRGB*> (pattern);
    for (int i = 0; i < 16; ++i)
        pixels[i].setARGB (0xff, colour.getRed(), colour.getGreen(), colour.getBlue());
}

#if defined (__SSE2__)
inline void blend16 (juce::uint8* p, __m128i source, __m128i inverseAlpha) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
    const __m128i lo = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (d, zero), inverseAlpha), 8);
    const __m128i hi = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (d, zero), inverseAlpha), 8);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), _mm_adds_epu8 (_mm_packus_epi16 (lo, hi), source));
}
#endif

void blendPattern (juce::PixelRGB* dest, const Pattern& pattern, unsigned inverseAlpha, int width) noexcept
{
    auto* bytes = reinterpret_cast<juce::uint8*> (dest);
    const int count = width * 3;
    int i = 0;
#if defined (__SSE2__)
    const __m128i s[3] = { _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pattern)),
                           _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pattern + 16)),
                           _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pattern + 32)) };
    const __m128i inverse = _mm_set1_epi16 ((short) inverseAlpha);
    for (; i + 48 <= count; i += 48)
    {
        blend16 (bytes + i, s[0], inverse);
        blend16 (bytes + i + 16, s[1], inverse);
        blend16 (bytes + i + 32, s[2], inverse);
    }
    for (int k = 0; i + 16 <= count; i += 16, ++k)
        blend16 (bytes + i, s[k], inverse);
#endif
    for (int k = i % 48; i < count; ++i, k = k == 47 ? 0 : k + 1)
        bytes[i] = blendByte (bytes[i], pattern[k], inverseAlpha);
}
} // namespace

void blockFill::blendRun (juce::PixelRGB* dest, juce::PixelARGB colour, int width) noexcept
{
    if (width <= 0)
        return;
    Pattern pattern;
    fillPattern (pattern, colour);
    blendPattern (dest, pattern, 0x100u - colour.getAlpha(), width);
}

//==================================================================================================
struct BlockFill::Rows
{
    juce::Image::BitmapData& pixels;
    juce::Rectangle<int> bounds, window;
    const juce::Path& shape;
    const juce::AffineTransform& toPixels;
    juce::PixelARGB colour;

    juce::PixelRGB* line (int y) const noexcept { return reinterpret_cast<juce::PixelRGB*> (pixels.getLinePointer (y)); }

    /** The framework's SolidColour filler: a lone pixel takes the level as an extra alpha, a run
        multiplies the colour by it first (one more step of rounding). False when the run misses
        the window. */
    bool prepare (int x, int width, int level, bool single, Run& run) const noexcept
    {
        run.start = juce::jmax (x, window.getX());
        run.end = juce::jmin (x + width, window.getRight());
        if (run.start >= run.end)
            return false;
        run.single = single;
        run.level = (juce::uint32) level;
        run.colour = colour;
        if (! single)
        {
            run.colour.multiplyAlpha (level);
            fillPattern (run.pattern, run.colour);
        }
        return true;
    }

    static void apply (juce::PixelRGB* line, const Run& run) noexcept
    {
        if (run.single)
        {
            if (run.level >= 255)
                line[run.start].blend (run.colour);
            else
                line[run.start].blend (run.colour, run.level);
        }
        else if (run.colour.getAlpha() >= 0xff)
        {
            for (int x = run.start; x < run.end; ++x)
                line[x].set (run.colour);
        }
        else
            blendPattern (line + run.start, run.pattern, 0x100u - run.colour.getAlpha(), run.end - run.start);
    }
};

/** Receives one edge table's runs: blends those in the window's rows and keeps one row's. */
struct BlockFill::Sink
{
    const Rows& rows;
    std::vector<Run>& kept;
    int keptRow;
    juce::PixelRGB* line = nullptr;
    bool keeping = false;

    void setEdgeTableYPos (int y) noexcept
    {
        keeping = y == keptRow;
        line = y >= rows.window.getY() && y < rows.window.getBottom() ? rows.line (y) : nullptr;
    }
    void handleEdgeTablePixel (int x, int level) noexcept { take (x, 1, level, true); }
    void handleEdgeTablePixelFull (int x) noexcept { take (x, 1, 255, true); }
    void handleEdgeTableLine (int x, int width, int level) noexcept { take (x, width, level, false); }
    void handleEdgeTableLineFull (int x, int width) noexcept { take (x, width, 255, false); }

    void take (int x, int width, int level, bool single)
    {
        if (! keeping && line == nullptr)
            return;
        Run run;
        if (! rows.prepare (x, width, level, single, run))
            return;
        if (line != nullptr)
            Rows::apply (line, run);
        if (keeping)
            kept.push_back (run);
    }
};

void BlockFill::fillRows (const Rows& rows, int keptRow)
{
    // The table spans the clip's columns as the framework's does, so a side clamped at the clip
    // comes out the same; its rows are the ones asked for.
    if (rows.bounds.isEmpty())
        return;
    const juce::EdgeTable table (rows.bounds, rows.shape, rows.toPixels);
    Sink sink { rows, kept, keptRow };
    table.iterate (sink);
}

void BlockFill::repeatKept (const Rows& rows, int firstRow, int endRow) const
{
    firstRow = juce::jmax (firstRow, rows.window.getY());
    endRow = juce::jmin (endRow, rows.window.getBottom());
    if (firstRow >= endRow)
        return;
    // The runs of a row do not overlap, so each can be taken down all the rows in turn: the
    // colour and the kind of blend are chosen once per run instead of once per row.
    auto* top = reinterpret_cast<juce::uint8*> (rows.line (firstRow));
    const int stride = rows.pixels.lineStride, count = endRow - firstRow;
    const auto line = [top, stride] (int k) { return reinterpret_cast<juce::PixelRGB*> (top + (std::ptrdiff_t) k * stride); };
    for (const auto& run : kept)
    {
        if (run.single && run.level >= 255)
            for (int k = 0; k < count; ++k)
                line (k)[run.start].blend (run.colour);
        else if (run.single)
            for (int k = 0; k < count; ++k)
                line (k)[run.start].blend (run.colour, run.level);
        else
            for (int k = 0; k < count; ++k)
                Rows::apply (line (k), run);
    }
}

void BlockFill::fill (juce::Image::BitmapData& pixels, juce::Rectangle<int> bounds, juce::Rectangle<int> window,
                      const juce::Path& shape, const juce::AffineTransform& toPixels, float sidesTop, float sidesBottom,
                      juce::Colour colour)
{
    jassert (pixels.pixelFormat == juce::Image::RGB);
    jassert (toPixels.mat01 == 0.0f && toPixels.mat10 == 0.0f);
    bounds = bounds.getIntersection ({ pixels.width, pixels.height });
    window = window.getIntersection (bounds);
    if (window.isEmpty() || colour.isTransparent() || shape.isEmpty())
        return;

    // The rows the framework's table would hold anything in.
    const auto reach = shape.getBoundsTransformed (toPixels).getSmallestIntegerContainer().getIntersection (bounds);
    if (reach.isEmpty())
        return;

    // The kept row is clear of the upper end by a margin, and the lower table starts a margin
    // above the lower end: every curved segment lies wholly inside one table, so it is cut into
    // the same steps as in one table over the whole shape. Vertical sides step row by row in
    // every table alike.
    const float top = toPixels.mat11 * sidesTop + toPixels.mat12;
    const float bottom = toPixels.mat11 * sidesBottom + toPixels.mat12;
    const bool finite = std::isfinite (top) && std::isfinite (bottom) && top <= bottom;
    const int keptRow = finite ? juce::jmax (reach.getY(), (int) std::ceil (top) + 1) : reach.getBottom();
    const int lowerStart = finite ? juce::jmin (reach.getBottom(), (int) std::floor (bottom) - 1) : reach.getY();

    const auto between = [&bounds] (int firstRow, int endRow) {
        return juce::Rectangle<int> (bounds.getX(), firstRow, bounds.getWidth(), endRow - firstRow);
    };
    Rows rows { pixels, {}, window, shape, toPixels, colour.getPixelARGB() };
    kept.clear();
    if (keptRow + 1 >= lowerStart)
    {
        rows.bounds = between (reach.getY(), reach.getBottom());
        fillRows (rows, -1);
        return;
    }

    rows.bounds = between (reach.getY(), keptRow + 1);
    fillRows (rows, keptRow);
    repeatKept (rows, keptRow + 1, lowerStart);
    rows.bounds = between (lowerStart, reach.getBottom());
    fillRows (rows, -1);
}
