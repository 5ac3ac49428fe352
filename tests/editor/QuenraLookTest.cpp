/*
 * Tests QuenraLook, the look-and-feel that moves between quenraPalette, ruinPalette, spacePalette
 * and chopPalette through updatePalette, and draws knobs, buttons, combo boxes and toggles in the
 * current palette. The palette test walks one look through a sequence of updatePalette calls,
 * because each result depends on the state the previous call left. The drawing tests call the
 * look's draw methods straight into transparent images, with no window, and sample single pixels
 * against palette colours within a small tolerance.
 */
#include "QuenraLook.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // One updatePalette call. morph, space and chop are its arguments, changed is the return value
    // expected, and expected and dark are the palette and dark flag it must leave. In the
    // sequence, morph at 0.5 or above gives ruin, space gives the space palette, and chop wins
    // over both.
    struct PaletteStep
    {
        float morph;
        bool space, chop;
        bool changed;
        const QuenraPalette* expected;
        bool dark;
    };

    // Each row runs on the look left by the rows before it.
    const PaletteStep paletteSequence[] = {
        { 0.49f, false, false, false, &quenraPalette, false },  // nothing changed since construction
        { 0.5f, false, false, true, &ruinPalette, true },       // exactly one half is dark
        { 0.9f, false, false, false, &ruinPalette, true },
        { 0.0f, true, false, true, &spacePalette, true },       // the space view is dark at morph 0
        { 0.0f, false, false, true, &quenraPalette, false },    // leaving it returns to light
        { 0.2f, true, true, true, &chopPalette, true },         // chop wins over space
        { 0.2f, false, true, true, &chopPalette, true },
        { 0.7f, false, false, true, &ruinPalette, true },
        { 0.49f, false, false, true, &quenraPalette, false },
    };

    // Turns a raw 32-bit ARGB value, such as QuenraLook::lightBody, into a Colour for near.
    juce::Colour argb (juce::uint32 c) { return juce::Colour (c); }

    // Compares only red, green and blue, each within tolerance; alpha is not checked.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** Renders a rotary slider of the given size through the look alone. */
    juce::Image renderKnob (QuenraLook& look, juce::Slider& slider, int size)
    {
        // The image starts fully transparent, so pixels the look does not draw keep zero alpha.
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        auto params = slider.getRotaryParameters();
        // The look receives the value as its proportion of the slider's range, as the Slider
        // itself would pass it.
        const auto pos = (float) slider.valueToProportionOfLength (slider.getValue());
        look.drawRotarySlider (g, 0, 0, size, size, pos, params.startAngleRadians, params.endAngleRadians, slider);
        return image;
    }

    /** True when the pixels around the outer half of tick i carry the fill colour (pure red). */
    bool tickLit (const juce::Image& image, const juce::Slider& slider, int size, float tickBase, int i)
    {
        auto params = slider.getRotaryParameters();
        // The ticks divide the rotary arc into 40 equal steps, so tick i sits at i / 40 of the
        // sweep past the start angle and tick 20 sits halfway.
        const float a = params.startAngleRadians + (float) i * (params.endAngleRadians - params.startAngleRadians) / 40.0f;
        const float radius = tickBase + 5.0f;  // inside a major tick (length 7)
        // An angle of 0 points straight up, so x grows with the sine and y shrinks with the cosine
        // around the image centre.
        const float px = (float) size * 0.5f + radius * std::sin (a);
        const float py = (float) size * 0.5f - radius * std::cos (a);
        // Takes the largest red-minus-green value over the 3 x 3 neighbourhood, which absorbs
        // rounding of the sample point. Pure red fill scores up to 255, and unlit ticks are
        // expected to stay below the threshold of 80.
        int best = -255;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                auto c = image.getPixelAt (juce::roundToInt (px) + dx, juce::roundToInt (py) + dy);
                best = juce::jmax (best, (int) c.getRed() - (int) c.getGreen());
            }
        return best > 80;
    }
}

// The sequence also shows that changed reports a change of the mode flags, not only of the
// palette. Going from space plus chop to chop alone returns true although chopPalette stays in
// place.
TEST (QuenraLook, PaletteSwitchSequence)
{
    QuenraLook look;
    // A new look starts in quenraPalette, with its menu colours already set from it.
    EXPECT_EQ (look.palette, quenraPalette);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), quenraPalette.highlight);

    int row = 0;
    for (const auto& step : paletteSequence)
    {
        SCOPED_TRACE ("row " + std::to_string (row++));
        EXPECT_EQ (look.updatePalette (step.morph, step.space, step.chop), step.changed);
        EXPECT_EQ (look.palette, *step.expected);
        EXPECT_EQ (look.darkMode, step.dark);
        EXPECT_EQ (look.spaceMode, step.space);
        EXPECT_EQ (look.chopMode, step.chop);
        EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), step.expected->paper);
        EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), step.expected->highlight);
        // Highlighted menu text uses paper on dark palettes and ink on light ones.
        EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedTextColourId),
                   step.dark ? step.expected->paper : step.expected->ink);
        EXPECT_EQ (look.findColour (juce::ComboBox::textColourId), step.expected->ink);
        // The slider text box and tooltip keep the colours of construction.
        EXPECT_EQ (look.findColour (juce::TooltipWindow::backgroundColourId), quenraPalette.ink);
        EXPECT_EQ (look.findColour (juce::Slider::textBoxTextColourId), quenraPalette.paper);
    }
}

TEST (QuenraLook, NamedLightColoursMatchThePalette)
{
    // The quenraColours constants must equal quenraPalette's fields, so that code using either
    // draws the same light colours.
    EXPECT_EQ (quenraColours::paper, quenraPalette.paper);
    EXPECT_EQ (quenraColours::ink, quenraPalette.ink);
    EXPECT_EQ (quenraColours::muted, quenraPalette.muted);
    EXPECT_EQ (quenraColours::rule, quenraPalette.rule);
    EXPECT_EQ (quenraColours::highlight, quenraPalette.highlight);
    EXPECT_EQ (quenraColours::accent, quenraPalette.accent);
    EXPECT_EQ (quenraColours::panel, quenraPalette.panel);
}

TEST (QuenraLook, FontKeepsBoldAndHeight)
{
    // quenraFont(height, bold) must keep the requested height exactly and, for bold, use a
    // separate typeface whose style name contains "bold".
    auto plain = quenraFont (12.0f, false);
    auto bold = quenraFont (12.0f, true);
    EXPECT_FLOAT_EQ (plain.getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (quenraFont (53.0f, true).getHeight(), 53.0f);
    ASSERT_NE (plain.getTypefacePtr(), nullptr);
    ASSERT_NE (bold.getTypefacePtr(), nullptr);
    EXPECT_NE (plain.getTypefacePtr().get(), bold.getTypefacePtr().get());
    EXPECT_TRUE (bold.getTypefacePtr()->getStyle().containsIgnoreCase ("bold"));
    // Bold text is wider than plain text of the same height.
    EXPECT_GT (bold.getStringWidthFloat ("MATERIAL"), plain.getStringWidthFloat ("MATERIAL"));
}

TEST (QuenraLook, KnobTicksLightUpToTheValue)
{
    // id picks the knob style through the component ID: "quenra" is the big knob and any other ID
    // the small one. gesture, when set, goes into the gestureValue property, and lastLit is the
    // highest tick expected to be lit. For example, 0.25 lights up to tick 10, since 0.25 * 40 =
    // 10.
    struct Case { const char* id; double value; juce::var gesture; int lastLit; };
    const Case cases[] = {
        { "small", 0.0, {}, 0 },          // tick 0 is lit even at the minimum
        { "small", 1.0, {}, 40 },
        { "small", 0.5, {}, 20 },
        { "quenra", 0.25, {}, 10 },
        { "quenra", 0.9, 0.25, 10 },      // a playing gesture wins over the slider's value
        { "quenra", 0.1, 3.0, 40 },       // out-of-range gesture values are clamped
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        QuenraLook look;
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setComponentID (c.id);
        slider.setRange (0.0, 1.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
        if (! c.gesture.isVoid())
            slider.getProperties().set ("gestureValue", c.gesture);

        const int size = 200;
        const bool big = juce::String (c.id) == "quenra";
        // These are the radii the look is expected to use on a 200-pixel knob. The big knob's
        // ticks start at 0.475 of the size (95 pixels); the small knob's start 8 pixels outside a
        // 0.36 radius (72 + 8 = 80 pixels).
        const float r = (float) size * (big ? 0.475f : 0.36f);
        const float tickBase = big ? r : r + 8.0f;
        auto image = renderKnob (look, slider, size);

        // Every fifth tick is checked, so ticks on both sides of lastLit are covered.
        for (int i = 0; i <= 40; i += 5)
            EXPECT_EQ (tickLit (image, slider, size, tickBase, i), i <= c.lastLit) << "tick " << i;
    }
}

TEST (QuenraLook, ControlBodiesFollowModeAndIdentity)
{
    QuenraLook look;
    // Draws into a transparent image and samples 6 pixels in from the left at mid-height, inside
    // the control's body.
    auto bodyAt = [] (auto&& draw, int w, int h)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        draw (g);
        return image.getPixelAt (6, h / 2);
    };

    juce::TextButton button;
    button.setSize (80, 24);
    // Black is passed as the background, yet the expected bodies are palette colours, so the
    // colour passed in does not decide the body. Off gives lightBody, toggled on gives ink, and
    // highlighted gives highlight.
    auto drawButton = [&] (juce::Graphics& g) { look.drawButtonBackground (g, button, juce::Colours::black, false, false); };
    EXPECT_TRUE (near (bodyAt (drawButton, 80, 24), argb (QuenraLook::lightBody)));
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (near (bodyAt (drawButton, 80, 24), quenraPalette.ink));
    button.setToggleState (false, juce::dontSendNotification);
    auto drawHighlighted = [&] (juce::Graphics& g) { look.drawButtonBackground (g, button, juce::Colours::black, true, false); };
    EXPECT_TRUE (near (bodyAt (drawHighlighted, 80, 24), quenraPalette.highlight));

    juce::ComboBox programBox, otherBox;
    // Only a combo box whose component ID is "palette" gets an ink body; any other box gets
    // lightBody.
    programBox.setComponentID ("palette");
    auto drawBox = [&] (juce::ComboBox& box) { return [&] (juce::Graphics& g) { look.drawComboBox (g, 120, 30, false, 0, 0, 0, 0, box); }; };
    EXPECT_TRUE (near (bodyAt (drawBox (programBox), 120, 30), quenraPalette.ink));
    EXPECT_TRUE (near (bodyAt (drawBox (otherBox), 120, 30), argb (QuenraLook::lightBody)));

    // Under ruin, plain buttons and other boxes take ruinPalette.rule, while the palette box keeps
    // ink, now ruin's ink.
    look.updatePalette (0.8f, false, false);
    EXPECT_TRUE (near (bodyAt (drawButton, 80, 24), ruinPalette.rule));
    EXPECT_TRUE (near (bodyAt (drawBox (otherBox), 120, 30), ruinPalette.rule));
    EXPECT_TRUE (near (bodyAt (drawBox (programBox), 120, 30), ruinPalette.ink));
}

TEST (QuenraLook, TogglePillFillsWithInkWhenOn)
{
    QuenraLook look;
    juce::ToggleButton toggle;
    toggle.setSize (100, 22);
    auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, 100, 22, true);
        juce::Graphics g (image);
        look.drawToggleButton (g, toggle, false, false);
        // Pixel (8, 11) lies inside the pill at the left of the 100 x 22 toggle: paper when off,
        // ink when on.
        return image.getPixelAt (8, 11);
    };
    EXPECT_TRUE (near (render(), quenraPalette.paper));
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (near (render(), quenraPalette.ink));
}
