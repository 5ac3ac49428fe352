#include "dsp/ResonatorBank.h"
#include "dsp/ResonatorBankGeneralSample.h"
#include "simd/SimdLevel.h"

// The lane code's passes (the common sample and span, the general sample and renormalise) come in the
// baseline instruction set (here) and in AVX2 (ResonatorBankAvx2.cpp).

float ResonatorBank::materialDecay (int material) noexcept
{
    static constexpr float table[] = { 1.0f, 0.32f, 0.7f, 0.18f };
    return table[std::clamp (material, 0, 3)];
}

const ResonatorBank::FloatField ResonatorBank::floatFields[28] = {
    { &Partial::y1, &Lanes::y1 }, { &Partial::y2, &Lanes::y2 },
    { &Partial::a1, &Lanes::a1 }, { &Partial::a2, &Lanes::a2 },
    { &Partial::inputGain, &Lanes::inputGain }, { &Partial::a1Target, &Lanes::a1Target },
    { &Partial::a2Target, &Lanes::a2Target }, { &Partial::inputGainTarget, &Lanes::inputGainTarget },
    { &Partial::s1, &Lanes::s1 }, { &Partial::s2, &Lanes::s2 },
    { &Partial::envelope, &Lanes::envelope }, { &Partial::b0, &Lanes::b0 },
    { &Partial::a1Band, &Lanes::a1Band }, { &Partial::a2Band, &Lanes::a2Band },
    { &Partial::b0Target, &Lanes::b0Target }, { &Partial::a1BandTarget, &Lanes::a1BandTarget },
    { &Partial::a2BandTarget, &Lanes::a2BandTarget }, { &Partial::x, &Lanes::x },
    { &Partial::y, &Lanes::y }, { &Partial::sinStep, &Lanes::sinStep },
    { &Partial::cosStep, &Lanes::cosStep }, { &Partial::sinStepTarget, &Lanes::sinStepTarget },
    { &Partial::cosStepTarget, &Lanes::cosStepTarget }, { &Partial::level, &Lanes::level },
    { &Partial::levelTarget, &Lanes::levelTarget }, { &Partial::wavePhase, &Lanes::wavePhase },
    { &Partial::phaseIncrement, &Lanes::phaseIncrement }, { &Partial::phaseIncrementTarget, &Lanes::phaseIncrementTarget },
};

static_assert (sizeof (ResonatorBank::Partial) == 28 * sizeof (float) + sizeof (std::int32_t),
               "every float field of Partial needs its row in floatFields");

void ResonatorBank::resetLane (Lanes& L, int i) noexcept
{
    const Partial d {};
    for (const auto& f : floatFields)
        (L.*f.row)[i] = d.*f.value;
    L.waveLevel[i] = d.waveLevel;
    L.live[i] = 0;
    L.theta[i] = L.delta[i] = L.waveFixed[i] = 0;
}

ResonatorBank::Partial ResonatorBank::partial (int channel, int i) const noexcept
{
    catchUp (channel);
    const auto& L = lanes[(size_t) channel];
    Partial p;
    for (const auto& f : floatFields)
        p.*f.value = (L.*f.row)[i];
    p.waveLevel = L.waveLevel[i];
    return p;
}

void ResonatorBank::clear() noexcept
{
    for (auto& L : lanes)
        for (int i = 0; i < numPartials; ++i)
            resetLane (L, i);
    rangeBegin.fill (0);
    rangeEnd.fill (0);
    rangeHasGaps.fill (false);
    channelGliding.fill (true);
    resting.fill (false);
    locked.fill (false);
    // A cleared bank is reset with its engine, whose first sample renormalises.
    sinceRenormalise.fill (31);
    deferred.fill (false);
    deferredSync.fill (false);
}

void ResonatorBank::updateGaps (int channel) noexcept
{
    const auto& L = lanes[(size_t) channel];
    bool gaps = false;
    for (int i = rangeBegin[(size_t) channel]; i < rangeEnd[(size_t) channel]; ++i)
        gaps = gaps || L.levelTarget[i] == 0.0f;
    rangeHasGaps[(size_t) channel] = gaps;
}

void ResonatorBank::tune (const float* frequencies, float norm, int material, float decay, double sampleRate) noexcept
{
    catchUpAll();
    channelGliding.fill (true);
    resting.fill (false);
    locked.fill (false);
    const float rate = (float) sampleRate;
    const float decayMul = materialDecay (material);
    constexpr float waveK = 1024.0f / 1.76f;

    // Partials that are switched off ring out inside the old range; new ones widen it.
    int tunedBegin = numPartials, tunedEnd = 0;
    for (int k = 0; k < numPartials; ++k)
        if (frequencies[k] > 0.0f)
        {
            tunedBegin = std::min (tunedBegin, k);
            tunedEnd = k + 1;
        }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float side = ch == 0 ? -1.0f : 1.0f;
        auto& L = lanes[(size_t) ch];
        if (tunedEnd > 0)
        {
            const bool empty = rangeBegin[(size_t) ch] >= rangeEnd[(size_t) ch];
            rangeBegin[(size_t) ch] = empty ? tunedBegin : std::min (rangeBegin[(size_t) ch], tunedBegin);
            rangeEnd[(size_t) ch] = empty ? tunedEnd : std::max (rangeEnd[(size_t) ch], tunedEnd);
        }

        for (int k = 0; k < numPartials; ++k)
        {
            float f = frequencies[k];

            if (f <= 0.0f)
            {
                L.inputGainTarget[k] = 0.0f;
                L.levelTarget[k] = 0.0f;
                continue;
            }

            if (material == 2)
            {
                const float j = (float) (k % 5);
                f *= 1.0f + 0.0018f * j * j;
            }

            const float detuned = f * (1.0f + (float) (k % 3) * side * 0.00065f);
            const float tau = (decay * 2.8f + 0.08f) * decayMul / std::pow (detuned / 260.0f, 0.25f);
            const float r = std::exp (-6.907755f / (tau * rate));

            L.a1Target[k] = 2.0f * r * std::cos (numeric::twoPiF * std::min (detuned, 0.44f * rate) / rate);
            L.a2Target[k] = -r * r;
            L.inputGainTarget[k] = (1.0f - r) * 2.5f * norm;

            const float w = numeric::twoPiF * std::min (detuned, 0.42f * rate) / rate;
            const float alpha = std::sin (w) / 4.8f;
            const float q = 1.0f / (1.0f + alpha);
            L.b0Target[k] = alpha * q;
            L.a1BandTarget[k] = -2.0f * std::cos (w) * q;
            L.a2BandTarget[k] = (1.0f - alpha) * q;
            L.sinStepTarget[k] = std::sin (w);
            L.cosStepTarget[k] = std::cos (w);
            L.phaseIncrementTarget[k] = w / numeric::twoPiF;

            const float octaves = std::ceil (std::log2 (std::max (L.phaseIncrementTarget[k] * waveK, 1.0f)));
            L.waveLevel[k] = std::clamp ((std::int32_t) octaves, 0, 8);
            L.levelTarget[k] = 2.4f * norm;
        }
        updateGaps (ch);
    }
}

void ResonatorBank::snapToTargets() noexcept
{
    catchUpAll();
    locked.fill (false);
    for (auto& L : lanes)
        for (int i = 0; i < numPartials; ++i)
        {
            L.a1[i] = L.a1Target[i];
            L.a2[i] = L.a2Target[i];
            L.inputGain[i] = L.inputGainTarget[i];
            L.level[i] = L.levelTarget[i];
            L.b0[i] = L.b0Target[i];
            L.a1Band[i] = L.a1BandTarget[i];
            L.a2Band[i] = L.a2BandTarget[i];
            L.sinStep[i] = L.sinStepTarget[i];
            L.cosStep[i] = L.cosStepTarget[i];
        }
}

// Two blocks would need more registers than SSE2 has.
const ResonatorBank::Passes ResonatorBank::baselinePasses = passesWith<PlainClamp, 1>();

const ResonatorBank::Passes& ResonatorBank::passes() noexcept
{
    static constexpr const Passes* byLevel[simd::numLevels] = { &baselinePasses, KORVEL_X86_PASS (&avx2Passes) };
    return *simd::choose (byLevel);
}

ResonatorBank::Output ResonatorBank::steadySample (const SteadyJob& job, const Context& c, bool& settled) noexcept
{
    return passes().sample (job, c, settled);
}

void ResonatorBank::steadyStereo (const SteadyJob (&jobs)[numChannels], const Context& c, Output (&out)[numChannels],
                                  bool (&settled)[numChannels]) noexcept
{
    passes().stereo (jobs, c, out, settled);
}

void ResonatorBank::spanLanes (Lanes& L, int begin, int end, bool masked, const float* exc, int n, const Context& c,
                               Output* out) noexcept
{
    passes().span (L, begin, end, masked, exc, n, c, out);
}

// A channel with switched-off partials in its range, past its glides, whose switched-off partials
// have all fallen silent and been reset: then no lane changes between live and silent, the range
// stays, and the masked general sample is the common sample with the silent lanes left
// out. Marks the live lanes as ringLanes would.
bool ResonatorBank::maskedSpanReady (int channel, float exc, const Context& c) noexcept
{
    const auto ch = (size_t) channel;
    const int begin = rangeBegin[ch], end = rangeEnd[ch];
    if (channelGliding[ch] || ! rangeHasGaps[ch] || begin >= end || (resting[ch] && exc == 0.0f && c.allowRest))
        return false;
    auto& L = lanes[ch];
    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    bool settled = true;
    for (int i = lo; i < hi; ++i)
    {
        const bool silent = (L.levelTarget[i] == 0.0f) & (L.level[i] < 1.0e-5f) & (std::abs (L.y1[i]) + std::abs (L.y2[i]) < 1.0e-5f);
        settled = settled & ((L.levelTarget[i] != 0.0f) | (silent & (L.level[i] == 0.0f)));
    }
    // The range already fits its live lanes, as the last general sample left it.
    settled = settled && L.levelTarget[begin] != 0.0f && L.levelTarget[end - 1] != 0.0f;
    if (! settled)
        return false;
    for (int i = lo; i < hi; ++i)
        L.live[i] = L.levelTarget[i] != 0.0f ? 1 : 0;
    return true;
}

void ResonatorBank::processSpan (const float* excLeft, const float* excRight, int n, const Context& context,
                                 Output* left, Output* right) noexcept
{
    catchUpAll();
    jassert (n >= 1 && n <= maxSpan);
    Context later = context;
    later.renormalise = false;
    const float* const excitation[numChannels] { excLeft, excRight };
    Output* const out[numChannels] { left, right };

    // The channels share no state, so each runs its whole span in turn. A sample that is not a
    // common one (gliding, resting, a renormalise point, a table) goes through process; once one
    // is common without a renormalise point, so is every later sample of the span: a common
    // sample changes none of what steadyReady checks but the rest, which it ends.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto chIndex = (size_t) ch;
        for (int k = 0; k < n; ++k)
        {
            const Context& c = k == 0 ? context : later;
            const float exc = excitation[ch][k];
            if (! c.renormalise && ! c.hasTable && (steadyReady (ch, exc, c) || maskedSpanReady (ch, exc, c)))
            {
                spanLanes (lanes[chIndex], rangeBegin[chIndex], rangeEnd[chIndex], rangeHasGaps[chIndex], excitation[ch] + k,
                           n - k, c, out[ch] + k);
                resting[chIndex] = false;
                sinceRenormalise[chIndex] += (std::uint32_t) (n - k);
                break;
            }
            out[ch][k] = process (ch, exc, c);
        }
    }
}

// The channel's glides have landed: each live phasor's phase and rotation, as fixed turns.
void ResonatorBank::lockLanes (Lanes& L, int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
        if (L.live[i] != 0)
        {
            L.theta[i] = fixedTurns (std::atan2 ((double) L.x[i], (double) L.y[i]));
            L.delta[i] = fixedTurns (std::atan2 ((double) L.sinStep[i], (double) L.cosStep[i]));
        }
}

void ResonatorBank::renormalise (int channel, int begin, int end) noexcept
{
    (this->*passes().renormalise) (channel, begin, end);
}

KORVEL_PASS_INLINE void ResonatorBank::skipWavePhases (Lanes& L, int begin, int end, std::uint32_t samples) noexcept
{
    for (int i = begin; i < end; ++i)
    {
        const std::uint32_t fixed = L.waveFixed[i] + samples * fixedIncrement (L.phaseIncrement[i]);
        const bool live = L.live[i] != 0;
        L.waveFixed[i] = live ? fixed : L.waveFixed[i];
        L.wavePhase[i] = select (live, phaseView (fixed), L.wavePhase[i]);
    }
}

// The common sample: glides landed, no partial switched off inside a non-empty range, not a
// resting channel's sample of silence, and at a renormalise point only once the phasors follow
// their fixed-point phases.
bool ResonatorBank::steadyReady (int channel, float exc, const Context& c) const noexcept
{
    const auto ch = (size_t) channel;
    return ! channelGliding[ch] && ! rangeHasGaps[ch] && rangeBegin[ch] < rangeEnd[ch] && (locked[ch] || ! c.renormalise)
        && ! (resting[ch] && exc == 0.0f && c.allowRest);
}

ResonatorBank::SteadyJob ResonatorBank::steadyJobFor (int channel, float exc, const Context& c) noexcept
{
    const auto ch = (size_t) channel;
    return { &lanes[ch], rangeBegin[ch], rangeEnd[ch], exc, sinceRenormalise[ch] + 1, c.renormalise };
}

void ResonatorBank::finishSteady (int channel, bool reseed, bool settled) noexcept
{
    const auto ch = (size_t) channel;
    resting[ch] = reseed && settled;
    sinceRenormalise[ch] = reseed ? 0 : sinceRenormalise[ch] + 1;
}

ResonatorBank::Output ResonatorBank::process (int channel, float exc, const Context& c) noexcept
{
    catchUp (channel);
    // The common sample first, with nothing else on its way.
    if (steadyReady (channel, exc, c))
    {
        bool settled = false;
        const auto out = steadySample (steadyJobFor (channel, exc, c), c, settled);
        finishSteady (channel, c.renormalise, settled);
        return out;
    }
    return generalSample (channel, exc, c);
}

std::array<ResonatorBank::Output, ResonatorBank::numChannels> ResonatorBank::process (float excLeft, float excRight,
                                                                                     const Context& c) noexcept
{
    catchUpAll();
    if (steadyReady (0, excLeft, c) && steadyReady (1, excRight, c))
    {
        const SteadyJob jobs[numChannels] { steadyJobFor (0, excLeft, c), steadyJobFor (1, excRight, c) };
        Output out[numChannels];
        bool settled[numChannels] {};
        steadyStereo (jobs, c, out, settled);
        finishSteady (0, c.renormalise, settled[0]);
        finishSteady (1, c.renormalise, settled[1]);
        return { out[0], out[1] };
    }
    const auto left = process (0, excLeft, c);
    return { left, process (1, excRight, c) };
}

ResonatorBank::Output ResonatorBank::generalSample (int channel, float exc, const Context& c) noexcept
{
    return (this->*passes().general) (channel, exc, c);
}

// At rest every ring, band filter and envelope stays exactly zero: only the phasors and wave
// phases move, as the full pass of process would move them.
void ResonatorBank::restSample (int channel, const Context& c) noexcept
{
    auto& L = lanes[(size_t) channel];
    const int begin = rangeBegin[(size_t) channel], end = rangeEnd[(size_t) channel];
    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    const bool masked = rangeHasGaps[(size_t) channel];
    // The rotation of ringLanes for a channel whose states are all zero.
    markRestingLanes (L, masked ? lo : begin, masked ? hi : end, masked);
    rotateLiveLanes (L, masked ? lo : begin, masked ? hi : end, 1);
    if (c.renormalise)
        renormalise (channel, lo, hi);
    else
        ++sinceRenormalise[(size_t) channel];
    if (c.hasTable)
        advanceWavePhases (L, lo, hi, c);
}

void ResonatorBank::skipSilence (int numSamples, const Context& context) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto chIndex = (size_t) ch;
        auto& L = lanes[chIndex];
        int remaining = numSamples;
        Context c = context;

        // The closed form below needs the plain rest: settled, phasors locked, no wave start or
        // wave increment glide pending. Anything else goes sample by sample until it holds.
        auto plainRest = [&] {
            const int begin = rangeBegin[chIndex], end = rangeEnd[chIndex];
            if (begin >= end)
                return true;
            if (! resting[chIndex] || ! locked[chIndex] || (c.hasTable && ! c.wavePhasesValid))
                return false;
            bool landed = true;
            if (c.hasTable)
                for (int i = begin; i < end; ++i)
                    landed = landed && (L.phaseIncrement[i] == L.phaseIncrementTarget[i]
                                        || ((L.levelTarget[i] == 0.0f) & (L.level[i] < 1.0e-5f)));
            return landed;
        };
        while (remaining > 0 && ! plainRest())
        {
            process (ch, 0.0f, c);
            --remaining;
            // The next sample's context, as the engine's counters would give it.
            c.renormalise = sinceRenormalise[chIndex] % 32 == 31;
            c.wavePhasesValid = c.hasTable;
        }
        if (remaining == 0)
            continue;

        const int begin = rangeBegin[chIndex], end = rangeEnd[chIndex];
        const int lo = begin / laneBlock * laneBlock;
        const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
        const bool masked = rangeHasGaps[chIndex];

        // The wave phases move at once and need the live lanes; the phasors wait (see deferred).
        if (begin < end && c.hasTable)
            markRestingLanes (L, masked ? lo : begin, masked ? hi : end, masked);

        // The last renormalise point of the span re-seeds the phasors; the samples after it rotate them.
        const int first = c.renormalise ? 0 : 31 - (int) (sinceRenormalise[chIndex] % 32);
        int after = remaining;
        if (first < remaining)
        {
            const int last = first + (remaining - 1 - first) / 32 * 32;
            // Integer turns: advancing theta in steps gives the same bits as in one.
            deferredElapsed[chIndex] = (deferred[chIndex] && deferredSync[chIndex] ? deferredElapsed[chIndex] : 0u)
                                     + sinceRenormalise[chIndex] + 1 + (std::uint32_t) last;
            deferredSync[chIndex] = true;
            after = remaining - 1 - last;
            deferredTurns[chIndex] = after;
            sinceRenormalise[chIndex] = (std::uint32_t) after;
        }
        else
        {
            if (! deferred[chIndex])
            {
                deferredSync[chIndex] = false;
                deferredTurns[chIndex] = 0;
            }
            deferredTurns[chIndex] += after;
            sinceRenormalise[chIndex] += (std::uint32_t) remaining;
        }
        deferred[chIndex] = begin < end;
        if (begin < end && c.hasTable)
            skipWavePhases (L, lo, hi, (std::uint32_t) remaining);
    }
}

void ResonatorBank::catchUp (int channel) const noexcept
{
    const auto ch = (size_t) channel;
    if (! deferred[ch])
        return;
    deferred[ch] = false;
    auto& L = lanes[ch];
    // Neither the range nor the levels can have moved since the skip: everything that changes
    // them catches up first.
    const int begin = rangeBegin[ch], end = rangeEnd[ch];
    const int lo = begin / laneBlock * laneBlock;
    const int hi = (end + laneBlock - 1) / laneBlock * laneBlock;
    const bool masked = rangeHasGaps[ch];
    markRestingLanes (L, masked ? lo : begin, masked ? hi : end, masked);
    if (deferredSync[ch])
        syncLanes (L, lo, hi, deferredElapsed[ch]);
    rotateLiveLanes (L, lo, hi, deferredTurns[ch]);
    deferredSync[ch] = false;
    deferredTurns[ch] = 0;
}

// Rotates the live lanes' phasors by steps samples.
KORVEL_PASS_INLINE void ResonatorBank::rotateLiveLanes (Lanes& L, int begin, int end, int steps) noexcept
{
    for (int n = 0; n < steps; ++n)
        for (int i = begin; i < end; ++i)
        {
            const bool live = L.live[i] != 0;
            const float x = L.x[i], y = L.y[i];
            const float cosStep = L.cosStep[i], sinStep = L.sinStep[i];
            const float xNew = cosStep * x + sinStep * y;
            const float yNew = cosStep * y - sinStep * x;
            L.x[i] = select (live, xNew, x);
            L.y[i] = select (live, yNew, y);
        }
}

// The lanes a resting channel turns: all of its range, less the switched-off silent ones.
KORVEL_PASS_INLINE void ResonatorBank::markRestingLanes (Lanes& L, int begin, int end, bool masked) noexcept
{
    for (int i = begin; i < end; ++i)
        L.live[i] = masked && ((L.levelTarget[i] == 0.0f) & (L.level[i] < 1.0e-5f)) ? 0 : 1;
}

