#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "KorvelQuenraProcessor.h"
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

/** Colour of a step code 0..7 (out-of-range codes are clamped); the surface paints with it too. */
juce::Colour chopCodeColour (int code) noexcept;

/** The 16-step rhythm strip of the chop view. It edits the processor's packed pattern, step
    detail words and beat locks in place, each write a single atomic operation, so the audio
    thread always picks up a whole value at its next block. */
class ChopGrid : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    using Clip = std::pair<std::int32_t, std::int32_t>;   // (code, detail word)

    /** Menu ids of the step shaping menu. */
    enum MenuId
    {
        codeMenuBase = 1,          // 1..8: code id - 1
        depthMenuBase = 100,       // 115, 135, 165, 200: depth id - 100
        toneMenuBase = 210,        // Rise, Fall, Steady
        splitMenuId = 220,
        ghostTimingMenuBase = 230, // Late, Early, Middle
        reverseGhostMenuId = 240,
        resetShapingMenuId = 250
    };

    explicit ChopGrid (KorvelQuenraProcessor& processor);
    ~ChopGrid() override;

    /** Applies built-in row 0..5 to every unlocked beat, clearing those beats' shaping. */
    void applyPreset (int row);

    /** Opens the shaping menu of a step without blocking, over that step's cell. */
    void editDetails (int step);
    /** The shaping menu of a step, ticked for its current code and switches. */
    juce::PopupMenu buildDetailsMenu (int step) const;
    /** Applies a result of the shaping menu; 0 (dismissed) and unknown ids do nothing. */
    void applyDetailsChoice (int step, int menuId);

    // Geometry in local units, from the current width.
    int quarterWidth() const noexcept;
    int stepWidth() const noexcept;
    int stepX (int step) const noexcept;
    juce::Rectangle<int> cellBounds (int step) const noexcept;
    static juce::Rectangle<int> brushChipBounds (int index) noexcept;
    /** Step whose cell holds the point, -1 when none. */
    int stepAt (juce::Point<int> point) const noexcept;

    int getBrush() const noexcept           { return brush; }
    int getHoverStep() const noexcept       { return hoverStep; }
    int getFocusStep() const noexcept       { return focusStep; }
    int getAnchorStep() const noexcept      { return anchorStep; }
    bool isSelected (int step) const noexcept;
    bool hasUndoSnapshot() const noexcept   { return hasUndo; }
    std::uint64_t getUndoPattern() const noexcept { return undoPattern; }
    const std::vector<Clip>& getClipboard() const noexcept { return clipboard; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    bool geometryUsable() const noexcept;
    void takeUndoSnapshot() noexcept;
    void setStepCode (int step, int code);
    void dragGate (int x);
    void paintCell (juce::Graphics&, int step, int code, int detail, int playing) const;

    KorvelQuenraProcessor* processor;
    int hoverStep = -1;
    int brush = -1;
    int focusStep = 0;
    int anchorStep = 0;
    int paintStep = -1;
    int gateStep = -1;
    bool painting = false;
    bool hasUndo = false;
    std::uint64_t undoPattern = 0;
    std::array<std::int32_t, ChopPattern::numSteps> undoDetails {};
    std::vector<Clip> clipboard;
    bool auditioning = false;
    bool menuOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChopGrid)
};
