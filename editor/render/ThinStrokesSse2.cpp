// The coverage pass in the baseline instruction set (SSE2 on x86-64).
#include "render/ThinStrokesKernel.h"

#if defined (__SSE2__)
void thinStrokesDetail::coverBaseline (const Job& job) noexcept { coverWith<Sse2Ops> (job); }
#else
void thinStrokesDetail::coverBaseline (const Job& job) noexcept { coverWith<PlainOps> (job); }
#endif
