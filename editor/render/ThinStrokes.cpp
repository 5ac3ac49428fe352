#include "render/ThinStrokes.h"
#include "render/SimdLevel.h"
#include "dsp/support/Avx2Clone.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

// The coverage pass also comes as an AVX2 copy and an AVX-512 one, chosen by the processor
// (render/SimdLevel).

// Every function here that takes or returns vectors by value is internal to this file, so GCC's
// note that such calls changed ABI in old compiler versions concerns no call.
#pragma GCC diagnostic ignored "-Wpsabi"

/*  The coverage formula. With (c, s) a piece's direction, the pixel square projects onto the
    normal as a trapezoid of base a + b and top a - b (a = max (|c|, |s|), b = min). Its CDF is
    F (x) = k [R (x + W) - R (x + M) - R (x - M) + R (x - W)], R (z) = max (z, 0)^2,
    W = (a + b) / 2, M = (a - b) / 2, k = 1 / (2 a b), and a strip of half-width h at distance
    d >= 0 covers F (d + h) - F (d - h). The first two terms of F (d + h) are never clipped there
    and come to (d + h) / a + 1/2. */

namespace
{
using Lanes = float __attribute__ ((vector_size (32)));

// A piece along an axis has b = 0 and an infinite k; so thin a trapezoid slope changes no 8-bit
// coverage, and it keeps k small enough for the terms to cancel in floats.
constexpr float minProjection = 1.0f / 64.0f;
constexpr float minLength = 1.0e-4f;
// Added before truncating to round down; window-relative coordinates stay far above its negative.
constexpr float floorBias = 16384.0f;

/** Per-piece constants of one polyline, one array of each; invA and k include the 255 of a byte.
    The boxes are inclusive pixel bounds within the window; `covered` lists the pieces whose box
    is not empty and reaches the limit. */
struct PieceTable
{
    float* x0; float* y0; float* x1; float* y1;
    float* c; float* s; float* length; float* invA; float* w; float* m; float* k; float* reach;
    int* col0; int* col1; int* row0; int* row1;
    int* covered;
};

struct Job
{
    PieceTable pieces;
    int count;
    float halfWidth;
    int width, height;
    const juce::RectangleList<int>* limit;   // window-relative: pieces whose box misses it are left out
    bool limitIsOneRectangle;
    std::uint8_t* scratch;
    int stride;
    std::uint64_t* marks;
    int maskWords;
    thinStrokesDetail::MarkedArea* marked;
};

inline Lanes load (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Lanes v) noexcept { std::memcpy (p, &v, sizeof (v)); }

inline Lanes splat (float v) noexcept { return Lanes {} + v; }

#if defined (__SSE2__)
inline __m128 lowHalf (Lanes v) noexcept  { __m128 h; std::memcpy (&h, &v, sizeof (h)); return h; }
inline __m128 highHalf (Lanes v) noexcept { __m128 h; std::memcpy (&h, reinterpret_cast<const char*> (&v) + 16, sizeof (h)); return h; }
inline Lanes join (__m128 lo, __m128 hi) noexcept
{
    Lanes v;
    std::memcpy (&v, &lo, sizeof (lo));
    std::memcpy (reinterpret_cast<char*> (&v) + 16, &hi, sizeof (hi));
    return v;
}

struct Sse2Ops
{
    static KORVEL_CLONE_INLINE Lanes min (Lanes a, Lanes b) noexcept { return join (_mm_min_ps (lowHalf (a), lowHalf (b)), _mm_min_ps (highHalf (a), highHalf (b))); }
    static KORVEL_CLONE_INLINE Lanes max (Lanes a, Lanes b) noexcept { return join (_mm_max_ps (lowHalf (a), lowHalf (b)), _mm_max_ps (highHalf (a), highHalf (b))); }
    static KORVEL_CLONE_INLINE Lanes sqrt (Lanes a) noexcept { return join (_mm_sqrt_ps (lowHalf (a)), _mm_sqrt_ps (highHalf (a))); }

    /** Coverages 0..255 as bytes, each kept where the scratch already holds more; returns
        a bit per pixel whose new coverage is not 0. */
    static KORVEL_CLONE_INLINE int storeMax (std::uint8_t* p, Lanes level) noexcept
    {
        const __m128i lo = _mm_cvtps_epi32 (lowHalf (level));
        const __m128i hi = _mm_cvtps_epi32 (highHalf (level));
        const __m128i bytes = _mm_packus_epi16 (_mm_packs_epi32 (lo, hi), _mm_setzero_si128());
        auto* q = reinterpret_cast<__m128i*> (p);
        _mm_storel_epi64 (q, _mm_max_epu8 (bytes, _mm_loadl_epi64 (q)));
        return ~_mm_movemask_epi8 (_mm_cmpeq_epi8 (bytes, _mm_setzero_si128())) & 0xff;
    }
};
#else
struct PlainOps
{
    static Lanes min (Lanes a, Lanes b) noexcept { for (int i = 0; i < 8; ++i) a[i] = std::min (a[i], b[i]); return a; }
    static Lanes max (Lanes a, Lanes b) noexcept { for (int i = 0; i < 8; ++i) a[i] = std::max (a[i], b[i]); return a; }
    static Lanes sqrt (Lanes a) noexcept { for (int i = 0; i < 8; ++i) a[i] = std::sqrt (a[i]); return a; }
    static int storeMax (std::uint8_t* p, Lanes level) noexcept
    {
        int written = 0;
        for (int i = 0; i < 8; ++i)
        {
            const auto v = (std::uint8_t) juce::jlimit (0, 255, (int) std::lround (level[i]));
            p[i] = std::max (p[i], v);
            written |= v != 0 ? 1 << i : 0;
        }
        return written;
    }
};
#endif

#if KORVEL_SIMD_PASSES
struct Avx2Ops
{
    // Not forced inline: compiled for AVX2 and taken into the AVX2 pass once that is inlined.
    __attribute__ ((target ("avx2"))) static inline Lanes min (Lanes a, Lanes b) noexcept { return (Lanes) _mm256_min_ps ((__m256) a, (__m256) b); }
    __attribute__ ((target ("avx2"))) static inline Lanes max (Lanes a, Lanes b) noexcept { return (Lanes) _mm256_max_ps ((__m256) a, (__m256) b); }
    __attribute__ ((target ("avx2"))) static inline Lanes sqrt (Lanes a) noexcept { return (Lanes) _mm256_sqrt_ps ((__m256) a); }
    /** Eight coverages 0..255 as the low eight bytes. */
    __attribute__ ((target ("avx2"))) static inline __m128i bytesOf (Lanes level) noexcept
    {
        const __m256i words = _mm256_cvtps_epi32 ((__m256) level);
        const __m128i halves = _mm_packs_epi32 (_mm256_castsi256_si128 (words), _mm256_extracti128_si256 (words, 1));
        return _mm_packus_epi16 (halves, _mm_setzero_si128());
    }

    /** A bit per byte of `bytes` that is not 0, the first byte's lowest. */
    __attribute__ ((target ("avx2"))) static inline int writtenOf (__m128i bytes) noexcept
    {
        return ~_mm_movemask_epi8 (_mm_cmpeq_epi8 (bytes, _mm_setzero_si128())) & 0xff;
    }

    __attribute__ ((target ("avx2"))) static inline int storeMax (std::uint8_t* p, Lanes level) noexcept
    {
        const __m128i bytes = bytesOf (level);
        auto* q = reinterpret_cast<__m128i*> (p);
        _mm_storel_epi64 (q, _mm_max_epu8 (bytes, _mm_loadl_epi64 (q)));
        return writtenOf (bytes);
    }
};


// Where the processor has AVX-512, two rows of eight lanes go in one register. Products and
// sums stay apart, as in the other passes, so every pass gives the same bits.
#define KORVEL_THIN_AVX512_TARGET __attribute__ ((target ("avx512f,avx512bw,avx512vl,avx2"), optimize ("fp-contract=off")))

using TwoRows = float __attribute__ ((vector_size (64)));

struct Avx512Ops
{
    KORVEL_THIN_AVX512_TARGET static inline TwoRows min (TwoRows a, TwoRows b) noexcept { return (TwoRows) _mm512_min_ps ((__m512) a, (__m512) b); }
    KORVEL_THIN_AVX512_TARGET static inline TwoRows max (TwoRows a, TwoRows b) noexcept { return (TwoRows) _mm512_max_ps ((__m512) a, (__m512) b); }
    KORVEL_THIN_AVX512_TARGET static inline TwoRows sqrt (TwoRows a) noexcept { return (TwoRows) _mm512_sqrt_ps ((__m512) a); }

    /** Two rows of eight coverages 0..255, the first row's at `first`, the second's `stride`
        bytes on, each kept where the scratch already holds more; a bit per pixel whose new
        coverage is not 0, the first row's in bits 0..7. */
    KORVEL_THIN_AVX512_TARGET static inline int storeMaxTwo (std::uint8_t* first, size_t stride, TwoRows level) noexcept
    {
        const __m512i words = _mm512_max_epi32 (_mm512_cvtps_epi32 ((__m512) level), _mm512_setzero_si512());
        const __m128i bytes = _mm512_cvtusepi32_epi8 (words);
        auto* a = reinterpret_cast<__m128i*> (first);
        auto* b = reinterpret_cast<__m128i*> (first + stride);
        _mm_storel_epi64 (a, _mm_max_epu8 (bytes, _mm_loadl_epi64 (a)));
        _mm_storel_epi64 (b, _mm_max_epu8 (_mm_srli_si128 (bytes, 8), _mm_loadl_epi64 (b)));
        return ~_mm_movemask_epi8 (_mm_cmpeq_epi8 (bytes, _mm_setzero_si128())) & 0xffff;
    }
};

#endif

/** Whether a piece's box (inclusive pixel bounds, window-relative) meets any rectangle of the limit. */
inline bool reachesLimit (const Job& job, int col0, int col1, int row0, int row1) noexcept
{
    return job.limit->intersectsRectangle ({ col0, row0, col1 + 1 - col0, row1 + 1 - row0 });
}

using IntLanes = int __attribute__ ((vector_size (32)));

inline IntLanes splatInt (int v) noexcept { return IntLanes {} + v; }
inline IntLanes lesser (IntLanes a, IntLanes b) noexcept { return a < b ? a : b; }
inline IntLanes greater (IntLanes a, IntLanes b) noexcept { return a > b ? a : b; }

/** The floors of eight values held to +-floorBias. A lane that is not a number comes out as some
    value in range: its piece is left out by the caller. */
template <class Ops>
KORVEL_CLONE_INLINE IntLanes floorsOf (Lanes v) noexcept
{
    const Lanes held = Ops::min (Ops::max (v, splat (-floorBias + 1.0f)), splat (floorBias));
    return __builtin_convertvector (held + floorBias, IntLanes) - (int) floorBias;
}

/** Inclusive pixel bounds, within the window, of the centres inside [lo, hi] on one axis. */
template <class Ops>
KORVEL_CLONE_INLINE void centresWithinLanes (Lanes lo, Lanes hi, int size, IntLanes& first, IntLanes& last) noexcept
{
    first = greater (-floorsOf<Ops> (0.5f - lo), splatInt (0));
    last = lesser (floorsOf<Ops> (hi - 0.5f), splatInt (size - 1));
}

/** Which of eight boxes meet the limit's one rectangle. */
inline IntLanes meetRectangle (juce::Rectangle<int> r, IntLanes col0, IntLanes col1, IntLanes row0, IntLanes row1) noexcept
{
    if (r.isEmpty())
        return IntLanes {};
    return (col1 >= r.getX()) & (col0 < r.getRight()) & (row1 >= r.getY()) & (row0 < r.getBottom());
}

/** Direction, length and formula constants of eight pieces at a time, their boxes, and the list
    of the pieces to cover: those with finite ends whose box is not empty and reaches the limit.
    Returns how many there are. */
template <class Ops>
KORVEL_CLONE_INLINE int preparePieces (const Job& job) noexcept
{
    const auto& t = job.pieces;
    const IntLanes laneIndex = { 0, 1, 2, 3, 4, 5, 6, 7 };
    const auto oneLimit = job.limitIsOneRectangle ? job.limit->getRectangle (0) : juce::Rectangle<int>();
    int covered = 0;
    // The marked area's bounds lane by lane, over the pieces with a box (a piece that misses a
    // limit of several rectangles still counts: the bounds need only hold every covered one).
    IntLanes firstRows = splatInt (job.marked->firstRow), lastRows = splatInt (job.marked->lastRow);
    IntLanes firstColumns = splatInt (job.marked->firstColumn), lastColumns = splatInt (job.marked->lastColumn);
    for (int i = 0; i < job.count; i += 8)
    {
        const Lanes x0 = load (t.x0 + i), y0 = load (t.y0 + i), x1 = load (t.x1 + i), y1 = load (t.y1 + i);
        const Lanes dx = x1 - x0, dy = y1 - y0;
        const Lanes length = Ops::sqrt (dx * dx + dy * dy);
        // A point keeps its round end, along x.
        const auto point = length < minLength;
        const Lanes c = point ? splat (1.0f) : dx / length;
        const Lanes s = point ? splat (0.0f) : dy / length;
        const Lanes absC = Ops::max (c, -c), absS = Ops::max (s, -s);
        const Lanes a = Ops::max (absC, absS);
        const Lanes b = Ops::max (Ops::min (absC, absS), splat (minProjection));
        const Lanes w = 0.5f * (a + b);
        const Lanes reach = job.halfWidth + w;
        store (t.c + i, c);
        store (t.s + i, s);
        store (t.length + i, point ? splat (0.0f) : length);
        store (t.invA + i, 255.0f / a);
        store (t.w + i, w);
        store (t.m + i, 0.5f * (a - b));
        store (t.k + i, 127.5f / (a * b));
        store (t.reach + i, reach);

        IntLanes col0, col1, row0, row1;
        centresWithinLanes<Ops> (Ops::min (x0, x1) - reach, Ops::max (x0, x1) + reach, job.width, col0, col1);
        centresWithinLanes<Ops> (Ops::min (y0, y1) - reach, Ops::max (y0, y1) + reach, job.height, row0, row1);
        std::memcpy (t.col0 + i, &col0, sizeof (col0));
        std::memcpy (t.col1 + i, &col1, sizeof (col1));
        std::memcpy (t.row0 + i, &row0, sizeof (row0));
        std::memcpy (t.row1 + i, &row1, sizeof (row1));

        // x - x is 0 only for a finite x.
        const Lanes ends = (x0 - x0) + (y0 - y0) + (x1 - x1) + (y1 - y1);
        IntLanes use = (ends == 0.0f) & (col0 <= col1) & (row0 <= row1) & (laneIndex + i < job.count);
        if (job.limitIsOneRectangle)
            use &= meetRectangle (oneLimit, col0, col1, row0, row1);
        auto usedOr = [use] (IntLanes v, int unused) { return (use & v) | (~use & splatInt (unused)); };
        firstRows = lesser (firstRows, usedOr (row0, std::numeric_limits<int>::max()));
        lastRows = greater (lastRows, usedOr (row1, -1));
        firstColumns = lesser (firstColumns, usedOr (col0, std::numeric_limits<int>::max()));
        lastColumns = greater (lastColumns, usedOr (col1 + (ThinStrokes::lanes - 1), -1));
        for (int lane = 0; lane < 8; ++lane)
        {
            const int piece = i + lane;
            // A piece that reaches the limit is covered whole: its pixels do not depend on the limit.
            if (use[lane] == 0 || ! (job.limitIsOneRectangle || reachesLimit (job, t.col0[piece], t.col1[piece], t.row0[piece], t.row1[piece])))
                continue;
            t.covered[covered++] = piece;
        }
    }
    auto& area = *job.marked;
    for (int lane = 0; lane < 8; ++lane)
    {
        area.firstRow = std::min (area.firstRow, firstRows[lane]);
        area.lastRow = std::max (area.lastRow, lastRows[lane]);
        area.firstColumn = std::min (area.firstColumn, firstColumns[lane]);
        area.lastColumn = std::max (area.lastColumn, lastColumns[lane]);
    }
    return covered;
}

/** The coverage of eight pixels at `along` and `perp` from the piece's start, 0..255 (the pieces'
    invA and k carry the factor, one step less on the way to a byte). With the distance
    held at the reach, F (d - h) never meets its last term; where the stroke is at least as wide as
    the pixel's projection (h >= W), F (d + h) is 1. */
template <class Ops, bool wide, class V = Lanes>
KORVEL_CLONE_INLINE V coverageOf (V along, V perp, float length, float h, float reach, float invA,
                                  float w, float m, float k) noexcept
{
    const V zero {};
    auto clip = [zero] (V z) { z = Ops::max (z, zero); return z * z; };
    const V past = Ops::min (along, zero) + Ops::max (along - length, zero);
    const V d = Ops::min (Ops::sqrt (perp * perp + past * past), zero + reach);
    const V t2 = d - h;
    const V low = clip (t2 + w) - clip (t2 + m) - clip (t2 - m);
    if constexpr (wide)
        return 255.0f - k * low;
    const V t1 = d + h;
    return t1 * invA + 127.5f + k * (clip (t1 - w) - clip (t1 - m) - low);
}

/** For eight written flags moved up by s (0..3) pixels, which of the three 4-pixel blocks they
    fall in hold one: a look-up instead of a fold per row. */
struct BlockBits
{
    BlockBits()
    {
        for (int shift = 0; shift < 4; ++shift)
            for (int written = 0; written < 256; ++written)
            {
                const unsigned moved = (unsigned) written << shift;
                bits[shift][written] = (std::uint8_t) (((moved & 0xfu) != 0 ? 1 : 0) | ((moved & 0xf0u) != 0 ? 2 : 0)
                                                       | ((moved & 0xf00u) != 0 ? 4 : 0));
            }
    }
    std::uint8_t bits[4][256];
};

const BlockBits blockBits;

/** The aligned blocks that eight pixels from x fall in: two or three, in one or two words of a
    row's marks. Only those given some coverage are marked, so the blend never visits an empty one. */
struct ColumnMarks
{
    explicit ColumnMarks (int x) noexcept
    {
        const int firstBlock = x / ThinStrokes::blockSize, lastBlock = (x + ThinStrokes::lanes - 1) / ThinStrokes::blockSize;
        word0 = firstBlock >> 6;
        word1 = lastBlock >> 6;
        bitInWord = firstBlock & 63;
        toBlocks = blockBits.bits[x - firstBlock * ThinStrokes::blockSize];
    }

    KORVEL_CLONE_INLINE void mark (std::uint64_t* rowMarks, int written) const noexcept
    {
        const std::uint64_t blocks = toBlocks[written];
        rowMarks[word0] |= blocks << bitInWord;
        if (word1 != word0)
            rowMarks[word1] |= blocks >> (64 - bitInWord);
    }

    int word0, word1, bitInWord;
    const std::uint8_t* toBlocks;
};

#if KORVEL_SIMD_PASSES
/** A column chunk of a piece's box with its rows two to a register: the register's first lanes
    hold a row, its last lanes the row below. Both halves step along the first row of each pair
    and the second adds one row's step, as the rows of eight do, so each row's values are theirs
    to the bit. `Pairs` gives the register, its lanes' columns and its stores. */
template <class Pairs, bool wide>
KORVEL_CLONE_INLINE void coverInPairs (const Job& job, int i, int x, int row0, int row1) noexcept
{
    using V = typename Pairs::Vector;
    using Ops = typename Pairs::Ops;
    const auto& t = job.pieces;
    const float x0 = t.x0[i], y0 = t.y0[i], reach = t.reach[i];
    const float c = t.c[i], s = t.s[i], length = t.length[i], h = job.halfWidth;
    const float invA = t.invA[i], w = t.w[i], m = t.m[i], k = t.k[i];
    const size_t stride = (size_t) job.stride, maskWords = (size_t) job.maskWords;
    // An odd last row is covered with the row below it (zero there), which a window's last row lacks.
    const int lastPair = row1 + 1 < job.height ? row1 : row1 - 1;

    const V rx = Pairs::columns() + ((float) x - x0);
    const float ry = (float) row0 + 0.5f - y0;
    V along = rx * c + ry * s;
    V perp = ry * c - rx * s;
    const V alongStep = Pairs::secondRow() * s, perpStep = Pairs::secondRow() * c;
    const ColumnMarks columns (x);
    std::uint8_t* bytes = job.scratch + (size_t) row0 * stride + (size_t) x;
    std::uint64_t* marks = job.marks + (size_t) row0 * maskWords;
    int row = row0;
    for (; row <= lastPair; row += 2, along += 2.0f * s, perp += 2.0f * c, bytes += 2 * stride, marks += 2 * maskWords)
    {
        const int written = Pairs::storePair (bytes, stride, coverageOf<Ops, wide> (along + alongStep, perp + perpStep, length, h,
                                                                                 reach, invA, w, m, k));
        columns.mark (marks, written & ((1 << Pairs::rowLanes) - 1));
        columns.mark (marks + maskWords, written >> Pairs::rowLanes);
    }
    if (row == row1)
        columns.mark (marks, Pairs::storeFirstRow (bytes, coverageOf<Ops, wide> (along, perp, length, h, reach, invA, w, m, k)));
}

/** A box's last four or fewer columns in the eight AVX2 lanes, two rows at a time: the lanes a
    row of eight would spend past the box, where the coverage is always 0, go to the next row. */
struct FourColumnPairs
{
    using Vector = Lanes;
    using Ops = Avx2Ops;
    static constexpr int rowLanes = 4;
    static KORVEL_CLONE_INLINE Lanes columns() noexcept { return Lanes { 0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f }; }
    static KORVEL_CLONE_INLINE Lanes secondRow() noexcept { return Lanes { 0, 0, 0, 0, 1, 1, 1, 1 }; }

    /** Lanes 0..3 kept at p where the scratch holds less, lanes 4..7 a row below; the second
        row's flags in bits 4..7. */
    __attribute__ ((target ("avx2"))) static inline int storePair (std::uint8_t* p, size_t stride, Lanes level) noexcept
    {
        const __m128i bytes = Avx2Ops::bytesOf (level);
        int upper, lower;
        std::memcpy (&upper, p, sizeof (upper));
        std::memcpy (&lower, p + stride, sizeof (lower));
        const __m128i kept = _mm_max_epu8 (bytes, _mm_insert_epi32 (_mm_cvtsi32_si128 (upper), lower, 1));
        upper = _mm_cvtsi128_si32 (kept);
        lower = _mm_extract_epi32 (kept, 1);
        std::memcpy (p, &upper, sizeof (upper));
        std::memcpy (p + stride, &lower, sizeof (lower));
        return Avx2Ops::writtenOf (bytes);
    }

    /** The last row alone, from lanes 0..3. */
    __attribute__ ((target ("avx2"))) static inline int storeFirstRow (std::uint8_t* p, Lanes level) noexcept
    {
        const __m128i bytes = Avx2Ops::bytesOf (level);
        int row;
        std::memcpy (&row, p, sizeof (row));
        row = _mm_cvtsi128_si32 (_mm_max_epu8 (bytes, _mm_cvtsi32_si128 (row)));
        std::memcpy (p, &row, sizeof (row));
        return Avx2Ops::writtenOf (bytes) & 0xf;
    }
};
#endif

template <class Ops, bool wide>
KORVEL_CLONE_INLINE void coverBox (const Job& job, int i, int col0, int col1, int row0, int row1) noexcept
{
    const auto& t = job.pieces;
    const float x0 = t.x0[i], y0 = t.y0[i], reach = t.reach[i];
    const float c = t.c[i], s = t.s[i], length = t.length[i], h = job.halfWidth;
    const float invA = t.invA[i], w = t.w[i], m = t.m[i], k = t.k[i];
    const Lanes laneCentres = { 0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f };
    // Locals, not the job's fields: the byte stores below could alias those, forcing a reload a row.
    const size_t stride = (size_t) job.stride, maskWords = (size_t) job.maskWords;

    for (int x = col0; x <= col1; x += ThinStrokes::lanes)
    {
       #if KORVEL_SIMD_PASSES
        if constexpr (std::is_same_v<Ops, Avx2Ops>)
        {
            if (col1 - x < ThinStrokes::lanes / 2)
            {
                coverInPairs<FourColumnPairs, wide> (job, i, x, row0, row1);
                return;
            }
        }
       #endif
        const Lanes rx = laneCentres + ((float) x - x0);
        const float ry = (float) row0 + 0.5f - y0;
        Lanes along = rx * c + ry * s;
        Lanes perp = ry * c - rx * s;
        const ColumnMarks columns (x);
        std::uint8_t* bytes = job.scratch + (size_t) row0 * stride + (size_t) x;
        std::uint64_t* marks = job.marks + (size_t) row0 * maskWords;
        auto markRow = [&columns] (std::uint64_t* rowMarks, int written) { columns.mark (rowMarks, written); };
        // Two rows at a time: each row's coverage is a long chain of dependent steps, and two
        // independent chains side by side keep the processor busy where one would leave it waiting.
        int row = row0;
        for (; row < row1; row += 2, along += 2.0f * s, perp += 2.0f * c, bytes += 2 * stride, marks += 2 * maskWords)
        {
            const Lanes first = coverageOf<Ops, wide> (along, perp, length, h, reach, invA, w, m, k);
            const Lanes second = coverageOf<Ops, wide> (along + s, perp + c, length, h, reach, invA, w, m, k);
            markRow (marks, Ops::storeMax (bytes, first));
            markRow (marks + maskWords, Ops::storeMax (bytes + stride, second));
        }
        if (row == row1)
            markRow (marks, Ops::storeMax (bytes, coverageOf<Ops, wide> (along, perp, length, h, reach, invA, w, m, k)));
    }
}

#if KORVEL_SIMD_PASSES
/** Eight columns of two rows in one AVX-512 register. */
struct EightColumnPairs
{
    using Vector = TwoRows;
    using Ops = Avx512Ops;
    static constexpr int rowLanes = 8;
    KORVEL_THIN_AVX512_TARGET static inline TwoRows columns() noexcept
    {
        return TwoRows { 0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f };
    }
    KORVEL_THIN_AVX512_TARGET static inline TwoRows secondRow() noexcept { return TwoRows { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 }; }
    KORVEL_THIN_AVX512_TARGET static inline int storePair (std::uint8_t* p, size_t stride, TwoRows level) noexcept
    {
        return Avx512Ops::storeMaxTwo (p, stride, level);
    }
    /** The last row alone: the eight lanes of the register's first half. */
    KORVEL_THIN_AVX512_TARGET static inline int storeFirstRow (std::uint8_t* p, TwoRows level) noexcept
    {
        Lanes first;
        std::memcpy (&first, &level, sizeof (first));
        return Avx2Ops::storeMax (p, first);
    }
};

/** coverBox with both rows of a step in one register of sixteen lanes. */
template <bool wide>
KORVEL_THIN_AVX512_TARGET inline void coverBoxTwoRows (const Job& job, int i, int col0, int col1, int row0, int row1) noexcept
{
    for (int x = col0; x <= col1; x += ThinStrokes::lanes)
        coverInPairs<EightColumnPairs, wide> (job, i, x, row0, row1);
}
#endif

/** Covers the box with the pass's rows: eight lanes at a time, or sixteen as two rows. */
template <class Ops, bool twoRows, bool wide>
KORVEL_CLONE_INLINE void coverBoxWith (const Job& job, int i, int col0, int col1, int row0, int row1) noexcept
{
   #if KORVEL_SIMD_PASSES
    if constexpr (twoRows)
    {
        coverBoxTwoRows<wide> (job, i, col0, col1, row0, row1);
        return;
    }
   #endif
    coverBox<Ops, wide> (job, i, col0, col1, row0, row1);
}

template <class Ops, bool twoRows = false>
KORVEL_CLONE_INLINE void coverPiece (const Job& job, int i) noexcept
{
    const auto& t = job.pieces;
    const int col0 = t.col0[i], col1 = t.col1[i], row0 = t.row0[i], row1 = t.row1[i];
    if (job.halfWidth >= t.w[i])
        coverBoxWith<Ops, twoRows, true> (job, i, col0, col1, row0, row1);
    else
        coverBoxWith<Ops, twoRows, false> (job, i, col0, col1, row0, row1);
}

template <class Ops, bool twoRows = false>
KORVEL_CLONE_INLINE void coverWith (const Job& job) noexcept
{
    const int covered = preparePieces<Ops> (job);
    for (int n = 0; n < covered; ++n)
        coverPiece<Ops, twoRows> (job, job.pieces.covered[n]);
}

/** Whether a polyline's box (pixels), widened by `reach` and moved by `offset`, meets a rectangle
    of `limit`. A shape whose box misses them all has no piece that reaches one: none need be prepared. */
bool polylineReachesLimit (const float* xs, const float* ys, int count, float reach, juce::Point<float> offset,
                           const juce::RectangleList<int>& limit) noexcept
{
    float left = xs[0], right = left, top = ys[0], bottom = top;
    for (int i = 1; i < count; ++i)
    {
        left = std::min (left, xs[i]);
        right = std::max (right, xs[i]);
        top = std::min (top, ys[i]);
        bottom = std::max (bottom, ys[i]);
    }
    const juce::Rectangle<float> box { left - reach + offset.x, top - reach + offset.y, right - left + 2.0f * reach, bottom - top + 2.0f * reach };
    // A box that is not finite is judged piece by piece.
    if (! (std::isfinite (box.getX()) && std::isfinite (box.getY()) && std::isfinite (box.getRight()) && std::isfinite (box.getBottom())))
        return true;
    return limit.intersectsRectangle (box.getSmallestIntegerContainer());
}

#if defined (__SSE2__)
void coverPlain (const Job& job) noexcept { coverWith<Sse2Ops> (job); }
#else
void coverPlain (const Job& job) noexcept { coverWith<PlainOps> (job); }
#endif

#if KORVEL_SIMD_PASSES
__attribute__ ((target ("avx2"))) void coverAvx2 (const Job& job) noexcept { coverWith<Avx2Ops> (job); }
KORVEL_THIN_AVX512_TARGET void coverAvx512 (const Job& job) noexcept { coverWith<Avx2Ops, true> (job); }
#endif
} // namespace

void ThinStrokes::setWindow (juce::Rectangle<int> newWindow)
{
    window = newWindow;
    limit.clear();
    limit.add (newWindow.withZeroOrigin());
    // Room for a row of lanes from the last column on.
    stride = (window.getWidth() + lanes - 1) / lanes * lanes + lanes;
    maskWords = (stride / blockSize + 63) / 64;
    const size_t rows = (size_t) juce::jmax (0, window.getHeight());
    // flush() leaves scratch and marks clear; only a shape never flushed needs a wipe.
    if (marked.lastRow >= 0)
    {
        std::fill (scratch.begin(), scratch.end(), std::uint8_t {});
        std::fill (marks.begin(), marks.end(), std::uint64_t {});
    }
    if (scratch.size() < (size_t) stride * rows)
        scratch.resize ((size_t) stride * rows, 0);
    if (marks.size() < (size_t) maskWords * rows)
        marks.resize ((size_t) maskWords * rows, 0);
    marked = {};
}

void ThinStrokes::setLimit (juce::Rectangle<int> newLimit)
{
    limit.clear();
    limit.add (newLimit - window.getPosition());
}

void ThinStrokes::setLimit (const juce::RectangleList<int>& newLimit)
{
    limit = newLimit;
    limit.offsetAll (-window.getPosition());
}

void ThinStrokes::cover (const float* xs, const float* ys, int count, float width)
{
    if (count < 2 || ! (width > 0.0f) || window.isEmpty())
        return;
    if (! polylineReachesLimit (xs, ys, count, 0.5f * width + 1.0f, -window.getPosition().toFloat(), limit))
        return;
    const int padded = (count + 7) / 8 * 8;
    if ((int) pieceStore.size() < padded * 12)
        pieceStore.resize ((size_t) padded * 12);
    float* base = pieceStore.data();
    if ((int) boxStore.size() < padded * 5)
        boxStore.resize ((size_t) padded * 5);
    int* boxes = boxStore.data();
    PieceTable t { base, base + padded, base + 2 * padded, base + 3 * padded, base + 4 * padded, base + 5 * padded,
                   base + 6 * padded, base + 7 * padded, base + 8 * padded, base + 9 * padded, base + 10 * padded, base + 11 * padded,
                   boxes, boxes + padded, boxes + 2 * padded, boxes + 3 * padded, boxes + 4 * padded };
    const float ox = (float) window.getX(), oy = (float) window.getY();
    for (int i = 0; i < padded; ++i)
    {
        const int from = std::min (i, count - 1), to = i + 1 < count ? i + 1 : 0;
        t.x0[i] = xs[from] - ox;
        t.y0[i] = ys[from] - oy;
        t.x1[i] = xs[to] - ox;
        t.y1[i] = ys[to] - oy;
    }

    const Job job { t, count, 0.5f * width, window.getWidth(), window.getHeight(), &limit, limit.getNumRectangles() == 1, scratch.data(), stride,
                    marks.data(), maskWords, &marked };
   #if KORVEL_SIMD_PASSES
    const auto level = simdLevel::current();
    if (level >= simdLevel::Level::avx512)
    {
        coverAvx512 (job);
        return;
    }
    if (level >= simdLevel::Level::avx2)
    {
        coverAvx2 (job);
        return;
    }
   #endif
    coverPlain (job);
}
