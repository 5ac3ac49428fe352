// Pictures of the editor without a display: one PNG per page and view, at a chosen scale, over a
// processor that plays the benchmark signal with a colour sample loaded.
//
//   korvel_screenshots [--scale S] [--out DIR] [--only NAME]
//
// NAME is one of color, grains, space, chop, ruin, library, wavetable.

#include "kit/PlayingProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
struct Options
{
    float scale = 0.85f;
    juce::File out = juce::File::getCurrentWorkingDirectory();
    juce::String only;
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc)
            o.scale = (float) std::atof (argv[++i]);
        else if (a == "--out" && i + 1 < argc)
            o.out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            o.only = argv[++i];
        else
            return false;
    }
    return true;
}

bool write (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: korvel_screenshots [--scale S] [--out DIR] [--only NAME]\n");
        return 1;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    if (! options.out.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", options.out.getFullPathName().toRawUTF8());
        return 1;
    }

    int written = 0;
    for (const auto& scene : testkit::editorScenes())
    {
        if (options.only.isNotEmpty() && options.only != scene.name)
            continue;
        testkit::PlayingProcessor playing;
        playing.enter (scene);
        playing.play (48000);

        // The library's time steps with the ticks, so its opening animation has finished by the picture.
        double clockMs = 1000.0;
        KorvelQuenraEditor editor (playing.processor());
        editor.surface.library.clock = [&clockMs] { return clockMs; };
        editor.applyScale (options.scale, false);
        testkit::openPanel (editor, scene);
        // A second of ticks with the audio running, so meters, envelope and grains settle.
        for (int i = 0; i < 30; ++i)
        {
            playing.play (1600);
            clockMs += 1000.0 / 30.0;
            editor.surface.timerCallback();
            if (editor.surface.library.isVisible())
                editor.surface.library.timerCallback();
            if (editor.surface.waveEditor.isVisible())
                editor.surface.waveEditor.timerCallback();
        }
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        const auto file = options.out.getChildFile (juce::String (scene.name) + "-page.png");
        if (! write (image, file))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("%s (%d x %d)\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
        ++written;
    }
    if (written == 0)
    {
        std::fprintf (stderr, "no page is called %s\n", options.only.toRawUTF8());
        return 1;
    }
    return 0;
}
