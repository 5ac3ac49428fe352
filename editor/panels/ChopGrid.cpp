/*
 * Edits a step pattern held in the processor: a code per step packed into chopPattern, a detail
 * word per step in cutDetails, and one lock bit per beat of four steps in cutLocks. The mouse
 * picks brushes, toggles locks, paints codes by dragging, sets a gate by dragging a cell's right
 * edge, auditions a step while Alt is held, extends a selection with Shift, and opens a details
 * menu. Keys pick brushes and copy, paste or undo. Each edit loads an atomic, changes a copy,
 * writes it back with exchange and repaints. takeUndoSnapshot keeps one level of undo, taken
 * before the edit.
 */
#include "panels/ChopGrid.h"
#include "QuenraLook.h"
#include <algorithm>

namespace
{
const juce::Colour chopText { 0xffedf1ff };
const juce::Colour chopMuted { 0xff98a5c7 };
const juce::Colour chopIdle { 0xff3a4c81 };
const juce::Colour cellBase { 0xff14234d };
const juce::Colour lockedText { 0xffffe77d };

// The detail word layout is: bits 0–6 gate percent, 7–13 slot depth, 14–15 tone motion, 16 split,
// 17 reverse ghost, 18–19 ghost timing.
constexpr int numSteps = ChopPattern::numSteps;
constexpr int cellTop = 41, cellHeight = 66;
constexpr int lockTop = 24, lockBottom = 39;
constexpr int gateHandleWidth = 7;
// A gate drag is limited to 12..100 percent. A stored field of 0 is drawn as a full step.
constexpr int minGate = 12, maxGate = 100;
constexpr int gateMask = 0x7f;

constexpr int depthShift = 7, depthMask = 0x7f << depthShift;
constexpr int toneShift = 14, toneMask = 0x3 << toneShift;
constexpr int splitBit = 1 << 16;
constexpr int reverseGhostBit = 1 << 17;
constexpr int ghostTimingShift = 18, ghostTimingMask = 0x3 << ghostTimingShift;

// Each depth's menu id is depthMenuBase plus the depth itself, and that same value is stored in
// the depth field.
constexpr int slotDepths[] = { 15, 35, 65, 100 };
const char* const toneNames[] = { "Rise", "Fall", "Steady" };
const char* const ghostTimingNames[] = { "Late", "Early", "Middle" };

void drawStripText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                    float height, juce::Colour colour, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (quenraFont (height, true));
    g.drawFittedText (text, area, justification, 1);
}

/** Printable text characters and the key code of letters and digits, lower-cased. On X11 a
    Ctrl+letter carries a control character as its text, so the key code comes first. */
juce::juce_wchar keyCharacter (const juce::KeyPress& key) noexcept
{
    const auto code = key.getKeyCode();

    if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
        return juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code);

    const auto text = key.getTextCharacter();

    // Control characters and DEL give 0, which matches no shortcut.
    if (text >= 0x20 && text != 0x7f)
        return juce::CharacterFunctions::toLowerCase (text);

    return 0;
}
}

juce::Colour chopCodeColour (int code) noexcept
{
    // Indexed by code; the clamp sends any out-of-range code to the nearest entry.
    static constexpr juce::uint32 colours[] = { 0xffecf0ff, 0xffaec1ff, 0xff86ccff, 0xffa0aaca,
                                                0xffffe77d, 0xfffdb387, 0xff89e7e8, 0xffe4a1f2 };
    return juce::Colour (colours[juce::jlimit (0, 7, code)]);
}

ChopGrid::ChopGrid (KorvelQuenraProcessor& p) : processor (&p)
{
    setComponentID ("chopGrid");
    setTitle ("Zoruridav rhythm editor");
    // Keyboard focus is needed for the brush keys and the Ctrl shortcuts in keyPressed.
    setWantsKeyboardFocus (true);
    setTooltip ("Choose a brush, then drag across steps. Right-click a step for gate, tone, and ghost options.");
}

ChopGrid::~ChopGrid()
{
    // An editor closed during an Alt-press audition must not leave the engine auditioning.
    if (auditioning)
        processor->chopAuditionStep.exchange (-1);

    // The framework keeps a menu open after its target component is gone; take ours down with us.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

//==============================================================================
int ChopGrid::quarterWidth() const noexcept { return getWidth() / 4; }
// Each beat takes a quarter of the width: four steps spread over the quarter minus 13 px, each
// step drawn 4 px narrower than its pitch.
int ChopGrid::stepWidth() const noexcept    { return (quarterWidth() - 13) / 4 - 4; }

int ChopGrid::stepX (int step) const noexcept
{
    const auto q = quarterWidth();
    // Worked example at width 1200: q = 300 and (q - 13) = 287, so steps 0–3 start at 0, 71, 143
    // and 215, step 4 starts at 300, and stepWidth is 287/4 - 4 = 67.
    return q * (step / 4) + ((step % 4) * (q - 13)) / 4;
}

juce::Rectangle<int> ChopGrid::cellBounds (int step) const noexcept
{
    return { stepX (step), cellTop, stepWidth(), cellHeight };
}

juce::Rectangle<int> ChopGrid::brushChipBounds (int index) noexcept
{
    // The chips sit at fixed positions, 92 px apart from x = 193, whatever the component's width.
    return { 193 + 92 * index, 0, 87, 23 };
}

int ChopGrid::stepAt (juce::Point<int> point) const noexcept
{
    // Returns -1 above or below the cell row and in the gaps between cells.
    if (point.y < cellTop || point.y >= cellTop + cellHeight)
        return -1;

    const auto sw = stepWidth();

    for (int j = 0; j < numSteps; ++j)
    {
        const auto x = stepX (j);

        if (point.x >= x && point.x < x + sw)
            return j;
    }

    return -1;
}

bool ChopGrid::isSelected (int step) const noexcept
{
    // The selection is the inclusive range between anchor and focus, in either order.
    return step >= juce::jmin (anchorStep, focusStep) && step <= juce::jmax (anchorStep, focusStep);
}

bool ChopGrid::geometryUsable() const noexcept
{
    // False for widths under 132, where a quarter below 33 px leaves stepWidth at zero or less;
    // mouse handling then stops before any division by it.
    return quarterWidth() > 0 && stepWidth() > 0;
}

//==============================================================================
void ChopGrid::takeUndoSnapshot() noexcept
{
    // A single slot: each snapshot replaces the previous one.
    undoPattern = processor->chopPattern.load();

    for (int j = 0; j < numSteps; ++j)
        undoDetails[(size_t) j] = processor->cutDetails[j].load();

    hasUndo = true;
}

void ChopGrid::setStepCode (int step, int code)
{
    auto codes = ChopPattern::unpack (processor->chopPattern.load());
    // Codes are masked to three bits, so a value of 8 wraps to 0.
    codes[(size_t) step] = code & 7;
    processor->chopPattern.exchange (ChopPattern::pack (codes));
    repaint();
}

void ChopGrid::applyPreset (int row)
{
    // Locked beats keep both their codes and their details; only unlocked beats take the preset.
    takeUndoSnapshot();

    auto codes = ChopPattern::unpack (processor->chopPattern.load());
    const auto preset = ChopPattern::preset (row);
    const auto locks = processor->cutLocks.load();

    for (int beat = 0; beat < 4; ++beat)
    {
        if ((locks >> beat) & 1)
            continue;

        for (int j = 4 * beat; j < 4 * beat + 4; ++j)
        {
            codes[(size_t) j] = preset[(size_t) j];
            // Details of a replaced step are cleared, which also resets its gate to a full step.
            processor->cutDetails[j].exchange (0);
        }
    }

    processor->chopPattern.exchange (ChopPattern::pack (codes));
    repaint();
}

void ChopGrid::dragGate (int x)
{
    // Gate percent is the pointer's distance into the cell over stepWidth. Example: a step width
    // of 67 with the pointer 33 px in gives round(49.25) = 49.
    const auto gate = juce::jlimit (minGate, maxGate,
                                    juce::roundToInt ((float) (x - stepX (gateStep)) * 100.0f / (float) stepWidth()));
    // Builds from the snapshot taken at mouseDown, so the other detail bits stay as they were when
    // the drag began.
    processor->cutDetails[gateStep].exchange ((undoDetails[(size_t) gateStep] & ~gateMask) | gate);
    repaint();
}

//==============================================================================
juce::PopupMenu ChopGrid::buildDetailsMenu (int step) const
{
    juce::PopupMenu menu;
    // The menu uses this grid's look-and-feel.
    menu.setLookAndFeel (&getLookAndFeel());

    if (step < 0 || step >= numSteps)
        return menu;

    const auto code = ChopPattern::unpack (processor->chopPattern.load())[(size_t) step];
    const auto detail = processor->cutDetails[step].load();

    juce::PopupMenu types;
    for (int c = 0; c < 8; ++c)
        types.addItem (codeMenuBase + c, ChopPattern::codeLabel (c), true, c == code);

    juce::PopupMenu depths;
    for (auto depth : slotDepths)
        depths.addItem (depthMenuBase + depth, juce::String (depth) + "%");

    juce::PopupMenu tones;
    for (int i = 0; i < 3; ++i)
        tones.addItem (toneMenuBase + i, toneNames[i]);

    juce::PopupMenu timings;
    for (int i = 0; i < 3; ++i)
        timings.addItem (ghostTimingMenuBase + i, ghostTimingNames[i]);

    menu.addSubMenu ("Slice type", types);
    menu.addSubMenu ("Slot depth", depths);
    menu.addSubMenu ("Tone motion", tones);
    menu.addItem (splitMenuId, "Split into two hits", true, (detail & splitBit) != 0);
    menu.addSubMenu ("Ghost timing", timings);
    menu.addItem (reverseGhostMenuId, "Reverse Ghost", true, (detail & reverseGhostBit) != 0);
    menu.addItem (resetShapingMenuId, "Reset slice shaping");
    return menu;
}

void ChopGrid::editDetails (int step)
{
    // A menu window places itself on a display; with none (a headless run) it would crash.
    if (step < 0 || step >= numSteps || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;

    // The deletion check lets the framework drop the menu's result if the grid is deleted first.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withTargetScreenArea (localAreaToGlobal (cellBounds (step)))
                             .withDeletionCheck (*this);

    // Set while the menu is up, so the destructor knows to dismiss it.
    menuOpen = true;
    // The SafePointer skips the callback once the grid is gone. The step is captured, so the
    // choice applies to the step the menu was opened on.
    buildDetailsMenu (step).showMenuAsync (options, [safe = juce::Component::SafePointer<ChopGrid> (this), step] (int id)
    {
        if (auto* grid = safe.getComponent())
        {
            grid->menuOpen = false;
            grid->applyDetailsChoice (step, id);
        }
    });
}

void ChopGrid::applyDetailsChoice (int step, int id)
{
    // An id of 0 means the menu was dismissed without a choice.
    if (step < 0 || step >= numSteps || id <= 0)
        return;

    const bool isCode = id >= codeMenuBase && id < codeMenuBase + 8;
    // Depth ids are not consecutive (base + 15, 35, 65, 100), so they are recognised by searching
    // slotDepths.
    const bool isDepth = std::find (std::begin (slotDepths), std::end (slotDepths), id - depthMenuBase) != std::end (slotDepths);
    const bool isTone = id >= toneMenuBase && id < toneMenuBase + 3;
    const bool isTiming = id >= ghostTimingMenuBase && id < ghostTimingMenuBase + 3;

    // An unrecognised id returns before the snapshot, so a no-op choice does not replace the undo
    // state.
    if (! (isCode || isDepth || isTone || isTiming
           || id == splitMenuId || id == reverseGhostMenuId || id == resetShapingMenuId))
        return;

    takeUndoSnapshot();

    if (isCode)
    {
        // Changing the slice type leaves the step's details untouched.
        setStepCode (step, id - codeMenuBase);
        return;
    }

    // Starts from the snapshot just taken, which matches the step's current detail word.
    auto d = undoDetails[(size_t) step];

    if (isDepth)              d = (d & ~depthMask) | ((id - depthMenuBase) << depthShift);
    else if (isTone)          d = (d & ~toneMask) | ((id - toneMenuBase) << toneShift);
    else if (isTiming)        d = (d & ~ghostTimingMask) | ((id - ghostTimingMenuBase) << ghostTimingShift);
    else if (id == splitMenuId)        d ^= splitBit;
    else if (id == reverseGhostMenuId) d ^= reverseGhostBit;
    else                               d = 0;

    processor->cutDetails[step].exchange (d);
    repaint();
}

//==============================================================================
void ChopGrid::mouseDown (const juce::MouseEvent& e)
{
    if (! geometryUsable())
        return;

    if (isShowing())
        grabKeyboardFocus();

    // Handles regions in order: brush chips, then the lock caption row, then the cells; each
    // handler returns.
    for (int i = 0; i < 8; ++i)
    {
        if (brushChipBounds (i).contains (e.x, e.y))
        {
            brush = i;
            repaint();
            return;
        }
    }

    if (e.y >= lockTop && e.y <= lockBottom)
    {
        // Beat index is x divided by the quarter width; the clamp catches the leftover pixels past
        // the fourth quarter.
        const auto beat = juce::jlimit (0, 3, e.x / quarterWidth());
        // The XOR flips the bit in one atomic step.
        processor->cutLocks.fetch_xor (1 << beat);
        repaint();
        return;
    }

    const auto s = stepAt ({ e.x, e.y });

    if (s < 0)
        return;

    // Focus always moves to the clicked step; with Shift held the anchor stays, which extends the
    // selection.
    focusStep = s;

    if (! e.mods.isShiftDown())
        anchorStep = s;

    if (e.mods.isAltDown())
    {
        // The audition lasts until mouseUp or the grid's destruction resets it to -1.
        processor->chopAuditionStep.exchange (s);
        auditioning = true;
        repaint();
        return;
    }

    // Shift only selects and never edits.
    if (e.mods.isShiftDown())
    {
        repaint();
        return;
    }

    if (e.mods.isPopupMenu())
    {
        editDetails (s);
        return;
    }

    // Taken before either a gate drag or painting, so one undo reverts the whole gesture.
    takeUndoSnapshot();

    // The rightmost 7 px of a cell is the gate handle.
    if (e.x >= stepX (s) + stepWidth() - gateHandleWidth)
    {
        gateStep = s;
        dragGate (e.x);
        return;
    }

    const auto current = ChopPattern::unpack (processor->chopPattern.load())[(size_t) s];
    // With a brush, the clicked step takes the brush code. Without one (brush < 0), the code
    // cycles, for example 7 to 0, and no drag painting starts.
    setStepCode (s, brush >= 0 ? brush : (current + 1) % 8);
    paintStep = s;
    painting = brush >= 0;
}

void ChopGrid::mouseDrag (const juce::MouseEvent& e)
{
    if (! geometryUsable())
        return;

    // A gate drag takes precedence over painting for the whole gesture.
    if (gateStep >= 0)
    {
        dragGate (e.x);
        return;
    }

    if (! painting)
        return;

    const auto s = stepAt ({ e.x, e.y });

    if (s < 0 || s == paintStep)
        return;

    // Every step between the last two pointer positions, so a fast drag leaves no gaps.
    auto codes = ChopPattern::unpack (processor->chopPattern.load());

    // Fills the inclusive range between the last painted step and this one. A jump from step 2 to
    // step 6 fills steps 2 through 6.
    for (int j = juce::jmin (s, paintStep); j <= juce::jmax (s, paintStep); ++j)
        codes[(size_t) j] = brush;

    processor->chopPattern.exchange (ChopPattern::pack (codes));
    focusStep = s;
    paintStep = s;
    repaint();
}

void ChopGrid::mouseUp (const juce::MouseEvent&)
{
    // Every drag state and the audition are cleared on release, whatever the press started.
    painting = false;
    paintStep = -1;
    gateStep = -1;
    processor->chopAuditionStep.exchange (-1);
    auditioning = false;
}

void ChopGrid::mouseMove (const juce::MouseEvent& e)
{
    if (! geometryUsable())
        return;

    const auto s = stepAt ({ e.x, e.y });
    setMouseCursor (s >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    // Repaints only when the hovered step changes, not on every move.
    if (s != hoverStep)
    {
        hoverStep = s;
        repaint();
    }
}

void ChopGrid::mouseExit (const juce::MouseEvent&)
{
    hoverStep = -1;
    repaint();
}

//==============================================================================
bool ChopGrid::keyPressed (const juce::KeyPress& key)
{
    const auto c = keyCharacter (key);

    // Works without modifiers: keys 1–3 choose the three codes starting at punch.
    if (c >= '1' && c <= '3')
    {
        brush = ChopPattern::punch + (int) (c - '1');
        repaint();
        return true;
    }

    // The remaining shortcuts need the command modifier; returning false lets the key reach other
    // handlers.
    if (! key.getModifiers().isCommandDown())
        return false;

    if (c == 'z')
    {
        if (! hasUndo)
            return false;

        // Restores the one snapshot and clears it, so a second Ctrl+Z returns false.
        processor->chopPattern.exchange (undoPattern);

        for (int j = 0; j < numSteps; ++j)
            processor->cutDetails[j].exchange (undoDetails[(size_t) j]);

        hasUndo = false;
        repaint();
        return true;
    }

    if (c == 'c')
    {
        const auto codes = ChopPattern::unpack (processor->chopPattern.load());
        clipboard.clear();

        // Copies the selection's codes and detail words as pairs, in step order.
        for (int j = juce::jmin (anchorStep, focusStep); j <= juce::jmax (anchorStep, focusStep); ++j)
            clipboard.emplace_back (codes[(size_t) j], processor->cutDetails[j].load());

        return true;
    }

    if (c == 'v')
    {
        if (clipboard.empty())
            return false;

        takeUndoSnapshot();
        auto codes = ChopPattern::unpack (processor->chopPattern.load());

        // Pastes from the focus step onward; entries that would run past the last step are
        // dropped.
        for (size_t k = 0; k < clipboard.size() && focusStep + (int) k < numSteps; ++k)
        {
            const auto target = focusStep + (int) k;
            codes[(size_t) target] = clipboard[k].first & 7;
            processor->cutDetails[target].exchange (clipboard[k].second);
        }

        processor->chopPattern.exchange (ChopPattern::pack (codes));
        repaint();
        return true;
    }

    return false;
}

//==============================================================================
void ChopGrid::paint (juce::Graphics& g)
{
    const auto w = getWidth();

    drawStripText (g, "RHYTHM STRIP", { 0, 0, 217, 21 }, 14.0f, chopText, juce::Justification::centredLeft);

    for (int i = 0; i < 8; ++i)
    {
        const auto chip = brushChipBounds (i);
        const auto colour = chopCodeColour (i);
        const bool chosen = i == brush;
        g.setColour (colour.withAlpha (chosen ? 1.0f : 0.16f));
        g.fillRoundedRectangle (chip.toFloat(), 3.0f);
        drawStripText (g, ChopPattern::codeLabel (i), chip, 9.0f, chosen ? cellBase : colour,
                       juce::Justification::centred);
    }

    // The right-hand label fills whatever width remains past x = 1000.
    drawStripText (g, "16 / 4 BEATS", { 1000, 0, w - 1000, 21 }, 10.0f, chopMuted,
                   juce::Justification::centredRight);

    const auto codes = ChopPattern::unpack (processor->chopPattern.load());
    const auto locks = processor->cutLocks.load();
    const auto playing = processor->chopStep.load();

    // The running step repaints two cells: the rest is not laid out or built for nothing.
    for (int j = 0; j < numSteps; ++j)
    {
        const juce::Rectangle<int> caption { stepX (j), 24, 150, 15 };
        // Each beat's caption is drawn once, at its first step.
        if (j % 4 == 0 && g.clipRegionIntersects (caption))
        {
            const auto beat = j / 4;
            const bool locked = ((locks >> beat) & 1) != 0;
            drawStripText (g, "BEAT  " + juce::String (beat + 1) + (locked ? "  /  LOCKED" : "  /  LOCK"),
                           caption, 10.0f, locked ? lockedText : chopMuted, juce::Justification::centredLeft);
        }

        if (g.clipRegionIntersects (cellBounds (j)))
            paintCell (g, j, codes[(size_t) j], processor->cutDetails[j].load(), playing);
    }

    drawStripText (g, "DRAG TO PAINT   /   RIGHT EDGE: GATE   /   RIGHT-CLICK: SHAPE   /   ALT-HOLD: AUDITION   /   SHIFT: SELECT   /   CTRL+C/V/Z",
                   { 0, 118, w, 22 }, 10.0f, chopMuted, juce::Justification::centredLeft);
}

void ChopGrid::paintCell (juce::Graphics& g, int j, int code, int detail, int playing) const
{
    const auto x = (float) stepX (j);
    const auto sw = stepWidth();
    const auto colour = chopCodeColour (code);
    const bool isPlaying = j == playing;
    const auto inner = (float) juce::jmax (sw - 1, 0);
    const juce::Rectangle<float> body (x + 0.5f, 41.5f, inner, 65.0f);

    // The playing step is filled with its full colour. Other cells blend the base towards the code
    // colour: 0.25 when hovered, 0.03 for a rest, 0.13 otherwise.
    const auto bodyColour = isPlaying ? colour
                                      : cellBase.interpolatedWith (colour, j == hoverStep ? 0.25f
                                                                          : code == ChopPattern::rest ? 0.03f
                                                                          : 0.13f);
    g.setColour (bodyColour);
    g.fillRoundedRectangle (body, 4.0f);
    // The playing step and the selected steps get an outline in the code colour; other cells use
    // the idle colour.
    g.setColour (isPlaying || isSelected (j) ? colour : chopIdle);
    g.drawRoundedRectangle (body, 4.0f, 1.0f);

    const auto glyphColour = isPlaying ? cellBase : colour;
    // The glyph is inset 8 px on each side of the cell body; A is its usable width.
    const auto L = x + 0.5f + 8.0f;
    const auto A = inner - 16.0f;
    juce::Path glyph;

    // Points as (share of the glyph's width, y).
    const auto polyline = [&] (std::initializer_list<std::pair<float, float>> points)
    {
        glyph.startNewSubPath (L + points.begin()->first * A, points.begin()->second);
        for (auto it = points.begin() + 1; it != points.end(); ++it)
            glyph.lineTo (L + it->first * A, it->second);
    };

    // Codes without their own case, including any out-of-range code, use the default zigzag.
    switch (code)
    {
        case ChopPattern::raw:
            glyph.startNewSubPath (L, 66.5f);
            glyph.lineTo (L + A, 66.5f);
            break;
        case ChopPattern::color:
            glyph.startNewSubPath (L, 66.5f);
            glyph.cubicTo (L + 0.3f * A, 50.5f, L + 0.65f * A, 82.5f, L + A, 66.5f);
            break;
        case ChopPattern::tail:
            glyph.startNewSubPath (L, 58.5f);
            glyph.quadraticTo (L + 0.25f * A, 72.5f, L + A, 72.5f);
            break;
        case ChopPattern::rest:
            glyph.startNewSubPath (L + 0.32f * A, 66.5f);
            glyph.lineTo (L + 0.68f * A, 66.5f);
            break;
        case ChopPattern::ghost:
            polyline ({ { 0.0f, 71.5f }, { 0.3f, 71.5f }, { 0.4f, 57.5f }, { 0.54f, 71.5f }, { 1.0f, 71.5f } });
            break;
        case ChopPattern::punch:
            glyph.startNewSubPath (L, 72.5f);
            glyph.lineTo (L + 0.17f * A, 57.5f);
            glyph.quadraticTo (L + 0.36f * A, 70.5f, L + A, 71.5f);
            break;
        case ChopPattern::glass:
            glyph.startNewSubPath (L, 72.5f);
            glyph.quadraticTo (L + 0.5f * A, 49.5f, L + A, 72.5f);
            break;
        default:
            polyline ({ { 0.0f, 71.5f }, { 0.23f, 59.5f }, { 0.4f, 70.5f }, { 0.54f, 61.5f }, { 1.0f, 71.5f } });
            break;
    }

    // A rest glyph is dimmed unless its step is playing.
    g.setColour (code == ChopPattern::rest && ! isPlaying ? glyphColour.withAlpha (0.45f) : glyphColour);
    g.strokePath (glyph, juce::PathStrokeType (1.5f));

    drawStripText (g, ChopPattern::codeLabel (code), { stepX (j), 84, sw, 17 }, 10.0f, glyphColour,
                   juce::Justification::centred);

    const auto gateField = detail & gateMask;
    // Drawn as the engine reads it: a field above 100 still sounds the whole step.
    const auto f = gateField != 0 ? juce::jmin ((float) gateField / 100.0f, 1.0f) : 1.0f;
    g.setColour (glyphColour.withAlpha (0.63f));
    // The bar spans (inner - 8) × f. A gate of 50 draws half that span.
    g.drawLine (x + 4.5f, 103.5f, x + 4.5f + (inner - 8.0f) * f, 103.5f, 1.0f);

    if ((detail & splitBit) != 0)
    {
        // The split mark is a vertical line at the middle of the cell.
        const auto splitX = (float) (stepX (j) + sw / 2);
        g.drawLine (splitX, 45.5f, splitX, 100.5f, 1.0f);
    }
}
