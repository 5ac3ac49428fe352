/*
 * Converts the slicer's 16 step codes between preset rows, a 48-bit packed word and 16-digit text,
 * and names each code. Packing gives each step three bits, and parsing falls back to the first
 * preset on any malformed text.
 */
#include "state/ChopPattern.h"

namespace
{
const char* const presetRows[ChopPattern::numPresets] = {
    "0013114300131422",
    "0134310303143123",
    "1132034211320122",
    "0304134301431442",
    "5563564357636742",
    "5374636257346672",
};
} // namespace

const char* ChopPattern::codeLabel (int code) noexcept
{
    static const char* const labels[] = { "RAW", "COLOR", "TAIL", "REST", "GHOST", "A / PUNCH", "B / GLASS", "C / TEAR" };
    // The mask maps any int into 0 .. 7, so 9 reads COLOR and -1 reads C / TEAR.
    return labels[code & 7];
}

bool ChopPattern::isFullHit (int code) noexcept
{
    return code == raw || code == color || code == punch || code == glass || code == tear;
}

ChopPattern::Codes ChopPattern::preset (int index) noexcept
{
    const char* row = presetRows[juce::jlimit (0, numPresets - 1, index)];
    Codes codes {};
    for (int i = 0; i < numSteps; ++i)
        codes[(size_t) i] = row[i] - '0';
    return codes;
}

std::uint64_t ChopPattern::pack (const Codes& codes) noexcept
{
    std::uint64_t packed = 0;
    for (int i = 0; i < numSteps; ++i)
        packed |= (std::uint64_t) (codes[(size_t) i] & 7) << (3 * i);
    return packed;
}

ChopPattern::Codes ChopPattern::unpack (std::uint64_t packed) noexcept
{
    Codes codes {};
    for (int i = 0; i < numSteps; ++i)
        codes[(size_t) i] = (int) ((packed >> (3 * i)) & 7u);
    return codes;
}

juce::String ChopPattern::toText (std::uint64_t packed)
{
    juce::String text;
    for (auto code : unpack (packed))
        text << juce::String (code);
    return text;
}

std::uint64_t ChopPattern::parseText (const juce::String& text)
{
    if (text.length() != numSteps)
        return pack (preset (0));

    Codes codes {};
    for (int i = 0; i < numSteps; ++i)
    {
        // Cast to unsigned, a character below '0' wraps to a huge value, so one test rejects both
        // sides of 0 .. 7, '8' and '9' included.
        const auto digit = (unsigned) (text[i] - '0');
        if (digit > 7u)
            return pack (preset (0));
        codes[(size_t) i] = (int) digit;
    }
    return pack (codes);
}
