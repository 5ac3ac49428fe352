#pragma once

// The coverage blend, written once and compiled by each pass's source with that source's
// instruction set (CoverageBlendSse2.cpp, CoverageBlendAvx2.cpp). With AVX2 a block's four pixels
// are blended in one 256-bit register, RGB pixels spread to four bytes and packed back by byte
// shuffles. Everything here has internal linkage, so no pass's code is shared with another; only
// those sources include this header.

#include "render/CoverageBlendPasses.h"

#include <cstring>

#if defined (__AVX2__)
 #include "render/GradientRampWide.h"
#endif
#if KORVEL_SIMD_X86
 // GCC 12 warns of its own vector headers' undefined-register idiom (`__m256i __Y = __Y;`) wherever
 // their functions are inlined; the warning is placed in the header, so this covers the header alone.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #include <immintrin.h>
 #pragma GCC diagnostic pop
#endif

namespace
{
#if defined (__SSE2__)
/** PixelARGB::blend (src, e) on two pixels in 16-bit lanes, e per lane (0..256): each channel
    becomes s e / 256 + d (256 - a) / 256 with a = s_alpha e / 256, all divisions truncating; the
    cap at 255 comes with the pack. e = 0 gives d back. */
/** The coverages in the low bytes of `bytes` as extra alphas, one 16-bit lane each, 255 taken
    as 256 (RampBlender says why). */
inline __m128i extraAlphas (__m128i bytes) noexcept
{
    const __m128i a = _mm_unpacklo_epi8 (bytes, _mm_setzero_si128());
    return _mm_sub_epi16 (a, _mm_cmpeq_epi16 (a, _mm_set1_epi16 (255)));   // cmpeq gives -1
}

inline __m128i blendTwo (__m128i d, __m128i s, __m128i e) noexcept
{
    s = _mm_srli_epi16 (_mm_mullo_epi16 (s, e), 8);
    __m128i a = _mm_shufflelo_epi16 (s, _MM_SHUFFLE (3, 3, 3, 3));
    a = _mm_shufflehi_epi16 (a, _MM_SHUFFLE (3, 3, 3, 3));
    const __m128i keep = _mm_sub_epi16 (_mm_set1_epi16 (256), a);
    return _mm_add_epi16 (s, _mm_srli_epi16 (_mm_mullo_epi16 (d, keep), 8));
}

/** Four pixels (bytes b, g, r, a each) blended with the extra alphas of e0123 (16-bit, one a pixel). */
inline __m128i blendFour (__m128i dst, __m128i src, __m128i e0123) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i e = _mm_unpacklo_epi16 (e0123, e0123);
    const __m128i lo = blendTwo (_mm_unpacklo_epi8 (dst, zero), _mm_unpacklo_epi8 (src, zero), _mm_unpacklo_epi32 (e, e));
    const __m128i hi = blendTwo (_mm_unpackhi_epi8 (dst, zero), _mm_unpackhi_epi8 (src, zero), _mm_unpackhi_epi32 (e, e));
    return _mm_packus_epi16 (lo, hi);
}

/** Bytes 3k .. 3k + 2 of v (k = 0..3) as the low three bytes of word k; the fourth is junk. */
inline __m128i spreadThree (__m128i v) noexcept
{
    const __m128i ab = _mm_unpacklo_epi32 (v, _mm_srli_si128 (v, 3));
    const __m128i cd = _mm_unpacklo_epi32 (_mm_srli_si128 (v, 6), _mm_srli_si128 (v, 9));
    return _mm_unpacklo_epi64 (ab, cd);
}

/** The inverse: the low three bytes of each word, packed into bytes 0..11. */
inline __m128i packThree (__m128i v) noexcept
{
    const __m128i low3 = _mm_set_epi32 (0, 0, 0, 0x00ffffff);
    __m128i out = _mm_and_si128 (v, low3);
    out = _mm_or_si128 (out, _mm_srli_si128 (_mm_and_si128 (v, _mm_slli_si128 (low3, 4)), 1));
    out = _mm_or_si128 (out, _mm_srli_si128 (_mm_and_si128 (v, _mm_slli_si128 (low3, 8)), 2));
    return _mm_or_si128 (out, _mm_srli_si128 (_mm_and_si128 (v, _mm_slli_si128 (low3, 12)), 3));
}

/** Four pixels from p blended with the colours and the extra alphas (16-bit lanes 0..3). An RGB
    pixel takes the ARGB formula's colour channels; its fourth byte is never read or stored. */
template <class PixelType>
inline void blendFourAt (juce::uint8* p, __m128i src, __m128i e) noexcept
{
    if constexpr (sizeof (PixelType) == 4)
    {
        auto* q = reinterpret_cast<__m128i*> (p);
        _mm_storeu_si128 (q, blendFour (_mm_loadu_si128 (q), src, e));
    }
    else
    {
        static_assert (sizeof (PixelType) == 3);
        // 12 bytes, spread to four a pixel in registers and packed back.
        int tail;
        std::memcpy (&tail, p + 8, sizeof (tail));
        const __m128i v = _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)), _mm_cvtsi32_si128 (tail));
        const __m128i r = packThree (blendFour (spreadThree (v), src, e));
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), r);
        tail = _mm_cvtsi128_si32 (_mm_srli_si128 (r, 8));
        std::memcpy (p + 8, &tail, sizeof (tail));
    }
}
#endif

/** Blends the ramp's colour with a coverage into a bitmap's pixels as the renderer's gradient
    fill does. A full pixel there blends without the extra alpha (which would dim it by a 256th);
    an extra alpha of 256 is the same sum, so one branch-free formula serves both. */
template <class PixelType>
struct RampBlender
{
    const juce::Image::BitmapData& data;
    GradientRamp& ramp;
    juce::uint8* line = nullptr;
    int row = -1;

    void setRow (int y) noexcept
    {
        if (y == row)
            return;
        row = y;
        line = data.data + (size_t) y * (size_t) data.lineStride;
        ramp.setY (y);
    }

    void blend (int x, int alpha) noexcept
    {
        auto* pixel = reinterpret_cast<PixelType*> (line + x * data.pixelStride);
        pixel->blend (ramp.colourAt (x), (juce::uint32) (alpha >= 255 ? 256 : alpha));
    }

    void blendFour (int x, std::uint32_t alphas, int count) noexcept
    {
       #if defined (__SSE2__)
        if (count == 4)
        {
            blendFourAt<PixelType> (line + x * (int) sizeof (PixelType), ramp.coloursAt4 (x), extraAlphas (_mm_cvtsi32_si128 ((int) alphas)));
            return;
        }
       #endif
        for (int i = 0; i < count; ++i, alphas >>= 8)
            if ((alphas & 0xff) != 0)
                blend (x + i, (int) (alphas & 0xff));
    }
};

template <class PixelType>
void blendWith (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    jassert (pixels.pixelStride == (int) sizeof (PixelType));
    RampBlender<PixelType> blender { pixels, ramp };
    strokes.flush (blender);
}

#if defined (__AVX2__)
/** blendFour in 256-bit registers: the four pixels' channels in one register of 16-bit lanes,
    so each step of the formula is one instruction for all four. The same pixels. */
inline __m128i blendFourWide (__m128i dst, __m128i src, std::uint32_t alphas) noexcept
{
    const __m128i a = extraAlphas (_mm_cvtsi32_si128 ((int) alphas));
    // Pixels 0 and 1 lie in the low half, 2 and 3 in the high one: each takes its extra alpha
    // into its four channels.
    const __m256i e = _mm256_shuffle_epi8 (_mm256_broadcastsi128_si256 (a),
                                           _mm256_setr_epi8 (0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,
                                                             4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7));
    const __m256i s = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_cvtepu8_epi16 (src), e), 8);
    const __m256i alpha = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (s, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
    const __m256i keep = _mm256_sub_epi16 (_mm256_set1_epi16 (256), alpha);
    const __m256i r = _mm256_add_epi16 (s, _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_cvtepu8_epi16 (dst), keep), 8));
    return _mm_packus_epi16 (_mm256_castsi256_si128 (r), _mm256_extracti128_si256 (r, 1));
}

/** Four RGB pixels spread to four bytes each (the fourth is 0) by one byte shuffle, and back. */
inline __m128i spreadRgb (const juce::uint8* p) noexcept
{
    int tail;
    std::memcpy (&tail, p + 8, sizeof (tail));
    const __m128i v = _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)), _mm_cvtsi32_si128 (tail));
    return _mm_shuffle_epi8 (v, _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}

inline void storeRgb (juce::uint8* p, __m128i pixels) noexcept
{
    const __m128i r = _mm_shuffle_epi8 (pixels, _mm_setr_epi8 (0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), r);
    const int tail = _mm_cvtsi128_si32 (_mm_srli_si128 (r, 8));
    std::memcpy (p + 8, &tail, sizeof (tail));
}

/** Four pixels from p as bytes b, g, r, a each (an RGB pixel's fourth byte comes as 0), and back. */
template <class PixelType>
inline __m128i loadFour (const juce::uint8* p) noexcept
{
    if constexpr (sizeof (PixelType) == 4)
        return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
    else
        return spreadRgb (p);
}

template <class PixelType>
inline void storeFour (juce::uint8* p, __m128i pixels) noexcept
{
    if constexpr (sizeof (PixelType) == 4)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), pixels);
    else
        storeRgb (p, pixels);
}

/** A blender whose whole blocks go through blendFourWide, its colours read in the way `read`
    names: the ramp's reading() for the table and rows of a whole flush. */
template <class PixelType, Read read>
struct WideBlender : RampBlender<PixelType>
{
    WideBlender (const juce::Image::BitmapData& d, GradientRamp& r) noexcept : RampBlender<PixelType> { d, r } {}

    WideRow colours {};

    void setRow (int y) noexcept
    {
        RampBlender<PixelType>::setRow (y);
        colours = WideRow::of (this->ramp);
    }

    void blendFour (int x, std::uint32_t alphas, int count) noexcept
    {
        if (count != 4)
        {
            RampBlender<PixelType>::blendFour (x, alphas, count);
            return;
        }
        auto* p = this->line + x * (int) sizeof (PixelType);
        storeFour<PixelType> (p, blendFourWide (loadFour<PixelType> (p), colours.template coloursAt4Wide<read> (x), alphas));
    }
};

template <Read read> using WideArgbBlender = WideBlender<juce::PixelARGB, read>;
template <Read read> using WideRgbBlender = WideBlender<juce::PixelRGB, read>;

/** A flush with the blender made for the ramp's way of reading its colours. */
template <template <Read> class Blender>
KORVEL_PASS_INLINE void flushForReading (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    switch (ramp.reading())
    {
        case Read::oneARow:
        {
            Blender<Read::oneARow> blender (pixels, ramp);
            strokes.flush (blender);
            return;
        }
        case Read::withinEight:
        {
            Blender<Read::withinEight> blender (pixels, ramp);
            strokes.flush (blender);
            return;
        }
        case Read::gathered:
        {
            Blender<Read::gathered> blender (pixels, ramp);
            strokes.flush (blender);
            return;
        }
    }
}
#endif
} // namespace
