/*
 * Tests the preset file functions: scanning a folder into named entries, reading a file's state,
 * writing through a temporary file, and applying a state to the processor. Test files come from
 * presetBytes and writeBytes and are laid out as a four-byte magic, a zero-terminated UTF-8 name
 * and the processor state, the same layout writePresetFile is checked to produce. Names are
 * limited to 64 characters, and a scan reads only a bounded head of each file. POSIX calls create
 * a fifo and a file size limit, which reach cases a plain file cannot.
 */
#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "panels/PresetFile.h"
#include "support/PresetTestFiles.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace
{
// Builds names and states of an exact length, for cases at and just past a limit.
std::string repeated (const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Decodes raw bytes as UTF-8, so an expected name compares with what the scan decoded from the
// same bytes.
juce::String utf8 (const std::string& bytes) { return juce::String::fromUTF8 (bytes.data(), (int) bytes.size()); }

// The processor's whole saved state, used both as preset content and to check that a state was
// left unchanged.
juce::MemoryBlock stateOf (KorvelQuenraProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

// Names in list order, so the order of a scan can be compared in one check.
std::vector<juce::String> namesOf (const std::vector<PresetEntry>& entries)
{
    std::vector<juce::String> names;
    for (const auto& e : entries)
        names.push_back (e.name);
    return names;
}

} // namespace

TEST (PresetFile, ScanListsOnlyUsablePresetFiles)
{
    TemporaryFolder folder;
    // A three-byte and a four-byte UTF-8 sequence, so 64 characters come to 192 and 256 bytes
    // while staying within the 64-character limit.
    const std::string euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";

    struct Case
    {
        const char* fileName;
        juce::MemoryBlock bytes;
        // Empty means the file must not appear in the scan at all.
        std::optional<juce::String> listedAs;
    };
    std::vector<Case> cases {
        { "valid.kqpreset", presetBytes ("Warm Pad"), juce::String ("Warm Pad") },
        { "empty-name.kqpreset", presetBytes (""), std::nullopt },
        { "64.kqpreset", presetBytes (repeated ("a", 64)), utf8 (repeated ("a", 64)) },
        { "65.kqpreset", presetBytes (repeated ("b", 65)), std::nullopt },
        { "64-euro.kqpreset", presetBytes (repeated (euro, 64)), utf8 (repeated (euro, 64)) },
        // 64 four-byte characters fill the whole bounded read with the terminator as its last byte.
        { "64-smile.kqpreset", presetBytes (repeated (smile, 64)), utf8 (repeated (smile, 64)) },
        { "65-smile.kqpreset", presetBytes (repeated (smile, 65)), std::nullopt },
        { "short.kqpreset", juce::MemoryBlock ("KQP", 3), std::nullopt },
        { "magic.kqpreset", juce::MemoryBlock ("KQP2Name\0s", 10), std::nullopt },
        { "extension.kqpresets", presetBytes ("Other extension"), std::nullopt },
        { "extension.txt", presetBytes ("Text file"), std::nullopt },
        { "bad-lead.kqpreset", presetBytes ("Bad \xff name"), std::nullopt },
        { "cut-sequence.kqpreset", presetBytes ("Cut \xe2\x82"), std::nullopt },
        { "overlong.kqpreset", presetBytes ("Over \xc0\xaf"), std::nullopt },
        { "surrogate.kqpreset", presetBytes ("Half \xed\xa0\x80"), std::nullopt },
        { "no-state.kqpreset", presetBytes ("Only a name", {}), juce::String ("Only a name") },
        { "cut-off.kqpreset.part", presetBytes ("Half written"), std::nullopt },
    };

    // The magic and 10 MB without any 0: the scan reads the bounded name only and moves on.
    juce::MemoryBlock unterminated ("KQP1", 4);
    // Zero-filled growth, then overwritten with 'x' after the magic, so no terminator appears
    // anywhere in the file.
    unterminated.ensureSize (10 * 1024 * 1024 + 4, true);
    memset (unterminated.begin() + 4, 'x', unterminated.getSize() - 4);
    cases.push_back ({ "huge.kqpreset", unterminated, std::nullopt });

    for (const auto& c : cases)
        writeBytes (folder.dir.getChildFile (c.fileName), c.bytes);
    // A directory named like a preset, with a preset inside it: neither is listed, so the scan
    // neither takes directories nor descends into them.
    folder.dir.getChildFile ("folder.kqpreset").createDirectory();
    writeBytes (folder.dir.getChildFile ("folder.kqpreset").getChildFile ("inner.kqpreset"), presetBytes ("Nested"));

    const auto entries = scanPresetFolder (folder.dir);
    for (const auto& c : cases)
    {
        const auto file = folder.dir.getChildFile (c.fileName);
        // Entries are matched by file, not name, so a file listed under a wrong name still fails
        // the name check.
        const auto found = std::find_if (entries.begin(), entries.end(), [&] (const PresetEntry& e) { return e.file == file; });
        if (c.listedAs.has_value())
        {
            ASSERT_NE (found, entries.end()) << c.fileName;
            EXPECT_EQ (found->name, *c.listedAs) << c.fileName;
        }
        else
        {
            EXPECT_EQ (found, entries.end()) << c.fileName;
        }
    }
    // Only valid, 64, 64-euro, 64-smile and no-state qualify; any extra entry, such as the nested
    // one, would raise the count.
    EXPECT_EQ (entries.size(), 5u);
    // A folder that does not exist scans to an empty list rather than failing.
    EXPECT_TRUE (scanPresetFolder (folder.dir.getChildFile ("missing")).empty());
}

TEST (PresetFile, ScanSkipsAFifoWithoutOpeningIt)
{
    TemporaryFolder folder;
    const auto fifo = folder.dir.getChildFile ("pipe.kqpreset");
    // Owner-only permissions; the fifo has the preset extension so only its file type keeps it out
    // of the list.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Held open with a preset waiting in it, so a scan that read it would list it instead of hanging.
    const int fd = open (fifo.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
    ASSERT_GE (fd, 0);
    const auto bytes = presetBytes ("Through a pipe");
    // Opening read-write keeps the fifo from blocking on open or write even with no other reader.
    ASSERT_EQ (write (fd, bytes.getData(), bytes.getSize()), (ssize_t) bytes.getSize());

    writeBytes (folder.dir.getChildFile ("real.kqpreset"), presetBytes ("Real"));
    EXPECT_EQ (namesOf (scanPresetFolder (folder.dir)), std::vector<juce::String> { "Real" });

    juce::MemoryBlock state;
    // Reading is refused too, not only listing, so a stale entry pointing at a fifo cannot hang a
    // load.
    EXPECT_FALSE (readPresetFile ({ "Through a pipe", fifo }, state));
    close (fd);
}

TEST (PresetFile, ScanSortsNaturallyIgnoringCaseAndEqualNamesByFileName)
{
    TemporaryFolder folder;
    const std::pair<const char*, const char*> files[] {
        { "c.kqpreset", "Pad 10" }, { "e.kqpreset", "pad 2" }, { "a.kqpreset", "Pad 3" },
        { "9.kqpreset", "Twin" },   { "1.kqpreset", "Twin" },  { "5.kqpreset", "twin" },
    };
    for (const auto& [fileName, name] : files)
        writeBytes (folder.dir.getChildFile (fileName), presetBytes (name));

    const auto entries = scanPresetFolder (folder.dir);
    ASSERT_EQ (entries.size(), 6u);
    // Natural order compares the numbers as numbers, 2 before 3 before 10, and ignores case; names
    // equal apart from case then follow their file names, 1, 5, 9.
    EXPECT_EQ (namesOf (entries), (std::vector<juce::String> { "pad 2", "Pad 3", "Pad 10", "Twin", "twin", "Twin" }));
    EXPECT_EQ (entries[3].file.getFileName(), "1.kqpreset");
    EXPECT_EQ (entries[4].file.getFileName(), "5.kqpreset");
    EXPECT_EQ (entries[5].file.getFileName(), "9.kqpreset");
}

TEST (PresetFile, ReadFillsTheStateAfterTheNameAndRefusesMalformedFiles)
{
    TemporaryFolder folder;
    // The state holds a zero at byte 11, so a read that stopped at the first zero after the name
    // would return a short state.
    const juce::MemoryBlock state ("state bytes\0with a zero", 23);

    const struct
    {
        const char* fileName;
        juce::MemoryBlock bytes;
        bool readable;
    } cases[] {
        { "good.kqpreset", presetBytes ("Good", state), true },
        { "nothing-after-name.kqpreset", presetBytes ("Nothing", {}), false },
        { "magic.kqpreset", juce::MemoryBlock ("KQP0Name\0state", 14), false },
        { "short.kqpreset", juce::MemoryBlock ("KQ", 2), false },
        { "invalid-name.kqpreset", presetBytes ("Bad \xfe", state), false },
        // A zero only after 300 name bytes: the bounded read finds none, even though a state follows.
        { "long-name.kqpreset", presetBytes (repeated ("n", 300), state), false },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.dir.getChildFile (c.fileName);
        writeBytes (file, c.bytes);
        // The buffer starts non-empty, so a successful read must replace its contents rather than
        // append to them.
        juce::MemoryBlock read ("old", 3);
        EXPECT_EQ (readPresetFile ({ "any", file }, read), c.readable) << c.fileName;
        if (c.readable)
        {
            EXPECT_EQ (read, state) << c.fileName;
        }
    }

    juce::MemoryBlock read;
    // A missing file and a directory are both refused without throwing.
    EXPECT_FALSE (readPresetFile ({ "gone", folder.dir.getChildFile ("missing.kqpreset") }, read));
    EXPECT_FALSE (readPresetFile ({ "folder", folder.dir }, read));
}

TEST (PresetFile, SizeLimitHoldsForReadingAndWriting)
{
    TemporaryFolder folder;
    const auto limit = (size_t) PresetFile::maxFileBytes;
    // Magic, one name byte and the terminator: 4 + 1 + 1 = 6 bytes, so the state below makes the
    // file exactly the limit.
    const auto headerSize = presetBytes ("x", {}).getSize();

    // A state that makes the file exactly the limit is written and read back.
    juce::MemoryBlock state (limit - headerSize, false);
    memset (state.getData(), 0x5a, state.getSize());
    // Distinct first and last bytes show a state shifted or cut at either end.
    state[0] = 1;
    state[state.getSize() - 1] = 2;
    const auto atLimit = folder.dir.getChildFile ("limit.kqpreset");
    ASSERT_TRUE (writePresetFile (atLimit, "x", state));
    EXPECT_EQ ((size_t) atLimit.getSize(), limit);
    juce::MemoryBlock read;
    ASSERT_TRUE (readPresetFile ({ "x", atLimit }, read));
    EXPECT_EQ (read, state);

    // One byte more is refused by both.
    state.append ("!", 1);
    const auto over = folder.dir.getChildFile ("over.kqpreset");
    // A refused write leaves no file behind, not even an empty one.
    EXPECT_FALSE (writePresetFile (over, "x", state));
    EXPECT_FALSE (over.exists());
    // Written directly, bypassing the write check, to show that the read enforces the limit on its
    // own.
    writeBytes (over, presetBytes ("x", state));
    ASSERT_EQ ((size_t) over.getSize(), limit + 1);
    EXPECT_FALSE (readPresetFile ({ "x", over }, read));
}

TEST (PresetFile, WriteLaysOutMagicNameZeroAndStateThroughATemporaryFile)
{
    TemporaryFolder folder;
    // The nested folders do not exist yet; the write has to create them.
    const auto presets = folder.dir.getChildFile ("Korvel Audio/Korvel Quenra/Presets");
    const auto target = newPresetFile (presets);
    EXPECT_EQ (target.getParentDirectory(), presets);
    // 32 characters of name plus the nine of ".kqpreset"; a second call gives a different file, so
    // new presets do not overwrite each other.
    EXPECT_EQ (target.getFileName().length(), 32 + 9);
    EXPECT_TRUE (target.getFileName().endsWith (".kqpreset"));
    EXPECT_NE (newPresetFile (presets), target);

    const std::string nameBytes = "Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93";  // "Größe ✓"
    // A zero and a 0xff byte in the state, which must be copied as they are.
    const juce::MemoryBlock state ("\x01\x00\xff state", 9);
    ASSERT_TRUE (writePresetFile (target, utf8 (nameBytes), state));

    juce::MemoryBlock expected ("\x4b\x51\x50\x31", 4);
    expected.append (nameBytes.data(), nameBytes.size());
    expected.append ("\0", 1);
    expected.append (state.getData(), state.getSize());
    EXPECT_EQ (bytesOf (target), expected);

    // Only the target is left, and it is listed under its name.
    EXPECT_EQ (presets.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    const auto entries = scanPresetFolder (presets);
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].name, utf8 (nameBytes));
}

TEST (PresetFile, WriteRefusesWhatCouldNotBeLoaded)
{
    TemporaryFolder folder;
    const juce::MemoryBlock state ("s", 1);
    // 64 characters in 65 bytes, so the limit counts characters: adding "z" makes 65 characters
    // and is refused.
    const juce::String longest = utf8 ("\xc3\xa9" + repeated ("y", 63));
    const struct
    {
        juce::String name;
        juce::MemoryBlock state;
        bool written;
    } cases[] {
        { "", state, false },
        { longest, state, true },
        { longest + "z", state, false },
        { "Empty state", {}, false },
    };

    for (const auto& c : cases)
    {
        const auto target = folder.dir.getChildFile ("p.kqpreset");
        // Each case starts without the target, so its existence afterwards reflects this write
        // only.
        target.deleteFile();
        EXPECT_EQ (writePresetFile (target, c.name, c.state), c.written) << c.name;
        EXPECT_EQ (target.exists(), c.written) << c.name;
        // One file on success and none on refusal, so no temporary is left either way.
        EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), c.written ? 1 : 0) << c.name;
    }

    // A folder that cannot be made (a file stands in its place).
    const auto blocked = folder.dir.getChildFile ("blocked");
    writeBytes (blocked, state);
    // Refused because the parent path is a file and the folder cannot be created.
    EXPECT_FALSE (writePresetFile (blocked.getChildFile ("p.kqpreset"), "Name", state));
}

TEST (PresetFile, RewriteKeepsTheFileAndStateAndChangesOnlyTheName)
{
    TemporaryFolder folder;
    KorvelQuenraProcessor processor;
    // A non-default program, so the stored state is distinguishable from a fresh processor's.
    processor.setCurrentProgram (12);
    const auto state = stateOf (processor);

    const auto target = newPresetFile (folder.dir);
    ASSERT_TRUE (writePresetFile (target, "Before", state));
    auto entries = scanPresetFolder (folder.dir);
    ASSERT_EQ (entries.size(), 1u);

    juce::MemoryBlock stored;
    ASSERT_TRUE (readPresetFile (entries[0], stored));
    // Writing the read-back state to the same file under a new name is how a rename is done.
    ASSERT_TRUE (writePresetFile (entries[0].file, "After the rename", stored));

    entries = scanPresetFolder (folder.dir);
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].file, target);
    EXPECT_EQ (entries[0].name, "After the rename");
    // The same file, the new name and the original state byte for byte.
    EXPECT_EQ (bytesOf (target), presetBytes ("After the rename", state));
}

TEST (PresetFile, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    TemporaryFolder folder;
    const auto target = folder.dir.getChildFile ("kept.kqpreset");
    ASSERT_TRUE (writePresetFile (target, "Old", juce::MemoryBlock ("old state", 9)));
    const auto before = bytesOf (target);

    // The file size limit makes the writes fail part way, as a full disk would.
    juce::MemoryBlock big (1 << 20, true);
    rlimit saved {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ would otherwise end the process when a write passes the limit; ignored, the write
    // fails with an error instead.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 64 KiB against a 1 MiB state, so the write fails part way through the temporary.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const bool written = writePresetFile (target, "New", big);
    // Restored straight after the write, before any check that could return early and leave the
    // limit in place.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (written);
    // The target still holds its old bytes and the folder holds only it, so the temporary was
    // removed.
    EXPECT_EQ (bytesOf (target), before);
    EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A stale temporary from a write cut off earlier does not stop the next one.
    writeBytes (target.getSiblingFile ("kept.kqpreset.part"), juce::MemoryBlock ("junk", 4));
    // A leftover temporary with the target's name is replaced rather than blocking the write.
    ASSERT_TRUE (writePresetFile (target, "New", juce::MemoryBlock ("new", 3)));
    EXPECT_EQ (bytesOf (target), presetBytes ("New", juce::MemoryBlock ("new", 3)));
    EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (PresetFile, ApplyingKeepsTheWindowScaleAndRefusesUnreadableStates)
{
    KorvelQuenraProcessor saved, loaded;
    saved.setCurrentProgram (20);
    saved.uiScale = 1.25f;
    saved.uiPage = 1;
    const auto state = stateOf (saved);

    // After applying, the scale stays 0.75 while the page, program and every parameter follow the
    // saved state.
    loaded.uiScale = 0.75f;
    ASSERT_TRUE (applyPresetState (loaded, state));
    EXPECT_FLOAT_EQ (loaded.uiScale.load(), 0.75f);
    EXPECT_EQ (loaded.uiPage.load(), 1);
    EXPECT_EQ (loaded.getCurrentProgram(), 20);
    for (int i = 0; i < ParameterSet::count; ++i)
        EXPECT_EQ (loaded.rawValue (i), saved.rawValue (i)) << ParameterSet::id (i);

    juce::MemoryBlock otherRoot;
    // A well-formed binary XML state whose root belongs to another plugin.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER_PLUGIN"), otherRoot);
    juce::MemoryBlock truncated (state.getData(), state.getSize() / 2);
    juce::MemoryBlock garbage ("not a state at all", 18);

    KorvelQuenraProcessor untouched;
    untouched.setCurrentProgram (3);
    untouched.monitorMode = 2;
    const auto reference = stateOf (untouched);
    for (const juce::MemoryBlock* bad : { &otherRoot, &truncated, &garbage })
    {
        // Each bad state is refused by the check alone, and the apply refuses it too.
        EXPECT_FALSE (KorvelQuenraProcessor::canReadState (bad->getData(), (int) bad->getSize()));
        EXPECT_FALSE (applyPresetState (untouched, *bad));
    }
    EXPECT_FALSE (applyPresetState (untouched, {}));
    EXPECT_TRUE (KorvelQuenraProcessor::canReadState (state.getData(), (int) state.getSize()));
    // After all refused applies, including the empty one, the state and monitor mode are exactly
    // as before.
    EXPECT_EQ (stateOf (untouched), reference);
    EXPECT_EQ (untouched.monitorMode.load(), 2);
}
