/*
 * Builds each factory program's parameter load from shared tables. Programs 1 .. 15 keep name,
 * category and description in parallel arrays and take their base mode from the index, while
 * programs 16 .. 38 keep one record each that points at a slice of a shared override table. A load
 * starts from every default, writes the base row and Ruin row chosen by the base mode, then a
 * grain program's grain row and the program's overrides, and last sets the editor's page and
 * views. The accessors answer for any index, by clamping or by fallback.
 */
#include "state/FactoryPrograms.h"
#include "state/ParameterSet.h"

namespace FactoryPrograms
{
namespace
{
using P = ParameterSet::Index;

// Programs 1 .. 15 keep three parallel tables; their base mode follows from the index.
constexpr int numSimple = Program::firstListed;

// Index i holds program i + 1; names and descriptions for indices 15 and above live in the
// records.
const char* const simpleNames[numSimple] = {
    "01  Prismatic Bass", "02  Glass Garden", "03  Wooden Quenra", "04  Liquid Chrome",
    "05  Vocal Halo", "06  Drum Flora", "07  Neon Rupture", "08  Reverse Quenra",
    "09  Broken Clock", "10  Breathing Glass", "11  Biolume", "12  Orbit Garden",
    "13  Grain Garden", "14  Velvet Particles", "15  Shattered Cloud"
};

// Values follow the Category enum, from 1 bass to 4 granular; no simple program is in category 5
// or 6.
const int simpleCategories[numSimple] = { 1, 2, 2, 1, 2, 2, 3, 3, 3, 2, 2, 2, 4, 4, 4 };

const char* const simpleDescriptions[numSimple] = {
    "Start here for MIDI-controlled bass color and a protected attack.",
    "Airy resonances for pads and sparse melodic material.",
    "A woody body for plucks, keys and short notes.",
    "Bright, wide metal color for sustained bass.",
    "A soft halo around vocal phrasing.",
    "Short membrane color around original drum hits.",
    "Wide saturated fragments and scatter.",
    "Reversed slices following the host beat.",
    "Fast repeat cuts for rhythmic material.",
    "Slow motion around a clear glass body.",
    "Living stereo color for long notes.",
    "Gentle dropouts and drifting color.",
    "Live grains over the incoming sound.",
    "Long soft grains for pads and sustained tones.",
    "Higher, reversed grains with Ruin texture."
};

// Indices below 12 use their own index as base mode, so program 05 (index 4) is mode 4; the grain
// programs use mode 1, but Shattered Cloud (index 14) uses mode 6.
int simpleBaseMode (int c) noexcept
{
    if (c < Program::grainGarden)
        return c;
    return c == Program::shatteredCloud ? 6 : 1;
}

// Overrides of programs 16 .. 38, applied in list order.
const Override overrideTable[] = {
    // 16 Hammer Quenra
    { "colour", 0.91f }, { "transient", 0.44f }, { "motion", 0.04f }, { "decay", 0.34f }, { "mix", 0.89f }, { "output", -3.0f },
    // 17 Velvet Reese
    { "morph", 0.0f }, { "lowcut", 148.0f }, { "width", 0.83f }, { "spectral", 0.48f }, { "motion", 0.19f }, { "transient", 0.27f }, { "output", -4.0f },
    // 18 Chrome Teeth
    { "morph", 0.16f }, { "decay", 0.27f }, { "spectral", 0.84f }, { "transient", 0.46f }, { "motion", 0.08f }, { "output", -4.0f },
    // 19 Silk Formant
    { "colour", 0.55f }, { "spectral", 0.64f }, { "transient", 0.42f }, { "mix", 0.63f }, { "motion", 0.12f }, { "output", -2.0f },
    // 20 Porcelain Kit
    { "morph", 0.0f }, { "transient", 0.58f }, { "decay", 0.17f }, { "colour", 0.73f }, { "motion", 0.03f }, { "mix", 0.77f }, { "output", -2.0f },
    // 21 Razor Repeat
    { "fracture", 0.77f }, { "drive", 0.53f }, { "transient", 0.36f }, { "mix", 0.84f }, { "motion", 0.06f }, { "output", -3.0f },
    // 22 Backward Ember
    { "fracture", 0.79f }, { "drive", 0.36f }, { "colorEcho", 0.21f }, { "echoStyle", 2.0f }, { "transient", 0.3f }, { "output", -4.0f },
    // 23 Haze Loom
    { "granEnabled", 1.0f }, { "granMix", 0.68f }, { "grainSize", 235.0f }, { "grainDensity", 34.0f }, { "grainSpray", 0.62f }, { "grainWindow", 1.0f }, { "output", -4.0f },
    // 24 Split Lantern
    { "granEnabled", 1.0f }, { "granMix", 0.47f }, { "grainSize", 52.0f }, { "grainDensity", 45.0f }, { "grainPitch", 7.0f }, { "grainReverse", 0.26f }, { "output", -4.0f },
    // 25 Amber Slap
    { "morph", 0.0f }, { "spaceMode", 1.0f }, { "spaceRoom", 0.0f }, { "spacePattern", 3.0f }, { "spaceTime", 138.0f }, { "spaceWash", 0.26f }, { "spaceEcho", 0.35f }, { "spaceFeedback", 0.24f }, { "output", -3.0f },
    // 26 Saturn Choir
    { "spaceMode", 1.0f }, { "spaceRoom", 5.0f }, { "spacePattern", 4.0f }, { "spaceTime", 418.0f }, { "spaceWash", 0.67f }, { "spaceEcho", 0.27f }, { "spaceFeedback", 0.38f }, { "output", -5.0f },
    // 27 Gravity Wake
    { "morph", 0.0f }, { "spaceMode", 1.0f }, { "spaceRoom", 4.0f }, { "spacePattern", 5.0f }, { "spaceTime", 500.0f }, { "spaceWash", 0.62f }, { "spaceEcho", 0.42f }, { "spaceFeedback", 0.45f }, { "output", -5.0f },
    // 28 Prism Punch
    { "colour", 0.96f }, { "spectral", 0.76f }, { "decay", 0.28f }, { "lowcut", 122.0f }, { "transient", 0.49f }, { "motion", 0.03f }, { "output", -3.0f },
    // 29 Chromatic Trails
    { "colour", 0.62f }, { "life", 0.42f }, { "motion", 0.06f }, { "colorEcho", 0.53f }, { "echoStyle", 0.0f }, { "transient", 0.3f }, { "output", -5.0f },
    // 30 Cut Glass
    { "drive", 0.68f }, { "fracture", 0.7f }, { "colorEcho", 0.29f }, { "echoStyle", 2.0f }, { "transient", 0.47f }, { "mix", 0.83f }, { "output", -5.0f },
    // 31 Pollen Drift
    { "granEnabled", 1.0f }, { "granMix", 0.55f }, { "grainSize", 170.0f }, { "grainDensity", 36.0f }, { "grainPitch", 12.0f }, { "grainSpread", 0.88f }, { "grainReverse", 0.23f }, { "output", -5.0f },
    // 32 Copper Orbit
    { "spaceMode", 1.0f }, { "spaceRoom", 2.0f }, { "spacePattern", 4.0f }, { "spaceTime", 282.0f }, { "spaceWash", 0.44f }, { "spaceEcho", 0.32f }, { "spaceFeedback", 0.38f }, { "output", -5.0f },
    // 33 Bass / Keep the Hit
    { "transient", 0.68f }, { "colour", 0.84f }, { "spectral", 0.61f }, { "lowcut", 138.0f }, { "decay", 0.32f }, { "motion", 0.02f },
    // 34 Bass / Chord Replies
    { "chopEnabled", 1.0f }, { "chopSub", 1.0f }, { "cutGlass", 0.83f }, { "colour", 0.88f }, { "mix", 1.0f }, { "transient", 0.49f },
    // 35 Drums / Leave Air
    { "chopEnabled", 1.0f }, { "chopEdge", 4.0f }, { "chopGhost", 0.45f }, { "mix", 1.0f }, { "transient", 0.67f }, { "motion", 0.03f },
    // 36 Pad / Field Bed
    { "spaceMode", 1.0f }, { "spaceRoom", 1.0f }, { "spaceBed", 0.34f }, { "spaceDuck", 0.62f }, { "spaceSend", 0.4f }, { "spaceWash", 0.38f }, { "spaceEcho", 0.13f },
    // 37 Vocal / Soft Grains
    { "granEnabled", 1.0f }, { "granMix", 0.31f }, { "grainSize", 135.0f }, { "grainDensity", 20.0f }, { "grainSpread", 0.69f }, { "transient", 0.59f },
    // 38 Drop / Evolve
    { "chopEnabled", 1.0f }, { "chopSub", 1.0f }, { "colorWave", 2.0f }, { "cutGlass", 0.28f }, { "performanceScan", 0.88f }, { "performanceGlass", 0.69f }, { "mix", 0.95f }, { "transient", 0.43f },
};

// Adding or removing a pair without changing totalOverrides stops the build here.
static_assert (sizeof (overrideTable) / sizeof (overrideTable[0]) == totalOverrides, "160 override pairs");

// One program from 16 on: its overrides are overrideTable[firstOverride] up to but not including
// firstOverride + numOverrides, and hint is empty for every record before program 33.
struct Record
{
    const char* name;
    int baseMode;
    int category;
    const char* description;
    int firstOverride;
    int numOverrides;
    const char* hint;
};

// 23 records, for indices 15 .. 37.
constexpr int numRecords = count - numSimple;

constexpr Record records[numRecords] = {
    { "16  Hammer Quenra", 0, 1, "Short bass hits with a hard original edge and a tuned body.", 0, 6, "" },
    { "17  Velvet Reese", 3, 1, "Sustained Reese bass with wide color above a protected sub.", 6, 7, "" },
    { "18  Chrome Teeth", 3, 1, "Bright upper harmonics for tight, syncopated bass phrases.", 13, 6, "" },
    { "19  Silk Formant", 4, 2, "Gentle pitched color around vocal consonants and phrasing.", 19, 6, "" },
    { "20  Porcelain Kit", 5, 2, "Dry drum attacks with a short resonant body.", 25, 7, "" },
    { "21  Razor Repeat", 8, 3, "Tight repeat cuts with an intact leading edge.", 32, 6, "" },
    { "22  Backward Ember", 7, 3, "Reversed fragments with a short shadow after each hit.", 38, 6, "" },
    { "23  Haze Loom", 1, 4, "Slow live grains for pads, bowed tones and sustained synths.", 44, 7, "" },
    { "24  Split Lantern", 10, 4, "Short pitched grains jump above the incoming rhythm.", 51, 7, "" },
    { "25  Amber Slap", 5, 5, "Compact room and slap for drums and clipped vocals.", 58, 9, "" },
    { "26  Saturn Choir", 1, 5, "Octave reverb and drifting stereo repeats for long notes.", 67, 8, "" },
    { "27  Gravity Wake", 11, 5, "Reverse echoes swell into a dark, delayed reverb.", 75, 9, "" },
    { "28  Prism Punch", 0, 1, "Spectral bass color with a firm sub and a short, clean attack.", 84, 7, "" },
    { "29  Chromatic Trails", 9, 2, "Harmonized echoes follow bright plucks, keys and arpeggios.", 91, 7, "" },
    { "30  Cut Glass", 8, 3, "Driven repeat cuts with stereo fragments between hits.", 98, 7, "" },
    { "31  Pollen Drift", 1, 4, "Octave grains drift over a sustained synth or pad.", 105, 8, "" },
    { "32  Copper Orbit", 4, 5, "Plate reverb and moving stereo taps for clipped vocals and plucks.", 113, 8, "" },
    { "33  Bass / Keep the Hit", 0, 6, "Start with ATTACK. Raise Color as the bass body opens.", 121, 6, "BASS  /  AUDIO ONLY" },
    { "34  Bass / Chord Replies", 0, 6, "Send a MIDI chord, then try another Glass wave.", 127, 6, "SUSTAINED BASS  /  MIDI CHORD" },
    { "35  Drums / Leave Air", 5, 6, "Adjust CUT EDGE to shape the space between hits.", 133, 6, "DRUM LOOP  /  AUDIO ONLY" },
    { "36  Pad / Field Bed", 1, 6, "Import a field recording, then set BED LEVEL.", 139, 7, "PAD  /  LOAD AMBIENCE SAMPLE" },
    { "37  Vocal / Soft Grains", 4, 6, "Start with GRAIN MIX to keep words intelligible.", 146, 6, "VOICE OR LEAD  /  AUDIO ONLY" },
    { "38  Drop / Evolve", 3, 6, "Move MACRO or record a take to open the reply slices.", 152, 8, "BASS LOOP  /  MIDI OPTIONAL" },
};

// Walks the records at compile time: the first slice must start at 0, each next one at the sum of
// the counts so far, and the last must end at 160; Hammer Quenra covers 0 .. 5, so Velvet Reese
// must start at 6.
constexpr bool offsetsAreContiguous()
{
    int next = 0;
    for (const auto& r : records)
    {
        if (r.firstOverride != next)
            return false;
        next += r.numOverrides;
    }
    return next == totalOverrides;
}

static_assert (offsetsAreContiguous(), "each program's overrides follow the previous program's");

// Null for indices below 15, negative ones included, and for 38 and above; callers then fall back
// to the simple tables or to a default answer.
const Record* record (int index) noexcept
{
    return index >= numSimple && index < count ? &records[index - numSimple] : nullptr;
}

constexpr int numBaseRows = 6;
constexpr int numBaseValues = 13;
constexpr int numRuinValues = 7;

// Thirteen-value rows of the parameters colour .. scale, in index order.
static_assert (P::colour == 0 && P::scale == numBaseValues - 1, "the base rows are the first thirteen parameters");

// Each row supplies the thirteen parameters from colour to scale in index order; setBaseMode
// writes value i to parameter colour + i.
const float baseRows[numBaseRows][numBaseValues] = {
    { 0.94f, 0.30f, 0.55f, 0, 0.18f, 0.35f, 0.65f, 0.90f, 100, 0.22f, -3, 0, 0 },
    { 1.00f, 0.12f, 0.80f, 0, 0.40f, 0.16f, 0.85f, 0.85f, 110, 0.30f, -4, 0, 5 },
    { 0.80f, 0.08f, 0.42f, 1, 0.25f, 0.24f, 0.50f, 0.75f, 100, 0.50f, -3, 0, 2 },
    { 1.00f, 0.72f, 0.50f, 2, 0.55f, 1.20f, 0.75f, 0.95f, 90, 0.15f, -5, 0, 4 },
    { 0.78f, 0.45f, 0.65f, 0, 0.30f, 0.12f, 0.80f, 0.60f, 180, 0.50f, -3, 0, 1 },
    { 0.90f, 0.10f, 0.24f, 3, 0.35f, 2.00f, 0.65f, 0.70f, 140, 0.65f, -4, 0, 3 },
};

// Twelve base modes share six rows; modes 6, 7 and 8, for instance, reuse rows 3, 1 and 5.
const int rowOfMode[numBaseModes] = { 0, 1, 2, 3, 4, 5, 3, 1, 5, 1, 0, 4 };

// Column i of ruinRows goes to parameter ruinIndices[i]; unlike the base rows, these indices need
// not be adjacent.
const int ruinIndices[numRuinValues] = { P::morph, P::life, P::drive, P::fracture, P::sync, P::pattern, P::seed };

// One row per base mode rather than per shared base row, so modes that share a base row can still
// differ here, as modes 1 and 7 do.
const float ruinRows[numBaseModes][numRuinValues] = {
    { 0.00f, 0.28f, 0.45f, 0.50f, 1, 0, 17 },
    { 0.00f, 0.30f, 0.45f, 0.50f, 1, 0, 17 },
    { 0.00f, 0.35f, 0.45f, 0.50f, 1, 0, 17 },
    { 0.15f, 0.30f, 0.50f, 0.45f, 1, 0, 28 },
    { 0.00f, 0.35f, 0.45f, 0.50f, 1, 0, 17 },
    { 0.12f, 0.25f, 0.40f, 0.30f, 1, 0, 37 },
    { 1.00f, 0.35f, 0.80f, 0.70f, 1, 0, 67 },
    { 0.85f, 0.50f, 0.50f, 0.88f, 1, 2, 91 },
    { 1.00f, 0.30f, 0.65f, 0.95f, 1, 1, 43 },
    { 0.00f, 0.90f, 0.30f, 0.20f, 1, 0, 81 },
    { 0.32f, 0.82f, 0.50f, 0.50f, 1, 0, 106 },
    { 0.20f, 0.72f, 0.40f, 0.55f, 1, 3, 133 },
};

// The grain programs 13 .. 15 switch the granular section on with these values.
constexpr int numGrainValues = 6;
// Column i of grainRows goes to parameter grainIndices[i].
const int grainIndices[numGrainValues] = { P::granMix, P::grainDensity, P::grainSize, P::grainReverse, P::grainPitch, P::grainWindow };

const float grainRows[][numGrainValues] = {
    { 0.65f, 30.0f, 95.0f, 0.2f, 0.0f, 0.0f }, // 13 Grain Garden
    { 0.65f, 42.0f, 240.0f, 0.2f, 0.0f, 1.0f }, // 14 Velvet Particles
    { 0.72f, 30.0f, 95.0f, 0.65f, 7.0f, 0.0f }, // 15 Shattered Cloud
};

// One row for each of indices 12 .. 14, which setProgramValues reads as row c - grainGarden.
static_assert (std::size (grainRows) == Program::shatteredCloud - Program::grainGarden + 1, "one row per grain program");

// What a load leaves as it is: the MIDI harmony switch, the imported sample's root note and
// layer position and the gesture length belong to the player's material, not to a sound.
constexpr int keptIndices[] = { P::midi, P::sampleRoot, P::layerPosition, P::gestureBars };

// Marking writes is what makes the load apply the value; an unmarked entry is left out of the
// load.
void set (Load& load, int index, float value) noexcept
{
    load.values[index] = value;
    load.writes[index] = true;
}

/** Every parameter at its default but for what a load keeps; a recorded gesture stops playing. */
void setLoadDefaults (Load& load) noexcept
{
    for (int i = 0; i < ParameterSet::count; ++i)
        set (load, i, ParameterSet::defaultValue (i));
    // The kept parameters still hold their defaults in values, but with writes cleared the load
    // leaves them as they are.
    for (const int i : keptIndices)
        load.writes[i] = false;
    // Set on its own after the loop, so the stop does not depend on gesturePlay's default value.
    set (load, P::gesturePlay, 0.0f);
}

void setBaseMode (Load& load, int mode) noexcept
{
    // A mode outside 0 .. 11 is clamped to the nearer end, so it still picks a valid row of both
    // tables.
    mode = juce::jlimit (0, numBaseModes - 1, mode);
    const float* base = baseRows[rowOfMode[mode]];
    // Indexing from colour works only because the thirteen parameters are adjacent, as asserted
    // above.
    for (int i = 0; i < numBaseValues; ++i)
        set (load, P::colour + i, base[i]);
    // Written after the base row, so a Ruin value replaces a base value for any parameter listed
    // in both.
    for (int i = 0; i < numRuinValues; ++i)
        set (load, ruinIndices[i], ruinRows[mode][i]);
}

void setProgramValues (Load& load, int c) noexcept
{
    // Only indices 12 .. 14 switch grains on here; later programs that use grains do it through
    // granEnabled overrides.
    if (c >= Program::grainGarden && c <= Program::shatteredCloud)
    {
        set (load, P::granEnabled, 1.0f);
        for (int i = 0; i < numGrainValues; ++i)
            set (load, grainIndices[i], grainRows[c - Program::grainGarden][i]);
    }
    // Overrides come after the base, Ruin and grain rows, so they win: loading index 16 (Velvet
    // Reese, mode 3) first writes morph 0.15 from ruinRows[3], then its override sets morph to 0.
    for (const auto& o : overrides (c))
        if (const int i = ParameterSet::indexOf (o.id); i >= 0)
            set (load, i, o.value);
    // midi is among the kept parameters, yet this program writes it, so loading Chord Replies
    // switches MIDI harmony on.
    if (c == Program::chordReplies)
        set (load, P::midi, 1.0f);
}

/** The editor opens on the section a program is about; the chop pattern is the common preset
    row but for Leave Air's. */
void setViews (Load& load, int c) noexcept
{
    // Page 1 for the granular category and for Soft Grains, which is filed under production tasks.
    load.page = category (c) == granular || c == Program::softGrains ? 1 : 0;
    // Field Bed, also a production task, joins the space category's programs in the space view.
    load.spaceView = category (c) == space || c == Program::fieldBed;
    load.chopView = c == Program::chordReplies || c == Program::leaveAir || c == Program::dropEvolve;
    // Preset row 1 for Leave Air and row 4 for every other program, whether or not its chop view
    // is open.
    load.chopPreset = c == Program::leaveAir ? 1 : 4;
}
} // namespace

// Negative indices become 0 and indices past 37 become 37.
int clampIndex (int index) noexcept { return juce::jlimit (0, count - 1, index); }

juce::String name (int index)
{
    if (const auto* r = record (index))
        return r->name;
    // With no record the index is clamped into the simple table, so a negative index names program
    // 01 and an index of 38 or more names program 15, not program 38.
    return simpleNames[juce::jlimit (0, numSimple - 1, index)];
}

int category (int index)
{
    if (const auto* r = record (index))
        return r->category;
    // Negative indices report bass; 38 and above fall through to index 14's category, granular.
    if (index < 0)
        return bass;
    return simpleCategories[juce::jmin (index, numSimple - 1)];
}

juce::String description (int index)
{
    if (const auto* r = record (index))
        return r->description;
    // Out of range it behaves as name: negative gives program 01's text, and 38 and above give
    // program 15's.
    return simpleDescriptions[juce::jlimit (0, numSimple - 1, index)];
}

juce::String hint (int index)
{
    if (const auto* r = record (index))
        return r->hint;
    // Simple programs and indices outside 15 .. 37 have no hint.
    return {};
}

int baseMode (int index) noexcept
{
    // Clamped before the lookup, unlike name, so index 40 reads program 38's record and gives mode
    // 3.
    const int c = clampIndex (index);
    if (const auto* r = record (c))
        return r->baseMode;
    return simpleBaseMode (c);
}

OverrideList overrides (int index) noexcept
{
    // Simple programs yield an empty list; for a record the list points into the static
    // overrideTable, so it stays valid after the call.
    if (const auto* r = record (clampIndex (index)))
        return { overrideTable + r->firstOverride, overrideTable + r->firstOverride + r->numOverrides };
    return {};
}

Load load (int index) noexcept
{
    const int c = clampIndex (index);
    Load l;
    // Each step overwrites the one before: index 12 (Grain Garden) gets base mode 1 with base row
    // 1 and Ruin row 1, then granular on with grainRows[0], then page 1 from its granular
    // category.
    setLoadDefaults (l);
    setBaseMode (l, baseMode (c));
    setProgramValues (l, c);
    setViews (l, c);
    return l;
}
} // namespace FactoryPrograms
