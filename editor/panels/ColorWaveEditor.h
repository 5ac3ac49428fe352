#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "samples/ColorWaveBank.h"
#include "dsp/support/KorvelWave.h"

#include <array>
#include <memory>
#include <vector>

class KorvelQuenraProcessor;

/** The wavetable studio: an overlay panel in which the user draws single cycles by hand or cuts
    an audio file into frames. The processor's ColorWaveBank owns the frame list; the panel only
    edits one cycle, publishes whole lists and re-reads the bank whenever its revision moves. */
class ColorWaveEditor : public juce::Component,
                        public juce::Timer,
                        public juce::FileDragAndDropTarget
{
public:
    static constexpr int panelWidth = 886;
    static constexpr int panelHeight = 565;

    explicit ColorWaveEditor (KorvelQuenraProcessor& processor);
    ~ColorWaveEditor() override;

    /** Selects the frame nearest the current position, shows the panel in front and starts
        polling the bank. */
    void open();

    /** The surface's current colours; the panel stays transparent until this is called. */
    void setPalette (juce::Colour paper, juce::Colour ink, juce::Colour rule, juce::Colour accent);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Opens the asynchronous file chooser; its result goes to importFile. */
    void chooseFile();
    /** Starts a background import with the split chosen in splitBox; a newer import or a bank
        change before the result arrives makes the result stale. */
    void importFile (const juce::File& file);
    /** Publishes the edited cycle: replaces the selected frame, or inserts it after the
        selected one when add is true (or when the bank is empty). */
    void commitCycle (bool add);
    /** Selects a frame and points "colorWave" / "colorWavePosition" at it. */
    void selectFrame (int index);
    /** Erases the selected frame from the bank. */
    void removeFrame();
    /** Pulls the bank's frames in again; an unsaved stroke is lost. */
    void refresh();

    /** "DRAFT CYCLE" or "FRAME 02 / 05", for the frames as last pulled from the bank. */
    juce::String frameCounterText() const;

    const juce::String& getMessage() const noexcept { return message; }
    int getSelectedFrame() const noexcept { return selectedFrame; }
    const float* getCycle() const noexcept { return cycle.data(); }
    juce::Rectangle<int> getPanelBounds() const noexcept { return panelBounds; }
    juce::Rectangle<int> getDrawBounds() const noexcept { return drawBounds; }
    bool isDrawing() const noexcept { return drawing; }
    int getImportCounter() const noexcept { return importCounter; }
    /** True while an import job is queued or running (its result may still be on its way). */
    bool isImporting() const { return pool.getNumJobs() > 0; }

    /** Audio file types accepted by a drop (any case). */
    static constexpr const char* fileExtensions = "wav;aif;aiff;flac;mp3;ogg";
    /** The chooser's filter: every type in lower and upper case. */
    static juce::String chooserPatterns();

    struct ImportResultMessage;

private:
    class ImportJob;

    /** Pointer position to (sample index, value) in the drawing area, clamped. */
    void mapPointer (juce::Point<float> position, int& index, float& value) const noexcept;
    void applyImportResult (const ColorWaveBank::FrameList& frames, const juce::String& text,
                            int id, int revisionAtStart);
    int splitLength() const noexcept;
    void setMessage (const juce::String& text);
    /** Invalidates what the stroke through samples first .. last covers. */
    void repaintCycle (int first, int last);
    void repaintChangedCycle (const std::array<float, korvelWave::cycleSize>& before);
    juce::Rectangle<int> counterArea() const noexcept;
    juce::Rectangle<int> messageArea() const noexcept;
    int bankFrameCount() const;
    float rawParameter (const char* id) const;

    KorvelQuenraProcessor* processor;

public:
    juce::TextButton doneButton { "DONE" }, importButton { "IMPORT AUDIO" }, addButton { "ADD FRAME" },
                     removeButton { "REMOVE" }, prevButton { "<" }, nextButton { ">" };
    juce::ComboBox splitBox;

private:
    juce::Colour paper, ink, rule, accent;
    juce::Rectangle<int> panelBounds, drawBounds;
    juce::String message, shownCounter;
    std::array<float, korvelWave::cycleSize> cycle {};
    int selectedFrame = 0;
    int shownFrames = 0; // the bank's frame count at the last refresh
    int lastIndex = -1;
    float lastValue = 0.0f;
    int seenRevision = 0;
    int importCounter = 0;
    bool drawing = false;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::ThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorWaveEditor)
};
