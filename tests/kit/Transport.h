#pragma once

#include "kit/Timebase.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>

namespace testkit
{
/** A host transport at 120 BPM in 4/4 over the 48 kHz sample clock, from position 0. Whoever
    processes a block moves it on by that block (advance, or `position` directly); tests may stop
    and start it. */
class Transport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    void advance (int samples) noexcept { position += samples; }

    std::int64_t position = 0;
    bool playing = true;
};
} // namespace testkit
