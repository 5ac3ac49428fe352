/*
 * Rebuilds the pitch material the engine's voices share. When the midi parameter is on and a note
 * is held (pressed or sustained), it comes from the held notes; otherwise it comes from the chosen
 * scale row transposed by the root. The result goes out as a pitch-class mask for every harmony
 * voice, four ratios for the colour echo, chords for the layer and granular players, and
 * frequencies with a level norm for the resonators.
 */
#include "SoundEngine.h"
#include <cmath>

namespace
{
// count says how many leading entries of intervals are used; the entries after them stay zero.
struct ScaleRow { int count; int intervals[12]; };

constexpr ScaleRow scales[8] = {
    { 7, { 0, 2, 3, 5, 7, 8, 10 } },
    { 7, { 0, 2, 4, 5, 7, 9, 11 } },
    { 5, { 0, 3, 5, 7, 10 } },
    { 7, { 0, 2, 3, 5, 7, 9, 10 } },
    { 4, { 0, 3, 7, 10 } },
    { 4, { 0, 4, 7, 11 } },
    { 3, { 0, 2, 7 } },
    { 12, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
};

float noteFrequency (int note) noexcept
{
    // Equal temperament with note 69 at 440 Hz: note 81 gives 880 and note 57 gives 220.
    return (float) (440.0 * std::pow (2.0, (note - 69) / 12.0));
}
} // namespace

void SoundEngine::updateVoicing() noexcept
{
    voicingDirty = false;

    std::array<int, 128> held {};
    int heldCount = 0;
    for (int n = 0; n < 128; ++n)
        if (noteCount[(size_t) n] > 0 || sustained[(size_t) n])
            held[(size_t) heldCount++] = n;
    heldNotes = heldCount;

    const int root = juce::jlimit (0, 11, (int) parameters.root);
    // With midi on but nothing held, the scale and root still decide the mask.
    const bool midiMode = parameters.midi && heldCount > 0;

    pitchClassMask.fill (false);
    if (! midiMode)
    {
        // Example: scale 2 with root 2 marks pitch classes 2, 5, 7, 9 and 0.
        const auto& row = scales[juce::jlimit (0, 7, (int) parameters.scale)];
        for (int i = 0; i < row.count; ++i)
            pitchClassMask[(size_t) ((row.intervals[i] + root) % 12)] = true;
    }
    else
    {
        for (int i = 0; i < heldCount; ++i)
            pitchClassMask[(size_t) (held[(size_t) i] % 12)] = true;
    }

    {
        bool mask[12];
        for (int k = 0; k < 12; ++k)
            mask[k] = pitchClassMask[(size_t) k];
        for (auto& h : harmony)
            h.setMask (mask);
    }

    // Colour echo voices: the first four allowed pitches above the root, repeating the last.
    int j = 1, last = 0;
    for (auto& ratio : voicing.echoRatios)
    {
        // Example, scale 6: j stops at 2, 7 and 12, then runs past 12, so the ratios come from 2,
        // 7, 12 and 12 semitones. With only the root's pitch class allowed, every ratio is 2.
        while (j <= 12 && ! pitchClassMask[(size_t) ((j + root) % 12)])
            ++j;
        if (j <= 12)
            last = j++;
        ratio = (float) std::pow (2.0, last / 12.0);
    }
    {
        const float ratios[4] = { voicing.echoRatios[0], voicing.echoRatios[1], voicing.echoRatios[2], voicing.echoRatios[3] };
        colorEcho.setVoiceRatios (ratios);
    }

    if (parameters.midi && heldCount > 0)
    {
        voicing.layerChord = held;
        voicing.layerChordCount = heldCount;
    }
    else
    {
        voicing.layerChordCount = 0;
        // Scale mode spans two octaves, 60 to 83, so at most 24 notes are written.
        for (int n = 60; n <= 83 && voicing.layerChordCount < 32; ++n)
            if (pitchClassMask[(size_t) (n % 12)])
                voicing.layerChord[(size_t) voicing.layerChordCount++] = n;
    }

    // Held notes feed the grains even when midi is off; only with none held do the grains follow
    // the layer chord.
    if (heldCount > 0)
    {
        voicing.grainChord = held;
        voicing.grainChordCount = heldCount;
    }
    else
    {
        voicing.grainChord = voicing.layerChord;
        voicing.grainChordCount = voicing.layerChordCount;
    }
    voicing.grainChordEnabled = parameters.grains.gate == 1;
    layerGrains.setChord (voicing.layerChord.data(), voicing.layerChordCount, parameters.sampleRoot, true);
    granular.setChord (voicing.grainChord.data(), voicing.grainChordCount, parameters.sampleRoot, voicing.grainChordEnabled);

    auto& freq = voicing.frequencies;
    freq.fill (0.0f);
    int count = 0;
    if (midiMode)
    {
        for (int i = 0; i < heldCount; ++i)
            freq[(size_t) held[(size_t) i]] = noteFrequency (held[(size_t) i]);
        count = heldCount;
    }
    else
    {
        // Scale notes start at 48 and stop at 32 entries, so the chromatic row ends at 79.
        for (int n = 48; n <= 108 && count < 32; ++n)
            if (pitchClassMask[(size_t) (n % 12)])
                freq[(size_t) count++] = noteFrequency (n);
    }
    voicing.partialCount = count;

    // Keeps the summed resonator level steady: 16 partials give 0.25, and none gives 1.
    const float norm = 1.0f / std::sqrt ((float) juce::jmax (count, 1));
    const int material = juce::jlimit (0, 3, (int) parameters.material);
    resonators.tune (freq.data(), norm, material, parameters.decay, sampleRate);
}
