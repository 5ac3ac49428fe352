#pragma once

#include "dsp/support/Numeric.h"
#include "simd/SimdBuild.h"

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

/** Inline replacements for libm calls on the hot paths. The per-bin ones have no branches and no
    calls, so loops over arrays of them vectorise; each stays within a float rounding or two of its
    std:: counterpart (the tests sweep the exact bounds) and runs in double. tanh, the per-sample
    saturator, stays in float within 4e-7 of the library. */
namespace fastmath
{
using numeric::twoPiF;

/** std::remainder (x, twoPiF), bit for bit, for |x| < 8e8 (and NaN for NaN or infinite x).

    x / y is rounded once in double; for a float x and y that far below 2^27 periods the rounded
    quotient is never on the other side of a half-integer from the exact one, an exact half stays
    exact (and rounds to even like remainder does), and x - n * y is exact in double. The range
    check below only matters beyond that domain, where it keeps the result within half a period. */
inline float wrapPhase (float x) noexcept
{
    constexpr double y = (double) twoPiF;
    constexpr double half = 0.5 * y;
    constexpr double roundingMagic = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer

    const double xd = (double) x;
    const double n = (xd / y + roundingMagic) - roundingMagic;
    const double r = xd - n * y;
    // Selects of values, not of expressions: a conditional subtraction would be kept as a branch.
    const double step = (r > half ? 1.0 : 0.0) - (r < -half ? 1.0 : 0.0);
    const float wrapped = (float) (r - step * y);
    // An exact multiple leaves a zero with the sign of x, as remainder does.
    return wrapped == 0.0f ? std::copysign (0.0f, x) : wrapped;
}

/** atan2 (y, x) for finite arguments (or NaN in, NaN out), within 1.5 float ulps of std::atan2,
    with its signed zeros: atan2 (+-0, +0) = +-0 and atan2 (+-0, -0) = +-pi. */
inline float atan2 (float y, float x) noexcept
{
    constexpr double pi = 3.14159265358979323846, halfPi = 0.5 * pi;

    const double ax = std::fabs ((double) x), ay = std::fabs ((double) y);
    const bool steep = ay > ax;
    const double hi = steep ? ay : ax, lo = steep ? ax : ay;
    // 0 <= t <= 1. The tiny term is below half an ulp of any non-zero float, so it only turns
    // 0 / 0 into 0, without a choice (a choice around the division would keep it a branch).
    const double t = lo / (hi + 1.0e-300);
    const double z = t * t;

    // Near-minimax fit of atan (t) / t in t^2 on [0, 1], error 4e-11. One polynomial over the
    // whole octant rather than a further reduction, because the choices that reduction needs
    // (conditional arithmetic) keep GCC from vectorising the loops that call this.
    double p = -0.00066339545711047871931;
    p = p * z + 0.0047324841934219206571;
    p = p * z - 0.015828322749149415576;
    p = p * z + 0.033826218952786872197;
    p = p * z - 0.053956680571371717816;
    p = p * z + 0.072282783453772522332;
    p = p * z - 0.089741719583638810844;
    p = p * z + 0.11091922963683302164;
    p = p * z - 0.14283813255743193563;
    p = p * z + 0.1999990110217155447;
    p = p * z - 0.33333331290889987906;
    p = p * z + 0.99999999992930367522;
    const double octant = t * p;

    // pi / 2 - a and pi - a written as sums of picked values: negation never blocks vectorising.
    const bool left = std::copysign (1.0, (double) x) < 0.0;
    const double quadrant = (steep ? halfPi : 0.0) + (steep ? -octant : octant);
    const double half = (left ? pi : 0.0) + (left ? -quadrant : quadrant);
    return std::copysign ((float) half, y); // a NaN argument has carried through to here
}

/** sin and cos of a float angle with |angle| < 1e9, each within 1 float ulp (absolute 6e-8) of
    std::sin / std::cos. */
inline void sinCos (float angle, float& s, float& c) noexcept
{
    constexpr double twoOverPi = 0.63661977236758134308;
    constexpr double halfPiHi = 1.57079632673412561417;   // first 33 bits of pi / 2
    constexpr double halfPiLo = 6.07710050650619224932e-11; // the rest
    constexpr double roundingMagic = 6755399441055744.0;

    const double a = (double) angle;
    const double q = (a * twoOverPi + roundingMagic) - roundingMagic;
    const double r = (a - q * halfPiHi) - q * halfPiLo; // |r| <= pi / 4 (plus a hair)
    const double z = r * r;

    // Taylor series to r^13 and r^14: the next terms are below 3e-14 on [-pi / 4, pi / 4].
    double ps = 1.0 / 6227020800.0;
    ps = ps * z - 1.0 / 39916800.0;
    ps = ps * z + 1.0 / 362880.0;
    ps = ps * z - 1.0 / 5040.0;
    ps = ps * z + 1.0 / 120.0;
    ps = ps * z - 1.0 / 6.0;
    const double sr = r + r * z * ps;

    double pc = -1.0 / 87178291200.0;
    pc = pc * z + 1.0 / 479001600.0;
    pc = pc * z - 1.0 / 3628800.0;
    pc = pc * z + 1.0 / 40320.0;
    pc = pc * z - 1.0 / 720.0;
    pc = pc * z + 1.0 / 24.0;
    const double cr = 1.0 - 0.5 * z + z * z * pc;

    const std::int32_t quarter = (std::int32_t) q;
    const bool swap = (quarter & 1) != 0;
    const double sinAbs = swap ? cr : sr, cosAbs = swap ? sr : cr;
    const float sf = (float) sinAbs, cf = (float) cosAbs;
    s = (quarter & 2) != 0 ? -sf : sf;
    c = ((quarter + 1) & 2) != 0 ? -cf : cf;
}

/** The numerator and denominator of tanh's fit in c^2 (c the clamped argument), with the same
    operations for a float and for a vector of floats (GCC/clang vector types), so every form of
    tanh below gives the same bits lane by lane. */
template <typename V>
KORVEL_PASS_INLINE void tanhFit (V c2, V& p, V& q) noexcept
{
    p = V {} + -2.76076847742355e-16f;
    p = p * c2 + 2.00018790482477e-13f;
    p = p * c2 - 8.60467152213735e-11f;
    p = p * c2 + 5.12229709037114e-08f;
    p = p * c2 + 1.48572235717979e-05f;
    p = p * c2 + 6.37261928875436e-04f;
    p = p * c2 + 4.89352455891786e-03f;

    q = V {} + 1.19825839466702e-06f;
    q = q * c2 + 1.18534705686654e-04f;
    q = q * c2 + 2.26843463243900e-03f;
    q = q * c2 + 4.89352518554385e-03f;
}

/** tanh as a 13/6 rational minimax fit on [-7.9, 7.9] (max error about 4e-7); beyond that range
    tanh is 1 to within 3e-7. Inline arithmetic in place of the library call, which the audio
    path's saturators make on every sample. */
inline float tanh (float x) noexcept
{
    if (std::abs (x) < 0.0004f)
        return x; // also keeps the sign of zero; x^3/3 is below float resolution here

    constexpr float limit = 7.90531110763549805f;
    const float c = x > limit ? limit : (x < -limit ? -limit : x); // NaN passes through
    const float c2 = c * c;

    float p, q;
    tanhFit (c2, p, q);

    // Past the fit's range the result is +-1 exactly, whatever the compiler makes of the rational
    // at its end point (selects, not branches, so that loops over it still vectorise).
    const float r = c * p / q;
    return x >= limit ? 1.0f : (x <= -limit ? -1.0f : r);
}

/** tanh of four values at once, each bit for bit what tanh above returns: the same float
    operations in the same order, lane by lane. The per-sample chain has its saturators in pairs
    (the two channels), which scalar code runs one division after the other. */
inline void tanh4 (float* v) noexcept
{
#if defined(__SSE2__)
    // Built in registers from the four scalars: a vector load right after four scalar stores would
    // wait for them to leave the store buffer.
    const __m128 x = _mm_setr_ps (v[0], v[1], v[2], v[3]);
    const __m128 signMask = _mm_set1_ps (-0.0f);
    const __m128 ax = _mm_andnot_ps (signMask, x);
    const __m128 small = _mm_cmplt_ps (ax, _mm_set1_ps (0.0004f));

    const __m128 limit = _mm_set1_ps (7.90531110763549805f), negLimit = _mm_set1_ps (-7.90531110763549805f);
    const __m128 above = _mm_cmpgt_ps (x, limit), below = _mm_cmplt_ps (x, negLimit); // false for NaN
    const __m128 select = _mm_or_ps (above, below);
    const __m128 bound = _mm_or_ps (_mm_and_ps (above, limit), _mm_and_ps (below, negLimit));
    const __m128 c = _mm_or_ps (_mm_andnot_ps (select, x), bound);
    const __m128 c2 = _mm_mul_ps (c, c);

    __m128 p, q;
    tanhFit (c2, p, q);

    __m128 r = _mm_div_ps (_mm_mul_ps (c, p), q);
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 atTop = _mm_cmpge_ps (x, limit), atBottom = _mm_cmple_ps (x, negLimit);
    r = _mm_or_ps (_mm_andnot_ps (_mm_or_ps (atTop, atBottom), r),
                   _mm_or_ps (_mm_and_ps (atTop, one), _mm_and_ps (atBottom, _mm_xor_ps (one, signMask))));
    r = _mm_or_ps (_mm_andnot_ps (small, r), _mm_and_ps (small, x));
    v[0] = _mm_cvtss_f32 (r);
    v[1] = _mm_cvtss_f32 (_mm_shuffle_ps (r, r, 1));
    v[2] = _mm_cvtss_f32 (_mm_shuffle_ps (r, r, 2));
    v[3] = _mm_cvtss_f32 (_mm_shuffle_ps (r, r, 3));
#else
    for (int i = 0; i < 4; ++i)
        v[i] = tanh (v[i]);
#endif
}

/** tanh in place on count values, rounded up to a whole group of eight (v must have room for
    them): each value bit for bit what tanh above returns. The widest pass simd/SimdLevel.h
    allows runs it (dsp/support/TanhSpanPass.h). */
void tanhSpan (float* v, int count) noexcept;
} // namespace fastmath
