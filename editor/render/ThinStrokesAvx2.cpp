// The coverage pass in AVX2 (this source is compiled with -mavx2).
#include "render/ThinStrokesKernel.h"

#if KORVEL_SIMD_X86
void thinStrokesDetail::coverAvx2 (const Job& job) noexcept { coverWith<Avx2Ops> (job); }
#endif
