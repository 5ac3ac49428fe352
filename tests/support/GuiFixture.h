#pragma once

// Shared helpers of the editor tests: a processor and an editor as plain objects (no window, no
// display needed), lookup of children by component id, rendering into an image and colour probes
// with a tolerance. Probe large fills only, never text pixels.

#include <gtest/gtest.h>
#include "KorvelQuenraEditor.h"
#include "KorvelQuenraProcessor.h"

#include <memory>
#include <optional>

namespace gui
{
/** The first component with this id in a depth-first walk below root (root itself included). */
inline juce::Component* findById (juce::Component& root, const juce::String& componentId)
{
    if (root.getComponentID() == componentId)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findById (*child, componentId))
            return found;
    return nullptr;
}

template <typename ComponentType>
ComponentType* findAs (juce::Component& root, const juce::String& componentId)
{
    return dynamic_cast<ComponentType*> (findById (root, componentId));
}

/** The component with its children as they would appear on screen, at scale 1. */
inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline bool near (juce::Colour actual, juce::Colour expected, int tolerance = 6)
{
    return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
        && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
        && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance;
}

inline juce::String describe (juce::Colour c) { return c.toDisplayString (true); }

/** One pixel against an expected colour. */
inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected,
                                           int tolerance = 6)
{
    if (! image.getBounds().contains (x, y))
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the image";
    const auto actual = image.getPixelAt (x, y);
    if (near (actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual)
                                         << ", expected " << describe (expected);
}

/** The share of the pixels of an area that lie within the tolerance of a colour. */
inline float shareNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour expected,
                        int tolerance = 6)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return 0.0f;
    int hits = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            hits += near (image.getPixelAt (x, y), expected, tolerance) ? 1 : 0;
    return (float) hits / (float) (area.getWidth() * area.getHeight());
}

/** A large fill: at least minShare of the area in the colour. */
inline ::testing::AssertionResult areaIs (const juce::Image& image, juce::Rectangle<int> area, juce::Colour expected,
                                          float minShare = 0.98f, int tolerance = 6)
{
    const float share = shareNear (image, area, expected, tolerance);
    if (share >= minShare)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "only " << share * 100.0f << " % of " << area.toString().toStdString()
                                         << " is " << describe (expected);
}

/** Writes an image next to the test binary's working directory, to look at after a failure. */
inline void save (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** The work area the editor fits itself into; none when there is no display (the usual case in
    the tests, but the framework falls back to display :0 when DISPLAY is unset). */
inline std::optional<juce::Rectangle<int>> primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

/** Runs the message loop, for asynchronous updates and timers. */
inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace gui

/** A processor with its editor, both plain objects. Tests that need a particular processor state
    before the editor exists call closeEditor, change the processor and call openEditor. */
class GuiFixture : public ::testing::Test
{
protected:
    void SetUp() override { openEditor(); }
    void TearDown() override { closeEditor(); }

    void openEditor() { editor = std::make_unique<KorvelQuenraEditor> (processor); }
    void closeEditor() { editor.reset(); }

    QuenraSurface& surface() { return editor->surface; }

    juce::Component* find (const juce::String& componentId) { return gui::findById (surface(), componentId); }

    template <typename ComponentType>
    ComponentType* findAs (const juce::String& componentId)
    {
        return gui::findAs<ComponentType> (surface(), componentId);
    }

    KorvelQuenraProcessor processor;
    std::unique_ptr<KorvelQuenraEditor> editor;
};
