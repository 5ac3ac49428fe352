#include "dsp/SpectralHarmony.h"
#include "dsp/support/FastMath.h"
#include "dsp/support/Numeric.h"
#include "dsp/support/SampleRate.h"
#include "simd/SimdBuild.h"
#include "simd/SimdLevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace spectralFrame::baseline
{
#include "dsp/SpectralHarmonyFrame.h"
} // namespace spectralFrame::baseline

using numeric::twoPiF;
using spectralFrame::baseline::Kernel;

const SpectralHarmony::Passes SpectralHarmony::baselinePasses {
    &Kernel::processFrame,
    &Kernel::analyseBins,
    &Kernel::snapRatios,
    &Kernel::advanceSynthesisPhases,
    &Kernel::noteSlots,
};

const SpectralHarmony::Passes& SpectralHarmony::passes() noexcept
{
    static constexpr const Passes* byLevel[simd::numLevels] = { &baselinePasses, KORVEL_X86_PASS (&avx2Passes) };
    return *simd::choose (byLevel);
}

void SpectralHarmony::processFrame() noexcept { passes().processFrame (*this); }
void SpectralHarmony::analyseBins() noexcept { passes().analyseBins (*this); }
void SpectralHarmony::snapRatios() noexcept { passes().snapRatios (*this); }
void SpectralHarmony::advanceSynthesisPhases (const float* ph, const float* r, const float* adv, float transient) noexcept
{
    passes().advanceSynthesisPhases (*this, ph, r, adv, transient);
}
void SpectralHarmony::noteSlots (const float* hz, std::int32_t* slots, int n) noexcept { passes().noteSlots (hz, slots, n); }

SpectralHarmony::SpectralHarmony()
{
    // The window and unit ratios are set here too, so an instance works before prepare.
    ratio.fill (1.0f);
    rebuildWindow();

    // The same float expressions the per-bin maths would evaluate, once.
    for (int k = 0; k < numBins; ++k)
        expectedAdvance[(size_t) k] = (float) k * twoPiF * (float) hopSize / (float) fftSize;
    for (int n = 0; n < numTargetNotes; ++n)
        noteHz[(size_t) n] = 440.0f * std::exp2 ((float) (n - 69) / 12.0f);
    const bool none[12] = {};
    setMask (none);

    // The analysis phases of a silent frame: the transform's signed zeros decide them.
    std::fill (fft.getTimeData(), fft.getTimeData() + fftSize, 0.0f);
    fft.forward();
    analyseBins();
    restPhase = phase;
    prepare (sampleRate);
}

void SpectralHarmony::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitisedSampleRate (newSampleRate);
    writeIndex = 0;
    hopCounter = 0;
    firstFrame = true;
    gain = 1.0f;
    inputRing.fill (0.0f);
    outputRing.fill (0.0f);
    previousPhase.fill (0.0f);
    previousMagnitude.fill (0.0f);
    synthesisPhase.fill (0.0f);
    ratio.fill (1.0f);
    rebuildWindow();
    const bool none[12] = {};
    setMask (none);

    // A bin's frequency estimate lies within two bins of its centre: only these can reach 120 Hz .. 10 kHz.
    const double binHz = sampleRate / fftSize;
    snapFirst = std::max (0, (int) std::floor (120.0 / binHz) - 3);
    snapLast = std::min (numBins - 1, (int) std::ceil (10000.0 / binHz) + 3);
    shiftLast = std::min (numBins - 1, (int) std::floor (10000.0 * fftSize / sampleRate));
    phaseFirst = std::min (4, snapFirst);
    phaseLast = std::max (shiftLast, snapLast);

    zeroRun = fftSize;
    framesSinceLive = framesPerWindow;
    previousIsRestPhase = true;
    restArraysValid = false;
}

void SpectralHarmony::runFrame() noexcept
{
    const bool silentWindow = zeroRun >= fftSize;
    if (silentWindow && previousIsRestPhase && allowShortcuts)
    {
        restFrame();
        return;
    }

    processFrame();
    previousIsRestPhase = silentWindow;
    framesSinceLive = silentWindow ? std::min (framesSinceLive + 1, (std::int32_t) framesPerWindow) : 0;
}

void SpectralHarmony::computeRestArrays() noexcept
{
    // The full analysis of a silent frame, once: previousPhase already holds restPhase and keeps it.
    std::fill (fft.getTimeData(), fft.getTimeData() + fftSize, 0.0f);
    fft.forward();
    analyseBins();
    if (anyAllowed())
        snapRatios();
    else
        ratio.fill (1.0f);
    restAdvance = advance;
    restRatio = ratio;
    restArraysValid = true;
}

// What a frame of silence after silence changes: every transform, peak and bin is zero, the
// flux is zero (no transient), the frame gain is its lower limit (1 without a mask) and the
// overlap-add adds zeros; only the synthesis phases and the gain move.
void SpectralHarmony::restFrame() noexcept
{
    if (firstFrame)
    {
        // The first frame only takes its phases from the analysis; no advance or ratio counts.
        previousPhase = restPhase;
        synthesisPhase = restPhase;
    }
    else
    {
        if (! restArraysValid)
            computeRestArrays();
        advanceSynthesisPhases (restPhase.data(), restRatio.data(), restAdvance.data(), 0.0f);
    }
    firstFrame = false;
    glideGain (anyAllowed() ? 0.75f : 1.0f);
    framesSinceLive = std::min (framesSinceLive + 1, (std::int32_t) framesPerWindow);
}

void SpectralHarmony::skipSilence (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    if (! isAtRest())
    {
        for (int i = 0; i < numSamples; ++i)
            pushSample (0.0f);
        return;
    }

    // At rest every output is zero and reading it changes nothing; only the clocks and the frames move.
    writeIndex = (writeIndex + numSamples % fftSize) & (fftSize - 1);
    const std::int64_t hops = (std::int64_t) hopCounter + numSamples;
    hopCounter = (std::int32_t) (hops % hopSize);
    for (std::int64_t f = hops / hopSize; f > 0; --f)
        restFrame();
}

void SpectralHarmony::pushSamples (const float* input, float* output, int stride, int numSamples) noexcept
{
    while (numSamples > 0)
    {
        // Up to the next frame; writeIndex and hopCounter step together, so neither ring wraps inside.
        const int run = std::min ({ numSamples, hopSize - hopCounter, fftSize - writeIndex });
        float* __restrict in = inputRing.data() + writeIndex;
        float* __restrict out = outputRing.data() + writeIndex;
        // The plain copies first (input is read before output is written, for the in-place form),
        // then the stretch is made safe where it lies, four at a time.
        const auto exchange = [&] (auto step) // a constant stride lets the loop vectorise
        {
            for (int i = 0; i < run; ++i)
            {
                in[i] = input[i * step];
                const float y = out[i];
                out[i] = 0.0f;
                output[i * step] = y;
            }
        };
        if (stride == 2)
            exchange (std::integral_constant<int, 2>());
        else if (stride == 1)
            exchange (std::integral_constant<int, 1>());
        else
            exchange (stride);
        int i = 0;
#if defined(__SSE2__)
        {
            // maxps gives its second operand for NaN: masked to 0 below, as sanitised does.
            const __m128 high = _mm_set1_ps (maxInput), low = _mm_set1_ps (-maxInput), zero = _mm_setzero_ps();
            for (; i + 4 <= run; i += 4)
            {
                const __m128 x = _mm_loadu_ps (in + i);
                const __m128 clamped = _mm_min_ps (_mm_max_ps (x, low), high);
                _mm_storeu_ps (in + i, _mm_add_ps (_mm_and_ps (clamped, _mm_cmpord_ps (x, x)), zero));
            }
        }
#endif
        for (; i < run; ++i)
            in[i] = sanitised (in[i]);
        // The zero run from the end of this stretch back to its last live sample.
        int live = run;
        while (live > 0 && in[live - 1] == 0.0f)
            --live;
        zeroRun = std::min (live == 0 ? zeroRun + run : run - live, (std::int32_t) fftSize);

        writeIndex = (writeIndex + run) & (fftSize - 1);
        hopCounter += run;
        if (hopCounter >= hopSize)
        {
            hopCounter = 0;
            runFrame();
        }
        input += (size_t) run * (size_t) stride;
        output += (size_t) run * (size_t) stride;
        numSamples -= run;
    }
}

void SpectralHarmony::rebuildWindow() noexcept
{
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = 0.5f - 0.5f * std::cos (twoPiF * (float) n / (float) fftSize);
}

void SpectralHarmony::setMask (const bool newMask[12]) noexcept
{
    bool changed = false;
    for (size_t i = 0; i < 12; ++i)
    {
        changed |= mask[i] != newMask[i];
        mask[i] = newMask[i];
    }
    if (changed)
        restArraysValid = false;

    // The nearest allowed note within 6 semitones, lower one on a tie. Distances from the
    // rounded note differ by whole or half semitones, so the winner depends only on the pitch
    // class and on where the offset from it lies: -0.5, (-0.5, 0), 0, (0, 0.5) or 0.5. Each
    // class is searched once here with a representative offset.
    constexpr float representative[5] = { -0.5f, -0.25f, 0.0f, 0.25f, 0.5f };
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        for (size_t side = 0; side < 5; ++side)
        {
            const int centre = 60 + pitchClass;
            const float note = (float) centre + representative[side];
            float best = 100.0f;
            int target = centre;
            for (int n = centre - 6; n <= centre + 6; ++n)
            {
                const float distance = std::abs ((float) n - note);
                if (mask[(size_t) (n % 12)] && distance < best)
                {
                    best = distance;
                    target = n;
                }
            }
            nearestAllowed[(size_t) pitchClass][side] = (std::int8_t) (target - centre);
        }

    // The target's frequency by rounded note and offset class; notes of bins in range lie well
    // inside, so every target is a note of the table.
    for (int centre = 0; centre < numSnapCentres; ++centre)
        for (int side = 0; side < 5; ++side)
        {
            const int target = centre + nearestAllowed[(size_t) (centre % 12)][(size_t) side];
            snapTable[(size_t) (centre * 5 + side)] = noteHz[(size_t) juce::jlimit (0, numTargetNotes - 1, target)];
        }
}

std::int32_t SpectralHarmony::noteSlot (float hz) noexcept
{
    if (! (hz > 120.0f && hz < 10000.0f))
        return 69 * 5 + 2;
    const float note = 12.0f * std::log2 (hz / 440.0f) + 69.0f;  // 46.5 .. 123.1
    const std::int32_t centre = (std::int32_t) (note + 0.5f); // std::round for these notes: the sum is exact
    const float offset = note - (float) centre;                // exact, in [-0.5, 0.5)
    return centre * 5 + 2 + (std::int32_t) (offset > 0.0f) - (std::int32_t) (offset < 0.0f)
         - (std::int32_t) (offset == -0.5f) + (std::int32_t) (offset == 0.5f);
}

float SpectralHarmony::log2Polynomial (float x) noexcept { return spectralFrame::baseline::log2Series (x); }

void SpectralHarmony::sinCosPolynomial (float angle, float& s, float& c) noexcept { spectralFrame::baseline::sinCosSeries (angle, s, c); }

// Local maxima of the magnitude, ascending: every one in first..last, and the nearest one below
// and above, which own the bins between them and the range.
int SpectralHarmony::findPeaks (int first, int last) noexcept
{
    const float* m = magnitude.data();
    const auto isPeak = [m] (int k) { return m[k] >= m[k - 1] && m[k] > m[k + 1]; };
    first = std::max (first, 1);
    last = std::min (last, numBins - 2);
    int numPeaks = 0;
    if (first > last)
        return 0;

    for (int k = first - 1; k >= 1; --k)
        if (isPeak (k))
        {
            peaks[(size_t) numPeaks++] = k;
            break;
        }

    int k = first;
#if defined(__SSE2__)
    // Four bins per compare; the set bits of the mask are the peaks, taken lowest first.
    for (; k + 4 <= last + 1; k += 4)
    {
        const __m128 centre = _mm_loadu_ps (m + k);
        const __m128 peak = _mm_and_ps (_mm_cmpge_ps (centre, _mm_loadu_ps (m + k - 1)),
                                        _mm_cmpgt_ps (centre, _mm_loadu_ps (m + k + 1)));
        for (unsigned bits = (unsigned) _mm_movemask_ps (peak); bits != 0; bits &= bits - 1)
            peaks[(size_t) numPeaks++] = k + __builtin_ctz (bits);
    }
#endif
    for (; k <= last; ++k)
        if (isPeak (k))
            peaks[(size_t) numPeaks++] = k;

    for (k = last + 1; k <= numBins - 2; ++k)
        if (isPeak (k))
        {
            peaks[(size_t) numPeaks++] = k;
            break;
        }
    return numPeaks;
}
