// The idle path must not change a single sample: every case runs two identical processors side by
// side, one of them forced to full processing, through signal, a long silence (with a MIDI note
// and a parameter change arriving in it) and signal again, and compares their outputs.

#include <gtest/gtest.h>
#include "GestureRecorder.h"
#include "KorvelQuenraProcessor.h"
#include "kit/Transport.h"

#include <cmath>
#include <functional>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** One processor of the pair, with its own transport. */
struct Side
{
    explicit Side (bool full)
    {
        processor.engine.forceFullProcessing = full;
        processor.setPlayHead (&transport);
    }

    KorvelQuenraProcessor processor;
    testkit::Transport transport;
};

using Setup = std::function<void (KorvelQuenraProcessor&)>;
using Hook = std::function<void (KorvelQuenraProcessor&, testkit::Transport&, int block, juce::MidiBuffer&)>;

/** A 55 Hz saw with a decaying noise burst every half beat; zero outside [0, signalEnd) and
    [restart, end). */
float signalAt (std::int64_t n)
{
    const double t = (double) n / rate;
    const double step = std::fmod (t, 0.25);
    const float saw = (float) (2.0 * std::fmod (t * 55.0, 1.0) - 1.0);
    const auto hash = (std::uint32_t) (n * 2654435761u);
    const float noise = (float) (hash >> 8) / 8388608.0f - 1.0f;
    const float burst = step < 0.04 ? (float) std::exp (-step / 0.012) * noise : 0.0f;
    return 0.25f * (0.6f * saw + 0.4f * burst);
}

struct Schedule
{
    double signalSeconds = 1.5;
    double silenceSeconds = 14.0;
    double againSeconds = 1.0;
};

struct Result
{
    std::int64_t firstDifference = -1;
    float largestDifference = 0.0f;
    bool wentIdle = false;      // the idle side was idle at some block during the silence
    bool fullStayedFull = true; // the forced side never reported idle
};

/** Runs both sides in lockstep; the hook runs on each side before every block. */
Result runPair (const Setup& setup, const Hook& hook, const Schedule& s = {})
{
    Side idle (false), full (true);
    for (auto* side : { &idle, &full })
    {
        if (setup)
            setup (side->processor);
        side->processor.prepareToPlay (rate, blockSize);
    }

    const auto signalEnd = (std::int64_t) (s.signalSeconds * rate);
    const auto restart = signalEnd + (std::int64_t) (s.silenceSeconds * rate);
    const auto end = restart + (std::int64_t) (s.againSeconds * rate);

    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    juce::MidiBuffer midiA, midiB;
    Result r;
    std::int64_t n = 0;
    for (int block = 0; n < end; ++block, n += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto k = n + i;
            const bool on = k < signalEnd || k >= restart;
            const float x = on ? signalAt (k) : 0.0f;
            const float y = on ? signalAt (k + 7919) : 0.0f;
            a.setSample (0, i, x);
            a.setSample (1, i, y);
            b.setSample (0, i, x);
            b.setSample (1, i, y);
        }
        if (hook)
        {
            hook (idle.processor, idle.transport, block, midiA);
            hook (full.processor, full.transport, block, midiB);
        }
        idle.processor.processBlock (a, midiA);
        full.processor.processBlock (b, midiB);
        idle.transport.position += blockSize;
        full.transport.position += blockSize;
        r.wentIdle = r.wentIdle || idle.processor.engine.isIdle();
        r.fullStayedFull = r.fullStayedFull && ! full.processor.engine.isIdle();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float d = std::abs (a.getSample (ch, i) - b.getSample (ch, i));
                // NaN counts as a difference too.
                if (! (d == 0.0f) && r.firstDifference < 0)
                    r.firstDifference = n + i;
                if (! (d <= r.largestDifference))
                    r.largestDifference = d;
            }
    }
    return r;
}

int blockAt (double seconds) { return (int) (seconds * rate) / blockSize; }

/** A note and a parameter change in the last seconds of the silence, when the engine is idle. */
Hook eventsDuringSilence (const Schedule& s)
{
    const double restart = s.signalSeconds + s.silenceSeconds;
    return [restart] (KorvelQuenraProcessor& p, testkit::Transport&, int block, juce::MidiBuffer& midi) {
        if (block == blockAt (restart - 3.0))
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 100);
        if (block == blockAt (restart - 2.0))
            midi.addEvent (juce::MidiMessage::noteOff (1, 64), 7);
        if (block == blockAt (restart - 1.5))
            p.setParameterFromUi ("colour", 0.5f);
    };
}

void set (KorvelQuenraProcessor& p, const char* id, float value) { p.setParameterFromUi (id, value); }

struct Case
{
    const char* name;
    bool goesIdle;  // during the silence, on the side that may go idle
    Setup setup;
    Hook extra;
};
} // namespace

TEST (IdlePath, DefaultStateGoesIdleAndWakesWithTheSameOutput)
{
    // Silence from the start: the resonators rest at once; a note, a parameter change and then
    // the signal wake them.
    Schedule quiet;
    quiet.signalSeconds = 0.0;
    quiet.silenceSeconds = 4.0;
    auto r = runPair ({}, eventsDuringSilence (quiet), quiet);
    EXPECT_EQ (r.firstDifference, -1) << "largest difference " << r.largestDifference;
    EXPECT_TRUE (r.wentIdle);
    EXPECT_TRUE (r.fullStayedFull);

    // After signal every decay must end in exact zeros (no follower may stick near the smallest
    // normal float), so the instance goes idle within the silence and wakes exactly.
    Schedule s;
    s.silenceSeconds = 24.0;
    r = runPair ({}, eventsDuringSilence (s), s);
    EXPECT_EQ (r.firstDifference, -1) << "largest difference " << r.largestDifference;
    EXPECT_TRUE (r.wentIdle);
    EXPECT_TRUE (r.fullStayedFull);
}

TEST (IdlePath, ProgramsGiveTheSameOutputWithAndWithoutTheIdlePath)
{
    const Case cases[] = {
        { "space field at long feedback", true,
          [] (KorvelQuenraProcessor& p) {
              set (p, "spaceMode", 1);
              set (p, "spaceRoom", 5);
              set (p, "spaceFeedback", 0.95f);
              set (p, "colorEcho", 0.6f);
          },
          {} },
        { "chop against a playing transport", true,
          [] (KorvelQuenraProcessor& p) { p.setCurrentProgram (34); },
          {} },
        { "chop, transport stopped in the silence and started again", true,
          [] (KorvelQuenraProcessor& p) { p.setCurrentProgram (33); },
          [] (KorvelQuenraProcessor&, testkit::Transport& t, int block, juce::MidiBuffer&) {
              t.playing = block < blockAt (4.0) || block >= blockAt (10.5);
          } },
        { "gesture playback", false,  // played lanes move per sample, so no block is skipped
          [] (KorvelQuenraProcessor& p) {
              set (p, "gestureBars", 0);  // one bar: 2 s at 120 BPM
              set (p, "gesturePlay", 1);
              set (p, "performanceScan", 1);
              p.gestures.sendCommand (0, GestureCommand::recordStart);
              p.gestures.sendCommand (2, GestureCommand::recordStart);
          },
          [] (KorvelQuenraProcessor& p, testkit::Transport&, int block, juce::MidiBuffer&) {
              // The controls move while the takes record, then the lanes play them back.
              if (block < blockAt (2.2))
              {
                  const float x = 0.5f + 0.5f * std::sin ((float) block * 0.2f);
                  set (p, "colour", x);
                  set (p, "performance", x);
              }
              if (block == blockAt (2.2))
                  for (int lane : { 0, 2 })
                      p.gestures.sendCommand (lane, GestureCommand::recordStop);
          } },
        { "MIDI harmony", true,
          [] (KorvelQuenraProcessor& p) {
              set (p, "midi", 1);
              set (p, "spectral", 0.8f);
          },
          [] (KorvelQuenraProcessor&, testkit::Transport&, int block, juce::MidiBuffer& midi) {
              if (block == 1)
                  for (int note : { 45, 52, 57, 61 })
                      midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 30 + note);
              if (block == blockAt (6.0))
                  midi.addEvent (juce::MidiMessage::noteOff (1, 52), 0);
          } },
        { "granular with the colour layer", true,
          [] (KorvelQuenraProcessor& p) { p.setCurrentProgram (13); set (p, "layer", 0.5f); },
          {} },
    };

    // Long enough for the slowest tail here (the space field's, about 28 s) to end before the
    // note and the parameter change arrive, so each row that goes idle also wakes from it.
    Schedule s;
    s.silenceSeconds = 36.0;
    const auto events = eventsDuringSilence (s);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = runPair (c.setup, [&c, &events] (KorvelQuenraProcessor& p, testkit::Transport& t, int block, juce::MidiBuffer& midi) {
            if (c.extra)
                c.extra (p, t, block, midi);
            events (p, t, block, midi);
        }, s);
        EXPECT_EQ (r.firstDifference, -1) << "largest difference " << r.largestDifference;
        EXPECT_EQ (r.wentIdle, c.goesIdle);
        EXPECT_TRUE (r.fullStayedFull);
    }
}

TEST (IdlePath, InfiniteTailsNeverGoIdle)
{
    const Case cases[] = {
        { "freeze", false, [] (KorvelQuenraProcessor& p) { set (p, "freeze", 1); }, {} },
        { "grain freeze", false, [] (KorvelQuenraProcessor& p) { set (p, "granEnabled", 1); set (p, "grainFreeze", 1); }, {} },
        { "drone", false, [] (KorvelQuenraProcessor& p) { set (p, "granEnabled", 1); set (p, "grainGate", 2); }, {} },
    };
    Schedule s;
    s.silenceSeconds = 12.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = runPair (c.setup, {}, s);
        EXPECT_EQ (r.wentIdle, c.goesIdle);
        EXPECT_EQ (r.firstDifference, -1) << "largest difference " << r.largestDifference;
    }
}
