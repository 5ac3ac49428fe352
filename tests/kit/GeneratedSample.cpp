/*
 * Synthesises a stereo sample at the shared rate and returns it as WAV text through wavText. Five
 * sine partials are summed and divided by five, shaped by a slow swell that runs opposite on the
 * two channels, with a small noise floor seeded by `seed`.
 */
#include "kit/GeneratedSample.h"
#include "kit/AudioFiles.h"
#include "kit/Timebase.h"

#include <cmath>

namespace testkit
{
juce::String generatedSampleText (double seconds, int seed)
{
    const int frames = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (seed);
    // A bright chord with a little noise: gives the imprint kernels and the grains real content.
    const double notes[] = { 220.0, 277.18, 329.63, 440.0, 659.26 };
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        double v = 0.0;
        for (double hz : notes)
            v += std::sin (juce::MathConstants<double>::twoPi * hz * t) / 5.0;
        // The swell cycles at 0.5 Hz between 0 and 1. The right channel uses 1 - 0.5 * swell, so
        // it stays between half and full level while the left falls and rises.
        const float swell = (float) (0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 0.5 * t));
        audio.setSample (0, i, (float) v * swell * 0.7f + 0.05f * (random.nextFloat() - 0.5f));
        audio.setSample (1, i, (float) v * (1.0f - 0.5f * swell) * 0.7f + 0.05f * (random.nextFloat() - 0.5f));
    }
    return wavText (audio, sampleRate);
}
} // namespace testkit
