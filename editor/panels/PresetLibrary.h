#pragma once

#include "panels/PresetFile.h"
#include "panels/LibraryRings.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class KorvelQuenraProcessor;

/** Draws panel text fitted into the area, left-aligned and vertically centred (one line unless
    told otherwise). */
void drawLibraryText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float fontHeight,
                      juce::Colour colour, int maximumLines = 1);

/** The sound browser: covers the surface when open, lists the factory programs (by type and
    search text) or the personal presets (by search text), loads, saves and renames. Its colours
    are fixed light ones of its own; the child controls get a private plain look. */
class PresetLibrary : public juce::Component,
                      public juce::ListBoxModel,
                      public juce::Timer
{
public:
    static constexpr int numTypes = 7;
    static const juce::Colour libraryCard, libraryDark, libraryMuted;
    static juce::String typeName (int index);

    explicit PresetLibrary (KorvelQuenraProcessor& processor);
    PresetLibrary (KorvelQuenraProcessor& processor, const juce::File& presetFolder);
    ~PresetLibrary() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;

    void timerCallback() override;

    /** Shows the panel in front of every sibling and gives it the keyboard focus. */
    void open();
    void rescan (const juce::File& keepFile);
    void refilter (int keep);
    int selectedIndex() const;
    juce::String selectedName() const;
    void loadSelected();
    void saveCurrent (bool rename);
    void beginClose();

    /** The title and line shown where the list would be when no row is listed, else nothing. */
    juce::StringArray emptyListTexts() const;

    /** The area the rings of the figure can reach, whatever their phase and eases. */
    static juce::Rectangle<int> ringArea() { return LibraryRings::area(); }

    /** Rings rasterised into a picture (true) or stroked through the framework, the reference. */
    bool rasteriseRings = true;

    /** Milliseconds on a steady clock; the animations read time only through this. */
    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    KorvelQuenraProcessor& processor;
    juce::File presetFolder;
    std::vector<PresetEntry> personal;
    std::vector<int> rows;
    int typeFilter = 0;
    bool showPersonal = false;
    bool closing = false;
    double openTime = 0.0, closeTime = 0.0, selectTime = 0.0, tabTime = 0.0;
    float openEase = 1.0f, selectEase = 1.0f, tabEase = 1.0f;
    float openSeconds = 0.0f;
    float tabSlide = 0.0f;
    float rowPhase = 0.0f;
    juce::String status;
    juce::LookAndFeel_V4 look;
    juce::ListBox list;
    /** The name and search fields: made when first asked for, and gone while the panel is closed,
        their texts kept. Each text field of the framework listens to the mouse of the whole
        desktop, which then asks the server for the pointer ten times a second for as long as one
        exists, and blinks its caret on a timer of its own. */
    juce::TextEditor& nameField();
    juce::TextEditor& searchField();
    bool hasFields() const noexcept { return fields != nullptr; }
    std::array<juce::TextButton, numTypes> typeButtons;
    juce::TextButton factoryButton { "FACTORY" }, personalButton { "MY PRESETS" }, closeButton { "CLOSE" },
        loadButton { "LOAD" }, saveButton { "SAVE CURRENT" }, renameButton { "RENAME" };

private:
    double now() const { return clock(); }
    void setFade (float alpha);
    void repaintMoved();
    float tabMarkerY() const noexcept { return 244.0f + 43.0f * tabSlide; }
    int titleOffset() const noexcept { return juce::roundToInt (12.0f * (1.0f - selectEase)); }
    juce::Colour titleColour() const;
    void showView (bool personalView);
    void updateSelectionControls (int row);
    void paintCards (juce::Graphics& g) const;
    void paintDetails (juce::Graphics& g) const;
    void setStatus (const juce::String& text);

    /** What moves the rings now; paints draw the rings' held motion. */
    LibraryRings::Motion liveMotion() const;

    struct Fields
    {
        juce::TextEditor name, search;
    };
    Fields& madeFields();
    void dropFields();
    juce::String searchText() const;

    std::unique_ptr<Fields> fields;
    juce::String keptName, keptSearch;   // the fields' texts while they are gone

    LibraryRings rings;
    float paintScale = 0.0f;   // device pixels per unit of the last paint: the rings' hold judges moves by it

    // What the moving parts showed when last invalidated, to repaint them only when they move.
    float shownMarkerY = 0.0f, shownSelectEase = 1.0f;
    int shownTitleOffset = 0;
    juce::Colour shownTitleColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLibrary)
};
