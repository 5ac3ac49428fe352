/*
 * Decides whether a tick's frame may be left undrawn and hands the new points over: movedFrom()
 * compares live with shown points against the quarter-pixel limit turned into units. take() swaps
 * the buffer pairs, so live then holds the older points until the owner rewrites them.
 */
#include "render/PointHold.h"

#include <utility>

PointHold::PointHold (size_t count)
    : shownX (count), shownY (count), liveX (count), liveY (count)
{
}

bool PointHold::movedFrom (size_t from, int count, float pixelsPerUnit) const noexcept
{
    // At 2 pixels a unit the limit is 0.25 / 2 = 0.125 units, so a move of 0.1 units (0.01 <
    // 0.015625 squared) is not counted.
    const float limit = invisibleMove / pixelsPerUnit;
    const float limitSquared = limit * limit;
    const float *ax = liveX.data() + from, *ay = liveY.data() + from;
    const float *bx = shownX.data() + from, *by = shownY.data() + from;
    // Counted as "not within", branch-free so the compiler takes several points at a time.
    int beyond = 0;
    for (int k = 0; k < count; ++k)
    {
        const float dx = ax[k] - bx[k], dy = ay[k] - by[k];
        beyond |= ! (dx * dx + dy * dy < limitSquared);
    }
    return beyond != 0;
}

void PointHold::take() noexcept
{
    std::swap (shownX, liveX);
    std::swap (shownY, liveY);
}
