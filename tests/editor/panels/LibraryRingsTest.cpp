// The rings' points from their tables against the formulas evaluated with the standard functions.

#include "panels/LibraryRings.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (LibraryRings, TabledPointsFollowTheFormulas)
{
    const LibraryRings rings;
    const LibraryRings::Motion motions[] {
        { 0.0f, 0.0f, 1.0f, 1.0f },   { 3.7f, 0.4f, 1.0f, 1.0f },     { 28.6f, 1.0f, 1.0f, 0.0f },
        { 0.2f, 0.0f, 0.0f, 0.0f },   { 14.3f, 1.0f / 3.0f, 0.6f, 0.2f }, { 57.1f, 0.875f, 1.0f, 0.5f },
    };
    float xs[LibraryRings::bufferPoints], ys[LibraryRings::bufferPoints];
    for (const auto& motion : motions)
    {
        float largest = 0.0f;
        for (int j = 0; j < LibraryRings::numRings; ++j)
        {
            rings.ringPoints (j, motion, xs, ys);
            for (int k = 0; k <= LibraryRings::numPoints; ++k)
            {
                const auto p = LibraryRings::referencePoint (j, k, motion);
                largest = std::max ({ largest, std::abs (xs[k] - p.x), std::abs (ys[k] - p.y) });
            }
        }
        // A thousandth of a unit moves no 8-bit coverage by more than a step.
        EXPECT_LT (largest, 1.0e-3f) << motion.openSeconds << " s, phase " << motion.rowPhase;
    }
}

TEST (LibraryRings, EveryPointLiesInsideTheArea)
{
    const LibraryRings rings;
    const auto area = LibraryRings::area().toFloat();
    float xs[LibraryRings::bufferPoints], ys[LibraryRings::bufferPoints];
    for (float rowPhase : { 0.0f, 0.5f, 1.0f })
        for (float seconds : { 0.0f, 9.1f, 40.0f })
            for (int j = 0; j < LibraryRings::numRings; ++j)
            {
                rings.ringPoints (j, { seconds, rowPhase, 1.0f, 0.0f }, xs, ys);
                for (int k = 0; k <= LibraryRings::numPoints; ++k)
                    ASSERT_TRUE (area.reduced (2.0f).contains (xs[k], ys[k])) << "ring " << j << ", point " << k;
            }
}

TEST (LibraryRings, TheTurnIsDrawnOnceItMovedAQuarterPixelAndNeverTrailsMore)
{
    // The largest distance, in device pixels, between the rings of two motions, by the formulas.
    auto largestMove = [] (const LibraryRings::Motion& a, const LibraryRings::Motion& b, float scale)
    {
        float worst = 0.0f;
        for (int j = 0; j < LibraryRings::numRings; ++j)
            for (int k = 0; k <= LibraryRings::numPoints; ++k)
                worst = std::max (worst, LibraryRings::referencePoint (j, k, a).getDistanceFrom (LibraryRings::referencePoint (j, k, b)));
        return worst * scale;
    };

    // The outer ring turns about a fifth of a unit a tick at 60 Hz: at 130 % each tick is drawn.
    for (float scale : { 0.7f, 0.85f, 1.3f })
    {
        LibraryRings rings;
        LibraryRings::Motion live { 20.0f, 0.25f, 1.0f, 1.0f };
        EXPECT_TRUE (rings.holdMotion (live, scale));
        int taken = 0;
        const int ticks = 60;
        for (int i = 0; i < ticks; ++i)
        {
            live.openSeconds += 1.0f / 60.0f;
            taken += rings.holdMotion (live, scale) ? 1 : 0;
            // The tabled points the hold compares may differ from the formulas by a thousandth.
            ASSERT_LT (largestMove (rings.shownMotion(), live, scale), 0.25f + 0.002f) << "scale " << scale << ", tick " << i;
        }
        EXPECT_GT (taken, ticks / 8) << "scale " << scale;
        if (scale < 1.0f)
        {
            EXPECT_LT (taken, ticks * 2 / 3) << "scale " << scale;
        }

        // A new selection's ripple is taken at once; so is any move while the scale is unknown.
        live.selectEase = 0.9f;
        EXPECT_TRUE (rings.holdMotion (live, scale));
        EXPECT_FALSE (rings.holdMotion (live, scale));
        live.openSeconds += 1.0f / 600.0f;
        EXPECT_TRUE (rings.holdMotion (live, 0.0f));
        rings.forgetMotion();
        EXPECT_TRUE (rings.holdMotion (live, scale));
    }
}
