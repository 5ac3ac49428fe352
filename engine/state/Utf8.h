#pragma once

#include <cstddef>
#include <cstdint>

/** Strict UTF-8, as every text a saved state or a preset file brings in must be: shortest forms
    only, no surrogates, nothing above U+10FFFF. */
namespace utf8
{
/** The number of code points in the size bytes, or -1 when they are not strict UTF-8. */
std::int64_t countCharacters (const void* bytes, std::size_t size) noexcept;

inline bool isValid (const void* bytes, std::size_t size) noexcept
{
    return countCharacters (bytes, size) >= 0;
}
} // namespace utf8
