#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "EngineParameters.h"
#include "state/ParameterTable.h"
#include <atomic>

/** The 73 host parameters in the order of KORVEL_PARAMETER_TABLE. */
namespace ParameterSet
{
#define KORVEL_INDEX(id, ...) id,
enum Index
{
    KORVEL_PARAMETER_TABLE (KORVEL_INDEX)
    count
};
#undef KORVEL_INDEX

static_assert (count == 73, "the parameter set has 73 entries");

/** Parameter id of index i (0..72). */
const char* id (int index) noexcept;

/** The plain default of index i (0..72) as its row gives it: a choice's item index, a toggle's 0 or 1. */
float defaultValue (int index) noexcept;

/** Index of a parameter id, or -1. */
int indexOf (juce::StringRef parameterId) noexcept;

/** The layout holding all 73 parameters in index order. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** Shown text of the percent parameters ("94 %") and the parser that accepts what it shows. */
juce::String percentText (float value);
float percentFromText (const juce::String& text);

using RawValues = std::atomic<float>* [count];

/** Builds the engine snapshot from the raw values: each read once; non-finite values keep the
    field's default and integers are clamped into their parameter's range. */
EngineParameters readSnapshot (const RawValues& raw) noexcept;

/** readSnapshot for the audio thread, once per block: while no raw value changed since the last
    read (bit for bit), the stored snapshot is returned instead of being built again. */
class SnapshotCache
{
public:
    const EngineParameters& read (const RawValues& raw) noexcept;

private:
    float lastValues[count] {};
    EngineParameters snapshot;
    bool valid = false;
};

/** Every field of a and b the same bit for bit (so +0 and -0 differ): the engine's setters given
    either would do exactly the same. */
bool sameSnapshot (const EngineParameters& a, const EngineParameters& b) noexcept;
} // namespace ParameterSet
