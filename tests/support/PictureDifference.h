#pragma once

// Per-pixel comparisons of two renderings of one picture, for renderers checked against the
// framework's own drawing.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdlib>

namespace pictures
{
struct Difference
{
    double mean = 0.0;   // per pixel and channel, in 255ths
    int p999 = 0;        // 99.9th percentile, in 255ths
    int largest = 0;
};

/** Red, green and blue of every pixel of two pictures of one size. */
inline Difference differenceOf (const juce::Image& a, const juce::Image& b)
{
    std::array<long, 256> histogram {};
    long total = 0, count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (int d : { std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                           std::abs (p.getBlue() - q.getBlue()) })
            {
                ++histogram[(size_t) d];
                total += d;
                ++count;
            }
        }
    Difference r;
    r.mean = (double) total / (double) juce::jmax (1L, count);
    long seen = 0;
    bool found = false;
    for (int d = 0; d < 256; ++d)
    {
        if (histogram[(size_t) d] > 0)
            r.largest = d;
        seen += histogram[(size_t) d];
        if (! found && (double) seen >= 0.999 * (double) count)
        {
            r.p999 = d;
            found = true;
        }
    }
    return r;
}

/** How far a drawing moved the picture from what lay under it, summed over pixels and channels:
    strokes drawn a little too thin or too pale stay under the per-pixel bounds but not here. */
template <typename UnderAt>
double inkOf (const juce::Image& image, UnderAt underAt)
{
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            const juce::Colour q = underAt (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                 + std::abs (p.getBlue() - q.getBlue());
        }
    return sum;
}

inline double inkOf (const juce::Image& image, juce::Colour paper)
{
    return inkOf (image, [paper] (int, int) { return paper; });
}

inline double inkOf (const juce::Image& image, const juce::Image& under)
{
    return inkOf (image, [&under] (int x, int y) { return under.getPixelAt (x, y); });
}
} // namespace pictures
