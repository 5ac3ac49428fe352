/*
 * Checks stored base64 text against its exact expected shape, and decodes only what passes. The
 * framework's "count.chars" form goes through isValid and decode, and standard padded base64 goes
 * through isValidStandard and decodeStandard. Each decoder empties out first, so a refused text
 * leaves it empty.
 */
#include "state/StrictBase64.h"

namespace strictBase64
{
namespace
{
bool isAlphabet (juce::juce_wchar c) noexcept
{
    return c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
} // namespace

size_t encodedLength (size_t numBytes) noexcept
{
    // Six bits per character, rounded up: 4 bytes are 32 bits, giving (32 + 5) / 6 = 6 characters.
    return (numBytes * 8 + 5) / 6;
}

bool isValid (const juce::String& text, size_t maxBytes) noexcept
{
    auto p = text.getCharPointer();
    size_t count = 0;
    int digits = 0;

    while (*p >= '0' && *p <= '9')
    {
        // A limit of nine digits keeps count below 10^9, so it cannot overflow.
        if (++digits > 9)
            return false;
        count = count * 10 + (size_t) (*p - '0');
        ++p;
    }

    if (digits == 0 || *p != '.' || count > maxBytes)
        return false;
    ++p;

    size_t chars = 0;
    // Fails at the first character past the expected count, so an overlong text is refused early.
    for (; ! p.isEmpty(); ++p, ++chars)
        if (! isAlphabet (*p) || chars >= encodedLength (count))
            return false;

    return chars == encodedLength (count);
}

bool decode (const juce::String& text, size_t maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    if (! isValid (text, maxBytes))
        return false;
    if (! out.fromBase64Encoding (text))
    {
        out.reset();
        return false;
    }
    return true;
}
bool isValidStandard (const juce::String& text, size_t maxBytes) noexcept
{
    const auto length = (size_t) text.length();
    if (length == 0 || length % 4 != 0 || length / 4 * 3 > maxBytes + 2)
        return false;

    auto p = text.getCharPointer();
    size_t padding = 0;
    for (size_t i = 0; i < length; ++i, ++p)
    {
        const auto c = *p;
        if (c == '=')
        {
            // '=' may stand only in the last two places, and only '=' may follow it. For example
            // "QQ==" passes as 4 / 4 * 3 - 2 = 1 byte.
            if (i < length - 2)
                return false;
            ++padding;
            continue;
        }
        if (padding > 0)
            return false;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (! alphabet)
            return false;
    }
    return length / 4 * 3 - padding <= maxBytes;
}

bool decodeStandard (const juce::String& text, size_t maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    if (! isValidStandard (text, maxBytes))
        return false;
    juce::MemoryOutputStream stream (out, false);
    if (! juce::Base64::convertFromBase64 (stream, text))
    {
        stream.flush();
        out.reset();
        return false;
    }
    stream.flush();
    return true;
}
} // namespace strictBase64
