/*
 * Decides which controls the surface shows for its three views (colour, space, chop) and for the
 * GRAINS page, marks the tabs to match, and shows the scale in the size box. updateView reads
 * spaceViewShown and chopViewShown, derives grainsPageShown from them, shows and hides controls,
 * and lays them out again. showPage writes the request into the processor's flags and then runs
 * one tick, so that changeWorld notices the change and calls updateView.
 */
#include "surface/QuenraSurface.h"

namespace
{
void show (bool visible, std::initializer_list<juce::Component*> components)
{
    for (auto* component : components)
        component->setVisible (visible);
}

template <typename Components>
void showAll (bool visible, Components& components)
{
    for (auto& component : components)
        component.setVisible (visible);
}
} // namespace

void QuenraSurface::updateView()
{
    // GRAINS is a page of the colour view, so it shows only when neither the space view nor the
    // chop view is shown.
    grainsPageShown = ! spaceViewShown && ! chopViewShown && processor.uiPage.load() != 0;
    // Drops any reveal still running. changeWorld calls this before it starts the new reveal from
    // its fresh picture.
    transition.stop();

    markTabs();
    showViewControls();
    showKnobsForView();

    // Away from the chop view, any step being auditioned is cleared to -1.
    if (! chopViewShown)
        processor.chopAuditionStep.exchange (-1);

    // Because of the reset, showSampleStatus reads the store again on the next tick (0 % 10 == 0).
    // The sample line then switches at once between the ambience sample and the colour sample.
    tickCount = 0;
    importButton.setButtonText (spaceViewShown ? "LOAD AMBIENCE" : "IMPORT SAMPLE");

    if (grainsPageShown)
        grainSnap = processor.engine.granular.readDisplay();

    // The set of visible controls has changed, so the layout runs again.
    resized();
}

void QuenraSurface::markTabs()
{
    const bool s = spaceViewShown, c = chopViewShown, g = grainsPageShown;
    // The colour tab is lit only when no other page or view is shown.
    colorTab.setToggleState (! g && ! s && ! c, juce::dontSendNotification);
    grainTab.setToggleState (g, juce::dontSendNotification);
    spaceButton.setToggleState (s, juce::dontSendNotification);
    chopButton.setToggleState (c, juce::dontSendNotification);
}

/** Every control but the main knobs, by the view (s: space, c: chop) or page (g: grains) that shows it. */
void QuenraSurface::showViewControls()
{
    const bool s = spaceViewShown, c = chopViewShown, g = grainsPageShown;
    const bool n = ! g;

    show (c, { &chopGrid, &rhythmBox, &cutFxToggle, &subLockToggle, &glassWaveBox });
    showAll (c, chopShapeSliders);
    showAll (c, cutStepSliders);

    showAll (s, ambienceSliders);
    showAll (s, spaceKnobs);
    show (s, { &spaceFxToggle });

    // These controls hide only on the GRAINS page. The lines below narrow each group further by
    // view.
    show (n, { &rootBox, &scaleBox, &materialBox, &echoStyleBox, &echoSlider, &echoLabel, &midiToggle });
    show (n && ! s, { &patternBox, &colorWaveBox, &editButton, &colorWaveScan });
    show (n && ! c, { &holdToggle });
    show (n && ! s && ! c, { &syncToggle, &layerModeBox });
    show (! c, { &importButton, &clearButton, &sampleLabel });
    show (! c && ! s, { &sampleRootBox });

    show (g, { &grainSourceBox, &grainGateBox, &grainWindowBox, &grainEnabled, &grainFreeze });
    showAll (g, grainKnobs);
    showAll (g, grainLabels);

    // On the GRAINS page and in the space view, the wave editor is hidden. Other views leave its
    // visibility as it was.
    if (g || s)
        waveEditor.setVisible (false);
}

/** The main knobs off the GRAINS page; the space and chop views keep a few of them. */
void QuenraSurface::showKnobsForView()
{
    const bool s = spaceViewShown, c = chopViewShown, n = ! grainsPageShown;
    for (int i = 0; i < numKnobs; ++i)
    {
        // The space view keeps knobs 0, 6, 8, 9 and 10. The chop view keeps the same knobs except
        // 10.
        const bool keptInSpace = i == 0 || i == 6 || i == 8 || i == 9 || i == 10;
        const bool keptInChop = i == 0 || i == 6 || i == 8 || i == 9;
        const bool visible = n && (! s || keptInSpace) && (! c || keptInChop);
        knobs[(size_t) i].setVisible (visible);
        // The label of knob 0 stays hidden in every view.
        knobLabels[(size_t) i].setVisible (visible && i != 0);
    }
}

void QuenraSurface::showPage (int page)
{
    processor.uiSpace.exchange (false);
    processor.uiChop.exchange (false);
    // The page is clamped, so a request for page 5 selects page 1 and a negative request selects
    // page 0.
    processor.uiPage.exchange (juce::jlimit (0, 1, page));
    // Runs the tick at once, so the view changes now instead of on the next timer callback.
    timerCallback();
}

int QuenraSurface::scaleItemId (float scale) noexcept
{
    // A scale of 1.15 rounds to 115 percent and gives item 4. A scale of 1.2 gives 120, which
    // matches no preset, so the result is 0.
    const int percent = juce::roundToInt ((double) scale * 100.0);
    const int presets[] = { 70, 85, 100, 115, 130 };
    for (int i = 0; i < 5; ++i)
        if (percent == presets[i])
            return i + 1;
    return 0;
}

void QuenraSurface::showScale (float scale)
{
    const int id = scaleItemId (scale);
    if (id > 0)
    {
        sizeBox.setSelectedId (id, juce::dontSendNotification);
        return;
    }

    sizeBox.setSelectedId (0, juce::dontSendNotification);
    // A scale that matches no preset clears the selection and shows the percentage as text, for
    // example "120%".
    sizeBox.setText (juce::String (juce::roundToInt ((double) scale * 100.0)) + "%", juce::dontSendNotification);
}
