// Cost of the centre figure's curves alone: the framework path (stroke outline, edge table,
// gradient fill) against the direct renderer, on the same image, with the animation phase and the
// input envelope moving from frame to frame as they do while sound plays.
// KORVEL_FIGURE_DIRECT_ONLY=1 times the direct renderer alone (the framework's column reads 1 ms);
// KORVEL_FIGURE_QUICK=1 keeps the COLOR view only: both shorten a run when trying a change.

#include "FigureCost.h"
#include "BenchSupport.h"
#include "surface/SurfaceFigure.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <vector>

namespace bench
{
namespace
{
constexpr int framesPerRun = 300;

struct FigureScene
{
    const char* name;
    SurfaceFrame frame;
};

std::vector<FigureScene> figureScenes()
{
    std::vector<FigureScene> scenes;
    {
        SurfaceFrame f;
        f.figure.colour = 0.94f;
        scenes.push_back ({ "COLOR", f });
    }
    {
        SurfaceFrame f;
        f.palette = ruinPalette;
        f.dark = true;
        f.figure.colour = 0.6f;
        f.figure.morph = 1.0f;
        f.figure.fracture = 0.8f;
        scenes.push_back ({ "Ruin", f });
    }
    {
        SurfaceFrame f;
        f.palette = spacePalette;
        f.space = f.status.space = true;
        f.figure.colour = 0.5f;
        f.figure.space = 1.0f;
        f.figure.reverbLevel = 0.6f;
        f.figure.echoLevel = 0.4f;
        scenes.push_back ({ "SPACE", f });
    }
    {
        SurfaceFrame f;
        f.palette = chopPalette;
        f.chop = f.status.chop = true;
        f.figure.chop = true;
        f.figure.colour = 0.94f;
        f.figure.code = 5;
        f.chopCode = 5;
        scenes.push_back ({ "CHOP", f });
    }
    return scenes;
}

/** Moves the animation on by one frame: the phase, a breathing envelope, a decaying chop flash. */
void advance (SurfaceFrame& frame, int n)
{
    frame.figure.phase = 0.05f * (float) n;
    frame.figure.envelope = 0.15f + 0.15f * std::sin (0.3f * (float) n);
    if (frame.chop)
        frame.figure.flash = std::pow (0.8f, (float) (n % 8));
}

struct Timing
{
    double median = 0.0, fastest = 0.0;  // ms
};

Timing summarise (std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms.front() };
}

template <typename Draw>
Timing timeFrames (juce::Image& image, SurfaceFrame frame, Draw&& draw)
{
    std::vector<double> ms;
    ms.reserve (framesPerRun);
    for (int n = -20; n < framesPerRun; ++n)
    {
        advance (frame, n);
        image.clear (image.getBounds(), frame.palette.paper);
        const auto t0 = Clock::now();
        draw (frame);
        const auto t1 = Clock::now();
        if (n >= 0)
            ms.push_back (1000.0 * secondsBetween (t0, t1));
    }
    return summarise (ms);
}
} // namespace

int runFigureCost()
{
    std::printf ("centre figure, 56 curves, %d frames per run on an ARGB image of the editor's size; ms per frame\n", framesPerRun);
    std::printf ("%-6s %-6s %16s %16s %8s\n", "scale", "view", "framework med/min", "direct med/min", "speed-up");
    SurfaceFigure figure;
    for (float scale : { 0.7f, 0.85f, 1.3f })
    {
        juce::Image image (juce::Image::ARGB, (int) std::ceil (1180.0f * scale), (int) std::ceil (892.0f * scale), true);
        const auto toPixels = juce::AffineTransform::scale (scale);
        for (const auto& scene : figureScenes())
        {
            if (std::getenv ("KORVEL_FIGURE_QUICK") != nullptr && std::string (scene.name) != "COLOR")
                continue;
            const bool directOnly = std::getenv ("KORVEL_FIGURE_DIRECT_ONLY") != nullptr;
            const auto framework = directOnly ? Timing { 1.0, 1.0 } : timeFrames (image, scene.frame, [&] (const SurfaceFrame& f)
            {
                juce::Graphics g (image);
                g.addTransform (toPixels);
                figure.paintCurves (g, f);
            });
            const auto direct = timeFrames (image, scene.frame, [&] (const SurfaceFrame& f)
            {
                juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
                figure.renderCurves (pixels, toPixels, f);
            });
            std::printf ("%-6.2f %-6s %8.3f /%6.3f %8.3f /%6.3f %7.1fx\n", scale, scene.name, framework.median, framework.fastest,
                         direct.median, direct.fastest, framework.median / direct.median);
            std::fflush (stdout);
        }
    }
    return 0;
}
} // namespace bench
