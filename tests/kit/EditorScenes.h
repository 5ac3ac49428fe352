#pragma once

#include "KorvelQuenraEditor.h"

#include <vector>

/** The editor's pages and views, shared by the editor benchmark and the screenshot tool. */
namespace testkit
{
struct EditorScene
{
    const char* name;
    int page = 0;            // 0 COLOR, 1 GRAINS
    bool space = false;
    bool chop = false;
    float morph = 0.0f;      // 1: the Ruin side
    int panel = 0;           // 0 none, 1 preset library, 2 wavetable editor
    bool silent = false;     // silence instead of the test signal
    bool liveGrains = false; // the grain section on the live input instead of the sample
};

/** COLOR, GRAINS, SPACE, CHOP, the Ruin side, the preset library open, the wavetable editor open,
    and GRAINS on the live input with silence coming in (nothing moves). */
const std::vector<EditorScene>& editorScenes();

/** Opens the scene's panel, if it has one, over an open editor. */
void openPanel (KorvelQuenraEditor& editor, const EditorScene& scene);
} // namespace testkit
