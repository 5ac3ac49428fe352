/*
 * Lets the user edit one wavetable cycle by hand and cut audio files into frames, on an overlay
 * panel that dims the surface behind it. Pointer strokes write into the local cycle array and
 * repaint only the stroke's span. On release, the cycle is committed by copying the processor's
 * ColorWaveBank frame list, editing the copy and publishing the whole list. Imports run on a
 * one-thread pool and post their result back to the message thread, where the import counter and
 * bank revision decide whether it still applies. A 15 Hz timer compares the bank's revision with
 * seenRevision and calls refresh, which re-reads the frames and points the "colorWave" parameters
 * at the selection.
 */
#include "panels/ColorWaveEditor.h"

#include "KorvelQuenraProcessor.h"
#include "QuenraLook.h"
#include "samples/WavetableImport.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int cycleSize = korvelWave::cycleSize;
constexpr float drawScale = 0.46f; // the cycle spans 92 % of the area's height
constexpr int textBleed = 3;       // fitted text may reach a pixel or two past its box
constexpr int strokeBleed = 3;     // half the wave's width, its round joints and anti-aliasing

// Draws one line of text, shrunk to fit the box if needed, left-aligned and vertically centred, in
// bold unless told otherwise.
void drawLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float height,
               juce::Colour colour, bool bold = true)
{
    g.setColour (colour);
    g.setFont (quenraFont (height, bold));
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1);
}
} // namespace

/** An import's outcome on its way to the message thread; applied only while the panel exists. */
struct ColorWaveEditor::ImportResultMessage : public juce::MessageManager::MessageBase
{
    ImportResultMessage (juce::Component::SafePointer<ColorWaveEditor> p, ColorWaveBank::FrameList f,
                         juce::String t, int i, int r)
        : panel (std::move (p)), frames (std::move (f)), text (std::move (t)), id (i), revisionAtStart (r) {}

    // Runs on the message thread; getComponent yields null once the panel is deleted, so a late
    // result is dropped there.
    void messageCallback() override
    {
        if (auto* editor = panel.getComponent())
            editor->applyImportResult (frames, text, id, revisionAtStart);
    }

    juce::Component::SafePointer<ColorWaveEditor> panel;
    ColorWaveBank::FrameList frames;
    juce::String text;
    int id;
    int revisionAtStart;
};

/** Decodes and cuts the file on the pool's thread; touches nothing but its own copies. */
class ColorWaveEditor::ImportJob : public juce::ThreadPoolJob
{
public:
    ImportJob (juce::Component::SafePointer<ColorWaveEditor> p, juce::File f, int s, int i, int r)
        : juce::ThreadPoolJob ("Color wavetable import"), panel (std::move (p)), file (std::move (f)),
          split (s), id (i), revisionAtStart (r) {}

    // importFrames fills text with a status line for the user; the result is posted even when no
    // frames came back, so that line is still shown.
    JobStatus runJob() override
    {
        juce::String text;
        auto frames = korvelWave::importFrames (file, split, text);
        (new ImportResultMessage (panel, std::move (frames), text, id, revisionAtStart))->post();
        return jobHasFinished;
    }

private:
    juce::Component::SafePointer<ColorWaveEditor> panel;
    juce::File file;
    int split, id, revisionAtStart;
};

ColorWaveEditor::ColorWaveEditor (KorvelQuenraProcessor& p) : processor (&p)
{
    setComponentID ("colorWaveEditor");
    setTitle ("Color Wavetable Editor");
    // The surround only dims the surface, which must go on painting behind the panel.
    setOpaque (false);

    doneButton.setComponentID ("closeColorWave");
    addButton.setComponentID ("addColorWaveFrame");
    removeButton.setTooltip ("Remove the selected custom frame");

    // The order of these items matters: splitLength maps the selected item's index into its own
    // table in the same order.
    splitBox.addItem ("Auto cycles", 1);
    splitBox.addItem ("2048 samples", 2);
    splitBox.addItem ("1024 samples", 3);
    splitBox.addItem ("Single cycle", 4);
    splitBox.setSelectedId (1, juce::dontSendNotification);
    splitBox.setTooltip ("Choose how the file is split into wavetable frames");

    for (auto* child : std::initializer_list<juce::Component*> { &doneButton, &importButton, &addButton,
                                                                 &removeButton, &prevButton, &nextButton, &splitBox })
        addAndMakeVisible (child);

    // Hiding also stops the bank polling, which open restarts.
    doneButton.onClick = [this] { stopTimer(); setVisible (false); };
    importButton.onClick = [this] { chooseFile(); };
    addButton.onClick = [this] { commitCycle (true); };
    removeButton.onClick = [this] { removeFrame(); };
    prevButton.onClick = [this] { selectFrame (selectedFrame - 1); };
    nextButton.onClick = [this] { selectFrame (selectedFrame + 1); };
}

ColorWaveEditor::~ColorWaveEditor()
{
    // The pool's own destructor kills a job still running after 5 s, which could leave the
    // decoder's heap or a lock broken. A job is bounded (at most 4,194,304 samples, 64 frames),
    // so wait for it however long it takes; its posted result finds the panel gone.
    stopTimer();
    pool.removeAllJobs (true, -1);
    chooser.reset();
}

juce::String ColorWaveEditor::chooserPatterns()
{
    // Some Linux dialogs match patterns case-sensitively: list both spellings.
    const juce::String lower ("*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg");
    return lower + ";" + lower.toUpperCase();
}

void ColorWaveEditor::open()
{
    const int n = bankFrameCount();
    // Maps the 0..1 position parameter to the nearest frame, e.g. 5 frames at position 0.5 gives
    // index 2; with no frames it gives 0.
    selectedFrame = juce::roundToInt ((float) juce::jmax (n - 1, 0) * rawParameter ("colorWavePosition"));
    setMessage ("Draw a cycle or import audio. Changes apply when you release the pointer.");
    drawing = false;
    refresh();
    setVisible (true);
    toFront (false);
    startTimerHz (15);
}

void ColorWaveEditor::setPalette (juce::Colour newPaper, juce::Colour newInk, juce::Colour newRule, juce::Colour newAccent)
{
    // The surface passes its palette on whenever any of its colours move, not only these.
    if (newPaper == paper && newInk == ink && newRule == rule && newAccent == accent)
        return;

    paper = newPaper;
    ink = newInk;
    rule = newRule;
    accent = newAccent;
    splitBox.setColour (juce::ComboBox::textColourId, ink);
    repaint();
}

void ColorWaveEditor::resized()
{
    const auto b = getLocalBounds();
    // Centres the fixed 886 x 565 panel, e.g. a 1000-wide component gives x = 57; a smaller
    // component gives a negative offset and clips the panel.
    panelBounds = { b.getX() + (b.getWidth() - panelWidth) / 2, b.getY() + (b.getHeight() - panelHeight) / 2,
                    panelWidth, panelHeight };
    const int px = panelBounds.getX(), py = panelBounds.getY();
    const int pw = panelBounds.getWidth(), ph = panelBounds.getHeight();

    // The drawing area has 27-pixel side margins and a fixed height of 297; jmax keeps its width
    // from going negative.
    drawBounds = { px + 27, py + 112, juce::jmax (0, pw - 54), 297 };

    doneButton.setBounds (px + pw - 114, py + 24, 87, 33);
    // Every control in the bottom row sits 111 pixels above the panel's bottom edge.
    importButton.setBounds (px + 27, py + ph - 111, 144, 31);
    splitBox.setBounds (px + 181, py + ph - 111, 144, 31);
    prevButton.setBounds (px + pw - 313, py + ph - 111, 37, 31);
    nextButton.setBounds (px + pw - 270, py + ph - 111, 37, 31);
    addButton.setBounds (px + pw - 225, py + ph - 111, 104, 31);
    removeButton.setBounds (px + pw - 113, py + ph - 111, 86, 31);
}

juce::Rectangle<int> ColorWaveEditor::counterArea() const noexcept
{
    return { panelBounds.getRight() - 166, panelBounds.getY() + 75, 139, 23 };
}

juce::Rectangle<int> ColorWaveEditor::messageArea() const noexcept
{
    return { panelBounds.getX() + 27, panelBounds.getY() + 498, panelBounds.getWidth() - 54, 36 };
}

void ColorWaveEditor::setMessage (const juce::String& text)
{
    // Unchanged text skips the repaint, since refresh and commits often set the same message
    // again.
    if (text == message)
        return;
    message = text;
    repaint (messageArea().expanded (textBleed));
}

void ColorWaveEditor::repaintCycle (int first, int last)
{
    // Sample i is vertex i of the stroke (sample 0 also closes it at the right end) and moves
    // the segments on either side of it. Samples stay in -1 .. 1 (drawing clamps them, as does
    // every frame the bank holds), so the stroke stays within the area's height.
    const int dx = drawBounds.getX(), dw = drawBounds.getWidth();
    // Vertex k sits at a fraction k / cycleSize of the width less one pixel, so vertex 0 is at the
    // left edge and vertex cycleSize, the closing copy of sample 0, is at dx + dw - 1.
    const auto vertexX = [&] (int k) { return (float) dx + (float) (dw - 1) * (float) k / (float) cycleSize; };
    const auto span = [&] (int from, int to) {
        const auto left = (int) std::floor (vertexX (from)), right = (int) std::ceil (vertexX (to));
        return juce::Rectangle<int>::leftTopRightBottom (left, drawBounds.getY(), right, drawBounds.getBottom())
            .expanded (strokeBleed);
    };

    // Widens the range by one sample on each side, because moving a vertex also moves the segments
    // to its neighbours; the ends are clamped to 0 and cycleSize.
    repaint (span (std::max (first - 1, 0), std::min (last + 1, cycleSize)));
    // Sample 0 is also the stroke's last vertex, so the closing segment at the right end has to be
    // repainted as well.
    if (first == 0)
        repaint (span (cycleSize - 1, cycleSize));
}

void ColorWaveEditor::repaintChangedCycle (const std::array<float, cycleSize>& before)
{
    int first = 0;
    // Exact float comparison finds the first changed sample; if none changed, nothing is
    // repainted.
    while (first < cycleSize && before[(size_t) first] == cycle[(size_t) first])
        ++first;
    if (first == cycleSize)
        return;

    int last = cycleSize - 1;
    // This scan needs no lower bound: the sample at first differs, so it stops there at the
    // latest.
    while (before[(size_t) last] == cycle[(size_t) last])
        --last;

    repaintCycle (first, last);
}

juce::String ColorWaveEditor::frameCounterText() const
{
    // Not the bank's own count: a change published elsewhere shows once the timer pulls it in,
    // together with its wave, and not before.
    const int n = shownFrames;
    if (n == 0)
        return "DRAFT CYCLE";
    // E.g. selectedFrame 1 with 5 frames gives "FRAME 02 / 05".
    return "FRAME " + juce::String (selectedFrame + 1).paddedLeft ('0', 2) + " / " + juce::String (n).paddedLeft ('0', 2);
}

void ColorWaveEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.47f));

    const int px = panelBounds.getX(), py = panelBounds.getY();
    const int pw = panelBounds.getWidth(), ph = panelBounds.getHeight();

    g.setColour (paper);
    g.fillRoundedRectangle (panelBounds.toFloat(), 9.0f);
    g.setColour (rule);
    g.drawRoundedRectangle ((float) px + 0.5f, (float) py + 0.5f, (float) juce::jmax (pw - 1, 0),
                            (float) juce::jmax (ph - 1, 0), 9.0f, 1.0f);

    drawLine (g, "KORVEL QUENRA  /  COLOR SOURCE", { px + 27, py + 20, pw - 27, 20 }, 10.0f, accent);
    drawLine (g, "WAVETABLE STUDIO", { px + 26, py + 42, pw - 26, 53 }, 36.0f, ink);
    drawLine (g, frameCounterText(), counterArea(), 13.0f, ink);

    const int dx = drawBounds.getX(), dy = drawBounds.getY();
    const int dw = drawBounds.getWidth(), dh = drawBounds.getHeight();

    g.setColour (rule.withAlpha (0.28f));
    g.fillRoundedRectangle (drawBounds.toFloat(), 5.0f);

    // Nine vertical lines divide the cycle into eighths, strong and faint in turn; integer
    // division keeps each line on a whole pixel.
    for (int i = 0; i <= 8; ++i)
    {
        const float x = (float) (dx + (i * (dw - 1)) / 8);
        g.setColour (rule.withAlpha (i % 2 == 0 ? 0.92f : 0.47f));
        g.drawLine (x, (float) dy, x, (float) (dy + dh));
    }

    const float centre = (float) (dy + dh / 2);
    g.setColour (rule);
    g.drawLine ((float) dx, centre, (float) (dx + dw), centre);

    juce::Path wave;
    // Runs k up to cycleSize inclusive and wraps it back to sample 0, so the stroke closes the
    // cycle at the right edge.
    for (int k = 0; k <= cycleSize; ++k)
    {
        const float x = (float) dx + (float) (dw - 1) * (float) k / (float) cycleSize;
        // A sample of 1 lies dh * 0.46 above the centre line and -1 the same distance below it.
        const float y = centre - (float) dh * cycle[(size_t) (k % cycleSize)] * drawScale;
        if (k == 0)
            wave.startNewSubPath (x, y);
        else
            wave.lineTo (x, y);
    }
    g.setColour (accent);
    g.strokePath (wave, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    drawLine (g, "0", { dx, dy + dh + 2, dw, 21 }, 10.0f, ink);
    drawLine (g, "360", { dx + dw - 24, dy + dh + 2, 24, 21 }, 10.0f, ink);
    drawLine (g, message, messageArea(), 13.0f, ink, false);
}

void ColorWaveEditor::mapPointer (juce::Point<float> position, int& index, float& value) const noexcept
{
    const float dw = (float) drawBounds.getWidth();
    const float dh = (float) drawBounds.getHeight();
    const float centre = (float) (drawBounds.getY() + drawBounds.getHeight() / 2);

    // Compare before truncating: a position far outside the area must not overflow the int.
    const float x = dw > 0.0f ? (position.x - (float) drawBounds.getX()) / dw * (float) cycleSize : 0.0f;
    // The index is clamped to 0 .. cycleSize - 1, e.g. a pointer left of the area (x < 0) maps to
    // 0.
    index = x >= (float) (cycleSize - 1) ? cycleSize - 1 : (x > 0.0f ? (int) x : 0);

    const float v = dh > 0.0f ? (centre - position.y) / (dh * drawScale) : 0.0f;
    // The value is 1 at 0.46 of the height above the centre and is clamped to -1 .. 1.
    value = v >= 1.0f ? 1.0f : (v > -1.0f ? v : -1.0f);
}

void ColorWaveEditor::mouseDown (const juce::MouseEvent& e)
{
    // Only a left-button press inside the drawing area starts a stroke; any other press leaves
    // drawing false, so drag and release do nothing.
    if (! e.mods.isLeftButtonDown() || ! drawBounds.contains (e.getPosition()))
        return;

    drawing = true;
    int index;
    float value;
    mapPointer (e.position, index, value);
    cycle[(size_t) index] = value;
    // Stored so the next drag event can fill the samples between the two positions.
    lastIndex = index;
    lastValue = value;
    repaintCycle (index, index);
}

void ColorWaveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (! drawing)
        return;

    int index;
    float value;
    mapPointer (e.position, index, value);

    int first = index, last = index;
    if (lastIndex >= 0 && index != lastIndex)
    {
        first = juce::jmin (index, lastIndex);
        last = juce::jmax (index, lastIndex);
        // A straight line between the two pointer positions, in floating point so the segment
        // has no steps and a fast stroke leaves no stale samples.
        const float span = (float) (index - lastIndex);
        for (int i = juce::jmin (index, lastIndex); i <= juce::jmax (index, lastIndex); ++i)
            cycle[(size_t) i] = (float) (i - lastIndex) / span * (value - lastValue) + lastValue;
    }

    // Written again so the endpoint is exactly the pointer's value, whichever branch ran.
    cycle[(size_t) index] = value;
    lastIndex = index;
    lastValue = value;
    repaintCycle (first, last);
}

void ColorWaveEditor::mouseUp (const juce::MouseEvent&)
{
    if (! drawing)
        return;

    drawing = false;
    // Commits only if the bank is still at the revision the stroke started from.
    if (processor->colorWaves.revision() == seenRevision)
        commitCycle (false);
    else
        refresh(); // the frames changed under the stroke: it no longer applies to them
}

void ColorWaveEditor::timerCallback()
{
    // The timer stops itself once the panel is hidden, however it was hidden.
    if (! isVisible())
    {
        stopTimer();
        return;
    }

    // No refresh during a stroke: it would overwrite the half-drawn cycle.
    if (! drawing && processor->colorWaves.revision() != seenRevision)
        refresh();
}

bool ColorWaveEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the first dropped file is checked and imported.
    return ! files.isEmpty() && juce::File (files[0]).hasFileExtension (fileExtensions);
}

void ColorWaveEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag (files))
        importFile (juce::File (files[0]));
}

void ColorWaveEditor::chooseFile()
{
    // The chooser window places itself on a display; with none (a headless run) it would crash.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;

    // Kept in a member so the chooser outlives this call while its dialog runs asynchronously.
    chooser = std::make_unique<juce::FileChooser> ("Import a Color wavetable", juce::File(), chooserPatterns(), true);

    // The callback may run after the panel is deleted; the SafePointer then yields null and the
    // result is ignored.
    juce::Component::SafePointer<ColorWaveEditor> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe] (const juce::FileChooser& fc)
                          {
                              auto* editor = safe.getComponent();
                              const auto file = fc.getResult();
                              if (editor != nullptr && file.existsAsFile())
                                  editor->importFile (file);
                          });
}

int ColorWaveEditor::splitLength() const noexcept
{
    // Same order as the splitBox items; index -1 (nothing selected) or any other out-of-range
    // index falls back to auto cycles.
    static constexpr int lengths[] = { korvelWave::autoCycles, 2048, 1024, korvelWave::singleCycle };
    const int item = splitBox.getSelectedItemIndex();
    return lengths[item >= 0 && item < 4 ? item : 0];
}

void ColorWaveEditor::importFile (const juce::File& file)
{
    const int split = splitLength();
    // Each import takes a new id, so only the most recent one's result is applied.
    const int id = ++importCounter;
    const int revisionAtStart = processor->colorWaves.revision();

    setMessage ("Analyzing " + file.getFileName() + "...");

    // The pool deletes the job once it finishes.
    pool.addJob (new ImportJob (juce::Component::SafePointer<ColorWaveEditor> (this), file, split, id, revisionAtStart), true);
}

void ColorWaveEditor::applyImportResult (const ColorWaveBank::FrameList& frames, const juce::String& text,
                                         int id, int revisionAtStart)
{
    if (id != importCounter || processor->colorWaves.revision() != revisionAtStart)
        return; // superseded by a newer import, or the frames changed since it started

    setMessage (text);
    // An empty result only shows its message; the bank and the selection stay as they were.
    if (! frames.empty())
    {
        drawing = false;
        processor->colorWaves.publishFrames (frames);
        // Selects the first imported frame; this refreshes the view and points the wave parameters
        // at it.
        selectFrame (0);
    }
}

void ColorWaveEditor::commitCycle (bool add)
{
    // Works on a copy and publishes the whole list, so readers of the bank only ever see a
    // complete list.
    auto frames = processor->colorWaves.copyFrames();
    const int n = (int) frames.size();

    // A full bank ignores Add without a message; refresh has already disabled the button in that
    // case.
    if (add && n >= ColorWaveBank::maxFrames)
        return;

    selectedFrame = juce::jlimit (0, juce::jmax (n - 1, 0), selectedFrame);
    auto wave = korvelWave::makeWave (cycle.data());

    if (add || frames.empty())
    {
        // Inserts after the selection, e.g. with frame 2 of 5 selected the new frame goes to index
        // 3 and becomes the selection.
        const int at = frames.empty() ? 0 : selectedFrame + 1;
        frames.insert (frames.begin() + at, std::move (wave));
        selectedFrame = at;
    }
    else
    {
        frames[(size_t) selectedFrame] = std::move (wave);
    }

    processor->colorWaves.publishFrames (std::move (frames));
    setMessage (add ? "Frame added. Draw to reshape it." : "Frame updated.");
    // Re-reads the bank, which updates seenRevision so the timer does not refresh again for this
    // publish, and sets the parameters.
    selectFrame (selectedFrame);
}

void ColorWaveEditor::selectFrame (int index)
{
    selectedFrame = index;
    refresh();

    const int n = bankFrameCount();
    if (n == 0)
        return;

    // Switches the wave type to the custom bank and sets the normalised position, e.g. frame 3 of
    // 5 gives 3 / 4 = 0.75.
    processor->setParameterFromUi ("colorWave", (float) ColorWaveBank::custom);
    processor->setParameterFromUi ("colorWavePosition", n > 1 ? (float) selectedFrame / (float) (n - 1) : 0.0f);
}

void ColorWaveEditor::removeFrame()
{
    auto frames = processor->colorWaves.copyFrames();
    // Removes nothing when the selection is out of range or the bank is empty.
    if (selectedFrame < 0 || selectedFrame >= (int) frames.size())
        return;

    frames.erase (frames.begin() + selectedFrame);
    processor->colorWaves.publishFrames (std::move (frames));

    // Once the last frame is gone, the wave type falls back to the classic set.
    if (bankFrameCount() == 0)
        processor->setParameterFromUi ("colorWave", (float) ColorWaveBank::classic);

    // The same index now shows the next frame, or the new last frame when the removed one was
    // last; refresh clamps it.
    selectFrame (selectedFrame);
}

void ColorWaveEditor::refresh()
{
    // The revision is read before the frames are copied, so a publish between the two leaves
    // seenRevision behind and causes one more refresh.
    seenRevision = processor->colorWaves.revision();
    const auto frames = processor->colorWaves.copyFrames();
    const int n = (int) frames.size();
    selectedFrame = juce::jlimit (0, juce::jmax (n - 1, 0), selectedFrame);
    shownFrames = n;

    // Kept to compare against, so only the changed part of the wave is repainted.
    const auto before = cycle;
    if (n > 0)
    {
        std::copy (std::begin (frames[(size_t) selectedFrame]->cycle), std::end (frames[(size_t) selectedFrame]->cycle),
                   cycle.begin());
    }
    else
    {
        // With no custom frames, the built-in wave chosen by the parameters is rendered into the
        // cycle, with an empty custom list passed in.
        const ColorWaveBank::FrameList none;
        ColorWaveBank::renderCycle (cycle.data(), juce::roundToInt (rawParameter ("colorWave")),
                                    rawParameter ("colorWavePosition"), &none);
    }

    prevButton.setEnabled (selectedFrame > 0);
    nextButton.setEnabled (selectedFrame + 1 < n);
    removeButton.setEnabled (n > 0);
    addButton.setEnabled (n < ColorWaveBank::maxFrames);

    // The buttons repaint themselves; of the panel only the wave and the counter can change.
    repaintChangedCycle (before);
    // The counter area is repainted only when its text actually changes.
    if (const auto counter = frameCounterText(); counter != shownCounter)
    {
        shownCounter = counter;
        repaint (counterArea().expanded (textBleed));
    }
}

int ColorWaveEditor::bankFrameCount() const
{
    // Copies the whole frame list just to count it.
    return (int) processor->colorWaves.copyFrames().size();
}

float ColorWaveEditor::rawParameter (const char* id) const
{
    // A parameter id that is not found yields null here and reads as 0.
    if (auto* value = processor->parameters.getRawParameterValue (id))
        return value->load();
    return 0.0f;
}
