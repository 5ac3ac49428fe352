/*
 * Checks the processor's parameter layout against fixed expectations: the count and index order of
 * ids, the range, default and label of sample rows, the choice lists, the percent texts and their
 * parser, the snapshot read by readParameters and ParameterSet::readSnapshot, and
 * setParameterFromUi. param finds a ranged parameter by id and reports a missing one without
 * stopping the test; GestureCounter counts begin, end and change callbacks from an
 * AudioProcessorListener. The snapshot tests compare against a default EngineParameters and also
 * feed readSnapshot raw values no parameter tree would hold.
 */
#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include <cmath>
#include <set>

namespace
{
// EXPECT rather than ASSERT, so the failure names the id and the test goes on.
juce::RangedAudioParameter* param (KorvelQuenraProcessor& p, const char* id)
{
    auto* r = p.parameters.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return r;
}

// Counts gesture begins, ends and value changes; general processor changes are ignored.
struct GestureCounter : juce::AudioProcessorListener
{
    int begins = 0, ends = 0, changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};
} // namespace

TEST (ParameterSet, LayoutHoldsTheSeventyThreeParametersInIndexOrder)
{
    KorvelQuenraProcessor p;
    const auto& list = p.getParameters();
    // The layout must hold exactly 73 parameters.
    ASSERT_EQ (list.size(), 73);

    std::set<juce::String> seen;
    for (int i = 0; i < list.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), juce::String (ParameterSet::id (i))) << i;
        // indexOf is the inverse of id for every index, and ids are unique.
        EXPECT_EQ (ParameterSet::indexOf (ParameterSet::id (i)), i);
        EXPECT_TRUE (seen.insert (ranged->getParameterID()).second) << "duplicate id at " << i;
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // The raw table points at the value of parameter i.
        EXPECT_FLOAT_EQ (p.rawValue (i), ranged->convertFrom0to1 (ranged->getValue())) << i;
    }
    // An unknown id gives -1.
    EXPECT_EQ (ParameterSet::indexOf ("nope"), -1);
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
}

TEST (ParameterSet, RowsOfTheTable)
{
    // One expected table row: name, plain range, step, skew, plain default and unit label.
    struct Row { const char* id; const char* name; float lo, hi, interval, skew, def; const char* label; };
    const Row rows[] = {
        { "colour", "Color", 0, 1, 0.001f, 1, 0.94f, "" },
        { "rate", "Motion Rate", 0.03f, 8, 0.001f, 0.4f, 0.35f, "Hz" },
        { "lowcut", "Low Protect", 40, 500, 1, 0.5f, 100, "Hz" },
        { "output", "Output", -24, 6, 0.1f, 1, -3, "dB" },
        { "seed", "Variation Seed", 0, 65535, 1, 1, 17, "" },
        { "sampleRoot", "Sample Root Note", 36, 84, 1, 1, 60, "" },
        { "grainSize", "Grain Size", 10, 400, 0.1f, 0.5f, 110, "" },
        { "grainDensity", "Grain Density", 2, 90, 0.1f, 0.6f, 24, "" },
        { "grainScan", "Grain Scan", -1, 1, 0.001f, 1, 0.12f, "" },
        { "spaceTime", "Space Delay Time", 35, 1250, 1, 0.55f, 360, "ms" },
        { "spaceFeedback", "Space Feedback", 0, 0.82f, 0.001f, 1, 0.43f, "" },
        { "chopEdge", "Zoruridav Edge", 1, 24, 0.1f, 0.55f, 3, "ms" },
        { "performanceBed", "Macro to Ambience", -1, 1, 0.01f, 1, -0.70f, "" },
        { "life", "Life", 0, 1, 0.001f, 1, 0.28f, "" },
    };

    KorvelQuenraProcessor p;
    for (const auto& r : rows)
    {
        auto* prm = param (p, r.id);
        const auto& range = prm->getNormalisableRange();
        EXPECT_EQ (prm->getName (100), juce::String (r.name)) << r.id;
        EXPECT_FLOAT_EQ (range.start, r.lo) << r.id;
        EXPECT_FLOAT_EQ (range.end, r.hi) << r.id;
        EXPECT_FLOAT_EQ (range.interval, r.interval) << r.id;
        EXPECT_FLOAT_EQ (range.skew, r.skew) << r.id;
        // Defaults are compared in plain units within 1e-4, since the parameter keeps its default
        // in normalised form.
        EXPECT_NEAR (prm->convertFrom0to1 (prm->getDefaultValue()), r.def, 1e-4) << r.id;
        EXPECT_EQ (prm->getLabel(), juce::String (r.label)) << r.id;
    }

    auto* glass = dynamic_cast<juce::AudioParameterChoice*> (param (p, "cutGlassWave"));
    ASSERT_NE (glass, nullptr);
    EXPECT_EQ (glass->choices, juce::StringArray ({ "Classic", "Velvet", "Prism Saw", "Pulse", "Formant", "Custom" }));
    // Index 4, Formant, is the default wave.
    EXPECT_EQ (glass->getIndex(), 4);
    auto* scale = dynamic_cast<juce::AudioParameterChoice*> (param (p, "scale"));
    ASSERT_NE (scale, nullptr);
    EXPECT_EQ (scale->choices.size(), 8);
    EXPECT_EQ (scale->choices[2], "Minor pentatonic");
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param (p, "sync")), nullptr);
    EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool*> (param (p, "sync"))->get());
    // gestureBars starts at choice index 2.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (param (p, "gestureBars"))->getIndex(), 2);
}

TEST (ParameterSet, PercentTextsAndTheirParser)
{
    KorvelQuenraProcessor p;
    auto* colour = param (p, "colour");
    auto* feedback = param (p, "spaceFeedback");
    // Converts a plain value to normalised and asks the parameter for its text.
    const auto text = [] (juce::RangedAudioParameter* prm, float plain) { return prm->getText (prm->convertTo0to1 (plain), 100); };

    EXPECT_EQ (text (colour, 0.94f), "94 %");
    // The text function sees the plain value; the float product is rounded, halves to even.
    EXPECT_EQ (ParameterSet::percentText (0.005f), "0 %");
    EXPECT_EQ (ParameterSet::percentText (0.995f), "100 %");
    EXPECT_EQ (ParameterSet::percentText (0.125f), "12 %");
    EXPECT_EQ (text (feedback, 0.82f), "82 %");
    EXPECT_EQ (text (feedback, 0.43f), "43 %");

    // Four percent parameters must read 50 as plain 0.5 with or without the sign and with spaces
    // around it.
    for (auto* prm : { colour, feedback, param (p, "mix"), param (p, "chopGhost") })
        for (const char* typed : { "50", "50 %", "50%", " 50 % " })
            EXPECT_NEAR (prm->convertFrom0to1 (prm->getValueForText (typed)), 0.5f, 1e-6) << typed;
}

TEST (ParameterSet, RecordDefaultsAreWhatAFreshProcessorRuns)
{
    KorvelQuenraProcessor fresh;
    const auto snap = fresh.readParameters();
    const EngineParameters defaults;
    // Near, not equal: the tree stores a default through its normalised form.
    const auto expectNear = [&] (const char* id, auto field) {
        // Table rows whose field is nullptr have no EngineParameters field and are skipped.
        if constexpr (! std::is_same_v<decltype (field), std::nullptr_t>)
        {
            const auto expected = (double) field (defaults);
            // The tolerance is relative, with a floor: an expected 360 allows 0.00036, and an
            // expected 0.28 allows 1e-6.
            EXPECT_NEAR ((double) field (snap), expected, 1.0e-6 * std::max (1.0, std::abs (expected))) << id;
        }
    };
// Each table row expands to one expectNear call with its id and field; the other columns are
// ignored.
#define KORVEL_EXPECT_DEFAULT(id, name, kind, start, end, step, skew, defaultValue, unit, items, field) expectNear (#id, field);
    KORVEL_PARAMETER_TABLE (KORVEL_EXPECT_DEFAULT)
#undef KORVEL_EXPECT_DEFAULT
}

TEST (ParameterSet, SnapshotConversions)
{
    KorvelQuenraProcessor fresh;
    const auto snap = fresh.readParameters();
    const EngineParameters defaults;
    EXPECT_FLOAT_EQ (snap.ruin.life, 0.28f);
    EXPECT_FLOAT_EQ (defaults.ruin.life, 0.28f);
    EXPECT_FLOAT_EQ (snap.colour, defaults.colour);
    EXPECT_FLOAT_EQ (snap.space.feedback, defaults.space.feedback);
    EXPECT_EQ (snap.ruin.seed, 17);
    EXPECT_EQ (snap.space.room, 1);
    EXPECT_TRUE (snap.ruin.sync);
    EXPECT_FLOAT_EQ (snap.ruin.rate, snap.rate);     // Ruin hears the Motion Rate
    EXPECT_EQ (snap.grains.seed, snap.ruin.seed);   // the grains hear the Variation Seed

    // Values a tree never holds, fed straight to the snapshot.
    std::atomic<float> storage[ParameterSet::count];
    ParameterSet::RawValues raw;
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        storage[i] = 0.0f;
        raw[i] = &storage[i];
    }
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // A scale of 2.999 is cut down to 2.
    storage[ParameterSet::scale] = 2.999f;
    // Bools need more than 0.5: midi at 0.5 reads false while sync at 0.51 reads true.
    storage[ParameterSet::midi] = 0.5f;
    storage[ParameterSet::sync] = 0.51f;
    // A seed far above the range clamps to 65535.
    storage[ParameterSet::seed] = 1.0e12f;
    // Non-finite values fall back: sampleRoot to 60, root to 0, colour to its default of 0.94, and
    // bypass to false; a negative room clamps to 0.
    storage[ParameterSet::sampleRoot] = -inf;
    storage[ParameterSet::root] = nan;
    storage[ParameterSet::colour] = nan;
    storage[ParameterSet::spaceRoom] = -3.0f;
    storage[ParameterSet::bypass] = nan;
    auto s = ParameterSet::readSnapshot (raw);
    EXPECT_EQ (s.scale, 2);
    EXPECT_FALSE (s.midi);
    EXPECT_TRUE (s.ruin.sync);
    EXPECT_EQ (s.ruin.seed, 65535);
    EXPECT_EQ (s.sampleRoot, 60);
    EXPECT_EQ (s.root, 0);
    EXPECT_FLOAT_EQ (s.colour, 0.94f);
    EXPECT_EQ (s.space.room, 0);
    EXPECT_FALSE (s.bypass);
}

TEST (ParameterSet, SetParameterFromUiIsOneGestureAndClamps)
{
    KorvelQuenraProcessor p;
    GestureCounter counter;
    p.addListener (&counter);

    // An unknown id produces no callback at all.
    p.setParameterFromUi ("noSuchParameter", 0.5f);
    EXPECT_EQ (counter.begins + counter.ends + counter.changes, 0);

    // 2000 ms clamps to the 1250 top of the range and costs exactly one begin and one end.
    p.setParameterFromUi ("spaceTime", 2000.0f);
    EXPECT_FLOAT_EQ (p.rawValue (ParameterSet::spaceTime), 1250.0f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);

    // -80 clamps to grainPitch's lower end of -24.
    p.setParameterFromUi ("grainPitch", -80.0f);
    EXPECT_FLOAT_EQ (p.rawValue (ParameterSet::grainPitch), -24.0f);
    p.setParameterFromUi ("material", 2.0f);
    EXPECT_FLOAT_EQ (p.rawValue (ParameterSet::material), 2.0f);
    p.removeListener (&counter);
}
