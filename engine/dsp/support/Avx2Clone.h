#pragma once

// KORVEL_AVX2_CLONE marks a hot function for an AVX2 copy chosen at load time, beside the
// baseline copy; without FMA both give the same bits. KORVEL_CLONE_INLINE forces a helper into
// each copy so it is compiled for that copy's instruction set too. Sanitizer builds go without
// the copies: their selectors run before the sanitizers' runtime starts.
#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__clang__) && ! defined(KORVEL_NO_AVX2_CLONES)
 #define KORVEL_AVX2_CLONE __attribute__ ((target_clones ("avx2", "default")))
 #define KORVEL_CLONE_INLINE __attribute__ ((always_inline)) inline
#else
 #define KORVEL_AVX2_CLONE
 #define KORVEL_CLONE_INLINE inline
#endif
