#pragma once

#include "surface/SurfaceFrame.h"

#include <array>
#include <cstdint>
#include <vector>

/** What each moving item of the surface's own drawing shows, remembered from one tick to the next,
    so that a tick invalidates only the items whose picture changed.

    Each item's key holds exactly the values its drawing reads (texts as drawn, lit segment counts
    rather than raw levels, the sampled points of a curve), so an unchanged key means unchanged
    pixels. What every item reads (palette and view) forms a key of its own whose change repaints
    the whole surface. Child controls repaint themselves and are not tracked here. */
class SurfaceRegions
{
public:
    enum Item
    {
        statusLine,
        sampleStrip,   // the waveform
        sampleMarker,
        figure,        // guide, chop dots and curves
        colourLaneBar,
        wavePreview,
        meters,
        spaceReadout,  // flow dot and text, output level
        sliceLine,
        grainField,    // the waveform, the voices and the hint
        scanMarker,
        particleCount,
        grainLaneBar,
        numItems
    };

    struct Changes
    {
        bool whole = false;
        juce::RectangleList<int> areas;   // surface units; empty when nothing changed or when whole
    };

    /** Compares what `frame` shows with what the previous call's frame showed, and remembers it. */
    Changes update (const SurfaceFrame& frame);

    /** Forgets what was shown: the next update answers whole. */
    void forget() noexcept { primed = false; }

    /** The area an item draws in for a frame (surface units, with a margin for antialiasing). */
    static juce::Rectangle<int> area (Item item, const SurfaceFrame& frame) noexcept;

private:
    /** The values one item's drawing reads, as raw bits. */
    class Key
    {
    public:
        void clear() noexcept { words.clear(); }
        void add (float v) noexcept;
        void add (int v) noexcept { words.push_back ((std::uint32_t) v); }
        void add (bool v) noexcept { words.push_back (v ? 1u : 0u); }
        void add (juce::Colour c) noexcept { words.push_back (c.getARGB()); }
        void add (const juce::String& text);
        void add (const float* values, int count);
        bool operator== (const Key& other) const noexcept { return words == other.words; }
        bool operator!= (const Key& other) const noexcept { return ! operator== (other); }

    private:
        std::vector<std::uint32_t> words;
    };

    static float scanPosition (const SurfaceFrame& frame) noexcept;
    static void describeLaneBar (const GestureRecorder::LaneStatus& lane, Key& key);
    static juce::Rectangle<int> figureArea (const SurfaceFrame& frame) noexcept;
    static void describeView (const SurfaceFrame& frame, Key& key);
    static void describe (Item item, const SurfaceFrame& frame, Key& key);
    static void describeMainItem (Item item, const SurfaceFrame& frame, Key& key);
    static void describeGrainsItem (Item item, const SurfaceFrame& frame, Key& key);

    Key shownView, nextKey;
    std::array<Key, numItems> shown;
    std::array<juce::Rectangle<int>, numItems> shownAreas;
    bool primed = false;
};
