/*
 * Measures the spectral envelope of a decoded sample at eight evenly spaced points and turns each
 * into a short FIR kernel stored in the sample. For each point, measureBands averages FFT power
 * into 48 logarithmic bands, shapeBands smooths and flattens those values into bounded log gains,
 * and buildKernel turns them into a minimum-phase impulse response. One FFT object, one Hann
 * window and three scratch buffers are created per call and reused for all eight points, so each
 * helper overwrites the buffers it is given.
 */
#include "samples/ImprintAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace prism
{
namespace imprint
{
namespace
{
constexpr int fftOrder = 11;
// 2048-point FFT, so each bin is 48000 / 2048 = 23.4375 Hz wide.
constexpr int fftSize = 1 << fftOrder;
constexpr int halfSize = fftSize / 2;
constexpr double analysisRate = 48000.0;
// Four overlapping windows, each centred this many frames from the measuring point, are averaged
// to steady the estimate.
constexpr int windowOffsets[] = { -768, -256, 256, 768 };
constexpr int smoothingPasses = 3;
constexpr int fadeStart = 192;

double bandPosition (double hz) noexcept
{
    // Continuous band index: 40 Hz gives 0 and 18 kHz gives 47, while anything below 40 Hz gives a
    // negative value.
    return (double) (bandCount - 1) * std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
}

using Complex = std::complex<float>;

/** Log mean magnitude per band around one centre frame. */
void measureBands (const DecodedSample& sample, int centre, const juce::dsp::FFT& fft, const float* window,
                   std::vector<Complex>& time, std::vector<Complex>& spectrum, float* value)
{
    double power[bandCount] {};
    int count[bandCount] {};
    const int len = (int) sample.channels[0].size();
    const double binHz = analysisRate / fftSize;

    for (int offset : windowOffsets)
    {
        // Window indices are clamped to the sample, so near either end the edge frame is repeated
        // instead of reading outside it.
        const int start = centre + offset - halfSize;

        for (const auto& channel : sample.channels)
        {
            for (int n = 0; n < fftSize; ++n)
                time[(size_t) n] = { channel[(size_t) juce::jlimit (0, len - 1, start + n)] * window[n], 0.0f };

            fft.perform (time.data(), spectrum.data(), false);

            // Starts at bin 2 (46.875 Hz) and stops at bin 768, whose 18000 Hz equals highestHz;
            // both channels and all four windows add into the same sums.
            for (int b = 2; (double) b * binHz <= highestHz; ++b)
            {
                const auto& c = spectrum[(size_t) b];
                const int band = bandOfFrequency ((double) b * binHz);
                power[band] += (double) c.real() * c.real() + (double) c.imag() * c.imag();
                count[band] += 1;
            }
        }
    }

    // Low bands narrower than a bin can receive no bins; each empty band borrows the nearest band
    // that has some, checking the lower side first at each distance.
    for (int j = 0; j < bandCount; ++j)
    {
        int source = -1;
        for (int distance = 0; distance < bandCount && source < 0; ++distance)
        {
            if (j - distance >= 0 && count[j - distance] != 0)
                source = j - distance;
            else if (j + distance < bandCount && count[j + distance] != 0)
                source = j + distance;
        }

        const double mean = source < 0 ? 0.0 : power[source] / std::max (count[source], 1);
        // Half the log of the mean power is the log of the RMS magnitude; the small offset keeps
        // silence finite.
        value[j] = (float) (0.5 * std::log (mean + 1e-10));
    }
}

void shapeBands (float* value)
{
    // Three passes of a 1-2-1 average, repeating the end values at the edges.
    for (int pass = 0; pass < smoothingPasses; ++pass)
    {
        float old[bandCount];
        std::copy (value, value + bandCount, old);
        for (int j = 0; j < bandCount; ++j)
            value[j] = (2.0f * old[j] + old[std::max (j - 1, 0)] + old[std::min (j + 1, bandCount - 1)]) * 0.25f;
    }

    float mean = 0.0f;
    for (int j = 0; j < bandCount; ++j)
        mean += value[j] / (float) bandCount;

    // After removing the mean log level and scaling the contrast by 0.65, each band is limited to
    // a linear gain between 0.28 and 3.6.
    const float lowest = std::log (0.28f), highest = std::log (3.6f);
    for (int j = 0; j < bandCount; ++j)
        value[j] = juce::jlimit (lowest, highest, (value[j] - mean) * 0.65f);
}

/** Minimum-phase kernel whose log magnitude follows the band values (real-cepstrum folding). */
void buildKernel (const float* value, const juce::dsp::FFT& fft, std::vector<Complex>& a, std::vector<Complex>& b,
                  std::vector<Complex>& c, float* taps)
{
    const double binHz = analysisRate / fftSize;

    for (int m = 0; m <= halfSize; ++m)
    {
        const double f = (double) m * binHz;
        // Frequencies below 40 Hz take band 0 and those above 18 kHz take band 47; between band
        // centres the log gain is interpolated linearly.
        const double x = juce::jlimit (0.0, (double) (bandCount - 1), bandPosition (std::max (f, lowestHz)));
        const int i = (int) x;
        const float s = value[i] + (value[std::min (i + 1, bandCount - 1)] - value[i]) * (float) (x - i);
        a[(size_t) m] = { s, 0.0f };
        // Mirrors bins 1..1023 so the log spectrum is real and even, which makes its inverse a
        // real cepstrum.
        if (m >= 1 && m < halfSize)
            a[(size_t) (fftSize - m)] = { s, 0.0f };
    }

    fft.perform (a.data(), b.data(), true); // real cepstrum

    // Folds the cepstrum: positive quefrencies are doubled, negative ones zeroed, and 0 and 1024
    // kept, giving the minimum-phase log spectrum after the next forward transform.
    for (int n = 1; n < halfSize; ++n)
        b[(size_t) n] *= 2.0f;
    for (int n = halfSize + 1; n < fftSize; ++n)
        b[(size_t) n] = {};

    fft.perform (b.data(), c.data(), false);
    for (auto& z : c)
        z = std::exp (z.real()) * Complex (std::cos (z.imag()), std::sin (z.imag()));

    fft.perform (c.data(), a.data(), true);

    for (int t = 0; t < DecodedSample::kernelLength; ++t)
    {
        float tap = a[(size_t) t].real();
        // Taps 192..255 get a half-cosine fade that reaches zero at the last tap, so cutting at
        // 256 taps leaves no step.
        if (t >= fadeStart)
            tap *= 0.5f + 0.5f * std::cos ((float) (t - fadeStart) * juce::MathConstants<float>::pi
                                           / (float) (DecodedSample::kernelLength - 1 - fadeStart));
        taps[t] = tap;
    }

    double energy = 0.0;
    for (int t = 0; t < DecodedSample::kernelLength; ++t)
        energy += (double) taps[t] * taps[t];
    // Scales the taps to unit energy; the floor avoids dividing by zero.
    const auto scale = (float) (1.0 / std::sqrt (std::max (energy, 1e-12)));
    for (int t = 0; t < DecodedSample::kernelLength; ++t)
        taps[t] *= scale;
}
} // namespace

int bandOfFrequency (double hz) noexcept
{
    const double x = std::floor (bandPosition (hz));
    // The negated test also sends NaN to band 0.
    if (! (x >= 0.0))
        return 0;
    return (int) std::min (x, (double) (bandCount - 1));
}
} // namespace imprint

void analyseImprint (DecodedSample& sample)
{
    using namespace imprint;

    const int len = (int) sample.channels[0].size();
    // Without usable stereo audio each kernel becomes a unit impulse, which passes audio
    // unchanged.
    if (len < 1 || sample.channels[1].size() < (size_t) len)
    {
        for (auto& kernel : sample.imprintKernels)
        {
            std::fill (std::begin (kernel), std::end (kernel), 0.0f);
            kernel[0] = 1.0f;
        }
        return;
    }

    const juce::dsp::FFT fft (fftOrder);
    std::vector<float> window ((size_t) fftSize);
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) n / (float) fftSize);

    std::vector<Complex> a ((size_t) fftSize), b ((size_t) fftSize), c ((size_t) fftSize);

    for (int k = 0; k < DecodedSample::kernelCount; ++k)
    {
        // Centres run from frame 0 to the last frame; for 701 frames the second kernel is measured
        // at frame 100.
        const float centreF = (float) (len - 1) * (float) k / (float) (DecodedSample::kernelCount - 1);
        const int centre = (int) std::nearbyint (centreF); // ties to even under the default rounding

        float value[bandCount];
        measureBands (sample, centre, fft, window.data(), a, b, value);
        shapeBands (value);
        buildKernel (value, fft, a, b, c, sample.imprintKernels[k]);
    }
}
} // namespace prism
