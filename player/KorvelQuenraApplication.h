#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** The player program: one window whose whole content is the Player. Several may run at once. */
class KorvelQuenraApplication final : public juce::JUCEApplication
{
public:
    /** The main window; not resizable by the user, its size follows the Player it owns. */
    class Window final : public juce::DocumentWindow
    {
    public:
        Window();
        void closeButtonPressed() override;
        void broughtToFront() override;
    };

    KorvelQuenraApplication() = default;
    ~KorvelQuenraApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    static juce::String windowTitle();

private:
    std::unique_ptr<Window> window;
};
