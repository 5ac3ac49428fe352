#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The seven colours every surface, panel and control is drawn from. */
struct QuenraPalette
{
    juce::Colour paper, ink, muted, rule, highlight, accent, panel;

    bool operator== (const QuenraPalette& other) const noexcept
    {
        return paper == other.paper && ink == other.ink && muted == other.muted && rule == other.rule
            && highlight == other.highlight && accent == other.accent && panel == other.panel;
    }
    bool operator!= (const QuenraPalette& other) const noexcept { return ! operator== (other); }
};

/** Light (Quenra side), dark (Ruin side), space view and chop view. */
extern const QuenraPalette quenraPalette, ruinPalette, spacePalette, chopPalette;

/** The light palette as named colours, for code that colours itself once at construction. */
namespace quenraColours
{
    extern const juce::Colour paper, ink, muted, rule, highlight, accent, panel;
}

/** The one font of the editor's own text: the condensed face the design asks for when the system
    has it, otherwise the condensed family embedded in the binary, so every machine looks the same
    and bold stays bold. */
juce::Font quenraFont (float height, bool bold);

/** Draws one line of own text into a rectangle, ending in an ellipsis when it does not fit. */
void drawQuenraText (juce::Graphics& g, const juce::String& text, float x, float y, float width,
                     float height, float fontHeight, juce::Colour colour, int justificationFlags,
                     bool bold);

/** The editor's look: flat knobs, sliders, buttons and combo boxes in one of four palettes. */
class QuenraLook : public juce::LookAndFeel_V4
{
public:
    QuenraLook();
    ~QuenraLook() override = default;

    /** Picks the palette for the control's position and the view shown; true when it changed, and
        the caller must then re-colour what it coloured from the palette. */
    bool updatePalette (float morph, bool spaceMode, bool chopMode);

    bool darkMode = false;
    bool spaceMode = false;
    bool chopMode = false;
    QuenraPalette palette = quenraPalette;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX,
                       int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** Fixed colours of the controls, beside the palette. */
    static constexpr juce::uint32 lightBody = 0xffe2e4d9;
    static constexpr juce::uint32 unlitTick = 0xff51584b;
    static constexpr juce::uint32 knobDisc = 0xff2b3128, knobDiscSpace = 0xff46282a;
    static constexpr juce::uint32 knobRing = 0xff5b6454, knobRingSpace = 0xff845345;

private:
    void setMenuColours (bool dark);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenraLook)
};
