/*
 * Menu, sample-choosing and file-drop handlers of the surface. Because isInterestedInFileDrag
 * returns false, dropped files are refused and filesDropped is not reached.
 */
#include "QuenraSurface.h"

void QuenraSurface::showMutationMenu() {}
void QuenraSurface::showGestureMenu() {}
void QuenraSurface::showMacroMap() {}
void QuenraSurface::chooseSample() {}
bool QuenraSurface::isInterestedInFileDrag (const juce::StringArray&) { return false; }
void QuenraSurface::filesDropped (const juce::StringArray&, int, int) {}
