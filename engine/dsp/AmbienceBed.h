#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "dsp/support/ShortcutSwitch.h"
#include <cstdint>
#include "samples/DecodedSample.h"

/** Plays the imported ambience sample as a looping bed that opens while the input is present,
    closes shortly after it stops, ducks under the input envelope and is darkened by a tone control.
    The sample is held through its use count from the block the bed takes it until it lets go. */
class AmbienceBed : public ShortcutSwitch
{
public:
    /** Exactly zero input from now on would give exactly zero output and change nothing but what
        skipSilence advances. Cheap: called once per block. */
    /** The bed is silent and stays so without input: its gate is closed and faded out, no ramp
        or restart fade runs and no held output is left. (bedGain only scales a playing bed, and
        a playing bed is never at rest.) */
    bool isAtRest (float bedGain) const noexcept { juce::ignoreUnused (bedGain); return silentAndSettled(); }
    /** At rest nothing of the bed moves without input: the play position only advances while
        the gate's fade is open. */
    void skipSilence (int numSamples, float bedGain) noexcept { juce::ignoreUnused (numSamples, bedGain); }

    struct Pair
    {
        float left = 0.0f, right = 0.0f;
    };

    /** Values of the published ambience status. */
    enum Status : int { statusOff = 0, statusWaiting = 1, statusFollowing = 2, statusTail = 3 };

    AmbienceBed() = default;
    ~AmbienceBed();

    AmbienceBed (const AmbienceBed&) = delete;
    AmbienceBed& operator= (const AmbienceBed&) = delete;

    void prepare (double newSampleRate);
    /** Lets go of the sample and clears the playback state. */
    void reset() noexcept;

    /** Per block: targets of the level, duck, tone and send ramps (spaceBed, spaceDuck, spaceTone,
        spaceSend). */
    void setTargets (float level, float duck, float tone, float send) noexcept;

    /** Per block, before the first sample: the ambience sample acquired for the block (may be null)
        and spaceStart. A different sample is taken over (the old one given back) and restarts the
        bed; the same sample restarts when the start moved and no restart fade runs. */
    void setSample (prism::DecodedSample* newSample, float start) noexcept;

    /** Gives back the held sample, if any; afterwards the bed never touches it again. */
    void releaseSample() noexcept;

    /** One sample. dryPeak: max |left|, |right| of the latency-matched dry input; envelope: the
        engine's (delayed) input envelope; bedGain 0..2: the macro multiplier. sendOut receives the
        space send amount. Returns the bed pair. */
    Pair process (float dryPeak, float envelope, float& sendOut, float bedGain) noexcept
    {
        // Settled and silent, and this sample cannot open the gate: the output stays zero.
        if (allowShortcuts && quiet && ! (dryPeak > 0.001f && hasPlayableSample()))
        {
            sendOut = send.getCurrentValue();
            return {};
        }
        return processSample (dryPeak, envelope, sendOut, bedGain);
    }

    /** gateFade ramps from its current value towards target over the given time. */
    void setGateFade (double seconds, float target) noexcept;

    /** The status the processor publishes for the block that has just run. */
    int status (bool bypass, bool spaceMode, float tailLevel) const noexcept;

    const prism::DecodedSample* getSample() const noexcept { return sample; }
    bool isGateOpen() const noexcept { return gateOpen; }
    float getGateFade() const noexcept { return gateFade.getCurrentValue(); }
    std::int32_t getStartIndex() const noexcept { return startIndex; }
    double getPosition() const noexcept { return position; }
    bool isRestarting() const noexcept { return restartFade.isSmoothing(); }

    /** First frame for a spaceStart value over a sample of numFrames frames (0 without a playable
        sample); never beyond numFrames - 2 so the loop keeps at least one frame. */
    static std::int32_t startFrameFor (float start, int numFrames) noexcept;

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    Pair processSample (float dryPeak, float envelope, float& sendOut, float bedGain) noexcept;
    bool silentAndSettled() const noexcept
    {
        return ! gateOpen && gateFade.getCurrentValue() <= 0.0f && ! gateFade.isSmoothing()
            && last[0] == 0.0f && last[1] == 0.0f && (restartFade.getCurrentValue() == 1.0f || (held[0] == 0.0f && held[1] == 0.0f))
            && ! restartFade.isSmoothing() && ! level.isSmoothing() && ! duck.isSmoothing() && ! tone.isSmoothing()
            && ! send.isSmoothing();
    }
    void restart (float start) noexcept;
    void updateQuiet() noexcept { quiet = silentAndSettled(); }
    bool hasPlayableSample() const noexcept { return sample != nullptr && sample->getNumFrames() >= 2; }
    float frameAt (int channel, double framePosition) const noexcept;

    prism::DecodedSample* sample = nullptr;
    double sampleRate = 48000.0;
    double position = 0.0;
    std::int32_t startIndex = 0;
    float startValue = -1.0f;
    float toneState[2] {};
    float held[2] {};
    float last[2] {};
    std::int32_t holdCounter = 0, holdLength = 1344;
    bool gateOpen = false;
    Ramp level, duck, tone, send;
    Ramp restartFade;
    Ramp gateFade;
    /** silentAndSettled, kept current by the setters and process. */
    bool quiet = false;
};
