/*
 * Keeps one undo record of a Mutate, with its before values, after values and changed flags,
 * behind a mutex, and draws the random writes of a Mutate. store succeeds only while the
 * generation still equals the one passed in, so invalidate discards any mutation begun before it;
 * take hands each stored record out once.
 */
#include "state/MutationUndo.h"
#include <algorithm>

void MutationUndo::invalidate()
{
    // Under the mutex, so a store that already checked the generation cannot mark its record
    // available after this.
    std::lock_guard<std::mutex> lock (mutex);
    generation.fetch_add (1);
    available.store (false);
}

bool MutationUndo::store (int startGeneration, const Record& record)
{
    std::lock_guard<std::mutex> lock (mutex);
    // A mismatch means invalidate ran after the start generation was read, so the stale record is
    // dropped and available is left as it is.
    if (generation.load() != startGeneration)
        return false;

    std::copy (std::begin (record.before), std::end (record.before), before);
    std::copy (std::begin (record.after), std::end (record.after), after);
    std::copy (std::begin (record.changed), std::end (record.changed), changed);
    available.store (true);
    return true;
}

bool MutationUndo::take (Record& out)
{
    std::lock_guard<std::mutex> lock (mutex);
    // exchange clears the flag, so a second take without a new store returns false.
    if (! available.exchange (false))
        return false;

    std::copy (std::begin (before), std::end (before), out.before);
    std::copy (std::begin (after), std::end (after), out.after);
    std::copy (std::begin (changed), std::end (changed), out.changed);
    return true;
}

std::vector<MutationUndo::Write> MutationUndo::drawMutation (juce::Random& r, int scope, bool grains)
{
    using P = ParameterSet::Index;
    // An out-of-range scope is clamped to the nearer of all and rhythm.
    scope = juce::jlimit ((int) all, (int) rhythm, scope);

    std::vector<Write> writes;
    // At most 17 writes: five texture draws, four texture grain draws, five rhythm draws and three
    // rhythm grain draws.
    writes.reserve (17);
    // Each draw is made in write order and only when its parameter is written, so a seed
    // reproduces the same Mutate.
    const auto put = [&writes] (int index, float value) { writes.push_back ({ index, value }); };

    if (scope != rhythm)
    {
        // Each value is a scaled and offset nextFloat; a draw of 0.5 gives spectral 0.5 * 0.8 +
        // 0.08 = 0.48, within 0.08 .. 0.88.
        put (P::spectral, r.nextFloat() * 0.8f + 0.08f);
        put (P::decay, r.nextFloat() * 0.7f + 0.15f);
        put (P::material, (float) r.nextInt (4));
        put (P::life, r.nextFloat() * 0.6f + 0.3f);
        put (P::drive, r.nextFloat() * 0.65f + 0.2f);
        if (grains)
        {
            put (P::grainSize, r.nextFloat() * 220.0f + 35.0f);
            put (P::grainSpray, r.nextFloat() * 0.65f + 0.15f);
            put (P::grainSpread, r.nextFloat() * 0.65f + 0.3f);
            put (P::grainWindow, (float) r.nextInt (3));
        }
    }

    // A scope other than texture or rhythm passes both tests and draws both groups.
    if (scope != texture)
    {
        put (P::seed, (float) r.nextInt (65536));
        put (P::motion, r.nextFloat() * 0.55f + 0.15f);
        put (P::rate, r.nextFloat() * 2.4f + 0.08f);
        put (P::fracture, r.nextFloat() * 0.7f + 0.2f);
        put (P::pattern, (float) r.nextInt (4));
        if (grains)
        {
            put (P::grainDensity, r.nextFloat() * 48.0f + 12.0f);
            put (P::grainReverse, r.nextFloat() * 0.7f);
            put (P::grainScan, (r.nextFloat() - 0.5f) * 1.2f);
        }
    }

    return writes;
}
