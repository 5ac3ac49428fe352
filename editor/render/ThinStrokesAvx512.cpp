// The coverage pass in AVX-512 F, BW and VL (this source is compiled with those flags and without
// contraction): the rows of eight in pairs, and the AVX2 pass's steps for the rest.
#include "render/ThinStrokesKernel.h"

#if KORVEL_SIMD_X86
void thinStrokesDetail::coverAvx512 (const Job& job) noexcept { coverWith<Avx2Ops, true> (job); }
#endif
