/*
 * Drives a three-lane gesture recorder through a simulated host and checks what it returns, what
 * its lane status reports and what it saves. Each block calls beginBlock with the reported tempo
 * and position, then processSample once per sample, then publishStatus. Commands are sent between
 * blocks and picked up by the next block. Helpers convert between value-tree children and plain
 * Clip records, whose data property holds raw floats in JUCE's MemoryBlock text form. The tests
 * cover take length, command order, host jumps, a fallback clock, rejection of malformed saved
 * children, and saving, restoring and publishing from two threads at once.
 */
#include <gtest/gtest.h>
#include "GestureRecorder.h"

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Shared sample rate; at 120 BPM it gives 24,000 samples per beat, the figure behind the sample
// counts expected below.
constexpr double rate = 48000.0;
using Values = std::array<float, 3>;
using Input = std::function<Values (double beat)>;
using Observe = std::function<void (double beat, const GestureRecorder::LaneValues&, const GestureRecorder&)>;

// Builds an input that returns the same three lane values whatever beat it is asked for.
Input constant (float a, float b, float c)
{
    return [=] (double) { return Values { a, b, c }; };
}

/** A host that calls the recorder the way the processor does, with the position as reported. */
struct Host
{
    // Sets the sample rate field directly, without prepare, so the recorder's beat timing matches
    // beatsPerSample below.
    explicit Host (GestureRecorder& r) : rec (r) { rec.sampleRate = rate; }

    GestureRecorder& rec;
    double bpm = 120.0;
    // Moves on by one block only while running; jumpTo overwrites it, and the new value is used at
    // the next block.
    double ppq = 0.0;    // position the host reports for the next block
    bool running = true;
    int bars = 1;
    bool play = true;
    int blockSize = 480;
    // The beat the inputs are evaluated at. It is reset to ppq at the start of each running block
    // and otherwise keeps counting on its own, so a stopped transport still moves it forward.
    double clock = 0.0;  // the position the recorder is expected to be at
    // Running count of processed samples, used to find the sample where playback begins.
    long long samples = 0;

    // At 120 BPM and 48 kHz this is 2 / 48000 = 1/24000 beats per sample, so a 480-sample block
    // covers 0.02 beats.
    double beatsPerSample() const { return bpm / 60.0 / rate; }

    // Calls the recorder in the order the processor uses. The optional observer sees each output
    // together with the recorder, so it can ask isPlayingBack in the middle of a block.
    void block (const Input& in, const Observe& out = {})
    {
        rec.beginBlock (bpm, ppq, running, bars, play);
        // Only a running transport reports a position, so only then can a jump made with jumpTo
        // move the clock.
        if (running)
            clock = ppq;
        for (int s = 0; s < blockSize; ++s, ++samples)
        {
            const auto v = in (clock);
            const auto o = rec.processSample (v[0], v[1], v[2]);
            if (out)
                out (clock, o, rec);
            clock += beatsPerSample();
        }
        // Advances the reported position by exactly one block, so without a jump the next block
        // continues seamlessly.
        if (running)
            ppq += blockSize * beatsPerSample();
        // Publishing after every block keeps getLaneStatus current for the checks that follow.
        rec.publishStatus();
    }

    // Runs whole blocks, so it can overshoot the target by up to one block. The 1e-9 margin stops
    // rounding in the summed clock from adding one extra block.
    void runUntil (double beat, const Input& in, const Observe& out = {})
    {
        while (clock < beat - 1.0e-9)
            block (in, out);
    }

    // Changes only the reported position; the clock follows at the next block, and only while
    // running.
    void jumpTo (double beat) { ppq = beat; }
};

// A plain copy of one saved child, so the expectations can compare fields directly.
struct Clip
{
    int lane = -1;
    double beats = 0, origin = 0;
    bool active = false;
    std::vector<float> data;
};

// Reads the properties of every child whatever its type. The data text is decoded to bytes and
// copied into floats in native byte order; any trailing bytes short of a whole float are dropped.
std::vector<Clip> clipsOf (const juce::ValueTree& tree)
{
    std::vector<Clip> clips;
    for (int c = 0; c < tree.getNumChildren(); ++c)
    {
        const auto child = tree.getChild (c);
        Clip clip;
        clip.lane = child.getProperty ("lane");
        clip.beats = child.getProperty ("beats");
        clip.origin = child.getProperty ("origin");
        clip.active = child.getProperty ("active");
        juce::MemoryBlock block;
        block.fromBase64Encoding (child.getProperty ("data").toString());
        // A size that is not a multiple of 4 is truncated here, so a malformed take would show up
        // as a wrong size.
        clip.data.resize (block.getSize() / 4);
        std::memcpy (clip.data.data(), block.getData(), clip.data.size() * 4);
        clips.push_back (clip);
    }
    return clips;
}

// The inverse of the decoding in clipsOf: the raw bytes of the floats in MemoryBlock text form.
juce::String encode (const std::vector<float>& values)
{
    juce::MemoryBlock block (values.data(), values.size() * sizeof (float));
    return block.toBase64Encoding();
}

// Builds a child with the same five properties clipsOf reads, for feeding restores directly.
juce::ValueTree makeClip (int lane, double beats, double origin, bool active, const std::vector<float>& data)
{
    juce::ValueTree clip ("CLIP");
    clip.setProperty ("lane", lane, nullptr);
    clip.setProperty ("beats", beats, nullptr);
    clip.setProperty ("origin", origin, nullptr);
    clip.setProperty ("active", active, nullptr);
    clip.setProperty ("data", encode (data), nullptr);
    return clip;
}

// 256 evenly spaced values from 0 to 1. Index j holds j/255, so index 128 holds about 0.502.
std::vector<float> ramp()
{
    std::vector<float> data (256);
    for (int j = 0; j < 256; ++j)
        data[(size_t) j] = (float) j / 255.0f;
    return data;
}

// Leaves blockSize at 1, so callers set it back to 480. A one-sample block makes the reported
// position the exact beat of the returned values.
GestureRecorder::LaneValues runOneSample (Host& host, const Values& in)
{
    host.blockSize = 1;
    GestureRecorder::LaneValues last;
    host.block ([&] (double) { return in; }, [&] (double, const GestureRecorder::LaneValues& o, const GestureRecorder&) { last = o; });
    return last;
}
} // namespace

//==================================================================================================
TEST (GestureRecorder, RecordsOverEachBarLengthAndPlaysBackOnTheBeat)
{
    // Take length is bars * 4 beats, so 1 bar is 4 beats (96,000 samples) and 8 bars are 32 beats.
    for (int bars : { 1, 2, 4, 8 })
    {
        SCOPED_TRACE (bars);
        auto rec = std::make_unique<GestureRecorder>();
        Host host (*rec);
        host.bars = bars;
        const double length = bars * 4.0;
        const double start = 2.0;

        // Settles the lanes at 0.5 up to beat 2, then asks lanes 0 and 2 to record from the next
        // block.
        host.runUntil (start, constant (0.5f, 0.5f, 0.5f));
        rec->sendCommand (0, GestureCommand::recordStart);
        rec->sendCommand (2, GestureCommand::recordStart);

        // Lane 0 a ramp over the take, lane 2 a step at its middle, lane 1 left alone.
        const Input recording = [&] (double beat) {
            // t runs from 0 at the take's start to 1 at its end, so lane 0's take is a full ramp.
            const double t = (beat - start) / length;
            return Values { (float) t, 0.33f, t < 0.5 ? 0.2f : 0.8f };
        };
        // The sample count at the first sample that lane 0 plays back, compared against recordFrom
        // to measure the take length in samples.
        long long firstPlaying = -1;
        const long long recordFrom = host.samples;
        // Runs half a beat past the take's end. The observer checks that lane 1, never armed,
        // passes its input through and never plays.
        host.runUntil (start + length + 0.5, recording, [&] (double, const GestureRecorder::LaneValues& o, const GestureRecorder& r) {
            if (firstPlaying < 0 && r.isPlayingBack (0))
                firstPlaying = host.samples;
            EXPECT_FLOAT_EQ (o[1], 0.33f);
            EXPECT_FALSE (r.isPlayingBack (1));
        });
        // The take ends after exactly `length` beats of samples (4 beats are 96,000 at 120 BPM).
        EXPECT_NEAR ((double) (firstPlaying - recordFrom), length * 24000.0, 2.0);

        // Both armed lanes must have finished recording and switched straight to playback.
        for (int lane : { 0, 2 })
        {
            const auto status = rec->getLaneStatus (lane);
            EXPECT_TRUE (status.hasTake);
            EXPECT_TRUE (status.playing);
            EXPECT_FALSE (status.recording);
        }
        // The untouched lane keeps no take.
        EXPECT_FALSE (rec->getLaneStatus (1).hasTake);

        // Played back against the host beat while the live controls sit elsewhere.
        const double loopStart = start + 2.0 * length;
        // Each fraction q is measured one take-length cycle later, at start + 2*length + q*length.
        // runUntil stops within one 0.02-beat block of the target minus 0.01, so the single sample
        // falls within about 0.01 beats of the intended point.
        for (double q : { 0.05, 0.25, 0.4, 0.6, 0.75, 0.95 })
        {
            SCOPED_TRACE (q);
            host.runUntil (loopStart + q * length - 0.01, constant (0.9f, 0.9f, 0.9f));
            // Live inputs sit at 0.9 on every lane, so only the lane without a take may return
            // 0.9.
            const auto out = runOneSample (host, { 0.9f, 0.9f, 0.9f });
            // Restores the normal block size after the one-sample block.
            host.blockSize = 480;
            EXPECT_NEAR (out[0], q, 0.012);
            // The q values avoid 0.5, so the step lane must give exactly 0.2 or 0.8.
            EXPECT_FLOAT_EQ (out[2], q < 0.5 ? 0.2f : 0.8f);
            EXPECT_FLOAT_EQ (out[1], 0.9f);
            EXPECT_NEAR (rec->getLaneStatus (0).phase, q, 0.01);
        }
    }
}

TEST (GestureRecorder, StoppedTakesKeepTheirLengthAndStretchShortOnes)
{
    GestureRecorder rec;
    Host host (rec);
    host.bars = 1;
    // Idles to beat 1 so the take's origin is beat 1.
    host.runUntil (1.0, constant (0.0f, 0.0f, 0.0f));

    // Stopped after 1.5 beats: a 1.5-beat take from beat 1.
    rec.sendCommand (0, GestureCommand::recordStart);
    // A ramp from 0 to 1 over the 1.5 beats before the stop.
    host.runUntil (2.5, [] (double beat) { return Values { (float) ((beat - 1.0) / 1.5), 0, 0 }; });
    rec.sendCommand (0, GestureCommand::recordStop);
    // One more block so the stop is picked up before saving.
    host.block (constant (0, 0, 0));
    // The stopped take keeps its own 1.5-beat length rather than a bar length, and is active.
    auto clips = clipsOf (rec.toValueTree());
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_NEAR (clips[0].beats, 1.5, 1.0e-6);
    EXPECT_NEAR (clips[0].origin, 1.0, 1.0e-6);
    EXPECT_TRUE (clips[0].active);

    // Stopped after 0.1 beats: the shortest take (0.25 beats), made of those 0.1 beats stretched.
    host.runUntil (4.0, constant (0, 0, 0));
    // The recording starts at beat 4 and lasts 0.1 beats (2,400 samples, five blocks). This is
    // shorter than the 0.25-beat minimum, so the expectations below require the recorded ramp to
    // be stretched over the whole take.
    rec.sendCommand (0, GestureCommand::recordStart);
    host.runUntil (4.1, [] (double beat) { return Values { (float) ((beat - 4.0) / 0.1), 0, 0 }; });
    rec.sendCommand (0, GestureCommand::recordStop);
    host.block (constant (0, 0, 0));
    clips = clipsOf (rec.toValueTree());
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_DOUBLE_EQ (clips[0].beats, 0.25);
    // The stretched take still holds 256 values; starting low and ending high shows the short ramp
    // fills the whole table.
    ASSERT_EQ (clips[0].data.size(), 256u);
    EXPECT_LT (clips[0].data[0], 0.2f);
    EXPECT_GT (clips[0].data[255], 0.95f);
    // The values must not fall anywhere, including at the end, where a stretched take could fold
    // back.
    for (int j = 1; j < 256; ++j)
        EXPECT_GE (clips[0].data[(size_t) j], clips[0].data[(size_t) j - 1]) << j;  // no bend at the end

    // Start and stop sent apart before one block: a 0.25-beat take holding the lane's last value.
    rec.sendCommand (0, GestureCommand::clear);
    // One block at 0.3 makes that the lane's last value before the next recording.
    host.block (constant (0.3f, 0, 0));
    // Start and stop are sent together before one block, so no sample is recorded in between.
    rec.sendCommand (0, GestureCommand::recordStart);
    rec.sendCommand (0, GestureCommand::recordStop);
    // During that block the lane already plays the 0.3 take instead of the live 0.9 input.
    host.block (constant (0.9f, 0, 0), [] (double, const GestureRecorder::LaneValues& o, const GestureRecorder&) {
        EXPECT_FLOAT_EQ (o[0], 0.3f);
    });
    clips = clipsOf (rec.toValueTree());
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_DOUBLE_EQ (clips[0].beats, 0.25);
    // Every value of the minimum-length take is the held value.
    for (float v : clips[0].data)
        EXPECT_FLOAT_EQ (v, 0.3f);
}

TEST (GestureRecorder, CommandsMoveTheLaneBetweenItsStates)
{
    GestureRecorder rec;
    Host host (rec);
    // All checks here concern lane 1.
    const auto status = [&] { return rec.getLaneStatus (1); };

    // Make a constant 0.6 take on lane 1 (the grain position).
    rec.sendCommand (1, GestureCommand::recordStart);
    // With the default one bar the take is 4 beats, so at beat 4.5 lane 1 has been playing its
    // constant 0.6 for half a beat.
    host.runUntil (4.5, constant (0, 0.6f, 0));
    ASSERT_TRUE (status().playing);

    bool playedBack = false;
    // Runs a block with live input 0.1: a playing lane returns the take's 0.6, a stopped one
    // returns the input. The take must survive either way.
    const auto check = [&] (bool expectPlaying) {
        playedBack = false;
        host.block (constant (0, 0.1f, 0), [&] (double, const GestureRecorder::LaneValues& o, const GestureRecorder& r) {
            EXPECT_FLOAT_EQ (o[1], expectPlaying ? 0.6f : 0.1f);
            EXPECT_EQ (r.isPlayingBack (1), expectPlaying);
        });
        EXPECT_EQ (status().playing, expectPlaying);
        EXPECT_TRUE (status().hasTake);
    };
    check (true);

    // bits holds a GestureCommand bit value; playing is the state expected after it.
    struct Step { int bits; bool playing; };
    // togglePlay flips the state while playOn and playOff set it. stopPlayback stops the lane but
    // keeps the take, since a later playOn resumes it.
    for (const auto& step : { Step { GestureCommand::togglePlay, false }, Step { GestureCommand::togglePlay, true },
                              Step { GestureCommand::playOff, false }, Step { GestureCommand::playOn, true },
                              Step { GestureCommand::stopPlayback, false }, Step { GestureCommand::playOn, true } })
    {
        SCOPED_TRACE (step.bits);
        rec.sendCommand (1, step.bits);
        check (step.playing);
    }

    // "gesturePlay" off: the take stays, the lane follows its input; on again, it plays.
    host.play = false;
    check (false);
    host.play = true;
    check (true);

    // Bits sent between blocks accumulate and apply in their fixed order: playOn, then playOff.
    rec.sendCommand (1, GestureCommand::playOff);
    // Sent in the order off, then on, yet the lane ends off: the bits are combined between blocks
    // and applied as playOn, then playOff.
    rec.sendCommand (1, GestureCommand::playOn);
    check (false);
    // A lone playOn afterwards turns playback back on.
    rec.sendCommand (1, GestureCommand::playOn);
    check (true);

    // stopPlayback while recording is ignored; clear drops the recording and the take.
    rec.sendCommand (1, GestureCommand::recordStart);
    // Recording over a take stops its playback for the length of the recording.
    host.block (constant (0, 0.2f, 0));
    // stopPlayback sent while recording leaves the recording running.
    rec.sendCommand (1, GestureCommand::stopPlayback);
    host.block (constant (0, 0.2f, 0));
    EXPECT_TRUE (status().recording);
    EXPECT_FALSE (status().playing);
    // clear and recordStart sent in one value leave neither a recording nor a take, and the save
    // has no children.
    rec.sendCommand (1, GestureCommand::clear | GestureCommand::recordStart);
    host.block (constant (0, 0.2f, 0));
    EXPECT_FALSE (status().recording);
    EXPECT_FALSE (status().hasTake);
    EXPECT_EQ (rec.toValueTree().getNumChildren(), 0);

    // Lanes outside 0 to 2 report an all-false, all-zero status. Commands to them must be ignored,
    // not written past the three lanes.
    for (int lane : { -1, 3, 1000 })
    {
        const auto s = rec.getLaneStatus (lane);
        EXPECT_FALSE (s.hasTake || s.playing || s.recording);
        EXPECT_EQ (s.phase, 0.0f);
        EXPECT_EQ (s.value, 0.0f);
        EXPECT_FALSE (rec.isPlayingBack (lane));
        rec.sendCommand (lane, GestureCommand::recordStart);  // ignored, must not touch memory
    }
}

TEST (GestureRecorder, FollowsHostJumpsAndDropsRecordingsTheyBreak)
{
    GestureRecorder rec;
    Host host (rec);

    // A 4-beat ramp take recorded from beat 6 plays at frac((20 - 6) / 4) after a jump to 20.
    host.runUntil (6.0, constant (0, 0, 0));
    // Records a ramp over the 4 beats from beat 6; by 10.5 the take is playing.
    rec.sendCommand (0, GestureCommand::recordStart);
    host.runUntil (10.5, [] (double beat) { return Values { (float) ((beat - 6.0) / 4.0), 0, 0 }; });
    // A jump to beat 20 gives phase (20 - 6) / 4 = 3.5, whose fraction 0.5 maps to the middle of
    // the ramp.
    host.jumpTo (20.0);
    const auto out = runOneSample (host, { 0.9f, 0, 0 });
    host.blockSize = 480;
    EXPECT_NEAR (out[0], 0.5, 0.012);
    EXPECT_NEAR (rec.getLaneStatus (0).phase, 0.5, 1.0e-3);

    // by is added to the next expected position; keeps says whether the recording must survive
    // that move.
    struct Jump { double by; bool keeps; };
    // In these cases backward moves and the 3-beat skip end the recording, while a 0.04-beat
    // forward skip, two blocks' worth, keeps it.
    for (const auto& jump : { Jump { -4.0, false }, Jump { 3.0, false }, Jump { -0.03, false }, Jump { 0.04, true } })
    {
        SCOPED_TRACE (jump.by);
        // The take plays 0.2 at the point where the new recording would start.
        rec.sendCommand (2, GestureCommand::clear);
        host.block (constant (0, 0, 0));
        rec.sendCommand (2, GestureCommand::recordStart);
        // 4.5 beats of input 0.2 complete a one-bar take that is playing by the end.
        host.runUntil (host.clock + 4.5, constant (0, 0, 0.2f));
        ASSERT_TRUE (rec.getLaneStatus (2).playing);

        // A second recordStart while the take plays starts a new recording over it.
        rec.sendCommand (2, GestureCommand::recordStart);
        host.runUntil (host.clock + 1.0, constant (0, 0, 0.9f));
        ASSERT_TRUE (rec.getLaneStatus (2).recording);
        // The jump is measured from host.ppq, where an unbroken host would report the next block.
        host.jumpTo (host.ppq + jump.by);
        host.block (constant (0, 0, 0.9f));
        EXPECT_EQ (rec.getLaneStatus (2).recording, jump.keeps);
        if (! jump.keeps)
        {
            // The recording is gone, the earlier take plays on.
            EXPECT_TRUE (rec.getLaneStatus (2).playing);
            // The dropped recording leaves the earlier take in charge, so the live 0.9 stays
            // unheard.
            host.block (constant (0, 0, 0.9f), [] (double, const GestureRecorder::LaneValues& o, const GestureRecorder&) {
                EXPECT_FLOAT_EQ (o[2], 0.2f);
            });
        }
    }
}

TEST (GestureRecorder, KeepsTimeOnItsOwnClockWithoutAUsableHostPosition)
{
    // samplesPerBeat is the expected length of one beat in samples on the recorder's own clock.
    struct Case { double bpm, ppq; bool running; double samplesPerBeat; };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // In these cases a stopped transport, a non-finite position or a bad tempo leave the recorder
    // counting by itself. An unusable tempo counts as 140 BPM, about 20,571 samples per beat, and
    // 5 BPM is raised to 20, so the 4-beat take lasts 576,000 samples.
    for (const auto& c : { Case { 120.0, 0.0, false, 24000.0 },       // transport stopped
                           Case { 120.0, nan, true, 24000.0 },        // non-finite ppq: not running
                           Case { 90.0, inf, true, 32000.0 },
                           Case { nan, 0.0, false, 48000.0 * 60.0 / 140.0 },  // unknown tempo: 140
                           Case { inf, 0.0, false, 48000.0 * 60.0 / 140.0 },
                           Case { 0.0, 0.0, false, 48000.0 * 60.0 / 140.0 },
                           Case { -120.0, 0.0, false, 48000.0 * 60.0 / 140.0 },
                           Case { 5.0, 0.0, false, 48000.0 * 60.0 / 20.0 } })        // clamped to 20
    {
        SCOPED_TRACE (::testing::Message() << c.bpm << " " << c.ppq << " " << c.running);
        GestureRecorder rec;
        rec.sampleRate = rate;
        // No Host here: the same position is reported on every block, so only the recorder's own
        // clock can bring the take to its end.
        rec.sendCommand (0, GestureCommand::recordStart);
        long long firstPlaying = -1;
        // Stops as soon as playback starts; the 700,000-sample limit is above the slowest case's
        // 576,000.
        for (long long n = 0; n < 700000 && firstPlaying < 0; n += 512)
        {
            rec.beginBlock (c.bpm, c.ppq, c.running, 1, true);
            for (int s = 0; s < 512; ++s)
            {
                const auto out = rec.processSample (0.25f, 0, 0);
                EXPECT_TRUE (std::isfinite (out[0]));
                if (firstPlaying < 0 && rec.isPlayingBack (0))
                    firstPlaying = n + s;
            }
        }
        // With one bar the take ends after 4 beats of the recorder's own clock.
        EXPECT_NEAR ((double) firstPlaying, 4.0 * c.samplesPerBeat, 2.0);
    }

    // An unusable sample rate counts as 48 kHz.
    GestureRecorder rec;
    // prepare replaces a non-number or a negative rate with 48 kHz and keeps a valid one.
    rec.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (rec.sampleRate, 48000.0);
    rec.prepare (-44100.0);
    EXPECT_EQ (rec.sampleRate, 48000.0);
    rec.prepare (96000.0);
    EXPECT_EQ (rec.sampleRate, 96000.0);
}

//==================================================================================================
TEST (GestureRecorder, StateRoundTripRestoresAllThreeLanes)
{
    GestureRecorder original;
    Host host (original);
    // Two bars make a full take 8 beats long.
    host.bars = 2;
    original.sendCommand (0, GestureCommand::recordStart);
    original.sendCommand (1, GestureCommand::recordStart);
    host.runUntil (3.0, [] (double beat) { return Values { (float) (beat / 8.0), 0.4f, 0 }; });
    // Lane 1 stops at beat 3 with playback off, giving a 3-beat take saved as inactive.
    original.sendCommand (1, GestureCommand::recordStop | GestureCommand::playOff);
    host.runUntil (5.37, [] (double beat) { return Values { (float) (beat / 8.0), 0.4f, 0 }; });
    // Lane 2 starts at 5.37, so its take's origin is not on a block boundary.
    original.sendCommand (2, GestureCommand::recordStart);
    host.runUntil (14.0, [] (double beat) { return Values { (float) (beat / 8.0), 0.4f, std::fmod (beat, 1.0) < 0.5 ? 0.1f : 0.7f }; });

    // Through the state code's path: into a state tree holding a stale child, XML text and back.
    juce::ValueTree state ("KORVEL_QUENRA");
    // A stale GESTURES child sits in the tree first; the single child after saveInto shows it is
    // replaced rather than joined by a second one.
    state.appendChild (juce::ValueTree ("GESTURES"), nullptr);
    original.saveInto (state);
    ASSERT_EQ (state.getNumChildren(), 1);
    // Passing through single-line XML text makes the doubles and the data text survive the same
    // conversion a saved state goes through.
    const auto xmlText = state.createXml()->toString (juce::XmlElement::TextFormat().singleLine());
    const auto restoredState = juce::ValueTree::fromXml (*juce::parseXML (xmlText));

    const auto saved = clipsOf (original.toValueTree());
    ASSERT_EQ (saved.size(), 3u);
    // The origin may lag the requested beat by up to one 0.02-beat block, hence the 0.021
    // tolerance.
    EXPECT_NEAR (saved[2].origin, 5.37, 0.021);
    EXPECT_FALSE (saved[1].active);

    GestureRecorder copy;
    // restoreFrom takes the whole state tree and finds its GESTURES child.
    copy.restoreFrom (restoredState);

    // Before the audio thread has run, a save returns the restored takes unchanged.
    const auto compare = [&] (const std::vector<Clip>& clips) {
        ASSERT_EQ (clips.size(), saved.size());
        for (size_t c = 0; c < clips.size(); ++c)
        {
            EXPECT_EQ (clips[c].lane, saved[c].lane);
            EXPECT_DOUBLE_EQ (clips[c].beats, saved[c].beats);
            EXPECT_DOUBLE_EQ (clips[c].origin, saved[c].origin);
            EXPECT_EQ (clips[c].active, saved[c].active);
            EXPECT_EQ (clips[c].data, saved[c].data);
        }
    };
    // The restored takes are held for saving even before any block has imported them.
    compare (clipsOf (copy.toValueTree()));

    // After import both recorders sound the same along the same host timeline.
    Host copyHost (copy);
    copyHost.bars = host.bars;
    // Both hosts report the same next position. One block each lets the copy import its takes and
    // publish status before the comparison.
    copyHost.jumpTo (host.ppq);
    copyHost.block (constant (0, 0, 0));
    host.block (constant (0, 0, 0));
    for (int lane = 0; lane < 3; ++lane)
    {
        EXPECT_EQ (copy.getLaneStatus (lane).hasTake, original.getLaneStatus (lane).hasTake);
        EXPECT_EQ (copy.getLaneStatus (lane).playing, original.getLaneStatus (lane).playing);
    }
    std::vector<float> a, b;
    for (int n = 0; n < 40; ++n)
    {
        // Collects the three lane values of every sample over 40 blocks; the two streams must be
        // identical.
        host.block (constant (0.5f, 0.5f, 0.5f), [&] (double, const GestureRecorder::LaneValues& o, const GestureRecorder&) { a.insert (a.end(), o.values, o.values + 3); });
        copyHost.block (constant (0.5f, 0.5f, 0.5f), [&] (double, const GestureRecorder::LaneValues& o, const GestureRecorder&) { b.insert (b.end(), o.values, o.values + 3); });
    }
    EXPECT_EQ (a, b);
    // Importing and playing must not change what the copy saves.
    compare (clipsOf (copy.toValueTree()));

    // A state without the child empties every lane.
    copy.restoreFrom (juce::ValueTree ("KORVEL_QUENRA"));
    // A state with no GESTURES child clears every lane, both in the save and, after one block, in
    // the status.
    EXPECT_EQ (copy.toValueTree().getNumChildren(), 0);
    copyHost.block (constant (0, 0, 0));
    for (int lane = 0; lane < 3; ++lane)
        EXPECT_FALSE (copy.getLaneStatus (lane).hasTake);
}

TEST (GestureRecorder, RestoredTakeCancelsRecordingAndPendingCommands)
{
    GestureRecorder rec;
    Host host (rec);
    // Lane 0 is recording at 0.9 when the restore arrives.
    rec.sendCommand (0, GestureCommand::recordStart);
    host.runUntil (1.0, constant (0.9f, 0, 0));
    ASSERT_TRUE (rec.getLaneStatus (0).recording);

    // A 2-beat ramp take with origin 0 for lane 0.
    juce::ValueTree tree ("GESTURES");
    tree.appendChild (makeClip (0, 2.0, 0.0, true, ramp()), nullptr);
    // Both commands are pending when the restore comes; the expectations show the restore cancels
    // them along with the running recording.
    rec.sendCommand (0, GestureCommand::clear);
    rec.sendCommand (2, GestureCommand::recordStart);
    rec.fromValueTree (tree);
    // The host is at beat 1, so the take's phase is (1 - 0) / 2 = 0.5, which lands on ramp index
    // 128.
    ASSERT_NEAR (host.ppq, 1.0, 1.0e-9);  // no jump: only the restore may stop the recording
    const auto out = runOneSample (host, { 0.9f, 0.4f, 0.4f });
    EXPECT_FALSE (rec.getLaneStatus (0).recording);
    EXPECT_TRUE (rec.getLaneStatus (0).playing);
    EXPECT_FALSE (rec.getLaneStatus (2).recording);
    EXPECT_NEAR (out[0], 128.0 / 255.0, 1.0e-3);  // phase 0.5 of the 2-beat take
}

TEST (GestureRecorder, CraftedStateChildrenAreSkipped)
{
    const auto data = ramp();
    const auto good = encode (data);
    // Replaces a single value inside an otherwise valid table.
    const auto withValue = [&] (float v) { auto d = data; d[77] = v; return encode (d); };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // 256 floats are 1024 bytes, so the byte count and its dot fill the first five characters of
    // good; what remains is only the encoded run.
    const juce::String alphabetRun = good.substring (5);

    struct Case { const char* what; std::function<void (juce::ValueTree&)> spoil; };
    // Each case spoils one property of a lane-1 child: an invalid lane, data that is not exactly
    // 1024 bytes or is badly formed text, a value outside 0 to 1 or not finite, beats outside the
    // accepted range, or a non-finite origin.
    const std::vector<Case> cases {
        { "no lane", [] (juce::ValueTree& c) { c.removeProperty ("lane", nullptr); } },
        { "lane -1", [] (juce::ValueTree& c) { c.setProperty ("lane", -1, nullptr); } },
        { "lane 3", [] (juce::ValueTree& c) { c.setProperty ("lane", 3, nullptr); } },
        { "lane 1e300", [] (juce::ValueTree& c) { c.setProperty ("lane", 1.0e300, nullptr); } },
        { "lane -1e300", [] (juce::ValueTree& c) { c.setProperty ("lane", -1.0e300, nullptr); } },
        { "lane NaN", [=] (juce::ValueTree& c) { c.setProperty ("lane", nan, nullptr); } },
        { "no data", [] (juce::ValueTree& c) { c.removeProperty ("data", nullptr); } },
        { "empty data", [] (juce::ValueTree& c) { c.setProperty ("data", "", nullptr); } },
        { "1023 bytes", [&] (juce::ValueTree& c) { c.setProperty ("data", juce::MemoryBlock (data.data(), 1023).toBase64Encoding(), nullptr); } },
        { "1028 bytes", [&] (juce::ValueTree& c) { auto d = data; d.push_back (0.5f); c.setProperty ("data", encode (d), nullptr); } },
        { "count with leading zero", [&] (juce::ValueTree& c) { c.setProperty ("data", "0" + good, nullptr); } },
        { "count larger than text", [&] (juce::ValueTree& c) { c.setProperty ("data", "99999999." + alphabetRun, nullptr); } },
        { "count 1366", [&] (juce::ValueTree& c) { c.setProperty ("data", "1366." + alphabetRun, nullptr); } },
        { "one character short", [&] (juce::ValueTree& c) { c.setProperty ("data", good.dropLastCharacters (1), nullptr); } },
        { "one character long", [&] (juce::ValueTree& c) { c.setProperty ("data", good + "A", nullptr); } },
        { "padding", [&] (juce::ValueTree& c) { c.setProperty ("data", good.dropLastCharacters (1) + "=", nullptr); } },
        { "blank inside", [&] (juce::ValueTree& c) { c.setProperty ("data", good.replaceSection (700, 1, " "), nullptr); } },
        { "trailing newline", [&] (juce::ValueTree& c) { c.setProperty ("data", good + "\n", nullptr); } },
        { "value 1.5", [&] (juce::ValueTree& c) { c.setProperty ("data", withValue (1.5f), nullptr); } },
        { "value -0.1", [&] (juce::ValueTree& c) { c.setProperty ("data", withValue (-0.1f), nullptr); } },
        { "value NaN", [&] (juce::ValueTree& c) { c.setProperty ("data", withValue (std::nanf ("")), nullptr); } },
        { "value inf", [&] (juce::ValueTree& c) { c.setProperty ("data", withValue (INFINITY), nullptr); } },
        { "beats 40", [] (juce::ValueTree& c) { c.setProperty ("beats", 40.0, nullptr); } },
        { "beats 0.1", [] (juce::ValueTree& c) { c.setProperty ("beats", 0.1, nullptr); } },
        { "beats -4", [] (juce::ValueTree& c) { c.setProperty ("beats", -4.0, nullptr); } },
        { "beats NaN", [=] (juce::ValueTree& c) { c.setProperty ("beats", nan, nullptr); } },
        { "beats inf", [=] (juce::ValueTree& c) { c.setProperty ("beats", inf, nullptr); } },
        { "origin NaN", [=] (juce::ValueTree& c) { c.setProperty ("origin", nan, nullptr); } },
        { "origin -inf", [=] (juce::ValueTree& c) { c.setProperty ("origin", -inf, nullptr); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GestureRecorder rec;
        Host host (rec);
        // Gives lane 1 a take before the restore, so a rejected child must still leave lane 1
        // empty rather than keep the old take.
        rec.sendCommand (1, GestureCommand::recordStart | GestureCommand::recordStop);  // an existing take
        host.block (constant (0, 0.5f, 0));
        ASSERT_TRUE (rec.getLaneStatus (1).hasTake);

        juce::ValueTree tree ("GESTURES");
        // A valid lane-0 child comes first and must be kept whatever happens to the spoiled one.
        tree.appendChild (makeClip (0, 4.0, 0.0, true, data), nullptr);
        auto bad = makeClip (1, 4.0, 0.0, true, data);
        c.spoil (bad);
        tree.appendChild (bad, nullptr);
        rec.fromValueTree (tree);

        const auto clips = clipsOf (rec.toValueTree());
        // Only the valid child is saved again.
        ASSERT_EQ (clips.size(), 1u);
        EXPECT_EQ (clips[0].lane, 0);
        // With no take, lane 1 follows its live input, and lane 0 still gives finite values.
        host.block (constant (0, 0.3f, 0), [] (double, const GestureRecorder::LaneValues& o, const GestureRecorder&) {
            EXPECT_FLOAT_EQ (o[1], 0.3f);
            EXPECT_TRUE (std::isfinite (o[0]));
        });
        EXPECT_TRUE (rec.getLaneStatus (0).hasTake);
        EXPECT_FALSE (rec.getLaneStatus (1).hasTake);
    }
}

TEST (GestureRecorder, AcceptsAnyChildTypeAndLetsTheLastChildOfALaneWin)
{
    GestureRecorder rec;
    juce::ValueTree tree ("GESTURES");
    // Two children for lane 2; the second is a different type, with another length and origin and
    // no active property.
    tree.appendChild (makeClip (2, 4.0, 0.0, true, ramp()), nullptr);
    auto other = makeClip (2, 8.0, 3.5, false, std::vector<float> (256, 0.25f));
    juce::ValueTree renamed ("TAKE");
    renamed.copyPropertiesFrom (other, nullptr);
    renamed.removeProperty ("active", nullptr);  // absent: plays
    tree.appendChild (renamed, nullptr);
    // The later child replaces the earlier one; the missing active property reads as true.
    rec.fromValueTree (tree);

    const auto clips = clipsOf (rec.toValueTree());
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_EQ (clips[0].lane, 2);
    EXPECT_DOUBLE_EQ (clips[0].beats, 8.0);
    EXPECT_DOUBLE_EQ (clips[0].origin, 3.5);
    EXPECT_TRUE (clips[0].active);
    EXPECT_EQ (clips[0].data, std::vector<float> (256, 0.25f));
}

TEST (GestureRecorder, OutOfRangeInputsNeverReachATake)
{
    // A take must hold only what a saved state accepts again.
    GestureRecorder rec;
    Host host (rec);
    rec.sendCommand (0, GestureCommand::recordStart);
    // The lane-0 input is 1.7 up to beat 1, -0.5 up to beat 2, then NaN. Both recording and
    // playback must keep the output between 0 and 1.
    host.runUntil (4.5, [] (double beat) { return Values { beat < 1 ? 1.7f : (beat < 2 ? -0.5f : std::nanf ("")), 0, 0 }; },
                   [] (double, const GestureRecorder::LaneValues& o, const GestureRecorder&) {
                       EXPECT_GE (o[0], 0.0f);
                       EXPECT_LE (o[0], 1.0f);
                   });
    // The take built from those inputs must be accepted again by a restore.
    const auto saved = rec.toValueTree();
    ASSERT_EQ (saved.getNumChildren(), 1);
    GestureRecorder copy;
    copy.fromValueTree (saved);
    EXPECT_EQ (copy.toValueTree().getNumChildren(), 1);

    // A restored origin far from the host position must not produce a non-number.
    juce::ValueTree far ("GESTURES");
    // Origin and position are about 3.4e308 apart, which overflows a double, yet the output must
    // stay a number between 0 and 1.
    far.appendChild (makeClip (0, 4.0, -1.7e308, true, ramp()), nullptr);
    rec.fromValueTree (far);
    host.jumpTo (1.7e308);
    host.block (constant (0.5f, 0, 0), [] (double, const GestureRecorder::LaneValues& o, const GestureRecorder&) {
        EXPECT_TRUE (o[0] >= 0.0f && o[0] <= 1.0f);
    });
}

//==================================================================================================
TEST (GestureRecorder, SharedTakeReaderNeverSeesATornTake)
{
    // The writer stores takes whose every field derives from one counter k; a consistent copy
    // always agrees with itself.
    auto shared = std::make_unique<GestureRecorder::SharedTake>();
    // k runs up to this count, so data values k / writes stay between 0 and 1.
    constexpr int writes = 200000;
    // Every field comes from k, so a copy mixing two stores gives values that disagree.
    const auto makeTake = [] (int k, GestureRecorder::Take& take) {
        std::fill (std::begin (take.data), std::end (take.data), (float) ((double) k / writes));
        take.origin = k;
        take.beats = 0.25 + k % 31;
        take.hasData = k % 2 == 1;
        take.active = k % 3 == 0;
    };
    GestureRecorder::Take take;
    makeTake (0, take);
    // A first take is stored before the reader starts, so the reader has something to load.
    shared->store (take);
    std::atomic<bool> done { false };
    std::atomic<int> consistentReads { 0 };
    std::atomic<int> tornReads { 0 };

    std::thread reader ([&] {
        GestureRecorder::Take copy;
        // The iteration bound keeps the reader from spinning forever should done never be seen.
        for (int i = 0; i < 2000000 && ! done.load(); ++i)
        {
            // A failed load is skipped rather than counted, so only completed copies are judged.
            if (! shared->tryLoad (copy))
                continue;
            // origin holds k exactly, so the other fields can be recomputed from it.
            const double k = copy.origin;
            bool ok = copy.beats == 0.25 + std::fmod (k, 31.0) && copy.hasData == (std::fmod (k, 2.0) == 1.0)
                      && copy.active == (std::fmod (k, 3.0) == 0.0);
            for (float v : copy.data)
                ok = ok && v == (float) (k / writes);
            (ok ? consistentReads : tornReads).fetch_add (1);
        }
    });

    for (int k = 1; k <= writes; ++k)
    {
        makeTake (k, take);
        shared->store (take);
    }
    done = true;
    reader.join();

    EXPECT_EQ (tornReads.load(), 0);
    GestureRecorder::Take last;
    int sequence = -1;
    ASSERT_TRUE (shared->tryLoad (last, sequence));
    // One initial store plus 200,000 more give 200,001 stores; the sequence must grow by two per
    // store.
    EXPECT_EQ (sequence, 2 * (writes + 1));
    EXPECT_EQ (last.origin, (double) writes);
}

TEST (GestureRecorder, SavingWhileTheAudioThreadPublishesGivesWholeTakes)
{
    // The audio thread makes a new one-value take on every lane in every block; each saved
    // take must hold a single value.
    auto rec = std::make_unique<GestureRecorder>();
    rec->sampleRate = rate;
    std::atomic<bool> done { false };

    // 3000 blocks of 16 samples, each making fresh takes on all three lanes while the main thread
    // saves.
    std::thread audio ([&] {
        double ppq = 0.0;
        for (int b = 0; b < 3000; ++b)
        {
            for (int lane = 0; lane < 3; ++lane)
                rec->sendCommand (lane, GestureCommand::recordStart | GestureCommand::recordStop);
            // Playback is off, so the lanes output their inputs and each block records a new
            // value.
            rec->beginBlock (120.0, ppq, true, 1, false);  // playback off: each take holds the input
            // v steps through 97 values, so consecutive takes differ.
            const float v = (float) (b % 97) / 96.0f;
            for (int s = 0; s < 16; ++s)
                rec->processSample (v, 1.0f - v, v * 0.5f);
            rec->publishStatus();
            // Advances the reported position by the 16 samples just processed.
            ppq += 16 * 120.0 / 60.0 / rate;
        }
        done = true;
    });

    int saves = 0, clips = 0, broken = 0;
    // Saves as fast as possible while the audio thread runs, up to 100,000 saves.
    while (! done.load() && saves < 100000)
    {
        ++saves;
        for (const auto& clip : clipsOf (rec->toValueTree()))
        {
            ++clips;
            // A whole take has 256 entries, lasts 0.25 beats and holds one value throughout.
            bool whole = clip.data.size() == 256 && clip.beats == 0.25;
            for (float v : clip.data)
                whole = whole && v == clip.data[0];
            broken += whole ? 0 : 1;
        }
    }
    audio.join();
    EXPECT_EQ (broken, 0) << "of " << clips;
    EXPECT_GT (saves, 0);
}

TEST (GestureRecorder, SavingWhileARestoreIsImportedGivesTheRestoredTakes)
{
    // Restores alternate between two states while the audio thread imports them; every save must
    // be exactly one of the two, whether the takes were still waiting or already imported.
    juce::ValueTree states[2] = { juce::ValueTree ("GESTURES"), juce::ValueTree ("GESTURES") };
    for (int lane = 0; lane < 3; ++lane)
    {
        // State 0 holds active constant 4-beat takes with origins 0 to 2; state 1 holds inactive
        // 8-beat ramps with origins 10 to 12.
        states[0].appendChild (makeClip (lane, 4.0, lane, true, std::vector<float> (256, 0.1f * (float) (lane + 1))), nullptr);
        states[1].appendChild (makeClip (lane, 8.0, 10.0 + lane, false, ramp()), nullptr);
    }
    juce::String expected[2];
    for (int s = 0; s < 2; ++s)
    {
        // Restoring into a recorder with no audio thread gives the XML each state must save as.
        GestureRecorder probe;
        probe.fromValueTree (states[s]);
        expected[s] = probe.toValueTree().toXmlString();
    }
    ASSERT_NE (expected[0], expected[1]);

    auto rec = std::make_unique<GestureRecorder>();
    rec->sampleRate = rate;
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        // One-sample blocks with the transport stopped, so imports happen at a high rate while the
        // main thread restores and saves.
        for (int b = 0; b < 200000 && ! done.load(); ++b)
        {
            rec->beginBlock (120.0, 0.0, false, 1, true);
            rec->processSample (0.5f, 0.5f, 0.5f);
            rec->publishStatus();
        }
    });

    int wrong = 0;
    for (int round = 0; round < 400; ++round)
    {
        const int which = round % 2;
        // Each restore is followed by five saves, some before the import and some after; all must
        // equal that state's expected XML.
        rec->fromValueTree (states[which]);
        for (int save = 0; save < 5; ++save)
            wrong += rec->toValueTree().toXmlString() == expected[which] ? 0 : 1;
    }
    done = true;
    audio.join();
    EXPECT_EQ (wrong, 0);
}

TEST (GestureRecorder, StopAfterTheHostMovedAheadEndsOnTheLastRecordedValue)
{
    // The stop arrives with the host already a little past the last recorded point: the end of the
    // take holds the last value written, never the fill left from the start of the recording.
    for (const double ahead : { 0.0, 0.02, 0.05 })
    {
        SCOPED_TRACE (ahead);
        GestureRecorder rec;
        Host host (rec);
        host.bars = 1;
        // One bar, idling at 0.1 up to beat 1, where the recording starts.
        host.runUntil (1.0, constant (0.1f, 0.0f, 0.0f));
        rec.sendCommand (0, GestureCommand::recordStart);
        // A ramp from 0.1 up to 0.9 over 1.5 beats.
        host.runUntil (2.5, [] (double beat) { return Values { 0.1f + 0.8f * (float) ((beat - 1.0) / 1.5), 0, 0 }; });

        rec.sendCommand (0, GestureCommand::recordStop);
        // ahead is added to the next expected position; 0.02 is one block and 0.05 is two and a
        // half.
        host.jumpTo (host.ppq + ahead);
        host.block (constant (0, 0, 0));

        const auto clips = clipsOf (rec.toValueTree());
        ASSERT_EQ (clips.size(), 1u);
        ASSERT_EQ (clips[0].data.size(), 256u);
        // Apart from 1e-6 of rounding, the table must not fall anywhere, so no gap between the
        // last write and the stop holds the 0.1 left from the start.
        for (int j = 1; j < 256; ++j)
            ASSERT_GE (clips[0].data[(size_t) j], clips[0].data[(size_t) j - 1] - 1.0e-6f) << j;
        // The end of the take holds a value near the last recorded 0.9.
        EXPECT_GT (clips[0].data[255], 0.85f);
    }
}
