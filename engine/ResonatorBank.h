#pragma once

#include "ColorWaveBank.h"
#include <array>
#include <cstddef>
#include <cstdint>

/** Tuned partials, per channel: each partial is a ringing two-pole resonator and, at the same
    frequency, a band-pass envelope follower driving a sine (or colour-wavetable) oscillator. */
class ResonatorBank
{
public:
    static constexpr int numPartials = 128;
    static constexpr int numChannels = 2;

    struct Partial
    {
        float y1 = 0, y2 = 0;
        float a1 = 0, a2 = 0, inputGain = 0;
        float a1Target = 0, a2Target = 0, inputGainTarget = 0;
        float s1 = 0, s2 = 0;
        float envelope = 0;
        float b0 = 0, a1Band = 0, a2Band = 0;
        float b0Target = 0, a1BandTarget = 0, a2BandTarget = 0;
        float x = 0, y = 1;
        float sinStep = 0, cosStep = 1;
        float sinStepTarget = 0, cosStepTarget = 1;
        float level = 0, levelTarget = 0;
        float wavePhase = 0, phaseIncrement = 0, phaseIncrementTarget = 0;
        std::int32_t waveLevel = 0;
    };

    /** Per-sample inputs shared by all partials of one channel. */
    struct Context
    {
        float tuneGlide = 0, phaseGlide = 0, attack = 0, release = 0;
        bool renormalise = false;
        bool hasTable = false;
        bool wavePhasesValid = false;
        float fade = 1.0f;
        ColorWaveBank::FramePair newPair, oldPair;
    };

    struct Output { float ringSum = 0, oscSum = 0; };

    ResonatorBank() noexcept { clear(); }

    /** Every partial silent, phasors at phase 0. */
    void clear() noexcept;

    /** Retunes both channels from a frequency table (0 = no partial). */
    void tune (const float* frequencies, float norm, int material, float decay, double sampleRate) noexcept;

    /** Jumps every partial's glided values to their targets (a reset engine starts in tune). */
    void snapToTargets() noexcept;

    Output process (int channel, float excitation, const Context& context) noexcept;

    const Partial& partial (int channel, int index) const noexcept { return partials[(std::size_t) channel][(std::size_t) index]; }
    Partial& partial (int channel, int index) noexcept { return partials[(std::size_t) channel][(std::size_t) index]; }

    static float materialDecay (int material) noexcept;

private:
    std::array<std::array<Partial, numPartials>, numChannels> partials;
    std::array<bool, numChannels> channelGliding { true, true };
};
