#pragma once

#include "simd/SimdBuild.h"

#include <atomic>

/** The instruction set the hand-written passes run with: the widest the processor has and the
    build compiled, unless a test lowers it to run the same work with every narrower pass (each
    gives the same bits as the baseline). The engine and the editor choose through the same level. */
namespace simd
{
enum class Level
{
    baseline = 0,   // SSE2 on x86-64
    avx2 = 1,
};

constexpr int numLevels = 2;

/** What this processor has, as far as the build makes use of it. */
Level detected() noexcept;

namespace detail
{
// What current() returns; the baseline until the program's start has asked the processor.
extern std::atomic<int> currentLevel;
} // namespace detail

/** detected(), at most the limit: one load, so that a pass chosen per sample costs next to nothing. */
inline Level current() noexcept
{
    return (Level) detail::currentLevel.load (std::memory_order_relaxed);
}

/** Caps current() at `level`; Level::avx2 lifts the cap. */
void limitTo (Level level) noexcept;

/** "SSE2", "AVX2". */
const char* nameOf (Level level) noexcept;

/** The pass of the widest level at most current() that `byLevel` fills; a level's entry is
    empty where it has no pass of its own (the baseline's is never empty). */
template <typename Pass>
Pass choose (const Pass (&byLevel)[numLevels]) noexcept
{
    for (int level = (int) current(); level > 0; --level)
        if (byLevel[level] != nullptr)
            return byLevel[level];
    return byLevel[0];
}
} // namespace simd
