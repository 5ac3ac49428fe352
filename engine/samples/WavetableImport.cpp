/*
 * Turns an audio file into a list of single-cycle wavetable frames. importFrames reads the file,
 * mixes it to mono and picks a cycle length (given, detected by detectCycleLength, or the whole
 * file); it then resamples evenly spaced cycles with resampleCycle and, for detected lengths,
 * rotates each frame to line up with the previous one before makeWave builds it. Every failure
 * returns an empty list and sets message to a text for the user; success sets message to the frame
 * and cycle counts.
 */
#include "samples/WavetableImport.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace korvelWave
{
namespace
{
constexpr int minFileSamples = 16;
constexpr int maxFileSamples = 4194304;

const char* const unreadableMessage = "Use a readable audio file with 16 to 4,194,304 samples.";
const char* const decodeFailedMessage = "Could not decode this audio file.";
const char* const silentMessage = "This sample is silent after stereo-to-mono conversion.";

/** trunc (value) clamped to 0 .. limit, computed in double so huge or odd rates cannot overflow. */
int lagFromRate (double value, int limit) noexcept
{
    // Non-positive values and NaN both give 0.
    if (! (value > 0.0))
        return 0;
    return (int) std::min ((double) limit, std::trunc (value));
}

/** One output frame: the cycle starting at s, of c samples, resampled to 1024 points by averaging
    n linear reads per point, without DC and scaled by the file's peak. */
void resampleCycle (const float* s, int c, float peak, float* value)
{
    // Reads per output point grow with the cycle length, up to 32, so long cycles are averaged
    // rather than point-sampled.
    const int n = juce::jlimit (1, 32, c / cycleSize);

    for (int j = 0; j < cycleSize; ++j)
    {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float x = ((float) i / (float) n + (float) j) * (float) c / (float) cycleSize;
            const int p = std::min ((int) x, c - 1);
            const float a = s[p];
            // The read after the last source sample wraps to the cycle start, treating the cycle
            // as periodic.
            const float b = s[(p + 1) % c];
            sum += a + (b - a) * (x - (float) p);
        }
        value[j] = sum / (float) n;
    }

    float total = 0.0f;
    for (int j = 0; j < cycleSize; ++j)
        total += value[j];
    const float mean = total * (1.0f / (float) cycleSize);
    for (int j = 0; j < cycleSize; ++j)
        value[j] = (value[j] - mean) * 0.88f / peak;
}

/** Rotates value so that it lines up best with the previous frame (coarse search, step 4). */
void alignToPrevious (const float* previous, float* value)
{
    double bestScore = -1e30;
    int bestRotation = 0;

    for (int r = 0; r < cycleSize; r += 4)
    {
        double score = 0.0;
        // Only every eighth point is compared, over rotations in steps of 4; on equal scores the
        // smallest rotation wins.
        for (int l = 0; l < cycleSize; l += 8)
            score += (double) (previous[l] * value[(l + r) % cycleSize]);
        if (score > bestScore)
        {
            bestScore = score;
            bestRotation = r;
        }
    }

    if (bestRotation != 0)
    {
        float rotated[cycleSize];
        for (int l = 0; l < cycleSize; ++l)
            rotated[l] = value[(l + bestRotation) % cycleSize];
        std::copy (rotated, rotated + cycleSize, value);
    }
}
} // namespace

int detectCycleLength (const float* s, int numSamples, double sampleRate)
{
    const int N = std::max (0, numSamples);
    // Returned whenever detection cannot run or finds no clear period.
    const int fallback = std::min (N, 2048);

    if (s == nullptr || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return fallback;

    const int W = std::min (N / 4, 2048);
    // Lags cover pitches from 700 Hz down to 30 Hz and never go below 12 samples; at 48 kHz that
    // is lags 68 to 1600.
    const int maxLag = std::min (N - W - 1, lagFromRate (sampleRate / 30.0, N));
    const int minLag = std::max (12, lagFromRate (sampleRate / 700.0, N));

    // Needs at least 400 samples, since W is N / 4, and some room between the lag limits.
    if (W < 100 || maxLag <= minLag + 2)
        return fallback;

    std::vector<float> y ((size_t) N);
    {
        // Two one-pole low-passes at 260 Hz minus a 20 Hz low-pass of their output form a
        // band-pass that keeps mostly the low fundamental region.
        const float c1 = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 260.0 / sampleRate));
        const float c2 = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 20.0 / sampleRate));
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (int i = 0; i < N; ++i)
        {
            s1 += (s[i] - s1) * c1;
            s2 += (s1 - s2) * c1;
            s3 += (s2 - s3) * c2;
            y[(size_t) i] = s2 - s3;
        }
    }

    // Measuring windows start at q/6 of this for q = 1..5, so begin + t + L stays below N; for
    // 48000 samples at 48 kHz, start is 48000 - 1600 - 2048 = 44352.
    const int start = N - maxLag - W;
    std::vector<float> corr ((size_t) maxLag + 1, 0.0f);

    for (int L = minLag; L <= maxLag; ++L)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int q = 1; q <= 5; ++q)
        {
            const int begin = (int) (((juce::int64) start * q) / 6);
            // Every fourth sample is taken, summed over all five windows, then normalised into a
            // correlation between -1 and 1.
            for (int t = 0; t < W; t += 4)
            {
                const float a = y[(size_t) (begin + t)];
                const float b = y[(size_t) (begin + t + L)];
                ab += (double) (a * b);
                aa += (double) (a * a);
                bb += (double) (b * b);
            }
        }
        corr[(size_t) L] = (float) (ab / std::sqrt (aa * bb + 1e-14));
    }

    // A peak rises from its left neighbour and does not fall to its right one; the loops keep L -
    // 1 and L + 1 inside corr.
    auto isPeak = [&corr] (int L) { return corr[(size_t) L] > corr[(size_t) L - 1] && corr[(size_t) L] >= corr[(size_t) L + 1]; };

    // Only peaks above 0.72 count.
    float best = 0.72f;
    for (int L = minLag + 1; L <= maxLag - 1; ++L)
        if (isPeak (L) && corr[(size_t) L] > best)
            best = corr[(size_t) L];

    // The first peak within 95% of the best is chosen, so a shorter period wins over its multiples
    // when their correlation is nearly equal.
    for (int L = minLag + 1; L <= maxLag - 1; ++L)
        if (isPeak (L) && corr[(size_t) L] >= best * 0.95f)
            return L;

    return fallback;
}

ColorWaveBank::FrameList importFrames (juce::AudioFormatReader* reader, int cycleLength, juce::String& message)
{
    ColorWaveBank::FrameList result;

    // Missing readers, files without channels and lengths outside 16..4194304 samples are refused
    // before anything is allocated.
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples < minFileSamples
        || reader->lengthInSamples > maxFileSamples)
    {
        message = unreadableMessage;
        return result;
    }

    const int length = (int) reader->lengthInSamples;

    try
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        if (! reader->read (&buffer, 0, length, 0, true, true))
        {
            message = decodeFailedMessage;
            return result;
        }

        std::vector<float> mono ((size_t) length);
        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getReadPointer (1);
        const bool stereo = reader->numChannels > 1;

        float peak = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            // Stereo is averaged and further channels are ignored; non-finite values become zero.
            float v = stereo ? (left[i] + right[i]) * 0.5f : left[i];
            if (! std::isfinite (v))
                v = 0.0f;
            mono[(size_t) i] = v;
            peak = std::max (peak, std::abs (v));
        }

        if (peak < 1.0e-6f)
        {
            message = silentMessage;
            return result;
        }

        // A positive cycleLength is used as given, zero asks for detection, and a negative value
        // takes the whole file as one cycle; each is capped at the file length.
        int c = length;
        if (cycleLength > 0)
            c = std::min (cycleLength, length);
        else if (cycleLength == 0)
            c = std::min (detectCycleLength (mono.data(), length, reader->sampleRate), length);
        c = std::max (1, c);

        const int available = std::max (1, length / c);
        const int frames = std::min (ColorWaveBank::maxFrames, available);

        float value[cycleSize];
        float previous[cycleSize];
        result.reserve ((size_t) frames);

        for (int f = 0; f < frames; ++f)
        {
            // Frames spread evenly over the whole cycles; with 10 cycles and 4 frames the indices
            // are 0, 3, 6 and 9. The last index is available - 1, so index * c + c never passes
            // the length.
            const juce::int64 index = frames == 1 ? 0 : ((juce::int64) (available - 1) * f) / (frames - 1);
            resampleCycle (mono.data() + index * c, c, peak, value);

            // Only detected cycle lengths are rotated; previous then holds the frame as stored,
            // after any rotation.
            if (cycleLength == 0 && f >= 1)
                alignToPrevious (previous, value);

            std::copy (value, value + cycleSize, previous);
            result.push_back (makeWave (value));
        }

        message = juce::String (frames) + " frames / " + juce::String (c) + " samples per source cycle";
    }
    catch (const std::bad_alloc&)
    {
        result.clear();
        message = decodeFailedMessage;
    }

    return result;
}

ColorWaveBank::FrameList importFrames (const juce::File& file, int cycleLength, juce::String& message)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // An unknown or unreadable file gives a null reader, which the reader overload refuses with
    // the unreadable message.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return importFrames (reader.get(), cycleLength, message);
}
} // namespace korvelWave
