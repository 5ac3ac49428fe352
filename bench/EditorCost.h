#pragma once

#include <string>

namespace bench
{
/** korvel_bench --editor: the editor's timers at their own rates and a paint of what they
    invalidated, for every page and view at scales 0.85 and 1.3. fullRepaint paints the whole
    window on every frame instead (the cost before regional repaints); direct paints every item
    on every frame (no cached layers). With repeats above 1 each page runs that many times over
    the same frames and each frame counts at its cheapest reading. Returns 2 under check when a
    target is missed. */
int runEditorCost (double seconds, bool direct, bool fullRepaint, bool check, const std::string& onlyScene, int repeats);
} // namespace bench
