#pragma once

#include "state/ParameterSet.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <mutex>
#include <vector>

/** The one-step undo record of Mutate, and the draws Mutate makes.

    A program load or a state restore bumps the generation; a Mutate keeps its record only when
    the generation did not move while it wrote, so an undo never reaches across a load. The
    mutex guards the three arrays and is only taken off the audio thread, around the copies. */
class MutationUndo
{
public:
    static constexpr int numParameters = ParameterSet::count;

    /** Mutation scopes as kept in the processor's mutationScope. */
    enum Scope { all = 0, texture = 1, rhythm = 2 };

    struct Record
    {
        float before[numParameters] = {};
        float after[numParameters] = {};
        bool changed[numParameters] = {};
    };

    /** One parameter write of a Mutate: parameter index and plain value. */
    struct Write
    {
        int index;
        float value;
    };

    MutationUndo() = default;

    /** Read before Mutate reads anything. */
    int currentGeneration() const noexcept { return generation.load(); }

    /** Program load and state restore: the record can no longer be undone. Takes the mutex, so
        never on the audio thread. */
    void invalidate();

    /** Stores the record if the generation still equals startGeneration; returns whether it did.
        A dropped record leaves any older one as it was. */
    bool store (int startGeneration, const Record& record);

    /** Takes the record out (available becomes false); false when there was none. */
    bool take (Record& out);

    bool isAvailable() const noexcept { return available.load(); }

    /** The draws of one Mutate, in write order; a scope outside 0 .. 2 is clamped. grains is whether
        the granular section was on before the Mutate. */
    static std::vector<Write> drawMutation (juce::Random& random, int scope, bool grains);

    std::mutex mutex;
    float before[numParameters] = {};
    float after[numParameters] = {};
    bool changed[numParameters] = {};
    std::atomic<bool> available { false };
    std::atomic<int> generation { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE (MutationUndo)
};
