/*
 * Applies a per-sample stereo FIR filter whose impulse response comes from a sample's imprint
 * kernels. setSample() blends the two kernels nearest a 0..1 position and stretches the result
 * from the kernel rate to the host rate into a target. Each process() call moves the live kernel a
 * small step toward that target while convolving, so kernel changes glide instead of clicking.
 * reset() and a null sample set the filter to a unit impulse, which passes audio unchanged.
 */
#include "ImprintFilter.h"
#include "SampleRate.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double glideSeconds = 0.015;

float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// Sums count values as a balanced pairwise tree. The split needs count to be a power of two.
template <int count>
float laneSum (const float* a) noexcept
{
    if constexpr (count == 1)
        return a[0];
    else
        return laneSum<count / 2> (a) + laneSum<count / 2> (a + count / 2);
}
} // namespace

// Restrict-qualified parameters let the compiler vectorise without a runtime overlap check.
std::pair<float, float> ImprintFilter::convolve (float* __restrict k, const float* __restrict t,
                                                 const float* __restrict hl, const float* __restrict hr,
                                                 float g, int n) noexcept
{
    static_assert ((lanes & (lanes - 1)) == 0 && maxTaps % lanes == 0, "lanes must tile the taps");
    float accLeft[lanes] = {};
    float accRight[lanes] = {};

    // Branch-free and contiguous: glide each tap, then one multiply-add per channel. The inner
    // loop over the lanes is what the compiler turns into packed vector operations.
    for (int i = 0; i < n; i += lanes)
    {
        for (int j = 0; j < lanes; ++j)
        {
            const float tap = k[i + j] + (t[i + j] - k[i + j]) * g;
            k[i + j] = tap;
            accLeft[j] += tap * hl[i + j];
            accRight[j] += tap * hr[i + j];
        }
    }

    return { laneSum<lanes> (accLeft), laneSum<lanes> (accRight) };
}

ImprintFilter::ImprintFilter() noexcept
{
    prepare (kernelRate);
}

void ImprintFilter::prepare (double sampleRate) noexcept
{
    sampleRate = sanitisedSampleRate (sampleRate);

    ratio = sampleRate / kernelRate;
    // One-pole coefficient with a 15 ms time constant for the kernel glide at this rate.
    glide = (float) (1.0 - std::exp (-1.0 / (sampleRate * glideSeconds)));
    // A rate above the kernel rate needs proportionally more taps to span the same time: twice the
    // rate needs twice the taps. The count is capped at maxTaps, and the padded length rounds it
    // up to a multiple of lanes for convolve().
    const double wanted = std::ceil (ratio * prism::DecodedSample::kernelLength);
    length = (int) std::clamp (wanted, 1.0, (double) maxTaps);
    paddedLength = std::min (maxTaps, (length + lanes - 1) / lanes * lanes);
    reset();
}

void ImprintFilter::reset() noexcept
{
    writeIndex = 0;
    std::fill (std::begin (historyLeft), std::end (historyLeft), 0.0f);
    std::fill (std::begin (historyRight), std::end (historyRight), 0.0f);
    setImpulse (kernel);
    setImpulse (target);
}

void ImprintFilter::setImpulse (float* taps) noexcept
{
    std::fill (taps, taps + maxTaps, 0.0f);
    taps[0] = 1.0f;
}

void ImprintFilter::setSample (const prism::DecodedSample* sample, float position) noexcept
{
    if (sample == nullptr)
    {
        setImpulse (target);
        return;
    }

    constexpr int last = prism::DecodedSample::kernelCount - 1;
    constexpr int kernelLength = prism::DecodedSample::kernelLength;

    // Maps position 0..1 onto the kernel list and finds the two neighbouring kernels plus a blend
    // fraction. With 8 kernels, 0.5 gives x = 3.5, which blends kernels 3 and 4 equally.
    const float x = (std::isfinite (position) ? std::clamp (position, 0.0f, 1.0f) : 0.0f) * (float) last;
    const int k0 = std::min ((int) x, last);
    const int k1 = std::min (k0 + 1, last);
    const float f = x - (float) k0;
    const float* kernelA = sample->imprintKernels[k0];
    const float* kernelB = sample->imprintKernels[k1];

    // Kernel value between the two neighbouring analysis points; a damaged tap counts as 0.
    auto blended = [&] (int c) -> double
    {
        if (c >= kernelLength)
            return 0.0;
        const float a = finiteOrZero (kernelA[c]);
        const float b = finiteOrZero (kernelB[c]);
        return (double) (a + f * (b - a));
    };

    // Zeroing first leaves every tap past length at 0, so the padded taps contribute nothing once
    // the glide has settled.
    std::fill (std::begin (target), std::end (target), 0.0f);

    // Stretch the 48 kHz kernel over the host rate's taps; dividing by the ratio keeps the gain.
    for (int i = 0; i < length; ++i)
    {
        // Resamples the kernel by linear interpolation.
        const double s = i / ratio;
        const int c = (int) s;
        const double t = s - c;
        const double a = blended (c);
        const double b = blended (c + 1);
        target[i] = (float) ((a + t * (b - a)) / ratio);
    }
}

std::pair<float, float> ImprintFilter::process (float inLeft, float inRight) noexcept
{
    inLeft = finiteOrZero (inLeft);
    inRight = finiteOrZero (inRight);

    // Each input is stored twice, maxTaps apart, so the newest maxTaps values are always
    // contiguous starting at writeIndex and convolve() never wraps.
    historyLeft[writeIndex] = inLeft;
    historyLeft[writeIndex + maxTaps] = inLeft;
    historyRight[writeIndex] = inRight;
    historyRight[writeIndex + maxTaps] = inRight;

    const auto out = convolve (kernel, target, historyLeft + writeIndex, historyRight + writeIndex,
                               glide, paddedLength);
    // The write index moves backwards, so history + writeIndex reads newest first, matching tap 0.
    // The mask requires maxTaps to be a power of two.
    writeIndex = (writeIndex + maxTaps - 1) & (maxTaps - 1);

    return out;
}
