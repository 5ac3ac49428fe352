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
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512vl"))
        return Level::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return Level::avx2;
    if (__builtin_cpu_supports ("ssse3"))
        return Level::ssse3;
#endif
    return Level::baseline;
}

// Asked once as the program starts, so that choosing a pass costs two loads; anything asking
// before that sees the baseline.
const Level detectedAtStart = detect();

std::atomic<int> cap { (int) Level::avx512 };
} // namespace

Level detected() noexcept
{
    return detectedAtStart;
}

Level current() noexcept
{
    return (Level) std::min ((int) detected(), cap.load (std::memory_order_relaxed));
}

void limitTo (Level level) noexcept
{
    cap.store ((int) level, std::memory_order_relaxed);
}

const char* nameOf (Level level) noexcept
{
    switch (level)
    {
        case Level::baseline: return "SSE2";
        case Level::ssse3:    return "SSSE3";
        case Level::avx2:     return "AVX2";
        case Level::avx512:   return "AVX-512";
    }
    return "?";
}
} // namespace simd
