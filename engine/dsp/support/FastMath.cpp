#include "dsp/support/FastMath.h"
#include "dsp/support/Avx2Clone.h"
#include <cstring>

namespace fastmath
{
#if defined(__GNUC__) && ! defined(__clang__)
// tanh on eight values in a vector of the compiler's own: the same operations lane by lane, the
// small-argument pass-through and the bounds as selects. The AVX2 copy runs it in one register,
// the baseline in two.
using Floats8 = float __attribute__ ((vector_size (32)));
using Ints8 = std::int32_t __attribute__ ((vector_size (32)));

KORVEL_AVX2_CLONE void tanhSpan (float* v, int count) noexcept
{
    constexpr float limit = 7.90531110763549805f;
    const Floats8 zero {};
    for (int k = 0; k < count; k += 8)
    {
        Floats8 x;
        std::memcpy (&x, v + k, sizeof (x));
        const Floats8 c = x > limit ? (zero + limit) : (x < -limit ? (zero - limit) : x);
        const Floats8 c2 = c * c;

        Floats8 p, q;
        tanhFit (c2, p, q);

        const Floats8 r = c * p / q;
        const Floats8 bounded = x >= limit ? (zero + 1.0f) : (x <= -limit ? (zero - 1.0f) : r);
        Ints8 bits;
        std::memcpy (&bits, &x, sizeof (bits));
        bits &= 0x7fffffff;
        Floats8 ax;
        std::memcpy (&ax, &bits, sizeof (ax));
        const Floats8 y = ax < 0.0004f ? x : bounded;
        std::memcpy (v + k, &y, sizeof (y));
    }
}
#else
void tanhSpan (float* v, int count) noexcept
{
    for (int k = 0; k < count; k += 4)
        tanh4 (v + k);
}
#endif
} // namespace fastmath
