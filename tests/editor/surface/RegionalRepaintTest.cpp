// A window repaints only what a tick invalidated, on top of what it showed before. These tests
// drive the editor tick by tick through every page and view while audio plays, and paint each
// frame both ways: the invalidated area over the previous frame, and the whole window afresh.
// Any item whose change is not invalidated leaves a stale pixel, and the two pictures differ.

#include "support/GuiFixture.h"
#include "support/RepaintComparison.h"
#include "kit/RepaintRecorder.h"
#include "support/SurfaceTestSupport.h"
#include "kit/Transport.h"

#include <cstring>
#include <functional>

namespace
{
constexpr double tickMs = 1000.0 / 30.0;

void save (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + ".png");
    file.deleteFile();
    if (auto out = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (image, *out);
}

class RegionalRepaint : public PlayingFixture
{
protected:
    void SetUp() override
    {
        processor.setPlayHead (&transport);
        PlayingFixture::SetUp();
        processor.colorSample.loadAsync (sampleFile.file);
        ASSERT_TRUE (waitForSampleStore (processor.colorSample));
        prepareEditor();
    }

    void TearDown() override
    {
        processor.setPlayHead (nullptr);
        PlayingFixture::TearDown();
    }

    void prepareEditor()
    {
        surface().tickClock = [this] { return clockMs; };
        surface().library.clock = [this] { return clockMs; };
        surface().onScreenCheck = [] { return true; };
        editor->applyScale (scale, false);
        editor->setVisible (true);
        // The ticks are the test's alone: the timer ran while the fixture waited for the sample,
        // as often as the wait took, and the sample line may show a status from then until its
        // next refresh (every tenth tick).
        surface().stopTimer();
        for (int i = 0; i < 10; ++i)
        {
            clockMs += tickMs;
            surface().timerCallback();
        }
        recorder = &testkit::RepaintRecorder::install (*editor);
        lastWhole = juce::Image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        paintWhole (lastWhole);
        recorder->take();
    }

    void reopenAt (float newScale)
    {
        scale = newScale;
        closeEditor();
        openEditor();
        prepareEditor();
    }

    void paintWhole (juce::Image& image)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }

    /** Plays one tick's worth of a chord-like signal, so meters, envelope and grains move. */
    void playTick (float level)
    {
        const int n = (int) (48000.0 * tickMs / 1000.0);
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (samplesPlayed + i) / 48000.0;
            const float v = level * (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                             + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 277.0 * t));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        samplesPlayed += n;
        transport.position += n;
    }

    /** Audio, the running timers and the paint of what they invalidated over the last picture. */
    void tick (float level)
    {
        playTick (level);
        clockMs += tickMs;
        surface().timerCallback();
        for (juce::Timer* panel : { (juce::Timer*) &surface().library, (juce::Timer*) &surface().waveEditor })
            if (panel->isTimerRunning())
                panel->timerCallback();

        lastRegion = recorder->take();
        // Over the last whole frame, so a seam allowed on one frame is not carried to the next.
        shown = lastWhole.createCopy();
        if (! lastRegion.isEmpty())
        {
            juce::Graphics g (shown);
            g.reduceClipRegion (lastRegion);
            editor->paintEntireComponent (g, true);
        }
    }

    /** One tick, then the picture against a whole repaint of the same state. */
    ::testing::AssertionResult frame (const juce::String& name, float level = 0.5f)
    {
        tick (level);

        juce::Image fresh (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        paintWhole (fresh);
        recorder->take();   // painting invalidates nothing, but keep the next frame's record clean

        auto result = repaint::samePicture (shown, fresh, lastRegion);
        if (! result)
        {
            save (shown, "regional-" + name);
            save (fresh, "whole-" + name);
        }
        lastWhole = fresh;
        return result << " (" << name << ")";
    }

    void frames (const juce::String& name, int count, float level = 0.5f)
    {
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE (frame (name + juce::String (i), level));
    }

    void setRaw (const char* id, float value) { processor.setParameterFromUi (id, value); }

    testkit::Transport transport;
    SurfaceSampleFile sampleFile;
    testkit::RepaintRecorder* recorder = nullptr;
    juce::Image shown, lastWhole;
    juce::RectangleList<int> lastRegion;
    double clockMs = 1000.0;
    float scale = 0.85f;
    std::int64_t samplesPlayed = 0;
};
} // namespace

TEST_F (RegionalRepaint, ColourPageWithPaletteSwitchesAndMovingControls)
{
    frames ("colour", 8);

    setRaw ("colorWave", 1.0f);          // a built-in wave: the preview shows its cycle
    frames ("wave", 3);
    // The preview is an item of its own: a moving position leaves the still layers alone.
    const int rendersAtWave = surface().painter.layerRenders();
    for (float position : { 0.2f, 0.5f, 0.9f })
    {
        setRaw ("colorWavePosition", position);
        EXPECT_TRUE (frame ("position"));
    }
    EXPECT_EQ (surface().painter.layerRenders(), rendersAtWave);

    setRaw ("layerPosition", 0.7f);       // the strip's marker
    frames ("marker", 2);

    // Held notes light their keys on the tick, the keyboard's own timer being stopped.
    EXPECT_FALSE (surface().keyboardTimer().isTimerRunning());
    processor.keyboardState.noteOn (1, 60, 1.0f);
    frames ("held note", 2);
    processor.keyboardState.allNotesOff (1);
    frames ("released", 2);

    // The dark world grows in over 720 ms. Its picture of the old world is taken at the scale the
    // window shows, from the layers as they are: only the new palette renders them again.
    const int rendersBefore = surface().painter.layerRenders();
    setRaw ("morph", 0.8f);
    EXPECT_TRUE (frame ("ruin start"));
    EXPECT_TRUE (surface().transition.isVisible());
    EXPECT_NEAR (surface().transition.snapshotScale, scale, 0.002f);
    EXPECT_EQ (surface().painter.layerRenders(), rendersBefore + 1);
    frames ("ruin", 25);
    setRaw ("fracture", 0.9f);
    frames ("fracture", 3);
    setRaw ("morph", 0.1f);              // and shrinks away
    frames ("light", 26);

    surface().holdToggle.setToggleState (true, juce::sendNotificationSync);
    frames ("hold", 4, 0.0f);
}

TEST_F (RegionalRepaint, SpaceAndChopViewsWithTheirTransitions)
{
    setRaw ("chopEnabled", 1.0f);
    processor.uiSpace = true;
    frames ("space", 30);

    processor.uiSpace = false;
    processor.uiChop = true;
    frames ("chop", 30);

    // An edited pattern and a locked beat while the steps run. The rhythm box then reads
    // "Custom rhythm" and is not repainted again on every tick.
    processor.chopPattern = ChopPattern::pack (ChopPattern::preset (1)) ^ 0x5ull;
    frames ("pattern", 2);
    const auto box = editor->getLocalArea (&surface(), surface().rhythmBox.getBounds());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (frame ("custom" + juce::String (i)));
        EXPECT_FALSE (lastRegion.intersects (box)) << lastRegion.getBounds().toString();
    }
    EXPECT_EQ (surface().rhythmBox.getText(), "Custom rhythm");

    // The running step alone repaints its cells, not the strip's captions and brushes above them.
    auto& strip = surface().chopGrid;
    const auto captions = editor->getLocalArea (&strip, juce::Rectangle<int> (0, 0, strip.getWidth(), 38));
    const auto cells = editor->getLocalArea (&strip, juce::Rectangle<int> (0, 41, strip.getWidth(), 66));
    int stepsSeen = 0;
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_TRUE (frame ("steps" + juce::String (i)));
        EXPECT_FALSE (lastRegion.intersects (captions)) << lastRegion.getBounds().toString();
        stepsSeen += lastRegion.intersects (cells) ? 1 : 0;
    }
    EXPECT_GT (stepsSeen, 0);

    processor.cutLocks = 0x2;
    frames ("locks", 4);
    processor.cutDetails[3] = 40;
    frames ("details", 4);
}

TEST_F (RegionalRepaint, GrainsPageOnTheSampleAndOnTheLiveInput)
{
    setRaw ("granEnabled", 1.0f);
    setRaw ("granSource", 1.0f);
    setRaw ("grainGate", 2.0f);
    setRaw ("grainDensity", 90.0f);
    surface().showPage (1);
    frames ("sample", 20);

    setRaw ("granSource", 0.0f);
    setRaw ("grainGate", 0.0f);
    frames ("live", 20);

    setRaw ("grainPosition", 0.3f);
    setRaw ("granEnabled", 0.0f);
    frames ("position", 3);
}

TEST_F (RegionalRepaint, PanelsOpenOverTheSurface)
{
    surface().library.open();
    frames ("library", 45);
    surface().library.beginClose();
    frames ("closing", 30);

    surface().waveEditor.open();
    frames ("studio", 20);
}

TEST_F (RegionalRepaint, LargerScaleAndAPageSwitch)
{
    reopenAt (1.3f);
    frames ("large", 5);
    surface().showPage (1);
    frames ("grains", 5);
    surface().showPage (0);
    frames ("colour", 5);
}

TEST_F (RegionalRepaint, AStillPageRepaintsNothing)
{
    // HOLD freezes the figure; silence empties the meters; the live section with no input grains.
    surface().holdToggle.setToggleState (true, juce::sendNotificationSync);
    for (int i = 0; i < 90; ++i)
        ASSERT_TRUE (frame ("settling" + juce::String (i), 0.0f));
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_TRUE (frame ("still" + juce::String (i), 0.0f));
        EXPECT_TRUE (lastRegion.isEmpty()) << "COLOR repainted " << lastRegion.getBounds().toString();
    }

    // The live section on silence grains nothing; only its scan marker walks on, and only the
    // marker's narrow column is repainted.
    setRaw ("granEnabled", 1.0f);
    setRaw ("granSource", 0.0f);
    surface().showPage (1);
    for (int i = 0; i < 90; ++i)
        ASSERT_TRUE (frame ("grains settling" + juce::String (i), 0.0f));
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_TRUE (frame ("grains scanning" + juce::String (i), 0.0f));
        EXPECT_LE (lastRegion.getBounds().getWidth(), 40) << "GRAINS repainted " << lastRegion.getBounds().toString();
    }

    setRaw ("granEnabled", 0.0f);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (frame ("grains off" + juce::String (i), 0.0f));
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_TRUE (frame ("grains still" + juce::String (i), 0.0f));
        EXPECT_TRUE (lastRegion.isEmpty()) << "GRAINS repainted " << lastRegion.getBounds().toString();
    }
}

TEST_F (RegionalRepaint, AHiddenWindowPaintsNothingAndIsWholeAgainWhenShown)
{
    bool onScreen = false;
    surface().onScreenCheck = [&onScreen] { return onScreen; };
    for (int i = 0; i < 3; ++i)
    {
        tick (0.5f);
        EXPECT_TRUE (lastRegion.isEmpty()) << "tick " << i << ": " << lastRegion.getBounds().toString();
    }

    // The world changes while hidden: the controls take their new colours (and ask for their own
    // repaint once), but no reveal starts and nothing repaints on the ticks after.
    setRaw ("morph", 0.9f);
    for (int i = 0; i < 12; ++i)
        tick (0.5f);
    EXPECT_FALSE (surface().transition.isVisible());
    for (int i = 0; i < 5; ++i)
    {
        tick (0.5f);
        EXPECT_TRUE (lastRegion.isEmpty()) << "tick " << i << " after the change: " << lastRegion.getBounds().toString();
    }

    onScreen = true;
    EXPECT_TRUE (frame ("shown"));
    EXPECT_EQ (lastRegion.getBounds(), editor->getLocalBounds());
}

