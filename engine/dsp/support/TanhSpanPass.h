#pragma once

// tanhSpan's pass, for the sources that compile it: FastMath.cpp (the baseline) and
// FastMathAvx2.cpp, each with a tag type of its own, so that each instruction set's copy is a
// function of its own.
#include "dsp/support/FastMath.h"

#include <cstdint>
#include <cstring>

namespace fastmath
{
void tanhSpanAvx2 (float* v, int count) noexcept;

/** tanh on eight values at a time in a vector of the compiler's own: the same operations as
    tanh lane by lane, the small-argument pass-through and the bounds as selects. AVX2 runs it in
    one register, the baseline in two. */
template <typename Set>
void tanhSpanFor (float* v, int count) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    using Floats8 = float __attribute__ ((vector_size (32)));
    using Ints8 = std::int32_t __attribute__ ((vector_size (32)));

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
#else
    for (int k = 0; k < count; k += 4)
        tanh4 (v + k);
#endif
}
} // namespace fastmath
