/*
 * Checks that NaN, infinity and out-of-range numbers reaching the processor through parameter
 * setters, engine fields or a saved state never lead to non-finite audio, out-of-range raw values
 * or unstable saved bytes. stateOf captures getStateInformation, xmlTextOf takes the XML text out
 * of that block, and processNoise runs seeded noise through processBlock and reports the peak.
 * Each test prepares a processor at 48 kHz with 256-sample blocks, injects bad values, then checks
 * the normalised and raw parameter values, the audio, the engine's recovery against a fresh
 * instance, and byte-exact save and restore.
 */
#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Tests compare these blocks byte for byte, so two equal states must give identical bytes.
juce::MemoryBlock stateOf (KorvelQuenraProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

juce::String xmlTextOf (const juce::MemoryBlock& blob)
{
    // Skips the 8-byte header (magic and length, as blobOfText in PluginStateTest writes them) and
    // the trailing zero byte; for a 100-byte block that leaves the 91 bytes from offset 8.
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

/** Noise in, the block's peak out (NaN when any sample is not finite). */
float processNoise (KorvelQuenraProcessor& p, juce::Random& random, int blocks = 2)
{
    // Two channels of 256 samples, the block size every test here passes to prepareToPlay.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, (random.nextFloat() - 0.5f) * 0.5f);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float v = buffer.getSample (ch, i);
                // Returning NaN at the first bad sample lets callers check the whole run with a
                // single isfinite.
                if (! std::isfinite (v))
                    return notANumber;
                peak = std::max (peak, std::abs (v));
            }
    }
    return peak;
}
} // namespace

TEST (HostileInput, ParameterWritesStayFiniteAndInRange)
{
    juce::ScopedNoDenormals noDenormals;
    KorvelQuenraProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::Random random (5);

    // Three non-finite writes, then two finite ones just outside the normalised 0 to 1 span.
    const struct { float written; const char* name; } cases[] = {
        { notANumber, "NaN" }, { infinity, "+inf" }, { -infinity, "-inf" }, { -0.5f, "-0.5" }, { 1.5f, "1.5" },
    };
    for (int i = 0; i < ParameterSet::count; ++i)
    {
        auto* prm = p.parameters.getParameter (ParameterSet::id (i));
        const auto& range = prm->getNormalisableRange();
        for (const auto& tc : cases)
        {
            // A known starting value, so a write that is ignored can be told apart from one that
            // is taken.
            prm->setValueNotifyingHost (0.3f);
            const float before = prm->getValue();
            // Both ways a host reaches a parameter: the plain setter and the notifying one.
            prm->setValue (tc.written);
            prm->setValueNotifyingHost (tc.written);

            const float after = prm->getValue();
            // A finite value past an end must land on that end: -0.5 acts as 0 and 1.5 as 1,
            // passed through the range once so the step and skew match what the parameter stores.
            if (std::isfinite (tc.written))
                EXPECT_EQ (after, prm->convertTo0to1 (prm->convertFrom0to1 (tc.written < 0.0f ? 0.0f : 1.0f)))
                    << ParameterSet::id (i) << " " << tc.name;
            else
                EXPECT_EQ (after, before) << ParameterSet::id (i) << " " << tc.name;
            // The atomic the engine reads must also stay finite and inside the plain range, not
            // only the normalised value.
            const float raw = p.parameters.getRawParameterValue (ParameterSet::id (i))->load();
            EXPECT_TRUE (std::isfinite (raw) && raw >= range.start && raw <= range.end) << ParameterSet::id (i) << " " << tc.name;
        }
        // The UI setter takes plain values; a NaN there must not reach the raw table, and one
        // block of noise afterwards must still be finite.
        p.setParameterFromUi (ParameterSet::id (i), notANumber);
        EXPECT_TRUE (std::isfinite (p.rawValue (i))) << ParameterSet::id (i);
        ASSERT_TRUE (std::isfinite (processNoise (p, random, 1))) << ParameterSet::id (i);
    }

    // Every word starts with a quote, so only an attribute value that begins with nan or inf is
    // found.
    const auto saved = stateOf (p);
    for (const char* word : { "\"nan", "\"-nan", "\"inf", "\"-inf" })
        EXPECT_FALSE (xmlTextOf (saved).containsIgnoreCase (word)) << word;
    KorvelQuenraProcessor q;
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    // A fresh processor restored from the saved block must save the same bytes again.
    EXPECT_EQ (stateOf (q), saved);
}

TEST (HostileInput, APoisonedEngineIsResetAndTheBlockSilenced)
{
    juce::ScopedNoDenormals noDenormals;
    KorvelQuenraProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::Random random (9);
    // The engine runs on finite input first, so the bad values land in a running engine.
    ASSERT_TRUE (std::isfinite (processNoise (p, random)));

    // Whatever the way in, non-finite values inside the engine's state.
    p.engine.inputEnvelope = notANumber;
    // These fields are written directly, bypassing every parameter check.
    p.engine.macroScan = p.engine.macroGlass = p.engine.macroBed = infinity;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    bool sawSilencedBlock = false;
    // Twelve blocks of silence: each sample must stay finite, and at least one block must come out
    // all zeros with outputPeak also at zero.
    for (int b = 0; b < 12; ++b)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        bool silent = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << b;
                silent = silent && buffer.getSample (ch, i) == 0.0f;
            }
        // A zero buffer only counts when the meter agrees, so a block with a stale non-zero peak
        // does not pass.
        sawSilencedBlock = sawSilencedBlock || (silent && p.outputPeak.load() == 0.0f);
    }
    EXPECT_TRUE (sawSilencedBlock);

    // And the instance is whole again: it sounds like a fresh one fed the same input.
    KorvelQuenraProcessor fresh;
    fresh.prepareToPlay (48000.0, 256);
    // The fresh instance gets the same twelve empty blocks, so both have processed the same number
    // of blocks before the comparison.
    for (int b = 0; b < 12; ++b)
    {
        buffer.clear();
        fresh.processBlock (buffer, midi);
    }
    // Equal seeds give both instances identical noise.
    juce::Random a (3), b (3);
    const float afterReset = processNoise (p, a, 24);
    const float freshPeak = processNoise (fresh, b, 24);
    ASSERT_TRUE (std::isfinite (afterReset));
    // The tolerance is 5 % of the fresh peak plus a tiny floor: a fresh peak of 0.2 accepts 0.19
    // to 0.21.
    EXPECT_NEAR (afterReset, freshPeak, 0.05f * freshPeak + 1e-6f);
}

TEST (HostileInput, RestoreAfterRandomValuesIsExact)
{
    KorvelQuenraProcessor p;
    // Program 20 gives values that differ from the layout defaults.
    p.setCurrentProgram (20);
    const auto saved = stateOf (p);
    // Normalised values in getParameters order, which the index loop below compares by position.
    std::vector<float> expected;
    for (auto* prm : p.getParameters())
        expected.push_back (prm->getValue());

    for (int seed : { 1, 2, 3 })
    {
        juce::Random random (seed);
        for (auto* prm : p.getParameters())
            prm->setValueNotifyingHost (random.nextFloat());

        // Restore must bring back each value exactly, and saving again must give the original
        // bytes, for each of the three random settings.
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        for (int i = 0; i < ParameterSet::count; ++i)
            EXPECT_EQ (p.getParameters()[i]->getValue(), expected[(size_t) i]) << ParameterSet::id (i) << " seed " << seed;
        EXPECT_EQ (stateOf (p), saved) << seed;
    }
}
