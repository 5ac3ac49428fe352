/*
 * Counts the code points in a byte range while checking that it is strict UTF-8. Each lead byte
 * sets how many continuation bytes follow and which payload bits it carries. Each continuation
 * byte is checked and folded into the value, and the finished value is rejected when it is
 * overlong, a surrogate or above U+10FFFF. Any fault returns -1 at once.
 */
#include "state/Utf8.h"

namespace utf8
{
std::int64_t countCharacters (const void* bytes, std::size_t size) noexcept
{
    const auto* s = static_cast<const unsigned char*> (bytes);
    std::int64_t count = 0;
    // count goes up once per pass, so once per accepted character; i is advanced inside the loop,
    // by 1 to 4 bytes.
    for (std::size_t i = 0; i < size; ++count)
    {
        const unsigned char lead = s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra;
        std::uint32_t value, minimum;
        if ((lead & 0xE0) == 0xC0)      { extra = 1; value = lead & 0x1Fu; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; value = lead & 0x0Fu; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; value = lead & 0x07u; minimum = 0x10000; }
        else return -1;

        // size - i counts the bytes left, lead included, and extra + 1 are needed; a lead 0xE2
        // with two bytes left gives 2 <= 2 and fails as truncated.
        if (size - i <= (std::size_t) extra)
            return -1;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = s[i + (std::size_t) k];
            if ((next & 0xC0) != 0x80)
                return -1;
            value = (value << 6) | (next & 0x3Fu);
        }
        // minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return -1;
        i += (std::size_t) extra + 1;
    }
    return count;
}
} // namespace utf8
