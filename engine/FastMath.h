#pragma once

#include <cmath>

/** Cheaper equivalents of libm functions for the per-sample paths, each within 1e-6 of the
    library result over the whole float range, NaN and infinities included. */
namespace fastMath
{
/** tanh as a 13/6 rational minimax fit on [-7.9, 7.9] (max error about 4e-7); beyond that range
    tanh is 1 to within 3e-7. Four times cheaper than std::tanh on float. */
inline float tanh (float x) noexcept
{
    if (std::abs (x) < 0.0004f)
        return x; // also keeps the sign of zero; x^3/3 is below float resolution here

    constexpr float limit = 7.90531110763549805f;
    const float c = x > limit ? limit : (x < -limit ? -limit : x); // NaN passes through
    const float c2 = c * c;

    float p = -2.76076847742355e-16f;
    p = p * c2 + 2.00018790482477e-13f;
    p = p * c2 - 8.60467152213735e-11f;
    p = p * c2 + 5.12229709037114e-08f;
    p = p * c2 + 1.48572235717979e-05f;
    p = p * c2 + 6.37261928875436e-04f;
    p = p * c2 + 4.89352455891786e-03f;

    float q = 1.19825839466702e-06f;
    q = q * c2 + 1.18534705686654e-04f;
    q = q * c2 + 2.26843463243900e-03f;
    q = q * c2 + 4.89352518554385e-03f;

    return c * p / q;
}
} // namespace fastMath
