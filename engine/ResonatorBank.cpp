/*
 * Runs the tuned partials of both channels. tune turns a frequency table into coefficient targets.
 * process runs one sample of one channel: it glides each live value toward its target, sums every
 * partial's clamped two-pole ring into ringSum, and sums its envelope-scaled phasor or wavetable
 * read into oscSum. The envelope follows a band-pass near the partial's frequency. tune and clear
 * arm a per-channel glide flag that process drops once every glide of that channel has landed;
 * snapToTargets jumps the values to their targets instead.
 */
#include "ResonatorBank.h"
#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.283185307179586f;

// A one-pole glide in float stalls once its step drops below the value's resolution, which for
// pole coefficients near 2 leaves a low partial several hertz off pitch: land on the target then.
inline float glide (float value, float target, float g) noexcept
{
    // Example: with g = 0.002 and a gap of 1e-6 near 1.9, the step of 2e-9 is below the float
    // spacing there (about 1.2e-7). So next equals value and the target is taken at once.
    const float next = value + (target - value) * g;
    return next == value ? target : next;
}
} // namespace

float ResonatorBank::materialDecay (int material) noexcept
{
    static constexpr float table[] = { 1.0f, 0.32f, 0.7f, 0.18f };
    return table[std::clamp (material, 0, 3)];
}

void ResonatorBank::clear() noexcept
{
    for (auto& channel : partials)
        channel.fill (Partial {});
    channelGliding.fill (true);
}

void ResonatorBank::tune (const float* frequencies, float norm, int material, float decay, double sampleRate) noexcept
{
    channelGliding.fill (true);
    const float rate = (float) sampleRate;
    const float decayMul = materialDecay (material);
    constexpr float waveK = 1024.0f / 1.76f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Channel 0 detunes down and channel 1 up by (k % 3) steps of 0.065%. Partial 2 at 1000 Hz
        // sits at 998.7 Hz left and 1001.3 Hz right, while every third partial matches in both
        // channels.
        const float side = ch == 0 ? -1.0f : 1.0f;

        for (int k = 0; k < numPartials; ++k)
        {
            auto& p = partials[(size_t) ch][(size_t) k];
            float f = frequencies[k];

            // Only the input and level targets are zeroed and the old pole targets stay, so the
            // ring dies away until process finds the partial quiet and resets it.
            if (f <= 0.0f)
            {
                p.inputGainTarget = 0.0f;
                p.levelTarget = 0.0f;
                continue;
            }

            if (material == 2)
            {
                // The stretch grows with (k % 5) squared: partial 4 is raised by a factor of
                // 1.0288, partial 5 not at all.
                const float j = (float) (k % 5);
                f *= 1.0f + 0.0018f * j * j;
            }

            const float detuned = f * (1.0f + (float) (k % 3) * side * 0.00065f);
            // Ring time in seconds, shortened by the fourth root of frequency over 260 Hz: decay
            // 0.5 with material 0 at a detuned 4160 Hz gives 1.48 / 2 = 0.74 s.
            const float tau = (decay * 2.8f + 0.08f) * decayMul / std::pow (detuned / 260.0f, 0.25f);
            // After tau·rate samples, r raised to that power is e^-6.907755, about 0.001, so the
            // ring loses 60 dB over tau.
            const float r = std::exp (-6.907755f / (tau * rate));

            // Clamped so the pole angle stays below π: at 48 kHz, every partial above 21120 Hz
            // rings at 21120 Hz.
            p.a1Target = 2.0f * r * std::cos (twoPi * std::min (detuned, 0.44f * rate) / rate);
            p.a2Target = -r * r;
            p.inputGainTarget = (1.0f - r) * 2.5f * norm;

            const float w = twoPi * std::min (detuned, 0.42f * rate) / rate;
            const float alpha = std::sin (w) / 4.8f;
            const float q = 1.0f / (1.0f + alpha);
            p.b0Target = alpha * q;
            p.a1BandTarget = -2.0f * std::cos (w) * q;
            p.a2BandTarget = (1.0f - alpha) * q;
            p.sinStepTarget = std::sin (w);
            p.cosStepTarget = std::cos (w);
            p.phaseIncrementTarget = w / twoPi;

            // Example: an increment of 0.01 gives 0.01 · 581.8 = 5.82, whose log2 is 2.54, so
            // level 3. Increments at or below 1/581.8 give level 0.
            const float octaves = std::ceil (std::log2 (std::max (p.phaseIncrementTarget * waveK, 1.0f)));
            p.waveLevel = std::clamp ((std::int32_t) octaves, 0, 8);
            p.levelTarget = 2.4f * norm;
        }
    }
}

void ResonatorBank::snapToTargets() noexcept
{
    for (auto& channel : partials)
        for (auto& p : channel)
        {
            p.a1 = p.a1Target;
            p.a2 = p.a2Target;
            p.inputGain = p.inputGainTarget;
            p.level = p.levelTarget;
            p.b0 = p.b0Target;
            p.a1Band = p.a1BandTarget;
            p.a2Band = p.a2BandTarget;
            p.sinStep = p.sinStepTarget;
            p.cosStep = p.cosStepTarget;
        }
}

ResonatorBank::Output ResonatorBank::process (int channel, float exc, const Context& c) noexcept
{
    Output out;
    const float g = c.tuneGlide;
    const float pg = c.phaseGlide;

    // Once every glide of a channel has landed, the glides are skipped until the next retune.
    const bool gliding = channelGliding[(size_t) channel];
    bool stillGliding = false;

    for (auto& p : partials[(size_t) channel])
    {
        // A silent partial is skipped and adds nothing to either sum or to stillGliding. On the
        // first such sample it becomes a default Partial, so a later retune starts its filters,
        // envelope and phasor afresh.
        if (p.levelTarget == 0.0f && p.level < 1.0e-5f && std::abs (p.y1) + std::abs (p.y2) < 1.0e-5f)
        {
            if (p.level != 0.0f)
                p = Partial {};
            continue;
        }

        if (gliding)
        {
            p.level = glide (p.level, p.levelTarget, g);
            p.a1 = glide (p.a1, p.a1Target, g);
            p.a2 = glide (p.a2, p.a2Target, g);
            p.inputGain = glide (p.inputGain, p.inputGainTarget, g);
            p.b0 = glide (p.b0, p.b0Target, g);
            p.a1Band = glide (p.a1Band, p.a1BandTarget, g);
            p.a2Band = glide (p.a2Band, p.a2BandTarget, g);
            p.sinStep = glide (p.sinStep, p.sinStepTarget, pg);
            p.cosStep = glide (p.cosStep, p.cosStepTarget, pg);
            stillGliding = stillGliding || p.level != p.levelTarget || p.a1 != p.a1Target || p.a2 != p.a2Target
                        || p.inputGain != p.inputGainTarget || p.b0 != p.b0Target || p.a1Band != p.a1BandTarget
                        || p.a2Band != p.a2BandTarget || p.sinStep != p.sinStepTarget || p.cosStep != p.cosStepTarget;
        }

        float ring = p.inputGain * exc + p.a1 * p.y1 + p.a2 * p.y2;
        // A non-finite ring restarts from zero instead of staying in y1 and y2.
        ring = std::isfinite (ring) ? std::clamp (ring, -8.0f, 8.0f) : 0.0f;
        out.ringSum += ring;
        p.y2 = p.y1;
        p.y1 = ring;

        const float v = std::clamp (p.b0 * exc + p.s1, -4.0f, 4.0f);
        p.s1 = p.s2 - p.a1Band * v;
        p.s2 = -p.b0 * exc - p.a2Band * v;

        const float magnitude = std::abs (v);
        const float ce = magnitude > p.envelope ? c.attack : c.release;
        p.envelope = (1.0f - ce) * magnitude + ce * p.envelope;

        const float nx = p.cosStep * p.x + p.sinStep * p.y;
        const float ny = p.cosStep * p.y - p.sinStep * p.x;
        p.x = nx;
        p.y = ny;

        if (c.renormalise)
        {
            const float m = p.x * p.x + p.y * p.y;
            if (m < 1.0e-12f || ! std::isfinite (m))
            {
                // A collapsed phasor would stay silent for as long as the partial is tuned.
                p.x = 0.0f;
                p.y = 1.0f;
            }
            else
            {
                const float inv = 1.0f / std::sqrt (m);
                p.x *= inv;
                p.y *= inv;
            }
        }

        float w = p.x;
        if (c.hasTable)
        {
            if (! c.wavePhasesValid)
            {
                // While phases are not valid, the table phase is taken from the phasor's angle (x
                // = 1, y = 0 gives 0.25) and the increment jumps to its target.
                float phase = std::atan2 (p.x, p.y) / twoPi;
                if (phase < 0.0f)
                    phase += 1.0f;
                p.wavePhase = phase;
                p.phaseIncrement = p.phaseIncrementTarget;
            }
            else
            {
                p.phaseIncrement = glide (p.phaseIncrement, p.phaseIncrementTarget, pg);
                p.wavePhase += p.phaseIncrement;
                // One subtraction is enough to wrap, since the increment and its target both come
                // from angles clamped below 0.42 cycles per sample.
                if (p.wavePhase >= 1.0f)
                    p.wavePhase -= 1.0f;
            }
            w = c.newPair.read (p.waveLevel, p.wavePhase, p.x);
            if (c.fade < 1.0f)
            {
                const float old = c.oldPair.read (p.waveLevel, p.wavePhase, p.x);
                w = old + (w - old) * c.fade;
            }
        }

        out.oscSum += w * p.envelope * p.level;
    }

    if (gliding && ! stillGliding)
        channelGliding[(size_t) channel] = false;

    return out;
}
