/*
 * Finds the processor's widest usable level once, on first call, and lowers it by a shared cap
 * that any thread may set. The cap starts at avx512, so nothing is lowered until limitTo() is
 * called.
 */
#include "render/SimdLevel.h"

#include <algorithm>
#include <atomic>

namespace simdLevel
{
namespace
{
Level detect() noexcept
{
#if KORVEL_SIMD_PASSES
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512vl"))
        return Level::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return Level::avx2;
    if (__builtin_cpu_supports ("ssse3"))
        return Level::ssse3;
#endif
    return Level::baseline;
}

std::atomic<int> cap { (int) Level::avx512 };
} // namespace

Level detected() noexcept
{
    static const Level level = detect();
    return level;
}

Level current() noexcept
{
    // With avx2 detected and the cap at ssse3 this gives ssse3; a cap of avx512 leaves avx2.
    return (Level) std::min ((int) detected(), cap.load (std::memory_order_relaxed));
}

void limitTo (Level level) noexcept
{
    cap.store ((int) level, std::memory_order_relaxed);
}
} // namespace simdLevel
