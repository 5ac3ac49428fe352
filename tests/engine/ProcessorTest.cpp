/*
 * Checks the processor's outward contract. Covered: identity, accepted bus layouts, tail lengths
 * per setting, an exact 2048-sample dry path at zero mix, MIDI note counting, behaviour when
 * unprepared or given bad rates, peak publishing and the bypass fade. Each test builds its own
 * processor. Parameters are set through the host-facing path, with setPlain converting plain
 * values to the normalised range. Blocks are driven straight into processBlock with hand-filled
 * buffers, so block sizes, MIDI positions and channel counts can be chosen freely, including sizes
 * the host was never told about.
 */
#include <gtest/gtest.h>
#include "KorvelQuenraProcessor.h"
#include <cmath>

namespace
{
using Set = juce::AudioChannelSet;

// A fatal assertion inside a void helper returns only from the helper, so an unknown id stops this
// call but the calling test goes on.
void setPlain (KorvelQuenraProcessor& p, const char* id, float value)
{
    auto* prm = p.parameters.getParameter (id);
    ASSERT_NE (prm, nullptr) << id;
    // setValueNotifyingHost takes a normalised value; convertTo0to1 maps the plain value, such as
    // an output of 0 dB, into that range first.
    prm->setValueNotifyingHost (prm->convertTo0to1 (value));
}

/** Sends one block with the given MIDI and returns the held-note count it publishes. */
int heldAfter (KorvelQuenraProcessor& p, std::initializer_list<std::pair<juce::MidiMessage, int>> events, int numSamples = 64)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    for (const auto& [message, position] : events)
        midi.addEvent (message, position);
    p.processBlock (buffer, midi);
    // The processor consumes the MIDI it is given: the buffer comes back empty, as befits a
    // processor that produces no MIDI.
    EXPECT_TRUE (midi.isEmpty());
    // The voicing counts notes at the next processed sample.
    juce::AudioBuffer<float> one (2, 1);
    one.clear();
    juce::MidiBuffer none;
    // A one-sample block with no events lets the count published for the earlier block's events be
    // read back.
    p.processBlock (one, none);
    return p.heldNoteCount.load();
}
} // namespace

TEST (Processor, Identity)
{
    KorvelQuenraProcessor p;
    EXPECT_EQ (p.getName(), "Korvel Quenra Free");
    // 2048 samples of latency is the delay the dry-path and bypass tests below expect.
    EXPECT_EQ (p.getLatencySamples(), 2048);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
}

TEST (Processor, BusLayouts)
{
    KorvelQuenraProcessor p;
    struct Case { Set in, out; bool ok; };
    // Only matching mono-to-mono and stereo-to-stereo layouts are accepted; mixed, surround, quad
    // and disabled inputs are refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    // A layout with an output bus but no input bus at all is refused as well.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (noInput));
}

TEST (Processor, TailLengths)
{
    struct Case { std::vector<std::pair<const char*, float>> settings; double tail; };
    const double inf = std::numeric_limits<double>::infinity();
    // A default processor reports 8 s and space raises it to 50 s. Freeze with space, grain
    // freeze, or grain gate 2 with granular on give an infinite tail, while gate 1 stays at 8 s.
    // Gate 2 without granular enabled leaves the space's 50 s in place.
    const Case cases[] = {
        { {}, 8.0 },
        { { { "spaceMode", 1 } }, 50.0 },
        { { { "freeze", 1 }, { "spaceMode", 1 } }, inf },
        { { { "granEnabled", 1 } }, 8.0 },
        { { { "granEnabled", 1 }, { "grainFreeze", 1 } }, inf },
        { { { "granEnabled", 1 }, { "grainGate", 2 } }, inf },
        { { { "granEnabled", 1 }, { "grainGate", 1 } }, 8.0 },
        { { { "grainGate", 2 }, { "spaceMode", 1 } }, 50.0 },
    };
    for (const auto& c : cases)
    {
        KorvelQuenraProcessor p;
        for (const auto& [id, v] : c.settings)
            setPlain (p, id, v);
        // Exact double equality, which infinity also satisfies against infinity.
        EXPECT_EQ (p.getTailLengthSeconds(), c.tail);
    }
}

TEST (Processor, DryPathIsExactlyTheLatencyLateWithMixZero)
{
    juce::ScopedNoDenormals noDenormals;
    for (int channels : { 2, 1 })
    {
        KorvelQuenraProcessor p;
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (Set::mono());
            mono.outputBuses.add (Set::mono());
            ASSERT_TRUE (p.setBusesLayout (mono));
        }
        setPlain (p, "mix", 0.0f);
        setPlain (p, "output", 0.0f);
        p.prepareToPlay (48000.0, 512);

        // Blocks of 300 divide neither 8192 nor 2048, so the delay must stay exact across
        // arbitrary block edges. The loop runs 28 blocks (8400 samples), and the impulse at 1000
        // falls in the block starting at 900.
        const int total = 8192, block = 300, impulseAt = 1000;
        std::vector<float> outL, outR;
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += block)
        {
            buffer.clear();
            if (impulseAt >= start && impulseAt < start + block)
            {
                buffer.setSample (0, impulseAt - start, 0.8f);
                if (channels == 2)
                    buffer.setSample (1, impulseAt - start, -0.5f);
            }
            p.processBlock (buffer, midi);
            for (int i = 0; i < block; ++i)
            {
                outL.push_back (buffer.getSample (0, i));
                // For mono, channels - 1 is channel 0, so outR just repeats outL and is checked
                // only in stereo.
                outR.push_back (buffer.getSample (channels - 1, i));
            }
        }
        for (size_t i = 0; i < outL.size(); ++i)
        {
            // The impulse must come out at exactly 1000 + 2048 = 3048, and every other sample must
            // be within 1e-6 of zero, so no wet signal leaks through at zero mix.
            const bool at = (int) i == impulseAt + 2048;
            EXPECT_NEAR (outL[i], at ? (channels == 2 ? 0.8f : 0.8f) : 0.0f, 1e-6) << "L " << i << " ch " << channels;
            if (channels == 2)
            {
                EXPECT_NEAR (outR[i], at ? -0.5f : 0.0f, 1e-6) << "R " << i;
            }
        }
    }
}

TEST (Processor, MidiNoteStateThroughHeldNoteCount)
{
    KorvelQuenraProcessor p;
    p.prepareToPlay (48000.0, 512);
    using M = juce::MidiMessage;

    // Two note-ons, at positions 0 and 63 of a 64-sample block, give a count of 2.
    EXPECT_EQ (heldAfter (p, { { M::noteOn (1, 60, 0.8f), 0 }, { M::noteOn (2, 64, 0.5f), 63 } }), 2);
    // The next calls build on the same processor's held notes: 60 is released, leaving 64 held.
    EXPECT_EQ (heldAfter (p, { { M::noteOn (1, 60, (juce::uint8) 0), 10 } }), 1) << "velocity 0 is a note-off";
    // An event at position 64, one past the last sample, is still applied: 64 and 67 are held,
    // count 2.
    EXPECT_EQ (heldAfter (p, { { M::noteOn (1, 67, 0.8f), 64 } }, 64), 2) << "event at the block length";
    EXPECT_EQ (heldAfter (p, { { M::noteOn (1, 69, 0.8f), 500 } }, 64), 3) << "event past the block";
    // A zero-length block still applies its events: 64, 67, 69 and 71 make 4.
    EXPECT_EQ (heldAfter (p, { { M::noteOn (1, 71, 0.8f), 0 } }, 0), 4) << "empty block";
    EXPECT_EQ (heldAfter (p, { { M::allSoundOff (1), 0 } }), 0);

    // CC 64 at 64 presses the sustain pedal, so note 60 is still counted after its note-off.
    EXPECT_EQ (heldAfter (p, { { M::controllerEvent (1, 64, 64), 0 }, { M::noteOn (1, 60, 0.8f), 1 }, { M::noteOff (1, 60), 2 } }), 1)
        << "sustained";
    // 63 is below the pedal's threshold, so this releases it and the sustained note with it.
    EXPECT_EQ (heldAfter (p, { { M::controllerEvent (1, 64, 63), 0 } }), 0) << "63 releases the pedal";
    // Note-ons are counted per event: two ons of note 50 and one off leave a count of 1.
    EXPECT_EQ (heldAfter (p, { { M::noteOn (1, 50, 0.8f), 0 }, { M::noteOn (1, 50, 0.8f), 1 }, { M::noteOff (1, 50), 2 } }), 1)
        << "two note-ons need two note-offs";
    // All-notes-off on channel 3 clears the note 50 that was played on channel 1.
    EXPECT_EQ (heldAfter (p, { { M::allNotesOff (3), 5 } }), 0);

    // A block without channels still applies its events.
    juce::AudioBuffer<float> none (0, 32);
    juce::MidiBuffer midi;
    midi.addEvent (M::noteOn (1, 40, 0.9f), 3);
    // A buffer with zero channels still passes its MIDI through the note state and consumes it.
    p.processBlock (none, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (heldAfter (p, {}), 1);
}

TEST (Processor, KeyboardStateNotesReachTheEngine)
{
    KorvelQuenraProcessor p;
    p.prepareToPlay (48000.0, 512);
    // Notes from the on-screen keyboard state take the same path as host MIDI.
    p.keyboardState.noteOn (1, 62, 0.7f);
    EXPECT_EQ (heldAfter (p, {}), 1);
    p.keyboardState.noteOff (1, 62, 0.0f);
    EXPECT_EQ (heldAfter (p, {}), 0);
}

TEST (Processor, UnpreparedAndBadRates)
{
    juce::ScopedNoDenormals noDenormals;
    {
        KorvelQuenraProcessor p;
        juce::AudioBuffer<float> buffer (2, 256);
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, 0.5f), buffer.setSample (1, i, -0.5f);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        // The processor was never prepared: the output must come back silent and the MIDI still
        // consumed.
        p.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
        EXPECT_TRUE (midi.isEmpty());
    }

    struct Case { double rate, expected; };
    // The sample rate is clamped to 8000 to 768000 Hz, and NaN, zero, negative and infinite rates
    // fall back to 48000. For example, 1000 becomes 8000, 5e6 becomes 768000 and 44100 is kept.
    const Case cases[] = { { std::nan (""), 48000 }, { 0.0, 48000 }, { -44100.0, 48000 },
                           { std::numeric_limits<double>::infinity(), 48000 }, { 1000.0, 8000 },
                           { 5.0e6, 768000 }, { 44100.0, 44100 } };
    for (const auto& c : cases)
    {
        KorvelQuenraProcessor p;
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.engine.getSampleRate(), c.expected) << c.rate;
        juce::AudioBuffer<float> buffer (2, 512);
        // A fixed seed makes each rate's noise input the same from run to run.
        juce::Random random (3);
        juce::MidiBuffer midi;
        for (int b = 0; b < 8; ++b)
        {
            for (int i = 0; i < 512; ++i)
                buffer.setSample (0, i, random.nextFloat() - 0.5f), buffer.setSample (1, i, random.nextFloat() - 0.5f);
            p.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << c.rate;
        }
    }
}

TEST (Processor, PublishesPeaksAndClearsExtraChannels)
{
    KorvelQuenraProcessor p;
    p.prepareToPlay (48000.0, 512);
    // Four channels on a two-channel processor: channels 2 and 3 are not part of the bus.
    juce::AudioBuffer<float> buffer (4, 128);
    buffer.clear();
    buffer.setSample (0, 10, 0.25f);
    buffer.setSample (1, 20, -0.75f);
    buffer.setSample (3, 5, 1.0f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // 0.75 is the largest magnitude on channels 0 and 1; the 1.0 on channel 3 is not counted in
    // the peak.
    EXPECT_FLOAT_EQ (p.inputPeak.load(), 0.75f);
    EXPECT_GT (p.inputEnvelope.load(), 0.0f);
    // The channels past the bus are cleared, even channel 3 which carried a sample.
    EXPECT_EQ (buffer.getMagnitude (2, 0, 128), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (3, 0, 128), 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    // A zero-length block publishes peaks of 0, not the previous block's.
    p.processBlock (empty, midi);
    EXPECT_EQ (p.inputPeak.load(), 0.0f);
    EXPECT_EQ (p.outputPeak.load(), 0.0f);
}

TEST (Processor, BypassFadesToTheDelayedInput)
{
    juce::ScopedNoDenormals noDenormals;
    KorvelQuenraProcessor p;
    setPlain (p, "output", 0.0f);
    p.prepareToPlay (48000.0, 512);

    // A steady tone; after the 35 ms bypass ramp the output is the input delayed by 2048 samples.
    const double f = 997.0;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    long sample = 0;
    float worst = 0.0f;
    // 40 blocks x 512 = 20480 samples. Only blocks 30 to 39 (samples 15360 on) are checked, long
    // past the 35 ms ramp (1680 samples) and the 2048-sample delay.
    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < 512; ++i, ++sample)
        {
            const float v = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * f * (double) sample / 48000.0);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        p.processBlockBypassed (buffer, midi);
        if (b >= 30)
            for (int i = 0; i < 512; ++i)
            {
                // sample already points past this block, so sample - 512 + i is this output's
                // absolute index; subtracting 2048 gives the input sample it must reproduce.
                const long s = sample - 512 + i - 2048;
                const float expected = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * f * (double) s / 48000.0);
                worst = juce::jmax (worst, std::abs (buffer.getSample (0, i) - expected));
            }
    }
    EXPECT_LT (worst, 1e-5f);
}
