#pragma once

#include "kit/EditorScenes.h"
#include "kit/TestSignal.h"
#include "kit/Transport.h"
#include "KorvelQuenraProcessor.h"

#include <memory>

namespace testkit
{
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
    TestSignal signal { 8.0 };
    Transport transport;
    std::unique_ptr<KorvelQuenraProcessor> proc;
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    bool silent = false;
};
} // namespace testkit
