#pragma once

#include <cstddef>

/** The check every saved state (host blob or preset file) passes before the framework's XML
    parser sees it. The parser is lenient with malformed UTF-8, can spin on some malformed
    constructs and is slow on huge trees, so only text of the shape our own writer produces gets
    through: valid UTF-8, at most one leading XML declaration, then one element tree of plain tags
    and quoted attributes with well-formed entities, no other processing instruction, DOCTYPE,
    comment, CDATA or text, and no more nesting, elements or attributes than the bounds below,
    which are many times what the writer produces (depth 3, under 100 elements, 16 attributes). */
namespace StateGuard
{
constexpr int maxDepth = 16;
constexpr int maxElements = 2048;
constexpr int maxAttributesPerElement = 64;
constexpr int maxNameLength = 256;

/** The XML text alone (size bytes, no terminator needed; a zero byte inside is refused). */
bool isAcceptableXml (const char* text, std::size_t size) noexcept;

/** A binary state blob as the framework writes it: magic, 32-bit little-endian text length,
    the text, a zero byte; the declared length must fit in the data and the text must pass
    isAcceptableXml. */
bool isAcceptableBlob (const void* data, std::size_t size) noexcept;
} // namespace StateGuard
