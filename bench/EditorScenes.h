#pragma once

#include "kit/TestSignal.h"
#include "kit/Transport.h"
#include "KorvelQuenraEditor.h"
#include "KorvelQuenraProcessor.h"

#include <memory>
#include <vector>

/** The editor's pages and views over a processor that plays the benchmark signal, shared by the
    editor benchmark and the screenshot tool. */
namespace bench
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

/** A processor with a generated colour sample and the granular engine on that sample at full
    density, prepared at 48 kHz and running the test signal under a 120 BPM transport. */
class PlayingProcessor
{
public:
    PlayingProcessor();
    ~PlayingProcessor();

    /** Sets the processor's view flags for a scene; call before the editor opens, so it opens on it. */
    void enter (const EditorScene& scene);

    /** Runs `samples` of the signal through the processor in blocks of 512. */
    void play (int samples);

    KorvelQuenraProcessor& processor() noexcept { return *proc; }

private:
    testkit::TestSignal signal { 8.0 };
    testkit::Transport transport;
    std::unique_ptr<KorvelQuenraProcessor> proc;
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    bool silent = false;
};

/** Opens the scene's panel, if it has one, over an open editor. */
void openPanel (KorvelQuenraEditor& editor, const EditorScene& scene);
} // namespace bench
