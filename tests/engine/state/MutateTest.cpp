/*
 * Tests Mutate: the processor's mutate draws new values for the parameter group of its
 * mutationScope, stores each value before and after in mutationUndo, and undoMutate writes them
 * back. allowedDraws rebuilds from fixed tables which parameters a scope may write and over what
 * span; the first test checks 150 mutations per case against it, using a GestureProbe to see which
 * parameters got gestures. Later tests cover the determinism of MutationUndo::drawMutation, undo
 * skipping parameters moved since, invalidation by program load and state restore, and
 * MutationUndo's generation check and mutex on their own.
 */
#include <gtest/gtest.h>
#include "support/GestureProbe.h"
#include "KorvelQuenraProcessor.h"
#include "state/MutationUndo.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <set>

namespace
{
using P = ParameterSet::Index;

// A closed span in plain units; for whole-number parameters lo and hi are the first and last
// choice.
struct Range
{
    float lo, hi;
};

// What each scope may write and the span each draw covers (granular entries only with grains on).
const std::map<int, Range> textureDraws { { P::spectral, { 0.08f, 0.88f } }, { P::decay, { 0.15f, 0.85f } },
                                          { P::material, { 0, 3 } }, { P::life, { 0.3f, 0.9f } },
                                          { P::drive, { 0.2f, 0.85f } } };
// Granular entries of the texture group, added only when grains are on.
const std::map<int, Range> textureGrainDraws { { P::grainSize, { 35, 255 } }, { P::grainSpray, { 0.15f, 0.8f } },
                                               { P::grainSpread, { 0.3f, 0.95f } }, { P::grainWindow, { 0, 2 } } };
const std::map<int, Range> rhythmDraws { { P::seed, { 0, 65535 } }, { P::motion, { 0.15f, 0.7f } },
                                         { P::rate, { 0.08f, 2.48f } }, { P::fracture, { 0.2f, 0.9f } },
                                         { P::pattern, { 0, 3 } } };
const std::map<int, Range> rhythmGrainDraws { { P::grainDensity, { 12, 60 } }, { P::grainReverse, { 0, 0.7f } },
                                              { P::grainScan, { -0.6f, 0.6f } } };

// Scope all takes both groups, texture leaves out the rhythm tables, and rhythm leaves out the
// texture tables. Texture with grains gives 5 + 4 = 9 entries; all with grains gives 5 + 4 + 5 + 3
// = 17.
std::map<int, Range> allowedDraws (int scope, bool grains)
{
    std::map<int, Range> out;
    // The tables share no index, so the order of insertion does not matter.
    const auto add = [&out] (const std::map<int, Range>& m) { out.insert (m.begin(), m.end()); };
    if (scope != MutationUndo::rhythm)
    {
        add (textureDraws);
        if (grains)
            add (textureGrainDraws);
    }
    if (scope != MutationUndo::texture)
    {
        add (rhythmDraws);
        if (grains)
            add (rhythmGrainDraws);
    }
    return out;
}

// Writes a plain value through the UI path, which ParameterSetTest shows clamps it and sends one
// gesture.
void setPlain (KorvelQuenraProcessor& p, int index, float value) { p.setParameterFromUi (ParameterSet::id (index), value); }

std::vector<float> valuesOf (const KorvelQuenraProcessor& p)
{
    std::vector<float> v;
    for (int i = 0; i < ParameterSet::count; ++i)
        v.push_back (p.rawValue (i));
    return v;
}

// These are drawn as whole numbers: they get no slack in the range check and their coverage is
// counted by value, not by quarter.
bool isIntegral (int index)
{
    return index == P::material || index == P::grainWindow || index == P::seed || index == P::pattern;
}
} // namespace

TEST (Mutate, EachScopeWritesOnlyItsGroupWithinItsRanges)
{
    // Each scope with grains off and on, six cases.
    const struct { int scope; bool grains; } cases[] = {
        { MutationUndo::all, false }, { MutationUndo::all, true }, { MutationUndo::texture, false },
        { MutationUndo::texture, true }, { MutationUndo::rhythm, false }, { MutationUndo::rhythm, true },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE ("scope " + std::to_string (tc.scope) + (tc.grains ? " grains on" : " grains off"));
        const auto allowed = allowedDraws (tc.scope, tc.grains);

        KorvelQuenraProcessor p;
        // Grains are switched before the scope is set, so the granular entries in allowed match
        // what mutate may write.
        setPlain (p, P::granEnabled, tc.grains ? 1.0f : 0.0f);
        p.mutationScope = tc.scope;

        std::map<int, std::set<float>> seen;
        // One generator for the whole run: the first draws of small neighbouring seeds are close.
        juce::Random random (20240611);
        // 150 mutations per case, enough for the coverage counts at the end.
        for (int run = 0; run < 150; ++run)
        {
            const auto before = valuesOf (p);
            // A new probe for each run, so touched holds only this mutation's writes.
            GestureProbe probe (p);
            p.mutate (random);
            ASSERT_TRUE (probe.clean());
            ASSERT_TRUE (p.mutationUndo.isAvailable());

            // The record's flags name exactly the scope's parameters; nothing else was touched.
            for (int i = 0; i < ParameterSet::count; ++i)
            {
                const bool mayChange = allowed.count (i) > 0;
                // The changed flags must equal the allowed set exactly, so a drawn value that
                // happens to equal the old one is still flagged.
                ASSERT_EQ (p.mutationUndo.changed[i], mayChange) << ParameterSet::id (i);
                ASSERT_EQ (probe.touched.count (i) > 0, mayChange) << ParameterSet::id (i);
                if (! mayChange)
                {
                    ASSERT_EQ (p.rawValue (i), before[(size_t) i]) << ParameterSet::id (i);
                }
                // before and after are filled for every parameter, not only the changed ones.
                ASSERT_EQ (p.mutationUndo.before[i], before[(size_t) i]);
                ASSERT_EQ (p.mutationUndo.after[i], p.rawValue (i));
            }

            for (const auto& [i, r] : allowed)
            {
                const float v = p.rawValue (i);
                // Continuous values may pass an end by 0.2 % of the span, at least 0.002:
                // grainSize's 35 to 255 allows 0.44 either side, while whole numbers get none.
                const float slack = isIntegral (i) ? 0.0f : 0.002f * juce::jmax (1.0f, r.hi - r.lo);
                EXPECT_GE (v, r.lo - slack) << ParameterSet::id (i);
                EXPECT_LE (v, r.hi + slack) << ParameterSet::id (i);
                if (isIntegral (i))
                {
                    EXPECT_EQ (v, std::round (v)) << ParameterSet::id (i);
                }
                // Whole numbers count as themselves; continuous values go to the nearest of five
                // points 0 to 4 across the span, so decay 0.7 in 0.15 to 0.85 gives round (0.55 /
                // 0.7 × 4) = round (3.14) = 3.
                seen[i].insert (isIntegral (i) ? v : std::round ((v - r.lo) / (r.hi - r.lo) * 4.0f));
            }
        }

        // The draws spread over their whole span: every choice and every quarter of a range is hit.
        for (const auto& [i, values] : seen)
        {
            // The seed's 65536 values cannot all appear in 150 draws, so over 140 distinct ones
            // are required; any other whole-number parameter must hit each choice from 0 to hi
            // (material 0 to 3 gives 4), and a continuous one all five points.
            if (i == P::seed)
            {
                EXPECT_GT (values.size(), 140u);
            }
            else if (isIntegral (i))
                EXPECT_EQ (values.size(), (size_t) (allowed.at (i).hi + 1)) << ParameterSet::id (i);
            else
                EXPECT_EQ (values.size(), 5u) << ParameterSet::id (i);
        }
    }
}

TEST (Mutate, SameSeedGivesTheSameMutation)
{
    // Two processors with equal seeds must end with identical values.
    KorvelQuenraProcessor a, b;
    setPlain (a, P::granEnabled, 1);
    setPlain (b, P::granEnabled, 1);
    juce::Random ra (99), rb (99);
    a.mutate (ra);
    b.mutate (rb);
    EXPECT_EQ (valuesOf (a), valuesOf (b));

    // Draws are made only for the parameters written: rhythm alone starts with the seed draw.
    juce::Random r1 (5), r2 (5), r3 (5);
    // drawMutation returns (index, value) entries; rhythm without grains gives exactly the five
    // rhythmDraws entries.
    const auto rhythmOnly = MutationUndo::drawMutation (r1, MutationUndo::rhythm, false);
    ASSERT_EQ (rhythmOnly.size(), 5u);
    EXPECT_EQ (rhythmOnly[0].index, (int) P::seed);
    // A fresh Random (5) reproduces r1's first draw, so nothing is drawn before the seed.
    EXPECT_EQ (rhythmOnly[0].value, (float) juce::Random (5).nextInt (65536));
    // A scope outside 0 .. 2 is clamped.
    EXPECT_EQ (MutationUndo::drawMutation (r2, 7, false).size(), 5u);
    // 7 ends up at a scope without grains (5 entries), and -3 at one that gives all 17 entries of
    // both groups with grains.
    EXPECT_EQ (MutationUndo::drawMutation (r3, -3, true).size(), 17u);
}

TEST (Mutate, UndoRestoresEveryParameterExceptOnesMovedSince)
{
    KorvelQuenraProcessor p;
    // Program 22 is used for its grains; the grain entries are then drawn as well.
    p.setCurrentProgram (22);  // grains on
    // 300 lies outside grainSize's 35 to 255 draw span, so any draw for it moves it.
    setPlain (p, P::grainSize, 300);
    const auto before = valuesOf (p);

    juce::Random random (3);
    p.mutate (random);
    const auto mutated = valuesOf (p);
    ASSERT_NE (mutated, before);

    // decay is moved after the mutation, so its value no longer equals the record's after value.
    setPlain (p, P::decay, 0.123f);

    GestureProbe probe (p);
    // Parameters moved since the mutation keep their new value; all others return to before, and
    // the record is used up.
    p.undoMutate();
    EXPECT_TRUE (probe.clean());
    EXPECT_FALSE (p.mutationUndo.isAvailable());
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        if (i == P::decay)
        {
            EXPECT_NEAR (p.rawValue (i), 0.123f, 1e-6f);
        }
        else
            EXPECT_EQ (p.rawValue (i), before[(size_t) i]) << ParameterSet::id (i);
    }
    // decay gets no gesture because it is skipped, and colour because it belongs to no draw table.
    EXPECT_EQ (probe.touched.count (P::decay), 0u);
    EXPECT_EQ (probe.touched.count (P::colour), 0u);

    // A second undo has nothing left to do.
    setPlain (p, P::spectral, 0.5f);
    // The record is gone, so this undo leaves the new spectral value alone.
    p.undoMutate();
    EXPECT_NEAR (p.rawValue (P::spectral), 0.5f, 1e-6f);
}

TEST (Mutate, ProgramLoadAndStateRestoreInvalidateTheUndo)
{
    {
        KorvelQuenraProcessor p;
        juce::Random random (11);
        p.mutate (random);
        ASSERT_TRUE (p.mutationUndo.isAvailable());
        // A program load drops the record, so the later undo cannot bring back pre-mutation values
        // over the loaded ones.
        p.setCurrentProgram (4);
        EXPECT_FALSE (p.mutationUndo.isAvailable());
        const auto loaded = valuesOf (p);
        p.undoMutate();
        EXPECT_EQ (valuesOf (p), loaded);
    }
    {
        KorvelQuenraProcessor p, other;
        setPlain (other, P::decay, 0.2f);
        juce::MemoryBlock blob;
        other.getStateInformation (blob);

        juce::Random random (12);
        p.mutate (random);
        ASSERT_TRUE (p.mutationUndo.isAvailable());
        // A restored state drops the record in the same way.
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FALSE (p.mutationUndo.isAvailable());
        const auto restored = valuesOf (p);
        p.undoMutate();
        EXPECT_EQ (valuesOf (p), restored);
    }
    {
        // A refused blob changes nothing, the undo included.
        KorvelQuenraProcessor p;
        juce::Random random (13);
        p.mutate (random);
        const char junk[] = "not a state";
        p.setStateInformation (junk, (int) sizeof (junk));
        EXPECT_TRUE (p.mutationUndo.isAvailable());
    }
}

TEST (MutationUndo, RecordIsKeptOnlyWhenNoLoadCameBetween)
{
    MutationUndo undo;
    MutationUndo::Record first;
    first.before[2] = 0.25f;
    first.after[2] = 0.75f;
    first.changed[2] = true;

    // The generation is read before storing; store succeeds only while it has not moved.
    const int g = undo.currentGeneration();
    ASSERT_TRUE (undo.store (g, first));
    EXPECT_TRUE (undo.isAvailable());

    // A Mutate that overlapped a program load: its record is dropped.
    const int stale = undo.currentGeneration();
    undo.invalidate();
    MutationUndo::Record second;
    second.changed[5] = true;
    // invalidate moved the generation, so the stale store is refused.
    EXPECT_FALSE (undo.store (stale, second));
    EXPECT_FALSE (undo.isAvailable());
    // A refused store leaves the earlier record's flags in place, though it is no longer
    // available.
    EXPECT_TRUE (undo.changed[2]);
    EXPECT_FALSE (undo.changed[5]);

    MutationUndo::Record out;
    EXPECT_FALSE (undo.take (out));

    ASSERT_TRUE (undo.store (undo.currentGeneration(), second));
    // take hands out the record once; a second take finds nothing.
    ASSERT_TRUE (undo.take (out));
    EXPECT_TRUE (out.changed[5]);
    EXPECT_FALSE (undo.take (out));
}

TEST (MutationUndo, InvalidateWaitsForAStoreInProgress)
{
    // A store holds the mutex between its generation check and marking the record available; a
    // program load in that window must land after it, so the record ends up unavailable.
    MutationUndo undo;
    const int g = undo.currentGeneration();
    std::atomic<bool> invalidated { false };
    std::thread loader;
    {
        // Holding the mutex acts out a store between its generation check and its last write.
        std::lock_guard<std::mutex> storeInProgress (undo.mutex);
        loader = std::thread ([&] { undo.invalidate(); invalidated = true; });
        // 30 ms gives the loader time to reach the lock; it must still be waiting, with the
        // generation unchanged.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        EXPECT_FALSE (invalidated.load());
        EXPECT_EQ (undo.currentGeneration(), g);
        undo.available = true;  // what the store would do last
    }
    // Once the lock is released, invalidate runs after the store, clears available and moves the
    // generation by one.
    loader.join();
    EXPECT_FALSE (undo.isAvailable());
    EXPECT_EQ (undo.currentGeneration(), g + 1);

    MutationUndo::Record out;
    EXPECT_FALSE (undo.take (out));
}
