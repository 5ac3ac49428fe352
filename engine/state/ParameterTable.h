#pragma once

/** The 73 host parameters, one row each, in their fixed index order: the order of the layout, of
    the raw-value table, of the Mutate undo arrays and of the state loader's legacy defaults. The
    enum, the ids, the layout, the engine snapshot, its defaults and its comparison, and the values
    every program load starts from all come from these rows, so a parameter is added here and
    nowhere else but in the code that uses it.

    Columns: id, name, kind, start, end, step, skew, default, unit, choice items, and the
    EngineParameters field the value fills (noField: read from the raw values by the processor).
    A choice's range is its item indices; a toggle's is 0..1. Kinds:
      percent  a float shown as "94 %"
      number   a float shown with its unit
      choice   an item index
      toggle   a switch, on above 0.5
      integer  a whole number */
#define KORVEL_PARAMETER_TABLE(ROW) \
    ROW (colour,            "Color",                 percent, 0, 1,        0.001f, 1,    0.94f,  "",   noItems,       engineField (colour)) \
    ROW (spectral,          "Prism",                 percent, 0, 1,        0.001f, 1,    0.30f,  "",   noItems,       engineField (spectral)) \
    ROW (decay,             "Decay",                 percent, 0, 1,        0.001f, 1,    0.55f,  "",   noItems,       engineField (decay)) \
    ROW (material,          "Material",              choice,  0, 3,        1,      1,    0,      "",   materialItems, engineField (material)) \
    ROW (motion,            "Motion",                percent, 0, 1,        0.001f, 1,    0.18f,  "",   noItems,       engineField (motion)) \
    ROW (rate,              "Motion Rate",           number,  0.03f, 8.0f, 0.001f, 0.4f, 0.35f,  "Hz", noItems,       engineField (rate)) \
    ROW (width,             "Width",                 percent, 0, 1,        0.001f, 1,    0.65f,  "",   noItems,       engineField (width)) \
    ROW (mix,               "Mix",                   percent, 0, 1,        0.001f, 1,    0.90f,  "",   noItems,       engineField (mix)) \
    ROW (lowcut,            "Low Protect",           number,  40, 500,     1,      0.5f, 100,    "Hz", noItems,       engineField (lowcut)) \
    ROW (transient,         "Attack Protect",        percent, 0, 1,        0.001f, 1,    0.22f,  "",   noItems,       engineField (transient)) \
    ROW (output,            "Output",                number,  -24, 6,      0.1f,   1,    -3.0f,  "dB", noItems,       engineField (output)) \
    ROW (root,              "Root",                  choice,  0, 11,       1,      1,    0,      "",   rootItems,     engineField (root)) \
    ROW (scale,             "Harmony",               choice,  0, 7,        1,      1,    0,      "",   scaleItems,    engineField (scale)) \
    ROW (midi,              "MIDI Harmony",          toggle,  0, 1,        1,      1,    0,      "",   noItems,       engineField (midi)) \
    ROW (bypass,            "Bypass",                toggle,  0, 1,        1,      1,    0,      "",   noItems,       engineField (bypass)) \
    ROW (morph,             "Quenra / Ruin",         percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       engineField (ruin.morph)) \
    ROW (life,              "Life",                  percent, 0, 1,        0.001f, 1,    0.28f,  "",   noItems,       engineField (ruin.life)) \
    ROW (drive,             "Ruin Drive",            percent, 0, 1,        0.001f, 1,    0.45f,  "",   noItems,       engineField (ruin.drive)) \
    ROW (fracture,          "Fracture",              percent, 0, 1,        0.001f, 1,    0.50f,  "",   noItems,       engineField (ruin.fracture)) \
    ROW (freeze,            "Hold Texture",          toggle,  0, 1,        1,      1,    0,      "",   noItems,       engineField (ruin.freeze)) \
    ROW (sync,              "Tempo Sync",            toggle,  0, 1,        1,      1,    1,      "",   noItems,       engineField (ruin.sync)) \
    ROW (pattern,           "Gesture",               choice,  0, 3,        1,      1,    0,      "",   patternItems,  engineField (ruin.pattern)) \
    ROW (seed,              "Variation Seed",        integer, 0, 65535,    1,      1,    17,     "",   noItems,       engineField (ruin.seed)) \
    ROW (layer,             "Sample Color Layer",    percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       engineField (layer)) \
    ROW (sampleRoot,        "Sample Root Note",      integer, 36, 84,      1,      1,    60,     "",   noItems,       engineField (sampleRoot)) \
    ROW (layerTune,         "Layer Transpose",       number,  -12, 12,     0.01f,  1,    0.0f,   "",   noItems,       engineField (layerTune)) \
    ROW (granEnabled,       "Granular Enable",       toggle,  0, 1,        1,      1,    0,      "",   noItems,       engineField (grains.enabled)) \
    ROW (granSource,        "Grain Source",          choice,  0, 1,        1,      1,    0,      "",   sourceItems,   engineField (grains.source)) \
    ROW (granMix,           "Grain Mix",             percent, 0, 1,        0.001f, 1,    0.55f,  "",   noItems,       engineField (grains.mix)) \
    ROW (grainSize,         "Grain Size",            number,  10, 400,     0.1f,   0.5f, 110.0f, "",   noItems,       engineField (grains.size)) \
    ROW (grainDensity,      "Grain Density",         number,  2, 90,       0.1f,   0.6f, 24.0f,  "",   noItems,       engineField (grains.density)) \
    ROW (grainPosition,     "Grain Position",        percent, 0, 1,        0.001f, 1,    0.70f,  "",   noItems,       engineField (grains.position)) \
    ROW (grainSpray,        "Grain Spray",           percent, 0, 1,        0.001f, 1,    0.35f,  "",   noItems,       engineField (grains.spray)) \
    ROW (grainPitch,        "Grain Pitch",           number,  -24, 24,     0.01f,  1,    0.0f,   "",   noItems,       engineField (grains.pitch)) \
    ROW (grainSpread,       "Grain Spread",          percent, 0, 1,        0.001f, 1,    0.75f,  "",   noItems,       engineField (grains.spread)) \
    ROW (grainReverse,      "Grain Reverse",         percent, 0, 1,        0.001f, 1,    0.15f,  "",   noItems,       engineField (grains.reverse)) \
    ROW (grainScan,         "Grain Scan",            number,  -1, 1,       0.001f, 1,    0.12f,  "",   noItems,       engineField (grains.scan)) \
    ROW (grainFreeze,       "Freeze Grain Buffer",   toggle,  0, 1,        1,      1,    0,      "",   noItems,       engineField (grains.freeze)) \
    ROW (grainGate,         "Grain Trigger",         choice,  0, 2,        1,      1,    0,      "",   gateItems,     engineField (grains.gate)) \
    ROW (grainWindow,       "Grain Window",          choice,  0, 2,        1,      1,    0,      "",   windowItems,   engineField (grains.window)) \
    ROW (layerPosition,     "Color Layer Position",  percent, 0, 1,        0.001f, 1,    0.15f,  "",   noItems,       engineField (layerPosition)) \
    ROW (layerMode,         "Sample Color Mode",     choice,  0, 1,        1,      1,    0,      "",   layerModeItems, engineField (layerMode)) \
    ROW (gesturePlay,       "Gesture Playback",      toggle,  0, 1,        1,      1,    1,      "",   noItems,       noField) \
    ROW (gestureBars,       "Gesture Record Length", choice,  0, 3,        1,      1,    2,      "",   barsItems,     noField) \
    ROW (colorEcho,         "Color Echo",            percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       engineField (colorEcho)) \
    ROW (echoStyle,         "Color Echo Style",      choice,  0, 2,        1,      1,    0,      "",   echoItems,     engineField (echoStyle)) \
    ROW (spaceMode,         "Super Soundscape",      toggle,  0, 1,        1,      1,    0,      "",   noItems,       engineField (space.on)) \
    ROW (spaceRoom,         "Space Reverb",          choice,  0, 5,        1,      1,    1,      "",   roomItems,     engineField (space.room)) \
    ROW (spacePattern,      "Space Delay",           choice,  0, 5,        1,      1,    1,      "",   delayItems,    engineField (space.pattern)) \
    ROW (spaceWash,         "Space Reverb Mix",      percent, 0, 1,        0.001f, 1,    0.55f,  "",   noItems,       engineField (space.wash)) \
    ROW (spaceEcho,         "Space Delay Mix",       percent, 0, 1,        0.001f, 1,    0.35f,  "",   noItems,       engineField (space.echo)) \
    ROW (spaceTime,         "Space Delay Time",      number,  35, 1250,    1,      0.55f, 360.0f, "ms", noItems,      engineField (space.timeMs)) \
    ROW (spaceFeedback,     "Space Feedback",        percent, 0, 0.82f,    0.001f, 1,    0.43f,  "",   noItems,       engineField (space.feedback)) \
    ROW (colorWave,         "Color Wavetable",       choice,  0, 5,        1,      1,    0,      "",   waveItems,     noField) \
    ROW (colorWavePosition, "Color Wave Position",   percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       engineField (colorWavePosition)) \
    ROW (chopEnabled,       "Zoruridav Enable",      toggle,  0, 1,        1,      1,    0,      "",   noItems,       noField) \
    ROW (chopSub,           "Zoruridav Sub Lock",    toggle,  0, 1,        1,      1,    0,      "",   noItems,       noField) \
    ROW (chopEdge,          "Zoruridav Edge",        number,  1, 24,       0.1f,   0.55f, 3.0f,  "ms", noItems,       noField) \
    ROW (chopSwing,         "Zoruridav Swing",       percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       noField) \
    ROW (chopGhost,         "Zoruridav Ghost Level", percent, 0, 1,        0.001f, 1,    0.68f,  "",   noItems,       noField) \
    ROW (cutPunch,          "Punch Depth",           percent, 0, 1,        0.001f, 1,    0.85f,  "",   noItems,       noField) \
    ROW (cutGlass,          "Glass Depth",           percent, 0, 1,        0.001f, 1,    0.85f,  "",   noItems,       noField) \
    ROW (cutTear,           "Tear Depth",            percent, 0, 1,        0.001f, 1,    0.85f,  "",   noItems,       noField) \
    ROW (cutGlassWave,      "Glass Wavetable",       choice,  0, 5,        1,      1,    4,      "",   waveItems,     noField) \
    ROW (spaceBed,          "Ambience Level",        percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       noField) \
    ROW (spaceDuck,         "Ambience Duck",         percent, 0, 1,        0.001f, 1,    0.45f,  "",   noItems,       noField) \
    ROW (spaceTone,         "Ambience Tone",         percent, 0, 1,        0.001f, 1,    0.65f,  "",   noItems,       noField) \
    ROW (spaceStart,        "Ambience Start",        percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       noField) \
    ROW (spaceSend,         "Ambience Space Send",   percent, 0, 1,        0.001f, 1,    0.25f,  "",   noItems,       noField) \
    ROW (performance,       "Performance Macro",     percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       noField) \
    ROW (performanceScan,   "Macro to Color Scan",   number,  -1, 1,       0.01f,  1,    0.72f,  "",   noItems,       noField) \
    ROW (performanceGlass,  "Macro to Cut Glass",    number,  -1, 1,       0.01f,  1,    0.60f,  "",   noItems,       noField) \
    ROW (performanceBed,    "Macro to Ambience",     number,  -1, 1,       0.01f,  1,    -0.70f, "",   noItems,       noField)

/** Fields a second stage hears as well: a row's field, then the field that copies it. The copies
    follow their rows and are not compared on their own. */
#define KORVEL_PARAMETER_SHARED(SHARE) \
    SHARE (engineField (rate), engineField (ruin.rate)) \
    SHARE (engineField (ruin.seed), engineField (grains.seed))

/** The field column's two forms: a row's EngineParameters field (an accessor the generated code
    calls with the record), or none. */
#define engineField(path) [] (auto& record) noexcept -> auto& { return record.path; }
#define noField nullptr
