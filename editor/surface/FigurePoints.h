#pragma once

#include "surface/SurfacePaintChoices.h"

/** The points of the centre figure's 56 closed curves, from per-point sine tables filled once
    (and again only when the lobe count changes), so a curve costs a few table look-ups a point. */
class FigurePoints
{
public:
    static constexpr int points = surfacePaint::figurePoints;

    /** The 181 points of curve j (0..55), in surface units. */
    void build (const surfacePaint::FigureParameters& f, int curve, float* xs, float* ys);

private:
    void prepareTables (const surfacePaint::FigureParameters& f) noexcept;

    // Per point k: cos and sin of t n, t (n + 1), t, 2t, 3t, 4t; and floor (8 t).
    float cosN[points] {}, sinN[points] {}, cosN1[points] {}, sinN1[points] {};
    float cos1[points] {}, sin1[points] {}, cos2[points] {}, sin2[points] {};
    float cos3[points] {}, sin3[points] {}, cos4[points] {}, sin4[points] {};
    float eightT[points] {};
    int tablesForN = -1;
};
