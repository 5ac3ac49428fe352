#pragma once

#include "render/PointHold.h"
#include "render/RingPicture.h"

#include <juce_graphics/juce_graphics.h>
#include <array>

/** The library's turning figure on the details card: three faint guide ellipses and 44 lobed
    rings that turn with the time open, change their lobe count with the selected row, grow with
    the opening and ripple after a new selection.

    The rings' points come from tables of the harmonics they use at the fixed angles of their
    points, turned per ring: no trigonometry per point. The picture is drawn over a backdrop of
    the card and the ellipses, kept while the scale stays, so it is opaque over its whole area. */
class LibraryRings
{
public:
    static constexpr int numRings = 44, numPoints = 168;
    /** Floats a buffer of a ring's points holds: numPoints + 1, rounded up to whole lanes of four. */
    static constexpr int bufferPoints = (numPoints + 4) / 4 * 4;

    /** What moves the rings. */
    struct Motion
    {
        float openSeconds = 0.0f, rowPhase = 0.0f, openEase = 1.0f, selectEase = 1.0f;
    };

    LibraryRings();

    /** The area the figure can reach, whatever the motion. */
    static juce::Rectangle<int> area();

    /** The area the picture covers, opaque: area() and a margin, so that the clip of a repaint of
        area(), rounded out to whole units at any scale from 0.5 on, still lies inside it. */
    static juce::Rectangle<int> pictureArea() { return area().expanded (3); }

    /** Radius of a ring at angle a: a lobe count blending from 4 (rowPhase 0) to 7 (rowPhase 1),
        grown with the opening and rippled after a new selection. */
    static float radius (float a, float phase, float base, float rowPhase, float openEase, float selectEase);

    /** Point k of ring j (0 .. numPoints, the last one back at the first) by the formulas above,
        evaluated with the standard trigonometric functions. */
    static juce::Point<float> referencePoint (int ring, int k, const Motion& motion);

    /** All numPoints + 1 points of ring j from the tables, into buffers of bufferPoints (the
        points past the last are junk). */
    void ringPoints (int ring, const Motion& motion, float* xs, float* ys) const noexcept;

    /** Draws the figure over what `background` draws (the panel under it): into the picture, whose
        backdrop it becomes (true), or with the framework's ellipses and strokes of the reference
        points over what is already there (false). */
    void paint (juce::Graphics& g, const Motion& motion, const RingPicture::Backdrop& background, bool rasterise);

    /** Keeps the motion as drawn or takes `live`: taken when some point of some ring would move by
        a quarter of a device pixel or more (render/PointHold.h), or when nothing is held or the
        scale is unknown (`pixelsPerUnit` not finite or not positive). Returns true when taken. */
    bool holdMotion (const Motion& live, float pixelsPerUnit);

    /** Drops the held motion: the next holdMotion takes the live one. */
    void forgetMotion() noexcept { held = false; }

    bool isHeld() const noexcept { return held; }
    const Motion& shownMotion() const noexcept { return shown; }

private:
    static constexpr int numHarmonics = 9;   // cos and sin of h a for h = 0 .. 8
    using Table = std::array<float, bufferPoints>;

    static float ringWidth (int ring) noexcept { return ring % 7 == 0 ? 1.45f : 0.7f; }
    static juce::ColourGradient gradient();
    static void paintGuides (juce::Graphics& g);
    void paintPicture (juce::Graphics& g, const Motion& motion, const RingPicture::Backdrop& background);
    void paintStrokes (juce::Graphics& g, const Motion& motion) const;

    /** Every ring's points for `motion`, ring after ring, bufferPoints apart. */
    void allPoints (const Motion& motion, float* xs, float* ys) const noexcept;

    std::array<Table, numHarmonics> cosines, sines;
    RingPicture picture;

    // The motion as drawn, and its points beside a tick's points of the live motion.
    Motion shown;
    bool held = false;
    PointHold ringPointsHeld { (size_t) (numRings * bufferPoints) };
};
