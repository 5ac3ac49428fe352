/*
 * Fills the whole surface with the paper colour of the look's current palette, so a palette swap
 * shows on the next repaint.
 */
#include "QuenraSurface.h"

void QuenraSurface::paint (juce::Graphics& g)
{
    g.fillAll (look.palette.paper);
}

void QuenraSurface::paintGrainsPage (juce::Graphics&) {}
