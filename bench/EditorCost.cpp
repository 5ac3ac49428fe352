// Cost of an open editor: per frame one timer tick of the surface and a full repaint of the editor
// with all its children into an image, over a processor that plays the test signal with a colour
// sample loaded and the grain field busy. Audio between frames is not timed.

#include "EditorCost.h"
#include "EditorScenes.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench
{
namespace
{
constexpr double frameTarget = 3.3;        // ms: 10 % of one core at 30 Hz
constexpr double coreTarget = 10.0;        // % of one core at 30 Hz, scale 0.85
constexpr double longestFrameTarget = 12.0; // ms
constexpr int warmUpFrames = 15;

struct FrameFigures
{
    double median = 0.0, p99 = 0.0, longest = 0.0;  // ms, wall clock
    double meanCpu = 0.0;                           // ms of thread CPU time
    double best = 0.0;                              // ms, the fastest frame: the cost without preemption
    double tick = 0.0;                              // median of the tick alone
    double own = 0.0, figure = 0.0;                 // fastest: the surface's own paint alone, the figure alone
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

FrameFigures measure (const EditorScene& scene, float scale, double seconds, bool direct)
{
    PlayingProcessor playing;
    playing.enter (scene);
    playing.play (24000);

    KorvelQuenraEditor editor (playing.processor());
    editor.applyScale (scale, false);
    openPanel (editor, scene);
    editor.surface.painter.useLayers = ! direct;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    FrameFigures f;
    const bool grains = scene.page == 1 && ! scene.space && ! scene.chop;
    const int frames = warmUpFrames + (int) (seconds * 30.0);
    std::vector<double> wall, ticks, own, figure;
    double cpu = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        f.rate = editor.surface.getTimerInterval() <= 17 ? 60 : 30;
        playing.play ((int) (sampleRate / f.rate));

        const double c0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        editor.surface.timerCallback();
        const auto tt = Clock::now();
        if (grains)
        {
            f.engineVoices = juce::jmax (f.engineVoices, (int) editor.surface.grainSnap.activeVoices);
            fillVoices (editor.surface.grainSnap, i);
        }
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
        }
        const auto t1 = Clock::now();
        const double c1 = threadCpuSeconds();
        if (i < warmUpFrames)
            continue;
        wall.push_back (1000.0 * secondsBetween (t0, t1));
        ticks.push_back (1000.0 * secondsBetween (t0, tt));
        cpu += 1000.0 * (c1 - c0);

        // The surface's own paint alone, outside the frame's figures.
        const auto o0 = Clock::now();
        {
            juce::Graphics g (image);
            g.addTransform (editor.surface.getTransform());
            editor.surface.paint (g);
        }
        own.push_back (1000.0 * secondsBetween (o0, Clock::now()));
        if (! grains)
        {
            const auto f0 = Clock::now();
            juce::Graphics g (image);
            g.addTransform (editor.surface.getTransform());
            editor.surface.paintFigure (g);
            figure.push_back (1000.0 * secondsBetween (f0, Clock::now()));
        }
    }
    std::sort (wall.begin(), wall.end());
    std::sort (ticks.begin(), ticks.end());
    std::sort (own.begin(), own.end());
    f.best = wall.front();
    f.tick = ticks[ticks.size() / 2];
    f.own = *std::min_element (own.begin(), own.end());
    f.figure = figure.empty() ? 0.0 : *std::min_element (figure.begin(), figure.end());
    f.median = wall[wall.size() / 2];
    f.p99 = wall[(size_t) ((double) (wall.size() - 1) * 0.99)];
    f.longest = wall.back();
    f.meanCpu = cpu / (double) wall.size();
    return f;
}
} // namespace

int runEditorCost (double seconds, bool direct, bool check)
{
    std::printf ("editor: one timer tick + a full repaint of the editor and its children into an image per frame,\n"
                 "%.0f s of frames per page after %d warm-up frames; the processor plays the test signal with a colour\n"
                 "sample loaded; the grain field is drawn with all 64 voices busy%s\n",
                 seconds, warmUpFrames, direct ? "; every item drawn on every frame (no cached layers)" : "");
    std::printf ("median / p99 / max = wall-clock frame time; cpu = mean thread CPU time of a frame; core %% = cpu x rate\n");
    std::printf ("best = fastest frame; tick = median of the tick alone; own, figure = fastest paint of the surface's\n"
                 "own drawing alone (no children) and of the centre figure alone (guide, dots, 56 curves)\n");
    std::printf ("%-10s %5s %5s %9s %9s %9s %9s %9s %9s %9s %7s %7s %7s  %s\n", "page", "scale", "rate", "median ms", "p99 ms",
                 "max ms", "best ms", "cpu ms", "core %", "at 30 Hz", "tick", "own", "figure", "targets (scale 0.85)");

    bool allMet = true;
    for (float scale : { 0.85f, 1.3f })
        for (const auto& scene : editorScenes())
        {
            const auto f = measure (scene, scale, seconds, direct);
            const double core = f.meanCpu * f.rate / 10.0;
            const double core30 = f.meanCpu * 30.0 / 10.0;
            juce::String verdict;
            if (scale < 1.0f)
            {
                if (core30 > coreTarget)
                    verdict << "core>target ";
                if (f.longest > longestFrameTarget)
                    verdict << "frame>12ms";
                allMet = allMet && verdict.isEmpty();
            }
            std::printf ("%-10s %5.2f %5d %9.2f %9.2f %9.2f %9.2f %9.2f %9.1f %9.1f %7.2f %7.2f %7.2f  %s\n", scene.name, scale,
                         f.rate, f.median, f.p99, f.longest, f.best, f.meanCpu, core, core30, f.tick, f.own, f.figure,
                         verdict.toRawUTF8());
            if (scene.page == 1 && f.engineVoices < GrainEngine::numVoices)
                std::printf ("%-10s (the engine ran up to %d voices; the rest were drawn as busy)\n", "", f.engineVoices);
            std::fflush (stdout);
        }
    std::printf ("targets at scale 0.85: at most %.0f %% of one core at 30 Hz (%.1f ms a frame), no frame over %.0f ms: %s\n",
                 coreTarget, frameTarget, longestFrameTarget, allMet ? "all met" : "NOT all met");
    return check && ! allMet ? 2 : 0;
}
} // namespace bench
