/*
 * Tests prism::analyseImprint, which fills a DecodedSample's imprintKernels from its two channels,
 * and the band map prism::imprint::bandOfFrequency. Each kernel is measured as a 48 kHz FIR
 * filter, sampling its magnitude response and energy. Silence and very short input must give unit
 * impulses. Noise must give a nearly flat response, and a tone a peak within a fixed gain range. A
 * burst at one end must shape only the kernel at that end.
 */
#include <gtest/gtest.h>

#include "samples/ImprintAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <set>

using prism::DecodedSample;

namespace
{
// Both channels get gen(ch, i); tests use ch to detune the two channels.
std::unique_ptr<DecodedSample> makeSample (int length, const std::function<float (int ch, int i)>& gen)
{
    auto s = std::make_unique<DecodedSample>();
    for (int ch = 0; ch < 2; ++ch)
    {
        s->channels[ch].resize ((size_t) length);
        for (int i = 0; i < length; ++i)
            s->channels[ch][(size_t) i] = gen (ch, i);
    }
    return s;
}

float sine (double hz, int i)
{
    return (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0);
}

// Magnitude of the kernel's frequency response at hz, with a sample rate of 48000.
double magnitudeAt (const float* taps, double hz)
{
    std::complex<double> sum;
    for (int t = 0; t < DecodedSample::kernelLength; ++t)
        sum += (double) taps[t] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * t / 48000.0);
    return std::abs (sum);
}

double energyOf (const float* taps, int from = 0, int to = DecodedSample::kernelLength)
{
    double e = 0.0;
    for (int t = from; t < to; ++t)
        e += (double) taps[t] * taps[t];
    return e;
}

// True when tap 0 is within 1e-4 of 1 and every other tap is within 1e-4 of 0.
bool isUnitImpulse (const float* taps)
{
    if (std::abs (taps[0] - 1.0f) > 1e-4f)
        return false;
    for (int t = 1; t < DecodedSample::kernelLength; ++t)
        if (std::abs (taps[t]) > 1e-4f)
            return false;
    return true;
}

struct Response
{
    double peakHz = 0.0, maxGain = 0.0, minGain = 1e30;
};

// Sweeps 50 Hz to 18 kHz in 1% steps, about 590 points. It records the peak gain, its frequency
// and the lowest gain.
Response responseOf (const float* taps)
{
    Response r;
    for (double hz = 50.0; hz <= 18000.0; hz *= 1.01)
    {
        const double g = magnitudeAt (taps, hz);
        if (g > r.maxGain)
        {
            r.maxGain = g;
            r.peakHz = hz;
        }
        r.minGain = std::min (r.minGain, g);
    }
    return r;
}
} // namespace

TEST (ImprintAnalysis, BandLayoutInDoublePrecision)
{
    using prism::imprint::bandOfFrequency;
    EXPECT_EQ (bandOfFrequency (10.0), 0);
    EXPECT_EQ (bandOfFrequency (40.0), 0);
    EXPECT_EQ (bandOfFrequency (46.875), 1);
    EXPECT_EQ (bandOfFrequency (17999.0), 46);
    // Bins are 48000/2048 = 23.4375 Hz apart, so bin 2 is 46.875 Hz and bin 768 is 18 kHz.
    EXPECT_EQ (bandOfFrequency (768 * 48000.0 / 2048.0), 47) << "bin 768 is 18 kHz, the only member of band 47";
    EXPECT_EQ (bandOfFrequency (30000.0), 47);

    // Which bands the analysed bins 2 .. 768 reach: 0, 2, 3, 5 and 7 get none.
    std::set<int> reached;
    for (int b = 2; b <= 768; ++b)
        reached.insert (bandOfFrequency (b * 48000.0 / 2048.0));
    for (int band = 0; band < prism::imprint::bandCount; ++band)
        EXPECT_EQ (reached.count (band) == 1, band != 0 && band != 2 && band != 3 && band != 5 && band != 7) << band;
}

TEST (ImprintAnalysis, SilenceAndTinySamplesGiveUnitKernels)
{
    struct Case
    {
        const char* what;
        int length;
        std::function<float (int, int)> gen;
        bool impulse;
    };
    const Case cases[] = {
        { "silence", 4800, [] (int, int) { return 0.0f; }, true },
        { "32 samples of silence", 32, [] (int, int) { return 0.0f; }, true },
        { "32 samples of a tone", 32, [] (int ch, int i) { return 0.5f * sine (3000.0 + 500.0 * ch, i); }, false },
    };

    for (const auto& c : cases)
    {
        auto s = makeSample (c.length, c.gen);
        prism::analyseImprint (*s);
        for (int k = 0; k < DecodedSample::kernelCount; ++k)
        {
            const float* taps = s->imprintKernels[k];
            for (int t = 0; t < DecodedSample::kernelLength; ++t)
                ASSERT_TRUE (std::isfinite (taps[t])) << c.what;
            // Unit energy holds for every kernel, including the 32-sample tone that is not an
            // impulse.
            EXPECT_NEAR (energyOf (taps), 1.0, 1e-4) << c.what << " kernel " << k;
            if (c.impulse)
            {
                EXPECT_TRUE (isUnitImpulse (taps)) << c.what << " kernel " << k;
            }
        }
    }
}

TEST (ImprintAnalysis, WhiteNoiseIsNearlyFlat)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    auto s = makeSample (48000, [&] (int, int) { return noise (rng); });
    prism::analyseImprint (*s);

    for (int k = 0; k < DecodedSample::kernelCount; ++k)
    {
        const float* taps = s->imprintKernels[k];
        EXPECT_NEAR (energyOf (taps), 1.0, 1e-4);
        // With unit energy, a first tap above 0.9 leaves under a fifth of the energy for all other
        // taps together.
        EXPECT_GT (taps[0], 0.9f) << "kernel " << k;

        // The end points see the held first or last value (a step), which lifts the lowest bands.
        if (k == 0 || k == DecodedSample::kernelCount - 1)
            continue;
        const auto r = responseOf (taps);
        EXPECT_LT (r.maxGain / r.minGain, 1.5) << "kernel " << k;
    }
}

TEST (ImprintAnalysis, SineGivesItsPeakWithinTheGainRange)
{
    auto s = makeSample (24000, [] (int, int i) { return 0.5f * sine (1000.0, i); });
    prism::analyseImprint (*s);

    for (int k = 1; k < DecodedSample::kernelCount - 1; ++k)
    {
        const float* taps = s->imprintKernels[k];
        EXPECT_NEAR (energyOf (taps), 1.0, 1e-4);

        // The tone's neighbourhood sits on the 3.6 ceiling, far bands on the 0.28 floor.
        const auto r = responseOf (taps);
        EXPECT_GT (r.peakHz, 400.0) << "kernel " << k;
        EXPECT_LT (r.peakHz, 1500.0) << "kernel " << k;
        EXPECT_GT (magnitudeAt (taps, 1000.0), 0.9 * r.maxGain) << "kernel " << k;
        // The gain range 3.6 to 0.28 is a ratio of about 12.9. The checks allow 10% above it
        // overall and require at least 80% of it against 10 kHz.
        EXPECT_LT (r.maxGain / r.minGain, 3.6 / 0.28 * 1.1) << "kernel " << k;
        EXPECT_GT (r.maxGain / magnitudeAt (taps, 10000.0), 3.6 / 0.28 * 0.8) << "kernel " << k;
        // Minimum phase: the energy sits at the front.
        EXPECT_GT (energyOf (taps, 0, 128), energyOf (taps, 128, 256)) << "kernel " << k;
    }
}

TEST (ImprintAnalysis, FirstAndLastPointsSitOnTheEnds)
{
    // A short burst of tone at one end of otherwise silent audio only shapes that end's kernel.
    constexpr int length = 40000;
    // 1800 samples of Hann-windowed 2 kHz tone sit at one end of 40000 silent samples.
    constexpr int burst = 1800;

    for (bool atStart : { true, false })
    {
        auto s = makeSample (length, [&] (int, int i)
        {
            const int j = atStart ? i : i - (length - burst);
            if (j < 0 || j >= burst)
                return 0.0f;
            const float envelope = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) j / (float) (burst - 1));
            return envelope * 0.5f * sine (2000.0, j);
        });
        prism::analyseImprint (*s);

        // The start burst shapes kernel 0, and the end burst shapes the last kernel.
        const int shaped = atStart ? 0 : DecodedSample::kernelCount - 1;
        for (int k = 0; k < DecodedSample::kernelCount; ++k)
        {
            const float* taps = s->imprintKernels[k];
            if (k == shaped)
            {
                const auto r = responseOf (taps);
                EXPECT_GT (r.peakHz, 1200.0) << (atStart ? "start" : "end");
                EXPECT_LT (r.peakHz, 3000.0) << (atStart ? "start" : "end");
                EXPECT_GT (magnitudeAt (taps, 2000.0), 0.9 * r.maxGain) << (atStart ? "start" : "end");
                // 2 kHz must stand at least 8 times above 12 kHz in the shaped kernel.
                EXPECT_GT (r.maxGain / magnitudeAt (taps, 12000.0), 8.0) << (atStart ? "start" : "end");
            }
            else
            {
                // Kernels away from the burst see only silence, so they must be unit impulses.
                EXPECT_TRUE (isUnitImpulse (taps)) << (atStart ? "start" : "end") << " kernel " << k;
            }
        }
    }
}
