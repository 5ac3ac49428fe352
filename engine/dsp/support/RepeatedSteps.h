#pragma once

#include <cstdint>

/** Clocks that advance by one double addition per sample (beat positions, phases), advanced over
    many samples at once with the same bits as the per-sample additions: while x stays inside one
    binade (one power-of-two interval), every rounded addition of the same step adds the same
    multiple of the binade's ulp, so the additions that cannot leave it are done in one integer
    step. Only the additions that may cross a binade or a wrap point are made one by one. */
namespace repeatedSteps
{
/** Makes up to count of the additions x = x + step (each rounded to nearest) that provably keep
    x inside its binade, at once; returns how many. 0 when the next addition may leave the binade,
    when each rounding would be a tie (decided by the parity of x), or when x or step is zero,
    subnormal, not finite, or step is not small against x. */
std::int64_t withinBinade (double& x, double step, std::int64_t count) noexcept;

/** x after count additions x = x + step: the same bits as the loop. */
double add (double x, double step, std::int64_t count) noexcept;

/** x after count steps x = wrap (x + step), where wrap leaves every value in [0, 1) unchanged
    (a phase in turns): the same bits as the loop. */
template <typename Wrap>
double addWrapped (double x, double step, std::int64_t count, Wrap wrap) noexcept
{
    while (count > 0)
    {
        // A binade of a value inside (0, 1) lies inside (0, 1): no wrap happens within it.
        if (x > 0.0 && x < 1.0)
            count -= withinBinade (x, step, count);
        if (count > 0)
        {
            x = wrap (x + step);
            --count;
        }
    }
    return x;
}
} // namespace repeatedSteps
