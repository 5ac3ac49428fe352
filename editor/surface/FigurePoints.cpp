/*
 * Computes the points of one closed curve of the centre figure from per-point cosine and sine
 * tables. prepareTables fills the tables of the fixed harmonics on the first call and the tables
 * for n and n + 1 again whenever the lobe count f.n differs from the one they hold; build does
 * that on demand. Each point's radius adds a per-curve base, a lobe wave that blends n and n + 1
 * lobes by frac, a stepped shake and a kick. Its angle adds a twist and a bend. The angles are
 * taken through angle-sum identities from the tables, with short series for a small bend and
 * direct cos and sin otherwise.
 */
#include "surface/FigurePoints.h"
#include "dsp/support/Numeric.h"

#include <cmath>

namespace
{
constexpr float centreX = 666.0f, centreY = 334.0f;
constexpr float pi = juce::MathConstants<float>::pi;

// sin (1.7 m) for the fracture steps m = floor (8 t + theta), 0 .. 62.
struct ShakeTable
{
    // The values depend only on the step, so the table is filled once for every instance.
    ShakeTable()
    {
        for (int m = 0; m < size; ++m)
            values[m] = std::sin (1.7f * (float) m);
    }
    static constexpr int size = 64;
    float values[size] {};
};

// stepped is already whole, so the cast loses nothing for steps 0..63: a step of 12 reads sin
// (20.4) from the table. A step outside that range, for example -1, is computed directly as sin
// (-1.7), which gives the same formula.
float shakeStep (float stepped) noexcept
{
    // A function-local static, built on its first use and shared by every FigurePoints.
    static const ShakeTable table;
    const int m = (int) stepped;
    return m >= 0 && m < ShakeTable::size ? table.values[m] : std::sin (1.7f * stepped);
}

} // namespace

void FigurePoints::prepareTables (const surfacePaint::FigureParameters& f) noexcept
{
    // tablesForN starts at -1 and is set to f.n at the end, so the fixed-harmonic tables are
    // filled on the first call only.
    const bool fresh = tablesForN < 0;
    for (int k = 0; k < points; ++k)
    {
        // Point k lies at k/180 of a full turn: k = 90 gives pi, and k = 0 and k = 180 both land
        // on the start, so the 181 points close the curve.
        const float t = (float) k / 180.0f * numeric::twoPiF;
        if (fresh)
        {
            cos1[k] = std::cos (t);        sin1[k] = std::sin (t);
            cos2[k] = std::cos (2.0f * t); sin2[k] = std::sin (2.0f * t);
            cos3[k] = std::cos (3.0f * t); sin3[k] = std::sin (3.0f * t);
            cos4[k] = std::cos (4.0f * t); sin4[k] = std::sin (4.0f * t);
            eightT[k] = 8.0f * t;
        }
        // Only the n and n + 1 tables depend on the lobe count, so a change of n refills these
        // four arrays and nothing else.
        if (f.n != tablesForN)
        {
            cosN[k] = std::cos (t * (float) f.n);        sinN[k] = std::sin (t * (float) f.n);
            cosN1[k] = std::cos (t * (float) (f.n + 1)); sinN1[k] = std::sin (t * (float) (f.n + 1));
        }
    }
    tablesForN = f.n;
}

void FigurePoints::build (const surfacePaint::FigureParameters& f, int curve, float* xs, float* ys)
{
    // The tables must match f.n before any look-up below.
    if (f.n != tablesForN || tablesForN < 0)
        prepareTables (f);

    // Curve 0 gets theta 0 and curve 55 gets a full turn, so 56 curves step round the whole circle
    // in 55 equal steps.
    const float theta = (float) curve / 55.0f * numeric::twoPiF;
    const float cosTheta = std::cos (theta), sinTheta = std::sin (theta);
    // The lobe phase b is the same for every point of the curve, so its cos and sin are taken once
    // and combined with the tables through cos (A + b).
    const float b = 0.45f * theta + 0.35f * f.phase;
    const float cosB = std::cos (b), sinB = std::sin (b);
    // radiusBase, lobeGain and twist depend only on the curve and the parameters, so each is
    // worked out once per curve.
    const float radiusBase = f.swing * cosTheta + f.baseRadius + f.space * f.echoOffset;
    const float lobeGain = f.lobeDepth + f.space * f.washDepth;
    const float twist = f.space * f.twistRate * (theta - pi);
    const float cosTwist = std::cos (twist), sinTwist = std::sin (twist);
    const float colourTwist = 0.24f * f.colour;
    const float ghost = f.flash * f.ghostTwist;
    const float lift = 0.65f * f.verticalOffset * sinTheta;
    // phi = t + twist + bend, with a bend small enough for short series in place of cos and sin.
    const bool smallBend = std::abs (colourTwist) + std::abs (ghost) <= 0.7f;

    // The fracture steps first: a table look-up a point, which would keep the loop below scalar.
    static const float noShake[points] {};
    // With a zero shake the loop reads the static zeros, so it keeps the same shape with and
    // without shake.
    float shakeTerms[points];
    const float* shake = noShake;
    if (f.shake != 0.0f)
    {
        for (int k = 0; k < points; ++k)
            shakeTerms[k] = f.shake * shakeStep (std::floor (eightT[k] + theta));
        shake = shakeTerms;
    }

    auto radiusAt = [&] (int k)
    {
        // cos (A + b) = cos A cos b - sin A sin b, and likewise for every shifted angle below.
        const float w = f.frac * (cosN1[k] * cosB - sinN1[k] * sinB) + (1.0f - f.frac) * (cosN[k] * cosB - sinN[k] * sinB);
        // The kick ranges from -0.3 to 1.0 times f.kick, because 0.65 cos (4t + theta) + 0.35
        // spans -0.65 + 0.35 to 0.65 + 0.35.
        return radiusBase + lobeGain * w + shake[k] + f.kick * (0.65f * (cos4[k] * cosTheta - sin4[k] * sinTheta) + 0.35f);
    };
    auto bendAt = [&] (int k)
    {
        return colourTwist * (sin2[k] * cosTheta + cos2[k] * sinTheta) + ghost * (sin1[k] * cosTheta + cos1[k] * sinTheta);
    };
    auto place = [&] (int k, float r, float cosPhi, float sinPhi)
    {
        xs[k] = centreX + r * cosPhi;
        // f.squash scales the whole vertical offset, including lift and the three-lobe wobble, but
        // never the x coordinate.
        ys[k] = centreY + f.squash * (0.96f * r * sinPhi + 0.65f * f.wobble * (sin3[k] * cosTheta + cos3[k] * sinTheta) + lift);
    };

    if (smallBend)
    {
        // Branch-free, so the compiler runs it several points at a time.
        for (int k = 0; k < points; ++k)
        {
            const float bend = bendAt (k);
            const float b2 = bend * bend;
            // Taylor series in nested form: sin up to bend^9 and cos up to bend^10. With the bend
            // held to 0.7 or less they match std::sin and std::cos closely: a bend of 0.5 gives b2
            // = 0.25 and sinBend close to 0.47943, as sin (0.5) is.
            const float sinBend = bend * (1.0f - b2 * (1.0f / 6.0f) * (1.0f - b2 * (1.0f / 20.0f) * (1.0f - b2 * (1.0f / 42.0f) * (1.0f - b2 * (1.0f / 72.0f)))));
            const float cosBend = 1.0f - b2 * 0.5f * (1.0f - b2 * (1.0f / 12.0f) * (1.0f - b2 * (1.0f / 30.0f) * (1.0f - b2 * (1.0f / 56.0f) * (1.0f - b2 * (1.0f / 90.0f)))));
            // cos and sin of t + twist come from the tables and the curve's twist; the bend is
            // then added through the same identity.
            const float cosA = cos1[k] * cosTwist - sin1[k] * sinTwist;
            const float sinA = sin1[k] * cosTwist + cos1[k] * sinTwist;
            place (k, radiusAt (k), cosA * cosBend - sinA * sinBend, sinA * cosBend + cosA * sinBend);
        }
        return;
    }
    // A large bend makes the series inexact, so each point takes direct cos and sin of its full
    // angle.
    for (int k = 0; k < points; ++k)
    {
        const float phi = (float) k / 180.0f * numeric::twoPiF + bendAt (k) + twist;
        place (k, radiusAt (k), std::cos (phi), std::sin (phi));
    }
}
