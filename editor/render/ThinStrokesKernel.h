#pragma once

// The coverage pass of ThinStrokes, written once and compiled by each pass's source with that
// source's instruction set (ThinStrokesSse2.cpp, ThinStrokesAvx2.cpp).
// Everything here has internal linkage, so no pass's code is shared with another; only those
// sources include this header.

#include "render/ThinStrokes.h"
#include "render/ThinStrokesPasses.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if KORVEL_SIMD_X86
 // GCC 12 warns of its own vector headers' undefined-register idiom (`__m256i __Y = __Y;`) wherever
 // their functions are inlined; the warning is placed in the header, so this covers the header alone.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #include <immintrin.h>
 #pragma GCC diagnostic pop
#endif

// Every function here that takes or returns vectors by value is internal to the including source,
// so GCC's note that such calls changed ABI in old compiler versions concerns no call.
#pragma GCC diagnostic ignored "-Wpsabi"

/*  The coverage formula. With (c, s) a piece's direction, the pixel square projects onto the
    normal as a trapezoid of base a + b and top a - b (a = max (|c|, |s|), b = min). Its CDF is
    F (x) = k [R (x + W) - R (x + M) - R (x - M) + R (x - W)], R (z) = max (z, 0)^2,
    W = (a + b) / 2, M = (a - b) / 2, k = 1 / (2 a b), and a strip of half-width h at distance
    d >= 0 covers F (d + h) - F (d - h). The first two terms of F (d + h) are never clipped there
    and come to (d + h) / a + 1/2. */

namespace
{
using thinStrokesDetail::Job;
using Lanes = float __attribute__ ((vector_size (32)));

// A piece along an axis has b = 0 and an infinite k; so thin a trapezoid slope changes no 8-bit
// coverage, and it keeps k small enough for the terms to cancel in floats.
constexpr float minProjection = 1.0f / 64.0f;
constexpr float minLength = 1.0e-4f;
// Added before truncating to round down; window-relative coordinates stay far above its negative.
constexpr float floorBias = 16384.0f;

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
    static KORVEL_PASS_INLINE Lanes min (Lanes a, Lanes b) noexcept { return join (_mm_min_ps (lowHalf (a), lowHalf (b)), _mm_min_ps (highHalf (a), highHalf (b))); }
    static KORVEL_PASS_INLINE Lanes max (Lanes a, Lanes b) noexcept { return join (_mm_max_ps (lowHalf (a), lowHalf (b)), _mm_max_ps (highHalf (a), highHalf (b))); }
    static KORVEL_PASS_INLINE Lanes sqrt (Lanes a) noexcept { return join (_mm_sqrt_ps (lowHalf (a)), _mm_sqrt_ps (highHalf (a))); }

    /** Coverages 0..255 as bytes, each kept where the scratch already holds more; returns
        a bit per pixel whose new coverage is not 0. */
    static KORVEL_PASS_INLINE int storeMax (std::uint8_t* p, Lanes level) noexcept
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

#if defined (__AVX2__)
struct Avx2Ops
{
    static inline Lanes min (Lanes a, Lanes b) noexcept { return (Lanes) _mm256_min_ps ((__m256) a, (__m256) b); }
    static inline Lanes max (Lanes a, Lanes b) noexcept { return (Lanes) _mm256_max_ps ((__m256) a, (__m256) b); }
    static inline Lanes sqrt (Lanes a) noexcept { return (Lanes) _mm256_sqrt_ps ((__m256) a); }
    /** Eight coverages 0..255 as the low eight bytes. */
    static inline __m128i bytesOf (Lanes level) noexcept
    {
        const __m256i words = _mm256_cvtps_epi32 ((__m256) level);
        const __m128i halves = _mm_packs_epi32 (_mm256_castsi256_si128 (words), _mm256_extracti128_si256 (words, 1));
        return _mm_packus_epi16 (halves, _mm_setzero_si128());
    }

    /** A bit per byte of `bytes` that is not 0, the first byte's lowest. */
    static inline int writtenOf (__m128i bytes) noexcept
    {
        return ~_mm_movemask_epi8 (_mm_cmpeq_epi8 (bytes, _mm_setzero_si128())) & 0xff;
    }

    static inline int storeMax (std::uint8_t* p, Lanes level) noexcept
    {
        const __m128i bytes = bytesOf (level);
        auto* q = reinterpret_cast<__m128i*> (p);
        _mm_storel_epi64 (q, _mm_max_epu8 (bytes, _mm_loadl_epi64 (q)));
        return writtenOf (bytes);
    }
};
#endif

/** Whether a piece's box (inclusive pixel bounds, window-relative) meets any rectangle of the
    limit, as juce::Rectangle::intersects tells. */
inline bool reachesLimit (const Job& job, int col0, int col1, int row0, int row1) noexcept
{
    const int width = col1 + 1 - col0, height = row1 + 1 - row0;
    for (int n = 0; n < job.numLimitRects; ++n)
    {
        const auto& r = job.limitRects[n];
        if (r.getRight() > col0 && r.getBottom() > row0 && r.getX() < col0 + width && r.getY() < row0 + height
            && r.getWidth() > 0 && r.getHeight() > 0 && width > 0 && height > 0)
            return true;
    }
    return false;
}

using IntLanes = int __attribute__ ((vector_size (32)));

inline IntLanes splatInt (int v) noexcept { return IntLanes {} + v; }
inline IntLanes lesser (IntLanes a, IntLanes b) noexcept { return a < b ? a : b; }
inline IntLanes greater (IntLanes a, IntLanes b) noexcept { return a > b ? a : b; }

/** The floors of eight values held to +-floorBias. A lane that is not a number comes out as some
    value in range: its piece is left out by the caller. */
template <class Ops>
KORVEL_PASS_INLINE IntLanes floorsOf (Lanes v) noexcept
{
    const Lanes held = Ops::min (Ops::max (v, splat (-floorBias + 1.0f)), splat (floorBias));
    return __builtin_convertvector (held + floorBias, IntLanes) - (int) floorBias;
}

/** Inclusive pixel bounds, within the window, of the centres inside [lo, hi] on one axis. */
template <class Ops>
KORVEL_PASS_INLINE void centresWithinLanes (Lanes lo, Lanes hi, int size, IntLanes& first, IntLanes& last) noexcept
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
KORVEL_PASS_INLINE int preparePieces (const Job& job) noexcept
{
    const auto& t = job.pieces;
    const IntLanes laneIndex = { 0, 1, 2, 3, 4, 5, 6, 7 };
    const auto oneLimit = job.numLimitRects == 1 ? job.limitRects[0] : juce::Rectangle<int>();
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
        if (job.numLimitRects == 1)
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
            if (use[lane] == 0 || ! (job.numLimitRects == 1 || reachesLimit (job, t.col0[piece], t.col1[piece], t.row0[piece], t.row1[piece])))
                continue;
            t.covered[covered++] = piece;
        }
    }
    auto& area = *job.marked;
    for (int lane = 0; lane < 8; ++lane)
    {
        area.firstRow = firstRows[lane] < area.firstRow ? firstRows[lane] : area.firstRow;
        area.lastRow = lastRows[lane] > area.lastRow ? lastRows[lane] : area.lastRow;
        area.firstColumn = firstColumns[lane] < area.firstColumn ? firstColumns[lane] : area.firstColumn;
        area.lastColumn = lastColumns[lane] > area.lastColumn ? lastColumns[lane] : area.lastColumn;
    }
    return covered;
}

/** The coverage of eight pixels at `along` and `perp` from the piece's start, 0..255 (the pieces'
    invA and k carry the factor, one step less on the way to a byte). With the distance
    held at the reach, F (d - h) never meets its last term; where the stroke is at least as wide as
    the pixel's projection (h >= W), F (d + h) is 1. */
template <class Ops, bool wide, class V = Lanes>
KORVEL_PASS_INLINE V coverageOf (V along, V perp, float length, float h, float reach, float invA,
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
    constexpr BlockBits() noexcept
    {
        for (int shift = 0; shift < 4; ++shift)
            for (int written = 0; written < 256; ++written)
            {
                const unsigned moved = (unsigned) written << shift;
                bits[shift][written] = (std::uint8_t) (((moved & 0xfu) != 0 ? 1 : 0) | ((moved & 0xf0u) != 0 ? 2 : 0)
                                                       | ((moved & 0xf00u) != 0 ? 4 : 0));
            }
    }
    std::uint8_t bits[4][256] {};
};

// Built by the compiler: a pass's source runs no code of its own before it is chosen.
constexpr BlockBits blockBits;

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

    KORVEL_PASS_INLINE void mark (std::uint64_t* rowMarks, int written) const noexcept
    {
        const std::uint64_t blocks = toBlocks[written];
        rowMarks[word0] |= blocks << bitInWord;
        if (word1 != word0)
            rowMarks[word1] |= blocks >> (64 - bitInWord);
    }

    int word0, word1, bitInWord;
    const std::uint8_t* toBlocks;
};

#if defined (__AVX2__)
/** A column chunk of a piece's box with its rows two to a register: the register's first lanes
    hold a row, its last lanes the row below. Both halves step along the first row of each pair
    and the second adds one row's step, as the rows of eight do, so each row's values are theirs
    to the bit. `Pairs` gives the register, its lanes' columns and its stores. */
template <class Pairs, bool wide>
KORVEL_PASS_INLINE void coverInPairs (const Job& job, int i, int x, int row0, int row1) noexcept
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
    static KORVEL_PASS_INLINE Lanes columns() noexcept { return Lanes { 0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f }; }
    static KORVEL_PASS_INLINE Lanes secondRow() noexcept { return Lanes { 0, 0, 0, 0, 1, 1, 1, 1 }; }

    /** Lanes 0..3 kept at p where the scratch holds less, lanes 4..7 a row below; the second
        row's flags in bits 4..7. */
    static inline int storePair (std::uint8_t* p, size_t stride, Lanes level) noexcept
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
    static inline int storeFirstRow (std::uint8_t* p, Lanes level) noexcept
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
KORVEL_PASS_INLINE void coverBox (const Job& job, int i, int col0, int col1, int row0, int row1) noexcept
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
       #if defined (__AVX2__)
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

template <class Ops>
KORVEL_PASS_INLINE void coverPiece (const Job& job, int i) noexcept
{
    const auto& t = job.pieces;
    const int col0 = t.col0[i], col1 = t.col1[i], row0 = t.row0[i], row1 = t.row1[i];
    if (job.halfWidth >= t.w[i])
        coverBox<Ops, true> (job, i, col0, col1, row0, row1);
    else
        coverBox<Ops, false> (job, i, col0, col1, row0, row1);
}

template <class Ops>
KORVEL_PASS_INLINE void coverWith (const Job& job) noexcept
{
    const int covered = preparePieces<Ops> (job);
    for (int n = 0; n < covered; ++n)
        coverPiece<Ops> (job, job.pieces.covered[n]);
}

} // namespace
