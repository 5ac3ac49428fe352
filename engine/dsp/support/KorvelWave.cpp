/*
 * Builds an anti-aliased frame from one caller cycle. It clamps the samples in place and keeps
 * them as the raw cycle. One forward FFT of that cycle feeds nine inverse transforms, each cutting
 * the spectrum above a lower harmonic. Each result is limited to peak 1 and gets a wrap sample.
 */
#include "dsp/support/KorvelWave.h"

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace korvelWave
{
static_assert (std::is_trivially_destructible<Wave>::value, "frames are plain records");

std::shared_ptr<Wave> makeWave (float* samples)
{
    auto wave = std::make_shared<Wave>();

    for (int i = 0; i < cycleSize; ++i)
    {
        float v = samples[i];
        if (! std::isfinite (v))
            v = 0.0f;
        else if (v < -1.0f)
            v = -1.0f;
        else if (v > 1.0f)
            v = 1.0f;
        samples[i] = v;
        wave->cycle[i] = v;
    }

    // Order 10 means 1024 points, exactly one cycle; the buffers hold 2 * cycleSize floats because
    // the real-only transforms work in place on interleaved bins.
    const juce::dsp::FFT fft (10);
    std::vector<float> spectrum ((size_t) (2 * cycleSize), 0.0f);
    std::vector<float> work ((size_t) (2 * cycleSize), 0.0f);

    std::copy (wave->cycle, wave->cycle + cycleSize, spectrum.begin());
    fft.performRealOnlyForwardTransform (spectrum.data());

    for (int level = 0; level < numLevels; ++level)
    {
        const int keep = harmonicsAtLevel (level);

        // Bins are interleaved (re, im); the inverse rebuilds the negative half from bins 1 .. 512.
        std::copy (spectrum.begin(), spectrum.end(), work.begin());
        work[0] = 0.0f;
        work[1] = 0.0f;
        // Clears every float after bin keep: level 0 keeps indices 0 .. 513 (bins up to 256),
        // level 8 keeps only bins 0 and 1, a pure fundamental.
        std::fill (work.begin() + 2 * (keep + 1), work.end(), 0.0f);
        fft.performRealOnlyInverseTransform (work.data());

        // Starting at 1 means a level is only ever divided when it overshoots, never scaled up.
        float peak = 1.0f;
        for (int i = 0; i < cycleSize; ++i)
            peak = std::max (peak, std::abs (work[(size_t) i]));

        auto* out = wave->levels[level];
        for (int i = 0; i < cycleSize; ++i)
            out[i] = work[(size_t) i] / peak;
        out[cycleSize] = out[0];
    }

    return wave;
}
} // namespace korvelWave
