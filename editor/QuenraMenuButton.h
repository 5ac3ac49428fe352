#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** A text button with a second action on the right mouse button. With onRightClick set, a right
    press only runs it: the button is not pressed, so no click, toggle or onClick follows. */
class QuenraMenuButton : public juce::TextButton
{
public:
    explicit QuenraMenuButton (const juce::String& text);
    ~QuenraMenuButton() override;

    void mouseDown (const juce::MouseEvent& event) override;

    std::function<void()> onRightClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenraMenuButton)
};
