#pragma once

// The voices' mix, for the sources that compile it: GrainEngine.cpp (the baseline) and
// GrainEngineAvx2.cpp, each with a tag type of its own, so that each instruction set's copy is a
// function of its own.
#include "dsp/GrainEngine.h"
#include "simd/SimdBuild.h"

#include <cstdint>
#include <emmintrin.h>

namespace
{
// The scalar interpolation's expression on four lanes, operation for operation.
KORVEL_PASS_INLINE __m128 catmullRom (__m128 p0, __m128 p1, __m128 p2, __m128 p3, __m128 t) noexcept
{
    const __m128 two = _mm_set1_ps (2.0f), three = _mm_set1_ps (3.0f), four = _mm_set1_ps (4.0f);
    const __m128 five = _mm_set1_ps (5.0f), half = _mm_set1_ps (0.5f);
    const __m128 cubic = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (three, _mm_sub_ps (p1, p2)), p3), p0);
    const __m128 square = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (_mm_mul_ps (two, p0), _mm_mul_ps (five, p1)),
                                                  _mm_mul_ps (four, p2)),
                                      p3);
    const __m128 linear = _mm_add_ps (_mm_sub_ps (p2, p0), _mm_mul_ps (t, _mm_add_ps (square, _mm_mul_ps (t, cubic))));
    return _mm_add_ps (p1, _mm_mul_ps (_mm_mul_ps (half, t), linear));
}
} // namespace

/** Four voices side by side in SSE registers, each step the same operation, in the same order and
    precision, as the per-voice formulas, so every lane rounds as a scalar voice would. Idle lanes
    compute on a silent dummy buffer and add an exact +0 to the sums, which stay in voice order. */
template <typename Set>
struct GrainEngine::MixPass
{
    static constexpr int lanes = 4;
    static_assert (numVoices % lanes == 0, "voices must fill whole groups");

    // A group of four voices from `first` on: which of them are active, as bits and as lanes of
    // -1, and their ages and lengths as the sample starts.
    struct Group
    {
        int first;
        unsigned active;
        __m128i on;
        __m128i age, length;
    };

    static Frame mix (GrainEngine& e) noexcept
    {
        float sumL = 0.0f, sumR = 0.0f;
        // Only groups that hold an active voice; voices start at the lowest free index, so they
        // cluster at the front.
        for (std::uint64_t pending = e.activeMask; pending != 0;)
        {
            const Group g = groupAt (e.voices, e.activeMask, __builtin_ctzll (pending) & ~(lanes - 1));
            pending &= ~(std::uint64_t { 0xf } << g.first);

            const __m128 w = windowWeights (e, g);
            __m128 left, right;
            readLanes (e, g, left, right);
            addLanes (e.voices, g, w, left, right, sumL, sumR);
            advance (e, g);
        }
        return { sumL, sumR };
    }

    static KORVEL_PASS_INLINE Group groupAt (const Voices& v, std::uint64_t activeMask, int first) noexcept
    {
        const auto active = (unsigned) (activeMask >> first) & 0xfu;
        const __m128i laneBits = _mm_set_epi32 (8, 4, 2, 1);
        return { first, active, _mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 ((int) active), laneBits), laneBits),
                 _mm_loadu_si128 ((const __m128i*) (v.age + first)), _mm_loadu_si128 ((const __m128i*) (v.length + first)) };
    }

    // Window weight: phase = age x 2048 / length, linear between two table points.
    static KORVEL_PASS_INLINE __m128 windowWeights (const GrainEngine& e, const Group& g) noexcept
    {
        const Voices& v = e.voices;
        const __m128d tableScale = _mm_set1_pd ((double) windowSize);
        const __m128 zero = _mm_setzero_ps(), lastIndex = _mm_set1_ps ((float) (windowSize - 1));

        const __m128i age = g.age, length = g.length;
        const __m128d phaseLo = _mm_div_pd (_mm_mul_pd (_mm_cvtepi32_pd (age), tableScale), _mm_cvtepi32_pd (length));
        const __m128d phaseHi = _mm_div_pd (_mm_mul_pd (_mm_cvtepi32_pd (_mm_srli_si128 (age, 8)), tableScale),
                                            _mm_cvtepi32_pd (_mm_srli_si128 (length, 8)));
        const __m128 phase = _mm_movelh_ps (_mm_cvtpd_ps (phaseLo), _mm_cvtpd_ps (phaseHi));
        // Clamping before the truncation is the same as after it for every phase of a live voice.
        const __m128i index = _mm_cvttps_epi32 (_mm_min_ps (_mm_max_ps (phase, zero), lastIndex));
        const __m128 frac = _mm_sub_ps (phase, _mm_cvtepi32_ps (index));

        alignas (16) std::int32_t at[lanes];
        _mm_store_si128 ((__m128i*) at, index);
        __m128 pairs[lanes];
        for (int q = 0; q < lanes; ++q)
            pairs[q] = _mm_castpd_ps (_mm_load_sd ((const double*) (e.windows[v.window[g.first + q]] + at[q])));
        const __m128 p01 = _mm_unpacklo_ps (pairs[0], pairs[1]);  // a0 a1 b0 b1
        const __m128 p23 = _mm_unpacklo_ps (pairs[2], pairs[3]);
        const __m128 w0 = _mm_movelh_ps (p01, p23), w1 = _mm_movehl_ps (p23, p01);
        return _mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), frac), w0), _mm_mul_ps (frac, w1)),
                           _mm_loadu_ps (v.amplitude + g.first));
    }

    // Each lane's read: away from the buffer's ends the four points need no wrap; the voices
    // that need one read on their own.
    static KORVEL_PASS_INLINE void readLanes (GrainEngine& e, const Group& g, __m128& left, __m128& right) noexcept
    {
        alignas (16) static const float silence[4] {};
        const Voices& v = e.voices;
        const int group = g.first;
        const __m128d one = _mm_set1_pd (1.0);

        const __m128d bLo = _mm_sub_pd (_mm_loadu_pd (v.position + group), _mm_loadu_pd (v.offset + group));
        const __m128d bHi = _mm_sub_pd (_mm_loadu_pd (v.position + group + 2), _mm_loadu_pd (v.offset + group + 2));
        const __m128d inLo = _mm_and_pd (_mm_cmpge_pd (bLo, one), _mm_cmplt_pd (bLo, _mm_loadu_pd (v.innerEnd + group)));
        const __m128d inHi = _mm_and_pd (_mm_cmpge_pd (bHi, one), _mm_cmplt_pd (bHi, _mm_loadu_pd (v.innerEnd + group + 2)));
        const __m128 innerPs = _mm_shuffle_ps (_mm_castpd_ps (inLo), _mm_castpd_ps (inHi), _MM_SHUFFLE (2, 0, 2, 0));
        const __m128i inner = _mm_and_si128 (_mm_castps_si128 (innerPs), g.on);
        const unsigned innerMask = (unsigned) _mm_movemask_ps (_mm_castsi128_ps (inner));

        const __m128d bLoSafe = _mm_or_pd (_mm_and_pd (inLo, bLo), _mm_andnot_pd (inLo, one));
        const __m128d bHiSafe = _mm_or_pd (_mm_and_pd (inHi, bHi), _mm_andnot_pd (inHi, one));
        const __m128i jLo = _mm_cvttpd_epi32 (bLoSafe), jHi = _mm_cvttpd_epi32 (bHiSafe);
        const __m128 tRaw = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (bLoSafe, _mm_cvtepi32_pd (jLo))),
                                           _mm_cvtpd_ps (_mm_sub_pd (bHiSafe, _mm_cvtepi32_pd (jHi))));
        const __m128 t = _mm_and_ps (tRaw, _mm_castsi128_ps (inner));
        alignas (16) std::int32_t j[lanes];
        _mm_storel_epi64 ((__m128i*) j, jLo);
        _mm_storel_epi64 ((__m128i*) (j + 2), jHi);

        __m128 l[lanes], r[lanes];
        for (int q = 0; q < lanes; ++q)
        {
            const bool use = (innerMask >> q & 1u) != 0;
            l[q] = _mm_loadu_ps (use ? v.left[group + q] + j[q] - 1 : silence);
            r[q] = _mm_loadu_ps (use ? v.right[group + q] + j[q] - 1 : silence);
        }
        _MM_TRANSPOSE4_PS (l[0], l[1], l[2], l[3]);
        _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);

        left = catmullRom (l[0], l[1], l[2], l[3], t);
        right = catmullRom (r[0], r[1], r[2], r[3], t);

        if (const unsigned wrapped = g.active & ~innerMask)
        {
            alignas (16) float ls[lanes], rs[lanes];
            _mm_store_ps (ls, left);
            _mm_store_ps (rs, right);
            for (int q = 0; q < lanes; ++q)
                if ((wrapped >> q & 1u) != 0)
                    e.readVoiceWrapped (group + q, ls[q], rs[q]);
            left = _mm_load_ps (ls);
            right = _mm_load_ps (rs);
        }
    }

    // Idle lanes give +0, which leaves a sum that starts at +0 unchanged.
    static KORVEL_PASS_INLINE void addLanes (const Voices& v, const Group& g, __m128 w, __m128 left, __m128 right,
                                             float& sumL, float& sumR) noexcept
    {
        const __m128 onPs = _mm_castsi128_ps (g.on);
        alignas (16) float cl[lanes], cr[lanes];
        _mm_store_ps (cl, _mm_and_ps (_mm_mul_ps (_mm_mul_ps (left, w), _mm_loadu_ps (v.gainLeft + g.first)), onPs));
        _mm_store_ps (cr, _mm_and_ps (_mm_mul_ps (_mm_mul_ps (right, w), _mm_loadu_ps (v.gainRight + g.first)), onPs));
        for (int q = 0; q < lanes; ++q)
        {
            sumL += cl[q];
            sumR += cr[q];
        }
    }

    // Advances the group's voices; those that reached their length end.
    static KORVEL_PASS_INLINE void advance (GrainEngine& e, const Group& g) noexcept
    {
        Voices& v = e.voices;
        const int group = g.first;
        const __m128i nextAge = _mm_sub_epi32 (g.age, g.on);  // on lanes are -1
        _mm_storeu_si128 ((__m128i*) (v.age + group), nextAge);
        const __m128i onLo = _mm_unpacklo_epi32 (g.on, g.on), onHi = _mm_unpackhi_epi32 (g.on, g.on);
        _mm_storeu_pd (v.position + group, _mm_add_pd (_mm_loadu_pd (v.position + group),
                                                      _mm_and_pd (_mm_loadu_pd (v.rate + group), _mm_castsi128_pd (onLo))));
        _mm_storeu_pd (v.position + group + 2, _mm_add_pd (_mm_loadu_pd (v.position + group + 2),
                                                          _mm_and_pd (_mm_loadu_pd (v.rate + group + 2), _mm_castsi128_pd (onHi))));
        const __m128i ended = _mm_and_si128 (g.on, _mm_or_si128 (_mm_cmpgt_epi32 (nextAge, g.length),
                                                                 _mm_cmpeq_epi32 (nextAge, g.length)));
        for (auto done = (unsigned) _mm_movemask_ps (_mm_castsi128_ps (ended)); done != 0; done &= done - 1)
            e.releaseVoice (group + __builtin_ctz (done));
    }
};
