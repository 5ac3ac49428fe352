/*
 * Runs a granular effect over stereo input, capturing it into a circular buffer of about 3.2
 * seconds or reading from a loaded sample. process() handles one frame: it captures input,
 * schedules grains at the density rate, and reads each active voice with cubic interpolation under
 * a window and equal-power pan. It then normalises the sum by the voice count, soft-clips it and
 * crossfades it with the dry signal. Display state is published through atomics: the capture
 * waveform as a min/max column ring, plus each voice's position, progress and level, which
 * readDisplay() gathers. prepare() must run before process() produces grains, since an empty
 * capture buffer makes process() pass the input through.
 */
#include "GrainEngine.h"
#include "SampleRate.h"

#include <algorithm>
#include "FastMath.h"
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float minAmount = 1.0e-4f;
constexpr int minGrainLength = 32;
constexpr double maxStartPosition = 0.999999;

float finiteOr (float x, float fallback) noexcept { return std::isfinite (x) ? x : fallback; }
float clamp01 (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }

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
    const GrainEngine::Parameters d;
    p.mix = clamp01 (finiteOr (p.mix, d.mix));
    p.spray = clamp01 (finiteOr (p.spray, d.spray));
    p.spread = clamp01 (finiteOr (p.spread, d.spread));
    p.reverse = clamp01 (finiteOr (p.reverse, d.reverse));
    p.size = finiteOr (p.size, d.size);
    p.density = std::min (finiteOr (p.density, d.density), 1000.0f);
    p.position = finiteOr (p.position, d.position);
    p.pitch = std::clamp (finiteOr (p.pitch, d.pitch), -48.0f, 48.0f);
    p.scan = finiteOr (p.scan, d.scan);
    return p;
}
} // namespace

// Clears the display atomics so a reader that runs before the first prepare() sees silence rather
// than indeterminate values.
GrainEngine::GrainEngine()
{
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
    // Sets a 40 ms ramp for the wet/dry mix at whatever rate is current before prepare() runs.
    mixSmoother.reset ((int) std::floor (sampleRate * 0.04));
    mixSmoother.setCurrentAndTargetValue (0.0f);
}

GrainEngine::~GrainEngine()
{
    reset();
}

void GrainEngine::prepare (double newRate)
{
    sampleRate = sanitisedSampleRate (newRate);

    reset();

    // Gives 3.2 seconds of capture plus 16 spare frames, e.g. 153600 + 16 = 153616 frames at 48
    // kHz. The 3-second reach used in startGrain fits inside it.
    const auto length = (size_t) std::floor (sampleRate * 3.2) + 16;
    captureLeft.assign (length, 0.0f);
    captureRight.assign (length, 0.0f);

    buildWindows();
    // Sets how many captured frames go into each display column, so the whole ring of columns
    // spans 3 seconds of input. It is at least 1 so that a very low rate still advances the ring.
    columnInterval = std::max (1, (int) (sampleRate * 3.0 / displayColumns));
    // One-pole coefficient with a 12 ms time constant, used to smooth the voice-count
    // normalisation gain in process().
    normCoefficient = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.012)));

    // The estimate depends on the rate, so it is always rebuilt here.
    grainLengthEstimate = 0.0;
    applyParameters (params);

    mixSmoother.reset ((int) std::floor (sampleRate * 0.04));
    mixSmoother.setCurrentAndTargetValue (params.enabled ? params.mix : 0.0f);
}

// Fills three lookup tables of windowSize + 1 points: a raised cosine, a half sine and a triangle,
// all rising from 0 to a peak and back. The extra point lets process() interpolate between entries
// i and i + 1 without going past the end.
void GrainEngine::buildWindows() noexcept
{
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

// Restarts the engine at silence with an empty capture. Voices are released first so each sample's
// use count drops before the voice pointers are cleared. The random generator is reseeded from
// params.seed, so a reset replays the same grain sequence.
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
    heldTrigger = 0.0f;
    scanPhase = 0.0;
    countdown = 0.0;
    // The + 1 avoids a zero state when the seed is 0.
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
}

void GrainEngine::setParameters (const Parameters& p) noexcept
{
    applyParameters (p);
    // The mix target falls to 0 when the engine is disabled, so disabling fades out over the
    // smoother's ramp instead of cutting off.
    mixSmoother.setTargetValue (params.enabled ? params.mix : 0.0f);
}

// Stores a sanitised copy of the parameters, first updating the state that depends on the old
// values. That is why this comparison must run before params is overwritten.
void GrainEngine::applyParameters (const Parameters& raw) noexcept
{
    const auto p = sanitise (raw);

    if (p.seed != params.seed)
        randomState = (std::uint32_t) p.seed + 1u;

    // Estimates one grain's capture span in samples, used by the freeze latch. For example, 100 ms
    // at +12 semitones and 48 kHz gives (0.1 × 2 + 0.02) × 48000 = 10560. Downward pitch counts as
    // factor 1, because a slower grain reads less of the capture.
    if (p.pitch != params.pitch || p.size != params.size || grainLengthEstimate == 0.0)
        grainLengthEstimate = ((double) p.size / 1000.0 * std::max (std::exp2 ((double) p.pitch / 12.0), 1.0)
                               + 0.02) * sampleRate;

    // Rescales the time left until the next grain so it keeps the same fraction of the interval.
    // Going from density 10 to 20 halves the remaining countdown. The floor of 2 matches the one
    // used when the interval is scheduled.
    if (p.density != params.density)
        countdown = countdown * std::max ((double) params.density, 2.0) / std::max ((double) p.density, 2.0);

    // Clearing gateOn makes the next "on" in process() zero the countdown, so the first grain
    // after a source or gate change starts at once.
    if (! p.enabled || p.source != params.source || p.gate != params.gate)
        gateOn = false;

    params = p;
}

// Copies maxChordNotes entries from notes, so a non-null array must hold at least that many. With
// null notes, every entry is 0 and the count is 0, which turns chord stepping off.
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

// Advances the state through a fixed sequence of additions, shifts and multiplies. It returns the
// top 24 bits scaled into [0, 1), so 1.0 is never returned.
float GrainEngine::nextRandom() noexcept
{
    std::uint32_t x = randomState + 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    randomState = x;
    return (float) (x >> 8) * (1.0f / 16777216.0f);
}

// Undoes the fetch_add that startGrain made when it pointed the voice at a sample, keeping the
// sample's use count equal to the number of voices that reference it.
void GrainEngine::releaseVoice (Voice& v) noexcept
{
    if (v.sample != nullptr)
        v.sample->useCount.fetch_sub (1, std::memory_order_acq_rel);
    v.sample = nullptr;
    v.active = false;
}

void GrainEngine::releaseAllVoices() noexcept
{
    // Skips the voice scan when nothing has been started since the last release. process() calls
    // this on every bypassed frame.
    if (! voicesMayBeActive)
        return;
    for (auto& v : voices)
        if (v.active || v.sample != nullptr)
            releaseVoice (v);
    voicesMayBeActive = false;
}

// Accumulates each capture frame into the current column's min and max. Both restart at 0 rather
// than at the first sample, so every column's range includes zero.
void GrainEngine::feedColumn (float mid) noexcept
{
    columnMin = std::min (mid, columnMin);
    columnMax = std::max (mid, columnMax);
    if (++columnCounter < columnInterval)
        return;

    ringMin[columnIndex].store (columnMin, std::memory_order_release);
    ringMax[columnIndex].store (columnMax, std::memory_order_release);
    // The ring head moves to the slot that will be written next, which is the oldest column.
    // readDisplay() starts there, so columns come out oldest to newest.
    columnIndex = (columnIndex + 1) % displayColumns;
    ringHead.store (columnIndex, std::memory_order_release);
    columnCounter = 0;
    columnMin = columnMax = 0.0f;
}

// Produces one output frame. level drives the input-following gate and midiHeld drives the MIDI
// gate.
GrainEngine::Frame GrainEngine::process (float inL, float inR, float level, bool midiHeld) noexcept
{
    float mix = mixSmoother.getNextValue();

    if (captureLeft.empty())
        return { inL, inR };

    const bool sampleSource = params.source == sourceSample;

    // With a sample source, a fully faded-out disabled engine has nothing to capture, so it
    // returns early. A live source falls through and keeps recording and scanning, so the buffer
    // is current when the effect is turned back on.
    if (! params.enabled && mix == 0.0f && sampleSource)
    {
        releaseAllVoices();
        return { inL, inR };
    }

    // A non-finite input must not reach the capture, where a frozen buffer would keep it.
    const float capL = std::isfinite (inL) ? inL : 0.0f;
    const float capR = std::isfinite (inR) ? inR : 0.0f;
    const float peak = std::max (std::abs (capL), std::abs (capR));
    // Slow follower of the squared peak, moving 0.1% of the way per frame. The freeze latch uses
    // it to require real signal before freezing.
    meanSquare += ((double) peak * peak - meanSquare) * 0.001;

    // A live source only latches freeze once the capture holds more than one grain's span and is
    // not near silent, so freezing an empty buffer does nothing. A sample source freezes whenever
    // asked.
    if (! params.freeze)
        freezeLatch = false;
    else if (fillCount > grainLengthEstimate && meanSquare > 1.0e-7)
        freezeLatch = true;
    const bool frozen = sampleSource ? params.freeze : freezeLatch;

    // Scales the host level by 6 and clamps it to 0..1, so a level of 0.1 gives 0.6 and any level
    // from 1/6 upward gives full amplitude.
    const float trigger = 6.0f * finiteOr (level, 0.0f);
    const float inputAmount = trigger < 0.0f ? 0.0f : std::min (1.0f, trigger);

    if (! frozen)
    {
        if (! sampleSource)
        {
            const int n = (int) captureLeft.size();
            captureLeft[(size_t) writeIndex] = capL;
            captureRight[(size_t) writeIndex] = capR;
            writeIndex = writeIndex + 1 < n ? writeIndex + 1 : 0;
            // The fill count stops 8 frames short of the buffer size, which keeps the later
            // start-position arithmetic inside the buffer.
            fillCount = std::min (fillCount + 1, n - 8);
            feedColumn (0.5f * (capL + capR));
        }
        // The held trigger and scan phase only move while unfrozen, so a frozen grain cloud keeps
        // its last input amplitude and position.
        heldTrigger = inputAmount;
        // The scan advances scan × 0.2 cycles per second: scan 1 makes one full lap of the
        // position every 5 seconds. The floor keeps the phase in [0, 1).
        scanPhase += (double) params.scan * 0.2 / sampleRate;
        scanPhase -= std::floor (scanPhase);
    }

    if (! params.enabled && mix == 0.0f)
    {
        releaseAllVoices();
        return { inL, inR };
    }

    float amount;
    if (params.gate == gateDrone)
        amount = 1.0f;
    else if (params.gate == gateMidi)
        amount = midiHeld ? 1.0f : 0.0f;
    else
        amount = frozen ? heldTrigger : inputAmount;
    // Mutes grains from a near-empty capture while input is silent, until at least minGrainLength
    // frames have been captured.
    if (! sampleSource && peak < 1.0e-7f && fillCount < minGrainLength)
        amount = 0.0f;

    const bool on = amount >= minAmount;
    // When the gate opens, the countdown is zeroed so a grain starts on this same frame.
    if (on && ! gateOn)
        countdown = 0.0;
    gateOn = on;

    if (countdown <= 0.0)
    {
        startGrain (amount);
        // The interval is sampleRate / density, jittered by up to ±22.5% at full spray. At 48 kHz
        // and density 10 that is 4800 ± 1080 samples. Adding to the countdown instead of assigning
        // keeps the fractional remainder, so the average rate stays exact.
        countdown += (1.0 + ((double) nextRandom() - 0.5) * params.spray * 0.45)
                     * sampleRate / std::max ((double) params.density, 2.0);
    }
    countdown -= 1.0;

    float sumL = 0.0f, sumR = 0.0f;
    int active = 0;
    for (auto& v : voices)
    {
        if (! v.active)
            continue;

        // Maps the voice's age to a position in the window table and interpolates linearly.
        // Clamping i to windowSize − 1 keeps i + 1 inside the table's windowSize + 1 entries.
        const float phase = (float) ((double) v.age * windowSize / v.length);
        const int i = std::clamp ((int) phase, 0, windowSize - 1);
        const float t = phase - (float) i;
        const float* table = windows[v.window];
        const float w = ((1.0f - t) * table[i] + t * table[i + 1]) * v.amplitude;

        sumL += readVoice (v, 0) * w * v.gainLeft;
        sumR += readVoice (v, 1) * w * v.gainRight;
        ++active;

        ++v.age;
        v.position += v.rate;
        // The voice is released after its last frame has been read, which also drops its sample
        // reference.
        if (v.age >= v.length)
            releaseVoice (v);
    }

    // Gain aims at 1.7 / √active, e.g. 0.85 for four voices, so density changes loudness less. It
    // is smoothed to avoid steps when voices start or end.
    const float target = 1.7f / std::sqrt ((float) std::max (active, 1));
    normGain += (target - normGain) * normCoefficient;

    // The tanh is scaled by 1.4 on both sides, so the wet signal stays linear when quiet and never
    // exceeds ±1.4 before the mix.
    const float outL = fastmath::tanh (normGain * sumL / 1.4f) * 1.4f * mix + (1.0f - mix) * inL;
    const float outR = fastmath::tanh (normGain * sumR / 1.4f) * 1.4f * mix + (1.0f - mix) * inR;

    const double basePosition = std::min ((double) params.position, maxStartPosition) + scanPhase;
    const float shown = overrideActive ? overrideValue : (float) (basePosition - std::floor (basePosition));
    shownScan.store (shown, std::memory_order_relaxed);

    return { outL, outR };
}

// Starts at most one grain in the first free voice. It returns without a grain when the amplitude
// is too low, the engine is disabled, the material is too short or no voice is free.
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

    Voice* voice = nullptr;
    for (auto& v : voices)
        if (! v.active)
        {
            voice = &v;
            break;
        }
    if (voice == nullptr)
        return;

    // params.reverse is the probability that a grain plays backwards.
    const double direction = params.reverse > nextRandom() ? -1.0 : 1.0;
    // Spray detunes by up to ±0.4 semitones around the pitch parameter.
    double semitones = ((double) nextRandom() - 0.5) * params.spray * 0.8 + params.pitch;

    double baseRate = sampleRate;
    if (sampleSource)
    {
        if (chordEnabled && chordCount > 0)
        {
            // Successive sample grains step through the chord notes in order, transposed relative
            // to the root.
            semitones += chordNotes[chordCursor % chordCount] - chordRoot;
            chordCursor = (chordCursor + 1) % chordCount;
        }
        baseRate = currentSample->sampleRate;
        if (! std::isfinite (baseRate) || baseRate <= 0.0)
            baseRate = 48000.0;
    }
    semitones = std::clamp (semitones, -120.0, 120.0);

    // Playback speed in source samples per output sample. For example, +12 semitones on a 44.1 kHz
    // sample at 48 kHz gives 2 × 0.91875 = 1.8375. A negative value plays the grain in reverse.
    const double rate = std::exp2 (semitones / 12.0) * (baseRate / sampleRate) * direction;
    // Size is clamped to 10..400 ms, so 100 ms at 48 kHz gives 4800 frames, and never fewer than
    // minGrainLength.
    int length = std::max (minGrainLength,
                           (int) ((double) std::clamp (params.size, 10.0f, 400.0f) * sampleRate / 1000.0));

    // Equal-power pan: the gains' squares sum to 1, and a centred grain gets about 0.707 on each
    // side. Spread 1 allows pan from fully left to fully right.
    const float pan = (nextRandom() - 0.5f) * params.spread;
    const float gainLeft = std::sqrt (0.5f - pan);
    const float gainRight = std::sqrt (0.5f + pan);

    const double base = overrideActive ? std::min ((double) overrideValue, maxStartPosition)
                                       : std::min ((double) params.position, maxStartPosition) + scanPhase;
    // Start point as a fraction of the material, jittered by up to ±0.275 at full spray. It wraps
    // into [0, 1) on the next line.
    const double u = ((double) nextRandom() - 0.5) * params.spray * 0.55 + base;
    const double f = u - std::floor (u);

    double position = 0.0;
    if (sampleSource)
    {
        position = f * (double) currentSample->channels[0].size();
    }
    else
    {
        const double n = (double) captureLeft.size();
        // Usable history is capped at 3 seconds, at the buffer minus the grain and a margin, and
        // at what has been filled. Under 10 ms of history, no grain starts.
        const double available = std::min ({ 3.0 * sampleRate, n - length - 8.0, (double) fillCount - 4.0 });
        if (available < 0.01 * sampleRate)
            return;
        const double speed = std::abs (rate);
        // Shortens the grain so that at its speed it covers no more than the available history.
        length = std::min (length, (int) ((available - 8.0) / speed));
        if (length < minGrainLength)
            return;
        const double reach = length * speed + 8.0;
        // A fraction f of 1 starts the grain right behind the write head; smaller f starts it
        // further back. A forward grain is moved back by its whole reach as well, so it finishes
        // before it catches up with the write head.
        const double back = std::max (available - reach, 0.0) * (1.0 - f);
        double start = writeIndex - 4.0 - back;
        if (rate > 0.0)
            start -= reach;
        // Adding 4n keeps fmod's argument positive, because start can be up to a few buffer
        // lengths below zero.
        position = std::fmod (4.0 * n + start, n);
    }

    voice->live = ! sampleSource;
    voice->amplitude = amount;
    voice->age = 0;
    voice->length = length;
    voice->window = std::clamp (params.window, 0, 2);
    voice->rate = rate;
    voice->gainLeft = gainLeft;
    voice->gainRight = gainRight;
    voice->position = position;
    if (sampleSource)
    {
        // Holding a use count keeps the sample's owner informed that this voice still reads the
        // sample. releaseVoice() gives the count back.
        currentSample->useCount.fetch_add (1, std::memory_order_acq_rel);
        voice->sample = currentSample;
    }
    voice->active = true;
    voicesMayBeActive = true;
}

// Reads a voice's channel at its fractional position with four-point cubic (Catmull-Rom)
// interpolation, wrapping positions and neighbour indices around the buffer. A live voice reads
// the capture and a sample voice reads its sample. Buffers shorter than 4 frames give silence.
float GrainEngine::readVoice (const Voice& v, int channel) const noexcept
{
    const std::vector<float>& buffer = v.live ? (channel == 0 ? captureLeft : captureRight)
                                              : v.sample->channels[channel];
    const int y = (int) buffer.size();
    if (y < 4)
        return 0.0f;

    double b = v.position;
    if (b < 0.0 || b >= y)
    {
        b = std::fmod (b, (double) y);
        if (b < 0.0)
            b += y;
    }
    const int i = std::min ((int) b, y - 1);
    const float t = (float) (b - i);

    const float* d = buffer.data();
    const float p0 = d[wrapIndex (i - 1, y)];
    const float p1 = d[i];
    const float p2 = d[wrapIndex (i + 1, y)];
    const float p3 = d[wrapIndex (i + 2, y)];  // y >= 4, so one wrap suffices
    return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3
                                           + t * (3.0f * (p1 - p2) + p3 - p0)));
}

// Copies each voice's state into the display atomics. An inactive voice shows level 0, which
// readers use to skip it.
void GrainEngine::publishDisplay() noexcept
{
    const double n = (double) captureLeft.size();
    const double fill = (double) std::max (fillCount, 1);
    int active = 0;

    for (int k = 0; k < numVoices; ++k)
    {
        const Voice& v = voices[k];
        if (! v.active)
        {
            shownLevel[k].store (0.0f, std::memory_order_release);
            continue;
        }

        double where = 0.0;
        if (v.live)
        {
            where = 1.0 - std::fmod (writeIndex - v.position + 4.0 * n, n) / fill;
        }
        else
        {
            const double len = (double) v.sample->channels[0].size();
            double b = std::fmod (v.position, len);
            if (b < 0.0)
                b += len;
            where = b / len;
        }
        shownPosition[k].store ((float) std::clamp (where, 0.0, 1.0), std::memory_order_release);
        shownProgress[k].store (std::clamp ((float) v.age / (float) v.length, 0.0f, 1.0f), std::memory_order_release);
        shownLevel[k].store (v.amplitude, std::memory_order_release);
        ++active;
    }
    shownActive.store (active, std::memory_order_release);
}

// Gathers the published display values, rotating the column ring so the oldest column comes first.
// Each value is loaded on its own.
GrainEngine::DisplaySnapshot GrainEngine::readDisplay() const noexcept
{
    DisplaySnapshot s;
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
