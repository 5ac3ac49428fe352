/*
 * Turns the surface's gathered state into the texts, sizes and numbers its paint uses, without
 * drawing anything. Each function stands alone and keeps no state; non-finite inputs are replaced
 * by fixed fallbacks so drawing never receives NaN or infinity. For the centre figure,
 * figureParameters is computed once per paint, then figurePoint is evaluated for every curve and
 * point with those parameters.
 */
#include "surface/SurfacePaintChoices.h"
#include "dsp/support/Numeric.h"

#include <algorithm>
#include <cmath>

namespace surfacePaint
{
namespace
{
float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

juce::String statusText (const StatusInputs& in)
{
    // The first matching condition wins: HOLD beats everything, the chord text needs both MIDI
    // CHORD and at least one held note, then space comes before chop, and chop before the dark
    // world.
    if (in.hold)
        return "TEXTURE HELD";
    if (in.heldNotes > 0 && in.midiChord)
        return "CHORD / " + juce::String (in.heldNotes) + " NOTES";
    if (in.space)
        return "SPACE FIELD";
    if (in.chop)
        return in.cutFx ? "ZORURIDAV ACTIVE" : "ZORURIDAV READY";
    if (in.dark)
        return "RUIN IS ALIVE";
    return "READY TO QUENRA";
}

Headline headline (bool space, bool chop, bool dark)
{
    const char* first = chop ? "CUT." : space ? "SUPER" : dark ? "BREAK THE" : "RAW IN.";
    const char* second = chop ? "QUENRA." : space ? "SOUNDSCAPE" : dark ? "QUENRA." : "COLOR OUT.";
    return { first, second, dark && ! space ? 62.0f : 49.0f, chop };
}

const char* figureCaption (bool space, bool dark)
{
    return space ? "AMBER QUENRA" : dark ? "FRACTURED MATTER" : "HARMONIC MATTER";
}

const char* chopCodeName (int code)
{
    static const char* const names[] = { "RAW", "COLOR", "TAIL", "REST", "GHOST", "A / PUNCH", "B / GLASS", "C / TEAR" };
    // Any code outside 0..7, such as -1 or 8, indexes entry 0 and reads "RAW".
    return names[code >= 0 && code < 8 ? code : 0];
}

juce::String sliceText (int shownStep, int shownCode)
{
    if (shownStep < 0)
        return "RHYTHMIC MATTER";
    // The step is zero-based on input: step 2 prints as "03".
    return "SLICE  " + juce::String (shownStep + 1).paddedLeft ('0', 2) + "  /  " + chopCodeName (shownCode);
}

juce::String frameCountText (int frameCount)
{
    if (frameCount <= 0)
        return {};
    return juce::String (frameCount) + (frameCount == 1 ? " FRAME" : " FRAMES");
}

float meterDb (float level) noexcept
{
    if (! std::isfinite (level) || level <= 0.0f)
        return -60.0f;
    // Non-finite, zero and negative levels return before log10 ever sees them; 1.0 gives 0 dB, and
    // 0.001 gives the -60 floor.
    return std::max (-60.0f, 20.0f * std::log10 (level));
}

int litSegments (float level) noexcept
{
    // Maps -60..0 dB onto 0..1, and the loop lights segments while l < fraction x 24, which rounds
    // up: level 0.1 is -20 dB, fraction 2/3, limit 16, so 16 are lit; a limit of 16.2 would light
    // 17.
    const float fraction = std::clamp ((meterDb (level) + 60.0f) / 60.0f, 0.0f, 1.0f);
    const float limit = fraction * (float) meterSegments;
    int lit = 0;
    while (lit < meterSegments && (float) lit < limit)
        ++lit;
    return lit;
}

bool meterOver (float level) noexcept { return std::isfinite (level) && level > 1.0f; }

juce::String dbfsText (float level) { return juce::String (meterDb (level), 1) + " dBFS"; }

juce::String grainsHint (bool sampleSource, bool hasSample, int activeVoices)
{
    // The sample hint takes priority; the live-buffer hint shows only when no voice is active.
    if (sampleSource && ! hasSample)
        return "DROP YOUR SAMPLE. GROW A NEW WORLD.";
    if (! sampleSource && activeVoices <= 0)
        return "LIVE BUFFER  /  FEED AUDIO TO SCATTER";
    return {};
}

float grainsHintHeight (bool sampleSource) noexcept { return sampleSource ? 23.0f : 19.0f; }

const char* grainsSourceLine (bool sampleSource) noexcept
{
    return sampleSource ? "Scatter your sample into a playable, evolving texture."
                        : "Capture a moment. Scan through it. Let the grains drift.";
}

juce::String particlesText (int activeVoices) { return juce::String (std::max (0, activeVoices)) + " PARTICLES"; }

float kickWeight (int code) noexcept
{
    // Indexed by chop code; REST (3) has a negative weight, so its kick pulls the curves inward.
    static constexpr float weights[] = { 7.0f, 20.0f, 9.0f, -11.0f, 25.0f, 11.0f, 20.0f, 27.0f };
    return code >= 0 && code < 8 ? weights[code] : 0.0f;
}

FigureParameters figureParameters (const FigureInputs& in) noexcept
{
    const float c = finiteOr (in.colour, 0.0f);
    const float s = finiteOr (in.space, 0.0f);
    const float m = finiteOr (in.morph, 0.0f);
    const float env = finiteOr (in.envelope, 0.0f);
    const float reverb = finiteOr (in.reverbLevel, 0.0f);
    const float echo = finiteOr (in.echoLevel, 0.0f);

    FigureParameters f;
    f.colour = c;
    f.space = s;
    f.phase = finiteOr (in.phase, 0.0f);
    // The envelope term saturates at 0.65, reached at an envelope of about 0.36.
    f.e = std::min (env * 1.8f, 0.65f);
    // Lobes slide from C x 5 + 3 toward 6 as S rises: C 0.4 and S 0.5 give l0 5 and lobes 5.5, so
    // n is 5 and frac 0.5.
    const float l0 = c * 5.0f + 3.0f;
    f.lobes = l0 + (6.0f - l0) * s;
    f.n = (int) std::floor (f.lobes);
    f.frac = f.lobes - (float) f.n;
    f.baseRadius = c * 32.0f + 68.0f;
    f.swing = c * 18.0f + 10.0f;
    f.lobeDepth = f.e * 10.0f + c * 26.0f + 11.0f;
    // Shake vanishes at full space or zero morph.
    f.shake = finiteOr (in.fracture, 0.0f) * (1.0f - s) * m * 16.0f;
    f.washDepth = reverb * 26.0f;
    f.echoOffset = echo * 8.0f;
    f.twistRate = echo * 0.09f + 0.08f;
    f.ghostTwist = in.code == 4 ? 0.21f : 0.06f;
    f.wobble = c * 14.0f + 4.0f;
    f.verticalOffset = c * 34.0f + 12.0f;
    f.squash = 1.0f - s * 0.11f;
    f.gradientMix = finiteOr (in.prism, 0.0f) * 0.2f + 0.12f;
    // Outside the chop view flash is zero, which also makes kick zero.
    f.flash = in.chop ? finiteOr (in.flash, 0.0f) : 0.0f;
    f.kick = f.flash * kickWeight (in.code);
    return f;
}

juce::Point<float> figurePoint (const FigureParameters& f, int curve, int point) noexcept
{
    // Curve 55 lands at theta 2 pi and point 180 at t 2 pi, so the last point repeats the first
    // angle and closes each curve.
    const float theta = (float) curve / 55.0f * numeric::twoPiF;
    const float t = (float) point / 180.0f * numeric::twoPiF;
    const float c = f.colour, s = f.space;
    const float base = 0.45f * theta + 0.35f * f.phase;
    // w cross-fades the n-lobe and (n+1)-lobe cosines by frac, so a non-integer lobe count blends
    // smoothly between shapes.
    const float w = f.frac * std::cos (t * (float) (f.n + 1) + base) + (1.0f - f.frac) * std::cos (t * (float) f.n + base);
    const float r = f.swing * std::cos (theta) + f.baseRadius + f.lobeDepth * w
                    + f.shake * std::sin (1.7f * std::floor (8.0f * t + theta))
                    + s * (f.washDepth * w + f.echoOffset)
                    + f.kick * (0.65f * std::cos (4.0f * t + theta) + 0.35f);
    const float phi = t + 0.24f * c * std::sin (2.0f * t + theta) + s * f.twistRate * (theta - juce::MathConstants<float>::pi)
                      + f.flash * f.ghostTwist * std::sin (t + theta);
    // The figure is centred at (666, 334) in surface units; y is scaled by squash.
    const float x = 666.0f + r * std::cos (phi);
    const float y = 334.0f + f.squash * (0.96f * r * std::sin (phi)
                                         + 0.65f * (f.wobble * std::sin (3.0f * t + theta) + f.verticalOffset * std::sin (theta)));
    return { x, y };
}

float wavePeak (const float* minima, const float* maxima, int count) noexcept
{
    // Starting at 0.15 keeps a quiet or empty wave from being scaled up without limit; a count of
    // 0 returns 0.15.
    float peak = 0.15f;
    for (int i = 0; i < count; ++i)
    {
        const float a = std::abs (minima[i]), b = std::abs (maxima[i]);
        if (std::isfinite (a))
            peak = std::max (peak, a);
        if (std::isfinite (b))
            peak = std::max (peak, b);
    }
    return peak;
}

double grainSourceSeconds (bool sampleSource, double sampleSeconds) noexcept
{
    if (! sampleSource)
        return 3.0;
    return std::isfinite (sampleSeconds) ? std::max (0.1, sampleSeconds) : 0.1;
}

float voiceBlockWidth (float fieldWidth, float sizeMs, double durationSeconds) noexcept
{
    const double duration = std::isfinite (durationSeconds) ? std::max (0.1, durationSeconds) : 0.1;
    // Example: a 1120-wide field, 80 ms grains and a 3 s source give 1120 x 0.08 / 3, about 29.9.
    const double w = (double) fieldWidth * ((double) sizeMs / 1000.0) / duration;
    if (! std::isfinite (w))
        return 5.0f;
    return (float) std::clamp (w, 5.0, 150.0);
}

float scanMarkerPosition (bool laneActive, float laneValue, bool grainEnabled, float scanPosition,
                          float grainPosition) noexcept
{
    // The gesture lane wins over the engine's scan, which wins over the parameter value.
    const float p = laneActive ? laneValue : grainEnabled ? scanPosition : grainPosition;
    return finiteOr (p, 0.0f);
}

float unitValue (float v) noexcept { return finiteOr (v, 0.0f); }
} // namespace surfacePaint
