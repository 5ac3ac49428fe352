#include "KorvelQuenraProcessor.h"
#include <cmath>
#include <cstring>
#include <limits>

// The audio block of KorvelQuenraProcessor, step by step. Everything here runs on the audio
// thread: no locks, no allocation, no waiting.

namespace
{
/** Every sample compares equal to zero; allBitsClear tells whether every one is +0 already. */
bool isSilent (const float* samples, int count, bool& allBitsClear) noexcept
{
    const auto compared = [] (const float* x, int n) {
        for (int i = 0; i < n; ++i)
            if (x[i] != 0.0f)
                return false;
        return true;
    };
    // Runs of samples ORed as bits, which vectorises where a compare with an early exit does
    // not. Only +0 and -0 leave no bit below the sign; a run holding anything else is decided
    // by the compare itself, so a denormal counts exactly as the compare counts it.
    std::uint32_t anyBits = 0;
    const auto bitsBelowSign = [&anyBits] (const float* x, int n) {
        std::uint32_t bits = 0;
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t b;
            std::memcpy (&b, x + i, sizeof (b));
            bits |= b;
        }
        anyBits |= bits;
        return (bits << 1) != 0;
    };
    allBitsClear = false;
    constexpr int run = 64;
    int start = 0;
    for (; start + run <= count; start += run)
        if (bitsBelowSign (samples + start, run) && ! compared (samples + start, run))
            return false;
    if (bitsBelowSign (samples + start, count - start) && ! compared (samples + start, count - start))
        return false;
    allBitsClear = anyBits == 0;
    return true;
}

/** A one-pole step from value towards target that would leave value as it is. */
bool settles (float value, float target, float coefficient) noexcept
{
    return value + (target - value) * coefficient == value;
}

const juce::MidiBuffer noEvents;
}

struct KorvelQuenraProcessor::HostPosition
{
    double bpm = 140.0, ppq = 0.0;
    bool hasPpq = false, playing = false;

    /** The host runs and says where: only then do the chop grid and the lanes follow its beat. */
    bool isValid() const noexcept { return playing && hasPpq && std::isfinite (ppq); }
};

/** The gesture lanes' part of the block: whether they pass the live values through, and the
    performance macro with its three amounts. */
struct KorvelQuenraProcessor::BlockLanes
{
    bool passThrough = false;
    GestureRecorder::LaneValues passed {};
    float macro = 0.0f, toScan = 0.0f, toGlass = 0.0f, toBed = 0.0f;
};

/** Events from two sorted streams: the host's (or nothing, when its events were copied into
    blockMidi) and blockMidi with the on-screen keyboard's notes. On equal times the host's go
    first, as a merged buffer would order them. */
class KorvelQuenraProcessor::BlockEvents
{
public:
    BlockEvents (KorvelQuenraProcessor& owner, const juce::MidiBuffer& primary, const juce::MidiBuffer& secondary) noexcept
        : processor (owner), primaryEvents (primary), secondaryEvents (secondary),
          event (primary.cbegin()), end (primary.cend()), extra (secondary.cbegin()), extraEnd (secondary.cend())
    {
    }

    bool isEmpty() const noexcept { return primaryEvents.getNumEvents() == 0 && secondaryEvents.getNumEvents() == 0; }

    void handleUpTo (int position) noexcept
    {
        for (;;)
        {
            const bool hasEvent = event != end && (*event).samplePosition <= position;
            const bool hasExtra = extra != extraEnd && (*extra).samplePosition <= position;
            if (hasEvent && (! hasExtra || (*event).samplePosition <= (*extra).samplePosition))
                processor.handleMidi ((*event++).getMessage());
            else if (hasExtra)
                processor.handleMidi ((*extra++).getMessage());
            else
                return;
        }
    }

    /** A span from position is cut at the next event, but is at least one sample long. */
    int limitSpan (int position, int length) const noexcept
    {
        if (event != end)
            length = std::min (length, std::max (1, (*event).samplePosition - position));
        if (extra != extraEnd)
            length = std::min (length, std::max (1, (*extra).samplePosition - position));
        return length;
    }

private:
    KorvelQuenraProcessor& processor;
    const juce::MidiBuffer& primaryEvents;
    const juce::MidiBuffer& secondaryEvents;
    juce::MidiBufferIterator event, end, extra, extraEnd;
};

struct KorvelQuenraProcessor::BlockPeaks
{
    float in = 0.0f, out = 0.0f;
    bool finite = true;
};

void KorvelQuenraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockInternal (buffer, midi, false, true);
}

void KorvelQuenraProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockInternal (buffer, midi, true, true);
}

void KorvelQuenraProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                  bool bypassed, bool updateKeyboard)
{
    juce::ScopedNoDenormals noDenormals;
    restoreHold.release();
    blockCount.fetch_add (1, std::memory_order_release);

    if (! prepared.load())
    {
        // Nothing is sized yet: answer with silence and drop the events.
        buffer.clear();
        midi.clear();
        return;
    }

    auto p = blockSnapshot.read (rawParameters);
    p.bypass = p.bypass || bypassed;
    engine.setParameters (p, false);
    const auto position = readHostPosition();

    BlockPeaks peaks;
    if (buffer.getNumChannels() > 0)
    {
        const int n = buffer.getNumSamples();
        const auto lanes = handSettingsToEngine (p, position, n);
        auto events = mergeEvents (midi, n, updateKeyboard);
        if (! skipSilentBlock (buffer, events, lanes))
            peaks = runSpans (buffer, p, events, lanes);
        guardNonFiniteOutput (buffer, peaks);

        // Events at or past the block's end still count, so no note can stick.
        events.handleUpTo (std::numeric_limits<int>::max());

        if (! buffer.hasBeenCleared())
            for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
                buffer.clear (ch, 0, n);
    }
    else
    {
        for (const auto metadata : midi)
            handleMidi (metadata.getMessage());
    }

    publishMetersAndStatus (peaks);
    midi.clear();
}

KorvelQuenraProcessor::HostPosition KorvelQuenraProcessor::readHostPosition() noexcept
{
    HostPosition host;
    auto* head = getPlayHead();
    if (head == nullptr)
        return host;
    const auto position = head->getPosition();
    if (! position)
        return host;

    if (auto hostBpm = position->getBpm(); hostBpm && std::isfinite (*hostBpm) && *hostBpm > 0.0)
        host.bpm = *hostBpm;
    if (auto hostPpq = position->getPpqPosition())
    {
        host.ppq = *hostPpq;
        host.hasPpq = true;
    }
    host.playing = position->getIsPlaying();
    // Ruin hears the position of the audio it is processing, one latency behind the host.
    engine.ruin.setTempo (host.bpm, host.ppq - ((double) latencySamples / engine.getSampleRate()) * host.bpm / 60.0,
                          host.hasPpq, host.playing);
    return host;
}

KorvelQuenraProcessor::BlockLanes KorvelQuenraProcessor::handSettingsToEngine (const EngineParameters& p, const HostPosition& position,
                                                                              int numSamples) noexcept
{
    syncChop (position);
    handAmbience();
    handColourAndGlassWaves();
    engine.setMonitorMode (juce::jlimit (0, 4, monitorMode.load()));
    engine.setColourSample (colorSample.acquireForAudio());
    return startGestureLanes (p, position, numSamples);
}

void KorvelQuenraProcessor::syncChop (const HostPosition& position) noexcept
{
    using P = ParameterSet::Index;
    ChopEngine::Settings settings;
    settings.enabled = rawValue (P::chopEnabled) > 0.5f;
    settings.subLock = rawValue (P::chopSub) > 0.5f;
    settings.edgeMs = rawValue (P::chopEdge);
    settings.swing = rawValue (P::chopSwing);
    settings.ghostLevel = rawValue (P::chopGhost);
    for (int k = 0; k < ChopPattern::numSteps; ++k)
        settings.details[(size_t) k] = cutDetails[k].load();
    settings.auditionStep = chopAuditionStep.load();
    engine.chop.sync (settings, chopPattern.load(), position.bpm, position.ppq, position.isValid(), latencySamples);
}

void KorvelQuenraProcessor::handAmbience() noexcept
{
    using P = ParameterSet::Index;
    engine.setAmbience (ambienceSample.acquireForAudio(), rawValue (P::spaceStart), rawValue (P::spaceBed),
                        rawValue (P::spaceDuck), rawValue (P::spaceTone), rawValue (P::spaceSend));
}

void KorvelQuenraProcessor::handColourAndGlassWaves() noexcept
{
    // Mid cross-fade a new table would restart the fade from one already half faded out: the
    // tables and the cut amounts wait until the fade has ended.
    if (engine.isColorWaveFading())
        return;

    using P = ParameterSet::Index;
    const auto* frames = colorWaves.acquireForAudio();
    const auto tableFor = [this, frames] (int index) {
        const int choice = juce::jlimit (0, 5, (int) rawValue (index));
        return choice == ColorWaveBank::custom ? frames : ColorWaveBank::builtInWaves (choice);
    };
    engine.setColorWaveTable (tableFor (P::colorWave));
    engine.cutPunch = rawValue (P::cutPunch);
    engine.cutGlass = rawValue (P::cutGlass);
    engine.cutTear = rawValue (P::cutTear);
    engine.glassFrames = tableFor (P::cutGlassWave);
}

KorvelQuenraProcessor::BlockLanes KorvelQuenraProcessor::startGestureLanes (const EngineParameters& p, const HostPosition& position,
                                                                           int numSamples) noexcept
{
    using P = ParameterSet::Index;
    static constexpr int barsForChoice[] = { 1, 2, 4, 8 };
    gestures.beginBlock (position.bpm, position.ppq, position.isValid(),
                         barsForChoice[juce::jlimit (0, 3, (int) rawValue (P::gestureBars))], rawValue (P::gesturePlay) > 0.5f);

    BlockLanes lanes;
    lanes.macro = rawValue (P::performance);
    lanes.toScan = rawValue (P::performanceScan);
    lanes.toGlass = rawValue (P::performanceGlass);
    lanes.toBed = rawValue (P::performanceBed);

    // With no lane recording or playing, the lanes pass the block's live values through and
    // only the beat position moves: one call for the block instead of one per sample.
    lanes.passThrough = gestures.isPassingThrough();
    lanes.passed = GestureRecorder::passThroughValues (p.colour, p.grains.position, lanes.macro);
    if (lanes.passThrough)
    {
        gestures.skipSamples (numSamples, lanes.passed);
        engine.colourTarget = lanes.passed[0];
        engine.granular.setPositionOverride (lanes.passed[1], false);
    }
    return lanes;
}

KorvelQuenraProcessor::BlockEvents KorvelQuenraProcessor::mergeEvents (juce::MidiBuffer& midi, int numSamples, bool updateKeyboard) noexcept
{
    if (! updateKeyboard)
        return { *this, midi, noEvents };

    // Host events are copied only while they leave the keyboard its reserved room; a larger
    // block is read straight from the host's buffer beside blockMidi.
    blockMidi.clear();
    const bool copied = (size_t) midi.data.size() <= midiReserveBytes;
    if (copied)
        blockMidi.addEvents (midi, 0, -1, 0);
    keyboardState.processNextMidiBuffer (blockMidi, 0, numSamples, true);
    if (copied)
        return { *this, blockMidi, noEvents };
    return { *this, midi, blockMidi };
}

bool KorvelQuenraProcessor::skipSilentBlock (juce::AudioBuffer<float>& buffer, const BlockEvents& events, const BlockLanes& lanes) noexcept
{
    // A silent block of an instance at rest is skipped whole: the engine only advances its
    // clocks, and the output is exact silence, as full processing would give.
    const int n = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    const float macro = lanes.passed[2];

    bool leftClear = false, rightClear = right == nullptr;
    const bool skipped = lanes.passThrough && ! engine.forceFullProcessing && events.isEmpty()
                      && isSilent (left, n, leftClear) && (right == nullptr || isSilent (right, n, rightClear))
                      && settles (engine.macroScan, lanes.toScan * macro, engine.macroCoefficient)
                      && settles (engine.macroGlass, lanes.toGlass * macro, engine.macroCoefficient)
                      && settles (engine.macroBed, lanes.toBed * macro, engine.macroCoefficient)
                      && engine.isAtRest();
    if (! skipped)
        return false;

    engine.skipSilence (n);
    // Input of +0 only is the output already; a -0 or a denormal becomes +0.
    if (! leftClear)
        juce::FloatVectorOperations::clear (left, n);
    if (! rightClear)
        juce::FloatVectorOperations::clear (right, n);
    return true;
}

KorvelQuenraProcessor::BlockPeaks KorvelQuenraProcessor::runSpans (juce::AudioBuffer<float>& buffer, const EngineParameters& p,
                                                                  BlockEvents& events, const BlockLanes& lanes) noexcept
{
    const int n = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    BlockPeaks peaks;
    float spanLeft[SoundEngine::maxSpan], spanRight[SoundEngine::maxSpan];
    for (int i = 0; i < n;)
    {
        events.handleUpTo (i);

        // A span runs up to the next event; played or recorded lanes move per sample.
        int length = 1;
        float laneMacro = lanes.passed[2];
        if (lanes.passThrough)
        {
            length = events.limitSpan (i, std::min (n - i, SoundEngine::maxSpan));
        }
        else
        {
            const auto played = gestures.processSample (p.colour, p.grains.position, lanes.macro);
            laneMacro = played[2];
            engine.colourTarget = played[0];
            // A played-back position take moves where the grains start.
            engine.granular.setPositionOverride (played[1], gestures.isPlayingBack (1));
        }
        engine.setMacroTargets (lanes.toScan * laneMacro, lanes.toGlass * laneMacro, lanes.toBed * laneMacro);

        const float* inL = left + i;
        const float* inR = right != nullptr ? right + i : inL;
        for (int k = 0; k < length; ++k)
            peaks.in = juce::jmax (peaks.in, std::abs (inL[k]), std::abs (inR[k]));

        engine.processSpan (inL, inR, spanLeft, spanRight, length);

        for (int k = 0; k < length; ++k)
        {
            const float outL = spanLeft[k], outR = spanRight[k];
            if (right != nullptr)
            {
                left[i + k] = outL;
                right[i + k] = outR;
            }
            else
            {
                left[i + k] = (outL + outR) * 0.5f;
            }
            peaks.out = juce::jmax (peaks.out, std::abs (outL), std::abs (outR));
            peaks.finite = peaks.finite && std::isfinite (outL) && std::isfinite (outR);
        }
        i += length;
    }
    return peaks;
}

void KorvelQuenraProcessor::guardNonFiniteOutput (juce::AudioBuffer<float>& buffer, BlockPeaks& peaks) noexcept
{
    // The last line against a poisoned state: whatever let a NaN or an infinity into the
    // engine, its filters would keep it for good. The block goes out silent and the engine
    // starts afresh, as after the host's reset.
    if (peaks.finite)
        return;
    engine.reset();
    buffer.clear();
    peaks.out = 0.0f;
}

void KorvelQuenraProcessor::publishMetersAndStatus (const BlockPeaks& peaks) noexcept
{
    inputPeak.exchange (peaks.in);
    outputPeak.exchange (peaks.out);
    inputEnvelope.exchange (engine.inputEnvelope);
    heldNoteCount.exchange (engine.getHeldNoteCount());

    ambienceStatus.exchange (engine.ambienceStatus());
    engine.tailLevel = 0.0f;

    chopStep.store (engine.chop.getPublishedStep());
    chopFlash.store (engine.chop.getFlash());
    gestures.publishStatus();
    engine.granular.publishDisplay();
    colorSample.endAudioBlock();
    ambienceSample.endAudioBlock();
}

void KorvelQuenraProcessor::handleMidi (const juce::MidiMessage& m) noexcept
{
    if (m.isNoteOn())
        engine.noteOn (m.getNoteNumber());
    else if (m.isNoteOff())
        engine.noteOff (m.getNoteNumber());
    else if (m.isAllNotesOff() || m.isAllSoundOff())
        engine.allNotesOff();
    else if (m.isController() && m.getControllerNumber() == 64)
        engine.setSustain (m.getControllerValue() >= 64);
}
