#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

/** Hands a host the values of a change the host asked for itself (a program it picked). Such a
    change must not come back to the host as edits: the processor makes it with its listeners
    detached (ScopedListenerMute), then calls valuesChanged with them. The plug-in shell installs
    one that updates the host's view of the values; without a shell (the player, a host that
    reads the processor's parameters directly) there is nothing more to tell. */
class HostValueSync
{
public:
    virtual ~HostValueSync() = default;

    /** `hostListeners` are the listeners detached while the values changed. */
    virtual void valuesChanged (const std::vector<juce::AudioProcessorListener*>& hostListeners)
    {
        juce::ignoreUnused (hostListeners);
    }
};
