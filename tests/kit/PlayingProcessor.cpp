/*
 * Keeps a processor playing in a repeatable state for the editor scenes. The constructor loads a
 * generated two-second colour sample, exiting the process if it is refused, then sets the granular
 * parameters and prepares at the shared rate with blocks of 512. enter switches the view flags and
 * parameters for a scene. play then feeds either the test signal or silence, block by block,
 * advancing the transport after each block.
 */
#include "kit/PlayingProcessor.h"
#include "kit/GeneratedSample.h"

#include <cstdio>
#include <cstdlib>

namespace testkit
{
PlayingProcessor::PlayingProcessor() : proc (std::make_unique<KorvelQuenraProcessor>())
{
    if (! proc->colorSample.restoreFromBlob (generatedSampleText (2.0, 77), "generated texture"))
    {
        std::fprintf (stderr, "the generated colour sample was refused\n");
        std::exit (1);
    }
    proc->setParameterFromUi ("granEnabled", 1.0f);
    proc->setParameterFromUi ("granSource", 1.0f);
    proc->setParameterFromUi ("grainGate", 2.0f);       // drone: voices run whatever the input does
    proc->setParameterFromUi ("grainDensity", 90.0f);   // the most grains a second
    proc->setParameterFromUi ("grainSize", 400.0f);
    proc->setParameterFromUi ("layer", 0.5f);
    proc->setPlayHead (&transport);
    proc->prepareToPlay (sampleRate, 512);
}

PlayingProcessor::~PlayingProcessor()
{
    proc->releaseResources();
}

void PlayingProcessor::enter (const EditorScene& scene)
{
    proc->uiPage = scene.page;
    proc->uiSpace = scene.space;
    proc->uiChop = scene.chop;
    proc->setParameterFromUi ("morph", scene.morph);
    proc->setParameterFromUi ("spaceMode", scene.space ? 1.0f : 0.0f);
    proc->setParameterFromUi ("chopEnabled", scene.chop ? 1.0f : 0.0f);
    // The live-input scene moves the grains off the sample and sets the gate to 0. Every other
    // scene keeps the constructor's gate of 2.
    if (scene.liveGrains)
    {
        proc->setParameterFromUi ("granSource", 0.0f);
        proc->setParameterFromUi ("grainGate", 0.0f);
    }
    silent = scene.silent;
}

void PlayingProcessor::play (int samples)
{
    while (samples > 0)
    {
        // Blocks never exceed 512, the size the processor was prepared with and the buffer holds.
        // For example, 1300 samples run as 512, 512 and 276.
        const int n = juce::jmin (samples, 512);
        if (silent)
            buffer.clear();
        else
            fillBlock (signal, transport.position, buffer, n);
        // The block refers to the buffer's two channels at length n, so the processor sees exactly
        // n samples even when n is below 512.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        proc->processBlock (block, midi);
        midi.clear();
        transport.advance (n);
        samples -= n;
    }
}
} // namespace testkit
