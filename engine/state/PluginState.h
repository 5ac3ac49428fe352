#pragma once

#include "state/ChopPattern.h"
#include "state/ParameterSet.h"
#include "samples/SampleStore.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <cstdint>
#include <memory>

/** The processor's saved state: one binary XML blob of the parameter tree with the processor's
    own values as properties. These functions build and read the tree; the processor moves the
    values in and out of its atomics, stores, bank and recorder.

    Whatever a blob holds, what leaves here is in range: a value that is not finite takes the
    parameter's default, numbers are clamped or masked, refused blobs give nothing at all. */
namespace PluginState
{
constexpr int schemaVersion = 11;
constexpr int numProgramsStored = 38;
constexpr int maxDetailsChars = 160;
constexpr float defaultUiScale = 0.85f;
constexpr int firstLegacyParameter = ParameterSet::morph;  // 15 .. 72 have legacy defaults

/** The processor values that travel with the state (everything but the stored material). */
struct Values
{
    int program = 0;
    int mutationScope = 0;
    float uiScale = defaultUiScale;
    int uiPage = 0;
    bool uiSpace = false;
    bool uiChop = false;
    std::uint64_t chopPattern = ChopPattern::pack (ChopPattern::preset (0));
    std::array<int, ChopPattern::numSteps> cutDetails {};
    int cutLocks = 0;
};

/** Imported samples and the custom wavetable in their stored text form. */
struct Material
{
    prism::SampleStore::Blob colour;
    prism::SampleStore::Blob ambience;
    juce::String wavetable;
};

/** Value a blob without parameter index loads with (15 .. 72); NaN for the others. */
float legacyDefault (int index) noexcept;

/** Saving: sets the properties onto the copied parameter tree in their fixed order (any of them
    already in the tree is replaced, so the order does not depend on the tree's history). */
void writeProperties (juce::ValueTree& state, const Values& values, const Material& material);

/** Writes the binary blob of the tree into destination (its old content replaced). */
void writeBlob (const juce::ValueTree& state, juce::MemoryBlock& destination);

/** The tree of a blob, or an invalid tree when the blob is refused: no data, too short, no
    framework magic, a text shorter than its declared length, text StateGuard refuses, not XML,
    or another root type. */
juce::ValueTree readBlob (const void* data, int sizeInBytes, const juce::Identifier& stateType);

/** The tree to hand to the parameter tree: one clean "PARAM" child per parameter in the loaded
    order (the last child of an id wins, as in the framework), the legacy defaults for missing
    parameters 15 .. 72, the defaults for missing parameters 0 .. 14, every value finite,
    in range and on the parameter's grid. Unknown children and properties are kept; the
    processor's own properties and the "GESTURES" child are not, as their truth lives in the
    processor, its stores and its recorder. */
juce::ValueTree sanitisedState (const juce::ValueTree& loaded, juce::AudioProcessorValueTreeState& parameters);

/** The processor values of a loaded tree, clamped and masked; the "uiSpace" default comes from
    the sanitised "spaceMode". */
Values readValues (const juce::ValueTree& loaded, const juce::ValueTree& sanitised);

Material readMaterial (const juce::ValueTree& loaded);

/** "cutDetails": the 16 words as decimal integers joined by ",". */
juce::String detailsText (const std::array<int, ChopPattern::numSteps>& details);

/** Reads at most the first 160 characters; missing or non-numeric tokens give 0; each word keeps
    its low 20 bits. */
std::array<int, ChopPattern::numSteps> parseDetails (const juce::String& text);

/** The plain value of a parameter as it will be held: a non-finite value gives the default,
    others are clamped to the range and snapped to the grid. */
float sanitisedValue (const juce::RangedAudioParameter& parameter, double value) noexcept;

namespace Keys
{
extern const juce::Identifier program, schema, mutationScope, sampleBlob, sampleName, colorWavetable,
    uiScale, uiPage, uiSpace, uiChop, chopPattern, cutDetails, cutLocks, spaceSample, spaceSampleName,
    parameter, id, value, gestures;
} // namespace Keys
} // namespace PluginState
