#pragma once

#include <juce_core/juce_core.h>
#include <string>

/** A fresh folder under the system temp folder, removed with everything in it. */
struct TemporaryFolder
{
    TemporaryFolder()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("korvel-presets-" + juce::Uuid().toString()))
    {
        dir.createDirectory();
    }
    ~TemporaryFolder() { dir.deleteRecursively(); }

    juce::File dir;
};

/** The bytes of a preset file: "KQP1", the raw name bytes, a 0 and the state. */
inline juce::MemoryBlock presetBytes (const std::string& nameBytes, const juce::MemoryBlock& state = juce::MemoryBlock ("s", 1))
{
    juce::MemoryBlock bytes ("KQP1", 4);
    bytes.append (nameBytes.data(), nameBytes.size());
    bytes.append ("", 1);
    bytes.append (state.getData(), state.getSize());
    return bytes;
}

inline void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
