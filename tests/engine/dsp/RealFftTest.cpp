/*
 * Tests RealFft, a real-input transform that owns two buffers: getTimeData holds the signal,
 * forward writes bins 0 .. N/2 into getSpectrum, and inverse or inverseUnscaled write the signal
 * back into getTimeData. Results are compared with juce::dsp::FFT's real-only transforms over
 * several orders. Further tests check the round trip and the factor N of the unscaled inverse, and
 * create instances on four threads at once.
 */
#include <gtest/gtest.h>
#include "dsp/support/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace
{
// The peak sets the forward tolerance relative to the size of the spectrum.
double peakOf (const std::vector<float>& x)
{
    double m = 0.0;
    for (float v : x)
        m = std::max (m, (double) std::abs (v));
    return m;
}
} // namespace

// Same layout and scaling as juce::dsp::FFT's real-only transforms: bins 0..N/2 interleaved,
// no forward scaling, 1 / N on the inverse, the imaginary parts of DC and Nyquist ignored.
TEST (RealFft, MatchesJuceRealOnlyTransforms)
{
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    for (int order : { 1, 4, 9, 11, 13 })
    {
        RealFft fft (order);
        juce::dsp::FFT reference (order);
        const int n = fft.getSize(), bins = fft.getNumBins();
        ASSERT_EQ (n, 1 << order);
        ASSERT_EQ (bins, n / 2 + 1);
        // Both buffers must be 64-byte aligned.
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (fft.getTimeData()) % 64, 0u);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (fft.getSpectrum()) % 64, 0u);

        // JUCE's real-only transforms work in place and need 2N floats.
        std::vector<float> data (2 * (size_t) n, 0.0f);
        for (int i = 0; i < n; ++i)
            fft.getTimeData()[i] = data[(size_t) i] = dist (rng);
        const std::vector<float> input (data.begin(), data.begin() + n);

        fft.forward();
        // true asks JUCE to skip the negative frequencies, leaving only bins 0 .. N/2 to compare.
        reference.performRealOnlyForwardTransform (data.data(), true);
        std::vector<float> expected (data.begin(), data.begin() + 2 * bins);
        const double scale = peakOf (expected);
        double worst = 0.0;
        for (int i = 0; i < 2 * bins; ++i)
            worst = std::max (worst, (double) std::abs (fft.getSpectrum()[i] - expected[(size_t) i]));
        // Rounding grows with the number of stages, so the tolerance scales with the order as well
        // as with the peak.
        EXPECT_LT (worst, 1.0e-6 * scale * order) << "forward, order " << order;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (fft.getTimeData()[i], input[(size_t) i]) << "the forward transform kept its input";

        // A spectrum with non-zero imaginary DC and Nyquist parts: both sides ignore them.
        std::vector<float> spectrum (2 * (size_t) n, 0.0f);
        for (int i = 0; i < 2 * bins; ++i)
            fft.getSpectrum()[i] = spectrum[(size_t) i] = dist (rng);
        fft.inverse();
        reference.performRealOnlyInverseTransform (spectrum.data());
        worst = 0.0;
        for (int i = 0; i < n; ++i)
            worst = std::max (worst, (double) std::abs (fft.getTimeData()[i] - spectrum[(size_t) i]));
        EXPECT_LT (worst, 1.0e-6 * order) << "inverse, order " << order;
    }
}

TEST (RealFft, RoundTripAndUnscaledInverse)
{
    std::mt19937 rng (8);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // Order 11 means 2048 samples.
    RealFft fft (11);
    const int n = fft.getSize();
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        fft.getTimeData()[i] = x[(size_t) i] = dist (rng);

    fft.forward();
    // The spectrum is saved so it can be restored below for the unscaled inverse.
    std::vector<float> spectrum (fft.getSpectrum(), fft.getSpectrum() + 2 * fft.getNumBins());
    fft.inverse();
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (fft.getTimeData()[i], x[(size_t) i], 2.0e-6f) << i;

    std::copy (spectrum.begin(), spectrum.end(), fft.getSpectrum());
    fft.inverseUnscaled();
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (fft.getTimeData()[i], x[(size_t) i] * (float) n, 2.0e-6f * (float) n) << i;
}

// Planning is serialised internally: instances made and dropped on several threads at once work.
TEST (RealFft, InstancesMadeOnManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures (4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([t, &failures] {
            for (int round = 0; round < 25; ++round)
            {
                // Orders 6 .. 11 rotate with the round and the thread, so threads plan different
                // sizes at the same moment.
                RealFft fft (6 + (round + t) % 6);
                const int n = fft.getSize();
                for (int i = 0; i < n; ++i)
                    fft.getTimeData()[i] = (i == 1) ? 1.0f : 0.0f; // a delayed impulse
                fft.forward();
                // Bin k of an impulse at 1 is exp (-2 pi i k / n).
                const int k = n / 8;
                const double angle = -2.0 * juce::MathConstants<double>::pi * k / n;
                if (std::abs (fft.getSpectrum()[2 * k] - std::cos (angle)) > 1.0e-6
                    || std::abs (fft.getSpectrum()[2 * k + 1] - std::sin (angle)) > 1.0e-6)
                    ++failures[(size_t) t];
            }
        });
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ (f, 0);
}
