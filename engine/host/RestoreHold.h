#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>

/** Keeps a program that the host asks for from landing on a state it has just restored. Hosts
    restore in either order (the program, then the state; or the state, then the program), and
    the state is the session's truth. The hold lasts from a restore until the next block runs or
    a second has passed, whichever comes first: a host's restore is one quick sequence of calls,
    and a program the user picks afterwards loads. */
class RestoreHold
{
public:
    static constexpr std::uint32_t holdMilliseconds = 1000;

    /** After a restore, on the thread that restored. */
    void hold() noexcept
    {
        since.store (juce::Time::getMillisecondCounter());
        held.store (true);
    }

    /** Audio thread, once a block: a plain load, and a store only while held. */
    void release() noexcept
    {
        if (held.load (std::memory_order_relaxed))
            held.store (false, std::memory_order_relaxed);
    }

    bool isHeld() const noexcept
    {
        return held.load() && juce::Time::getMillisecondCounter() - since.load() < holdMilliseconds;
    }

private:
    std::atomic<bool> held { false };
    std::atomic<std::uint32_t> since { 0 };
};
