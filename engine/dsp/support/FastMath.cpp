#include "dsp/support/TanhSpanPass.h"
#include "simd/SimdLevel.h"

namespace fastmath
{
namespace
{
struct Baseline {};
} // namespace

void tanhSpan (float* v, int count) noexcept
{
    using Pass = void (*) (float*, int) noexcept;
#if KORVEL_SIMD_X86
    static constexpr Pass byLevel[simd::numLevels] = { &tanhSpanFor<Baseline>, nullptr, &tanhSpanAvx2, nullptr };
#else
    static constexpr Pass byLevel[simd::numLevels] = { &tanhSpanFor<Baseline>, nullptr, nullptr, nullptr };
#endif
    simd::choose (byLevel) (v, count);
}
} // namespace fastmath
