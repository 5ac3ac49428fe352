#include <gtest/gtest.h>
#include "panels/ColorWaveEditor.h"
#include "KorvelQuenraProcessor.h"
#include "panels/PresetLibrary.h"
#include "support/PresetTestFiles.h"
#include "support/RepaintComparison.h"
#include "kit/AudioFiles.h"
#include "kit/RepaintRecorder.h"
#include "dsp/support/Numeric.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// Each panel is hosted in an opaque backdrop that stands for the surface. A frame paints only
// what was invalidated since the last frame over the last frame's pixels, as a window does, and
// must equal a full paint of the same state: anything that moved without invalidating its
// pixels, or was invalidated too narrowly, shows up as a difference.

namespace
{
constexpr int surfaceWidth = 1180, surfaceHeight = 892;

struct Backdrop : juce::Component
{
    Backdrop()
    {
        setOpaque (true);
        setBounds (0, 0, surfaceWidth, surfaceHeight);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff3d5a73)); }
};

juce::Image blankImage() { return { juce::Image::ARGB, surfaceWidth, surfaceHeight, true }; }

/** Paints the backdrop as a window would, one invalidated region at a time. */
class WindowFrames
{
public:
    explicit WindowFrames (juce::Component& t) : top (t), recorder (testkit::RepaintRecorder::install (t))
    {
        recorder.take();
        juce::Graphics g (last);
        top.paintEntireComponent (g, true);
    }

    /** Repaints what was invalidated since the last frame and compares it with a full paint. */
    ::testing::AssertionResult frame()
    {
        lastRegion = recorder.take();

        // Over the last full frame, so that a seam allowed on one frame is not carried on.
        auto partial = last.createCopy();
        if (! lastRegion.isEmpty())
        {
            juce::Graphics g (partial);
            g.reduceClipRegion (lastRegion);
            top.paintEntireComponent (g, true);
        }

        auto full = blankImage();
        {
            juce::Graphics g (full);
            top.paintEntireComponent (g, true);
        }
        auto result = repaint::samePicture (partial, full, lastRegion);
        if (! result)
            result << " (painted " << lastRegion.getNumRectangles() << " rectangles within "
                   << lastRegion.getBounds().toString() << ")";
        last = full;
        return result;
    }

    juce::RectangleList<int> take() { return recorder.take(); }

    juce::RectangleList<int> lastRegion;

private:
    juce::Component& top;
    testkit::RepaintRecorder& recorder;
    juce::Image last = blankImage();
};

/** True when every pixel of the component's own picture (its alpha included) is opaque. */
bool coversEverything (juce::Component& panel)
{
    auto image = blankImage();
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, false);
    }
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getPixelColour (x, y).getAlpha() != 255)
                return false;
    return true;
}

//==============================================================================
/** The library on a stepped clock in front of the backdrop, with one personal preset. */
class LibraryRepaintTest : public ::testing::Test
{
protected:
    LibraryRepaintTest()
    {
        writeBytes (folder.dir.getChildFile ("a.kqpreset"), presetBytes ("Mine"));
        library.clock = [this] { return clockMs; };
        backdrop.addChildComponent (library);
        library.setBounds (backdrop.getLocalBounds());
    }

    void tick()
    {
        clockMs += 1000.0 / 60.0;
        library.timerCallback();
    }

    double clockMs = 50000.0;
    TemporaryFolder folder;
    KorvelQuenraProcessor processor;
    Backdrop backdrop;
    PresetLibrary library { processor, folder.dir };
};

TEST_F (LibraryRepaintTest, EveryFrameOfEveryAnimationMatchesAFullRepaint)
{
    WindowFrames frames (backdrop);

    const struct
    {
        const char* name;
        std::function<void()> action;
        int ticks;
    } steps[] {
        { "open", [this] { library.open(); }, 50 },
        { "select", [this] { library.list.selectRow (7); }, 36 },
        { "select again mid-ripple", [this] { library.list.selectRow (2); }, 12 },
        { "another sound type", [this] { library.typeButtons[1].onClick(); }, 30 },
        { "personal tab", [this] { library.personalButton.onClick(); }, 40 },
        { "load", [this] { library.loadButton.onClick(); }, 3 },
        { "factory tab mid-glide", [this] { library.factoryButton.onClick(); }, 10 },
        { "close", [this] { library.beginClose(); }, 18 },
    };

    for (const auto& step : steps)
    {
        step.action();
        ASSERT_TRUE (frames.frame()) << step.name << ", before its first tick";
        for (int i = 0; i < step.ticks; ++i)
        {
            tick();
            ASSERT_TRUE (frames.frame()) << step.name << ", tick " << i;
        }
    }
    EXPECT_FALSE (library.isVisible());
    EXPECT_FALSE (library.isTimerRunning());
}

TEST_F (LibraryRepaintTest, OnceStillOnlyTheTurningRingsRepaint)
{
    library.open();
    library.list.selectRow (5);
    library.personalButton.onClick(); // tabSlide glides to 1 and rowPhase back to 0
    for (int i = 0; i < 20 * 60; ++i)
        tick();
    WindowFrames frames (backdrop);

    // The rings go on turning, a sixth of a pixel a tick here: their area, which holds all of
    // them, is repainted once they have moved a quarter pixel, and nothing else is.
    int repainted = 0;
    for (int i = 0; i < 30; ++i)
    {
        tick();
        ASSERT_TRUE (frames.frame()) << "tick " << i;
        if (frames.lastRegion.isEmpty())
            continue;
        ++repainted;
        ASSERT_EQ (frames.lastRegion.getNumRectangles(), 1) << "tick " << i;
        EXPECT_EQ (frames.lastRegion.getBounds(), PresetLibrary::ringArea()) << "tick " << i;
    }
    EXPECT_GE (repainted, 8);
    EXPECT_LE (repainted, 20);

    library.beginClose();
    for (int i = 0; i < 20; ++i)
        tick();
    frames.take();
    for (int i = 0; i < 10; ++i)
        library.timerCallback();
    EXPECT_TRUE (frames.take().isEmpty()) << "closed";
    EXPECT_FALSE (library.isTimerRunning());
}

TEST_F (LibraryRepaintTest, RingsStayInsideTheirArea)
{
    const auto paintedWith = [this] (float seconds, float rowPhase, float openEase, float selectEase)
    {
        library.openSeconds = seconds;
        library.rowPhase = rowPhase;
        library.openEase = openEase;
        library.selectEase = selectEase;
        auto image = blankImage();
        juce::Graphics g (image);
        library.paint (g);
        return image;
    };

    // The rings of these states differ from the reference's all along their edge: a pixel
    // outside the area that differs was drawn by a ring past it.
    const auto reference = paintedWith (0.0f, 0.0f, 1.0f, 1.0f);
    const auto title = juce::Rectangle<int> (828, 360, 322, 90); // the title slides with the selection
    const auto allowed = PresetLibrary::ringArea();

    const struct { float seconds, rowPhase, openEase, selectEase; } states[] {
        { 0.0f, 0.0f, 0.0f, 1.0f }, { 7.3f, 0.375f, 1.0f, 1.0f }, { 28.6f, 1.0f, 1.0f, 0.0f },
        { 14.3f, 0.625f, 1.0f, 0.0f }, { 3.1f, 0.875f, 0.6f, 0.2f }, { 57.1f, 0.125f, 1.0f, 0.0f },
    };
    for (const auto& s : states)
    {
        const auto image = paintedWith (s.seconds, s.rowPhase, s.openEase, s.selectEase);
        for (int y = 0; y < surfaceHeight; ++y)
            for (int x = 0; x < surfaceWidth; ++x)
                if (! allowed.contains (x, y) && ! title.contains (x, y))
                {
                    ASSERT_EQ (image.getPixelAt (x, y), reference.getPixelAt (x, y))
                        << "(" << x << ", " << y << ") at " << s.seconds << " s, phase " << s.rowPhase;
                }
    }
}

TEST_F (LibraryRepaintTest, OpaqueExactlyWhileItCoversEverything)
{
    library.open();
    for (int i = 0; i < 30; ++i)
    {
        const bool opaque = library.isOpaque();
        ASSERT_EQ (opaque, coversEverything (library)) << "opening, tick " << i;
        if (i == 0)
        {
            EXPECT_FALSE (opaque) << "fading in";
        }
        tick();
    }
    EXPECT_TRUE (library.isOpaque()) << "open";

    library.beginClose();
    for (int i = 0; library.isVisible(); ++i)
    {
        tick();
        if (library.isVisible())
        {
            ASSERT_EQ (library.isOpaque(), coversEverything (library)) << "closing, tick " << i;
        }
    }
}

//==============================================================================
constexpr int cycleSize = korvelWave::cycleSize;

/** The studio in front of the backdrop, coloured and laid out as on the surface. */
class StudioRepaintTest : public ::testing::Test
{
protected:
    StudioRepaintTest()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("korvel-studio-repaint-" + juce::Uuid().toString(), "", false);
        folder.createDirectory();
        backdrop.addChildComponent (studio);
        studio.setBounds (backdrop.getLocalBounds());
        studio.setPalette (juce::Colour (0xfff4f1e8), juce::Colour (0xff1c211b), juce::Colour (0xff8a9a80),
                           juce::Colour (0xffd23c1e));
    }

    ~StudioRepaintTest() override
    {
        for (int i = 0; i < 2000 && studio.isImporting(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        folder.deleteRecursively();
    }

    /** Frames of a sine whose level grows with their number (clipped by the bank beyond 1). */
    void publish (int n, float peak = 0.5f)
    {
        ColorWaveBank::FrameList list;
        for (int k = 0; k < n; ++k)
        {
            std::vector<float> s ((size_t) cycleSize);
            for (int i = 0; i < cycleSize; ++i)
                s[(size_t) i] = peak * (float) (k + 1) / (float) n * (float) std::sin (numeric::twoPi * i / cycleSize);
            list.push_back (korvelWave::makeWave (s.data()));
        }
        ASSERT_TRUE (processor.colorWaves.publishFrames (list));
    }

    /** Pointer position of a sample index and value in the drawing area. */
    juce::Point<float> at (int index, float value) const
    {
        const auto area = studio.getDrawBounds().toFloat();
        return { area.getX() + ((float) index + 0.25f) * area.getWidth() / (float) cycleSize,
                 area.getCentreY() - value * area.getHeight() * 0.46f };
    }

    juce::MouseEvent mouse (juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier, 1.0f,
                 0.0f, 0.0f, 0.0f, 0.0f, &studio, &studio, now, p, now, 1, false };
    }

    juce::File sineFile()
    {
        const auto file = folder.getChildFile ("sine.wav");
        juce::AudioBuffer<float> buffer (1, 8192);
        for (int i = 0; i < 8192; ++i)
            buffer.setSample (0, i, 0.8f * (float) std::sin (numeric::twoPi * i / 1024.0));
        testkit::writeWavFile (file, buffer, 48000.0);
        return file;
    }

    void finishImport()
    {
        for (int i = 0; i < 2000 && studio.isImporting(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        // Deliver the posted result.
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        for (int i = 0; i < 1000 && ! delivered; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    juce::File folder;
    KorvelQuenraProcessor processor;
    Backdrop backdrop;
    ColorWaveEditor studio { processor };
};

TEST_F (StudioRepaintTest, EveryChangeMatchesAFullRepaint)
{
    publish (3);
    WindowFrames frames (backdrop);

    const struct
    {
        const char* name;
        std::function<void()> action;
    } steps[] {
        { "open", [this] { studio.open(); } },
        { "tick", [this] { studio.timerCallback(); } },
        { "next frame", [this] { studio.nextButton.onClick(); } },
        { "stroke down", [this] { studio.mouseDown (mouse (at (600, 0.7f))); } },
        { "stroke drag", [this] { studio.mouseDrag (mouse (at (880, -0.3f))); } },
        { "stroke back across", [this] { studio.mouseDrag (mouse (at (120, 0.9f))); } },
        { "stroke release", [this] { studio.mouseUp (mouse (at (120, 0.9f))); } },
        { "stroke through sample 0", [this] { studio.mouseDown (mouse (at (3, -0.8f)));
                                              studio.mouseDrag (mouse (at (0, 0.6f))); } },
        { "its release", [this] { studio.mouseUp (mouse (at (0, 0.6f))); } },
        { "add frame", [this] { studio.addButton.onClick(); } },
        { "bank changed elsewhere", [this] { publish (5, 2.6f); } },
        { "tick picks it up", [this] { studio.timerCallback(); } },
        { "previous frame, clipped", [this] { studio.prevButton.onClick(); } },
        { "import starts", [this] { studio.importFile (sineFile()); } },
        { "import lands", [this] { finishImport(); } },
        { "remove", [this] { studio.removeButton.onClick(); } },
        { "new palette", [this] { studio.setPalette (juce::Colour (0xff20241f), juce::Colour (0xffe8e6dc),
                                                     juce::Colour (0xff5c6652), juce::Colour (0xffffb347)); } },
        { "done", [this] { studio.doneButton.onClick(); } },
    };

    for (const auto& step : steps)
    {
        step.action();
        ASSERT_TRUE (frames.frame()) << step.name;
    }
    EXPECT_EQ (studio.getMessage(), "8 frames / 1024 samples per source cycle");
}

TEST_F (StudioRepaintTest, StillItInvalidatesNothing)
{
    publish (4);
    WindowFrames frames (backdrop);
    studio.open();
    studio.timerCallback();
    frames.take();

    // Nor do calls that set what is already shown: the surface passes its palette on often.
    studio.setPalette (juce::Colour (0xfff4f1e8), juce::Colour (0xff1c211b), juce::Colour (0xff8a9a80),
                       juce::Colour (0xffd23c1e));
    studio.selectFrame (studio.getSelectedFrame());
    for (int i = 0; i < 30; ++i)
        studio.timerCallback();
    EXPECT_TRUE (frames.take().isEmpty());

    // A change made elsewhere repaints only the wave and the counter, and only once.
    publish (6);
    studio.timerCallback();
    const auto region = frames.take();
    EXPECT_FALSE (region.isEmpty());
    EXPECT_TRUE (studio.getPanelBounds().contains (region.getBounds()));
    EXPECT_LT (region.getBounds().getHeight(), studio.getPanelBounds().getHeight());
    for (int i = 0; i < 10; ++i)
        studio.timerCallback();
    EXPECT_TRUE (frames.take().isEmpty());
}

TEST_F (StudioRepaintTest, NeverOpaqueForTheSurfaceShowsThroughItsSurround)
{
    studio.open();
    EXPECT_FALSE (coversEverything (studio));
    EXPECT_FALSE (studio.isOpaque());
}
} // namespace
