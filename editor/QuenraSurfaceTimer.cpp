/*
 * Holds the surface's teardown, its choice of page, and how a scale factor is shown in the size
 * box. updateView recomputes whether the grains page is visible and lays the children out again.
 * showScale changes the size box without notifying its listeners.
 */
#include "QuenraSurface.h"

QuenraSurface::~QuenraSurface()
{
    stopTimer();
    // Monitoring is set back to mode 0 when the surface is destroyed, so it does not stay switched
    // on after the editor closes.
    processor.monitorMode.exchange (0);
    setLookAndFeel (nullptr);
}

void QuenraSurface::timerCallback() {}

void QuenraSurface::updateView()
{
    // The grains page shows only when neither the space nor the chop view is up and the
    // processor's uiPage is non-zero.
    grainsPageShown = ! spaceViewShown && ! chopViewShown && processor.uiPage.load() != 0;
    resized();
}

void QuenraSurface::showPage (int) {}

void QuenraSurface::showScale (float scale)
{
    // Scales are matched as whole percents against the five preset sizes: 1.15 becomes 115, which
    // selects item 4.
    const int percent = juce::roundToInt (scale * 100.0f);
    const int presets[] = { 70, 85, 100, 115, 130 };
    for (int i = 0; i < 5; ++i)
        if (percent == presets[i])
        {
            sizeBox.setSelectedId (i + 1, juce::dontSendNotification);
            return;
        }
    // A scale outside the presets, such as 0.9, clears the selection and shows "90%" as plain text
    // instead.
    sizeBox.setSelectedId (0, juce::dontSendNotification);
    sizeBox.setText (juce::String (percent) + "%", juce::dontSendNotification);
}

void QuenraSurface::mouseDown (const juce::MouseEvent&) {}
void QuenraSurface::mouseDrag (const juce::MouseEvent&) {}
