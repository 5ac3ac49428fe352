#pragma once

#include <juce_core/juce_core.h>

#include "samples/ColorWaveBank.h"
#include <array>
#include <cstddef>
#include <cstdint>

/** Tuned partials, per channel: each partial is a ringing two-pole resonator and, at the same
    frequency, a band-pass envelope follower driving a sine (or colour-wavetable) oscillator.

    The lane code comes in two instruction-set levels, chosen per call through simd/SimdLevel.h,
    because its lanes are blocks of eight floats: the baseline (SSE2, ResonatorBank.cpp) holds a
    block in two registers, AVX2 (ResonatorBankAvx2.cpp, -mavx2) in one. The two compile the
    same kernel (ResonatorBankKernel.h, ResonatorBankGeneralSample.h) and differ in two points
    only: AVX2 clamps with one maxps and minps where the baseline compares and blends (the same
    results, NaN included), and its span runs two blocks of lanes side by side, for which the
    baseline has too few registers. Both give the same bits. */
class ResonatorBank
{
public:
    static constexpr int numPartials = 128;
    static constexpr int numChannels = 2;

    /** One partial's state, as a value (the bank keeps its state per field, not per partial). */
    struct Partial
    {
        float y1 = 0, y2 = 0;
        float a1 = 0, a2 = 0, inputGain = 0;
        float a1Target = 0, a2Target = 0, inputGainTarget = 0;
        float s1 = 0, s2 = 0;
        float envelope = 0;
        float b0 = 0, a1Band = 0, a2Band = 0;
        float b0Target = 0, a1BandTarget = 0, a2BandTarget = 0;
        float x = 0, y = 1;
        float sinStep = 0, cosStep = 1;
        float sinStepTarget = 0, cosStepTarget = 1;
        float level = 0, levelTarget = 0;
        float wavePhase = 0, phaseIncrement = 0, phaseIncrementTarget = 0;
        std::int32_t waveLevel = 0;
    };

    /** Per-sample inputs shared by all partials of one channel. */
    struct Context
    {
        float tuneGlide = 0, phaseGlide = 0, attack = 0, release = 0;
        bool renormalise = false;
        bool hasTable = false;
        bool wavePhasesValid = false;
        float fade = 1.0f;
        ColorWaveBank::FramePair newPair, oldPair;
        /** A channel at rest with zero excitation only turns its phasors (see isResting). */
        bool allowRest = true;
    };

    struct Output { float ringSum = 0, oscSum = 0; };

    ResonatorBank() noexcept { clear(); }

    /** Every partial silent, phasors at phase 0. */
    void clear() noexcept;

    /** Retunes both channels from a frequency table (0 = no partial). */
    void tune (const float* frequencies, float norm, int material, float decay, double sampleRate) noexcept;

    /** Jumps every partial's glided values to their targets (a reset engine starts in tune). */
    void snapToTargets() noexcept;

    Output process (int channel, float excitation, const Context& context) noexcept;

    /** Both channels of one sample, the same as process (0, left, context) and then
        process (1, right, context), in one call: the common sample runs both channels' lanes in
        one pass. */
    std::array<Output, numChannels> process (float excitationLeft, float excitationRight, const Context& context) noexcept;

    /** The most samples processSpan takes at once. */
    static constexpr int maxSpan = 32;

    /** n (1..maxSpan) consecutive samples of both channels. Gives the same outputs (same bits) and
        leaves the same state as n calls of process (excitationLeft[k], excitationRight[k], ctx_k),
        where ctx_0 is context and ctx_k for k > 0 is context with renormalise = false. In the
        common case each block of lanes runs through the whole span with its states in registers,
        and the checks and horizontal sums are paid once per span. */
    void processSpan (const float* excitationLeft, const float* excitationRight, int n,
                      const Context& context, Output* left, Output* right) noexcept;

    /** A copy of one partial's state. */
    Partial partial (int channel, int index) const noexcept;

    /** The partials of a channel outside [activeBegin, activeEnd) are idle (switched off, silent,
        not ringing): processing would leave them unchanged, so it skips them. */
    int activeBegin (int channel) const noexcept { return rangeBegin[(std::size_t) channel]; }
    int activeEnd (int channel) const noexcept { return rangeEnd[(std::size_t) channel]; }

    static float materialDecay (int material) noexcept;

    /** Both channels resting, so a block of zero excitation would give zero output and change
        nothing but what skipSilence advances. Cheap: called once per block. */
    bool isAtRest() const noexcept { return resting[0] && resting[1]; }

    /** Advances phasors and wave phases exactly as numSamples calls of process with zero
        excitation on both channels would. context is the Context the first skipped sample would
        get (its renormalise flag, hasTable, wavePhasesValid, the glides); the skipped samples
        after it are renormalised every 32 samples from the last renormalised one, and their wave
        phases count as valid when hasTable is set. At rest this costs a few vector passes over
        the partials, whatever numSamples is: a phasor at a renormalise point is a closed form of
        the samples since its channel settled (see syncLanes). */
    void skipSilence (int numSamples, const Context& context) noexcept;


    /** Every partial of the channel holds exactly zero in its ring, band filter and envelope and
        its glides have landed: a sample of zero excitation then changes nothing but the phasors
        and wave phases, and the output is zero, so process does only that. Checked when the
        phasors are renormalised; also there, a partial whose states have all decayed below
        restThreshold (-300 dB, far under the last bit of any audio format) is set to exact zero,
        since flush-to-zero alone lets a high-Q partial circulate near the smallest normal float
        for ever, and so that a long decay reaches rest within the declared tail. */
    bool isResting (int channel) const noexcept { return resting[(std::size_t) channel]; }
    static constexpr float restThreshold = 1.0e-15f;

private:
    // Lanes are processed in whole blocks of this many, so vector loops need no remainder.
    static constexpr int laneBlock = 8;

    // Rows are padded so that the rows one lane pass loads and stores do not lie a multiple of
    // 4 KiB apart: that aliasing makes loads wait on unrelated stores and cost a fifth of the pass.
    static constexpr int rowLength = numPartials + 16;

    struct alignas (64) Lanes
    {
        using Row = float[rowLength];
        alignas (64) Row y1, y2, a1, a2, inputGain, a1Target, a2Target, inputGainTarget;
        alignas (64) Row s1, s2, envelope, b0, a1Band, a2Band, b0Target, a1BandTarget, a2BandTarget;
        alignas (64) Row x, y, sinStep, cosStep, sinStepTarget, cosStepTarget, level, levelTarget;
        alignas (64) Row wavePhase, phaseIncrement, phaseIncrementTarget;
        alignas (64) std::int32_t waveLevel[rowLength];

        // Once a channel's glides have landed, a phasor is re-seeded at every renormalise point
        // from theta, its phase (in 2^-32 turns) at the previous one, advanced by delta per
        // sample: integer steps, so any number of samples skips in one multiply.
        alignas (64) std::uint32_t theta[rowLength], delta[rowLength];
        // The wave phase in 2^-32 turns; wavePhase is its float view.
        alignas (64) std::uint32_t waveFixed[rowLength];

        // Per-sample scratch: 1 for a partial processed this sample, 0 for a silent one, and
        // each partial's contributions, summed afterwards in a fixed blocked order.
        alignas (64) std::int32_t live[rowLength];
        alignas (64) Row ring, osc, wave, oldWave, frac;
        alignas (64) std::int32_t offset[rowLength];
    };

    // Each float field of a Partial and the row that holds it, for copying one partial in and out.
    struct FloatField { float Partial::* value; Lanes::Row Lanes::* row; };
    static const FloatField floatFields[28];

    template <bool gliding, bool masked>
    static int ringLanes (Lanes& lanes, int begin, int end, float excitation, const Context& context) noexcept;
    // One channel's part of a common sample; elapsed and reseed as renormalise would use them.
    struct SteadyJob
    {
        Lanes* lanes;
        int begin, end;
        float excitation;
        std::uint32_t elapsed;
        bool reseed;
    };
    struct Sums;
    bool steadyReady (int channel, float excitation, const Context& context) const noexcept;
    SteadyJob steadyJobFor (int channel, float excitation, const Context& context) noexcept;
    void finishSteady (int channel, bool reseed, bool settled) noexcept;
    // The lane code's passes of one instruction set: the baseline's
    // (ResonatorBank.cpp) and AVX2's (ResonatorBankAvx2.cpp), chosen through simd/SimdLevel.h.
    struct Passes
    {
        Output (*sample) (const SteadyJob& job, const Context& context, bool& settled) noexcept;
        void (*stereo) (const SteadyJob (&jobs)[numChannels], const Context& context, Output (&out)[numChannels],
                        bool (&settled)[numChannels]) noexcept;
        void (*span) (Lanes& lanes, int begin, int end, bool masked, const float* excitation, int n,
                      const Context& context, Output* out) noexcept;
        Output (ResonatorBank::*general) (int channel, float excitation, const Context& context) noexcept;
        void (ResonatorBank::*renormalise) (int channel, int begin, int end) noexcept;
    };
    static const Passes baselinePasses, avx2Passes;
    static const Passes& passes() noexcept;
    // One instruction set's table: its clamps, and the blocks its span runs side by side.
    template <typename Clamp, int spanBlocks>
    static constexpr Passes passesWith() noexcept;
    template <typename Clamp, bool table, bool edges, bool reseed>
    static void steadyLanes (const SteadyJob& job, const Context& context, Sums& sums) noexcept;
    template <typename Clamp, bool table>
    static void steadyJob (const SteadyJob& job, const Context& context, Sums& sums, bool& settled) noexcept;
    template <typename Clamp>
    static Output steadySampleWith (const SteadyJob& job, const Context& context, bool& settled) noexcept;
    template <typename Clamp>
    static void steadyStereoWith (const SteadyJob (&jobs)[numChannels], const Context& context,
                                  Output (&out)[numChannels], bool (&settled)[numChannels]) noexcept;
    static Output steadySample (const SteadyJob& job, const Context& context, bool& settled) noexcept;
    static void steadyStereo (const SteadyJob (&jobs)[numChannels], const Context& context,
                              Output (&out)[numChannels], bool (&settled)[numChannels]) noexcept;
    // The common samples of a span without a renormalise point, per instruction set.
    struct SpanSums;
    template <typename Clamp, int blocks, bool edges, bool bounded>
    static void spanBlocks (Lanes& lanes, int first, int begin, int end, bool masked, const float* excitation, int n,
                            const Context& context, SpanSums& sums) noexcept;
    template <typename Clamp, int blocks>
    static void spanLanesWith (Lanes& lanes, int begin, int end, bool masked, const float* excitation, int n,
                               const Context& context, Output* out) noexcept;
    static void spanLanes (Lanes& lanes, int begin, int end, bool masked, const float* excitation, int n,
                           const Context& context, Output* out) noexcept;
    bool maskedSpanReady (int channel, float excitation, const Context& context) noexcept;
    // Any sample the common one leaves out (ResonatorBankGeneralSample.h).
    Output generalSample (int channel, float excitation, const Context& context) noexcept;
    template <typename Pass>
    Output generalSampleWith (int channel, float excitation, const Context& context) noexcept;
    static void renormaliseLanes (Lanes& lanes, int begin, int end) noexcept;
    static void lockLanes (Lanes& lanes, int begin, int end) noexcept;
    static void syncLanes (Lanes& lanes, int begin, int end, std::uint32_t elapsed) noexcept;
    void renormalise (int channel, int begin, int end) noexcept;
    template <typename Pass>
    void renormaliseWith (int channel, int begin, int end) noexcept;
    void restSample (int channel, const Context& context) noexcept;
    static void readWaves (Lanes& lanes, int begin, int end, const Context& context) noexcept;
    static void advanceWavePhases (Lanes& lanes, int begin, int end, const Context& context) noexcept;
    static void markRestingLanes (Lanes& lanes, int begin, int end, bool masked) noexcept;
    static void rotateLiveLanes (Lanes& lanes, int begin, int end, int steps) noexcept;
    // Brings a channel's phasors to the sample skipSilence left them at (see deferred).
    void catchUp (int channel) const noexcept;
    void catchUpAll() const noexcept
    {
        if (deferred[0] || deferred[1])
        {
            catchUp (0);
            catchUp (1);
        }
    }
    static void skipWavePhases (Lanes& lanes, int begin, int end, std::uint32_t samples) noexcept;
    static bool settleLanes (Lanes& lanes, int begin, int end) noexcept;
    static void resetLane (Lanes& lanes, int index) noexcept;
    void updateGaps (int channel) noexcept;

    // Mutable for partial(), which catches a skipped channel up first: that changes no state
    // anyone can observe.
    mutable std::array<Lanes, numChannels> lanes;
    std::array<int, numChannels> rangeBegin {}, rangeEnd {};
    // Some partial inside the range is switched off, so lanes must be tested for silence.
    std::array<bool, numChannels> rangeHasGaps {};
    std::array<bool, numChannels> channelGliding { true, true };
    std::array<bool, numChannels> resting {};
    // The channel's phasors follow theta and delta (set when its glides land, cleared by a retune).
    std::array<bool, numChannels> locked {};
    // Samples processed since the channel's last renormalise point.
    std::array<std::uint32_t, numChannels> sinceRenormalise {};
    // A resting, locked channel skipped over leaves its phasors where they were: only the
    // counters move, and the first call that touches the lanes re-seeds them at the last skipped
    // renormalise point (theta advanced by deferredElapsed samples, when deferredSync) and turns
    // them deferredTurns samples on, the same operations the skip would have done at once.
    mutable std::array<bool, numChannels> deferred {}, deferredSync {};
    mutable std::array<std::uint32_t, numChannels> deferredElapsed {};
    mutable std::array<int, numChannels> deferredTurns {};
};
