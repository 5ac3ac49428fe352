#pragma once

#include "GestureRecorder.h"
#include "dsp/GrainEngine.h"
#include "QuenraLook.h"
#include "samples/SampleStore.h"
#include "surface/SurfacePaintChoices.h"

#include <functional>

/** Everything one paint of the surface reads, gathered once at the start of the call. The
    surface fills it from its own members and the processor; the painter only reads it, so a
    paint never waits on the processor and can be driven without a surface. */
struct SurfaceFrame
{
    QuenraPalette palette = quenraPalette;
    bool dark = false;           // the look's dark world
    bool space = false;          // space view shown
    bool chop = false;           // chop view shown
    bool grains = false;         // GRAINS page shown

    surfacePaint::StatusInputs status;

    float inputMeter = 0.0f;
    float outputMeter = 0.0f;

    int frameCount = 0;                   // frames of the shown colour wave
    const float* colorCycle = nullptr;    // 1024 samples of the shown colour wave

    int chopStep = -1;
    int chopCode = 1;

    surfacePaint::FigureInputs figure;
    // The points of every curve for `figure` when already built (curve after curve, 181 each, in
    // surface units), else null: the renderer builds them.
    const float* figureXs = nullptr;
    const float* figureYs = nullptr;

    const prism::SampleStore::Snapshot* sample = nullptr;
    const GrainEngine::DisplaySnapshot* grainDisplay = nullptr;

    bool sampleSource = false;   // raw "granSource" > 0.5
    bool grainEnabled = false;   // raw "granEnabled" > 0.5
    float grainPosition = 0.0f;  // raw "grainPosition"
    float spaceStart = 0.0f;     // raw "spaceStart"
    float layerPosition = 0.0f;  // raw "layerPosition"
    float grainSizeMs = 80.0f;   // SIZE knob value

    GestureRecorder::LaneStatus lane0, lane1;

    /** Colour of a chop step code; the rhythm editor's table. */
    juce::Colour (*codeColour) (int code) = nullptr;
};
