#pragma once

namespace bench
{
/** korvel_bench --editor: one timer tick plus a full repaint per frame, for every page and view at
    scales 0.85 and 1.3. direct paints every item on every frame (no cached layers). Returns 2
    under check when a target is missed. */
int runEditorCost (double seconds, bool direct, bool check);
} // namespace bench
