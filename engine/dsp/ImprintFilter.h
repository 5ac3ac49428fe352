#pragma once

#include <juce_core/juce_core.h>
#include "dsp/support/ShortcutSwitch.h"

#include "samples/DecodedSample.h"
#include <cstdint>
#include <utility>

/** Stereo FIR that lends the input the spectral imprint of the colour sample. The kernel is
    interpolated between the sample's eight 48 kHz imprint kernels by the layer position,
    stretched to the host rate, and every tap glides (15 ms) towards a new kernel so changes
    never click. Fixed storage: nothing here ever allocates. */
class ImprintFilter : public ShortcutSwitch
{
public:
    /** Exactly zero input from now on would give exactly zero output and change nothing but what
        skipSilence advances: the taps in use hold only zeros and no tap glides any more. Only
        meaningful while the filter is run; a filter left unprocessed keeps its glide pending. */
    bool isAtRest() const noexcept { return allowShortcuts && ! gliding && zeroRun >= paddedLength; }
    /** Writes the zeros numSamples silent inputs would write. Only valid while isAtRest(). */
    void skipSilence (int numSamples) noexcept;

    static constexpr int maxTaps = 1024;
    static constexpr double kernelRate = 48000.0;

    /** Equivalent to prepare (48000): unit impulse, 256 taps, silent history. */
    ImprintFilter() noexcept;

    /** A rate that is not finite or not positive counts as 48000. */
    void prepare (double sampleRate) noexcept;

    /** Silent history and a unit-impulse kernel (pass-through); keeps the rate. */
    void reset() noexcept;

    /** Once per block, before the first sample. Null glides back to pass-through. */
    void setSample (const prism::DecodedSample* sample, float position) noexcept;

    /** One stereo sample in, the filtered pair out. Non-finite input counts as silence. */
    std::pair<float, float> process (float inLeft, float inRight) noexcept;

    int getLength() const noexcept { return length; }
    double getRatio() const noexcept { return ratio; }
    float getGlide() const noexcept { return glide; }
    const float* getKernel() const noexcept { return kernel; }
    const float* getTarget() const noexcept { return target; }

private:
    // Independent partial sums: without fast-math the compiler may not reorder one running sum,
    // but it vectorises sixteen side by side (four SSE or two AVX registers per channel).
    static constexpr int lanes = 16;

    void setImpulse (float* taps) noexcept;
    template <bool watch>
    static std::pair<float, float> convolve (float* __restrict k, const float* __restrict t,
                                             const float* __restrict hl, const float* __restrict hr,
                                             float g, int n, bool& moved) noexcept;
    static std::pair<float, float> convolveSettled (const float* __restrict k, const float* __restrict hl,
                                                    const float* __restrict hr, int n) noexcept;

    alignas (64) float kernel[maxTaps];
    alignas (64) float target[maxTaps];
    // Each input is stored twice, maxTaps apart, so the newest `length` inputs are always one
    // contiguous span starting at writeIndex (newest first).
    alignas (64) float historyLeft[2 * maxTaps];
    alignas (64) float historyRight[2 * maxTaps];
    int writeIndex = 0;     // position of the newest input; moves down one per sample
    int length = 256;       // taps in use
    int paddedLength = 256; // length rounded up to whole lanes; the extra taps stay 0
    double ratio = 1.0;     // host rate / kernel rate
    float glide = 0.0f;
    // False once a whole pass of the glide left every tap where it was: rounding has stopped it,
    // and until the target changes the taps are constants.
    bool gliding = false;
    int zeroRun = maxTaps;  // newest inputs that were exactly zero, up to the ring's length

    // What the target was last made from, so an unchanged setSample costs a comparison.
    struct TargetSource
    {
        bool impulse = true;  // no sample: the unit impulse
        int first = 0, second = 0;
        float blend = 0.0f;
        float rows[2][prism::DecodedSample::kernelLength] {};  // the two kernels, as they were
    };
    TargetSource targetSource;
    std::uint32_t glideCounter = 0;
};
