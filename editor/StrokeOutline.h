#pragma once

#include <juce_graphics/juce_graphics.h>

/** The outline of a closed polyline stroked with mitered joints: point for point the two closed
    polygons juce::PathStrokeType (thickness) makes of the same points (a path of lineTo segments
    closed with closeSubPath), without the path storage and flattening iterator around them.
    Filled with nonzero winding the two polygons give the stroke. Fixed capacity, no allocation. */
class StrokeOutline
{
public:
    static constexpr int maxInputPoints = 256;
    static constexpr int maxOutlinePoints = 2 * (maxInputPoints + 1) + 2;

    /** `count` points (at most maxInputPoints) of a closed polyline; the edge from the last point
        back to the first is implied, as closeSubPath implies it. */
    void build (const float* xs, const float* ys, int count, float thickness) noexcept;

    /** Side 0 runs along the left offsets, side 1 back along the right ones. */
    int size (int side) const noexcept { return sizes[side]; }
    const float* xs (int side) const noexcept { return outX[side]; }
    const float* ys (int side) const noexcept { return outY[side]; }

private:
    struct Section
    {
        float x1, y1, x2, y2;
        float lx1, ly1, lx2, ly2;
        float rx1, ry1, rx2, ry2;
    };

    void collectSections (const float* xs, const float* ys, int count) noexcept;
    void addSection (float x1, float y1, float x2, float y2) noexcept;
    void traceLeft() noexcept;
    void traceRight() noexcept;
    void addJoint (int side, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) noexcept;
    void emit (int side, float x, float y) noexcept;

    Section sections[maxInputPoints + 1];
    int numSections = 0;
    float halfWidth = 0.0f, maxMiterExtensionSquared = 0.0f;

    float outX[2][maxOutlinePoints] {}, outY[2][maxOutlinePoints] {};
    int sizes[2] {};
};
