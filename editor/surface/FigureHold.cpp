/*
 * Decides on each tick whether the figure's drawn inputs give way to the live ones. update first
 * drops bit-identical inputs, then, when only the points can differ and the scale is usable,
 * builds the live points curve by curve and compares each with its held place, stopping at the
 * first curve that moves. Any other change rebuilds every curve. builder writes into curvePoints'
 * live arrays, and take() runs only after all curves are built, so the held points always belong
 * to the inputs stored beside them.
 */
#include "surface/FigureHold.h"

#include <cmath>
#include <cstring>

namespace
{
// Compares bit patterns rather than values, so a NaN matches an identical NaN (with ==, an input
// holding NaN would never count as unchanged), while 0.0 and -0.0 count as different.
bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

/** Inputs that change colours or what is drawn besides the curves' points: these never wait. */
bool sameLook (const surfacePaint::FigureInputs& a, const surfacePaint::FigureInputs& b) noexcept
{
    // A change in chop, code or prism makes the caller rebuild every curve instead of comparing
    // points.
    if (a.chop != b.chop || a.code != b.code || ! sameBits (a.prism, b.prism))
        return false;
    // The chop view's flash also sets a colour's alpha.
    return ! a.chop || sameBits (a.flash, b.flash);
}

bool identical (const surfacePaint::FigureInputs& a, const surfacePaint::FigureInputs& b) noexcept
{
    // flash is compared here even outside the chop view, so any flash change at least goes through
    // the point comparison.
    return sameLook (a, b) && sameBits (a.colour, b.colour) && sameBits (a.space, b.space) && sameBits (a.morph, b.morph)
           && sameBits (a.envelope, b.envelope) && sameBits (a.phase, b.phase) && sameBits (a.fracture, b.fracture)
           && sameBits (a.reverbLevel, b.reverbLevel) && sameBits (a.echoLevel, b.echoLevel) && sameBits (a.flash, b.flash);
}
} // namespace

FigureHold::FigureHold() = default;

bool FigureHold::update (const surfacePaint::FigureInputs& live, float pixelsPerUnit)
{
    // Bit-identical inputs build nothing and keep what is drawn.
    if (held && identical (live, inputs))
        return false;
    // A NaN, infinite, zero or negative scale, or a change in look, leaves nothing to measure
    // against, so the whole figure is rebuilt and taken.
    const bool comparable = held && std::isfinite (pixelsPerUnit) && pixelsPerUnit > 0.0f && sameLook (live, inputs);
    if (comparable && ! movesVisibly (live, pixelsPerUnit))
        return false;
    // When comparable, movesVisibly has already built every curve before returning true, so
    // nothing is built again here.
    if (! comparable)
        buildCurves (surfacePaint::figureParameters (live), 0);
    // The live points are built: they become the held ones.
    curvePoints.take();
    inputs = live;
    held = true;
    return true;
}

bool FigureHold::movesVisibly (const surfacePaint::FigureInputs& live, float pixelsPerUnit)
{
    const auto f = surfacePaint::figureParameters (live);
    for (int j = 0; j < curves; ++j)
    {
        // Curves sit one after another in the shared arrays; with 181 points, curve 2 starts at
        // 362.
        const size_t at = (size_t) j * points;
        builder.build (f, j, curvePoints.liveXs() + at, curvePoints.liveYs() + at);
        if (curvePoints.movedFrom (at, points, pixelsPerUnit))
        {
            // Curves 0..j are already built; building the rest completes the live figure before
            // update takes it.
            buildCurves (f, j + 1);
            return true;
        }
    }
    // Every live curve is now built but not taken, so the held points and inputs stay as they
    // were.
    return false;
}

void FigureHold::buildCurves (const surfacePaint::FigureParameters& f, int from)
{
    for (int j = from; j < curves; ++j)
        builder.build (f, j, curvePoints.liveXs() + (size_t) j * points, curvePoints.liveYs() + (size_t) j * points);
}
