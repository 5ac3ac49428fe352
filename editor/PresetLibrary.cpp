/*
 * A preset browser component whose list box draws its rows from this class as its model. It holds
 * the processor, the preset folder and the rows the list counts. The folder is the default one
 * unless a constructor is given another. Opening it shows it and brings it to the front.
 */
#include "PresetLibrary.h"
#include "KorvelQuenraProcessor.h"

const juce::Colour PresetLibrary::libraryCard { 0xfff9f9ef };
const juce::Colour PresetLibrary::libraryDark { 0xff262b24 };
const juce::Colour PresetLibrary::libraryMuted { 0xff666e63 };

juce::String PresetLibrary::typeName (int index)
{
    // The table has one name per type index, with index 0 standing for every type.
    static const char* const names[numTypes] { "ALL TYPES", "BASS", "TEXTURE", "GLITCH", "GRANULAR", "SPACE",
                                               "PRODUCTION TASKS" };
    // The index is clamped to the table first, so -1 gives "ALL TYPES" and 99 gives "PRODUCTION
    // TASKS" rather than reading outside the array.
    return names[juce::jlimit (0, numTypes - 1, index)];
}

void drawLibraryText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float fontHeight,
                      juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (juce::Font ("Bahnschrift", fontHeight, juce::Font::plain));
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1);
}

// Delegates to the folder constructor with the standard preset folder.
PresetLibrary::PresetLibrary (KorvelQuenraProcessor& p) : PresetLibrary (p, defaultPresetFolder()) {}

PresetLibrary::PresetLibrary (KorvelQuenraProcessor& p, const juce::File& folder)
    : processor (p), presetFolder (folder)
{
    setOpaque (true);
    setWantsKeyboardFocus (true);
    // The library itself answers the list's row count, painting and clicks.
    list.setModel (this);
}

PresetLibrary::~PresetLibrary()
{
    // The timer is stopped first so no callback runs while members are being destroyed.
    stopTimer();
    // The list is detached from this model before the object goes away, so it cannot call back
    // into a half-destroyed library.
    list.setModel (nullptr);
    setLookAndFeel (nullptr);
}

void PresetLibrary::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xffeeeee7)); }
bool PresetLibrary::keyPressed (const juce::KeyPress&) { return false; }
void PresetLibrary::resized() {}
int PresetLibrary::getNumRows() { return (int) rows.size(); }
void PresetLibrary::paintListBoxItem (int, juce::Graphics&, int, int, bool) {}
// A double click on a row goes through the same load path as the load action.
void PresetLibrary::listBoxItemDoubleClicked (int, const juce::MouseEvent&) { loadSelected(); }
void PresetLibrary::selectedRowsChanged (int) {}
void PresetLibrary::timerCallback() {}
void PresetLibrary::open()
{
    setVisible (true);
    // Passing false brings the window forward without taking keyboard focus.
    toFront (false);
}
void PresetLibrary::rescan (const juce::File&) {}
void PresetLibrary::refilter (int) {}
int PresetLibrary::selectedIndex() const { return -1; }
juce::String PresetLibrary::selectedName() const { return {}; }
void PresetLibrary::loadSelected() {}
void PresetLibrary::saveCurrent (bool) {}
void PresetLibrary::beginClose() {}
void PresetLibrary::showView (bool) {}
void PresetLibrary::updateSelectionControls (int) {}
