/*
 * Builds four built-in wavetables by additive synthesis and holds the user's custom frame list as
 * base64 state text. A publish writes the custom list under a mutex into one of four slots. The
 * audio thread reads it without locking through acquireForAudio, which marks in inUseMask the
 * slots it may still read. framePairAt and renderCycle blend neighbouring frames of a list.
 */
#include "samples/ColorWaveBank.h"
#include "state/StrictBase64.h"
#include "dsp/support/Numeric.h"

#include <array>
#include <cmath>

namespace
{
using numeric::twoPiF;
constexpr int builtInFrames = 3;
constexpr int builtInHarmonics = 128;

// Amplitude of harmonic h at morph a (0, 0.5 or 1, from buildTable). Velvet keeps odd h, signs
// alternating by h % 4, roll-off exponent 2.7 down to 1.45. Pulse uses duty d = 0.5 down to 0.12,
// so at a = 0 every even harmonic is zero.
float builtInAmplitude (int table, int h, float a) noexcept
{
    const float hf = (float) h;
    switch (table)
    {
        case ColorWaveBank::velvet:
            if ((h & 1) == 0)
                return 0.0f;
            return ((h % 4) == 1 ? 1.0f : -1.0f) / std::pow (hf, 2.7f - 1.25f * a);

        case ColorWaveBank::prismSaw:
            return ((h & 1) == 1 ? 1.0f : -1.0f) / std::pow (hf, 1.8f - 0.88f * a);

        case ColorWaveBank::pulse:
            return std::sin (hf * (0.5f - 0.38f * a) * juce::MathConstants<float>::pi) / hf;

        case ColorWaveBank::formant:
        {
            // Two Gaussian bumps over the harmonic number: at a = 0.5 they centre on 5.1 and 11,
            // and the fundamental gets an extra 0.49.
            const float d1 = (hf - (3.1f + 4.0f * a)) / 1.8f;
            const float d2 = (hf - (7.5f + 7.0f * a)) / 2.5f;
            float amp = (0.68f * std::exp (-(d1 * d1)) + 0.45f * std::exp (-(d2 * d2))) / std::sqrt (hf);
            if (h == 1)
                amp += 0.49f;
            return amp;
        }

        default:
            return 0.0f;
    }
}

ColorWaveBank::FrameList buildTable (int table)
{
    ColorWaveBank::FrameList frames;
    // A centred pulse is an even function: its series is in cosines. The other tables use sines.
    const bool cosinePhase = table == ColorWaveBank::pulse;

    for (int k = 0; k < builtInFrames; ++k)
    {
        const float a = 0.5f * (float) k;
        std::array<float, korvelWave::cycleSize> samples {};

        for (int h = 1; h <= builtInHarmonics; ++h)
        {
            const float amp = builtInAmplitude (table, h, a);
            if (amp == 0.0f)
                continue;
            for (int m = 0; m < korvelWave::cycleSize; ++m)
            {
                const float angle = (float) (h * m) * twoPiF * (1.0f / (float) korvelWave::cycleSize);
                samples[(size_t) m] += amp * (cosinePhase ? std::cos (angle) : std::sin (angle));
            }
        }

        // The 0.001 floor keeps an all-zero sum from dividing by zero; every other frame ends with
        // a peak of 0.96.
        float peak = 0.001f;
        for (float v : samples)
            peak = std::max (peak, std::abs (v));
        const float scale = 0.96f / peak;
        for (auto& v : samples)
            v *= scale;

        frames.push_back (korvelWave::makeWave (samples.data()));
    }
    return frames;
}

size_t maxTextChars()
{
    // Base64 length of maxTextBytes: (262144 + 2) / 3 * 4 = 349528 characters, tested before
    // decoding so an oversized text is refused without a decode.
    return ((size_t) ColorWaveBank::maxTextBytes + 2) / 3 * 4;
}
} // namespace

const ColorWaveBank::FrameList* ColorWaveBank::acquireForAudio() noexcept
{
    for (;;)
    {
        // Marks both the slot read last time and the candidate, then rechecks current. If a
        // publish moved current meanwhile, the mark may have come too late to guard the candidate,
        // so it retries. Keeping the previous slot marked keeps the earlier returned list
        // readable.
        const int a = current.load();
        inUseMask.exchange ((1 << audioSlot.load()) | (1 << a));
        if (current.load() != a)
            continue;
        audioSlot.store (a);
        return &slots[a];
    }
}

ColorWaveBank::FrameList ColorWaveBank::copyFrames() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return slots[current.load()];
}

bool ColorWaveBank::publishFrames (FrameList frames)
{
    if (frames.size() > (size_t) maxFrames)
        return false;

    FrameList released;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const int cur = current.load();
        const int mask = inUseMask.load();

        // The mask holds at most two slots and current one more, so of the four slots at least one
        // stays writable.
        int slot = -1;
        for (int i = 0; i < 4 && slot < 0; ++i)
            if (i != cur && (mask & (1 << i)) == 0)
                slot = i;
        if (slot < 0)
            return false;

        released.swap (slots[slot]);
        slots[slot] = std::move (frames);
        current.exchange (slot);
        revisionCounter.fetch_add (1);
    }
    return true; // the replaced frames are freed here, outside the lock
}

juce::String ColorWaveBank::toText() const
{
    const auto frames = copyFrames();
    if (frames.empty())
        return {};

    juce::MemoryOutputStream stream (256);
    // Only the clamped cycle is stored, 4 bytes per float, so a frame is exactly bytesPerFrame
    // bytes; makeWave rebuilds the band levels on load.
    for (const auto& frame : frames)
        for (float v : frame->cycle)
            stream.writeFloat (v);

    return juce::Base64::toBase64 (stream.getData(), stream.getDataSize());
}

void ColorWaveBank::fromText (const juce::String& text)
{
    FrameList frames;
    juce::MemoryBlock data;

    // Any failed check leaves frames empty, and that empty list is still published, clearing the
    // custom table.
    if (text.isNotEmpty() && (size_t) text.length() <= maxTextChars()
        && strictBase64::decodeStandard (text, (size_t) maxTextBytes, data)
        && data.getSize() % (size_t) bytesPerFrame == 0 && data.getSize() <= (size_t) maxTextBytes)
    {
        juce::MemoryInputStream stream (data, false);
        std::array<float, korvelWave::cycleSize> samples {};
        while (stream.getNumBytesRemaining() >= bytesPerFrame)
        {
            for (auto& v : samples)
                v = stream.readFloat();
            frames.push_back (korvelWave::makeWave (samples.data()));
        }
    }

    publishFrames (std::move (frames));
}

const ColorWaveBank::FrameList* ColorWaveBank::builtInWaves (int choice)
{
    static const std::array<FrameList, 4> tables { buildTable (velvet), buildTable (prismSaw),
                                                   buildTable (pulse), buildTable (formant) };
    if (choice < velvet || choice > formant)
        return nullptr;
    // Choices 1 .. 4 map to indices 0 .. 3; the static tables are built once, on the first call.
    return &tables[(size_t) (choice - 1)];
}

void ColorWaveBank::renderCycle (float* destination, int choice, float position, const FrameList* customFrames)
{
    const FrameList* list = choice == custom ? customFrames : builtInWaves (choice);

    if (list == nullptr || list->empty())
    {
        for (int i = 0; i < korvelWave::cycleSize; ++i)
            destination[i] = std::sin ((float) i / (float) korvelWave::cycleSize * twoPiF);
        return;
    }

    const auto pair = framePairAt (list, position);
    const auto* first = pair.first;
    const auto* second = pair.second;
    const float frac = pair.mix;

    for (int s = 0; s < korvelWave::cycleSize; ++s)
    {
        const float a = first->levels[0][s];
        destination[s] = (second != first && frac != 0.0f) ? a + (second->levels[0][s] - a) * frac : a;
    }
}
