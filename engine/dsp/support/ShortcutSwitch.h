#pragma once

/** The switch every stage carries: while on, its shortcuts (rest and zero-weight forms) may run.
    The engine turns it off in all its stages at once when it is forced to full processing. */
struct ShortcutSwitch
{
    bool allowShortcuts = true;
};
