#pragma once

#include <cstdint>

/** The engine's per-block view of the parameters: a plain record copied whole. Choices and
    integers are int32, switches are true above 0.5. The blocks morph..seed, granEnabled..grainScan
    and spaceMode..spaceFeedback are handed on to the Ruin, grain and space modules. */
struct EngineParameters
{
    float colour = 0.94f;
    float spectral = 0.30f;
    float decay = 0.55f;
    float material = 0.0f;
    float motion = 0.18f;
    float rate = 0.35f;
    float width = 0.65f;
    float mix = 0.90f;
    float lowcut = 100.0f;
    float transient = 0.22f;
    float output = -3.0f;
    std::int32_t root = 0;
    std::int32_t scale = 0;
    bool midi = false;
    bool bypass = false;

    // Ruin block
    float morph = 0.0f;
    float life = 0.0f;
    float drive = 0.45f;
    float fracture = 0.50f;
    float ruinRate = 0.35f;
    bool freeze = false;
    bool sync = true;
    std::int32_t pattern = 0;
    std::int32_t seed = 17;

    // Granular block
    bool granEnabled = false;
    bool grainFreeze = false;
    std::int32_t granSource = 0;
    std::int32_t grainGate = 0;
    std::int32_t grainWindow = 0;
    std::int32_t grainSeed = 17;
    float granMix = 0.55f;
    float grainSize = 110.0f;
    float grainDensity = 24.0f;
    float grainPosition = 0.70f;
    float grainSpray = 0.35f;
    float grainPitch = 0.0f;
    float grainSpread = 0.75f;
    float grainReverse = 0.15f;
    float grainScan = 0.12f;

    float layer = 0.0f;
    float layerTune = 0.0f;
    float layerPosition = 0.15f;
    float colorWavePosition = 0.0f;
    std::int32_t sampleRoot = 60;
    std::int32_t layerMode = 0;
    float colorEcho = 0.0f;
    std::int32_t echoStyle = 0;

    // Space block
    bool spaceMode = false;
    std::int32_t spaceRoom = 1;
    std::int32_t spacePattern = 1;
    float spaceWash = 0.55f;
    float spaceEcho = 0.35f;
    float spaceTime = 360.0f;
    float spaceFeedback = 0.43f;
};
