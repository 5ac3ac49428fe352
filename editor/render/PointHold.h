#pragma once

#include <cstddef>
#include <vector>

/** The points of an animation's frame as last drawn, and a tick's new points beside them.

    A frame may be left undrawn when none of its points would move by a quarter of a device pixel
    or more, the step antialiased text is commonly positioned to: the owner builds the new points
    into live(), asks movedFrom() and, when the frame is to be drawn, take()s them. */
class PointHold
{
public:
    explicit PointHold (size_t count);

    /** The largest move, in device pixels, that a tick may leave undrawn. */
    static constexpr float invisibleMove = 0.25f;

    float* liveXs() noexcept { return liveX.data(); }
    float* liveYs() noexcept { return liveY.data(); }
    const float* shownXs() const noexcept { return shownX.data(); }
    const float* shownYs() const noexcept { return shownY.data(); }

    /** Whether any of the live points from..from + count lies invisibleMove or farther from its
        shown place, drawn at `pixelsPerUnit` device pixels a unit. A NaN point counts as moved. */
    bool movedFrom (size_t from, int count, float pixelsPerUnit) const noexcept;

    /** The live points become the shown ones (no copy: the buffers change places). */
    void take() noexcept;

private:
    std::vector<float> shownX, shownY, liveX, liveY;
};
