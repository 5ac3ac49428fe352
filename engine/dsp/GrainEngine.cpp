/*
 * Runs a granular effect. Each frame from processSample or processSpan is written into a stereo
 * capture ring of about 3.2 seconds, or, in sample mode, a loaded sample is read. A countdown
 * schedules grains into voices chosen from a 64-bit active mask and stored as parallel arrays.
 * Voices are read with Catmull-Rom interpolation, windowed, summed, normalised by voice count,
 * saturated with tanh and blended with the dry input by a smoothed mix. prepare must run first,
 * since it sizes the capture and derives every rate-dependent constant, and the shortcut and skip
 * paths advance the same state in bulk. Display data goes out through atomics with release stores,
 * which readDisplay loads with acquire.
 */
#include "dsp/GrainEngine.h"
#include "dsp/support/SampleRate.h"

#include <algorithm>
#include <array>
#include "dsp/support/FastMath.h"
#include "dsp/support/Numeric.h"
#include <cmath>
#include <limits>
#if defined(__SSE2__)
 #include "dsp/GrainMix.h"
 #include "simd/SimdLevel.h"
#endif

namespace
{
using numeric::twoPi;
// The smallest gate amount that counts as on: processSample uses it for the gate edge, and
// startGrain refuses any grain below it.
constexpr float minAmount = 1.0e-4f;
// The fewest frames a grain may last, and the fewest frames a sample or the captured history must
// hold before any grain starts.
constexpr int minGrainLength = 32;
// Keeps the scan start below 1, so scanStart plus a phase below 1 stays under 2 for any
// non-negative position, which is the case publishedScan handles without floor.
constexpr double maxStartPosition = 0.999999;

// The normalisation target 1.7 / sqrt (max (active voices, 1)) for every count.
const std::array<float, GrainEngine::numVoices + 1> normTargets = []
{
    // Index 0 takes max (n, 1) and so shares index 1's 1.7. Index 4 gives 1.7 / 2 = 0.85.
    std::array<float, GrainEngine::numVoices + 1> t {};
    for (int n = 0; n <= GrainEngine::numVoices; ++n)
        t[(size_t) n] = 1.7f / std::sqrt ((float) std::max (n, 1));
    return t;
}();

float finiteOr (float x, float fallback) noexcept { return std::isfinite (x) ? x : fallback; }
float clamp01 (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }

// Wraps by one period only, so it needs i in -n..2n-1. readPoint's neighbours fall in that range.
int wrapIndex (int i, int n) noexcept
{
    if (i >= n) return i - n;
    if (i < 0) return i + n;
    return i;
}

// Host parameters never reach these limits; they only keep a hostile record from producing
// NaN or Inf (a spread above 1 takes the root of a negative number).
GrainEngine::Parameters sanitise (GrainEngine::Parameters p) noexcept
{
    // A default-constructed Parameters supplies the fallback for each field that is not finite.
    const GrainEngine::Parameters d;
    p.mix = clamp01 (finiteOr (p.mix, d.mix));
    p.spray = clamp01 (finiteOr (p.spray, d.spray));
    p.spread = clamp01 (finiteOr (p.spread, d.spread));
    p.reverse = clamp01 (finiteOr (p.reverse, d.reverse));
    p.size = finiteOr (p.size, d.size);
    // Density is only capped from above; nextInterval and the countdown rescale floor it at 2.
    // Size, position and scan pass unclamped here, and startGrain clamps size to 10..400 ms.
    p.density = std::min (finiteOr (p.density, d.density), 1000.0f);
    p.position = finiteOr (p.position, d.position);
    p.pitch = std::clamp (finiteOr (p.pitch, d.pitch), -48.0f, 48.0f);
    p.scan = finiteOr (p.scan, d.scan);
    return p;
}
} // namespace

GrainEngine::GrainEngine()
{
    // Idle lanes still run through the voice loop: a length of 1 keeps their window phase finite.
    std::fill (std::begin (voices.length), std::end (voices.length), 1);
    for (int j = 0; j < displayColumns; ++j)
    {
        ringMin[j].store (0.0f, std::memory_order_relaxed);
        ringMax[j].store (0.0f, std::memory_order_relaxed);
    }
    for (int k = 0; k < numVoices; ++k)
    {
        shownPosition[k].store (0.0f, std::memory_order_relaxed);
        shownProgress[k].store (0.0f, std::memory_order_relaxed);
        shownLevel[k].store (0.0f, std::memory_order_relaxed);
    }
    // Uses sampleRate's initial value. prepare resets the smoother again with the real rate, for a
    // 40 ms ramp.
    mixSmoother.reset ((int) std::floor (sampleRate * 0.04));
    mixSmoother.setCurrentAndTargetValue (0.0f);
}

GrainEngine::~GrainEngine()
{
    // Releasing the voices drops each sample's useCount that they still hold.
    reset();
}

void GrainEngine::prepare (double newRate)
{
    sampleRate = sanitisedSampleRate (newRate);

    // Live voices hold raw pointers into captureLeft and captureRight. Releasing them before the
    // assign below reallocates those vectors leaves no voice reading freed memory.
    reset();

    // At 48000 Hz this is floor (153600) + 16 = 153616 frames: 3.2 seconds plus 16.
    const auto length = (size_t) std::floor (sampleRate * 3.2) + 16;
    captureLeft.assign (length, 0.0f);
    captureRight.assign (length, 0.0f);
    captureSize = (int) length;
    // The new buffer is all zeros, so zeroRun is full and skipCapture need not rewrite it.
    zeroRun = (int) length;

    buildWindows();
    // Samples per display column, chosen so that the whole column ring spans 3 seconds of input;
    // it is never below 1.
    columnInterval = std::max (1, (int) (sampleRate * 3.0 / displayColumns));
    // A one-pole coefficient with a 12 ms time constant. At 48000 Hz it is 1 - exp (-1 / 576),
    // about 0.00174.
    normCoefficient = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.012)));

    // The estimate depends on the rate, so it is always rebuilt here.
    grainLengthEstimate = 0.0;
    // Re-applying the current params sees the zeroed estimate and recomputes it. It also
    // recomputes scanStep for the new rate.
    applyParameters (params);

    mixSmoother.reset ((int) std::floor (sampleRate * 0.04));
    // The smoother starts at its target, so there is no fade right after prepare.
    mixSmoother.setCurrentAndTargetValue (params.enabled ? params.mix : 0.0f);
    updatePassThrough();
}

void GrainEngine::buildWindows() noexcept
{
    // The tables have windowSize + 1 entries, so interpolation at index windowSize - 1 can read
    // index windowSize. The three shapes are a raised cosine, a half sine and a triangle, each
    // rising from 0 to 1 at the centre and back down.
    for (int i = 0; i <= windowSize; ++i)
    {
        const double f = (double) i / windowSize;
        windows[windowHann][i] = (float) (0.5 - 0.5 * std::cos (twoPi * f));
        windows[windowSoft][i] = (float) std::sin (0.5 * twoPi * f);
        windows[windowTriangle][i] = (float) std::max (0.0, 1.0 - std::abs (2.0 * f - 1.0));
    }
    // The ends must be exactly silent; sin(pi) is not quite 0 in floating point.
    for (auto& w : windows)
        w[0] = w[windowSize] = 0.0f;
}

void GrainEngine::reset() noexcept
{
    releaseAllVoices();
    std::fill (captureLeft.begin(), captureLeft.end(), 0.0f);
    std::fill (captureRight.begin(), captureRight.end(), 0.0f);
    writeIndex = 0;
    fillCount = 0;
    columnCounter = 0;
    columnIndex = 0;
    columnMin = columnMax = 0.0f;
    zeroRun = (int) captureLeft.size();
    heldTrigger = 0.0f;
    scanPhaseFixed = 0;
    countdown = 0.0;
    // Seeded the same way as in applyParameters, so a given seed replays the same random sequence
    // after each reset.
    randomState = (std::uint32_t) params.seed + 1u;
    normGain = 1.0f;
    freezeLatch = false;
    gateOn = false;
    meanSquare = 0.0;
    chordCursor = 0;

    for (int j = 0; j < displayColumns; ++j)
    {
        ringMin[j].store (0.0f, std::memory_order_release);
        ringMax[j].store (0.0f, std::memory_order_release);
    }
    for (auto& level : shownLevel)
        level.store (0.0f, std::memory_order_release);
    ringHead.store (0, std::memory_order_release);
    shownActive.store (0, std::memory_order_release);
    updatePassThrough();
}

void GrainEngine::setParameters (const Parameters& p) noexcept
{
    applyParameters (p);
    // A disabled engine targets 0, so disabling fades the wet signal out over the smoother's ramp
    // rather than cutting it.
    mixSmoother.setTargetValue (params.enabled ? params.mix : 0.0f);
    updatePassThrough();
}

void GrainEngine::applyParameters (const Parameters& raw) noexcept
{
    const auto p = sanitise (raw);

    if (p.seed != params.seed)
        randomState = (std::uint32_t) p.seed + 1u;

    // Frames of history a grain needs at this size and pitch, plus 20 ms. Upward pitch reads
    // faster, so it scales by exp2 (pitch / 12); downward pitch does not shrink it. For example,
    // 100 ms at +12 semitones at 48000 Hz gives (0.1 × 2 + 0.02) × 48000 = 10560 frames. A live
    // freeze latches only with more captured frames than this.
    if (p.pitch != params.pitch || p.size != params.size || grainLengthEstimate == 0.0)
        grainLengthEstimate = ((double) p.size / 1000.0 * std::max (std::exp2 ((double) p.pitch / 12.0), 1.0)
                               + 0.02) * sampleRate;

    // Keeps the same fraction of the current interval remaining. A countdown of 1000 at density 10
    // becomes 500 when density goes to 20.
    if (p.density != params.density)
        countdown = countdown * std::max ((double) params.density, 2.0) / std::max ((double) p.density, 2.0);

    // Clearing gateOn makes the next active sample look like a rising edge, which zeroes the
    // countdown and starts a grain at once.
    if (! p.enabled || p.source != params.source || p.gate != params.gate)
        gateOn = false;

    // frac (scan x 0.2 / rate) in units of 2^-64; the rounding is far below a double's at 1.
    const double step = (double) p.scan * 0.2 / sampleRate;
    const double centred = step - std::round (step);  // -0.5..0.5, exact
    // centred × 2^63 lies in -2^62..2^62. Converting that to uint64 wraps negatives modulo 2^64,
    // and the shift scales it to 2^-64 units. Adding scanStep each sample therefore wraps the
    // phase exactly at 1.
    scanStep = (std::uint64_t) std::llround (std::ldexp (centred, 63)) << 1;

    params = p;
    // Only the upper bound is applied; a negative position stays negative and is wrapped where it
    // is read.
    scanStart = std::min ((double) p.position, maxStartPosition);
}

void GrainEngine::setChord (const std::int32_t* notes, int count, int root, bool enabled) noexcept
{
    for (int i = 0; i < maxChordNotes; ++i)
        chordNotes[i] = notes != nullptr ? notes[i] : 0;
    chordCount = notes != nullptr ? std::clamp (count, 0, maxChordNotes) : 0;
    chordRoot = root;
    chordEnabled = enabled;
}

void GrainEngine::setPositionOverride (float value, bool active) noexcept
{
    overrideValue = std::clamp (finiteOr (value, 0.7f), 0.0f, 1.0f);
    overrideActive = active;
}

float GrainEngine::nextRandom() noexcept
{
    // The constants and shifts are a fixed integer mixing sequence. Only the state it leaves
    // behind feeds the next call.
    std::uint32_t x = randomState + 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    randomState = x;
    // The top 24 bits scaled by 2^-24 give a value in [0, 1) that never reaches 1.
    return (float) (x >> 8) * (1.0f / 16777216.0f);
}

double GrainEngine::nextInterval() noexcept
{
    // The mean interval is sampleRate / density, with density floored at 2. Spray varies it by up
    // to ±22.5%. At 48000 Hz, density 10 and spray 0, the interval is 4800 samples.
    return (1.0 + ((double) nextRandom() - 0.5) * params.spray * 0.45)
           * sampleRate / std::max ((double) params.density, 2.0);
}

void GrainEngine::releaseVoice (int index) noexcept
{
    // The index must name an active voice; otherwise activeCount and the sample's useCount drop
    // without a matching increase.
    if (auto* s = voices.sample[index])
        s->useCount.fetch_sub (1, std::memory_order_acq_rel);
    voices.sample[index] = nullptr;
    activeMask &= ~(std::uint64_t { 1 } << index);
    --activeCount;
}

void GrainEngine::releaseAllVoices() noexcept
{
    // A voice holds a sample only while it is active, so the mask names every reference.
    for (std::uint64_t m = activeMask; m != 0; m &= m - 1)
        releaseVoice (__builtin_ctzll (m));
}

bool GrainEngine::isOff() const noexcept
{
    // Off means disabled, with the mix settled at exactly 0.
    return ! params.enabled && mixSmoother.getCurrentValue() == 0.0f && ! mixSmoother.isSmoothing();
}

void GrainEngine::updatePassThrough() noexcept
{
    // Both shortcuts need every voice released. Sample mode then copies the input through, and an
    // unfrozen live capture only records.
    const bool off = isOff() && activeMask == 0;
    passThrough = params.source == sourceSample && off;
    fadedLive = params.source != sourceSample && off && ! params.freeze && ! captureLeft.empty();
}

double GrainEngine::scanPhase() const noexcept
{
    // The shift keeps the top 53 bits, which a double holds exactly. 2^-53 then puts the result in
    // [0, 1).
    return (double) (scanPhaseFixed >> 11) * 0x1.0p-53;  // the top 53 bits: exact, below 1
}

float GrainEngine::publishedScan() const noexcept
{
    if (overrideActive)
        return overrideValue;
    const double base = scanStart + scanPhase();
    // In 0..2 (any host position) the fraction needs no floor: base - 1 is exact there.
    if (base >= 0.0 && base < 2.0)
        return (float) (base >= 1.0 ? base - 1.0 : base);
    // Reached for a negative host position or one of 1 and above. Flooring returns the fraction in
    // [0, 1).
    return (float) (base - std::floor (base));
}

inline void GrainEngine::feedColumn (float mid) noexcept
{
    // Each column starts from 0 / 0, so every stored column spans 0.
    columnMin = std::min (mid, columnMin);
    columnMax = std::max (mid, columnMax);
    if (++columnCounter < columnInterval)
        return;

    ringMin[columnIndex].store (columnMin, std::memory_order_release);
    ringMax[columnIndex].store (columnMax, std::memory_order_release);
    // ringHead names the next slot to write, which is also the oldest column in the ring.
    columnIndex = (columnIndex + 1) % displayColumns;
    ringHead.store (columnIndex, std::memory_order_release);
    columnCounter = 0;
    columnMin = columnMax = 0.0f;
}

inline void GrainEngine::followLevel (float peak) noexcept
{
    if (peak == 0.0f && meanSquare == 0.0)
        return;  // the update would give 0 again
    // A mean-square follower on the frame peak; with a 0.001 step it responds over roughly a
    // thousand samples.
    meanSquare += ((double) peak * peak - meanSquare) * 0.001;
    // Flush-to-zero would stop this decay near the smallest double for good; this far below the
    // freeze threshold the follower is cleared instead.
    if (peak == 0.0f && meanSquare < 1.0e-30)
        meanSquare = 0.0;
}

inline void GrainEngine::captureInput (float left, float right) noexcept
{
    captureLeft[(size_t) writeIndex] = left;
    captureRight[(size_t) writeIndex] = right;
    if (++writeIndex == captureSize)
        writeIndex = 0;
    // fillCount stops 8 short of the buffer size. startGrain's history limits rely on that margin.
    if (fillCount < captureSize - 8)
        ++fillCount;
    // Counts trailing silent frames, capped at the buffer size. A full count tells skipCapture
    // that the whole buffer is already zero.
    zeroRun = (left == 0.0f && right == 0.0f) ? std::min (zeroRun + 1, captureSize) : 0;
    feedColumn (0.5f * (left + right));
}

GrainEngine::Frame GrainEngine::processFaded (float inL, float inR, float level) noexcept
{
    // processSample's silent LIVE path with what cannot change here left out: the mix stands at
    // 0, no voice is active and no freeze can latch.
    const float capL = numeric::finiteOrZero (inL);
    const float capR = numeric::finiteOrZero (inR);
    followLevel (std::max (std::abs (capL), std::abs (capR)));
    freezeLatch = false;

    // A level of 1/6 or more gives full amount. A negative or non-finite level gives 0.
    const float trigger = 6.0f * finiteOr (level, 0.0f);
    heldTrigger = trigger < 0.0f ? 0.0f : std::min (1.0f, trigger);
    captureInput (capL, capR);
    scanPhaseFixed += scanStep;
    return { inL, inR };
}

void GrainEngine::processSpan (const float* inL, const float* inR, const float* level, int n, bool midiHeld,
                               float* outL, float* outR) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        // Neither state ends by itself: the rest of the span stays in it.
        if (allowShortcuts && (passThrough || fadedLive))
        {
            if (fadedLive)
                recordFaded (inL + k, inR + k, level + k, n - k);
            // In-place buffers need no copy.
            if (outL != inL)
                std::copy (inL + k, inL + n, outL + k);
            if (outR != inR)
                std::copy (inR + k, inR + n, outR + k);
            return;
        }
        const auto f = processSample (inL[k], inR[k], level[k], midiHeld);
        outL[k] = f.left;
        outR[k] = f.right;
    }
}

void GrainEngine::recordFaded (const float* inL, const float* inR, const float* level, int n) noexcept
{
    // processFaded over n samples: the capture written in stretches, the follower and the display
    // columns sample by sample as processFaded runs them, the trigger and the scan once.
    constexpr int chunk = 64;
    float capL[chunk], capR[chunk];
    for (int done = 0; done < n;)
    {
        // Also bounded by the room left before the end of the ring, so each copy below is one
        // contiguous stretch.
        const int m = std::min ({ chunk, n - done, captureSize - writeIndex });
        int lastSound = -1;
        for (int k = 0; k < m; ++k)
        {
            // isfinite as a comparison of values, so the loop vectorises.
            const float l = inL[done + k], r = inR[done + k];
            // A NaN fails the comparison and an infinity exceeds max, so both become 0, as
            // finiteOrZero gives.
            capL[k] = std::abs (l) <= std::numeric_limits<float>::max() ? l : 0.0f;
            capR[k] = std::abs (r) <= std::numeric_limits<float>::max() ? r : 0.0f;
        }
        for (int k = 0; k < m; ++k)
        {
            followLevel (std::max (std::abs (capL[k]), std::abs (capR[k])));
            feedColumn (0.5f * (capL[k] + capR[k]));
            if (capL[k] != 0.0f || capR[k] != 0.0f)
                lastSound = k;
        }
        std::copy (capL, capL + m, captureLeft.begin() + writeIndex);
        std::copy (capR, capR + m, captureRight.begin() + writeIndex);
        writeIndex += m;
        if (writeIndex == captureSize)
            writeIndex = 0;
        fillCount = std::min (fillCount + m, captureSize - 8);
        // With sound in the chunk, only the frames after the last sound count. For m = 64 and
        // lastSound 60, zeroRun becomes 3.
        zeroRun = lastSound < 0 ? std::min (zeroRun + m, captureSize) : std::min (m - 1 - lastSound, captureSize);
        done += m;
    }

    freezeLatch = false;
    const float trigger = 6.0f * finiteOr (level[n - 1], 0.0f);
    heldTrigger = trigger < 0.0f ? 0.0f : std::min (1.0f, trigger);
    scanPhaseFixed += scanStep * (std::uint64_t) n;
}

GrainEngine::Frame GrainEngine::processSample (float inL, float inR, float level, bool midiHeld) noexcept
{
    // The smoother is advanced before any early return, so a fade keeps moving on every path.
    float mix = mixSmoother.getNextValue();

    // Before prepare there is no capture, and the input passes through unchanged.
    if (captureLeft.empty())
        return { inL, inR };

    const bool sampleSource = params.source == sourceSample;
    const bool silent = ! params.enabled && mix == 0.0f;  // faded out: no voice sounds

    if (silent)
    {
        // Once faded out, voices stop at once, and passThrough or fadedLive may switch on for the
        // next span.
        releaseAllVoices();
        updatePassThrough();
        if (sampleSource)
            return { inL, inR };
    }

    // A non-finite input must not reach the capture, where a frozen buffer would keep it.
    const float capL = numeric::finiteOrZero (inL);
    const float capR = numeric::finiteOrZero (inR);
    const float peak = std::max (std::abs (capL), std::abs (capR));
    followLevel (peak);

    // In live mode a freeze latches only once more history has been captured than a grain needs
    // and the input has had some level. It then holds until freeze is turned off. In sample mode
    // the parameter applies directly.
    if (! params.freeze)
        freezeLatch = false;
    else if (fillCount > grainLengthEstimate && meanSquare > 1.0e-7)
        freezeLatch = true;
    const bool frozen = sampleSource ? params.freeze : freezeLatch;

    const float trigger = 6.0f * finiteOr (level, 0.0f);
    const float inputAmount = trigger < 0.0f ? 0.0f : std::min (1.0f, trigger);

    // Also while faded out: a LIVE capture stays current for when the section returns.
    if (! frozen)
    {
        if (! sampleSource)
            captureInput (capL, capR);
        heldTrigger = inputAmount;
        scanPhaseFixed += scanStep;
    }

    if (silent)
        return { inL, inR };

    float amount;
    if (params.gate == gateDrone)
        amount = 1.0f;
    else if (params.gate == gateMidi)
        amount = midiHeld ? 1.0f : 0.0f;
    else
        amount = frozen ? heldTrigger : inputAmount;
    // A live capture with almost no history and a silent input has nothing worth granulating.
    if (! sampleSource && peak < 1.0e-7f && fillCount < minGrainLength)
        amount = 0.0f;

    const bool on = amount >= minAmount;
    // On a rising edge the countdown is zeroed, so a grain starts on this very sample.
    if (on && ! gateOn)
        countdown = 0.0;
    gateOn = on;

    // The next interval is drawn whenever the countdown expires, even when startGrain starts
    // nothing. The schedule therefore keeps running, and draws random numbers, while the gate is
    // off.
    if (countdown <= 0.0)
    {
        startGrain (amount);
        countdown += nextInterval();
    }
    countdown -= 1.0;

    // Taken before mixVoices, which releases voices that end this sample; the normalisation
    // follows the count at the start of the sample.
    const int active = activeCount;
    const Frame sum = activeMask != 0 ? mixVoices() : Frame {};
    const float sumL = sum.left, sumR = sum.right;

    normGain += (normTargets[active] - normGain) * normCoefficient;

    // Both channels' saturators in one go, lane for lane what tanh gives.
    float saturated[4] = { normGain * sumL / 1.4f, normGain * sumR / 1.4f, 0.0f, 0.0f };
    fastmath::tanh4 (saturated);
    const float outL = saturated[0] * 1.4f * mix + (1.0f - mix) * inL;
    const float outR = saturated[1] * 1.4f * mix + (1.0f - mix) * inR;

    shownScan.store (publishedScan(), std::memory_order_relaxed);

    return { outL, outR };
}

bool GrainEngine::isAtRest (bool midiHeld) const noexcept
{
    if (! allowShortcuts || mixSmoother.isSmoothing())
        return false;
    if (captureLeft.empty())
        return true;
    if (activeMask != 0)
        return false;

    if (isOff())
    {
        // Faded out, a LIVE capture still records, and a freeze may still latch while the level
        // follower is above its threshold (it only falls from here).
        return params.source == sourceSample || ! params.freeze || freezeLatch || meanSquare <= 1.0e-7;
    }

    // Sounding without input: a freeze holds its trigger, DRONE and held MIDI notes start grains.
    if (params.freeze || params.gate == gateDrone || (params.gate == gateMidi && midiHeld))
        return false;
    // INPUT mode (or MIDI without a note) with a zero level starts nothing; silence in, silence out.
    return true;
}

void GrainEngine::skipSilence (int numSamples, bool midiHeld) noexcept
{
    juce::ignoreUnused (midiHeld);  // isAtRest already ruled out the gate modes it matters for
    if (numSamples <= 0 || captureLeft.empty())
        return;

    const bool sampleSource = params.source == sourceSample;
    const bool off = isOff();
    if (off && sampleSource)
        return;

    // Stops early once the follower has been cleared to 0.
    for (int k = 0; k < numSamples && meanSquare != 0.0; ++k)
        followLevel (0.0f);

    if (! params.freeze)
        freezeLatch = false;
    const bool frozen = sampleSource ? params.freeze : freezeLatch;
    if (! frozen)
    {
        if (! sampleSource)
            skipCapture (numSamples);
        heldTrigger = 0.0f;
        scanPhaseFixed += scanStep * (std::uint64_t) numSamples;
    }

    if (off)
        return;

    // A zero level means no gate, and the next sound counts as a rising edge.
    gateOn = false;
    skipCountdown (numSamples);

    // No voice: the gain settles on 1.7 and then stays where rounding stops it.
    for (int k = 0; k < numSamples; ++k)
    {
        // The loop ends early once a float step stops changing the gain.
        const float next = normGain + (1.7f - normGain) * normCoefficient;
        if (next == normGain)
            break;
        normGain = next;
    }

    shownScan.store (publishedScan(), std::memory_order_relaxed);
}

void GrainEngine::skipCapture (int numSamples) noexcept
{
    const int n = (int) captureLeft.size();
    // With zeroRun at the full size the buffer is already all zeros, and rewriting it is skipped.
    if (zeroRun < n)
    {
        // Zeros over the oldest samples, as the capture would write them.
        int index = writeIndex;
        // More than n zeros would only rewrite the same frames, so at most n are written.
        for (int left = std::min (numSamples, n); left > 0;)
        {
            const int span = std::min (left, n - index);
            std::fill_n (captureLeft.begin() + index, span, 0.0f);
            std::fill_n (captureRight.begin() + index, span, 0.0f);
            left -= span;
            index = index + span < n ? index + span : 0;
        }
        zeroRun = (int) std::min ((std::int64_t) zeroRun + numSamples, (std::int64_t) n);
    }
    // Summed in 64 bits so a long skip cannot overflow int.
    writeIndex = (int) (((std::int64_t) writeIndex + numSamples) % n);
    fillCount = (int) std::min ((std::int64_t) fillCount + numSamples, (std::int64_t) n - 8);
    skipColumns (numSamples);
}

void GrainEngine::skipColumns (int numSamples) noexcept
{
    // Zero samples leave a column's minimum and maximum where they are; only completed columns
    // are stored, the first with what it already held, every further one as 0 / 0.
    const int toFinish = columnInterval - columnCounter;
    if (numSamples < toFinish)
    {
        columnCounter += numSamples;
        return;
    }

    ringMin[columnIndex].store (columnMin, std::memory_order_release);
    ringMax[columnIndex].store (columnMax, std::memory_order_release);
    columnIndex = (columnIndex + 1) % displayColumns;

    const int rest = numSamples - toFinish;
    const int fullColumns = rest / columnInterval;
    // Capped at the ring length, so no slot is written twice however long the skip.
    for (int j = 0; j < std::min (fullColumns, displayColumns); ++j)
    {
        const int slot = (columnIndex + j) % displayColumns;
        ringMin[slot].store (0.0f, std::memory_order_release);
        ringMax[slot].store (0.0f, std::memory_order_release);
    }
    columnIndex = (columnIndex + fullColumns) % displayColumns;
    ringHead.store (columnIndex, std::memory_order_release);
    columnCounter = rest % columnInterval;
    columnMin = columnMax = 0.0f;
}

void GrainEngine::skipCountdown (int numSamples) noexcept
{
    // Per sample the scheduler checks countdown <= 0 (then draws the next interval; with a zero
    // trigger no grain starts and nothing else is drawn) and subtracts 1. Above 0 the check passes
    // for ceil (countdown) samples, and subtracting 1 from a value of at least 1 is exact, so k
    // such samples are one subtraction of k: the only rounding, in the last step, is the same.
    double c = countdown;
    for (int left = numSamples; left > 0;)
    {
        // As in processSample, the interval is added and 1 subtracted within the same sample.
        if (c <= 0.0)
        {
            c += nextInterval();
            c -= 1.0;
            --left;
            continue;
        }
        const double run = std::ceil (c);
        const int k = run < (double) left ? (int) run : left;
        c -= (double) k;
        left -= k;
    }
    countdown = c;
}

void GrainEngine::startGrain (float amount) noexcept
{
    if (amount < minAmount || ! params.enabled)
        return;

    const bool sampleSource = params.source == sourceSample;
    if (sampleSource)
    {
        if (currentSample == nullptr || currentSample->channels[0].size() < (size_t) minGrainLength)
            return;
    }
    else if (fillCount < minGrainLength)
    {
        return;
    }

    // With every mask bit set there is no free lane.
    if (activeMask == ~std::uint64_t { 0 })
        return;  // no voice is stolen
    // Takes the lowest free lane.
    const int voiceIndex = __builtin_ctzll (~activeMask);

    // reverse is the chance that a grain plays backwards.
    const double direction = params.reverse > nextRandom() ? -1.0 : 1.0;
    // Spray detunes each grain by up to ±0.4 semitones around the pitch.
    double semitones = ((double) nextRandom() - 0.5) * params.spray * 0.8 + params.pitch;

    double baseRate = sampleRate;
    if (sampleSource)
    {
        if (chordEnabled && chordCount > 0)
        {
            // Each grain takes the next chord note, measured from the root, cycling through the
            // notes in order.
            semitones += chordNotes[chordCursor % chordCount] - chordRoot;
            chordCursor = (chordCursor + 1) % chordCount;
        }
        baseRate = currentSample->sampleRate;
        if (! std::isfinite (baseRate) || baseRate <= 0.0)
            baseRate = 48000.0;
    }
    semitones = std::clamp (semitones, -120.0, 120.0);

    Voice voice;
    // Playback step in frames per output sample. For +12 semitones, a 44100 Hz sample played at
    // 48000 Hz gives 2 × 0.91875 = 1.8375.
    voice.rate = std::exp2 (semitones / 12.0) * (baseRate / sampleRate) * direction;
    // At 48000 Hz, 100 ms gives 4800 frames. The result is never shorter than minGrainLength.
    voice.length = std::max (minGrainLength,
                             (int) ((double) std::clamp (params.size, 10.0f, 400.0f) * sampleRate / 1000.0));

    const float pan = (nextRandom() - 0.5f) * params.spread;
    // Equal-power panning: the two squared gains always sum to 1. A pan of 0 gives about 0.707 on
    // each side.
    voice.gainLeft = std::sqrt (0.5f - pan);
    voice.gainRight = std::sqrt (0.5f + pan);

    // The override bypasses the scan entirely.
    const double base = overrideActive ? std::min ((double) overrideValue, maxStartPosition)
                                       : scanStart + scanPhase();
    // Spray scatters the position by up to ±0.275. f wraps the result into [0, 1).
    const double u = ((double) nextRandom() - 0.5) * params.spray * 0.55 + base;
    const double f = u - std::floor (u);

    if (sampleSource)
    {
        voice.position = f * (double) currentSample->channels[0].size();
    }
    else
    {
        // In live mode f picks how far back in the usable history the grain starts: f = 1 is the
        // newest material and f = 0 the oldest. A forward grain starts a further reach earlier, so
        // its read stays behind the write head. With available 10000, reach 2008 and f 0.5, back
        // is 3996.
        const double n = (double) captureLeft.size();
        const double available = std::min ({ 3.0 * sampleRate, n - voice.length - 8.0, (double) fillCount - 4.0 });
        if (available < 0.01 * sampleRate)
            return;
        const double speed = std::abs (voice.rate);
        // The grain is shortened until its read span fits inside the available history.
        voice.length = std::min (voice.length, (int) ((available - 8.0) / speed));
        if (voice.length < minGrainLength)
            return;
        const double reach = voice.length * speed + 8.0;
        const double back = std::max (available - reach, 0.0) * (1.0 - f);
        double start = writeIndex - 4.0 - back;
        if (voice.rate > 0.0)
            start -= reach;
        // Adding 4n makes the argument of fmod positive, so the position lands in 0..n.
        voice.position = std::fmod (4.0 * n + start, n);
    }

    voice.live = ! sampleSource;
    voice.amplitude = amount;
    voice.age = 0;
    voice.window = std::clamp (params.window, 0, 2);
    if (sampleSource)
    {
        // The count goes up before the voice holds the sample; releaseVoice takes it down again.
        currentSample->useCount.fetch_add (1, std::memory_order_acq_rel);
        voice.sample = currentSample;
    }
    voice.active = true;
    storeVoice (voiceIndex, voice);
}

void GrainEngine::storeVoice (int k, const Voice& v) noexcept
{
    const std::vector<float>& l = v.live ? captureLeft : v.sample->channels[0];
    const std::vector<float>& r = v.live ? captureRight : v.sample->channels[1];
    const auto frames = l.size();

    voices.position[k] = v.position;
    voices.offset[k] = 0.0;
    voices.rate[k] = v.rate;
    // innerEnd bounds the fast read in mixVoices, which reads frames j - 1..j + 2 without
    // wrapping. At 0 every read takes the wrapped path.
    voices.innerEnd[k] = frames == r.size() && frames >= 4 ? (double) frames - 2.0 : 0.0;
    voices.age[k] = v.age;
    voices.length[k] = v.length;
    voices.gainLeft[k] = v.gainLeft;
    voices.gainRight[k] = v.gainRight;
    voices.amplitude[k] = v.amplitude;
    voices.window[k] = v.window;
    // Raw pointers into the capture stay valid only while the capture is not reallocated, which
    // prepare guards by releasing voices first.
    voices.left[k] = l.data();
    voices.right[k] = r.data();
    voices.sample[k] = v.sample;
    voices.live[k] = v.live;
    if (v.active)
    {
        activeMask |= std::uint64_t { 1 } << k;
        ++activeCount;
    }
}

namespace
{
// Catmull-Rom read at a position wrapped into a buffer of y >= 4 samples.
struct ReadPoint
{
    int i0, i1, i2, i3;
    float t;
};

// For y = 100 and a position of -0.25, the wrap gives 99.75, the indices 98, 99, 0 and 1, and t =
// 0.75.
ReadPoint readPoint (double position, int y) noexcept
{
    double b = position;
    if (b < 0.0 || b >= y)
    {
        b = std::fmod (b, (double) y);
        if (b < 0.0)
            b += y;
    }
    // The min covers b rounding up to y after y is added to a tiny negative remainder.
    const int i = std::min ((int) b, y - 1);
    // y >= 4, so one wrap suffices
    return { wrapIndex (i - 1, y), i, wrapIndex (i + 1, y), wrapIndex (i + 2, y), (float) (b - i) };
}

float catmullRom (float p0, float p1, float p2, float p3, float t) noexcept
{
    // Returns p1 at t = 0 and p2 at t = 1, with a curve through all four points.
    return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3
                                           + t * (3.0f * (p1 - p2) + p3 - p0)));
}

float readAt (const float* d, const ReadPoint& r) noexcept
{
    return catmullRom (d[r.i0], d[r.i1], d[r.i2], d[r.i3], r.t);
}

float readChannel (const std::vector<float>& buffer, double position) noexcept
{
    const int y = (int) buffer.size();
    // Buffers shorter than 4 frames read as silence.
    return y < 4 ? 0.0f : readAt (buffer.data(), readPoint (position, y));
}

} // namespace

#if defined(__SSE2__)
namespace
{
struct Baseline {};
} // namespace

GrainEngine::Frame GrainEngine::mixVoices() noexcept
{
    using Pass = Frame (*) (GrainEngine&) noexcept;
    // The table has one pass for each SIMD level, and simd::choose picks the entry to run.
    static constexpr Pass byLevel[simd::numLevels] = { &MixPass<Baseline>::mix, KORVEL_X86_PASS (&mixVoicesAvx2) };
    return simd::choose (byLevel) (*this);
}
#else
GrainEngine::Frame GrainEngine::mixVoices() noexcept
{
    Voices& v = voices;
    float sumL = 0.0f, sumR = 0.0f;
    for (std::uint64_t m = activeMask; m != 0; m &= m - 1)
    {
        const int k = __builtin_ctzll (m);

        // Age mapped across the window table. Clamping i to windowSize - 1 keeps table[i + 1]
        // inside it.
        const float phase = (float) ((double) v.age[k] * windowSize / v.length[k]);
        const int i = std::clamp ((int) phase, 0, windowSize - 1);
        const float t = phase - (float) i;
        const float* table = windows[v.window[k]];
        const float w = ((1.0f - t) * table[i] + t * table[i + 1]) * v.amplitude[k];

        float left, right;
        // The offset is a multiple of the buffer length that readVoiceWrapped stored, so a
        // position that has run past either end still takes the fast path.
        const double b = v.position[k] - v.offset[k];
        if (b >= 1.0 && b < v.innerEnd[k])
        {
            const int j = (int) b;
            const float u = (float) (b - j);
            const float* l = v.left[k] + j - 1;
            const float* r = v.right[k] + j - 1;
            left = catmullRom (l[0], l[1], l[2], l[3], u);
            right = catmullRom (r[0], r[1], r[2], r[3], u);
        }
        else
        {
            readVoiceWrapped (k, left, right);
        }
        sumL += left * w * v.gainLeft[k];
        sumR += right * w * v.gainRight[k];

        // The voice advances after its read, and it ends once age reaches its length.
        ++v.age[k];
        v.position[k] += v.rate[k];
        if (v.age[k] >= v.length[k])
            releaseVoice (k);
    }
    return { sumL, sumR };
}
#endif

void GrainEngine::readVoiceWrapped (int k, float& left, float& right) noexcept
{
    const bool live = voices.live[k];
    const std::vector<float>& l = live ? captureLeft : voices.sample[k]->channels[0];
    const std::vector<float>& r = live ? captureRight : voices.sample[k]->channels[1];
    const int y = (int) l.size();
    const double position = voices.position[k];
    // Unequal or tiny channels are read one by one; readChannel gives silence under 4 frames.
    if (y != (int) r.size() || y < 4)
    {
        left = readChannel (l, position);
        right = readChannel (r, position);
        return;
    }
    // Both channels share the read point.
    const auto point = readPoint (position, y);
    left = readAt (l.data(), point);
    right = readAt (r.data(), point);

    // For a multiple m of y with position - m in 0..y, position - m is exact for a positive
    // position (it is the remainder) and for a negative one rounds the same exact value as the
    // remainder plus y: the same read the wrap above gives. A wrong guess only leads back here.
    voices.offset[k] = (double) y * std::floor (position / y);
}

void GrainEngine::publishDisplay() noexcept
{
    const double n = (double) captureLeft.size();
    const double fill = (double) std::max (fillCount, 1);

    for (int k = 0; k < numVoices; ++k)
    {
        if ((activeMask >> k & 1) == 0)
        {
            shownLevel[k].store (0.0f, std::memory_order_release);
            continue;
        }

        const double position = voices.position[k];
        double where = 0.0;
        if (voices.live[k])
        {
            where = 1.0 - std::fmod (writeIndex - position + 4.0 * n, n) / fill;
        }
        else
        {
            const double len = (double) voices.sample[k]->channels[0].size();
            double b = std::fmod (position, len);
            if (b < 0.0)
                b += len;
            where = b / len;
        }
        shownPosition[k].store ((float) std::clamp (where, 0.0, 1.0), std::memory_order_release);
        shownProgress[k].store (std::clamp ((float) voices.age[k] / (float) voices.length[k], 0.0f, 1.0f),
                                std::memory_order_release);
        shownLevel[k].store (voices.amplitude[k], std::memory_order_release);
    }
    shownActive.store (activeCount, std::memory_order_release);
}

GrainEngine::DisplaySnapshot GrainEngine::readDisplay() const noexcept
{
    DisplaySnapshot s;
    // Starting at the head orders the columns from oldest to newest. Each value is loaded on its
    // own, with no lock across them.
    const int head = ringHead.load (std::memory_order_acquire);
    for (int j = 0; j < displayColumns; ++j)
    {
        const int slot = (head + j) % displayColumns;
        s.liveMin[j] = ringMin[slot].load (std::memory_order_acquire);
        s.liveMax[j] = ringMax[slot].load (std::memory_order_acquire);
    }
    for (int k = 0; k < numVoices; ++k)
    {
        s.voicePosition[k] = shownPosition[k].load (std::memory_order_acquire);
        s.voiceProgress[k] = shownProgress[k].load (std::memory_order_acquire);
        s.voiceLevel[k] = shownLevel[k].load (std::memory_order_acquire);
    }
    s.activeVoices = shownActive.load (std::memory_order_acquire);
    s.scanPosition = shownScan.load (std::memory_order_acquire);
    return s;
}
