#include "state/ParameterSet.h"
#include "state/PrivateMember.h"
#include <cmath>
#include <cstring>
#include <type_traits>

namespace privateMember
{
// One tag for each class: a friend declared in a class template would not be a template itself.
struct FloatValue { using Type = std::atomic<float> juce::AudioParameterFloat::*; friend Type memberOf (FloatValue); };
struct ChoiceValue { using Type = std::atomic<float> juce::AudioParameterChoice::*; friend Type memberOf (ChoiceValue); };
struct BoolValue { using Type = std::atomic<float> juce::AudioParameterBool::*; friend Type memberOf (BoolValue); };
struct IntValue { using Type = std::atomic<float> juce::AudioParameterInt::*; friend Type memberOf (IntValue); };

template struct Expose<FloatValue, &juce::AudioParameterFloat::value>;
template struct Expose<ChoiceValue, &juce::AudioParameterChoice::value>;
template struct Expose<BoolValue, &juce::AudioParameterBool::value>;
template struct Expose<IntValue, &juce::AudioParameterInt::value>;

inline auto storedValue (juce::AudioParameterFloat*) { return memberOf (FloatValue {}); }
inline auto storedValue (juce::AudioParameterChoice*) { return memberOf (ChoiceValue {}); }
inline auto storedValue (juce::AudioParameterBool*) { return memberOf (BoolValue {}); }
inline auto storedValue (juce::AudioParameterInt*) { return memberOf (IntValue {}); }
} // namespace privateMember

namespace ParameterSet
{
namespace
{
#define KORVEL_ID(id, ...) #id,
const char* const ids[count] = { KORVEL_PARAMETER_TABLE (KORVEL_ID) };
#undef KORVEL_ID

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Hosts (and automation bugs) can write any float as a normalised value, and the framework's
// classes would store a NaN as it comes. Their setValue and stored value are private, so the
// guarded classes below reach the stored value through privateMember::Expose.

/** One of the framework's parameter classes whose setValue keeps the previous value for a
    non-finite write and clamps others to 0..1, then stores what the framework's own setValue
    stores (a bool keeps the normalised value, the others the plain value). */
template <typename Base>
class Guarded final : public Base
{
public:
    using Base::Base;

private:
    void setValue (float newValue) override
    {
        if (! std::isfinite (newValue))
            return;
        newValue = juce::jlimit (0.0f, 1.0f, newValue);
        auto& stored = this->*privateMember::storedValue (static_cast<Base*> (nullptr));
        if constexpr (std::is_same_v<Base, juce::AudioParameterBool>)
            stored = newValue;
        else
            stored = this->convertFrom0to1 (newValue);

        if constexpr (std::is_same_v<Base, juce::AudioParameterChoice>)
            this->valueChanged (this->getIndex());
        else
            this->valueChanged (this->get());
    }
};

juce::ParameterID pid (const char* parameterId) { return { parameterId, 1 }; }

enum class Kind { percent, number, choice, toggle, integer };

struct Items
{
    const char* const* names;
    int size;
};

template <std::size_t size>
constexpr Items itemsOf (const char* const (&names)[size]) noexcept
{
    return { names, (int) size };
}

constexpr Items noItems { nullptr, 0 };

constexpr const char* materialNames[] = { "Crystal", "Wood", "Metal", "Membrane" };
constexpr const char* rootNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
constexpr const char* scaleNames[] = { "Minor", "Major", "Minor pentatonic", "Dorian", "Minor 7", "Major 7", "Sus 2", "Chromatic" };
constexpr const char* patternNames[] = { "Scatter", "Ratchet", "Reverse", "Dropout" };
constexpr const char* sourceNames[] = { "LIVE", "SAMPLE" };
constexpr const char* gateNames[] = { "INPUT", "MIDI", "DRONE" };
constexpr const char* windowNames[] = { "Hann", "Soft", "Triangle" };
constexpr const char* layerModeNames[] = { "Layer", "Material" };
constexpr const char* barsNames[] = { "1 bar", "2 bars", "4 bars", "8 bars" };
constexpr const char* echoNames[] = { "Ascend", "Patina", "Shatter" };
constexpr const char* roomNames[] = { "Room", "Hall", "Plate", "Abyss", "Afterquenra", "Shimmer" };
constexpr const char* delayNames[] = { "Tape", "Ping Pong", "Multi Tap", "Slap", "Orbit", "Reverse" };
constexpr const char* waveNames[] = { "Classic", "Velvet", "Prism Saw", "Pulse", "Formant", "Custom" };

constexpr Items materialItems = itemsOf (materialNames), rootItems = itemsOf (rootNames),
                scaleItems = itemsOf (scaleNames), patternItems = itemsOf (patternNames),
                sourceItems = itemsOf (sourceNames), gateItems = itemsOf (gateNames),
                windowItems = itemsOf (windowNames), layerModeItems = itemsOf (layerModeNames),
                barsItems = itemsOf (barsNames), echoItems = itemsOf (echoNames), roomItems = itemsOf (roomNames),
                delayItems = itemsOf (delayNames), waveItems = itemsOf (waveNames);

struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, step, skew, defaultValue;
    const char* unit;
    Items items;
};

#define KORVEL_ROW(id, name, kind, start, end, step, skew, defaultValue, unit, items, field) \
    { #id, name, Kind::kind, (float) start, (float) end, (float) step, (float) skew, (float) defaultValue, unit, items },
constexpr Row table[] = { KORVEL_PARAMETER_TABLE (KORVEL_ROW) };
#undef KORVEL_ROW

static_assert (std::size (table) == count, "one row per index");

/** What the framework's classes take: a range that holds the default, a choice's range its item
    indices, a toggle's 0..1, units only on numbers and items only on choices. */
constexpr bool isSound (const Row& row) noexcept
{
    const bool holdsDefault = row.start < row.end && row.start <= row.defaultValue && row.defaultValue <= row.end
                           && row.step > 0.0f && row.skew > 0.0f;
    const bool whole = row.kind == Kind::choice || row.kind == Kind::toggle || row.kind == Kind::integer;
    const bool wholeRange = ! whole || ((float) (int) row.start == row.start && (float) (int) row.end == row.end
                                        && (float) (int) row.defaultValue == row.defaultValue && row.step == 1.0f);
    const bool items = row.kind == Kind::choice ? row.start == 0.0f && row.end == (float) (row.items.size - 1)
                                                : row.items.size == 0;
    const bool toggle = row.kind != Kind::toggle || (row.start == 0.0f && row.end == 1.0f);
    const bool unit = row.kind == Kind::number || row.unit[0] == 0;
    return holdsDefault && wholeRange && items && toggle && unit;
}

constexpr bool allSound() noexcept
{
    for (const auto& row : table)
        if (! isSound (row))
            return false;
    return true;
}

static_assert (allSound(), "every row is one the framework takes as written");

juce::AudioParameterFloatAttributes percentAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float v, int) { return percentText (v); })
        .withValueFromStringFunction ([] (const juce::String& t) { return percentFromText (t); });
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const Row& row)
{
    const juce::NormalisableRange<float> range (row.start, row.end, row.step, row.skew);
    switch (row.kind)
    {
        case Kind::percent:
            return std::make_unique<Guarded<juce::AudioParameterFloat>> (pid (row.id), row.name, range, row.defaultValue,
                                                                         percentAttributes());
        case Kind::number:
            return std::make_unique<Guarded<juce::AudioParameterFloat>> (
                pid (row.id), row.name, range, row.defaultValue, juce::AudioParameterFloatAttributes().withLabel (row.unit));
        case Kind::choice:
            return std::make_unique<Guarded<juce::AudioParameterChoice>> (
                pid (row.id), row.name, juce::StringArray (row.items.names, row.items.size), (int) row.defaultValue);
        case Kind::toggle:
            return std::make_unique<Guarded<juce::AudioParameterBool>> (pid (row.id), row.name, row.defaultValue != 0.0f);
        case Kind::integer:
            break;
    }
    return std::make_unique<Guarded<juce::AudioParameterInt>> (pid (row.id), row.name, (int) row.start, (int) row.end,
                                                               (int) row.defaultValue);
}

using Values = float[count];

float loadFloat (float v, float fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}

std::int32_t loadInt (float v, std::int32_t fallback, std::int32_t lo, std::int32_t hi) noexcept
{
    if (! std::isfinite (v))
        return fallback;
    // Clamp in float first so the truncation can never overflow.
    return (std::int32_t) juce::jlimit ((float) lo, (float) hi, v);
}

bool loadBool (float v, bool fallback) noexcept
{
    return std::isfinite (v) ? v > 0.5f : fallback;
}

/** A field that holds what its row's kind gives: a switch a bool, a float a float, an index or
    a whole number an int32 (or a float, as material is kept). */
template <Kind kind, typename Field>
constexpr bool fits() noexcept
{
    if constexpr (kind == Kind::toggle)
        return std::is_same_v<Field, bool>;
    else if constexpr (kind == Kind::percent || kind == Kind::number)
        return std::is_same_v<Field, float>;
    else
        return std::is_same_v<Field, std::int32_t> || std::is_same_v<Field, float>;
}

/** Reads one raw value into its field; a non-finite value keeps the field's default, an integer
    is clamped into lo..hi. */
template <Kind kind, typename Access>
void loadField (EngineParameters& p, float v, float lo, float hi, Access field) noexcept
{
    auto& target = field (p);
    using Field = std::remove_reference_t<decltype (target)>;
    static_assert (fits<kind, Field>(), "the field holds what the row's kind gives");
    if constexpr (std::is_same_v<Field, bool>)
        target = loadBool (v, target);
    else if constexpr (std::is_same_v<Field, std::int32_t>)
        target = loadInt (v, target, (std::int32_t) lo, (std::int32_t) hi);
    else
        target = loadFloat (v, target);
}

template <Kind kind>
void loadField (EngineParameters&, float, float, float, std::nullptr_t) noexcept {}

template <typename T>
bool sameBits (const T& a, const T& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

template <typename Access>
bool sameField (const EngineParameters& a, const EngineParameters& b, Access field) noexcept
{
    return sameBits (field (a), field (b));
}

bool sameField (const EngineParameters&, const EngineParameters&, std::nullptr_t) noexcept { return true; }
} // namespace

const char* id (int index) noexcept
{
    return juce::isPositiveAndBelow (index, (int) count) ? ids[index] : "";
}

float defaultValue (int index) noexcept
{
    return juce::isPositiveAndBelow (index, (int) count) ? table[index].defaultValue : 0.0f;
}

int indexOf (juce::StringRef parameterId) noexcept
{
    // Byte for byte: an id from a loaded state may hold any bytes, and this must neither decode
    // nor copy them.
    const char* text = parameterId.text.getAddress();
    if (text == nullptr)
        return -1;
    for (int i = 0; i < count; ++i)
        if (std::strcmp (text, ids[i]) == 0)
            return i;
    return -1;
}

juce::String percentText (float value)
{
    return juce::String (juce::roundToInt (value * 100.0f)) + " %";
}

float percentFromText (const juce::String& text)
{
    return text.upToFirstOccurrenceOf ("%", false, false).trim().getFloatValue() / 100.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    Layout layout;
    for (const auto& row : table)
        layout.add (makeParameter (row));
    return layout;
}

namespace
{
/** The snapshot of values read once each. */
EngineParameters snapshotOf (const Values& values) noexcept
{
    EngineParameters p;
#define KORVEL_LOAD(id, name, kind, start, end, step, skew, defaultValue, unit, items, field) \
    loadField<Kind::kind> (p, values[id], (float) start, (float) end, field);
    KORVEL_PARAMETER_TABLE (KORVEL_LOAD)
#undef KORVEL_LOAD
    copyShared (p);
    return p;
}

void load (const RawValues& raw, Values& values) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i] = raw[i]->load();
}
} // namespace

EngineParameters readSnapshot (const RawValues& raw) noexcept
{
    Values values;
    load (raw, values);
    return snapshotOf (values);
}

const EngineParameters& SnapshotCache::read (const RawValues& raw) noexcept
{
    Values values;
    load (raw, values);
    // Compared as bits, so a NaN that stays is no change and -0 after +0 is one.
    if (! valid || std::memcmp (values, lastValues, sizeof (values)) != 0)
    {
        std::memcpy (lastValues, values, sizeof (values));
        snapshot = snapshotOf (values);
        valid = true;
    }
    return snapshot;
}

bool sameSnapshot (const EngineParameters& a, const EngineParameters& b) noexcept
{
#define KORVEL_SAME(id, name, kind, start, end, step, skew, defaultValue, unit, items, field) \
    sameField (a, b, field) &&
    return KORVEL_PARAMETER_TABLE (KORVEL_SAME) true;
#undef KORVEL_SAME
}
} // namespace ParameterSet

// The table's defaults, through the conversion every raw value takes.
EngineParameters::EngineParameters() noexcept
{
    using ParameterSet::Kind;
#define KORVEL_LOAD_DEFAULT(id, name, kind, start, end, step, skew, defaultValue, unit, items, field) \
    ParameterSet::loadField<Kind::kind> (*this, (float) defaultValue, (float) start, (float) end, field);
    KORVEL_PARAMETER_TABLE (KORVEL_LOAD_DEFAULT)
#undef KORVEL_LOAD_DEFAULT
    ParameterSet::copyShared (*this);
}
