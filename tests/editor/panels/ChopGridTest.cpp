/*
 * Drives ChopGrid, the 16-step strip that edits the processor's packed chopPattern, its per-step
 * cutDetails words and the cutLocks beat mask, by calling its mouse and key handlers directly with
 * built events. The fixture sizes the strip to 1120 x 144, which fixes the pixel positions of
 * cells, brush chips and the lock band that the tests click. Results are read back from the
 * processor's atomics; selection, brush, clipboard and the one-level undo snapshot are read from
 * the grid. The last test puts the strip on the desktop to check that the details menu opens and
 * goes away with it.
 */
#include <gtest/gtest.h>
#include "panels/ChopGrid.h"
#include "KorvelQuenraProcessor.h"
#include "support/ScreenTest.h"
#include <functional>
#include <map>
#include <memory>

namespace
{
using Codes = ChopPattern::Codes;

// Reads one decimal digit per step, so the string needs at least numSteps characters.
Codes codesOf (const char* digits)
{
    Codes codes {};
    for (int j = 0; j < ChopPattern::numSteps; ++j)
        codes[(size_t) j] = digits[j] - '0';
    return codes;
}

// The pattern a newly constructed processor holds, as GeometryOfCellsAndHits asserts.
const Codes initialRow = codesOf ("5563564357636742");

// Modifier sets for the built events; commandModifier is what copy, paste and undo are sent with
// here.
const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
const juce::ModifierKeys altLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier };
const juce::ModifierKeys shiftLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
const juce::ModifierKeys ctrl { juce::ModifierKeys::commandModifier };

struct ChopGridTest : ::testing::Test
{
    // A width of 1120 gives four beats of 280 pixels, and every pixel position in these tests
    // follows from this size.
    ChopGridTest() { grid->setSize (1120, 144); }

    // Builds a single-click MouseEvent at (x, y), with the grid as both the event and the
    // originating component, so the handlers can be called without a window.
    juce::MouseEvent mouse (int x, int y, juce::ModifierKeys mods = left) const
    {
        const juce::Point<float> pos ((float) x, (float) y);
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                 grid.get(), grid.get(), now, pos, now, 1, false };
    }

    // Press and release at the same point, with no drag between them.
    void click (int x, int y, juce::ModifierKeys mods = left)
    {
        grid->mouseDown (mouse (x, y, mods));
        grid->mouseUp (mouse (x, y, mods));
    }

    /** A point in the body of a step's cell, clear of its gate handle. */
    juce::Point<int> bodyOf (int step) const { return { grid->stepX (step) + 20, 60 }; }
    void clickStep (int step, juce::ModifierKeys mods = left) { click (bodyOf (step).x, bodyOf (step).y, mods); }

    // Returns whether keyPressed used the key. The text character is passed separately, because
    // the grid may act on it rather than on the key code, as the number-pad row shows.
    bool press (int keyCode, juce::ModifierKeys mods, juce::juce_wchar text)
    {
        return grid->keyPressed (juce::KeyPress (keyCode, mods, text));
    }

    // The current pattern as one code per step.
    Codes codes() const { return ChopPattern::unpack (processor.chopPattern.load()); }
    int detail (int step) const { return processor.cutDetails[step].load(); }

    // Gives each step a word computed from its index, so that any moved, copied or cleared word
    // can be told apart.
    void setDetails (std::function<int (int)> wordOfStep)
    {
        for (int j = 0; j < ChopPattern::numSteps; ++j)
            processor.cutDetails[j].store (wordOfStep (j));
    }

    KorvelQuenraProcessor processor;
    // Held in a unique_ptr so a test can destroy the grid in the middle of a gesture and check
    // what it leaves behind.
    std::unique_ptr<ChopGrid> grid = std::make_unique<ChopGrid> (processor);
};

TEST_F (ChopGridTest, GeometryOfCellsAndHits)
{
    ASSERT_EQ (codes(), initialRow);
    // A beat is 1120 / 4 = 280 pixels wide and a cell 62 x 66, starting at y 41. Within each beat
    // the step lefts are 0, 66, 133 and 200, repeated from every multiple of 280; for example,
    // step 5 is at 280 + 66 = 346 and step 11 at 560 + 200 = 760.
    EXPECT_EQ (grid->quarterWidth(), 280);
    EXPECT_EQ (grid->stepWidth(), 62);

    const std::pair<int, int> lefts[] = { { 0, 0 }, { 1, 66 }, { 2, 133 }, { 3, 200 }, { 4, 280 },
                                          { 5, 346 }, { 11, 760 }, { 15, 1040 } };
    for (auto [step, x] : lefts)
    {
        EXPECT_EQ (grid->stepX (step), x) << step;
        EXPECT_EQ (grid->cellBounds (step), juce::Rectangle<int> (x, 41, 62, 66)) << step;
    }

    struct Hit { int x, y, step; };
    // stepAt gives -1 in the gaps between cells (x 62 to 65), above y 41, below y 106 and outside
    // the strip. Step 15 ends at 1040 + 61 = 1101.
    const Hit hits[] = { { 0, 41, 0 }, { 61, 106, 0 }, { 62, 60, -1 }, { 65, 60, -1 }, { 66, 60, 1 },
                         { 127, 41, 1 }, { 128, 60, -1 }, { 0, 40, -1 }, { 0, 107, -1 },
                         { 1101, 60, 15 }, { 1102, 60, -1 }, { -1, 60, -1 } };
    for (auto h : hits)
        EXPECT_EQ (grid->stepAt ({ h.x, h.y }), h.step) << h.x << ", " << h.y;

    // Brush chips are 87 x 23 in the top row and 92 pixels apart: (837 - 193) / 7 = 92.
    EXPECT_EQ (ChopGrid::brushChipBounds (0), juce::Rectangle<int> (193, 0, 87, 23));
    EXPECT_EQ (ChopGrid::brushChipBounds (7), juce::Rectangle<int> (837, 0, 87, 23));
}

TEST_F (ChopGridTest, CodeColoursAndIdentity)
{
    const juce::uint32 colours[] = { 0xffecf0ff, 0xffaec1ff, 0xff86ccff, 0xffa0aaca,
                                     0xffffe77d, 0xfffdb387, 0xff89e7e8, 0xffe4a1f2 };
    // chopCodeColour gives each of the eight codes a fixed colour and clamps codes outside 0..7 to
    // the nearest end.
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ (chopCodeColour (code).getARGB(), colours[code]) << code;

    EXPECT_EQ (chopCodeColour (-1), chopCodeColour (0));
    EXPECT_EQ (chopCodeColour (8), chopCodeColour (7));

    EXPECT_EQ (grid->getComponentID(), "chopGrid");
    EXPECT_EQ (grid->getTitle(), "Zoruridav rhythm editor");
    EXPECT_TRUE (grid->getWantsKeyboardFocus());
    EXPECT_TRUE (grid->getTooltip().startsWith ("Choose a brush"));
}

TEST_F (ChopGridTest, TooNarrowStripIgnoresTheMouse)
{
    // At these widths stepWidth is 0 or less, and every handler must then do nothing, on the chip
    // row (y 5), the lock band (y 30) and the cells alike.
    for (int width : { 0, 40, 68 })
    {
        grid->setSize (width, 144);
        ASSERT_LE (grid->stepWidth(), 0) << width;

        for (int x : { 0, 1, 10 })
            for (int y : { 5, 30, 41, 60 })
            {
                grid->mouseMove (mouse (x, y));
                grid->mouseDown (mouse (x, y));
                grid->mouseDrag (mouse (x + 1, y));
                grid->mouseUp (mouse (x + 1, y));
            }

        EXPECT_EQ (codes(), initialRow);
        EXPECT_EQ (processor.cutLocks.load(), 0);
        EXPECT_EQ (detail (0), 0);
        EXPECT_FALSE (grid->hasUndoSnapshot());
    }
}

TEST_F (ChopGridTest, ClicksCycleEveryCodeWithOneSnapshotEach)
{
    const auto target = bodyOf (5);
    const int start = initialRow[5];

    // Each plain click on a cell advances its code by one, modulo 8, and replaces the snapshot
    // with the pattern from just before the click. After eight clicks the step is back where it
    // started.
    for (int n = 1; n <= 8; ++n)
    {
        const auto before = processor.chopPattern.load();
        grid->mouseDown (mouse (target.x, target.y));
        grid->mouseDrag (mouse (grid->stepX (9), target.y));   // no brush: a drag paints nothing
        grid->mouseUp (mouse (grid->stepX (9), target.y));

        auto expected = ChopPattern::unpack (before);
        expected[5] = (start + n) % 8;
        EXPECT_EQ (codes(), expected) << n;
        EXPECT_TRUE (grid->hasUndoSnapshot());
        EXPECT_EQ (grid->getUndoPattern(), before) << n;
    }

    EXPECT_EQ (codes(), initialRow);
}

TEST_F (ChopGridTest, BrushDragPaintsEveryStepBetweenAndSelectsThem)
{
    // Clicking a chip chooses the brush without touching the pattern. A press and drag then paints
    // every step from the pressed one to the current one, here 2 to 9, and selects that range.
    const auto chip = ChopGrid::brushChipBounds (ChopPattern::ghost).getCentre();
    click (chip.x, chip.y);
    ASSERT_EQ (grid->getBrush(), (int) ChopPattern::ghost);
    EXPECT_EQ (codes(), initialRow);

    grid->mouseDown (mouse (bodyOf (2).x, bodyOf (2).y));
    grid->mouseDrag (mouse (bodyOf (9).x, bodyOf (9).y));
    grid->mouseDrag (mouse (bodyOf (9).x, 120));   // off the cells: nothing more
    grid->mouseUp (mouse (bodyOf (9).x, 120));

    auto expected = initialRow;
    for (int j = 2; j <= 9; ++j)
        expected[(size_t) j] = ChopPattern::ghost;
    EXPECT_EQ (codes(), expected);

    for (int j = 0; j < ChopPattern::numSteps; ++j)
        EXPECT_EQ (grid->isSelected (j), j >= 2 && j <= 9) << j;

    // The whole gesture is one edit.
    EXPECT_TRUE (press ('z', ctrl, 0x1a));
    EXPECT_EQ (codes(), initialRow);
}

TEST_F (ChopGridTest, GateDragClampsAndKeepsThePressTimeFields)
{
    // The gate lives in the low 7 bits of the word. others fills the fields above it, and every
    // gate edit must carry them over unchanged.
    const int others = (35 << 7) | (1 << 16) | (2 << 18);
    processor.cutDetails[3].store (others | 50);

    // Three pixels in from the cell's right edge is the gate handle; pressing there sets a gate of
    // 95.
    const auto handle = grid->stepX (3) + grid->stepWidth() - 3;
    grid->mouseDown (mouse (handle, 60));
    EXPECT_EQ (detail (3), others | 95) << "a click on the handle sets the gate from its position";

    // Whatever the word holds meanwhile, the drag rebuilds it from the press.
    processor.cutDetails[3].store (0x7ffff);

    // The gate follows the drag's x across the cell and is clamped to 12..100. Left of the cell
    // and at its left edge the gate is 12, halfway across (31 of 62 pixels) it is 50, and at the
    // right edge and beyond it is 100.
    const std::pair<int, int> drags[] = { { grid->stepX (3) - 80, 12 }, { grid->stepX (3), 12 },
                                          { grid->stepX (3) + 31, 50 }, { grid->stepX (3) + 62, 100 },
                                          { 1119, 100 } };
    for (auto [x, gate] : drags)
    {
        grid->mouseDrag (mouse (x, 60));
        EXPECT_EQ (detail (3), others | gate) << x;
    }

    grid->mouseUp (mouse (1119, 60));
    EXPECT_EQ (codes(), initialRow);

    for (int j = 0; j < ChopPattern::numSteps; ++j)
        if (j != 3)
        {
            // Only the pressed step's word may change.
            EXPECT_EQ (detail (j), 0) << j;
        }

    grid->mouseDrag (mouse (grid->stepX (3), 60));   // the drag ended with the release
    EXPECT_EQ (detail (3), others | 100);
}

TEST_F (ChopGridTest, AltPressAuditionsUntilReleaseOrDestruction)
{
    setDetails ([] (int j) { return j * 3; });

    // An Alt-press auditions the pressed step through chopAuditionStep and keeps that step while
    // dragging over others. Release sets it back to -1, and nothing is edited or snapshotted.
    grid->mouseDown (mouse (bodyOf (5).x, bodyOf (5).y, altLeft));
    EXPECT_EQ (processor.chopAuditionStep.load(), 5);
    grid->mouseDrag (mouse (bodyOf (8).x, bodyOf (8).y, altLeft));
    EXPECT_EQ (processor.chopAuditionStep.load(), 5);
    grid->mouseUp (mouse (bodyOf (8).x, bodyOf (8).y, altLeft));
    EXPECT_EQ (processor.chopAuditionStep.load(), -1);

    EXPECT_EQ (codes(), initialRow);
    for (int j = 0; j < ChopPattern::numSteps; ++j)
        EXPECT_EQ (detail (j), j * 3);
    EXPECT_FALSE (grid->hasUndoSnapshot());

    grid->mouseDown (mouse (bodyOf (12).x, bodyOf (12).y, altLeft));
    ASSERT_EQ (processor.chopAuditionStep.load(), 12);
    // Destroying the grid during an audition must also reset chopAuditionStep, so the audition
    // does not outlive the strip.
    grid.reset();
    EXPECT_EQ (processor.chopAuditionStep.load(), -1);
}

TEST_F (ChopGridTest, ShiftClickSelectsWithoutEditing)
{
    clickStep (6);
    const auto afterClick = processor.chopPattern.load();
    // A shift-click moves only the focus, keeps the anchor from the earlier plain click, and
    // selects the inclusive range between the two.
    clickStep (2, shiftLeft);

    EXPECT_EQ (processor.chopPattern.load(), afterClick);
    EXPECT_EQ (grid->getAnchorStep(), 6);
    EXPECT_EQ (grid->getFocusStep(), 2);
    for (int j = 0; j < ChopPattern::numSteps; ++j)
        EXPECT_EQ (grid->isSelected (j), j >= 2 && j <= 6) << j;
}

TEST_F (ChopGridTest, KeysByCodeAndPrintableText)
{
    struct Key { int code; juce::ModifierKeys mods; juce::juce_wchar text; bool used; int brush; };
    // Keys 1 to 3 choose brushes 5 to 7 whatever the modifiers, while 4 and 0 are unused and leave
    // the brush alone. Each row sees the brush the rows before it left. Undo and paste are not
    // used here because there is no snapshot and the clipboard is empty, and the capital C row
    // still copies.
    const Key keys[] = {
        { '1', {}, '1', true, 5 },
        { '2', ctrl, '2', true, 6 },
        { '3', juce::ModifierKeys (juce::ModifierKeys::altModifier), '3', true, 7 },
        { '4', {}, '4', false, 7 },
        { '0', {}, '0', false, 7 },
        { juce::KeyPress::numberPad1, {}, '1', true, 5 },   // the text character stands in
        { 'z', {}, 'z', false, 5 },
        { 'z', ctrl, 0x1a, false, 5 },                       // no snapshot yet
        { 'v', ctrl, 0x16, false, 5 },                       // empty clipboard
        { 'x', ctrl, 0x18, false, 5 },
        { 'C', ctrl, 0x03, true, 5 },
    };

    for (const auto& k : keys)
    {
        EXPECT_EQ (press (k.code, k.mods, k.text), k.used) << k.code;
        EXPECT_EQ (grid->getBrush(), k.brush) << k.code;
    }

    EXPECT_EQ (codes(), initialRow);
}

TEST_F (ChopGridTest, CopyAtTheEndPastesOnlyWhatFits)
{
    setDetails ([] (int j) { return 0x100 + j; });

    // The later shift-press on step 15 then selects 14..15 as the copy range.
    clickStep (14, altLeft);   // anchor and focus 14 without an edit
    grid->mouseDown (mouse (bodyOf (15).x, bodyOf (15).y, shiftLeft));
    grid->mouseUp (mouse (bodyOf (15).x, bodyOf (15).y, shiftLeft));
    ASSERT_EQ (grid->getFocusStep(), 15);
    ASSERT_EQ (grid->getAnchorStep(), 14);

    ASSERT_TRUE (press ('c', ctrl, 0x03));
    // Each clip holds a step's code and detail word; the first is step 14's, whose word is 0x100 +
    // 14 = 0x10e.
    ASSERT_EQ (grid->getClipboard().size(), 2u);
    EXPECT_EQ (grid->getClipboard()[0], ChopGrid::Clip (initialRow[14], 0x10e));

    // Pasting at focus step 15 writes only the first clip, because the second would fall past the
    // last step.
    ASSERT_TRUE (press ('v', ctrl, 0x16));

    auto expected = initialRow;
    expected[15] = initialRow[14];
    EXPECT_EQ (codes(), expected);
    for (int j = 0; j < ChopPattern::numSteps; ++j)
        EXPECT_EQ (detail (j), j == 15 ? 0x10e : 0x100 + j) << j;
}

TEST_F (ChopGridTest, UndoHasOneLevel)
{
    clickStep (0);
    const auto afterFirst = processor.chopPattern.load();
    clickStep (1);
    ASSERT_NE (processor.chopPattern.load(), afterFirst);

    // The snapshot holds only the state before the last edit, so one undo restores the first
    // click's result and a second undo finds nothing.
    EXPECT_TRUE (press ('z', ctrl, 0x1a));
    EXPECT_EQ (processor.chopPattern.load(), afterFirst);
    EXPECT_FALSE (press ('z', ctrl, 0x1a));
    EXPECT_EQ (processor.chopPattern.load(), afterFirst);

    // Detail words come back with the pattern.
    grid->applyDetailsChoice (4, ChopGrid::splitMenuId);
    ASSERT_EQ (detail (4), 1 << 16);
    EXPECT_TRUE (press ('Z', ctrl, 0x1a));
    EXPECT_EQ (detail (4), 0);
}

TEST_F (ChopGridTest, PresetKeepsLockedBeats)
{
    setDetails ([] (int j) { return 0x200 + j; });

    const int lockY = 30;
    // x 600 falls in beat 2 (600 / 280 = 2), so bit 2 of cutLocks is set and steps 8 to 11 are
    // locked.
    click (600, lockY);   // beat 2
    ASSERT_EQ (processor.cutLocks.load(), 1 << 2);

    // Locked steps keep their codes and detail words; every other step takes the preset's code and
    // a zero word. A single undo restores all of it.
    grid->applyPreset (0);

    const auto row0 = ChopPattern::preset (0);
    for (int j = 0; j < ChopPattern::numSteps; ++j)
    {
        const bool locked = j >= 8 && j <= 11;
        EXPECT_EQ (codes()[(size_t) j], locked ? initialRow[(size_t) j] : row0[(size_t) j]) << j;
        EXPECT_EQ (detail (j), locked ? 0x200 + j : 0) << j;
    }

    EXPECT_TRUE (press ('z', ctrl, 0x1a));
    EXPECT_EQ (codes(), initialRow);
    EXPECT_EQ (detail (0), 0x200);
}

TEST_F (ChopGridTest, LockBandTogglesItsBeat)
{
    struct Toggle { int x, y, locks; };
    // The lock band covers y 24 to 39, and each click there toggles the bit of the beat under x;
    // for example, x 1119 is beat 3.
    const Toggle toggles[] = { { 0, 24, 0b0001 }, { 279, 39, 0b0000 }, { 280, 30, 0b0010 },
                               { 1119, 30, 0b1010 }, { 1119, 39, 0b0010 } };
    for (auto t : toggles)
    {
        click (t.x, t.y);
        EXPECT_EQ (processor.cutLocks.load(), t.locks) << t.x << ", " << t.y;
    }

    click (100, 23);   // above the band, below the chips: nothing
    click (100, 40);
    EXPECT_EQ (processor.cutLocks.load(), 0b0010);
    // Lock toggles never make an undo snapshot.
    EXPECT_FALSE (grid->hasUndoSnapshot());
    EXPECT_EQ (codes(), initialRow);
}

TEST_F (ChopGridTest, DetailsMenuListsItsItems)
{
    processor.cutDetails[6].store (1 << 17);
    // The top level lists seven entries, some of them submenus, and the recursive iterator then
    // gathers every item ID. Ids 1 to 8 are code plus one, so GHOST is ticked for step 6's code 4.
    // A word of 1 << 17 ticks Reverse Ghost.
    const auto menu = grid->buildDetailsMenu (6);

    std::vector<juce::String> names;
    juce::PopupMenu::MenuItemIterator top (menu);
    while (top.next())
        names.push_back (top.getItem().text);

    const std::vector<juce::String> expectedNames { "Slice type", "Slot depth", "Tone motion", "Split into two hits",
                                                    "Ghost timing", "Reverse Ghost", "Reset slice shaping" };
    EXPECT_EQ (names, expectedNames);

    std::map<int, std::pair<juce::String, bool>> items;
    juce::PopupMenu::MenuItemIterator all (menu, true);
    while (all.next())
        if (all.getItem().itemID != 0)
            items[all.getItem().itemID] = { all.getItem().text, all.getItem().isTicked };

    const std::map<int, std::pair<juce::String, bool>> expected {
        { 1, { "RAW", false } }, { 2, { "COLOR", false } }, { 3, { "TAIL", false } }, { 4, { "REST", false } },
        { 5, { "GHOST", true } }, { 6, { "A / PUNCH", false } }, { 7, { "B / GLASS", false } },
        { 8, { "C / TEAR", false } }, { 115, { "15%", false } }, { 135, { "35%", false } },
        { 165, { "65%", false } }, { 200, { "100%", false } }, { 210, { "Rise", false } },
        { 211, { "Fall", false } }, { 212, { "Steady", false } }, { 220, { "Split into two hits", false } },
        { 230, { "Late", false } }, { 231, { "Early", false } }, { 232, { "Middle", false } },
        { 240, { "Reverse Ghost", true } }, { 250, { "Reset slice shaping", false } } };
    EXPECT_EQ (items, expected);
}

TEST_F (ChopGridTest, DetailsMenuResults)
{
    // Gate 40, depth 65 in bits 7 to 13, tone motion 2 in bits 14 and 15, the split bit 16, and
    // ghost timing 1 in bits 18 and 19.
    const int word = 40 | (65 << 7) | (2 << 14) | (1 << 16) | (1 << 18);

    struct Result { int id; int before; int after; bool snapshot; };
    // Ids 0, 999 and 9 are not choices and change nothing. Ids 1 to 8 set the code to id - 1,
    // depth id 100 + p writes p, tone id 210 + m writes m, and timing id 230 + t writes t. Ids 220
    // and 240 flip bits 16 and 17, and 250 clears the word. Every real choice leaves a snapshot.
    const Result results[] = {
        { 0, word, word, false },
        { 999, word, word, false },
        { 9, word, word, false },
        { 250, word, 0, true },
        { 220, word, word & ~(1 << 16), true },
        { 240, word, word | (1 << 17), true },
        { 115, word, (word & ~(0x7f << 7)) | (15 << 7), true },
        { 200, word, (word & ~(0x7f << 7)) | (100 << 7), true },
        { 210, word, word & ~(3 << 14), true },
        { 211, word, (word & ~(3 << 14)) | (1 << 14), true },
        { 230, word, word & ~(3 << 18), true },
        { 232, word, (word & ~(3 << 18)) | (2 << 18), true },
        { 4, word, word, true },
    };

    for (const auto& r : results)
    {
        // Each row gets a new grid with the pattern and words reset, so its result and snapshot
        // stand alone. The other steps hold 7 to show they are untouched.
        ChopGrid fresh (processor);
        fresh.setSize (1120, 144);
        processor.chopPattern.store (ChopPattern::pack (initialRow));
        setDetails ([&] (int j) { return j == 9 ? r.before : 7; });

        fresh.applyDetailsChoice (9, r.id);

        auto expectedCodes = initialRow;
        if (r.id >= 1 && r.id <= 8)
            expectedCodes[9] = r.id - 1;
        EXPECT_EQ (codes(), expectedCodes) << r.id;
        EXPECT_EQ (fresh.hasUndoSnapshot(), r.snapshot) << r.id;

        for (int j = 0; j < ChopPattern::numSteps; ++j)
            EXPECT_EQ (detail (j), j == 9 ? r.after : 7) << r.id << " step " << j;
    }

    // A switch chosen twice gives the word back.
    processor.cutDetails[2].store (word);
    // 220 and 240 are toggles, so choosing one twice restores the word.
    for (int id : { 220, 240 })
    {
        grid->applyDetailsChoice (2, id);
        grid->applyDetailsChoice (2, id);
        EXPECT_EQ (detail (2), word) << id;
    }
}

TEST_F (ChopGridTest, PaintsPlayingHoveredAndIdleCells)
{
    // Step 2 is playing, step 0 is hovered and the REST brush is chosen. Each cell is then probed
    // 10 pixels in and 46 pixels down.
    processor.chopStep.store (2);                       // B / GLASS playing
    grid->mouseMove (mouse (bodyOf (0).x, bodyOf (0).y));   // A / PUNCH hovered
    ASSERT_EQ (grid->getHoverStep(), 0);
    const auto chip = ChopGrid::brushChipBounds (ChopPattern::rest).getCentre();
    click (chip.x, chip.y);

    juce::Image image (juce::Image::ARGB, 1120, 144, true);
    {
        juce::Graphics g (image);
        grid->paintEntireComponent (g, true);
    }

    const juce::Colour base (0xff14234d);
    struct Probe { int x, y; juce::Colour expected; const char* what; };
    // Idle cells mix their code colour into base by a fraction that depends on the code: 0.03 for
    // REST and 0.13 for PUNCH. Hovering raises it to 0.25, and the playing cell shows its colour
    // in full. chip.x - 38 is still inside the chosen chip, which is painted in full.
    const Probe probes[] = {
        { grid->stepX (2) + 10, 46, chopCodeColour (ChopPattern::glass), "playing cell" },
        { grid->stepX (7) + 10, 46, base.interpolatedWith (chopCodeColour (ChopPattern::rest), 0.03f), "idle REST" },
        { grid->stepX (4) + 10, 46, base.interpolatedWith (chopCodeColour (ChopPattern::punch), 0.13f), "idle PUNCH" },
        { grid->stepX (0) + 10, 46, base.interpolatedWith (chopCodeColour (ChopPattern::punch), 0.25f), "hovered" },
        { chip.x - 38, 4, chopCodeColour (ChopPattern::rest), "chosen brush" },
    };

    for (const auto& p : probes)
    {
        const auto pixel = image.getPixelAt (p.x, p.y);
        EXPECT_NEAR (pixel.getRed(), p.expected.getRed(), 3) << p.what;
        EXPECT_NEAR (pixel.getGreen(), p.expected.getGreen(), 3) << p.what;
        EXPECT_NEAR (pixel.getBlue(), p.expected.getBlue(), 3) << p.what;
        EXPECT_EQ (pixel.getAlpha(), 255) << p.what;
    }

    // An unchosen chip is a faint wash; no background under the cells.
    const auto unchosen = ChopGrid::brushChipBounds (ChopPattern::raw);
    EXPECT_NEAR (image.getPixelAt (unchosen.getX() + 2, 4).getAlpha(), 41, 4);
    EXPECT_EQ (image.getPixelAt (grid->stepX (1) - 2, 60).getAlpha(), 0);
}
}

namespace
{
// The same fixture under another name, for the test that puts the strip on the desktop.
struct ChopGridOnScreen : ChopGridTest
{
};

/** With a display (a run under Xvfb) the menu opens and goes away with the strip, its result
    never reaching the destroyed strip; headless there is no screen to put it on. */
TEST_F (ChopGridOnScreen, RightClickOpensTheMenuAndNothingElse)
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    const bool hasDisplay = screen::frameworkHasDisplay();

    grid->addToDesktop (0);
    grid->setVisible (true);
    // A right-click sets both anchor and focus to the clicked step without editing. The menu
    // appears only once the dispatch loop has run, and only when the framework has a display.
    clickStep (3, right);
    EXPECT_EQ (grid->getFocusStep(), 3);
    EXPECT_EQ (grid->getAnchorStep(), 3);
    EXPECT_EQ (codes(), initialRow);
    EXPECT_FALSE (grid->hasUndoSnapshot());

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (modal.getNumModalComponents(), hasDisplay ? 1 : 0);

    // Destroying the strip must dismiss the open menu and leave the pattern unchanged.
    grid.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    EXPECT_EQ (modal.getNumModalComponents(), 0);
    EXPECT_EQ (codes(), initialRow);
}
}
