/*
 * Sends a right press to onRightClick when one is set; any other press, or a right press with none
 * set, gets normal button handling.
 */
#include "QuenraMenuButton.h"

QuenraMenuButton::QuenraMenuButton (const juce::String& text) : juce::TextButton (text) {}

QuenraMenuButton::~QuenraMenuButton() = default;

void QuenraMenuButton::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick();
        return;
    }
    juce::Button::mouseDown (event);
}
