/*
 * Tests the fastmath functions against the standard library. wrapPhase must equal std::remainder
 * by 2π bit for bit. atan2, sinCos and tanh must stay within fixed absolute errors over several
 * input ranges and keep their special values. tanh4 and tanhSpan must reproduce scalar tanh bit
 * for bit at each SIMD level. sameBits and stepUlps help build and compare edge-case inputs, and
 * SimdLevelTest parameterises the SIMD test by simd::Level.
 */
#include <gtest/gtest.h>
#include "dsp/support/FastMath.h"
#include "support/SimdLevelTest.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Any NaN matches any NaN. Everything else is compared by bytes, so 0.0 and −0.0 differ.
bool sameBits (float a, float b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Moves x by |n| representable floats, upward for positive n and downward otherwise. n = 0 returns
// x unchanged.
float stepUlps (float x, int n)
{
    const float towards = n > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    for (int i = 0; i < std::abs (n); ++i)
        x = std::nextafter (x, towards);
    return x;
}
} // namespace

TEST (FastMath, WrapPhaseIsRemainderBitForBit)
{
    // std::remainder rounds the quotient to the nearest integer, so the wanted results lie in [−π,
    // π].
    const float y = fastmath::twoPiF;
    std::vector<float> xs;

    // Every float around multiples and odd half multiples of the period: the rounding edges.
    for (double k : { 0.0, 1.0, 2.0, 3.0, 7.0, 100.0, 1023.0, 4096.0, 65537.0, 1.0e6, 3.3e7, 1.2e8 })
        for (double frac : { 0.0, 0.5, -0.5 })
        {
            // Computed in double and then rounded to float. The ±300 ulps around each centre, and
            // their negations, cover the points where the rounding of the quotient flips.
            const float centre = (float) ((k + frac) * (double) y);
            for (int n = -300; n <= 300; ++n)
            {
                xs.push_back (stepUlps (centre, n));
                xs.push_back (-stepUlps (centre, n));
            }
        }

    // A dense linear sweep over the phases the vocoder sees, and random phases up to 8e8.
    for (int i = -2000000; i <= 2000000; ++i)
        xs.push_back ((float) i * 1.0e-3f);
    // A fixed seed keeps the inputs repeatable. Exponents −20 to 29.5 give magnitudes from about
    // 1e-6 to about 7.6e8.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> exponent (-20.0f, 29.5f);
    for (int i = 0; i < 1000000; ++i)
    {
        const float x = std::exp2 (exponent (rng));
        xs.push_back ((rng() & 1) != 0 ? x : -x);
    }

    // Zeros of both signs, exact multiples, the largest representable phases in range, non-finite.
    for (float x : { 0.0f, -0.0f, y, -y, 2.0f * y, 0.5f * y, -0.5f * y, 7.9e8f, -7.9e8f,
                     std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
        xs.push_back (x);

    // Every mismatch is counted, but only the first five are reported, to keep the log short.
    size_t mismatches = 0;
    for (float x : xs)
    {
        const float got = fastmath::wrapPhase (x), want = std::remainder (x, y);
        if (! sameBits (got, want) && ++mismatches <= 5)
            ADD_FAILURE() << "x " << x << ": " << got << " instead of " << want;
    }
    EXPECT_EQ (mismatches, 0u) << "of " << xs.size();
}

TEST (FastMath, Atan2WithinOneUlpAtPiOverEveryRange)
{
    struct Range
    {
        const char* name;
        float lowExponent, highExponent; // magnitudes 2^low .. 2^high on each axis, independently
    };
    // Spectrum values from silence up to a full-scale 2048-point frame of 1e6 samples.
    const Range ranges[] = {
        { "unit", -1.0f, 1.0f },
        { "small", -60.0f, -20.0f },
        { "large", 20.0f, 31.0f },
        { "wildly mixed", -60.0f, 31.0f },
        { "nearly equal", 0.0f, 0.001f },
    };

    // Fixed seed. Each axis gets its own random sign and magnitude, so all four quadrants are
    // covered.
    std::mt19937 rng (9);
    for (const auto& r : ranges)
    {
        std::uniform_real_distribution<float> exponent (r.lowExponent, r.highExponent);
        double worst = 0.0;
        for (int i = 0; i < 300000; ++i)
        {
            const float y = ((rng() & 1) != 0 ? 1.0f : -1.0f) * std::exp2 (exponent (rng));
            const float x = ((rng() & 1) != 0 ? 1.0f : -1.0f) * std::exp2 (exponent (rng));
            worst = std::max (worst, (double) std::abs (fastmath::atan2 (y, x) - std::atan2 (y, x)));
        }
        EXPECT_LE (worst, 2.4e-7) << r.name; // one float ulp at pi; well under 1e-6
    }

    // Axes, diagonals, signed zeros and 0 / 0 exactly as std::atan2 has them.
    const float values[] = { 0.0f, -0.0f, 1.0f, -1.0f, 3.0e9f, -3.0e9f, 1.0e-30f, -1.0e-30f };
    for (float y : values)
        for (float x : values)
        {
            const float want = std::atan2 (y, x), got = fastmath::atan2 (y, x);
            // Where the library returns a zero, the bits must match, so the sign of the zero is
            // checked as well.
            if (want == 0.0f)
                EXPECT_TRUE (sameBits (got, want)) << y << ", " << x;
            else
                EXPECT_NEAR (got, want, 2.4e-7) << y << ", " << x;
            EXPECT_EQ (std::signbit (got), std::signbit (want)) << y << ", " << x;
        }

    // NaN in either argument must give NaN.
    EXPECT_TRUE (std::isnan (fastmath::atan2 (std::numeric_limits<float>::quiet_NaN(), 1.0f)));
    EXPECT_TRUE (std::isnan (fastmath::atan2 (1.0f, std::numeric_limits<float>::quiet_NaN())));
}

TEST (FastMath, SinCosWithinOneUlpOverEveryRange)
{
    struct Range
    {
        const char* name;
        // Angles are drawn uniformly from [−limit, limit]. The first two limits are about π/4 and
        // 4π.
        float limit;
    };
    // The synthesis angle stays within a few pi; the wider ranges show the reduction holds.
    const Range ranges[] = { { "quarter turn", 0.7853982f }, { "two turns", 12.566371f },
                             { "hundreds", 300.0f }, { "ten thousands", 3.0e4f } };

    std::mt19937 rng (4);
    for (const auto& r : ranges)
    {
        std::uniform_real_distribution<float> angle (-r.limit, r.limit);
        double worstSin = 0.0, worstCos = 0.0;
        for (int i = 0; i < 300000; ++i)
        {
            const float a = angle (rng);
            float s, c;
            fastmath::sinCos (a, s, c);
            worstSin = std::max (worstSin, (double) std::abs (s - std::sin (a)));
            worstCos = std::max (worstCos, (double) std::abs (c - std::cos (a)));
        }
        EXPECT_LE (worstSin, 6.0e-8) << r.name;
        EXPECT_LE (worstCos, 6.0e-8) << r.name;
    }

    // Quadrant edges, where the swap and the signs change.
    for (int q = -16; q <= 16; ++q)
        for (int n = -3; n <= 3; ++n)
        {
            // Multiples of π/4 from −4π to 4π, each with ±3 ulps around it.
            const float a = stepUlps ((float) (q * 0.25 * 3.14159265358979323846), n);
            float s, c;
            fastmath::sinCos (a, s, c);
            EXPECT_NEAR (s, std::sin (a), 6.0e-8) << a;
            EXPECT_NEAR (c, std::cos (a), 6.0e-8) << a;
        }
}

TEST (FastMath, TanhStaysWithinAMillionthOfTheLibrary)
{
    struct Range { float from, to; };
    // Tiny values, the polynomial's core, the clamp edge, saturation and huge values.
    for (auto range : { Range { -1.0e-3f, 1.0e-3f }, Range { -1.0f, 1.0f }, Range { -9.0f, 9.0f },
                        Range { 7.8f, 8.0f }, Range { -40.0f, 40.0f }, Range { 1.0e3f, 1.0e30f } })
    {
        double worst = 0.0;
        // 400001 evenly spaced points per range, including both ends.
        const int steps = 400000;
        for (int i = 0; i <= steps; ++i)
        {
            const float x = range.from + (range.to - range.from) * (float) i / (float) steps;
            // The reference is computed in double, so its own rounding does not count against the
            // fast version.
            worst = std::max (worst, std::abs ((double) fastmath::tanh (x) - std::tanh ((double) x)));
        }
        EXPECT_LT (worst, 1.0e-6) << range.from << ".." << range.to;
    }
}

TEST (FastMath, TanhKeepsSpecialValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (fastmath::tanh (inf), 1.0f);
    EXPECT_EQ (fastmath::tanh (-inf), -1.0f);
    EXPECT_TRUE (std::isnan (fastmath::tanh (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE (std::signbit (fastmath::tanh (-0.0f)));
    EXPECT_EQ (fastmath::tanh (0.0f), 0.0f);

    // Odd and bounded everywhere, as a saturator must be.
    for (float x = -12.0f; x <= 12.0f; x += 0.0137f)
    {
        // Oddness is checked with exact equality, not within a tolerance.
        EXPECT_EQ (fastmath::tanh (-x), -fastmath::tanh (x));
        EXPECT_LE (std::abs (fastmath::tanh (x)), 1.0f);
    }
}

namespace
{
class FastMathLevels : public SimdLevelTest {};
} // namespace

// tanhSpan through each instruction set's pass.
TEST_P (FastMathLevels, TanhOfFourAndOfASpanAreTheScalarBitForBit)
{
    // Compares raw bits, so signed zeros must match.
    const auto bitsOf = [] (float f) { std::uint32_t b; std::memcpy (&b, &f, sizeof (b)); return b; };
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values { 0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                                0.0004f, -0.0004f, 7.90531110763549805f, -7.90531110763549805f,
                                std::nextafter (7.90531110763549805f, 0.0f), std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min() };
    // A stride through every sign, exponent and mantissa region of the float line.
    for (std::uint64_t b = 0; b < (1ull << 32); b += 4093)
    {
        float f;
        const auto u = (std::uint32_t) b;
        // Reinterprets the bit pattern, so the stride also yields NaNs, infinities and subnormals.
        std::memcpy (&f, &u, sizeof (f));
        values.push_back (f);
    }
    for (float x = -9.0f; x <= 9.0f; x += 0.000731f)
        values.push_back (x);
    // Padding to a multiple of 8 also makes the length a multiple of 4, so the four-lane loop
    // below never reads past the end.
    while (values.size() % 8 != 0)
        values.push_back (0.5f);

    const auto expectScalar = [&] (const float* result, size_t i, const char* form) {
        const float expected = fastmath::tanh (values[i]);
        // NaN payloads may differ between paths, so only NaN-ness is compared.
        if (std::isnan (expected))
            ASSERT_TRUE (std::isnan (*result)) << form << " " << values[i];
        else
            ASSERT_EQ (bitsOf (*result), bitsOf (expected)) << form << " " << values[i];
    };
    for (size_t i = 0; i < values.size(); i += 4)
    {
        float lanes[4] = { values[i], values[i + 1], values[i + 2], values[i + 3] };
        fastmath::tanh4 (lanes);
        for (size_t k = 0; k < 4; ++k)
            expectScalar (lanes + k, i + k, "tanh4");
    }
    // tanhSpan works in place, so it runs on a copy while values keeps the inputs.
    auto span = values;
    fastmath::tanhSpan (span.data(), (int) span.size());
    for (size_t i = 0; i < values.size(); ++i)
        expectScalar (span.data() + i, i, "tanhSpan");
}

// Runs the suite once at the baseline level and once at avx2, with each run named by levelName.
INSTANTIATE_TEST_SUITE_P (Levels, FastMathLevels, ::testing::Values (simd::Level::baseline, simd::Level::avx2),
                          SimdLevelTest::levelName);
