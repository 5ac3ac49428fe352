#pragma once

#include <memory>

/** Single-cycle wavetable frames that the audio thread can read at any pitch without aliasing:
    every frame carries nine pre-filtered copies, so no filtering ever happens at run time. */
namespace korvelWave
{
constexpr int cycleSize = 1024;
constexpr int numLevels = 9;
constexpr int levelSize = cycleSize + 1;

/** Immutable once made; always shared through std::shared_ptr. */
struct Wave
{
    /** The input samples after sanitising: non-finite values 0, everything within -1 .. 1. */
    float cycle[cycleSize];

    /** Level L keeps harmonics 1 .. (256 >> L) of cycle, without DC, scaled down only when the
        filtering made it exceed 1. Sample 1024 repeats sample 0 so interpolation can wrap. */
    float levels[numLevels][levelSize];
};

/** Highest harmonic kept by a level (256, 128, ... 1). */
constexpr int harmonicsAtLevel (int level) noexcept { return 256 >> level; }

/** Sanitises the caller's 1024 samples in place and builds a frame from them. Costs one forward
    and nine inverse transforms: never call it on the audio thread. */
std::shared_ptr<Wave> makeWave (float* samples);
} // namespace korvelWave
