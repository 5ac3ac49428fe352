/*
 * Registers itself with the processor for its whole lifetime, so the processor must outlive it.
 * Each change is checked against the set of gestures open at that moment; a repeated begin counts
 * as nested and an end with nothing open as unmatched.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <set>

/** Watches a processor's parameter notifications and counts any change made outside a gesture
    of the same parameter, and gestures that are not closed. */
struct GestureProbe : juce::AudioProcessorListener
{
    explicit GestureProbe (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureProbe() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++changes;
        touched.insert (index);
        /* Only an open gesture of this same index covers the change; another parameter's gesture
           does not. */
        if (open.count (index) == 0)
            ++outsideGesture;
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        /* The set holds an index once, so after two begins a single end closes it. */
        if (! open.insert (index).second)
            ++nested;
        ++gestures;
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (open.erase (index) == 0)
            ++unmatchedEnds;
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    bool clean() const { return outsideGesture == 0 && nested == 0 && unmatchedEnds == 0 && open.empty(); }

    juce::AudioProcessor& processor;
    std::set<int> open, touched;
    int changes = 0, gestures = 0, outsideGesture = 0, nested = 0, unmatchedEnds = 0;
};
