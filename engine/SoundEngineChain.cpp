#include "SoundEngine.h"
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

inline float softLimit (float x) noexcept { return 1.6f * std::tanh (x / 1.6f); }
} // namespace

void SoundEngine::processSample (float inLeft, float inRight, float out[2]) noexcept
{
    if (voicingDirty)
        updateVoicing();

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
    const float t = juce::jlimit (0.0f, 1.0f, ((peakHold - slowPeak) / (peakHold + 0.003f) - 0.16f) * 2.25f);
    const float shape = t * t * (3.0f - 2.0f * t);
    transientGate += (shape - transientGate) * (shape > transientGate ? gateAttack : gateRelease);

    const float keepDelayed = keepRing[i];
    const float gateDelayed = nextRing (gateRing, transientGate);
    const float envDelayed = nextRing (envelopeRing, inputEnvelope);
    juce::ignoreUnused (gateDelayed);
    const float ap = attackProtect.getNextValue();
    keepRing[i] = 1.0f - ap * transientGate;

    // Control values of this sample.
    if (std::abs ((double) colourTarget - colourSmoothed) < 1.0e-6)
        colourSmoothed = colourTarget;
    else
        colourSmoothed += ((double) colourTarget - colourSmoothed) * colourCoefficient;
    const float cs = (float) colourSmoothed;
    const float colourCurve = cs * (1.5f - 0.5f * cs);

    const float active = activeLevel.getNextValue();
    const float mix = mixLevel.getNextValue() * active;
    const float lowCoef = lowProtectCoefficient.getNextValue();
    const float width = widthLevel.getNextValue();
    const float gain = outputGain.getNextValue();
    const float prism = prismLevel.getNextValue();
    const float motion = motionLevel.getNextValue();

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

    const float wavePos = juce::jlimit (0.0f, 1.0f, wavePosition.getNextValue() + macroScan);
    const float fade = tableFade.getNextValue();
    const bool hasTable = false;
    juce::ignoreUnused (wavePos);

    ResonatorBank::Context context;
    context.tuneGlide = tuneGlide;
    context.phaseGlide = phaseGlide;
    context.attack = partialAttack;
    context.release = partialRelease;
    context.renormalise = renormCounter == 0;
    context.hasTable = hasTable;
    context.wavePhasesValid = wavePhasesValid;
    context.fade = fade;

    float d0[2], d1[2], dry[2], U[2];
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int ch = 0; ch < 2; ++ch)
    {
        const float x = in[ch];
        lowSplit[ch] += (x - lowSplit[ch]) * lowCoef;
        const float low = lowSplit[ch];
        const float high = x - low;

        const float exc = 0.18f * std::tanh (3.0f * high) + 0.6f * high;
        const auto bank = resonators.process (ch, exc, context);
        float oscSum = bank.oscSum;

        const float k = energyCoefficient;
        highEnergy[ch] = (1.0f - k) * high * high + k * highEnergy[ch];
        oscillatorEnergy[ch] = (1.0f - k) * oscSum * oscSum + k * oscillatorEnergy[ch];
        oscSum *= levelMatch;

        auto& rings = alignRings[(size_t) ch];
        d0[ch] = nextRing (rings.low, low);
        d1[ch] = nextRing (rings.high, high);
        const float d2 = nextRing (rings.ringSum, bank.ringSum);
        const float d3 = nextRing (rings.oscSum, oscSum);
        dry[ch] = d0[ch] + d1[ch];

        const float harm = d1[ch];

        const float mod = 1.0f + 0.35f * motion * std::sin ((float) ch * width * 1.7f + (float) (twoPi * motionPhase));

        const float rebuilt = (0.48f * std::tanh (7.0f * d2) + 1.25f * d3) * (1.0f - prism)
                            + (1.15f * harm + 0.62f * d3) * prism;
        const float upper = mod * rebuilt * colourCurve + d1[ch] * (1.0f - colourCurve);

        auto& echo = motionEcho[ch];
        const int len = (int) echo.size();
        const int delay = (int) std::floor ((ch == 0 ? 0.1875 : 0.28125) * sampleRate);
        const int w = motionEchoWrite;
        const float tap = echo[(size_t) ((len + w - delay) % len)];
        motionEchoLow[ch] += (tap - motionEchoLow[ch]) * 0.24f;
        const float e = motionEchoLow[ch];
        echo[(size_t) w] = std::tanh (0.48f * motion * e + 0.35f * upper);

        const float duck = juce::jlimit (0.0f, 1.0f, 2.5f * envDelayed);
        U[ch] = upper + (1.0f - 0.6f * motion * duck) * 0.38f * motion * e;
    }

    wavePhasesValid = hasTable;

    // Sample colour layer.
    const float layerAmount = layerLevel.getNextValue() * colourCurve;
    const float mt = layerModeFade.getNextValue();
    float V[2];
    for (int ch = 0; ch < 2; ++ch)
        V[ch] = U[ch] + layerAmount * ((U[ch] - U[ch]) * mt);

    // Granular section, Ruin and chop pass the upper band through until they are in the chain.
    const float R[2] = { V[0], V[1] };
    const float C[2] = { R[0], R[1] };
    const float bed[2] = { 0.0f, 0.0f };
    const float echoOut[2] = { 0.0f, 0.0f };
    const float spaceOut[2] = { 0.0f, 0.0f };
    juce::ignoreUnused (C);

    // Mix.
    const float tailKeep = 0.84f + 0.16f * keepDelayed;
    float tail[2], P[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        tail[ch] = (echoOut[ch] + spaceOut[ch]) * tailKeep;
        P[ch] = (R[ch] - d1[ch]) * keepDelayed + tail[ch];
    }
    tailLevel = juce::jmax (tailLevel, juce::jmax (std::abs (spaceOut[0]), std::abs (spaceOut[1])) * tailKeep * mix * gain);

    const float spread = 1.3f * width + 0.35f;
    const float mid = (P[0] + P[1]) * 0.5f;
    const float side = (P[0] - P[1]) * 0.5f * spread;
    const float mainL = ((softLimit (mid + side) + bed[0]) * mix + dry[0]) * gain;
    const float mainR = ((softLimit (mid - side) + bed[1]) * mix + dry[1]) * gain;

    ringIndex = (ringIndex + 1) % ringSize;
    renormCounter = (renormCounter + 1) % 32;
    motionEchoWrite = (motionEchoWrite + 1) % (int) motionEcho[0].size();

    out[0] = mainL;
    out[1] = mainR;
}
