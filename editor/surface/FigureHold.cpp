#include "surface/FigureHold.h"

#include <cmath>
#include <cstring>

namespace
{
bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

/** Inputs that change colours or what is drawn besides the curves' points: these never wait. */
bool sameLook (const surfacePaint::FigureInputs& a, const surfacePaint::FigureInputs& b) noexcept
{
    if (a.chop != b.chop || a.code != b.code || ! sameBits (a.prism, b.prism))
        return false;
    // The chop view's flash also sets a colour's alpha.
    return ! a.chop || sameBits (a.flash, b.flash);
}

bool identical (const surfacePaint::FigureInputs& a, const surfacePaint::FigureInputs& b) noexcept
{
    return sameLook (a, b) && sameBits (a.colour, b.colour) && sameBits (a.space, b.space) && sameBits (a.morph, b.morph)
           && sameBits (a.envelope, b.envelope) && sameBits (a.phase, b.phase) && sameBits (a.fracture, b.fracture)
           && sameBits (a.reverbLevel, b.reverbLevel) && sameBits (a.echoLevel, b.echoLevel) && sameBits (a.flash, b.flash);
}
} // namespace

FigureHold::FigureHold()
    : shownX ((size_t) (curves * points)), shownY ((size_t) (curves * points))
{
}

bool FigureHold::update (const surfacePaint::FigureInputs& live, float pixelsPerUnit)
{
    if (held && looksTheSame (live, pixelsPerUnit))
        return false;
    take (live);
    return true;
}

bool FigureHold::looksTheSame (const surfacePaint::FigureInputs& live, float pixelsPerUnit)
{
    if (identical (live, inputs))
        return true;
    if (! (std::isfinite (pixelsPerUnit) && pixelsPerUnit > 0.0f) || ! sameLook (live, inputs))
        return false;

    const float limit = invisibleMove / pixelsPerUnit;
    const float limitSquared = limit * limit;
    const auto f = surfacePaint::figureParameters (live);
    for (int j = 0; j < curves; ++j)
    {
        builder.build (f, j, liveX, liveY);
        const float* xs = shownX.data() + (size_t) j * points;
        const float* ys = shownY.data() + (size_t) j * points;
        // Counted as "not within", so a NaN point never looks the same.
        int beyond = 0;
        for (int k = 0; k < points; ++k)
        {
            const float dx = liveX[k] - xs[k], dy = liveY[k] - ys[k];
            beyond |= ! (dx * dx + dy * dy < limitSquared);
        }
        if (beyond != 0)
            return false;
    }
    return true;
}

void FigureHold::take (const surfacePaint::FigureInputs& live)
{
    inputs = live;
    held = true;
    const auto f = surfacePaint::figureParameters (live);
    for (int j = 0; j < curves; ++j)
        builder.build (f, j, shownX.data() + (size_t) j * points, shownY.data() + (size_t) j * points);
}
