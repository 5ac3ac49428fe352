#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

/** Exact-area coverage of closed polygons under the nonzero rule, for thin shapes spread over a
    large area (the figure's strokes).

    Every edge adds the signed area it sweeps to a dense row buffer, so that a pixel's winding is
    the running sum of its row up to it. Only the 8-pixel blocks an edge touched are marked, and the
    sweep visits just those (in order, from a bit mask), filling the stretches between them at the
    running winding. The sweep clears what it reads, so the buffers are ready for the next shape
    without a pass over the whole window. Buffers grow with the window and are kept. */
class StrokeRasteriser
{
public:
    /** The pixels [x, x + w) x [y, y + h) that coverage may land in; shapes are clipped to it. */
    void setWindow (juce::Rectangle<int> window);

    juce::Rectangle<int> getWindow() const noexcept { return window; }

    /** Adds a closed polygon in pixel coordinates (the edge back to the first point is implied). */
    void addPolygon (const float* xs, const float* ys, int count) noexcept;

    /** Adds one edge of a closed polygon, in pixel coordinates. */
    void addEdge (float x0, float y0, float x1, float y1) noexcept
    {
        addWindowEdge (x0 - (float) window.getX(), y0 - (float) window.getY(), x1 - (float) window.getX(), y1 - (float) window.getY());
    }

    /** Hands the coverage of everything added since the last sweep to `target`, row by row, and
        clears it. Target provides setRow (int y), blend (int x, int alpha),
        blendRun (int x, int width, int alpha) and blendBlock (int x, const int* alphas), with x, y
        in pixels and alpha 1..255 (255: full); blendBlock covers the 8 pixels from x, and an alpha
        of 0 there must leave its pixel as it is. */
    template <typename Target>
    void sweep (Target& target) noexcept;

private:
    static constexpr int blockShift = 3;
    static constexpr int blockSize = 1 << blockShift;

    void addWindowEdge (float x0, float y0, float x1, float y1) noexcept;
    void addInsideEdge (float x0, float y0, float x1, float y1) noexcept;
    void accumulateRow (int row, float x, float xNext, float d) noexcept;

    /** Adds a block's cells to the running winding (clearing them); fills the block's alphas and
        returns a bit per pixel with any coverage. */
    static inline unsigned coverBlock (float* cells, float& winding, int* alphas) noexcept;

    static int alphaOf (float winding) noexcept
    {
        const float level = std::abs (winding);
        return level >= 1.0f ? 255 : (int) (level * 255.0f + 0.5f);
    }

    juce::Rectangle<int> window;
    int stride = 0;       // floats per row, a multiple of blockSize with room past the right edge
    int maskWords = 0;    // 64-bit words of block marks per row
    std::vector<float> cells;
    std::vector<std::uint64_t> marks;
    int firstRow = std::numeric_limits<int>::max(), lastRow = -1;  // rows touched since the last sweep
};

template <typename Target>
void StrokeRasteriser::sweep (Target& target) noexcept
{
    const int width = window.getWidth();
    for (int row = firstRow; row <= lastRow; ++row)
    {
        auto* rowMarks = marks.data() + (size_t) row * (size_t) maskWords;
        float* rowCells = cells.data() + (size_t) row * (size_t) stride;
        float winding = 0.0f;
        int done = 0;   // first pixel not yet handed out
        bool rowStarted = false;

        for (int word = 0; word < maskWords; ++word)
        {
            auto bits = rowMarks[word];
            rowMarks[word] = 0;
            while (bits != 0)
            {
                const int x0 = (word * 64 + __builtin_ctzll (bits)) << blockShift;
                bits &= bits - 1;
                if (! rowStarted)
                {
                    target.setRow (window.getY() + row);
                    rowStarted = true;
                }

                // The stretch since the last block keeps the winding it had there.
                const int gapEnd = juce::jmin (x0, width);
                if (gapEnd > done)
                {
                    const int gapAlpha = alphaOf (winding);
                    if (gapAlpha > 0)
                        target.blendRun (window.getX() + done, gapEnd - done, gapAlpha);
                }

                int alphas[blockSize];
                unsigned covered = coverBlock (rowCells + x0, winding, alphas);
                if (width - x0 >= blockSize)
                {
                    // A pixel of zero coverage comes out of the blend unchanged: whole blocks
                    // need no per-pixel test.
                    if (covered != 0)
                        target.blendBlock (window.getX() + x0, alphas);
                }
                else
                {
                    covered &= width > x0 ? (1u << (width - x0)) - 1u : 0u;
                    while (covered != 0)
                    {
                        const int i = __builtin_ctz (covered);
                        covered &= covered - 1;
                        target.blend (window.getX() + x0 + i, alphas[i]);
                    }
                }
                done = x0 + blockSize;
            }
        }
    }
    firstRow = std::numeric_limits<int>::max();
    lastRow = -1;
}

inline unsigned StrokeRasteriser::coverBlock (float* c, float& winding, int* alphas) noexcept
{
   #if defined (__SSE2__)
    static_assert (blockSize == 8);
    auto prefix = [] (__m128 v)
    {
        v = _mm_add_ps (v, _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (v), 4)));
        return _mm_add_ps (v, _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (v), 8)));
    };
    const __m128 zero = _mm_setzero_ps();
    __m128 lo = _mm_add_ps (prefix (_mm_loadu_ps (c)), _mm_set1_ps (winding));
    __m128 hi = _mm_add_ps (prefix (_mm_loadu_ps (c + 4)), _mm_shuffle_ps (lo, lo, _MM_SHUFFLE (3, 3, 3, 3)));
    _mm_storeu_ps (c, zero);
    _mm_storeu_ps (c + 4, zero);
    winding = _mm_cvtss_f32 (_mm_shuffle_ps (hi, hi, _MM_SHUFFLE (3, 3, 3, 3)));

    // Nonzero rule: |winding| capped at one, as 0..255.
    const __m128 signBit = _mm_set1_ps (-0.0f), one = _mm_set1_ps (1.0f);
    const __m128 full = _mm_set1_ps (255.0f), half = _mm_set1_ps (0.5f);
    const __m128i alphaLo = _mm_cvttps_epi32 (_mm_add_ps (_mm_mul_ps (_mm_min_ps (_mm_andnot_ps (signBit, lo), one), full), half));
    const __m128i alphaHi = _mm_cvttps_epi32 (_mm_add_ps (_mm_mul_ps (_mm_min_ps (_mm_andnot_ps (signBit, hi), one), full), half));
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (alphas), alphaLo);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (alphas + 4), alphaHi);
    const __m128i nonZero = _mm_packs_epi32 (_mm_cmpgt_epi32 (alphaLo, _mm_setzero_si128()),
                                             _mm_cmpgt_epi32 (alphaHi, _mm_setzero_si128()));
    return (unsigned) _mm_movemask_epi8 (_mm_packs_epi16 (nonZero, _mm_setzero_si128()));
   #else
    unsigned covered = 0;
    for (int i = 0; i < blockSize; ++i)
    {
        winding += c[i];
        c[i] = 0.0f;
        alphas[i] = alphaOf (winding);
        covered |= (alphas[i] > 0 ? 1u : 0u) << i;
    }
    return covered;
   #endif
}
