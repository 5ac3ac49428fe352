#pragma once

/** The rule by which an animation's frame may be left undrawn: none of its points would move by
    a quarter of a device pixel or more, the step antialiased text is commonly positioned to. */
namespace pointMoves
{
constexpr float invisibleMove = 0.25f;   // device pixels

/** Whether any of `count` points lies `limit` or farther from its counterpart (same units). A NaN
    point counts as moved. */
inline bool anyMoved (const float* ax, const float* ay, const float* bx, const float* by, int count, float limit) noexcept
{
    const float limitSquared = limit * limit;
    int beyond = 0;
    for (int k = 0; k < count; ++k)
    {
        const float dx = ax[k] - bx[k], dy = ay[k] - by[k];
        beyond |= ! (dx * dx + dy * dy < limitSquared);
    }
    return beyond != 0;
}
} // namespace pointMoves
