#include "dsp/RuinEngine.h"
#include "dsp/support/FastMath.h"
#include "dsp/support/Numeric.h"
#include "dsp/support/SampleRate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using numeric::finiteOrZero;
using numeric::twoPi;
using numeric::twoPiF;

inline float clamp01 (float v) noexcept { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; } // NaN -> 0
inline float smoothstep (float t) noexcept { return t * t * (3.0f - 2.0f * t); }
// Bounded so that squares and the drive's products stay finite whatever a caller sends.
inline float saneSample (float v) noexcept
{
    if (std::abs (v) <= 1.0e6f)
        return v;  // the common case: a finite sample in range, as it is
    return std::isfinite (v) ? std::copysign (1.0e6f, v) : 0.0f;
}

/** 2^(j / 64) for j = 0..63. */
struct ExpSteps
{
    double value[64];
    ExpSteps() noexcept
    {
        for (int j = 0; j < 64; ++j)
            value[j] = std::exp2 ((double) j / 64.0);
    }
};
const ExpSteps expSteps;

/** e^x for a float x, inline: worked in double to within 4e-16 and rounded once, which gives the
    correctly rounded float for every |x| < 87 (checked over all of them). std::exp is within
    0.502 ulp, so the two differ by one ulp at most, for about one argument in 10^4. Beyond +-87
    (overflow, underflow, NaN) it is the library's. */
inline float expOf (float x) noexcept
{
    if (! (std::abs (x) < 87.0f))
        return std::exp (x);

    constexpr double unitsPerNeper = 92.332482616893656768;  // 64 / ln 2
    constexpr double roundingMagic = 6755399441055744.0;      // 1.5 * 2^52: adding it rounds to an integer
    // ln 2 / 64 in two parts; the high one has 39 bits, so its products with |k| < 2^13 are exact.
    constexpr double stepHigh = 0x1.62e42fefa4000p-7, stepLow = -0x1.8432a1b0e2634p-49;

    const double xd = (double) x;
    const double kd = (xd * unitsPerNeper + roundingMagic) - roundingMagic;
    const auto ki = (std::int64_t) kd;
    const double r = (xd - kd * stepHigh) - kd * stepLow;  // |r| <= ln 2 / 128
    // e^r to 4e-17 (the first omitted term, r^6 / 720, is below that).
    const double p = 1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0)))));

    // 2^(k / 64): the step's exponent field moved on by k / 64, rounded down.
    std::uint64_t bits;
    std::memcpy (&bits, &expSteps.value[ki & 63], sizeof bits);
    bits += (std::uint64_t) (ki >> 6) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return (float) (p * scale);
}

// Integral of tanh: log cosh without overflow.
inline float logCosh (float v) noexcept
{
    const float a = std::abs (v);
    return a + std::log1p (expOf (-2.0f * a)) - 0.6931472f;
}

inline std::uint32_t lowbias32 (std::uint32_t h) noexcept
{
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

constexpr float wobbleGlide = 0.00015f;  // per-sample share of the way to the slice's random value

/** fmod (position, length) plus length when negative. Positions within two lengths above zero,
    which is where the slices and the hold heads read, take a subtraction: that is exactly what
    fmod gives there. */
inline double wrapPosition (double position, int length) noexcept
{
    const double n = (double) length;
    if (position >= 0.0 && position < 2.0 * n)
        return position < n ? position : position - n;
    double p = std::fmod (position, n);
    if (p < 0.0)
        p += n;
    return p;
}

inline float wrapRead (const std::vector<float>& buffer, int length, double position) noexcept
{
    double p = wrapPosition (position, length);
    int i = (int) p;
    if (i >= length) // fmod of a tiny negative value can round up to exactly length
        i = 0, p = 0.0;
    const float f = (float) (p - i);
    const int next = i + 1 < length ? i + 1 : 0;
    return (1.0f - f) * buffer[(size_t) i] + f * buffer[(size_t) next];
}
} // namespace

float RuinEngine::exponential (float x) noexcept
{
    return expOf (x);
}

void RuinEngine::prepare (double newSampleRate)
{
    sampleRate = sanitisedSampleRate (newSampleRate);
    sampleRateF = (float) sampleRate;

    dcCoefficient = (float) std::exp (-twoPi * 24.0 / sampleRate);
    toneBright = (float) (1.0 - std::exp (-twoPi * std::min (0.38 * sampleRate, 14500.0) / sampleRate));
    toneDark = (float) (1.0 - std::exp (-twoPi * std::min (0.38 * sampleRate, 9200.0) / sampleRate));

    const auto ringLength = (size_t) std::floor (2.1 * sampleRate) + 8;
    const auto holdSize = (size_t) std::floor (0.4 * sampleRate) + 8;
    for (int c = 0; c < 2; ++c)
    {
        ring[(size_t) c].assign (ringLength, 0.0f);
        hold[(size_t) c].assign (holdSize, 0.0f);
    }
    ringSize = (std::int32_t) ringLength;

    fadeSamples = std::max ((std::int32_t) std::floor (0.004 * sampleRate), (std::int32_t) 1);
    captureThreshold = (std::int32_t) std::floor (0.04 * sampleRate);
    captureMaximum = (std::int32_t) std::floor (0.16 * sampleRate);
    filledMaximum = (std::int32_t) std::floor (sampleRate);
    sliceMaximum = std::max ((std::int32_t) 32, (std::int32_t) std::floor (0.6 * sampleRate));

    for (auto* s : { &morphLevel, &lifeLevel, &driveLevel, &fractureLevel, &freezeLevel })
        s->reset (sampleRate, 0.06);

    const double keep = 1.0 - (double) wobbleGlide;
    for (size_t j = 0; j < 256; ++j)
    {
        wobbleDecayLow[j] = std::pow (keep, (double) j);
        wobbleDecayMid[j] = std::pow (keep, 256.0 * (double) j);
        wobbleDecayHigh[j] = std::pow (keep, 65536.0 * (double) j);
    }

    reset();
    updateTargets();
    morphLevel.setCurrentAndTargetValue (morphLevel.getTargetValue());
    lifeLevel.setCurrentAndTargetValue (lifeLevel.getTargetValue());
    driveLevel.setCurrentAndTargetValue (driveLevel.getTargetValue());
    fractureLevel.setCurrentAndTargetValue (fractureLevel.getTargetValue());
    freezeLevel.setCurrentAndTargetValue (0.0f);
    controlsSteady = false;
}

void RuinEngine::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (ring[(size_t) c].begin(), ring[(size_t) c].end(), 0.0f);
        std::fill (hold[(size_t) c].begin(), hold[(size_t) c].end(), 0.0f);
    }
    for (auto* pair : { &lifeLow, &driveLast, &drivenLast, &dcState, &lastSliced, &fadeFrom, &toneLow })
        pair->fill (0.0f);
    logCoshArgument.fill (std::numeric_limits<float>::quiet_NaN());  // matches no argument
    logCoshValue.fill (0.0f);

    freezeLevel.setCurrentAndTargetValue (0.0f);
    controlsSteady = false;
    darkQuiet = true;
    writePosition = written = sliceStart = fadeCounter = 0;
    sliceMode = repeatSlice;
    slicePosition = holdPosition = 0.0;
    clock = 0;
    beatAnchor = 0.0;
    beatAnchorSample = 0;
    setBeatStep();
    life.anchor (0.0, 0, (double) parameters.rate / sampleRate);
    energy = 0.0f;
    filled = 0;
    sliceRandom = wobble = wobbleFrom = 0.0f;
    wobbleAge = 0;
    sliceLength = holdLength = 1;
    sliceIndex = -1;
    newSlicePending = true;
    nextSliceSample = anyTime;
    sliceActive = captured = false;
    slicedPending = pendingSlicing = false;
    pendingFadeCounter = pendingWrite = 0;
    pendingSlicePosition = 0.0;
    pendingFracture = 0.0f;
    zeroWrites = (std::int32_t) ring[0].size();
}

void RuinEngine::setBeatStep() noexcept
{
    beatStep = bpm / (60.0 * sampleRate);
}

void RuinEngine::PhaseSine::anchor (double phase, std::int64_t sample, double newStep) noexcept
{
    anchorPhase = phase;
    anchorSample = sample;
    if (newStep != step)
    {
        step = newStep;
        stepSin = std::sin (twoPi * step);
        stepCos = std::cos (twoPi * step);
    }
    lastSample = std::numeric_limits<std::int64_t>::min();
}

float RuinEngine::PhaseSine::restartAt (std::int64_t sample) noexcept
{
    // The run this sample belongs to starts at the last restart point, or at the anchor when that
    // came later.
    const std::int64_t start = std::max (sample & ~(restart - 1), anchorSample);
    const double angle = twoPi * phaseAt (start);
    sine = std::sin (angle);
    cosine = std::cos (angle);
    for (auto i = start; i < sample; ++i)
        rotate();
    lastSample = sample;
    return (float) sine;
}

void RuinEngine::startSliceIfDue() noexcept
{
    const auto index = sliceClockAt (clock);
    if (newSlicePending || index != sliceIndex)
    {
        if (slicedPending)
            catchUpSliced();
        newSlicePending = false;
        sliceIndex = index;
        chooseSlice (index);
    }

    // The slice clock never runs backwards between the anchors that setTempo and setParameters
    // move, so no sample before the next one where it differs needs to look at it (looking again
    // at most 2^20 samples on).
    constexpr std::int64_t horizon = (std::int64_t) 1 << 20;

    // The clock's slope tells that sample to within rounding; the guess counts only once the clock
    // itself confirms it (the index moves on there and not a sample earlier), so it is the very
    // sample the bisection below finds. That runs when the guess fails.
    const double slope = parameters.sync ? 4.0 * beatStep : (2.0 + 2.0 * (double) parameters.rate) / sampleRate;
    if (slope > 0.0)
    {
        const double now = parameters.sync ? beatsAt (clock) * 4.0 : (2.0 + 2.0 * (double) parameters.rate) * secondsAt (clock);
        const double ahead = std::ceil (((double) sliceIndex + 1.0 - 1.0e-8 - now) / slope);
        if (ahead >= 1.0 && ahead <= (double) horizon)
        {
            auto guess = clock + (std::int64_t) ahead;
            for (int tries = 0; tries < 4; ++tries)
            {
                if (sliceClockAt (guess) == sliceIndex)
                    ++guess;
                else if (guess - 1 > clock && sliceClockAt (guess - 1) != sliceIndex)
                    --guess;
                else
                {
                    nextSliceSample = guess;
                    return;
                }
            }
        }
    }

    std::int64_t same = clock, differs = clock + horizon;
    if (sliceClockAt (differs) == sliceIndex)
    {
        nextSliceSample = differs;
        return;
    }
    while (differs - same > 1)
    {
        const auto mid = same + (differs - same) / 2;
        (sliceClockAt (mid) != sliceIndex ? differs : same) = mid;
    }
    nextSliceSample = differs;
}

std::int64_t RuinEngine::sliceClockAt (std::int64_t sample) const noexcept
{
    // Sixteenth notes of the (latency-aligned) host beat, or slices per second.
    const double position = parameters.sync ? beatsAt (sample) * 4.0
                                            : (2.0 + 2.0 * (double) parameters.rate) * secondsAt (sample);
    return (std::int64_t) juce::jlimit (-4.0e18, 4.0e18, std::floor (position + 1.0e-8));
}

// Inlined into each of its per-sample callers.
[[gnu::always_inline]] inline float RuinEngine::wobbleAt (std::int64_t age) const noexcept
{
    double decay = 0.0;
    if (age < (std::int64_t) 1 << 24)  // beyond, (1 - 0.00015)^age is below the smallest double
        decay = wobbleDecayLow[(size_t) (age & 255)] * wobbleDecayMid[(size_t) ((age >> 8) & 255)]
              * wobbleDecayHigh[(size_t) (age >> 16)];
    const double target = (double) sliceRandom;
    return (float) (target + ((double) wobbleFrom - target) * decay);
}

void RuinEngine::updateTargets() noexcept
{
    morphLevel.setTargetValue (clamp01 (parameters.morph));
    lifeLevel.setTargetValue (clamp01 (parameters.life));
    driveLevel.setTargetValue (clamp01 (parameters.drive));
    fractureLevel.setTargetValue (clamp01 (parameters.fracture));
    freezeLevel.setTargetValue (parameters.freeze && captured ? 1.0f : 0.0f);
    controlsSteady = false;
}

void RuinEngine::nextControls() noexcept
{
    auto& c = controls;
    c.morph = morphLevel.getNextValue();
    c.life = lifeLevel.getNextValue();
    c.drive = driveLevel.getNextValue();
    c.fracture = fractureLevel.getNextValue();
    c.freeze = freezeLevel.getNextValue();

    c.shortcuts = allowShortcuts;
    c.rested = allowShortcuts && c.morph == 0.0f && c.freeze == 0.0f;
    c.lifeHeard = ! allowShortcuts || c.life != 0.0f;

    const float D = c.drive;
    c.tone = toneBright + (toneDark - toneBright) * D;
    c.shelf = 0.42f - 0.22f * D;
    c.k = 26.0f * D + 2.0f;
    c.comp = c.morph > 0.0f && ! c.rested ? (1.0f - 0.45f * D) / std::sqrt (c.k) : 0.0f;
    c.fold = 35.0f * D + 4.0f;

    controlsSteady = ! (morphLevel.isSmoothing() || lifeLevel.isSmoothing() || driveLevel.isSmoothing()
                        || fractureLevel.isSmoothing() || freezeLevel.isSmoothing());
}

void RuinEngine::setParameters (const Parameters& p) noexcept
{
    if (p.seed != parameters.seed || p.pattern != parameters.pattern)
        newSlicePending = true;

    const float rate = finiteOrZero (p.rate);
    if (rate != parameters.rate || p.sync != parameters.sync)
        nextSliceSample = anyTime;
    if (rate != parameters.rate)
        life.anchor (life.phaseAt (clock), clock, (double) rate / sampleRate);  // on from where it is, at the new speed
    parameters = p;
    parameters.rate = rate;
    updateTargets();
}

void RuinEngine::setTempo (double newBpm, double beatPosition, bool hasPosition, bool playing) noexcept
{
    if (std::isfinite (newBpm))
    {
        const double clamped = juce::jlimit (20.0, 300.0, newBpm);
        if (clamped != bpm)
        {
            beatAnchor = beatsAt (clock);
            beatAnchorSample = clock;
            bpm = clamped;
            setBeatStep();
            nextSliceSample = anyTime;
        }
    }

    if (hasPosition && playing && parameters.sync && std::isfinite (beatPosition))
    {
        if (std::abs (beatPosition - beatsAt (clock)) > 0.25)
        {
            // A host jump (a loop restart, a relocation) starts a new slice at once.
            newSlicePending = true;
            sliceActive = false;
        }
        beatAnchor = beatPosition;
        beatAnchorSample = clock;
        nextSliceSample = anyTime;
    }
}

float RuinEngine::readRing (int channel, double position) const noexcept
{
    const auto& r = ring[(size_t) (channel & 1)];
    if (r.empty())
        return 0.0f;
    return wrapRead (r, (int) r.size(), position);
}

float RuinEngine::readHold (int channel, double position) const noexcept
{
    if (holdLength < 2)
        return 0.0f;
    const auto& h = hold[(size_t) (channel & 1)];
    const int n = holdLength;
    const double p = wrapPosition (position, n);
    const double p2 = wrapPosition (0.5 * n + p, n);
    const float w = 0.5f - 0.5f * std::cos (twoPiF * (float) (p / n));
    return wrapRead (h, n, p2) * (1.0f - w) + wrapRead (h, n, p) * w;
}

void RuinEngine::chooseSlice (std::int64_t index) noexcept
{
    const auto seedPart = (std::uint32_t) parameters.seed * 7919u;
    const std::uint32_t h = lowbias32 (seedPart ^ (std::uint32_t) ((std::uint64_t) index & 0xFFFFFFFFu));

    ++sliceCount;
    sliceRandom = (float) (h & 0xFFFFu) / 32767.5f - 1.0f;

    const int pattern = parameters.pattern;
    if (pattern <= 0)
        sliceMode = (std::int32_t) ((h >> 16) & 3u);
    else if (pattern == 1)
        sliceMode = repeatSlice;
    else if (pattern == 2)
        sliceMode = reverseSlice;
    else
        sliceMode = dropoutSlice;

    double requested;
    if (parameters.sync)
    {
        static constexpr double fractions[] = { 0.5, 0.25, 0.125, 0.0625 };
        requested = (60.0 * sampleRate / bpm) * fractions[(h >> 8) & 3u];
    }
    else
    {
        requested = (0.018 + 0.0013 * (double) ((h >> 8) % 100u)) * sampleRate;
    }

    auto length = (std::int32_t) requested;
    const std::int32_t limit = std::max ((std::int32_t) 32, std::min (written - 2, sliceMaximum));
    length = std::min (std::max (length, (std::int32_t) 32), limit);

    const auto ringLength = (std::int32_t) ring[0].size();
    sliceLength = length;
    sliceActive = written > length + 2;
    slicePosition = 0.0;
    fadeFrom = lastSliced;
    wobbleFrom = wobble;
    wobbleAge = 0;
    sliceStart = ((writePosition - length - 2) % ringLength + ringLength) % ringLength;
    fadeCounter = fadeSamples;
}

void RuinEngine::captureTexture() noexcept
{
    const auto holdSize = (std::int32_t) hold[0].size();
    holdLength = juce::jlimit ((std::int32_t) 2, holdSize - 2, std::min ({ written, filled, captureMaximum }));

    // The most recent holdLength samples, copied as at most two contiguous runs of the ring.
    const auto ringLength = (std::int32_t) ring[0].size();
    const std::int32_t start = ((writePosition - holdLength) % ringLength + ringLength) % ringLength;
    const std::int32_t firstRun = std::min (holdLength, ringLength - start);
    for (size_t c = 0; c < 2; ++c)
    {
        const float* src = ring[c].data();
        float* dst = hold[c].data();
        std::copy (src + start, src + start + firstRun, dst);
        std::copy (src, src + (holdLength - firstRun), dst + firstRun);
    }

    holdPosition = 0.0;
    captured = true;
    freezeLevel.setTargetValue (1.0f);
    controlsSteady = false;
}

RuinEngine::SliceShape RuinEngine::shapeAt (double position, std::int32_t fadeCount, float F, bool slicing) const noexcept
{
    SliceShape shape;
    const float len = (float) std::max (sliceLength, (std::int32_t) 1);
    const float u = (float) position / len;
    const float fade = 0.0025f * (float) sampleRate;
    shape.edge = smoothstep (clamp01 (std::min (u, 1.0f - u) * (float) sliceLength / fade));
    shape.entry = fadeCount > 0 ? smoothstep (clamp01 (1.0f - (float) fadeCount / (float) fadeSamples)) : 1.0f;
    const float gw = juce::jlimit (0.006f, 0.22f, fade / (float) sliceLength);
    shape.gate = (1.0f - smoothstep (clamp01 ((u - 0.42f) / gw))) * smoothstep (clamp01 (u / gw)) * 0.965f + 0.035f;
    shape.mixF = 0.82f * F + 0.18f;
    shape.position = position;
    shape.slicing = slicing;

    if (slicing && sliceMode == crushSlice)
    {
        // Crush grid, shared by both channels.
        if (! (F == crushFracture))
        {
            crushFracture = F;
            crushStep = 1 + (int) std::floor (24.0f * F * F);
            crushLevels = std::exp2 (12.0f - 8.0f * F);
        }
        shape.crushStep = crushStep;
        shape.crushSeg = std::floor (position / shape.crushStep) * shape.crushStep;
        shape.levels = crushLevels;
        shape.crushT = smoothstep (clamp01 ((float) (position - shape.crushSeg) / std::max (0.24f * (float) shape.crushStep, 1.0f)));
    }
    return shape;
}

float RuinEngine::slicedValue (int c, const SliceShape& shape, float pre) const noexcept
{
    float y = pre;
    if (shape.slicing)
    {
        switch (sliceMode)
        {
            case repeatSlice:
                y = readRing (c, sliceStart + shape.position) * shape.edge;
                break;
            case reverseSlice:
                y = readRing (c, sliceStart + sliceLength - 1 - shape.position) * shape.edge;
                break;
            case dropoutSlice:
                y = pre * shape.gate;
                break;
            default:
            {
                const float hi = std::round (readRing (c, sliceStart + shape.crushSeg) * shape.levels) / shape.levels;
                const float lo = std::round (readRing (c, sliceStart + std::max (shape.crushSeg - shape.crushStep, 0.0)) * shape.levels) / shape.levels;
                y = (lo + (hi - lo) * shape.crushT) * shape.edge;
                break;
            }
        }
    }
    return (shape.mixF * y + (1.0f - shape.mixF) * pre) * shape.entry + (1.0f - shape.entry) * fadeFrom[(size_t) c];
}

void RuinEngine::catchUpSliced() noexcept
{
    // Called before anything of the next sample moves: the ring, the slice and fadeFrom are as
    // they were when the skipped sample ran, and its live input is the last ring entry.
    const auto shape = shapeAt (pendingSlicePosition, pendingFadeCounter, pendingFracture, pendingSlicing);
    for (int c = 0; c < 2; ++c)
    {
        const float sliced = slicedValue (c, shape, ring[(size_t) c][(size_t) pendingWrite]);
        lastSliced[(size_t) c] = driveLast[(size_t) c] = sliced;
    }
    slicedPending = false;
}

RuinEngine::Output RuinEngine::process (float inLeft, float inRight, float envelope) noexcept
{
    if (ringSize == 0)
        return { inLeft, inRight };

    if (! controlsSteady || controls.shortcuts != allowShortcuts)
        nextControls();
    const Controls c = controls;  // a copy: the ring writes below cannot touch it

    float x[2] = { saneSample (inLeft), saneSample (inRight) };
    envelope = saneSample (envelope);

    if (newSlicePending || clock >= nextSliceSample)
        startSliceIfDue();

    applyLife (x, envelope, c);
    followActivity (x);

    const bool slicing = sliceActive && ! parameters.freeze;
    float out[2];
    // With the Ruin side silent (M exactly 0) the sliced signal reaches nothing but the state
    // that the next slice start or the return of the Ruin side reads; it is made then.
    if (c.rested && darkQuiet)
    {
        // The DC blocker and the darkening rest at zero too, and the output is the dry side.
        for (int ch = 0; ch < 2; ++ch)
        {
            ring[(size_t) ch][(size_t) writePosition] = x[ch];
            out[ch] = (1.0f - c.morph) * x[ch];  // no hold sounds: Z is 0
        }
    }
    else
    {
        mixRuinSide (x, c, slicing, out);
    }

    if (c.rested)
        deferSliced (slicing, c.fracture);
    zeroWrites = x[0] == 0.0f && x[1] == 0.0f ? std::min (zeroWrites + 1, ringSize) : 0;
    advancePositions();
    return { out[0], out[1] };
}

// Life: a tilt around a wandering, level-following corner, moving the channels apart. With Life
// at exactly 0 its output is its input (up to the sign of a zero); only the filter state runs
// on, for when Life returns. That keeps the filter off the path to the output.
inline void RuinEngine::applyLife (float x[2], float envelope, const Controls& c) noexcept
{
    const float L = c.life;
    wobble = wobbleAt (++wobbleAge);
    const float s = life.sineAt (clock + 1);
    const float e4 = clamp01 (4.0f * envelope);
    const float cutoff = juce::jlimit (200.0f, 12000.0f, (wobble + s) * 800.0f + e4 * 6500.0f + 1200.0f);
    const float a = expOf (-twoPiF * cutoff / sampleRateF);
    const float tilt = wobble * 0.2f + 0.65f + 0.55f * e4;
    const float spread = (wobble * 0.1f + s * 0.14f) * L;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& low = lifeLow[(size_t) ch];
        numeric::follow (low, x[ch], 1.0f - a);
        if (c.lifeHeard)
        {
            const float y = (tilt * (x[ch] - low) + low) * L + (1.0f - L) * x[ch];
            x[ch] = y * (1.0f + spread * (ch == 0 ? 1.0f : -1.0f));
        }
    }
}

// Activity, for the texture capture.
inline void RuinEngine::followActivity (const float x[2]) noexcept
{
    const float power = (x[0] * x[0] + x[1] * x[1]) * 0.5f;
    numeric::follow (energy, power, 0.001f);
    filled = energy > 1.0e-7f ? std::min (filled + 1, filledMaximum) : 0;

    if (parameters.freeze)
    {
        if (! captured && written > captureThreshold && filled > captureThreshold)
            captureTexture();
    }
    else
    {
        captured = false;
    }
}

// Writes the ring, then slices, drives and darkens the Ruin side and mixes it with the dry side
// (the live input, or the held texture over it) by morph.
inline void RuinEngine::mixRuinSide (const float x[2], const Controls& c, bool slicing, float out[2]) noexcept
{
    const bool rested = c.rested;
    const float M = c.morph, Z = c.freeze;
    if (! rested && slicedPending)
        catchUpSliced();

    SliceShape shape;
    if (! rested)
        shape = shapeAt (slicePosition, fadeCounter, c.fracture, slicing);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto cc = (size_t) ch;
        ring[cc][(size_t) writePosition] = x[ch];
        const float pre = Z > 0.0f ? x[ch] * (1.0f - Z) + readHold (ch, holdPosition) * Z : x[ch];

        float driven = 0.0f;
        if (! rested)
        {
            const float sliced = slicedValue (ch, shape, pre);
            lastSliced[cc] = sliced;
            if (M > 0.0f)
                driven = drive (cc, sliced, c);
            driveLast[cc] = sliced;
        }

        if (allowShortcuts && driven == 0.0f && drivenLast[cc] == 0.0f && dcState[cc] == 0.0f && toneLow[cc] == 0.0f)
        {
            // The DC blocker and the darkening rest at zero, and dark is 0.
            out[ch] = (1.0f - M) * pre;
            continue;
        }
        const float dark = darken (cc, driven, c);
        out[ch] = dark * M + (1.0f - M) * pre;
    }

    darkQuiet = drivenLast[0] == 0.0f && drivenLast[1] == 0.0f && dcState[0] == 0.0f && dcState[1] == 0.0f
             && toneLow[0] == 0.0f && toneLow[1] == 0.0f;
}

// First-order anti-aliased tanh plus an anti-aliased sine fold, from the last sliced sample to this one.
inline float RuinEngine::drive (std::size_t cc, float sliced, const Controls& c) noexcept
{
    const float k = c.k, fold = c.fold;
    const float p = driveLast[cc];
    const float delta = sliced - p;
    const float mid = 0.5f * (p + sliced);
    float A;
    if (std::abs (delta * k) < 0.04f)
    {
        A = fastmath::tanh (mid * k);
    }
    else
    {
        // The last sample's G (sliced k) is this one's G (p k) while the drive holds.
        const float vs = sliced * k, vp = p * k;
        const float gs = logCosh (vs);
        const float gp = vp == logCoshArgument[cc] ? logCoshValue[cc] : logCosh (vp);
        logCoshArgument[cc] = vs;
        logCoshValue[cc] = gs;
        A = (gs - gp) / (delta * k);
    }
    const float h = delta * fold * 0.5f;
    const float sinc = std::abs (h) < 0.001f ? 1.0f : std::sin (h) / h;
    return A * c.comp + std::sin (mid * fold) * sinc * 0.22f * c.drive;
}

// The DC blocker, then the darkening shelf.
inline float RuinEngine::darken (std::size_t cc, float driven, const Controls& c) noexcept
{
    dcState[cc] = dcState[cc] * dcCoefficient + driven - drivenLast[cc];
    drivenLast[cc] = driven;
    numeric::follow (toneLow[cc], dcState[cc], c.tone);
    return toneLow[cc] + (dcState[cc] - toneLow[cc]) * c.shelf;
}

// What catchUpSliced needs to make this sample's sliced value once the Ruin side returns.
inline void RuinEngine::deferSliced (bool slicing, float fracture) noexcept
{
    slicedPending = true;
    pendingSlicing = slicing;
    pendingFadeCounter = fadeCounter;
    pendingFracture = fracture;
    pendingSlicePosition = slicePosition;
    pendingWrite = writePosition;
}

inline void RuinEngine::advancePositions() noexcept
{
    if (fadeCounter > 0)
        --fadeCounter;
    slicePosition += 1.0;
    if (slicePosition >= sliceLength)
        slicePosition -= sliceLength;
    holdPosition += 1.0;
    if (holdPosition >= holdLength)
        holdPosition -= holdLength;
    writePosition = writePosition + 1 < ringSize ? writePosition + 1 : 0;
    written = std::min (written + 1, ringSize - 2);
    ++clock;
}

bool RuinEngine::isAtRest() const noexcept
{
    if (! allowShortcuts)
        return false;
    if (ring[0].empty())
        return true;  // a pass-through

    for (auto* s : { &morphLevel, &lifeLevel, &driveLevel, &fractureLevel, &freezeLevel })
        if (s->isSmoothing())
            return false;

    // A held texture sounds without input; so does anything still in a filter.
    if (freezeLevel.getCurrentValue() != 0.0f || (parameters.freeze && captured))
        return false;
    if (energy != 0.0f || filled != 0)
        return false;
    for (int c = 0; c < 2; ++c)
        if (lifeLow[(size_t) c] != 0.0f || dcState[(size_t) c] != 0.0f || drivenLast[(size_t) c] != 0.0f
            || toneLow[(size_t) c] != 0.0f)
            return false;

    if (morphLevel.getCurrentValue() == 0.0f)
        return true;  // the slices replay into nothing audible; the skip keeps the ring current

    // Ruin side audible: only once every slice can replay nothing but zeros.
    return zeroWrites >= (std::int32_t) ring[0].size() && ! slicedPending
        && lastSliced[0] == 0.0f && lastSliced[1] == 0.0f && driveLast[0] == 0.0f && driveLast[1] == 0.0f
        && fadeFrom[0] == 0.0f && fadeFrom[1] == 0.0f;
}

void RuinEngine::zeroRing (std::int32_t from, std::int32_t count) noexcept
{
    const auto ringLength = (std::int32_t) ring[0].size();
    count = std::min (count, ringLength);
    const std::int32_t firstRun = std::min (count, ringLength - from);
    for (auto& r : ring)
    {
        std::fill (r.begin() + from, r.begin() + from + firstRun, 0.0f);
        std::fill (r.begin(), r.begin() + (count - firstRun), 0.0f);
    }
}

void RuinEngine::skipSilence (int numSamples) noexcept
{
    if (ring[0].empty() || numSamples <= 0)
        return;

    const auto ringLength = (std::int32_t) ring[0].size();
    const bool rested = morphLevel.getCurrentValue() == 0.0f;  // as process sees it at rest
    const float F = fractureLevel.getCurrentValue();
    if (! parameters.freeze)
        captured = false;

    // Runs from one slice start to the next: the clocks are closed forms, and the slice clock is
    // monotonic, so the next start is found by bisection.
    const std::int64_t end = clock + numSamples;
    std::int64_t at = clock;
    while (at < end)
    {
        clock = at;
        if (newSlicePending || clock >= nextSliceSample)
        {
            wobble = wobbleAt (wobbleAge);
            startSliceIfDue();
        }
        const std::int64_t next = std::min (end, std::max (nextSliceSample, at + 1));

        const auto run = (std::int32_t) (next - at);
        const auto last = run - 1;  // offset of the run's last sample

        if (rested)
        {
            slicedPending = true;
            pendingSlicing = sliceActive && ! parameters.freeze;
            pendingFadeCounter = std::max (fadeCounter - last, (std::int32_t) 0);
            pendingFracture = F;
            pendingSlicePosition = (double) (((std::int64_t) slicePosition + last) % sliceLength);
            pendingWrite = (std::int32_t) (((std::int64_t) writePosition + last) % ringLength);
        }

        if (zeroWrites < ringLength)
            zeroRing (writePosition, run);
        zeroWrites = (std::int32_t) std::min ((std::int64_t) zeroWrites + run, (std::int64_t) ringLength);

        wobbleAge += run;
        fadeCounter = std::max (fadeCounter - run, (std::int32_t) 0);
        slicePosition = (double) (((std::int64_t) slicePosition + run) % sliceLength);
        holdPosition = (double) (((std::int64_t) holdPosition + run) % holdLength);
        writePosition = (std::int32_t) (((std::int64_t) writePosition + run) % ringLength);
        written = (std::int32_t) std::min ((std::int64_t) written + run, (std::int64_t) ringLength - 2);
        at = next;
    }

    clock = end;
    wobble = wobbleAt (wobbleAge);
}
