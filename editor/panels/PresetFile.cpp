/*
 * Lists, reads and writes preset files laid out as a four-byte little-endian magic, a 0-terminated
 * UTF-8 name and a state blob running to the end. scanPresetFolder reads only the header of each
 * matching regular file and sorts the entries. readPresetFile reloads a listed entry whole and
 * returns the bytes after its name. writePresetFile writes the same layout to a temporary sibling
 * and renames it over the target. applyPresetState hands a state to the processor only after
 * checking it.
 */
#include "panels/PresetFile.h"
#include "KorvelQuenraProcessor.h"
#include "state/Utf8.h"

#include <algorithm>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
#endif

const char* const PresetFile::extension = ".kqpreset";

namespace
{
// The header is 4 + 257 = 261 bytes: the magic and the longest name with its 0.
constexpr int headerBytes = 4 + PresetFile::maxNameBytes;

// Opening a FIFO or a device would block the message thread or read without end.
bool isRegularFile (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts as regular.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #else
    return file.existsAsFile();
   #endif
}

/** The name of a file's first bytes: the magic, then 1 to 64 characters of valid UTF-8 ended by a
    0 within the 257 bytes after the magic. nameBytes receives the name's length in bytes. */
bool parseHeader (const void* data, size_t size, juce::String& name, size_t& nameBytes)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    // littleEndianInt reads the first four bytes in the same order whatever the host's byte order.
    if (size < 4 || (juce::int32) juce::ByteOrder::littleEndianInt (bytes) != PresetFile::magic)
        return false;

    const auto* text = bytes + 4;
    // The terminating 0 must lie within 257 bytes after the magic, or within what was read if that
    // is less. A name run with no 0 is refused.
    const auto available = std::min (size - 4, (size_t) PresetFile::maxNameBytes);
    const auto* end = std::find (text, text + available, (juce::uint8) 0);
    if (end == text + available)
        return false;

    nameBytes = (size_t) (end - text);
    const auto characters = utf8::countCharacters (text, nameBytes);
    if (characters < 1 || characters > PresetFile::maxNameChars)
        return false;

    // The explicit byte count stops the conversion at the name's 0.
    name = juce::String::fromUTF8 (reinterpret_cast<const char*> (text), (int) nameBytes);
    return true;
}
} // namespace

juce::File defaultPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Korvel Audio/Korvel Quenra/Presets");
}

juce::File newPresetFile (const juce::File& folder)
{
    // A random uuid names the file, so the preset's name never reaches the file system and saves
    // with equal names get separate files.
    return folder.getChildFile (juce::Uuid().toString() + PresetFile::extension);
}

std::vector<PresetEntry> scanPresetFolder (const juce::File& folder)
{
    std::vector<PresetEntry> entries;
    if (! folder.isDirectory())
        return entries;

    // Only direct children are searched, not subfolders.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + PresetFile::extension))
    {
        if (! isRegularFile (file))
            continue;

        juce::FileInputStream in (file);
        if (! in.openedOk())
            continue;

        juce::uint8 header[headerBytes];
        // A short file returns fewer bytes, and parseHeader is given only those. A failed read
        // returns -1 and is skipped by got > 0.
        const auto got = in.read (header, headerBytes);
        juce::String name;
        size_t nameBytes = 0;
        if (got > 0 && parseHeader (header, (size_t) got, name, nameBytes))
            entries.push_back ({ name, file });
    }

    // Names compare naturally, ignoring case; equal names fall back to file name, so the order is
    // the same on every scan.
    std::sort (entries.begin(), entries.end(), [] (const PresetEntry& a, const PresetEntry& b) {
        if (const int order = a.name.compareNatural (b.name, false); order != 0)
            return order < 0;
        return a.file.getFileName() < b.file.getFileName();
    });
    return entries;
}

bool readPresetFile (const PresetEntry& entry, juce::MemoryBlock& state)
{
    const auto& file = entry.file;
    // The size is checked before opening and again after reading, because the file can change in
    // between.
    if (! isRegularFile (file) || file.getSize() > PresetFile::maxFileBytes)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    // One byte over the limit is enough to tell a file that grew since its size was looked at.
    juce::MemoryBlock content;
    // At most maxFileBytes + 1 bytes are read, so a file that grew reads as oversized.
    in.readIntoMemoryBlock (content, (ssize_t) PresetFile::maxFileBytes + 1);
    if ((juce::int64) content.getSize() > PresetFile::maxFileBytes)
        return false;

    juce::String name;
    size_t nameBytes = 0;
    if (! parseHeader (content.getData(), content.getSize(), name, nameBytes))
        return false;

    // The state starts after the magic, the name's bytes and the name's 0. For a name of 3 bytes,
    // the state starts at byte 8.
    const auto stateStart = 4 + nameBytes + 1;
    if (content.getSize() <= stateStart)
        return false;

    state.replaceAll (content.begin() + stateStart, content.getSize() - stateStart);
    return true;
}

bool writePresetFile (const juce::File& target, const juce::String& name, const juce::MemoryBlock& state)
{
    // length() counts characters, checked against the same limit of 1 to 64 that the name field
    // enforces.
    const auto nameLength = name.length();
    if (nameLength < 1 || nameLength > PresetFile::maxNameChars || state.isEmpty())
        return false;

    // Nothing is saved that the reader would refuse to load.
    const auto nameBytes = (juce::int64) name.getNumBytesAsUTF8();
    // writeString writes the name's UTF-8 followed by a 0. So a 3-byte name and a 1000-byte state
    // give 4 + 3 + 1 + 1000 = 1008 bytes.
    const auto totalBytes = 4 + nameBytes + 1 + (juce::int64) state.getSize();
    if (totalBytes > PresetFile::maxFileBytes)
        return false;

    if (! target.getParentDirectory().createDirectory())
        return false;

    // Not named "*.kqpreset", so a write cut off or still running is never listed.
    const auto temporary = target.getSiblingFile (target.getFileName() + ".part");
    // A temporary left by an earlier failed write is removed first; if it cannot be removed,
    // nothing is written.
    if (! temporary.deleteFile())
        return false;

    bool written = false;
    {
        // The stream is scoped so that the file is closed before its size is checked and the file
        // is renamed.
        juce::FileOutputStream out (temporary, PresetFile::writeBufferBytes);
        if (out.openedOk())
        {
            // writeInt writes little-endian, the order parseHeader reads.
            written = out.writeInt (PresetFile::magic)
                   && out.writeString (name)
                   && out.write (state.getData(), state.getSize());
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    // A short write that the stream let pass still shows in the size.
    if (written && temporary.getSize() == totalBytes && temporary.replaceFileIn (target))
        return true;

    // On any failure the temporary is removed and the target is left untouched.
    temporary.deleteFile();
    return false;
}

bool applyPresetState (KorvelQuenraProcessor& processor, const juce::MemoryBlock& state)
{
    // The state is checked before it is applied, so on false the processor is unchanged.
    if (state.getSize() > (size_t) PresetFile::maxFileBytes
        || ! KorvelQuenraProcessor::canReadState (state.getData(), (int) state.getSize()))
        return false;

    // The window scale is read before the state is applied and put back after, so loading a preset
    // leaves the editor's size as it was.
    const float scale = processor.uiScale.load();
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.uiScale.exchange (scale);
    return true;
}
