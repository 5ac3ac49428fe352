#pragma once

#include <juce_graphics/juce_graphics.h>

/** The decisions the surface's paint makes from the processor's and the timer's state, kept apart
    from the drawing so they can be checked without pixels. Everything here is pure. */
namespace surfacePaint
{
//==================================================================================================
// Texts of the main page

/** What the status line at the top right is answering from. */
struct StatusInputs
{
    bool hold = false;        // HOLD toggle
    bool midiChord = false;   // MIDI CHORD toggle
    int heldNotes = 0;        // processor's held note count
    bool space = false;       // space view shown
    bool chop = false;        // chop view shown
    bool cutFx = false;       // CUT FX toggle
    bool dark = false;        // the look's dark world
};

juce::String statusText (const StatusInputs& in);

struct Headline
{
    const char* first;
    const char* second;
    float secondHeight;      // font height of line 2
    bool secondInHighlight;  // line 2 in highlight (chop view), else accent
};

Headline headline (bool space, bool chop, bool dark);

/** "AMBER QUENRA", "FRACTURED MATTER" or "HARMONIC MATTER" above the figure (not in the chop view). */
const char* figureCaption (bool space, bool dark);

/** Name of a chop step code 0..7 ("RAW" .. "C / TEAR"); an unknown code reads as "RAW". */
const char* chopCodeName (int code);

/** The chop view's slice line: "RHYTHMIC MATTER" with no running step, else "SLICE  03  /  TAIL". */
juce::String sliceText (int shownStep, int shownCode);

/** "1 FRAME", "3 FRAMES"; empty for no frames. */
juce::String frameCountText (int frameCount);

//==================================================================================================
// Meters

constexpr int meterSegments = 24;

/** Level in dB, at least -60; a level at or below zero or not finite reads -60. */
float meterDb (float level) noexcept;

/** Number of lit segments (segment l is lit while l < fraction x 24). */
int litSegments (float level) noexcept;

/** The level is clipping (above 1.0): lit segments turn accent. Not finite counts as silence. */
bool meterOver (float level) noexcept;

/** The space view's output readout: "-60.0 dBFS". */
juce::String dbfsText (float level);

//==================================================================================================
// GRAINS page

/** The hint over the grain field, or empty when none applies. */
juce::String grainsHint (bool sampleSource, bool hasSample, int activeVoices);

/** Font height of that hint (the sample hint is larger). */
float grainsHintHeight (bool sampleSource) noexcept;

/** The line under "Shape time.", depending on the source. */
const char* grainsSourceLine (bool sampleSource) noexcept;

juce::String particlesText (int activeVoices);

//==================================================================================================
// Figure

struct FigureInputs
{
    float colour = 0.0f;      // C, smoothed COLOR
    float space = 0.0f;       // S, smoothed space-view amount
    float morph = 0.0f;       // M, smoothed morph
    float envelope = 0.0f;    // E, smoothed input envelope
    float phase = 0.0f;       // P, animation phase
    float prism = 0.0f;       // PRISM knob value
    float fracture = 0.0f;    // FRACTURE knob value
    float reverbLevel = 0.0f; // space knob 0
    float echoLevel = 0.0f;   // space knob 1
    bool chop = false;        // chop view shown
    float flash = 0.0f;       // smoothed chop flash
    int code = 1;             // code of the shown chop step
};

/** The per-paint quantities of the centre figure. Non-finite inputs count as 0. */
struct FigureParameters
{
    float e = 0.0f;
    float lobes = 3.0f;
    int n = 3;
    float frac = 0.0f;
    float baseRadius = 68.0f;
    float swing = 10.0f;
    float lobeDepth = 11.0f;
    float shake = 0.0f;
    float washDepth = 0.0f;
    float echoOffset = 0.0f;
    float twistRate = 0.08f;
    float ghostTwist = 0.06f;
    float wobble = 4.0f;
    float verticalOffset = 12.0f;
    float squash = 1.0f;
    float gradientMix = 0.12f;
    float flash = 0.0f;  // F: the chop flash in the chop view, else 0
    float kick = 0.0f;   // K = F x the code's kick weight
    float colour = 0.0f; // C and S as used by the point formulas
    float space = 0.0f;
    float phase = 0.0f;
};

FigureParameters figureParameters (const FigureInputs& in) noexcept;

/** Kick weight of a chop code 0..7 (0 for an unknown code). */
float kickWeight (int code) noexcept;

constexpr int figureCurves = 56;
constexpr int figurePoints = 181;

/** Point k (0..180) of curve j (0..55), in surface units. */
juce::Point<float> figurePoint (const FigureParameters& f, int curve, int point) noexcept;

//==================================================================================================
// Waveform views

/** Largest absolute value over both curves, at least 0.15; non-finite values are ignored. */
float wavePeak (const float* minima, const float* maxima, int count) noexcept;

/** Source duration for the voice blocks: the sample's duration (at least 0.1 s) for the sample
    source, else the 3 s live buffer. */
double grainSourceSeconds (bool sampleSource, double sampleSeconds) noexcept;

/** Width of a voice block: width x (size ms / 1000) / duration, clamped to 5..150. */
float voiceBlockWidth (float fieldWidth, float sizeMs, double durationSeconds) noexcept;

/** Where the scan marker stands: the gesture lane's value while it plays or records, else the
    engine's scan position while the granular engine is on, else the "grainPosition" value.
    A non-finite value reads 0; finite values pass unchanged (a marker outside 0..1 lands outside
    the field, whose clip hides it). */
float scanMarkerPosition (bool laneActive, float laneValue, bool grainEnabled, float scanPosition,
                          float grainPosition) noexcept;

/** A 0..1 value made safe for drawing (non-finite reads 0). */
float unitValue (float v) noexcept;
} // namespace surfacePaint
