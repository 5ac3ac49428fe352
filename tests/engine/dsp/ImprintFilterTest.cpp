#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include "dsp/ImprintFilter.h"

#include <cmath>
#include <complex>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
using Kernel = std::vector<float>;
constexpr int kernelLength = prism::DecodedSample::kernelLength;

std::unique_ptr<prism::DecodedSample> makeSample (const std::vector<Kernel>& kernels)
{
    auto sample = std::make_unique<prism::DecodedSample>();
    for (int k = 0; k < prism::DecodedSample::kernelCount; ++k)
        for (int c = 0; c < kernelLength; ++c)
            sample->imprintKernels[k][c] = kernels[(size_t) std::min (k, (int) kernels.size() - 1)][(size_t) c];
    return sample;
}

// A decaying resonance at 1.5 kHz with a smooth onset, unit energy. Smooth so that the linear
// stretch to another rate is a fair resampling of it (a lone first tap is not, see below).
Kernel resonantKernel()
{
    Kernel h ((size_t) kernelLength);
    const double w = 2.0 * juce::MathConstants<double>::pi * 1500.0 / 48000.0;
    double energy = 0.0;
    for (int n = 0; n < kernelLength; ++n)
    {
        h[(size_t) n] = (float) ((1.0 - std::exp (-n / 4.0)) * std::pow (0.97, n) * std::cos (w * n) + 0.02);
        energy += h[(size_t) n] * h[(size_t) n];
    }
    for (auto& v : h)
        v = (float) (v / std::sqrt (energy));
    return h;
}

double powerResponse (const Kernel& h, double hz)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * (double) n / 48000.0);
    return std::norm (sum);
}

// Welch average of |X|^2 per bin with a Hann window and half overlap.
std::vector<double> averagedPower (const std::vector<float>& x, int order)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buffer ((size_t) size * 2);
    std::vector<double> power ((size_t) size / 2 + 1, 0.0);
    for (size_t start = 0; start + (size_t) size <= x.size(); start += (size_t) size / 2)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        for (int n = 0; n < size; ++n)
            buffer[(size_t) n] = x[start + (size_t) n]
                                 * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / size));
        fft.performFrequencyOnlyForwardTransform (buffer.data());
        for (size_t b = 0; b < power.size(); ++b)
            power[b] += (double) buffer[b] * buffer[b];
    }
    return power;
}

void expectPassThrough (ImprintFilter& filter, const char* what)
{
    juce::Random random (7);
    for (int n = 0; n < 3000; ++n)
    {
        const float l = random.nextFloat() * 2.0f - 1.0f, r = random.nextFloat() * 2.0f - 1.0f;
        const auto [outL, outR] = filter.process (l, r);
        ASSERT_EQ (outL, l) << what << " sample " << n;
        ASSERT_EQ (outR, r) << what << " sample " << n;
    }
}
} // namespace

TEST (ImprintFilter, PassesInputUnchangedUntilGivenASample)
{
    juce::ScopedNoDenormals noDenormals;
    {
        ImprintFilter filter;
        EXPECT_EQ (filter.getLength(), 256);
        expectPassThrough (filter, "constructed");
        filter.setSample (nullptr, 0.4f);
        expectPassThrough (filter, "null sample");
    }
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        ImprintFilter filter;
        filter.prepare (rate);
        expectPassThrough (filter, "prepared");
    }

    // A kernel in use is dropped by reset, and glides back to pass-through on a null sample.
    auto sample = makeSample ({ resonantKernel() });
    ImprintFilter filter;
    filter.setSample (sample.get(), 0.3f);
    for (int n = 0; n < 48000; ++n)
        filter.process (1.0f, -1.0f);
    // Float gliding settles to within a few ulps / glide of the target, far below hearing.
    EXPECT_LT (std::abs (filter.getKernel()[0] - filter.getTarget()[0]), 1e-4f * std::abs (filter.getTarget()[0]));
    filter.reset();
    expectPassThrough (filter, "reset");

    filter.setSample (sample.get(), 0.3f);
    for (int n = 0; n < 48000; ++n)
        filter.process (1.0f, -1.0f);
    filter.setSample (nullptr, 0.3f);
    for (int n = 0; n < 48000; ++n)
        filter.process (0.0f, 0.0f);
    const auto [l, r] = filter.process (0.25f, -0.5f);
    EXPECT_NEAR (l, 0.25f, 1e-4f);
    EXPECT_NEAR (r, -0.5f, 1e-4f);
}

TEST (ImprintFilter, TapCountFollowsTheRate)
{
    struct Case { double rate; int length; };
    for (const auto& c : { Case { 48000.0, 256 }, Case { 44100.0, 236 }, Case { 22050.0, 118 },
                           Case { 96000.0, 512 }, Case { 192000.0, 1024 }, Case { 384000.0, 1024 },
                           Case { 0.0, 256 }, Case { -44100.0, 256 },
                           Case { std::numeric_limits<double>::quiet_NaN(), 256 },
                           Case { std::numeric_limits<double>::infinity(), 256 } })
    {
        ImprintFilter filter;
        filter.prepare (c.rate);
        EXPECT_EQ (filter.getLength(), c.length) << c.rate;
        const double rate = c.length == 256 && c.rate != 48000.0 ? 48000.0 : c.rate;
        EXPECT_NEAR (filter.getGlide(), 1.0 - std::exp (-1.0 / (0.015 * rate)), 1e-9) << c.rate;
    }
}

TEST (ImprintFilter, PositionChoosesAndBlendsKernels)
{
    std::vector<Kernel> kernels;
    for (int k = 0; k < 8; ++k)
    {
        Kernel h ((size_t) kernelLength);
        for (int c = 0; c < kernelLength; ++c)
            h[(size_t) c] = (float) ((k + 1) * std::sin (0.05 * c + k));
        kernels.push_back (h);
    }
    auto sample = makeSample (kernels);

    auto mix = [&] (int a, int b, float f, int c)
    { return kernels[(size_t) a][(size_t) c] + f * (kernels[(size_t) b][(size_t) c] - kernels[(size_t) a][(size_t) c]); };

    struct Case { float position; int a, b; float f; };
    for (const auto& c : { Case { 0.0f, 0, 0, 0.0f }, Case { 1.0f, 7, 7, 0.0f }, Case { 0.5f, 3, 4, 0.5f },
                           Case { 0.25f, 1, 2, 0.75f }, Case { -3.0f, 0, 0, 0.0f }, Case { 9.0f, 7, 7, 0.0f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0, 0, 0.0f } })
    {
        ImprintFilter filter;
        filter.setSample (sample.get(), c.position);
        for (int i = 0; i < kernelLength; ++i)
            ASSERT_NEAR (filter.getTarget()[i], mix (c.a, c.b, c.f, i), 1e-5f) << c.position << " tap " << i;
        for (int i = kernelLength; i < ImprintFilter::maxTaps; ++i)
            ASSERT_EQ (filter.getTarget()[i], 0.0f);
    }
}

// One filter taken through changes, each compared with a fresh filter given the same state: an
// unchanged call may be skipped, but no change may be missed, also not a new sample whose
// kernels sit at the address of the old one.
TEST (ImprintFilter, TargetFollowsEveryChangeOfSampleRateOrPosition)
{
    std::vector<Kernel> kernels;
    for (int k = 0; k < 8; ++k)
    {
        Kernel h ((size_t) kernelLength);
        for (int c = 0; c < kernelLength; ++c)
            h[(size_t) c] = (float) ((k + 1) * std::cos (0.07 * c - k));
        kernels.push_back (h);
    }
    auto sample = makeSample (kernels);

    enum Action { set, setNull, rewriteKernels, reset, prepare96k };
    struct Step { Action action; float position; };
    const Step steps[] = { { set, 0.3f }, { set, 0.3f }, { rewriteKernels, 0.3f }, { set, 0.3f }, { set, 0.55f },
                           { setNull, 0.55f }, { set, 0.55f }, { reset, 0.55f }, { set, 0.55f },
                           { prepare96k, 0.55f }, { set, 0.55f }, { rewriteKernels, 0.55f }, { set, 0.55f } };

    ImprintFilter filter;
    double rate = 48000.0;
    bool sampleSet = false;
    for (size_t n = 0; n < std::size (steps); ++n)
    {
        const auto& s = steps[n];
        switch (s.action)
        {
            case set: filter.setSample (sample.get(), s.position); sampleSet = true; break;
            case setNull: filter.setSample (nullptr, s.position); sampleSet = false; break;
            case rewriteKernels:
                for (auto& row : sample->imprintKernels)
                    for (auto& v : row)
                        v = 0.5f * v + 0.01f;
                continue;  // takes effect at the next set
            case reset: filter.reset(); sampleSet = false; break;
            case prepare96k: rate = 96000.0; filter.prepare (rate); sampleSet = false; break;
        }

        ImprintFilter fresh;
        fresh.prepare (rate);
        if (sampleSet)
            fresh.setSample (sample.get(), s.position);
        for (int i = 0; i < ImprintFilter::maxTaps; ++i)
            ASSERT_EQ (filter.getTarget()[i], fresh.getTarget()[i]) << "step " << n << " tap " << i;
    }
}

TEST (ImprintFilter, StretchesTheKernelToTheHostRate)
{
    const Kernel k = resonantKernel();
    auto sample = makeSample ({ k });

    ImprintFilter at96;
    at96.prepare (96000.0);
    at96.setSample (sample.get(), 0.0f);
    for (int m = 0; m < kernelLength; ++m)
    {
        const float next = m + 1 < kernelLength ? k[(size_t) m + 1] : 0.0f;
        ASSERT_NEAR (at96.getTarget()[2 * m], k[(size_t) m] / 2.0f, 1e-6f) << m;
        ASSERT_NEAR (at96.getTarget()[2 * m + 1], (k[(size_t) m] + next) / 4.0f, 1e-6f) << m;
    }

    // A straight line survives linear resampling exactly: tap i of the host rate lies at i / ratio.
    Kernel ramp ((size_t) kernelLength);
    for (int c = 0; c < kernelLength; ++c)
        ramp[(size_t) c] = (float) c / 255.0f;
    auto rampSample = makeSample ({ ramp });
    for (double rate : { 44100.0, 22050.0, 384000.0 })
    {
        ImprintFilter filter;
        filter.prepare (rate);
        filter.setSample (rampSample.get(), 0.6f);
        const double ratio = rate / 48000.0;
        for (int i = 0; i < filter.getLength(); ++i)
        {
            const double s = i / ratio;
            const double expected = s <= 255.0 ? s / 255.0 : (256.0 - s) * 1.0; // the last step falls to 0
            ASSERT_NEAR (filter.getTarget()[i] * ratio, expected, 1e-5) << rate << " tap " << i;
        }
    }

    // Dividing by the ratio keeps the gain of a smooth kernel: the taps add up to the same DC gain.
    double gain48 = 0.0;
    for (float v : k)
        gain48 += v;
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        ImprintFilter filter;
        filter.prepare (rate);
        filter.setSample (sample.get(), 0.0f);
        double gain = 0.0;
        for (int i = 0; i < ImprintFilter::maxTaps; ++i)
            gain += filter.getTarget()[i];
        EXPECT_NEAR (gain, gain48, 0.02 * std::abs (gain48) + 1e-3) << rate;
    }
}

TEST (ImprintFilter, WhiteNoiseTakesTheKernelsSpectrum)
{
    juce::ScopedNoDenormals noDenormals;
    const Kernel k = resonantKernel();
    auto sample = makeSample ({ k });

    double peakPower = 0.0;
    for (double hz = 100.0; hz < 20000.0; hz += 10.0)
        peakPower = std::max (peakPower, powerResponse (k, hz));

    struct Case { double rate; int order; };
    for (const auto& c : { Case { 48000.0, 11 }, Case { 44100.0, 11 }, Case { 96000.0, 12 } })
    {
        ImprintFilter filter;
        filter.prepare (c.rate);
        filter.setSample (sample.get(), 0.5f);

        juce::Random random (42);
        const int settle = (int) (0.3 * c.rate);
        const int count = 120 << (c.order - 1);
        std::vector<float> inL, outL, inR, outR;
        for (int n = 0; n < settle + count; ++n)
        {
            const float l = random.nextFloat() * 2.0f - 1.0f, r = random.nextFloat() * 2.0f - 1.0f;
            const auto [yl, yr] = filter.process (l, r);
            if (n >= settle)
            {
                inL.push_back (l); outL.push_back (yl);
                inR.push_back (r); outR.push_back (yr);
            }
        }

        const auto pInL = averagedPower (inL, c.order), pOutL = averagedPower (outL, c.order);
        const auto pInR = averagedPower (inR, c.order), pOutR = averagedPower (outR, c.order);
        const double binHz = c.rate / (1 << c.order);

        auto measured = [&] (const std::vector<double>& in, const std::vector<double>& out, double hz)
        {
            const int centre = (int) std::lround (hz / binHz);
            double sumIn = 0.0, sumOut = 0.0;
            for (int b = centre - 3; b <= centre + 3; ++b)
            {
                sumIn += in[(size_t) b];
                sumOut += out[(size_t) b];
            }
            return sumOut / sumIn;
        };

        // Bands where the linear stretch itself is still flat to a fraction of a dB.
        for (double hz : { 300.0, 700.0, 1100.0, 1400.0, 1500.0, 1650.0, 2000.0, 2800.0, 4000.0 })
        {
            const double expectedDb = 10.0 * std::log10 (powerResponse (k, hz));
            EXPECT_NEAR (10.0 * std::log10 (measured (pInL, pOutL, hz)), expectedDb, 1.0) << c.rate << " Hz " << hz;
            EXPECT_NEAR (10.0 * std::log10 (measured (pInR, pOutR, hz)), expectedDb, 1.0) << c.rate << " Hz " << hz;
        }

        // The strongest band of the output is the kernel's resonance.
        int best = 0;
        for (int b = (int) (200.0 / binHz); b < (int) (8000.0 / binHz); ++b)
            if (pOutL[(size_t) b] / pInL[(size_t) b] > pOutL[(size_t) best] / pInL[(size_t) best] || best == 0)
                best = b;
        EXPECT_NEAR (best * binHz, 1500.0, 60.0) << c.rate;
        EXPECT_GT (peakPower, 10.0 * powerResponse (k, 300.0)) << "the kernel must have a shape to test";
    }
}

TEST (ImprintFilter, NewKernelsGlideInOverFifteenMilliseconds)
{
    juce::ScopedNoDenormals noDenormals;
    Kernel half ((size_t) kernelLength, 0.0f);
    half[0] = 0.5f;
    auto sample = makeSample ({ half });

    for (double rate : { 48000.0, 96000.0 })
    {
        ImprintFilter filter;
        filter.prepare (rate);
        for (int n = 0; n < 2000; ++n)
            filter.process (1.0f, 1.0f);
        filter.setSample (sample.get(), 0.0f);

        std::vector<float> out;
        float largestStep = 0.0f, previous = 1.0f;
        for (int n = 0; n < (int) (0.3 * rate); ++n)
        {
            out.push_back (filter.process (1.0f, 1.0f).first);
            largestStep = std::max (largestStep, std::abs (out.back() - previous));
            previous = out.back();
        }
        const float settled = out.back();
        EXPECT_LT (settled, 0.6f) << rate;
        const auto progressAt = [&] (double seconds)
        { return (1.0f - out[(size_t) (seconds * rate) - 1]) / (1.0f - settled); };
        EXPECT_NEAR (progressAt (0.015), 1.0 - std::exp (-1.0), 0.01) << rate;
        EXPECT_NEAR (progressAt (0.045), 1.0 - std::exp (-3.0), 0.01) << rate;
        EXPECT_LT (largestStep, 0.001f) << rate << ": no click";
    }
}

TEST (ImprintFilter, NonFiniteValuesDoNotPoisonTheFilter)
{
    juce::ScopedNoDenormals noDenormals;
    Kernel damaged = resonantKernel();
    damaged[10] = std::numeric_limits<float>::quiet_NaN();
    damaged[11] = std::numeric_limits<float>::infinity();
    Kernel repaired = damaged;
    repaired[10] = repaired[11] = 0.0f;

    auto damagedSample = makeSample ({ damaged });
    auto repairedSample = makeSample ({ repaired });

    ImprintFilter a, b;
    a.setSample (damagedSample.get(), 0.2f);
    b.setSample (repairedSample.get(), 0.2f);

    juce::Random random (3);
    for (int n = 0; n < 4000; ++n)
    {
        float l = random.nextFloat() - 0.5f, r = random.nextFloat() - 0.5f;
        float badL = l, badR = r;
        if (n % 500 == 17)
        {
            badL = std::numeric_limits<float>::quiet_NaN();
            badR = (n / 500) % 2 == 0 ? std::numeric_limits<float>::infinity()
                                      : -std::numeric_limits<float>::infinity();
            l = r = 0.0f;
        }
        const auto [al, ar] = a.process (badL, badR);
        const auto [bl, br] = b.process (l, r);
        ASSERT_TRUE (std::isfinite (al) && std::isfinite (ar)) << n;
        ASSERT_EQ (al, bl) << n;
        ASSERT_EQ (ar, br) << n;
    }
}
