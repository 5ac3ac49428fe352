#pragma once

#include "dsp/GrainEngine.h"
#include "dsp/RuinEngine.h"
#include "dsp/SpaceField.h"
#include "state/ParameterTable.h"
#include <cstdint>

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
/** The second fields of KORVEL_PARAMETER_SHARED given the values of their rows. */
inline void copyShared (EngineParameters& p) noexcept
{
#define KORVEL_COPY_SHARED(from, to) to (p) = from (p);
    KORVEL_PARAMETER_SHARED (KORVEL_COPY_SHARED)
#undef KORVEL_COPY_SHARED
}
} // namespace ParameterSet
