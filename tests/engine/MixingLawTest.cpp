#include <gtest/gtest.h>
#include "SoundEngine.h"

#include <cmath>
#include <memory>
#include <vector>

// How the chain mixes its paths back onto the latency-aligned dry signal.
namespace
{
constexpr double rate = 48000.0;
constexpr int latency = SoundEngine::latency;

struct Stereo
{
    std::vector<float> left, right;
};

using Source = float (*) (int channel, int n);

/** Runs a freshly prepared engine over a generated stereo input. */
Stereo render (const EngineParameters& p, int samples, Source source)
{
    juce::ScopedNoDenormals noDenormals;
    auto engine = std::make_unique<SoundEngine>();
    engine->setParameters (p, true);
    engine->prepare (rate);
    Stereo out;
    for (int n = 0; n < samples; ++n)
    {
        float o[2];
        engine->colourTarget = p.colour;
        engine->processSample (source (0, n), source (1, n), o);
        out.left.push_back (o[0]);
        out.right.push_back (o[1]);
    }
    return out;
}

float noiseInput (int channel, int n)
{
    // Full-band noise, different on each channel, deterministic per index.
    const auto h = (std::uint32_t) (n * 2654435761u + (std::uint32_t) channel * 40503u);
    return 0.4f * ((float) ((h >> 8) & 0xffff) / 32768.0f - 1.0f);
}

/** Silence, then a 3 kHz tone: one sharp attack in the upper band. */
constexpr int attackAt = 9600;
float attackInput (int, int n)
{
    if (n < attackAt)
        return 0.0f;
    return 0.05f * (float) std::sin (juce::MathConstants<double>::twoPi * 3000.0 * (n - attackAt) / rate);
}

/** Full colour, no spectral snapping, unity output, full mix, no Attack Protect. */
EngineParameters plainChain()
{
    EngineParameters p;
    p.colour = 1.0f;
    p.spectral = 0.0f;
    p.output = 0.0f;
    p.mix = 1.0f;
    p.transient = 0.0f;
    return p;
}

float steadyTone (int, int n)
{
    return 0.02f * (float) std::sin (juce::MathConstants<double>::twoPi * 2500.0 * n / rate);
}
} // namespace

TEST (MixingLaw, MixZeroGivesTheDelayedInputTimesTheOutputGain)
{
    for (const float outputDb : { -3.0f, 0.0f, -12.0f, 6.0f })
    {
        SCOPED_TRACE (outputDb);
        EngineParameters p;
        p.mix = 0.0f;
        p.output = outputDb;
        p.colorEcho = 0.6f;  // tails and echoes exist, but none of it may reach the output
        p.space.on = true;
        p.colour = 1.0f;
        const auto out = render (p, 12000, noiseInput);
        const float gain = juce::Decibels::decibelsToGain (outputDb);
        for (int n = 0; n < (int) out.left.size(); ++n)
        {
            const float expectedL = n < latency ? 0.0f : noiseInput (0, n - latency) * gain;
            const float expectedR = n < latency ? 0.0f : noiseInput (1, n - latency) * gain;
            ASSERT_NEAR (out.left[(size_t) n], expectedL, 2e-6f * gain + 1e-7f) << n;
            ASSERT_NEAR (out.right[(size_t) n], expectedR, 2e-6f * gain + 1e-7f) << n;
        }
    }
}

TEST (MixingLaw, AttackProtectScalesTheProcessedDifferenceDuringAnAttack)
{
    // The processed difference (output minus the delayed dry input) of a run with Attack Protect
    // over the same run without it is the kept factor 1 - protect x gate, down to 1 - 0.96 at the
    // attack with protect at 1, and back to 1 once the attack is over.
    const auto base = plainChain();
    const int samples = attackAt + latency + 48000;
    const auto reference = render (base, samples, attackInput);

    struct Case { float transient; float lowestKept; };
    for (const auto c : { Case { 1.0f, 0.04f }, Case { 0.5f, 1.0f - 0.96f * (1.0f - 0.03125f) } })
    {
        SCOPED_TRACE (c.transient);
        auto p = base;
        p.transient = c.transient;
        const auto out = render (p, samples, attackInput);

        // The factor over 32-sample windows, by least squares of one difference on the other.
        const auto keptIn = [&] (int from)
        {
            double cross = 0.0, power = 0.0;
            for (int n = from; n < from + 32; ++n)
            {
                const double dry = n >= latency ? attackInput (0, n - latency) : 0.0;
                const double d0 = reference.left[(size_t) n] - dry;
                const double d1 = out.left[(size_t) n] - dry;
                cross += d0 * d1;
                power += d0 * d0;
            }
            return power > 1e-12 ? cross / power : 1.0;
        };

        double lowest = 1.0;
        for (int from = attackAt + latency; from < attackAt + latency + 4800; from += 32)
            lowest = std::min (lowest, keptIn (from));
        EXPECT_NEAR (lowest, c.lowestKept, 0.01);
        EXPECT_NEAR (keptIn (samples - 64), 1.0, 0.02) << "long after the attack nothing is held back";
    }
}

TEST (MixingLaw, RightMotionLfoRunsAheadByItsWidthOffset)
{
    // With the LFO phase held at 0 (rate 0) and before the motion echo returns (its shortest tap is
    // 187.5 ms), motion changes the left channel not at all and the right one by the gain
    // 0.35 motion sin (1.7 width). The mid/side spread mixes the two into the outputs, so the
    // channels' own differences are recovered from the sum and the difference of the outputs.
    auto p = plainChain();
    p.rate = 0.0f;
    const int samples = latency + 8000;

    struct Channels { std::vector<double> left, right; };
    const auto motionDifference = [&] (float width)
    {
        p.width = width;
        p.motion = 0.0f;
        const auto still = render (p, samples, steadyTone);
        p.motion = 0.2f;
        const auto moving = render (p, samples, steadyTone);
        const double spread = 1.3 * width + 0.35;
        Channels d;
        for (int n = latency; n < samples; ++n)
        {
            const double sum = (moving.left[(size_t) n] - still.left[(size_t) n]) + (moving.right[(size_t) n] - still.right[(size_t) n]);
            const double diff = (moving.left[(size_t) n] - still.left[(size_t) n]) - (moving.right[(size_t) n] - still.right[(size_t) n]);
            d.left.push_back ((sum + diff / spread) / 2.0);
            d.right.push_back ((sum - diff / spread) / 2.0);
        }
        return d;
    };

    // 1.7 x 0.924 is a quarter turn: the full LFO depth on the right, the reference for the others.
    const auto reference = motionDifference (juce::MathConstants<float>::halfPi / 1.7f);
    double referencePower = 0.0;
    for (double v : reference.right)
        referencePower += v * v;
    ASSERT_GT (referencePower, 1e-9);

    for (const float width : { 0.0f, 0.25f, 0.5f, 0.65f })
    {
        SCOPED_TRACE (width);
        const auto d = motionDifference (width);
        double cross = 0.0, leftPower = 0.0;
        for (size_t n = 0; n < d.right.size(); ++n)
        {
            cross += d.right[n] * reference.right[n];
            leftPower += d.left[n] * d.left[n];
        }
        EXPECT_NEAR (cross / referencePower, std::sin (1.7 * width), 0.01);
        EXPECT_LT (leftPower, 1e-4 * referencePower) << "the left LFO has no offset";
    }
}
