/*
 * Round-trips blocks through the framework's own base64 text and checks that crafted or malformed
 * text is refused, for both the framework's size-prefixed form and the standard padded form. Each
 * refused decode must leave its output block empty, so a failure never hands back partial data.
 * The size limit passed to each call is checked separately from the text's shape.
 */
#include <gtest/gtest.h>
#include "state/StrictBase64.h"

TEST (StrictBase64, RoundTripsWhatTheFrameworkWrites)
{
    // Sizes 0 to 3 cover the empty block and every partial final group; 1024 and 4099 cover long
    // runs.
    for (size_t size : { (size_t) 0, (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 1024, (size_t) 4099 })
    {
        juce::MemoryBlock block (size);
        for (size_t i = 0; i < size; ++i)
            block[i] = (char) (i * 37 + 11);
        const auto text = block.toBase64Encoding();
        juce::MemoryBlock back;
        // The limit of one mebibyte is above every size here, so only the text's shape can fail
        // the decode.
        ASSERT_TRUE (strictBase64::decode (text, 1 << 20, back)) << size;
        EXPECT_EQ (back, block);
    }
    EXPECT_EQ (strictBase64::encodedLength (1024), 1366u);
}

TEST (StrictBase64, RefusesCraftedText)
{
    juce::MemoryBlock four (4, true);
    const auto good = four.toBase64Encoding();  // "4.AAAAAA"
    ASSERT_TRUE (strictBase64::isValid (good, 100));

    for (const char* bad : { "", ".", "4", "4AAAAAA", ".AAAAAA", "4.AAAAA", "4.AAAAAAA", "4.AAA AAA",
                             "4.AAAAA=", "-4.AAAAAA", "4294967295.A", "2000000000.A", "0000000004.AAAAAA",
                             "4.AAAAAA\n" })
    {
        juce::MemoryBlock out;
        EXPECT_FALSE (strictBase64::decode (bad, 100, out)) << "'" << bad << "'";
        // A refused decode writes nothing.
        EXPECT_EQ (out.getSize(), 0u);
    }
    // The text itself is well formed; only its four bytes exceed the limit of three.
    EXPECT_FALSE (strictBase64::isValid (good, 3)) << "size limit";
}

TEST (StrictBase64, StandardFormChecksBeforeDecoding)
{
    // Sizes 1, 2 and 3 end with two, one and no padding characters.
    for (size_t size : { (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 4096 })
    {
        juce::MemoryBlock block (size);
        for (size_t i = 0; i < size; ++i)
            block[i] = (char) (i * 13 + 5);
        juce::MemoryBlock back;
        // A limit of 4096 passes a block of exactly 4096 bytes, so the limit is inclusive.
        ASSERT_TRUE (strictBase64::decodeStandard (juce::Base64::toBase64 (block.getData(), size), 4096, back)) << size;
        EXPECT_EQ (back, block);
    }
    for (const char* bad : { "", "A", "AAA", "AA=A", "=AAA", "AAAA====", "AA A", "AAA.", "4.AAAAAA", "A===" })
    {
        juce::MemoryBlock out;
        EXPECT_FALSE (strictBase64::decodeStandard (bad, 100, out)) << "'" << bad << "'";
        EXPECT_EQ (out.getSize(), 0u);
    }
    // Eight characters decode to six bytes, over the limit of five.
    EXPECT_FALSE (strictBase64::isValidStandard ("AAAAAAAA", 5)) << "size limit";
    // Padding drops the decoded size to exactly five, so it passes.
    EXPECT_TRUE (strictBase64::isValidStandard ("AAAAAAA=", 5));
}
