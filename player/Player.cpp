/*
 * Runs the plug-in's processor as a stand-alone player. The audio callback renders the transport's
 * looping file into a scratch buffer, or the demo bass in its place. It adds MIDI collected from
 * the device manager's inputs, passes both through the processor and copies the result to every
 * output channel. On the message thread the four buttons change the transport, the bass flag and
 * processor parameters. tick, driven by the editor's surface, keeps the Play button, palette and
 * repaint clock in step. Layout scales every band coordinate by width over designWidth, and the
 * resizing flag keeps resized and editorSizeChanged from feeding each other.
 */
#include "Player.h"
#include "DemoBass.h"
#include "JackMessages.h"

namespace
{
    const juce::Colour buttonColour { 0xff303d38 };
    const juce::Colour firstStatusColour { 0xff454d3e };
    const juce::Colour dialogBackground { 0xff20262c };
    const char* const firstStatus = "Load a WAV, AIFF, FLAC or MP3, or try the demo bass.";

    // Rates a file may declare and still be played: outside them the transport's resampling
    // ratio is meaningless or the reader is broken.
    constexpr double lowestFileRate = 8000.0;
    constexpr double highestFileRate = 192000.0;

    // Converts design units to pixels; bandHeight 64 at a width of 590 (scale 0.5) gives 32.
    int scaled (float units, float scale) { return juce::roundToInt (units * scale); }

    bool isPlayable (const juce::AudioFormatReader& reader)
    {
        // Rejects empty or channelless files and declared rates outside 8 kHz to 192 kHz; a 4 kHz
        // file is refused.
        return reader.lengthInSamples > 0 && reader.numChannels > 0
            && reader.sampleRate >= lowestFileRate && reader.sampleRate <= highestFileRate;
    }
}

Player::Player()
{
    // The default warning; loadFile checks that showWarning is set before calling it.
    showWarning = [] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
    };

    // MIDI may arrive before a device opens; the collector must know a rate to time-stamp it.
    midiCollector.reset (sampleRate);

    setLookAndFeel (&look);
    formatManager.registerBasicFormats();
    // The thread must run before loadFile hands it to the transport for reading ahead.
    readThread.startThread();

    addAndMakeVisible (editor);

    for (auto* button : { &loadButton, &playButton, &bassButton, &deviceButton })
    {
        addAndMakeVisible (*button);
        button->setColour (juce::TextButton::buttonColourId, buttonColour);
    }

    addAndMakeVisible (statusLabel);
    statusLabel.setText (firstStatus, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, firstStatusColour);

    loadButton.onClick = [this] { loadAudio(); };
    playButton.onClick = [this] { playOrStop(); };
    bassButton.onClick = [this] { toggleBass(); };
    deviceButton.onClick = [this] { openDeviceDialog(); };

    // With this the Player grows or shrinks to follow the editor's own size changes.
    editor.onSizeChanged = [this] (int width, int height) { editorSizeChanged (width, height); };
    editor.surface.onTick = [this] { tick(); };

    // Paper under the band and the editor, itself opaque, over every pixel: the window behind
    // is never painted.
    setOpaque (true);

    const auto size = sizeForEditor (editor.getWidth(), editor.getHeight());
    setSize (size.getWidth(), size.getHeight());

    quietenJackUntilConnected();
    setAudioChannels (0, 2);
    // The empty identifier registers the collector for every enabled MIDI input.
    deviceManager.addMidiInputDeviceCallback ({}, &midiCollector);
}

Player::~Player()
{
    // The dialog is a separate window and is deleted here; the SafePointer is null once the user
    // has closed it.
    if (deviceDialog != nullptr)
        delete deviceDialog.getComponent();

    // Order matters: ticks stop reaching this Player, MIDI stops before the collector dies, and
    // audio callbacks end before the transport loses its source and the read thread stops.
    editor.surface.onTick = nullptr;
    deviceManager.removeMidiInputDeviceCallback ({}, &midiCollector);
    shutdownAudio();
    transport.setSource (nullptr);
    readThread.stopThread (2000);
    setLookAndFeel (nullptr);
}

juce::Rectangle<int> Player::sizeForEditor (int editorWidth, int editorHeight)
{
    // An editor 1180 wide and 700 high gives 1180 by 764; at 590 wide the band adds 32.
    return { editorWidth, editorHeight + scaled (bandHeight, (float) editorWidth / designWidth) };
}

//==============================================================================
void Player::paint (juce::Graphics& g)
{
    g.fillAll (look.palette.paper);
    g.setColour (look.palette.rule);
    // The rule sits at 62 design units down, inset 28 pixels from each side.
    g.drawHorizontalLine (scaled (62.0f, (float) getWidth() / designWidth), 28.0f, (float) getWidth() - 28.0f);
}

void Player::resized()
{
    const float s = (float) getWidth() / designWidth;
    const auto place = [s] (juce::Component& c, float x, float y, float w, float h)
    {
        c.setBounds (scaled (x, s), scaled (y, s), scaled (w, s), scaled (h, s));
    };

    place (loadButton, 28, 14, 104, 34);
    place (playButton, 142, 14, 88, 34);
    place (bassButton, 240, 14, 110, 34);
    place (deviceButton, 1030, 14, 122, 34);
    place (statusLabel, 370, 12, 640, 38);

    const int top = scaled (bandHeight, s);
    // The flag makes editorSizeChanged ignore the report that setBounds triggers, so resized does
    // not set the Player's size from within itself.
    resizing = true;
    editor.setBounds (0, top, getWidth(), getHeight() - top);
    resizing = false;
}

void Player::editorSizeChanged (int width, int height)
{
    if (resizing)
        return;

    const auto wanted = sizeForEditor (width, height);
    if (wanted.getWidth() != getWidth() || wanted.getHeight() != getHeight())
        setSize (wanted.getWidth(), wanted.getHeight());
}

//==============================================================================
void Player::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    // The bass in the audio callback reads this rate.
    sampleRate = newSampleRate;
    transport.prepareToPlay (samplesPerBlockExpected, newSampleRate);

    // Driven directly, the processor only knows the rate and block size it is told.
    processor.setRateAndBufferSizeDetails (newSampleRate, samplesPerBlockExpected);
    // Driven directly, the processor is given its rate details before prepareToPlay.
    processor.prepareToPlay (newSampleRate, samplesPerBlockExpected);
    midiCollector.reset (newSampleRate);

    // At least 8192 samples, so blocks larger than announced still fit; 512 expected gives 8192.
    // The buffer is reallocated only when that capacity changes.
    const int capacity = juce::jmax (samplesPerBlockExpected, minimumScratchSamples);
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != capacity)
        scratch.setSize (2, capacity);

    // Reserved here so that collecting messages in the callback does not need to grow the buffer
    // for ordinary counts.
    midiBuffer.ensureSize (4096);
}

void Player::releaseResources()
{
    transport.releaseResources();
    processor.releaseResources();
}

void Player::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // The output is cleared first, so an early return leaves silence.
    info.clearActiveBufferRegion();

    const int n = info.numSamples;
    // A block larger than scratch is left silent instead of allocating on the audio thread.
    if (n > scratch.getNumSamples() || scratch.getNumChannels() < 2)
        return;

    // view points into scratch's memory, sized to this block, without allocating.
    juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), 2, n);
    view.clear();

    transport.getNextAudioBlock (juce::AudioSourceChannelInfo (view));

    // The bass overwrites the transport's output, writing the same sample to both channels;
    // bassTime and bassPhase carry on across blocks.
    if (bassOn.load())
    {
        auto* left = view.getWritePointer (0);
        auto* right = view.getWritePointer (1);
        for (int i = 0; i < n; ++i)
            left[i] = right[i] = DemoBass::nextSample (bassTime, bassPhase, sampleRate);
    }

    midiBuffer.clear();
    // Takes the messages that fall within this block of n samples.
    midiCollector.removeNextBlockOfMessages (midiBuffer, n);

    processor.processBlock (view, midiBuffer);

    // copyFrom clears the region instead when the view is still marked clear.
    auto& device = *info.buffer;
    // Channel c reads view channel min(c, 1): a mono device gets the left, and a third or later
    // channel repeats the right.
    for (int c = 0; c < device.getNumChannels(); ++c)
        device.copyFrom (c, info.startSample, view, juce::jmin (c, 1), 0, n);
}

//==============================================================================
float Player::raw (const char* parameterId) const
{
    // An unknown id reads 0, which counts as off in every comparison below.
    auto* value = processor.parameters.getRawParameterValue (parameterId);
    return value != nullptr ? value->load() : 0.0f;
}

bool Player::isGrainSustaining() const
{
    // Grains that keep sounding with the transport stopped count as sound, so Play/Stop can end
    // them.
    return raw ("granEnabled") > 0.5f && (raw ("grainGate") > 1.5f || raw ("grainFreeze") > 0.5f);
}

bool Player::isSounding (bool grainActive) const
{
    // Any one of these keeps the button reading Stop.
    return transport.isPlaying() || bassOn.load() || raw ("freeze") > 0.5f || grainActive;
}

void Player::releaseSustain()
{
    // Both freezes off, so held sound ends along with its source.
    processor.setParameterFromUi ("freeze", 0.0f);
    processor.setParameterFromUi ("grainFreeze", 0.0f);
}

void Player::tick()
{
    // Each step below invalidates only on a change, so an idle player repaints nothing here:
    // setButtonText compares the text, updatePalette the mode, setColour the colour.
    playButton.setButtonText (isSounding (isGrainSustaining()) ? "Stop" : "Play");

    // updatePalette returns true only when the palette changed, so the band repaints only then.
    if (look.updatePalette (raw ("morph"), processor.uiSpace.load(), false))
    {
        statusLabel.setColour (juce::Label::textColourId, look.palette.ink);
        // The player paints only the band; the editor below follows the palette on its own tick.
        repaint (0, 0, getWidth(), scaled (bandHeight, (float) getWidth() / designWidth));
    }

    // Where the server reports no refresh rate, the window's clock runs at what its content needs:
    // the surface's rate, and 60 Hz while the mouse drags something.
    const bool dragging = juce::Desktop::getInstance().getMainMouseSource().isDragging();
    // The needed rate matters only for displays that report none.
    const double neededRate = dragging ? 60.0 : (double) editor.surface.tickRateHz (true);
    repaintClock.follow (getPeer(), editor.surface.seenAtLastTick(), editor.surfaceTicker.blankIntervalMs(), neededRate);
}

void Player::windowBroughtToFront()
{
    // A slowed clock means the window was hidden; calling the surface's timer now updates the view
    // at once rather than on the next slowed tick.
    if (repaintClock.isSlowed())
        editor.surface.timerCallback();
}

//==============================================================================
void Player::loadAudio()
{
    // Kept as a member because launchAsync needs the chooser alive until its callback runs.
    chooser = std::make_unique<juce::FileChooser> ("Choose audio", juce::File(), "*.wav;*.aif;*.aiff;*.flac;*.mp3", true);

    // The callback can run after the Player is gone; the SafePointer is then null.
    juce::Component::SafePointer<Player> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe] (const juce::FileChooser& fc)
                          {
                              if (safe == nullptr)
                                  return;

                              const auto file = fc.getResult();
                              if (file.existsAsFile())
                                  safe->loadFile (file);
                          });
}

bool Player::loadFile (const juce::File& file)
{
    // If the file is refused, the reader is deleted on return and the current playback goes on
    // untouched.
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr || ! isPlayable (*reader))
    {
        if (showWarning)
            showWarning ("Cannot open audio", "Please choose a supported audio file.");
        return false;
    }

    // The bass and any freeze end, so the new file plays alone.
    releaseSustain();
    bassOn = false;
    bassButton.setButtonText ("Demo bass");

    // The old source is detached from the transport before it is destroyed.
    transport.stop();
    transport.setSource (nullptr);
    readerSource.reset();

    // The rate is read before release() hands the reader over.
    const double fileRate = reader->sampleRate;
    readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    readerSource->setLooping (true);
    // Given the file's rate, the transport resamples to the device's, e.g. a 44.1 kHz file on a 48
    // kHz device, reading ahead on readThread.
    transport.setSource (readerSource.get(), readAheadSamples, &readThread, fileRate, 2);

    statusLabel.setText (file.getFileName() + "  /  LOOP", juce::dontSendNotification);
    transport.start();
    return true;
}

void Player::playOrStop()
{
    const bool grainActive = isGrainSustaining();

    // When silent, Play resumes only a loaded file; with none it does nothing.
    if (! isSounding (grainActive))
    {
        if (readerSource != nullptr)
            transport.start();
        return;
    }

    bassOn = false;
    bassButton.setButtonText ("Demo bass");
    transport.stop();
    releaseSustain();
    // The grain engine is switched off only when it was what kept sound going.
    if (grainActive)
        processor.setParameterFromUi ("granEnabled", 0.0f);
}

void Player::toggleBass()
{
    // The transport stops either way, so this button never leaves file and bass playing together.
    transport.stop();
    const bool on = ! bassOn.load();
    bassOn = on;

    if (! on)
        releaseSustain();

    bassButton.setButtonText (on ? "Stop demo" : "Demo bass");
    statusLabel.setText (on ? "Built-in bass  /  C minor  /  140 BPM" : "Demo stopped", juce::dontSendNotification);
}

void Player::openDeviceDialog()
{
    // One dialog at a time: a second click raises the open one.
    if (deviceDialog != nullptr)
    {
        deviceDialog->toFront (true);
        return;
    }

    // No inputs, exactly two outputs, MIDI input choices shown, no MIDI output selector, channels
    // as stereo pairs.
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 0, 0, 2, 2,
                                                                           true, false, true, false);
    selector->setSize (500, 420);

    juce::DialogWindow::LaunchOptions options;
    // The dialog takes ownership of the selector.
    options.content.setOwned (selector.release());
    options.dialogTitle = deviceDialogTitle();
    options.dialogBackgroundColour = dialogBackground;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.componentToCentreAround = this;

    // The SafePointer clears when the user closes the dialog, so the next click opens a new one.
    deviceDialog = options.launchAsync();
}
