#include "dsp/support/RepeatedSteps.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace repeatedSteps
{
std::int64_t withinBinade (double& x, double step, std::int64_t count) noexcept
{
    constexpr std::uint64_t implicitBit = std::uint64_t (1) << 52;
    constexpr std::uint64_t fractionMask = implicitBit - 1;

    std::uint64_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    const auto biased = (int) ((bits >> 52) & 0x7ff);
    const double magnitude = std::abs (step);
    // The ulp of x must be a normal number, so that dividing by it is exact and no flush to
    // zero can touch it.
    if (count <= 0 || biased < 53 || biased == 0x7ff || ! (magnitude >= DBL_MIN) || ! (magnitude <= DBL_MAX))
        return 0;

    double ulp;
    const std::uint64_t ulpBits = (std::uint64_t) (biased - 52) << 52;
    std::memcpy (&ulp, &ulpBits, sizeof (ulp));

    // The step in ulps of x (exact: the divisor is a power of two). Each addition adds the step
    // rounded to a whole number of ulps, as long as the sum stays inside the binade.
    const double units = magnitude / ulp;
    if (! (units < (double) (std::uint64_t (1) << 51)))
        return 0;
    const auto whole = (std::uint64_t) units;
    const double fraction = units - (double) whole;
    if (fraction == 0.5)
        return 0;
    const std::uint64_t m = whole + (fraction > 0.5 ? 1 : 0);

    // x is mantissa ulps; an addition is safe while its exact sum keeps a margin of more than
    // half an ulp from both ends of the binade.
    const std::uint64_t mantissa = (bits & fractionMask) | implicitBit;
    const bool grows = (step > 0.0) == ((bits >> 63) == 0);
    std::uint64_t after, steps;
    if (grows)
    {
        const std::uint64_t highest = (implicitBit << 1) - 2 - m;  // largest mantissa a safe addition starts from
        if (mantissa > highest)
            return 0;
        steps = m == 0 ? (std::uint64_t) count : std::min ((std::uint64_t) count, (highest - mantissa) / m + 1);
        after = mantissa + steps * m;
    }
    else
    {
        const std::uint64_t lowest = implicitBit + m + 1;  // smallest mantissa a safe addition starts from
        if (mantissa < lowest)
            return 0;
        steps = m == 0 ? (std::uint64_t) count : std::min ((std::uint64_t) count, (mantissa - lowest) / m + 1);
        after = mantissa - steps * m;
    }

    bits = (bits & ~fractionMask) | (after & fractionMask);
    std::memcpy (&x, &bits, sizeof (x));
    return (std::int64_t) steps;
}

double add (double x, double step, std::int64_t count) noexcept
{
    while (count > 0)
    {
        count -= withinBinade (x, step, count);
        if (count > 0)
        {
            x += step;
            --count;
        }
    }
    return x;
}
} // namespace repeatedSteps
