/*
 * Builds and shows the surface's popup menus: mutation scope, gesture record length and clear, and
 * the macro map. It also handles the sample file chooser and file drag and drop. Each menu follows
 * the same steps: a create function builds it from current processor state, a show function passes
 * it to `showMenu` with a callback wrapped by `menuResult`, and an apply function decodes the
 * chosen id. `menuCloser.menuOpen` is set when a menu opens and cleared when a result arrives or
 * `close` runs. A sample goes to the ambience store or the colour store, depending on whether the
 * space view was shown when the file was chosen or dropped.
 */
#include "surface/QuenraSurface.h"

#include <iterator>

namespace
{
// Item ids of the menus; 0 is what a dismissed menu reports.
constexpr int firstBarsId = 1;          // gesture menu: 1 .. 4
// Kept above the bar ids 1..4 so the two never collide.
constexpr int clearGestureId = 10;
// Target t and amount index a give the id 1 + 8t + a. For example, Zoruridav Glass (t = 1) at +50%
// (a = 4) is id 13.
constexpr int firstMacroAmountId = 1;   // macro map: 1 .. 24, eight per target
// Above the last amount id, 24.
constexpr int clearMacroId = 30;
// Above the clear id so the bar choices share no id with the amounts.
constexpr int firstMacroBarsId = 40;    // macro map: 40 .. 43
constexpr int numBarChoices = 4;

// Percent values; applyMacroChoice writes each as value / 100, so 72 becomes 0.72.
constexpr int macroAmounts[] = { -100, -70, -50, 0, 50, 60, 72, 100 };
constexpr int numMacroAmounts = (int) std::size (macroAmounts);

struct MacroTarget
{
    const char* name;
    const char* parameterId;
};

// The order here fixes each target's block of ids in the macro map.
constexpr MacroTarget macroTargets[] = {
    { "Color Wave Scan", "performanceScan" },
    { "Zoruridav Glass", "performanceGlass" },
    { "Ambience Level", "performanceBed" },
};
constexpr int numMacroTargets = (int) std::size (macroTargets);

// The macro's gesture lane; lanes 0 and 1 are the COLOR and GRAINS lanes chosen by pageLane.
constexpr int macroLane = 2;

juce::String barsText (int choice)
{
    // Choice 0..3 gives 1, 2, 4 or 8 bars; for example, choice 2 shows "4 bars".
    const int bars = 1 << choice;
    return juce::String (bars) + (bars == 1 ? " bar" : " bars");
}

/** Menu and chooser windows place themselves on a display; with none (a headless run) they would
    crash, so nothing opens. */
bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Ticks the item whose index equals currentChoice. A value outside 0..3 ticks none.
void addRecordLengths (juce::PopupMenu& menu, int firstId, int currentChoice)
{
    for (int i = 0; i < numBarChoices; ++i)
        menu.addItem (firstId + i, barsText (i), true, currentChoice == i);
}
} // namespace

// One semicolon-separated list serves both the chooser patterns and the hasFileExtension check on
// drops.
const char* const QuenraSurface::sampleExtensions = "wav;aif;aiff;flac;mp3;ogg";

juce::String QuenraSurface::sampleChooserPatterns()
{
    // Some platform dialogs match their filter case-sensitively: list the upper-case forms too, so
    // that "LOOP.WAV" shows.
    juce::StringArray patterns;
    // "wav" becomes "*.wav" here and "*.WAV" in the second loop, so the result runs
    // "*.wav;…;*.ogg;*.WAV;…;*.OGG".
    for (const auto& extension : juce::StringArray::fromTokens (sampleExtensions, ";", {}))
        patterns.add ("*." + extension);
    for (const auto& extension : juce::StringArray::fromTokens (sampleExtensions, ";", {}))
        patterns.add ("*." + extension.toUpperCase());
    return patterns.joinIntoString (";");
}

int QuenraSurface::recordLengthChoice() const noexcept
{
    // The parameter holds a choice index, not a bar count: a raw 2.4 rounds to 2, which means 4
    // bars.
    return juce::roundToInt (processor.rawValue (ParameterSet::gestureBars));
}

std::function<void (int)> QuenraSurface::menuResult (std::function<void (QuenraSurface&, int)> apply)
{
    // The SafePointer becomes null once the surface is deleted, which is what the check below
    // relies on.
    return [surface = juce::Component::SafePointer<QuenraSurface> (this), apply = std::move (apply)] (int id)
    {
        // A result that arrives after the editor closed changes nothing; a dismissed menu reports 0.
        if (surface == nullptr)
            return;
        // Cleared before apply runs, so a later close() does not try to dismiss a menu that has
        // already finished.
        surface->menuCloser.menuOpen = false;
        if (id != 0)
            apply (*surface, id);
    };
}

// With no display, this returns before menuOpen is set, and the result callback never runs.
void QuenraSurface::showMenu (juce::PopupMenu menu, juce::Component& button, std::function<void (int)> result)
{
    if (! hasDisplay())
        return;

    // Set on each shown menu so it uses the surface's look rather than the default one.
    menu.setLookAndFeel (&look);
    menuCloser.menuOpen = true;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button), std::move (result));
}

// Dismisses menus only when this surface opened one, then always resets the flag.
void QuenraSurface::MenuCloser::close()
{
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
    menuOpen = false;
}

//==================================================================================================
juce::PopupMenu QuenraSurface::createMutationMenu() const
{
    const int scope = processor.mutationScope.load();
    juce::PopupMenu menu;
    menu.addSectionHeader ("MUTATE SCOPE");
    // The tick follows the stored scope; applyMutationChoice stores id − 1 for ids 1..3.
    menu.addItem (1, "All", true, scope == MutationUndo::all);
    menu.addItem (2, "Texture", true, scope == MutationUndo::texture);
    menu.addItem (3, "Rhythm", true, scope == MutationUndo::rhythm);
    return menu;
}

void QuenraSurface::applyMutationChoice (int id)
{
    // Any other id leaves the scope unchanged.
    if (id >= 1 && id <= 3)
        processor.mutationScope.exchange (id - 1);
}

void QuenraSurface::showMutationMenu()
{
    showMenu (createMutationMenu(), plusButton,
            menuResult ([] (QuenraSurface& s, int id) { s.applyMutationChoice (id); }));
}

//==================================================================================================
juce::PopupMenu QuenraSurface::createGestureMenu (int lane) const
{
    const auto status = processor.gestures.getLaneStatus (lane);
    juce::PopupMenu menu;
    menu.addSectionHeader ("RECORD LENGTH / 4 BEATS PER BAR");
    addRecordLengths (menu, firstBarsId, recordLengthChoice());
    menu.addSeparator();
    // Enabled only when the lane has a take or is recording; otherwise there is nothing to clear.
    menu.addItem (clearGestureId, "Clear this gesture", status.hasTake || status.recording, false);
    return menu;
}

void QuenraSurface::applyGestureChoice (int lane, int id)
{
    // Stores the choice index, so id 3 writes 2.0, which means 4 bars.
    if (id >= firstBarsId && id < firstBarsId + numBarChoices)
        processor.setParameterFromUi ("gestureBars", (float) (id - firstBarsId));
    else if (id == clearGestureId && lane >= 0 && lane < GestureRecorder::numLanes)
        processor.gestures.sendCommand (lane, GestureCommand::clear);
}

void QuenraSurface::showGestureMenu()
{
    // The lane is fixed when the menu opens: a page change before the choice does not redirect it.
    const int lane = pageLane();
    showMenu (createGestureMenu (lane), recButton,
            menuResult ([lane] (QuenraSurface& s, int id) { s.applyGestureChoice (lane, id); }));
}

//==================================================================================================
juce::PopupMenu QuenraSurface::createMacroMap() const
{
    juce::PopupMenu menu;
    for (int t = 0; t < numMacroTargets; ++t)
    {
        const auto* raw = processor.parameters.getRawParameterValue (macroTargets[t].parameterId);
        // A missing parameter reads as 0, but the check on raw below keeps its 0% item unticked.
        const int percent = raw != nullptr ? juce::roundToInt (raw->load() * 100.0f) : 0;

        juce::PopupMenu amounts;
        for (int a = 0; a < numMacroAmounts; ++a)
            amounts.addItem (firstMacroAmountId + t * numMacroAmounts + a, juce::String (macroAmounts[a]) + "%",
                             true, raw != nullptr && percent == macroAmounts[a]);
        menu.addSubMenu (macroTargets[t].name, amounts);
    }

    menu.addSeparator();
    // Unlike the gesture menu, only a finished take enables clearing here, not a recording in
    // progress.
    menu.addItem (clearMacroId, "Clear macro recording", processor.gestures.getLaneStatus (macroLane).hasTake, false);

    juce::PopupMenu lengths;
    // Shares the gestureBars parameter with the gesture menu, so a change in either shows in both.
    addRecordLengths (lengths, firstMacroBarsId, recordLengthChoice());
    menu.addSubMenu ("Record length", lengths);
    return menu;
}

void QuenraSurface::applyMacroChoice (int id)
{
    // 1 + 3 × 8 − 1 = 24.
    const int lastAmountId = firstMacroAmountId + numMacroTargets * numMacroAmounts - 1;
    if (id >= firstMacroAmountId && id <= lastAmountId)
    {
        // For id 13, k = 12: target 12 / 8 = 1, amount index 12 % 8 = 4, which writes 50 / 100 =
        // 0.5.
        const int k = id - firstMacroAmountId;
        processor.setParameterFromUi (macroTargets[k / numMacroAmounts].parameterId,
                                      (float) macroAmounts[k % numMacroAmounts] / 100.0f);
    }
    else if (id == clearMacroId)
    {
        processor.gestures.sendCommand (macroLane, GestureCommand::clear);
    }
    else if (id >= firstMacroBarsId && id < firstMacroBarsId + numBarChoices)
    {
        // Same index encoding as applyGestureChoice: id 41 writes 1.0, which means 2 bars.
        processor.setParameterFromUi ("gestureBars", (float) (id - firstMacroBarsId));
    }
}

void QuenraSurface::showMacroMap()
{
    showMenu (createMacroMap(), mapButton, menuResult ([] (QuenraSurface& s, int id) { s.applyMacroChoice (id); }));
}

//==================================================================================================
void QuenraSurface::chooseSample()
{
    // The target store is fixed now: switching views before the choice does not redirect the file.
    const bool ambience = spaceViewShown;
    // Checked after the target is captured but before any chooser exists, so a headless run
    // creates nothing.
    if (! hasDisplay())
        return;

    // Destroys any earlier chooser first, so at most one chooser is held at a time.
    fileChooser.reset();
    // Uses the native dialog (true), does not browse into file packages (false), and has no parent
    // component (nullptr).
    fileChooser = std::make_unique<juce::FileChooser> (ambience ? "Import an ambience sample" : "Import a Color / Grain sample",
                                                       juce::File(), sampleChooserPatterns(), true, false, nullptr);

    // Opens to select a single existing file; folders cannot be chosen.
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [surface = juce::Component::SafePointer<QuenraSurface> (this), ambience] (const juce::FileChooser& chooser)
                              {
                                  // The store captured in `ambience` is passed on, not read again
                                  // when the result arrives.
                                  sampleChosen (surface, ambience, chooser.getResult());
                              });
}

// Static, so a chooser that outlives the surface can still call it; the SafePointer decides
// whether anything happens.
void QuenraSurface::sampleChosen (juce::Component::SafePointer<QuenraSurface> surface, bool ambience, const juce::File& file)
{
    // A cancelled chooser gives no file; a surface that is gone takes nothing.
    if (surface == nullptr || ! file.existsAsFile())
        return;

    (ambience ? surface->processor.ambienceSample : surface->processor.colorSample).loadAsync (file);
}

// hasFileExtension accepts the semicolon-separated list, so any of the listed extensions matches.
bool QuenraSurface::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the first entry counts, as only the first is loaded.
    return ! files.isEmpty() && juce::File (files[0]).hasFileExtension (sampleExtensions);
}

// The drop position is ignored. The target store is whichever one the view shows at drop time, and
// only the first file loads.
void QuenraSurface::filesDropped (const juce::StringArray& files, int, int)
{
    // An empty drop loads nothing.
    if (files.isEmpty())
        return;

    (spaceViewShown ? processor.ambienceSample : processor.colorSample).loadAsync (juce::File (files[0]));
}
