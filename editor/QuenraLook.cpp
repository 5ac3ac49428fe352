/*
 * Defines the editor's four colour palettes, its font and a LookAndFeel that draws buttons,
 * toggles, combo boxes and sliders from whichever palette is current. quenraFont resolves the
 * typeface once, preferring the installed design family and falling back to embedded condensed
 * faces; drawQuenraText uses it for the look's own text. updatePalette switches the palette and
 * menu colours from the morph position and view modes. The draw methods read palette, darkMode and
 * spaceMode at paint time, so a change shows on the next repaint.
 */
#include "QuenraLook.h"

#include "KorvelFonts.h"

#include <cmath>

// Each palette lists its colours in QuenraPalette field order: paper, ink, muted, rule, highlight,
// accent, panel.
const QuenraPalette quenraPalette { juce::Colour (0xffeeeee7), juce::Colour (0xff20231f),
                                    juce::Colour (0xff747970), juce::Colour (0xffcaccbf),
                                    juce::Colour (0xffdfff42), juce::Colour (0xffff542d),
                                    juce::Colour (0xff20241f) };
const QuenraPalette ruinPalette { juce::Colour (0xff11121a), juce::Colour (0xffeeeaf4),
                                  juce::Colour (0xffa0a1b4), juce::Colour (0xff393746),
                                  juce::Colour (0xfffa70c6), juce::Colour (0xff62deee),
                                  juce::Colour (0xff24202f) };
const QuenraPalette spacePalette { juce::Colour (0xff241318), juce::Colour (0xffffecd5),
                                   juce::Colour (0xffcca997), juce::Colour (0xff53313a),
                                   juce::Colour (0xffffa18d), juce::Colour (0xffffc779),
                                   juce::Colour (0xff301c21) };
const QuenraPalette chopPalette { juce::Colour (0xff0c1630), juce::Colour (0xffedf1ff),
                                  juce::Colour (0xffa2b1d5), juce::Colour (0xff304577),
                                  juce::Colour (0xffffe77d), juce::Colour (0xff9eb6ff),
                                  juce::Colour (0xff111e42) };

namespace quenraColours
{
    // Each value equals the matching quenraPalette field, but the two are written out separately,
    // so changing one needs the same change in the other.
    const juce::Colour paper (0xffeeeee7), ink (0xff20231f), muted (0xff747970), rule (0xffcaccbf),
                       highlight (0xffdfff42), accent (0xffff542d), panel (0xff20241f);
}

//==============================================================================
namespace
{
    // The design face is used only when the system reports it installed; otherwise the embedded
    // faces stand in.
    constexpr const char* designFamily = "Bahnschrift";

    // Holds the result of the one-time typeface choice: either use the named system family or keep
    // the two embedded faces.
    struct QuenraTypefaces
    {
        QuenraTypefaces()
        {
            // This scans every installed typeface name, which is why it runs once and the result
            // is cached.
            useSystemFace = juce::Font::findAllTypefaceNames().contains (designFamily);
            if (! useSystemFace)
            {
                // The embedded regular and bold faces are loaded only when the system face is
                // missing, so with it present both pointers stay null.
                regular = juce::Typeface::createSystemTypefaceFor (KorvelFonts::RobotoCondensedRegular_ttf,
                                                                   (size_t) KorvelFonts::RobotoCondensedRegular_ttfSize);
                bold = juce::Typeface::createSystemTypefaceFor (KorvelFonts::RobotoCondensedBold_ttf,
                                                                (size_t) KorvelFonts::RobotoCondensedBold_ttfSize);
            }
        }

        bool useSystemFace = false;
        juce::Typeface::Ptr regular, bold;
    };

    const QuenraTypefaces& typefaces()
    {
        // The function-local static is built on the first call, and C++ makes that first
        // initialisation thread-safe.
        static const QuenraTypefaces faces;
        return faces;
    }
}

// Picks the system family by name with a style flag, else an embedded face, else the default font
// at that height.
juce::Font quenraFont (float height, bool bold)
{
    const auto& faces = typefaces();
    if (faces.useSystemFace)
        return juce::Font (designFamily, height, bold ? juce::Font::bold : juce::Font::plain);

    // A font made from a typeface keeps it through withHeight; asking for bold by style flag would
    // drop the embedded face for a name lookup, so the bold face is picked here instead.
    auto face = bold ? faces.bold : faces.regular;
    // If an embedded face failed to load, the framework's default font is used so text still
    // draws.
    if (face == nullptr)
        return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
    return juce::Font (face).withHeight (height);
}

void drawQuenraText (juce::Graphics& g, const juce::String& text, float x, float y, float width,
                     float height, float fontHeight, juce::Colour colour, int justificationFlags,
                     bool bold)
{
    g.setColour (colour);
    g.setFont (quenraFont (fontHeight, bold));
    // Negative widths or heights are clamped to zero before building the rectangle. The final true
    // lets text that does not fit end in an ellipsis.
    g.drawText (text, juce::Rectangle<float> (x, y, juce::jmax (0.0f, width), juce::jmax (0.0f, height)),
                juce::Justification (justificationFlags), true);
}

//==============================================================================
QuenraLook::QuenraLook()
{
    // Slider text boxes show paper-coloured text over a fully transparent background and outline.
    setColour (juce::Slider::textBoxTextColourId, palette.paper);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::TooltipWindow::backgroundColourId, palette.ink);
    setColour (juce::TooltipWindow::textColourId, palette.paper);
    // Menus start with light colours, matching the default darkMode of false.
    setMenuColours (false);
}

void QuenraLook::setMenuColours (bool dark)
{
    setColour (juce::ComboBox::textColourId, palette.ink);
    setColour (juce::ComboBox::backgroundColourId, palette.paper);
    setColour (juce::PopupMenu::backgroundColourId, palette.paper);
    setColour (juce::PopupMenu::textColourId, palette.ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette.highlight);
    // In dark mode the highlighted menu text turns paper-coloured so it stands apart from the
    // highlight fill.
    setColour (juce::PopupMenu::highlightedTextColourId, dark ? palette.paper : palette.ink);
}

// Dark whenever a special view is shown or morph is at least 0.5. Morph 0.3 with no view keeps the
// light palette; 0.5 gives the ruin palette. Returns false when neither darkness nor the modes
// changed, so the caller can skip re-colouring.
bool QuenraLook::updatePalette (float morph, bool newSpaceMode, bool newChopMode)
{
    const bool dark = newSpaceMode || newChopMode || morph >= 0.5f;
    if (dark == darkMode && newSpaceMode == spaceMode && newChopMode == chopMode)
        return false;

    darkMode = dark;
    spaceMode = newSpaceMode;
    chopMode = newChopMode;

    // Later assignments win: chop overrides space, and space overrides light or dark. With both
    // views on, the chop palette is used.
    palette = dark ? ruinPalette : quenraPalette;
    if (newSpaceMode)
        palette = spacePalette;
    if (newChopMode)
        palette = chopPalette;

    setMenuColours (dark);
    return true;
}

//==============================================================================
void QuenraLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool highlighted, bool)
{
    // The toggled state outranks hover, and hover outranks the dark or light body colour.
    juce::Colour body = button.getToggleState() ? palette.ink
                      : highlighted             ? palette.highlight
                      : darkMode                ? palette.rule
                                                : juce::Colour (lightBody);
    g.setColour (body);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 4.0f);
}

void QuenraLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
{
    // Text is paper on the ink body of a toggled button, and on a hovered button in dark mode.
    auto colour = (button.getToggleState() || (highlighted && darkMode)) ? palette.paper : palette.ink;
    // Disabled buttons keep their colour at 30% opacity.
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.3f);

    // Buttons under 50 pixels wide use 9-point text so short labels still fit.
    const float fontHeight = button.getWidth() < 50 ? 9.0f : 12.0f;
    drawQuenraText (g, button.getButtonText(), 0.0f, 0.0f, (float) button.getWidth(),
                    (float) button.getHeight(), fontHeight, colour, juce::Justification::centred, true);
}

void QuenraLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    auto bounds = button.getLocalBounds().toFloat();
    // The box is inset by half a pixel so the 1-pixel outline falls on pixel centres. The jmax
    // calls keep a tiny button from getting a negative size.
    juce::Rectangle<float> box (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                juce::jmax (0.0f, bounds.getHeight() - 1.0f));
    // A corner radius of half the height gives pill-shaped ends.
    const float corner = box.getHeight() * 0.5f;
    const bool on = button.getToggleState();

    g.setColour (on ? palette.ink : highlighted ? palette.highlight : palette.paper);
    g.fillRoundedRectangle (box, corner);
    g.setColour (palette.ink);
    g.drawRoundedRectangle (box, corner, 1.0f);

    float textX = box.getX();
    float textWidth = box.getWidth();
    // A toggle named "midi" gets a status dot, lit with the highlight colour when on, and its text
    // starts after the dot.
    if (button.getName() == "midi")
    {
        g.setColour (on ? palette.highlight : palette.muted);
        // The 6-pixel dot sits from x 12 to 18 and is centred vertically, so the text starts at
        // 18.
        g.fillEllipse (12.0f, box.getY() + box.getHeight() * 0.5f - 3.0f, 6.0f, 6.0f);
        textX = 18.0f;
        textWidth = juce::jmax (0.0f, box.getWidth() - 18.0f);
    }

    drawQuenraText (g, button.getButtonText(), textX, 0.0f, textWidth, box.getHeight(), 10.0f,
                    on ? palette.paper : palette.ink, juce::Justification::centred, true);
}

//==============================================================================
void QuenraLook::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                               juce::ComboBox& box)
{
    // The combo box with component ID "palette" is drawn inverted: an ink body with a
    // highlight-coloured chevron.
    const bool isPalette = box.getComponentID() == "palette";
    const auto w = (float) width, h = (float) height;

    g.setColour (isPalette ? palette.ink : darkMode ? palette.rule : juce::Colour (lightBody));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    juce::Path chevron;
    // The chevron is a V near the right edge. For a 100 by 30 box its points are (80, 12.9), (85,
    // 17.4) and (90, 12.9).
    chevron.startNewSubPath (w - 20.0f, 0.43f * h);
    chevron.lineTo (w - 15.0f, 0.58f * h);
    chevron.lineTo (w - 10.0f, 0.43f * h);
    g.setColour (isPalette ? palette.highlight : palette.ink);
    g.strokePath (chevron, juce::PathStrokeType (1.5f));
}

juce::Font QuenraLook::getComboBoxFont (juce::ComboBox&)
{
    // Combo box text uses the same bold face at 13 points.
    return quenraFont (13.0f, true);
}

//==============================================================================
void QuenraLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The slider is drawn around its vertical centre: a 2-pixel rule-coloured rail, a 4-pixel
    // track fill up to the thumb, and an 8 by 16 ink thumb.
    const float fx = (float) x;
    const float cy = (float) y + (float) height * 0.5f;

    g.setColour (palette.rule);
    g.fillRect (fx, cy - 1.0f, (float) width, 2.0f);

    g.setColour (slider.findColour (juce::Slider::trackColourId));
    // The fill's width is clamped to zero in case sliderPos lies left of the track start.
    g.fillRect (fx, cy - 2.0f, juce::jmax (sliderPos - fx, 0.0f), 4.0f);

    g.setColour (palette.ink);
    g.fillRoundedRectangle (sliderPos - 4.0f, cy - 8.0f, 8.0f, 16.0f, 2.0f);
}

void QuenraLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float startAngle, float endAngle, juce::Slider& slider)
{
    // The slider with component ID "quenra" is drawn as the big knob. A "gestureValue" property,
    // when set, is shown in place of the slider's value and clamped to 0..1.
    const bool big = slider.getComponentID() == "quenra";
    double shown = 0.0;
    if (big)
    {
        const auto& gesture = slider.getProperties()["gestureValue"];
        shown = gesture.isVoid() ? slider.getValue()
                                 : juce::jlimit (0.0, 1.0, static_cast<double> (gesture));
        // A NaN or infinite value is shown as 0 so the ticks and the percent text stay valid.
        if (! std::isfinite (shown))
            shown = 0.0;
        // For the big knob the shown value is used directly as the 0..1 proportion that picks lit
        // ticks.
        sliderPos = (float) shown;
    }

    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;
    // The radius scales with the shorter side: a 200 by 200 big knob gets 95, and a 60 by 60 small
    // one gets 21.6.
    const float r = (float) juce::jmin (width, height) * (big ? 0.475f : 0.36f);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    // Small knobs start their ticks 8 pixels outside the disc, while the big knob's ticks start at
    // its radius.
    const float tickBase = big ? r : r + 8.0f;
    const auto unlit = (big || spaceMode) ? palette.rule.brighter (0.12f) : juce::Colour (unlitTick);
    const float thickness = big ? 1.3f : 1.0f;
    // The ticks lie apart, so one fill per colour covers each pixel as one fill per tick does;
    // a fill costs in proportion to the clip's rows, not to the shape.
    juce::Path lit, dark;
    // This makes 41 ticks, from i = 0 to 40 inclusive; every fifth is 7 long, the rest 3. At
    // sliderPos 0.5, ticks 0 to 20 are lit, which is 21 ticks.
    for (int i = 0; i <= 40; ++i)
    {
        const float a = startAngle + (float) i * (endAngle - startAngle) / 40.0f;
        const float tickEnd = tickBase + (i % 5 == 0 ? 7.0f : 3.0f);
        const float s = std::sin (a), c = std::cos (a);
        ((float) i <= sliderPos * 40.0f ? lit : dark)
            .addLineSegment ({ cx + tickBase * s, cy - tickBase * c, cx + tickEnd * s, cy - tickEnd * c }, thickness);
    }
    g.setColour (fill);
    g.fillPath (lit);
    g.setColour (unlit);
    g.fillPath (dark);

    if (big)
    {
        // The disc, its ring and its texts lie within 58 of the centre: a clip cut to them keeps
        // each fill's coverage to their rows instead of the whole knob's.
        juce::Graphics::ScopedSaveState saved (g);
        // getSmallestIntegerContainer rounds the clip outward to whole pixels, so the anti-aliased
        // edge of the 112-pixel disc is not cut.
        g.reduceClipRegion (juce::Rectangle<float> (cx - 58.0f, cy - 58.0f, 116.0f, 116.0f).getSmallestIntegerContainer());
        g.setColour (palette.paper);
        g.fillEllipse (cx - 56.0f, cy - 56.0f, 112.0f, 112.0f);
        g.setColour (palette.ink);
        g.drawEllipse (cx - 56.0f, cy - 56.0f, 112.0f, 112.0f, 1.0f);
        // The value is shown as a rounded percent: 0.456 shows "46".
        drawQuenraText (g, juce::String (juce::roundToInt (shown * 100.0)), cx - 52.0f, cy - 38.0f, 104.0f,
                        65.0f, 53.0f, palette.ink, juce::Justification::centred, true);
        drawQuenraText (g, "COLOR / %", cx - 49.0f, cy + 26.0f, 98.0f, 18.0f, 9.0f, palette.ink,
                        juce::Justification::centred, true);
        // The big knob ends here, so it has no small-knob disc, arc or pointer.
        return;
    }

    // The small knob's disc and ring use fixed colours, with a separate pair for the space view.
    g.setColour (juce::Colour (spaceMode ? knobDiscSpace : knobDisc));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    g.setColour (juce::Colour (spaceMode ? knobRingSpace : knobRing));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.0f);

    // The arc and pointer follow the slider's own position between the start and end angles.
    const float valueAngle = startAngle + sliderPos * (endAngle - startAngle);
    juce::Path arc;
    arc.addCentredArc (cx, cy, r, r, 0.0f, startAngle, valueAngle, true);
    g.setColour (fill);
    g.strokePath (arc, juce::PathStrokeType (2.0f));

    const float s = std::sin (valueAngle), c = std::cos (valueAngle);
    // The pointer runs from 14 to 5 pixels inside the rim along the value angle, drawn in the fill
    // colour set just above.
    g.drawLine (cx + (r - 14.0f) * s, cy - (r - 14.0f) * c, cx + (r - 5.0f) * s, cy - (r - 5.0f) * c, 2.5f);
    g.fillEllipse (cx - 2.0f, cy - 2.0f, 4.0f, 4.0f);
}
