#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include "KorvelQuenraEditor.h"
#include "KorvelQuenraProcessor.h"
#include "QuenraLook.h"
#include "RepaintClock.h"
#include <atomic>
#include <functional>
#include <memory>

/** The player window's whole content: one processor and its editor below a top band with four
    buttons and a status line. Plays the processor as a host would, from a looping audio file or
    the built-in bass, with MIDI from every enabled input device, on the default audio output.
    Members are public so that the application and the tests can reach the parts the window
    shows; only the message thread touches them, except where noted. */
class Player final : public juce::AudioAppComponent
{
public:
    static constexpr float designWidth = 1180.0f;
    static constexpr float bandHeight = 64.0f;
    static constexpr int minimumScratchSamples = 8192;
    static constexpr int readAheadSamples = 32768;

    /** The plug-in's name, the stem of the window and dialog titles. */
    static juce::String pluginName() { return "Korvel Quenra Free"; }
    static juce::String deviceDialogTitle() { return pluginName() + " - Audio & MIDI"; }

    Player();
    ~Player() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void prepareToPlay (int samplesPerBlockExpected, double newSampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

    /** Brings the band up to date with the processor; runs at the end of every tick of the
        editor's surface, so the player wakes no timer of its own. */
    void tick();

    /** The window has been mapped or raised: a window shown again after being hidden takes its
        repaint clock back and its view state at once, not on the next slowed tick. */
    void windowBroughtToFront();

    /** The click handlers of the four buttons. */
    void loadAudio();
    void playOrStop();
    void toggleBass();
    void openDeviceDialog();

    /** What the file chooser does with the chosen file: true when it now plays looped; false
        when it could not be read, after the warning box, with what was playing going on. */
    bool loadFile (const juce::File& file);

    /** The editor's size report: fits the Player around the editor unless the Player is placing
        the editor itself. */
    void editorSizeChanged (int width, int height);

    /** The player's size for an editor of this size: the editor plus the top band. */
    static juce::Rectangle<int> sizeForEditor (int editorWidth, int editorHeight);

    /** Shows a warning; the non-blocking message box unless replaced (tests capture it). */
    std::function<void (const juce::String& title, const juce::String& message)> showWarning;

    QuenraLook look;
    KorvelQuenraProcessor processor;
    KorvelQuenraEditor editor { processor };
    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readThread { "Audio file reader" };
    juce::AudioTransportSource transport;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Component::SafePointer<juce::DialogWindow> deviceDialog;
    juce::MidiMessageCollector midiCollector;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midiBuffer;
    juce::TextButton loadButton { "Load audio" };
    juce::TextButton playButton { "Play" };
    juce::TextButton bassButton { "Demo bass" };
    juce::TextButton deviceButton { "Audio / MIDI" };
    juce::Label statusLabel;
    RepaintClock repaintClock;   // the window's repaint clock: what the content needs, slowed while hidden

    std::atomic<bool> bassOn { false };   // written on the message thread, read by the audio callback
    double sampleRate = 48000.0;          // the device rate once prepared
    double bassTime = 0.0;                // audio thread only; never reset
    double bassPhase = 0.0;               // audio thread only; never reset
    bool resizing = false;                // set while resized places the editor

private:
    bool isGrainSustaining() const;
    bool isSounding (bool grainActive) const;
    float raw (const char* parameterId) const;
    void releaseSustain();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Player)
};
