/*
 * Checks fastMath::tanh against the library's tanh computed in double precision. It also checks
 * the values a saturator must keep: the infinities, NaN, signed zero, exact oddness and the bound
 * of one.
 */
#include "../engine/FastMath.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

TEST (FastMath, TanhStaysWithinAMillionthOfTheLibrary)
{
    struct Range { float from, to; };
    // Tiny values, the polynomial's core, the clamp edge, saturation and huge values.
    for (auto range : { Range { -1.0e-3f, 1.0e-3f }, Range { -1.0f, 1.0f }, Range { -9.0f, 9.0f },
                        Range { 7.8f, 8.0f }, Range { -40.0f, 40.0f }, Range { 1.0e3f, 1.0e30f } })
    {
        double worst = 0.0;
        const int steps = 400000;
        for (int i = 0; i <= steps; ++i)
        {
            // Each range gets 400001 evenly spaced float inputs, and the reference takes that same
            // float, so only the approximation's own error is measured.
            const float x = range.from + (range.to - range.from) * (float) i / (float) steps;
            worst = std::max (worst, std::abs ((double) fastMath::tanh (x) - std::tanh ((double) x)));
        }
        EXPECT_LT (worst, 1.0e-6) << range.from << ".." << range.to;
    }
}

TEST (FastMath, TanhKeepsSpecialValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (fastMath::tanh (inf), 1.0f);
    EXPECT_EQ (fastMath::tanh (-inf), -1.0f);
    EXPECT_TRUE (std::isnan (fastMath::tanh (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE (std::signbit (fastMath::tanh (-0.0f)));
    EXPECT_EQ (fastMath::tanh (0.0f), 0.0f);

    // Odd and bounded everywhere, as a saturator must be.
    for (float x = -12.0f; x <= 12.0f; x += 0.0137f)
    {
        // The 0.0137 step gives about 1750 points over the span; negating a float is exact, so
        // this demands exact oddness, not closeness.
        EXPECT_EQ (fastMath::tanh (-x), -fastMath::tanh (x));
        EXPECT_LE (std::abs (fastMath::tanh (x)), 1.0f);
    }
}
