#pragma once

#include "dsp/support/RealFft.h"
#include "dsp/support/ShortcutSwitch.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

class SpectralHarmony;

// The frame's passes, one namespace per instruction set (SpectralHarmonyFrame.h).
namespace spectralFrame
{
namespace baseline
{
struct Kernel;
} // namespace baseline
namespace avx2
{
struct Kernel;
} // namespace avx2
} // namespace spectralFrame

/** Phase vocoder that moves every partial of one channel's upper band to the nearest allowed
    pitch class. Samples go in and come out one at a time; the output is the processed input
    delayed by exactly fftSize samples. A 2048-point frame is analysed every 512 samples. */
class SpectralHarmony : public ShortcutSwitch
{
public:
    /** Exactly zero input from now on would give exactly zero output and change nothing but what
        skipSilence advances: the input window and the overlap-add ring are all zero and the last
        frame already saw silence. Cheap: called once per block. */
    bool isAtRest() const noexcept
    {
        return allowShortcuts && zeroRun >= fftSize && framesSinceLive >= framesPerWindow && previousIsRestPhase;
    }
    /** Advances the sample clock and, once per hop crossed, the synthesis phases and the gain,
        exactly as numSamples samples of zero input would. Outside rest it pushes the zeros. */
    void skipSilence (int numSamples) noexcept;

    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;  // 2048, also the latency in samples
    static constexpr int hopSize = fftSize / 4;     // 512
    static constexpr int numBins = fftSize / 2 + 1; // 1025

    SpectralHarmony();

    /** Stores the rate and returns to the first-frame state; also clears the mask. */
    void prepare (double sampleRate) noexcept;
    /** Same operation as prepare, kept separate for the engine's reset path. */
    void reset (double sampleRate) noexcept { prepare (sampleRate); }

    /** The allowed pitch classes, C first. An empty mask passes the input unchanged. */
    void setMask (const bool newMask[12]) noexcept;

    /** Exchanges one sample: stores x, returns the output due now (2048 samples late). */
    float pushSample (float x) noexcept
    {
        x = sanitised (x);
        zeroRun = x == 0.0f ? std::min (zeroRun + 1, (std::int32_t) fftSize) : 0;

        inputRing[(size_t) writeIndex] = x;
        const float y = outputRing[(size_t) writeIndex];
        outputRing[(size_t) writeIndex] = 0.0f;
        writeIndex = (writeIndex + 1) & (fftSize - 1);

        if (++hopCounter >= hopSize)
        {
            hopCounter = 0;
            runFrame();
        }

        return y;
    }

    /** pushSample over numSamples samples at input[i * stride], their outputs to output[i * stride]
        (the same bits; output may be input): the ring runs are copied in stretches up to each
        frame, so a span costs little more than the copy. */
    void pushSamples (const float* input, float* output, int stride, int numSamples) noexcept;

    float getGain() const noexcept { return gain; }

    /** The rounded note and where the note lies against it, as centre x 5 + class (class 0: half
        a semitone below, 1: below, 2: on it, 3: above), of a frequency in 120 Hz .. 10 kHz, from
        the library logarithm: the decision the snapping makes per bin. */
    static std::int32_t noteSlot (float hz) noexcept;
    /** noteSlot of n frequencies at once, as snapRatios takes it: a polynomial logarithm decides
        every note farther than a guard from a decision boundary, the library one the rest, so the
        result equals noteSlot for every frequency in 120 Hz .. 10 kHz (outside it, some valid
        slot: the snapping keeps ratio 1 there). */
    static void noteSlots (const float* hz, std::int32_t* slots, int n) noexcept;
    /** The polynomial base-2 logarithm noteSlots uses, for positive normal x; within 2e-7 of
        std::log2 for 0.25 <= x <= 32. */
    static float log2Polynomial (float x) noexcept;
    /** The single-precision sin and cos the shifted bins are built with, for |angle| < 1e4. */
    static void sinCosPolynomial (float angle, float& s, float& c) noexcept;

private:
    static constexpr float maxInput = 1.0e6f;
    // Snap targets are MIDI notes; every one a 120 Hz .. 10 kHz partial can reach fits below this.
    static constexpr int numTargetNotes = 160;

    /** A non-finite or absurdly large sample would poison the phase and level history for good:
        NaN becomes 0, the rest is clamped. -0 becomes +0: the sign of a zero would otherwise
        reach the phases of empty bins. Selects only, so span loops vectorise. */
    static float sanitised (float x) noexcept
    {
        const float clamped = std::min (std::max (x, -maxInput), maxInput);
        return (x == x ? clamped : 0.0f) + 0.0f;
    }

    // Frames a window spans: the overlap-add ring holds the output of this many frames.
    static constexpr int framesPerWindow = fftSize / hopSize;

    // The first bin that may move; the bins below pass as they are.
    static constexpr int shiftFirst = 4;

    void rebuildWindow() noexcept;
    void runFrame() noexcept;
    // Analyses the last 2048 input samples and overlap-adds the pitch-snapped frame.
    void processFrame() noexcept;
    void restFrame() noexcept;
    void computeRestArrays() noexcept;
    void analyseBins() noexcept;
    void snapRatios() noexcept;
    void advanceSynthesisPhases (const float* phases, const float* ratios, const float* advances, float transient) noexcept;
    void glideGain (float frameGain) noexcept { gain = 0.25f * frameGain + 0.75f * gain; }
    bool anyAllowed() const noexcept { return std::any_of (mask.begin(), mask.end(), [] (bool b) { return b; }); }
    // The peaks that can own a bin of first..last: those inside and the nearest on either side.
    int findPeaks (int first, int last) noexcept;

    // The frame's passes of one instruction set: the baseline's (SpectralHarmony.cpp) and AVX2's
    // (SpectralHarmonyAvx2.cpp), chosen through simd/SimdLevel.h. The wrappers above call them.
    struct Passes
    {
        void (*processFrame) (SpectralHarmony&) noexcept;
        void (*analyseBins) (SpectralHarmony&) noexcept;
        void (*snapRatios) (SpectralHarmony&) noexcept;
        void (*advanceSynthesisPhases) (SpectralHarmony&, const float*, const float*, const float*, float) noexcept;
        void (*noteSlots) (const float* hz, std::int32_t* slots, int n) noexcept;
    };
    static const Passes baselinePasses, avx2Passes;
    static const Passes& passes() noexcept;
    // Their code (SpectralHarmonyFrame.h, compiled inside each set's namespace) works on the state
    // below.
    friend struct spectralFrame::baseline::Kernel;
    friend struct spectralFrame::avx2::Kernel;

    // A frame's summed magnitude and its rise since the frame before.
    struct Flux
    {
        float positive, total;
    };

    // The FFT buffers: the windowed frame, the analysis spectrum and, later, the synthesis spectrum.
    RealFft fft { fftOrder };

    std::array<float, fftSize> inputRing {};
    std::array<float, fftSize> outputRing {};
    std::array<float, fftSize> window {};

    // Per bin, structure of arrays so every pass over them vectorises.
    std::array<float, numBins> analysisRe {}, analysisIm {};
    std::array<double, numBins> power {};
    std::array<float, numBins> magnitude {}, phase {}, advance {}, frequency {}, ratio {};
    std::array<float, numBins> previousPhase {}, previousMagnitude {}, synthesisPhase {};
    std::array<float, numBins> expectedAdvance {};
    // Per bin: the synthesis slot pair it adds to and what it adds (four floats), and what it
    // takes from the peak that owns it.
    std::array<std::int32_t, numBins> landingSlot {};
    std::array<float, 4 * numBins> landingParts {};
    std::array<float, numBins> ownerShift {}, ownerPhase {}, ownerSynthesisPhase {};
    std::array<std::int32_t, numBins> peaks {};
    // The last bin each peak owns (the integer midpoint to the next peak).
    std::array<std::int32_t, numBins> peakEnd {};
    std::array<float, numTargetNotes> noteHz {};

    // A frame of silence after a frame of silence. Its FFT is all zero, so the analysis phases
    // are a fixed pattern (restPhase) and every bin's phase advance and ratio are fixed values
    // (restAdvance, restRatio, valid for the current mask and rate); what it changes is only
    // the synthesis phases and the gain, which such frames update from these arrays directly.
    std::array<float, numBins> restPhase {}, restAdvance {}, restRatio {};
    bool restArraysValid = false;
    // A silent frame now would be a rest frame: previousPhase holds restPhase because the last
    // frame saw silence, or no frame has run since prepare.
    bool previousIsRestPhase = true;
    // Consecutive exactly-zero input samples, up to fftSize; frames since the last one that saw
    // signal, up to framesPerWindow (by then its overlap-add output has been read out).
    std::int32_t zeroRun = fftSize, framesSinceLive = framesPerWindow;

    std::array<bool, 12> mask {};
    // Offset from the rounded note to the snap target, by its pitch class and offset class.
    std::array<std::array<std::int8_t, 5>, 12> nearestAllowed {};
    // The same as target frequencies, by rounded note x 5 + offset class.
    static constexpr int numSnapCentres = numTargetNotes - 6;
    std::array<float, numSnapCentres * 5> snapTable {};
    // Bins whose estimate can fall in the snapping range, and the passes' scratch. Only these can
    // get a ratio other than 1, so only their phase advance and synthesis phase can reach the
    // output; the analysis phase is needed there and on the bins that may move (4 .. shiftLast).
    int snapFirst = 0, snapLast = numBins - 1;
    int shiftLast = numBins - 1;
    int phaseFirst = 0, phaseLast = numBins - 1;
    std::array<float, numBins> snapNote {}, snapTargetHz {};
    std::array<std::int32_t, numBins> snapSlot {};
    double sampleRate = 48000.0;
    std::int32_t writeIndex = 0, hopCounter = 0;
    bool firstFrame = true;
    float gain = 1.0f;
};
