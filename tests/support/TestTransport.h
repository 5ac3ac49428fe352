#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include <cstdint>

/** A host transport at 120 BPM in 4/4 over a 48 kHz sample clock; tests move `position` on after
    every block and may stop and start it. */
class Transport : public juce::AudioPlayHead
{
public:
    static constexpr double sampleRate = 48000.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double ppq = (double) position / sampleRate * 2.0;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (position);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setIsPlaying (playing);
        return info;
    }

    std::int64_t position = 0;
    bool playing = true;
};
