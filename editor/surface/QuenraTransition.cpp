/*
 * Runs the reveal overlay. start stores the picture and shows the overlay in front. update
 * advances the progress from the clock and repaints until the duration has passed, then calls
 * stop, which hides the overlay and drops the picture. paint eases the progress and draws the
 * picture through circular clips around the fixed centre: when growing, outside a widening disc;
 * when shrinking, inside a closing one. In both cases a soft edge of four rings lies between
 * picture and view.
 */
#include "surface/QuenraTransition.h"

#include <cmath>

QuenraTransition::QuenraTransition()
{
    setInterceptsMouseClicks (false, false);
}

QuenraTransition::~QuenraTransition()
{
    snapshot = juce::Image();
}

void QuenraTransition::start (juce::Image picture, bool growing, double nowMs, float pictureScale)
{
    snapshot = std::move (picture);
    // A scale that is not finite or not above 0 falls back to 1.
    snapshotScale = std::isfinite (pictureScale) && pictureScale > 0.0f ? pictureScale : 1.0f;
    grow = growing;
    startMs = nowMs;
    progress = 0.0f;
    setVisible (true);
    // Passing false brings the overlay above its siblings without giving it keyboard focus.
    toFront (false);
    repaint();
}

void QuenraTransition::update (double nowMs)
{
    if (! isVisible())
        return;

    // After 360 ms the progress is 360 / 720 = 0.5. The clamp keeps a clock that reads before
    // startMs at 0.
    progress = juce::jlimit (0.0f, 1.0f, (float) ((nowMs - startMs) / durationMs));

    if (progress < 1.0f)
    {
        repaint();
        return;
    }

    stop();
}

void QuenraTransition::stop()
{
    setVisible (false);
    snapshot = juce::Image();
    progress = 1.0f;
}

float QuenraTransition::ease (float p) noexcept
{
    // Worked values: p 0.25 gives 0.0625, p 0.5 gives 0.5 from both halves, and p 0.75 gives q 0.5
    // and so 0.9375.
    if (p < 0.5f)
        return 4.0f * p * p * p;

    const float q = 2.0f - 2.0f * p;
    return 1.0f - q * q * q / 2.0f;
}

float QuenraTransition::revealRadius() const noexcept
{
    // On each axis the larger of the distances to the two edges is taken, which gives the farthest
    // corner.
    const float dx = juce::jmax ((float) getWidth() - centreX, centreX);
    const float dy = juce::jmax ((float) getHeight() - centreY, centreY);
    return std::hypot (dx, dy) + radiusMargin;
}

void QuenraTransition::drawMasked (juce::Graphics& g, float innerRadius, float outerRadius, float opacity, bool wholeArea)
{
    juce::Graphics::ScopedSaveState saved (g);

    juce::Path clip;
    // Even-odd filling makes nested shapes cut holes. A rectangle with a disc leaves only the
    // outside of the disc, and two discs leave the ring between them.
    clip.setUsingNonZeroWinding (false);

    if (wholeArea)
        clip.addRectangle (getLocalBounds().toFloat());
    if (outerRadius > 0.0f)
        clip.addEllipse (centreX - outerRadius, centreY - outerRadius, 2.0f * outerRadius, 2.0f * outerRadius);
    if (innerRadius > 0.0f)
        clip.addEllipse (centreX - innerRadius, centreY - innerRadius, 2.0f * innerRadius, 2.0f * innerRadius);

    g.reduceClipRegion (clip);
    g.setOpacity (opacity);
    // Drawn back at the scale it was taken at, pixel for pixel: no filtering between neighbours.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // The picture holds snapshotScale pixels per unit, so scaling by the inverse maps it back onto
    // surface units.
    g.drawImageTransformed (snapshot, juce::AffineTransform::scale (1.0f / snapshotScale));
}

void QuenraTransition::paint (juce::Graphics& g)
{
    if (! snapshot.isValid())
        return;

    const float e = ease (progress);
    const float reach = revealRadius();
    const float ring = edgeWidth / (float) edgeRings;

    if (grow)
    {
        const float b = e * reach;
        // The picture is drawn fully opaque outside b + 12. The rings from b to b + 12 take
        // opacities 0.125, 0.375, 0.625 and 0.875, rising outwards, so the edge of the new view
        // fades.
        drawMasked (g, b + edgeWidth, 0.0f, 1.0f, true);

        for (int k = 0; k < edgeRings; ++k)
            drawMasked (g, b + ring * (float) k, b + ring * (float) (k + 1), ((float) k + 0.5f) * 0.25f, false);
        return;
    }

    // When e is 1, r is -12: every radius then clamps to 0, and neither the disc nor any ring adds
    // a shape to the clip.
    const float r = (1.0f - e) * reach - edgeWidth;
    drawMasked (g, 0.0f, juce::jmax (r, 0.0f), 1.0f, false);

    for (int k = 0; k < edgeRings; ++k)
    {
        const float outer = juce::jmax (r + ring * (float) (k + 1), 0.0f);
        if (outer > 0.0f)
            drawMasked (g, juce::jmax (r + ring * (float) k, 0.0f), outer, 1.0f - ((float) k + 0.5f) * 0.25f, false);
    }
}
