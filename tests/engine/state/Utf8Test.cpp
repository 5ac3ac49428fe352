/*
 * Checks the UTF-8 counter and validator against one table: each case gives the code points
 * expected, or -1 for bytes that must be refused, and both functions must agree on every case.
 */
#include <gtest/gtest.h>
#include "state/Utf8.h"
#include <string>

TEST (Utf8, CountsStrictTextAndRefusesEveryOtherForm)
{
    const struct
    {
        const char* what;
        // Held as std::string so the explicit length keeps an embedded zero byte.
        std::string bytes;
        std::int64_t expected;
    } cases[] = {
        { "empty", "", 0 },
        { "ASCII with a zero byte", std::string ("a\0b", 3), 3 },
        { "two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", 3 },
        { "the last code point", "\xF4\x8F\xBF\xBF", 1 },
        { "above U+10FFFF", "\xF4\x90\x80\x80", -1 },
        { "overlong slash", "\xC0\xAF", -1 },
        { "overlong three-byte", "\xE0\x80\xAF", -1 },
        { "surrogate", "\xED\xA0\x80", -1 },
        { "lone continuation", "a\x80", -1 },
        { "cut short at the end", "ab\xE2\x82", -1 },
        { "lead without its continuation", "\xC3" "a", -1 },
        { "five-byte lead", "\xF8\x88\x80\x80\x80", -1 },
    };
    for (const auto& c : cases)
    {
        // The length is passed explicitly, so a zero byte counts as a character, not an end.
        EXPECT_EQ (utf8::countCharacters (c.bytes.data(), c.bytes.size()), c.expected) << c.what;
        // The validator accepts exactly the inputs the counter counts.
        EXPECT_EQ (utf8::isValid (c.bytes.data(), c.bytes.size()), c.expected >= 0) << c.what;
    }
}
