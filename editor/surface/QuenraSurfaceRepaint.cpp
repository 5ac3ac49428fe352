#include "surface/QuenraSurface.h"

#include "WindowVisibility.h"

#include <cmath>

bool QuenraSurface::panelCoversSurface() const noexcept
{
    // A panel declares itself opaque only while it paints every pixel of the surface at full alpha.
    return (library.isVisible() && library.isOpaque()) || (waveEditor.isVisible() && waveEditor.isOpaque());
}

juce::RectangleList<int> QuenraSurface::hiddenByPanel() const
{
    juce::RectangleList<int> hidden;
    if (! waveEditor.isVisible() || waveEditor.getAlpha() < 1.0f)
        return hidden;
    // The card is paper at full alpha but for its rounded corners and the antialiased rim of its
    // edges at a fractional scale: what is surely hidden lies a unit inside, clear of the corners.
    const auto card = getLocalArea (&waveEditor, waveEditor.getPanelBounds());
    constexpr int corner = 10;
    hidden.add (card.reduced (corner, 1));
    hidden.add (card.reduced (1, corner));
    return hidden;
}

bool QuenraSurface::onScreen() const
{
    return onScreenCheck != nullptr ? onScreenCheck() : isOnScreen (*this);
}

void QuenraSurface::invalidateChanges (bool seen)
{
    // Unseen, nothing is compared: the first tick seen again repaints whole and takes its keys then.
    if (! seen)
    {
        hiddenAtLastTick = true;
        return;
    }
    const auto changes = regions.update (paintFrame());
    if (hiddenAtLastTick)
    {
        hiddenAtLastTick = false;
        stripShown.valid = false;
        repaint();
        return;
    }

    if (panelCoversSurface())
        return;

    if (changes.whole)
    {
        repaint();
    }
    else
    {
        // Changes under the studio's card cannot be seen: only what shows around it is repainted.
        const auto hidden = hiddenByPanel();
        for (const auto& area : changes.areas)
        {
            juce::RectangleList<int> shown (area);
            shown.subtract (hidden);
            for (const auto& part : shown)
                repaint (part);
        }
    }

    invalidateRhythmStrip();
}

void QuenraSurface::invalidateRhythmStrip()
{
    if (! chopGrid.isVisible())
    {
        // Showing it again repaints it whole.
        stripShown.valid = false;
        return;
    }

    StripShown now;
    now.valid = true;
    now.pattern = processor.chopPattern.load();
    now.locks = processor.cutLocks.load();
    now.step = processor.chopStep.load();
    for (int j = 0; j < ChopPattern::numSteps; ++j)
        now.details[(size_t) j] = processor.cutDetails[j].load();

    // A code, a detail or a lock changes the cells, the beat captions or both; the running step
    // alone changes only the cell it leaves and the one it enters.
    const bool changed = ! stripShown.valid || now.pattern != stripShown.pattern || now.locks != stripShown.locks
                      || now.details != stripShown.details;
    if (changed)
        chopGrid.repaint();
    else if (now.step != stripShown.step)
        for (int step : { stripShown.step, now.step })
            if (step >= 0 && step < ChopPattern::numSteps)
                chopGrid.repaint (chopGrid.cellBounds (step));
    stripShown = now;
}

juce::Image QuenraSurface::pictureAtDeviceScale()
{
    // The scale of the last paint keeps the painter's cached layers valid for the picture and
    // keeps the old world as sharp as the screen showed it.
    float scale = painter.lastPaintScale();
    if (! (std::isfinite (scale) && scale > 0.0f))
        scale = juce::Component::getApproximateScaleFactorForComponent (this);
    if (! (std::isfinite (scale) && scale > 0.0f && scale <= 8.0f))
        scale = 1.0f;

    snapshotScale = scale;
    const int w = juce::jmax (1, (int) std::ceil ((float) getWidth() * scale));
    const int h = juce::jmax (1, (int) std::ceil ((float) getHeight() * scale));
    juce::Image picture (isOpaque() ? juce::Image::RGB : juce::Image::ARGB, w, h, true);
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (scale));
    paintEntireComponent (g, true);
    return picture;
}
