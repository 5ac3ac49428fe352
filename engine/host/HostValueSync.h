#pragma once

/** Keeps a host's view of the values (what a VST3 host reads from the edit controller) in step
    with program changes that the host does not make through its own parameter writes. The plug-in
    shell installs one; without a shell (the player, a host that reads the processor's parameters
    directly) there is nothing to tell, and these do nothing. */
class HostValueSync
{
public:
    virtual ~HostValueSync() = default;

    /** The host's thread, inside its program change: the program was loaded with the processor's
        listeners detached (ScopedListenerMute), so no value reached the host as an edit. */
    virtual void programLoadedByHost() {}

    /** The host's thread, inside its program change: the restore hold kept the program off a state
        just restored, so the host must read back the program that plays, not the one it asked for. */
    virtual void programRefusedForHost() {}

    /** The message thread: a program picked in the editor, loaded as the user's gestures; the host
        is told which program is current, so its program or preset display shows it. */
    virtual void programPickedInEditor() {}
};
