#pragma once

// The resonator bank's general sample: every case the common sample leaves out (glides still
// running, switched-off partials ringing out or reset, a resting channel, renormalise points
// before the phasors lock), with the renormalise step and the pass table; written once for the
// passes' sources, like dsp/ResonatorBankKernel.h.

#include "dsp/ResonatorBankKernel.h"

// Every lane is computed; when masked, a silent lane keeps its state and is marked not live (its
// contributions are dropped later). Returns bit 0 when a glide of a live lane has not landed, bit 1
// when a silent lane still needs its reset.
template <bool gliding, bool masked>
KORVEL_PASS_INLINE int ResonatorBank::ringLanes (Lanes& L, int begin, int end, float exc, const Context& c) noexcept
{
    const float g = c.tuneGlide;
    const float pg = c.phaseGlide;
    const float attack = c.attack;
    const float release = c.release;
    int flags = 0;

    for (int i = begin; i < end; ++i)
    {
        // Plain & and | throughout: no short-circuit branches, so the loop if-converts to blends.
        const float y1 = L.y1[i], y2 = L.y2[i], level0 = L.level[i], levelTarget = L.levelTarget[i];
        // Without gaps in the range no partial is switched off, and none can be silent.
        const bool silent = masked && ((levelTarget == 0.0f) & (level0 < 1.0e-5f) & (std::abs (y1) + std::abs (y2) < 1.0e-5f));
        flags |= (silent & (level0 != 0.0f)) ? 2 : 0;

        const float a1Old = L.a1[i], a2Old = L.a2[i], inputGainOld = L.inputGain[i];
        const float b0Old = L.b0[i], a1BandOld = L.a1Band[i], a2BandOld = L.a2Band[i];
        const float sinStepOld = L.sinStep[i], cosStepOld = L.cosStep[i];
        float a1 = a1Old, a2 = a2Old, inputGain = inputGainOld, b0 = b0Old, a1Band = a1BandOld, a2Band = a2BandOld;
        float sinStep = sinStepOld, cosStep = cosStepOld;

        if constexpr (gliding)
        {
            const float level = glide (level0, levelTarget, g);
            a1 = glide (a1Old, L.a1Target[i], g);
            a2 = glide (a2Old, L.a2Target[i], g);
            inputGain = glide (inputGainOld, L.inputGainTarget[i], g);
            b0 = glide (b0Old, L.b0Target[i], g);
            a1Band = glide (a1BandOld, L.a1BandTarget[i], g);
            a2Band = glide (a2BandOld, L.a2BandTarget[i], g);
            sinStep = glide (sinStepOld, L.sinStepTarget[i], pg);
            cosStep = glide (cosStepOld, L.cosStepTarget[i], pg);

            const bool moving = (level != levelTarget) | (a1 != L.a1Target[i]) | (a2 != L.a2Target[i])
                              | (inputGain != L.inputGainTarget[i]) | (b0 != L.b0Target[i])
                              | (a1Band != L.a1BandTarget[i]) | (a2Band != L.a2BandTarget[i])
                              | (sinStep != L.sinStepTarget[i]) | (cosStep != L.cosStepTarget[i]);
            flags |= ((! silent) & moving) ? 1 : 0;

            L.level[i] = select (silent, level0, level);
            L.a1[i] = select (silent, a1Old, a1);
            L.a2[i] = select (silent, a2Old, a2);
            L.inputGain[i] = select (silent, inputGainOld, inputGain);
            L.b0[i] = select (silent, b0Old, b0);
            L.a1Band[i] = select (silent, a1BandOld, a1Band);
            L.a2Band[i] = select (silent, a2BandOld, a2Band);
            L.sinStep[i] = select (silent, sinStepOld, sinStep);
            L.cosStep[i] = select (silent, cosStepOld, cosStep);
        }

        const float sum = inputGain * exc + a1 * y1 + a2 * y2;
        const float ring = finite (sum) ? clampTo (sum, -8.0f, 8.0f) : 0.0f;
        L.ring[i] = ring;
        L.y2[i] = select (silent, y2, y1);
        L.y1[i] = select (silent, y1, ring);

        const float s1 = L.s1[i], s2 = L.s2[i], envelope = L.envelope[i];
        const float v = clampTo (b0 * exc + s1, -4.0f, 4.0f);
        const float s1New = s2 - a1Band * v;
        const float s2New = -b0 * exc - a2Band * v;
        L.s1[i] = select (silent, s1, s1New);
        L.s2[i] = select (silent, s2, s2New);

        const float magnitude = std::abs (v);
        const float ce = magnitude > envelope ? attack : release;
        const float envelopeNew = (1.0f - ce) * magnitude + ce * envelope;
        L.envelope[i] = select (silent, envelope, envelopeNew);

        const float x = L.x[i], y = L.y[i];
        const float xNew = cosStep * x + sinStep * y;
        const float yNew = cosStep * y - sinStep * x;
        L.x[i] = select (silent, x, xNew);
        L.y[i] = select (silent, y, yNew);

        L.live[i] = silent ? 0 : 1;
    }
    return flags;
}

// A collapsed phasor would stay silent for as long as the partial is tuned: re-seed it to (0, 1).
KORVEL_PASS_INLINE void ResonatorBank::renormaliseLanes (Lanes& L, int begin, int end) noexcept
{
#if defined(__SSE2__)
    // Spelled out because std::sqrt keeps an errno path that stops GCC vectorising the loop;
    // sqrtps and divps round exactly as the scalar instructions do.
    const __m128 smallest = _mm_set1_ps (1.0e-12f), largest = _mm_set1_ps (FLT_MAX), one = _mm_set1_ps (1.0f);
    for (int i = begin; i < end; i += 4)
    {
        const __m128 x = _mm_loadu_ps (L.x + i), y = _mm_loadu_ps (L.y + i);
        const __m128 m = _mm_add_ps (_mm_mul_ps (x, x), _mm_mul_ps (y, y));
        const __m128 usable = _mm_and_ps (_mm_cmpge_ps (m, smallest), _mm_cmple_ps (m, largest));
        const __m128 inv = _mm_div_ps (one, _mm_sqrt_ps (_mm_or_ps (_mm_and_ps (usable, m), _mm_andnot_ps (usable, one))));
        const __m128 live = _mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_loadu_si128 ((const __m128i*) (L.live + i)), _mm_setzero_si128()));
        const __m128 xNew = _mm_and_ps (usable, _mm_mul_ps (x, inv));
        const __m128 yNew = _mm_or_ps (_mm_and_ps (usable, _mm_mul_ps (y, inv)), _mm_andnot_ps (usable, one));
        _mm_storeu_ps (L.x + i, _mm_or_ps (_mm_and_ps (live, xNew), _mm_andnot_ps (live, x)));
        _mm_storeu_ps (L.y + i, _mm_or_ps (_mm_and_ps (live, yNew), _mm_andnot_ps (live, y)));
    }
#else
    for (int i = begin; i < end; ++i)
    {
        if (L.live[i] == 0)
            continue;
        const float m = L.x[i] * L.x[i] + L.y[i] * L.y[i];
        if (m >= 1.0e-12f && m <= FLT_MAX)
        {
            const float inv = 1.0f / std::sqrt (m);
            L.x[i] *= inv;
            L.y[i] *= inv;
        }
        else
        {
            L.x[i] = 0.0f;
            L.y[i] = 1.0f;
        }
    }
#endif
}

// Instead of renormalising, a locked phasor is re-seeded on the unit circle at its exact phase,
// elapsed samples of delta after the previous renormalise point: rounding never accumulates.
KORVEL_PASS_INLINE void ResonatorBank::syncLanes (Lanes& L, int begin, int end, std::uint32_t elapsed) noexcept
{
    for (int i = begin; i < end; i += 8)
    {
        UBlock theta, delta;
        IBlock live;
        std::memcpy (&theta, L.theta + i, sizeof (theta));
        std::memcpy (&delta, L.delta + i, sizeof (delta));
        std::memcpy (&live, L.live + i, sizeof (live));
        const IBlock on = live != 0;
        const UBlock next = theta + delta * elapsed;
        Block sine, cosine;
        sinCosTurns (next, sine, cosine);
        IBlock oldX, oldY, newX, newY;
        std::memcpy (&oldX, L.x + i, sizeof (oldX));
        std::memcpy (&oldY, L.y + i, sizeof (oldY));
        std::memcpy (&newX, &sine, sizeof (newX));
        std::memcpy (&newY, &cosine, sizeof (newY));
        const UBlock mask = (UBlock) on;
        const UBlock t = (next & mask) | (theta & ~mask);
        const IBlock x = (newX & on) | (oldX & ~on);
        const IBlock y = (newY & on) | (oldY & ~on);
        std::memcpy (L.theta + i, &t, sizeof (t));
        std::memcpy (L.x + i, &x, sizeof (x));
        std::memcpy (L.y + i, &y, sizeof (y));
    }
}

template <typename Pass>
void ResonatorBank::renormaliseWith (int channel, int begin, int end) noexcept
{
    auto& L = lanes[(size_t) channel];
    const auto ch = (size_t) channel;
    if (locked[ch])
    {
        syncLanes (L, begin, end, sinceRenormalise[ch] + 1);
    }
    else
    {
        renormaliseLanes (L, begin, end);
        if (! channelGliding[ch])
        {
            lockLanes (L, begin, end);
            locked[ch] = true;
        }
    }
    sinceRenormalise[ch] = 0;
}

template <typename Pass>
ResonatorBank::Output ResonatorBank::generalSampleWith (int channel, float exc, const Context& c) noexcept
{
    auto& L = lanes[(size_t) channel];
    const int begin = rangeBegin[(size_t) channel], end = rangeEnd[(size_t) channel];
    const bool gliding = channelGliding[(size_t) channel];

    if (begin >= end)
    {
        // Nothing tuned and nothing ringing: the channel only counts samples.
        channelGliding[(size_t) channel] = false;
        resting[(size_t) channel] = true;
        sinceRenormalise[(size_t) channel] = c.renormalise ? 0 : sinceRenormalise[(size_t) channel] + 1;
        return {};
    }

    // Whole blocks around the range; lanes outside it are idle and marked not live.
    static_assert (laneBlock == 8 && numPartials % laneBlock == 0, "blockSum and the SSE loops step through blocks of 8");
    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    const bool masked = rangeHasGaps[(size_t) channel];

    if (resting[(size_t) channel] && exc == 0.0f && ! gliding && c.allowRest)
    {
        restSample (channel, c);
        return {};
    }
    resting[(size_t) channel] = false;

    // Once every glide of a channel has landed, the glides are skipped until the next retune.
    int flags;
    if (masked)
        flags = gliding ? ringLanes<true, true> (L, lo, hi, exc, c) : ringLanes<false, true> (L, lo, hi, exc, c);
    else
        flags = gliding ? ringLanes<true, false> (L, begin, end, exc, c) : ringLanes<false, false> (L, begin, end, exc, c);
    if (gliding && (flags & 1) == 0)
        channelGliding[(size_t) channel] = false;

    if (c.renormalise)
        renormaliseWith<Pass> (channel, lo, hi);
    else
        ++sinceRenormalise[(size_t) channel];

    const float* wave = L.x;
    if (c.hasTable)
    {
        readWaves (L, lo, hi, c);
        wave = L.wave;
    }

    for (int i = lo; i < hi; ++i)
    {
        const bool live = L.live[i] != 0;
        const float osc = wave[i] * L.envelope[i] * L.level[i];
        L.osc[i] = select (live, osc, 0.0f);
        L.ring[i] = select (live, L.ring[i], 0.0f);
    }
    Output out;
    out.ringSum = blockSum (L.ring, lo, hi);
    out.oscSum = blockSum (L.osc, lo, hi);

    if (masked)
    {
        // A partial that fell silent after being switched off starts over from the defaults.
        if ((flags & 2) != 0)
            for (int i = lo; i < hi; ++i)
                if (L.live[i] == 0 && L.level[i] != 0.0f)
                    resetLane (L, i);

        // Lanes left silent this sample are idle now: processing would leave them as they are.
        int b = lo, e = hi;
        while (b < e && L.live[b] == 0)
            ++b;
        while (e > b && L.live[e - 1] == 0)
            --e;
        if (b == e)
            b = e = 0;
        if (b != begin || e != end)
        {
            rangeBegin[(size_t) channel] = b;
            rangeEnd[(size_t) channel] = e;
            updateGaps (channel);
        }
    }

    if (c.renormalise)
        resting[(size_t) channel] = settleLanes (L, lo, hi) && ! channelGliding[(size_t) channel];

    return out;
}

template <typename Clamp, int spanBlocks>
constexpr ResonatorBank::Passes ResonatorBank::passesWith() noexcept
{
    return {
        [] (const SteadyJob& job, const Context& c, bool& settled) noexcept { return steadySampleWith<Clamp> (job, c, settled); },
        [] (const SteadyJob (&jobs)[numChannels], const Context& c, Output (&out)[numChannels], bool (&settled)[numChannels]) noexcept
        { steadyStereoWith<Clamp> (jobs, c, out, settled); },
        [] (Lanes& L, int begin, int end, bool masked, const float* exc, int n, const Context& c, Output* out) noexcept
        { spanLanesWith<Clamp, spanBlocks> (L, begin, end, masked, exc, n, c, out); },
        &ResonatorBank::generalSampleWith<Clamp>,
        &ResonatorBank::renormaliseWith<Clamp>,
    };
}
