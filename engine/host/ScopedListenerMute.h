#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

/** Detaches every listener of a processor for its lifetime and attaches them again, in their
    order, when it ends. Parameter writes made meanwhile still reach the parameters, the value
    tree and the editor's attachments (parameter listeners), but no processor listener: a host
    wrapper is one, and it would report each write back to the host as the user's edit. */
class ScopedListenerMute
{
public:
    explicit ScopedListenerMute (juce::AudioProcessor& processor);
    ~ScopedListenerMute();

    /** The processor's listeners now, in their order (the framework has no accessor for them). */
    static std::vector<juce::AudioProcessorListener*> listenersOf (juce::AudioProcessor& processor);

    /** The lock that guards that list. A listener that removes itself waits for it, so a listener
        found under it stays alive while it is held. It is a recursive lock, and the framework
        takes it on any thread, the audio thread too, to tell listeners of a change: hold it briefly,
        and never while calling a host. */
    static const juce::CriticalSection& listenerLockOf (juce::AudioProcessor& processor);

private:
    juce::AudioProcessor& processor;
    std::vector<juce::AudioProcessorListener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (ScopedListenerMute)
};
