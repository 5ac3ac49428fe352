// The figure is redrawn only when a tick moves it visibly: these tests hold the drawn figure
// against the live one with points computed independently of the renderer's tables.

#include "support/GuiFixture.h"
#include "kit/RepaintRecorder.h"
#include "surface/FigureHold.h"

#include <cmath>
#include <functional>

namespace
{
using surfacePaint::FigureInputs;

/** The largest distance, in device pixels, between any point of the two figures. */
float largestMove (const FigureInputs& a, const FigureInputs& b, float pixelsPerUnit)
{
    const auto fa = surfacePaint::figureParameters (a), fb = surfacePaint::figureParameters (b);
    float worst = 0.0f;
    for (int j = 0; j < surfacePaint::figureCurves; ++j)
        for (int k = 0; k < surfacePaint::figurePoints; ++k)
            worst = std::max (worst, surfacePaint::figurePoint (fa, j, k).getDistanceFrom (surfacePaint::figurePoint (fb, j, k)));
    return worst * pixelsPerUnit;
}

FigureInputs driftingFigure()
{
    FigureInputs in;
    in.colour = 0.6f;
    in.envelope = 0.2f;
    in.phase = 1.0f;
    return in;
}

constexpr float phasePerTick = 0.27f / 30.0f;   // the animation's rate at 30 Hz
} // namespace

TEST (FigureHold, ADriftRedrawsEveryFewTicksAndNeverTrailsByAQuarterPixel)
{
    for (float scale : { 0.85f, 1.3f, 2.0f })
    {
        FigureHold hold;
        auto live = driftingFigure();
        EXPECT_TRUE (hold.update (live, scale));
        int taken = 0;
        const int ticks = 90;
        for (int i = 0; i < ticks; ++i)
        {
            live.phase += phasePerTick;
            live.envelope += 0.0004f;
            taken += hold.update (live, scale) ? 1 : 0;
            ASSERT_LT (largestMove (hold.shown(), live, scale), FigureHold::invisibleMove) << "scale " << scale << ", tick " << i;
        }
        // A tick moves the points by about a tenth of a pixel at 0.85.
        EXPECT_GT (taken, ticks / 12) << "scale " << scale;
        EXPECT_LT (taken, ticks * 2 / 3) << "scale " << scale;
    }
}

TEST (FigureHold, ChangesOfLookAndUnknownScalesAreTakenAtOnce)
{
    struct Case
    {
        const char* name;
        std::function<void (FigureInputs&)> change;
        float scale;
        bool taken;
    };
    const Case cases[] = {
        { "nothing changed", [] (FigureInputs&) {}, 0.85f, false },
        { "nothing changed, scale unknown", [] (FigureInputs&) {}, 0.0f, false },
        { "one tick of phase", [] (FigureInputs& f) { f.phase += phasePerTick; }, 0.85f, false },
        { "one tick of phase, scale unknown", [] (FigureInputs& f) { f.phase += phasePerTick; }, 0.0f, true },
        { "one tick of phase, scale not a number", [] (FigureInputs& f) { f.phase += phasePerTick; }, std::nanf (""), true },
        { "one tick of phase, 8 pixels a unit", [] (FigureInputs& f) { f.phase += phasePerTick; }, 8.0f, true },
        { "COLOR turned", [] (FigureInputs& f) { f.colour += 0.05f; }, 0.85f, true },
        { "PRISM a hair (a colour)", [] (FigureInputs& f) { f.prism += 0.001f; }, 0.85f, true },
        { "chop view shown", [] (FigureInputs& f) { f.chop = true; }, 0.85f, true },
        { "another step code", [] (FigureInputs& f) { f.code = 4; }, 0.85f, true },
        { "a flash outside the chop view (not drawn)", [] (FigureInputs& f) { f.flash = 0.5f; }, 0.85f, false },
    };
    for (const auto& c : cases)
    {
        FigureHold hold;
        auto live = driftingFigure();
        hold.update (live, 0.85f);
        c.change (live);
        EXPECT_EQ (hold.update (live, c.scale), c.taken) << c.name;
    }

    // In the chop view the flash sets a colour's alpha: the smallest change is taken.
    FigureHold hold;
    auto chop = driftingFigure();
    chop.chop = true;
    chop.flash = 0.5f;
    hold.update (chop, 0.85f);
    chop.flash = 0.5001f;
    EXPECT_TRUE (hold.update (chop, 0.85f));

    // Forgotten, the next tick takes the live figure however little it moved.
    hold.forget();
    EXPECT_FALSE (hold.isHeld());
    EXPECT_TRUE (hold.update (chop, 0.85f));
}

TEST (FigureHold, TheSurfaceRepaintsTheDriftingFigureOnlyWhenItMovedVisibly)
{
    KorvelQuenraProcessor processor;
    KorvelQuenraEditor editor (processor);
    auto& surface = editor.surface;
    double nowMs = 100000.0;
    surface.tickClock = [&] { return nowMs; };
    surface.lastTickMs = nowMs;
    surface.onScreenCheck = [] { return true; };
    editor.applyScale (0.85f, false);
    editor.setVisible (true);
    auto& recorder = testkit::RepaintRecorder::install (editor);

    juce::Image picture (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    auto tick = [&]
    {
        nowMs += 1000.0 / 30.0;
        surface.timerCallback();
        juce::Graphics g (picture);
        editor.paintEntireComponent (g, true);
        return ! recorder.take().isEmpty();
    };
    // Silence: nothing but the figure's slow drift moves once the first frames have settled.
    for (int i = 0; i < 30; ++i)
        tick();
    const float scale = surface.painter.lastPaintScale();
    ASSERT_NEAR (scale, 0.85f, 0.01f);

    int repainted = 0;
    const int ticks = 90;
    for (int i = 0; i < ticks; ++i)
    {
        repainted += tick() ? 1 : 0;
        ASSERT_LT (largestMove (surface.figureHold.shown(), surface.liveFigure(), scale), FigureHold::invisibleMove) << "tick " << i;
    }
    EXPECT_GT (repainted, 0);
    EXPECT_LT (repainted, ticks * 2 / 3);

    // HOLD freezes the drift: the drawn figure catches up once, then nothing repaints.
    surface.holdToggle.setToggleState (true, juce::sendNotificationSync);
    for (int i = 0; i < 3; ++i)
        tick();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE (tick()) << "held tick " << i;
}
