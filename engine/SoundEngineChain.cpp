#include "SoundEngine.h"
#include "FastMath.h"
#include <cmath>
#include <cstring>

namespace
{
inline float finiteOrZero (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

constexpr float restFloor = 1.0e-30f;

} // namespace

// In the order processing has always advanced them.
SoundEngine::Controls SoundEngine::nextControls() noexcept
{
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

void SoundEngine::processSample (float inLeft, float inRight, float out[2]) noexcept
{
    if (voicingDirty)
        updateVoicing();
    if (shortcutsAllowed == forceFullProcessing)
        setShortcuts (! forceFullProcessing);
    idle = false;

    const float in[2] = { finiteOrZero (inLeft), finiteOrZero (inRight) };
    const auto i = (size_t) ringIndex;

    // Transient detector: the keep factor lets the dry attack through the processed difference.
    const float a = juce::jmax (std::abs (in[0]), std::abs (in[1]));
    {
        const float c = a > inputEnvelope ? envelopeAttack : envelopeRelease;
        inputEnvelope = (1.0f - c) * a + c * inputEnvelope;
    }
    peakHold = juce::jmax (peakHold * holdDecay, a);
    slowPeak += (peakHold - slowPeak) * slowCoefficient;
    // One-pole followers stick near the smallest normal float once their step underflows; below
    // -600 dB they are set to exact zero so that silence ends in exact zeros.
    if (peakHold == 0.0f && std::abs (slowPeak) < restFloor)
        slowPeak = 0.0f;
    const float t = juce::jlimit (0.0f, 1.0f, ((peakHold - slowPeak) / (peakHold + 0.003f) - 0.16f) * 2.25f);
    const float shape = t * t * (3.0f - 2.0f * t);
    transientGate += (shape - transientGate) * (shape > transientGate ? gateAttack : gateRelease);
    if (shape == 0.0f && std::abs (transientGate) < restFloor)
        transientGate = 0.0f;

    const float keepDelayed = keepRing[i];
    const float gateDelayed = nextRing (gateRing, transientGate);
    const float envDelayed = nextRing (envelopeRing, inputEnvelope);
    Controls controls;
    if (controlsSteady)
    {
        controls = steadyControls;
    }
    else
    {
        controls = nextControls();
        steadyControls = controls;
        controlsSteady = ! anySmootherMoving();
    }

    const float ap = controls.attackProtect;
    keepRing[i] = 1.0f - ap * transientGate;

    // Control values of this sample.
    if (std::abs ((double) colourTarget - colourSmoothed) < 1.0e-6)
        colourSmoothed = colourTarget;
    else
        colourSmoothed += ((double) colourTarget - colourSmoothed) * colourCoefficient;
    const float cs = (float) colourSmoothed;
    const float colourCurve = cs * (1.5f - 0.5f * cs);

    const float active = controls.active;
    const float mix = controls.mix * active;
    const float lowCoef = controls.lowCoefficient;
    const float width = controls.width;
    const float gain = controls.gain;
    const float prism = controls.prism;
    const float motion = controls.motion;

    motionPhase += parameters.rate / sampleRate;
    if (motionPhase >= 1.0)
        motionPhase -= 1.0;

    {
        const float r = (highEnergy[0] + highEnergy[1] + 1.0e-8f) / (oscillatorEnergy[0] + oscillatorEnergy[1] + 1.0e-8f);
        const float g = juce::jlimit (0.7f, 5.7f, std::sqrt (r));
        const float h = highEnergy[0] + highEnergy[1];
        const float target = (g - 1.0f) * h / (h + 2.0e-7f) + 1.0f;
        levelMatch += (target - levelMatch) * (levelMatch > target ? levelMatchFall : levelMatchRise);
    }

    const float wavePos = juce::jlimit (0.0f, 1.0f, controls.wavePosition + macroScan);
    const float fade = controls.tableFade;
    const bool hasTable = colorFrames != nullptr || previousColorFrames != nullptr;

    auto context = makeContext (wavePos);
    context.fade = fade;

    float d0[2], d1[2], dry[2], U[2];
    float written = a + std::abs (inputEnvelope) + std::abs (transientGate);
    const double twoPi = juce::MathConstants<double>::twoPi;

    // The saturators of the two channels run side by side (tanh4), so the loop is split where
    // one waits on the other's stage; each channel's arithmetic is unchanged.
    float low[2], high[2], sat[4];
    for (int ch = 0; ch < 2; ++ch)
    {
        const float x = in[ch];
        lowSplit[ch] += (x - lowSplit[ch]) * lowCoef;
        if (x == 0.0f && std::abs (lowSplit[ch]) < restFloor)
            lowSplit[ch] = 0.0f;
        low[ch] = lowSplit[ch];
        high[ch] = x - low[ch];
        sat[ch] = 3.0f * high[ch];
    }
    sat[2] = sat[3] = 0.0f;
    fastmath::tanh4 (sat);

    float d3[2], harm[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const float exc = 0.18f * sat[ch] + 0.6f * high[ch];
        const auto bank = resonators.process (ch, exc, context);
        float oscSum = bank.oscSum;

        const float k = energyCoefficient;
        highEnergy[ch] = (1.0f - k) * high[ch] * high[ch] + k * highEnergy[ch];
        oscillatorEnergy[ch] = (1.0f - k) * oscSum * oscSum + k * oscillatorEnergy[ch];
        oscSum *= levelMatch;

        auto& rings = alignRings[(size_t) ch];
        d0[ch] = nextRing (rings.low, low[ch]);
        d1[ch] = nextRing (rings.high, high[ch]);
        const float d2 = nextRing (rings.ringSum, bank.ringSum);
        d3[ch] = nextRing (rings.oscSum, oscSum);
        dry[ch] = d0[ch] + d1[ch];
        written += std::abs (low[ch]) + std::abs (high[ch]) + std::abs (bank.ringSum) + std::abs (oscSum);

        harm[ch] = harmony[ch].pushSample (high[ch]);
        sat[ch] = 7.0f * d2;
    }
    fastmath::tanh4 (sat);

    float upper[2], e[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const float mod = 1.0f + 0.35f * motion * std::sin ((float) ch * width * 1.7f + (float) (twoPi * motionPhase));

        const float rebuilt = (0.48f * sat[ch] + 1.25f * d3[ch]) * (1.0f - prism)
                            + (1.15f * harm[ch] + 0.62f * d3[ch]) * prism;
        upper[ch] = mod * rebuilt * colourCurve + d1[ch] * (1.0f - colourCurve);

        const auto& echo = motionEcho[ch];
        int readAt = motionEchoWrite - motionEchoDelay[ch];
        if (readAt < 0)
            readAt += (int) echo.size();
        const float tap = echo[(size_t) readAt];
        motionEchoLow[ch] += (tap - motionEchoLow[ch]) * 0.24f;
        if (tap == 0.0f && std::abs (motionEchoLow[ch]) < restFloor)
            motionEchoLow[ch] = 0.0f;
        e[ch] = motionEchoLow[ch];
        sat[ch] = 0.48f * motion * e[ch] + 0.35f * upper[ch];
    }
    fastmath::tanh4 (sat);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float echoIn = sat[ch];
        motionEcho[ch][(size_t) motionEchoWrite] = echoIn;
        written += std::abs (echoIn);

        const float duck = juce::jlimit (0.0f, 1.0f, 2.5f * envDelayed);
        U[ch] = upper[ch] + (1.0f - 0.6f * motion * duck) * 0.38f * motion * e[ch];
    }

    wavePhasesValid = hasTable;
    if (! tableFade.isSmoothing())
        previousColorFrames = nullptr;

    const bool midiHeld = heldNotes > 0;

    // Sample colour layer: grains added in "Layer" mode, the material imprint in "Material" mode.
    const auto layerOut = layerGrains.process (0.0f, 0.0f, envDelayed, midiHeld);
    const float g[2] = { layerOut.left, layerOut.right };
    const float layerAmount = controls.layer * colourCurve;
    const float mt = controls.layerModeFade;
    float m[2] = { U[0], U[1] };
    if (mt > 0.0f)
    {
        const auto filtered = imprint.process (U[0], U[1]);
        m[0] = filtered.first;
        m[1] = filtered.second;
    }
    float V[2];
    for (int ch = 0; ch < 2; ++ch)
        V[ch] = U[ch] + layerAmount * ((m[ch] - U[ch]) * mt + g[ch] * (1.0f - mt));

    const auto grains = granular.process (V[0], V[1], envDelayed, midiHeld);
    const auto ruined = ruin.process (grains.left, grains.right, envDelayed);
    const float R[2] = { ruined.left, ruined.right };

    // Chop: gates and shapes the upper band in time with the host.
    const auto cut = chop.process (d1[0], d1[1], d0[0], d0[1], gateDelayed);
    const float A = cut.enable;
    float S[2] = { R[0], R[1] };
    float C[2] = { R[0], R[1] };
    if (A > 0.0f)
    {
        const float punch = cut.punch * cutPunch;
        const float glass = cut.glass * juce::jlimit (0.0f, 1.0f, cutGlass + macroGlass);
        const float tear = cut.tear * cutTear;
        const float tone = cut.tone;
        const auto pairGlass = ColorWaveBank::framePairAt (glassFrames, tone);
        const float k = juce::jlimit (0.01f, 0.65f, (float) (48000.0 / sampleRate) * (0.32f * tone + 0.05f));
        const float aGain = 4.0f * tone + 3.8f;
        const float bGain = 12.0f * (1.0f - tone) + 4.0f;
        const float tearFreq = 2.2f * (1.0f - tone) + 3.0f;

        float shaped[4], lows[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const float r = R[ch];
            glassLow[ch] += (r - glassLow[ch]) * k;
            if (r == 0.0f && std::abs (glassLow[ch]) < restFloor)
                glassLow[ch] = 0.0f;
            lows[ch] = glassLow[ch];
            const float h = r - lows[ch];
            shaped[ch] = aGain * h;
            shaped[2 + ch] = bGain * (0.42f * h + r);
        }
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
            const float w0 = pairGlass.read (3, 0.5f, 0.0f);
            const float glassOut = 0.39f * w1 + 0.46f * h - 0.39f * w0;
            const float punchOut = d + (0.93f * lo - d) * tone * tone;
            const float tearOut = 0.48f * bv - 0.22f * std::sin (tearFreq * bv) + 0.22f * h;
            S[ch] = r + punch * (punchOut - r) + glass * (glassOut - r) + tear * (tearOut - r);
            C[ch] = S[ch] * (1.0f + A * (cut.colorGate - 1.0f));
        }
    }

    // Ambience bed, colour echo and space field.
    const float bedGain = juce::jlimit (0.0f, 2.0f, 1.0f + macroBed);
    float send = 0.0f;
    const auto bedOut = ambienceBed.process (juce::jmax (std::abs (dry[0]), std::abs (dry[1])), envDelayed, send, bedGain);
    const float bed[2] = { bedOut.left, bedOut.right };
    const auto echoPair = colorEcho.process (C[0], C[1]);
    const float echoOut[2] = { echoPair.first, echoPair.second };
    const auto spacePair = space.process (C[0] + send * bed[0], C[1] + send * bed[1]);
    const float spaceOut[2] = { spacePair.left, spacePair.right };

    // Mix.
    const float tailKeep = 0.84f + 0.16f * keepDelayed;
    float tail[2], P[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        tail[ch] = (echoOut[ch] + spaceOut[ch]) * tailKeep;
        P[ch] = (R[ch] - d1[ch]) * keepDelayed + tail[ch];
    }
    tailLevel = juce::jmax (tailLevel, juce::jmax (std::abs (spaceOut[0]), std::abs (spaceOut[1])) * tailKeep * mix * gain
                                           * (1.0f + A * (cut.tailLevel - 1.0f)));

    const float spread = 1.3f * width + 0.35f;
    const float mid = (P[0] + P[1]) * 0.5f;
    const float side = (P[0] - P[1]) * 0.5f * spread;
    float limited[4] = { (mid + side) / 1.6f, (mid - side) / 1.6f, 0.0f, 0.0f };
    fastmath::tanh4 (limited);
    float outL = ((1.6f * limited[0] + bed[0]) * mix + dry[0]) * gain;
    float outR = ((1.6f * limited[1] + bed[1]) * mix + dry[1]) * gain;

    if (A > 0.0f && mix > 0.0f)
    {
        float Q[2];
        for (int ch = 0; ch < 2; ++ch)
            Q[ch] = (S[ch] - d1[ch]) * keepDelayed;
        const float midC = (Q[0] + Q[1]) * 0.5f, sideC = (Q[0] - Q[1]) * 0.5f * spread;
        const float midT = (tail[0] + tail[1]) * 0.5f, sideT = (tail[0] - tail[1]) * 0.5f * spread;
        const float direct = cut.rawGate + cut.colorGate;
        const float lowGain = direct + (1.0f - direct) * cut.subLock;
        const float ghostHigh[2] = { cut.ghostHighLeft, cut.ghostHighRight };
        const float ghostLow[2] = { cut.ghostLowLeft, cut.ghostLowRight };
        float* const main[2] = { &outL, &outR };

        float limitedC[4] = { (midC + sideC) / 1.6f, (midC - sideC) / 1.6f, (midT + sideT) / 1.6f, (midT - sideT) / 1.6f };
        fastmath::tanh4 (limitedC);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float X = cut.colorGate * (1.6f * limitedC[ch] + d1[ch]) + cut.rawGate * d1[ch]
                          + lowGain * d0[ch] + 1.6f * cut.tailLevel * limitedC[2 + ch]
                          + ghostHigh[ch] + (1.0f - cut.subLock) * ghostLow[ch] + bed[ch];
            const float chopped = ((X - dry[ch]) * mix + dry[ch]) * gain;
            *main[ch] += A * (chopped - *main[ch]);
        }
    }

    quietRun = written == 0.0f ? quietRun + 1 : 0;
    ringIndex = (ringIndex + 1) % ringSize;
    renormCounter = (renormCounter + 1) % 32;
    if (++motionEchoWrite >= (int) motionEcho[0].size())
        motionEchoWrite = 0;

    // Monitor stage: full mix, dry, colour, ambience or tails, at matched level.
    out[0] = outL;
    out[1] = outR;
    const float dryPair[2] = { dry[0] * gain, dry[1] * gain };
    const float colourPair[2] = { (V[0] - d1[0]) * keepDelayed * gain, (V[1] - d1[1]) * keepDelayed * gain };
    const float ambiencePair[2] = { bed[0] * gain, bed[1] * gain };
    const float tailsPair[2] = { tail[0] * gain, tail[1] * gain };
    monitor.process (out, dryPair, colourPair, ambiencePair, tailsPair, parameters.bypass);
}
