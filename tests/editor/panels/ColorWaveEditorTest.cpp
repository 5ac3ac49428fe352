/*
 * Exercises the wave drawing panel over a real processor: pointer strokes becoming published
 * frames, the frame buttons, timer syncing with the bank, background audio import, file-drop
 * filtering and painting. The fixture lays the panel out at the design size with a fixed palette
 * and gives each test its own temp folder for generated WAV files. Helpers build mouse events,
 * pump the message loop until posted messages or import jobs finish, and measure a cycle's
 * harmonics with a direct DFT. Tests call the panel's handlers directly rather than through a
 * window, then check the bank's frame count and revision, the colorWave parameters and the panel's
 * message.
 */
#include <gtest/gtest.h>
#include "panels/ColorWaveEditor.h"
#include "KorvelQuenraProcessor.h"
#include "kit/AudioFiles.h"
#include "dsp/support/Numeric.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Samples in one cycle; both the pointer mapping and the harmonic sums divide by it.
constexpr int N = korvelWave::cycleSize;

// The panel inside the 1180 x 892 design surface: panel at (147, 163), drawing area below.
constexpr float Dx = 174.0f, Dy = 275.0f, Dw = 832.0f, Dh = 297.0f;
// Zero line of the drawing area; a value v sits v * Dh * 0.46 pixels above it, so +1 and -1 land
// about 136.6 px from it, inside the 297 px area.
constexpr float centreY = Dy + 148.0f;

/** Pointer position of a sample index (its left edge plus a quarter step) and value. */
juce::Point<float> at (int index, float value)
{
    // The quarter-step offset keeps the x inside the sample's column, so the panel's x-to-index
    // conversion returns the same index; if N is 1024, as the sample-256 checks assume, at (256,
    // 0.5) gives x = 174 + 256.25 * 0.8125 = 382.2 and y = 423 - 68.31 = 354.69.
    return { Dx + ((float) index + 0.25f) * Dw / (float) N, centreY - value * Dh * 0.46f };
}

// Message shown right after open(); tests compare against it to show that a rejected action left
// the message alone.
const juce::String openText = "Draw a cycle or import audio. Changes apply when you release the pointer.";

/** The panel over a processor, laid out at the design size, coloured and opened. */
class ColorWaveEditorTest : public ::testing::Test
{
protected:
    // The panel is sized to the full design surface so its drawing area sits at Dx, Dy, and given
    // known colours so the paint test can look for them.
    void SetUp() override
    {
        // A name of its own: CTest runs the fixture's tests in parallel processes, which would
        // otherwise pick the same folder and delete it under each other.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("korvel-wave-editor-test-" + juce::Uuid().toString(), "", false);
        // A fatal failure here stops the test body from running.
        ASSERT_TRUE (folder.createDirectory());
        editor = std::make_unique<ColorWaveEditor> (processor);
        editor->setBounds (0, 0, 1180, 892);
        editor->setPalette (paper, ink, rule, accent);
    }

    void TearDown() override
    {
        // The panel goes first, and settle() then drains any import result it posted, so no
        // message is still pending when the files are deleted.
        editor.reset();
        settle();
        folder.deleteRecursively();
    }

    // Current plain value of a processor parameter, read through its atomic.
    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
    int frameCount() { return (int) processor.colorWaves.copyFrames().size(); }

    /** Publishes n frames whose sample 0 holds the marker (k + 1) / 100. */
    void publishMarked (int n)
    {
        // Each frame is a half-amplitude sine whose sample 0 is replaced by (k + 1) / 100, e.g.
        // 0.03 for the third frame, so a test can tell which frame the panel shows from
        // getCycle()[0].
        ColorWaveBank::FrameList frames;
        for (int k = 0; k < n; ++k)
        {
            std::vector<float> s ((size_t) N, 0.0f);
            for (int i = 0; i < N; ++i)
                s[(size_t) i] = 0.5f * (float) std::sin (numeric::twoPi * i / N);
            s[0] = (float) (k + 1) / 100.0f;
            frames.push_back (korvelWave::makeWave (s.data()));
        }
        ASSERT_TRUE (processor.colorWaves.publishFrames (frames));
    }

    // Left button by default; the panel is both event and originating component, so p is in panel
    // coordinates, which equal surface coordinates because the panel's bounds start at 0, 0.
    juce::MouseEvent mouse (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, editor.get(), editor.get(), now, p, now, 1, false);
    }

    // Down at the first point, a drag for each later point, up at the last one; a single point
    // gives down and up in the same place. The list must not be empty.
    void stroke (std::initializer_list<juce::Point<float>> points)
    {
        auto it = points.begin();
        editor->mouseDown (mouse (*it));
        for (++it; it != points.end(); ++it)
            editor->mouseDrag (mouse (*it));
        editor->mouseUp (mouse (*(points.end() - 1)));
    }

    /** Runs the message loop until every posted message so far has been delivered. */
    static void settle()
    {
        // The message queue delivers in order, so once this marker has run every earlier posted
        // message has too; the loop gives up after about 5 seconds.
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        for (int i = 0; i < 1000 && ! delivered; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    /** Waits for the panel's import jobs and delivers their results. */
    void finishImports (ColorWaveEditor& panel)
    {
        // Polls for up to about 10 seconds while a job runs, then settles so that the result
        // message it posts on finishing is delivered.
        for (int i = 0; i < 2000 && panel.isImporting(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        ASSERT_FALSE (panel.isImporting());
        settle();
    }

    // Mono, 48 kHz. A failed write is recorded but still returns the file, so the test that uses
    // it reports its own failure too.
    juce::File writeWav (const juce::String& name, const std::function<float (int)>& sample, int length)
    {
        auto file = folder.getChildFile (name);
        juce::AudioBuffer<float> buffer (1, length);
        for (int i = 0; i < length; ++i)
            buffer.setSample (0, i, sample (i));
        EXPECT_TRUE (testkit::writeWavFile (file, buffer, 48000.0));
        return file;
    }

    juce::File sineFile (int length = 8192, const juce::String& name = "sine.wav")
    {
        // Period of 1024 samples at amplitude 0.8, so the default 8192 samples hold 8 periods.
        return writeWav (name, [] (int i) { return 0.8f * (float) std::sin (numeric::twoPi * i / 1024.0); }, length);
    }

    juce::File sawFile()
    {
        // Ramps from -0.8 up towards 0.8 every 1024 samples; harmonic h of a saw is about 1 / h of
        // the first.
        return writeWav ("saw.wav", [] (int i) { return 0.8f * ((float) (i % 1024) / 512.0f - 1.0f); }, 8192);
    }

    /** Magnitude of harmonic k of a cycle. */
    static double harmonic (const float* cycle, int k)
    {
        // Unnormalised DFT bin k over one cycle; only ratios and comparisons between bins are
        // used, so the scale does not matter.
        double re = 0.0, im = 0.0;
        for (int i = 0; i < N; ++i)
        {
            re += cycle[i] * std::cos (numeric::twoPi * k * i / N);
            im -= cycle[i] * std::sin (numeric::twoPi * k * i / N);
        }
        return std::sqrt (re * re + im * im);
    }

    /** Level of harmonic h relative to harmonic 1: about 0 for a sine, 1 / h for a saw. */
    static float harmonicRatio (const float* cycle, int h) { return (float) (harmonic (cycle, h) / harmonic (cycle, 1)); }

    /** The strongest of harmonics 1 .. 16. */
    static int strongestHarmonic (const float* cycle)
    {
        // Strict comparison keeps the lower harmonic on a tie. A cycle that holds p periods of a
        // sine peaks at bin p.
        int best = 1;
        for (int k = 2; k <= 16; ++k)
            if (harmonic (cycle, k) > harmonic (cycle, best))
                best = k;
        return best;
    }

    const juce::Colour paper { 0xfff4f1e8 }, ink { 0xff1c211b }, rule { 0xff8a9a80 }, accent { 0xffd23c1e };
    // Declared before the panel, so the panel, which is built over it, is destroyed first.
    KorvelQuenraProcessor processor;
    std::unique_ptr<ColorWaveEditor> editor;
    juce::File folder;
};

TEST_F (ColorWaveEditorTest, FirstStrokeOnAnEmptyBankCreatesOneFrame)
{
    // Drawing then starts from a shape whose untouched samples differ from the Classic sine.
    processor.setParameterFromUi ("colorWave", 2.0f); // a built-in wave that is not a sine
    editor->open();
    ASSERT_EQ (editor->frameCounterText(), "DRAFT CYCLE");

    std::vector<float> initial ((size_t) N);
    const ColorWaveBank::FrameList none;
    // Renders the same built-in wave with no frames, to predict every sample the stroke leaves
    // alone.
    ColorWaveBank::renderCycle (initial.data(), 2, 0.0f, &none);

    // x = Dx + Dw / 4 maps to sample 256 exactly; y is chosen for the value 0.5.
    const juce::Point<float> p { Dx + Dw * 0.25f, centreY - 0.5f * Dh * 0.46f };
    // Inverse of the vertical mapping; this is the value the panel stores for the pointer's y.
    const float expected = (centreY - p.y) / (Dh * 0.46f);
    // A one-point stroke: down and up at the same place, with no drag.
    stroke ({ p });

    const auto frames = processor.colorWaves.copyFrames();
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (editor->getMessage(), "Frame updated.");
    EXPECT_EQ (editor->frameCounterText(), "FRAME 01 / 01");
    // Committing the first frame switches colorWave to 5 and puts the position on that frame.
    EXPECT_EQ (raw ("colorWave"), 5.0f);
    EXPECT_EQ (raw ("colorWavePosition"), 0.0f);
    EXPECT_FALSE (editor->isDrawing());

    for (int i = 0; i < N; ++i)
    {
        // Only the sample under the pointer differs from the built-in wave, both in the published
        // frame and in the panel's own cycle.
        const float want = i == 256 ? expected : initial[(size_t) i];
        ASSERT_NEAR (frames[0]->cycle[i], want, 1.0e-6f) << "sample " << i;
        ASSERT_NEAR (editor->getCycle()[i], want, 1.0e-6f) << "sample " << i;
    }
}

TEST_F (ColorWaveEditorTest, FastStrokeWritesAStraightLineBetweenItsEnds)
{
    struct Case { int from; float fromValue; int to; float toValue; };
    // Left to right, right to left, and two neighbouring samples; the interpolation formula below
    // works for either direction, e.g. from 1000 to 3 it gives weight 1 at i = 3.
    for (const Case c : { Case { 100, -0.5f, 900, 0.8f }, Case { 1000, 0.9f, 3, -0.2f }, Case { 500, 0.3f, 501, -0.3f } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to);
        // An empty bank for each case, so the release publishes exactly one frame.
        processor.colorWaves.publishFrames ({});
        editor->open();
        std::vector<float> before (editor->getCycle(), editor->getCycle() + N);

        const auto a = at (c.from, c.fromValue), b = at (c.to, c.toValue);
        editor->mouseDown (mouse (a));
        editor->mouseDrag (mouse (b)); // one drag event for the whole way
        // Before release the stroke exists only in the panel; nothing has been published yet.
        ASSERT_TRUE (editor->isDrawing());

        // The exact end values as the pointer mapping gives them.
        const float va = (centreY - a.y) / (Dh * 0.46f), vb = (centreY - b.y) / (Dh * 0.46f);
        const int lo = std::min (c.from, c.to), hi = std::max (c.from, c.to);
        const float* cycle = editor->getCycle();
        for (int i = 0; i < N; ++i)
        {
            if (i < lo || i > hi)
                ASSERT_EQ (cycle[i], before[(size_t) i]) << "sample " << i << " outside the stroke";
            else
                ASSERT_NEAR (cycle[i], va + (vb - va) * (float) (i - c.from) / (float) (c.to - c.from), 1.0e-5f)
                    << "sample " << i;
        }

        editor->mouseUp (mouse (b));
        const auto frames = processor.colorWaves.copyFrames();
        ASSERT_EQ (frames.size(), 1u);
        // The midpoint of the stroke shows that the released cycle is the one published.
        EXPECT_NEAR (frames[0]->cycle[(lo + hi) / 2], editor->getCycle()[(lo + hi) / 2], 1.0e-6f);
    }
}

TEST_F (ColorWaveEditorTest, PointerOutsideTheAreaClampsToItsEdges)
{
    struct Case { const char* name; juce::Point<float> p; int index; float value; };
    const float huge = 1.0e9f;
    // The value is clamped to -1 .. 1 and the index to 0 .. N - 1; the plus or minus 1e9 cases
    // check that huge coordinates still clamp instead of wrapping. x and y clamp separately, so
    // "left" keeps the value 0.25.
    const Case cases[] = {
        { "above", { Dx + Dw / 2.0f, Dy - 80.0f }, 512, 1.0f },
        { "far above", { Dx + Dw / 2.0f, -huge }, 512, 1.0f },
        { "below", { Dx + Dw / 2.0f, Dy + Dh + 80.0f }, 512, -1.0f },
        { "left", { Dx - 50.0f, centreY - 0.25f * Dh * 0.46f }, 0, 0.25f },
        { "far left", { -huge, centreY }, 0, 0.0f },
        { "right", { Dx + Dw + 50.0f, centreY + 0.25f * Dh * 0.46f }, N - 1, -0.25f },
        { "far right", { huge, centreY }, N - 1, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.colorWaves.publishFrames ({});
        editor->open();
        // The stroke starts inside the area and only the drag leaves it, so the clamped end is
        // what lands in the cycle.
        editor->mouseDown (mouse (at (512, 0.0f)));
        editor->mouseDrag (mouse (c.p));
        EXPECT_NEAR (editor->getCycle()[c.index], c.value, 1.0e-5f);
        editor->mouseUp (mouse (c.p));
        ASSERT_EQ (frameCount(), 1);
        EXPECT_NEAR (processor.colorWaves.copyFrames()[0]->cycle[c.index], c.value, 1.0e-5f);
    }
}

TEST_F (ColorWaveEditorTest, StrokeStartsOnlyWithTheLeftButtonInsideTheArea)
{
    editor->open();
    const int revision = processor.colorWaves.revision();

    editor->mouseDown (mouse ({ Dx - 1.0f, centreY }));                              // left of the area
    // The area is half-open: x = Dx + Dw is already outside.
    editor->mouseDown (mouse ({ Dx + Dw, centreY }));                                // its right edge is outside
    editor->mouseDown (mouse (at (300, 0.5f), juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (editor->isDrawing());
    // With no stroke started, drag and release change neither the bank nor the message.
    editor->mouseDrag (mouse (at (400, 0.5f)));
    editor->mouseUp (mouse (at (400, 0.5f)));

    EXPECT_EQ (processor.colorWaves.revision(), revision);
    EXPECT_EQ (editor->getMessage(), openText);
}

TEST_F (ColorWaveEditorTest, AddAndRemoveFrames)
{
    publishMarked (3);
    editor->open();

    enum Action { next, prev, add, remove };
    struct Step { Action action; int frames; int selected; int marker; float position; const char* counter; };
    // Position is selected / (frames - 1), e.g. 2 of 4 gives 2/3, and 0 with one frame. Add
    // inserts a copy after the selection, so the markers go 1, 2, 3 to 1, 2, 2, 3; removing index
    // 0 leaves 2, 2, 3, which is why the markers repeat.
    const Step steps[] = {
        { next,   3, 1, 2, 0.5f,        "FRAME 02 / 03" },
        { add,    4, 2, 2, 2.0f / 3.0f, "FRAME 03 / 04" }, // a copy of the edited cycle after it
        { prev,   4, 1, 2, 1.0f / 3.0f, "FRAME 02 / 04" },
        { prev,   4, 0, 1, 0.0f,        "FRAME 01 / 04" },
        { prev,   4, 0, 1, 0.0f,        "FRAME 01 / 04" }, // clamped at the first frame
        { remove, 3, 0, 2, 0.0f,        "FRAME 01 / 03" }, // the same index shows the next frame
        { next,   3, 1, 2, 0.5f,        "FRAME 02 / 03" },
        { next,   3, 2, 3, 1.0f,        "FRAME 03 / 03" },
        { remove, 2, 1, 2, 1.0f,        "FRAME 02 / 02" }, // the last one after clamping
        { remove, 1, 0, 2, 0.0f,        "FRAME 01 / 01" },
        { remove, 0, 0, 0, 0.0f,        "DRAFT CYCLE" },
    };

    int row = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (testing::Message() << "step " << row++);
        auto& button = s.action == next ? editor->nextButton
                     : s.action == prev ? editor->prevButton
                     : s.action == add ? editor->addButton : editor->removeButton;
        // Calls the button's handler directly, not through a click.
        button.onClick();

        EXPECT_EQ (frameCount(), s.frames);
        EXPECT_EQ (editor->getSelectedFrame(), s.selected);
        EXPECT_EQ (editor->frameCounterText(), s.counter);
        // The position parameter is quantised to 0.001, so the check allows half a step.
        EXPECT_NEAR (raw ("colorWavePosition"), s.position, 0.0005f); // the parameter's step is 0.001
        EXPECT_EQ (editor->prevButton.isEnabled(), s.selected > 0);
        EXPECT_EQ (editor->nextButton.isEnabled(), s.selected + 1 < s.frames);
        EXPECT_EQ (editor->removeButton.isEnabled(), s.frames > 0);
        EXPECT_TRUE (editor->addButton.isEnabled());
        if (s.action == add)
        {
            EXPECT_EQ (editor->getMessage(), "Frame added. Draw to reshape it.");
        }

        if (s.frames > 0)
        {
            EXPECT_EQ (raw ("colorWave"), 5.0f);
            // Only checked while frames exist; with none the panel shows the built-in wave.
            EXPECT_NEAR (editor->getCycle()[0], (float) s.marker / 100.0f, 1.0e-6f);
        }
    }

    // The last frame removed: Classic again, and the panel shows its built-in wave.
    EXPECT_EQ (raw ("colorWave"), 0.0f);
    for (int i = 0; i < N; i += 64)
        EXPECT_NEAR (editor->getCycle()[i], std::sin (numeric::twoPi * i / N), 1.0e-5) << "sample " << i;
    const int revision = processor.colorWaves.revision();
    // Removing with nothing left must not publish anything.
    editor->removeFrame(); // nothing left to remove
    EXPECT_EQ (processor.colorWaves.revision(), revision);
}

TEST_F (ColorWaveEditorTest, AddAtSixtyFourFramesChangesNothing)
{
    publishMarked (ColorWaveBank::maxFrames);
    editor->open();
    EXPECT_FALSE (editor->addButton.isEnabled());

    const int revision = processor.colorWaves.revision();
    // Called directly because the disabled button would not fire; at the limit it must leave the
    // bank and the message as they were.
    editor->commitCycle (true);
    EXPECT_EQ (processor.colorWaves.revision(), revision);
    EXPECT_EQ (frameCount(), ColorWaveBank::maxFrames);
    EXPECT_EQ (editor->getMessage(), openText);

    // Reshaping a frame at the limit still works.
    stroke ({ at (10, 0.5f) });
    EXPECT_EQ (frameCount(), ColorWaveBank::maxFrames);
    EXPECT_EQ (editor->getMessage(), "Frame updated.");
}

TEST_F (ColorWaveEditorTest, OpenSelectsTheNearestFrameAndComesToTheFront)
{
    publishMarked (5);
    // With 5 frames, 0.5 * 4 = 2 selects index 2, whose marker is 0.03.
    processor.setParameterFromUi ("colorWavePosition", 0.5f);

    juce::Component surface;
    surface.setBounds (0, 0, 1180, 892);
    // Added hidden and below a later sibling, so open() must make it visible and raise it to the
    // top.
    surface.addChildComponent (*editor);
    juce::Component later;
    surface.addAndMakeVisible (later);
    EXPECT_FALSE (editor->isVisible());

    editor->open();
    EXPECT_EQ (editor->getSelectedFrame(), 2);
    EXPECT_EQ (editor->frameCounterText(), "FRAME 03 / 05");
    EXPECT_NEAR (editor->getCycle()[0], 0.03f, 1.0e-6f);
    EXPECT_EQ (editor->getMessage(), openText);
    EXPECT_TRUE (editor->isVisible());
    EXPECT_EQ (surface.getIndexOfChildComponent (editor.get()), surface.getNumChildComponents() - 1);
    // The timer runs only while the panel is open; closing with Done stops it.
    EXPECT_TRUE (editor->isTimerRunning());

    editor->doneButton.onClick();
    EXPECT_FALSE (editor->isVisible());
    EXPECT_FALSE (editor->isTimerRunning());
    // Detaches the panel before the local surface is destroyed at the end of the test.
    surface.removeChildComponent (editor.get());
}

TEST_F (ColorWaveEditorTest, TimerPullsBankChangesOnlyBetweenStrokes)
{
    editor->open();
    publishMarked (2);
    // Called directly instead of waiting for a tick; it picks up the two frames published after
    // open().
    editor->timerCallback();
    EXPECT_EQ (editor->frameCounterText(), "FRAME 01 / 02");
    EXPECT_NEAR (editor->getCycle()[0], 0.01f, 1.0e-6f);

    // A stroke is in progress when someone else publishes: the timer leaves it alone, and the
    // release discards it in favour of the bank's new frames.
    editor->mouseDown (mouse (at (600, 0.7f)));
    publishMarked (4);
    const int revision = processor.colorWaves.revision();
    editor->timerCallback();
    EXPECT_NEAR (editor->getCycle()[600], 0.7f, 1.0e-3f);
    // The release publishes nothing: the revision is still the one from the outside publish, and
    // the panel reloads frame 0 of the new bank.
    editor->mouseUp (mouse (at (600, 0.7f)));

    EXPECT_EQ (processor.colorWaves.revision(), revision);
    EXPECT_EQ (editor->frameCounterText(), "FRAME 01 / 04");
    const auto frames = processor.colorWaves.copyFrames();
    EXPECT_EQ (editor->getCycle()[600], frames[0]->cycle[600]);
    EXPECT_EQ (editor->getMessage(), openText);

    // Hidden by other means: the next tick stops the timer.
    editor->setVisible (false);
    editor->timerCallback();
    EXPECT_FALSE (editor->isTimerRunning());
}

TEST_F (ColorWaveEditorTest, ImportCutsTheFileAsTheSplitBoxSays)
{
    const auto file = sineFile();
    // A frame of c source samples holds c / 1024 periods of the sine.
    struct Case { int itemId; int frames; int periods; const char* text; };
    // A frame cut from c source samples holds c / 1024 periods, which is its strongest harmonic,
    // e.g. item 2 cuts 2048 samples into 4 frames with harmonic 2. Items 1 and 3 give the same cut
    // for this 8192-sample sine.
    for (const Case c : { Case { 1, 8, 1, "8 frames / 1024 samples per source cycle" },
                          Case { 2, 4, 2, "4 frames / 2048 samples per source cycle" },
                          Case { 3, 8, 1, "8 frames / 1024 samples per source cycle" },
                          Case { 4, 1, 8, "1 frames / 8192 samples per source cycle" } })
    {
        SCOPED_TRACE (c.itemId);
        editor->open();
        editor->selectFrame (0);
        editor->splitBox.setSelectedId (c.itemId, juce::dontSendNotification);
        editor->importFile (file);
        // The message changes as soon as the job starts, before any result arrives.
        EXPECT_EQ (editor->getMessage(), "Analyzing sine.wav...");
        finishImports (*editor);

        EXPECT_EQ (editor->getMessage(), c.text);
        EXPECT_EQ (frameCount(), c.frames);
        EXPECT_EQ (editor->getSelectedFrame(), 0);
        EXPECT_EQ (raw ("colorWave"), 5.0f);
        EXPECT_EQ (raw ("colorWavePosition"), 0.0f);
        EXPECT_EQ (strongestHarmonic (editor->getCycle()), c.periods);
    }
}

TEST_F (ColorWaveEditorTest, OnlyTheNewestImportIsApplied)
{
    editor->open();
    const int revision = processor.colorWaves.revision();
    editor->importFile (sineFile());
    editor->importFile (sawFile());
    // Each import call counts up, so both jobs were started.
    EXPECT_EQ (editor->getImportCounter(), 2);
    editor->doneButton.onClick(); // closing the panel does not stop the import
    finishImports (*editor);

    EXPECT_EQ (editor->getMessage(), "8 frames / 1024 samples per source cycle");
    const auto frames = processor.colorWaves.copyFrames();
    ASSERT_EQ (frames.size(), 8u);
    // A saw's second harmonic is about half the first; a sine's is near 0, so this tells the two
    // results apart.
    EXPECT_NEAR (harmonicRatio (frames[0]->cycle, 2), 0.5f, 0.1f); // the saw, not the sine
    // Only one publish happened, so the older job's result was discarded.
    EXPECT_EQ (processor.colorWaves.revision(), revision + 1);      // the first result published nothing
}

TEST_F (ColorWaveEditorTest, ImportResultIsDroppedWhenTheBankChangedMeanwhile)
{
    editor->open();
    editor->importFile (sineFile());
    // Publishes while the job runs, so the result arrives for a bank that has changed since it
    // started.
    publishMarked (2); // e.g. a preset load while the file is analysed
    const int revision = processor.colorWaves.revision();
    finishImports (*editor);

    EXPECT_EQ (processor.colorWaves.revision(), revision);
    EXPECT_EQ (frameCount(), 2);
    // The dropped result leaves the analysing message in place.
    EXPECT_EQ (editor->getMessage(), "Analyzing sine.wav...");
}

TEST_F (ColorWaveEditorTest, DestroyingThePanelDuringAnImportIsSafe)
{
    // 65536 samples, so the decode is still running when the panel is destroyed.
    const auto file = sineFile (1 << 16, "long.wav");
    publishMarked (1);
    const int revision = processor.colorWaves.revision();
    processor.setParameterFromUi ("colorWavePosition", 0.25f);

    editor->open();
    editor->importFile (file);
    juce::Thread::sleep (10); // let the job get into the decode; no message is delivered meanwhile
    editor.reset();
    settle(); // the result is posted to a panel that is gone

    // The orphaned result touched neither the bank, its one frame, nor the position.
    EXPECT_EQ (processor.colorWaves.revision(), revision);
    EXPECT_EQ (frameCount(), 1);
    EXPECT_NEAR (raw ("colorWavePosition"), 0.25f, 1.0e-6f);
}

TEST_F (ColorWaveEditorTest, FailedImportsShowTheirTextAndChangeNothing)
{
    publishMarked (3);
    editor->open();
    editor->nextButton.onClick();
    const int revision = processor.colorWaves.revision();
    const float position = raw ("colorWavePosition");

    struct Case { juce::File file; const char* text; };
    // Fifteen samples is below the 16-sample minimum; all-zero samples count as silent; a file
    // that does not exist gets the same text as the short one.
    const Case cases[] = {
        { writeWav ("short.wav", [] (int i) { return i % 2 == 0 ? 0.5f : -0.5f; }, 15),
          "Use a readable audio file with 16 to 4,194,304 samples." },
        { writeWav ("silent.wav", [] (int) { return 0.0f; }, 4096),
          "This sample is silent after stereo-to-mono conversion." },
        { folder.getChildFile ("missing.wav"), "Use a readable audio file with 16 to 4,194,304 samples." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        editor->importFile (c.file);
        finishImports (*editor);
        EXPECT_EQ (editor->getMessage(), c.text);
        EXPECT_EQ (processor.colorWaves.revision(), revision);
        // The selection made by the next button survives every failure.
        EXPECT_EQ (editor->getSelectedFrame(), 1);
        EXPECT_EQ (raw ("colorWavePosition"), position);
    }
}

TEST_F (ColorWaveEditorTest, DropsAndTheChooserAcceptTheAudioTypesInAnyCase)
{
    struct Case { juce::StringArray files; bool accepted; };
    const auto path = [this] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    // Extensions match in any case; a bare name without a dot is refused, one non-audio file
    // refuses the whole drop, and an empty list is refused.
    const Case cases[] = {
        { { path ("a.wav") }, true },   { { path ("B.WAV") }, true },  { { path ("c.Flac") }, true },
        { { path ("d.aif") }, true },   { { path ("e.AIFF") }, true }, { { path ("f.mp3") }, true },
        { { path ("g.OGG") }, true },   { { path ("h.txt") }, false }, { { path ("wav") }, false },
        { { path ("i.txt"), path ("j.wav") }, false },                 { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor->isInterestedInFileDrag (c.files), c.accepted) << c.files.joinIntoString (", ");

    // The chooser patterns are semicolon-separated, with each type listed in both lower and upper
    // case.
    const auto patterns = juce::StringArray::fromTokens (ColorWaveEditor::chooserPatterns(), ";", "");
    for (const char* type : { "wav", "aif", "aiff", "flac", "mp3", "ogg" })
    {
        EXPECT_TRUE (patterns.contains ("*." + juce::String (type))) << type;
        EXPECT_TRUE (patterns.contains ("*." + juce::String (type).toUpperCase())) << type;
    }

    editor->open();
    // A refused drop does not start an import, so the counter stays at 0.
    editor->filesDropped ({ path ("notes.txt") }, 10, 10);
    EXPECT_EQ (editor->getImportCounter(), 0);

    // Without a display the chooser cannot place its window: IMPORT then opens nothing.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        editor->importButton.onClick();
        EXPECT_EQ (editor->getImportCounter(), 0);
    }

    // An upper-case extension imports like any other: 8192 samples give 8 frames.
    const auto upper = sineFile (8192, "LOUD.WAV");
    editor->filesDropped ({ upper.getFullPathName() }, 10, 10);
    EXPECT_EQ (editor->getMessage(), "Analyzing LOUD.WAV...");
    finishImports (*editor);
    EXPECT_EQ (frameCount(), 8);
}

TEST_F (ColorWaveEditorTest, PaintsTheDimmedSurfaceThePanelAndTheWave)
{
    editor->open();
    // Cleared to transparent, so the dimmed surround is translucent black over nothing.
    juce::Image image (juce::Image::ARGB, 1180, 892, true);
    {
        juce::Graphics g (image);
        editor->paint (g);
    }

    // Allows 6 levels per channel for blending and rounding.
    auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 6 && std::abs (a.getGreen() - b.getGreen()) <= 6
            && std::abs (a.getBlue() - b.getBlue()) <= 6 && std::abs (a.getAlpha() - b.getAlpha()) <= 6;
    };

    EXPECT_TRUE (near (image.getPixelAt (20, 20), juce::Colours::black.withAlpha (0.47f))) << "dimmed surround";
    // Inside the panel but below the drawing area, which ends at Dy + Dh = 572.
    EXPECT_TRUE (near (image.getPixelAt (147 + 450, 163 + 445), paper)) << "panel";
    // The drawing area is the paper with the rule colour laid over it at 28 percent.
    const auto area = paper.overlaidWith (rule.withAlpha (0.28f));
    EXPECT_TRUE (near (image.getPixelAt ((int) (Dx + Dw / 16.0f), (int) Dy + 12), area)) << "drawing area";

    // The Classic sine peaks at sample 256: the accent stroke crosses that column near its top.
    const int x = (int) (Dx + (Dw - 1.0f) * 256.0f / (float) N);
    // y of the value 1, the sine's peak; the loop below scans 3 px above and below it for the
    // accent colour.
    const int top = (int) std::lround (centreY - Dh * 0.46f);
    bool found = false;
    for (int y = top - 3; y <= top + 3; ++y)
        found = found || near (image.getPixelAt (x, y), accent);
    EXPECT_TRUE (found) << "wave";
}
} // namespace
