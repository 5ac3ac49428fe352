// tanhSpan in AVX2 (this source is compiled with -mavx2): eight lanes in one register, the same
// bits as the baseline's.
#include "dsp/support/TanhSpanPass.h"

#if KORVEL_SIMD_X86
namespace fastmath
{
namespace
{
struct Avx2 {};
} // namespace

void tanhSpanAvx2 (float* v, int count) noexcept
{
    tanhSpanFor<Avx2> (v, count);
}
} // namespace fastmath
#endif
