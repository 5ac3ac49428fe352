#include "dsp/SpaceField.h"
#include "dsp/support/Numeric.h"
#include "dsp/support/RepeatedSteps.h"
#include "dsp/support/SampleRate.h"

#include "dsp/support/FastMath.h"
#include <cmath>

namespace
{
struct Room
{
    float roomSize, damping, width;
};

constexpr Room rooms[SpaceField::numRooms] = {
    { 0.30f, 0.68f, 0.55f },  // Room
    { 0.72f, 0.39f, 1.0f },   // Hall
    { 0.56f, 0.13f, 1.0f },   // Plate
    { 0.96f, 0.52f, 1.0f },   // Abyss
    { 0.88f, 0.73f, 1.0f },   // Afterquenra
    { 0.93f, 0.32f, 1.0f },   // Shimmer
};

constexpr int afterquenraRoom = 4;
constexpr int shimmerRoom = 5;

/** Below this, with the input silent, a line sample is written as exact zero: -140 dB, under the
    last bit of 24-bit audio. The feedback loop alone would take minutes to fall from full scale
    to the float floor at the longest feedback; from here the tail ends with the line. */
constexpr float lineFloor = 1.0e-7f;

using numeric::wrapUnit;
} // namespace

//==============================================================================
SpaceField::Reverb::Reverb()
{
    setParameters (juce::Reverb::Parameters());
    setSampleRate (44100.0);
}

void SpaceField::Reverb::setSampleRate (double sampleRate)
{
    static constexpr short combTunings[numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };  // at 44.1 kHz
    static constexpr short allPassTunings[numAllPasses] = { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;
    const int intSampleRate = (int) sampleRate;
    // At least one sample, where the framework's buffer of length 0 would divide by zero.
    const auto lengthOf = [intSampleRate] (int tuning) { return (std::uint32_t) juce::jmax (1, (intSampleRate * tuning) / 44100); };

    std::uint32_t longestComb = 1, longestAllPass = 1;
    for (int side = 0; side < 2; ++side)
    {
        for (int i = 0; i < numCombs; ++i)
        {
            auto& n = combLength[side * numCombs + i];
            n = lengthOf (combTunings[i] + side * stereoSpread);
            longestComb = juce::jmax (longestComb, n);
        }
        for (int i = 0; i < numAllPasses; ++i)
        {
            auto& n = allPassLength[i * 2 + side];
            n = lengthOf (allPassTunings[i] + side * stereoSpread);
            longestAllPass = juce::jmax (longestAllPass, n);
        }
    }

    // A line of length n reads what was written n samples ago, so a ring of n frames or more
    // serves it.
    combMask = juce::nextPowerOfTwo ((int) longestComb) - 1u;
    allPassMask = juce::nextPowerOfTwo ((int) longestAllPass) - 1u;
    combRing.assign ((size_t) (combMask + 1) * numCombLines, 0.0f);
    allPassRing.assign ((size_t) (allPassMask + 1) * numAllPassLines, 0.0f);
    position = 0;
    std::fill (std::begin (combLast), std::end (combLast), 0.0f);

    constexpr double smoothTime = 0.01;
    for (auto* r : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        r->reset (sampleRate, smoothTime);
}

void SpaceField::Reverb::setParameters (const juce::Reverb::Parameters& p) noexcept
{
    constexpr float wetScaleFactor = 3.0f, dryScaleFactor = 2.0f;
    const float wet = p.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (p.dryLevel * dryScaleFactor);
    wetGain1.setTargetValue (0.5f * wet * (1.0f + p.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - p.width));

    const bool frozen = p.freezeMode >= 0.5f;
    gain = frozen ? 0.0f : 0.015f;
    constexpr float roomScaleFactor = 0.28f, roomOffset = 0.7f, dampScaleFactor = 0.4f;
    damping.setTargetValue (frozen ? 0.0f : p.damping * dampScaleFactor);
    feedback.setTargetValue (frozen ? 1.0f : p.roomSize * roomScaleFactor + roomOffset);
}

void SpaceField::Reverb::reset() noexcept
{
    std::fill (combRing.begin(), combRing.end(), 0.0f);
    std::fill (allPassRing.begin(), allPassRing.end(), 0.0f);
    std::fill (std::begin (combLast), std::end (combLast), 0.0f);
}

void SpaceField::Reverb::processStereo (float& left, float& right) noexcept
{
    const float input = (left + right) * gain;
    const float damp = damping.getNextValue();
    const float feedbck = feedback.getNextValue();
    const float keep = 1.0f - damp;

    // The sixteen combs as one vector loop: read what each wrote its length ago, filter, write
    // the new frame.
    float output[numCombLines];
    for (int k = 0; k < numCombLines; ++k)
        output[k] = combRing[(size_t) ((position - combLength[k]) & combMask) * numCombLines + (size_t) k];
    float* frame = combRing.data() + (size_t) (position & combMask) * numCombLines;
    for (int k = 0; k < numCombLines; ++k)
    {
        float last = (output[k] * keep) + (combLast[k] * damp);
        JUCE_UNDENORMALISE (last);
        combLast[k] = last;
        float temp = input + (last * feedbck);
        JUCE_UNDENORMALISE (temp);
        frame[k] = temp;
    }

    // Summed in the framework's order, from 0.
    float out[2] = { 0.0f, 0.0f };
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < numCombs; ++i)
            out[side] += output[side * numCombs + i];

    float* allPassFrame = allPassRing.data() + (size_t) (position & allPassMask) * numAllPassLines;
    for (int i = 0; i < numAllPasses; ++i)  // in series
    {
        for (int side = 0; side < 2; ++side)
        {
            const int k = i * 2 + side;
            const float bufferedValue = allPassRing[(size_t) ((position - allPassLength[k]) & allPassMask) * numAllPassLines + (size_t) k];
            float temp = out[side] + (bufferedValue * 0.5f);
            JUCE_UNDENORMALISE (temp);
            allPassFrame[k] = temp;
            out[side] = bufferedValue - out[side];
        }
    }
    ++position;

    const float dry = dryGain.getNextValue();
    const float wet1 = wetGain1.getNextValue();
    const float wet2 = wetGain2.getNextValue();
    const float l = left, r = right;
    left = out[0] * wet1 + out[1] * wet2 + l * dry;
    right = out[1] * wet1 + out[0] * wet2 + r * dry;
}

//==============================================================================
SpaceField::SpaceField()
{
    toneTape = (float) (1.0 - std::exp (-3750.0 / sampleRate));
    toneOther = (float) (1.0 - std::exp (-12500.0 / sampleRate));
    timeFade.setCurrentAndTargetValue (1.0f);
}

double SpaceField::sineOfTurn (double x) noexcept
{
    // Folded to a quarter turn either side of 0 (each fold exact in double), then the Taylor
    // series to t^17: at |t| <= pi / 2 its remainder is below 5e-14.
    const double y = x < 0.25 ? x : (x < 0.75 ? 0.5 - x : x - 1.0);
    const double t = numeric::twoPi * y;
    const double t2 = t * t;
    double p = 1.0 / 355687428096000.0;   // 1 / 17!
    p = p * t2 - 1.0 / 1307674368000.0;   // 15!
    p = p * t2 + 1.0 / 6227020800.0;      // 13!
    p = p * t2 - 1.0 / 39916800.0;        // 11!
    p = p * t2 + 1.0 / 362880.0;          // 9!
    p = p * t2 - 1.0 / 5040.0;            // 7!
    p = p * t2 + 1.0 / 120.0;             // 5!
    p = p * t2 - 1.0 / 6.0;               // 3!
    return t + t * t2 * p;
}

juce::Reverb::Parameters SpaceField::roomParameters (int room) noexcept
{
    const auto& r = rooms[juce::jlimit (0, numRooms - 1, room)];
    juce::Reverb::Parameters p;
    p.roomSize = r.roomSize;
    p.damping = r.damping;
    p.wetLevel = 0.46f;
    p.dryLevel = 0.0f;
    p.width = r.width;
    p.freezeMode = 0.0f;
    return p;
}

void SpaceField::prepare (double newSampleRate)
{
    sampleRate = sanitisedSampleRate (newSampleRate);
    toneTape = (float) (1.0 - std::exp (-3750.0 / sampleRate));
    toneOther = (float) (1.0 - std::exp (-12500.0 / sampleRate));

    ring.assign ((size_t) std::floor (sampleRate * 1.5) + 4, { 0.0f, 0.0f });
    orbitStep = 0.37 / sampleRate;
    shimmerStep = -1.0 / (0.047 * sampleRate);
    afterquenraDelay = 0.086 * sampleRate;
    shimmerBase = 0.016 * sampleRate;
    shimmerSpan = 0.047 * sampleRate;
    reverseSpanLimit = (float) (0.24 * sampleRate);
    reverseSpan = 0.0f;
    quietLimit = juce::jmax (1, (int) sampleRate);
    reverb.setSampleRate (sampleRate);  // also snaps the reverb's own ramps
    reverbRampLeft = 0;
    zeroWrites = ring.size();

    const auto steps = [this] (double seconds) { return (int) std::floor (sampleRate * seconds); };
    for (auto* r : { &onRamp, &washRamp, &echoRamp, &feedbackRamp })
        r->reset (steps (0.06));
    for (auto& w : patternWeight)
        w.reset (steps (0.042));
    afterWeight.reset (steps (0.05));
    shimmerWeight.reset (steps (0.05));
    timeFade.reset (steps (0.045));

    timeTarget = (float) (sampleRate * 0.001) * timeMs;
    reset();
}

void SpaceField::reset() noexcept
{
    // The line contents stay; only a line known to be all zero still counts as silent, as the
    // run of zero writes restarts at the new write position.
    if (zeroWrites < (std::uint64_t) ring.size())
        zeroWrites = 0;
    quietSamples = 0;
    writeIndex = 0;
    filled = 0;
    active = false;
    feedbackTone[0] = feedbackTone[1] = 0.0f;
    timeCurrent = timePrevious = timeTarget;
    orbitPhase = reversePhase = shimmerPhase = 0.0;
    timeFade.setCurrentAndTargetValue (1.0f);
    resetReverb();
}

void SpaceField::resetReverb() noexcept
{
    reverb.reset();
    reverbClear = true;
}

bool SpaceField::rampsSettled() const noexcept
{
    for (const auto* r : { &onRamp, &washRamp, &echoRamp, &feedbackRamp, &timeFade, &afterWeight, &shimmerWeight })
        if (r->isSmoothing())
            return false;
    for (const auto& w : patternWeight)
        if (w.isSmoothing())
            return false;
    return true;
}

bool SpaceField::isAtRest() const noexcept
{
    if (! active)
        return ! onRamp.isSmoothing() && onRamp.getCurrentValue() == 0.0f;  // off: nothing runs
    // On: every part that holds sound is exactly zero (the whole line, the feedback filter and
    // the reverb), no time cross-fade is due, and no ramp (also the reverb's own) is running.
    // While a completed fade-out waits for its reset on the next sample, it is not at rest.
    return zeroWrites >= (std::uint64_t) ring.size() && feedbackTone[0] == 0.0f && feedbackTone[1] == 0.0f
        && reverbClear && reverbRampLeft == 0 && timeCurrent == timeTarget && ! ring.empty()
        && onRamp.getCurrentValue() != 0.0f && rampsSettled();
}

void SpaceField::skipSilence (int numSamples) noexcept
{
    if (numSamples <= 0 || ! active || ring.empty())
        return;  // off: process would do nothing either

    const auto n = (std::uint64_t) numSamples;
    const auto size = (std::uint64_t) ring.size();
    writeIndex = (writeIndex + n) % size;
    filled = juce::jmin (filled + n, size);
    quietSamples = (int) (((std::uint64_t) quietSamples + n) % (std::uint64_t) quietLimit);

    // The phases step exactly as process steps them (same operands, same rounding). With the
    // time cross-fade idle, v is 1.
    const float span = juce::jmin (reverseSpanLimit, 0.72f * (timePrevious + (timeCurrent - timePrevious) * 1.0f));
    const double reverseStep = 2.0 / span;
    orbitPhase = repeatedSteps::addWrapped (orbitPhase, orbitStep, numSamples, wrapUnit);
    reversePhase = repeatedSteps::addWrapped (reversePhase, reverseStep, numSamples, wrapUnit);
    if (shimmerWeight.getCurrentValue() > 0.0f)
        shimmerPhase = repeatedSteps::addWrapped (shimmerPhase, shimmerStep, numSamples, wrapUnit);
}

void SpaceField::setParameters (const Settings& s) noexcept
{
    onRamp.setTargetValue (s.on ? 1.0f : 0.0f);
    washRamp.setTargetValue (s.wash);
    echoRamp.setTargetValue (s.echo);
    feedbackRamp.setTargetValue (s.feedback);

    timeMs = juce::jlimit (35.0f, 1250.0f, s.timeMs);
    if (! std::isfinite (timeMs))
        timeMs = 360.0f;
    timeTarget = (float) (sampleRate * 0.001) * timeMs;
    if (! active)
        timeCurrent = timePrevious = timeTarget;

    const int p = juce::jlimit (0, numPatterns - 1, (int) s.pattern);
    for (int k = 0; k < numPatterns; ++k)
    {
        const float target = k == p ? 1.0f : 0.0f;
        if (active)
            patternWeight[(size_t) k].setTargetValue (target);
        else
            patternWeight[(size_t) k].setCurrentAndTargetValue (target);
    }

    afterWeight.setTargetValue (s.room == afterquenraRoom ? 1.0f : 0.0f);
    shimmerWeight.setTargetValue (s.room == shimmerRoom ? 1.0f : 0.0f);

    const int r = juce::jlimit (0, numRooms - 1, (int) s.room);
    if (r != lastRoom)
    {
        lastRoom = r;
        reverb.setParameters (roomParameters (r));
        reverbRampLeft = (int) std::floor (0.01 * sampleRate);  // the reverb's own ramp length
    }
}

SpaceField::Pair SpaceField::read (double delay) const noexcept
{
    // The shortest tap is hundreds of samples long; below one sample there is nothing written yet.
    if (! (delay >= 1.0))
        delay = 1.0;

    // Delays stay below the ring size, so the signed conversion is exact and one compare wraps.
    const auto a = (std::uint64_t) (std::int64_t) delay;
    if (a > filled)
        return {};

    const auto size = (std::uint64_t) ring.size();
    const float f = (float) (delay - (double) a);
    auto newer = writeIndex + size - a;  // a <= filled <= size
    newer = newer >= size ? newer - size : newer;
    const auto& h = ring[(size_t) newer];
    if (a == filled)
        return { h[0] - h[0] * f, h[1] - h[1] * f };

    const auto& g = ring[(size_t) (newer == 0 ? size - 1 : newer - 1)];
    return { h[0] + (g[0] - h[0]) * f, h[1] + (g[1] - h[1]) * f };
}

SpaceField::Pair SpaceField::twoHead (double base, double span, double phase) const noexcept
{
    const double phase2 = phase < 0.5 ? phase + 0.5 : phase - 0.5;
    const auto a = read (base + phase * span);
    const auto b = read (base + phase2 * span);
    const float j = 1.0f - std::abs (2.0f * (float) phase - 1.0f);
    const float k = (3.0f - 2.0f * j) * j * j;
    return { k * a.left + (1.0f - k) * b.left, k * a.right + (1.0f - k) * b.right };
}

SpaceField::Pair SpaceField::patternTaps (int pattern, float t, float orbitOffset) const noexcept
{
    switch (pattern)
    {
        case 2:  // Multi Tap
        {
            const auto full = read (t);
            const auto half = read (0.5 * t);
            const auto threeQuarter = read (0.75 * t);
            return { 0.55f * full.left + 0.28f * half.right + 0.17f * threeQuarter.left,
                     0.55f * full.right + 0.28f * threeQuarter.left + 0.17f * half.right };
        }
        case 3:  // Slap
        {
            const auto early = read (0.32 * t);
            const auto late = read (t);
            return { 0.68f * early.left + 0.32f * late.left, 0.68f * early.right + 0.32f * late.right };
        }
        case 4:  // Orbit
            return { read ((double) t + orbitOffset).left, read ((double) t - orbitOffset).right };
        case 5:  // Reverse
        {
            const float span = juce::jmin (reverseSpanLimit, 0.72f * t);
            return twoHead (0.52 * t, span, reversePhase);
        }
        default:  // Tape, Ping Pong
            return read (t);
    }
}

SpaceField::Pair SpaceField::processSample (float inLeft, float inRight) noexcept
{
    if (ring.empty())
        return {};

    if (allowShortcuts && inLeft == 0.0f && inRight == 0.0f && active && isAtRest())
    {
        skipSilence (1);
        return {};
    }

    const float on = onRamp.getNextValue();
    if (on == 0.0f)
    {
        if (active)
            reset();
        return {};
    }
    active = true;

    float wTape = 0.0f, wPing = 0.0f;
    const Pair delay = tapPatterns (wTape, wPing);
    writeLine (delay, wTape, wPing, inLeft, inRight);

    const float eM = echoRamp.getNextValue();
    const float wM = washRamp.getNextValue();
    Pair x = roomInput (inLeft, inRight, delay, eM);
    runReverb (x);
    return { (wM * x.left + eM * delay.left) * on, (wM * x.right + eM * delay.right) * on };
}

// The six patterns' taps weighted and summed, cross-faded from the old delay time while a time
// change fades; wTape and wPing receive the weights of Tape and Ping Pong.
inline SpaceField::Pair SpaceField::tapPatterns (float& wTape, float& wPing) noexcept
{
    if (! timeFade.isSmoothing() && timeCurrent != timeTarget)
    {
        timePrevious = timeCurrent;
        timeCurrent = timeTarget;
        timeFade.setCurrentAndTargetValue (0.0f);
        timeFade.setTargetValue (1.0f);
    }
    const bool fading = timeFade.isSmoothing();
    const float e = timeFade.getNextValue();
    const float v = (3.0f - 2.0f * e) * e * e;

    // Only Orbit uses the offset; it is a pure function of the phase.
    const float u = patternWeight[4].getCurrentValue() > 0.0f || patternWeight[4].isSmoothing()
                      ? (float) (sineOfTurn (orbitPhase) * sampleRate * 0.006)
                      : 0.0f;

    Pair delay;
    for (int k = 0; k < numPatterns; ++k)
    {
        const float w = patternWeight[(size_t) k].getNextValue();
        if (k == 0)
            wTape = w;
        else if (k == 1)
            wPing = w;

        if (w > 0.0f)
        {
            auto tap = patternTaps (k, timeCurrent, u);
            if (fading)
            {
                const auto old = patternTaps (k, timePrevious, u);
                tap.left = old.left + (tap.left - old.left) * v;
                tap.right = old.right + (tap.right - old.right) * v;
            }
            delay.left += tap.left * w;
            delay.right += tap.right * w;
        }

        if (k == 4)
        {
            orbitPhase = wrapUnit (orbitPhase + orbitStep);
        }
        else if (k == 5)
        {
            const float span = juce::jmin (reverseSpanLimit, 0.72f * (timePrevious + (timeCurrent - timePrevious) * v));
            if (span != reverseSpan)  // the span moves only while a time change cross-fades
            {
                reverseSpan = span;
                reverseStep = 2.0 / span;
            }
            reversePhase = wrapUnit (reversePhase + reverseStep);
        }
    }
    return delay;
}

// The feedback through its tone filter, crossed over in Ping Pong, saturated into the line.
inline void SpaceField::writeLine (Pair delay, float wTape, float wPing, float inLeft, float inRight) noexcept
{
    const float fb = feedbackRamp.getNextValue();
    const float c = toneOther + (toneTape - toneOther) * wTape;
    numeric::follow (feedbackTone[0], delay.left, c);
    numeric::follow (feedbackTone[1], delay.right, c);

    const float toneL = feedbackTone[0], toneR = feedbackTone[1];
    auto& slot = ring[(size_t) writeIndex];
    // Both sides' saturators in one vector (the same bits as two scalar calls).
    float written[4] = { (toneL + (toneR - toneL) * wPing) * fb + inLeft,
                         (toneR + (toneL - toneR) * wPing) * fb + inRight * (1.0f - 0.74f * wPing), 0.0f, 0.0f };
    fastmath::tanh4 (written);
    slot[0] = written[0];
    slot[1] = written[1];
    if (inLeft == 0.0f && std::abs (slot[0]) < lineFloor)
        slot[0] = 0.0f;
    if (inRight == 0.0f && std::abs (slot[1]) < lineFloor)
        slot[1] = 0.0f;
    const auto size = (std::uint64_t) ring.size();
    zeroWrites = slot[0] == 0.0f && slot[1] == 0.0f ? juce::jmin (zeroWrites + 1, size) : 0;
    writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
    filled = juce::jmin (filled + 1, size);
}

// What the reverb hears: the input with the echoes, the Afterquenra read-back and the shimmer.
inline SpaceField::Pair SpaceField::roomInput (float inLeft, float inRight, Pair delay, float eM) noexcept
{
    float xL = inLeft + delay.left * eM * 0.55f;
    float xR = inRight + delay.right * eM * 0.55f;

    const float a = afterWeight.getNextValue();
    const float s = shimmerWeight.getNextValue();
    if (a > 0.0f)
    {
        const auto back = read (afterquenraDelay);
        xL += (back.left - xL) * 0.82f * a;
        xR += (back.right - xR) * 0.82f * a;
    }
    if (s > 0.0f)
    {
        const auto up = twoHead (shimmerBase, shimmerSpan, shimmerPhase);
        xL = (1.0f - 0.3f * s) * xL + 0.42f * s * up.left;
        xR = (1.0f - 0.3f * s) * xR + 0.42f * s * up.right;
        shimmerPhase = wrapUnit (shimmerPhase + shimmerStep);
    }
    return { xL, xR };
}

// The reverb in place, cleared once it has only circulated residue for quietLimit samples.
inline void SpaceField::runReverb (Pair& x) noexcept
{
    float xL = x.left, xR = x.right;
    const float reverbIn = juce::jmax (std::abs (xL), std::abs (xR));
    reverbClear = reverbClear && reverbIn == 0.0f;
    reverb.processStereo (xL, xR);
    if (reverbRampLeft > 0)
        --reverbRampLeft;

    const float reverbOut = juce::jmax (std::abs (xL), std::abs (xR));
    constexpr float silentInput = 1.0e-7f, residue = 1.0e-5f;
    if (reverbOut < residue && reverbIn < silentInput)
    {
        if (++quietSamples >= quietLimit)
        {
            // Also when the residue circulates unheard: a reverb left ringing on the rounding
            // grid would never count as silent. A clear reverb has nothing to clear.
            if (! reverbClear)
                resetReverb();
            quietSamples = 0;
        }
    }
    else
    {
        quietSamples = 0;
    }
    x = { xL, xR };
}
