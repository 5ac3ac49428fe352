/*
 * Maps each pixel of a linear gradient fill to a colour from a lookup table. prepare turns the
 * gradient's points and transform into a table size and a fixed-point mapping, then clears the
 * current table, so useColours or useTable must follow it before any colour read. useColours finds
 * or builds the table for a colour set among 64 slots, each holding one table inside a single
 * shared block. The header's inline reads then use that table with the mapping.
 */
#include "render/GradientRamp.h"

#if KORVEL_SIMD_X86
void gradientRampReadFourAvx2 (const GradientRamp& ramp, int x, juce::uint32* four);

namespace
{
void readFourBaseline (const GradientRamp& ramp, int x, juce::uint32* four)
{
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (four), ramp.coloursAt4 (x));
}
} // namespace

const GradientRamp::FourReads GradientRamp::fourReads[simd::numLevels] = { readFourBaseline, gradientRampReadFourAvx2 };
#endif

// One allocation holds every slot's table back to back. The readPast extra entries let an
// eight-entry read starting at the last slot's final entry stay inside the block.
GradientRamp::GradientRamp()
    : storage ((size_t) cacheSlots * (size_t) maxTableSize + (size_t) readPast, true)
{
    for (int i = 0; i < cacheSlots; ++i)
        slots[i].entries = storage.get() + (size_t) i * (size_t) maxTableSize;
}

void GradientRamp::prepare (const juce::ColourGradient& gradient, const juce::AffineTransform& surfaceToPixels)
{
    jassert (! gradient.isRadial);

    // As the renderer's gradient fill: pixel centres sit half a pixel in, and a plain translation
    // is folded into the points.
    auto t = surfaceToPixels.translated (-0.5f, -0.5f);
    auto p1 = gradient.point1;
    auto p2 = gradient.point2;
    // A pure translation moves the points themselves and leaves t as identity, so the projection
    // step below is skipped.
    if (t.isOnlyTranslation())
    {
        p1.applyTransform (t);
        p2.applyTransform (t);
        t = {};
    }

    const int stops = juce::jlimit (2, maxStops, gradient.getNumColours());
    // The table has three entries per pixel of length, held to 1..(stops - 1) × 256. For example,
    // 100 px with five stops gives 300 entries, while 500 px is capped at 1024.
    tableSize = juce::jlimit (1, juce::jmax (1, (stops - 1) << 8),
                              3 * (int) p1.transformedBy (t).getDistanceFrom (p2.transformedBy (t)));
    numEntries = tableSize - 1;

    if (! t.isIdentity())
    {
        // p3 lies 100 units off p2, perpendicular to the gradient. After the transform, p2 is
        // moved to p1's foot on that line, so the colour's axis stays at right angles to its
        // bands.
        auto p3 = juce::Line<float> (p2, p1).getPointAlongLine (0.0f, 100.0f);
        p1.applyTransform (t);
        p2.applyTransform (t);
        p3.applyTransform (t);
        p2 = juce::Line<float> (p2, p3).findNearestPointTo (p1);
    }

    vertical = std::abs (p1.x - p2.x) < 0.001f;
    horizontal = std::abs (p1.y - p2.y) < 0.001f;
    if (vertical)
    {
        // The scale is entries per pixel in 1/4096ths. For example, 299 entries over 100 px gives
        // 12247.
        scale = juce::roundToInt ((double) ((int64_t) numEntries << scaleBits) / (double) (p2.y - p1.y));
        start = juce::roundToInt (p1.y * (float) scale);
    }
    else if (horizontal)
    {
        scale = juce::roundToInt ((double) ((int64_t) numEntries << scaleBits) / (double) (p2.x - p1.x));
        start = juce::roundToInt (p1.x * (float) scale);
    }
    else
    {
        grad = (p2.getY() - p1.y) / (double) (p1.x - p2.x);
        yTerm = p1.getY() - p1.x / grad;
        scale = juce::roundToInt ((double) ((int64_t) numEntries << scaleBits) / (yTerm * grad - (p2.y * grad - p2.x)));
        grad *= scale;
    }
    for (int i = 0; i < 4; ++i)
        laneSteps[i] = i * scale;
    setRowSteps();
    // The fourth pixel's table position lies at most (3 scale >> scaleBits) + 1 entries past the
    // first's, and clamping only brings them closer: within one read of eight while that is 7.
    fourWithinEight = ! vertical && scale >= 0 && ((3 * (int64_t) scale) >> scaleBits) + 1 <= readPast;
    table = nullptr;
}

bool GradientRamp::matches (const Slot& slot, const juce::ColourGradient& gradient) const noexcept
{
    const int n = gradient.getNumColours();
    // The table size is compared too, since the same colours at another length need a different
    // table.
    if (slot.tableSize != tableSize || slot.numColours != n)
        return false;
    for (int i = 0; i < n; ++i)
        if (slot.colours[i] != gradient.getColour (i).getARGB() || slot.positions[i] != gradient.getColourPosition (i))
            return false;
    return true;
}

const juce::PixelARGB* GradientRamp::useColours (const juce::ColourGradient& gradient, int shape)
{
    jassert (gradient.getNumColours() >= 2 && gradient.getNumColours() <= maxStops);
    ++useCounter;
    const bool named = shape >= 0 && shape < cacheSlots;
    auto take = [this, named, shape] (Slot& slot)
    {
        slot.lastUse = useCounter;
        const int index = (int) (&slot - slots);
        if (named)
            shapeSlots[shape] = index;
        if (index != recent[0])
        {
            recent[1] = recent[0];
            recent[0] = index;
        }
        table = slot.entries;
        return table;
    };
    if (named && matches (slots[shapeSlots[shape]], gradient))
        return take (slots[shapeSlots[shape]]);
    // Shapes drawn in turn mostly share their colours with one of the last two.
    for (int index : recent)
        if (matches (slots[index], gradient))
            return take (slots[index]);

    // The least recently used slot is evicted. Ties keep the earlier slot, because the comparison
    // is strict.
    Slot* oldest = &slots[0];
    for (auto& slot : slots)
    {
        if (matches (slot, gradient))
            return take (slot);
        if (slot.lastUse < oldest->lastUse)
            oldest = &slot;
    }

    auto& slot = *oldest;
    slot.tableSize = tableSize;
    slot.numColours = juce::jmin (gradient.getNumColours(), maxStops);
    for (int i = 0; i < slot.numColours; ++i)
    {
        slot.colours[i] = gradient.getColour (i).getARGB();
        slot.positions[i] = gradient.getColourPosition (i);
    }
    gradient.createLookupTable (slot.entries, tableSize);
    return take (slot);
}
