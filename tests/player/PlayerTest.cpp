/*
 * Tests the Player component through PlayerFixture, which supplies the player and the set, render,
 * blockSize and rate members used throughout. The first tests check the band of buttons and status
 * line above the embedded editor, and how the player follows the editor's scale by fitting its own
 * size around it. The audio tests check getNextAudioBlock: the fixed stereo scratch buffer, the
 * demo bass fed into the processor, the MIDI collector, and how the result is copied onto the
 * device's channels and region. The remaining tests check that the tick keeps the play button and
 * palette current, that painting is fully opaque, what the application is called, that only one
 * device dialog exists and dies with the player, and which device types are offered.
 */
#include "support/PlayerFixture.h"
#include "DemoBass.h"
#include "KorvelQuenraApplication.h"
#include "support/ScreenTest.h"

#include <cmath>

namespace
{
    // The status line's text before any audio is loaded; the startup test compares the label
    // against it exactly.
    const char* const firstStatus = "Load a WAV, AIFF, FLAC or MP3, or try the demo bass.";
    const char* const bassStatus = "Built-in bass  /  C minor  /  140 BPM";

    // Compares only red, green and blue, ignoring alpha, each within the tolerance, so a pixel
    // that painting moved by a step or two still matches; for example (10, 20, 30) and (12, 20,
    // 33) pass with the default of 3, while (10, 20, 34) does not.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }
}

// At the stored scale the player is the editor's 1003 x 758 plus a band 54 pixels high on top: 758
// + 54 = 812 in height, with the same width.
TEST_F (PlayerFixture, StartsWithTheEditorAtItsStoredScaleBelowTheBand)
{
    EXPECT_EQ (player->getWidth(), 1003);
    EXPECT_EQ (player->getHeight(), 812);
    EXPECT_EQ (player->editor.getBounds(), juce::Rectangle<int> (0, 54, 1003, 758));
    // The editor must be a child of the player itself, so the band and the editor share one
    // window.
    EXPECT_EQ (player->editor.getParentComponent(), player.get());

    EXPECT_EQ (player->loadButton.getButtonText(), "Load audio");
    EXPECT_EQ (player->playButton.getButtonText(), "Play");
    EXPECT_EQ (player->bassButton.getButtonText(), "Demo bass");
    EXPECT_EQ (player->deviceButton.getButtonText(), "Audio / MIDI");
    EXPECT_EQ (player->statusLabel.getText(), firstStatus);
    EXPECT_EQ (player->statusLabel.findColour (juce::Label::textColourId), juce::Colour (0xff454d3e));
    for (auto* b : { &player->loadButton, &player->playButton, &player->bassButton, &player->deviceButton })
    {
        EXPECT_TRUE (b->isVisible());
        EXPECT_EQ (b->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff303d38));
    }
    // The player installs its own look and feel, whose palette the paint tests read.
    EXPECT_EQ (&player->getLookAndFeel(), &player->look);
    EXPECT_EQ (Player::deviceDialogTitle(), "Korvel Quenra Free - Audio & MIDI");
    // The device dialog's title and the plug-in name are static, so both can be checked without a
    // window.
    EXPECT_EQ (Player::pluginName(), player->processor.getName());
}

// Every row equals the 1.00 row times the scale, rounded. For example, at 0.70 the band is 64 x
// 0.7 = 44.8, giving 45, and the editor height is 892 x 0.7 = 624.4, giving 624, so the total
// height is 624 + 45 = 669. Likewise the Play button's x is 142 x 0.7 = 99.4, giving 99.
TEST_F (PlayerFixture, LaysOutTheBandForEveryEditorSize)
{
    using R = juce::Rectangle<int>;
    const struct
    {
        float scale;
        int editorWidth, editorHeight, width, height, band, ruleY;
        R load, play, bass, device, status;
    } cases[] {
        { 0.70f, 826, 624, 826, 669, 45, 43, { 20, 10, 73, 24 }, { 99, 10, 62, 24 }, { 168, 10, 77, 24 }, { 721, 10, 85, 24 }, { 259, 8, 448, 27 } },
        { 0.85f, 1003, 758, 1003, 812, 54, 53, { 24, 12, 88, 29 }, { 121, 12, 75, 29 }, { 204, 12, 94, 29 }, { 876, 12, 104, 29 }, { 314, 10, 544, 32 } },
        { 1.00f, 1180, 892, 1180, 956, 64, 62, { 28, 14, 104, 34 }, { 142, 14, 88, 34 }, { 240, 14, 110, 34 }, { 1030, 14, 122, 34 }, { 370, 12, 640, 38 } },
        { 1.30f, 1534, 1160, 1534, 1243, 83, 81, { 36, 18, 135, 44 }, { 185, 18, 114, 44 }, { 312, 18, 143, 44 }, { 1339, 18, 159, 44 }, { 481, 16, 832, 49 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        // Only the editor is rescaled here; the player's new bounds and layout must come from the
        // editor reporting its size change.
        player->editor.applyScale (c.scale, false);

        // Halves round to even, as the framework's rounding does: 370 x 0.85 is 314.5, giving 314.

        EXPECT_EQ (player->getWidth(), c.width);
        EXPECT_EQ (player->getHeight(), c.height);
        EXPECT_EQ (player->editor.getBounds(), R (0, c.band, c.editorWidth, c.editorHeight));
        EXPECT_EQ (player->loadButton.getBounds(), c.load);
        EXPECT_EQ (player->playButton.getBounds(), c.play);
        EXPECT_EQ (player->bassButton.getBounds(), c.bass);
        EXPECT_EQ (player->deviceButton.getBounds(), c.device);
        EXPECT_EQ (player->statusLabel.getBounds(), c.status);

        // The band is paper with one rule line, inset 28 pixels from both sides.
        juce::Image image (juce::Image::RGB, c.width, c.band + 4, true);
        juce::Graphics g (image);
        player->paint (g);
        const auto& palette = player->look.palette;
        // The rule must cover ruleY but reach neither ruleY - 2 nor ruleY + 1, which keeps the
        // line thin and in its place at every scale.
        EXPECT_TRUE (near (image.getPixelAt (c.width / 2, c.ruleY), palette.rule));
        EXPECT_TRUE (near (image.getPixelAt (c.width / 2, c.ruleY - 2), palette.paper));
        EXPECT_TRUE (near (image.getPixelAt (c.width / 2, c.ruleY + 1), palette.paper));
        // Columns 26 and width - 26 lie inside the 28-pixel inset, so the rule must not reach
        // them.
        EXPECT_TRUE (near (image.getPixelAt (26, c.ruleY), palette.paper));
        EXPECT_TRUE (near (image.getPixelAt (c.width - 26, c.ruleY), palette.paper));
    }
}

TEST_F (PlayerFixture, FollowsOneScaleChangeOfTheEditorWithoutResizingItAgain)
{
    int reports = 0;
    // The player's own handler is kept and called from the wrapper, so counting the reports does
    // not stop the player from following them.
    auto handOver = player->editor.onSizeChanged;
    player->editor.onSizeChanged = [&] (int w, int h)
    {
        ++reports;
        handOver (w, h);
    };

    player->editor.applyScale (1.0f, false);

    // Exactly one report shows that placing the editor at its new size did not set off another
    // round of size changes.
    EXPECT_EQ (reports, 1);
    EXPECT_EQ (player->getBounds().getWidth(), 1180);
    EXPECT_EQ (player->getBounds().getHeight(), 956);
    EXPECT_EQ (player->editor.getBounds(), juce::Rectangle<int> (0, 64, 1180, 892));
    EXPECT_FALSE (player->resizing);

    // A report that matches the current size changes nothing; one made while the Player places
    // the editor is ignored.
    player->editorSizeChanged (1180, 892);
    EXPECT_EQ (player->getHeight(), 956);
    // Setting the flag by hand stands for the player being in the middle of placing the editor;
    // the 0.70 size reported then must leave the width at 1180.
    player->resizing = true;
    player->editorSizeChanged (826, 624);
    player->resizing = false;
    EXPECT_EQ (player->getWidth(), 1180);
}

TEST_F (PlayerFixture, BlockLargerThanTheScratchIsSilentAndSkipsTheProcessor)
{
    // The scratch buffer is fixed at two channels and minimumScratchSamples long until
    // prepareToPlay grows it.
    EXPECT_EQ (player->scratch.getNumChannels(), 2);
    ASSERT_EQ (player->scratch.getNumSamples(), Player::minimumScratchSamples);

    player->toggleBass();
    // A sentinel value: any run of the processor would overwrite it, so if it is still -1 the
    // processor was skipped.
    player->processor.inputPeak = -1.0f;

    const int n = Player::minimumScratchSamples + 1;
    // The device buffer is one sample longer than the scratch, and filled with 0.5, so all zeros
    // afterwards shows the block was cleared rather than left as it was.
    juce::AudioBuffer<float> device (2, n);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (device.getWritePointer (c), 0.5f, n);

    player->getNextAudioBlock (juce::AudioSourceChannelInfo (device));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (device.getSample (c, i), 0.0f);
    EXPECT_EQ (player->processor.inputPeak.load(), -1.0f);
    // The bass clock did not advance either, so skipping the block does not move the bass forward.
    EXPECT_EQ (player->bassTime, 0.0);

    // A block that fits runs normally: the processor hears the bass.
    juce::AudioBuffer<float> fits (2, blockSize);
    player->getNextAudioBlock (juce::AudioSourceChannelInfo (fits));
    EXPECT_GT (player->processor.inputPeak.load(), 0.0f);
}

TEST_F (PlayerFixture, PreparesAScratchOfAtLeast8192AndTheProcessorAtTheDeviceRate)
{
    // The scratch length is the larger of the block size and 8192: 256 gives 8192, 8192 stays 8192
    // and 10000 gives 10000.
    const struct { int block; double rate; int scratch; } cases[] {
        { 256, 44100.0, 8192 }, { 8192, 96000.0, 8192 }, { 10000, 48000.0, 10000 },
    };

    for (const auto& c : cases)
    {
        player->prepareToPlay (c.block, c.rate);
        EXPECT_EQ (player->scratch.getNumChannels(), 2);
        EXPECT_EQ (player->scratch.getNumSamples(), c.scratch);
        EXPECT_EQ (player->sampleRate, c.rate);
        EXPECT_EQ (player->processor.getSampleRate(), c.rate);
        EXPECT_EQ (player->processor.getBlockSize(), c.block);
        EXPECT_TRUE (player->processor.isPrepared());
    }
}

TEST_F (PlayerFixture, DeviceChannelsBeyondTheSecondRepeatTheSecond)
{
    player->toggleBass();
    // The buffer has four device channels. Channel 0 is only checked for finite values, channels 2
    // and 3 must copy channel 1 sample for sample, and the peak shows channel 1 is not silent.
    juce::AudioBuffer<float> device (4, blockSize);

    for (int b = 0; b < 12; ++b)
        player->getNextAudioBlock (juce::AudioSourceChannelInfo (device));

    float peak = 0.0f;
    for (int i = 0; i < blockSize; ++i)
    {
        ASSERT_TRUE (std::isfinite (device.getSample (0, i)));
        ASSERT_EQ (device.getSample (2, i), device.getSample (1, i));
        ASSERT_EQ (device.getSample (3, i), device.getSample (1, i));
        peak = std::max (peak, std::abs (device.getSample (1, i)));
    }
    EXPECT_GT (peak, 0.0f);
}

TEST_F (PlayerFixture, WritesOnlyTheRequestedRegionOfTheDeviceBuffer)
{
    player->toggleBass();
    // Each block writes only samples 100 to 100 + blockSize of a 1024-sample buffer. The buffer is
    // refilled with 0.25 before every call, so both untouched stretches must still hold it
    // afterwards.
    juce::AudioBuffer<float> device (2, 1024);
    for (int b = 0; b < 12; ++b)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (device.getWritePointer (c), 0.25f, 1024);
        player->getNextAudioBlock (juce::AudioSourceChannelInfo (&device, 100, blockSize));
    }

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (device.getSample (c, i), 0.25f);
        for (int i = 100 + blockSize; i < 1024; ++i)
            ASSERT_EQ (device.getSample (c, i), 0.25f);

        int changed = 0;
        for (int i = 100; i < 100 + blockSize; ++i)
            changed += device.getSample (c, i) != 0.25f ? 1 : 0;
        // Every sample in the region must differ from 0.25, so the whole requested length was
        // written and none was skipped.
        EXPECT_EQ (changed, blockSize);
    }
}

TEST_F (PlayerFixture, FeedsTheBassToTheProcessorAndPausesWithoutLosingItsPlace)
{
    player->toggleBass();

    // The processor's input peak of each block is the loudest bass sample of that block.
    double time = 0.0, phase = 0.0;
    for (int b = 0; b < 20; ++b)
    {
        render (1);
        float peak = 0.0f;
        for (int i = 0; i < blockSize; ++i)
            peak = std::max (peak, std::abs (DemoBass::nextSample (time, phase, rate)));
        ASSERT_NEAR (player->processor.inputPeak.load(), peak, 1.0e-7f) << "block " << b;
    }

    // Off for a while: the series waits where it stood and goes on from there.
    player->toggleBass();
    // Seven blocks with the bass off must leave the clock exactly where the reference stopped
    // after 20 blocks, and the processor hears silence.
    render (7);
    EXPECT_EQ (player->bassTime, time);
    EXPECT_EQ (player->bassPhase, phase);
    EXPECT_EQ (player->processor.inputPeak.load(), 0.0f);

    player->toggleBass();
    render (3);
    // Three blocks with the bass on again move the clock by 3 x blockSize samples, which the
    // reference repeats one by one.
    for (int i = 0; i < 3 * blockSize; ++i)
        DemoBass::nextSample (time, phase, rate);
    EXPECT_EQ (player->bassTime, time);
    EXPECT_EQ (player->bassPhase, phase);
}

TEST_F (PlayerFixture, PassesCollectedMidiToTheProcessor)
{
    // The collector's timestamps are in seconds on the high-resolution millisecond counter, so the
    // messages count as arriving now.
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    player->midiCollector.addMessageToQueue (juce::MidiMessage::noteOn (1, 60, 0.8f).withTimeStamp (now));
    player->midiCollector.addMessageToQueue (juce::MidiMessage::noteOn (1, 67, 0.8f).withTimeStamp (now));
    render (1);
    // Two note-ons on different keys give two held notes, and the note-off for key 60 leaves one.
    EXPECT_EQ (player->processor.heldNoteCount.load(), 2);

    player->midiCollector.addMessageToQueue (juce::MidiMessage::noteOff (1, 60).withTimeStamp (now));
    render (1);
    EXPECT_EQ (player->processor.heldNoteCount.load(), 1);
}

TEST (Player, HoldsMidiThatArrivesBeforeAnyDeviceOpens)
{
    // A plain Player without the fixture; shutting audio down means no device callback drains the
    // collector before the test reads it.
    Player player;
    player.shutdownAudio();

    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    player.midiCollector.addMessageToQueue (juce::MidiMessage::noteOn (1, 60, 0.8f).withTimeStamp (now));

    juce::MidiBuffer block;
    player.midiCollector.removeNextBlockOfMessages (block, 512);
    ASSERT_EQ (block.getNumEvents(), 1);
    const auto event = *block.begin();
    EXPECT_TRUE (event.getMessage().isNoteOn());
    // The note must land inside the 512-sample block taken from the collector even though no
    // device has opened.
    EXPECT_GE (event.samplePosition, 0);
    EXPECT_LT (event.samplePosition, 512);
}

TEST_F (PlayerFixture, TickShowsWhetherAnythingSoundsAndFollowsThePalette)
{
    // Play turns to Stop whenever something sounds: the bass, freeze, or granular with grain
    // freeze or grain gate 2. With granular off, grain freeze and gate 2 count for nothing.
    const struct { const char* name; std::function<void()> arrange; const char* text; } cases[] {
        { "idle", [] {}, "Play" },
        { "bass", [this] { player->bassOn = true; }, "Stop" },
        { "freeze", [this] { set ("freeze", 1.0f); }, "Stop" },
        { "grain freeze", [this] { set ("granEnabled", 1.0f); set ("grainFreeze", 1.0f); }, "Stop" },
        { "grain drone", [this] { set ("granEnabled", 1.0f); set ("grainGate", 2.0f); }, "Stop" },
        { "grain freeze, granular off", [this] { set ("grainFreeze", 1.0f); set ("grainGate", 2.0f); }, "Play" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case starts from the bass off and all four parameters at 0, so no earlier case
        // leaks into the next.
        player->bassOn = false;
        for (auto* id : { "freeze", "granEnabled", "grainFreeze", "grainGate" })
            set (id, 0.0f);
        c.arrange();
        player->tick();
        EXPECT_EQ (player->playButton.getButtonText(), c.text);
    }

    // The first tick keeps the light palette and the first status colour; the Ruin side and the
    // space view re-colour the status line with the palette's ink.
    EXPECT_EQ (player->statusLabel.findColour (juce::Label::textColourId), juce::Colour (0xff454d3e));

    // With morph at 0.5 the tick already switches the look to dark mode and the Ruin palette's
    // ink.
    set ("morph", 0.5f);
    player->tick();
    EXPECT_TRUE (player->look.darkMode);
    EXPECT_EQ (player->statusLabel.findColour (juce::Label::textColourId), ruinPalette.ink);

    set ("morph", 0.0f);
    player->processor.uiSpace = true;
    player->tick();
    EXPECT_EQ (player->statusLabel.findColour (juce::Label::textColourId), spacePalette.ink);

    player->processor.uiSpace = false;
    player->tick();
    EXPECT_EQ (player->statusLabel.findColour (juce::Label::textColourId), quenraPalette.ink);

    // Only the top 40 rows are painted. Pixel (5, 5) lies in the band and must show the Quenra
    // palette's paper after the switch back.
    juce::Image image (juce::Image::RGB, player->getWidth(), 40, true);
    juce::Graphics g (image);
    player->paint (g);
    EXPECT_TRUE (near (image.getPixelAt (5, 5), quenraPalette.paper));
}

/** The player keeps no timer: the surface's tick, whatever runs it, brings the band up to date. */
TEST_F (PlayerFixture, TheSurfacesTickBringsTheBandUpToDate)
{
    // The surface's timer callback is called directly, so the band's update cannot depend on any
    // timer of the player.
    auto& surface = player->editor.surface;
    for (const bool on : { true, false })
    {
        player->bassOn = on;
        surface.timerCallback();
        EXPECT_EQ (player->playButton.getButtonText(), on ? "Stop" : "Play");
    }

    set ("morph", 1.0f);
    surface.timerCallback();
    EXPECT_EQ (player->statusLabel.findColour (juce::Label::textColourId), ruinPalette.ink);
}

/** The player declares itself opaque, so the window behind it is never painted: every pixel of
    its picture, band and editor, must then be opaque, also at a fractional device scale. */
TEST_F (PlayerFixture, PaintsEveryPixelOpaque)
{
    ASSERT_TRUE (player->isOpaque());
    for (const float deviceScale : { 1.0f, 1.25f })
    {
        SCOPED_TRACE (deviceScale);
        // The image is rounded up so it covers the scaled player; for example, a width of 1003 x
        // 1.25 = 1253.75 gives 1254.
        const int w = (int) std::ceil ((float) player->getWidth() * deviceScale);
        const int h = (int) std::ceil ((float) player->getHeight() * deviceScale);
        // ARGB cleared to transparent: any pixel the player leaves unpainted keeps an alpha below
        // 255 and is counted.
        juce::Image image (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (deviceScale));
            player->paintEntireComponent (g, false);
        }
        int clear = 0;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                clear += data.getPixelColour (x, y).getAlpha() != 255 ? 1 : 0;
        EXPECT_EQ (clear, 0);
    }
}

TEST (PlayerApplication, NamesItselfAndItsWindow)
{
    KorvelQuenraApplication application;
    EXPECT_EQ (application.getApplicationName(), "Korvel Quenra Free Player");
    EXPECT_EQ (application.getApplicationVersion(), KORVEL_PLAYER_VERSION);
    // More than one instance of the application may run at once.
    EXPECT_TRUE (application.moreThanOneInstanceAllowed());
    EXPECT_EQ (KorvelQuenraApplication::windowTitle(), "Korvel Quenra Free - Harmonic Color & Living Texture");
}

// Needs a real (virtual) screen: the dialog is a desktop window.
struct PlayerOnScreen : PlayerFixture
{
};

TEST_F (PlayerOnScreen, OpensOneDeviceDialogHoweverOftenAsked)
{
    if (! screen::frameworkHasDisplay())
        GTEST_SKIP() << "no display";

    // Counts the desktop's top-level components named with the dialog's title, so a second dialog
    // would show up even if the player's pointer went to only one.
    const auto dialogsOnDesktop = []
    {
        int count = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == Player::deviceDialogTitle())
                ++count;
        return count;
    };

    player->openDeviceDialog();
    // A SafePointer becomes null when its dialog is deleted, which the later checks rely on.
    juce::Component::SafePointer<juce::DialogWindow> first = player->deviceDialog;
    ASSERT_NE (first, nullptr);
    for (int i = 0; i < 3; ++i)
        player->openDeviceDialog();

    // Asking three more times returns the same dialog and adds none to the desktop.
    EXPECT_EQ (player->deviceDialog.getComponent(), first.getComponent());
    EXPECT_EQ (dialogsOnDesktop(), 1);
    EXPECT_TRUE (first->isUsingNativeTitleBar());
    EXPECT_FALSE (first->isResizable());
    EXPECT_EQ (first->getBackgroundColour(), juce::Colour (0xff20262c));
    EXPECT_NE (dynamic_cast<juce::AudioDeviceSelectorComponent*> (first->getContentComponent()), nullptr);

    // Closed, it can be opened anew; the Player takes an open dialog with it.
    delete first.getComponent();
    EXPECT_EQ (player->deviceDialog, nullptr);
    player->openDeviceDialog();
    first = player->deviceDialog;
    ASSERT_NE (first, nullptr);
    // Destroying the player must delete the dialog that is still open, leaving no dialog on the
    // desktop.
    player.reset();
    EXPECT_EQ (first, nullptr);
    EXPECT_EQ (dialogsOnDesktop(), 0);
}

TEST_F (PlayerFixture, OffersAlsaAndJackDevices)
{
    juce::StringArray types;
    // Lists the type names of every device type the player's device manager offers.
    for (auto* type : player->deviceManager.getAvailableDeviceTypes())
        types.add (type->getTypeName());

    EXPECT_TRUE (types.contains ("ALSA")) << types.joinIntoString (", ").toStdString();
    EXPECT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ").toStdString();
}
