// Every instruction set's engine passes give the baseline's bits: whole renders of the test
// signal through the processor, in states that run the resonator bank, the phase vocoder, the
// grains, the space field, the chop and Ruin's saturators, at each level the processor has,
// against the same render with every pass lowered to the baseline.

#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include "support/SimdLevelTest.h"
#include "kit/TestSignal.h"
#include "kit/Transport.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
constexpr int block = 512;
// 140 blocks of 512 frames is 71680 frames per render, the same count for both levels, so the two
// outputs can be compared element by element.
constexpr int numBlocks = 140;  // 1.5 s

using Prepare = std::function<void (KorvelQuenraProcessor&)>;

/** Both channels, interleaved, of a render from a fresh processor. */
std::vector<float> render (const Prepare& setup, const testkit::TestSignal& signal)
{
    // A fresh processor per render means nothing from the other level's run carries over. Setup
    // runs before prepareToPlay, so the chosen parameters and program are already in place when
    // the engine is prepared.
    KorvelQuenraProcessor processor;
    setup (processor);
    testkit::Transport transport;
    // The transport is the play head and its position also picks the slice of the test signal, so
    // both renders see the same input and the same timeline.
    processor.setPlayHead (&transport);
    processor.prepareToPlay (testkit::sampleRate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    // Frames are stored interleaved as left, right, so index 2k is frame k's left sample: 2 x 512
    // x 140 = 143360 floats.
    out.reserve ((size_t) (2 * block * numBlocks));
    for (int b = 0; b < numBlocks; ++b)
    {
        testkit::fillBlock (signal, transport.position, buffer, block);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
                out.push_back (buffer.getSample (ch, i));
        // The transport advances only after the block is processed and copied, so the next
        // fillBlock continues the signal where this block ended.
        transport.advance (block);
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

    const testkit::TestSignal signal (2.0);
    for (const auto& c : cases)
    {
        // The level is set before each render is built, so each whole render runs at one level:
        // the baseline first, then the parameter's level.
        simd::limitTo (simd::Level::baseline);
        const auto baseline = render (c.setup, signal);
        simd::limitTo (GetParam());
        const auto widest = render (c.setup, signal);

        ASSERT_EQ (widest.size(), baseline.size()) << c.name;
        // Energy of the baseline. A silent render would match bit for bit trivially, so the
        // comparison only means something when this is above 1.
        double energy = 0.0;
        for (float x : baseline)
            energy += (double) x * x;
        EXPECT_GT (energy, 1.0) << c.name << ": the render is not silent";
        size_t first = 0;
        // memcmp compares bit patterns, so +0.0 against -0.0, or NaNs with different bits, count
        // as differences that == would let through. first stops at the first differing float, or
        // equals the size when every float matches.
        while (first < baseline.size() && std::memcmp (&widest[first], &baseline[first], sizeof (float)) == 0)
            ++first;
        // first / 2 turns the interleaved index into a frame. The std::min clamps keep the printed
        // samples in range when first has run to the end.
        EXPECT_EQ (first, baseline.size()) << c.name << ": first differs at frame " << first / 2
                                           << " (" << widest[std::min (first, widest.size() - 1)] << " against "
                                           << baseline[std::min (first, baseline.size() - 1)] << ")";
    }
}

// Only AVX2 is instantiated, so each case compares an AVX2 render against a baseline render.
INSTANTIATE_TEST_SUITE_P (Levels, PassLevels, ::testing::Values (simd::Level::avx2),
                          SimdLevelTest::levelName);
