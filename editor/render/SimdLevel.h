#pragma once

// The wider passes exist only in GCC builds for x86-64 without the sanitizers'
// KORVEL_NO_AVX2_CLONES, as the AVX2 copies elsewhere (dsp/support/Avx2Clone.h).
#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__clang__) && ! defined(KORVEL_NO_AVX2_CLONES)
 #define KORVEL_SIMD_PASSES 1
 // GCC 12 warns of its own AVX-512 headers' undefined-register idiom (`__m512 __Y = __Y;`) wherever
 // their functions are inlined; the warning is placed in the header, so this covers the header alone.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #include <immintrin.h>
 #pragma GCC diagnostic pop
#else
 #define KORVEL_SIMD_PASSES 0
#endif

/** The widest instruction set the renderers' hot loops choose at run time: what the processor
    has and the build may use, unless lowered. Lowering it lets a test draw the same picture
    with every pass the machine can run; the passes give the same pixels. */
namespace simdLevel
{
enum class Level
{
    baseline = 0,   // SSE2 on x86-64
    ssse3 = 1,
    avx2 = 2,
    avx512 = 3      // AVX-512 F, BW and VL
};

/** What this processor has, as far as the build makes use of it. */
Level detected() noexcept;

/** detected(), at most the limit. */
Level current() noexcept;

/** Caps current() at `level`; Level::avx512 lifts the cap. */
void limitTo (Level level) noexcept;
} // namespace simdLevel
