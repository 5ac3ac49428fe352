#pragma once

#include "render/PointHold.h"
#include "surface/FigurePoints.h"

/** The centre figure's inputs as last drawn, taken from the live ones only when the change could
    be seen.

    The figure drifts with a slow phase and a smoothed envelope: at 30 Hz most ticks move its
    points by a tenth of a pixel. A tick whose live inputs move no point of any curve by a quarter
    of a device pixel, and change nothing else the figure shows, keeps the drawn inputs, so the
    figure is repainted every few ticks instead of on each; what is drawn never trails the live
    figure by a quarter pixel (render/PointHold.h). */
class FigureHold
{
public:
    FigureHold();

    /** Keeps the held inputs or takes `live`; `pixelsPerUnit` is the scale the figure is drawn at
        (not finite or not positive: always takes). Returns true when `live` was taken. */
    bool update (const surfacePaint::FigureInputs& live, float pixelsPerUnit);

    /** Drops the held inputs: the next update takes the live ones. */
    void forget() noexcept { held = false; }

    bool isHeld() const noexcept { return held; }
    const surfacePaint::FigureInputs& shown() const noexcept { return inputs; }

    /** The held inputs' points, curve after curve (181 each), while held. */
    const float* shownXs() const noexcept { return curvePoints.shownXs(); }
    const float* shownYs() const noexcept { return curvePoints.shownYs(); }

    /** The largest move, in device pixels, that a tick may leave undrawn. */
    static constexpr float invisibleMove = PointHold::invisibleMove;

private:
    /** Builds the live points and tells whether any lies a quarter pixel or more from its held place. */
    bool movesVisibly (const surfacePaint::FigureInputs& live, float pixelsPerUnit);
    void buildCurves (const surfacePaint::FigureParameters& f, int from);

    static constexpr int points = FigurePoints::points;
    static constexpr int curves = surfacePaint::figureCurves;

    FigurePoints builder;
    PointHold curvePoints { (size_t) (curves * points) };   // curve after curve
    surfacePaint::FigureInputs inputs;
    bool held = false;
};
