/*
 * Runs tanhSpan through the pass that simd::choose picks from a table indexed by SIMD level,
 * baseline first.
 */
#include "dsp/support/TanhSpanPass.h"
#include "simd/SimdLevel.h"

namespace fastmath
{
namespace
{
// Empty tag type that selects the baseline instantiation of tanhSpanFor.
struct Baseline {};
} // namespace

void tanhSpan (float* v, int count) noexcept
{
    using Pass = void (*) (float*, int) noexcept;
    static constexpr Pass byLevel[simd::numLevels] = { &tanhSpanFor<Baseline>, KORVEL_X86_PASS (&tanhSpanAvx2) };
    simd::choose (byLevel) (v, count);
}
} // namespace fastmath
