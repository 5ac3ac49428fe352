#pragma once

#include "dsp/support/KorvelWave.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The user's custom wavetable (up to 64 frames) and the four built-in tables, with the lookups
    the editor and the engine use to read them. The custom list reaches the audio thread through
    four slots: a publish only ever writes a slot that is neither the newest nor announced in
    inUseMask, so the audio thread reads without locks and never frees a frame. */
class ColorWaveBank
{
public:
    using FrameList = std::vector<std::shared_ptr<korvelWave::Wave>>;

    static constexpr int maxFrames = 64;
    static constexpr int bytesPerFrame = korvelWave::cycleSize * 4;
    static constexpr int maxTextBytes = maxFrames * bytesPerFrame;

    /** Choice numbering shared by "colorWave" and "cutGlassWave". */
    enum Choice { classic = 0, velvet = 1, prismSaw = 2, pulse = 3, formant = 4, custom = 5 };

    /** Two neighbouring frames of a list and the blend between them; does not own the frames. */
    struct FramePair
    {
        const korvelWave::Wave* first = nullptr;
        const korvelWave::Wave* second = nullptr;
        float mix = 0.0f;

        /** Band level 0 .. 8, phase 0 .. 1 (both clamped; a NaN phase reads as 0); returns
            fallback when the pair holds no frame. */
        float read (int level, float phase, float fallback) const noexcept
        {
            if (first == nullptr)
                return fallback;

            level = level < 0 ? 0 : (level >= korvelWave::numLevels ? korvelWave::numLevels - 1 : level);
            if (! (phase > 0.0f))
                phase = 0.0f;
            else if (phase > 1.0f)
                phase = 1.0f;

            const float x = phase * (float) korvelWave::cycleSize;
            int i = (int) x;
            if (i > korvelWave::cycleSize - 1)
                i = korvelWave::cycleSize - 1;
            const float frac = x - (float) i;

            const float* a = first->levels[level];
            const float v = a[i] + (a[i + 1] - a[i]) * frac;

            if (second == nullptr || second == first || mix == 0.0f)
                return v;

            const float* b = second->levels[level];
            const float w = b[i] + (b[i + 1] - b[i]) * frac;
            return v + (w - v) * mix;
        }
    };

    ColorWaveBank() = default;
    ColorWaveBank (const ColorWaveBank&) = delete;
    ColorWaveBank& operator= (const ColorWaveBank&) = delete;

    /** Audio thread: the newest list, never null (possibly empty). It stays untouched until the
        second-next call, so the list acquired before this one may still be read. */
    const FrameList* acquireForAudio() noexcept;

    /** Not on the audio thread: a copy of the newest list (shared frames). */
    FrameList copyFrames() const;

    /** Not on the audio thread: installs the list when it has at most 64 frames and a slot is
        free; returns false when the list was dropped. */
    bool publishFrames (FrameList frames);

    /** Incremented by every successful publish; polled by the editor. */
    int revision() const noexcept { return revisionCounter.load(); }

    /** Not on the audio thread: the "colorWavetable" state text ("" for an empty list). */
    juce::String toText() const;

    /** Message or state thread: parses a "colorWavetable" text and always publishes a list,
        an empty one when the text is refused. */
    void fromText (const juce::String& text);

    /** The built-in table for choice 1 .. 4, else null; builds the tables on first use. */
    static const FrameList* builtInWaves (int choice);

    /** Message thread: one display cycle of 1024 samples (a sine for Classic or an empty list). */
    static void renderCycle (float* destination, int choice, float position, const FrameList* customFrames);

    /** Audio thread: the two frames around position 0 .. 1 (NaN reads as 0) of a list; an empty
        pair for a null or empty list. */
    static FramePair framePairAt (const FrameList* list, float position) noexcept
    {
        FramePair pair;
        if (list == nullptr || list->empty())
            return pair;

        if (! (position > 0.0f))
            position = 0.0f;
        else if (position > 1.0f)
            position = 1.0f;

        const int n = (int) list->size();
        const float x = (float) (n - 1) * position;
        int i = (int) x;
        if (i > n - 1)
            i = n - 1;
        pair.first = (*list)[(size_t) i].get();
        pair.second = (*list)[(size_t) std::min (i + 1, n - 1)].get();
        pair.mix = x - (float) i;
        return pair;
    }

private:
    mutable std::mutex mutex;
    FrameList slots[4];
    std::atomic<int> current { 0 };
    std::atomic<int> inUseMask { 0 };
    std::atomic<int> revisionCounter { 0 };
    std::atomic<int> audioSlot { 0 };
};
