// Every instruction set's engine passes give the baseline's bits: whole renders through the
// processor of states that run the resonator bank, the phase vocoder, the grains, the space
// field, the chop and Ruin's saturators, at each level the processor has, against the same render
// with every pass lowered to the baseline.

#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "support/SimdLevelTest.h"
#include "support/TestTransport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
constexpr int block = 512;
constexpr int numBlocks = 140;  // 1.5 s

/** A 55 Hz saw with a 1.3 kHz tone burst every quarter second and a little noise: low band,
    attacks and partials for every stage to work on. */
float inputAt (int i, int channel, std::uint32_t& noise)
{
    const double t = (double) i / Transport::sampleRate;
    const double saw = 2.0 * std::fmod (55.0 * t + 0.25 * channel, 1.0) - 1.0;
    const double step = std::fmod (t, 0.25);
    const double burst = step < 0.04 ? std::sin (2.0 * juce::MathConstants<double>::pi * 1300.0 * t) * (1.0 - step / 0.04) : 0.0;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = ((double) (noise >> 8) / 16777216.0 - 0.5) * 0.02;
    return (float) (0.25 * saw + 0.2 * burst + hiss);
}

using Prepare = std::function<void (KorvelQuenraProcessor&)>;

/** Both channels, interleaved, of a render from a fresh processor. */
std::vector<float> render (const Prepare& setup)
{
    KorvelQuenraProcessor processor;
    setup (processor);
    Transport transport;
    processor.setPlayHead (&transport);
    processor.prepareToPlay (Transport::sampleRate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve ((size_t) (2 * block * numBlocks));
    std::uint32_t noise = 7;
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, inputAt (b * block + i, ch, noise));
        processor.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
                out.push_back (buffer.getSample (ch, i));
        transport.position += block;
    }
    processor.releaseResources();
    return out;
}

class PassLevels : public SimdLevelTest {};
} // namespace

TEST_P (PassLevels, RendersEqualTheBaselineBitForBit)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        const char* name;
        Prepare setup;
    };
    const Case cases[] = {
        { "default state", [] (KorvelQuenraProcessor&) {} },
        { "dense grains, chromatic harmony, space",
          [] (KorvelQuenraProcessor& p)
          {
              p.setParameterFromUi ("granEnabled", 1.0f);
              p.setParameterFromUi ("grainDensity", 90.0f);
              p.setParameterFromUi ("scale", 7.0f);
              p.setParameterFromUi ("spaceMode", 1.0f);
          } },
        { "Ruin with the chop",
          [] (KorvelQuenraProcessor& p)
          {
              p.setParameterFromUi ("morph", 0.8f);
              p.setParameterFromUi ("life", 1.0f);
              p.setParameterFromUi ("chopEnabled", 1.0f);
          } },
        { "program 12, every section on",
          [] (KorvelQuenraProcessor& p)
          {
              p.setCurrentProgram (12);
              p.setParameterFromUi ("granEnabled", 1.0f);
              p.setParameterFromUi ("spaceMode", 1.0f);
              p.setParameterFromUi ("chopEnabled", 1.0f);
          } },
    };

    for (const auto& c : cases)
    {
        simd::limitTo (simd::Level::baseline);
        const auto baseline = render (c.setup);
        simd::limitTo (GetParam());
        const auto widest = render (c.setup);

        ASSERT_EQ (widest.size(), baseline.size()) << c.name;
        double energy = 0.0;
        for (float x : baseline)
            energy += (double) x * x;
        EXPECT_GT (energy, 1.0) << c.name << ": the render is not silent";
        size_t first = 0;
        while (first < baseline.size() && std::memcmp (&widest[first], &baseline[first], sizeof (float)) == 0)
            ++first;
        EXPECT_EQ (first, baseline.size()) << c.name << ": first differs at frame " << first / 2
                                           << " (" << widest[std::min (first, widest.size() - 1)] << " against "
                                           << baseline[std::min (first, baseline.size() - 1)] << ")";
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, PassLevels, ::testing::Values (simd::Level::avx2),
                          SimdLevelTest::levelName);
