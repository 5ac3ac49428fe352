#include "dsp/ResonatorBank.h"
#include "dsp/support/Avx2Clone.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// The common sample's pass also comes as an AVX2 copy, chosen at start-up where the processor has
// AVX2, next to the KORVEL_AVX2_CLONE copies (and under the same conditions): it uses AVX2
// instructions the compiler would not choose in a clone.
#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__clang__) && ! defined(KORVEL_NO_AVX2_CLONES)
 #define KORVEL_AVX2_PASS 1
 #include <immintrin.h>
#else
 #define KORVEL_AVX2_PASS 0
#endif

// Every function here that takes or returns vectors by value is internal to this file, so GCC's
// note that such calls changed ABI in old compiler versions concerns no call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
constexpr float twoPi = 6.283185307179586f;

// A one-pole glide in float stalls once its step drops below the value's resolution, which for
// pole coefficients near 2 leaves a low partial several hertz off pitch: land on the target then.
inline float glide (float value, float target, float g) noexcept
{
    const float next = value + (target - value) * g;
    return next == value ? target : next;
}

// A lambda forced into its caller like KORVEL_CLONE_INLINE, so that it takes the caller's copy.
#if defined(__GNUC__) && ! defined(__clang__)
 #define KORVEL_CLONE_LAMBDA __attribute__ ((always_inline))
#else
 #define KORVEL_CLONE_LAMBDA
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

inline float blockSum (const float* v, int begin, int end) noexcept
{
    Block acc {};
    for (int i = begin; i < end; i += 8)
    {
        Block b;
        std::memcpy (&b, v + i, sizeof (b));
        acc += b;
    }
    return ((acc[0] + acc[4]) + (acc[2] + acc[6])) + ((acc[1] + acc[5]) + (acc[3] + acc[7]));
}

using UBlock = std::uint32_t __attribute__ ((vector_size (32)));
using IBlock = std::int32_t __attribute__ ((vector_size (32)));

// sin and cos of phases in 2^-32 turns: the quadrant from the top bits, the remainder (within
// +-1/8 turn) through the minimax polynomials of Cephes' sinf and cosf, good to about 1 ulp.
KORVEL_CLONE_INLINE void sinCosTurns (const UBlock& phase, Block& sine, Block& cosine) noexcept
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
    return (std::uint32_t) (std::int64_t) std::llround (radians / 6.283185307179586 * 4294967296.0);
}

// The float view of a wave phase in 2^-32 turns: its top 24 bits, exact in a float and below 1.
inline float phaseView (std::uint32_t fixed) noexcept { return (float) (std::int32_t) (fixed >> 8) * (1.0f / 16777216.0f); }

// A wave increment (cycles per sample, below 0.5) in 2^-32 turns.
inline std::uint32_t fixedIncrement (float increment) noexcept { return (std::uint32_t) (std::int32_t) (increment * 4294967296.0f); }

// std::clamp's comparisons, so a NaN passes through as it does through std::clamp.
inline float clampTo (float v, float lo, float hi) noexcept { return v < lo ? lo : (hi < v ? hi : v); }

} // namespace

float ResonatorBank::materialDecay (int material) noexcept
{
    static constexpr float table[] = { 1.0f, 0.32f, 0.7f, 0.18f };
    return table[std::clamp (material, 0, 3)];
}

const ResonatorBank::FloatField ResonatorBank::floatFields[28] = {
    { &Partial::y1, &Lanes::y1 }, { &Partial::y2, &Lanes::y2 },
    { &Partial::a1, &Lanes::a1 }, { &Partial::a2, &Lanes::a2 },
    { &Partial::inputGain, &Lanes::inputGain }, { &Partial::a1Target, &Lanes::a1Target },
    { &Partial::a2Target, &Lanes::a2Target }, { &Partial::inputGainTarget, &Lanes::inputGainTarget },
    { &Partial::s1, &Lanes::s1 }, { &Partial::s2, &Lanes::s2 },
    { &Partial::envelope, &Lanes::envelope }, { &Partial::b0, &Lanes::b0 },
    { &Partial::a1Band, &Lanes::a1Band }, { &Partial::a2Band, &Lanes::a2Band },
    { &Partial::b0Target, &Lanes::b0Target }, { &Partial::a1BandTarget, &Lanes::a1BandTarget },
    { &Partial::a2BandTarget, &Lanes::a2BandTarget }, { &Partial::x, &Lanes::x },
    { &Partial::y, &Lanes::y }, { &Partial::sinStep, &Lanes::sinStep },
    { &Partial::cosStep, &Lanes::cosStep }, { &Partial::sinStepTarget, &Lanes::sinStepTarget },
    { &Partial::cosStepTarget, &Lanes::cosStepTarget }, { &Partial::level, &Lanes::level },
    { &Partial::levelTarget, &Lanes::levelTarget }, { &Partial::wavePhase, &Lanes::wavePhase },
    { &Partial::phaseIncrement, &Lanes::phaseIncrement }, { &Partial::phaseIncrementTarget, &Lanes::phaseIncrementTarget },
};

static_assert (sizeof (ResonatorBank::Partial) == 28 * sizeof (float) + sizeof (std::int32_t),
               "every float field of Partial needs its row in floatFields");

void ResonatorBank::resetLane (Lanes& L, int i) noexcept
{
    const Partial d {};
    for (const auto& f : floatFields)
        (L.*f.row)[i] = d.*f.value;
    L.waveLevel[i] = d.waveLevel;
    L.live[i] = 0;
    L.theta[i] = L.delta[i] = L.waveFixed[i] = 0;
}

ResonatorBank::Partial ResonatorBank::partial (int channel, int i) const noexcept
{
    catchUp (channel);
    const auto& L = lanes[(size_t) channel];
    Partial p;
    for (const auto& f : floatFields)
        p.*f.value = (L.*f.row)[i];
    p.waveLevel = L.waveLevel[i];
    return p;
}

void ResonatorBank::clear() noexcept
{
    for (auto& L : lanes)
        for (int i = 0; i < numPartials; ++i)
            resetLane (L, i);
    rangeBegin.fill (0);
    rangeEnd.fill (0);
    rangeHasGaps.fill (false);
    channelGliding.fill (true);
    resting.fill (false);
    locked.fill (false);
    // A cleared bank is reset with its engine, whose first sample renormalises.
    sinceRenormalise.fill (31);
    deferred.fill (false);
    deferredSync.fill (false);
}

void ResonatorBank::updateGaps (int channel) noexcept
{
    const auto& L = lanes[(size_t) channel];
    bool gaps = false;
    for (int i = rangeBegin[(size_t) channel]; i < rangeEnd[(size_t) channel]; ++i)
        gaps = gaps || L.levelTarget[i] == 0.0f;
    rangeHasGaps[(size_t) channel] = gaps;
}

void ResonatorBank::tune (const float* frequencies, float norm, int material, float decay, double sampleRate) noexcept
{
    catchUpAll();
    channelGliding.fill (true);
    resting.fill (false);
    locked.fill (false);
    const float rate = (float) sampleRate;
    const float decayMul = materialDecay (material);
    constexpr float waveK = 1024.0f / 1.76f;

    // Partials that are switched off ring out inside the old range; new ones widen it.
    int tunedBegin = numPartials, tunedEnd = 0;
    for (int k = 0; k < numPartials; ++k)
        if (frequencies[k] > 0.0f)
        {
            tunedBegin = std::min (tunedBegin, k);
            tunedEnd = k + 1;
        }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float side = ch == 0 ? -1.0f : 1.0f;
        auto& L = lanes[(size_t) ch];
        if (tunedEnd > 0)
        {
            const bool empty = rangeBegin[(size_t) ch] >= rangeEnd[(size_t) ch];
            rangeBegin[(size_t) ch] = empty ? tunedBegin : std::min (rangeBegin[(size_t) ch], tunedBegin);
            rangeEnd[(size_t) ch] = empty ? tunedEnd : std::max (rangeEnd[(size_t) ch], tunedEnd);
        }

        for (int k = 0; k < numPartials; ++k)
        {
            float f = frequencies[k];

            if (f <= 0.0f)
            {
                L.inputGainTarget[k] = 0.0f;
                L.levelTarget[k] = 0.0f;
                continue;
            }

            if (material == 2)
            {
                const float j = (float) (k % 5);
                f *= 1.0f + 0.0018f * j * j;
            }

            const float detuned = f * (1.0f + (float) (k % 3) * side * 0.00065f);
            const float tau = (decay * 2.8f + 0.08f) * decayMul / std::pow (detuned / 260.0f, 0.25f);
            const float r = std::exp (-6.907755f / (tau * rate));

            L.a1Target[k] = 2.0f * r * std::cos (twoPi * std::min (detuned, 0.44f * rate) / rate);
            L.a2Target[k] = -r * r;
            L.inputGainTarget[k] = (1.0f - r) * 2.5f * norm;

            const float w = twoPi * std::min (detuned, 0.42f * rate) / rate;
            const float alpha = std::sin (w) / 4.8f;
            const float q = 1.0f / (1.0f + alpha);
            L.b0Target[k] = alpha * q;
            L.a1BandTarget[k] = -2.0f * std::cos (w) * q;
            L.a2BandTarget[k] = (1.0f - alpha) * q;
            L.sinStepTarget[k] = std::sin (w);
            L.cosStepTarget[k] = std::cos (w);
            L.phaseIncrementTarget[k] = w / twoPi;

            const float octaves = std::ceil (std::log2 (std::max (L.phaseIncrementTarget[k] * waveK, 1.0f)));
            L.waveLevel[k] = std::clamp ((std::int32_t) octaves, 0, 8);
            L.levelTarget[k] = 2.4f * norm;
        }
        updateGaps (ch);
    }
}

void ResonatorBank::snapToTargets() noexcept
{
    catchUpAll();
    locked.fill (false);
    for (auto& L : lanes)
        for (int i = 0; i < numPartials; ++i)
        {
            L.a1[i] = L.a1Target[i];
            L.a2[i] = L.a2Target[i];
            L.inputGain[i] = L.inputGainTarget[i];
            L.level[i] = L.levelTarget[i];
            L.b0[i] = L.b0Target[i];
            L.a1Band[i] = L.a1BandTarget[i];
            L.a2Band[i] = L.a2BandTarget[i];
            L.sinStep[i] = L.sinStepTarget[i];
            L.cosStep[i] = L.cosStepTarget[i];
        }
}

// Every lane is computed; when masked, a silent lane keeps its state and is marked not live (its
// contributions are dropped later). Returns bit 0 when a glide of a live lane has not landed, bit 1
// when a silent lane still needs its reset.
template <bool gliding, bool masked>
KORVEL_CLONE_INLINE int ResonatorBank::ringLanes (Lanes& L, int begin, int end, float exc, const Context& c) noexcept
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

namespace
{
KORVEL_CLONE_INLINE Block loadBlock (const float* p) noexcept
{
    Block b;
    std::memcpy (&b, p, sizeof (b));
    return b;
}

KORVEL_CLONE_INLINE void storeBlock (float* p, const Block& b) noexcept { std::memcpy (p, &b, sizeof (b)); }

// a where the mask is set, else b.
KORVEL_CLONE_INLINE Block blend (const IBlock& mask, const Block& a, const Block& b) noexcept
{
    return mask ? a : b;
}

// clampTo lane by lane (v < lo ? lo : (hi < v ? hi : v), so a NaN passes), as max and min.
KORVEL_CLONE_INLINE Block clampBlock (const Block& v, float low, float high) noexcept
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
    static KORVEL_CLONE_INLINE Block apply (const Block& v, float low, float high) noexcept { return clampBlock (v, low, high); }
    static KORVEL_CLONE_INLINE Block applyFinite (const Block& v, float low, float high) noexcept { return clampBlock (v, low, high); }
};

#if KORVEL_AVX2_PASS
struct Avx2Clamp
{
    // Not forced inline: it is compiled for AVX2 and taken into the AVX2 pass once that is inlined.
    __attribute__ ((target ("avx2"))) static inline Block apply (const Block& v, float low, float high) noexcept
    {
        return (Block) _mm256_min_ps (_mm256_set1_ps (high), _mm256_max_ps (_mm256_set1_ps (low), (__m256) v));
    }
    // For a v known to hold no NaN the operands' order does not matter, and with the bounds
    // second they can stay in memory, which frees two registers.
    __attribute__ ((target ("avx2"))) static inline Block applyFinite (const Block& v, float low, float high) noexcept
    {
        return (Block) _mm256_min_ps (_mm256_max_ps ((__m256) v, _mm256_set1_ps (low)), _mm256_set1_ps (high));
    }
};
#endif

KORVEL_CLONE_INLINE float treeSum (const Block& acc) noexcept
{
    return ((acc[0] + acc[4]) + (acc[2] + acc[6])) + ((acc[1] + acc[5]) + (acc[3] + acc[7]));
}
// The tree sums of four accumulators at once, each added in treeSum's order.
KORVEL_CLONE_INLINE void treeSums4 (const Block& a, const Block& b, const Block& c, const Block& d, float (&out)[4]) noexcept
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
KORVEL_CLONE_INLINE void ResonatorBank::steadyLanes (const SteadyJob& job, const Context& c, Sums& sums) noexcept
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
        const auto keep = [&] (const Block& computed, const Block& old) KORVEL_CLONE_LAMBDA { return edges ? blend (on, computed, old) : computed; };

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
KORVEL_CLONE_INLINE void ResonatorBank::steadyJob (const SteadyJob& job, const Context& c, Sums& sums, bool& settled) noexcept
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
KORVEL_CLONE_INLINE ResonatorBank::Output ResonatorBank::steadySampleWith (const SteadyJob& job, const Context& c, bool& settled) noexcept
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
KORVEL_CLONE_INLINE void ResonatorBank::steadyStereoWith (const SteadyJob (&jobs)[numChannels], const Context& c,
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

// steadyLanes without a renormalise point, for blocks consecutive blocks of lanes from first, over
// n samples: the states stay in registers for the whole span, and each sample's contributions are
// added into that sample's accumulators in block order, so every sum is the one steadyLanes makes.
// With edges, lanes outside [begin, end), or when masked the lanes not live, are computed but
// neither kept nor counted. bounded: no ring
// or band filter sum of the span can be infinite or NaN, so the ring's finite test would change
// nothing and the clamps may take their bounds from memory.
template <typename Clamp, int blocks, bool edges, bool bounded>
KORVEL_CLONE_INLINE void ResonatorBank::spanBlocks (Lanes& L, int first, int begin, int end, bool masked, const float* exc,
                                                    int n, const Context& c, SpanSums& sums) noexcept
{
    const IBlock laneIndex { 0, 1, 2, 3, 4, 5, 6, 7 };
    const Block oneMinusAttack = Block {} + (1.0f - c.attack), oneMinusRelease = Block {} + (1.0f - c.release);
    const Block attack = Block {} + c.attack, release = Block {} + c.release;
    const IBlock absMask = IBlock {} + 0x7fffffff;

    IBlock on[blocks];
    Block y1[blocks], y2[blocks], s1[blocks], s2[blocks], envelope[blocks], x[blocks], y[blocks];
    Block inputGain[blocks], a1[blocks], a2[blocks], b0[blocks], a1Band[blocks], a2Band[blocks];
    Block cosStep[blocks], sinStep[blocks], level[blocks];
    for (int b = 0; b < blocks; ++b)
    {
        const int i = first + b * laneBlock;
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

    // The phasors first, on their own: the pass below then has registers enough for the rest.
    Block rotated[maxSpan][blocks];
    for (int k = 0; k < n; ++k)
        for (int b = 0; b < blocks; ++b)
        {
            const Block xNew = cosStep[b] * x[b] + sinStep[b] * y[b];
            const Block yNew = cosStep[b] * y[b] - sinStep[b] * x[b];
            x[b] = xNew;
            y[b] = yNew;
            rotated[k][b] = xNew;
        }

    // Two samples per turn, so that y1 and y2 trade registers instead of being copied.
#pragma GCC unroll 2
    for (int k = 0; k < n; ++k)
    {
        const float e = exc[k];
        Block ringAcc = sums.ring[k], oscAcc = sums.osc[k];
        for (int b = 0; b < blocks; ++b)
        {
            const Block sum = inputGain[b] * e + a1[b] * y1[b] + a2[b] * y2[b];
            Block ring;
            if constexpr (bounded)
            {
                ring = Clamp::applyFinite (sum, -8.0f, 8.0f);
            }
            else
            {
                const IBlock finiteSum = (Block) ((IBlock) sum & absMask) <= FLT_MAX;
                ring = blend (finiteSum, Clamp::apply (sum, -8.0f, 8.0f), Block {});
            }
            y2[b] = y1[b];
            y1[b] = ring;
            ringAcc += edges ? blend (on[b], ring, Block {}) : ring;

            const Block v = bounded ? Clamp::applyFinite (b0[b] * e + s1[b], -4.0f, 4.0f) : Clamp::apply (b0[b] * e + s1[b], -4.0f, 4.0f);
            s1[b] = s2[b] - a1Band[b] * v;
            s2[b] = -b0[b] * e - a2Band[b] * v;

            const Block magnitude = (Block) ((IBlock) v & absMask);
            const IBlock rising = magnitude > envelope[b];
            envelope[b] = blend (rising, oneMinusAttack, oneMinusRelease) * magnitude + blend (rising, attack, release) * envelope[b];

            const Block osc = rotated[k][b] * envelope[b] * level[b];
            oscAcc += edges ? blend (on[b], osc, Block {}) : osc;
        }
        sums.ring[k] = ringAcc;
        sums.osc[k] = oscAcc;
    }

    for (int b = 0; b < blocks; ++b)
    {
        const int i = first + b * laneBlock;
        const auto keep = [&] (float* row, const Block& computed) KORVEL_CLONE_LAMBDA {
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

// Common samples without a table or a renormalise point, n of them, for the lanes of [begin, end).
template <typename Clamp, int blocks>
KORVEL_CLONE_INLINE void ResonatorBank::spanLanesWith (Lanes& L, int begin, int end, bool masked, const float* exc, int n,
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
    const auto within = [&] (const float* row, float limit) KORVEL_CLONE_LAMBDA {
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

    const auto run = [&] (auto blocksTag, auto edgesTag, auto boundedTag, int i) KORVEL_CLONE_LAMBDA {
        spanBlocks<Clamp, decltype (blocksTag)::value, decltype (edgesTag)::value, decltype (boundedTag)::value> (L, i, begin, end, masked, exc, n, c, sums);
    };
    const auto runAll = [&] (auto edgesTag, auto boundedTag) KORVEL_CLONE_LAMBDA {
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
#if KORVEL_AVX2_PASS
const bool avx2Pass = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#else
constexpr bool avx2Pass = false;
#endif
} // namespace

struct ResonatorBank::Passes
{
    static ResonatorBank::Output sample (const SteadyJob& job, const Context& c, bool& settled) noexcept
    {
        return steadySampleWith<PlainClamp> (job, c, settled);
    }
    static void stereo (const SteadyJob (&jobs)[numChannels], const Context& c, Output (&out)[numChannels],
                        bool (&settled)[numChannels]) noexcept
    {
        steadyStereoWith<PlainClamp> (jobs, c, out, settled);
    }
    static void span (Lanes& L, int begin, int end, bool masked, const float* exc, int n, const Context& c, Output* out) noexcept
    {
        // Two blocks would need more registers than SSE2 has.
        spanLanesWith<PlainClamp, 1> (L, begin, end, masked, exc, n, c, out);
    }
#if KORVEL_AVX2_PASS
    // Two blocks at a time, so that two chains of dependent samples run side by side.
    __attribute__ ((target ("avx2"))) static void spanAvx2 (Lanes& L, int begin, int end, bool masked, const float* exc, int n,
                                                           const Context& c, Output* out) noexcept
    {
        spanLanesWith<Avx2Clamp, 2> (L, begin, end, masked, exc, n, c, out);
    }
    __attribute__ ((target ("avx2"))) static ResonatorBank::Output sampleAvx2 (const SteadyJob& job, const Context& c,
                                                                              bool& settled) noexcept
    {
        return steadySampleWith<Avx2Clamp> (job, c, settled);
    }
    __attribute__ ((target ("avx2"))) static void stereoAvx2 (const SteadyJob (&jobs)[numChannels], const Context& c,
                                                             Output (&out)[numChannels], bool (&settled)[numChannels]) noexcept
    {
        steadyStereoWith<Avx2Clamp> (jobs, c, out, settled);
    }
#endif
};

ResonatorBank::Output ResonatorBank::steadySample (const SteadyJob& job, const Context& c, bool& settled) noexcept
{
#if KORVEL_AVX2_PASS
    if (avx2Pass)
        return Passes::sampleAvx2 (job, c, settled);
#endif
    return Passes::sample (job, c, settled);
}

void ResonatorBank::steadyStereo (const SteadyJob (&jobs)[numChannels], const Context& c, Output (&out)[numChannels],
                                  bool (&settled)[numChannels]) noexcept
{
#if KORVEL_AVX2_PASS
    if (avx2Pass)
    {
        Passes::stereoAvx2 (jobs, c, out, settled);
        return;
    }
#endif
    Passes::stereo (jobs, c, out, settled);
}

void ResonatorBank::spanLanes (Lanes& L, int begin, int end, bool masked, const float* exc, int n, const Context& c,
                               Output* out) noexcept
{
#if KORVEL_AVX2_PASS
    if (avx2Pass)
    {
        Passes::spanAvx2 (L, begin, end, masked, exc, n, c, out);
        return;
    }
#endif
    Passes::span (L, begin, end, masked, exc, n, c, out);
}

// A channel with switched-off partials in its range, past its glides, whose switched-off partials
// have all fallen silent and been reset: then no lane changes between live and silent, the range
// stays, and the masked sample of processOther is the common sample with the silent lanes left
// out. Marks the live lanes as ringLanes would.
bool ResonatorBank::maskedSpanReady (int channel, float exc, const Context& c) noexcept
{
    const auto ch = (size_t) channel;
    const int begin = rangeBegin[ch], end = rangeEnd[ch];
    if (channelGliding[ch] || ! rangeHasGaps[ch] || begin >= end || (resting[ch] && exc == 0.0f && c.allowRest))
        return false;
    auto& L = lanes[ch];
    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    bool settled = true;
    for (int i = lo; i < hi; ++i)
    {
        const bool silent = (L.levelTarget[i] == 0.0f) & (L.level[i] < 1.0e-5f) & (std::abs (L.y1[i]) + std::abs (L.y2[i]) < 1.0e-5f);
        settled = settled & ((L.levelTarget[i] != 0.0f) | (silent & (L.level[i] == 0.0f)));
    }
    // The range already fits its live lanes, as the last sample of processOther left it.
    settled = settled && L.levelTarget[begin] != 0.0f && L.levelTarget[end - 1] != 0.0f;
    if (! settled)
        return false;
    for (int i = lo; i < hi; ++i)
        L.live[i] = L.levelTarget[i] != 0.0f ? 1 : 0;
    return true;
}

void ResonatorBank::processSpan (const float* excLeft, const float* excRight, int n, const Context& context,
                                 Output* left, Output* right) noexcept
{
    catchUpAll();
    jassert (n >= 1 && n <= maxSpan);
    Context later = context;
    later.renormalise = false;
    const float* const excitation[numChannels] { excLeft, excRight };
    Output* const out[numChannels] { left, right };

    // The channels share no state, so each runs its whole span in turn. A sample that is not a
    // common one (gliding, resting, a renormalise point, a table) goes through process; once one
    // is common without a renormalise point, so is every later sample of the span: a common
    // sample changes none of what steadyReady checks but the rest, which it ends.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto chIndex = (size_t) ch;
        for (int k = 0; k < n; ++k)
        {
            const Context& c = k == 0 ? context : later;
            const float exc = excitation[ch][k];
            if (! c.renormalise && ! c.hasTable && (steadyReady (ch, exc, c) || maskedSpanReady (ch, exc, c)))
            {
                spanLanes (lanes[chIndex], rangeBegin[chIndex], rangeEnd[chIndex], rangeHasGaps[chIndex], excitation[ch] + k,
                           n - k, c, out[ch] + k);
                resting[chIndex] = false;
                sinceRenormalise[chIndex] += (std::uint32_t) (n - k);
                break;
            }
            out[ch][k] = process (ch, exc, c);
        }
    }
}

// A collapsed phasor would stay silent for as long as the partial is tuned: re-seed it to (0, 1).
KORVEL_CLONE_INLINE void ResonatorBank::renormaliseLanes (Lanes& L, int begin, int end) noexcept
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

// The channel's glides have landed: each live phasor's phase and rotation, as fixed turns.
void ResonatorBank::lockLanes (Lanes& L, int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
        if (L.live[i] != 0)
        {
            L.theta[i] = fixedTurns (std::atan2 ((double) L.x[i], (double) L.y[i]));
            L.delta[i] = fixedTurns (std::atan2 ((double) L.sinStep[i], (double) L.cosStep[i]));
        }
}

// Instead of renormalising, a locked phasor is re-seeded on the unit circle at its exact phase,
// elapsed samples of delta after the previous renormalise point: rounding never accumulates.
KORVEL_CLONE_INLINE void ResonatorBank::syncLanes (Lanes& L, int begin, int end, std::uint32_t elapsed) noexcept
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

KORVEL_AVX2_CLONE void ResonatorBank::renormalise (int channel, int begin, int end) noexcept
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

namespace
{
// All nine levels of a frame as one row (offset = level * levelSize + index).
inline const float* levelRows (const korvelWave::Wave* wave) noexcept { return &wave->levels[0][0]; }

#if defined(__SSE2__)
// Four lanes' neighbouring samples a[o], a[o + 1], each pair fetched by one 8-byte load and then
// split into a vector of first and a vector of second samples (half the loads of a plain gather).
KORVEL_CLONE_INLINE void loadNeighbours (const float* a, const std::int32_t* o, __m128& first, __m128& second) noexcept
{
    const __m128 p01 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), (const __m64*) (a + o[0])), (const __m64*) (a + o[1]));
    const __m128 p23 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), (const __m64*) (a + o[2])), (const __m64*) (a + o[3]));
    first = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
    second = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
}

KORVEL_CLONE_INLINE __m128 interpolate (const float* a, const std::int32_t* o, __m128 frac) noexcept
{
    __m128 lo, hi;
    loadNeighbours (a, o, lo, hi);
    return _mm_add_ps (lo, _mm_mul_ps (_mm_sub_ps (hi, lo), frac));
}

// Same arithmetic, in the same order, as FramePair::read; begin and end are multiples of 4.
KORVEL_CLONE_INLINE void readOne (const float* a, const std::int32_t* offsets, const float* frac, float* out, int begin, int end) noexcept
{
    for (int i = begin; i < end; i += 4)
        _mm_storeu_ps (out + i, interpolate (a, offsets + i, _mm_loadu_ps (frac + i)));
}

KORVEL_CLONE_INLINE void readTwo (const float* a, const float* b, float mix, const std::int32_t* offsets, const float* frac,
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
KORVEL_CLONE_INLINE void readOne (const float* __restrict a, const std::int32_t* __restrict offsets, const float* __restrict frac,
                               float* __restrict out, int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
    {
        const std::int32_t o = offsets[i];
        out[i] = a[o] + (a[o + 1] - a[o]) * frac[i];
    }
}

KORVEL_CLONE_INLINE void readTwo (const float* __restrict a, const float* __restrict b, float mix, const std::int32_t* __restrict offsets,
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
KORVEL_CLONE_INLINE void readPair (const ColorWaveBank::FramePair& pair, const std::int32_t* offsets, const float* frac,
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

KORVEL_CLONE_INLINE void ResonatorBank::advanceWavePhases (Lanes& L, int begin, int end, const Context& c) noexcept
{
    if (! c.wavePhasesValid)
    {
        // The table just appeared: start every wave where its phasor is (rare, so plain code).
        for (int i = begin; i < end; ++i)
            if (L.live[i] != 0)
            {
                float phase = std::atan2 (L.x[i], L.y[i]) / twoPi;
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

KORVEL_CLONE_INLINE void ResonatorBank::skipWavePhases (Lanes& L, int begin, int end, std::uint32_t samples) noexcept
{
    for (int i = begin; i < end; ++i)
    {
        const std::uint32_t fixed = L.waveFixed[i] + samples * fixedIncrement (L.phaseIncrement[i]);
        const bool live = L.live[i] != 0;
        L.waveFixed[i] = live ? fixed : L.waveFixed[i];
        L.wavePhase[i] = select (live, phaseView (fixed), L.wavePhase[i]);
    }
}

KORVEL_CLONE_INLINE void ResonatorBank::readWaves (Lanes& L, int begin, int end, const Context& c) noexcept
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

// The common sample: glides landed, no partial switched off inside a non-empty range, not a
// resting channel's sample of silence, and at a renormalise point only once the phasors follow
// their fixed-point phases.
bool ResonatorBank::steadyReady (int channel, float exc, const Context& c) const noexcept
{
    const auto ch = (size_t) channel;
    return ! channelGliding[ch] && ! rangeHasGaps[ch] && rangeBegin[ch] < rangeEnd[ch] && (locked[ch] || ! c.renormalise)
        && ! (resting[ch] && exc == 0.0f && c.allowRest);
}

ResonatorBank::SteadyJob ResonatorBank::steadyJobFor (int channel, float exc, const Context& c) noexcept
{
    const auto ch = (size_t) channel;
    return { &lanes[ch], rangeBegin[ch], rangeEnd[ch], exc, sinceRenormalise[ch] + 1, c.renormalise };
}

void ResonatorBank::finishSteady (int channel, bool reseed, bool settled) noexcept
{
    const auto ch = (size_t) channel;
    resting[ch] = reseed && settled;
    sinceRenormalise[ch] = reseed ? 0 : sinceRenormalise[ch] + 1;
}

ResonatorBank::Output ResonatorBank::process (int channel, float exc, const Context& c) noexcept
{
    catchUp (channel);
    // The common sample first, with nothing else on its way.
    if (steadyReady (channel, exc, c))
    {
        bool settled = false;
        const auto out = steadySample (steadyJobFor (channel, exc, c), c, settled);
        finishSteady (channel, c.renormalise, settled);
        return out;
    }
    return processOther (channel, exc, c);
}

std::array<ResonatorBank::Output, ResonatorBank::numChannels> ResonatorBank::process (float excLeft, float excRight,
                                                                                     const Context& c) noexcept
{
    catchUpAll();
    if (steadyReady (0, excLeft, c) && steadyReady (1, excRight, c))
    {
        const SteadyJob jobs[numChannels] { steadyJobFor (0, excLeft, c), steadyJobFor (1, excRight, c) };
        Output out[numChannels];
        bool settled[numChannels] {};
        steadyStereo (jobs, c, out, settled);
        finishSteady (0, c.renormalise, settled[0]);
        finishSteady (1, c.renormalise, settled[1]);
        return { out[0], out[1] };
    }
    const auto left = process (0, excLeft, c);
    return { left, process (1, excRight, c) };
}

KORVEL_AVX2_CLONE ResonatorBank::Output ResonatorBank::processOther (int channel, float exc, const Context& c) noexcept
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
        renormalise (channel, lo, hi);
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

// At rest every ring, band filter and envelope stays exactly zero: only the phasors and wave
// phases move, as the full pass of process would move them.
void ResonatorBank::restSample (int channel, const Context& c) noexcept
{
    auto& L = lanes[(size_t) channel];
    const int begin = rangeBegin[(size_t) channel], end = rangeEnd[(size_t) channel];
    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    const bool masked = rangeHasGaps[(size_t) channel];
    // The rotation of ringLanes for a channel whose states are all zero.
    markRestingLanes (L, masked ? lo : begin, masked ? hi : end, masked);
    rotateLiveLanes (L, masked ? lo : begin, masked ? hi : end, 1);
    if (c.renormalise)
        renormalise (channel, lo, hi);
    else
        ++sinceRenormalise[(size_t) channel];
    if (c.hasTable)
        advanceWavePhases (L, lo, hi, c);
}

void ResonatorBank::skipSilence (int numSamples, const Context& context) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto chIndex = (size_t) ch;
        auto& L = lanes[chIndex];
        int remaining = numSamples;
        Context c = context;

        // The closed form below needs the plain rest: settled, phasors locked, no wave start or
        // wave increment glide pending. Anything else goes sample by sample until it holds.
        auto plainRest = [&] {
            const int begin = rangeBegin[chIndex], end = rangeEnd[chIndex];
            if (begin >= end)
                return true;
            if (! resting[chIndex] || ! locked[chIndex] || (c.hasTable && ! c.wavePhasesValid))
                return false;
            bool landed = true;
            if (c.hasTable)
                for (int i = begin; i < end; ++i)
                    landed = landed && (L.phaseIncrement[i] == L.phaseIncrementTarget[i]
                                        || ((L.levelTarget[i] == 0.0f) & (L.level[i] < 1.0e-5f)));
            return landed;
        };
        while (remaining > 0 && ! plainRest())
        {
            process (ch, 0.0f, c);
            --remaining;
            // The next sample's context, as the engine's counters would give it.
            c.renormalise = sinceRenormalise[chIndex] % 32 == 31;
            c.wavePhasesValid = c.hasTable;
        }
        if (remaining == 0)
            continue;

        const int begin = rangeBegin[chIndex], end = rangeEnd[chIndex];
        const int lo = begin / laneBlock * laneBlock;
        const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
        const bool masked = rangeHasGaps[chIndex];

        // The wave phases move at once and need the live lanes; the phasors wait (see deferred).
        if (begin < end && c.hasTable)
            markRestingLanes (L, masked ? lo : begin, masked ? hi : end, masked);

        // The last renormalise point of the span re-seeds the phasors; the samples after it rotate them.
        const int first = c.renormalise ? 0 : 31 - (int) (sinceRenormalise[chIndex] % 32);
        int after = remaining;
        if (first < remaining)
        {
            const int last = first + (remaining - 1 - first) / 32 * 32;
            // Integer turns: advancing theta in steps gives the same bits as in one.
            deferredElapsed[chIndex] = (deferred[chIndex] && deferredSync[chIndex] ? deferredElapsed[chIndex] : 0u)
                                     + sinceRenormalise[chIndex] + 1 + (std::uint32_t) last;
            deferredSync[chIndex] = true;
            after = remaining - 1 - last;
            deferredTurns[chIndex] = after;
            sinceRenormalise[chIndex] = (std::uint32_t) after;
        }
        else
        {
            if (! deferred[chIndex])
            {
                deferredSync[chIndex] = false;
                deferredTurns[chIndex] = 0;
            }
            deferredTurns[chIndex] += after;
            sinceRenormalise[chIndex] += (std::uint32_t) remaining;
        }
        deferred[chIndex] = begin < end;
        if (begin < end && c.hasTable)
            skipWavePhases (L, lo, hi, (std::uint32_t) remaining);
    }
}

void ResonatorBank::catchUp (int channel) const noexcept
{
    const auto ch = (size_t) channel;
    if (! deferred[ch])
        return;
    deferred[ch] = false;
    auto& L = lanes[ch];
    // Neither the range nor the levels can have moved since the skip: everything that changes
    // them catches up first.
    const int begin = rangeBegin[ch], end = rangeEnd[ch];
    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    const bool masked = rangeHasGaps[ch];
    markRestingLanes (L, masked ? lo : begin, masked ? hi : end, masked);
    if (deferredSync[ch])
        syncLanes (L, lo, hi, deferredElapsed[ch]);
    rotateLiveLanes (L, lo, hi, deferredTurns[ch]);
    deferredSync[ch] = false;
    deferredTurns[ch] = 0;
}

// Rotates the live lanes' phasors by steps samples.
KORVEL_CLONE_INLINE void ResonatorBank::rotateLiveLanes (Lanes& L, int begin, int end, int steps) noexcept
{
    for (int n = 0; n < steps; ++n)
        for (int i = begin; i < end; ++i)
        {
            const bool live = L.live[i] != 0;
            const float x = L.x[i], y = L.y[i];
            const float cosStep = L.cosStep[i], sinStep = L.sinStep[i];
            const float xNew = cosStep * x + sinStep * y;
            const float yNew = cosStep * y - sinStep * x;
            L.x[i] = select (live, xNew, x);
            L.y[i] = select (live, yNew, y);
        }
}

// The lanes a resting channel turns: all of its range, less the switched-off silent ones.
KORVEL_CLONE_INLINE void ResonatorBank::markRestingLanes (Lanes& L, int begin, int end, bool masked) noexcept
{
    for (int i = begin; i < end; ++i)
        L.live[i] = masked && ((L.levelTarget[i] == 0.0f) & (L.level[i] < 1.0e-5f)) ? 0 : 1;
}

// Ends the decays flush-to-zero cannot end; true when every live lane's states are exactly zero.
// begin and end are multiples of 8.
KORVEL_CLONE_INLINE bool ResonatorBank::settleLanes (Lanes& L, int begin, int end) noexcept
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
