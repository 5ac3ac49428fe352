#pragma once

#include "StrokeRasteriser.h"

#include <vector>

/** The edges of a sequence of shapes, sorted into horizontal bands of the window, so that the
    shapes can be rasterised and blended band by band, each band's pixels and coverage staying in
    the cache while every shape passes over them in order. Drawing 56 curves one after another
    over the whole figure instead fetches the figure's pixels 56 times from memory.

    Storage grows to the largest frame seen and is kept; a frame allocates nothing after that. */
class CurveBands
{
public:
    static constexpr int bandHeight = 64;

    /** Starts a frame of `numShapes` shapes over `window` (pixels). */
    void begin (juce::Rectangle<int> window, int numShapes);

    /** Adds a closed polygon (pixel coordinates) to shape `shape`; shapes come in order. */
    void addPolygon (int shape, const float* xs, const float* ys, int count);

    /** For each band and, within it, each shape that has edges there in order: puts the shape's
        edges in the band into `rasteriser` (its window set to the band) and calls
        drawShape (shape, rasteriser), which sweeps it. */
    template <typename DrawShape>
    void render (StrokeRasteriser& rasteriser, DrawShape&& drawShape);

private:
    struct Edge
    {
        float x0, y0, x1, y1;
    };

    struct Band
    {
        std::vector<Edge> edges;
        std::vector<int> shapeEnds;   // end of each shape's edges in `edges`
    };

    void closeShapesBefore (int shape);

    juce::Rectangle<int> window;
    int numBands = 0, numShapes = 0, closedShapes = 0;
    std::vector<Band> bands;
};

template <typename DrawShape>
void CurveBands::render (StrokeRasteriser& rasteriser, DrawShape&& drawShape)
{
    closeShapesBefore (numShapes);
    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bands[(size_t) b];
        if (band.edges.empty())
            continue;
        const int top = window.getY() + b * bandHeight;
        rasteriser.setWindow ({ window.getX(), top, window.getWidth(), juce::jmin (bandHeight, window.getBottom() - top) });

        int first = 0;
        for (int shape = 0; shape < numShapes; ++shape)
        {
            const int end = band.shapeEnds[(size_t) shape];
            if (end == first)
                continue;
            for (int i = first; i < end; ++i)
            {
                const auto& e = band.edges[(size_t) i];
                rasteriser.addEdge (e.x0, e.y0, e.x1, e.y1);
            }
            first = end;
            drawShape (shape, rasteriser);
        }
    }
}
