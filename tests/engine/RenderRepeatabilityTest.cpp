// Renders after activation. Activation (prepareToPlay, as a host's setActive gives it, with or
// without reset and releaseResources before it) starts the engine afresh: a used instance renders
// exactly as a fresh one. Besides its input, a render depends on the number of samples since
// activation: the resonator bank's oscillators, the motion LFO, Ruin's Life LFO and slice clock
// run free from activation, and the spectral frames fall on a hop grid counted from it. A host
// that runs a varying number of silent blocks before an export (Ardour does) gets exports that
// differ in the wet sound; the dry path, Mix at 0, does not depend on it.

#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "kit/Transport.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 1024;  // what Ardour's engine runs by default
constexpr int latency = KorvelQuenraProcessor::latencySamples;
constexpr std::int64_t signalLength = 72000;  // 1.5 s
constexpr std::int64_t renderLength = signalLength + 24000;
// Where the signal starts on the host's timeline, whatever ran before it.
constexpr std::int64_t signalHostPosition = 45952;

/** A 55 Hz bass tone with its octave and a decaying 2.2 kHz click every quarter second. */
float inputAt (std::int64_t i, int channel)
{
    if (i < 0 || i >= signalLength)
        return 0.0f;
    const double t = (double) i / rate;
    const double fade = std::min ({ 1.0, (double) i / 480.0, (double) (signalLength - i) / 480.0 });
    const double tone = 0.22 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t)
                      + 0.08 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t + 0.3 * channel);
    const double step = std::fmod (t, 0.25);
    const double click = step < 0.03 ? 0.15 * std::exp (-step / 0.003) * std::sin (2.0 * juce::MathConstants<double>::pi * 2200.0 * step) : 0.0;
    return (float) (fade * tone + click);
}

void setPlain (KorvelQuenraProcessor& p, const char* id, float value)
{
    auto* prm = p.parameters.getParameter (id);
    ASSERT_NE (prm, nullptr) << id;
    prm->setValueNotifyingHost (prm->convertTo0to1 (value));
}

/** Both channels, interleaved, from the block where the signal starts. */
using Render = std::vector<float>;

/** A processor with a playing host transport, as a host gives it during an export. */
struct Instance
{
    explicit Instance (const std::function<void (KorvelQuenraProcessor&)>& setup = {})
    {
        if (setup)
            setup (processor);
        processor.setPlayHead (&transport);
        processor.prepareToPlay (rate, hostBlock);
    }

    /** silentSamples of silence in blocks of silenceBlock, then the signal and its tail in host
        blocks; the transport puts the signal at the same host position every time. */
    Render render (int silentSamples, int silenceBlock = hostBlock)
    {
        transport.position = signalHostPosition - silentSamples;
        transport.playing = true;
        juce::AudioBuffer<float> buffer (2, std::max (hostBlock, silenceBlock));
        juce::MidiBuffer midi;
        for (int done = 0; done < silentSamples; done += silenceBlock)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, std::min (silenceBlock, silentSamples - done));
            view.clear();
            processor.processBlock (view, midi);
            transport.position += view.getNumSamples();
        }

        Render out;
        out.reserve ((size_t) renderLength * 2);
        for (std::int64_t start = 0; start < renderLength; start += hostBlock)
        {
            const int n = (int) std::min<std::int64_t> (hostBlock, renderLength - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    view.setSample (ch, i, inputAt (start + i, ch));
            processor.processBlock (view, midi);
            transport.position += n;
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    out.push_back (view.getSample (ch, i));
        }
        return out;
    }

    /** What a host does on deactivating and activating the plug-in. */
    void deactivateAndActivate (bool withReset)
    {
        processor.releaseResources();
        if (withReset)
            processor.reset();
        processor.prepareToPlay (rate, hostBlock);
    }

    KorvelQuenraProcessor processor;
    testkit::Transport transport;
};

/** Sample frame of the first difference, or -1. */
std::int64_t firstDifference (const Render& a, const Render& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return (std::int64_t) (i / 2);
    return a.size() == b.size() ? -1 : (std::int64_t) (std::min (a.size(), b.size()) / 2);
}

float largestDifference (const Render& a, const Render& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return d;
}

std::int64_t firstNonZero (const Render& r)
{
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i] != 0.0f)
            return (std::int64_t) (i / 2);
    return -1;
}

/** Finite and inside [-2, 2]: a sound, not a blow-up. */
::testing::AssertionResult isBounded (const Render& r)
{
    for (size_t i = 0; i < r.size(); ++i)
        if (! std::isfinite (r[i]) || std::abs (r[i]) > 2.0f)
            return ::testing::AssertionFailure() << "sample frame " << i / 2 << " is " << r[i];
    return ::testing::AssertionSuccess();
}

/** How far the render is from the input delayed by the latency and scaled by gain. */
float distanceFromDelayedInput (const Render& r, float gain)
{
    float d = 0.0f;
    for (size_t i = 0; i < r.size(); ++i)
        d = std::max (d, std::abs (r[i] - gain * inputAt ((std::int64_t) (i / 2) - latency, (int) (i % 2))));
    return d;
}

void dryOnly (KorvelQuenraProcessor& p) { setPlain (p, "mix", 0.0f); }

void fourControlsOff (KorvelQuenraProcessor& p)
{
    for (const char* id : { "colour", "spectral", "motion", "life" })
        setPlain (p, id, 0.0f);
}
} // namespace

TEST (RenderRepeatability, ActivationStartsAUsedInstanceAfresh)
{
    juce::ScopedNoDenormals noDenormals;
    const auto fresh = std::make_unique<Instance>()->render (3 * hostBlock);
    ASSERT_TRUE (isBounded (fresh));
    // The default sound is wet: far from the delayed input, so the comparisons below see the
    // resonators, the frames, the LFOs and the tails.
    EXPECT_GT (distanceFromDelayedInput (fresh, juce::Decibels::decibelsToGain (-3.0f)), 0.05f);

    auto used = std::make_unique<Instance>();
    used->render (0);  // rings, tails, phases and the frames all moved
    for (const bool withReset : { true, false })
    {
        used->deactivateAndActivate (withReset);
        const auto again = used->render (3 * hostBlock);
        EXPECT_EQ (firstDifference (fresh, again), -1) << (withReset ? "with" : "without") << " reset, largest difference "
                                                       << largestDifference (fresh, again);
    }
}

TEST (RenderRepeatability, TheWetSoundFollowsTheSamplesSinceActivation)
{
    juce::ScopedNoDenormals noDenormals;
    const auto afterSilence = [] (int silentSamples, int silenceBlock = hostBlock) {
        return std::make_unique<Instance>()->render (silentSamples, silenceBlock);
    };

    // After N silent blocks, a render is the same every time, sample for sample.
    const auto n3 = afterSilence (3 * hostBlock);
    EXPECT_EQ (firstDifference (n3, afterSilence (3 * hostBlock)), -1);
    // What counts is samples, not blocks: 12 blocks of 256 are 3 of 1024.
    EXPECT_EQ (firstDifference (n3, afterSilence (3 * hostBlock, 256)), -1);

    // After M silent blocks the same input renders another wet sound, from its first wet sample.
    for (const int m : { 0, 17 })
    {
        const auto other = afterSilence (m * hostBlock);
        ASSERT_TRUE (isBounded (other));
        const auto first = firstDifference (n3, other);
        EXPECT_GE (first, 0) << "M = " << m;
        EXPECT_EQ (first, std::min (firstNonZero (n3), firstNonZero (other))) << "M = " << m;
        EXPECT_GT (largestDifference (n3, other), 0.05f) << "M = " << m;
    }
}

TEST (RenderRepeatability, TheDryPathIgnoresTheSilenceBefore)
{
    juce::ScopedNoDenormals noDenormals;
    for (const auto& setup : { std::function<void (KorvelQuenraProcessor&)> (dryOnly), std::function<void (KorvelQuenraProcessor&)> (fourControlsOff) })
    {
        const auto n3 = std::make_unique<Instance> (setup)->render (3 * hostBlock);
        const auto n17 = std::make_unique<Instance> (setup)->render (17 * hostBlock);
        EXPECT_EQ (firstDifference (n3, n17), -1) << "largest difference " << largestDifference (n3, n17);
        EXPECT_EQ (firstNonZero (n3), latency + 1);  // the input's first non-zero sample, one latency on
    }

    // Mix at 0 is the input one latency later at the output gain (-3 dB), to float rounding.
    const auto dry = std::make_unique<Instance> (dryOnly)->render (17 * hostBlock);
    EXPECT_LT (distanceFromDelayedInput (dry, juce::Decibels::decibelsToGain (-3.0f)), 1.0e-6f);
}
