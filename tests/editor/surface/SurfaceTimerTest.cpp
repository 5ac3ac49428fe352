/*
 * Steps the editor surface's timer callback by hand with a fake clock and checks what each tick
 * takes from the processor: which controls a page, space or chop view shows, smoothed levels,
 * animation phase, transitions, timer rate, status texts, meters and colours. TimerRig builds one
 * processor and its editor, then swaps the surface's clock for a counter. Its tick advances that
 * counter and calls timerCallback, so each test sets the elapsed time exactly. showView writes the
 * three view flags to the processor's atomics and then ticks, because the surface picks up a view
 * change only on a tick. A few tests call mouse handlers, showPage, showScale or static helpers
 * directly instead.
 */
#include "support/GuiFixture.h"

#include "state/ChopPattern.h"
#include "state/ParameterSet.h"

#include <cmath>
#include <memory>

namespace
{
/** A processor with its editor whose surface clock the test steps by hand; one fresh rig per
    table row. The surface's constructor has already run one tick (with the real clock). */
struct TimerRig
{
    // The hook runs on the processor before the editor exists, so the state it sets is already in
    // place for the tick that the surface's constructor runs.
    explicit TimerRig (std::function<void (KorvelQuenraProcessor&)> before = {})
    {
        if (before)
            before (processor);
        editor = std::make_unique<KorvelQuenraEditor> (processor);
        surface = &editor->surface;
        // The clock reads nowMs through this, so the rig must stay at the address where it was
        // built for as long as the surface lives.
        surface->tickClock = [this] { return nowMs; };
        // Without this, the first test tick would measure its gap from the real time of the
        // constructor's tick rather than from nowMs, and dt would not be the one the test asked
        // for.
        surface->lastTickMs = nowMs;
    }

    /** One tick, dtMs after the previous one. */
    void tick (double dtMs = 1000.0 / 30.0)
    {
        // The default gap of 1000/30 ms, about 33.3 ms, matches the surface's usual 33 ms
        // interval.
        nowMs += dtMs;
        surface->timerCallback();
    }

    void set (const char* id, float plain) { processor.setParameterFromUi (id, plain); }
    float raw (int index) const { return processor.rawValue (index); }

    // Declared before editor, so the processor is built first and destroyed last, after the editor
    // that refers to it.
    KorvelQuenraProcessor processor;
    // Only differences between clock readings matter to the surface, so any positive start works.
    double nowMs = 100000.0;
    std::unique_ptr<KorvelQuenraEditor> editor;
    QuenraSurface* surface = nullptr;
};

/** Runs the gesture recorder the way the audio thread does, for a number of beats at 120 BPM. */
void runRecorder (GestureRecorder& rec, double& ppq, double beats, float v0, float v1, float v2)
{
    const int block = 480;
    // At 120 BPM there are 2 beats per second. At a sample rate of 48000 that gives 2 / 48000 *
    // 480 = 0.02 beats per block, so half a beat takes 25 blocks. The loop may overshoot by up to
    // one block.
    const double beatsPerBlock = 120.0 / 60.0 / rec.sampleRate * block;
    for (double done = 0.0; done < beats; done += beatsPerBlock)
    {
        rec.beginBlock (120.0, ppq, true, 1, true);
        for (int s = 0; s < block; ++s)
            rec.processSample (v0, v1, v2);
        // Status is published after every block, so getLaneStatus on the message side sees the
        // last block's state.
        rec.publishStatus();
        // ppq is passed by reference, so a later call carries on from where this one stopped.
        ppq += beatsPerBlock;
    }
}

// Builds a single-click MouseEvent with no modifiers at x, y in c's own coordinates. It uses c as
// both the event and the original component, and the same point for the position and the
// mouse-down position.
juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p { x, y };
    return juce::MouseEvent (source, p, {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

// Mirrors the processor's uiPage, uiSpace and uiChop, which the surface reads on each tick.
struct View
{
    int page;
    bool space;
    bool chop;
};

void showView (TimerRig& rig, View v)
{
    rig.processor.uiPage.exchange (v.page);
    rig.processor.uiSpace.exchange (v.space);
    rig.processor.uiChop.exchange (v.chop);
    rig.tick();
}

// For example, { 1, true, false } gives "page 1 space". It is used only in SCOPED_TRACE labels.
std::string describe (View v)
{
    return "page " + std::to_string (v.page) + (v.space ? " space" : "") + (v.chop ? " chop" : "");
}
} // namespace

TEST (SurfaceTimer, ViewFlagsChooseTheControls)
{
    struct Row
    {
        View view;
        bool grains;
        bool chopOnly;       // rhythmBox
        bool spaceOnly;      // spaceFxToggle
        bool notGrains;      // rootBox
        bool wave;           // colorWaveBox: n and not s
        bool hold;           // n and not c
        bool sync;           // n and not s and not c
        bool import;         // not c
        bool sampleRoot;     // not c and not s
        bool prism;          // knobs 1: COLOR page only
        bool life;           // knobs 10: kept in the space view
        bool mix;            // knobs 8: kept in both views
        const char* importText;
    };
    // The space and chop flags override the page. Rows with page 1 plus space or chop show no
    // grains controls and show the root box again, just as page 0 does.
    const Row rows[] = {
        { { 0, false, false }, false, false, false, true, true, true, true, true, true, true, true, true, "IMPORT SAMPLE" },
        { { 1, false, false }, true, false, false, false, false, false, false, true, true, false, false, false, "IMPORT SAMPLE" },
        { { 0, true, false }, false, false, true, true, false, true, false, true, false, false, true, true, "LOAD AMBIENCE" },
        { { 1, true, false }, false, false, true, true, false, true, false, true, false, false, true, true, "LOAD AMBIENCE" },
        { { 0, false, true }, false, true, false, true, true, false, false, false, false, false, false, true, "IMPORT SAMPLE" },
        { { 1, false, true }, false, true, false, true, true, false, false, false, false, false, false, true, "IMPORT SAMPLE" },
    };

    // One rig serves every row, so each row also checks the switch away from the previous row's
    // view.
    TimerRig rig;
    auto& s = *rig.surface;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (describe (r.view));
        showView (rig, r.view);

        EXPECT_EQ (s.grainsPageShown, r.grains);
        EXPECT_EQ (s.spaceViewShown, r.view.space);
        EXPECT_EQ (s.chopViewShown, r.view.chop);

        EXPECT_EQ (s.rhythmBox.isVisible(), r.chopOnly);
        EXPECT_EQ (s.chopGrid.isVisible(), r.chopOnly);
        EXPECT_EQ (s.spaceFxToggle.isVisible(), r.spaceOnly);
        EXPECT_EQ (s.spaceKnobs[0].isVisible(), r.spaceOnly);
        EXPECT_EQ (s.rootBox.isVisible(), r.notGrains);
        EXPECT_EQ (s.colorWaveBox.isVisible(), r.wave);
        EXPECT_EQ (s.holdToggle.isVisible(), r.hold);
        EXPECT_EQ (s.syncToggle.isVisible(), r.sync);
        EXPECT_EQ (s.importButton.isVisible(), r.import);
        EXPECT_EQ (s.sampleRootBox.isVisible(), r.sampleRoot);
        EXPECT_EQ (s.grainSourceBox.isVisible(), r.grains);
        EXPECT_EQ (s.grainKnobs[3].isVisible(), r.grains);

        EXPECT_EQ (s.knobs[1].isVisible(), r.prism);
        EXPECT_EQ (s.knobLabels[1].isVisible(), r.prism);
        EXPECT_EQ (s.knobs[10].isVisible(), r.life);
        EXPECT_EQ (s.knobs[8].isVisible(), r.mix);
        EXPECT_EQ (s.knobs[0].isVisible(), r.notGrains);
        // The label of knob 0 stays hidden in every view, even where knob 0 itself is shown.
        EXPECT_FALSE (s.knobLabels[0].isVisible());

        // The COLOR tab is lit only when none of grains, space and chop is lit.
        EXPECT_EQ (s.colorTab.getToggleState(), ! r.grains && ! r.view.space && ! r.view.chop);
        EXPECT_EQ (s.grainTab.getToggleState(), r.grains);
        EXPECT_EQ (s.spaceButton.getToggleState(), r.view.space);
        EXPECT_EQ (s.chopButton.getToggleState(), r.view.chop);
        EXPECT_EQ (s.importButton.getButtonText(), juce::String (r.importText));
    }
}

TEST (SurfaceTimer, FirstTickTakesTargetsAndStartsNoTransition)
{
    // A state that opens in the space view, dark, with a colour of 0.3.
    TimerRig rig ([] (KorvelQuenraProcessor& p) {
        p.uiSpace.exchange (true);
        p.setParameterFromUi ("morph", 0.8f);
        p.setParameterFromUi ("colour", 0.3f);
    });
    // There is no tick here: everything below was set by the tick the constructor ran.
    auto& s = *rig.surface;

    EXPECT_TRUE (s.spaceViewShown);
    EXPECT_TRUE (s.spaceFxToggle.isVisible());
    // A first tick that lands in the space view, with dark morph, opens straight into it and shows
    // no transition.
    EXPECT_FALSE (s.transition.isVisible());
    EXPECT_TRUE (s.animationPrimed);
    // The smoothed levels jump to their targets on the first tick instead of easing toward them.
    EXPECT_FLOAT_EQ (s.morphLevel, rig.raw (ParameterSet::morph));
    EXPECT_FLOAT_EQ (s.colorLevel, rig.raw (ParameterSet::colour));
    EXPECT_FLOAT_EQ (s.spaceLevel, 1.0f);
    EXPECT_TRUE (s.look.spaceMode);
    EXPECT_EQ (s.look.palette.paper, spacePalette.paper);
    // The first tick counts as 1/30 s.
    EXPECT_NEAR (s.animationPhase, 0.27f / 30.0f, 1.0e-6f);
    // The space view turns the RUIN toggle off however dark morph is.
    EXPECT_FALSE (s.ruinToggle.getToggleState());
}

TEST (SurfaceTimer, TickLengthIsClampedAndSmoothersFollow)
{
    struct Case
    {
        double gapMs;
        float dt;
    };
    // The tick length is clamped to 0.001 to 0.1 s. A 5000 ms gap counts as 0.1 s, a 0.2 ms gap as
    // 0.001 s, and a 50 ms gap passes through as 0.05 s.
    for (const auto& c : { Case { 5000.0, 0.1f }, Case { 0.2, 0.001f }, Case { 50.0, 0.05f } })
    {
        SCOPED_TRACE (c.gapMs);
        TimerRig rig;
        auto& s = *rig.surface;
        // Phase and morph level are forced after construction so that only the one tick below
        // moves them.
        s.animationPhase = 1.0f;
        s.morphLevel = 0.0f;
        rig.set ("morph", 0.4f);
        rig.tick (c.gapMs);
        EXPECT_NEAR (s.animationPhase, 1.0f + 0.27f * c.dt, 1.0e-6f);
        // One-pole smoothing toward the target with rate 8 per second. With dt 0.05 this gives 0.4
        // * (1 - e^-0.4), about 0.132.
        EXPECT_NEAR (s.morphLevel, 0.4f * (1.0f - std::exp (-8.0f * c.dt)), 1.0e-5f);
    }
}

TEST (SurfaceTimer, AnimationPhaseWrapsByItsPeriodAndHoldFreezesIt)
{
    // The phase advances 0.27 per second and wraps at 2π / 0.35, about 17.95.
    const float period = juce::MathConstants<float>::twoPi / 0.35f;
    TimerRig rig;
    auto& s = *rig.surface;

    s.animationPhase = period - 0.01f;
    rig.tick (100.0);
    // A 100 ms tick adds 0.027, so period - 0.01 + 0.027 wraps to 0.017.
    EXPECT_NEAR (s.animationPhase, 0.027f - 0.01f, 1.0e-4f);

    // Whatever it reached, one tick brings the phase back inside one period.
    s.animationPhase = 1.0e6f;
    // A phase of 1e6 is far more than one period above the range, so this passes only if a single
    // tick reduces it fully, not by one subtraction of the period.
    rig.tick (100.0);
    EXPECT_GE (s.animationPhase, 0.0f);
    EXPECT_LT (s.animationPhase, period);

    // HOLD freezes phase and envelope outside the space view, not inside it.
    rig.set ("freeze", 1.0f);
    // Without HOLD, this input envelope would lift envelopeLevel above zero on the next tick.
    rig.processor.inputEnvelope = 0.5f;
    const float phase = s.animationPhase;
    rig.tick();
    EXPECT_EQ (s.animationPhase, phase);
    EXPECT_EQ (s.envelopeLevel, 0.0f);

    showView (rig, { 0, true, false });
    // The HOLD parameter is still on. Only the space view lets the envelope follow the same input.
    EXPECT_GT (s.envelopeLevel, 0.0f);
}

TEST (SurfaceTimer, TransitionTriggers)
{
    struct Case
    {
        const char* what;
        View from;
        float morphFrom;
        View to;
        float morphTo;
        bool libraryOpen;
        bool starts;
        bool grows;
        bool darkAfter;
    };
    // The columns are: view and morph before, view and morph after, library shown, whether a
    // transition starts, whether it grows, and dark mode after the second tick. A transition
    // starts when morph crosses one half outside the space view, or when the space or chop view is
    // entered or left. It does not start on a page change alone, or while the library covers the
    // surface. Moving toward the dark or space look grows the transition; coming back shrinks it.
    const Case cases[] = {
        { "morph crosses one half on the page", { 0, false, false }, 0.4f, { 0, false, false }, 0.6f, false, true, true, true },
        { "morph comes back", { 0, false, false }, 0.6f, { 0, false, false }, 0.4f, false, true, false, false },
        { "morph crossing on the grains page", { 1, false, false }, 0.4f, { 1, false, false }, 0.6f, false, true, true, true },
        { "morph crossing in the space view", { 0, true, false }, 0.4f, { 0, true, false }, 0.6f, false, false, false, true },
        { "entering the space view", { 0, false, false }, 0.2f, { 0, true, false }, 0.2f, false, true, true, true },
        { "leaving the space view into a dark world", { 0, true, false }, 0.7f, { 0, false, false }, 0.7f, false, true, false, true },
        { "entering the chop view from the light world", { 0, false, false }, 0.2f, { 0, false, true }, 0.2f, false, true, false, false },
        { "entering the chop view from the dark world", { 0, false, false }, 0.7f, { 0, false, true }, 0.7f, false, true, true, true },
        { "a page change alone", { 0, false, false }, 0.2f, { 1, false, false }, 0.2f, false, false, false, false },
        { "morph crossing behind the library", { 0, false, false }, 0.4f, { 0, false, false }, 0.6f, true, false, false, true },
        { "a view change behind the library", { 0, false, false }, 0.2f, { 0, true, false }, 0.2f, true, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TimerRig rig;
        auto& s = *rig.surface;
        rig.set ("morph", c.morphFrom);
        // The before-state is applied through a real tick, so the second tick sees only the change
        // under test.
        showView (rig, c.from);
        // Clears any transition the first showView may have started, so isVisible below reflects
        // the second tick only.
        s.transition.stop();
        // The library is opened after the before-state has settled. That way the second tick is
        // the only one that runs with the library in front.
        s.library.setVisible (c.libraryOpen);

        rig.set ("morph", c.morphTo);
        showView (rig, c.to);

        EXPECT_EQ (s.transition.isVisible(), c.starts);
        if (c.starts)
        {
            EXPECT_EQ (s.transition.grow, c.grows);
            EXPECT_TRUE (s.transition.snapshot.isValid());
            // Taken at the scale the surface was last painted at, and drawn back at it.
            EXPECT_EQ (s.transition.snapshotScale, s.snapshotScale);
            // For example, a scale of 1.15 gives a snapshot width of ceil(designWidth * 1.15)
            // pixels.
            EXPECT_EQ (s.transition.snapshot.getWidth(), (int) std::ceil (QuenraSurface::designWidth * s.snapshotScale));
        }
        EXPECT_EQ (s.look.darkMode, c.darkAfter);
        // RUIN is lit only outside the space view with morph at least 0.5. Leaving the space view
        // at morph 0.7 lights it; entering the space view at 0.6 does not.
        EXPECT_EQ (s.ruinToggle.getToggleState(), ! c.to.space && c.morphTo >= 0.5f);
    }
}

TEST (SurfaceTimer, TransitionRunsAtSixtyHertzAndEndsAfter720Ms)
{
    TimerRig rig;
    auto& s = *rig.surface;
    EXPECT_EQ (s.getTimerInterval(), 33);

    // Moving morph from the rig's default state to 0.9 crosses one half, which starts a transition
    // and the 16 ms rate.
    rig.set ("morph", 0.9f);
    rig.tick();
    ASSERT_TRUE (s.transition.isVisible());
    EXPECT_EQ (s.getTimerInterval(), 16);

    // 45 ticks of 16 ms make 720 ms, the full length of the transition. After it ends, the
    // snapshot image is released.
    for (int i = 0; i < 45; ++i)
        rig.tick (16.0);   // 720 ms
    EXPECT_FALSE (s.transition.isVisible());
    EXPECT_FALSE (s.transition.snapshot.isValid());
    // The interval is checked after one more tick, once the surface has seen that no transition
    // runs.
    rig.tick();
    EXPECT_EQ (s.getTimerInterval(), 33);

    // The chop view keeps the fast rate for its flashing step.
    showView (rig, { 0, false, true });
    // 50 ticks of 16 ms make 800 ms, longer than any transition, so a rate of 16 ms after this
    // loop comes from the chop view alone.
    for (int i = 0; i < 50; ++i)
        rig.tick (16.0);
    EXPECT_EQ (s.getTimerInterval(), 16);
    showView (rig, { 0, false, false });
    for (int i = 0; i < 50; ++i)
        rig.tick (16.0);
    EXPECT_EQ (s.getTimerInterval(), 33);
}

/** Unseen, the tick slows to 10 Hz whatever the view, and takes the view's own rate back on the
    first tick it is seen. */
TEST (SurfaceTimer, AWindowNobodySeesTicksAtTenHertz)
{
    TimerRig rig;
    auto& s = *rig.surface;
    bool seen = true;
    // Replaces the surface's own visibility test, so the test decides on each tick whether the
    // window is seen.
    s.onScreenCheck = [&seen] { return seen; };
    for (bool chop : { false, true })
    {
        showView (rig, { 0, false, chop });
        rig.tick();
        // The chop view's own interval is 16 ms; every other view here uses 33 ms.
        const int ownInterval = chop ? 16 : 33;
        EXPECT_EQ (s.getTimerInterval(), ownInterval);
        seen = false;
        rig.tick();
        // The first tick that is not seen already drops the rate to 100 ms, in both views.
        EXPECT_EQ (s.getTimerInterval(), 100) << "chop " << chop;
        rig.tick (100.0);
        EXPECT_EQ (s.getTimerInterval(), 100) << "chop " << chop;
        seen = true;
        rig.tick (100.0);
        EXPECT_EQ (s.getTimerInterval(), ownInterval) << "chop " << chop;
    }
}

/** Unseen, the surface keeps no tooltip window (it polls the pointer); the first tick seen again
    brings one back, over every control. */
TEST (SurfaceTimer, AWindowNobodySeesKeepsNoTooltipWindow)
{
    TimerRig rig;
    auto& s = *rig.surface;
    bool seen = true;
    s.onScreenCheck = [&seen] { return seen; };
    // Two rounds check that the tooltip window can be dropped and built again more than once.
    for (int round = 0; round < 2; ++round)
    {
        seen = false;
        rig.tick();
        EXPECT_FALSE (s.tooltipWindow.has_value()) << round;
        rig.tick (100.0);
        EXPECT_FALSE (s.tooltipWindow.has_value()) << round;

        seen = true;
        rig.tick (100.0);
        ASSERT_TRUE (s.tooltipWindow.has_value()) << round;
        EXPECT_EQ (s.tooltipWindow->getParentComponent(), &s);
        // As the last child it is on top of the z-order, above every other control on the surface.
        EXPECT_EQ (s.getIndexOfChildComponent (&*s.tooltipWindow), s.getNumChildComponents() - 1)
            << "shown over every control";
    }
}

TEST (SurfaceTimer, RhythmBoxNamesThePatternsRow)
{
    TimerRig rig;
    auto& s = *rig.surface;
    showView (rig, { 0, false, true });

    // Preset row r shows as combo item r + 1, so id 0 is left free for a pattern that matches no
    // preset.
    for (int row = 0; row < ChopPattern::numPresets; ++row)
    {
        rig.processor.chopPattern = ChopPattern::pack (ChopPattern::preset (row));
        rig.tick();
        EXPECT_EQ (s.rhythmBox.getSelectedId(), row + 1) << row;
    }

    auto edited = ChopPattern::preset (2);
    // Step 7 stays within the codes 0 to 7 but differs from preset 2's own, so the packed pattern
    // matches no preset row and the box shows its custom text with id 0.
    edited[7] = (edited[7] + 1) % 8;
    rig.processor.chopPattern = ChopPattern::pack (edited);
    rig.tick();
    EXPECT_EQ (s.rhythmBox.getSelectedId(), 0);
    EXPECT_EQ (s.rhythmBox.getText(), juce::String ("Custom rhythm"));
}

TEST (SurfaceTimer, ChopStatusFollowsTheRunningStep)
{
    TimerRig rig;
    auto& s = *rig.surface;
    // The expected code of 3 further down is preset 4's code at step 3.
    rig.processor.chopPattern = ChopPattern::pack (ChopPattern::preset (4));   // "5563564357636742"
    rig.processor.chopStep = 3;
    rig.processor.chopFlash = 1.0f;

    // Outside the chop view nothing is copied.
    rig.tick();
    // -1 is also the value a reset processor reports. Outside the chop view the surface copies no
    // step.
    EXPECT_EQ (s.shownChopStep, -1);

    showView (rig, { 0, false, true });
    EXPECT_EQ (s.shownChopStep, 3);
    EXPECT_EQ (s.shownChopCode, 3);
    // The processor's flash of 1.0 shows up as a flash level above zero on the surface.
    EXPECT_GT (s.chopFlashLevel, 0.0f);

    // A reset processor (-1) keeps the last code.
    rig.processor.chopStep = -1;
    // Step -1 clears the step shown but keeps the last code, so the grid does not blank when the
    // processor resets.
    rig.tick();
    EXPECT_EQ (s.shownChopStep, -1);
    EXPECT_EQ (s.shownChopCode, 3);
}

TEST (SurfaceTimer, ScanSliderNeedsMoreThanOneFrame)
{
    // Builds n single-cycle frames. In each frame the sine's phase is scaled by i + 1, so every
    // frame differs from the others.
    const auto frames = [] (int n) {
        ColorWaveBank::FrameList list;
        for (int i = 0; i < n; ++i)
        {
            float cycle[korvelWave::cycleSize];
            for (int k = 0; k < korvelWave::cycleSize; ++k)
                cycle[k] = std::sin ((float) k * 0.0061359f * (float) (i + 1));
            list.push_back (korvelWave::makeWave (cycle));
        }
        return list;
    };

    struct Case
    {
        int wave;
        int customFrames;
        int shownFrames;
    };
    // Wave 0 shows no frames, and waves 1 to 4 show three built-in frames however many custom ones
    // exist. Wave 5 shows the custom count, so with one custom frame the scan slider stays
    // disabled.
    const Case cases[] = { { 0, 0, 0 }, { 1, 0, 3 }, { 2, 0, 3 }, { 3, 0, 3 }, { 4, 0, 3 },
                           { 5, 0, 0 }, { 5, 1, 1 }, { 5, 2, 2 }, { 5, 3, 3 } };

    TimerRig rig;
    auto& s = *rig.surface;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("wave " + std::to_string (c.wave) + ", " + std::to_string (c.customFrames) + " custom frames");
        // An empty list is published as well, which sets wave 5 back to zero frames.
        ASSERT_TRUE (rig.processor.colorWaves.publishFrames (frames (c.customFrames)));
        rig.set ("colorWave", (float) c.wave);
        rig.tick();
        EXPECT_EQ (s.shownWave, c.wave);
        EXPECT_EQ (s.shownFrameCount, c.shownFrames);
        EXPECT_EQ (s.colorWaveScan.isEnabled(), c.shownFrames > 1);
    }

    // Classic renders a sine for the preview.
    rig.set ("colorWave", 0.0f);
    rig.tick();
    // The sample at index 256 of the preview cycle is expected at the sine's peak of 1.
    EXPECT_NEAR (s.colorCycle[256], 1.0f, 1.0e-3f);
}

TEST (SurfaceTimer, AbButtonAndMonitorBoxShowTheMonitorMode)
{
    struct Case
    {
        int mode;
        bool a;
        const char* text;
        int boxId;
    };
    // Only mode 1 lights A and shows "A / DRY". Modes 0 and 1 both select item 1, modes 2 to 4
    // select the matching id, 9 selects item 4 and -3 selects item 1.
    const Case cases[] = {
        { 0, false, "B / EFFECT", 1 }, { 1, true, "A / DRY", 1 }, { 2, false, "B / EFFECT", 2 },
        { 3, false, "B / EFFECT", 3 }, { 4, false, "B / EFFECT", 4 },
        // Outside 0..4 the display clamps as the audio path does.
        { 9, false, "B / EFFECT", 4 }, { -3, false, "B / EFFECT", 1 },
    };

    TimerRig rig;
    auto& s = *rig.surface;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        rig.processor.monitorMode = c.mode;
        rig.tick();
        EXPECT_EQ (s.abButton.getToggleState(), c.a);
        EXPECT_EQ (s.abButton.getButtonText(), juce::String (c.text));
        EXPECT_EQ (s.monitorBox.getSelectedId(), c.boxId);
        // The tick clamps only what it shows. It never writes a clamped mode back to the
        // processor.
        EXPECT_EQ (rig.processor.monitorMode.load(), c.mode);   // display only
    }
}

TEST (SurfaceTimer, SampleLabelShowsTheStoreOfTheView)
{
    struct Case
    {
        prism::SampleStore::Snapshot snap;
        const char* text;
    };
    prism::SampleStore::Snapshot empty, loading, failed, loaded;
    loading.loading = true;
    loading.status = "Loading kick.wav";
    failed.status = prism::SampleStore::readErrorText;
    loaded.hasSample = true;
    loaded.name = "kick.wav";
    loaded.status = "kick.wav";
    loaded.durationSeconds = 1.0;
    // The empty snapshot gives the drop prompt. The loading and failed snapshots show their status
    // text. The loaded snapshot shows its name and duration to two decimals, joined by "  /  ".
    const Case cases[] = {
        { empty, "Drop a sample here. WAV / AIFF / FLAC / MP3" },
        { loading, "Loading kick.wav" },
        { failed, "Could not read sample (8-192 kHz audio required)." },
        { loaded, "kick.wav  /  1.00 s" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QuenraSurface::sampleText (c.snap), juce::String (c.text));

    // Through the stores: a one-second sample in the colour store, a failed import in the ambience store.
    TimerRig rig;
    auto& s = *rig.surface;
    EXPECT_EQ (s.sampleLabel.getText(), juce::String ("Drop a sample here. WAV / AIFF / FLAC / MP3"));

    auto sample = std::make_unique<prism::DecodedSample>();
    sample->name = "kick.wav";
    // 48000 frames in each of two channels, which the label shows as "1.00 s".
    sample->channels[0].assign (48000, 0.0f);
    sample->channels[1].assign (48000, 0.0f);
    // The sample is published against a fresh request from beginRequest, so the colour store takes
    // it as its current sample.
    rig.processor.colorSample.publish (std::move (sample), rig.processor.colorSample.beginRequest());

    const auto junk = juce::File::createTempFile (".wav");
    junk.replaceWithText ("not audio at all");
    // The load runs off the message thread. The loop waits at most 2500 × 2 ms = 5 s for it to
    // give up on the text file.
    rig.processor.ambienceSample.loadAsync (junk);
    for (int i = 0; i < 2500 && rig.processor.ambienceSample.getSnapshot().loading; ++i)
        juce::Thread::sleep (2);
    junk.deleteFile();
    ASSERT_FALSE (rig.processor.ambienceSample.getSnapshot().loading);

    // The snapshot is taken every tenth tick only.
    const int untilRefresh = (10 - s.tickCount) % 10;
    for (int i = 0; i < untilRefresh; ++i)
    {
        rig.tick();
        EXPECT_LT (s.tickCount, 10);
    }
    EXPECT_EQ (s.sampleLabel.getText(), juce::String ("Drop a sample here. WAV / AIFF / FLAC / MP3"));
    rig.tick();
    EXPECT_EQ (s.sampleLabel.getText(), juce::String ("kick.wav  /  1.00 s"));
    EXPECT_TRUE (s.sampleSnap.hasSample);

    // Entering the space view refreshes at once from the ambience store.
    showView (rig, { 0, true, false });
    // The view switch does not wait for the tenth tick, and it reads the ambience store, which
    // holds the failed import.
    EXPECT_EQ (s.sampleLabel.getText(), juce::String (prism::SampleStore::readErrorText));
}

TEST (SurfaceTimer, MousePressesWriteThePositionOfTheirView)
{
    struct Case
    {
        View view;
        float x, y;
        const char* parameter;   // null: nothing written
        float value;
        bool holdsLane1;
    };
    // The grains field spans x from 32 over 1120 pixels and y from 300 to 465, so x 592 gives (592
    // - 32) / 1120 = 0.5. The strip under it spans x from 32 over 382 pixels and y from 407 to
    // 443, so x 222.5 gives 190.5 / 382. The strip writes layerPosition on the colour view and
    // spaceStart in the space view. The chop view writes nothing. Only presses in the grains field
    // hold lane 1.
    const Case cases[] = {
        { { 1, false, false }, 32.0f, 300.0f, "grainPosition", 0.0f, true },
        { { 1, false, false }, 592.0f, 220.0f, "grainPosition", 0.5f, true },
        { { 1, false, false }, 1151.4f, 465.0f, "grainPosition", 1119.4f / 1120.0f, true },
        { { 1, false, false }, 600.0f, 466.0f, nullptr, 0.0f, false },
        { { 1, false, false }, 100.0f, 420.0f, "grainPosition", 68.0f / 1120.0f, true },   // the field, not the strip
        { { 0, false, false }, 20.0f, 420.0f, nullptr, 0.0f, false },
        { { 0, false, false }, 32.0f, 407.0f, "layerPosition", 0.0f, false },
        { { 0, false, false }, 413.0f, 443.0f, "layerPosition", 381.0f / 382.0f, false },
        { { 0, false, false }, 222.5f, 420.0f, "layerPosition", 190.5f / 382.0f, false },
        { { 0, false, false }, 600.0f, 300.0f, nullptr, 0.0f, false },       // the field is not on this page
        { { 0, true, false }, 32.0f, 420.0f, "spaceStart", 0.0f, false },
        { { 1, true, false }, 413.0f, 420.0f, "spaceStart", 381.0f / 382.0f, false },
        { { 0, false, true }, 200.0f, 420.0f, nullptr, 0.0f, false },
        { { 1, false, true }, 600.0f, 300.0f, nullptr, 0.0f, false },
    };

    const char* const positions[] = { "grainPosition", "layerPosition", "spaceStart" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.view) + " at " + std::to_string (c.x) + ", " + std::to_string (c.y));
        TimerRig rig;
        auto& s = *rig.surface;
        showView (rig, c.view);
        // All three positions start at 0.25, so any write to the wrong parameter shows as a change
        // from 0.25.
        for (auto* id : positions)
            rig.set (id, 0.25f);
        // Clears lane 1's command word, so any stopPlayback bit seen afterwards comes from the
        // press.
        rig.processor.gestures.laneCommands[1] = 0;

        s.mouseDown (mouseAt (s, c.x, c.y));

        for (auto* id : positions)
        {
            const float expected = (c.parameter != nullptr && juce::String (id) == c.parameter) ? c.value : 0.25f;
            EXPECT_NEAR (rig.raw (ParameterSet::indexOf (id)), expected, 0.0006f) << id;   // steps of 0.001
        }
        EXPECT_EQ ((rig.processor.gestures.laneCommands[1].load() & GestureCommand::stopPlayback) != 0, c.holdsLane1);
    }
}

TEST (SurfaceTimer, DragOutsideTheFieldDoesNotHoldTheLane)
{
    TimerRig rig;
    auto& s = *rig.surface;
    showView (rig, { 1, false, false });
    rig.processor.gestures.laneCommands[1] = 0;
    // A drag writes the position the same way a press does, but leaves lane 1's command word at 0.
    s.mouseDrag (mouseAt (s, 592.0f, 300.0f));
    EXPECT_NEAR (rig.raw (ParameterSet::grainPosition), 0.5f, 0.0006f);
    EXPECT_EQ (rig.processor.gestures.laneCommands[1].load(), 0);
}

TEST (SurfaceTimer, ClosingTheEditorEndsAuditionAndMonitorSolo)
{
    TimerRig rig;
    showView (rig, { 0, false, true });
    rig.processor.monitorMode = 2;
    rig.processor.chopAuditionStep = 5;
    rig.tick();
    // A tick in the chop view leaves the audition running and the monitor mode as it is.
    EXPECT_EQ (rig.processor.chopAuditionStep.load(), 5);   // the chop view keeps an audition running

    // The editor's destruction resets both values on the processor. rig.surface is not used after
    // this point.
    rig.editor.reset();
    EXPECT_EQ (rig.processor.monitorMode.load(), 0);
    EXPECT_EQ (rig.processor.chopAuditionStep.load(), -1);
}

TEST (SurfaceTimer, LeavingTheChopViewEndsTheAudition)
{
    TimerRig rig;
    showView (rig, { 0, false, true });
    rig.processor.chopAuditionStep = 7;
    // Leaving the chop view through a tick stops the audition even though the editor stays open.
    showView (rig, { 0, false, false });
    EXPECT_EQ (rig.processor.chopAuditionStep.load(), -1);
}

TEST (SurfaceTimer, ShowPageClearsBothViews)
{
    struct Case
    {
        int page;
        int stored;
        bool grains;
    };
    // The page is clamped to 0 or 1: 7 is stored as 1 and -2 as 0. Each case starts in the space
    // view, to show that showPage clears it.
    for (const auto& c : { Case { 0, 0, false }, Case { 1, 1, true }, Case { 7, 1, true }, Case { -2, 0, false } })
    {
        SCOPED_TRACE (c.page);
        TimerRig rig;
        showView (rig, { 0, true, false });
        rig.surface->showPage (c.page);
        EXPECT_FALSE (rig.processor.uiSpace.load());
        EXPECT_FALSE (rig.processor.uiChop.load());
        EXPECT_EQ (rig.processor.uiPage.load(), c.stored);
        EXPECT_FALSE (rig.surface->spaceViewShown);
        EXPECT_EQ (rig.surface->grainsPageShown, c.grains);
    }
}

TEST (SurfaceTimer, ShowScaleSelectsOrWritesThePercent)
{
    struct Case
    {
        float scale;
        int id;
        const char* text;
    };
    // The scale is rounded to a whole percent. A preset selects ids 1 to 5, and any other percent
    // leaves id 0 with the percent written as text. 758 / 892 is about 0.8498, which rounds to 85%
    // and selects item 2.
    const Case cases[] = {
        { 0.7f, 1, "70%" }, { 0.85f, 2, "85%" }, { 1.0f, 3, "100%" }, { 1.15f, 4, "115%" }, { 1.3f, 5, "130%" },
        { 758.0f / 892.0f, 2, "85%" }, { 1.0314f, 0, "103%" }, { 0.9f, 0, "90%" }, { 1.2f, 0, "120%" },
    };

    TimerRig rig;
    auto& s = *rig.surface;
    int scaleCalls = 0;
    s.onScaleChosen = [&scaleCalls] (float) { ++scaleCalls; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        s.showScale (c.scale);
        EXPECT_EQ (s.sizeBox.getSelectedId(), c.id);
        EXPECT_EQ (s.sizeBox.getText(), juce::String (c.text));
    }
    // Pumps the message loop, so any notification posted by the combo box would have run.
    // showScale only displays and never reports a choice back.
    gui::pump (5);
    EXPECT_EQ (scaleCalls, 0);
}

TEST (SurfaceTimer, MetersHoldPeaksAndDecay)
{
    TimerRig rig;
    auto& s = *rig.surface;
    struct Step
    {
        float in, out, inMeter, outMeter;
    };
    // Each default-length tick the meter takes the new peak or 0.9 times its last value, whichever
    // is larger. Input goes 0.8, then 0.72, then 0.9 because 0.9 > 0.648. Output goes 1.2, then
    // 1.08, then 0.972 because 0.5 < 0.972.
    for (const auto& step : { Step { 0.8f, 1.2f, 0.8f, 1.2f }, Step { 0.0f, 0.0f, 0.72f, 1.08f },
                              Step { 0.9f, 0.5f, 0.9f, 0.972f } })
    {
        rig.processor.inputPeak = step.in;
        rig.processor.outputPeak = step.out;
        rig.tick();
        EXPECT_NEAR (s.inputMeter, step.inMeter, 1.0e-5f);
        EXPECT_NEAR (s.outputMeter, step.outMeter, 1.0e-5f);
    }
}

TEST (SurfaceTimer, ProgramBoxShowsTheCurrentProgramWithoutLoadingIt)
{
    TimerRig rig;
    auto& s = *rig.surface;
    // The box id is the program index plus one.
    EXPECT_EQ (s.programBox.getSelectedId(), rig.processor.getCurrentProgram() + 1);

    rig.processor.setCurrentProgram (5);
    rig.set ("mix", 0.123f);   // changed after the load: a reload would overwrite it
    rig.tick();
    // Lets any asynchronous combo-box notification run, so a reload triggered by updating the box
    // would already have overwritten mix.
    gui::pump (5);
    EXPECT_EQ (s.programBox.getSelectedId(), 6);
    EXPECT_NEAR (rig.raw (ParameterSet::mix), 0.123f, 1.0e-5f);
}

TEST (SurfaceTimer, StatusTextsFollowTheProcessor)
{
    TimerRig rig;
    auto& s = *rig.surface;

    // Ambience status: only with the space effects on and bypass off; out-of-range values clamp.
    struct Ambience
    {
        float spaceMode, bypass;
        int status;
        const char* text;
    };
    // WAITING and FOLLOWING need the space effects on and bypass off. A status of 9 clamps to
    // TAIL, and bypass on shows OFF whatever the status.
    for (const auto& a : { Ambience { 0.0f, 0.0f, 2, "AMBIENCE OFF" }, Ambience { 1.0f, 0.0f, 1, "AMBIENCE WAITING" },
                           Ambience { 1.0f, 0.0f, 2, "AMBIENCE FOLLOWING" }, Ambience { 1.0f, 0.0f, 9, "AMBIENCE TAIL" },
                           Ambience { 1.0f, 1.0f, 2, "AMBIENCE OFF" } })
    {
        rig.set ("spaceMode", a.spaceMode);
        rig.set ("bypass", a.bypass);
        rig.processor.ambienceStatus = a.status;
        rig.tick();
        EXPECT_EQ (s.ambienceLabel.getText(), juce::String (a.text)) << a.status;
    }

    // Layer mode.
    rig.set ("layerMode", 1.0f);
    rig.tick();
    EXPECT_EQ (s.knobLabels[14].getText(), juce::String ("IMPRINT"));
    // In layer mode 1, knob 15 and its label dim to about 0.35 alpha. Mode 0 puts them back to
    // full alpha.
    EXPECT_NEAR (s.knobs[15].getAlpha(), 0.35f, 0.01f);
    EXPECT_NEAR (s.knobLabels[15].getAlpha(), 0.35f, 0.01f);
    EXPECT_TRUE (s.knobs[14].getTooltip().startsWith ("Transfer"));
    rig.set ("layerMode", 0.0f);
    rig.tick();
    EXPECT_EQ (s.knobLabels[14].getText(), juce::String ("LAYER"));
    EXPECT_EQ (s.knobs[14].getTooltip(), juce::String (QuenraSurface::layerTooltip));
    EXPECT_FLOAT_EQ (s.knobLabels[15].getAlpha(), 1.0f);

    // Undo follows the Mutate record.
    EXPECT_FALSE (s.undoButton.isEnabled());
    rig.processor.mutate();
    rig.tick();
    // The undo button follows the processor's Mutate record on the next tick.
    EXPECT_TRUE (s.undoButton.isEnabled());
}

TEST (SurfaceTimer, GestureButtonsShowThePageLaneAndTheMacroLane)
{
    TimerRig rig;
    auto& s = *rig.surface;
    auto& rec = rig.processor.gestures;
    double ppq = 0.0;

    // Lane 1 records: shown on the grains page only.
    rec.sendCommand (1, GestureCommand::recordStart);
    // Lanes 1 and 2 both record, but page 0 has lane 0 on its REC button. So only the macro
    // buttons, which follow lane 2, show END.
    rec.sendCommand (2, GestureCommand::recordStart);
    runRecorder (rec, ppq, 0.5, 0.5f, 0.5f, 0.5f);
    rig.tick();
    EXPECT_EQ (s.recButton.getButtonText(), juce::String ("REC"));
    EXPECT_FALSE (s.recButton.getToggleState());
    EXPECT_EQ (s.macroRec.getButtonText(), juce::String ("END"));
    EXPECT_TRUE (s.macroRec.getToggleState());

    // A page change alone is applied after the lanes are read, so the buttons follow one tick later.
    showView (rig, { 1, false, false });
    rig.tick();
    EXPECT_EQ (s.recButton.getButtonText(), juce::String ("END"));
    EXPECT_TRUE (s.recButton.getToggleState());

    // Lane 0 plays a take of 0.2: the colour knob shows the played value.
    rec.sendCommand (0, GestureCommand::recordStart);
    runRecorder (rec, ppq, 5.0, 0.2f, 0.5f, 0.5f);
    // Recording lane 0 for five beats at 0.2 leaves it playing, which the test asserts before it
    // relies on it.
    ASSERT_TRUE (rec.getLaneStatus (0).playing);
    showView (rig, { 0, false, false });
    rig.tick();
    EXPECT_EQ (s.playButton.getButtonText(), juce::String ("PAUSE"));
    EXPECT_TRUE (s.playButton.getToggleState());
    ASSERT_TRUE (s.knobs[0].getProperties().contains ("gestureValue"));
    // The played value is put on the knob as a component property for drawing. The knob's own
    // parameter is not set.
    EXPECT_NEAR ((float) s.knobs[0].getProperties()["gestureValue"], 0.2f, 1.0e-3f);
    EXPECT_EQ (s.macroPlay.getButtonText(), juce::String ("PAUSE"));

    rec.sendCommand (0, GestureCommand::playOff);
    // A tenth of a beat lets the audio side act on playOff before the tick reads the lane.
    runRecorder (rec, ppq, 0.1, 0.2f, 0.5f, 0.5f);
    rig.tick();
    EXPECT_FALSE (s.knobs[0].getProperties().contains ("gestureValue"));
    EXPECT_EQ (s.playButton.getButtonText(), juce::String ("PLAY"));
}

TEST (SurfaceTimer, PaletteSwitchRecolours)
{
    TimerRig rig;
    auto& s = *rig.surface;
    rig.set ("morph", 0.7f);
    rig.tick();
    // Morph 0.7 is past one half, so the surface has switched to the dark palette.
    ASSERT_TRUE (s.look.darkMode);

    const auto& dark = ruinPalette;
    EXPECT_EQ (s.programBox.findColour (juce::ComboBox::textColourId), dark.paper);
    EXPECT_EQ (s.rootBox.findColour (juce::ComboBox::textColourId), dark.ink);
    EXPECT_EQ (s.knobs[8].findColour (juce::Slider::textBoxTextColourId), dark.ink);
    EXPECT_EQ (s.knobs[1].findColour (juce::Slider::rotarySliderFillColourId), dark.highlight);
    // Label 2 uses a fixed colour in the dark palette instead of a palette member.
    EXPECT_EQ (s.knobLabels[2].findColour (juce::Label::textColourId), juce::Colour (0xffeeeaf4));
    EXPECT_EQ (s.knobLabels[6].findColour (juce::Label::textColourId), dark.ink);
    EXPECT_EQ (s.grainKnobs[3].findColour (juce::Slider::rotarySliderFillColourId), dark.highlight);
    EXPECT_EQ (s.keyboard.findColour (juce::MidiKeyboardComponent::whiteNoteColourId), dark.rule);
    EXPECT_EQ (s.keyboard.findColour (juce::MidiKeyboardComponent::blackNoteColourId), dark.paper);
    EXPECT_EQ (s.spaceKnobs[0].findColour (juce::Slider::rotarySliderFillColourId), dark.accent);
    EXPECT_EQ (s.echoSlider.findColour (juce::Slider::trackColourId), dark.accent);

    rig.set ("morph", 0.1f);
    rig.tick();
    // Back in the light world, white keys use a fixed colour and black keys use quenraPalette's
    // ink.
    EXPECT_EQ (s.keyboard.findColour (juce::MidiKeyboardComponent::whiteNoteColourId), juce::Colour (0xffe0e3d6));
    EXPECT_EQ (s.keyboard.findColour (juce::MidiKeyboardComponent::blackNoteColourId), quenraPalette.ink);
    EXPECT_EQ (s.sampleLabel.findColour (juce::Label::textColourId), quenraPalette.muted);
}

TEST (SurfaceTimer, TickCountStaysBelowTen)
{
    TimerRig rig;
    auto& s = *rig.surface;
    // 37 ticks wrap the counter more than three times, and it stays within 0 to 9 throughout.
    for (int i = 0; i < 37; ++i)
    {
        rig.tick();
        ASSERT_GE (s.tickCount, 0);
        ASSERT_LT (s.tickCount, 10);
    }
}
