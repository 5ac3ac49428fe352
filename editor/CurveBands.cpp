/*
 * Sorts the edges of polygons into horizontal bands of 64 pixels, for band-by-band rasterising by
 * render. begin sizes and empties the bands. addPolygon appends each sloped edge to every band its
 * height overlaps. closeShapesBefore records, in every band, where each earlier shape's edges end.
 * Shapes must be added in non-decreasing order between begin and render.
 */
#include "CurveBands.h"

#include <cmath>

void CurveBands::begin (juce::Rectangle<int> newWindow, int shapes)
{
    window = newWindow;
    numShapes = juce::jmax (0, shapes);
    // Rounds up: a 150-pixel window gives (150 + 63) / 64 = 3 bands.
    numBands = window.isEmpty() ? 0 : (window.getHeight() + bandHeight - 1) / bandHeight;
    closedShapes = 0;
    // Grows only, so a later smaller frame reuses the storage.
    if ((int) bands.size() < numBands)
        bands.resize ((size_t) numBands);
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band.edges.clear();
        band.shapeEnds.assign ((size_t) numShapes, 0);
    }
}

void CurveBands::closeShapesBefore (int shape)
{
    // A finished shape's edges end where the band's list stands now.
    for (; closedShapes < shape; ++closedShapes)
        for (int b = 0; b < numBands; ++b)
            bands[(size_t) b].shapeEnds[(size_t) closedShapes] = (int) bands[(size_t) b].edges.size();
}

void CurveBands::addPolygon (int shape, const float* xs, const float* ys, int count)
{
    if (numBands == 0 || count < 2 || shape < 0 || shape >= numShapes)
        return;
    closeShapesBefore (shape);

    const float top = (float) window.getY();
    // Starting from the last vertex includes the edge that closes the polygon.
    float px = xs[count - 1], py = ys[count - 1];
    for (int i = 0; i < count; ++i)
    {
        const float x = xs[i], y = ys[i];
        // Horizontal edges and edges with non-finite ends are skipped.
        if (py != y && std::isfinite (py) && std::isfinite (y))
        {
            // Bands whose rows the edge crosses; an edge wholly above or below adds nothing.
            const float y0 = juce::jmin (py, y) - top, y1 = juce::jmax (py, y) - top;
            const float last = (float) (numBands * bandHeight);
            if (y1 > 0.0f && y0 < last)
            {
                // With y0 = 70 and y1 = 200 relative to the top, the edge goes into bands 1 to 3.
                // b1 is clamped to the last band.
                const int b0 = y0 > 0.0f ? (int) (y0 * (1.0f / (float) bandHeight)) : 0;
                const int b1 = juce::jmin (numBands - 1, (int) (y1 * (1.0f / (float) bandHeight)));
                for (int b = b0; b <= b1; ++b)
                    bands[(size_t) b].edges.push_back ({ px, py, x, y });
            }
        }
        px = x;
        py = y;
    }
}
