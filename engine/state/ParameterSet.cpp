#include "state/ParameterSet.h"
#include "state/PrivateMember.h"
#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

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
const char* const ids[count] = {
    "colour", "spectral", "decay", "material", "motion", "rate", "width", "mix", "lowcut",
    "transient", "output", "root", "scale", "midi", "bypass", "morph", "life", "drive", "fracture",
    "freeze", "sync", "pattern", "seed", "layer", "sampleRoot", "layerTune", "granEnabled",
    "granSource", "granMix", "grainSize", "grainDensity", "grainPosition", "grainSpray",
    "grainPitch", "grainSpread", "grainReverse", "grainScan", "grainFreeze", "grainGate",
    "grainWindow", "layerPosition", "layerMode", "gesturePlay", "gestureBars", "colorEcho",
    "echoStyle", "spaceMode", "spaceRoom", "spacePattern", "spaceWash", "spaceEcho", "spaceTime",
    "spaceFeedback", "colorWave", "colorWavePosition", "chopEnabled", "chopSub", "chopEdge",
    "chopSwing", "chopGhost", "cutPunch", "cutGlass", "cutTear", "cutGlassWave", "spaceBed",
    "spaceDuck", "spaceTone", "spaceStart", "spaceSend", "performance", "performanceScan",
    "performanceGlass", "performanceBed"
};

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

void addPercent (Layout& layout, const char* parameterId, const char* name, float defaultValue)
{
    layout.add (std::make_unique<Guarded<juce::AudioParameterFloat>> (
        pid (parameterId), name, juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f), defaultValue,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([] (float v, int) { return percentText (v); })
            .withValueFromStringFunction ([] (const juce::String& t) { return percentFromText (t); })));
}

void addBipolar (Layout& layout, const char* parameterId, const char* name, float defaultValue)
{
    layout.add (std::make_unique<Guarded<juce::AudioParameterFloat>> (
        pid (parameterId), name, juce::NormalisableRange<float> (-1.0f, 1.0f, 0.01f, 1.0f), defaultValue));
}

void addFloat (Layout& layout, const char* parameterId, const char* name, float start, float end,
               float interval, float skew, float defaultValue, const char* label = "")
{
    layout.add (std::make_unique<Guarded<juce::AudioParameterFloat>> (
        pid (parameterId), name, juce::NormalisableRange<float> (start, end, interval, skew), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label)));
}

void addChoice (Layout& layout, const char* parameterId, const char* name, const juce::StringArray& items, int defaultIndex)
{
    layout.add (std::make_unique<Guarded<juce::AudioParameterChoice>> (pid (parameterId), name, items, defaultIndex));
}

void addBool (Layout& layout, const char* parameterId, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<Guarded<juce::AudioParameterBool>> (pid (parameterId), name, defaultValue));
}

void addInt (Layout& layout, const char* parameterId, const char* name, int minValue, int maxValue, int defaultValue)
{
    layout.add (std::make_unique<Guarded<juce::AudioParameterInt>> (pid (parameterId), name, minValue, maxValue, defaultValue));
}

const juce::StringArray waveItems { "Classic", "Velvet", "Prism Saw", "Pulse", "Formant", "Custom" };

using Values = float[count];

float loadFloat (const Values& raw, int index, float fallback) noexcept
{
    const float v = raw[index];
    return std::isfinite (v) ? v : fallback;
}

std::int32_t loadInt (const Values& raw, int index, std::int32_t fallback, std::int32_t lo, std::int32_t hi) noexcept
{
    const float v = raw[index];
    if (! std::isfinite (v))
        return fallback;
    // Clamp in float first so the truncation can never overflow.
    return (std::int32_t) juce::jlimit ((float) lo, (float) hi, v);
}

bool loadBool (const Values& raw, int index, bool fallback) noexcept
{
    const float v = raw[index];
    return std::isfinite (v) ? v > 0.5f : fallback;
}

/** The record's fields as references, in declaration order. */
auto fieldsOf (const EngineParameters& p) noexcept
{
    // Bound by position: a field added to the record stops this from compiling until it is listed.
    const auto& [colour, spectral, decay, material, motion, rate, width, mix, lowcut, transient, output, root,
                 scale, midi, bypass, morph, life, drive, fracture, ruinRate, freeze, sync, pattern, seed,
                 granEnabled, grainFreeze, granSource, grainGate, grainWindow, grainSeed, granMix, grainSize,
                 grainDensity, grainPosition, grainSpray, grainPitch, grainSpread, grainReverse, grainScan,
                 layer, layerTune, layerPosition, colorWavePosition, sampleRoot, layerMode, colorEcho,
                 echoStyle, spaceMode, spaceRoom, spacePattern, spaceWash, spaceEcho, spaceTime, spaceFeedback] = p;
    return std::tie (colour, spectral, decay, material, motion, rate, width, mix, lowcut, transient, output,
                     root, scale, midi, bypass, morph, life, drive, fracture, ruinRate, freeze, sync, pattern,
                     seed, granEnabled, grainFreeze, granSource, grainGate, grainWindow, grainSeed, granMix,
                     grainSize, grainDensity, grainPosition, grainSpray, grainPitch, grainSpread, grainReverse,
                     grainScan, layer, layerTune, layerPosition, colorWavePosition, sampleRoot, layerMode,
                     colorEcho, echoStyle, spaceMode, spaceRoom, spacePattern, spaceWash, spaceEcho, spaceTime,
                     spaceFeedback);
}

template <typename T>
bool sameBits (const T& a, const T& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

template <typename Fields, std::size_t... I>
bool sameEach (const Fields& a, const Fields& b, std::index_sequence<I...>) noexcept
{
    return (sameBits (std::get<I> (a), std::get<I> (b)) && ...);
}
} // namespace

const char* id (int index) noexcept
{
    return juce::isPositiveAndBelow (index, (int) count) ? ids[index] : "";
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
    Layout l;
    addPercent (l, "colour", "Color", 0.94f);
    addPercent (l, "spectral", "Prism", 0.30f);
    addPercent (l, "decay", "Decay", 0.55f);
    addChoice (l, "material", "Material", { "Crystal", "Wood", "Metal", "Membrane" }, 0);
    addPercent (l, "motion", "Motion", 0.18f);
    addFloat (l, "rate", "Motion Rate", 0.03f, 8.0f, 0.001f, 0.4f, 0.35f, "Hz");
    addPercent (l, "width", "Width", 0.65f);
    addPercent (l, "mix", "Mix", 0.90f);
    addFloat (l, "lowcut", "Low Protect", 40.0f, 500.0f, 1.0f, 0.5f, 100.0f, "Hz");
    addPercent (l, "transient", "Attack Protect", 0.22f);
    addFloat (l, "output", "Output", -24.0f, 6.0f, 0.1f, 1.0f, -3.0f, "dB");
    addChoice (l, "root", "Root", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0);
    addChoice (l, "scale", "Harmony", { "Minor", "Major", "Minor pentatonic", "Dorian", "Minor 7", "Major 7", "Sus 2", "Chromatic" }, 0);
    addBool (l, "midi", "MIDI Harmony", false);
    addBool (l, "bypass", "Bypass", false);
    addPercent (l, "morph", "Quenra / Ruin", 0.0f);
    addPercent (l, "life", "Life", 0.28f);
    addPercent (l, "drive", "Ruin Drive", 0.45f);
    addPercent (l, "fracture", "Fracture", 0.50f);
    addBool (l, "freeze", "Hold Texture", false);
    addBool (l, "sync", "Tempo Sync", true);
    addChoice (l, "pattern", "Gesture", { "Scatter", "Ratchet", "Reverse", "Dropout" }, 0);
    addInt (l, "seed", "Variation Seed", 0, 65535, 17);
    addPercent (l, "layer", "Sample Color Layer", 0.0f);
    addInt (l, "sampleRoot", "Sample Root Note", 36, 84, 60);
    addFloat (l, "layerTune", "Layer Transpose", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f);
    addBool (l, "granEnabled", "Granular Enable", false);
    addChoice (l, "granSource", "Grain Source", { "LIVE", "SAMPLE" }, 0);
    addPercent (l, "granMix", "Grain Mix", 0.55f);
    addFloat (l, "grainSize", "Grain Size", 10.0f, 400.0f, 0.1f, 0.5f, 110.0f);
    addFloat (l, "grainDensity", "Grain Density", 2.0f, 90.0f, 0.1f, 0.6f, 24.0f);
    addPercent (l, "grainPosition", "Grain Position", 0.70f);
    addPercent (l, "grainSpray", "Grain Spray", 0.35f);
    addFloat (l, "grainPitch", "Grain Pitch", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f);
    addPercent (l, "grainSpread", "Grain Spread", 0.75f);
    addPercent (l, "grainReverse", "Grain Reverse", 0.15f);
    addFloat (l, "grainScan", "Grain Scan", -1.0f, 1.0f, 0.001f, 1.0f, 0.12f);
    addBool (l, "grainFreeze", "Freeze Grain Buffer", false);
    addChoice (l, "grainGate", "Grain Trigger", { "INPUT", "MIDI", "DRONE" }, 0);
    addChoice (l, "grainWindow", "Grain Window", { "Hann", "Soft", "Triangle" }, 0);
    addPercent (l, "layerPosition", "Color Layer Position", 0.15f);
    addChoice (l, "layerMode", "Sample Color Mode", { "Layer", "Material" }, 0);
    addBool (l, "gesturePlay", "Gesture Playback", true);
    addChoice (l, "gestureBars", "Gesture Record Length", { "1 bar", "2 bars", "4 bars", "8 bars" }, 2);
    addPercent (l, "colorEcho", "Color Echo", 0.0f);
    addChoice (l, "echoStyle", "Color Echo Style", { "Ascend", "Patina", "Shatter" }, 0);
    addBool (l, "spaceMode", "Super Soundscape", false);
    addChoice (l, "spaceRoom", "Space Reverb", { "Room", "Hall", "Plate", "Abyss", "Afterquenra", "Shimmer" }, 1);
    addChoice (l, "spacePattern", "Space Delay", { "Tape", "Ping Pong", "Multi Tap", "Slap", "Orbit", "Reverse" }, 1);
    addPercent (l, "spaceWash", "Space Reverb Mix", 0.55f);
    addPercent (l, "spaceEcho", "Space Delay Mix", 0.35f);
    addFloat (l, "spaceTime", "Space Delay Time", 35.0f, 1250.0f, 1.0f, 0.55f, 360.0f, "ms");
    l.add (std::make_unique<Guarded<juce::AudioParameterFloat>> (
        pid ("spaceFeedback"), "Space Feedback", juce::NormalisableRange<float> (0.0f, 0.82f, 0.001f, 1.0f), 0.43f,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([] (float v, int) { return percentText (v); })
            .withValueFromStringFunction ([] (const juce::String& t) { return percentFromText (t); })));
    addChoice (l, "colorWave", "Color Wavetable", waveItems, 0);
    addPercent (l, "colorWavePosition", "Color Wave Position", 0.0f);
    addBool (l, "chopEnabled", "Zoruridav Enable", false);
    addBool (l, "chopSub", "Zoruridav Sub Lock", false);
    addFloat (l, "chopEdge", "Zoruridav Edge", 1.0f, 24.0f, 0.1f, 0.55f, 3.0f, "ms");
    addPercent (l, "chopSwing", "Zoruridav Swing", 0.0f);
    addPercent (l, "chopGhost", "Zoruridav Ghost Level", 0.68f);
    addPercent (l, "cutPunch", "Punch Depth", 0.85f);
    addPercent (l, "cutGlass", "Glass Depth", 0.85f);
    addPercent (l, "cutTear", "Tear Depth", 0.85f);
    addChoice (l, "cutGlassWave", "Glass Wavetable", waveItems, 4);
    addPercent (l, "spaceBed", "Ambience Level", 0.0f);
    addPercent (l, "spaceDuck", "Ambience Duck", 0.45f);
    addPercent (l, "spaceTone", "Ambience Tone", 0.65f);
    addPercent (l, "spaceStart", "Ambience Start", 0.0f);
    addPercent (l, "spaceSend", "Ambience Space Send", 0.25f);
    addPercent (l, "performance", "Performance Macro", 0.0f);
    addBipolar (l, "performanceScan", "Macro to Color Scan", 0.72f);
    addBipolar (l, "performanceGlass", "Macro to Cut Glass", 0.60f);
    addBipolar (l, "performanceBed", "Macro to Ambience", -0.70f);
    return l;
}

namespace
{
/** The snapshot of values read once each. */
EngineParameters snapshotOf (const Values& raw) noexcept
{
    EngineParameters p;
    p.colour = loadFloat (raw, colour, p.colour);
    p.spectral = loadFloat (raw, spectral, p.spectral);
    p.decay = loadFloat (raw, decay, p.decay);
    p.material = loadFloat (raw, material, p.material);
    p.motion = loadFloat (raw, motion, p.motion);
    p.rate = loadFloat (raw, rate, p.rate);
    p.width = loadFloat (raw, width, p.width);
    p.mix = loadFloat (raw, mix, p.mix);
    p.lowcut = loadFloat (raw, lowcut, p.lowcut);
    p.transient = loadFloat (raw, transient, p.transient);
    p.output = loadFloat (raw, output, p.output);
    p.root = loadInt (raw, root, p.root, 0, 11);
    p.scale = loadInt (raw, scale, p.scale, 0, 7);
    p.midi = loadBool (raw, midi, p.midi);
    p.bypass = loadBool (raw, bypass, p.bypass);
    p.morph = loadFloat (raw, morph, p.morph);
    p.life = loadFloat (raw, life, p.life);
    p.drive = loadFloat (raw, drive, p.drive);
    p.fracture = loadFloat (raw, fracture, p.fracture);
    p.freeze = loadBool (raw, freeze, p.freeze);
    p.sync = loadBool (raw, sync, p.sync);
    p.pattern = loadInt (raw, pattern, p.pattern, 0, 3);
    p.seed = loadInt (raw, seed, p.seed, 0, 65535);
    p.granEnabled = loadBool (raw, granEnabled, p.granEnabled);
    p.grainFreeze = loadBool (raw, grainFreeze, p.grainFreeze);
    p.granSource = loadInt (raw, granSource, p.granSource, 0, 1);
    p.grainGate = loadInt (raw, grainGate, p.grainGate, 0, 2);
    p.grainWindow = loadInt (raw, grainWindow, p.grainWindow, 0, 2);
    p.granMix = loadFloat (raw, granMix, p.granMix);
    p.grainSize = loadFloat (raw, grainSize, p.grainSize);
    p.grainDensity = loadFloat (raw, grainDensity, p.grainDensity);
    p.grainPosition = loadFloat (raw, grainPosition, p.grainPosition);
    p.grainSpray = loadFloat (raw, grainSpray, p.grainSpray);
    p.grainPitch = loadFloat (raw, grainPitch, p.grainPitch);
    p.grainSpread = loadFloat (raw, grainSpread, p.grainSpread);
    p.grainReverse = loadFloat (raw, grainReverse, p.grainReverse);
    p.grainScan = loadFloat (raw, grainScan, p.grainScan);
    p.layer = loadFloat (raw, layer, p.layer);
    p.layerTune = loadFloat (raw, layerTune, p.layerTune);
    p.layerPosition = loadFloat (raw, layerPosition, p.layerPosition);
    p.colorWavePosition = loadFloat (raw, colorWavePosition, p.colorWavePosition);
    p.sampleRoot = loadInt (raw, sampleRoot, p.sampleRoot, 36, 84);
    p.layerMode = loadInt (raw, layerMode, p.layerMode, 0, 1);
    p.colorEcho = loadFloat (raw, colorEcho, p.colorEcho);
    p.echoStyle = loadInt (raw, echoStyle, p.echoStyle, 0, 2);
    p.spaceMode = loadBool (raw, spaceMode, p.spaceMode);
    p.spaceRoom = loadInt (raw, spaceRoom, p.spaceRoom, 0, 5);
    p.spacePattern = loadInt (raw, spacePattern, p.spacePattern, 0, 5);
    p.spaceWash = loadFloat (raw, spaceWash, p.spaceWash);
    p.spaceEcho = loadFloat (raw, spaceEcho, p.spaceEcho);
    p.spaceTime = loadFloat (raw, spaceTime, p.spaceTime);
    p.spaceFeedback = loadFloat (raw, spaceFeedback, p.spaceFeedback);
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
    const auto x = fieldsOf (a), y = fieldsOf (b);
    return sameEach (x, y, std::make_index_sequence<std::tuple_size_v<decltype (x)>> {});
}
} // namespace ParameterSet
