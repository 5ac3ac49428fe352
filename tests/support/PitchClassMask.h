#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

/** A pitch-class mask (C first) with the listed classes set. Test-only. */
inline std::array<bool, 12> maskOf (std::initializer_list<int> pitchClasses)
{
    std::array<bool, 12> m {};
    for (int pc : pitchClasses)
        m[(size_t) pc] = true;
    return m;
}
