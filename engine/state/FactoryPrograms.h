#pragma once

#include <juce_core/juce_core.h>

/** The 38 factory programs: a base mode (a row of base values), fixed values and a short list of
    overrides per program. The processor's program load writes these tables; the accessors keep
    the out-of-range answers the host and the editor rely on. */
namespace FactoryPrograms
{
constexpr int count = 38;
constexpr int numBaseModes = 12;
constexpr int numBaseRows = 6;
constexpr int numBaseValues = 13;  // parameters 0 .. 12, "colour" .. "scale"
constexpr int numRuinValues = 7;   // "morph", "life", "drive", "fracture", "sync", "pattern", "seed"
constexpr int numGranularDefaults = 16;
constexpr int totalOverrides = 160;

/** A plain parameter value (choices as indices, switches as 0 or 1). */
struct Override
{
    const char* id;
    float value;
};

struct OverrideList
{
    const Override* first = nullptr;
    const Override* last = nullptr;

    const Override* begin() const noexcept { return first; }
    const Override* end() const noexcept { return last; }
    int size() const noexcept { return (int) (last - first); }
};

/** Preset library categories 1 .. 6. */
enum Category { bass = 1, texture = 2, glitch = 3, granular = 4, space = 5, productionTasks = 6 };

/** Name, category, description and hint; these keep the answers for indices outside 0 .. 37. */
juce::String name (int index);
int category (int index);
juce::String description (int index);
juce::String hint (int index);

/** The program data for c, clamped into 0 .. 37. */
int clampIndex (int index) noexcept;
int baseMode (int index) noexcept;
OverrideList overrides (int index) noexcept;

/** The thirteen-value row used by base mode m (0 .. 11). */
int baseRowOf (int mode) noexcept;
const float* baseRow (int row) noexcept;
const float* ruinRow (int mode) noexcept;

/** Granular and layer defaults for parameters 23 and 25 .. 39, in index order. */
const int* granularDefaultIndices() noexcept;
const float* granularDefaultValues() noexcept;
} // namespace FactoryPrograms
