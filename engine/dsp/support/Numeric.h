#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

/** The small numeric pieces the stages share. */
namespace numeric
{
constexpr double twoPi = 6.283185307179586476925286766559;
/** The float 2 pi the phase code wraps by (6.2831855, a little above 2 pi). */
constexpr float twoPiF = 6.28318530717958647692f;

/** x, or 0 for NaN and the infinities. A test of the exponent bits: no call, and no float mode
    can turn it off. */
[[gnu::always_inline]] inline float finiteOrZero (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

/** x - floor (x) for x in [-1, 2), bit for bit, without the library call. */
inline double wrapUnit (double x) noexcept
{
    return x >= 1.0 ? x - 1.0 : (x < 0.0 ? x + 1.0 : x);
}

/** -600 dB: a follower fed exact zero below this is set to exact zero. */
constexpr float restFloor = 1.0e-30f;

/** One step of a one-pole follower toward target. Fed exact zero, a follower sticks near the
    smallest normal float once its step underflows; below restFloor it is set to exact zero, so
    that silence ends in exact zeros. */
[[gnu::always_inline]] inline void follow (float& state, float target, float coefficient) noexcept
{
    state += (target - state) * coefficient;
    if (target == 0.0f && std::abs (state) < restFloor)
        state = 0.0f;
}
} // namespace numeric
