/*
 * Lists the editor states to render and opens whichever side panel a state asks for.
 */
#include "kit/EditorScenes.h"

namespace testkit
{
const std::vector<EditorScene>& editorScenes()
{
    // Built once on first call; the returned reference stays valid for the whole run.
    static const std::vector<EditorScene> scenes {
        { "color", 0, false, false, 0.0f, 0 },
        { "grains", 1, false, false, 0.0f, 0 },
        { "space", 0, true, false, 0.0f, 0 },
        { "chop", 0, false, true, 0.0f, 0 },
        { "ruin", 0, false, false, 1.0f, 0 },
        { "library", 0, false, false, 0.0f, 1 },
        { "wavetable", 0, false, false, 0.0f, 2 },
        { "grains-still", 1, false, false, 0.0f, 0, true, true },
    };
    return scenes;
}

void openPanel (KorvelQuenraEditor& editor, const EditorScene& scene)
{
    // Panel 1 opens the library, 2 the wave editor; any other value leaves both closed.
    if (scene.panel == 1)
        editor.surface.library.open();
    else if (scene.panel == 2)
        editor.surface.waveEditor.open();
}
} // namespace testkit
