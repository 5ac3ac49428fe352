/*
 * Defines the parameter list as an X-macro: each user defines its own ROW (or SHARE) macro that
 * picks the columns it needs, expands the table once, and undefines it, so row order becomes the
 * enum value of each id. The kind column is pasted after Kind::, and the items column names
 * constants such as noItems or materialItems, so both must be visible wherever a row macro
 * expands. KORVEL_FIELD turns a field path into a generic lambda whose auto& parameter binds to a
 * const or non-const record. The same accessor therefore serves loading, where it returns a
 * writable reference, and the bitwise comparison, where it returns a const one.
 * KORVEL_PARAMETER_SHARED lists source and copy accessors in pairs; copyShared applies them after
 * every field is loaded, both in readSnapshot and in the EngineParameters constructor.
 */
#pragma once

/** The 73 host parameters, one row each, in their fixed index order: the order of the layout, of
    the raw-value table, of the Mutate undo arrays and of the state loader's legacy defaults. The
    enum, the ids, the layout, the engine snapshot, its defaults and its comparison, and the values
    every program load starts from all come from these rows, so a parameter is added here and
    nowhere else but in the code that uses it.

    Columns: id, name, kind, start, end, step, skew, default, unit, choice items, and the
    EngineParameters field the value fills (KORVEL_NO_FIELD: the processor reads the raw value).
    A choice's range is its item indices; a toggle's is 0..1. Kinds:
      percent  a float shown as "94 %"
      number   a float shown with its unit
      choice   an item index
      toggle   a switch, on above 0.5
      integer  a whole number */
#define KORVEL_PARAMETER_TABLE(ROW) \
    ROW (colour,            "Color",                 percent, 0, 1,        0.001f, 1,    0.94f,  "",   noItems,       KORVEL_FIELD (colour)) \
    ROW (spectral,          "Prism",                 percent, 0, 1,        0.001f, 1,    0.30f,  "",   noItems,       KORVEL_FIELD (spectral)) \
    ROW (decay,             "Decay",                 percent, 0, 1,        0.001f, 1,    0.55f,  "",   noItems,       KORVEL_FIELD (decay)) \
    ROW (material,          "Material",              choice,  0, 3,        1,      1,    0,      "",   materialItems, KORVEL_FIELD (material)) \
    ROW (motion,            "Motion",                percent, 0, 1,        0.001f, 1,    0.18f,  "",   noItems,       KORVEL_FIELD (motion)) \
    ROW (rate,              "Motion Rate",           number,  0.03f, 8.0f, 0.001f, 0.4f, 0.35f,  "Hz", noItems,       KORVEL_FIELD (rate)) \
    ROW (width,             "Width",                 percent, 0, 1,        0.001f, 1,    0.65f,  "",   noItems,       KORVEL_FIELD (width)) \
    ROW (mix,               "Mix",                   percent, 0, 1,        0.001f, 1,    0.90f,  "",   noItems,       KORVEL_FIELD (mix)) \
    ROW (lowcut,            "Low Protect",           number,  40, 500,     1,      0.5f, 100,    "Hz", noItems,       KORVEL_FIELD (lowcut)) \
    ROW (transient,         "Attack Protect",        percent, 0, 1,        0.001f, 1,    0.22f,  "",   noItems,       KORVEL_FIELD (transient)) \
    ROW (output,            "Output",                number,  -24, 6,      0.1f,   1,    -3.0f,  "dB", noItems,       KORVEL_FIELD (output)) \
    ROW (root,              "Root",                  choice,  0, 11,       1,      1,    0,      "",   rootItems,     KORVEL_FIELD (root)) \
    ROW (scale,             "Harmony",               choice,  0, 7,        1,      1,    0,      "",   scaleItems,    KORVEL_FIELD (scale)) \
    ROW (midi,              "MIDI Harmony",          toggle,  0, 1,        1,      1,    0,      "",   noItems,       KORVEL_FIELD (midi)) \
    ROW (bypass,            "Bypass",                toggle,  0, 1,        1,      1,    0,      "",   noItems,       KORVEL_FIELD (bypass)) \
    ROW (morph,             "Quenra / Ruin",         percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       KORVEL_FIELD (ruin.morph)) \
    ROW (life,              "Life",                  percent, 0, 1,        0.001f, 1,    0.28f,  "",   noItems,       KORVEL_FIELD (ruin.life)) \
    ROW (drive,             "Ruin Drive",            percent, 0, 1,        0.001f, 1,    0.45f,  "",   noItems,       KORVEL_FIELD (ruin.drive)) \
    ROW (fracture,          "Fracture",              percent, 0, 1,        0.001f, 1,    0.50f,  "",   noItems,       KORVEL_FIELD (ruin.fracture)) \
    ROW (freeze,            "Hold Texture",          toggle,  0, 1,        1,      1,    0,      "",   noItems,       KORVEL_FIELD (ruin.freeze)) \
    ROW (sync,              "Tempo Sync",            toggle,  0, 1,        1,      1,    1,      "",   noItems,       KORVEL_FIELD (ruin.sync)) \
    ROW (pattern,           "Gesture",               choice,  0, 3,        1,      1,    0,      "",   patternItems,  KORVEL_FIELD (ruin.pattern)) \
    ROW (seed,              "Variation Seed",        integer, 0, 65535,    1,      1,    17,     "",   noItems,       KORVEL_FIELD (ruin.seed)) \
    ROW (layer,             "Sample Color Layer",    percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       KORVEL_FIELD (layer)) \
    ROW (sampleRoot,        "Sample Root Note",      integer, 36, 84,      1,      1,    60,     "",   noItems,       KORVEL_FIELD (sampleRoot)) \
    ROW (layerTune,         "Layer Transpose",       number,  -12, 12,     0.01f,  1,    0.0f,   "",   noItems,       KORVEL_FIELD (layerTune)) \
    ROW (granEnabled,       "Granular Enable",       toggle,  0, 1,        1,      1,    0,      "",   noItems,       KORVEL_FIELD (grains.enabled)) \
    ROW (granSource,        "Grain Source",          choice,  0, 1,        1,      1,    0,      "",   sourceItems,   KORVEL_FIELD (grains.source)) \
    ROW (granMix,           "Grain Mix",             percent, 0, 1,        0.001f, 1,    0.55f,  "",   noItems,       KORVEL_FIELD (grains.mix)) \
    ROW (grainSize,         "Grain Size",            number,  10, 400,     0.1f,   0.5f, 110.0f, "",   noItems,       KORVEL_FIELD (grains.size)) \
    ROW (grainDensity,      "Grain Density",         number,  2, 90,       0.1f,   0.6f, 24.0f,  "",   noItems,       KORVEL_FIELD (grains.density)) \
    ROW (grainPosition,     "Grain Position",        percent, 0, 1,        0.001f, 1,    0.70f,  "",   noItems,       KORVEL_FIELD (grains.position)) \
    ROW (grainSpray,        "Grain Spray",           percent, 0, 1,        0.001f, 1,    0.35f,  "",   noItems,       KORVEL_FIELD (grains.spray)) \
    ROW (grainPitch,        "Grain Pitch",           number,  -24, 24,     0.01f,  1,    0.0f,   "",   noItems,       KORVEL_FIELD (grains.pitch)) \
    ROW (grainSpread,       "Grain Spread",          percent, 0, 1,        0.001f, 1,    0.75f,  "",   noItems,       KORVEL_FIELD (grains.spread)) \
    ROW (grainReverse,      "Grain Reverse",         percent, 0, 1,        0.001f, 1,    0.15f,  "",   noItems,       KORVEL_FIELD (grains.reverse)) \
    ROW (grainScan,         "Grain Scan",            number,  -1, 1,       0.001f, 1,    0.12f,  "",   noItems,       KORVEL_FIELD (grains.scan)) \
    ROW (grainFreeze,       "Freeze Grain Buffer",   toggle,  0, 1,        1,      1,    0,      "",   noItems,       KORVEL_FIELD (grains.freeze)) \
    ROW (grainGate,         "Grain Trigger",         choice,  0, 2,        1,      1,    0,      "",   gateItems,     KORVEL_FIELD (grains.gate)) \
    ROW (grainWindow,       "Grain Window",          choice,  0, 2,        1,      1,    0,      "",   windowItems,   KORVEL_FIELD (grains.window)) \
    ROW (layerPosition,     "Color Layer Position",  percent, 0, 1,        0.001f, 1,    0.15f,  "",   noItems,       KORVEL_FIELD (layerPosition)) \
    ROW (layerMode,         "Sample Color Mode",     choice,  0, 1,        1,      1,    0,      "",   layerModeItems, KORVEL_FIELD (layerMode)) \
    ROW (gesturePlay,       "Gesture Playback",      toggle,  0, 1,        1,      1,    1,      "",   noItems,       KORVEL_NO_FIELD) \
    ROW (gestureBars,       "Gesture Record Length", choice,  0, 3,        1,      1,    2,      "",   barsItems,     KORVEL_NO_FIELD) \
    ROW (colorEcho,         "Color Echo",            percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       KORVEL_FIELD (colorEcho)) \
    ROW (echoStyle,         "Color Echo Style",      choice,  0, 2,        1,      1,    0,      "",   echoItems,     KORVEL_FIELD (echoStyle)) \
    ROW (spaceMode,         "Super Soundscape",      toggle,  0, 1,        1,      1,    0,      "",   noItems,       KORVEL_FIELD (space.on)) \
    ROW (spaceRoom,         "Space Reverb",          choice,  0, 5,        1,      1,    1,      "",   roomItems,     KORVEL_FIELD (space.room)) \
    ROW (spacePattern,      "Space Delay",           choice,  0, 5,        1,      1,    1,      "",   delayItems,    KORVEL_FIELD (space.pattern)) \
    ROW (spaceWash,         "Space Reverb Mix",      percent, 0, 1,        0.001f, 1,    0.55f,  "",   noItems,       KORVEL_FIELD (space.wash)) \
    ROW (spaceEcho,         "Space Delay Mix",       percent, 0, 1,        0.001f, 1,    0.35f,  "",   noItems,       KORVEL_FIELD (space.echo)) \
    ROW (spaceTime,         "Space Delay Time",      number,  35, 1250,    1,      0.55f, 360.0f, "ms", noItems,      KORVEL_FIELD (space.timeMs)) \
    ROW (spaceFeedback,     "Space Feedback",        percent, 0, 0.82f,    0.001f, 1,    0.43f,  "",   noItems,       KORVEL_FIELD (space.feedback)) \
    ROW (colorWave,         "Color Wavetable",       choice,  0, 5,        1,      1,    0,      "",   waveItems,     KORVEL_NO_FIELD) \
    ROW (colorWavePosition, "Color Wave Position",   percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       KORVEL_FIELD (colorWavePosition)) \
    ROW (chopEnabled,       "Zoruridav Enable",      toggle,  0, 1,        1,      1,    0,      "",   noItems,       KORVEL_NO_FIELD) \
    ROW (chopSub,           "Zoruridav Sub Lock",    toggle,  0, 1,        1,      1,    0,      "",   noItems,       KORVEL_NO_FIELD) \
    ROW (chopEdge,          "Zoruridav Edge",        number,  1, 24,       0.1f,   0.55f, 3.0f,  "ms", noItems,       KORVEL_NO_FIELD) \
    ROW (chopSwing,         "Zoruridav Swing",       percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       KORVEL_NO_FIELD) \
    ROW (chopGhost,         "Zoruridav Ghost Level", percent, 0, 1,        0.001f, 1,    0.68f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (cutPunch,          "Punch Depth",           percent, 0, 1,        0.001f, 1,    0.85f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (cutGlass,          "Glass Depth",           percent, 0, 1,        0.001f, 1,    0.85f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (cutTear,           "Tear Depth",            percent, 0, 1,        0.001f, 1,    0.85f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (cutGlassWave,      "Glass Wavetable",       choice,  0, 5,        1,      1,    4,      "",   waveItems,     KORVEL_NO_FIELD) \
    ROW (spaceBed,          "Ambience Level",        percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       KORVEL_NO_FIELD) \
    ROW (spaceDuck,         "Ambience Duck",         percent, 0, 1,        0.001f, 1,    0.45f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (spaceTone,         "Ambience Tone",         percent, 0, 1,        0.001f, 1,    0.65f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (spaceStart,        "Ambience Start",        percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       KORVEL_NO_FIELD) \
    ROW (spaceSend,         "Ambience Space Send",   percent, 0, 1,        0.001f, 1,    0.25f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (performance,       "Performance Macro",     percent, 0, 1,        0.001f, 1,    0.0f,   "",   noItems,       KORVEL_NO_FIELD) \
    ROW (performanceScan,   "Macro to Color Scan",   number,  -1, 1,       0.01f,  1,    0.72f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (performanceGlass,  "Macro to Cut Glass",    number,  -1, 1,       0.01f,  1,    0.60f,  "",   noItems,       KORVEL_NO_FIELD) \
    ROW (performanceBed,    "Macro to Ambience",     number,  -1, 1,       0.01f,  1,    -0.70f, "",   noItems,       KORVEL_NO_FIELD)

/** Fields a second stage hears as well: a row's field, then the field that copies it. The copies
    follow their rows and are not compared on their own. */
#define KORVEL_PARAMETER_SHARED(SHARE) \
    SHARE (KORVEL_FIELD (rate), KORVEL_FIELD (ruin.rate)) \
    SHARE (KORVEL_FIELD (ruin.seed), KORVEL_FIELD (grains.seed))

/** The field column's two forms: a row's EngineParameters field (an accessor the generated code
    calls with the record), or none. */
#define KORVEL_FIELD(path) [] (auto& record) noexcept -> auto& { return record.path; }
/* A row with this marker still gets an enum index, an id, a layout entry and a default, but the
   generated code picks the std::nullptr_t overloads. loadField writes nothing and sameField yields
   true, and fits is never checked for it. For example, a change to gesturePlay alone leaves
   sameSnapshot true, although SnapshotCache still rebuilds the snapshot, since it compares every
   raw value. */
#define KORVEL_NO_FIELD nullptr
