/*
 * Computes and draws the details card's figure of lobed rings. Each ring's point k follows one
 * closed-form radius and angle, evaluated in two ways: directly with std::cos and std::sin in
 * referencePoint, which paintStrokes uses, or by turning precomputed harmonic tables four points
 * at a time in ringPoints, which the picture and holdMotion use. paint chooses between them by its
 * rasterise flag. holdMotion builds every point of the live motion into a PointHold and takes that
 * motion only when the points have moved enough, so the caller repaints only then and draws
 * shownMotion() in between.
 */
#include "panels/LibraryRings.h"
#include "panels/LibraryColours.h"
#include "dsp/support/Numeric.h"

#include <cmath>
#include <cstring>

namespace
{
// Centre, vertical squash, the largest vertical shift of a ring and the rings' base radii.
constexpr float ringX = 989.0f, ringY = 252.0f, ringSquash = 0.71f, ringShift = 13.0f;
// Base radii run from 32 for ring 0 to 32 + 53 = 85 for the last ring.
constexpr float ringBase = 32.0f, ringBaseSpan = 53.0f;

/** The per-ring terms of the formulas. */
struct Ring
{
    // phase turns both the ring and its lobe pattern, base is the radius before lobes and opening,
    // and shift moves the ring's centre vertically.
    float phase, base, shift;
};

Ring ringOf (int j, float openSeconds)
{
    // o runs from 0 for ring 0 to 1 for ring 43. For example, ring 11 has o ≈ 0.256, so sin(6.28 ×
    // 0.256) ≈ 1 and it takes nearly the full shift of 13, while rings 0 and 43 get a shift of
    // about 0.
    const float o = (float) j / (float) (LibraryRings::numRings - 1);
    // Each ring's phase grows by 0.11 radians per second open, and the rings start 0.78 × o apart.
    return { 0.11f * openSeconds + 0.78f * o, ringBase + ringBaseSpan * o, ringShift * std::sin (6.28f * o) };
}

/** The lobe blend: harmonic m at weight 1 - f, m + 1 at weight f. */
struct Lobes
{
    int m;
    float f;
};

Lobes lobesOf (float rowPhase, int highest)
{
    // The lobe count runs from 4 at rowPhase 0 to 7 at rowPhase 1. At rowPhase 0.5: lobes = 5.5, m
    // = 5, f = 0.5.
    const float lobes = 4.0f + 3.0f * rowPhase;
    // Clamping m to highest - 1 keeps m + 1 a valid table row. With highest 8, rowPhase 1 gives m
    // = 7 and f = 0.
    const float m = juce::jlimit (0.0f, (float) (highest - 1), std::floor (lobes));
    return { (int) m, lobes - m };
}
} // namespace

LibraryRings::LibraryRings()
{
    // The tables hold cos and sin of h·a for each harmonic h from 0 to 8 at a = 2πk/numPoints. k
    // runs to bufferPoints - 1 = 171, so k = 168 lands on 2π again, which closes the ring on its
    // first point.
    for (int h = 0; h < numHarmonics; ++h)
        for (int k = 0; k < bufferPoints; ++k)
        {
            // The angle is computed in double and only the finished values are narrowed to float.
            const double a = juce::MathConstants<double>::twoPi * h * k / numPoints;
            cosines[(size_t) h][(size_t) k] = (float) std::cos (a);
            sines[(size_t) h][(size_t) k] = (float) std::sin (a);
        }
}

juce::Rectangle<int> LibraryRings::area()
{
    // The largest radius the rings reach: the widest lobe of the outer ring, fully open, with the
    // whole selection ripple on top; then room for the stroke and its anti-aliasing. The guide
    // ellipses lie well inside.
    constexpr float reach = 1.36f * (ringBase + ringBaseSpan) + 6.0f;
    // The reach is 1 + 0.36 (the strongest lobe) times 85 (the outer base, fully open), plus the
    // ripple of 6, plus 6 for the stroke: 121.6. down adds the largest shift to the squashed
    // reach: 13 + 0.71 × 121.6 ≈ 99.3.
    constexpr float down = ringShift + ringSquash * reach;
    // Grown by 2, then rounded outward. Horizontally 989 ± 121.6 becomes about 865.4 to 1112.6,
    // which gives whole pixels 865 to 1113.
    return juce::Rectangle<float> (ringX - reach, ringY - down, 2.0f * reach, 2.0f * down)
        .expanded (2.0f)
        .getSmallestIntegerContainer();
}

// The radius is the lobe blend scaled by 1 ± 0.36, grown from 0.45 of the base when closed to the
// full base when open, plus a ripple of amplitude 6 that fades as selectEase reaches 1. Example: a
// = 0, phase 0, rowPhase 0, fully open, base 85 gives blend 1 and radius 115.6.
float LibraryRings::radius (float a, float phase, float base, float rowPhase, float openEase, float selectEase)
{
    // The lobe count blends from floor(L) to floor(L) + 1 as the selection phase moves.
    const float lobes = 4.0f + 3.0f * rowPhase;
    const float m = std::floor (lobes);
    const float f = lobes - m;
    // The lobes turn at twice the ring's phase; the ripple turns with the phase itself.
    const float c0 = std::cos (m * a + 2.0f * phase);
    const float c1 = std::cos ((m + 1.0f) * a + 2.0f * phase);
    const float blend = c0 + f * (c1 - c0);
    return (1.0f + 0.36f * blend) * base * (0.45f + 0.55f * openEase)
         + 6.0f * (1.0f - selectEase) * std::sin (3.0f * a + phase);
}

juce::Point<float> LibraryRings::referencePoint (int j, int k, const Motion& motion)
{
    const auto ring = ringOf (j, motion.openSeconds);
    const float a = numeric::twoPiF * (float) k / (float) numPoints;
    const float r = radius (a, ring.phase, ring.base, motion.rowPhase, motion.openEase, motion.selectEase);
    // The drawn angle b is a turned by the ring's phase, plus a wobble of at most 0.14 radians at
    // twice the angle. The point's y is squashed by 0.71 and moved by the ring's shift.
    const float b = a + ring.phase + 0.14f * std::sin (2.0f * a + ring.phase);
    return { ringX + r * std::cos (b), ringY + ring.shift + ringSquash * r * std::sin (b) };
}

void LibraryRings::ringPoints (int j, const Motion& motion, float* xs, float* ys) const noexcept
{
    // Every angle term is a harmonic of the point's angle turned by a multiple of the ring's
    // phase; b's wobble (at most 0.14) is turned through its own short series.
    const auto ring = ringOf (j, motion.openSeconds);
    // highest is numHarmonics - 1 = 8, so m is at most 7 and m + 1 indexes row 8 at most.
    const auto lobes = lobesOf (motion.rowPhase, numHarmonics - 1);
    // By angle addition, cos(m a + 2p) = cos(m a) cos 2p - sin(m a) sin 2p. So each row only needs
    // these four per-ring values.
    const float cp = std::cos (ring.phase), sp = std::sin (ring.phase);
    const float c2p = std::cos (2.0f * ring.phase), s2p = std::sin (2.0f * ring.phase);
    const float grown = ring.base * (0.45f + 0.55f * motion.openEase);
    const float ripple = 6.0f * (1.0f - motion.selectEase);
    const float y0 = ringY + ring.shift;

    // Rows m and m + 1 carry the two lobe harmonics. Row 3 carries the ripple, row 2 the wobble
    // and row 1 the angle itself.
    const float* cm = cosines[(size_t) lobes.m].data();
    const float* sm = sines[(size_t) lobes.m].data();
    const float* cn = cosines[(size_t) lobes.m + 1].data();
    const float* sn = sines[(size_t) lobes.m + 1].data();
    const float *c1 = cosines[1].data(), *s1 = sines[1].data();
    const float *c2 = cosines[2].data(), *s2 = sines[2].data();
    const float *c3 = cosines[3].data(), *s3 = sines[3].data();

    // Four points at a time in the baseline vector unit.
    using Four = float __attribute__ ((vector_size (16)));
    // memcpy moves four floats whatever the alignment of the tables or of the caller's buffers.
    const auto at = [] (const float* p, int k) { Four v; std::memcpy (&v, p + k, sizeof (v)); return v; };
    // bufferPoints is 172, a multiple of four, so every four-float read stays inside a table and
    // every store inside the caller's buffers. Each of those buffers must hold bufferPoints
    // floats.
    for (int k = 0; k < bufferPoints; k += 4)
    {
        const Four l0 = at (cm, k) * c2p - at (sm, k) * s2p;
        const Four l1 = at (cn, k) * c2p - at (sn, k) * s2p;
        // The ripple term sin(3a + p) expands to sin 3a cos p + cos 3a sin p.
        const Four r = (1.0f + 0.36f * (l0 + lobes.f * (l1 - l0))) * grown + ripple * (at (s3, k) * cp + at (c3, k) * sp);

        // d is the wobble 0.14 sin(2a + p).
        const Four d = 0.14f * (at (s2, k) * cp + at (c2, k) * sp);
        const Four d2 = d * d;
        // sin d and cos d come from their Taylor series to d⁵ and d⁶. Since |d| ≤ 0.14, the first
        // dropped term is below 1e-9.
        const Four sd = d * (1.0f - d2 / 6.0f * (1.0f - d2 / 20.0f));
        const Four cd = 1.0f - d2 / 2.0f * (1.0f - d2 / 12.0f * (1.0f - d2 / 30.0f));
        // ca and sa are cos and sin of a + p. Turning them by d gives cos b and sin b in the next
        // two lines.
        const Four ca = at (c1, k) * cp - at (s1, k) * sp, sa = at (s1, k) * cp + at (c1, k) * sp;

        const Four x = ringX + r * (ca * cd - sa * sd);
        const Four y = y0 + ringSquash * r * (sa * cd + ca * sd);
        std::memcpy (xs + k, &x, sizeof (x));
        std::memcpy (ys + k, &y, sizeof (y));
    }
}

juce::ColourGradient LibraryRings::gradient()
{
    using namespace libraryColours;
    // The gradient runs diagonally across the rings, from faint paper at the upper left to accent
    // at the lower right, with a highlight band between.
    juce::ColourGradient gradient (paper.withAlpha (0.72f), 889.0f, 191.0f, accent.withAlpha (0.89f), 1084.0f, 317.0f,
                                   false);
    gradient.addColour (0.52, highlight.withAlpha (0.63f));
    gradient.addColour (0.73, accent.withAlpha (0.65f));
    return gradient;
}

void LibraryRings::paintGuides (juce::Graphics& g)
{
    g.setColour (libraryColours::paper.withAlpha (0.12f));
    for (int i = 0; i < 3; ++i)
    {
        // The three guides have half-widths 71, 84 and 97 and half-heights of 0.78 of those. The
        // largest is 194 by about 151 pixels, centred on the rings' centre.
        const float h = 71.0f + 13.0f * (float) i;
        g.drawEllipse (ringX - h, ringY - 0.78f * h, 2.0f * h, 1.56f * h, 1.0f);
    }
}

void LibraryRings::paint (juce::Graphics& g, const Motion& motion, const RingPicture::Backdrop& background,
                          bool rasterise)
{
    // The picture covers guides and rings together over its own backdrop. The stroked path draws
    // the guides and rings over whatever g already holds and does not use background.
    if (rasterise)
    {
        paintPicture (g, motion, background);
        return;
    }
    paintGuides (g);
    paintStrokes (g, motion);
}

void LibraryRings::paintPicture (juce::Graphics& g, const Motion& motion, const RingPicture::Backdrop& background)
{
    // The backdrop lambda draws the caller's background and then the guides, so in the picture the
    // guides lie under the rings just as in the stroked path.
    picture.begin (pictureArea(), g.getInternalContext().getPhysicalPixelScaleFactor(), gradient(),
                   [&background] (juce::Graphics& backdrop) {
                       background (backdrop);
                       paintGuides (backdrop);
                   });

    // One pair of bufferPoints-sized buffers is reused for every ring.
    float xs[bufferPoints], ys[bufferPoints];
    for (int j = 0; j < numRings; ++j)
    {
        ringPoints (j, motion, xs, ys);
        // The last point closes the ring where the first began: the implied closing edge.
        picture.add (xs, ys, numPoints, ringWidth (j));
    }
    picture.paint (g);
}

void LibraryRings::paintStrokes (juce::Graphics& g, const Motion& motion) const
{
    g.setGradientFill (gradient());
    juce::Path ring;
    for (int j = 0; j < numRings; ++j)
    {
        ring.clear();
        // Points 0 to numPoints, the last back at angle 2π, form the path, which is then closed.
        ring.startNewSubPath (referencePoint (j, 0, motion));
        for (int k = 1; k <= numPoints; ++k)
            ring.lineTo (referencePoint (j, k, motion));
        ring.closeSubPath();
        // Every seventh ring (0, 7, … 42) is stroked 1.45 wide; all the others are 0.7 wide.
        g.strokePath (ring, juce::PathStrokeType (ringWidth (j)));
    }
}

void LibraryRings::allPoints (const Motion& motion, float* xs, float* ys) const noexcept
{
    // Ring j's points start at j × bufferPoints. The buffers must hold numRings × bufferPoints =
    // 7568 floats, the size given to ringPointsHeld.
    for (int j = 0; j < numRings; ++j)
        ringPoints (j, motion, xs + (size_t) j * bufferPoints, ys + (size_t) j * bufferPoints);
}

bool LibraryRings::holdMotion (const Motion& live, float pixelsPerUnit)
{
    // Exact comparison: any change to the motion, however small, goes on to the point test below.
    const bool same = live.openSeconds == shown.openSeconds && live.rowPhase == shown.rowPhase
                      && live.openEase == shown.openEase && live.selectEase == shown.selectEase;
    if (held && same)
        return false;
    // Computing the live points is needed both to test movement and to have them ready if they are
    // taken.
    allPoints (live, ringPointsHeld.liveXs(), ringPointsHeld.liveYs());
    // Without a held motion or a usable scale, the live motion is taken at once.
    if (held && std::isfinite (pixelsPerUnit) && pixelsPerUnit > 0.0f)
    {
        // Only each ring's numPoints + 1 points are drawn; the rest of a buffer is junk.
        bool moved = false;
        // The search stops at the first ring with a point that moved.
        for (int j = 0; j < numRings && ! moved; ++j)
            moved = ringPointsHeld.movedFrom ((size_t) j * bufferPoints, numPoints + 1, pixelsPerUnit);
        if (! moved)
            return false;
    }
    // Taking makes the live points the held ones and the live motion the shown one, so later calls
    // compare against what is now drawn.
    ringPointsHeld.take();
    shown = live;
    held = true;
    return true;
}
