/*
 * Runs the application's lifecycle. initialise builds the one main window around a new Player and
 * shows it. The close button asks the application to quit, and shutdown or the destructor drops
 * the window, which deletes the Player it owns.
 */
#include "KorvelQuenraApplication.h"
#include "Player.h"

KorvelQuenraApplication::Window::Window()
    : juce::DocumentWindow (windowTitle(), juce::Colour (0xff101317), juce::DocumentWindow::allButtons, true)
{
}

void KorvelQuenraApplication::Window::closeButtonPressed()
{
    // Goes through the application's quit path, which ends in shutdown, rather than only closing
    // this window.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void KorvelQuenraApplication::Window::broughtToFront()
{
    // The framework reports an X11 MapNotify this way: the window is showing again.
    juce::DocumentWindow::broughtToFront();
    // dynamic_cast yields nullptr when the content is not a Player, so the call is skipped then.
    if (auto* player = dynamic_cast<Player*> (getContentComponent()))
        player->windowBroughtToFront();
}

KorvelQuenraApplication::~KorvelQuenraApplication()
{
    window.reset();
}

const juce::String KorvelQuenraApplication::getApplicationName() { return "Korvel Quenra Free Player"; }
const juce::String KorvelQuenraApplication::getApplicationVersion() { return KORVEL_PLAYER_VERSION; }

juce::String KorvelQuenraApplication::windowTitle()
{
    return Player::pluginName() + " - Harmonic Color & Living Texture";
}

void KorvelQuenraApplication::initialise (const juce::String&)
{
    auto newWindow = std::make_unique<Window>();
    newWindow->setUsingNativeTitleBar (true);
    newWindow->setContentOwned (new Player(), true);
    // setContentOwned with resize on has already sized the window to the Player, so it is centred
    // at that size.
    newWindow->centreWithSize (newWindow->getWidth(), newWindow->getHeight());
    newWindow->setVisible (true);
    // The member is set only after the window is fully built and shown.
    window = std::move (newWindow);
}

void KorvelQuenraApplication::shutdown()
{
    window.reset();
}
