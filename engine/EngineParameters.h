#pragma once

#include "dsp/GrainEngine.h"
#include "dsp/RuinEngine.h"
#include "dsp/SpaceField.h"
#include "state/ParameterTable.h"
#include <cstdint>
#include <type_traits>

/** The engine's per-block view of the parameters: a plain record copied whole, every field the
    field of a row of KORVEL_PARAMETER_TABLE. Choices and integers are int32 (material is a
    float), switches are true above 0.5. The Ruin, grain and space stages take their blocks as
    they stand. A default record holds the table's defaults. */
struct EngineParameters
{
    float colour {}, spectral {}, decay {}, material {}, motion {}, rate {}, width {}, mix {}, lowcut {},
          transient {}, output {};
    std::int32_t root {}, scale {};
    bool midi {}, bypass {};

    RuinEngine::Parameters ruin;
    GrainEngine::Parameters grains;

    float layer {}, layerTune {}, layerPosition {}, colorWavePosition {};
    std::int32_t sampleRoot {}, layerMode {};
    float colorEcho {};
    std::int32_t echoStyle {};

    SpaceField::Settings space;

    EngineParameters() noexcept;
};

namespace ParameterSet
{
/** A table value in the type of the field it fills: a switch is on when not 0. */
template <typename Field>
constexpr Field tableValue (float value) noexcept
{
    if constexpr (std::is_same_v<Field, bool>)
        return value != 0.0f;
    else
        return static_cast<Field> (value);
}

template <typename Access>
void assignDefault (EngineParameters& p, float value, Access field) noexcept
{
    auto& target = field (p);
    target = tableValue<std::remove_reference_t<decltype (target)>> (value);
}

inline void assignDefault (EngineParameters&, float, std::nullptr_t) noexcept {}

/** The second fields of KORVEL_PARAMETER_SHARED given the values of their rows. */
inline void copyShared (EngineParameters& p) noexcept
{
#define KORVEL_COPY_SHARED(from, to) to (p) = from (p);
    KORVEL_PARAMETER_SHARED (KORVEL_COPY_SHARED)
#undef KORVEL_COPY_SHARED
}
} // namespace ParameterSet

inline EngineParameters::EngineParameters() noexcept
{
#define KORVEL_ASSIGN_DEFAULT(id, name, kind, start, end, step, skew, defaultValue, unit, items, field) \
    ParameterSet::assignDefault (*this, (float) defaultValue, field);
    KORVEL_PARAMETER_TABLE (KORVEL_ASSIGN_DEFAULT)
#undef KORVEL_ASSIGN_DEFAULT
    ParameterSet::copyShared (*this);
}
