#pragma once

// The ramp's four-pixel colour reads in AVX2, for the sources compiled with it (the blend's AVX2
// pass, GradientRampAvx2.cpp); internal to each.

#include "render/GradientRamp.h"

// GCC 12 warns of its own vector headers' undefined-register idiom wherever their functions are
// inlined; the warning is placed in the header, so this covers the header alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace
{
using Read = GradientRamp::Read;

/** A row's reads held in registers (GradientRamp::RowReads). The positions are held by min and
    max, and the table is read by one load of the eight entries from the first position on and a
    permute where the four always lie within eight, or else by one gather, which is microcoded on
    some processors and costs several times as much. */
struct WideRow
{
    const juce::PixelARGB* table;
    __m128i steps;
    __m128i lastEntry;
    juce::uint32 one;
    int scale;

    static WideRow of (const GradientRamp& ramp) noexcept
    {
        const auto r = ramp.rowReads();
        return { r.table, r.steps, _mm_set1_epi32 (r.numEntries), r.one, r.scale };
    }

    template <Read read>
    __m128i coloursAt4Wide (int x) const noexcept
    {
        if constexpr (read == Read::oneARow)
            return _mm_set1_epi32 ((int) one);
        const __m128i index = _mm_min_epi32 (_mm_max_epi32 (GradientRamp::positionsOf (x, scale, steps), _mm_setzero_si128()), lastEntry);
        if constexpr (read == Read::gathered)
            return _mm_i32gather_epi32 (reinterpret_cast<const int*> (table), index, 4);
        const int first = _mm_cvtsi128_si32 (index);
        const __m256i eight = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (table + first));
        const __m128i offsets = _mm_sub_epi32 (index, _mm_set1_epi32 (first));
        return _mm256_castsi256_si128 (_mm256_permutevar8x32_epi32 (eight, _mm256_zextsi128_si256 (offsets)));
    }
};
} // namespace
