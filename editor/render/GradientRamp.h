#pragma once

#include "simd/SimdLevel.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

/** The colour a linear juce::ColourGradient gives each pixel when the software renderer fills a
    shape with it: the same lookup table (ColourGradient::createLookupTable, sized from the
    gradient's length in pixels) and the same fixed-point mapping from a pixel to a table entry
    (RenderingHelpers::GradientPixelIterators::Linear), so the colours match to the bit.

    The geometry is set once per frame; tables are kept per colour set, so a frame whose curves
    reuse last frame's colours builds none. No allocation after construction. */
class GradientRamp
{
public:
    GradientRamp();

    /** Takes the gradient's points (linear only) filled through `surfaceToPixels`. */
    void prepare (const juce::ColourGradient& gradient, const juce::AffineTransform& surfaceToPixels);

    /** Picks (building it when needed) the table for the gradient's current colours and returns
        it. The tables of the last `cacheSlots` colour sets used stay valid, so a frame may collect
        the tables of up to that many shapes first and draw with them later (useTable). A caller
        that draws the same shapes frame after frame may name each (`shape`, 0 .. cacheSlots - 1):
        the table that shape used last is then looked at first. */
    const juce::PixelARGB* useColours (const juce::ColourGradient& gradient, int shape = -1);

    void useTable (const juce::PixelARGB* t) noexcept { table = t; }

    static constexpr int cacheSlots = 64;

    // The reads below are forced inline: the blend passes compile them in their own instruction sets.

    KORVEL_PASS_INLINE void setY (int y) noexcept
    {
        if (vertical)
            linePixel = table[juce::jlimit (0, numEntries, (y * scale - start) >> scaleBits)];
        else if (! horizontal)
        {
            start = roundedToInt ((y - yTerm) * grad);
            setRowSteps();
        }
    }

    /** How the wide passes read a block's four colours (render/GradientRampWide.h): one colour a
        row where the gradient is upright, else one load of eight entries and a permute where the
        four always lie within eight, else a gather. */
    enum class Read { oneARow, withinEight, gathered };

    KORVEL_PASS_INLINE Read reading() const noexcept { return vertical ? Read::oneARow : fourWithinEight ? Read::withinEight : Read::gathered; }

    KORVEL_PASS_INLINE juce::PixelARGB colourAt (int x) const noexcept
    {
        return vertical ? linePixel : table[juce::jlimit (0, numEntries, (x * scale - start) >> scaleBits)];
    }

   #if defined (__SSE2__)
    /** colourAt (x + i) for i = 0..3, as PixelARGB words. */
    KORVEL_PASS_INLINE __m128i coloursAt4 (int x) const noexcept
    {
        if (vertical)
            return _mm_set1_epi32 ((int) linePixel.getNativeARGB());
        // The four table positions at once, clamped as colourAt clamps them; the look-ups stay scalar.
        alignas (16) int index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), clampToTable (positionsAt4 (x)));
        return gatherFour (index);
    }

    /** What a row's colour reads need, as values: a blender that keeps them in registers reads
        nothing of the ramp's between its stores to the pixels (which may alias anything). */
    struct RowReads
    {
        const juce::PixelARGB* table;
        __m128i steps;        // the table positions of the row's pixels 0..3, in units of 1 / 2^scaleBits
        int numEntries;
        juce::uint32 one;     // the row's colour where the gradient is upright
        int scale;
    };

    /** The reads of the row set last, with the current table. */
    KORVEL_PASS_INLINE RowReads rowReads() const noexcept
    {
        return { table, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rowSteps)), numEntries, linePixel.getNativeARGB(), scale };
    }

    /** The table positions of x + i for i = 0..3, before they are held to the table, from a row's
        positions of its pixels 0..3 (`steps`). */
    static KORVEL_PASS_INLINE __m128i positionsOf (int x, int scale, __m128i steps) noexcept
    {
        return _mm_srai_epi32 (_mm_add_epi32 (_mm_set1_epi32 (x * scale), steps), scaleBits);
    }

    /** The four-pixel reads by instruction set, for tests that hold each to colourAt: `four`
        receives colourAt (x + i) for i = 0..3 in the row set last. */
    using FourReads = void (*) (const GradientRamp& ramp, int x, juce::uint32* four);
    static const FourReads fourReads[simd::numLevels];

private:
    /** The same in the row set last. */
    KORVEL_PASS_INLINE __m128i positionsAt4 (int x) const noexcept
    {
        return positionsOf (x, scale, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rowSteps)));
    }

    /** Positions limited to 0 .. numEntries, per lane. */
    KORVEL_PASS_INLINE __m128i clampToTable (__m128i v) const noexcept
    {
        const __m128i limit = _mm_set1_epi32 (numEntries);
        v = _mm_andnot_si128 (_mm_srai_epi32 (v, 31), v);
        const __m128i over = _mm_cmpgt_epi32 (v, limit);
        return _mm_or_si128 (_mm_and_si128 (over, limit), _mm_andnot_si128 (over, v));
    }

    /** The table's words at four positions, assembled in registers: words stored one by one and
        read back as a vector would stall. */
    KORVEL_PASS_INLINE __m128i gatherFour (const int* i) const noexcept
    {
        auto word = [this] (int k) { return _mm_cvtsi32_si128 ((int) table[k].getNativeARGB()); };
        return _mm_unpacklo_epi64 (_mm_unpacklo_epi32 (word (i[0]), word (i[1])), _mm_unpacklo_epi32 (word (i[2]), word (i[3])));
    }
   #endif

private:
    /** juce::roundToInt of a double, forced inline with the reads. */
    static KORVEL_PASS_INLINE int roundedToInt (double value) noexcept
    {
        const double shifted = value + 6755399441055744.0;
        std::int32_t words[2];
        std::memcpy (words, &shifted, sizeof (words));
        return words[0];
    }

    static constexpr int scaleBits = 12;
    static constexpr int maxStops = 5;   // the figure's gradients have four or five
    static constexpr int maxTableSize = (maxStops - 1) << 8;
    static constexpr int readPast = 7;   // entries a read of eight from the last one takes beyond it

    KORVEL_PASS_INLINE void setRowSteps() noexcept
    {
        for (int i = 0; i < 4; ++i)
            rowSteps[i] = laneSteps[i] - start;
    }

    struct Slot
    {
        juce::uint32 colours[maxStops] {};
        double positions[maxStops] {};
        int numColours = 0;
        int tableSize = 0;
        int lastUse = 0;
        juce::PixelARGB* entries = nullptr;
    };

    bool matches (const Slot& slot, const juce::ColourGradient& gradient) const noexcept;

    juce::HeapBlock<juce::PixelARGB> storage;
    Slot slots[cacheSlots];
    int recent[2] {};   // the slots of the last two colour sets used, the latest first
    int shapeSlots[cacheSlots] {};   // the slot each named shape used last
    int useCounter = 0;

    int tableSize = 1;                   // entries in a table; the mapping's limit is one less
    const juce::PixelARGB* table = nullptr;
    int numEntries = 0;
    juce::PixelARGB linePixel;
    int start = 0, scale = 0;
    int laneSteps[4] {};                 // i scale for i = 0..3, kept: a row then takes one subtraction
    int rowSteps[4] {};                  // i scale - start: the row's table positions from x scale on
    double grad = 0.0, yTerm = 0.0;
    bool vertical = false, horizontal = false;
    bool fourWithinEight = false;        // the table positions of x .. x + 3 never span more than eight entries
};
