#include "dsp/ColorEcho.h"
#include "dsp/support/Numeric.h"
#include "dsp/support/RepeatedSteps.h"
#include "dsp/support/SampleRate.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double ringSeconds = 1.5;
constexpr double headSeconds = 0.045;
constexpr double tapSeconds = 0.22;
constexpr float tapGain[ColorEcho::numTaps] = { 0.72f, 0.49f, 0.34f, 0.23f };
constexpr float materialScales[4] = { 1.0f, 0.58f, 1.45f, 0.8f };

// Ascend ratios outside this range would only alias; the voicing stays within one octave.
constexpr float minRatio = 0.25f, maxRatio = 4.0f;

using numeric::wrapUnit;

// Smoothstep of a triangle: 0 at both ends of a sweep, 1 in its middle.
float window (double triangle) noexcept
{
    const auto j = (float) triangle;
    return (3.0f - 2.0f * j) * j * j;
}
} // namespace

ColorEcho::ColorEcho() noexcept
{
    amount.setCurrentAndTargetValue (0.0f);
    ascendWeight.setCurrentAndTargetValue (1.0f);
    patinaWeight.setCurrentAndTargetValue (0.0f);
    shatterWeight.setCurrentAndTargetValue (0.0f);
    for (int i = 0; i < numTaps; ++i)
    {
        ascendRatio[i].setCurrentAndTargetValue (1.0f);
        toneCoeff[i].setCurrentAndTargetValue (toneTarget (i));
    }
    setRampLengths();
}

void ColorEcho::setRampLengths() noexcept
{
    // reset (steps) also snaps each ramp to its target.
    const auto steps = [this] (double seconds) { return (int) std::floor (sampleRate * seconds); };
    amount.reset (steps (0.025));
    for (auto& c : toneCoeff)
        c.reset (steps (0.025));
    ascendWeight.reset (steps (0.035));
    patinaWeight.reset (steps (0.035));
    shatterWeight.reset (steps (0.035));
    for (auto& r : ascendRatio)
        r.reset (steps (0.04));
}

void ColorEcho::prepare (double newRate)
{
    newRate = sanitisedSampleRate (newRate);

    sampleRate = newRate;
    headSpan = headSeconds * sampleRate;
    ringSize = (size_t) std::floor (sampleRate * ringSeconds) + 4;
    ring.assign (2 * ringSize, Frame {});
    longestRead = (double) (ringSize - 2);
    for (int i = 0; i < numTaps; ++i)
    {
        tapDelay[i] = tapSeconds * sampleRate * (i + 1);
        shatterRate[i] = (13.0 * i + 9.0) / sampleRate;
        shatterDepth[i] = (0.008 + 0.009 * i) * sampleRate;
        shatterWidthInverse[i] = 1.0 / (1.0 - 0.19 * i);
        headRatio[i] = 0.0f;
    }
    setRampLengths();

    // Tone targets set before this rate was known belong to the old rate.
    for (int i = 0; i < numTaps; ++i)
        toneCoeff[i].setCurrentAndTargetValue (toneTarget (i));
    toneTargetsSet = true;

    reset();
    updateSilentLevel();
}

void ColorEcho::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), Frame {});
    zeroWrites = ringSize;
    writeIndex = 0;
    counter = 0;
    for (int i = 0; i < numTaps; ++i)
    {
        headPhase[i] = 0.0;
        patinaState[i][0] = patinaState[i][1] = 0.0f;
    }
}

float ColorEcho::toneTarget (int tap) const noexcept
{
    const double corner = (620.0 * tap * tap + 750.0) * materialScale;
    return (float) (1.0 - std::exp (-numeric::twoPi * corner / sampleRate));
}

void ColorEcho::setParameters (float newAmount, int style, int material) noexcept
{
    amount.setTargetValue (std::isfinite (newAmount) ? std::clamp (newAmount, 0.0f, 1.0f) : 0.0f);

    ascendWeight.setTargetValue (style == ascend ? 1.0f : 0.0f);
    patinaWeight.setTargetValue (style == patina ? 1.0f : 0.0f);
    shatterWeight.setTargetValue (style == shatter ? 1.0f : 0.0f);

    // The same material gives the same targets, and a target equal to the current one leaves a
    // running ramp alone: only a new material needs the corners again.
    const float scale = materialScales[std::clamp (material, 0, 3)];
    if (scale != materialScale || ! toneTargetsSet)
    {
        materialScale = scale;
        toneTargetsSet = true;
        for (int i = 0; i < numTaps; ++i)
            toneCoeff[i].setTargetValue (toneTarget (i));
    }
    updateSilentLevel();
}

void ColorEcho::setVoiceRatios (const float (&ratios)[numTaps]) noexcept
{
    for (int i = 0; i < numTaps; ++i)
    {
        const float r = ratios[i];
        ascendRatio[i].setTargetValue (std::isfinite (r) && r > 0.0f ? std::clamp (r, minRatio, maxRatio) : 1.0f);
    }
    updateSilentLevel();
}

ColorEcho::Frame ColorEcho::read (double delay) const noexcept
{
    // Every caller stays far inside the ring; the clamp only guards the index arithmetic.
    delay = std::clamp (delay, 0.0, longestRead);
    const auto k = (uint64_t) (int64_t) delay;  // in range, so the signed conversion is exact
    const auto f = (float) (delay - (double) k);
    const Frame& a = ring[writeIndex + ringSize - k];  // k <= ringSize - 2: both inside
    const Frame& b = ring[writeIndex + ringSize - k - 1];
    return { a.left + (b.left - a.left) * f, a.right + (b.right - a.right) * f };
}

bool ColorEcho::rampsSettled() const noexcept
{
    if (amount.isSmoothing() || ascendWeight.isSmoothing() || patinaWeight.isSmoothing() || shatterWeight.isSmoothing())
        return false;
    for (int i = 0; i < numTaps; ++i)
        if (ascendRatio[i].isSmoothing() || toneCoeff[i].isSmoothing())
            return false;
    return true;
}

bool ColorEcho::patinaClear() const noexcept
{
    for (const auto& s : patinaState)
        if (s[0] != 0.0f || s[1] != 0.0f)
            return false;
    return true;
}

void ColorEcho::skipSilence (int numSamples) noexcept
{
    if (numSamples <= 0 || ring.empty())
        return;

    // Only the Ascend heads move with a silent ring, and only while the echo sounds and a
    // ratio differs from 1. They step as process steps them, so the rounding is the same.
    if (amount.getCurrentValue() > 0.0f && ascendWeight.getCurrentValue() > 0.0f)
    {
        for (int i = 0; i < numTaps; ++i)
        {
            const double step = (1.0 - (double) ascendRatio[i].getCurrentValue()) / headSpan;
            if (step == 0.0)
                continue;
            headPhase[i] = repeatedSteps::addWrapped (headPhase[i], step, numSamples, wrapUnit);
        }
    }

    counter += (uint64_t) numSamples;
    writeIndex = (writeIndex + (uint64_t) numSamples) % ringSize;
}

// Ascend: two heads half a span apart sweep through the delay at the playback ratio, each faded
// out where it jumps back. At ratio 1 the shifted pair is weighted by an exact 0 and the heads
// stand still, so it is not read.
inline ColorEcho::Frame ColorEcho::ascendTap (int i, const Frame& tap, double delay, float ratio) noexcept
{
    const float Y = std::min (1.0f, 24.0f * std::abs (ratio - 1.0f));
    if (Y <= 0.0f)
        return tap;

    const double P = headPhase[i];
    const double P2 = P < 0.5 ? P + 0.5 : P - 0.5;
    const float K = window (1.0 - std::abs (2.0 * P - 1.0));
    const Frame A = read (delay + headSpan * P);
    const Frame B = read (delay + headSpan * P2);
    const float shiftedLeft = K * A.left + (1.0f - K) * B.left;
    const float shiftedRight = K * A.right + (1.0f - K) * B.right;
    Frame up;
    up.left = tap.left + (shiftedLeft - tap.left) * Y;
    up.right = tap.right + (shiftedRight - tap.right) * Y;
    if (ratio != headRatio[i]) // the ratio moves only while its ramp runs
    {
        headRatio[i] = ratio;
        headStep[i] = (1.0 - (double) ratio) / headSpan;
    }
    headPhase[i] = wrapUnit (P + headStep[i]);
    return up;
}

// Patina: a one-pole low-pass with part of the remaining highs added back. The filter runs
// whatever the style, so a change to Patina finds it current; it adds only with weight.
inline void ColorEcho::patinaTap (int i, const Frame& tap, float coefficient, float weight, Frame& mix) noexcept
{
    float* state = patinaState[i];
    numeric::follow (state[0], tap.left, coefficient);
    numeric::follow (state[1], tap.right, coefficient);
    if (weight > 0.0f)
    {
        const float brightness = 0.1f + 0.4f * (float) i;
        mix.left += (state[0] + (tap.left - state[0]) * brightness) * weight;
        mix.right += (state[1] + (tap.right - state[1]) * brightness) * weight;
    }
}

// Shatter: windowed sweeps of a short extra delay; successive sweeps favour alternate sides. The
// counter's sweep position is H = rate x counter; H >= 0, so its integer part gives both the
// phase and which sweep (odd or even) this is. Tap 0 passes as it is.
inline ColorEcho::Frame ColorEcho::shatterTap (int i, const Frame& tap, double delay) const noexcept
{
    if (i == 0)
        return tap;
    const double H = (double) counter * shatterRate[i];
    const auto whole = (int64_t) H;
    const double p = H - (double) whole;
    const float K = window (std::max (0.0, 1.0 - std::abs (2.0 * p - 1.0) * shatterWidthInverse[i]));
    const bool even = (whole & 1) == 0;
    const Frame source = read (delay + shatterDepth[i] * p);
    Frame broken;
    broken.left = source.left * K * (even ? 1.45f : 0.4f);
    broken.right = source.right * K * (even ? 0.4f : 1.45f);
    return broken;
}

std::pair<float, float> ColorEcho::processSample (float inLeft, float inRight) noexcept
{
    if (ring.empty())
        return { 0.0f, 0.0f };

    if (allowShortcuts && inLeft == 0.0f && inRight == 0.0f && isAtRest())
    {
        skipSilence (1);
        return { 0.0f, 0.0f };
    }

    const float a = amount.getNextValue();
    const float wA = ascendWeight.getNextValue();
    const float wP = patinaWeight.getNextValue();
    const float wS = shatterWeight.getNextValue();

    write (inLeft, inRight);
    float outLeft = 0.0f, outRight = 0.0f;

    for (int i = 0; i < numTaps; ++i)
    {
        const float r = ascendRatio[i].getNextValue();
        const float c = toneCoeff[i].getNextValue();

        if (a <= 0.0f)
        {
            patinaState[i][0] = patinaState[i][1] = 0.0f;
            continue;
        }

        const double D = tapDelay[i];
        const Frame tap = read (D);

        const Frame up = wA > 0.0f ? ascendTap (i, tap, D, r) : Frame {};
        Frame mix { up.left * wA, up.right * wA };
        patinaTap (i, tap, c, wP, mix);
        if (wS > 0.0f)
        {
            const Frame broken = shatterTap (i, tap, D);
            mix.left += broken.left * wS;
            mix.right += broken.right * wS;
        }

        outLeft += mix.left * tapGain[i];
        outRight += mix.right * tapGain[i];
    }

    ++counter;
    writeIndex = writeIndex + 1 == ringSize ? 0 : writeIndex + 1;
    if (a == 0.0f)
        updateSilentLevel();
    return { outLeft * a, outRight * a };
}
