#pragma once

// The one build condition of the hand-written passes: x86-64, GCC or clang, with or without the
// sanitizers. The AVX2 passes live in sources of their own (names ending in Avx2.cpp) that CMake
// compiles with that set's flags; the baseline is SSE2. simd/SimdLevel.h chooses among them at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define KORVEL_SIMD_X86 1
#else
 #define KORVEL_SIMD_X86 0
#endif

// An entry of a table for simd::choose that exists only where the build compiles the x86 passes:
// the pass there, empty elsewhere.
#if KORVEL_SIMD_X86
 #define KORVEL_X86_PASS(pass) (pass)
#else
 #define KORVEL_X86_PASS(pass) nullptr
#endif

// For a function that a header shares with the passes' sources: compiled into each pass with
// the pass's instruction set, and never kept as one out-of-line copy that the linker would hand
// to every pass alike.
#if defined(__GNUC__) || defined(__clang__)
 #define KORVEL_PASS_INLINE inline __attribute__ ((always_inline))
#else
 #define KORVEL_PASS_INLINE inline
#endif
