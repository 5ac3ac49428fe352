/*
 * A per-sample step sequencer that gates, colours and re-plays audio over a 16-step bar. sync
 * takes the settings, packed pattern, tempo and host position before a block, and process is then
 * called once per sample with high and low stereo bands and a transient level. process advances
 * the step clock, reads the current step's code and detail, and smooths gate and effect targets
 * toward them, returning the gains as a Frame. Each sample is also captured into a ring of about
 * 2.1 seconds, from which ghost steps replay a slice taken from the last full hit or a recent
 * transient. prepare sizes the ring; isAtRest and skipSilence let a caller skip silent stretches.
 */
#include "ChopEngine.h"
#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double defaultRate = 48000.0;
constexpr double defaultBpm = 140.0;
// One step is a sixteenth note, so steps per sample is bpm * 4 / (rate * 60). At 140 bpm and 48
// kHz that is about 0.000194, or roughly 5143 samples per step.
constexpr double barSteps = 16.0;  // the bar is taken as four quarter notes
constexpr float defaultEdgeMs = 3.0f;
constexpr float defaultGhostLevel = 0.68f;

double usableBpm (double bpm) noexcept
{
    // NaN, infinite, zero or negative tempos fall back to 140; others are clamped to 1..999.
    return std::isfinite (bpm) && bpm > 0.0 ? juce::jlimit (1.0, 999.0, bpm) : defaultBpm;
}

float towards (float state, float target, float coefficient) noexcept
{
    // Snapping within 1e-6 lets a one-pole glide reach its target exactly, so a closed gate ends
    // at exactly 0.
    return std::abs (target - state) < 1.0e-6f ? target : state + (target - state) * coefficient;
}

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// std::floor for the small positions of the step clock, without a library call.
double floorOf (double x) noexcept
{
    // NaN and magnitudes beyond the int64 range use std::floor. Otherwise truncation toward zero
    // is corrected for negatives: -2.5 truncates to -2, which is above x, giving -3.
    if (! (std::abs (x) < 4.0e18))
        return std::floor (x);
    const auto t = (double) (std::int64_t) x;
    return t > x ? t - 1.0 : t;
}
} // namespace

ChopEngine::ChopEngine()
{
    // Every step rests until the first sync supplies a pattern.
    codes.fill (ChopPattern::rest);
    setRate (defaultRate);
    reset();
}

void ChopEngine::setRate (double rate) noexcept
{
    sampleRate = rate;
    // Enable and sub-lock glide over 18 ms and the ghost level over 15 ms. The flash decays with a
    // 110 ms time constant.
    enableRamp.reset ((int) std::floor (rate * 0.018));
    subLockRamp.reset ((int) std::floor (rate * 0.018));
    ghostLevelRamp.reset ((int) std::floor (rate * 0.015));
    flashDecay = (float) std::exp (-1.0 / (rate * 0.11));
    stepsPerSample = defaultBpm * 4.0 / (rate * 60.0);

    // Transient markers are placed 1 ms early and accepted for 660 ms. Ghost slices last at most
    // 53 ms, and the fade is 3 ms but at least one sample, so the fade divisions in process never
    // divide by zero.
    transientLead = (std::uint64_t) std::floor (rate * 0.001);
    transientWindow = (std::uint64_t) std::floor (rate * 0.66);
    ghostMaxLength = rate * 0.053;
    ghostFade = (float) std::max (rate * 0.003, 1.0);
}

void ChopEngine::prepare (double newRate)
{
    const auto rate = sanitisedSampleRate (newRate);
    setRate (rate);
    // The ring holds 2.1 seconds plus one entry. setRate runs first so the ramps and lengths match
    // the new rate.
    ring.resize ((size_t) std::floor (rate * 2.1) + 1);
    reset();
}

void ChopEngine::reset() noexcept
{
    settings = Settings {};
    stepDetails.fill ({});
    edgeCoefficient = 1.0f;
    flash = 0.0f;
    stepPosition = freePosition = expectedPosition = 0.0;
    hostWasPlaying = false;

    enableRamp.setCurrentAndTargetValue (0.0f);
    subLockRamp.setCurrentAndTargetValue (0.0f);
    ghostLevelRamp.setCurrentAndTargetValue (defaultGhostLevel);

    rawGate = 0.0f;
    colorGate = 1.0f;
    tailLevel = 1.0f;
    ghostGate = punch = glass = tear = tone = 0.0f;

    writeCounter = zeroCaptures = 0;
    writeIndex = 0;
    clearGhostMarkers();
    publishedStep = lastStep = -1;
    lastCode = ChopPattern::rest;
}

void ChopEngine::clearGhostMarkers() noexcept
{
    hitMarkerSet = transientMarkerSet = transientLatch = false;
    hitMarker = transientMarker = 0;
    replaySource = 0;
    replayLength = replayPosition = replayEnd = 0;
}

void ChopEngine::setWriteCounterForTesting (std::uint64_t value) noexcept
{
    writeCounter = value;
    // Markers refer to counter values, so they are cleared when the counter is set directly.
    writeIndex = ring.empty() ? 0 : (size_t) (value % ring.size());
    clearGhostMarkers();
}

ChopEngine::Settings ChopEngine::sanitised (const Settings& in) noexcept
{
    auto s = in;
    // Only non-finite edge times are replaced here; sync later raises times below 1 ms to 1 ms. An
    // audition step outside 0..15 becomes -1, which turns audition off.
    if (! std::isfinite (s.edgeMs))
        s.edgeMs = defaultEdgeMs;
    s.swing = std::isfinite (s.swing) ? juce::jlimit (0.0f, 1.0f, s.swing) : 0.0f;
    s.ghostLevel = std::isfinite (s.ghostLevel) ? juce::jlimit (0.0f, 1.0f, s.ghostLevel) : defaultGhostLevel;
    if (s.auditionStep < 0 || s.auditionStep >= ChopPattern::numSteps)
        s.auditionStep = -1;
    return s;
}

void ChopEngine::sync (const Settings& newSettings, std::uint64_t packedPattern, double bpm,
                       double ppqPosition, bool hostPlaying, int latencySamples) noexcept
{
    const auto next = sanitised (newSettings);
    stepsPerSample = usableBpm (bpm) * 4.0 / (sampleRate * 60.0);
    const double latencySteps = (double) latencySamples * stepsPerSample;
    const bool playing = hostPlaying && std::isfinite (ppqPosition);

    double position;
    if (playing)
    {
        // Beats within the bar times four give steps: ppq 5.5 is beat 1.5 of the bar, so step 6.
        // Latency is subtracted so steps line up with the delayed audio. A negative ppq gives a
        // negative position, which process wraps into the bar.
        position = std::fmod (ppqPosition, 4.0) * 4.0 - latencySteps;
        const double d = position - expectedPosition;
        // Rounding to whole bars treats a bar wrap as continuous. For example, if expected is 15.9
        // and the new position is 0.1, d is -15.8, bars is -1, and the remainder 0.2 keeps the
        // clock running.
        const double bars = std::round (d / barSteps);

        // Jumps of more than half a step (modulo a bar) start over: a ghost must not replay audio
        // from before the jump.
        if (! hostWasPlaying || std::abs (d - barSteps * bars) > 0.5)
        {
            lastStep = -1;
            writeCounter = writeIndex = 0;
            clearGhostMarkers();
        }
    }
    else
    {
        // Enabling while stopped starts the free clock at minus the latency, so step 0 begins when
        // the delayed audio arrives.
        if (! settings.enabled && next.enabled)
            freePosition = -latencySteps;
        position = freePosition;
    }

    stepPosition = expectedPosition = position;
    hostWasPlaying = playing;

    // This runs before settings is replaced so the old edge time is compared. The reset value 1.0
    // forces a first computation. After edgeMs the glide has covered 1 - e^-3, about 95%; 3 ms at
    // 48 kHz gives 144 samples and a coefficient of about 0.0206.
    if (next.edgeMs != settings.edgeMs || edgeCoefficient == 1.0f)
        edgeCoefficient = (float) (1.0 - std::exp (-3.0 / (sampleRate * 0.001 * std::max ((double) next.edgeMs, 1.0))));

    settings = next;
    codes = ChopPattern::unpack (packedPattern);
    // Packed details are decoded once per sync, so process reads plain fields.
    for (size_t i = 0; i < stepDetails.size(); ++i)
    {
        const ChopStepDetail detail (settings.details[i]);
        stepDetails[i] = { detail.gate(), detail.depth(), detail.ghostStart(), detail.toneMotion(), detail.split(),
                           detail.reverseGhost() };
    }

    enableRamp.setTargetValue (settings.enabled ? 1.0f : 0.0f);
    subLockRamp.setTargetValue (settings.subLock ? 1.0f : 0.0f);
    ghostLevelRamp.setTargetValue (settings.ghostLevel);
}

ChopEngine::Frame ChopEngine::idleFrame (float enableValue, float subLockValue) const noexcept
{
    // Every Frame field except enable and subLock keeps its default.
    Frame f;
    f.enable = enableValue;
    f.subLock = subLockValue;
    return f;
}

void ChopEngine::goIdle() noexcept
{
    // Idle, the clocks stand still and nothing is captured.
    publishedStep = lastStep = -1;
    lastCode = ChopPattern::rest;
    writeCounter = writeIndex = 0;
    clearGhostMarkers();
    flash = 0.0f;
}

bool ChopEngine::isAtRest() const noexcept
{
    // With shortcuts off the engine never reports rest, so callers always process.
    if (! allowShortcuts)
        return false;
    if (enableRamp.isSmoothing() || subLockRamp.isSmoothing() || ghostLevelRamp.isSmoothing())
        return false;
    // A disabled engine with settled ramps outputs only the idle frame.
    if (enableRamp.getCurrentValue() <= 0.0f || ring.empty())
        return true;

    // Running: silent once a ghost can replay nothing but zeros, i.e. every capture since the
    // counter started, as far back as the ring reaches, was silent.
    return zeroCaptures >= std::min (writeCounter, (std::uint64_t) ring.size());
}

void ChopEngine::skipSilence (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    // Here the ramps do not advance, unlike in process; isAtRest reports rest only once they have
    // stopped moving.
    if (enableRamp.getCurrentValue() <= 0.0f || ring.empty())
    {
        goIdle();
        return;
    }

    // Running on silence, the step clock, the edge-smoothed gains, the tone, the flash and the
    // ghost bookkeeping move on as the pattern says; the control path runs on zeros (it is small
    // beside the engine's per-sample work, and exact by construction).
    for (int i = 0; i < numSamples; ++i)
        process (0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}

ChopEngine::Frame ChopEngine::process (float highLeft, float highRight, float lowLeft, float lowRight,
                                       float transient) noexcept
{
    // The ramps advance on every sample, even when idle, so enabling fades in and disabling fades
    // out.
    const float e = enableRamp.getNextValue();
    const float sub = subLockRamp.getNextValue();
    const float g = ghostLevelRamp.getNextValue();

    if (e <= 0.0f || ring.empty())
    {
        // The step clock does not advance while idle. Clearing lastStep makes the first running
        // sample enter its step afresh.
        goIdle();
        return idleFrame (e, sub);
    }

    const auto ringSize = (std::uint64_t) ring.size();

    // Where in the bar: steps come in swung pairs.
    double p = stepPosition + 1.0e-8;
    p -= floorOf (p * (1.0 / barSteps)) * barSteps;  // the power-of-two scalings are exact
    // The clamp keeps pairStart within 0..14 even if p rounds up to 16.
    const int pairStart = 2 * std::min ((int) (p * 0.5), 7);
    // The first step of a pair lasts 1 + 0.64 * swing steps and the second takes the rest of 2.
    // With swing 0.5 and p 3.5: pairStart is 2 and o is 1.5, which is past 1.32, so this is step 3
    // with o 0.18, length 0.68 and phase about 0.265.
    const double firstLength = 1.0 + 0.64 * (double) settings.swing;
    double o = p - pairStart;
    const bool second = o >= firstLength;

    // Audition plays the step before the auditioned one on the first half of each pair and the
    // auditioned step on the second; auditioning step 0 alternates steps 15 and 0.
    const int step = settings.auditionStep >= 0 ? (settings.auditionStep + 15 + (second ? 1 : 0)) % 16
                                                : pairStart + (second ? 1 : 0);
    double stepLength = firstLength;
    if (second)
    {
        o -= firstLength;
        stepLength = 2.0 - firstLength;
    }
    const double phase = o / stepLength;

    const int code = codes[(size_t) step];
    const auto& detail = stepDetails[(size_t) step];
    const double gate = detail.gate;
    const float depth = detail.depth;
    const bool fullHit = ChopPattern::isFullHit (code);

    double gatePhase = phase, gateShare = gate;
    // A split full hit gates twice per step: the gate phase runs 0..1 in each half, and the gate
    // share is capped at 0.76 so each half closes before it ends.
    if (detail.split && fullHit)
    {
        gatePhase = 2.0 * phase - floorOf (2.0 * phase);
        gateShare = std::min (gate, 0.76);
    }
    const float open = gateShare > gatePhase ? 1.0f : 0.0f;

    float toneTarget;
    // Motion 1 falls across the step, 2 holds at 0.55, and any other value rises with phase. Tone
    // glides by the edge coefficient without snapping.
    switch (detail.toneMotion)
    {
        case 1:  toneTarget = (float) (1.0 - phase); break;
        case 2:  toneTarget = 0.55f; break;
        default: toneTarget = (float) phase; break;
    }
    tone += (toneTarget - tone) * edgeCoefficient;

    // ghostStart is in steps from the step's start, the same unit as o.
    const double ghostStart = detail.ghostStart * stepLength;

    if (step != lastStep || code != lastCode)
    {
        // Entering a step or changing its code cancels any pending replay. A ghost then tries to
        // schedule a new one and flashes at 0.32; every other code flashes fully.
        replayLength = replayPosition = replayEnd = 0;

        if (code == ChopPattern::ghost)
        {
            flash = 0.32f;

            if (hitMarkerSet && hitMarker < writeCounter)
            {
                auto source = hitMarker;
                // A transient marker recorded within the last 660 ms and before now replaces the
                // hit marker as the replay source.
                if (transientMarkerSet && transientMarker < writeCounter
                    && writeCounter - transientMarker < transientWindow)
                    source = transientMarker;

                const auto back = writeCounter - source;
                // The source must be strictly in the past and still inside the ring.
                if (back > 0 && back < ringSize)
                {
                    // The slice is 45% of the gated step in samples, capped at 53 ms and limited
                    // to the audio recorded since the source. At 140 bpm and 48 kHz with gate 1,
                    // 0.45 / 0.000194 gives about 2314 samples, under the 2544-sample cap.
                    const double slice = std::min (stepLength * 0.45 * gate / stepsPerSample, ghostMaxLength);
                    const auto length = (int) std::min ((double) back, std::max (slice, 0.0));

                    // The replay starts later in the step and reads for `length` samples; all of it
                    // must still be in the ring when read, or slow tempos would replay overwritten audio.
                    const double wait = std::max (0.0, std::ceil ((ghostStart - o) / stepsPerSample)) + 1.0;
                    if (length > 0 && (double) back + wait + (double) length <= (double) ringSize)
                    {
                        replaySource = source;
                        replayLength = replayEnd = length;
                    }
                }
            }
        }
        else
        {
            flash = 1.0f;
        }

        // The hit marker is set after the ghost scheduling, at the counter where this hit's first
        // sample is about to be written.
        if (fullHit)
        {
            hitMarker = writeCounter;
            hitMarkerSet = true;
        }

        lastStep = step;
        lastCode = code;
    }
    else
    {
        flash *= flashDecay;
    }

    if (fullHit)
    {
        // The latch uses hysteresis: it sets above 0.48 and releases below 0.2, so one transient
        // marks once. It is reset outside full hits so the next hit can mark again.
        if (transient > 0.48f && ! transientLatch)
        {
            transientLatch = transientMarkerSet = true;
            transientMarker = writeCounter >= transientLead ? writeCounter - transientLead : 0;
        }
        else if (transient < 0.2f)
        {
            transientLatch = false;
        }
    }
    else
    {
        transientLatch = false;
    }

    float rawTarget = 0.0f, colorTarget = 0.0f, tailTarget = 0.0f, ghostTarget = 0.0f;
    float punchTarget = 0.0f, glassTarget = 0.0f, tearTarget = 0.0f;
    // Gated codes follow open, effect codes take the step depth as their amount, and rest and
    // unknown codes leave every target at zero.
    switch (code)
    {
        case ChopPattern::raw:   rawTarget = open; break;
        case ChopPattern::color: colorTarget = open; tailTarget = 1.0f; break;
        case ChopPattern::tail:  tailTarget = 1.0f; break;
        case ChopPattern::ghost: tailTarget = 0.5f; ghostTarget = 1.0f; break;
        case ChopPattern::punch: colorTarget = open; tailTarget = 1.0f; punchTarget = depth; break;
        case ChopPattern::glass: colorTarget = open; tailTarget = 1.0f; glassTarget = depth; break;
        case ChopPattern::tear:  colorTarget = open; tailTarget = 1.0f; tearTarget = depth; break;
        default: break;
    }
    rawGate = towards (rawGate, rawTarget, edgeCoefficient);
    colorGate = towards (colorGate, colorTarget, edgeCoefficient);
    tailLevel = towards (tailLevel, tailTarget, edgeCoefficient);
    ghostGate = towards (ghostGate, ghostTarget, edgeCoefficient);
    punch = towards (punch, punchTarget, edgeCoefficient);
    glass = towards (glass, glassTarget, edgeCoefficient);
    tear = towards (tear, tearTarget, edgeCoefficient);

    Frame frame;

    // A scheduled replay starts once the step reaches ghostStart and then advances one ring entry
    // per call.
    if (replayPosition < replayEnd && o >= ghostStart)
    {
        const bool reverse = detail.reverseGhost;
        // Reverse replays read from the slice's last sample back to its first.
        const auto offset = reverse ? replayLength - replayPosition - 1 : replayPosition;
        const auto entryIndex = replaySource + (std::uint64_t) offset;

        if (entryIndex >= writeCounter || writeCounter - entryIndex > ringSize)
        {
            // Already overwritten (the replay was held back too long): stop rather than replay it.
            replayLength = replayPosition = replayEnd = 0;
        }
        else
        {
            if (replayPosition == 0)
                flash = 1.0f;

            // A reverse replay reads ever older audio while the ring moves on, two samples a
            // sample apart; when it started later than planned (a tempo drop) its last reads would
            // be overwritten. It then ends early, on the normal fade, at the last readable sample.
            if (reverse)
            {
                const auto reads = (int) std::min<std::uint64_t> ((ringSize - (writeCounter - entryIndex)) / 2 + 1,
                                                                  (std::uint64_t) std::numeric_limits<int>::max());
                replayEnd = std::min (replayEnd, replayPosition + reads);
            }

            const auto& entry = ring[(size_t) (entryIndex % ringSize)];
            // Both ends fade over ghostFade samples: with a 144-sample fade, position 72 gives a
            // fade-in of 0.5. The envelope is also scaled by the ghost level ramp and the smoothed
            // ghost gate.
            const float fadeIn = std::min ((float) replayPosition / ghostFade, 1.0f);
            const float fadeOut = std::min ((float) (replayEnd - replayPosition) / ghostFade, 1.0f);
            const float envelope = fadeIn * fadeOut * g * ghostGate;
            frame.ghostHighLeft = envelope * entry.highLeft;
            frame.ghostHighRight = envelope * entry.highRight;
            frame.ghostLowLeft = envelope * entry.lowLeft;
            frame.ghostLowRight = envelope * entry.lowRight;
            ++replayPosition;
        }
    }

    // The capture happens after the replay read, so a replay only reads audio written before this
    // sample. Non-finite input is stored as 0.
    const Entry captured { finiteOrZero (highLeft), finiteOrZero (highRight), finiteOrZero (lowLeft), finiteOrZero (lowRight) };
    ring[writeIndex] = captured;
    ++writeCounter;
    writeIndex = writeIndex + 1 < ring.size() ? writeIndex + 1 : 0;
    const bool silent = captured.highLeft == 0.0f && captured.highRight == 0.0f && captured.lowLeft == 0.0f
                     && captured.lowRight == 0.0f;
    // Counts consecutive all-zero captures; any non-zero sample restarts the count. isAtRest
    // relies on this count.
    zeroCaptures = silent ? zeroCaptures + 1 : 0;

    // Wrapping by whole bars keeps the double small for hours of free running; the host sync
    // compares positions modulo a bar, so this changes nothing there.
    stepPosition += stepsPerSample;
    if (stepPosition >= barSteps)
        stepPosition -= barSteps;
    // While the host is stopped, freePosition follows the clock so the next sync continues from
    // here.
    if (! hostWasPlaying)
        freePosition = stepPosition;
    publishedStep = step;
    expectedPosition = stepPosition;

    frame.enable = e;
    frame.rawGate = rawGate;
    frame.colorGate = colorGate;
    frame.tailLevel = tailLevel;
    frame.subLock = sub;
    frame.punch = punch;
    frame.glass = glass;
    frame.tear = tear;
    frame.tone = tone;
    return frame;
}
