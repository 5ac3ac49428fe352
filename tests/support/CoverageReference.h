#pragma once

#include "render/GradientRamp.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

/** The thin strokes' coverage and the coverage blend in plain scalar code, one pixel and one
    operation at a time, for the tests that hold every instruction set's pass to it. It follows
    the passes' arithmetic step by step (the same operations in the same order, each row stepped
    from the last as a pass steps it) and their conversions and selections (SSE's min and max, a
    byte from a rounding conversion that saturates), so a pass that differs from it by one bit
    has changed the formula. */
namespace coverageReference
{
/** 8-bit coverage over a window, a row after another. */
struct Coverage
{
    juce::Rectangle<int> window;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t> ((size_t) window.getWidth() * (size_t) window.getHeight());

    std::uint8_t at (int x, int y) const { return bytes[(size_t) (y - window.getY()) * (size_t) window.getWidth() + (size_t) (x - window.getX())]; }
};

namespace detail
{
constexpr float minProjection = 1.0f / 64.0f;
constexpr float minLength = 1.0e-4f;
constexpr float floorBias = 16384.0f;
constexpr int lanes = 8;

// SSE's choices: the second operand unless the first is strictly beyond it.
inline float lesser (float a, float b) { return a < b ? a : b; }
inline float greater (float a, float b) { return a > b ? a : b; }

inline int floorOf (float v)
{
    const float held = lesser (greater (v, -floorBias + 1.0f), floorBias);
    return (int) (held + floorBias) - (int) floorBias;
}

/** A rounding conversion to 32 bits (out of range or NaN: the lowest value), then saturated to a byte. */
inline std::uint8_t byteOf (float v)
{
    if (! (std::abs (v) < 2147483648.0f))
        return 0;
    const auto r = (long) std::nearbyint (v);
    return (std::uint8_t) (r < 0 ? 0 : r > 255 ? 255 : r);
}

struct Piece
{
    float x0, y0, c, s, length, invA, w, m, k, reach;
    int col0, col1, row0, row1;
};

inline float coverageOf (const Piece& p, float h, bool wide, float along, float perp)
{
    const auto clip = [] (float z) { z = greater (z, 0.0f); return z * z; };
    const float past = lesser (along, 0.0f) + greater (along - p.length, 0.0f);
    const float d = lesser (std::sqrt (perp * perp + past * past), p.reach);
    const float t2 = d - h;
    const float low = clip (t2 + p.w) - clip (t2 + p.m) - clip (t2 - p.m);
    if (wide)
        return 255.0f - p.k * low;
    const float t1 = d + h;
    return t1 * p.invA + 127.5f + p.k * (clip (t1 - p.w) - clip (t1 - p.m) - low);
}

/** The piece's constants and box, or false for a piece that is left out. */
inline bool prepare (float x0, float y0, float x1, float y1, float h, int width, int height, Piece& p)
{
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt (dx * dx + dy * dy);
    const bool point = length < minLength;
    p.c = point ? 1.0f : dx / length;
    p.s = point ? 0.0f : dy / length;
    const float absC = greater (p.c, -p.c), absS = greater (p.s, -p.s);
    const float a = greater (absC, absS);
    const float b = greater (lesser (absC, absS), minProjection);
    p.x0 = x0;
    p.y0 = y0;
    p.w = 0.5f * (a + b);
    p.reach = h + p.w;
    p.length = point ? 0.0f : length;
    p.invA = 255.0f / a;
    p.m = 0.5f * (a - b);
    p.k = 127.5f / (a * b);
    p.col0 = std::max (-floorOf (0.5f - (lesser (x0, x1) - p.reach)), 0);
    p.col1 = std::min (floorOf (greater (x0, x1) + p.reach - 0.5f), width - 1);
    p.row0 = std::max (-floorOf (0.5f - (lesser (y0, y1) - p.reach)), 0);
    p.row1 = std::min (floorOf (greater (y0, y1) + p.reach - 0.5f), height - 1);
    const bool finite = (x0 - x0) + (y0 - y0) + (x1 - x1) + (y1 - y1) == 0.0f;
    return finite && p.col0 <= p.col1 && p.row0 <= p.row1;
}

/** Eight columns from x, every row of the box, the rows in pairs as the passes take them. */
inline void coverColumns (const Piece& p, float h, bool wide, int x, int stride, std::vector<std::uint8_t>& scratch)
{
    const float ry = (float) p.row0 + 0.5f - p.y0;
    for (int lane = 0; lane < lanes; ++lane)
    {
        const float rx = ((float) lane + 0.5f) + ((float) x - p.x0);
        float along = rx * p.c + ry * p.s;
        float perp = ry * p.c - rx * p.s;
        auto keep = [&] (int row, float level)
        {
            auto& byte = scratch[(size_t) row * (size_t) stride + (size_t) (x + lane)];
            byte = std::max (byte, byteOf (level));
        };
        int row = p.row0;
        for (; row < p.row1; row += 2, along += 2.0f * p.s, perp += 2.0f * p.c)
        {
            keep (row, coverageOf (p, h, wide, along, perp));
            keep (row + 1, coverageOf (p, h, wide, along + p.s, perp + p.c));
        }
        if (row == p.row1)
            keep (row, coverageOf (p, h, wide, along, perp));
    }
}
} // namespace detail

/** The coverage of closed polylines (pixel coordinates, the edge back to the first point
    implied) stroked `width` pixels wide, one shape, over `window`. */
inline Coverage cover (juce::Rectangle<int> window, const std::vector<std::vector<juce::Point<float>>>& polylines, float width)
{
    using namespace detail;
    Coverage out { window };
    const int w = window.getWidth(), h = window.getHeight();
    // As the passes' scratch: a row of lanes may run past the window's last column.
    const int stride = (w + lanes - 1) / lanes * lanes + lanes;
    std::vector<std::uint8_t> scratch ((size_t) stride * (size_t) h);
    const float halfWidth = 0.5f * width;
    const float ox = (float) window.getX(), oy = (float) window.getY();
    for (const auto& line : polylines)
    {
        const int count = (int) line.size();
        if (count < 2 || ! (width > 0.0f))
            continue;
        for (int i = 0; i < count; ++i)
        {
            const auto from = line[(size_t) i], to = line[(size_t) (i + 1 < count ? i + 1 : 0)];
            Piece p;
            if (! prepare (from.x - ox, from.y - oy, to.x - ox, to.y - oy, halfWidth, w, h, p))
                continue;
            for (int x = p.col0; x <= p.col1; x += lanes)
                coverColumns (p, halfWidth, halfWidth >= p.w, x, stride, scratch);
        }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.bytes[(size_t) y * (size_t) w + (size_t) x] = scratch[(size_t) y * (size_t) stride + (size_t) x];
    return out;
}

/** Blends a coverage into the image's pixels with the ramp's colours, a pixel at a time with the
    framework's blend: a full pixel without the extra alpha. */
inline void blend (const Coverage& coverage, juce::Image& image, GradientRamp& ramp)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    const auto& window = coverage.window;
    for (int y = window.getY(); y < window.getBottom(); ++y)
    {
        ramp.setY (y);
        for (int x = window.getX(); x < window.getRight(); ++x)
        {
            const int alpha = coverage.at (x, y);
            if (alpha == 0)
                continue;
            const auto extra = (juce::uint32) (alpha >= 255 ? 256 : alpha);
            if (image.getFormat() == juce::Image::ARGB)
                reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y))->blend (ramp.colourAt (x), extra);
            else
                reinterpret_cast<juce::PixelRGB*> (data.getPixelPointer (x, y))->blend (ramp.colourAt (x), extra);
        }
    }
}
} // namespace coverageReference
