/*
 * Finds where presets live and names new preset files. The folder is a fixed path under the user's
 * application data directory. A new file's name is a fresh UUID plus the preset extension.
 */
#include "PresetFile.h"
#include "KorvelQuenraProcessor.h"

const char* const PresetFile::extension = ".kqpreset";

juce::File defaultPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Korvel Audio/Korvel Quenra/Presets");
}

juce::File newPresetFile (const juce::File& folder)
{
    // juce::Uuid() makes a new random value on each call, so two new presets practically never get
    // the same file name.
    return folder.getChildFile (juce::Uuid().toString() + PresetFile::extension);
}

std::vector<PresetEntry> scanPresetFolder (const juce::File&) { return {}; }
bool readPresetFile (const PresetEntry&, juce::MemoryBlock&) { return false; }
bool writePresetFile (const juce::File&, const juce::String&, const juce::MemoryBlock&) { return false; }
bool canApplyPresetState (const juce::MemoryBlock&) { return false; }
void applyPresetState (KorvelQuenraProcessor&, const juce::MemoryBlock&) {}
