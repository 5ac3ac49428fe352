/*
 * Runs the preset library panel: a left column with search, collection and sound-type filters; a
 * list of presets; and a dark details card with the selection's text, the name field, the load,
 * save and rename buttons and the turning rings. rows maps list rows to indices into either the
 * processor's factory programs or the personal entries scanned from presetFolder. rescan refreshes
 * the personal list, and refilter rebuilds rows from the view, type filter and search text and
 * then reselects. open() starts a 60 Hz timer that advances eased animation values, fades the
 * panel and repaints only what moved. When the close fade ends, the timer hides the panel and
 * drops the text fields, keeping their text.
 */
#include "panels/PresetLibrary.h"
#include "panels/LibraryColours.h"
#include "KorvelQuenraProcessor.h"
#include "QuenraLook.h"

#include <algorithm>
#include <cmath>

const juce::Colour PresetLibrary::libraryCard { 0xfff9f9ef };
const juce::Colour PresetLibrary::libraryDark { 0xff262b24 };
const juce::Colour PresetLibrary::libraryMuted { 0xff666e63 };

namespace
{
using libraryColours::paper, libraryColours::ink, libraryColours::rule, libraryColours::highlight,
    libraryColours::accent;
const juce::Colour leftCard { 0xffe5e6da }, nameOutline { 0xff5e6758 };

// Length of the close fade in milliseconds. The timer hides the panel once it has passed.
constexpr double closeMs = 240.0;

// The details card: the title, type and description of the selection live in it.
const juce::Rectangle<int> detailsArea { 828, 99, 322, 713 };
const juce::Rectangle<int> statusArea { 850, 723, 278, 40 };
constexpr int titleX = 850, titleY = 380, titleWidth = 266, titleHeight = 51;

// Fitted text may reach a pixel or two past its box (glyph overhang, anti-aliasing).
constexpr int textBleed = 3;

// The title box at a given slide offset, grown by textBleed. Repainting both the old and the new
// box clears every trace of the moving title.
juce::Rectangle<int> titleArea (int offset)
{
    return juce::Rectangle<int> (titleX + offset, titleY, titleWidth, titleHeight).expanded (textBleed);
}

juce::Rectangle<int> tabMarkerArea (float y)
{
    // The tab marker's rectangle, rounded out to whole pixels and grown by one, so that repainting
    // it covers the anti-aliased edge.
    return juce::Rectangle<float> (38.0f, y, 3.0f, 21.0f).getSmallestIntegerContainer().expanded (1);
}

float ease (double x)
{
    // A cubic ease-out over the input clamped to 0..1. At x = 0.5: t = 0.5 and the result is 1 -
    // 0.125 = 0.875. Inputs of 0 or less give 0, inputs of 1 or more give 1.
    const auto t = 1.0 - juce::jlimit (0.0, 1.0, x);
    return (float) (1.0 - t * t * t);
}

void colourButton (juce::TextButton& button, juce::Colour on, juce::Colour textOn)
{
    button.setColour (juce::TextButton::buttonColourId, paper);
    button.setColour (juce::TextButton::buttonOnColourId, on);
    button.setColour (juce::TextButton::textColourOffId, ink);
    button.setColour (juce::TextButton::textColourOnId, textOn);
}
} // namespace

juce::String PresetLibrary::typeName (int index)
{
    static const char* const names[numTypes] { "ALL TYPES", "BASS", "TEXTURE", "GLITCH", "GRANULAR", "SPACE",
                                               "PRODUCTION TASKS" };
    // Out-of-range indices are clamped, so an unexpected category shows the first or last name
    // instead of reading past the array.
    return names[juce::jlimit (0, numTypes - 1, index)];
}

void drawLibraryText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float fontHeight,
                      juce::Colour colour, int maximumLines)
{
    g.setColour (colour);
    g.setFont (quenraFont (fontHeight, false));
    g.drawFittedText (text, area, juce::Justification::centredLeft, maximumLines);
}

PresetLibrary::PresetLibrary (KorvelQuenraProcessor& p) : PresetLibrary (p, defaultPresetFolder()) {}

PresetLibrary::PresetLibrary (KorvelQuenraProcessor& p, const juce::File& folder)
    : processor (p), presetFolder (folder)
{
    // The panel starts opaque; setFade turns it translucent during fades.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    look.setColour (juce::ScrollBar::thumbColourId, ink.withAlpha (0.38f));
    setLookAndFeel (&look);

    list.setModel (this);
    list.setComponentID ("presetResults");
    list.setRowHeight (43);
    list.setColour (juce::ListBox::backgroundColourId, libraryCard);
    list.setColour (juce::ListBox::outlineColourId, rule);
    addAndMakeVisible (list);

    // All six buttons share paper when off and ink with paper text when on. Save is then given
    // highlight below.
    for (auto* button : { &factoryButton, &personalButton, &closeButton, &loadButton, &saveButton, &renameButton })
    {
        colourButton (*button, ink, paper);
        addAndMakeVisible (*button);
    }
    loadButton.setComponentID ("presetLoad");

    for (int i = 0; i < numTypes; ++i)
    {
        auto& button = typeButtons[(size_t) i];
        button.setComponentID ("presetType" + juce::String (i));
        button.setButtonText (typeName (i));
        colourButton (button, highlight, ink);
        // Each type button filters by its own index and keeps the selected preset selected if it
        // survives the filter.
        button.onClick = [this, i] {
            typeFilter = i;
            refilter (selectedIndex());
        };
        addAndMakeVisible (button);
    }

    saveButton.setColour (juce::TextButton::buttonColourId, highlight);

    factoryButton.onClick = [this] { showView (false); };
    personalButton.onClick = [this] { showView (true); };
    closeButton.onClick = [this] { beginClose(); };
    loadButton.onClick = [this] { loadSelected(); };
    saveButton.onClick = [this] { saveCurrent (false); };
    renameButton.onClick = [this] { saveCurrent (true); };
}

PresetLibrary::~PresetLibrary()
{
    // The timer stops first so no callback runs during teardown. The list's model is cleared while
    // the panel is still whole, and the look and feel is detached before the member `look` is
    // destroyed.
    stopTimer();
    list.setModel (nullptr);
    fields.reset();
    setLookAndFeel (nullptr);
}

juce::TextEditor& PresetLibrary::nameField() { return madeFields().name; }
juce::TextEditor& PresetLibrary::searchField() { return madeFields().search; }

// The name and search editors are made only when needed. Their text comes back from keptName and
// keptSearch, so the fields can be destroyed on close without losing what was typed.
PresetLibrary::Fields& PresetLibrary::madeFields()
{
    if (fields != nullptr)
        return *fields;

    fields = std::make_unique<Fields>();
    auto& name = fields->name;
    name.setTextToShowWhenEmpty ("Give this sound a name", paper.withAlpha (0.52f));
    // The name field allows 64 characters, the limit writePresetFile accepts.
    name.setInputRestrictions (PresetFile::maxNameChars);
    name.setColour (juce::TextEditor::backgroundColourId, ink);
    name.setColour (juce::TextEditor::textColourId, paper);
    name.setColour (juce::TextEditor::outlineColourId, nameOutline);
    name.setColour (juce::TextEditor::focusedOutlineColourId, highlight);
    name.setColour (juce::CaretComponent::caretColourId, highlight);
    name.setText (keptName, false);

    auto& search = fields->search;
    search.setComponentID ("presetSearch");
    search.setTextToShowWhenEmpty ("Search presets", libraryMuted);
    search.setColour (juce::TextEditor::backgroundColourId, libraryCard);
    search.setColour (juce::TextEditor::textColourId, ink);
    search.setColour (juce::TextEditor::outlineColourId, rule);
    search.setColour (juce::TextEditor::focusedOutlineColourId, accent);
    search.setText (keptSearch, false);
    search.onTextChange = [this] { refilter (selectedIndex()); };

    // Escape closes the panel even while one of its fields is being typed in.
    for (auto* field : { &name, &search })
    {
        // Escape and Return are not consumed by the fields, so they reach keyPressed.
        field->setEscapeAndReturnKeysConsumed (false);
        addAndMakeVisible (*field);
    }
    // A new field has no bounds until resized places it.
    resized();
    return *fields;
}

void PresetLibrary::dropFields()
{
    if (fields == nullptr)
        return;
    // The text is saved before the editors are destroyed; madeFields restores it.
    keptName = fields->name.getText();
    keptSearch = fields->search.getText();
    fields.reset();
}

juce::String PresetLibrary::searchText() const
{
    // The search text is available whether or not the fields exist.
    return fields != nullptr ? fields->search.getText() : keptSearch;
}

void PresetLibrary::showView (bool personalView)
{
    // Choosing the view already shown changes nothing. Otherwise the type filter returns to all
    // types and the tab animation restarts.
    if (showPersonal == personalView)
        return;
    showPersonal = personalView;
    typeFilter = 0;
    tabTime = now();
    rescan ({});
}

//==============================================================================
void PresetLibrary::open()
{
    status.clear();
    openTime = now();
    // Placing tabTime 500 ms in the past means the 320 ms tab ease is already complete on open, so
    // only the open animation plays.
    tabTime = openTime - 500.0;
    closing = false;

    // The fields are made before rescan, so refilter reads the kept search text and the name field
    // receives the selection's name.
    madeFields();
    rescan ({});

    // Added before many bar controls, the panel would otherwise lie below them and lose clicks.
    setFade (0.05f);
    // The panel shows first at alpha 0.05 and is faded in by the timer.
    setVisible (true);
    toFront (false);
    if (isShowing())
        grabKeyboardFocus();

    // Forgetting the held motion makes the first holdMotion take the live one. Calling the timer
    // at once sets the eased values before the first paint.
    rings.forgetMotion();
    timerCallback();
    startTimerHz (60);
}

void PresetLibrary::beginClose()
{
    // Repeated close requests keep the first close time. The timer is started again if it had
    // stopped while the panel was visible.
    if (closing)
        return;
    closing = true;
    closeTime = now();
    if (isVisible() && ! isTimerRunning())
        startTimerHz (60);
}

bool PresetLibrary::keyPressed (const juce::KeyPress& key)
{
    // The fields pass Escape and Return on; Return stops here rather than reaching the host.
    if (key == juce::KeyPress::returnKey)
        return true;
    if (key != juce::KeyPress::escapeKey)
        return false;
    beginClose();
    return true;
}

void PresetLibrary::rescan (const juce::File& keepFile)
{
    // The personal list is rescanned in both views, so it is current when saving switches to it.
    personal = scanPresetFolder (presetFolder);
    factoryButton.setToggleState (! showPersonal, juce::dontSendNotification);
    personalButton.setToggleState (showPersonal, juce::dontSendNotification);

    // In the factory view the processor's current program is kept selected; in the personal view,
    // the entry whose file is keepFile. With no match the first row is selected.
    int keep = -1;
    if (! showPersonal)
        keep = processor.getCurrentProgram();
    else
        for (size_t i = 0; i < personal.size(); ++i)
            if (personal[i].file == keepFile)
                keep = (int) i;

    refilter (keep);
}

void PresetLibrary::refilter (int keep)
{
    // The selection is cleared before rows is emptied, so no selected row refers to the old rows.
    list.deselectAllRows();
    rows.clear();

    const auto search = searchText().trim();
    const int n = showPersonal ? (int) personal.size() : processor.getNumPrograms();
    for (int i = 0; i < n; ++i)
    {
        const auto name = showPersonal ? personal[(size_t) i].name : processor.getProgramName (i);
        // Type filtering applies only to factory programs; typeFilter 0 means every type. The
        // search is trimmed and matched anywhere in the name, ignoring case.
        const bool typeMatches = showPersonal || typeFilter == 0
                              || KorvelQuenraProcessor::getProgramCategory (i) == typeFilter;
        if (typeMatches && (search.isEmpty() || name.containsIgnoreCase (search)))
            rows.push_back (i);
    }

    for (int i = 0; i < numTypes; ++i)
    {
        auto& button = typeButtons[(size_t) i];
        button.setVisible (! showPersonal);
        button.setToggleState (i == typeFilter, juce::dontSendNotification);
    }

    list.updateContent();
    list.setVisible (! rows.empty());
    if (! rows.empty())
    {
        // If keep is index 12 and that index sits at position 3 in rows, row 3 is selected; if
        // keep is missing, row 0 is selected.
        const auto found = std::find (rows.begin(), rows.end(), keep);
        list.selectRow (found == rows.end() ? 0 : (int) (found - rows.begin()));
    }

    // The selection ease restarts and the buttons and name field follow the new selection.
    selectTime = now();
    updateSelectionControls (list.getSelectedRow());
    repaint();
}

void PresetLibrary::updateSelectionControls (int row)
{
    // Load needs a selected row, and rename also needs the personal view. In the factory view the
    // name field is cleared instead of showing the program's name.
    const bool valid = row >= 0 && row < (int) rows.size();
    loadButton.setEnabled (valid);
    renameButton.setEnabled (valid && showPersonal);
    const auto name = showPersonal && valid ? selectedName() : juce::String();
    if (fields != nullptr)
        fields->name.setText (name, false);
    else
        keptName = name;
}

int PresetLibrary::selectedIndex() const
{
    const int row = list.getSelectedRow();
    // Maps the selected list row to its preset index, or -1 when no row is selected.
    return row >= 0 && row < (int) rows.size() ? rows[(size_t) row] : -1;
}

juce::String PresetLibrary::selectedName() const
{
    const int index = selectedIndex();
    if (index < 0)
        return {};
    if (showPersonal)
        return index < (int) personal.size() ? personal[(size_t) index].name : juce::String();
    return processor.getProgramName (index);
}

void PresetLibrary::setStatus (const juce::String& text)
{
    status = text;
    // Only the status box, grown by textBleed, is repainted.
    repaint (statusArea.expanded (textBleed));
}

void PresetLibrary::loadSelected()
{
    const int index = selectedIndex();
    if (index < 0)
        return;

    if (showPersonal)
    {
        // A state the processor would silently ignore must not be reported as loaded.
        juce::MemoryBlock state;
        if (! readPresetFile (personal[(size_t) index], state) || ! applyPresetState (processor, state))
        {
            setStatus ("Could not read this preset.");
            return;
        }
    }
    else
    {
        // Factory programs load through the processor. Personal files are read and checked first,
        // and a failure leaves the sound unchanged.
        processor.loadProgramFromUi (index);
    }

    setStatus ("Loaded  /  " + selectedName());
}

void PresetLibrary::saveCurrent (bool rename)
{
    // Saving reads the name field, which madeFields creates if it is absent.
    const auto name = nameField().getText().trim();
    const int index = selectedIndex();
    if (name.isEmpty())
    {
        setStatus ("Enter a name first.");
        return;
    }
    if (rename && (! showPersonal || index < 0))
        return;

    // A new save goes to a fresh uuid file. A rename writes over the selected entry's own file,
    // using that file's state once it is read back and checked.
    auto target = newPresetFile (presetFolder);
    juce::MemoryBlock state;
    if (rename)
    {
        // Renaming must not save a corrupt state again under a new name as if it were valid.
        target = personal[(size_t) index].file;
        if (! readPresetFile (personal[(size_t) index], state)
            || ! KorvelQuenraProcessor::canReadState (state.getData(), (int) state.getSize()))
        {
            setStatus ("Could not read this preset.");
            return;
        }
    }
    else
    {
        processor.getStateInformation (state);
    }

    if (! writePresetFile (target, name, state))
    {
        setStatus ("Could not save to the preset folder.");
        return;
    }

    // status is set directly because rescan repaints the whole panel through refilter.
    status = (rename ? "Renamed  /  " : "Saved  /  ") + name;
    // After a save the personal view is shown with the search cleared, so the saved preset is
    // listed, and rescan selects it by its file.
    showPersonal = true;
    searchField().setText ({}, false);
    rescan (target);
}

//==============================================================================
int PresetLibrary::getNumRows() { return (int) rows.size(); }

// A double-click has already selected its row, so this loads that row.
void PresetLibrary::listBoxItemDoubleClicked (int, const juce::MouseEvent&) { loadSelected(); }

// The selection ease restarts for the new row.
void PresetLibrary::selectedRowsChanged (int lastRowSelected)
{
    selectTime = now();
    updateSelectionControls (lastRowSelected);
    // The list repaints its own rows; the rest of the selection is shown in the details card.
    repaint (detailsArea);
}

void PresetLibrary::setFade (float alpha)
{
    // The framework paints nothing behind an opaque component and the surface stops painting
    // itself under one: a panel shown through a fade must let what lies behind it show.
    setAlpha (alpha);
    // Only a fully opaque panel is marked opaque; any alpha below 1 makes it non-opaque.
    const bool solid = getAlpha() >= 1.0f;
    setOpaque (solid);

    // The framework also leaves out what lies behind an opaque descendant without looking at
    // its ancestors' alpha: the list would punch a hole through the fading panel.
    list.setOpaque (solid);
    list.getViewport()->setOpaque (solid);
}

// The title brightens from half to full alpha as the selection ease completes.
juce::Colour PresetLibrary::titleColour() const { return paper.withAlpha (0.5f + 0.5f * selectEase); }

void PresetLibrary::timerCallback()
{
    const double t = now();
    // The panel ends its run when it is hidden or the close fade is over. Alpha and opacity return
    // to 1 and the fields are dropped, so the next open starts from the same state.
    if (! isVisible() || (closing && t - closeTime >= closeMs))
    {
        stopTimer();
        setVisible (false);
        setFade (1.0f);
        dropFields();
        return;
    }

    // Eases run 620 ms after opening, 490 ms after a selection and 320 ms after a tab change.
    openEase = ease ((t - openTime) / 620.0);
    selectEase = ease ((t - selectTime) / 490.0);
    tabEase = ease ((t - tabTime) / 320.0);
    // tabSlide moves 17% of the way toward its target on each tick.
    tabSlide += ((showPersonal ? 1.0f : 0.0f) - tabSlide) * 0.17f;
    // rowPhase moves 8.5% of the way per tick toward (row % 9) × 0.125, which lies between 0 and
    // 1. For row 10 the target is 0.125.
    rowPhase += ((float) (std::max (list.getSelectedRow(), 0) % 9) * 0.125f - rowPhase) * 0.085f;
    openSeconds = (float) ((t - openTime) * 0.001);

    // The close fade multiplies the open fade. For example, 120 ms into closing, ease(0.5) =
    // 0.875, so the panel is at 0.125 of its alpha.
    const float fade = closing ? 1.0f - ease ((t - closeTime) / closeMs) : 1.0f;
    setFade ((0.05f + 0.95f * ease ((t - openTime) / 280.0)) * fade);

    list.setAlpha (0.22f + 0.78f * std::min (openEase, tabEase));
    // The list rises 8 pixels after a tab change and 13 after opening.
    list.setTransform (juce::AffineTransform::translation (0.0f, 8.0f * (1.0f - tabEase) + 13.0f * (1.0f - openEase)));

    // The side controls start 95 ms after opening and slide in over 450 ms from 19 pixels to the
    // right.
    const float slide = ease ((t - openTime - 95.0) / 450.0);
    for (juce::Component* c : { (juce::Component*) &nameField(), (juce::Component*) &loadButton,
                                (juce::Component*) &saveButton, (juce::Component*) &renameButton })
    {
        c->setAlpha (0.18f + 0.82f * slide);
        c->setTransform (juce::AffineTransform::translation (19.0f * (1.0f - slide), 0.0f));
    }

    repaintMoved();
}

void PresetLibrary::repaintMoved()
{
    // Alphas and transforms repaint themselves when they change; the panel's own picture moves
    // only in these places. The rings turn with openSeconds for as long as the panel is open, and
    // are drawn again once the turn has moved them a quarter of a device pixel.
    if (rings.holdMotion (liveMotion(), paintScale))
        repaint (ringArea());

    // The marker area is repainted only when its y changes, over the union of its old and new
    // positions.
    if (const float y = tabMarkerY(); y != shownMarkerY)
    {
        repaint (tabMarkerArea (shownMarkerY).getUnion (tabMarkerArea (y)));
        shownMarkerY = y;
    }

    // The selected row's highlight width and alpha depend on selectEase, so that row is repainted
    // while the ease runs.
    if (selectEase != shownSelectEase)
    {
        list.repaintRow (list.getSelectedRow());
        shownSelectEase = selectEase;
    }

    const int offset = titleOffset();
    const auto colour = titleColour();
    // The title box is repainted at both its old and new offsets when it slides or changes colour.
    if (offset != shownTitleOffset || colour != shownTitleColour)
    {
        repaint (titleArea (shownTitleOffset).getUnion (titleArea (offset)));
        shownTitleOffset = offset;
        shownTitleColour = colour;
    }
}

void PresetLibrary::resized()
{
    closeButton.setBounds (1042, 24, 108, 34);
    // The fields are placed only when they exist; madeFields calls resized after making them.
    if (fields != nullptr)
    {
        fields->search.setBounds (45, 144, 172, 36);
        fields->name.setBounds (850, 605, 278, 40);
    }
    factoryButton.setBounds (45, 237, 172, 36);
    personalButton.setBounds (45, 280, 172, 36);
    for (int i = 0; i < numTypes; ++i)
        typeButtons[(size_t) i].setBounds (45, 382 + 43 * i, 172, 35);
    list.setBounds (251, 156, 553, 656);
    loadButton.setBounds (850, 518, 278, 35);
    saveButton.setBounds (850, 662, 145, 38);
    renameButton.setBounds (1004, 662, 124, 38);
}

//==============================================================================
LibraryRings::Motion PresetLibrary::liveMotion() const
{
    return { openSeconds, rowPhase, openEase, selectEase };
}

void PresetLibrary::paint (juce::Graphics& g)
{
    // The device scale is recorded here for holdMotion's movement test.
    paintScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The rings are drawn with the held motion when there is one, so the picture matches the
    // points holdMotion compared.
    const auto motion = rings.isHeld() ? rings.shownMotion() : liveMotion();
    // The cards are the backdrop under the rings' picture.
    const auto cards = [this] (juce::Graphics& under) { paintCards (under); };

    // The picture is opaque over the rings' area: a frame that repaints only the turning rings
    // needs nothing else.
    if (rasteriseRings && LibraryRings::pictureArea().contains (g.getClipBounds()))
    {
        // A repaint whose clip lies inside the opaque picture area needs only the picture.
        rings.paint (g, motion, cards, true);
        return;
    }

    paintCards (g);
    g.setColour (rule);
    g.drawHorizontalLine (81, 29.0f, 1150.0f);
    g.drawHorizontalLine (145, 267.0f, 788.0f);

    // The rings are drawn over the cards and rules and under all the text.
    rings.paint (g, motion, cards, rasteriseRings);

    drawLibraryText (g, "Quenra Library", { 29, 19, 390, 45 }, 35.0f, ink);
    drawLibraryText (g, "KORVEL AUDIO  /  SOUND ARCHIVE", { 723, 27, 285, 30 }, 11.0f, libraryMuted);
    drawLibraryText (g, "EXPLORE", { 45, 109, 172, 26 }, 13.0f, ink);
    drawLibraryText (g, "COLLECTION", { 45, 205, 172, 24 }, 11.0f, libraryMuted);
    if (! showPersonal)
        drawLibraryText (g, "SOUND TYPE", { 45, 348, 172, 24 }, 11.0f, libraryMuted);

    g.setColour (accent);
    g.fillRoundedRectangle (38.0f, tabMarkerY(), 3.0f, 21.0f, 1.5f);

    drawLibraryText (g, "PRESET NAME", { 270, 108, 310, 28 }, 12.0f, libraryMuted);
    drawLibraryText (g, "TYPE", { 674, 108, 85, 28 }, 12.0f, libraryMuted);

    paintDetails (g);

    // Two texts come back only when no row is listed.
    if (const auto empty = emptyListTexts(); empty.size() == 2)
    {
        drawLibraryText (g, empty[0], { 274, 198, 500, 42 }, 26.0f, ink);
        drawLibraryText (g, empty[1], { 275, 247, 500, 34 }, 15.0f, libraryMuted);
    }

    g.setColour (rule);
    g.drawHorizontalLine (831, 29.0f, 1150.0f);
    // The count is of the rows listed after filtering.
    drawLibraryText (g, juce::String ((int) rows.size()) + " SOUNDS", { 251, 843, 300, 23 }, 12.0f, libraryMuted);
    drawLibraryText (g, "DOUBLE-CLICK TO LOAD", { 850, 843, 278, 23 }, 12.0f, libraryMuted);
}

void PresetLibrary::paintCards (juce::Graphics& g) const
{
    // The paper ground, the top band and the three cards; this is also the backdrop given to the
    // rings' picture.
    g.fillAll (paper);
    g.setColour (libraryCard);
    g.fillRect (0.0f, 0.0f, (float) getWidth(), 82.0f);

    g.setColour (leftCard);
    g.fillRoundedRectangle (29.0f, 99.0f, 204.0f, 713.0f, 8.0f);
    g.setColour (libraryCard);
    g.fillRoundedRectangle (251.0f, 99.0f, 553.0f, 713.0f, 8.0f);
    g.setColour (libraryDark);
    g.fillRoundedRectangle (828.0f, 99.0f, 322.0f, 713.0f, 10.0f);
}

juce::StringArray PresetLibrary::emptyListTexts() const
{
    // With rows listed, nothing is returned. An empty personal collection gets the first-save
    // hint; otherwise the filters matched nothing.
    if (! rows.empty())
        return {};
    if (showPersonal && personal.empty())
        return { "Your collection starts here.", "Name the current sound and click SAVE CURRENT." };
    return { "No matching presets.", "Try a different search or sound type." };
}

void PresetLibrary::paintDetails (juce::Graphics& g) const
{
    g.setColour (highlight);
    g.fillRoundedRectangle (850.0f, 123.0f, 18.0f, 4.0f, 2.0f);
    drawLibraryText (g, showPersonal ? "PERSONAL PRESET" : "FACTORY PRESET", { 878, 114, 250, 22 }, 11.0f, highlight);

    const int index = selectedIndex();
    auto title = selectedName();
    if (index < 0)
        title = "Select a sound";
    else if (! showPersonal)
        title = title.substring (4);
    drawLibraryText (g, title, { titleX + titleOffset(), titleY, titleWidth, titleHeight }, 29.0f, titleColour());

    if (index >= 0)
    {
        drawLibraryText (g, showPersonal ? juce::String ("MY PRESETS") : typeName (KorvelQuenraProcessor::getProgramCategory (index)),
                         { 850, 436, 275, 24 }, 12.0f, highlight);
        if (! showPersonal)
        {
            const auto hint = KorvelQuenraProcessor::getProgramHint (index);
            if (hint.isNotEmpty())
                drawLibraryText (g, hint, { 850, 454, 278, 20 }, 10.0f, highlight);
            // The description moves up to 459 when there is no hint, and wraps to at most two
            // lines.
            drawLibraryText (g, KorvelQuenraProcessor::getProgramDescription (index),
                             { 850, hint.isNotEmpty() ? 476 : 459, 278, 35 }, 12.0f, paper.withAlpha (0.78f), 2);
        }
    }

    g.setColour (paper.withAlpha (0.18f));
    g.drawHorizontalLine (558, 850.0f, 1128.0f);
    drawLibraryText (g, "SAVE OR RENAME", { 850, 574, 278, 23 }, 12.0f, highlight);
    drawLibraryText (g, status, { 850, 723, 278, 40 }, 13.0f, paper);
}

void PresetLibrary::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The framework can ask for rows past rows' end; those are left blank.
    if (row < 0 || row >= (int) rows.size())
        return;

    g.fillAll (row % 2 == 1 ? paper.brighter (0.035f) : libraryCard);
    if (selected)
    {
        g.setColour (highlight.withAlpha (0.27f + 0.62f * selectEase));
        // The highlight grows from 22% to the full row width as selectEase goes from 0 to 1.
        g.fillRoundedRectangle (4.0f, 3.0f, (0.22f + 0.78f * selectEase) * (float) (width - 8), (float) (height - 6), 4.0f);
        g.setColour (accent);
        g.fillRect (5, 11, 3, height - 22);
    }

    g.setColour (rule);
    g.drawHorizontalLine (height - 1, 14.0f, (float) (width - 14));

    const int index = rows[(size_t) row];
    // Rows are numbered from 1 with two digits: row 0 shows as 01.
    drawLibraryText (g, juce::String (row + 1).paddedLeft ('0', 2), { 20, 0, 40, height }, 12.0f, libraryMuted);
    const auto name = showPersonal ? personal[(size_t) index].name : processor.getProgramName (index).substring (4);
    drawLibraryText (g, name, { 55, 0, width - 207, height }, 16.0f, ink);
    drawLibraryText (g, showPersonal ? juce::String ("USER") : typeName (KorvelQuenraProcessor::getProgramCategory (index)),
                     { width - 127, 0, 92, height }, 11.0f, libraryMuted);
    if (selected)
        drawLibraryText (g, ">", { width - 28, 0, 20, height }, 14.0f, ink);
}
