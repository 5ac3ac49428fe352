#pragma once

#include <cstdint>

/** Waits, from another thread, for a block whose process call began after a given moment (a
    program load), or for a longest time when no block runs. The processor counts a block at its
    top, after the framework has applied the host's parameter changes for it, so the first block
    counted after the moment may have begun, and taken its changes, before it; the second cannot
    have, as one process call ends before the next begins. */
class BlockWait
{
public:
    explicit BlockWait (std::uint32_t longestMilliseconds) noexcept : longest (longestMilliseconds) {}

    void arm (std::uint32_t blocksNow, std::uint32_t millisecondsNow) noexcept
    {
        blocks = blocksNow;
        since = millisecondsNow;
        armed = true;
    }

    void disarm() noexcept { armed = false; }
    bool isArmed() const noexcept { return armed; }

    /** Counters that wrap are compared by their difference. */
    bool isDue (std::uint32_t blocksNow, std::uint32_t millisecondsNow) const noexcept
    {
        return armed && (blocksNow - blocks >= 2 || millisecondsNow - since >= longest);
    }

private:
    std::uint32_t longest;
    std::uint32_t blocks = 0, since = 0;
    bool armed = false;
};
