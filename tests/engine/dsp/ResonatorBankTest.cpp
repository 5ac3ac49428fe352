/*
 * Checks ResonatorBank, a stereo bank of numPartials partials, against ReferenceBank, the same
 * formulas written one partial at a time. Each partial has a two-pole ring driven by the
 * excitation, a band-pass whose output magnitude feeds an envelope, and a rotating sine/cosine
 * phasor whose value, or a wave table read at its phase, is scaled by envelope and level.
 * Coefficients glide to the targets set by tune. Once a channel has landed, its phasors lock to
 * exact fixed-point phases and are re-seeded from them at each renormalise point. The tests drive
 * both banks with random tunings, events and contexts and compare output sums and per-partial
 * state; they also check the active range, clear and non-finite input, the stereo call against two
 * channel calls, and measured ring times.
 */
#include <gtest/gtest.h>
#include "dsp/ResonatorBank.h"
#include "dsp/support/Numeric.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
/** The bank's formulas one partial at a time, in plain code: what the lane loops must reproduce. */
struct ReferenceBank
{
    using Partial = ResonatorBank::Partial;
    static constexpr int numPartials = ResonatorBank::numPartials;

    std::array<std::array<Partial, numPartials>, 2> partials {};
    // A fresh channel starts out gliding, so it cannot lock before its coefficients have landed.
    std::array<bool, 2> channelGliding { true, true };
    // Once a channel's glides have landed, each phasor is re-seeded at every renormalise point from
    // its exact phase (fixed turns), and wave phases count in fixed turns.
    struct Phase { std::uint32_t theta = 0, delta = 0, wave = 0; };
    // Phases count in fixed turns, where 2^32 is one full turn: theta is the exact phasor phase,
    // delta its step per sample, and wave the table phase.
    std::array<std::array<Phase, numPartials>, 2> phases {};
    // A channel locks at the first renormalise point after its glides end, and stays locked until
    // tune, snapToTargets or clear.
    std::array<bool, 2> locked {};
    std::array<std::uint32_t, 2> sinceRenormalise { 31, 31 };

    // Converts radians to turns times 2^32; going through int64 wraps negative angles, so -π/2
    // becomes 0xC0000000, three quarters of a turn.
    static std::uint32_t fixedTurns (double radians)
    {
        return (std::uint32_t) (std::int64_t) std::llround (radians / (2.0 * M_PI) * 4294967296.0);
    }
    // Keeps the top 24 bits, which a float holds exactly, as a fraction in [0, 1); for example
    // 0x80000000 gives 0.5.
    static float phaseView (std::uint32_t fixed) { return (float) (fixed >> 8) / 16777216.0f; }

    // sin and cos of a fixed phase in float, as the lanes evaluate them (rounding differences in
    // a re-seeded phasor would grow over hundreds of rotations); syncError keeps their distance
    // from the double-precision values.
    double syncError = 0.0;
    // Adding half a quadrant makes the top two bits pick the nearest quadrant. The low 30 bits,
    // re-centred, then give an offset within ±half a quadrant, which is scaled to an angle for the
    // short polynomials. The tables rotate the result by the quadrant; quadrant 1, for example,
    // gives sine = c and cosine = -s.
    static void sinCos (std::uint32_t theta, float& sine, float& cosine)
    {
        const std::uint32_t t = theta + 0x20000000u;
        const std::uint32_t quadrant = t >> 30;
        const float a = (float) ((std::int32_t) (t & 0x3fffffffu) - 0x20000000) * 1.4629180792671596e-9f;
        const float a2 = a * a;
        const float s = a + a * a2 * (-1.6666654611e-1f + a2 * (8.3321608736e-3f + a2 * -1.9515295891e-4f));
        const float c = (1.0f - 0.5f * a2) + a2 * a2 * (4.166664568298827e-2f + a2 * (-1.388731625493765e-3f + a2 * 2.443315711809948e-5f));
        const float sq[] = { s, c, -s, -c }, cq[] = { c, -s, -c, s };
        sine = sq[quadrant];
        cosine = cq[quadrant];
    }
    // These counters show which rare paths ran, for the coverage checks at the end of the first
    // test.
    long resets = 0, reseeds = 0, clampedRings = 0, syncs = 0;

    // The Abs sums set the tolerance closeSum allows for the sums.
    struct Output { float ringSum = 0, oscSum = 0, ringAbs = 0, oscAbs = 0; };

    static float glide (float value, float target, float g)
    {
        // This is a one-pole step toward the target. Once a step no longer changes the float, the
        // value snaps to the target, so glides end after a finite number of samples and exact
        // comparison with the target works.
        const float next = value + (target - value) * g;
        return next == value ? target : next;
    }

    void tune (const float* frequencies, float norm, int material, float decay, double sampleRate)
    {
        // Every retune restarts gliding and unlocks both channels; only targets and waveLevel are
        // written here.
        channelGliding.fill (true);
        locked.fill (false);
        const float rate = (float) sampleRate;
        const float decayMul = ResonatorBank::materialDecay (material);
        constexpr float waveK = 1024.0f / 1.76f;

        for (int ch = 0; ch < 2; ++ch)
        {
            const float side = ch == 0 ? -1.0f : 1.0f;
            for (int k = 0; k < numPartials; ++k)
            {
                auto& p = partials[(size_t) ch][(size_t) k];
                float f = frequencies[k];
                // A switched-off slot gets zero input gain and level targets so it rings out; its
                // other targets keep their old values.
                if (f <= 0.0f)
                {
                    p.inputGainTarget = 0.0f;
                    p.levelTarget = 0.0f;
                    continue;
                }
                if (material == 2)
                {
                    // The stretch grows with (k % 5)²; for example k = 4 scales the frequency by
                    // 1.0288.
                    const float j = (float) (k % 5);
                    f *= 1.0f + 0.0018f * j * j;
                }
                // Stereo detune: left down and right up by 0, 0.065 % or 0.13 % depending on k %
                // 3; slot 0 is never detuned.
                const float detuned = f * (1.0f + (float) (k % 3) * side * 0.00065f);
                // tau falls with the fourth root of frequency; at 4160 Hz, 16 × 260, it halves. r
                // is chosen so the ring drops by a factor of e^-6.907755 (0.001, 60 dB) over tau
                // seconds.
                const float tau = (decay * 2.8f + 0.08f) * decayMul / std::pow (detuned / 260.0f, 0.25f);
                const float r = std::exp (-6.907755f / (tau * rate));
                // The pole angle is clamped at 0.44 × rate, so frequencies of up to 0.6 × rate
                // from randomTuning still give a valid resonator.
                p.a1Target = 2.0f * r * std::cos (numeric::twoPiF * std::min (detuned, 0.44f * rate) / rate);
                p.a2Target = -r * r;
                p.inputGainTarget = (1.0f - r) * 2.5f * norm;
                // The band-pass and the phasor share this angle, clamped at 0.42 × rate.
                const float w = numeric::twoPiF * std::min (detuned, 0.42f * rate) / rate;
                const float alpha = std::sin (w) / 4.8f;
                const float q = 1.0f / (1.0f + alpha);
                // The coefficients are normalised by 1 + alpha; the band-pass has no b1 term, and
                // b2 = -b0 is applied in process.
                p.b0Target = alpha * q;
                p.a1BandTarget = -2.0f * std::cos (w) * q;
                p.a2BandTarget = (1.0f - alpha) * q;
                p.sinStepTarget = std::sin (w);
                p.cosStepTarget = std::cos (w);
                // The wave increment is in cycles per sample.
                p.phaseIncrementTarget = w / numeric::twoPiF;
                const float octaves = std::ceil (std::log2 (std::max (p.phaseIncrementTarget * waveK, 1.0f)));
                // The table level is the number of octaves the increment stands above 1 / waveK,
                // held to 0 .. 8. For example, an increment of 0.01 gives log2 (5.82) = 2.54,
                // which rounds up to level 3.
                p.waveLevel = std::clamp ((std::int32_t) octaves, 0, 8);
                p.levelTarget = 2.4f * norm;
            }
        }
    }

    void snapToTargets()
    {
        // Jumps the coefficients to their targets and unlocks. It leaves phaseIncrement, the
        // phases and channelGliding alone; the next process call finds nothing left to glide and
        // ends the glide there.
        locked.fill (false);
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

    void clear()
    {
        for (auto& channel : partials)
            channel.fill (Partial {});
        for (auto& channel : phases)
            channel.fill (Phase {});
        channelGliding.fill (true);
        locked.fill (false);
        sinceRenormalise.fill (31);
    }

    Output process (int channel, float exc, const ResonatorBank::Context& c)
    {
        Output out;
        const float g = c.tuneGlide, pg = c.phaseGlide;
        const bool gliding = channelGliding[(size_t) channel];
        bool stillGliding = false;
        auto& channelPartials = partials[(size_t) channel];
        auto& channelPhases = phases[(size_t) channel];

        // Activity and glides first: whether the channel still glides decides how it renormalises.
        std::array<bool, numPartials> active {};
        for (int k = 0; k < numPartials; ++k)
        {
            auto& p = channelPartials[(size_t) k];
            // A slot counts as silent when it is switched off and both its level and ring are
            // tiny. It is reset the first time (level still non-zero) and simply skipped after
            // that, so resets counts each switch-off once.
            if (p.levelTarget == 0.0f && p.level < 1.0e-5f && std::abs (p.y1) + std::abs (p.y2) < 1.0e-5f)
            {
                if (p.level != 0.0f)
                {
                    p = Partial {};
                    channelPhases[(size_t) k] = Phase {};
                    ++resets;
                }
                continue;
            }
            active[(size_t) k] = true;

            // Tuning coefficients glide with g, the phasor steps with the phase glide pg.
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
        }
        // Only active partials decide whether the channel has landed.
        if (gliding && ! stillGliding)
            channelGliding[(size_t) channel] = false;

        // Locked channels re-seed at renormalise points, and a landed but unlocked channel locks
        // at its next one. A channel is never both re-seeded and locked in the same sample.
        const bool sync = c.renormalise && locked[(size_t) channel];
        const bool lock = c.renormalise && ! locked[(size_t) channel] && ! channelGliding[(size_t) channel];
        // elapsed counts the samples since the last renormalise point, including this one; with
        // period 32 it is 32 at each sync.
        const std::uint32_t elapsed = sinceRenormalise[(size_t) channel] + 1;
        sinceRenormalise[(size_t) channel] = c.renormalise ? 0 : elapsed;
        locked[(size_t) channel] = locked[(size_t) channel] || lock;

        for (int k = 0; k < numPartials; ++k)
        {
            if (! active[(size_t) k])
                continue;
            auto& p = channelPartials[(size_t) k];
            auto& phase = channelPhases[(size_t) k];

            float ring = p.inputGain * exc + p.a1 * p.y1 + p.a2 * p.y2;
            if (! std::isfinite (ring))
                ++clampedRings;
            // A non-finite ring becomes 0 and a finite one is clamped to ±8 before it enters the
            // feedback state.
            ring = std::isfinite (ring) ? std::clamp (ring, -8.0f, 8.0f) : 0.0f;
            out.ringSum += ring;
            out.ringAbs += std::abs (ring);
            p.y2 = p.y1;
            p.y1 = ring;

            // Transposed direct form II: the output is clamped to ±4 before it updates s1 and s2.
            // b2 = -b0 appears in the s2 update.
            const float v = std::clamp (p.b0 * exc + p.s1, -4.0f, 4.0f);
            p.s1 = p.s2 - p.a1Band * v;
            p.s2 = -p.b0 * exc - p.a2Band * v;

            const float magnitude = std::abs (v);
            // The coefficient weights the old envelope: attack applies while the magnitude rises,
            // release while it falls.
            const float ce = magnitude > p.envelope ? c.attack : c.release;
            p.envelope = (1.0f - ce) * magnitude + ce * p.envelope;

            // Rotates by the step angle, with x the sine and y the cosine of the phase. Float
            // rounding lets the length drift, which the renormalise points correct.
            const float nx = p.cosStep * p.x + p.sinStep * p.y;
            const float ny = p.cosStep * p.y - p.sinStep * p.x;
            p.x = nx;
            p.y = ny;

            if (sync)
            {
                // delta × elapsed wraps modulo 2^32 and advances the exact phase by elapsed steps;
                // the phasor is then overwritten from it.
                phase.theta += elapsed * phase.delta;
                sinCos (phase.theta, p.x, p.y);
                ++syncs;
                const double angle = (double) phase.theta / 4294967296.0 * 2.0 * M_PI;
                syncError = std::max ({ syncError, std::abs (p.x - std::sin (angle)), std::abs (p.y - std::cos (angle)) });
            }
            else if (c.renormalise)
            {
                const float m = p.x * p.x + p.y * p.y;
                // A vanishing or non-finite phasor is re-seeded at phase 0 (x = 0, y = 1) instead
                // of being divided by its length.
                if (m < 1.0e-12f || ! std::isfinite (m))
                {
                    p.x = 0.0f;
                    p.y = 1.0f;
                    ++reseeds;
                }
                else
                {
                    const float inv = 1.0f / std::sqrt (m);
                    p.x *= inv;
                    p.y *= inv;
                }
                if (lock)
                {
                    // Locking takes its phase and step from the just-normalised phasor; atan2
                    // takes x first because x is the sine.
                    phase.theta = fixedTurns (std::atan2 ((double) p.x, (double) p.y));
                    phase.delta = fixedTurns (std::atan2 ((double) p.sinStep, (double) p.cosStep));
                }
            }

            float w = p.x;
            if (c.hasTable)
            {
                // Without valid wave phases, the table phase starts at the phasor's angle and the
                // increment jumps to its target. For example x = 1, y = 0 gives π/2, a quarter
                // turn; negative angles are wrapped into [0, 1).
                if (! c.wavePhasesValid)
                {
                    float start = std::atan2 (p.x, p.y) / numeric::twoPiF;
                    if (start < 0.0f)
                        start += 1.0f;
                    phase.wave = (std::uint32_t) (std::uint64_t) ((double) start * 4294967296.0);
                    p.phaseIncrement = p.phaseIncrementTarget;
                }
                else
                {
                    p.phaseIncrement = glide (p.phaseIncrement, p.phaseIncrementTarget, pg);
                    // The float increment times 2^32 goes through int32 into uint32, and the sum
                    // wraps at one turn.
                    phase.wave += (std::uint32_t) (std::int32_t) (p.phaseIncrement * 4294967296.0f);
                }
                p.wavePhase = phaseView (phase.wave);
                w = c.newPair.read (p.waveLevel, p.wavePhase, p.x);
                // While fade is below 1, the output blends linearly from the old table pair to the
                // new one.
                if (c.fade < 1.0f)
                {
                    const float old = c.oldPair.read (p.waveLevel, p.wavePhase, p.x);
                    w = old + (w - old) * c.fade;
                }
            }

            out.oscSum += w * p.envelope * p.level;
            out.oscAbs += std::abs (w * p.envelope * p.level);
        }
        return out;
    }
};

bool idle (const ResonatorBank::Partial& p)
{
    // Stricter than the check in process: level must be exactly 0, meaning the reset has already
    // happened.
    return p.levelTarget == 0.0f && p.level == 0.0f && std::abs (p.y1) + std::abs (p.y2) < 1.0e-5f;
}

// Per-partial state follows the same operations in the same order, so it may differ by rounding only.
bool close (float a, float b)
{
    if (a == b)
        return true;
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    // Relative tolerance of 1e-6 with a floor near zero; two NaNs count as equal.
    return std::abs (a - b) <= 1.0e-6f * (1.0f + std::abs (b));
}

::testing::AssertionResult samePartial (const ResonatorBank::Partial& a, const ResonatorBank::Partial& b)
{
    // Every float field is compared by name, so a failure reports which one differed.
    const std::pair<const char*, std::pair<float, float>> fields[] = {
        { "y1", { a.y1, b.y1 } }, { "y2", { a.y2, b.y2 } }, { "a1", { a.a1, b.a1 } }, { "a2", { a.a2, b.a2 } },
        { "inputGain", { a.inputGain, b.inputGain } }, { "a1Target", { a.a1Target, b.a1Target } },
        { "a2Target", { a.a2Target, b.a2Target } }, { "inputGainTarget", { a.inputGainTarget, b.inputGainTarget } },
        { "s1", { a.s1, b.s1 } }, { "s2", { a.s2, b.s2 } }, { "envelope", { a.envelope, b.envelope } },
        { "b0", { a.b0, b.b0 } }, { "a1Band", { a.a1Band, b.a1Band } }, { "a2Band", { a.a2Band, b.a2Band } },
        { "b0Target", { a.b0Target, b.b0Target } }, { "a1BandTarget", { a.a1BandTarget, b.a1BandTarget } },
        { "a2BandTarget", { a.a2BandTarget, b.a2BandTarget } }, { "x", { a.x, b.x } }, { "y", { a.y, b.y } },
        { "sinStep", { a.sinStep, b.sinStep } }, { "cosStep", { a.cosStep, b.cosStep } },
        { "sinStepTarget", { a.sinStepTarget, b.sinStepTarget } }, { "cosStepTarget", { a.cosStepTarget, b.cosStepTarget } },
        { "level", { a.level, b.level } }, { "levelTarget", { a.levelTarget, b.levelTarget } },
        { "wavePhase", { a.wavePhase, b.wavePhase } }, { "phaseIncrement", { a.phaseIncrement, b.phaseIncrement } },
        { "phaseIncrementTarget", { a.phaseIncrementTarget, b.phaseIncrementTarget } },
    };
    for (const auto& f : fields)
        if (! close (f.second.first, f.second.second))
            return ::testing::AssertionFailure() << f.first << " " << f.second.first << " vs " << f.second.second;
    // The table level is an integer and must match exactly.
    if (a.waveLevel != b.waveLevel)
        return ::testing::AssertionFailure() << "waveLevel " << a.waveLevel << " vs " << b.waveLevel;
    return ::testing::AssertionSuccess();
}

// Sums may be added in another order: allow the rounding of a sum of that many terms.
bool closeSum (float a, float b, float absSum)
{
    if (a == b)
        return true;
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    // The allowed error grows with the sum of magnitudes of the terms, not with the sum itself,
    // which can cancel to near zero.
    return std::abs (a - b) <= 4.0e-6f * absSum + 1.0e-7f;
}

/** Random voicings: a dense scale-like prefix, or a sparse chord anywhere in the 128 slots. */
void randomTuning (juce::Random& rng, double rate, std::array<float, ResonatorBank::numPartials>& freq, int& count)
{
    freq.fill (0.0f);
    count = 0;
    // Kind 0 fills a dense prefix of 1 .. numPartials slots at 40 .. 4040 Hz. Kind 1 picks 1 .. 6
    // random slots, kind 2 picks 20 .. 79.
    const int kind = rng.nextInt (3);
    if (kind == 0)
    {
        const int n = 1 + rng.nextInt (ResonatorBank::numPartials);
        for (int k = 0; k < n; ++k)
            freq[(size_t) k] = 40.0f + rng.nextFloat() * 4000.0f;
        count = n;
    }
    else
    {
        const int n = kind == 1 ? 1 + rng.nextInt (6) : 20 + rng.nextInt (60);
        for (int i = 0; i < n; ++i)
        {
            const int k = rng.nextInt (ResonatorBank::numPartials);
            // A slot drawn twice is overwritten, so count only grows for newly used slots.
            if (freq[(size_t) k] == 0.0f)
                ++count;
            // Up to 0.6 x rate, so the pole and oscillator clamps are reached too.
            freq[(size_t) k] = 20.0f + rng.nextFloat() * 0.6f * (float) rate;
        }
    }
}

struct Tables
{
    const ColorWaveBank::FrameList* saw = ColorWaveBank::builtInWaves (ColorWaveBank::prismSaw);
    const ColorWaveBank::FrameList* formant = ColorWaveBank::builtInWaves (ColorWaveBank::formant);
    // An empty list is offered to framePairAt as well as the two built-in ones.
    const ColorWaveBank::FrameList empty {};
};
} // namespace

TEST (ResonatorBank, LanesMatchPlainPerPartialFormulas)
{
    juce::ScopedNoDenormals noDenormals;
    const Tables tables;
    ASSERT_NE (tables.saw, nullptr);
    ASSERT_FALSE (tables.saw->empty());

    // These count how often the rare paths ran across all seeds.
    long resets = 0, reseeds = 0, syncs = 0, rangesBelowFull = 0, samplesGliding = 0;

    for (int seed = 1; seed <= 10; ++seed)
    {
        juce::Random rng (seed * 7919);
        const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0 };
        const double rate = rates[rng.nextInt (4)];

        auto bank = std::make_unique<ResonatorBank>();
        auto reference = std::make_unique<ReferenceBank>();

        std::array<float, ResonatorBank::numPartials> freq {};
        int count = 0;
        auto retune = [&] {
            randomTuning (rng, rate, freq, count);
            // Normalises by the square root of the partial count; 16 partials give 0.25, and no
            // partials are treated as one.
            const float norm = 1.0f / std::sqrt ((float) std::max (count, 1));
            const int material = rng.nextInt (4);
            const float decay = rng.nextFloat() * 0.4f;
            bank->tune (freq.data(), norm, material, decay, rate);
            reference->tune (freq.data(), norm, material, decay, rate);
        };
        auto switchOff = [&] {
            // Some partials off (they ring out and reset once silent), the rest as they were.
            for (auto& f : freq)
                if (rng.nextInt (3) == 0)
                    f = 0.0f;
            bank->tune (freq.data(), 0.3f, 0, 0.1f, rate);
            reference->tune (freq.data(), 0.3f, 0, 0.1f, rate);
        };

        retune();
        // Half the seeds start with coefficients already at their targets, the other half glide in
        // from zero.
        if (rng.nextBool())
        {
            bank->snapToTargets();
            reference->snapToTargets();
        }

        ResonatorBank::Context c;
        c.tuneGlide = 0.001f + rng.nextFloat() * 0.05f;
        c.phaseGlide = 0.001f + rng.nextFloat() * 0.05f;
        // Per-sample envelope coefficients for time constants of 2 ms (attack) and 30 ms
        // (release).
        c.attack = std::exp (-1.0f / (0.002f * (float) rate));
        c.release = std::exp (-1.0f / (0.03f * (float) rate));
        // 32 appears twice, so it is drawn half the time; 1 renormalises every sample, 700 only
        // rarely.
        const int renormEvery[] = { 1, 32, 32, 700 };
        const int renormPeriod = renormEvery[rng.nextInt (4)];

        bool wavePhasesValid = false;
        float level = 0.5f;
        const int samples = 12000;
        for (int n = 0; n < samples; ++n)
        {
            // Events: retunes, switch-offs, silence and loud passages, table changes.
            if (rng.nextInt (1500) == 0)
                retune();
            if (rng.nextInt (1500) == 0)
                switchOff();
            if (rng.nextInt (600) == 0)
                level = rng.nextInt (3) == 0 ? 0.0f : rng.nextFloat() * 2.0f;
            if (rng.nextInt (900) == 0)
            {
                c.hasTable = rng.nextBool();
                const ColorWaveBank::FrameList* lists[] = { tables.saw, tables.formant, &tables.empty };
                c.newPair = ColorWaveBank::framePairAt (lists[rng.nextInt (3)], rng.nextFloat());
                c.oldPair = ColorWaveBank::framePairAt (lists[rng.nextInt (3)], rng.nextFloat());
                // Fade 0 starts a new crossfade, which the 0.002 steps below complete in 500
                // samples.
                c.fade = rng.nextBool() ? 0.0f : 1.0f;
            }
            c.fade = std::min (1.0f, c.fade + 0.002f);
            c.renormalise = n % renormPeriod == 0;
            // Phases are valid only if the previous sample already read a table, so a newly
            // enabled table seeds them first.
            c.wavePhasesValid = wavePhasesValid;

            for (int ch = 0; ch < 2; ++ch)
            {
                const float exc = level * (2.0f * rng.nextFloat() - 1.0f);
                const auto got = bank->process (ch, exc, c);
                const auto want = reference->process (ch, exc, c);
                ASSERT_TRUE (closeSum (got.ringSum, want.ringSum, want.ringAbs))
                    << "seed " << seed << " sample " << n << " ch " << ch << ": " << got.ringSum << " vs " << want.ringSum;
                ASSERT_TRUE (closeSum (got.oscSum, want.oscSum, want.oscAbs))
                    << "seed " << seed << " sample " << n << " ch " << ch << ": " << got.oscSum << " vs " << want.oscSum;
            }
            wavePhasesValid = c.hasTable;
            samplesGliding += reference->channelGliding[0] ? 1 : 0;

            // The state of every partial is compared every 97 samples and at the last sample.
            if (n % 97 == 0 || n == samples - 1)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const int begin = bank->activeBegin (ch), end = bank->activeEnd (ch);
                    rangesBelowFull += end - begin < ResonatorBank::numPartials ? 1 : 0;
                    for (int k = 0; k < ResonatorBank::numPartials; ++k)
                    {
                        const auto& want = reference->partials[(size_t) ch][(size_t) k];
                        ASSERT_TRUE (samePartial (bank->partial (ch, k), want)) << "seed " << seed << " sample " << n
                                                                                << " ch " << ch << " partial " << k;
                        // Partials outside the active range must be idle ones processing leaves alone.
                        if (k < begin || k >= end)
                        {
                            // The bank may skip slots outside its active range, so those slots
                            // must already be idle in the reference.
                            ASSERT_TRUE (idle (want)) << "seed " << seed << " partial " << k << " range " << begin << " " << end;
                        }
                    }
                }
        }
        resets += reference->resets;
        reseeds += reference->reseeds;
        // A re-seeded phasor lies within float rounding of its exact phase.
        EXPECT_LT (reference->syncError, 2.5e-7) << "seed " << seed;
        syncs += reference->syncs;
    }

    // The runs reached the paths the lane loops mask and special-case.
    EXPECT_GT (resets, 0);
    EXPECT_GT (reseeds, 0);
    EXPECT_GT (syncs, 0);
    EXPECT_GT (rangesBelowFull, 0);
    EXPECT_GT (samplesGliding, 0);
}

TEST (ResonatorBank, NonFiniteExcitationAndClearMatchPlainFormulas)
{
    juce::ScopedNoDenormals noDenormals;
    auto bank = std::make_unique<ResonatorBank>();
    auto reference = std::make_unique<ReferenceBank>();
    std::array<float, ResonatorBank::numPartials> freq {};
    for (int k = 0; k < 40; ++k)
        freq[(size_t) k] = 100.0f + 97.0f * (float) k;
    bank->tune (freq.data(), 0.2f, 1, 0.3f, 48000.0);
    reference->tune (freq.data(), 0.2f, 1, 0.3f, 48000.0);

    ResonatorBank::Context c;
    c.tuneGlide = 0.01f;
    c.phaseGlide = 0.01f;
    c.attack = 0.99f;
    c.release = 0.999f;
    juce::Random rng (3);
    const float inf = std::numeric_limits<float>::infinity();
    // Infinite excitation arrives at sample 500 and negative infinity at 900.
    for (int n = 0; n < 3000; ++n)
    {
        if (n == 2000)
        {
            // A clear empties the active range and starts both banks from the defaults again.
            bank->clear();
            reference->clear();
            // The active range is empty straight after clear.
            EXPECT_EQ (bank->activeEnd (0), 0);
            bank->tune (freq.data(), 0.2f, 1, 0.3f, 48000.0);
            reference->tune (freq.data(), 0.2f, 1, 0.3f, 48000.0);
        }
        c.renormalise = n % 32 == 0;
        const float exc = n == 500 ? inf : (n == 900 ? -inf : 0.3f * (2.0f * rng.nextFloat() - 1.0f));
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto got = bank->process (ch, exc, c);
            const auto want = reference->process (ch, exc, c);
            ASSERT_TRUE (closeSum (got.ringSum, want.ringSum, want.ringAbs)) << n;
            ASSERT_TRUE (closeSum (got.oscSum, want.oscSum, want.oscAbs)) << n;
        }
        // State is checked right at and after the infinite strike, and at the end of each half.
        if (n == 500 || n == 501 || n == 1999 || n == 2999)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < ResonatorBank::numPartials; ++k)
                    ASSERT_TRUE (samePartial (bank->partial (ch, k), reference->partials[(size_t) ch][(size_t) k]))
                        << n << " ch " << ch << " partial " << k;
        }
    }
    // An infinite excitation drove the rings non-finite, and they were zeroed.
    EXPECT_GT (reference->clampedRings, 0);
}

TEST (ResonatorBank, ActiveRangeFollowsTuningAndSilence)
{
    juce::ScopedNoDenormals noDenormals;
    auto bank = std::make_unique<ResonatorBank>();
    // A new bank has no active partials.
    EXPECT_EQ (bank->activeEnd (0), 0);

    std::array<float, ResonatorBank::numPartials> freq {};
    for (int k = 0; k < 32; ++k)
        freq[(size_t) k] = 200.0f + 50.0f * (float) k;
    bank->tune (freq.data(), 0.2f, 3, 0.0f, 48000.0);
    // 32 slots are tuned, so the range ends one past slot 31.
    EXPECT_EQ (bank->activeEnd (0), 32);
    EXPECT_EQ (bank->activeEnd (1), 32);

    // A note high up widens the range to it.
    freq[100] = 3000.0f;
    bank->tune (freq.data(), 0.2f, 3, 0.0f, 48000.0);
    EXPECT_EQ (bank->activeBegin (0), 0);
    // The range is contiguous: it runs from 0 through the new slot 100, ending at 101.
    EXPECT_EQ (bank->activeEnd (0), 101);

    ResonatorBank::Context c;
    c.tuneGlide = 0.05f;
    c.phaseGlide = 0.05f;
    c.attack = 0.9f;
    c.release = 0.99f;
    for (int n = 0; n < 200; ++n)
        for (int ch = 0; ch < 2; ++ch)
            bank->process (ch, n < 100 ? 0.5f : 0.0f, c);

    // Switched off again: it rings out, falls silent and the range shrinks back.
    freq[100] = 0.0f;
    bank->tune (freq.data(), 0.2f, 3, 0.0f, 48000.0);
    // A switched-off slot keeps the range wide while it still rings.
    EXPECT_EQ (bank->activeEnd (0), 101);
    for (int n = 0; n < 20000; ++n)
        for (int ch = 0; ch < 2; ++ch)
            bank->process (ch, 0.0f, c);
    // Once slot 100 has rung out and been reset, the range shrinks back to the 32 tuned slots.
    EXPECT_EQ (bank->activeEnd (0), 32);
    EXPECT_EQ (bank->activeEnd (1), 32);
    const auto p = bank->partial (0, 100);
    EXPECT_EQ (p.level, 0.0f);
    EXPECT_EQ (p.y1, 0.0f);
    // The reset phasor sits at phase 0: x = 0, y = 1.
    EXPECT_EQ (p.y, 1.0f);

    // Only a chord high up left: the range closes in from below too, and empties when all is off.
    std::array<float, ResonatorBank::numPartials> chord {};
    chord[60] = 262.0f;
    chord[67] = 392.0f;
    bank->tune (chord.data(), 0.5f, 3, 0.0f, 48000.0);
    for (int n = 0; n < 20000; ++n)
        for (int ch = 0; ch < 2; ++ch)
            bank->process (ch, 0.0f, c);
    EXPECT_EQ (bank->activeBegin (0), 60);
    // The range ends one past slot 67.
    EXPECT_EQ (bank->activeEnd (0), 68);
    chord.fill (0.0f);
    bank->tune (chord.data(), 0.5f, 3, 0.0f, 48000.0);
    for (int n = 0; n < 20000; ++n)
        for (int ch = 0; ch < 2; ++ch)
            bank->process (ch, 0.0f, c);
    EXPECT_EQ (bank->activeBegin (1), 0);
    EXPECT_EQ (bank->activeEnd (1), 0);
}

TEST (ResonatorBank, BothChannelsCallMatchesOneCallPerChannel)
{
    // The stereo call takes its own paths (both channels in one pass, or one channel at a time
    // when only one is ready): output and state must be those of two channel calls, bit for bit.
    juce::ScopedNoDenormals noDenormals;
    const Tables tables;
    long oneResting = 0;
    for (int seed = 1; seed <= 6; ++seed)
    {
        juce::Random rng (seed * 104729);
        const double rate = seed % 2 == 0 ? 44100.0 : 48000.0;
        auto perChannel = std::make_unique<ResonatorBank>();
        auto stereo = std::make_unique<ResonatorBank>();
        auto retune = [&] {
            std::array<float, ResonatorBank::numPartials> freq {};
            int count = 0;
            randomTuning (rng, rate, freq, count);
            const float norm = 1.0f / std::sqrt ((float) std::max (count, 1));
            const int material = rng.nextInt (4);
            const float decay = rng.nextFloat() * 0.3f;
            for (auto* b : { perChannel.get(), stereo.get() })
                b->tune (freq.data(), norm, material, decay, rate);
        };
        retune();
        for (auto* b : { perChannel.get(), stereo.get() })
            b->snapToTargets();

        ResonatorBank::Context c;
        // Glides at 96 and 72 per second; the coefficient depends on the sample rate so the timing
        // does not.
        c.tuneGlide = (float) (1.0 - std::exp (-96.0 / rate));
        c.phaseGlide = (float) (1.0 - std::exp (-72.0 / rate));
        c.attack = std::exp (-1.0f / (0.002f * (float) rate));
        c.release = std::exp (-1.0f / (0.003f * (float) rate));
        // One seed runs with allowRest cleared.
        c.allowRest = seed != 3;

        // Passages: both channels loud, one channel silent (one rests while the other runs), both
        // silent long enough to rest, with retunes and table changes in between.
        float levels[2] = { 0.5f, 0.5f };
        bool wavePhasesValid = false;
        for (int n = 0; n < 40000; ++n)
        {
            if (n % 5000 == 0)
            {
                const int kind = rng.nextInt (4);
                // Kind 0 keeps both channels loud, 1 silences the left, 2 the right and 3 both.
                levels[0] = kind == 1 || kind == 3 ? 0.0f : rng.nextFloat();
                levels[1] = kind == 2 || kind == 3 ? 0.0f : rng.nextFloat();
            }
            if (rng.nextInt (9000) == 0)
                retune();
            if (rng.nextInt (7000) == 0)
            {
                c.hasTable = rng.nextBool();
                c.newPair = ColorWaveBank::framePairAt (rng.nextBool() ? tables.saw : tables.formant, rng.nextFloat());
                c.oldPair = ColorWaveBank::framePairAt (tables.saw, rng.nextFloat());
                c.fade = 0.0f;
            }
            c.fade = std::min (1.0f, c.fade + 0.003f);
            c.renormalise = n % 32 == 0;
            c.wavePhasesValid = wavePhasesValid;

            const float left = levels[0] * (2.0f * rng.nextFloat() - 1.0f);
            const float right = levels[1] * (2.0f * rng.nextFloat() - 1.0f);
            // The left and right calls run before the stereo call with the same context, as the
            // stereo call must reproduce.
            const auto wantLeft = perChannel->process (0, left, c);
            const auto wantRight = perChannel->process (1, right, c);
            const auto got = stereo->process (left, right, c);
            wavePhasesValid = c.hasTable;
            oneResting += stereo->isResting (0) != stereo->isResting (1) ? 1 : 0;
            // Exact equality is required here, not a tolerance.
            ASSERT_EQ (got[0].ringSum, wantLeft.ringSum) << "seed " << seed << " sample " << n;
            ASSERT_EQ (got[0].oscSum, wantLeft.oscSum) << "seed " << seed << " sample " << n;
            ASSERT_EQ (got[1].ringSum, wantRight.ringSum) << "seed " << seed << " sample " << n;
            ASSERT_EQ (got[1].oscSum, wantRight.oscSum) << "seed " << seed << " sample " << n;

            if (n % 1000 == 999)
                for (int ch = 0; ch < 2; ++ch)
                {
                    ASSERT_EQ (stereo->isResting (ch), perChannel->isResting (ch)) << "seed " << seed << " sample " << n;
                    for (int k = 0; k < ResonatorBank::numPartials; ++k)
                    {
                        const auto a = stereo->partial (ch, k), b = perChannel->partial (ch, k);
                        // memcmp compares raw bytes, so signed zeros and NaN payloads must agree
                        // as well.
                        ASSERT_EQ (std::memcmp (&a, &b, sizeof (a)), 0) << "seed " << seed << " sample " << n << " ch " << ch << " partial " << k;
                    }
                }
        }
    }
    // The runs reached the split case: one channel resting while the other runs.
    EXPECT_GT (oneResting, 0);
}

namespace
{
/** The time a partial's ring takes to fall by 60 dB after one strike, from the slope of its
    envelope: the peaks of windows of whole periods, fitted in dB against time between 3 dB and
    43 dB below the first window, clear of the strike and of the float floor. */
double measuredRingTime (float frequency, int material, float decay)
{
    constexpr double rate = 48000.0;
    auto bank = std::make_unique<ResonatorBank>();
    std::array<float, ResonatorBank::numPartials> freq {};
    // Slot 0: neither the stereo detune nor the inharmonic stretch moves it.
    freq[0] = frequency;
    bank->tune (freq.data(), 1.0f, material, decay, rate);
    bank->snapToTargets();

    ResonatorBank::Context c;
    c.attack = 0.99f;
    c.release = 0.999f;
    // A window spans four whole periods, rounded up; at 260 Hz that is 739 samples.
    const int window = (int) std::ceil (4.0 * rate / frequency);
    std::vector<double> times, levels;
    double first = 0.0;
    for (int start = 0; start + window <= (int) (3.0 * rate); start += window)
    {
        float peak = 0.0f;
        for (int n = start; n < start + window; ++n)
        {
            c.renormalise = n % 32 == 0;
            // A single unit impulse at sample 0 is the only excitation.
            peak = std::max (peak, std::abs (bank->process (0, n == 0 ? 1.0f : 0.0f, c).ringSum));
        }
        // The 1e-30 floor keeps log10 away from zero.
        const double db = 20.0 * std::log10 (std::max ((double) peak, 1.0e-30));
        if (start == 0)
            first = db;
        else if (db < first - 3.0 && db > first - 43.0)
        {
            times.push_back (start / rate);
            levels.push_back (db);
        }
    }
    // Fewer than four points give 0, which fails every expectation in the test.
    if (times.size() < 4)
        return 0.0;

    const double count = (double) times.size();
    double st = 0, sl = 0, stt = 0, stl = 0;
    for (size_t i = 0; i < times.size(); ++i)
    {
        st += times[i];
        sl += levels[i];
        stt += times[i] * times[i];
        stl += times[i] * levels[i];
    }
    // Least-squares slope of level against time.
    const double slope = (count * stl - st * sl) / (count * stt - st * st);  // dB per second
    // Turns the slope into the time to fall 60 dB; for example -65.2 dB/s gives 0.92 s.
    return -60.0 / slope;
}
} // namespace

TEST (ResonatorBank, StruckPartialRingsForItsMaterialAndPitch)
{
    // With decay 0.3 a partial at 260 Hz rings 0.92 s to -60 dB in the first material; each other
    // material scales that, and the time falls with the fourth root of the frequency (half at
    // 16 x 260 Hz). Written out here, not taken from the bank, so a wrong decay scale, lost key
    // tracking or a wrong material factor shows.
    juce::ScopedNoDenormals noDenormals;
    struct Case { float frequency; int material; double seconds; };
    // The 260 Hz times are 0.92 s × 1, 0.32, 0.7 and 0.18 for materials 0 .. 3, and each 4160 Hz
    // time is half of the one above it.
    const Case cases[] = {
        { 260.0f, 0, 0.92 },  { 4160.0f, 0, 0.46 },
        { 260.0f, 1, 0.2944 }, { 4160.0f, 1, 0.1472 },
        { 260.0f, 2, 0.644 },  { 4160.0f, 2, 0.322 },
        { 260.0f, 3, 0.1656 }, { 4160.0f, 3, 0.0828 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz, material " << c.material);
        // Each measured time must fall within 2 % of its case.
        EXPECT_NEAR (measuredRingTime (c.frequency, c.material, 0.3f), c.seconds, 0.02 * c.seconds);
    }
}
