// The resonator bank's lane code in AVX2 (this source is compiled with -mavx2): the
// same operations in the same order as the baseline's, so the same bits.
#include "dsp/ResonatorBankGeneralSample.h"

#if KORVEL_SIMD_X86
#include <immintrin.h>

namespace
{
// The clamps as maxps and minps, which are exactly the comparisons of clampBlock (the second
// operand wins on a NaN) in one instruction.
struct Avx2Clamp
{
    static inline Block apply (const Block& v, float low, float high) noexcept
    {
        return (Block) _mm256_min_ps (_mm256_set1_ps (high), _mm256_max_ps (_mm256_set1_ps (low), (__m256) v));
    }
    // For a v known to hold no NaN the operands' order does not matter, and with the bounds
    // second they can stay in memory, which frees two registers.
    static inline Block applyFinite (const Block& v, float low, float high) noexcept
    {
        return (Block) _mm256_min_ps (_mm256_max_ps ((__m256) v, _mm256_set1_ps (low)), _mm256_set1_ps (high));
    }
};
} // namespace

// Two blocks at a time, so that two chains of dependent samples run side by side.
const ResonatorBank::Passes ResonatorBank::avx2Passes = passesWith<Avx2Clamp, 2>();
#endif
