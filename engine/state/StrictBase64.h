#pragma once

#include <juce_core/juce_core.h>

/** The state stores binary data in the framework's "count.chars" base64 form. The framework's
    decoder trusts the count, so every stored value goes through this check first: 1 to 9 digits,
    a dot, exactly the character count that the size needs, and only alphabet characters. */
namespace strictBase64
{
/** Number of alphabet characters the framework writes for a block of this many bytes. */
size_t encodedLength (size_t numBytes) noexcept;

/** True when text is a well-formed encoding of at most maxBytes bytes. */
bool isValid (const juce::String& text, size_t maxBytes) noexcept;

/** Decodes text into out after the check; returns false (leaving out empty) when refused. */
bool decode (const juce::String& text, size_t maxBytes, juce::MemoryBlock& out);
/** The same guard for standard base64 (A-Z a-z 0-9 + /, '=' padding to a multiple of four). */
bool isValidStandard (const juce::String& text, size_t maxBytes) noexcept;
bool decodeStandard (const juce::String& text, size_t maxBytes, juce::MemoryBlock& out);
} // namespace strictBase64
