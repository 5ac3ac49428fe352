// Cost of an open editor as a window pays it: the timers of the surface and of an open panel run
// on a simulated clock at their own rates, and after each group of ticks exactly the area they
// invalidated is painted (the editor and every child that meets it) on top of the previous frame,
// as a window's peer repaints its dirty region. The processor plays the test signal with a colour
// sample loaded and the grain field busy; audio between frames is not timed.

#include "EditorCost.h"
#include "BenchSupport.h"
#include "kit/PlayingProcessor.h"
#include "kit/RepaintRecorder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace bench
{
namespace
{
constexpr double longestFrameTarget = 8.0;  // ms, at 0.85
constexpr double warmUpSeconds = 0.5;

struct Targets
{
    double core = 0.0;  // % of one core at the page's own timer rates
};

/** The targets of a scene at a scale: the share of one core the open editor may take. */
Targets targetsFor (const testkit::EditorScene& scene, float scale)
{
    if (scene.silent)
        return { 1.0 };
    if (scale > 1.0f)
        return { 10.0 };
    return { scene.chop ? 8.0 : 5.0 };
}

struct FrameFigures
{
    double median = 0.0, p99 = 0.0, longest = 0.0;  // ms, wall clock of the ticks and the paint
    double core = 0.0;                              // % of one core: thread CPU time over simulated time
    double invalidated = 0.0;                       // mean share of the window painted per frame, %
    double paintedFrames = 0.0;                     // share of frames that painted anything, %
    int rate = 30;                                  // the surface's timer rate in that view
    int engineVoices = 0;
};

/** The grain field drawn with every voice busy, whatever the engine is doing at that moment. */
void fillVoices (GrainEngine::DisplaySnapshot& snap, int frame)
{
    for (int v = snap.activeVoices; v < GrainEngine::numVoices; ++v)
    {
        snap.voiceLevel[v] = 0.5f;
        snap.voicePosition[v] = (float) ((v * 37 + frame) % 100) / 100.0f;
        snap.voiceProgress[v] = (float) ((v * 13 + frame * 3) % 100) / 100.0f;
    }
}

/** The timers of the surface and its two panels, each due at its own time on the simulated clock. */
class Timers
{
public:
    Timers (KorvelQuenraEditor& e, double startMs)
        : slots { { { &e.surface, startMs }, { &e.surface.library, startMs }, { &e.surface.waveEditor, startMs } } }
    {
    }

    /** Moves the clock to the earliest due time of a running timer and runs every timer due then. */
    void runNext (double& clockMs)
    {
        bool any = false;
        double next = clockMs + 1000.0 / 30.0;
        for (const auto& s : slots)
            if (s.timer->isTimerRunning())
            {
                const double due = std::max (s.due, clockMs);
                next = any ? std::min (next, due) : due;
                any = true;
            }
        clockMs = next;

        for (auto& s : slots)
            if (s.timer->isTimerRunning() && s.due <= clockMs)
            {
                s.timer->timerCallback();
                s.due = clockMs + juce::jmax (1, s.timer->getTimerInterval());
            }
    }

private:
    struct Slot
    {
        juce::Timer* timer;
        double due;
    };
    std::array<Slot, 3> slots;
};

/** One run's frames: each frame's wall-clock and thread CPU time (ms) and the share of the window it painted. */
struct FrameLog
{
    std::vector<double> wall, cpu, area;
    double simulatedMs = 0.0;
    int rate = 30;
    int engineVoices = 0;
};

/** One frame: the timers due next, then the paint of what they invalidated over the last frame;
    returns the painted region. `grainFrame` >= 0 draws every grain voice busy. Kept out of line,
    so that a profiler can count a frame's work alone (valgrind --toggle-collect=*tickAndPaint*). */
__attribute__ ((noinline)) juce::RectangleList<int> tickAndPaint (KorvelQuenraEditor& editor, Timers& timers,
                                                                  testkit::RepaintRecorder& recorder, juce::Image& image,
                                                                  double& clockMs, int grainFrame, bool fullRepaint,
                                                                  int& engineVoices)
{
    timers.runNext (clockMs);
    if (grainFrame >= 0)
    {
        engineVoices = juce::jmax (engineVoices, (int) editor.surface.grainSnap.activeVoices);
        fillVoices (editor.surface.grainSnap, grainFrame);
    }
    auto region = recorder.take();
    if (fullRepaint)
        region = juce::RectangleList<int> (editor.getLocalBounds());
    if (! region.isEmpty())
    {
        juce::Graphics g (image);
        g.reduceClipRegion (region);
        editor.paintEntireComponent (g, true);
    }
    return region;
}

FrameLog run (const testkit::EditorScene& scene, float scale, double seconds, bool fullRepaint, bool direct)
{
    testkit::PlayingProcessor playing;
    playing.enter (scene);
    playing.play (24000);

    double clockMs = 1000.0;
    KorvelQuenraEditor editor (playing.processor());
    editor.surface.tickClock = [&clockMs] { return clockMs; };
    editor.surface.library.clock = [&clockMs] { return clockMs; };
    editor.applyScale (scale, false);
    editor.setVisible (true);   // as a host shows it: hidden components invalidate nothing
    testkit::openPanel (editor, scene);
    editor.surface.painter.useLayers = ! direct;
    auto& recorder = testkit::RepaintRecorder::install (editor);

    // An opaque window's peer paints into an image without alpha.
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
    recorder.take();

    FrameLog log;
    const bool grains = scene.page == 1 && ! scene.space && ! scene.chop;
    const double windowArea = (double) editor.getWidth() * (double) editor.getHeight();
    const double startMs = clockMs;
    Timers timers (editor, startMs);
    double measuredFromMs = -1.0;

    for (int frame = 0; clockMs - startMs < (warmUpSeconds + seconds) * 1000.0; ++frame)
    {
        const double before = clockMs;
        log.rate = editor.surface.getTimerInterval() <= 17 ? 60 : 30;

        const double c0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        auto region = tickAndPaint (editor, timers, recorder, image, clockMs, grains && ! scene.silent ? frame : -1,
                                    fullRepaint, log.engineVoices);
        const double at = clockMs;
        const auto t1 = Clock::now();
        const double c1 = threadCpuSeconds();

        // Audio runs between the frames, untimed.
        playing.play (juce::jmax (0, (int) ((at - before) * sampleRate / 1000.0)));

        if (at - startMs < warmUpSeconds * 1000.0)
            continue;
        if (measuredFromMs < 0.0)
            measuredFromMs = before;
        log.wall.push_back (1000.0 * secondsBetween (t0, t1));
        log.cpu.push_back (1000.0 * (c1 - c0));
        double area = 0.0;
        region.consolidate();
        for (const auto& r : region)
            area += (double) r.getWidth() * (double) r.getHeight();
        log.area.push_back (area / windowArea);
    }
    log.simulatedMs = clockMs - measuredFromMs;
    return log;
}

/** Several runs of the same frames, each frame at its cheapest reading: a frame that is costly by
    itself is costly in every run, while a shared machine's other work hits one run at a time.
    Runs whose frames painted other areas are not comparable frame by frame: only the first counts. */
FrameLog cheapestOf (const std::vector<FrameLog>& runs, bool& comparable)
{
    FrameLog best = runs.front();
    comparable = true;
    for (size_t i = 1; i < runs.size(); ++i)
        comparable = comparable && runs[i].area == best.area;
    if (! comparable)
        return best;
    for (size_t i = 1; i < runs.size(); ++i)
        for (size_t f = 0; f < best.wall.size(); ++f)
        {
            best.wall[f] = std::min (best.wall[f], runs[i].wall[f]);
            best.cpu[f] = std::min (best.cpu[f], runs[i].cpu[f]);
        }
    return best;
}

FrameFigures measure (const testkit::EditorScene& scene, float scale, double seconds, bool fullRepaint, bool direct, int repeats,
                      bool& comparable)
{
    std::vector<FrameLog> runs;
    for (int i = 0; i < std::max (1, repeats); ++i)
        runs.push_back (run (scene, scale, seconds, fullRepaint, direct));
    const auto log = cheapestOf (runs, comparable);

    FrameFigures f;
    f.rate = log.rate;
    f.engineVoices = log.engineVoices;
    auto wall = log.wall;
    std::sort (wall.begin(), wall.end());
    f.median = wall[wall.size() / 2];
    f.p99 = wall[(size_t) ((double) (wall.size() - 1) * 0.99)];
    f.longest = wall.back();
    double cpu = 0.0, area = 0.0;
    int painted = 0;
    for (size_t i = 0; i < log.cpu.size(); ++i)
    {
        cpu += log.cpu[i];
        area += log.area[i];
        painted += log.area[i] > 0.0 ? 1 : 0;
    }
    const double frames = (double) juce::jmax ((size_t) 1, log.cpu.size());
    f.core = 100.0 * cpu / log.simulatedMs;
    f.invalidated = 100.0 * area / frames;
    f.paintedFrames = 100.0 * (double) painted / frames;
    return f;
}
} // namespace

int runEditorCost (double seconds, bool direct, bool fullRepaint, bool check, const std::string& onlyScene, int repeats)
{
    std::printf ("editor: the timers of the surface and of an open panel run at their own rates on a simulated clock;\n"
                 "after each group of ticks the %s is painted over the previous frame, children included.\n"
                 "%.0f s of frames per page after %.1f s of warm-up; the processor plays the test signal with a colour\n"
                 "sample loaded; the grain field is drawn with all 64 voices busy%s\n",
                 fullRepaint ? "whole window" : "area they invalidated", seconds, warmUpSeconds,
                 direct ? "; every item drawn on every frame (no cached layers)" : "");
    if (repeats > 1)
        std::printf ("each page is run %d times over the same frames; a frame counts at its cheapest reading\n", repeats);
    std::printf ("median / p99 / max = wall-clock time of a frame's ticks and paint; core %% = thread CPU time over\n"
                 "simulated time; painted = share of the window painted per frame; frames = share of frames painting\n");
    std::printf ("%-12s %5s %5s %9s %9s %9s %8s %9s %8s  %s\n", "page", "scale", "rate", "median ms", "p99 ms", "max ms",
                 "core %", "painted %", "frames %", "target");

    bool allMet = true;
    for (float scale : { 0.85f, 1.3f })
        for (const auto& scene : testkit::editorScenes())
        {
            if (! onlyScene.empty() && onlyScene != scene.name)
                continue;
            bool comparable = true;
            const auto f = measure (scene, scale, seconds, fullRepaint, direct, repeats, comparable);
            const auto targets = targetsFor (scene, scale);
            juce::String verdict;
            verdict << "<= " << juce::String (targets.core, 0) << " %";
            if (f.core > targets.core)
                verdict << " MISSED";
            if (scale < 1.0f && f.longest > longestFrameTarget)
                verdict << ", frame > " << juce::String (longestFrameTarget, 0) << " ms";
            allMet = allMet && ! verdict.contains ("MISSED") && ! verdict.contains ("frame >");
            std::printf ("%-12s %5.2f %5d %9.2f %9.2f %9.2f %8.2f %9.1f %8.0f  %s\n", scene.name, scale, f.rate, f.median,
                         f.p99, f.longest, f.core, f.invalidated, f.paintedFrames, verdict.toRawUTF8());
            if (! comparable)
                std::printf ("%-12s (the runs painted different areas: the first run alone is shown)\n", "");
            if (scene.page == 1 && ! scene.silent && f.engineVoices < GrainEngine::numVoices)
                std::printf ("%-12s (the engine ran up to %d voices; the rest were drawn as busy)\n", "", f.engineVoices);
            std::fflush (stdout);
        }
    std::printf ("targets: at 0.85 at most 5 %% of one core (the chop view 8 %% at its 60 Hz), at 1.30 at most 10 %%,\n"
                 "GRAINS on silence at most 1 %%, no frame over %.0f ms at 0.85: %s\n",
                 longestFrameTarget, allMet ? "all met" : "NOT all met");
    return check && ! allMet ? 2 : 0;
}
} // namespace bench
