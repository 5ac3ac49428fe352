#include <gtest/gtest.h>
#include "support/PitchClassMask.h"
#include "dsp/SpectralHarmony.h"
#include "support/SpectralHarmonyReference.h"
#include "support/SimdLevelTest.h"
#include "dsp/support/Numeric.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr int latency = SpectralHarmony::fftSize;

double midiHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

/** Frequency of the strongest component, from a Hann-windowed 32768-point spectrum with parabolic
    interpolation of the log magnitudes around the top bin. */
double peakFrequency (const std::vector<float>& x, double sampleRate)
{
    constexpr int order = 15, n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = x[(size_t) i] * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) n));
    fft.performFrequencyOnlyForwardTransform (data.data());

    int top = 1;
    for (int k = 2; k < n / 2 - 1; ++k)
        if (data[(size_t) k] > data[(size_t) top])
            top = k;

    const double a = std::log (data[(size_t) top - 1] + 1e-20), b = std::log (data[(size_t) top] + 1e-20),
                 c = std::log (data[(size_t) top + 1] + 1e-20);
    const double delta = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (top + delta) * sampleRate / n;
}

double rms (const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += (double) v * v;
    return std::sqrt (s / (double) x.size());
}

/** Feeds a steady sine, skips the settling time and returns 32768 output samples. */
std::vector<float> snapSine (SpectralHarmony& h, double sampleRate, double hz, float amplitude = 0.5f)
{
    const int settle = latency + 8 * SpectralHarmony::hopSize;
    std::vector<float> out;
    out.reserve (32768);
    for (int i = 0; i < settle + 32768; ++i)
    {
        const float x = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate);
        const float y = h.pushSample (x);
        if (i >= settle)
            out.push_back (y);
    }
    return out;
}
} // namespace

TEST (SpectralHarmony, EmptyMaskIsAnExactDelayOfTheFrameSize)
{
    juce::ScopedNoDenormals noDenormals;
    SpectralHarmony h;
    h.prepare (48000.0);

    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> in (6 * latency);
    for (auto& v : in)
        v = dist (rng);

    float worst = 0.0f;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const float y = h.pushSample (in[i]);
        const float expected = i >= (size_t) latency ? in[i - (size_t) latency] : 0.0f;
        worst = std::max (worst, std::abs (y - expected));
    }
    EXPECT_LT (worst, 2.0e-5f);
    EXPECT_FLOAT_EQ (h.getGain(), 1.0f);
}

struct SnapCase
{
    const char* name;
    std::array<bool, 12> mask;
    double sampleRate;
    double inHz;
    double outHz;
};

TEST (SpectralHarmony, SteadySineMovesToTheNearestAllowedPitch)
{
    juce::ScopedNoDenormals noDenormals;
    const auto a = maskOf ({ 9 });
    const auto cMajor = maskOf ({ 0, 2, 4, 5, 7, 9, 11 });
    const auto chordCEG = maskOf ({ 60 % 12, 64 % 12, 67 % 12 }); // held C4 E4 G4
    const auto chordDFsA = maskOf ({ 62 % 12, 66 % 12, 69 % 12 }); // held D4 F#4 A4

    const SnapCase cases[] = {
        { "A only, 450 down to A4", a, 48000.0, 450.0, 440.0 },
        { "A only, 300 down to A3", a, 48000.0, 300.0, 220.0 },
        { "A only, 1000 down to A5", a, 48000.0, 1000.0, 880.0 },
        { "A only at 44.1 kHz", a, 44100.0, 450.0, 440.0 },
        { "A only at 96 kHz, 420 up to A4", a, 96000.0, 420.0, 440.0 },
        { "C major, 290 up to D4", cMajor, 48000.0, 290.0, midiHz (62) },
        { "C major, 500 down to B4", cMajor, 48000.0, 500.0, midiHz (71) },
        { "chord C E G, 450 down to G4", chordCEG, 48000.0, 450.0, midiHz (67) },
        { "chord C E G, 600 up to E5", chordCEG, 48000.0, 600.0, midiHz (76) },
        { "chord D F# A, 350 up to F#4", chordDFsA, 48000.0, 350.0, midiHz (66) },
        { "below 120 Hz stays", a, 48000.0, 100.0, 100.0 },
        { "10 kHz and above stays", a, 48000.0, 12000.0, 12000.0 },
    };

    for (const auto& c : cases)
    {
        SpectralHarmony h;
        h.prepare (c.sampleRate);
        h.setMask (c.mask.data());
        const auto out = snapSine (h, c.sampleRate, c.inHz);
        EXPECT_NEAR (peakFrequency (out, c.sampleRate), c.outHz, 1.5) << c.name;
        EXPECT_GT (rms (out), 0.05 * 0.5 / std::sqrt (2.0)) << c.name; // shifted, not lost
    }
}

TEST (SpectralHarmony, MaskChangeRetargetsWithoutReset)
{
    juce::ScopedNoDenormals noDenormals;
    SpectralHarmony h;
    h.prepare (48000.0);
    const auto a = maskOf ({ 9 });
    h.setMask (a.data());
    EXPECT_NEAR (peakFrequency (snapSine (h, 48000.0, 450.0), 48000.0), 440.0, 1.5);

    const auto b = maskOf ({ 11 }); // B4 = 493.9 Hz
    h.setMask (b.data());
    EXPECT_NEAR (peakFrequency (snapSine (h, 48000.0, 450.0), 48000.0), midiHz (71), 1.5);
}

TEST (SpectralHarmony, ResetReturnsToTheFirstFrameStateAndClearsTheMask)
{
    juce::ScopedNoDenormals noDenormals;
    const auto a = maskOf ({ 9 });
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-0.4f, 0.4f);
    std::vector<float> in (5 * latency);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * std::sin (0.061f * (float) i) + dist (rng);

    SpectralHarmony fresh;
    fresh.prepare (48000.0);
    fresh.setMask (a.data());
    std::vector<float> first;
    for (float x : in)
        first.push_back (fresh.pushSample (x));

    // Dirty the history with a different signal, then reset: the same input must give the same output.
    for (int i = 0; i < 3000; ++i)
        fresh.pushSample (0.9f * std::sin (0.2f * (float) i));
    fresh.reset (48000.0);

    // The mask is cleared by reset: a plain delay until it is set again.
    float worst = 0.0f;
    for (int i = 0; i < 3 * latency; ++i)
    {
        const float y = fresh.pushSample (in[(size_t) i]);
        worst = std::max (worst, std::abs (y - (i >= latency ? in[(size_t) (i - latency)] : 0.0f)));
    }
    EXPECT_LT (worst, 2.0e-5f);

    fresh.reset (48000.0);
    fresh.setMask (a.data());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR (fresh.pushSample (in[i]), first[i], 1.0e-6f) << "sample " << i;
}

TEST (SpectralHarmony, NonFiniteAndHugeInputDoNotPoisonTheState)
{
    juce::ScopedNoDenormals noDenormals;
    for (double rate : { 48000.0, std::numeric_limits<double>::quiet_NaN(), -1.0, 0.0 })
    {
        SpectralHarmony h;
        h.prepare (rate); // an unusable rate counts as 48 kHz
        const auto a = maskOf ({ 9 });
        h.setMask (a.data());

        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e38f };
        bool allFinite = true;
        for (int i = 0; i < 4 * latency; ++i)
        {
            const float x = (i % 997 == 3) ? bad[(i / 997) % 5] : 0.3f * std::sin (0.05f * (float) i);
            allFinite = allFinite && std::isfinite (h.pushSample (x));
        }
        EXPECT_TRUE (allFinite);
        EXPECT_TRUE (std::isfinite (h.getGain()));

        const auto out = snapSine (h, 48000.0, 450.0);
        EXPECT_NEAR (peakFrequency (out, 48000.0), 440.0, 1.5) << "rate " << rate;
        for (float y : out)
            ASSERT_TRUE (std::isfinite (y));
    }
}

TEST (SpectralHarmony, UsableBeforePrepare)
{
    juce::ScopedNoDenormals noDenormals;
    SpectralHarmony h;
    const auto a = maskOf ({ 9 });
    h.setMask (a.data());
    EXPECT_NEAR (peakFrequency (snapSine (h, 48000.0, 450.0), 48000.0), 440.0, 1.5);
}

namespace
{
enum class Signal { partials, transients, noise, edges };

std::vector<float> makeSignal (Signal kind, double sampleRate, int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        double v = 0.0;
        switch (kind)
        {
            case Signal::partials: // a gliding voice with partials, over a little noise
                for (int h = 1; h <= 6; ++h)
                    v += 0.3 / h * std::sin (numeric::twoPi * h * (217.0 * t + 3.0 * std::sin (numeric::twoPi * 0.7 * t)));
                v += 0.01 * noise (rng);
                break;
            case Signal::transients: // clicks and decaying tones every 150 ms: the transient path works
            {
                const double local = std::fmod (t, 0.15);
                v = 0.6 * std::exp (-local * 40.0) * (std::sin (numeric::twoPi * 523.0 * t) + 0.5 * noise (rng));
                break;
            }
            case Signal::noise:
                v = 0.25 * noise (rng);
                break;
            case Signal::edges: // lone partials at the ends of the snapping range and beyond:
                                // bins there are owned by peaks far outside it
                v = 0.3 * std::sin (numeric::twoPi * 118.0 * t) + 0.3 * std::sin (numeric::twoPi * 131.0 * t)
                  + 0.2 * std::sin (numeric::twoPi * 9900.0 * t) + 0.4 * std::sin (numeric::twoPi * 11800.0 * t)
                  + 0.3 * std::sin (numeric::twoPi * 19000.0 * t);
                break;
        }
        x[(size_t) i] = (float) v;
    }
    return x;
}
} // namespace

namespace
{
class SpectralHarmonyLevels : public SimdLevelTest {};
} // namespace

// The optimised frame (FFTW, polynomial phase maths, split passes) against the plain formulas
// with juce::dsp::FFT: the same output up to float rounding, with each instruction set's passes.
TEST_P (SpectralHarmonyLevels, MatchesThePlainReference)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        const char* name;
        Signal signal;
        std::array<bool, 12> mask;
        double sampleRate;
    };
    const Case cases[] = {
        { "partials, A only", Signal::partials, maskOf ({ 9 }), 48000.0 },
        { "partials, C major", Signal::partials, maskOf ({ 0, 2, 4, 5, 7, 9, 11 }), 44100.0 },
        { "partials, no mask", Signal::partials, maskOf ({}), 48000.0 },
        { "transients, minor", Signal::transients, maskOf ({ 0, 2, 3, 5, 7, 8, 10 }), 48000.0 },
        { "transients, chord", Signal::transients, maskOf ({ 2, 6, 9 }), 96000.0 },
        { "noise, chromatic", Signal::noise, maskOf ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }), 48000.0 },
        { "noise, fifths", Signal::noise, maskOf ({ 0, 7 }), 44100.0 },
        { "range edges, A only", Signal::edges, maskOf ({ 9 }), 48000.0 },
        { "range edges, whole tones", Signal::edges, maskOf ({ 1, 3, 5, 7, 9, 11 }), 44100.0 },
    };

    std::vector<Case> all (std::begin (cases), std::end (cases));
    std::mt19937 rng (23);
    for (int i = 0; i < 4; ++i) // and random masks on the gliding voice
    {
        Case c { "partials, random mask", Signal::partials, {}, i % 2 == 0 ? 48000.0 : 44100.0 };
        for (auto& b : c.mask)
            b = (rng() & 1) != 0;
        c.mask[rng() % 12] = true;
        all.push_back (c);
    }

    for (const auto& c : all)
    {
        const auto in = makeSignal (c.signal, c.sampleRate, 24 * SpectralHarmony::hopSize + latency, 17);
        SpectralHarmony fast;
        reference::ReferenceHarmony plain;
        fast.prepare (c.sampleRate);
        plain.prepare (c.sampleRate);
        fast.setMask (c.mask.data());
        plain.setMask (c.mask.data());

        double worst = 0.0, energy = 0.0;
        float worstGain = 0.0f;
        for (float x : in)
        {
            const float a = fast.pushSample (x), b = plain.pushSample (x);
            worst = std::max (worst, (double) std::abs (a - b));
            energy += (double) b * b;
            worstGain = std::max (worstGain, std::abs (fast.getGain() - plain.getGain()));
        }
        const double level = std::sqrt (energy / (double) in.size());
        EXPECT_GT (level, 0.01) << c.name;
        EXPECT_LT (worst, 1.0e-4 * level) << c.name;
        EXPECT_LT (worstGain, 1.0e-5f) << c.name;
    }
}

// The polynomial logarithm over the range the snapping feeds it (120 Hz .. 10 kHz over 440 Hz,
// with margin): every 16th float, and every float next to each power of two, where the
// reduction switches. Within 5e-7 absolute (one float step of the result at 4..8).
TEST (SpectralHarmony, PolynomialLog2MatchesTheLibrary)
{
    double worst = 0.0;
    const auto check = [&worst] (float x)
    { worst = std::max (worst, std::abs ((double) SpectralHarmony::log2Polynomial (x) - (double) std::log2 (x))); };

    for (std::uint32_t bits = 0x3e800000u; bits <= 0x42000000u; bits += 16) // 0.25 .. 32
    {
        float x;
        std::memcpy (&x, &bits, sizeof (x));
        check (x);
    }
    for (float p = 0.25f; p <= 32.0f; p *= 2.0f)
        for (float centre : { p, p * 1.41421356f })
        {
            float x = centre;
            for (int i = 0; i < 256; ++i)
                x = std::nextafter (x, 0.0f);
            for (int i = 0; i < 512; ++i, x = std::nextafter (x, 64.0f))
                check (x);
        }
    EXPECT_LT (worst, 5.0e-7);
}

// The batch note decision against the plain one with the library logarithm: a dense sweep, and
// every float within 64 steps of each integer and half-integer note, where the batch must fall
// back to the library. Out of range it only has to give a valid slot.
TEST_P (SpectralHarmonyLevels, BatchNoteSlotsEqualThePlainDecision)
{
    std::vector<float> hz;
    for (double f = 100.0; f < 11000.0; f *= 1.00002)
        hz.push_back ((float) f);
    for (int half = 2 * 40; half <= 2 * 130; ++half)
    {
        float f = (float) (440.0 * std::pow (2.0, (half * 0.5 - 69.0) / 12.0));
        for (int i = 0; i < 64; ++i)
            f = std::nextafter (f, 0.0f);
        for (int i = 0; i < 128; ++i, f = std::nextafter (f, 1.0e6f))
            hz.push_back (f);
    }
    for (float edge : { 120.0f, 10000.0f })
        for (float f : { std::nextafter (edge, 0.0f), edge, std::nextafter (edge, 1.0e6f) })
            hz.push_back (f);
    for (float f : { 0.0f, -0.0f, -50.0f, 1.0e-30f, 30000.0f })
        hz.push_back (f);

    std::vector<std::int32_t> slots (hz.size());
    // Odd lengths and offsets, so that the four-wide part and the tail both see every case.
    for (size_t start = 0; start < hz.size(); start += 1001)
    {
        const int n = (int) std::min<size_t> (1001, hz.size() - start);
        SpectralHarmony::noteSlots (hz.data() + start, slots.data() + start, n);
    }

    int mismatches = 0, fallbacks = 0;
    for (size_t i = 0; i < hz.size(); ++i)
    {
        const float f = hz[i];
        if (f > 120.0f && f < 10000.0f)
        {
            const std::int32_t plain = SpectralHarmony::noteSlot (f);
            mismatches += slots[i] != plain;
            fallbacks += plain % 5 == 0 || plain % 5 == 2; // exactly on a note or half-way
        }
        else
            EXPECT_TRUE (slots[i] >= 0 && slots[i] < 160 * 5) << f;
    }
    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (fallbacks, 0); // the sweep did reach the exact boundaries
}

// The polynomial sin / cos over the angles a shifted bin can get (a wrapped phase difference
// plus a wrapped phase, so |angle| <= 2 pi and a little) and well beyond: within 1.3e-7 absolute
// of the library (sin within 6e-8, cos within 1.2e-7: one or two float steps of values near 1).
TEST (SpectralHarmony, PolynomialSinCosMatchesTheLibrary)
{
    double worst = 0.0;
    const auto check = [&worst] (float a)
    {
        float s, c;
        SpectralHarmony::sinCosPolynomial (a, s, c);
        worst = std::max ({ worst, std::abs ((double) s - (double) std::sin (a)), std::abs ((double) c - (double) std::cos (a)) });
    };
    std::mt19937 rng (41);
    std::uniform_real_distribution<float> wide (-100.0f, 100.0f);
    for (int i = 0; i < 200000; ++i)
        check (wide (rng));
    for (std::uint32_t bits = 0x33800000u; bits <= 0x41300000u; bits += 509) // 6e-8 .. 11, and negated
    {
        float a;
        std::memcpy (&a, &bits, sizeof (a));
        check (a);
        check (-a);
    }
    for (int quarter = -8; quarter <= 8; ++quarter) // around the quadrant boundaries
    {
        float a = (float) (quarter * juce::MathConstants<double>::halfPi);
        for (int i = 0; i < 256; ++i)
            a = std::nextafter (a, -100.0f);
        for (int i = 0; i < 512; ++i, a = std::nextafter (a, 100.0f))
            check (a);
    }
    EXPECT_LT (worst, 1.3e-7);
}

// Spans of any length, strided and in place, against the same input sample by sample: the same
// output bits, gain and rest state after every span, over signal with bad samples and signed
// zeros, silence long enough to rest, and signal again. Samples between the strided ones stay
// untouched.
TEST (SpectralHarmony, SpansEqualSampleBySample)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case
    {
        const char* name;
        int stride;
        bool inPlace;
        std::array<bool, 12> mask;
        bool shortcuts;
        int longestSpan;
    };
    const Case cases[] = {
        { "plain, A only", 1, false, maskOf ({ 9 }), true, 700 },
        { "interleaved, C major", 2, false, maskOf ({ 0, 2, 4, 5, 7, 9, 11 }), true, 700 },
        { "interleaved in place, fifths", 2, true, maskOf ({ 0, 7 }), true, 700 },
        { "plain in place, no mask", 1, true, maskOf ({}), true, 700 },
        { "interleaved, no shortcuts", 2, false, maskOf ({ 2, 6, 9 }), false, 700 },
        { "short spans: every rest change seen", 2, false, maskOf ({ 9 }), true, 2 },
    };

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f, -2.0e6f, -0.0f };
    auto signal = makeSignal (Signal::transients, 48000.0, 6 * latency, 5);
    for (size_t i = 0; i < signal.size(); i += 613)
        signal[i] = bad[(i / 613) % 6];
    std::vector<float> input = signal;
    // The last live sample opens a hop, so the frame 2047 samples later is the last to see it.
    input.push_back (0.25f);
    input.insert (input.end(), (size_t) (5 * latency + 77), 0.0f); // rests, with -0 among the zeros
    input[input.size() - 1000] = -0.0f;
    input.insert (input.end(), signal.begin(), signal.begin() + 3 * latency);

    for (const auto& c : cases)
    {
        SpectralHarmony spans, single;
        for (auto* h : { &spans, &single })
        {
            h->allowShortcuts = c.shortcuts;
            h->prepare (48000.0);
            h->setMask (c.mask.data());
        }

        std::mt19937 rng (3);
        const float sentinel = 12345.0f;
        std::vector<float> io;
        bool rested = false;
        for (size_t at = 0; at < input.size();)
        {
            const int n = (int) std::min<size_t> (input.size() - at, 1 + rng() % (unsigned) c.longestSpan);
            std::vector<float> expected ((size_t) n);
            for (int i = 0; i < n; ++i)
                expected[(size_t) i] = single.pushSample (input[at + (size_t) i]);

            io.assign ((size_t) (n * c.stride), sentinel);
            for (int i = 0; i < n; ++i)
                io[(size_t) (i * c.stride)] = input[at + (size_t) i];
            std::vector<float> separate (io.size(), sentinel);
            float* out = c.inPlace ? io.data() : separate.data();
            spans.pushSamples (io.data(), out, c.stride, n);

            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (std::memcmp (&out[i * c.stride], &expected[(size_t) i], sizeof (float)), 0)
                    << c.name << " at sample " << at + (size_t) i;
                for (int gap = 1; gap < c.stride; ++gap)
                    ASSERT_EQ (out[i * c.stride + gap], sentinel) << c.name;
            }
            ASSERT_EQ (spans.getGain(), single.getGain()) << c.name;
            ASSERT_EQ (spans.isAtRest(), single.isAtRest()) << c.name << " at sample " << at;
            rested = rested || single.isAtRest();
            at += (size_t) n;
        }
        EXPECT_EQ (rested, c.shortcuts) << c.name; // the silence was long enough to rest
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, SpectralHarmonyLevels, ::testing::Values (simd::Level::baseline, simd::Level::avx2),
                          SimdLevelTest::levelName);
