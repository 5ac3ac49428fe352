/*
 * Processes stereo audio in spans. processSpan cuts each host block into chunks that never cross a
 * ring wrap or a 32-sample renormalisation boundary. runSpan then runs each stage over the whole
 * chunk in a fixed order, and each stage fills per-sample arrays in the shared `span` scratch that
 * later stages read. ringIndex, renormCounter and motionEchoWrite stay fixed during a span, so
 * every stage addresses its samples as offset k from them. advancePositions moves all three only
 * after finishSample has written every output.
 */
#include "SoundEngine.h"
#include "dsp/support/Numeric.h"
#include "dsp/support/FastMath.h"
#include <cmath>
#include <cstring>

// In the order processing has always advanced them.
SoundEngine::Controls SoundEngine::nextControls() noexcept
{
    // Each call advances every smoother by one sample, so calling it more or less often than once
    // per sample changes the glide timing.
    Controls c;
    c.attackProtect = attackProtect.getNextValue();
    c.active = activeLevel.getNextValue();
    c.mix = mixLevel.getNextValue();
    c.lowCoefficient = lowProtectCoefficient.getNextValue();
    c.width = widthLevel.getNextValue();
    c.gain = outputGain.getNextValue();
    c.prism = prismLevel.getNextValue();
    c.motion = motionLevel.getNextValue();
    c.wavePosition = wavePosition.getNextValue();
    c.tableFade = tableFade.getNextValue();
    c.layer = layerLevel.getNextValue();
    c.layerModeFade = layerModeFade.getNextValue();
    return c;
}

namespace
{
// Both channels of every sample of a span, in place (the span's arrays have room for the
// rounding up to whole groups).
inline void tanhPairs (float* v, int pairs) noexcept
{
    fastmath::tanhSpan (v, 2 * pairs);
}
} // namespace

void SoundEngine::processSample (float inLeft, float inRight, float out[2]) noexcept
{
    // A one-sample span without macro gliding, so the performance macros hold their values on this
    // path.
    runSpan (&inLeft, &inRight, &out[0], &out[1], 1, false);
}

void SoundEngine::processSpan (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    jassert (numSamples >= 0 && numSamples <= maxSpan);
    while (numSamples > 0)
    {
        // The chunk is the smallest of three limits. With 100 samples left, renormCounter 20 and
        // 50 ring slots before the wrap, n is 12 and the next chunk starts with renormCounter at
        // 0. This keeps ringIndex + k inside the rings and means renormCounter is zero only at a
        // span's first sample.
        const int n = std::min ({ numSamples, 32 - renormCounter, ringSize - ringIndex });
        runSpan (inLeft, inRight, outLeft, outRight, n, true);
        inLeft += n;
        inRight += n;
        outLeft += n;
        outRight += n;
        numSamples -= n;
    }
}

// Stage by stage over the span, each stage in sample order. The stages only meet through values
// of the same sample or through the alignment rings and the motion echo, whose delays are far
// longer than a span, so the order of the arithmetic within every stage is the per-sample order.
void SoundEngine::runSpan (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                           bool glideMacros) noexcept
{
    beginSpan();
    const bool contextSteady = readInput (inLeft, inRight, n, glideMacros);
    runResonators (n, contextSteady);
    alignAndHarmonise (n);
    rebuildUpperBand (n);
    echoMotion (n);
    addColourAndGrains (n);
    for (int k = 0; k < n; ++k)
        finishSample (k, outLeft[k], outRight[k]);
    advancePositions (n);
}

void SoundEngine::beginSpan() noexcept
{
    if (voicingDirty)
        updateVoicing();
    // The two flags are equal exactly when the shortcut state disagrees with the request, so
    // setShortcuts runs only on a change.
    if (shortcutsAllowed == forceFullProcessing)
        setShortcuts (! forceFullProcessing);
    idle = false;
}

// The detector, the controls, the resonator context and the band split, sample by sample; true
// when the first sample's context holds for the whole span.
bool SoundEngine::readInput (const float* inLeft, const float* inRight, int n, bool glideMacros) noexcept
{
    auto& sp = span;
    ContextRun run;
    for (int k = 0; k < n; ++k)
    {
        // No wrap is needed here because every span ends at or before the ring's end.
        const auto i = (size_t) (ringIndex + k);
        const float in[2] = { numeric::finiteOrZero (inLeft[k]), numeric::finiteOrZero (inRight[k]) };

        // The detector follows the louder channel's magnitude.
        const float a = juce::jmax (std::abs (in[0]), std::abs (in[1]));
        followTransient (a);
        // Read before keepRing[i] is overwritten below, so keep[k] is the factor stored one full
        // ring lap, ringSize samples, earlier.
        sp.keep[k] = keepRing[i];
        sp.gate[k] = nextRingAt (gateRing, i, transientGate);
        sp.envelope[k] = nextRingAt (envelopeRing, i, inputEnvelope);

        const auto& controls = stepControls (k);
        // For example, attackProtect 0.5 with a gate of 0.8 gives a keep of 0.6.
        keepRing[i] = 1.0f - controls.attackProtect * transientGate;
        stepColourAndMotion (k, glideMacros);
        // The scan macro offsets the wave position and the sum is clamped, so 0.8 + 0.3 reads at
        // 1.
        placeContext (k, juce::jlimit (0.0f, 1.0f, controls.wavePosition + macroScan), run);

        // written accumulates every magnitude a sample touches. Later stages add to it, and
        // finishSample counts quiet samples when it is exactly zero.
        sp.written[k] = a + std::abs (inputEnvelope) + std::abs (transientGate);
        splitBand (k, in, controls.lowCoefficient);

        // Set after placeContext, so it shapes the next sample's context rather than this one's.
        wavePhasesValid = colorFrames != nullptr || previousColorFrames != nullptr;
        // Once the table fade has settled, the previous frames are dropped, which also changes
        // what placeContext compares against.
        if (! tableFade.isSmoothing())
            previousColorFrames = nullptr;
    }
    return run.steady;
}

// Transient detector: the keep factor lets the dry attack through the processed difference.
inline void SoundEngine::followTransient (float a) noexcept
{
    {
        // A one-pole follower that uses the attack coefficient while the level rises and the
        // release coefficient while it falls.
        const float c = a > inputEnvelope ? envelopeAttack : envelopeRelease;
        inputEnvelope = (1.0f - c) * a + c * inputEnvelope;
    }
    // The held peak decays geometrically but jumps straight to any larger input.
    peakHold = juce::jmax (peakHold * holdDecay, a);
    numeric::follow (slowPeak, peakHold, slowCoefficient);
    // This is the relative gap between the held and slow peaks. The 0.003 keeps the divisor above
    // zero in silence. For example, peakHold 1 and slowPeak 0.5 give (0.4985 - 0.16) * 2.25 ≈
    // 0.76, and any ratio below 0.16 gives 0.
    const float t = juce::jlimit (0.0f, 1.0f, ((peakHold - slowPeak) / (peakHold + 0.003f) - 0.16f) * 2.25f);
    // Smoothstep, so the gate target leaves 0 and reaches 1 with zero slope.
    const float shape = t * t * (3.0f - 2.0f * t);
    numeric::follow (transientGate, shape, shape > transientGate ? gateAttack : gateRelease);
}

inline const SoundEngine::Controls& SoundEngine::stepControls (int k) noexcept
{
    auto& controls = span.controls[k];
    // Once the smoothers have stopped, the cached set is copied and nextControls is not called, so
    // the smoothers are not advanced again until controlsSteady is cleared.
    if (controlsSteady)
    {
        controls = steadyControls;
    }
    else
    {
        controls = nextControls();
        steadyControls = controls;
        // The sample that finds the smoothers stopped still uses its freshly advanced values.
        controlsSteady = ! anySmootherMoving();
    }
    return controls;
}

// The colour glide, the motion phase and the performance macros.
inline void SoundEngine::stepColourAndMotion (int k, bool glideMacros) noexcept
{
    auto& sp = span;
    // Snapping within 1e-6 makes the glide land exactly on the target instead of approaching it
    // forever.
    if (std::abs ((double) colourTarget - colourSmoothed) < 1.0e-6)
        colourSmoothed = colourTarget;
    else
        colourSmoothed += ((double) colourTarget - colourSmoothed) * colourCoefficient;
    const float cs = (float) colourSmoothed;
    // cs 1 gives 1, cs 0.5 gives 0.625 and cs 0 gives 0.
    sp.colourCurve[k] = cs * (1.5f - 0.5f * cs);

    motionPhase += parameters.rate / sampleRate;
    // A single subtraction keeps the phase in [0, 1) as long as the step per sample stays below
    // one.
    if (motionPhase >= 1.0)
        motionPhase -= 1.0;
    sp.phase[k] = (float) (numeric::twoPi * motionPhase);

    if (glideMacros)
    {
        macroScan += (macroTarget[0] - macroScan) * macroCoefficient;
        macroGlass += (macroTarget[1] - macroGlass) * macroCoefficient;
        macroBed += (macroTarget[2] - macroBed) * macroCoefficient;
    }
    // Written on every sample, so later stages read a value even when the macros are not gliding.
    sp.macroGlass[k] = macroGlass;
    sp.macroBed[k] = macroBed;
}

// Within a span only the wave position, the table fade and the table state can move the
// context; while they stand, the first sample's context holds.
inline void SoundEngine::placeContext (int k, float wavePos, ContextRun& run) noexcept
{
    auto& sp = span;
    const float fade = sp.controls[k].tableFade;
    // A sample reuses the first sample's context only while every earlier sample has matched it
    // too.
    const bool sameAsFirst = k > 0 && run.steady && wavePos == run.firstWavePos && fade == sp.context[0].fade
                          && wavePhasesValid == sp.context[0].wavePhasesValid && previousColorFrames == run.firstPrevious;
    if (sameAsFirst)
        return;

    // Samples 1 to k-1 were skipped while they matched, so they are filled now from sample 0.
    // Their renormalise is cleared so renormalisation happens at most once per span.
    if (run.steady)
        for (int j = 1; j < k; ++j)
        {
            sp.context[j] = sp.context[0];
            sp.context[j].renormalise = false;
        }
    auto& context = sp.context[k];
    context = makeContext (wavePos);
    // The chunking places renormCounter 0 only at a span's start, so this fires once every 32
    // samples.
    context.renormalise = k == 0 && renormCounter == 0;
    context.fade = fade;
    if (k == 0)
    {
        run.firstWavePos = wavePos;
        run.firstPrevious = previousColorFrames;
    }
    else
    {
        // After any mismatch the run stays unsteady, and each later sample builds its own context.
        // When the run stays steady, only context[0] is written, which is all the span path of
        // runResonators reads.
        run.steady = false;
    }
}

inline void SoundEngine::splitBand (int k, const float in[2], float lowCoefficient) noexcept
{
    auto& sp = span;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float x = in[ch];
        numeric::follow (lowSplit[ch], x, lowCoefficient);
        // The scratch arrays are interleaved by channel, so sample k's left value is at 2k and its
        // right value at 2k + 1.
        const int j = 2 * k + ch;
        sp.low[j] = lowSplit[ch];
        // Low plus high rebuilds the input, which is how dry is reassembled later from the delayed
        // pair.
        sp.high[j] = x - sp.low[j];
        // Stored pre-scaled so the tanh pass in runResonators saturates 3 × high in place.
        sp.sat[j] = 3.0f * sp.high[j];
    }
}

void SoundEngine::runResonators (int n, bool contextSteady) noexcept
{
    auto& sp = span;
    tanhPairs (sp.sat, n);
    for (int k = 0; k < n; ++k)
        for (int ch = 0; ch < 2; ++ch)
            sp.exc[ch][k] = 0.18f * sp.sat[2 * k + ch] + 0.6f * sp.high[2 * k + ch];
    if (contextSteady)
    {
        // With one context for the whole span, the bank processes everything in a single call.
        resonators.processSpan (sp.exc[0], sp.exc[1], n, sp.context[0], sp.bank[0], sp.bank[1]);
        return;
    }
    for (int k = 0; k < n; ++k)
    {
        const auto both = resonators.process (sp.exc[0][k], sp.exc[1][k], sp.context[k]);
        sp.bank[0][k] = both[0];
        sp.bank[1][k] = both[1];
    }
}

// Level match, energies, alignment rings and the spectral harmony.
void SoundEngine::alignAndHarmonise (int n) noexcept
{
    auto& sp = span;
    for (int k = 0; k < n; ++k)
    {
        const auto i = (size_t) (ringIndex + k);
        // This uses the energies measured up to the previous sample, so the gain applied at k lags
        // the energy it measures by one sample.
        matchLevel();

        float written = sp.written[k];
        for (int ch = 0; ch < 2; ++ch)
        {
            const int j = 2 * k + ch;
            const auto& bank = sp.bank[ch][k];
            const float high = sp.high[j];
            float oscSum = bank.oscSum;

            const float c = energyCoefficient;
            highEnergy[ch] = (1.0f - c) * high * high + c * highEnergy[ch];
            oscillatorEnergy[ch] = (1.0f - c) * oscSum * oscSum + c * oscillatorEnergy[ch];
            // The energy above is taken before the level match is applied, so the measured ratio
            // does not depend on the gain it drives.
            oscSum *= levelMatch;

            auto& rings = alignRings[(size_t) ch];
            // All four signals pass through rings at the same index, which keeps them time-aligned
            // with one another.
            sp.d0[j] = nextRingAt (rings.low, i, sp.low[j]);
            sp.d1[j] = nextRingAt (rings.high, i, high);
            const float d2 = nextRingAt (rings.ringSum, i, bank.ringSum);
            sp.d3[j] = nextRingAt (rings.oscSum, i, oscSum);
            // The delayed low and high bands sum back to the delayed input.
            sp.dry[j] = sp.d0[j] + sp.d1[j];
            written += std::abs (sp.low[j]) + std::abs (high) + std::abs (bank.ringSum) + std::abs (oscSum);

            // sat is reused to hold 7 × the delayed ring sum for the tanh pass at the end of this
            // stage.
            sp.sat[j] = 7.0f * d2;
        }
        sp.written[k] = written;
    }
    for (int ch = 0; ch < 2; ++ch)
        harmony[ch].pushSamples (sp.high + ch, sp.harm + ch, 2, n);
    tanhPairs (sp.sat, n);
}

// The oscillators' level glides toward that of the band they replace.
inline void SoundEngine::matchLevel() noexcept
{
    // The 1e-8 terms keep the ratio finite in silence, where it becomes 1.
    const float r = (highEnergy[0] + highEnergy[1] + 1.0e-8f) / (oscillatorEnergy[0] + oscillatorEnergy[1] + 1.0e-8f);
    const float g = juce::jlimit (0.7f, 5.7f, std::sqrt (r));
    const float h = highEnergy[0] + highEnergy[1];
    // With almost no upper-band energy, the target falls back to unity. At h = 2e-7 it sits
    // halfway, so a g of 3 gives a target of 2.
    const float target = (g - 1.0f) * h / (h + 2.0e-7f) + 1.0f;
    // The glide uses separate rise and fall rates depending on the direction of travel.
    levelMatch += (target - levelMatch) * (levelMatch > target ? levelMatchFall : levelMatchRise);
}

inline int SoundEngine::echoWriteAt (int k) const noexcept
{
    const int echoLength = (int) motionEcho[0].size();
    int writeAt = motionEchoWrite + k;
    // One wrap is enough because the write position is below the length and k is below the span
    // size.
    if (writeAt >= echoLength)
        writeAt -= echoLength;
    return writeAt;
}

// The rebuilt upper band and the motion echo's taps. The echo reads at least a delay of thousands
// of samples back, so a span's reads never see its own writes.
void SoundEngine::rebuildUpperBand (int n) noexcept
{
    auto& sp = span;
    const int echoLength = (int) motionEcho[0].size();
    for (int k = 0; k < n; ++k)
    {
        const auto& controls = sp.controls[k];
        const float motion = controls.motion, width = controls.width, prism = controls.prism;
        const float colourCurve = sp.colourCurve[k];
        const int writeAt = echoWriteAt (k);
        for (int ch = 0; ch < 2; ++ch)
        {
            const int j = 2 * k + ch;
            // Channel 1 is offset by 1.7 × width radians, so the two channels' modulation
            // separates as width grows. At motion 1 the depth is ±35 %.
            const float mod = 1.0f + 0.35f * motion * std::sin ((float) ch * width * 1.7f + sp.phase[k]);

            // Prism crossfades from the saturated ring path to the harmony path. Both paths carry
            // a share of the matched oscillators.
            const float rebuilt = (0.48f * sp.sat[j] + 1.25f * sp.d3[j]) * (1.0f - prism)
                                + (1.15f * sp.harm[j] + 0.62f * sp.d3[j]) * prism;
            // The colour curve crossfades the delayed original high band into the rebuilt one.
            sp.upper[j] = mod * rebuilt * colourCurve + sp.d1[j] * (1.0f - colourCurve);

            int readAt = writeAt - motionEchoDelay[ch];
            // A single wrap assumes each channel's delay is no longer than the echo buffer.
            if (readAt < 0)
                readAt += echoLength;
            // Each tap is smoothed by a one-pole follower before use.
            numeric::follow (motionEchoLow[ch], motionEcho[ch][(size_t) readAt], 0.24f);
            sp.echo[j] = motionEchoLow[ch];
        }
    }
}

// The motion echo's writes, and the echo under the upper band, ducked by the input.
void SoundEngine::echoMotion (int n) noexcept
{
    auto& sp = span;
    for (int j = 0; j < 2 * n; ++j)
        sp.sat[j] = 0.48f * sp.controls[j / 2].motion * sp.echo[j] + 0.35f * sp.upper[j];
    tanhPairs (sp.sat, n);
    for (int k = 0; k < n; ++k)
    {
        const float motion = sp.controls[k].motion;
        const int writeAt = echoWriteAt (k);
        for (int ch = 0; ch < 2; ++ch)
        {
            const int j = 2 * k + ch;
            const float echoIn = sp.sat[j];
            motionEcho[ch][(size_t) writeAt] = echoIn;
            sp.written[k] += std::abs (echoIn);

            // An envelope of 0.4 or more gives full ducking.
            const float duck = juce::jlimit (0.0f, 1.0f, 2.5f * sp.envelope[k]);
            // At motion 1 with full ducking, the echo enters at 0.4 × 0.38 ≈ 0.15 instead of 0.38.
            sp.U[j] = sp.upper[j] + (1.0f - 0.6f * motion * duck) * 0.38f * motion * sp.echo[j];
        }
    }
}

// The colour layer, then the grains over the span.
void SoundEngine::addColourAndGrains (int n) noexcept
{
    auto& sp = span;
    const bool midiHeld = heldNotes > 0;
    for (int k = 0; k < n; ++k)
    {
        const auto& controls = sp.controls[k];
        const float* const U = sp.U + 2 * k;

        // Sample colour layer: grains added in "Layer" mode, the material imprint in "Material" mode.
        const auto layerOut = layerGrains.process (0.0f, 0.0f, sp.envelope[k], midiHeld);
        const float g[2] = { layerOut.left, layerOut.right };
        const float layerAmount = controls.layer * sp.colourCurve[k];
        const float mt = controls.layerModeFade;
        float m[2] = { U[0], U[1] };
        // The imprint runs only while the mode fade is above zero, so its state stands still in
        // pure Layer mode.
        if (mt > 0.0f)
        {
            const auto filtered = imprint.process (U[0], U[1]);
            m[0] = filtered.first;
            m[1] = filtered.second;
        }
        for (int ch = 0; ch < 2; ++ch)
            sp.colour[ch][k] = U[ch] + layerAmount * ((m[ch] - U[ch]) * mt + g[ch] * (1.0f - mt));
    }
    // The grains run once over the whole span, after every colour sample is ready.
    granular.processSpan (sp.colour[0], sp.colour[1], sp.envelope, n, midiHeld, sp.grains[0], sp.grains[1]);
}

// Ruin, chop, bed, echoes, space, the mix and the monitor, for one sample.
inline void SoundEngine::finishSample (int k, float& outLeft, float& outRight) noexcept
{
    auto& sp = span;
    const auto& controls = sp.controls[k];
    const float keepDelayed = sp.keep[k];
    // The active level scales the mix, so inactive means the output is dry only.
    const float mix = controls.mix * controls.active;
    const float gain = controls.gain;
    const float* const d1 = sp.d1 + 2 * k;
    const float* const dry = sp.dry + 2 * k;

    const auto ruined = ruin.process (sp.grains[0][k], sp.grains[1][k], sp.envelope[k]);
    const float R[2] = { ruined.left, ruined.right };

    // Chop: gates and shapes the upper band in time with the host.
    const auto cut = chop.process (d1[0], d1[1], sp.d0[2 * k], sp.d0[2 * k + 1], sp.gate[k]);
    const float A = cut.enable;
    float S[2] = { R[0], R[1] };
    float C[2] = { R[0], R[1] };
    // Without chop, the shaped and gated signals equal the Ruin output.
    if (A > 0.0f)
        shapeCut (k, cut, R, S, C);

    const auto tails = runTails (k, C, dry);
    // The tail keep stays between 0.84 and 1, so transients dip the tails only slightly.
    const float tailKeep = 0.84f + 0.16f * keepDelayed;
    float tail[2], P[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        tail[ch] = (tails.echo[ch] + tails.space[ch]) * tailKeep;
        // Only the processed difference is scaled by keep, so the dry attack passes untouched
        // while keep is low.
        P[ch] = (R[ch] - d1[ch]) * keepDelayed + tail[ch];
    }
    // Here tailLevel only ever rises to the largest space-tail level seen, scaled like the output.
    tailLevel = juce::jmax (tailLevel, juce::jmax (std::abs (tails.space[0]), std::abs (tails.space[1])) * tailKeep * mix * gain
                                           * (1.0f + A * (cut.tailLevel - 1.0f)));

    // Width 0 gives a spread of 0.35, and width 1 gives 1.65.
    const float spread = 1.3f * controls.width + 0.35f;
    const float mid = (P[0] + P[1]) * 0.5f;
    const float side = (P[0] - P[1]) * 0.5f * spread;
    // Dividing by 1.6, applying tanh and multiplying by 1.6 soft-limits toward ±1.6. The last two
    // lanes are unused and set to zero.
    float limited[4] = { (mid + side) / 1.6f, (mid - side) / 1.6f, 0.0f, 0.0f };
    fastmath::tanh4 (limited);
    // At a mix of 0 this leaves dry × gain.
    float out[2] = { ((1.6f * limited[0] + tails.bed[0]) * mix + dry[0]) * gain,
                     ((1.6f * limited[1] + tails.bed[1]) * mix + dry[1]) * gain };

    if (A > 0.0f && mix > 0.0f)
        mixChopped (k, cut, S, tail, tails.bed, spread, out);

    // Counts consecutive samples whose tracked magnitudes are all exactly zero, and resets on any
    // nonzero sample.
    quietRun = sp.written[k] == 0.0f ? quietRun + 1 : 0;

    // Monitor stage: full mix, dry, colour, ambience or tails, at matched level.
    const float V[2] = { sp.colour[0][k], sp.colour[1][k] };
    const float dryPair[2] = { dry[0] * gain, dry[1] * gain };
    // The colour feed is monitored as its difference from the delayed high band, scaled like the
    // main mix.
    const float colourPair[2] = { (V[0] - d1[0]) * keepDelayed * gain, (V[1] - d1[1]) * keepDelayed * gain };
    const float ambiencePair[2] = { tails.bed[0] * gain, tails.bed[1] * gain };
    const float tailsPair[2] = { tail[0] * gain, tail[1] * gain };
    monitor.process (out, dryPair, colourPair, ambiencePair, tailsPair, parameters.bypass);
    outLeft = out[0];
    outRight = out[1];
}

// Punch, glass and tear on the Ruin output: S the shaped signal, C the signal through the colour gate.
inline void SoundEngine::shapeCut (int k, const ChopEngine::Frame& cut, const float R[2], float S[2], float C[2]) noexcept
{
    const float* const d1 = span.d1 + 2 * k;
    const float A = cut.enable;
    const float punch = cut.punch * cutPunch;
    const float glass = cut.glass * juce::jlimit (0.0f, 1.0f, cutGlass + span.macroGlass[k]);
    const float tear = cut.tear * cutTear;
    const float tone = cut.tone;
    const auto pairGlass = ColorWaveBank::framePairAt (glassFrames, tone);
    // Scaling by 48000 / sampleRate keeps the glass split near the same frequency at any rate. At
    // 48 kHz, tone 0 gives 0.05 and tone 1 gives 0.37.
    const float c = juce::jlimit (0.01f, 0.65f, (float) (48000.0 / sampleRate) * (0.32f * tone + 0.05f));
    const float aGain = 4.0f * tone + 3.8f;
    const float bGain = 12.0f * (1.0f - tone) + 4.0f;
    const float tearFreq = 2.2f * (1.0f - tone) + 3.0f;

    float shaped[4], lows[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const float r = R[ch];
        numeric::follow (glassLow[ch], r, c);
        lows[ch] = glassLow[ch];
        const float h = r - lows[ch];
        shaped[ch] = aGain * h;
        shaped[2 + ch] = bGain * (0.42f * h + r);
    }
    // One call saturates both channels' drive lanes in lanes 0 and 1 and both channels' tear lanes
    // in lanes 2 and 3.
    fastmath::tanh4 (shaped);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float r = R[ch];
        const float d = d1[ch];
        const float lo = lows[ch];
        const float h = r - lo;
        const float av = shaped[ch];
        const float bv = shaped[2 + ch];
        const float w1 = pairGlass.read (3, 0.5f + 0.48f * av, av * std::abs (av));
        // Subtracting the table's value at the centre makes the glass term vanish with the high
        // part when the drive is zero.
        const float w0 = pairGlass.read (3, 0.5f, 0.0f);
        const float glassOut = 0.39f * w1 + 0.46f * h - 0.39f * w0;
        const float punchOut = d + (0.93f * lo - d) * tone * tone;
        const float tearOut = 0.48f * bv - 0.22f * std::sin (tearFreq * bv) + 0.22f * h;
        // Each effect moves the signal from R toward its own output by its amount, and the three
        // amounts combine linearly.
        S[ch] = r + punch * (punchOut - r) + glass * (glassOut - r) + tear * (tearOut - r);
        // The colour gate applies in proportion to the chop's enable.
        C[ch] = S[ch] * (1.0f + A * (cut.colorGate - 1.0f));
    }
}

// Ambience bed, colour echo and space field.
inline SoundEngine::Tails SoundEngine::runTails (int k, const float C[2], const float* dry) noexcept
{
    // The bed macro sets the bed gain around unity, clamped to [0, 2].
    const float bedGain = juce::jlimit (0.0f, 2.0f, 1.0f + span.macroBed[k]);
    // send starts at zero, and whatever value it holds after ambienceBed.process scales how much
    // of the bed feeds the space field.
    float send = 0.0f;
    const auto bedOut = ambienceBed.process (juce::jmax (std::abs (dry[0]), std::abs (dry[1])), span.envelope[k], send, bedGain);
    Tails tails;
    tails.bed[0] = bedOut.left;
    tails.bed[1] = bedOut.right;
    const auto echoPair = colorEcho.process (C[0], C[1]);
    tails.echo[0] = echoPair.first;
    tails.echo[1] = echoPair.second;
    const auto spacePair = space.process (C[0] + send * tails.bed[0], C[1] + send * tails.bed[1]);
    tails.space[0] = spacePair.left;
    tails.space[1] = spacePair.right;
    return tails;
}

// The chopped mix, faded in over the plain one by the chop's enable.
inline void SoundEngine::mixChopped (int k, const ChopEngine::Frame& cut, const float S[2], const float tail[2],
                                     const float bed[2], float spread, float out[2]) noexcept
{
    const auto& controls = span.controls[k];
    const float mix = controls.mix * controls.active;
    const float gain = controls.gain;
    const float keepDelayed = span.keep[k];
    const float* const d0 = span.d0 + 2 * k;
    const float* const d1 = span.d1 + 2 * k;
    const float* const dry = span.dry + 2 * k;
    const float A = cut.enable;

    float Q[2];
    for (int ch = 0; ch < 2; ++ch)
        Q[ch] = (S[ch] - d1[ch]) * keepDelayed;
    const float midC = (Q[0] + Q[1]) * 0.5f, sideC = (Q[0] - Q[1]) * 0.5f * spread;
    const float midT = (tail[0] + tail[1]) * 0.5f, sideT = (tail[0] - tail[1]) * 0.5f * spread;
    // lowGain is 1 when the direct gates sum to 1 and falls to subLock when they are closed.
    const float direct = cut.rawGate + cut.colorGate;
    const float lowGain = direct + (1.0f - direct) * cut.subLock;
    const float ghostHigh[2] = { cut.ghostHighLeft, cut.ghostHighRight };
    const float ghostLow[2] = { cut.ghostLowLeft, cut.ghostLowRight };

    float limitedC[4] = { (midC + sideC) / 1.6f, (midC - sideC) / 1.6f, (midT + sideT) / 1.6f, (midT - sideT) / 1.6f };
    fastmath::tanh4 (limitedC);
    for (int ch = 0; ch < 2; ++ch)
    {
        const float X = cut.colorGate * (1.6f * limitedC[ch] + d1[ch]) + cut.rawGate * d1[ch]
                      + lowGain * d0[ch] + 1.6f * cut.tailLevel * limitedC[2 + ch]
                      + ghostHigh[ch] + (1.0f - cut.subLock) * ghostLow[ch] + bed[ch];
        // This mirrors the plain mix, a wet difference from dry scaled by mix and then by gain.
        const float chopped = ((X - dry[ch]) * mix + dry[ch]) * gain;
        // A crossfade from the plain output, so an enable of 1 gives the fully chopped mix.
        out[ch] += A * (chopped - out[ch]);
    }
}

void SoundEngine::advancePositions (int n) noexcept
{
    // A span ends at or before the ring's end, so this wraps exactly to 0 there.
    ringIndex = (ringIndex + n) % ringSize;
    // This counts the 32-sample cycle that decides when placeContext asks for renormalisation.
    renormCounter = (renormCounter + n) % 32;
    const int echoLength = (int) motionEcho[0].size();
    motionEchoWrite += n;
    if (motionEchoWrite >= echoLength)
        motionEchoWrite -= echoLength;
}
