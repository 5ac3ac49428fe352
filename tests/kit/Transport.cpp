/*
 * Derives the host position from the sample count alone. At 120000 samples that gives 2.5 s, 5
 * quarter notes and a last bar start of 4.
 */
#include "kit/Transport.h"

#include <cmath>

namespace testkit
{
juce::Optional<juce::AudioPlayHead::PositionInfo> Transport::getPosition() const
{
    PositionInfo info;
    const double seconds = (double) position / sampleRate;
    const double ppq = seconds * tempo / 60.0;
    info.setBpm (tempo);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (position);
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
    info.setIsPlaying (playing);
    return info;
}
} // namespace testkit
