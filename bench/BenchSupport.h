#pragma once

#include "kit/Timebase.h"

#include <chrono>

namespace bench
{
// The benchmarks run on the kit's clock: the test signal's rate and tempo.
using testkit::sampleRate;
using testkit::tempo;

/** Seconds on the calling thread's CPU clock. */
double threadCpuSeconds() noexcept;

using Clock = std::chrono::steady_clock;
inline double secondsBetween (Clock::time_point a, Clock::time_point b) noexcept
{
    return std::chrono::duration<double> (b - a).count();
}

/** Cost of each module on its own, printed as a table. */
void printModuleCosts (double seconds);

/** Cost on the signal, in the tail and after it, per program (-2 all, -1 default only); full
    forces full processing (the idle path off); afterTailOnly feeds no signal and measures only
    the after-tail stretch (for profilers). Returns 2 when a target is missed. */
int printIdleCosts (double signalSeconds, int onlyProgram, bool full, bool afterTailOnly);
} // namespace bench
