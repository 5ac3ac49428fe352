#include "dsp/ImprintFilter.h"
#include "dsp/support/Numeric.h"
#include "dsp/support/SampleRate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double glideSeconds = 0.015;

using numeric::finiteOrZero;

template <int count>
float laneSum (const float* a) noexcept
{
    if constexpr (count == 1)
        return a[0];
    else
        return laneSum<count / 2> (a) + laneSum<count / 2> (a + count / 2);
}
} // namespace

namespace
{
// Four lanes per vector; GCC and clang lower these to SSE (or NEON) without intrinsics. Written
// out because, left to itself, GCC vectorised the settled loop across taps with shuffles.
typedef float Quad __attribute__ ((vector_size (16)));
typedef std::int32_t QuadMask __attribute__ ((vector_size (16)));  // a comparison's lanes: 0 or -1
constexpr int quadSize = 4;

Quad loadQuad (const float* p) noexcept
{
    Quad q;
    std::memcpy (&q, p, sizeof (q));
    return q;
}

void storeQuad (float* p, Quad q) noexcept { std::memcpy (p, &q, sizeof (q)); }

template <int quads>
std::pair<float, float> sumLanes (const Quad (&left)[quads], const Quad (&right)[quads]) noexcept
{
    float l[quads * quadSize], r[quads * quadSize];
    std::memcpy (l, left, sizeof (l));
    std::memcpy (r, right, sizeof (r));
    return { laneSum<quads * quadSize> (l), laneSum<quads * quadSize> (r) };
}
} // namespace

// Lane j of the sixteen running sums takes taps j, j + 16, j + 32 ...: one multiply-add per
// channel and tap, in the same order in both forms below.
template <bool watch>
std::pair<float, float> ImprintFilter::convolve (float* __restrict k, const float* __restrict t,
                                                 const float* __restrict hl, const float* __restrict hr,
                                                 float g, int n, bool& moved) noexcept
{
    static_assert ((lanes & (lanes - 1)) == 0 && maxTaps % lanes == 0 && lanes % quadSize == 0,
                   "lanes must tile the taps");
    constexpr int quads = lanes / quadSize;
    Quad accLeft[quads] = {};
    Quad accRight[quads] = {};
    QuadMask changed = {};
    const Quad glideBy = { g, g, g, g };

    // Glide each tap, note whether it moved, then one multiply-add per channel.
    for (int i = 0; i < n; i += lanes)
    {
        for (int q = 0; q < quads; ++q)
        {
            const int at = i + q * quadSize;
            const Quad old = loadQuad (k + at);
            const Quad tap = old + (loadQuad (t + at) - old) * glideBy;
            if constexpr (watch)
                changed |= tap != old;
            storeQuad (k + at, tap);
            accLeft[q] += tap * loadQuad (hl + at);
            accRight[q] += tap * loadQuad (hr + at);
        }
    }

    if constexpr (watch)
        moved = (changed[0] | changed[1] | changed[2] | changed[3]) != 0;
    return sumLanes (accLeft, accRight);
}

// The same sums with the taps as constants: bit for bit what convolve gives once no tap moves.
std::pair<float, float> ImprintFilter::convolveSettled (const float* __restrict k, const float* __restrict hl,
                                                        const float* __restrict hr, int n) noexcept
{
    constexpr int quads = lanes / quadSize;
    Quad accLeft[quads] = {};
    Quad accRight[quads] = {};
    for (int i = 0; i < n; i += lanes)
    {
        for (int q = 0; q < quads; ++q)
        {
            const int at = i + q * quadSize;
            const Quad tap = loadQuad (k + at);
            accLeft[q] += tap * loadQuad (hl + at);
            accRight[q] += tap * loadQuad (hr + at);
        }
    }
    return sumLanes (accLeft, accRight);
}

ImprintFilter::ImprintFilter() noexcept
{
    prepare (kernelRate);
}

void ImprintFilter::prepare (double sampleRate) noexcept
{
    sampleRate = sanitisedSampleRate (sampleRate);

    ratio = sampleRate / kernelRate;
    glide = (float) (1.0 - std::exp (-1.0 / (sampleRate * glideSeconds)));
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
    targetSource.impulse = true;
    gliding = false;
    zeroRun = maxTaps;
}

void ImprintFilter::setImpulse (float* taps) noexcept
{
    std::fill (taps, taps + maxTaps, 0.0f);
    taps[0] = 1.0f;
}

void ImprintFilter::setSample (const prism::DecodedSample* sample, float position) noexcept
{
    // Taps from length on are always 0: only the taps in use can change.
    if (sample == nullptr)
    {
        if (targetSource.impulse)
            return;  // the target is the impulse already
        targetSource.impulse = true;
        for (int i = 0; i < length; ++i)
        {
            const float value = i == 0 ? 1.0f : 0.0f;
            gliding = gliding || target[i] != value;
            target[i] = value;
        }
        return;
    }

    constexpr int last = prism::DecodedSample::kernelCount - 1;
    constexpr int kernelLength = prism::DecodedSample::kernelLength;

    const float x = (std::isfinite (position) ? std::clamp (position, 0.0f, 1.0f) : 0.0f) * (float) last;
    const int k0 = std::min ((int) x, last);
    const int k1 = std::min (k0 + 1, last);
    const float f = x - (float) k0;
    const float* kernelA = sample->imprintKernels[k0];
    const float* kernelB = sample->imprintKernels[k1];

    // Called every block, mostly with what it had: the target is a function of the two kernels
    // and the blend alone. Their values are compared, not the pointer, which a new sample may reuse.
    auto& from = targetSource;
    const std::size_t rowBytes = sizeof (from.rows[0]);
    if (! from.impulse && from.first == k0 && from.second == k1 && std::memcmp (&from.blend, &f, sizeof (f)) == 0
        && std::memcmp (from.rows[0], kernelA, rowBytes) == 0 && std::memcmp (from.rows[1], kernelB, rowBytes) == 0)
        return;
    from.impulse = false;
    from.first = k0;
    from.second = k1;
    from.blend = f;
    std::memcpy (from.rows[0], kernelA, rowBytes);
    std::memcpy (from.rows[1], kernelB, rowBytes);

    // Kernel value between the two neighbouring analysis points; a damaged tap counts as 0.
    auto blended = [&] (int c) -> double
    {
        if (c >= kernelLength)
            return 0.0;
        const float a = finiteOrZero (kernelA[c]);
        const float b = finiteOrZero (kernelB[c]);
        return (double) (a + f * (b - a));
    };

    // Stretch the 48 kHz kernel over the host rate's taps; dividing by the ratio keeps the gain.
    for (int i = 0; i < length; ++i)
    {
        const double s = i / ratio;
        const int c = (int) s;
        const double t = s - c;
        const double a = blended (c);
        const double b = blended (c + 1);
        const auto value = (float) ((a + t * (b - a)) / ratio);
        gliding = gliding || target[i] != value;
        target[i] = value;
    }
}

std::pair<float, float> ImprintFilter::process (float inLeft, float inRight) noexcept
{
    inLeft = finiteOrZero (inLeft);
    inRight = finiteOrZero (inRight);

    historyLeft[writeIndex] = inLeft;
    historyLeft[writeIndex + maxTaps] = inLeft;
    historyRight[writeIndex] = inRight;
    historyRight[writeIndex + maxTaps] = inRight;

    zeroRun = (inLeft == 0.0f && inRight == 0.0f) ? std::min (zeroRun + 1, (int) maxTaps) : 0;

    std::pair<float, float> out;
    if (gliding || ! allowShortcuts)
    {
        // Whether the glide has stopped is looked at on one sample in 32; it costs a little.
        bool moved = true;
        if ((++glideCounter & 31) == 0)
            out = convolve<true> (kernel, target, historyLeft + writeIndex, historyRight + writeIndex,
                                  glide, paddedLength, moved);
        else
            out = convolve<false> (kernel, target, historyLeft + writeIndex, historyRight + writeIndex,
                                   glide, paddedLength, moved);
        gliding = moved;
    }
    else
    {
        out = convolveSettled (kernel, historyLeft + writeIndex, historyRight + writeIndex, paddedLength);
    }
    writeIndex = (writeIndex + maxTaps - 1) & (maxTaps - 1);

    return out;
}

void ImprintFilter::skipSilence (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    if (zeroRun < maxTaps)
    {
        // The zeros the skipped inputs would write, newest at the lowest index.
        const int count = std::min (numSamples, (int) maxTaps);
        for (int k = 0; k < count; ++k)
        {
            const int index = (writeIndex - k) & (maxTaps - 1);
            historyLeft[index] = historyLeft[index + maxTaps] = 0.0f;
            historyRight[index] = historyRight[index + maxTaps] = 0.0f;
        }
        zeroRun = (int) std::min ((std::int64_t) zeroRun + numSamples, (std::int64_t) maxTaps);
    }
    writeIndex = (int) (((std::int64_t) writeIndex - numSamples % maxTaps + maxTaps) & (maxTaps - 1));
}
