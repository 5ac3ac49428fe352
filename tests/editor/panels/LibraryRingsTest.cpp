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
