#include "simd/SimdLevel.h"

#include <algorithm>
#include <atomic>

namespace simd
{
namespace
{
Level detect() noexcept
{
#if KORVEL_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2"))
        return Level::avx2;
#endif
    return Level::baseline;
}

// Asked once as the program starts; anything asking before that sees the baseline.
const Level detectedAtStart = detect();
} // namespace

std::atomic<int> detail::currentLevel { (int) detectedAtStart };

Level detected() noexcept
{
    return detectedAtStart;
}

void limitTo (Level level) noexcept
{
    detail::currentLevel.store (std::min ((int) detected(), (int) level), std::memory_order_relaxed);
}

const char* nameOf (Level level) noexcept
{
    switch (level)
    {
        case Level::baseline: return "SSE2";
        case Level::avx2:     return "AVX2";
    }
    return "?";
}
} // namespace simd
