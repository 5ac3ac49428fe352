#pragma once

namespace bench
{
/** korvel_bench --figure: the centre figure's 56 curves per frame, through the framework's stroke
    and fill and through SurfaceFigure::renderCurves, per scale and view. */
int runFigureCost();
} // namespace bench
