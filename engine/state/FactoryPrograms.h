#pragma once

#include <juce_core/juce_core.h>
#include "state/ParameterSet.h"

/** The 38 factory programs: a base mode (a row of base values and a row of Ruin values) and a
    short list of overrides per program, over the table's defaults. load() gives what a program
    load writes; the accessors keep the out-of-range answers the host and the editor rely on. */
namespace FactoryPrograms
{
constexpr int count = 38;
constexpr int numBaseModes = 12;
constexpr int totalOverrides = 160;

/** Programs by index (the host shows index + 1) that the load treats apart. Indices below
    firstListed take their base mode from the index and list no overrides. */
namespace Program
{
constexpr int grainGarden = 12, velvetParticles = 13, shatteredCloud = 14;
constexpr int firstListed = 15;
constexpr int chordReplies = 33, leaveAir = 34, fieldBed = 35, softGrains = 36, dropEvolve = 37;
} // namespace Program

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

/** The program data for index, clamped into 0 .. 37. */
int clampIndex (int index) noexcept;
int baseMode (int index) noexcept;
OverrideList overrides (int index) noexcept;

/** What a program load sets: the plain value of each parameter it writes (a parameter it does
    not write keeps its value), the editor's page (1: the grains page) and views, and the preset
    row of the chop pattern. */
struct Load
{
    float values[ParameterSet::count] {};
    bool writes[ParameterSet::count] {};
    int page = 0;
    bool spaceView = false, chopView = false;
    int chopPreset = 0;
};

/** The load of program index, clamped into 0 .. 37. */
Load load (int index) noexcept;
} // namespace FactoryPrograms
