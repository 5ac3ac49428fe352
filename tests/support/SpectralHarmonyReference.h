#pragma once

// The phase vocoder written plainly, with libm calls and juce::dsp::FFT: the yardstick the
// optimised SpectralHarmony is measured against. Test-only.

#include "dsp/support/SampleRate.h"
#include "dsp/support/Numeric.h"

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace reference
{
class ReferenceHarmony
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;  // 2048, also the latency in samples
    static constexpr int hopSize = fftSize / 4;     // 512
    static constexpr int numBins = fftSize / 2 + 1; // 1025

    ReferenceHarmony();

    /** Stores the rate and returns to the first-frame state; also clears the mask. */
    void prepare (double sampleRate) noexcept;
    /** Same operation as prepare, kept separate for the engine's reset path. */
    void reset (double sampleRate) noexcept { prepare (sampleRate); }

    /** The allowed pitch classes, C first. An empty mask passes the input unchanged. */
    void setMask (const bool newMask[12]) noexcept;

    /** Exchanges one sample: stores x, returns the output due now (2048 samples late). */
    float pushSample (float x) noexcept
    {
        // A non-finite or absurdly large sample would poison the phase and level history for good.
        if (! (std::abs (x) <= maxInput))
            x = std::isnan (x) ? 0.0f : (x > 0.0f ? maxInput : -maxInput);

        inputRing[(size_t) writeIndex] = x;
        const float y = outputRing[(size_t) writeIndex];
        outputRing[(size_t) writeIndex] = 0.0f;
        writeIndex = (writeIndex + 1) & (fftSize - 1);

        if (++hopCounter >= hopSize)
        {
            hopCounter = 0;
            processFrame();
        }

        return y;
    }

    /** Analyses the last 2048 input samples and overlap-adds the pitch-snapped frame. */
    void processFrame() noexcept;

    float getGain() const noexcept { return gain; }

private:
    static constexpr float maxInput = 1.0e6f;

    void rebuildWindow() noexcept;

    juce::dsp::FFT fft { fftOrder };
    std::array<float, fftSize> inputRing {};
    std::array<float, fftSize> outputRing {};
    std::array<float, fftSize> window {};
    std::array<float, 2 * fftSize> analysis {};
    std::array<float, 2 * fftSize> synthesis {};
    std::array<float, numBins> previousPhase {}, synthesisPhase {}, ratio {}, magnitude {}, phase {}, frequency {};
    std::array<std::int32_t, numBins> peaks {};
    std::array<bool, 12> mask {};
    double sampleRate = 48000.0;
    std::array<float, numBins> previousMagnitude {};
    std::int32_t writeIndex = 0, hopCounter = 0;
    bool firstFrame = true;
    float gain = 1.0f;
};

inline float wrapPhase (float x) noexcept { return std::remainder (x, numeric::twoPiF); }

inline ReferenceHarmony::ReferenceHarmony()
{
    // The window and unit ratios are set here too, so an instance works before prepare.
    ratio.fill (1.0f);
    rebuildWindow();
}

inline void ReferenceHarmony::prepare (double newSampleRate) noexcept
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
    mask.fill (false);
}

inline void ReferenceHarmony::rebuildWindow() noexcept
{
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = 0.5f - 0.5f * std::cos (numeric::twoPiF * (float) n / (float) fftSize);
}

inline void ReferenceHarmony::setMask (const bool newMask[12]) noexcept
{
    for (size_t i = 0; i < 12; ++i)
        mask[i] = newMask[i];
}

inline void ReferenceHarmony::processFrame() noexcept
{
    const int w = writeIndex;

    // 1. Windowed frame of the last 2048 samples, oldest first.
    analysis.fill (0.0f);
    synthesis.fill (0.0f);
    for (int n = 0; n < fftSize; ++n)
        analysis[(size_t) n] = inputRing[(size_t) ((w + n) & (fftSize - 1))] * window[(size_t) n];
    fft.performRealOnlyForwardTransform (analysis.data(), true);

    // 2..3. Magnitude, phase, flux, true frequency and the snapping ratio of every bin.
    const bool any = std::any_of (mask.begin(), mask.end(), [] (bool b) { return b; });
    float posFlux = 0.0f, total = 0.0f;
    const float hopPhase = numeric::twoPiF * (float) hopSize;  // single-precision product, also used in double below
    const double hzPerRadian = sampleRate / (double) hopPhase;

    for (int k = 0; k < numBins; ++k)
    {
        const auto kk = (size_t) k;
        const float re = analysis[2 * kk], im = analysis[2 * kk + 1];
        phase[kk] = std::atan2 (im, re);
        magnitude[kk] = std::hypot (re, im);

        total += magnitude[kk];
        posFlux += std::max (magnitude[kk] - previousMagnitude[kk], 0.0f);
        previousMagnitude[kk] = magnitude[kk];

        const float expected = (float) k * numeric::twoPiF * (float) hopSize / (float) fftSize;
        const float deviation = wrapPhase (phase[kk] - previousPhase[kk] - expected);
        previousPhase[kk] = phase[kk];
        const float advance = deviation + expected;

        frequency[kk] = (float) ((double) advance * hzPerRadian);

        float r = 1.0f;
        if (any && frequency[kk] > 120.0f && frequency[kk] < 10000.0f)
        {
            const float note = 12.0f * std::log2 (frequency[kk] / 440.0f) + 69.0f;
            const int centre = (int) std::round (note);
            float best = 100.0f;
            int target = centre;
            for (int n = centre - 6; n <= centre + 6; ++n)
            {
                const int pc = ((n % 12) + 12) % 12;
                const float distance = std::abs ((float) n - note);
                if (mask[(size_t) pc] && distance < best)
                {
                    best = distance;
                    target = n;
                }
            }
            const float targetHz = 440.0f * std::exp2 ((float) (target - 69) / 12.0f);
            r = juce::jlimit (0.65f, 1.55f, targetHz / frequency[kk]);
        }
        ratio[kk] = r;

        synthesisPhase[kk] = firstFrame ? phase[kk] : wrapPhase (synthesisPhase[kk] + r * advance);
    }

    // 4. Transients pull the synthesis phases towards the input phases.
    float transient = 0.0f;
    if (any)
        transient = juce::jlimit (0.0f, 1.0f, (posFlux / (total + 1.0e-6f) - 0.24f) * 2.3f) * 0.32f;
    if (transient > 0.0f)
        for (int k = 0; k < numBins; ++k)
        {
            const auto kk = (size_t) k;
            synthesisPhase[kk] = wrapPhase (synthesisPhase[kk] + transient * wrapPhase (phase[kk] - synthesisPhase[kk]));
        }

    // 5. Spectral peaks, ascending.
    int numPeaks = 0;
    for (int k = 1; k < numBins - 1; ++k)
        if (magnitude[(size_t) k] >= magnitude[(size_t) k - 1] && magnitude[(size_t) k] > magnitude[(size_t) k + 1])
            peaks[(size_t) numPeaks++] = k;

    // 6. Every bin follows the peak that owns it, phase-locked to that peak.
    const int topBin = (int) std::floor (10000.0 * fftSize / sampleRate);
    const float binsPerHz = (float) (fftSize / sampleRate);
    int q = 0;
    for (int k = 0; k < numBins; ++k)
    {
        while (q + 1 < numPeaks && k > (peaks[(size_t) q] + peaks[(size_t) q + 1]) / 2)
            ++q;
        const auto kk = (size_t) k;
        const auto p = (size_t) (numPeaks > 0 ? peaks[(size_t) q] : k);

        if (any && ratio[p] != 1.0f && k >= 4 && k <= topBin)
        {
            const float position = (float) k + (frequency[p] * binsPerHz) * (ratio[p] - 1.0f);
            const int j = (int) std::floor (position);
            if (0 < j && j + 1 < numBins - 1)
            {
                const float f = position - (float) j;
                const float angle = wrapPhase (phase[kk] - phase[p]) + synthesisPhase[p];
                const float vr = magnitude[kk] * std::cos (angle);
                const float vi = magnitude[kk] * std::sin (angle);
                const auto jj = (size_t) j;
                synthesis[2 * jj] += (1.0f - f) * vr;
                synthesis[2 * jj + 1] += (1.0f - f) * vi;
                synthesis[2 * jj + 2] += f * vr;
                synthesis[2 * jj + 3] += f * vi;
            }
        }
        else
        {
            synthesis[2 * kk] += analysis[2 * kk];
            synthesis[2 * kk + 1] += analysis[2 * kk + 1];
        }
    }

    // 7. Keep the frame's energy; the gain glides from frame to frame.
    double ea = 0.0, es = 0.0;
    for (size_t i = 0; i < 2 * (size_t) numBins; ++i)
    {
        ea += (double) analysis[i] * (double) analysis[i];
        es += (double) synthesis[i] * (double) synthesis[i];
    }
    const float frameGain = any ? (float) juce::jlimit (0.75, 2.1, std::sqrt (ea / (es + 1.0e-12))) : 1.0f;
    firstFrame = false;
    gain = 0.25f * frameGain + 0.75f * gain;

    // 8. The transient part passes unshifted, at its input level once the output gain applies.
    if (transient > 0.0f)
    {
        const float dry = transient / gain;
        for (size_t i = 0; i < 2 * (size_t) numBins; ++i)
            synthesis[i] = (1.0f - transient) * synthesis[i] + dry * analysis[i];
    }

    // 9..10. Back to time and overlap-add; 2/3 undoes the 1.5 sum of squared Hann windows at this hop.
    synthesis[1] = 0.0f;
    synthesis[2 * (size_t) (numBins - 1) + 1] = 0.0f;
    fft.performRealOnlyInverseTransform (synthesis.data());

    const float outGain = 0.6666667f * gain;
    for (int n = 0; n < fftSize; ++n)
        outputRing[(size_t) ((w + n) & (fftSize - 1))] += synthesis[(size_t) n] * window[(size_t) n] * outGain;
}
} // namespace reference
