#pragma once

#include <juce_core/juce_core.h>
#include <vector>

class KorvelQuenraProcessor;

/** Personal presets: one "*.kqpreset" file each in the per-user preset folder, holding the magic
    "KQP1", a 0-terminated UTF-8 name and the processor's state blob running to the end. */
namespace PresetFile
{
constexpr juce::int32 magic = 0x3150514B;  // "KQP1" little-endian
constexpr int maxNameChars = 64;
constexpr int maxNameBytes = maxNameChars * 4 + 1;  // 64 characters of up to four bytes, and the 0
constexpr juce::int64 maxFileBytes = 0x2000000;
constexpr int writeBufferBytes = 0x4000;
extern const char* const extension;  // ".kqpreset"
} // namespace PresetFile

struct PresetEntry
{
    juce::String name;
    juce::File file;
};

/** ~/.config/Korvel Audio/Korvel Quenra/Presets on Linux; shared by the plug-in and the player. */
juce::File defaultPresetFolder();

/** A new target in the folder named by a fresh uuid (never by the preset's name). */
juce::File newPresetFile (const juce::File& folder);

/** The usable presets directly in the folder, by name in natural order ignoring case, equal names
    by file name. Only regular files are opened, and only their magic and name are read. */
std::vector<PresetEntry> scanPresetFolder (const juce::File& folder);

/** Fills state with everything after the entry's name; false for an unreadable, oversized or
    malformed file or one holding nothing after its name. */
bool readPresetFile (const PresetEntry& entry, juce::MemoryBlock& state);

/** Writes name and state to target through "<target name>.part" beside it, renamed over the
    target when complete; on failure the target is as it was and no temporary remains. */
bool writePresetFile (const juce::File& target, const juce::String& name, const juce::MemoryBlock& state);

/** Applies a preset's state with the window scale kept; false, and nothing changed, when the
    processor cannot read the state. */
bool applyPresetState (KorvelQuenraProcessor& processor, const juce::MemoryBlock& state);
