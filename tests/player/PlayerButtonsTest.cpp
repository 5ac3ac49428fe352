/*
 * Drives the player's buttons and file loads on a running test device and checks its visible state
 * after each step. A table of scenarios, each starting from a fresh player, records after every
 * action whether the bass runs and whether the transport plays. It also records the bass button
 * text, the status line and both sustain parameters. Further tests check that play resumes a
 * stopped file where it stopped, that play in a grain drone turns granular off, and that each
 * refused file leaves the playing one untouched.
 */
#include "support/PlayerFixture.h"

#include <vector>

namespace
{
    const char* const firstStatus = "Load a WAV, AIFF, FLAC or MP3, or try the demo bass.";
    const char* const bassStatus = "Built-in bass  /  C minor  /  140 BPM";
    const char* const loopStatus = "loop.wav  /  LOOP";

    // Each action maps to one player call. The exception is sustain, which sets both freeze
    // parameters to 1.
    enum class Action { demo, play, loadGood, loadBad, sustain };

    struct Expected
    {
        bool bass, playing;
        const char* bassText;
        const char* status;
        float sustain;   // "freeze" and "grainFreeze"
    };

    struct Step { Action action; Expected after; };
}

// Clicks and file loads on a running device, each followed by the whole visible state.
TEST_F (PlayerOnDevice, ButtonsMoveBetweenIdleFileAndBass)
{
    // The sustain column shows which actions release both freeze parameters back to 0: turning the
    // demo off, a good load, and play. Turning the demo on and a bad load leave them as they were.
    const struct { const char* name; std::vector<Step> steps; } scenarios[] {
        { "demo on and off releases the sustain",
          { { Action::sustain, { false, false, "Demo bass", firstStatus, 1 } },
            { Action::demo, { true, false, "Stop demo", bassStatus, 1 } },
            { Action::demo, { false, false, "Demo bass", "Demo stopped", 0 } } } },
        { "a load while the bass plays stops it and loops the file",
          { { Action::demo, { true, false, "Stop demo", bassStatus, 0 } },
            { Action::sustain, { true, false, "Stop demo", bassStatus, 1 } },
            { Action::loadGood, { false, true, "Demo bass", loopStatus, 0 } } } },
        { "the demo stops a playing file",
          { { Action::loadGood, { false, true, "Demo bass", loopStatus, 0 } },
            { Action::demo, { true, false, "Stop demo", bassStatus, 0 } } } },
        { "play with no file does nothing",
          { { Action::play, { false, false, "Demo bass", firstStatus, 0 } } } },
        { "play stops the bass and keeps the status",
          { { Action::demo, { true, false, "Stop demo", bassStatus, 0 } },
            { Action::play, { false, false, "Demo bass", bassStatus, 0 } },
            { Action::play, { false, false, "Demo bass", bassStatus, 0 } } } },
        { "play stops and restarts the file",
          { { Action::loadGood, { false, true, "Demo bass", loopStatus, 0 } },
            { Action::play, { false, false, "Demo bass", loopStatus, 0 } },
            { Action::play, { false, true, "Demo bass", loopStatus, 0 } } } },
        { "play releases a sustaining processor",
          { { Action::sustain, { false, false, "Demo bass", firstStatus, 1 } },
            { Action::play, { false, false, "Demo bass", firstStatus, 0 } } } },
        { "a bad file leaves the file playing",
          { { Action::loadGood, { false, true, "Demo bass", loopStatus, 0 } },
            { Action::sustain, { false, true, "Demo bass", loopStatus, 1 } },
            { Action::loadBad, { false, true, "Demo bass", loopStatus, 1 } } } },
        { "a bad file leaves the bass playing",
          { { Action::demo, { true, false, "Stop demo", bassStatus, 0 } },
            { Action::loadBad, { true, false, "Stop demo", bassStatus, 0 } } } },
    };

    // Both files are reused by every scenario. The first is one second of stereo at 44.1 kHz; the
    // second is 4000 bytes that the bad-load steps expect to be refused.
    const auto good = writeWav ("loop.wav", 2, 44100, 44100);
    const auto bad = writeBytes ("noise.wav", 4000);

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        // The previous player is destroyed before its replacement is built. Each scenario then
        // reopens the test device and starts from the idle state.
        player.reset();
        player = std::make_unique<Player>();
        // Warnings are collected as "title | message" instead of being shown, so their number and
        // text can be checked after the steps.
        player->showWarning = [this] (const juce::String& title, const juce::String& message) { warnings.add (title + " | " + message); };
        ASSERT_NE (openTestDevice(), nullptr);
        // The list is cleared after the device opens, so only warnings raised by the steps are
        // counted.
        warnings.clear();
        int expectedWarnings = 0;

        for (const auto& step : scenario.steps)
        {
            switch (step.action)
            {
                case Action::demo:     player->toggleBass(); break;
                case Action::play:     player->playOrStop(); break;
                case Action::loadGood: EXPECT_TRUE (player->loadFile (good)); break;
                case Action::loadBad:  EXPECT_FALSE (player->loadFile (bad)); ++expectedWarnings; break;
                case Action::sustain:  set ("freeze", 1.0f); set ("grainFreeze", 1.0f); break;
            }

            const auto& e = step.after;
            EXPECT_EQ (player->bassOn.load(), e.bass);
            EXPECT_EQ (player->transport.isPlaying(), e.playing);
            EXPECT_EQ (player->bassButton.getButtonText(), e.bassText);
            EXPECT_EQ (player->statusLabel.getText(), e.status);
            EXPECT_EQ (raw ("freeze"), e.sustain);
            EXPECT_EQ (raw ("grainFreeze"), e.sustain);
        }

        // Only bad loads are expected to warn, each once, and always with the same title and
        // message.
        EXPECT_EQ (warnings.size(), expectedWarnings);
        for (const auto& w : warnings)
            EXPECT_EQ (w, "Cannot open audio | Please choose a supported audio file.");
    }
}

TEST_F (PlayerOnDevice, PlayResumesTheFileWhereItStopped)
{
    ASSERT_TRUE (player->loadFile (writeWav ("loop.wav", 2, 48000, 96000)));
    // Waits until at least 0.1 s of the file has played, so the stop position is past the start.
    ASSERT_TRUE (waitFor ([this] { return player->transport.getCurrentPosition() >= 0.1; }));

    player->playOrStop();
    const double stoppedAt = player->transport.getCurrentPosition();
    // Stopped, the file stays where it is while the device runs on.
    const int blocks = device->calledBlocks();
    // Six more device blocks are processed while stopped. The position must be unchanged across
    // all of them.
    ASSERT_TRUE (waitFor ([&] { return device->calledBlocks() >= blocks + 6; }));
    EXPECT_EQ (player->transport.getCurrentPosition(), stoppedAt);

    // With the device held between two blocks nothing is read, so play resumes exactly there.
    ASSERT_TRUE (device->hold());
    player->playOrStop();
    EXPECT_TRUE (player->transport.isPlaying());
    EXPECT_EQ (player->transport.getCurrentPosition(), stoppedAt);
    device->release();
    // Once released, the file must move on by at least 30 ms from where it stopped.
    EXPECT_TRUE (waitFor ([&] { return player->transport.getCurrentPosition() >= stoppedAt + 0.03; }));
}

TEST_F (PlayerOnDevice, PlayInAGrainDroneSwitchesGranularOff)
{
    set ("granEnabled", 1.0f);
    set ("grainGate", 2.0f);
    // With granular on and the gate at 2, the play button reads Stop after a tick.
    player->tick();
    EXPECT_EQ (player->playButton.getButtonText(), "Stop");

    // Play in this state stops the drone by setting granEnabled to 0. The next tick turns the
    // button back to Play.
    player->playOrStop();
    EXPECT_EQ (raw ("granEnabled"), 0.0f);
    player->tick();
    EXPECT_EQ (player->playButton.getButtonText(), "Play");

    // Without a sustaining grain, granular stays as it was.
    set ("granEnabled", 1.0f);
    set ("grainGate", 0.0f);
    // The bass is started before play. With the gate at 0, play leaves granEnabled at 1.
    player->toggleBass();
    player->playOrStop();
    EXPECT_EQ (raw ("granEnabled"), 1.0f);
}

TEST_F (PlayerOnDevice, RefusesFilesItCannotPlayAndKeepsWhatPlays)
{
    ASSERT_TRUE (player->loadFile (writeWav ("loop.wav", 2, 44100, 4410)));
    // This is the reader source in use before the bad loads. Each refused load must leave this
    // same pointer in place, with the file still playing and its status unchanged.
    auto* const playing = player->readerSource.get();

    // Each case builds one file the player must refuse. They cover unreadable bytes, WAVs with no
    // samples or no channels, rates outside 8 to 192 kHz, a text file, and a path that does not
    // exist.
    const struct { const char* name; std::function<juce::File()> make; } cases[] {
        { "random bytes", [this] { return writeBytes ("noise.wav", 10000); } },
        { "no samples", [this] { return writeWav ("empty.wav", 2, 48000, 0); } },
        { "no channels", [this] { return writeWav ("silent.wav", 0, 48000, 100); } },
        { "rate below 8 kHz", [this] { return writeWav ("slow.wav", 1, 4000, 4000); } },
        { "rate above 192 kHz", [this] { return writeWav ("fast.wav", 1, 384000, 4000); } },
        { "not an audio file", [this] { auto f = files.getChildFile ("notes.txt"); f.replaceWithText ("la"); return f; } },
        { "missing", [this] { return files.getChildFile ("gone.wav"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        warnings.clear();
        EXPECT_FALSE (player->loadFile (c.make()));
        ASSERT_EQ (warnings.size(), 1);
        EXPECT_EQ (warnings[0], "Cannot open audio | Please choose a supported audio file.");
        EXPECT_EQ (player->readerSource.get(), playing);
        EXPECT_TRUE (player->transport.isPlaying());
        EXPECT_EQ (player->statusLabel.getText(), "loop.wav  /  LOOP");
    }

    // The edges of the rate range still play, and so does a one-sample file.
    for (int fileRate : { 8000, 192000 })
        EXPECT_TRUE (player->loadFile (writeWav ("edge.wav", 1, fileRate, 1)));
    const int blocks = device->calledBlocks();
    ASSERT_TRUE (waitFor ([&] { return device->calledBlocks() >= blocks + 4; }));
    EXPECT_TRUE (player->transport.isPlaying());
}
