#include "dsp/ChopEngine.h"
#include "dsp/support/SampleRate.h"
#include "dsp/support/Numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double defaultRate = 48000.0;
constexpr double defaultBpm = 140.0;
constexpr double barSteps = 16.0;  // the bar is taken as four quarter notes
constexpr float defaultEdgeMs = 3.0f;
constexpr float defaultGhostLevel = 0.68f;
constexpr std::int64_t maxRun = 2048;  // samples a run's control is taken for at most

double usableBpm (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 ? juce::jlimit (1.0, 999.0, bpm) : defaultBpm;
}

using numeric::finiteOrZero;

// std::floor for the small positions of the step clock, without a library call.
double floorOf (double x) noexcept
{
    if (! (std::abs (x) < 4.0e18))
        return std::floor (x);
    const auto t = (double) (std::int64_t) x;
    return t > x ? t - 1.0 : t;
}
} // namespace

ChopEngine::ChopEngine()
{
    codes.fill (ChopPattern::rest);
    setRate (defaultRate);
    reset();
}

void ChopEngine::setRate (double rate) noexcept
{
    sampleRate = rate;
    enableRamp.reset ((int) std::floor (rate * 0.018));
    subLockRamp.reset ((int) std::floor (rate * 0.018));
    ghostLevelRamp.reset ((int) std::floor (rate * 0.015));
    flashDecay = (float) std::exp (-1.0 / (rate * 0.11));
    stepsPerSample = defaultBpm * 4.0 / (rate * 60.0);

    transientLead = (std::uint64_t) std::floor (rate * 0.001);
    transientWindow = (std::uint64_t) std::floor (rate * 0.66);
    ghostMaxLength = rate * 0.053;
    ghostFade = (float) std::max (rate * 0.003, 1.0);
}

void ChopEngine::prepare (double newRate)
{
    const auto rate = sanitisedSampleRate (newRate);
    setRate (rate);
    ring.resize ((size_t) std::floor (rate * 2.1) + 1);
    reset();
}

void ChopEngine::reset() noexcept
{
    settings = Settings {};
    stepDetails.fill ({});
    setEdgeCoefficient (1.0f);
    flashLevel = 0.0f;
    flashAge = 0;
    stepPosition = clockAnchor = freePosition = 0.0;
    clockCount = 0;
    runLeft = 0;
    hostWasPlaying = false;
    idleSteady = false;

    enableRamp.setCurrentAndTargetValue (0.0f);
    subLockRamp.setCurrentAndTargetValue (0.0f);
    ghostLevelRamp.setCurrentAndTargetValue (defaultGhostLevel);

    gains.fill (0.0f);
    gains[colorGain] = gains[tailGain] = 1.0f;
    gainTargets = gains;
    gainDeltas.fill (0.0);
    movingGains = 0;
    tone = 0.0f;
    toneBase = toneSlope = toneDecay = 0.0;
    glideCount = 0;
    anchorPending = true;
    lastOpen = -1.0f;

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
    writeIndex = ring.empty() ? 0 : (size_t) (value % ring.size());
    clearGhostMarkers();
    idleSteady = false;
}

ChopEngine::Settings ChopEngine::sanitised (const Settings& in) noexcept
{
    auto s = in;
    if (! std::isfinite (s.edgeMs))
        s.edgeMs = defaultEdgeMs;
    s.swing = std::isfinite (s.swing) ? juce::jlimit (0.0f, 1.0f, s.swing) : 0.0f;
    s.ghostLevel = std::isfinite (s.ghostLevel) ? juce::jlimit (0.0f, 1.0f, s.ghostLevel) : defaultGhostLevel;
    if (s.auditionStep < 0 || s.auditionStep >= ChopPattern::numSteps)
        s.auditionStep = -1;
    return s;
}

void ChopEngine::setEdgeCoefficient (float coefficient) noexcept
{
    edgeCoefficient = coefficient;
    const double q = 1.0 - (double) coefficient;
    powerLow[0] = powerMid[0] = powerHigh[0] = 1.0;
    for (size_t i = 1; i < powerLow.size(); ++i)
        powerLow[i] = powerLow[i - 1] * q;
    const double q64 = powerLow[63] * q;
    for (size_t i = 1; i < powerMid.size(); ++i)
        powerMid[i] = powerMid[i - 1] * q64;
    const double q4096 = powerMid[63] * q64;
    for (size_t i = 1; i < powerHigh.size(); ++i)
        powerHigh[i] = powerHigh[i - 1] * q4096;
}

void ChopEngine::sync (const Settings& newSettings, std::uint64_t packedPattern, double bpm,
                       double ppqPosition, bool hostPlaying, int latencySamples) noexcept
{
    if (runLeft > 0)
    {
        advanceClock (0);
        runLeft = 0;
    }

    // The free clock is the step clock of the blocks the host did not play.
    if (! hostWasPlaying)
        freePosition = stepPosition;

    const auto next = sanitised (newSettings);
    stepsPerSample = usableBpm (bpm) * 4.0 / (sampleRate * 60.0);
    const double latencySteps = (double) latencySamples * stepsPerSample;
    const bool playing = hostPlaying && std::isfinite (ppqPosition);

    double position;
    if (playing)
    {
        position = std::fmod (ppqPosition, 4.0) * 4.0 - latencySteps;
        const double d = position - stepPosition;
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
        if (! settings.enabled && next.enabled)
            freePosition = -latencySteps;
        position = freePosition;
    }

    stepPosition = clockAnchor = position;
    clockCount = 0;
    hostWasPlaying = playing;
    anchorPending = true;

    if (next.edgeMs != settings.edgeMs || edgeCoefficient == 1.0f)
        setEdgeCoefficient ((float) (1.0 - std::exp (-3.0 / (sampleRate * 0.001 * std::max ((double) next.edgeMs, 1.0)))));

    settings = next;
    codes = ChopPattern::unpack (packedPattern);
    for (size_t i = 0; i < stepDetails.size(); ++i)
    {
        const ChopStepDetail detail (settings.details[i]);
        stepDetails[i] = { detail.gate(), detail.depth(), detail.ghostStart(), detail.toneMotion(), detail.split(),
                           detail.reverseGhost() };
    }

    enableRamp.setTargetValue (settings.enabled ? 1.0f : 0.0f);
    subLockRamp.setTargetValue (settings.subLock ? 1.0f : 0.0f);
    ghostLevelRamp.setTargetValue (settings.ghostLevel);
    // Nothing above undoes goIdle; a ramp that starts or an enable ends the steady idle.
    idleSteady = idleSteady && rampsStill() && enableRamp.getCurrentValue() <= 0.0f;
}

float ChopEngine::getFlash() const noexcept
{
    if (flashLevel == 0.0f)
        return 0.0f;
    return (float) ((double) flashLevel * std::pow ((double) flashDecay, (double) flashAge));
}

void ChopEngine::goIdle() noexcept
{
    // Idle, the clocks stand still and nothing is captured.
    publishedStep = lastStep = -1;
    lastCode = ChopPattern::rest;
    writeCounter = writeIndex = 0;
    clearGhostMarkers();
    flashLevel = 0.0f;
    flashAge = 0;
    if (runLeft > 0)
    {
        advanceClock (0);
        runLeft = 0;
    }
}

ChopEngine::Control ChopEngine::controlAt (double position) const noexcept
{
    Control c;

    // Where in the bar: steps come in swung pairs.
    double p = position + 1.0e-8;
    const double bar = floorOf (p * (1.0 / barSteps));
    p -= bar * barSteps;  // the power-of-two scalings are exact
    c.bar = (int) juce::jlimit (-1.0e9, 1.0e9, bar);
    const int pairStart = 2 * std::min ((int) (p * 0.5), 7);
    const double firstLength = 1.0 + 0.64 * (double) settings.swing;
    double o = p - pairStart;
    const bool second = o >= firstLength;
    c.slot = pairStart + (second ? 1 : 0);

    c.step = settings.auditionStep >= 0 ? (settings.auditionStep + 15 + (second ? 1 : 0)) % 16 : c.slot;
    double stepLength = firstLength;
    if (second)
    {
        o -= firstLength;
        stepLength = 2.0 - firstLength;
    }
    c.o = o;
    c.stepLength = stepLength;
    c.phase = o / stepLength;

    c.code = codes[(size_t) c.step];
    const auto& detail = stepDetails[(size_t) c.step];
    c.gate = detail.gate;
    c.fullHit = ChopPattern::isFullHit (c.code);

    double gatePhase = c.phase, gateShare = c.gate;
    if (detail.split && c.fullHit)
    {
        const double halves = floorOf (2.0 * c.phase);
        gatePhase = 2.0 * c.phase - halves;
        gateShare = std::min (c.gate, 0.76);
        c.half = (int) halves;
    }
    c.open = gateShare > gatePhase ? 1.0f : 0.0f;
    c.ghostStart = detail.ghostStart * stepLength;
    return c;
}

std::int64_t ChopEngine::ordinalOf (const Control& c) noexcept
{
    const bool ghostReached = c.code == ChopPattern::ghost && c.o >= c.ghostStart;
    return (std::int64_t) c.bar * 256 + c.slot * 16 + c.half * 4 + (c.open > 0.0f ? 0 : 2) + (ghostReached ? 1 : 0);
}

void ChopEngine::startStep (const Control& c) noexcept
{
    const auto ringSize = (std::uint64_t) ring.size();
    replayLength = replayPosition = replayEnd = 0;

    if (c.code == ChopPattern::ghost)
    {
        flashLevel = 0.32f;

        if (hitMarkerSet && hitMarker < writeCounter)
        {
            auto source = hitMarker;
            if (transientMarkerSet && transientMarker < writeCounter && writeCounter - transientMarker < transientWindow)
                source = transientMarker;

            const auto back = writeCounter - source;
            if (back > 0 && back < ringSize)
            {
                const double slice = std::min (c.stepLength * 0.45 * c.gate / stepsPerSample, ghostMaxLength);
                const auto length = (int) std::min ((double) back, std::max (slice, 0.0));

                // The replay starts later in the step and reads for `length` samples; all of it
                // must still be in the ring when read, or slow tempos would replay overwritten audio.
                const double wait = std::max (0.0, std::ceil ((c.ghostStart - c.o) / stepsPerSample)) + 1.0;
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
        flashLevel = 1.0f;
    }
    flashAge = 0;

    if (c.fullHit)
    {
        hitMarker = writeCounter;
        hitMarkerSet = true;
    }

    lastStep = c.step;
    lastCode = c.code;
}

void ChopEngine::anchorGlides (const Control& c) noexcept
{
    const float depth = stepDetails[(size_t) c.step].depth;
    std::array<float, numGains> t {};
    switch (c.code)
    {
        case ChopPattern::raw:   t[rawGain] = c.open; break;
        case ChopPattern::color: t[colorGain] = c.open; t[tailGain] = 1.0f; break;
        case ChopPattern::tail:  t[tailGain] = 1.0f; break;
        case ChopPattern::ghost: t[tailGain] = 0.5f; t[ghostGain] = 1.0f; break;
        case ChopPattern::punch: t[colorGain] = c.open; t[tailGain] = 1.0f; t[punchGain] = depth; break;
        case ChopPattern::glass: t[colorGain] = c.open; t[tailGain] = 1.0f; t[glassGain] = depth; break;
        case ChopPattern::tear:  t[colorGain] = c.open; t[tailGain] = 1.0f; t[tearGain] = depth; break;
        default: break;
    }
    movingGains = 0;
    for (size_t i = 0; i < gains.size(); ++i)
    {
        gainTargets[i] = t[i];
        gainDeltas[i] = (double) gains[i] - (double) t[i];
        if (gains[i] != t[i])
            movingGains |= 1u << i;
    }

    // The tone's target is a line in the sample count (the step phase, its mirror, or fixed); a
    // one-pole lag of a line is the line delayed by slope / coefficient plus a decaying offset.
    double start = c.phase, slope = stepsPerSample / c.stepLength;
    switch (stepDetails[(size_t) c.step].toneMotion)
    {
        case 1:  start = 1.0 - c.phase; slope = -slope; break;
        case 2:  start = (double) 0.55f; slope = 0.0; break;
        default: break;
    }
    if (edgeCoefficient > 0.0f)
    {
        toneSlope = slope;
        toneBase = start - slope / (double) edgeCoefficient;
    }
    else
    {
        toneSlope = 0.0;  // no smoothing at all: the tone stands where it is
        toneBase = (double) tone;
    }
    toneDecay = (double) tone - toneBase;

    glideCount = 0;
    anchorPending = false;
}

void ChopEngine::advanceClock (std::int64_t samples) noexcept
{
    // Wrapping by whole bars keeps the double small for hours of free running; the host sync
    // compares positions modulo a bar, so this changes nothing there.
    clockCount += samples;
    stepPosition = clockAnchor + (double) clockCount * stepsPerSample;
    if (stepPosition >= barSteps)
    {
        stepPosition -= barSteps;
        clockAnchor = stepPosition;
        clockCount = 0;
    }
}

std::int64_t ChopEngine::samplesBeforeWrap (std::int64_t limit) const noexcept
{
    // The first run length after which advanceClock wraps, or limit when it does not within it.
    const auto wraps = [this] (std::int64_t j) { return clockAnchor + (double) (clockCount + j) * stepsPerSample >= barSteps; };
    if (! wraps (limit))
        return limit;
    const double estimate = std::ceil ((barSteps - clockAnchor) / stepsPerSample) - (double) clockCount;
    auto j = (std::int64_t) juce::jlimit (1.0, (double) limit, estimate);
    while (j > 1 && wraps (j - 1))
        --j;
    while (! wraps (j))
        ++j;
    return j;
}

std::int64_t ChopEngine::runLength (const Control& first, std::int64_t limit) const noexcept
{
    // How many samples from the next one keep `first`'s control (at most limit, and never past a
    // wrap of the clock), found by bisection of the ordinal.
    limit = samplesBeforeWrap (limit);
    const auto ordinal = ordinalOf (first);
    const auto ordinalAfter = [&] (std::int64_t j) {
        return ordinalOf (controlAt (clockAnchor + (double) (clockCount + j) * stepsPerSample));
    };
    if (limit <= 1 || ordinalAfter (limit - 1) == ordinal)
        return limit;

    std::int64_t same = 0, differs = limit - 1;
    while (differs - same > 1)
    {
        const auto mid = same + (differs - same) / 2;
        (ordinalAfter (mid) == ordinal ? same : differs) = mid;
    }
    return differs;
}

bool ChopEngine::isAtRest() const noexcept
{
    if (! allowShortcuts)
        return false;
    if (enableRamp.isSmoothing() || subLockRamp.isSmoothing() || ghostLevelRamp.isSmoothing())
        return false;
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
    if (enableRamp.getCurrentValue() <= 0.0f || ring.empty())
    {
        goIdle();
        return;
    }
    if (runLeft > 0)
    {
        advanceClock (0);
        runLeft = 0;
    }
    skipRunning (numSamples);
}

void ChopEngine::skipRunning (std::int64_t numSamples) noexcept
{
    // Running on silence: the block splits into runs over which the step, its gate and the ghost
    // start stay the same; each run moves the clock, the glides, the flash, the replay and the
    // capture counters as its samples would, in a few operations.
    const auto ringSize = (std::uint64_t) ring.size();
    while (numSamples > 0)
    {
        const Control first = controlAt (stepPosition);
        const auto length = runLength (first, numSamples);

        const bool stepChanged = first.step != lastStep || first.code != lastCode;
        if (stepChanged)
            startStep (first);
        else
            ++flashAge;
        if (stepChanged || anchorPending || first.open != lastOpen)
            anchorGlides (first);
        lastOpen = first.open;
        transientLatch = false;  // a zero transient clears it whatever the code

        const auto before = glideCount;
        glideCount += length;
        const double power = decayPower (glideCount);
        if (movingGains != 0)
        {
            const double powerBefore = decayPower (glideCount - 1);
            for (auto m = movingGains; m != 0; m &= m - 1)
            {
                const auto i = (size_t) __builtin_ctz (m);
                const float target = gainTargets[i];
                const float previous = glideCount - 1 == before ? gains[i] : (float) ((double) target + gainDeltas[i] * powerBefore);
                gains[i] = std::abs (target - previous) < 1.0e-6f ? target : (float) ((double) target + gainDeltas[i] * power);
                if (gains[i] == target)
                    movingGains &= ~(1u << i);
            }
        }
        tone = (float) (toneBase + toneSlope * (double) glideCount + toneDecay * power);

        // A replay reads zeros here, but its position and end move on as they would.
        if (replayPosition < replayEnd && first.o >= first.ghostStart)
        {
            // Forward, the read stays as far behind the counter as it started; reverse, it falls
            // back two entries a sample, and the end it sets on the first sample holds.
            if (nextReplayEntry (stepDetails[(size_t) first.step].reverseGhost) >= 0)
                replayPosition += (int) std::min<std::int64_t> (length, replayEnd - replayPosition);
        }
        flashAge += length - 1;

        // Captures of silence. Until the counter has gone once round the ring, the entries ahead
        // may hold audio from before the counter restarted; behind it the ring is already zero.
        if (writeCounter < ringSize)
        {
            const auto end = (size_t) std::min<std::uint64_t> (ringSize, writeCounter + (std::uint64_t) length);
            std::fill (ring.begin() + (std::ptrdiff_t) writeIndex, ring.begin() + (std::ptrdiff_t) end, Entry {});
        }
        writeCounter += (std::uint64_t) length;
        writeIndex = (size_t) (((std::uint64_t) writeIndex + (std::uint64_t) length) % ringSize);
        zeroCaptures += (std::uint64_t) length;

        publishedStep = first.step;
        advanceClock (length);
        numSamples -= length;
    }
}

std::int64_t ChopEngine::nextReplayEntry (bool reverse) noexcept
{
    const auto ringSize = (std::uint64_t) ring.size();
    const auto offset = reverse ? replayLength - replayPosition - 1 : replayPosition;
    const auto entryIndex = replaySource + (std::uint64_t) offset;
    if (entryIndex >= writeCounter || writeCounter - entryIndex > ringSize)
    {
        // Already overwritten (the replay was held back too long): stop rather than replay it.
        replayLength = replayPosition = replayEnd = 0;
        return -1;
    }

    if (replayPosition == 0)
    {
        flashLevel = 1.0f;
        flashAge = 0;
    }

    // A reverse replay reads ever older audio while the ring moves on, two samples a sample
    // apart; when it started later than planned (a tempo drop) its last reads would be
    // overwritten. It then ends early, on the normal fade, at the last readable sample.
    if (reverse)
    {
        const auto reads = (int) std::min<std::uint64_t> ((ringSize - (writeCounter - entryIndex)) / 2 + 1,
                                                          (std::uint64_t) std::numeric_limits<int>::max());
        replayEnd = std::min (replayEnd, replayPosition + reads);
    }
    return (std::int64_t) entryIndex;
}

// The control of this sample: the current run's, or a new run's from the clock position.
inline const ChopEngine::Control& ChopEngine::runControlNow() noexcept
{
    if (runLeft == 0)
    {
        runControl = controlAt (stepPosition);
        // Full processing works the control out at every sample; a run is the same by construction.
        runLeft = allowShortcuts ? runLength (runControl, maxRun) : 1;
    }
    return runControl;
}

inline void ChopEngine::followStep (const Control& c) noexcept
{
    const bool stepChanged = c.step != lastStep || c.code != lastCode;
    if (stepChanged)
        startStep (c);
    else
        ++flashAge;
    if (stepChanged || anchorPending || c.open != lastOpen)
        anchorGlides (c);
    lastOpen = c.open;
}

// On a full hit, a transient marks where a ghost may start, once until it falls away.
inline void ChopEngine::markTransient (const Control& c, float transient) noexcept
{
    if (! c.fullHit)
    {
        transientLatch = false;
        return;
    }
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

// Each gain snaps to its target once within 1e-6 of it, else glides on.
inline void ChopEngine::glideGains() noexcept
{
    ++glideCount;
    const double power = decayPower (glideCount);
    // A gain on its target stays there (the snap holds it), so only the moving ones are worked out.
    for (auto m = movingGains; m != 0; m &= m - 1)
    {
        const auto i = (size_t) __builtin_ctz (m);
        const float target = gainTargets[i];
        gains[i] = std::abs (target - gains[i]) < 1.0e-6f ? target : (float) ((double) target + gainDeltas[i] * power);
        if (gains[i] == target)
            movingGains &= ~(1u << i);
    }
    tone = (float) (toneBase + toneSlope * (double) glideCount + toneDecay * power);
}

// The ghost's next replayed sample into frame, faded in and out at its ends.
inline void ChopEngine::replayGhost (const Control& c, float ghostLevel, Frame& frame) noexcept
{
    if (! (replayPosition < replayEnd && c.o >= c.ghostStart))
        return;
    const auto entryIndex = nextReplayEntry (stepDetails[(size_t) c.step].reverseGhost);
    if (entryIndex < 0)
        return;
    const auto& entry = ring[(size_t) ((std::uint64_t) entryIndex % (std::uint64_t) ring.size())];
    const float fadeIn = std::min ((float) replayPosition / ghostFade, 1.0f);
    const float fadeOut = std::min ((float) (replayEnd - replayPosition) / ghostFade, 1.0f);
    const float envelope = fadeIn * fadeOut * ghostLevel * gains[ghostGain];
    frame.ghostHighLeft = envelope * entry.highLeft;
    frame.ghostHighRight = envelope * entry.highRight;
    frame.ghostLowLeft = envelope * entry.lowLeft;
    frame.ghostLowRight = envelope * entry.lowRight;
    ++replayPosition;
}

inline void ChopEngine::capture (float highLeft, float highRight, float lowLeft, float lowRight) noexcept
{
    const Entry captured { finiteOrZero (highLeft), finiteOrZero (highRight), finiteOrZero (lowLeft), finiteOrZero (lowRight) };
    ring[writeIndex] = captured;
    ++writeCounter;
    writeIndex = writeIndex + 1 < ring.size() ? writeIndex + 1 : 0;
    const bool silent = captured.highLeft == 0.0f && captured.highRight == 0.0f && captured.lowLeft == 0.0f
                     && captured.lowRight == 0.0f;
    zeroCaptures = silent ? zeroCaptures + 1 : 0;
}

ChopEngine::Frame ChopEngine::processSample (float highLeft, float highRight, float lowLeft, float lowRight,
                                             float transient) noexcept
{
    const float e = enableRamp.getNextValue();
    const float sub = subLockRamp.getNextValue();
    const float g = ghostLevelRamp.getNextValue();

    if (e <= 0.0f || ring.empty())
    {
        goIdle();
        idleSteady = rampsStill();
        return idleFrame (e, sub);
    }

    const Control& c = runControlNow();
    followStep (c);
    markTransient (c, transient);
    glideGains();

    Frame frame;
    replayGhost (c, g, frame);
    capture (highLeft, highRight, lowLeft, lowRight);

    publishedStep = c.step;
    ++clockCount;
    if (--runLeft == 0)
        advanceClock (0);

    frame.enable = e;
    frame.rawGate = gains[rawGain];
    frame.colorGate = gains[colorGain];
    frame.tailLevel = gains[tailGain];
    frame.subLock = sub;
    frame.punch = gains[punchGain];
    frame.glass = gains[glassGain];
    frame.tear = gains[tearGain];
    frame.tone = tone;
    return frame;
}
