/*
 * Plays a decoded sample as a stereo loop gated by the dry input. processSample opens the gate on
 * input peaks and holds it briefly after they stop. It ducks the level under the input envelope,
 * darkens it with a one-pole tone filter and crossfades the loop's tail into its head. setSample,
 * releaseSample and reset take and give back the sample through its use count. Restarts and gate
 * changes are ramped rather than switched.
 */
#include "dsp/AmbienceBed.h"
#include "dsp/support/SampleRate.h"

#include <cmath>

AmbienceBed::~AmbienceBed()
{
    releaseSample();
}

void AmbienceBed::prepare (double newSampleRate)
{
    sampleRate = sanitisedSampleRate (newSampleRate);
    // At 48 kHz this gives 1680-step level ramps, a 576-step restart fade and a 1344-sample gate
    // hold.
    const int levelSteps = (int) std::floor (sampleRate * 0.035);
    for (auto* r : { &level, &duck, &tone, &send })
        r->reset (levelSteps);
    restartFade.reset ((int) std::floor (sampleRate * 0.012));
    holdLength = (std::int32_t) std::nearbyint (sampleRate * 0.028);
    reset();
}

void AmbienceBed::reset() noexcept
{
    releaseSample();
    startValue = -1.0f;
    position = 0.0;
    toneState[0] = toneState[1] = 0.0f;
    held[0] = held[1] = 0.0f;
    last[0] = last[1] = 0.0f;
    restartFade.setCurrentAndTargetValue (0.0f);
    gateFade.setCurrentAndTargetValue (0.0f);
    holdCounter = 0;
    gateOpen = false;
    updateQuiet();
}

void AmbienceBed::setTargets (float newLevel, float newDuck, float newTone, float newSend) noexcept
{
    level.setTargetValue (newLevel);
    duck.setTargetValue (newDuck);
    tone.setTargetValue (newTone);
    send.setTargetValue (newSend);
    updateQuiet();
}

void AmbienceBed::releaseSample() noexcept
{
    if (auto* old = sample)
    {
        // Cleared before the count drops, so the bed keeps no pointer to a sample it has given
        // back.
        sample = nullptr;
        old->useCount.fetch_sub (1);
    }
}

void AmbienceBed::setSample (prism::DecodedSample* newSample, float start) noexcept
{
    if (! std::isfinite (start))
        start = 0.0f;

    if (newSample != sample)
    {
        // The new sample is counted before the old one is given back.
        if (newSample != nullptr)
            newSample->useCount.fetch_add (1);
        releaseSample();
        sample = newSample;
        restart (start);
    }
    else if (start != startValue && ! restartFade.isSmoothing())
    {
        // A moved start waits while a restart fade runs; a later block that passes the same start
        // then restarts.
        restart (start);
    }
}

std::int32_t AmbienceBed::startFrameFor (float start, int numFrames) noexcept
{
    if (numFrames < 2)
        return 0;
    // Example: with 1000 frames, start 0.5 gives 499, and start 1 gives 999, which is clamped to
    // 998.
    const auto a = (std::int32_t) (juce::jlimit (0.0f, 1.0f, start) * (float) (numFrames - 1));
    return juce::jlimit (0, numFrames - 2, a);
}

void AmbienceBed::restart (float start) noexcept
{
    startValue = start;
    startIndex = startFrameFor (start, sample != nullptr ? sample->getNumFrames() : 0);
    position = startIndex;
    toneState[0] = toneState[1] = 0.0f;
    // processSample crossfades from this last output to the restarted playback as restartFade
    // rises from 0 to 1.
    held[0] = last[0];
    held[1] = last[1];
    restartFade.setCurrentAndTargetValue (0.0f);
    restartFade.setTargetValue (1.0f);
    quiet = false;
}

void AmbienceBed::setGateFade (double seconds, float target) noexcept
{
    const float current = gateFade.getCurrentValue();
    gateFade.reset ((int) std::floor (seconds * sampleRate));  // snaps to the old target
    // Restoring the saved value keeps a fade that reverses mid-way continuous; 0.008 s at 48 kHz
    // is 384 steps.
    gateFade.setCurrentAndTargetValue (current);
    gateFade.setTargetValue (target);
    updateQuiet();
}

int AmbienceBed::status (bool bypass, bool spaceMode, float tailLevel) const noexcept
{
    // A level target of zero or NaN counts as off.
    if (bypass || ! spaceMode || sample == nullptr || ! (level.getTargetValue() > 0.0f))
        return statusOff;
    if (gateOpen)
        return statusFollowing;
    if (gateFade.getCurrentValue() > 1.0e-4f || tailLevel > 0.00015f)
        return statusTail;
    return statusWaiting;
}

float AmbienceBed::frameAt (int channel, double framePosition) const noexcept
{
    const auto& data = sample->channels[channel];
    const int n = sample->getNumFrames();
    const double floored = std::floor (framePosition);
    // Example: position 10.25 gives 0.75 of frame 10 plus 0.25 of frame 11; the last frame
    // interpolates with itself.
    const int i = juce::jlimit ((int) startIndex, n - 1, (int) floored);
    const int next = juce::jmin (i + 1, n - 1);
    const float f = juce::jlimit (0.0f, 1.0f, (float) (framePosition - floored));
    return data[(size_t) i] + (data[(size_t) next] - data[(size_t) i]) * f;
}

AmbienceBed::Pair AmbienceBed::processSample (float dryPeak, float envelope, float& sendOut, float bedGain) noexcept
{
    const float e = level.getNextValue();
    const float g = duck.getNextValue();
    const float l = tone.getNextValue();
    sendOut = send.getNextValue();
    const float t = restartFade.getNextValue();

    const bool playable = hasPlayableSample();
    // Hysteresis: a closed gate needs a peak above 0.001 to open, and an open one stays held by
    // peaks above 0.0004, each of which reloads the hold count.
    if (playable && e > 0.0f && dryPeak > (gateOpen ? 0.0004f : 0.001f))
    {
        holdCounter = holdLength;
        if (! gateOpen)
        {
            // Reopening while still fading out keeps the play position; only a fully faded gate
            // rewinds to the start.
            if (gateFade.getCurrentValue() <= 0.0f)
            {
                position = startIndex;
                toneState[0] = toneState[1] = 0.0f;
            }
            gateOpen = true;
            setGateFade (0.008, 1.0f);
        }
    }
    else if (gateOpen && --holdCounter <= 0)
    {
        gateOpen = false;
        setGateFade (0.07, 0.0f);
    }

    const float f = gateFade.getNextValue();

    Pair out;
    if (! playable || e <= 0.0f)
    {
        out = { (1.0f - t) * held[0], (1.0f - t) * held[1] };
    }
    else if (f > 0.0f)
    {
        const int n = sample->getNumFrames();
        const int a = startIndex;
        // Example: 48000 frames from start 0 give a 3840-frame fade from 44160; at 46080 headMix
        // is 0.5, blending with frame 1920.
        const int fadeLength = juce::jlimit (1, 3840, (n - a) / 4);
        const double fadeStart = (double) (n - fadeLength);
        const float headMix = (float) (juce::jmax (position - fadeStart, 0.0) / fadeLength);

        // Envelope 0.1 with duck 1 leaves 0.68 of the level; envelope 0.3125 or more silences it.
        const float amp = (1.0f - juce::jlimit (0.0f, 1.0f, 3.2f * envelope) * g) * f * e * bedGain;
        // At 48 kHz, tone 1 gives 0.583 and tone 0 gives 0.023; at 96 kHz both are halved.
        const float h = juce::jlimit (0.003f, 0.8f, (float) ((l * l * 0.56f + 0.023f) * 48000.0 / sampleRate));

        float o[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            float v = frameAt (ch, position);
            if (headMix > 0.0f)
                v += (frameAt (ch, a + (position - fadeStart)) - v) * headMix;
            toneState[ch] += (v - toneState[ch]) * h;
            o[ch] = held[ch] + (toneState[ch] * amp - held[ch]) * t;
        }
        out = { o[0], o[1] };

        // A 44.1 kHz sample at 48 kHz advances 0.91875 frames a sample.
        const double rate = sample->sampleRate > 0.0 && std::isfinite (sample->sampleRate) ? sample->sampleRate : 48000.0;
        position += rate / sampleRate;
        if (position >= n)
            position = a + fadeLength + std::fmod (position - n, (double) (n - a - fadeLength));
    }

    last[0] = out.left;
    last[1] = out.right;
    // An open gate is never quiet, so the check only runs while the gate is closed.
    if (! gateOpen)
        updateQuiet();
    return out;
}
