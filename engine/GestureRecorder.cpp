/*
 * Records three lane values into 256-point takes spanning a number of beats and loops them back
 * against a beat position that advances by one step per sample. The audio thread drives
 * everything: beginBlock imports restored takes and applies editor command bits, processSample
 * records or plays each lane, and publishStatus exposes per-lane status through atomics. Takes
 * cross threads through SharedTake seqlocks: playTakes are copied into publishedTakes for saving,
 * and fromValueTree writes incomingTakes for the next beginBlock to import. Saved takes are base64
 * text of little-endian float bits, and decoding rejects anything that a save could not have
 * produced.
 */
#include "GestureRecorder.h"
#include "dsp/support/RepeatedSteps.h"
#include "dsp/support/SampleRate.h"
#include "state/StrictBase64.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const juce::Identifier GestureRecorder::gesturesType ("GESTURES");
const juce::Identifier GestureRecorder::clipType ("CLIP");
const juce::Identifier GestureRecorder::laneId ("lane");
const juce::Identifier GestureRecorder::beatsId ("beats");
const juce::Identifier GestureRecorder::originId ("origin");
const juce::Identifier GestureRecorder::activeId ("active");
const juce::Identifier GestureRecorder::dataId ("data");

namespace
{
// 256 points of 4 bytes each, so a take's data is 1024 bytes.
constexpr size_t takeBytes = GestureRecorder::numPoints * sizeof (float);

/** Clamped before the conversion, so a far-off or NaN position cannot overflow the int. */
int pointIndex (double x) noexcept
{
    // Truncates toward zero, so 12.9 gives 12, 300.7 gives 255 and -3 gives 0.
    return x >= 0.0 ? (int) std::min (x, 255.0) : 0;
}

// A NaN fails the comparison and becomes 0; 1.7 becomes 1 and -0.2 becomes 0.
float unitValue (float v) noexcept
{
    return v >= 0.0f ? std::min (v, 1.0f) : 0.0f;
}

// Each float's bit pattern is written least significant byte first, so the text does not depend on
// the host's byte order.
juce::String encodeData (const float* data)
{
    juce::MemoryBlock block (takeBytes);
    auto* bytes = static_cast<uint8_t*> (block.getData());
    for (int j = 0; j < GestureRecorder::numPoints; ++j)
    {
        uint32_t bits;
        std::memcpy (&bits, data + j, sizeof bits);
        for (int b = 0; b < 4; ++b)
            bytes[j * 4 + b] = (uint8_t) (bits >> (8 * b));
    }
    return block.toBase64Encoding();
}

/** Exactly what encodeData writes ("1024." and 1366 alphabet characters) or nothing: the
    framework's decoder trusts the count in front of the dot. */
bool decodeData (const juce::String& text, float* data)
{
    static const juce::String prefix ("1024.");
    // Checking the length before decoding rejects truncated or padded text without touching the
    // decoder.
    if (! text.startsWith (prefix) || (size_t) text.length() != (size_t) prefix.length() + strictBase64::encodedLength (takeBytes))
        return false;

    juce::MemoryBlock block;
    // The size is checked again so the loop below reads exactly 1024 bytes.
    if (! strictBase64::decode (text, takeBytes, block) || block.getSize() != takeBytes)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    for (int j = 0; j < GestureRecorder::numPoints; ++j)
    {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
            bits |= (uint32_t) bytes[j * 4 + b] << (8 * b);
        float v;
        std::memcpy (&v, &bits, sizeof v);
        // A single point that is not finite or lies outside 0 … 1 rejects the whole take; the
        // caller then discards the partly filled data.
        if (! (std::isfinite (v) && v >= 0.0f && v <= 1.0f))
            return false;
        data[j] = v;
    }
    return true;
}
} // namespace

//==================================================================================================
GestureRecorder::SharedTake::SharedTake() noexcept
{
    // The atomics in the array get no initial value of their own, so each is given zero here.
    for (auto& d : data)
        d.store (0.0f, std::memory_order_relaxed);
}

// A seqlock: the fences pair the counter with the plain (relaxed) field accesses, so a reader that
// sees any field of a newer write also sees the counter move.
void GestureRecorder::SharedTake::store (const Take& take) noexcept
{
    // Only one writer runs at a time, so reading its own counter relaxed is enough; going from 4
    // to 5 marks a write in progress and 6 marks it done.
    const int s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    for (int j = 0; j < numPoints; ++j)
        data[j].store (take.data[j], std::memory_order_relaxed);
    beats.store (take.beats, std::memory_order_relaxed);
    origin.store (take.origin, std::memory_order_relaxed);
    hasData.store (take.hasData, std::memory_order_relaxed);
    active.store (take.active, std::memory_order_relaxed);

    sequence.store (s + 2, std::memory_order_release);
}

bool GestureRecorder::SharedTake::tryLoad (Take& out) const noexcept
{
    int unused = 0;
    return tryLoad (out, unused);
}

bool GestureRecorder::SharedTake::tryLoad (Take& out, int& sequenceRead) const noexcept
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int before = sequence.load (std::memory_order_acquire);
        // An odd counter means a write is running; the attempt is spent without waiting.
        if ((before & 1) != 0)
            continue;

        for (int j = 0; j < numPoints; ++j)
            out.data[j] = data[j].load (std::memory_order_relaxed);
        out.beats = beats.load (std::memory_order_relaxed);
        out.origin = origin.load (std::memory_order_relaxed);
        out.hasData = hasData.load (std::memory_order_relaxed);
        out.active = active.load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);
        // A counter that moved during the copy means a write overlapped it, so the copy is dropped
        // and another attempt starts.
        if (sequence.load (std::memory_order_relaxed) == before)
        {
            sequenceRead = before;
            return true;
        }
    }
    return false;
}

//==================================================================================================
GestureRecorder::GestureRecorder() noexcept
{
    for (int i = 0; i < numLanes; ++i)
    {
        laneCommands[i].store (0);
        lastIncomingSequence[i].store (0);
    }
}

void GestureRecorder::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitisedSampleRate (newSampleRate);
}

void GestureRecorder::publish (int lane) noexcept
{
    // Only the audio thread writes publishedTakes, so toValueTree can read a consistent copy
    // without touching playTakes.
    publishedTakes[lane].store (playTakes[lane]);
}

void GestureRecorder::beginBlock (double bpm, double ppq, bool positionValid, int bars, bool playEnabled) noexcept
{
    playbackEnabled = playEnabled;
    const double tempo = std::isfinite (bpm) && bpm > 0.0 ? bpm : defaultTempo;
    // Tempo is held to 20 … 400; at 120 bpm and 48000 Hz this gives 2 / 48000, about 4.17e-5 beats
    // per sample.
    beatsPerSample = std::clamp (tempo, 20.0, 400.0) / 60.0 / sanitisedSampleRate (sampleRate);

    if (positionValid && std::isfinite (ppq))
    {
        // A jump of more than 0.05 beats between the predicted and the reported position (a seek
        // or loop) cancels recording on every lane; smaller drift only resynchronises the
        // position.
        if (std::abs (ppq - beatPosition) > 0.05)
            for (auto& state : recordState)
                state = 0;
        beatPosition = ppq;
    }

    // Four beats per bar, so 1 … 8 bars gives 4 … 32 beats.
    recordBeats = std::clamp (bars, 1, 8) * 4.0;

    for (int i = 0; i < numLanes; ++i)
    {
        const int incoming = incomingTakes[i].sequence.load (std::memory_order_acquire);
        // An odd counter means fromValueTree is mid-write; the take is picked up at a later block
        // instead.
        if (incoming != lastIncomingSequence[i].load (std::memory_order_relaxed) && (incoming & 1) == 0)
        {
            Take restored;
            int sequenceRead = 0;
            if (incomingTakes[i].tryLoad (restored, sequenceRead))
            {
                playTakes[i] = restored;
                recordState[i] = 0;
                publish (i);
                // After the publish, so a save that sees this sequence finds the take in publishedTakes.
                lastIncomingSequence[i].store (sequenceRead, std::memory_order_seq_cst);
            }
        }

        // Taking and clearing the word in one step keeps bits ORed in afterwards for the next
        // block.
        const int cmd = laneCommands[i].exchange (0, std::memory_order_acq_rel);
        if (cmd == 0)
            continue;

        // A clear overrides every other bit in the same word.
        if ((cmd & GestureCommand::clear) != 0)
        {
            recordState[i] = 0;
            playTakes[i] = Take();
            publish (i);
            continue;
        }

        // Start and stop in one word start a recording and finish it at once: length 0 clamps to
        // 0.25 beats and every point holds the current lane value.
        if ((cmd & GestureCommand::recordStart) != 0)
        {
            recordState[i] = 1;
            recordStartBeat[i] = beatPosition;
            recordElapsed[i] = 0.0;
            recordTakes[i].beats = recordBeats;
            // The prefill with the last output value gives unreached points a value until the
            // first sample overwrites them.
            std::fill (std::begin (recordTakes[i].data), std::end (recordTakes[i].data), laneValue[i]);
        }
        if ((cmd & GestureCommand::recordStop) != 0)
            finishTake (i, beatPosition - recordStartBeat[i]);
        if ((cmd & GestureCommand::togglePlay) != 0)
        {
            playTakes[i].active = ! playTakes[i].active;
            publish (i);
        }
        if ((cmd & GestureCommand::playOn) != 0)
        {
            playTakes[i].active = true;
            publish (i);
        }
        if ((cmd & GestureCommand::playOff) != 0)
        {
            playTakes[i].active = false;
            publish (i);
        }
        // Ignored while the lane records, so a transport stop does not interrupt a recording.
        if ((cmd & GestureCommand::stopPlayback) != 0 && recordState[i] == 0)
        {
            playTakes[i].active = false;
            publish (i);
        }
    }
}

GestureRecorder::LaneValues GestureRecorder::processSample (float colour, float grainPosition, float performance) noexcept
{
    const float inputs[numLanes] = { colour, grainPosition, performance };
    LaneValues result;

    for (int i = 0; i < numLanes; ++i)
    {
        // Clamped on the way in: a recorded take holds only values that a saved state accepts again.
        float v = unitValue (inputs[i]);
        bool playing = false;

        // recordState is 0 when idle, 1 when armed but no sample taken yet, and 2 while recording.
        if (recordState[i] != 0)
        {
            const double elapsed = beatPosition - recordStartBeat[i];
            // Recording is cancelled when the position moved back before the start or elapsed time
            // went back by more than two samples' worth.
            if (elapsed < -0.01 || recordElapsed[i] > elapsed + 2.0 * beatsPerSample)
            {
                recordState[i] = 0;
            }
            else
            {
                auto& rec = recordTakes[i];
                if (recordState[i] == 1)
                {
                    std::fill (std::begin (rec.data), std::end (rec.data), v);
                    recordState[i] = 2;
                }

                const double length = rec.beats;
                // Every point between the previous and the current position is written, so none is
                // skipped; at 16 beats one point spans about 0.063 beats, roughly 1500 samples at
                // 120 bpm and 48000 Hz.
                const int from = pointIndex (recordElapsed[i] / length * 255.0);
                const int to = pointIndex (elapsed / length * 255.0);
                for (int j = from; j <= to; ++j)
                    rec.data[j] = v;

                recordElapsed[i] = elapsed;
                lanePhase[i] = (float) (elapsed / length);
                // The small epsilon absorbs rounding so the take finishes on the sample that
                // reaches its length.
                if (elapsed + 1.0e-9 >= length)
                    finishTake (i, length);
            }
        }
        else if (playTakes[i].hasData && playTakes[i].active && playbackEnabled)
        {
            const auto& take = playTakes[i];
            // The phase is measured from the recording's start; with origin 8 and 16 beats,
            // position 30 gives 0.375 and position 2 gives -0.375, wrapped to 0.625.
            double p = std::fmod ((beatPosition - take.origin) / take.beats, 1.0);
            if (p < 0.0)
                p += 1.0;
            if (! (p >= 0.0 && p < 1.0))  // position and origin too far apart to be a number
                p = 0.0;
            const float x = (float) p * (float) numPoints;
            const float floorX = std::floor (x);
            // The mask relies on numPoints being a power of two: a p just below 1 that rounds x up
            // to 256 lands on point 0, and point 255 interpolates towards point 0 so the loop
            // joins without a step.
            const int k = ((int) floorX) & (numPoints - 1);
            const float a = take.data[k];
            const float b = take.data[(k + 1) & (numPoints - 1)];
            v = a + (b - a) * (x - floorX);
            lanePhase[i] = (float) p;
            playing = true;
        }

        laneValue[i] = unitValue (v);
        lanePlaying[i] = playing;
        result.values[i] = laneValue[i];
    }

    // The position advances even without a valid host position; beginBlock resynchronises it when
    // the host reports one.
    beatPosition += beatsPerSample;
    return result;
}

bool GestureRecorder::isPassingThrough() const noexcept
{
    // The same conditions under which processSample records or plays a lane.
    for (int i = 0; i < numLanes; ++i)
        if (recordState[i] != 0 || (playTakes[i].hasData && playTakes[i].active && playbackEnabled))
            return false;
    return true;
}

GestureRecorder::LaneValues GestureRecorder::passThroughValues (float colour, float grainPosition, float performance) noexcept
{
    // processSample clamps twice (on the way in and out); clamping is idempotent, so once is the same.
    LaneValues result;
    result.values[0] = unitValue (colour);
    result.values[1] = unitValue (grainPosition);
    result.values[2] = unitValue (performance);
    return result;
}

void GestureRecorder::skipSamples (int numSamples, const LaneValues& values) noexcept
{
    for (int i = 0; i < numLanes; ++i)
    {
        // laneValue is updated so publishStatus reports the live values; lanePhase is left as it
        // was.
        laneValue[i] = values.values[i];
        lanePlaying[i] = false;
    }
    // One addition per sample, as processSample does, so the position stays bit-identical.
    beatPosition = repeatedSteps::add (beatPosition, beatsPerSample, numSamples);
}

void GestureRecorder::finishTake (int lane, double length) noexcept
{
    if (recordState[lane] == 0)
        return;

    auto& take = playTakes[lane];
    const auto& rec = recordTakes[lane].data;
    const double recorded = recordTakes[lane].beats;
    // A take lasts at least 0.25 beats and never longer than the length it was recorded for.
    take.beats = std::clamp (length, 0.25, recorded);
    take.origin = recordStartBeat[lane];

    // Points past the last one written still hold the fill from the start of the recording; a
    // stopped take must not bend its end towards that value.
    const int lastWritten = pointIndex (recordElapsed[lane] / recorded * 255.0);
    // Output point j reads recorded point j × length / recorded; recording 16 beats and stopping
    // at 8 gives scale 127.5, so point 255 reads between recorded points 127 and 128 and the first
    // half stretches over the whole take.
    const float scale = (float) (std::clamp (length, 0.0, recorded) / recorded * 255.0);
    for (int j = 0; j < numPoints; ++j)
    {
        const float d = (float) j * scale / 255.0f;
        // Both ends of the interpolation stay on written points: a stop handled after the host
        // moved ahead asks for a little more than was recorded.
        const int e = std::min (std::clamp ((int) d, 0, 255), lastWritten);
        const int next = std::min (e + 1, lastWritten);
        take.data[j] = rec[e] + (rec[next] - rec[e]) * (d - (float) e);
    }

    // A finished take plays at once and is published for saving.
    take.hasData = true;
    take.active = true;
    recordState[lane] = 0;
    publish (lane);
}

bool GestureRecorder::isPlayingBack (int lane) const noexcept
{
    return lane >= 0 && lane < numLanes && lanePlaying[lane];
}

void GestureRecorder::publishStatus() noexcept
{
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& take = playTakes[i];
        const bool recording = recordState[i] != 0;
        auto& status = laneStatus[i];
        status.hasTake.store (take.hasData, std::memory_order_relaxed);
        status.recording.store (recording, std::memory_order_relaxed);
        // A recording lane never reports playing, even when its earlier take is active.
        status.playing.store (take.hasData && take.active && playbackEnabled && ! recording, std::memory_order_relaxed);
        status.phase.store (lanePhase[i], std::memory_order_relaxed);
        status.value.store (laneValue[i], std::memory_order_relaxed);
    }
}

//==================================================================================================
GestureRecorder::LaneStatus GestureRecorder::getLaneStatus (int lane) const noexcept
{
    LaneStatus result;
    if (lane < 0 || lane >= numLanes)
        return result;

    const auto& status = laneStatus[lane];
    result.hasTake = status.hasTake.load (std::memory_order_relaxed);
    result.playing = status.playing.load (std::memory_order_relaxed);
    result.recording = status.recording.load (std::memory_order_relaxed);
    result.phase = status.phase.load (std::memory_order_relaxed);
    result.value = status.value.load (std::memory_order_relaxed);
    return result;
}

void GestureRecorder::sendCommand (int lane, int commandBits) noexcept
{
    // Lanes outside 0 … 2 are ignored; bits from several sends before a block accumulate.
    if (lane >= 0 && lane < numLanes)
        laneCommands[lane].fetch_or (commandBits, std::memory_order_acq_rel);
}

//==================================================================================================
juce::ValueTree GestureRecorder::toValueTree() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    juce::ValueTree tree (gesturesType);

    for (int i = 0; i < numLanes; ++i)
    {
        // A restored take the audio thread has not imported yet is saved as restored. Only
        // fromValueTree (which holds the mutex) writes incomingTakes, so its counter is stable here.
        const int incoming = incomingTakes[i].sequence.load (std::memory_order_acquire);
        // A nonzero counter means fromValueTree has run; differing from the last imported sequence
        // means the audio thread has not taken it yet. The seq_cst load pairs with the seq_cst
        // store in beginBlock.
        const bool pending = incoming != 0 && incoming != lastIncomingSequence[i].load (std::memory_order_seq_cst);
        const SharedTake& source = pending ? incomingTakes[i] : publishedTakes[i];

        Take take;
        bool consistent = false;
        // Up to 64 passes of up to four attempts each, yielding between passes; a lane still
        // unreadable after that is left out of the saved tree.
        for (int pass = 0; pass < 64 && ! consistent; ++pass)
        {
            consistent = source.tryLoad (take);
            if (! consistent)
                juce::Thread::yield();
        }

        if (! consistent || ! take.hasData)
            continue;

        juce::ValueTree clip (clipType);
        clip.setProperty (laneId, i, nullptr);
        clip.setProperty (beatsId, take.beats, nullptr);
        clip.setProperty (originId, take.origin, nullptr);
        clip.setProperty (activeId, take.active, nullptr);
        clip.setProperty (dataId, encodeData (take.data), nullptr);
        tree.appendChild (clip, nullptr);
    }
    return tree;
}

void GestureRecorder::fromValueTree (const juce::ValueTree& gestures)
{
    const std::lock_guard<std::mutex> lock (mutex);
    Take takes[numLanes];

    for (int c = 0; c < gestures.getNumChildren(); ++c)
    {
        const auto child = gestures.getChild (c);

        // Range-checked as a double first: a crafted huge number must not reach an int conversion.
        const double laneNumber = child.getProperty (laneId, -1);
        // A missing lane reads as -1 and a NaN fails both comparisons, so both are skipped.
        if (! (laneNumber >= 0.0 && laneNumber < (double) numLanes))
            continue;
        const int lane = (int) laneNumber;

        Take take;
        if (! decodeData (child.getProperty (dataId, juce::String()).toString(), take.data))
            continue;

        const double beats = child.getProperty (beatsId, 16.0);
        const double origin = child.getProperty (originId, 0.0);
        // 0.25 … 32 beats is the range recording produces: the minimum from finishTake and the
        // maximum from eight bars.
        if (! (std::isfinite (beats) && beats >= 0.25 && beats <= 32.0) || ! std::isfinite (origin))
            continue;

        take.beats = beats;
        take.origin = origin;
        take.hasData = true;
        take.active = child.getProperty (activeId, true);
        // When several children name the same lane, the last one wins.
        takes[lane] = take;
    }

    for (int i = 0; i < numLanes; ++i)
    {
        // Every lane is stored, so a lane absent from the tree becomes empty; clearing the
        // commands keeps earlier editor commands from acting on the restored takes.
        incomingTakes[i].store (takes[i]);
        laneCommands[i].store (0);
    }
}

void GestureRecorder::saveInto (juce::ValueTree& state) const
{
    // Every existing "GESTURES" child is removed, not just the first, so the state ends up with
    // exactly one.
    for (auto old = state.getChildWithName (gesturesType); old.isValid(); old = state.getChildWithName (gesturesType))
        state.removeChild (old, nullptr);
    state.appendChild (toValueTree(), nullptr);
}

void GestureRecorder::restoreFrom (const juce::ValueTree& state)
{
    fromValueTree (state.getChildWithName (gesturesType));
}
