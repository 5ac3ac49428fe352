#include "state/PluginState.h"
#include "state/Utf8.h"
#include "state/StateGuard.h"
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace PluginState
{
namespace Keys
{
const juce::Identifier program ("program"), schema ("schema"), mutationScope ("mutationScope"),
    sampleBlob ("sampleBlob"), sampleName ("sampleName"), colorWavetable ("colorWavetable"), uiScale ("uiScale"),
    uiPage ("uiPage"), uiSpace ("uiSpace"), uiChop ("uiChop"), chopPattern ("chopPattern"), cutDetails ("cutDetails"),
    cutLocks ("cutLocks"), spaceSample ("spaceSample"), spaceSampleName ("spaceSampleName"), parameter ("PARAM"),
    id ("id"), value ("value"), gestures ("GESTURES");
} // namespace Keys

namespace
{
const juce::Identifier* const ownKeys[] = {
    &Keys::program, &Keys::schema, &Keys::mutationScope, &Keys::sampleBlob, &Keys::sampleName,
    &Keys::colorWavetable, &Keys::uiScale, &Keys::uiPage, &Keys::uiSpace, &Keys::uiChop,
    &Keys::chopPattern, &Keys::cutDetails, &Keys::cutLocks, &Keys::spaceSample, &Keys::spaceSampleName
};

/** The text of a stored value up to its first byte outside ASCII. Numbers and flags are read
    from this alone: the framework's whitespace and digit scanners step over a malformed
    multi-byte sequence by its lead byte, which can run past the end of the text. */
juce::String asciiText (const juce::var& value)
{
    const auto text = value.toString();
    const char* raw = text.toRawUTF8();
    size_t n = 0;
    while (raw[n] != 0 && (unsigned char) raw[n] < 0x80)
        ++n;
    return raw[n] == 0 ? text : juce::String (raw, n);
}

/** A number from a stored property: absent gives nothing; text that is not a number reads as 0,
    as the framework's conversions do; may be non-finite. */
std::optional<double> numberOf (const juce::ValueTree& tree, const juce::Identifier& key)
{
    if (! tree.hasProperty (key))
        return std::nullopt;
    return asciiText (tree[key]).trim().getDoubleValue();
}

/** The leading decimal integer of a text, as the framework reads an int from text (blanks, a
    sign, digits; anything else ends it, no digits give 0), but saturating instead of wrapping. */
std::int64_t leadingInteger (juce::String::CharPointerType t) noexcept
{
    constexpr std::uint64_t limit = (std::uint64_t) std::numeric_limits<std::int64_t>::max();
    t = t.findEndOfWhitespace();
    const bool negative = *t == '-';
    if (negative)
        ++t;
    std::uint64_t v = 0;
    while (t.isDigit())
    {
        const auto digit = (std::uint64_t) (t.getAndAdvance() - '0');
        v = v > (limit - digit) / 10u ? limit : v * 10u + digit;
    }
    return negative ? -(std::int64_t) v : (std::int64_t) v;
}

/** An int property: absent gives fallback, everything else is read as the framework reads an
    int and clamped (so nothing can overflow). */
int clampedInt (const juce::ValueTree& tree, const juce::Identifier& key, int fallback, int lo, int hi)
{
    if (! tree.hasProperty (key))
        return fallback;
    return (int) juce::jlimit ((std::int64_t) lo, (std::int64_t) hi,
                               leadingInteger (asciiText (tree[key]).getCharPointer()));
}

/** A bool property as the framework reads one: "true", "yes" or a non-zero integer. */
bool boolOf (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    if (! tree.hasProperty (key))
        return fallback;
    const auto text = asciiText (tree[key]);
    const auto trimmed = text.trim();
    return leadingInteger (text.getCharPointer()) != 0 || trimmed.equalsIgnoreCase ("true")
        || trimmed.equalsIgnoreCase ("yes");
}

/** The leading decimal integer of a text, wrapped to 32 bits like a two's complement int: a mask
    applied to it then keeps the same bits a plain integer reading would. */
int wrappedInt (juce::String::CharPointerType t) noexcept
{
    while (t.isWhitespace())
        ++t;
    const bool negative = *t == '-';
    if (negative)
        ++t;
    std::uint32_t v = 0;
    while (t.isDigit())
        v = v * 10u + (std::uint32_t) (t.getAndAdvance() - '0');
    if (negative)
        v = 0u - v;
    return (int) (std::int32_t) v;
}

juce::ValueTree cleanParameter (const juce::RangedAudioParameter& parameter, double value)
{
    juce::ValueTree child (Keys::parameter);
    child.setProperty (Keys::id, parameter.paramID, nullptr);
    child.setProperty (Keys::value, (double) sanitisedValue (parameter, value), nullptr);
    return child;
}

bool isValidText (const juce::var& value)
{
    if (! value.isString())
        return true;
    // The stored bytes, counted as bytes: the framework's own count decodes them.
    const auto text = value.toString();
    const char* raw = text.toRawUTF8();
    return utf8::isValid (raw, std::strlen (raw));
}

/** A child kept as it was loaded only when every text in it is valid UTF-8. Ids are matched byte
    for byte here but the framework decodes them leniently when it binds parameters and writes
    them out, so a malformed id could pass as unknown here and turn into a second child of a
    real parameter in the next save. */
bool isCleanTree (const juce::ValueTree& tree)
{
    if (! isValidText (tree.getType().toString()))
        return false;
    for (int k = 0; k < tree.getNumProperties(); ++k)
        if (const auto key = tree.getPropertyName (k); ! isValidText (key.toString()) || ! isValidText (tree[key]))
            return false;
    for (const auto& child : tree)
        if (! isCleanTree (child))
            return false;
    return true;
}

bool isOwnKey (const juce::Identifier& key)
{
    for (const auto* k : ownKeys)
        if (*k == key)
            return true;
    return false;
}
} // namespace

float legacyDefault (int index) noexcept
{
    if (index < firstLegacyParameter || index >= ParameterSet::count)
        return std::numeric_limits<float>::quiet_NaN();
    // A blob without one of these parameters sounds as its default, except "life", which such
    // blobs never set.
    return index == ParameterSet::life ? 0.0f : ParameterSet::defaultValue (index);
}

float sanitisedValue (const juce::RangedAudioParameter& parameter, double value) noexcept
{
    if (! std::isfinite (value))
        return parameter.convertFrom0to1 (parameter.getDefaultValue());
    const auto& range = parameter.getNormalisableRange();
    const auto clamped = (float) juce::jlimit ((double) range.start, (double) range.end, value);
    // The value the parameter itself holds after being set to it, so the tree and the parameter agree.
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (clamped));
}

void writeProperties (juce::ValueTree& state, const Values& v, const Material& m)
{
    for (const auto* key : ownKeys)
        state.removeProperty (*key, nullptr);

    state.setProperty (Keys::program, v.program, nullptr);
    state.setProperty (Keys::schema, schemaVersion, nullptr);
    state.setProperty (Keys::mutationScope, v.mutationScope, nullptr);
    state.setProperty (Keys::sampleBlob, m.colour.wavText, nullptr);
    state.setProperty (Keys::sampleName, m.colour.name, nullptr);
    state.setProperty (Keys::colorWavetable, m.wavetable, nullptr);
    state.setProperty (Keys::uiScale, (double) v.uiScale, nullptr);
    state.setProperty (Keys::uiPage, v.uiPage, nullptr);
    state.setProperty (Keys::uiSpace, v.uiSpace, nullptr);
    state.setProperty (Keys::uiChop, v.uiChop, nullptr);
    state.setProperty (Keys::chopPattern, ChopPattern::toText (v.chopPattern), nullptr);
    state.setProperty (Keys::cutDetails, detailsText (v.cutDetails), nullptr);
    state.setProperty (Keys::cutLocks, v.cutLocks, nullptr);
    state.setProperty (Keys::spaceSample, m.ambience.wavText, nullptr);
    state.setProperty (Keys::spaceSampleName, m.ambience.name, nullptr);
}

void writeBlob (const juce::ValueTree& state, juce::MemoryBlock& destination)
{
    destination.reset();
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

juce::ValueTree readBlob (const void* data, int sizeInBytes, const juce::Identifier& stateType)
{
    // Also refuses a blob cut short, which would otherwise parse as whatever survived of it.
    if (sizeInBytes <= 0 || ! StateGuard::isAcceptableBlob (data, (size_t) sizeInBytes))
        return {};

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    // The type is compared exactly: a tree of another case would become the parameter tree's
    // type and be written back by every later save.
    if (xml == nullptr || xml->getTagName() != stateType.toString())
        return {};
    return juce::ValueTree::fromXml (*xml);
}

juce::ValueTree sanitisedState (const juce::ValueTree& loaded, juce::AudioProcessorValueTreeState& parameters)
{
    const auto parameterIndexOf = [] (const juce::ValueTree& child) {
        if (child.hasType (Keys::gestures) || ! child.hasProperty (Keys::id))
            return -1;
        return ParameterSet::indexOf (child[Keys::id].toString());
    };

    // The framework binds each parameter to the last child carrying its id.
    int binding[ParameterSet::count];
    std::fill (std::begin (binding), std::end (binding), -1);
    for (int c = 0; c < loaded.getNumChildren(); ++c)
        if (const int i = parameterIndexOf (loaded.getChild (c)); i >= 0)
            binding[i] = c;

    juce::ValueTree out (loaded.getType());
    for (int k = 0; k < loaded.getNumProperties(); ++k)
    {
        const auto key = loaded.getPropertyName (k);
        if (! isOwnKey (key) && isValidText (key.toString()) && isValidText (loaded[key]))
            out.setProperty (key, loaded[key], nullptr);
    }

    for (int c = 0; c < loaded.getNumChildren(); ++c)
    {
        const auto child = loaded.getChild (c);
        if (child.hasType (Keys::gestures))
            continue;

        const int i = parameterIndexOf (child);
        if (i < 0)
        {
            if (isCleanTree (child))
                out.appendChild (child.createCopy(), nullptr);
            continue;
        }
        if (binding[i] != c)
            continue;

        auto* prm = parameters.getParameter (ParameterSet::id (i));
        if (prm == nullptr)
            continue;
        // Without a value the framework would load the default.
        const auto v = numberOf (child, Keys::value);
        out.appendChild (cleanParameter (*prm, v ? *v : (double) prm->convertFrom0to1 (prm->getDefaultValue())), nullptr);
    }

    for (int i = 0; i < ParameterSet::count; ++i)
    {
        if (binding[i] >= 0)
            continue;
        if (auto* prm = parameters.getParameter (ParameterSet::id (i)))
        {
            // A later parameter missing from the blob takes what the blob sounded like; the oldest
            // ones, which every blob holds, take their defaults, as the parameter tree gives them.
            const double v = i >= firstLegacyParameter ? (double) legacyDefault (i)
                                                       : (double) prm->convertFrom0to1 (prm->getDefaultValue());
            out.appendChild (cleanParameter (*prm, v), nullptr);
        }
    }
    return out;
}

Values readValues (const juce::ValueTree& loaded, const juce::ValueTree& sanitised)
{
    Values v;
    v.program = clampedInt (loaded, Keys::program, 0, 0, numProgramsStored - 1);
    v.mutationScope = clampedInt (loaded, Keys::mutationScope, 0, 0, 2);

    const auto scale = numberOf (loaded, Keys::uiScale);
    v.uiScale = (scale && std::isfinite (*scale)) ? (float) juce::jlimit (0.7, 1.3, *scale) : defaultUiScale;

    v.uiPage = clampedInt (loaded, Keys::uiPage, 0, 0, 1);

    bool spaceOn = false;
    const auto spaceChild = sanitised.getChildWithProperty (Keys::id, ParameterSet::id (ParameterSet::spaceMode));
    if (const auto s = numberOf (spaceChild, Keys::value))
        spaceOn = *s > 0.5;
    v.uiSpace = boolOf (loaded, Keys::uiSpace, spaceOn);
    v.uiChop = boolOf (loaded, Keys::uiChop, false);

    v.chopPattern = ChopPattern::parseText (asciiText (loaded[Keys::chopPattern]));
    v.cutDetails = parseDetails (loaded[Keys::cutDetails].toString());
    v.cutLocks = loaded.hasProperty (Keys::cutLocks)
                     ? (wrappedInt (asciiText (loaded[Keys::cutLocks]).getCharPointer()) & ChopStepDetail::lockBits)
                     : 0;
    return v;
}

Material readMaterial (const juce::ValueTree& loaded)
{
    Material m;
    m.colour.wavText = loaded[Keys::sampleBlob].toString();
    m.colour.name = loaded[Keys::sampleName].toString();
    m.ambience.wavText = loaded[Keys::spaceSample].toString();
    m.ambience.name = loaded[Keys::spaceSampleName].toString();
    m.wavetable = loaded[Keys::colorWavetable].toString();
    return m;
}

juce::String detailsText (const std::array<int, ChopPattern::numSteps>& details)
{
    juce::StringArray words;
    for (const int d : details)
        words.add (juce::String (d));
    return words.joinIntoString (",");
}

std::array<int, ChopPattern::numSteps> parseDetails (const juce::String& text)
{
    // Our own reader over the bytes, so nothing here depends on how the framework decodes
    // malformed text: the first 160 characters, split at commas; a word is an optional sign and
    // digits, read as the framework reads an int and wrapped to 32 bits; a word holding anything
    // else, or an empty one, reads 0.
    std::array<int, ChopPattern::numSteps> out {};
    const auto* s = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    size_t step = 0;
    std::uint32_t value = 0;
    bool negative = false, valid = true, signAllowed = true;
    const auto finishWord = [&] {
        if (step < out.size())
            out[step] = valid ? (int) (std::int32_t) (negative ? 0u - value : value) & ChopStepDetail::storedBits : 0;
        ++step;
        value = 0;
        negative = false;
        valid = signAllowed = true;
    };

    int characters = 0;
    for (; *s != 0 && step < out.size(); ++s)
    {
        // Continuation bytes belong to the character before them.
        if ((*s & 0xC0) != 0x80 && ++characters > maxDetailsChars)
            break;
        const unsigned char c = *s;
        if (c == ',')
            finishWord();
        else if (c >= '0' && c <= '9')
        {
            value = value * 10u + (std::uint32_t) (c - '0');
            signAllowed = false;
        }
        else if ((c == '-' || c == '+') && signAllowed)
        {
            negative = c == '-';
            signAllowed = false;
        }
        else
            valid = false;
    }
    finishWord();
    return out;
}
} // namespace PluginState
