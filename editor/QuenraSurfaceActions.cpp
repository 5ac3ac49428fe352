/*
 * Holds the surface's handlers for its controls and the conversions between knob or grain values
 * and their text. Values are formatted with juce::String's default number conversion and parsed
 * back with getDoubleValue; the control handlers have empty bodies as written.
 */
#include "QuenraSurface.h"

void QuenraSurface::sizeChosen() {}
void QuenraSurface::clearSample() {}
void QuenraSurface::programChosen() {}
void QuenraSurface::stepProgram (int) {}
void QuenraSurface::ruinClicked() {}
void QuenraSurface::mutateClicked() {}
void QuenraSurface::undoClicked() {}
void QuenraSurface::colourDragStarted() {}
void QuenraSurface::recordClicked() {}
void QuenraSurface::playClicked() {}
void QuenraSurface::spaceClicked() {}
void QuenraSurface::libraryClicked() {}
void QuenraSurface::editClicked() {}
void QuenraSurface::chopClicked() {}
void QuenraSurface::rhythmChosen() {}
void QuenraSurface::compareClicked() {}
void QuenraSurface::monitorChosen() {}
void QuenraSurface::macroDragStarted() {}
void QuenraSurface::macroRecordClicked() {}
void QuenraSurface::macroPlayClicked() {}

// The control index is ignored, so every knob shows a value the same way, e.g. 0.5 as "0.5".
juce::String QuenraSurface::knobValueText (int, double value) { return juce::String (value); }
juce::String QuenraSurface::grainValueText (int, double value) { return juce::String (value); }
// getDoubleValue reads a leading number and ignores what follows, so "12%" gives 12, and text with
// no number gives 0.
double QuenraSurface::valueFromText (const juce::String& text) { return text.getDoubleValue(); }
