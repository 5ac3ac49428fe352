#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "surface/QuenraSurface.h"
#include "VBlankTicker.h"

#include <functional>
#include <optional>

class KorvelQuenraProcessor;

/** The plug-in's window: one QuenraSurface at its fixed design size, scaled as a whole by a user
    scale of 70 % to 130 % and centred when the window's proportions differ. The scale of the last
    layout lives in the processor, so it is saved with the state and reused by the next editor. */
class KorvelQuenraEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr float minScale = 0.7f;
    static constexpr float maxScale = 1.3f;
    /** What the size box passes for "Fit screen": clamped to the largest allowed scale. */
    static constexpr float fitScreenScale = QuenraSurface::fitScreenScale;

    explicit KorvelQuenraEditor (KorvelQuenraProcessor& processor);
    ~KorvelQuenraEditor() override;

    /** Sizes the editor for a scale, first limited to what fits the main display's user area
        when fitToDisplay is set and a display exists. */
    void applyScale (float scale, bool fitToDisplay);

    /** The scale applyScale settles on for a user area (display less task bars); nullopt stands
        for no display, which leaves the scale only clamped. */
    static float fittedScale (float scale, std::optional<juce::Rectangle<int>> userArea);

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void (int width, int height)> onSizeChanged;
    KorvelQuenraProcessor& processor;
    QuenraSurface surface;

    /** Ticks the surface on the window's vertical blanks once they come, and stops the surface's
        own timer then: the window's repaints are dispatched on its blanks anyway, so a tick there
        has what it invalidated painted in the same wake-up. Until a window gives blanks (and in
        tests and benchmarks, which have none), the surface's timer ticks. */
    VBlankTicker surfaceTicker { surface, [this] { return surface.tickRateHz (surface.seenAtLastTick()); },
                                 [this] { tickOnBlank(); } };

private:
    void tickOnBlank();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvelQuenraEditor)
};
