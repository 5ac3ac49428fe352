#pragma once

// The resonator bank's lane code that its passes share: the common sample and span, written
// once and compiled by ResonatorBank.cpp (the baseline) and ResonatorBankAvx2.cpp (AVX2) each
// with its own instruction set. The helpers have internal linkage and the members here are
// forced inline or templates on a pass's own clamp type, so no pass's code is shared with
// another; only those sources include this header.

#include "dsp/ResonatorBank.h"
#include "dsp/support/Numeric.h"
#include "simd/SimdBuild.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// Every function here that takes or returns vectors by value is internal to the including source,
// so GCC's note that such calls changed ABI in old compiler versions concerns no call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{

// A one-pole glide in float stalls once its step drops below the value's resolution, which for
// pole coefficients near 2 leaves a low partial several hertz off pitch: land on the target then.
inline float glide (float value, float target, float g) noexcept
{
    const float next = value + (target - value) * g;
    return next == value ? target : next;
}

// A lambda forced into its caller, as KORVEL_PASS_INLINE forces a function: the lane loops'
// steps are lambdas that must not become calls.
#if defined(__GNUC__) && ! defined(__clang__)
 #define KORVEL_PASS_LAMBDA __attribute__ ((always_inline))
#else
 #define KORVEL_PASS_LAMBDA
#endif

// Finite test that vectorises (std::isfinite does not); false for NaN and both infinities.
inline bool finite (float v) noexcept { return std::abs (v) <= FLT_MAX; }

// Branch-free choice as a bit blend: a ternary's arms get sunk into branches that, with trapping
// maths, stop the loop from being vectorised.
inline float select (bool condition, float a, float b) noexcept
{
    std::uint32_t ua, ub;
    std::memcpy (&ua, &a, sizeof (ua));
    std::memcpy (&ub, &b, sizeof (ub));
    const std::uint32_t mask = 0u - (std::uint32_t) condition;
    const std::uint32_t r = (ua & mask) | (ub & ~mask);
    float result;
    std::memcpy (&result, &r, sizeof (result));
    return result;
}

// Lane j of every block of 8 adds into its own accumulator, and the accumulators are added in a
// fixed tree: the same order on every path, and no reassociation the compiler would need to be
// allowed. Written with vector types because GCC's own vectorisation of this shape transposes.
using Block = float __attribute__ ((vector_size (32)));

KORVEL_PASS_INLINE float treeSum (const Block& acc) noexcept
{
    return ((acc[0] + acc[4]) + (acc[2] + acc[6])) + ((acc[1] + acc[5]) + (acc[3] + acc[7]));
}

inline float blockSum (const float* v, int begin, int end) noexcept
{
    Block acc {};
    for (int i = begin; i < end; i += 8)
    {
        Block b;
        std::memcpy (&b, v + i, sizeof (b));
        acc += b;
    }
    return treeSum (acc);
}

using UBlock = std::uint32_t __attribute__ ((vector_size (32)));
using IBlock = std::int32_t __attribute__ ((vector_size (32)));

// sin and cos of phases in 2^-32 turns: the quadrant from the top bits, the remainder (within
// +-1/8 turn) through the minimax polynomials of Cephes' sinf and cosf, good to about 1 ulp.
KORVEL_PASS_INLINE void sinCosTurns (const UBlock& phase, Block& sine, Block& cosine) noexcept
{
    const UBlock t = phase + 0x20000000u;
    const UBlock quadrant = t >> 30;
    const IBlock rest = (IBlock) (t & 0x3fffffffu) - 0x20000000;
    const Block a = __builtin_convertvector (rest, Block) * 1.4629180792671596e-9f;  // 2 pi / 2^32
    const Block a2 = a * a;
    const Block s = a + a * a2 * (-1.6666654611e-1f + a2 * (8.3321608736e-3f + a2 * -1.9515295891e-4f));
    const Block c = (1.0f - 0.5f * a2) + a2 * a2 * (4.166664568298827e-2f + a2 * (-1.388731625493765e-3f + a2 * 2.443315711809948e-5f));
    IBlock si, ci;
    std::memcpy (&si, &s, sizeof (si));
    std::memcpy (&ci, &c, sizeof (ci));
    const IBlock swap = (IBlock) ((quadrant & 1u) != 0u);
    const IBlock sinSign = (IBlock) ((quadrant & 2u) << 30);
    const IBlock cosSign = (IBlock) (((quadrant + 1u) & 2u) << 30);
    const IBlock sr = ((ci & swap) | (si & ~swap)) ^ sinSign;
    const IBlock cr = ((si & swap) | (ci & ~swap)) ^ cosSign;
    std::memcpy (&sine, &sr, sizeof (sine));
    std::memcpy (&cosine, &cr, sizeof (cosine));
}

// A phase in radians as 2^-32 turns.
inline std::uint32_t fixedTurns (double radians) noexcept
{
    return (std::uint32_t) (std::int64_t) std::llround (radians / numeric::twoPi * 4294967296.0);
}

// The float view of a wave phase in 2^-32 turns: its top 24 bits, exact in a float and below 1.
inline float phaseView (std::uint32_t fixed) noexcept { return (float) (std::int32_t) (fixed >> 8) * (1.0f / 16777216.0f); }

// A wave increment (cycles per sample, below 0.5) in 2^-32 turns.
inline std::uint32_t fixedIncrement (float increment) noexcept { return (std::uint32_t) (std::int32_t) (increment * 4294967296.0f); }

// std::clamp's comparisons, so a NaN passes through as it does through std::clamp.
inline float clampTo (float v, float lo, float hi) noexcept { return v < lo ? lo : (hi < v ? hi : v); }

} // namespace

namespace
{
KORVEL_PASS_INLINE Block loadBlock (const float* p) noexcept
{
    Block b;
    std::memcpy (&b, p, sizeof (b));
    return b;
}

KORVEL_PASS_INLINE void storeBlock (float* p, const Block& b) noexcept { std::memcpy (p, &b, sizeof (b)); }

// a where the mask is set, else b.
KORVEL_PASS_INLINE Block blend (const IBlock& mask, const Block& a, const Block& b) noexcept
{
    return mask ? a : b;
}

// clampTo lane by lane (v < lo ? lo : (hi < v ? hi : v), so a NaN passes), as max and min.
KORVEL_PASS_INLINE Block clampBlock (const Block& v, float low, float high) noexcept
{
    const Block lo = Block {} + low, hi = Block {} + high;
    const Block t = lo > v ? lo : v;
    return hi < t ? hi : t;
}

// How the common sample's pass clamps: GCC spells the comparisons above as a compare and a blend
// each; in the AVX2 pass they are maxps and minps, which are exactly those comparisons (the
// second operand wins on a NaN) in one instruction.
struct PlainClamp
{
    static KORVEL_PASS_INLINE Block apply (const Block& v, float low, float high) noexcept { return clampBlock (v, low, high); }
    static KORVEL_PASS_INLINE Block applyFinite (const Block& v, float low, float high) noexcept { return clampBlock (v, low, high); }
};

// The tree sums of four accumulators at once, each added in treeSum's order.
KORVEL_PASS_INLINE void treeSums4 (const Block& a, const Block& b, const Block& c, const Block& d, float (&out)[4]) noexcept
{
    using Quad = float __attribute__ ((vector_size (16)));
    auto fold = [] (const Block& v) {
        Quad lo, hi;
        std::memcpy (&lo, &v, sizeof (lo));
        std::memcpy (&hi, reinterpret_cast<const char*> (&v) + sizeof (lo), sizeof (hi));
        return lo + hi;  // acc[k] + acc[k + 4]
    };
    const Quad fa = fold (a), fb = fold (b), fc = fold (c), fd = fold (d);
    const Quad ab = __builtin_shufflevector (fa, fb, 0, 1, 4, 5) + __builtin_shufflevector (fa, fb, 2, 3, 6, 7);
    const Quad cd = __builtin_shufflevector (fc, fd, 0, 1, 4, 5) + __builtin_shufflevector (fc, fd, 2, 3, 6, 7);
    const Quad sums = __builtin_shufflevector (ab, cd, 0, 2, 4, 6) + __builtin_shufflevector (ab, cd, 1, 3, 5, 7);
    std::memcpy (out, &sums, sizeof (sums));
}
} // namespace

struct ResonatorBank::Sums
{
    Block ring, osc;
};

// ringLanes, the phasor and the output sums in one pass, for the common sample: glides landed,
// no partial switched off inside the range. The same operations in the same order, lane by lane;
// only lanes of [begin, end) change or count (edges: the range does not start and end on whole
// blocks). At a renormalise point (reseed) the locked phasors are re-seeded as syncLanes does,
// which replaces the rotation.
template <typename Clamp, bool table, bool edges, bool reseed>
KORVEL_PASS_INLINE void ResonatorBank::steadyLanes (const SteadyJob& job, const Context& c, Sums& sums) noexcept
{
    Lanes& L = *job.lanes;
    const int begin = job.begin, end = job.end;
    const float exc = job.excitation;
    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    const IBlock laneIndex { 0, 1, 2, 3, 4, 5, 6, 7 };
    const Block oneMinusAttack = Block {} + (1.0f - c.attack), oneMinusRelease = Block {} + (1.0f - c.release);
    const Block attack = Block {} + c.attack, release = Block {} + c.release;
    const IBlock absMask = IBlock {} + 0x7fffffff;
    Block ringAcc {}, oscAcc {};

    for (int i = lo; i < hi; i += 8)
    {
        IBlock on = IBlock {} - 1;
        if constexpr (edges)
        {
            const IBlock index = laneIndex + i;
            on = (index >= begin) & (index < end);
        }
        const auto keep = [&] (const Block& computed, const Block& old) KORVEL_PASS_LAMBDA { return edges ? blend (on, computed, old) : computed; };

        const Block y1 = loadBlock (L.y1 + i), y2 = loadBlock (L.y2 + i);
        const Block sum = loadBlock (L.inputGain + i) * exc + loadBlock (L.a1 + i) * y1 + loadBlock (L.a2 + i) * y2;
        const IBlock finiteSum = (Block) ((IBlock) sum & absMask) <= FLT_MAX;
        const Block ring = blend (finiteSum, Clamp::apply (sum, -8.0f, 8.0f), Block {});
        storeBlock (L.y2 + i, keep (y1, y2));
        storeBlock (L.y1 + i, keep (ring, y1));
        ringAcc += keep (ring, Block {});

        const Block b0 = loadBlock (L.b0 + i), s1 = loadBlock (L.s1 + i), s2 = loadBlock (L.s2 + i);
        const Block v = Clamp::apply (b0 * exc + s1, -4.0f, 4.0f);
        storeBlock (L.s1 + i, keep (s2 - loadBlock (L.a1Band + i) * v, s1));
        storeBlock (L.s2 + i, keep (-b0 * exc - loadBlock (L.a2Band + i) * v, s2));

        const Block envelope = loadBlock (L.envelope + i);
        const Block magnitude = (Block) ((IBlock) v & absMask);
        const IBlock rising = magnitude > envelope;
        const Block envelopeNew = blend (rising, oneMinusAttack, oneMinusRelease) * magnitude + blend (rising, attack, release) * envelope;
        storeBlock (L.envelope + i, keep (envelopeNew, envelope));

        const Block x = loadBlock (L.x + i), y = loadBlock (L.y + i);
        Block xNew, yNew;
        if constexpr (reseed)
        {
            UBlock theta, delta;
            std::memcpy (&theta, L.theta + i, sizeof (theta));
            std::memcpy (&delta, L.delta + i, sizeof (delta));
            const UBlock next = theta + delta * job.elapsed;
            sinCosTurns (next, xNew, yNew);
            const UBlock kept = edges ? (UBlock) (((IBlock) next & on) | ((IBlock) theta & ~on)) : next;
            std::memcpy (L.theta + i, &kept, sizeof (kept));
        }
        else
        {
            const Block cosStep = loadBlock (L.cosStep + i), sinStep = loadBlock (L.sinStep + i);
            xNew = cosStep * x + sinStep * y;
            yNew = cosStep * y - sinStep * x;
        }
        storeBlock (L.x + i, keep (xNew, x));
        storeBlock (L.y + i, keep (yNew, y));

        if constexpr (! table)
            oscAcc += keep (xNew * envelopeNew * loadBlock (L.level + i), Block {});
    }

    if constexpr (table)
    {
        readWaves (L, lo, hi, c);
        for (int i = lo; i < hi; i += 8)
        {
            const Block osc = loadBlock (L.wave + i) * loadBlock (L.envelope + i) * loadBlock (L.level + i);
            if constexpr (edges)
            {
                const IBlock index = laneIndex + i;
                oscAcc += blend ((index >= begin) & (index < end), osc, Block {});
            }
            else
            {
                oscAcc += osc;
            }
        }
    }

    sums.ring = ringAcc;
    sums.osc = oscAcc;
}

template <typename Clamp, bool table>
KORVEL_PASS_INLINE void ResonatorBank::steadyJob (const SteadyJob& job, const Context& c, Sums& sums, bool& settled) noexcept
{
    const bool edges = job.begin % laneBlock != 0 || job.end % laneBlock != 0;
    if (! job.reseed)
    {
        if (edges)
            steadyLanes<Clamp, table, true, false> (job, c, sums);
        else
            steadyLanes<Clamp, table, false, false> (job, c, sums);
        return;
    }
    if (edges)
        steadyLanes<Clamp, table, true, true> (job, c, sums);
    else
        steadyLanes<Clamp, table, false, true> (job, c, sums);
    settled = settleLanes (*job.lanes, job.begin / laneBlock * laneBlock, (job.end + laneBlock - 1) / laneBlock * laneBlock);
}

template <typename Clamp>
KORVEL_PASS_INLINE ResonatorBank::Output ResonatorBank::steadySampleWith (const SteadyJob& job, const Context& c, bool& settled) noexcept
{
    Sums sums;
    if (c.hasTable)
        steadyJob<Clamp, true> (job, c, sums, settled);
    else
        steadyJob<Clamp, false> (job, c, sums, settled);
    Output out;
    out.ringSum = treeSum (sums.ring);
    out.oscSum = treeSum (sums.osc);
    return out;
}

template <typename Clamp>
KORVEL_PASS_INLINE void ResonatorBank::steadyStereoWith (const SteadyJob (&jobs)[numChannels], const Context& c,
                                                          Output (&out)[numChannels], bool (&settled)[numChannels]) noexcept
{
    Sums left, right;
    if (c.hasTable)
    {
        steadyJob<Clamp, true> (jobs[0], c, left, settled[0]);
        steadyJob<Clamp, true> (jobs[1], c, right, settled[1]);
    }
    else
    {
        steadyJob<Clamp, false> (jobs[0], c, left, settled[0]);
        steadyJob<Clamp, false> (jobs[1], c, right, settled[1]);
    }
    float sums[4];
    treeSums4 (left.ring, left.osc, right.ring, right.osc, sums);
    out[0].ringSum = sums[0];
    out[0].oscSum = sums[1];
    out[1].ringSum = sums[2];
    out[1].oscSum = sums[3];
}

struct ResonatorBank::SpanSums
{
    Block ring[maxSpan], osc[maxSpan];
};

namespace
{
// The states and coefficients of blocks consecutive blocks of lanes, held in registers through a
// span. With edges, on marks the lanes kept and counted.
template <int blocks>
struct SpanRegisters
{
    IBlock on[blocks];
    Block y1[blocks], y2[blocks], s1[blocks], s2[blocks], envelope[blocks], x[blocks], y[blocks];
    Block inputGain[blocks], a1[blocks], a2[blocks], b0[blocks], a1Band[blocks], a2Band[blocks];
    Block cosStep[blocks], sinStep[blocks], level[blocks];

    // Lanes from first on; with edges, those outside [begin, end), or when masked those not
    // live, are off.
    template <bool edges, typename Lanes>
    KORVEL_PASS_INLINE void load (const Lanes& L, int first, int begin, int end, bool masked) noexcept
    {
        const IBlock laneIndex { 0, 1, 2, 3, 4, 5, 6, 7 };
        for (int b = 0; b < blocks; ++b)
        {
            const int i = first + b * 8;
            on[b] = IBlock {} - 1;
            if constexpr (edges)
            {
                const IBlock index = laneIndex + i;
                IBlock live;
                std::memcpy (&live, L.live + i, sizeof (live));
                on[b] = masked ? live != 0 : (index >= begin) & (index < end);
            }
            y1[b] = loadBlock (L.y1 + i);
            y2[b] = loadBlock (L.y2 + i);
            s1[b] = loadBlock (L.s1 + i);
            s2[b] = loadBlock (L.s2 + i);
            envelope[b] = loadBlock (L.envelope + i);
            x[b] = loadBlock (L.x + i);
            y[b] = loadBlock (L.y + i);
            inputGain[b] = loadBlock (L.inputGain + i);
            a1[b] = loadBlock (L.a1 + i);
            a2[b] = loadBlock (L.a2 + i);
            b0[b] = loadBlock (L.b0 + i);
            a1Band[b] = loadBlock (L.a1Band + i);
            a2Band[b] = loadBlock (L.a2Band + i);
            cosStep[b] = loadBlock (L.cosStep + i);
            sinStep[b] = loadBlock (L.sinStep + i);
            level[b] = loadBlock (L.level + i);
        }
    }

    // The phasors of n samples, on their own: the ring pass then has registers enough for the rest.
    template <int maxSpan>
    KORVEL_PASS_INLINE void rotate (int n, Block (&rotated)[maxSpan][blocks]) noexcept
    {
        for (int k = 0; k < n; ++k)
            for (int b = 0; b < blocks; ++b)
            {
                const Block xNew = cosStep[b] * x[b] + sinStep[b] * y[b];
                const Block yNew = cosStep[b] * y[b] - sinStep[b] * x[b];
                x[b] = xNew;
                y[b] = yNew;
                rotated[k][b] = xNew;
            }
    }

    // One sample's ring, band filter and envelope of every block, its contributions added into
    // ringAcc and oscAcc in block order. The envelope follows the magnitude by the weights of a
    // rising one ([0]) or a falling one ([1]). bounded: as for spanBlocks.
    template <typename Clamp, bool edges, bool bounded>
    KORVEL_PASS_INLINE void step (float e, const Block (&rotated)[blocks], const Block (&magnitudeWeight)[2],
                                  const Block (&envelopeWeight)[2], Block& ringAcc, Block& oscAcc) noexcept
    {
        const IBlock absMask = IBlock {} + 0x7fffffff;
        for (int b = 0; b < blocks; ++b)
        {
            const Block sum = inputGain[b] * e + a1[b] * y1[b] + a2[b] * y2[b];
            Block ringOut;
            if constexpr (bounded)
            {
                ringOut = Clamp::applyFinite (sum, -8.0f, 8.0f);
            }
            else
            {
                const IBlock finiteSum = (Block) ((IBlock) sum & absMask) <= FLT_MAX;
                ringOut = blend (finiteSum, Clamp::apply (sum, -8.0f, 8.0f), Block {});
            }
            y2[b] = y1[b];
            y1[b] = ringOut;
            ringAcc += edges ? blend (on[b], ringOut, Block {}) : ringOut;

            const Block v = bounded ? Clamp::applyFinite (b0[b] * e + s1[b], -4.0f, 4.0f) : Clamp::apply (b0[b] * e + s1[b], -4.0f, 4.0f);
            s1[b] = s2[b] - a1Band[b] * v;
            s2[b] = -b0[b] * e - a2Band[b] * v;

            const Block magnitude = (Block) ((IBlock) v & absMask);
            const IBlock rising = magnitude > envelope[b];
            envelope[b] = blend (rising, magnitudeWeight[0], magnitudeWeight[1]) * magnitude
                          + blend (rising, envelopeWeight[0], envelopeWeight[1]) * envelope[b];

            const Block osc = rotated[b] * envelope[b] * level[b];
            oscAcc += edges ? blend (on[b], osc, Block {}) : osc;
        }
    }

    // The states back, where on.
    template <bool edges, typename Lanes>
    KORVEL_PASS_INLINE void store (Lanes& L, int first) const noexcept
    {
        for (int b = 0; b < blocks; ++b)
        {
            const int i = first + b * 8;
            const auto keep = [&] (float* row, const Block& computed) KORVEL_PASS_LAMBDA {
                storeBlock (row + i, edges ? blend (on[b], computed, loadBlock (row + i)) : computed);
            };
            keep (L.y1, y1[b]);
            keep (L.y2, y2[b]);
            keep (L.s1, s1[b]);
            keep (L.s2, s2[b]);
            keep (L.envelope, envelope[b]);
            keep (L.x, x[b]);
            keep (L.y, y[b]);
        }
    }
};
} // namespace

// steadyLanes without a renormalise point, for blocks consecutive blocks of lanes from first, over
// n samples: the states stay in registers for the whole span, and each sample's contributions are
// added into that sample's accumulators in block order, so every sum is the one steadyLanes makes.
// With edges, lanes outside [begin, end), or when masked the lanes not live, are computed but
// neither kept nor counted. bounded: no ring or band filter sum of the span can be infinite or
// NaN, so the ring's finite test would change nothing and the clamps may take their bounds from
// memory.
template <typename Clamp, int blocks, bool edges, bool bounded>
KORVEL_PASS_INLINE void ResonatorBank::spanBlocks (Lanes& L, int first, int begin, int end, bool masked, const float* exc,
                                                   int n, const Context& c, SpanSums& sums) noexcept
{
    static_assert (laneBlock == 8, "SpanRegisters steps through blocks of 8");
    const Block magnitudeWeight[2] { Block {} + (1.0f - c.attack), Block {} + (1.0f - c.release) };
    const Block envelopeWeight[2] { Block {} + c.attack, Block {} + c.release };

    SpanRegisters<blocks> r;
    r.template load<edges> (L, first, begin, end, masked);
    Block rotated[maxSpan][blocks];
    r.rotate (n, rotated);

    // Two samples per turn, so that y1 and y2 trade registers instead of being copied.
#pragma GCC unroll 2
    for (int k = 0; k < n; ++k)
    {
        Block ringAcc = sums.ring[k], oscAcc = sums.osc[k];
        r.template step<Clamp, edges, bounded> (exc[k], rotated[k], magnitudeWeight, envelopeWeight, ringAcc, oscAcc);
        sums.ring[k] = ringAcc;
        sums.osc[k] = oscAcc;
    }

    r.template store<edges> (L, first);
}

// Common samples without a table or a renormalise point, n of them, for the lanes of [begin, end).
template <typename Clamp, int blocks>
KORVEL_PASS_INLINE void ResonatorBank::spanLanesWith (Lanes& L, int begin, int end, bool masked, const float* exc, int n,
                                                       const Context& c, Output* out) noexcept
{
    SpanSums sums;
    for (int k = 0; k < n; ++k)
        sums.ring[k] = sums.osc[k] = Block {};

    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    const bool edges = masked || begin != lo || end != hi;

    // Ring states never leave [-8, 8] (they are clamped, or 0) and the band filter's v never leaves
    // [-4, 4]: with the span's excitation, the coefficients and the band filter's states at the
    // start bounded like this, no sum of the span can overflow or be NaN.
    const IBlock absMask = IBlock {} + 0x7fffffff;
    IBlock inBounds = IBlock {} - 1;
    int k = 0;
    for (; k + laneBlock <= n; k += laneBlock)
        inBounds &= (Block) ((IBlock) loadBlock (exc + k) & absMask) <= 1.0e30f;
    bool bounded = true;
    for (; k < n; ++k)
        bounded = bounded & (std::abs (exc[k]) <= 1.0e30f);
    const auto within = [&] (const float* row, float limit) KORVEL_PASS_LAMBDA {
        // False for a NaN, as every comparison with one is.
        inBounds &= (Block) ((IBlock) loadBlock (row) & absMask) <= limit;
    };
    for (int i = lo; i < hi; i += laneBlock)
    {
        for (const float* row : { L.inputGain + i, L.a1 + i, L.a2 + i, L.b0 + i, L.a1Band + i, L.a2Band + i })
            within (row, 1.0e4f);
        within (L.s1 + i, 1.0e30f);
        within (L.s2 + i, 1.0e30f);
    }
    for (int j = 0; j < laneBlock; ++j)
        bounded = bounded & (inBounds[j] != 0);

    const auto run = [&] (auto blocksTag, auto edgesTag, auto boundedTag, int i) KORVEL_PASS_LAMBDA {
        spanBlocks<Clamp, decltype (blocksTag)::value, decltype (edgesTag)::value, decltype (boundedTag)::value> (L, i, begin, end, masked, exc, n, c, sums);
    };
    const auto runAll = [&] (auto edgesTag, auto boundedTag) KORVEL_PASS_LAMBDA {
        int i = lo;
        for (; i + blocks * laneBlock <= hi; i += blocks * laneBlock)
            run (std::integral_constant<int, blocks> {}, edgesTag, boundedTag, i);
        for (; i < hi; i += laneBlock)
            run (std::integral_constant<int, 1> {}, edgesTag, boundedTag, i);
    };
    if (edges)
    {
        if (bounded)
            runAll (std::true_type {}, std::true_type {});
        else
            runAll (std::true_type {}, std::false_type {});
    }
    else
    {
        if (bounded)
            runAll (std::false_type {}, std::true_type {});
        else
            runAll (std::false_type {}, std::false_type {});
    }

    for (k = 0; k + 2 <= n; k += 2)
    {
        float s[4];
        treeSums4 (sums.ring[k], sums.osc[k], sums.ring[k + 1], sums.osc[k + 1], s);
        out[k] = { s[0], s[1] };
        out[k + 1] = { s[2], s[3] };
    }
    if (k < n)
        out[k] = { treeSum (sums.ring[k]), treeSum (sums.osc[k]) };
}

namespace
{
// All nine levels of a frame as one row (offset = level * levelSize + index).
inline const float* levelRows (const korvelWave::Wave* wave) noexcept { return &wave->levels[0][0]; }

#if defined(__SSE2__)
// Four lanes' neighbouring samples a[o], a[o + 1], each pair fetched by one 8-byte load and then
// split into a vector of first and a vector of second samples (half the loads of a plain gather).
KORVEL_PASS_INLINE void loadNeighbours (const float* a, const std::int32_t* o, __m128& first, __m128& second) noexcept
{
    const __m128 p01 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), (const __m64*) (a + o[0])), (const __m64*) (a + o[1]));
    const __m128 p23 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), (const __m64*) (a + o[2])), (const __m64*) (a + o[3]));
    first = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
    second = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
}

KORVEL_PASS_INLINE __m128 interpolate (const float* a, const std::int32_t* o, __m128 frac) noexcept
{
    __m128 lo, hi;
    loadNeighbours (a, o, lo, hi);
    return _mm_add_ps (lo, _mm_mul_ps (_mm_sub_ps (hi, lo), frac));
}

// Same arithmetic, in the same order, as FramePair::read; begin and end are multiples of 4.
KORVEL_PASS_INLINE void readOne (const float* a, const std::int32_t* offsets, const float* frac, float* out, int begin, int end) noexcept
{
    for (int i = begin; i < end; i += 4)
        _mm_storeu_ps (out + i, interpolate (a, offsets + i, _mm_loadu_ps (frac + i)));
}

KORVEL_PASS_INLINE void readTwo (const float* a, const float* b, float mix, const std::int32_t* offsets, const float* frac,
                               float* out, int begin, int end) noexcept
{
    const __m128 m = _mm_set1_ps (mix);
    for (int i = begin; i < end; i += 4)
    {
        const __m128 f = _mm_loadu_ps (frac + i);
        const __m128 v = interpolate (a, offsets + i, f);
        const __m128 w = interpolate (b, offsets + i, f);
        _mm_storeu_ps (out + i, _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (w, v), m)));
    }
}
#else
KORVEL_PASS_INLINE void readOne (const float* __restrict a, const std::int32_t* __restrict offsets, const float* __restrict frac,
                               float* __restrict out, int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
    {
        const std::int32_t o = offsets[i];
        out[i] = a[o] + (a[o + 1] - a[o]) * frac[i];
    }
}

KORVEL_PASS_INLINE void readTwo (const float* __restrict a, const float* __restrict b, float mix, const std::int32_t* __restrict offsets,
                               const float* __restrict frac, float* __restrict out, int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
    {
        const std::int32_t o = offsets[i];
        const float v = a[o] + (a[o + 1] - a[o]) * frac[i];
        const float w = b[o] + (b[o + 1] - b[o]) * frac[i];
        out[i] = v + (w - v) * mix;
    }
}
#endif

// FramePair::read with the pair's checks hoisted out of the lane loop; the arithmetic is the same.
KORVEL_PASS_INLINE void readPair (const ColorWaveBank::FramePair& pair, const std::int32_t* offsets, const float* frac,
                                const float* fallback, float* out, int begin, int end) noexcept
{
    if (pair.first == nullptr)
        std::copy (fallback + begin, fallback + end, out + begin);
    else if (pair.second == nullptr || pair.second == pair.first || pair.mix == 0.0f)
        readOne (levelRows (pair.first), offsets, frac, out, begin, end);
    else
        readTwo (levelRows (pair.first), levelRows (pair.second), pair.mix, offsets, frac, out, begin, end);
}
} // namespace

KORVEL_PASS_INLINE void ResonatorBank::advanceWavePhases (Lanes& L, int begin, int end, const Context& c) noexcept
{
    if (! c.wavePhasesValid)
    {
        // The table just appeared: start every wave where its phasor is (rare, so plain code).
        for (int i = begin; i < end; ++i)
            if (L.live[i] != 0)
            {
                float phase = std::atan2 (L.x[i], L.y[i]) / numeric::twoPiF;
                if (phase < 0.0f)
                    phase += 1.0f;
                L.waveFixed[i] = (std::uint32_t) (std::uint64_t) ((double) phase * 4294967296.0);
                L.wavePhase[i] = phaseView (L.waveFixed[i]);
                L.phaseIncrement[i] = L.phaseIncrementTarget[i];
            }
    }
    else
    {
        // The phase counts in fixed point, so it wraps by itself and a skip is one multiply.
        const float pg = c.phaseGlide;
        for (int i = begin; i < end; ++i)
        {
            const float increment = glide (L.phaseIncrement[i], L.phaseIncrementTarget[i], pg);
            const std::uint32_t fixed = L.waveFixed[i] + fixedIncrement (increment);
            const bool live = L.live[i] != 0;
            L.phaseIncrement[i] = select (live, increment, L.phaseIncrement[i]);
            L.waveFixed[i] = live ? fixed : L.waveFixed[i];
            L.wavePhase[i] = select (live, phaseView (fixed), L.wavePhase[i]);
        }
    }
}

KORVEL_PASS_INLINE void ResonatorBank::readWaves (Lanes& L, int begin, int end, const Context& c) noexcept
{
    advanceWavePhases (L, begin, end, c);

    // Table positions, clamped as FramePair::read clamps them.
    constexpr int size = korvelWave::cycleSize;
    for (int i = begin; i < end; ++i)
    {
        const float raw = L.wavePhase[i];
        const float phase = select (raw > 0.0f, select (raw > 1.0f, 1.0f, raw), 0.0f);  // NaN reads as 0
        const float xp = phase * (float) size;
        const std::int32_t truncated = (std::int32_t) xp;
        const std::int32_t k = truncated > size - 1 ? size - 1 : truncated;
        L.frac[i] = xp - (float) k;
        std::int32_t level = L.waveLevel[i];
        level = level < 0 ? 0 : (level > korvelWave::numLevels - 1 ? korvelWave::numLevels - 1 : level);
        L.offset[i] = level * korvelWave::levelSize + k;
    }

    readPair (c.newPair, L.offset, L.frac, L.x, L.wave, begin, end);
    if (c.fade < 1.0f)
    {
        readPair (c.oldPair, L.offset, L.frac, L.x, L.oldWave, begin, end);
        const float fade = c.fade;
        for (int i = begin; i < end; ++i)
            L.wave[i] = L.oldWave[i] + (L.wave[i] - L.oldWave[i]) * fade;
    }
}

// Ends the decays flush-to-zero cannot end; true when every live lane's states are exactly zero.
// begin and end are multiples of 8.
KORVEL_PASS_INLINE bool ResonatorBank::settleLanes (Lanes& L, int begin, int end) noexcept
{
    const IBlock absMask = IBlock {} + 0x7fffffff;
    const Block threshold = Block {} + restThreshold;
    IBlock ringing {};
    for (int i = begin; i < end; i += 8)
    {
        float* rows[] = { L.y1 + i, L.y2 + i, L.s1 + i, L.s2 + i, L.envelope + i };
        // The largest magnitude as std::max over the five would find it (a NaN never wins a
        // comparison, so it does not keep a lane from settling unless it comes first).
        Block largest {};
        for (int r = 0; r < 5; ++r)
        {
            const Block magnitude = (Block) ((IBlock) loadBlock (rows[r]) & absMask);
            largest = r == 0 ? magnitude : (largest < magnitude ? magnitude : largest);
        }
        const IBlock settled = largest < threshold;
        for (float* row : rows)
            storeBlock (row, blend (settled, Block {}, loadBlock (row)));
        IBlock live;
        std::memcpy (&live, L.live + i, sizeof (live));
        // A silent lane keeps its states and adds nothing until a retune ends the rest anyway.
        ringing |= ~settled & (live != 0);
    }
    std::int32_t any = 0;
    for (int j = 0; j < 8; ++j)
        any |= ringing[j];
    return any == 0;
}
