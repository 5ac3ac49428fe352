#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include "panels/ChopGrid.h"
#include "panels/ColorWaveEditor.h"
#include "dsp/GrainEngine.h"
#include "KorvelQuenraProcessor.h"
#include "panels/PresetLibrary.h"
#include "QuenraLook.h"
#include "QuenraMenuButton.h"
#include "surface/QuenraTransition.h"
#include "samples/SampleStore.h"
#include "surface/SurfacePainter.h"
#include "surface/FigureHold.h"
#include "surface/SurfaceRegions.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The whole user interface of the plug-in in one component, always laid out in the fixed design
    space of designWidth x designHeight units; the editor scales it as a whole.

    The class is shared by several source files, one per concern; each section below names the file
    that defines it. Every control and every piece of view state is a public member so that the
    concerns (and their tests) reach each other directly. Each section opens with its public
    declarations, if it has any, and may end with private declarations of its own. */
class QuenraSurface : public juce::Component,
                      public juce::Timer,
                      public juce::FileDragAndDropTarget
{
public:
    static constexpr int designWidth = 1180;
    static constexpr int designHeight = 892;
    static constexpr int numKnobs = 16;
    static constexpr int numGrainKnobs = 8;

    // ---------------------------------------------------------------------------------------------
    // construction (QuenraSurface.cpp) and layout (QuenraSurfaceLayout.cpp, surface/SurfaceLayout.h)

    explicit QuenraSurface (KorvelQuenraProcessor& processor);
    ~QuenraSurface() override;

    /** Layout A (COLOR page, SPACE and CHOP views) or layout B (GRAINS page); places only. */
    void resized() override;

    /** The texts the constructor puts on the controls, shared with the code that changes them. */
    static const char* const layerTooltip;
    static const juce::StringArray& wavetableNames();

private:
    // The constructor's steps, each adding its children in their stacking order.
    void buildSizeAndPages();
    void buildSampleControls();
    void buildHarmonyRow();
    void buildMutationControls();
    void buildKnobs();
    void buildKnob (int index);
    void buildGrainKnobs();
    void buildGestureLane();
    void describeToggles();
    void setUpKeyboard();
    void buildColourEcho();
    void buildSpaceView();
    void buildLibraryAndWavetable();
    void buildChopView();
    void buildLowerViewControls();
    void buildBottomBar();

    // ---------------------------------------------------------------------------------------------
public:
    // actions and menus (QuenraSurfaceActions.cpp, QuenraSurfaceMenus.cpp)

    // Handlers installed by the constructor, one per control event.
    void sizeChosen();
    void clearSample();
    void programChosen();
    void stepProgram (int delta);
    void ruinClicked();
    void mutateClicked();
    void undoClicked();
    void colourDragStarted();
    void recordClicked();
    void playClicked();
    void spaceClicked();
    void libraryClicked();
    void editClicked();
    void chopClicked();
    void rhythmChosen();
    void compareClicked();
    void monitorChosen();
    void macroDragStarted();
    void macroRecordClicked();
    void macroPlayClicked();

    /** Value texts of the knobs and grain knobs that show units; the index is the knob's index. */
    static juce::String knobValueText (int knobIndex, double value);
    static juce::String grainValueText (int grainIndex, double value);
    static double valueFromText (const juce::String& text);

    // Menus, the sample chooser and file drops.
    void showMutationMenu();
    void showGestureMenu();
    void showMacroMap();
    void chooseSample();
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** The lane of the page's REC and PLAY buttons: 1 on the GRAINS page, else 0. */
    int pageLane() const noexcept;

    // Each menu is built by one function and its chosen item applied by another, so that both run
    // without a display; an id that names no item changes nothing.
    juce::PopupMenu createMutationMenu() const;
    void applyMutationChoice (int id);
    juce::PopupMenu createGestureMenu (int lane) const;
    void applyGestureChoice (int lane, int id);
    juce::PopupMenu createMacroMap() const;
    void applyMacroChoice (int id);

    /** The callback of a shown menu: holds the surface by a safe pointer and applies the chosen id,
        unless the menu was dismissed (0) or the surface is gone. */
    std::function<void (int)> menuResult (std::function<void (QuenraSurface&, int)> apply);

    /** The sample chooser's answer: an existing file goes to the ambience or the colour store, as
        fixed when the chooser opened; nothing happens once the surface is gone. */
    static void sampleChosen (juce::Component::SafePointer<QuenraSurface> surface, bool ambience,
                              const juce::File& file);

    /** Extensions of the audio files that the chooser offers and drops accept, any case. */
    static const char* const sampleExtensions;
    /** The chooser's patterns: each extension in lower and upper case. */
    static juce::String sampleChooserPatterns();

private:
    int recordLengthChoice() const noexcept;
    /** Opens a menu in the surface's look at its button, when there is a display to put it on. */
    void showMenu (juce::PopupMenu menu, juce::Component& button, std::function<void (int)> result);

    /** The framework keeps a menu open after its target component is gone: the surface's destructor
        takes a menu of the surface down first, while the controls and the look it is drawn with
        still exist. */
    struct MenuCloser
    {
        bool menuOpen = false;
        void close();
    };
    MenuCloser menuCloser;

    // ---------------------------------------------------------------------------------------------
public:
    // the tick (QuenraSurfaceTimer.cpp)

    void timerCallback() override;

    /** The timer's clock in milliseconds; empty means juce::Time::getMillisecondCounterHiRes.
        Tests set it to step time exactly. */
    std::function<double()> tickClock;
    double nowMs() const;

    /** The rate the tick wants, for a window that can be seen or not, in the view it shows now. */
    int tickRateHz (bool seen) const noexcept;

    /** The sample line for a store snapshot: status while loading, name and length, status, hint. */
    static juce::String sampleText (const prism::SampleStore::Snapshot& snap);
    /** Item id of the last preset rhythm equal to the pattern, 0 when none is. */
    static int matchingRhythmRow (std::uint64_t packedPattern) noexcept;

private:
    // The tick's steps, in the order it takes them.
    float advanceClock (double now);
    void followVisibility (bool seen);
    void changeWorld (float morph, bool space, bool chop, bool seen, double now);
    float showGestureLanes();
    void showLayerMode();
    void smoothLevels (float morph, float colourValue, float spaceTarget, float dt);
    void advanceAnimation (float dt);
    void showChopStatus (float dt);
    void followTickRate (bool seen);
    void showProgram();
    void showSampleStatus();
    void showBottomBar();
    void updateColourCycle();
    int shownMonitorMode() const noexcept;

    // ---------------------------------------------------------------------------------------------
public:
    // pages and views (QuenraSurfaceView.cpp)

    /** Shows and hides the controls for the current page and view, then lays out again. */
    void updateView();
    void showPage (int page);
    /** Shows an interface scale in sizeBox without notification. */
    void showScale (float scale);
    /** sizeBox item of a scale: 1..5 for 70, 85, 100, 115 and 130 %, else 0. */
    static int scaleItemId (float scale) noexcept;

private:
    void markTabs();
    void showViewControls();
    void showKnobsForView();

    // ---------------------------------------------------------------------------------------------
    // palette (QuenraSurfacePalette.cpp)

    /** The colours that change only with the palette. */
    void applyPaletteColours();
    void applyKnobPalette();
    /** The colours that follow the palette on every tick. */
    void applyTickColours();

    // ---------------------------------------------------------------------------------------------
public:
    // mouse (QuenraSurfaceMouse.cpp): drags on the sample strip and the grain field

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

    // ---------------------------------------------------------------------------------------------
public:
    // what a tick repaints (QuenraSurfaceRepaint.cpp)

    /** Invalidates what this tick changed of the surface's own drawing and of the rhythm strip;
        nothing while the window cannot be seen or a panel covers the surface, the whole surface
        on the first tick it can be seen again. */
    void invalidateChanges (bool seen);

    /** The window can be seen (asked once per tick). */
    bool onScreen() const;

    /** What the last tick found: the window could be seen (true before the first tick). */
    bool seenAtLastTick() const noexcept { return ! hiddenAtLastTick; }

    /** A panel is open over the whole surface and hides all of it. */
    bool panelCoversSurface() const noexcept;

    /** What an open panel hides of the surface without covering all of it (the studio's card),
        in surface units; empty when nothing is hidden. */
    juce::RectangleList<int> hiddenByPanel() const;

    /** The surface with its children as the screen shows it, at the scale it was last painted at. */
    juce::Image pictureAtDeviceScale();
    float snapshotScale = 1.0f;   // the scale of the last picture

    /** Stands in for the window's visibility (tests); empty asks the window system. */
    std::function<bool()> onScreenCheck;

    SurfaceRegions regions;

private:
    void invalidateRhythmStrip();

    bool hiddenAtLastTick = false;
    struct StripShown
    {
        bool valid = false;
        std::uint64_t pattern = 0;
        int locks = 0;
        int step = -1;
        std::array<std::int32_t, ChopPattern::numSteps> details {};
    };
    StripShown stripShown;

    // ---------------------------------------------------------------------------------------------
public:
    // painting and figure (QuenraSurfacePaint.cpp, QuenraSurfaceFigure.cpp)

    void paint (juce::Graphics& g) override;
    void paintGrainsPage (juce::Graphics& g);
    void paintFigure (juce::Graphics& g);
    void paintWave (juce::Graphics& g, juce::Rectangle<float> area, bool grainField);

    /** Draws the surface's own decoration; its cached layers persist between paints. */
    SurfacePainter painter;

    /** The figure's inputs from the smoothed levels and the knobs, as they stand now. */
    surfacePaint::FigureInputs liveFigure() const;

    /** Takes the live figure into the drawn one when the change can be seen (each tick). */
    void holdFigure (bool seen);

    /** The figure's inputs as drawn: paints read these, so a held tick leaves its pixels as they are. */
    FigureHold figureHold;

private:
    /** What a paint reads from the surface and the processor, gathered at the start of the call. */
    SurfaceFrame paintFrame() const;

    // ---------------------------------------------------------------------------------------------
public:
    // members, in construction order: the attachments come after every control they attach, and
    // the tooltip window is the first child to go

    std::function<void (float)> onScaleChosen;
    /** Called at the end of every tick, so that a window around the editor can follow what the
        processor says on the surface's clock (its rate, and its slowing while nobody sees the
        window) instead of waking a timer of its own. */
    std::function<void()> onTick;
    /** What the size box asks for on "Fit screen": more than any display allows, so the editor's
        limit decides. */
    static constexpr float fitScreenScale = 10.0f;
    static constexpr int tooltipDelayMs = 700;
    KorvelQuenraProcessor& processor;
    QuenraLook look;
    QuenraTransition transition;
    PresetLibrary library;
    ColorWaveEditor waveEditor;
    ChopGrid chopGrid;

    juce::TextButton chopButton { "CHOP" };
    juce::ToggleButton cutFxToggle { "CUT FX" };
    juce::ToggleButton subLockToggle { "SUB LOCK" };
    juce::ComboBox rhythmBox;
    std::array<juce::Slider, 3> chopShapeSliders;
    std::array<juce::Slider, 3> cutStepSliders;
    juce::ComboBox glassWaveBox;
    bool chopViewShown = false;
    int shownChopStep = -1;
    float chopFlashLevel = 0.0f;
    int shownChopCode = 1;

    juce::ComboBox colorWaveBox;
    juce::Slider colorWaveScan;
    juce::TextButton editButton { "EDIT" };
    std::array<float, 1024> colorCycle {};
    int shownWave = -1;
    int shownFrameCount = 0;
    int shownRevision = 0;
    float shownPosition = -1.0f;

    juce::TextButton libraryButton { "LIBRARY" };
    juce::ComboBox programBox;
    juce::ComboBox rootBox;
    juce::ComboBox scaleBox;
    juce::ComboBox materialBox;
    juce::ComboBox patternBox;

    juce::TextButton spaceButton { "SPACE" };
    juce::ToggleButton spaceFxToggle { "SPACE FX" };
    std::array<juce::Slider, 6> spaceKnobs;
    std::array<juce::Slider, 4> ambienceSliders;
    bool spaceViewShown = false;

    juce::Slider echoSlider;
    juce::Label echoLabel;
    juce::ComboBox echoStyleBox;
    juce::ComboBox sizeBox;
    juce::ComboBox sampleRootBox;
    juce::ComboBox grainSourceBox;
    juce::ComboBox grainGateBox;
    juce::ComboBox grainWindowBox;
    juce::ComboBox layerModeBox;
    juce::TextButton colorTab { "COLOR" };
    juce::TextButton grainTab { "GRAINS" };
    juce::TextButton importButton { "IMPORT SAMPLE" };
    juce::TextButton clearButton { "CLEAR" };
    juce::ToggleButton grainEnabled { "ENABLED" };
    juce::ToggleButton grainFreeze { "FREEZE" };
    juce::Label sampleLabel;
    std::unique_ptr<juce::FileChooser> fileChooser;
    prism::SampleStore::Snapshot sampleSnap;
    GrainEngine::DisplaySnapshot grainSnap = initialGrainSnap();
    bool grainsPageShown = false;
    int tickCount = 0;

    juce::ToggleButton midiToggle { "MIDI CHORD" };
    juce::ToggleButton bypassToggle { "BYPASS" };
    juce::ToggleButton ruinToggle { "RUIN" };
    juce::ToggleButton holdToggle { "HOLD" };
    juce::ToggleButton syncToggle { "SYNC" };
    juce::TextButton mutateButton { "MUTATE" };
    juce::TextButton plusButton { "+" };
    juce::TextButton undoButton { "UNDO" };
    juce::TextButton playButton { "PLAY" };
    QuenraMenuButton recButton { "REC" };
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::MidiKeyboardComponent keyboard { processor.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard };
    /** The keyboard's own 20 Hz timer, which only looks for changed notes; stopped, and run by the
        surface's tick. It is a private base of the framework's class, which only a C-style cast
        may convert to. */
    juce::Timer& keyboardTimer() noexcept { return (juce::Timer&) keyboard; }
    std::array<juce::Slider, numKnobs> knobs;
    std::array<juce::Label, numKnobs> knobLabels;
    std::array<juce::Slider, numGrainKnobs> grainKnobs;
    std::array<juce::ToggleButton, 3> effectToggles;
    juce::Label ambienceLabel;
    juce::TextButton abButton { "A / MATCH" };
    juce::TextButton mapButton { "MAP" };
    juce::TextButton macroRec { "REC" };
    juce::TextButton macroPlay { "PLAY" };
    juce::ComboBox monitorBox;
    juce::Slider macroSlider;
    std::array<juce::Label, numGrainKnobs> grainLabels;

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;

    /** Only while the window can be seen: it asks the X server for the pointer eight times a
        second, for a pointer that cannot be over an unseen window. */
    std::optional<juce::TooltipWindow> tooltipWindow { std::in_place, this, tooltipDelayMs };

    float animationPhase = 0.0f;
    float envelopeLevel = 0.0f;
    float inputMeter = 0.0f;
    float outputMeter = 0.0f;
    float morphLevel = 0.0f;
    float spaceLevel = 0.0f;
    float colorLevel = 0.94f;
    bool animationPrimed = false;
    double lastTickMs = 0.0;
    int shownProgram = -1;

private:
    static GrainEngine::DisplaySnapshot initialGrainSnap() noexcept
    {
        GrainEngine::DisplaySnapshot s;
        s.scanPosition = 0.7f;
        return s;
    }

    // construction helpers (QuenraSurface.cpp)
    void attach (juce::Slider& slider, const juce::String& parameterId);
    void attach (juce::ComboBox& box, const juce::String& parameterId);
    void attach (juce::Button& button, const juce::String& parameterId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenraSurface)
};
