/*
 * Reads the calling thread's own CPU time in seconds, so that other threads' work does not count.
 */
#include "BenchSupport.h"

#include <ctime>

namespace bench
{
double threadCpuSeconds() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    // Adds whole seconds and nanoseconds into one double, e.g. 2 s and 500000000 ns give 2.5.
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}
} // namespace bench
