/*
 * Builds the outline of a closed polyline stroked at a given thickness, with joints placed where
 * the framework's stroker would put them. build resets the outputs, turns the points into sections
 * carrying offset edges on both sides, then traceLeft walks the sections forwards and traceRight
 * walks them backwards, joining neighbours with a miter point or a blunt pair of points. emit
 * appends to the side-0 or side-1 arrays and drops points beyond maxOutlinePoints.
 */
#include "StrokeOutline.h"

#include <cmath>

namespace
{
// Segments shorter than this (squared) merge into the next one, as the framework's stroker does.
constexpr float minSegmentLengthSquared = 0.0001f;

/** Where the lines (x1, y1)-(x2, y2) and (x3, y3)-(x4, y4) meet, with the framework stroker's
    rules for parallel and degenerate lines, so that every joint lands on the same point. True when
    the meeting point lies on both segments; beyond says how far (squared, signed) it lies past
    the end of the first. */
bool intersect (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                float& jx, float& jy, float& beyond) noexcept
{
    // When the first edge ends exactly where the second begins, that shared point is the joint and
    // it counts as lying on both edges.
    if (x2 == x3 && y2 == y3)
    {
        jx = x2;
        jy = y2;
        beyond = 0.0f;
        return true;
    }

    const float dx1 = x2 - x1, dy1 = y2 - y1;
    const float dx2 = x4 - x3, dy2 = y4 - y3;
    // This is the 2D cross product of the two directions; zero means the lines are parallel or one
    // has zero length.
    const float divisor = dx1 * dy2 - dx2 * dy1;

    if (divisor == 0.0f)
    {
        if (! ((dx1 == 0.0f && dy1 == 0.0f) || (dx2 == 0.0f && dy2 == 0.0f)))
        {
            if (dy1 == 0.0f && dy2 != 0.0f)
            {
                const float along = (y1 - y3) / dy2;
                jx = x3 + along * dx2;
                jy = y1;
                beyond = jx - x2;
                beyond *= beyond;
                if ((x2 > x1) == (jx < x2))
                    beyond = -beyond;
                return along >= 0 && along <= 1.0f;
            }
            if (dy2 == 0.0f && dy1 != 0.0f)
            {
                const float along = (y3 - y1) / dy1;
                jx = x1 + along * dx1;
                jy = y3;
                beyond = (along - 1.0f) * dx1;
                beyond *= beyond;
                if (along < 1.0f)
                    beyond = -beyond;
                return along >= 0 && along <= 1.0f;
            }
            if (dx1 == 0.0f && dx2 != 0.0f)
            {
                const float along = (x1 - x3) / dx2;
                jx = x1;
                jy = y3 + along * dy2;
                beyond = jy - y2;
                beyond *= beyond;
                if ((y2 > y1) == (jy < y2))
                    beyond = -beyond;
                return along >= 0 && along <= 1.0f;
            }
            if (dx2 == 0.0f && dx1 != 0.0f)
            {
                const float along = (x3 - x1) / dx1;
                jx = x3;
                jy = y1 + along * dy1;
                beyond = (along - 1.0f) * dy1;
                beyond *= beyond;
                if (along < 1.0f)
                    beyond = -beyond;
                return along >= 0 && along <= 1.0f;
            }
        }

        // For parallel or zero-length lines there is no single meeting point, so the midpoint
        // between the first edge's end and the second's start is returned, marked as off the
        // segments.
        jx = 0.5f * (x2 + x3);
        jy = 0.5f * (y2 + y3);
        beyond = 0.0f;
        return false;
    }

    // along1 is the meeting point's position along the first edge, from 0 at its start to 1 at its
    // end. For (0,0)-(2,0) against (1,-1)-(1,1), the divisor is 4 and along1 = 0.5, giving (1, 0);
    // along2 is also 0.5, so the point is on both.
    const float along1 = ((y1 - y3) * dx2 - (x1 - x3) * dy2) / divisor;
    jx = x1 + along1 * dx1;
    jy = y1 + along1 * dy1;

    if (along1 >= 0 && along1 <= 1.0f)
    {
        const float along2 = ((y1 - y3) * dx1 - (x1 - x3) * dy1) / divisor;
        if (along2 >= 0 && along2 <= 1.0f)
        {
            beyond = 0.0f;
            return true;
        }
    }

    // This is the squared distance from the first edge's end to the meeting point: (along1 - 1)² ×
    // length². For along1 = 1.5 on an edge of length 2 it is 1. The sign is negative when the
    // point falls short of the end.
    beyond = along1 - 1.0f;
    beyond *= beyond;
    beyond *= (dx1 * dx1 + dy1 * dy1);
    if (along1 < 1.0f)
        beyond = -beyond;
    return false;
}
} // namespace

void StrokeOutline::build (const float* xs, const float* ys, int count, float thickness) noexcept
{
    // The outputs are cleared first, so too few points or a zero thickness leaves an empty outline
    // rather than the previous one.
    sizes[0] = sizes[1] = 0;
    numSections = 0;
    if (count < 2 || thickness <= 0.0f)
        return;

    halfWidth = 0.5f * thickness;
    // This is (3 × thickness)², so a miter is used only while its tip lies within three
    // thicknesses past the edge end. Thickness 2 gives a limit of 36, which is a distance of 6.
    maxMiterExtensionSquared = 9.0f * thickness * thickness;
    // Input past maxInputPoints is ignored.
    collectSections (xs, ys, juce::jmin (count, maxInputPoints));
    if (numSections == 0)
        return;
    traceLeft();
    traceRight();
}

void StrokeOutline::collectSections (const float* xs, const float* ys, int count) noexcept
{
    // The edges are those the framework's flattening iterator yields for the closed path: the
    // closing edge exists only when the last point differs from the first, otherwise the last
    // ordinary edge is the one that closes. A closing edge is kept however short it is.
    const bool lastIsFirst = xs[count - 1] == xs[0] && ys[count - 1] == ys[0];
    float startX = xs[0], startY = ys[0];

    for (int k = 1; k < count; ++k)
    {
        const bool closes = lastIsFirst && k == count - 1;
        const float dx = xs[k] - startX, dy = ys[k] - startY;
        // Very short steps are skipped without moving the start, so the next kept edge begins at
        // the last kept point. The closing edge is exempt.
        if (closes || dx * dx + dy * dy > minSegmentLengthSquared)
        {
            addSection (startX, startY, xs[k], ys[k]);
            startX = xs[k];
            startY = ys[k];
        }
    }
    // An open point list gets a closing edge back to the first point.
    if (! lastIsFirst)
        addSection (startX, startY, xs[0], ys[0]);
}

void StrokeOutline::addSection (float x1, float y1, float x2, float y2) noexcept
{
    auto& s = sections[numSections++];
    s.x1 = x1; s.y1 = y1; s.x2 = x2; s.y2 = y2;

    float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt (dx * dx + dy * dy);
    // A zero-length section, which only a kept closing edge can be, collapses every offset point
    // onto its start. addJoint then treats it as degenerate and joins bluntly.
    if (len == 0.0f)
    {
        s.rx1 = s.rx2 = s.lx1 = s.lx2 = x1;
        s.ry1 = s.ry2 = s.ly1 = s.ly2 = y1;
        return;
    }
    // The direction is scaled to half the thickness. For (0,0)-(4,0) at thickness 2, the offset is
    // 0.25 and the step is (1,0), giving a left edge of (0,-1)-(4,-1) and right points (4,1) and
    // (0,1).
    const float offset = halfWidth / len;
    dx *= offset;
    dy *= offset;
    // The right edge is stored reversed, with rx1 at the section's end and rx2 at its start, so
    // the backward walk in traceRight reads each right edge in travel order.
    s.rx2 = x1 - dy; s.ry2 = y1 + dx;
    s.lx1 = x1 + dy; s.ly1 = y1 - dx;
    s.lx2 = x2 + dy; s.ly2 = y2 - dx;
    s.rx1 = x2 - dy; s.ry1 = y2 + dx;
}

void StrokeOutline::traceLeft() noexcept
{
    const auto& first = sections[0];
    // The left outline starts at the first section's left start point.
    emit (0, first.lx1, first.ly1);
    const Section* last = &first;
    for (int i = 1; i < numSections; ++i)
    {
        const auto& s = sections[i];
        addJoint (0, last->lx1, last->ly1, last->lx2, last->ly2, s.lx1, s.ly1, s.lx2, s.ly2);
        last = &s;
    }
    // A last joint between the final and first sections closes the left loop.
    addJoint (0, last->lx1, last->ly1, last->lx2, last->ly2, first.lx1, first.ly1, first.lx2, first.ly2);
}

void StrokeOutline::traceRight() noexcept
{
    const auto& lastLine = sections[numSections - 1];
    // The right outline starts at the last section's end, on the right side, and runs back towards
    // the first section.
    emit (1, lastLine.rx1, lastLine.ry1);
    const Section* last = &lastLine;
    // The pre-decrement in the condition makes i run from numSections - 2 down to 0.
    for (int i = numSections - 1; --i >= 0;)
    {
        const auto& s = sections[i];
        addJoint (1, last->rx1, last->ry1, last->rx2, last->ry2, s.rx1, s.ry1, s.rx2, s.ry2);
        last = &s;
    }
    // The closing right joint joins the first section back to the last one.
    addJoint (1, last->rx1, last->ry1, last->rx2, last->ry2, lastLine.rx1, lastLine.ry1, lastLine.rx2, lastLine.ry2);
}

void StrokeOutline::addJoint (int side, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) noexcept
{
    // If either edge has collapsed to a point, no meeting point exists, so both edge ends are
    // emitted as a blunt joint.
    if ((x3 == x4 && y3 == y4) || (x1 == x2 && y1 == y2))
    {
        emit (side, x2, y2);
        emit (side, x3, y3);
        return;
    }

    float jx, jy, beyond;
    // A miter point is used when it lies on both edges, or when it lies past the first edge's end
    // by less than the miter limit.
    if (intersect (x1, y1, x2, y2, x3, y3, x4, y4, jx, jy, beyond)
        || (beyond < maxMiterExtensionSquared && beyond > 0.0f))
    {
        emit (side, jx, jy);
        return;
    }
    // The miter would stick out too far: a blunt joint.
    emit (side, x2, y2);
    emit (side, x3, y3);
}

void StrokeOutline::emit (int side, float x, float y) noexcept
{
    auto& n = sizes[side];
    // Points past the array's capacity are dropped silently, which truncates the outline instead
    // of writing beyond the end.
    if (n < maxOutlinePoints)
    {
        outX[side][n] = x;
        outY[side][n] = y;
        ++n;
    }
}
