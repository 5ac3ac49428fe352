/*
 * Reaches two private members of juce::AudioProcessor, its listener array and the lock guarding
 * it, so a listener snapshot can be removed for a scope and added back in the same order
 * afterwards.
 */
#include "host/ScopedListenerMute.h"
#include "state/PrivateMember.h"

namespace privateMember
{
struct ProcessorListeners
{
    using Type = juce::Array<juce::AudioProcessorListener*> juce::AudioProcessor::*;
    friend Type memberOf (ProcessorListeners);
};
struct ProcessorListenerLock
{
    using Type = juce::CriticalSection juce::AudioProcessor::*;
    friend Type memberOf (ProcessorListenerLock);
};
// Explicit instantiation may name private members; these bind memberOf for the two tag types to
// the member pointers the functions below dereference.
template struct Expose<ProcessorListeners, &juce::AudioProcessor::listeners>;
template struct Expose<ProcessorListenerLock, &juce::AudioProcessor::listenerLock>;
} // namespace privateMember

const juce::CriticalSection& ScopedListenerMute::listenerLockOf (juce::AudioProcessor& processor)
{
    return processor.*memberOf (privateMember::ProcessorListenerLock {});
}

std::vector<juce::AudioProcessorListener*> ScopedListenerMute::listenersOf (juce::AudioProcessor& processor)
{
    // The copy is taken under the framework's own lock so the array cannot change while it is
    // read.
    const juce::ScopedLock lock (listenerLockOf (processor));
    const auto& list = processor.*memberOf (privateMember::ProcessorListeners {});
    return { list.begin(), list.end() };
}

ScopedListenerMute::ScopedListenerMute (juce::AudioProcessor& p)
    : processor (p), listeners (listenersOf (p))
{
    for (auto* l : listeners)
        processor.removeListener (l);
}

ScopedListenerMute::~ScopedListenerMute()
{
    for (auto* l : listeners)
        processor.addListener (l);
}
