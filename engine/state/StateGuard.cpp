/*
 * Decides whether a saved state's bytes may reach the XML parser, without building anything.
 * isAcceptableBlob checks the binary frame and passes its text to isAcceptableXml, which refuses
 * NUL bytes and invalid UTF-8 before running Scanner. Scanner is a recursive descent over one
 * forward-only pointer that accepts an optional declaration, exactly one element tree and trailing
 * blanks. Its element count is shared by the whole document, so the bounds cap the total as well
 * as the nesting.
 */
#include "state/StateGuard.h"
#include "state/Utf8.h"
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace StateGuard
{
namespace
{
// Compared with the first four bytes read as a little-endian word, so the check does not depend on
// the host's byte order.
constexpr std::uint32_t blobMagic = 0x21324356;

class Scanner
{
public:
    Scanner (const char* text, std::size_t size) noexcept
        : p (reinterpret_cast<const unsigned char*> (text)), end (p + size) {}

    bool document() noexcept
    {
        if (! declaration())
            return false;
        skipBlanks();
        if (! element (1))
            return false;
        skipBlanks();
        return p == end;
    }

private:
    const unsigned char* p;
    const unsigned char* const end;
    int elements = 0;

    bool atEnd() const noexcept { return p >= end; }
    bool next (unsigned char c) const noexcept { return p < end && *p == c; }

    static bool isBlank (unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart (unsigned char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }
    static bool isNameChar (unsigned char c) noexcept
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    void skipBlanks() noexcept
    {
        while (p < end && isBlank (*p))
            ++p;
    }

    bool skipLiteral (const char* s) noexcept
    {
        const auto n = std::strlen (s);
        if ((std::size_t) (end - p) < n || std::memcmp (p, s, n) != 0)
            return false;
        p += n;
        return true;
    }

    /** Optional "<?xml ...?>" at the very start: its text may hold neither markup nor a second "?". */
    bool declaration() noexcept
    {
        // A failed skipLiteral leaves p where it was, so a document without a declaration goes on
        // from its first byte. Any other "<?" processing instruction fails the "xml" test.
        if (! skipLiteral ("<?"))
            return true;
        if (! skipLiteral ("xml") || atEnd() || ! isBlank (*p))
            return false;
        // Stops at the first '?', so a '?' inside the declaration's text leaves no "?>" to match
        // and is refused.
        while (p < end && *p != '?')
        {
            if (*p == '<' || *p == '>')
                return false;
            ++p;
        }
        return skipLiteral ("?>");
    }

    bool name (const unsigned char*& start, std::size_t& length) noexcept
    {
        start = p;
        if (atEnd() || ! isNameStart (*p))
            return false;
        while (p < end && isNameChar (*p))
            ++p;
        length = (std::size_t) (p - start);
        // Names are ASCII only, and a name longer than maxNameLength is refused rather than cut.
        return length <= (std::size_t) maxNameLength;
    }

    /** "&amp;" and its kin, or a numeric reference to a character XML allows. */
    bool entity() noexcept
    {
        ++p; // '&'
        for (const char* named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (skipLiteral (named))
                return true;
        if (! skipLiteral ("#"))
            return false;
        const bool hex = skipLiteral ("x");
        std::uint32_t value = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p, ++digits)
        {
            const unsigned char c = *p;
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            // This check runs before the digit is added, so at most eight digits are taken. Eight
            // hex digits still fit the 32-bit value, so no input can overflow it.
            if (digits >= 8)
                return false;
            value = value * (hex ? 16u : 10u) + (std::uint32_t) d;
        }
        // For example "&#x41;" gives 65 and passes, while "&#;" (no digits) and "&#0;" are
        // refused.
        if (digits == 0 || ! skipLiteral (";"))
            return false;
        // The framework's writer escapes control characters (a sample file named with one, say)
        // as numeric references, so those come back in our own saves; only NUL has no place.
        return value != 0 && value <= 0x10FFFF && ! (value >= 0xD800 && value <= 0xDFFF) && value != 0xFFFE
            && value != 0xFFFF;
    }

    bool attributeValue() noexcept
    {
        if (atEnd() || (*p != '"' && *p != '\''))
            return false;
        const unsigned char quote = *p++;
        while (p < end && *p != quote)
        {
            // A raw '>' may stand inside the value, but '<' may not, and every '&' must begin a
            // well-formed entity.
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (! entity())
                    return false;
                continue;
            }
            ++p;
        }
        return skipLiteral (quote == '"' ? "\"" : "'");
    }

    bool element (int depth) noexcept
    {
        if (depth > maxDepth || ++elements > maxElements || ! skipLiteral ("<"))
            return false;

        const unsigned char* tag;
        std::size_t tagLength;
        if (! name (tag, tagLength))
            return false;

        const unsigned char* names[maxAttributesPerElement];
        std::size_t lengths[maxAttributesPerElement];
        int numAttributes = 0;

        for (;;)
        {
            // Records whether blanks came before this point, because an attribute must follow a
            // blank: <a x="1"y="2"> is refused at y.
            const bool blank = p < end && isBlank (*p);
            skipBlanks();
            if (skipLiteral ("/>"))
                return true;
            if (skipLiteral (">"))
                break;
            if (! blank || numAttributes == maxAttributesPerElement)
                return false;

            const unsigned char* attribute;
            std::size_t length;
            if (! name (attribute, length))
                return false;
            // Duplicate attribute names are refused by comparing bytes. The stored pointers point
            // into the scanned text, so nothing is copied.
            for (int k = 0; k < numAttributes; ++k)
                if (lengths[k] == length && std::memcmp (names[k], attribute, length) == 0)
                    return false;
            names[numAttributes] = attribute;
            lengths[numAttributes++] = length;

            skipBlanks();
            if (! skipLiteral ("="))
                return false;
            skipBlanks();
            if (! attributeValue())
                return false;
        }

        // Content: only child elements and blanks, then the matching end tag.
        for (;;)
        {
            skipBlanks();
            if (skipLiteral ("</"))
            {
                // The end tag must repeat the start name and not extend it. For tag "ab", "</ab >"
                // passes but "</abc>" fails on the extra name character.
                if ((std::size_t) (end - p) < tagLength || std::memcmp (p, tag, tagLength) != 0)
                    return false;
                p += tagLength;
                if (p < end && isNameChar (*p))
                    return false;
                skipBlanks();
                return skipLiteral (">");
            }
            // Only a child element may come next. Text fails the '<' test, and a comment, CDATA or
            // DOCTYPE fails in name() on '!'.
            if (! next ('<') || ! element (depth + 1))
                return false;
        }
    }
};
} // namespace

bool isAcceptableXml (const char* text, std::size_t size) noexcept
{
    if (text == nullptr || size == 0 || std::memchr (text, 0, size) != nullptr || ! utf8::isValid (text, size))
        return false;
    return Scanner (text, size).document();
}

bool isAcceptableBlob (const void* data, std::size_t size) noexcept
{
    constexpr std::size_t headerBytes = 8;
    if (data == nullptr || size <= headerBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto word = [bytes] (std::size_t at) {
        return (std::uint32_t) bytes[at] | ((std::uint32_t) bytes[at + 1] << 8) | ((std::uint32_t) bytes[at + 2] << 16)
             | ((std::uint32_t) bytes[at + 3] << 24);
    };
    if (word (0) != blobMagic)
        return false;
    const std::size_t length = word (4);
    // The comparison is written as size minus header, which cannot underflow after the check
    // above, so a huge declared length cannot wrap.
    if (length > size - headerBytes)
        return false;
    const auto* text = reinterpret_cast<const char*> (bytes + headerBytes);
    // The framework reads up to the declared length or the first zero, whichever comes first.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, length));
    // With a declared length of 10 and a zero at byte 4, only those 4 bytes are scanned. A
    // declared length of 0 gives an empty text, which isAcceptableXml refuses.
    return isAcceptableXml (text, zero != nullptr ? (std::size_t) (zero - text) : length);
}
} // namespace StateGuard
