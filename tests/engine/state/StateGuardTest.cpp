/*
 * Tests StateGuard's checks on saved plugin state. isAcceptableXml must accept the markup that
 * well-formed writers produce and refuse all other markup, including markup that breaks the depth,
 * element, attribute or name limits. isAcceptableBlob checks the framed binary form that the
 * processor's getStateInformation writes. The last tests save real processor states, including
 * ones the test has altered, and check that each passes the guard and that it loads and saves
 * again to the same bytes.
 */
#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "state/StateGuard.h"

#include <string>

namespace
{
// The explicit size is passed so that bytes after an embedded zero, as in the "zero byte inside"
// case, still reach the guard.
bool accepts (const std::string& xml) { return StateGuard::isAcceptableXml (xml.data(), xml.size()); }

// Builds the inputs that sit at or just past a limit. For example, repeated ("<a>", 3) gives
// "<a><a><a>", and n <= 0 gives an empty string.
std::string repeated (const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Reads the blob's frame: a four-byte little-endian text length at offset 4, then the text
// starting at offset 8. The blob must hold at least 8 + length bytes.
std::string textOfBlob (const juce::MemoryBlock& blob)
{
    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (blob.getData(), 4));
    return std::string (static_cast<const char*> (blob.getData()) + 8, length);
}
} // namespace

TEST (StateGuard, AcceptsWhatWellFormedWritersProduce)
{
    const char* const cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <K a=\"1\" b=\"x y\"><P id=\"c\" value=\"0.5\"/></K>",
        "<K/>",
        "<K a='single' b=\"&amp;&lt;&gt;&quot;&apos;&#38;&#x2603;&#10;\"/>",
        "\n<K>\n  <P id=\"c\"\n     value=\"1\" />\n  <G><C lane=\"0\"/></G>\n</K>\n",
        "<K name=\"caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8E\xB5\"/>",
        "<K a=\"&gt; is fine raw: >\"/>",
        "<K name=\"bell&#7;unit&#31;sep&#x1d;\"/>",  // control characters as the writer escapes them
    };
    for (const char* xml : cases)
        EXPECT_TRUE (accepts (xml)) << xml;

    // Nests exactly maxDepth elements, so the depth limit is inclusive. One more level is refused
    // in the "too deep" case.
    const std::string deepest = repeated ("<a>", StateGuard::maxDepth) + repeated ("</a>", StateGuard::maxDepth);
    EXPECT_TRUE (accepts (deepest));
    // The root plus maxElements - 1 children makes exactly maxElements elements, so the root
    // counts toward the limit. "too many elements" adds one child and is refused.
    const std::string widest = "<K>" + repeated ("<P/>", StateGuard::maxElements - 1) + "</K>";
    EXPECT_TRUE (accepts (widest));
}

TEST (StateGuard, RefusesEverythingElse)
{
    // Each case changes one thing from accepted input, so that one thing must be what the guard
    // refuses. The name is printed when a case wrongly passes.
    const struct { const char* name; std::string xml; } cases[] = {
        { "empty", "" },
        { "blanks only", "  \n" },
        { "text only", "hello" },
        { "instruction then text inside an element", "<K><?a?>x</K>" },
        { "instruction inside an element", "<K><?pi data?></K>" },
        { "instruction before the root", "<?pi?><K/>" },
        { "instruction after the root", "<K/><?pi?>" },
        { "two declarations", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><K/>" },
        { "declaration not at the start", " <?xml version=\"1.0\"?><K/>" },
        { "unterminated declaration", "<?xml version=\"1.0\"<K/>" },
        { "doctype", "<!DOCTYPE K [<!ENTITY e \"x\">]><K/>" },
        { "comment", "<K><!-- c --></K>" },
        { "cdata", "<K><![CDATA[x]]></K>" },
        { "text content", "<K>x</K>" },
        { "unterminated attribute", "<K a=\"\xBB\xA6" },
        { "unterminated attribute, valid text", "<K a=\"abc/>" },
        { "unquoted attribute", "<K a=1/>" },
        { "attribute without blank", "<K a=\"1\"b=\"2\"/>" },
        { "duplicate attribute", "<K a=\"1\" a=\"2\"/>" },
        { "markup in a value", "<K a=\"<\"/>" },
        { "unknown entity", "<K a=\"&nbsp;\"/>" },
        { "bare ampersand", "<K a=\"a & b\"/>" },
        { "entity of NUL", "<K a=\"&#0;\"/>" },
        { "entity beyond unicode", "<K a=\"&#x110000;\"/>" },
        { "entity of a surrogate", "<K a=\"&#xD800;\"/>" },
        { "endless entity digits", "<K a=\"&#0000000000000065;\"/>" },
        { "mismatched end tag", "<K><P></Q></K>" },
        { "end tag with a longer name", "<K></KK>" },
        { "unclosed root", "<K><P/>" },
        { "two roots", "<K/><K/>" },
        { "zero byte inside", std::string ("<K a=\"x\0\"/>", 11) },
        { "name starting with a digit", "<1K/>" },
        { "non-ascii tag name", "<K\xC3\xA9/>" },
        { "lone continuation byte", "<K a=\"0,\xAC\"/>" },
        { "truncated sequence", "<K a=\"\xE2\x98\"/>" },
        { "lead byte before the quote", "<K a=\"\xCA\"/>" },
        { "overlong zero", "<K a=\"\xC0\x80\"/>" },
        { "overlong slash", "<K a=\"\xE0\x80\xAF\"/>" },
        { "encoded surrogate", "<K a=\"\xED\xA0\x80\"/>" },
        { "beyond U+10FFFF", "<K a=\"\xF4\x90\x80\x80\"/>" },
        { "five-byte form", "<K a=\"\xF8\x88\x80\x80\x80\"/>" },
        { "invalid byte in text between tags", "<K>\xFF</K>" },
        { "too deep", repeated ("<a>", StateGuard::maxDepth + 1) + repeated ("</a>", StateGuard::maxDepth + 1) },
        { "1000 levels", repeated ("<a>", 1000) + repeated ("</a>", 1000) },
        { "too many elements", "<K>" + repeated ("<P/>", StateGuard::maxElements) + "</K>" },
        { "150,000 elements", "<K>" + repeated ("<PARAM id=\"colour\" value=\"0.1\"/>", 150000) + "</K>" },
        { "too many attributes", "<K" + [] { std::string s; for (int i = 0; i <= StateGuard::maxAttributesPerElement; ++i) s += " a" + std::to_string (i) + "=\"1\""; return s; }() + "/>" },
        { "overlong name", "<" + std::string ((size_t) StateGuard::maxNameLength + 1, 'K') + "/>" },
    };
    for (const auto& tc : cases)
        EXPECT_FALSE (accepts (tc.xml)) << tc.name;
    // A null pointer is refused even when it comes with a nonzero size.
    EXPECT_FALSE (StateGuard::isAcceptableXml (nullptr, 4));
}

TEST (StateGuard, EveryBlobOfOurOwnPasses)
{
    // The program loop runs on a single processor, so each iteration saves whatever state
    // setCurrentProgram and the two field writes leave.
    KorvelQuenraProcessor p;
    for (int program = 0; program < p.getNumPrograms(); ++program)
    {
        p.setCurrentProgram (program);
        // These values are written into the state before it is saved, so each blob carries them as
        // well as the program's own values.
        p.cutDetails[3] = 0xfffff;
        p.cutLocks = 9;
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        EXPECT_TRUE (StateGuard::isAcceptableBlob (blob.getData(), blob.getSize())) << program;

        // The same text, pretty-printed as older writers did, passes too.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        // toString re-serialises the parsed tree with its own layout, which differs from the
        // blob's text but must still be accepted.
        const auto pretty = xml->toString().toStdString();
        EXPECT_TRUE (accepts (pretty)) << program;
        // The saved text must contain an XML declaration, so the single-declaration rule is
        // exercised on real output.
        EXPECT_NE (textOfBlob (blob).find ("<?xml"), std::string::npos);
    }
}

TEST (StateGuard, BlobFraming)
{
    KorvelQuenraProcessor p;
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    const auto* data = blob.getData();
    EXPECT_TRUE (StateGuard::isAcceptableBlob (data, blob.getSize()));
    // Eight bytes hold only the header and no text, so the blob is refused.
    EXPECT_FALSE (StateGuard::isAcceptableBlob (data, 8));
    // Halving the size leaves the length field claiming more bytes than are present.
    EXPECT_FALSE (StateGuard::isAcceptableBlob (data, blob.getSize() / 2)) << "declared length beyond the data";
    EXPECT_FALSE (StateGuard::isAcceptableBlob (nullptr, 100));

    juce::MemoryBlock wrongMagic = blob;
    // Flipping one bit of the first header byte must be enough for the blob to be refused.
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;
    EXPECT_FALSE (StateGuard::isAcceptableBlob (wrongMagic.getData(), wrongMagic.getSize()));

    // The framework stops at the first zero byte: text after it is never parsed, so it does not count.
    juce::MemoryBlock padded = blob;
    const char junk[] = "\xFF<?x?>";
    padded.append (junk, sizeof (junk));
    // Rewrites the length field, the second uint32, so that the declared text covers the writer's
    // own bytes plus the appended junk and its terminator.
    static_cast<juce::uint32*> (padded.getData())[1] = (juce::uint32) (padded.getSize() - 8);
    EXPECT_TRUE (StateGuard::isAcceptableBlob (padded.getData(), padded.getSize()));
}

TEST (StateGuard, OwnSavesOfControlCharactersPass)
{
    // A loaded state may carry control characters (an unknown child's id, a sample file's name);
    // the framework's writer escapes them as numeric references, and that save must load again.
    KorvelQuenraProcessor p;
    juce::MemoryBlock start;
    p.getStateInformation (start);
    auto xml = juce::AudioProcessor::getXmlFromBinary (start.getData(), (int) start.getSize());
    ASSERT_NE (xml, nullptr);
    // Adds a child whose id contains the control character 0x1d, which the framework's writer has
    // to escape.
    auto* odd = xml->createNewChildElement ("PARAM");
    odd->setAttribute ("id", juce::String ("gestur") + juce::String::charToString ((juce::juce_wchar) 0x1d) + "Play");
    odd->setAttribute ("value", 1.0);
    juce::MemoryBlock crafted;
    juce::AudioProcessor::copyXmlToBinary (*xml, crafted);
    ASSERT_TRUE (StateGuard::isAcceptableBlob (crafted.getData(), crafted.getSize()));

    // Loading the crafted state and saving it again must still give a blob the guard accepts.
    p.setStateInformation (crafted.getData(), (int) crafted.getSize());
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    ASSERT_TRUE (StateGuard::isAcceptableBlob (saved.getData(), saved.getSize()));
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    p.getStateInformation (again);
    // A second load-then-save must reproduce the first save byte for byte, showing that the
    // escaped control character is stable across round trips.
    EXPECT_EQ (again, saved);
}
