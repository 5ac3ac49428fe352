#pragma once

#include "dsp/support/Numeric.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/support/ShortcutSwitch.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

/** Four-tap stereo echo of the coloured signal, in three characters cross-faded by style:
    Ascend (each tap pitch-shifted by a pair of sweeping read heads), Patina (each tap through a
    one-pole tone filter whose corner follows the material) and Shatter (taps re-read through a
    fast sweeping delay that leans to alternate channels). Returns only the echo. */
class ColorEcho : public ShortcutSwitch
{
public:
    /** Exactly zero input from now on would give exactly zero output and change nothing but what
        skipSilence advances. Cheap: called once per block. */
    bool isAtRest() const noexcept
    {
        return zeroWrites >= ringSize && ! ring.empty() && patinaClear() && rampsSettled();
    }
    /** Advances clocks, phases and positions as numSamples samples of zero input would. */
    void skipSilence (int numSamples) noexcept;

    static constexpr int numTaps = 4;
    enum Style { ascend = 0, patina = 1, shatter = 2 };

    /** Sample rate 48000 and a head span of 2160 samples, but no ring: silent until prepared. */
    ColorEcho() noexcept;

    /** Sizes the ring (the only allocation), sets the ramp lengths, snaps every ramp to its target
        and resets. A rate that is not finite or not positive counts as 48000. */
    void prepare (double sampleRate);

    /** Clears the ring, the clocks, the head phases and the tone filters; keeps the memory. */
    void reset() noexcept;

    /** Once per block: colour echo level 0..1, style (0 Ascend, 1 Patina, 2 Shatter) and the
        material choice (0 Crystal, 1 Wood, 2 Metal, 3 Membrane). */
    void setParameters (float amount, int style, int material) noexcept;

    /** Playback-rate targets of the Ascend heads, tap 0 (220 ms) first; 1 leaves a tap unshifted,
        2 raises it an octave. Set by the harmony voicing whenever it changes. */
    void setVoiceRatios (const float (&ratios)[numTaps]) noexcept;

    /** One coloured stereo sample in, the echo pair out. Non-finite input counts as silence. */
    std::pair<float, float> process (float inLeft, float inRight) noexcept
    {
        if (allowShortcuts && silentLevel)
            return recordOnly (inLeft, inRight);
        return processSample (inLeft, inRight);
    }

    double getSampleRate() const noexcept { return sampleRate; }
    double getHeadSpan() const noexcept { return headSpan; }
    size_t getRingSize() const noexcept { return ringSize; }

private:
    struct Frame
    {
        float left = 0.0f, right = 0.0f;
    };
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::pair<float, float> processSample (float inLeft, float inRight) noexcept;
    // One tap's three characters, in the order processSample mixes them.
    [[gnu::always_inline]] Frame ascendTap (int i, const Frame& tap, double delay, float ratio) noexcept;
    [[gnu::always_inline]] void patinaTap (int i, const Frame& tap, float coefficient, float weight, Frame& mix) noexcept;
    [[gnu::always_inline]] Frame shatterTap (int i, const Frame& tap, double delay) const noexcept;
    /** At level 0 with every ramp settled the echo is silent whatever the ring holds: the ring
        keeps recording and the clocks run, nothing else moves. */
    std::pair<float, float> recordOnly (float inLeft, float inRight) noexcept
    {
        // The Patina states are already clear: the level reached 0 through a sample that
        // cleared them, or nothing ran since the reset.
        write (inLeft, inRight);
        ++counter;
        writeIndex = writeIndex + 1 == ringSize ? 0 : writeIndex + 1;
        return { 0.0f, 0.0f };
    }
    void write (float inLeft, float inRight) noexcept
    {
        const Frame in { numeric::finiteOrZero (inLeft), numeric::finiteOrZero (inRight) };
        ring[writeIndex] = in;
        ring[writeIndex + ringSize] = in;
        zeroWrites = in.left == 0.0f && in.right == 0.0f ? std::min (zeroWrites + 1, ringSize) : 0;
    }
    bool rampsSettled() const noexcept;
    void updateSilentLevel() noexcept { silentLevel = ! ring.empty() && amount.getCurrentValue() == 0.0f && rampsSettled(); }
    bool patinaClear() const noexcept;
    Frame read (double delay) const noexcept;
    float toneTarget (int tap) const noexcept;
    void setRampLengths() noexcept;

    /** The ring twice over, each write stored in both halves, so that a read reaches back from
        the second half without wrapping. */
    std::vector<Frame> ring;
    size_t ringSize = 0;  // entries of one half
    uint64_t writeIndex = 0;
    uint64_t counter = 0;
    double sampleRate = 48000.0;
    double headSpan = 0.045 * 48000.0;
    double headPhase[numTaps] {};
    Ramp toneCoeff[numTaps];
    float patinaState[numTaps][2] {};
    Ramp amount;
    Ramp ascendWeight, patinaWeight, shatterWeight;
    Ramp ascendRatio[numTaps];

    // Per-rate constants of the taps, so the per-sample path neither divides nor calls the library.
    double tapDelay[numTaps] {};       // 0.22 s x (i + 1) in samples
    double shatterRate[numTaps] {};    // sweeps per sample, (13 i + 9) / rate
    double shatterDepth[numTaps] {};   // sweep depth in samples
    double longestRead = 0.0;          // ringSize - 2
    double shatterWidthInverse[numTaps] {};  // 1 / (1 - 0.19 i)
    float headRatio[numTaps] {};       // ratio the cached head step belongs to (0: none yet)
    double headStep[numTaps] {};       // (1 - ratio) / headSpan

    float materialScale = 1.0f; // kept so a new rate can recompute the tone corners
    bool toneTargetsSet = false; // the tone ramps aim at the corners of materialScale
    /** Consecutive exactly-zero writes, saturating at the ring size (the whole ring silent). */
    size_t zeroWrites = 0;
    /** Prepared, at level 0 and every ramp settled (kept current by the setters and process). */
    bool silentLevel = false;
};
