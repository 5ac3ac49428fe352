/*
 * Tests ColorEcho, a stereo four-tap echo, by feeding it one sample pair at a time and checking
 * what comes out. The tests cover tap times and levels, the tone filters for each material, the
 * Shatter side sweep, the Ascend pitch shift, the level fade, style crossfades, and bad or extreme
 * input. makeEcho sets the level, style, material and voice ratios before prepare, and run
 * collects the left and right outputs into a Stereo. tapDelay and gains give the expected position
 * and level of tap i, which the tests compare against. From the tests' own comments, styles 0, 1
 * and 2 are Ascend, Patina and Shatter.
 */
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include "dsp/ColorEcho.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Level of tap i for a unit impulse at amount 1. The four gains sum to 1.78, which is the settled
// output for a held input of 1.
constexpr float gains[4] = { 0.72f, 0.49f, 0.34f, 0.23f };
// Ratio 1 for every voice, the default passed to setVoiceRatios, so each tap is a plain echo.
constexpr float unshifted[4] = { 1.0f, 1.0f, 1.0f, 1.0f };

struct Stereo
{
    // left[n] and right[n] come from the n-th process call.
    std::vector<float> left, right;
};

// Parameters handed over before prepare are in place from the first sample, as in the engine.
std::unique_ptr<ColorEcho> makeEcho (double rate, int style, int material = 0, float amount = 1.0f,
                                     const float (&ratios)[4] = unshifted)
{
    auto echo = std::make_unique<ColorEcho>();
    echo->setParameters (amount, style, material);
    echo->setVoiceRatios (ratios);
    echo->prepare (rate);
    return echo;
}

// Feeds input(n) to both channels for n = 0 .. count-1, so any difference between the sides comes
// from the echo itself.
Stereo run (ColorEcho& echo, int count, const std::function<float (int)>& input)
{
    Stereo out;
    for (int n = 0; n < count; ++n)
    {
        const float x = input (n);
        const auto [l, r] = echo.process (x, x);
        out.left.push_back (l);
        out.right.push_back (r);
    }
    return out;
}

float impulse (int n) { return n == 0 ? 1.0f : 0.0f; }

// Tap i sits at 0.22 s × (i + 1), rounded to a sample. At 48000 Hz that is 10560 samples for tap 0
// and 42240 for tap 3.
int tapDelay (double rate, int tap) { return (int) std::lround (0.22 * rate * (tap + 1)); }

// Hann-windowed magnitude spectrum of count samples starting at start.
std::vector<float> magnitudes (const std::vector<float>& x, size_t start, int order)
{
    // Transforms size = 2^order samples, so x must hold at least start + size samples.
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    // performFrequencyOnlyForwardTransform needs room for twice the transform size, so the buffer
    // is zero-padded to 2 × size.
    std::vector<float> buffer ((size_t) size * 2, 0.0f);
    for (int n = 0; n < size; ++n)
        buffer[(size_t) n] = x[start + (size_t) n]
                             * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / size));
    fft.performFrequencyOnlyForwardTransform (buffer.data());
    // Keeps the bins below Nyquist. Bin b lies at b × rate / size Hz.
    buffer.resize ((size_t) size / 2);
    return buffer;
}
} // namespace

TEST (ColorEcho, SilentUntilPrepared)
{
    ColorEcho echo;
    // An unprepared echo reports the 48000 default rate, a head span of 0.045 × 48000 = 2160
    // samples, and an empty ring.
    EXPECT_EQ (echo.getSampleRate(), 48000.0);
    EXPECT_DOUBLE_EQ (echo.getHeadSpan(), 2160.0);
    EXPECT_EQ (echo.getRingSize(), 0u);
    echo.setParameters (1.0f, 0, 0);
    // Impulses, steady offsets and a negative right channel over 20000 samples must all give exact
    // zeros.
    for (int n = 0; n < 20000; ++n)
    {
        const auto [l, r] = echo.process (n % 100 == 0 ? 1.0f : 0.3f, -0.5f);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
}

TEST (ColorEcho, PrepareSizesTheRingForTheRate)
{
    struct Case { double rate, expected; };
    // Positive rates are kept, while 0, negative and NaN fall back to 48000. The ring is then
    // floor(1.5 × rate) + 4 samples, for example 72004 at 48000.
    for (const auto& c : { Case { 48000.0, 48000.0 }, Case { 44100.0, 44100.0 }, Case { 96000.0, 96000.0 },
                           Case { 0.0, 48000.0 }, Case { -1.0, 48000.0 },
                           Case { std::numeric_limits<double>::quiet_NaN(), 48000.0 } })
    {
        ColorEcho echo;
        echo.prepare (c.rate);
        EXPECT_EQ (echo.getSampleRate(), c.expected);
        EXPECT_DOUBLE_EQ (echo.getHeadSpan(), 0.045 * c.expected);
        EXPECT_EQ (echo.getRingSize(), (size_t) std::floor (1.5 * c.expected) + 4);
    }
}

TEST (ColorEcho, PlainTapsSitAtTheirTimesAndLevels)
{
    juce::ScopedNoDenormals noDenormals;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN, negative, zero and infinite ratios, which the echo must treat as 1.
    const float badRatios[4] = { nan, -2.0f, 0.0f, std::numeric_limits<float>::infinity() };

    struct Case { double rate; int style; bool badRatios; };
    // Unshifted Ascend, and tap 0 of Shatter, are plain echoes; a ratio that is no ratio counts as 1.
    for (const auto& c : { Case { 48000.0, 0, false }, Case { 44100.0, 0, false }, Case { 96000.0, 0, false },
                           Case { 48000.0, 0, true }, Case { 48000.0, 2, false }, Case { 96000.0, 2, false } })
    {
        auto echo = makeEcho (c.rate, c.style, 0, 1.0f, c.badRatios ? badRatios : unshifted);
        // Runs 100 samples past the last tap so every tap has been heard.
        const auto out = run (*echo, tapDelay (c.rate, 3) + 100, impulse);

        // Only Shatter's tap 0 is a plain echo; its other taps sweep between sides.
        const int taps = c.style == 0 ? 4 : 1;
        for (int i = 0; i < taps; ++i)
        {
            const int d = tapDelay (c.rate, i);
            EXPECT_NEAR (out.left[(size_t) d], gains[i], 1e-4f) << c.rate << " tap " << i;
            EXPECT_NEAR (out.right[(size_t) d], gains[i], 1e-4f) << c.rate << " tap " << i;
        }
        if (c.style == 0)
        {
            // Four plain taps turn an impulse into four isolated samples, so the energy must be
            // 0.5184 + 0.2401 + 0.1156 + 0.0529 = 0.927. Any extra output would raise it.
            double energy = 0.0, expected = 0.0;
            for (size_t n = 0; n < out.left.size(); ++n)
                energy += out.left[n] * out.left[n];
            for (float g : gains)
                expected += g * g;
            EXPECT_NEAR (energy, expected, 1e-4) << c.rate << ": nothing but the four taps";
        }
        else
        {
            // For Shatter, every sample before tap 1 except tap 0's position must be exactly zero.
            for (int n = 0; n < tapDelay (c.rate, 1); ++n)
                if (n != tapDelay (c.rate, 0))
                {
                    ASSERT_EQ (out.left[(size_t) n], 0.0f) << n;
                }
        }
    }
}

TEST (ColorEcho, PatinaTapsFollowTheMaterial)
{
    juce::ScopedNoDenormals noDenormals;
    // Per-material factor on each tap's corner frequency.
    const double scales[4] = { 1.0, 0.58, 1.45, 0.8 };
    const double rate = 48000.0;

    for (int material = 0; material < 4; ++material)
    {
        auto echo = makeEcho (rate, 1, material);
        const auto out = run (*echo, tapDelay (rate, 3) + 2000, impulse);

        for (int i = 0; i < 4; ++i)
        {
            const size_t d = (size_t) tapDelay (rate, i);
            // Brightness 0.1, 0.5, 0.9 and 1.3 for taps 0 to 3. Tap 3's value above 1 makes its (1
            // − brightness) term negative.
            const double brightness = 0.1 + 0.4 * i;

            // After the first sample the tap is the one-pole's decay scaled by (1 - brightness).
            const double decay = out.left[d + 2] / out.left[d + 1];
            // The ratio of two later samples is the one-pole's pole p, and the corner is −ln(p) ×
            // rate / 2π. Expected: 750 Hz for tap 0 of material 0, 620 × 9 + 750 = 6330 Hz for tap
            // 3, and 750 × 0.58 = 435 Hz for tap 0 of material 1.
            const double corner = -std::log (decay) * rate / (2.0 * juce::MathConstants<double>::pi);
            EXPECT_NEAR (corner, (620.0 * i * i + 750.0) * scales[material], 2.0) << material << " tap " << i;

            // c = 1 − p is the one-pole's input weight. The tap is modelled as gain × (brightness
            // × dry + (1 − brightness) × lowpass), whose lowpass part starts at c and then decays
            // by p per sample.
            const double c = 1.0 - decay;
            EXPECT_NEAR (out.left[d], gains[i] * (c + (1.0 - c) * brightness), 1e-4) << material << " tap " << i;
            EXPECT_NEAR (out.left[d + 1], gains[i] * (1.0 - brightness) * c * decay, 1e-4) << material << " tap " << i;
            EXPECT_EQ (out.left[d], out.right[d]);

            // A tone filter keeps the level of a held sound: the response adds up to the tap gain.
            double sum = 0.0;
            // The lowpass has unity DC gain, so the response sums to gain × (b + (1 − b)) = gain.
            // The taps are 10560 samples apart, so the 2000-sample windows never overlap.
            for (size_t n = d; n < d + 2000; ++n)
                sum += out.left[n];
            EXPECT_NEAR (sum, gains[i], 1e-3) << material << " tap " << i;
        }

        // Crystal: tap 0 is dark (most of the click filtered away), tap 3 overshoots and swings back.
        if (material == 0)
        {
            // At 750 Hz, c ≈ 0.0935, so tap 0 opens at 0.72 × (0.0935 + 0.9065 × 0.1) ≈ 0.133,
            // under 0.144.
            EXPECT_LT (out.left[(size_t) tapDelay (rate, 0)], 0.2f * gains[0]);
            // Brightness 1.3 lifts the first sample above the gain. The next sample is gain ×
            // (−0.3) × c × p, which is negative.
            EXPECT_GT (out.left[(size_t) tapDelay (rate, 3)], gains[3]);
            EXPECT_LT (out.left[(size_t) tapDelay (rate, 3) + 1], 0.0f);
        }
    }
}

TEST (ColorEcho, ShatterTapsBurstAndAlternateSides)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    // A constant burst of 0.15 s, 7200 samples at 48000 Hz.
    const int burst = (int) (0.15 * rate);
    auto echo = makeEcho (rate, 2);
    const auto out = run (*echo, tapDelay (rate, 3) + burst + 4000, [&] (int n) { return n < burst ? 1.0f : 0.0f; });

    // Tap 0 is the plain burst at 0.72 on both sides.
    for (int n = tapDelay (rate, 0) + 10; n < tapDelay (rate, 0) + burst - 10; n += 97)
    {
        EXPECT_NEAR (out.left[(size_t) n], 0.72f, 1e-5f);
        EXPECT_NEAR (out.right[(size_t) n], 0.72f, 1e-5f);
    }

    for (int i = 1; i < 4; ++i)
    {
        // Inside this window only tap i hears the burst, and its sweeping read stays inside it.
        const int from = tapDelay (rate, i) + (int) std::ceil ((0.008 + 0.009 * i) * rate) + 1;
        const int to = tapDelay (rate, i) + burst - 1;
        // Sweep rate 13i + 9 Hz: 22, 35 and 48 Hz for taps 1 to 3. At 48000 Hz, tap 1's peaks fall
        // about 2182 samples apart.
        const double rateHz = 13.0 * i + 9.0;

        // Local maxima of left + right above half the tap gain, each one the top of a sweep.
        std::vector<int> peaks;
        for (int n = from + 1; n < to - 1; ++n)
        {
            const float s = out.left[(size_t) n] + out.right[(size_t) n];
            if (s > 0.5f * gains[i] && s >= out.left[(size_t) n - 1] + out.right[(size_t) n - 1]
                && s > out.left[(size_t) n + 1] + out.right[(size_t) n + 1])
                peaks.push_back (n);
        }
        // At least two peaks are needed to measure the spacing and the quiet gap between them.
        ASSERT_GE (peaks.size(), 2u) << "tap " << i;

        for (size_t p = 0; p < peaks.size(); ++p)
        {
            const float l = out.left[(size_t) peaks[p]], r = out.right[(size_t) peaks[p]];
            const float loud = std::max (l, r), quiet = std::min (l, r);
            // At each peak one side reaches 1.45 × gain and the other 0.4 × gain. The louder side
            // must change from one peak to the next.
            EXPECT_NEAR (loud, 1.45f * gains[i], 0.01f) << "tap " << i;
            EXPECT_NEAR (quiet, 0.4f * gains[i], 0.01f) << "tap " << i;
            if (p > 0)
            {
                EXPECT_NEAR (peaks[p] - peaks[p - 1], rate / rateHz, 2.0) << "tap " << i;
                const bool leftNow = l > r;
                const bool leftBefore = out.left[(size_t) peaks[p - 1]] > out.right[(size_t) peaks[p - 1]];
                EXPECT_NE (leftNow, leftBefore) << "tap " << i << " sweep " << p;
            }
        }

        // Between the bursts the tap falls silent.
        float quietest = 1.0f;
        // Somewhere between the first two peaks, the sum of the absolute values of both sides
        // drops below 1e-3.
        for (int n = peaks[0]; n < peaks[1]; ++n)
            quietest = std::min (quietest, std::abs (out.left[(size_t) n]) + std::abs (out.right[(size_t) n]));
        EXPECT_LT (quietest, 1e-3f) << "tap " << i;
    }
}

TEST (ColorEcho, AscendTapsArePitchShifted)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    const int order = 15;
    // 48000 / 32768 ≈ 1.465 Hz per bin.
    const double binHz = rate / (1 << order);
    const double f0 = 440.0;

    struct Case { float ratios[4]; };
    // Equal-tempered ratios, about 1.26 and 1.498. The cases are mixed intervals, all the same
    // interval, and all voices shifted down to 0.75.
    const float third = std::pow (2.0f, 4.0f / 12.0f), fifth = std::pow (2.0f, 7.0f / 12.0f);
    for (const auto& c : { Case { { std::pow (2.0f, 2.0f / 12.0f), std::pow (2.0f, 5.0f / 12.0f), fifth, 2.0f } },
                           Case { { third, third, third, third } },
                           Case { { 0.75f, 0.75f, 0.75f, 0.75f } } })
    {
        auto echo = makeEcho (rate, 0, 0, 1.0f, c.ratios);
        const int start = (int) rate; // every tap and head has filled by then
        const auto out = run (*echo, start + (1 << order), [&] (int n)
                              { return (float) std::sin (2.0 * juce::MathConstants<double>::pi * f0 * n / rate); });
        // Spectrum of the left channel over the 32768 samples after the first second.
        const auto mag = magnitudes (out.left, (size_t) start, order);

        const float loudest = *std::max_element (mag.begin(), mag.end());
        // Returns the magnitude of the strongest bin within ±10 bins of hz and writes that bin's
        // frequency into found.
        auto peakNear = [&] (double hz, double& found)
        {
            const int centre = (int) std::lround (hz / binHz);
            int best = centre - 10;
            for (int b = centre - 10; b <= centre + 10; ++b)
                if (mag[(size_t) b] > mag[(size_t) best])
                    best = b;
            found = best * binHz;
            return mag[(size_t) best];
        };

        for (float r : c.ratios)
        {
            // Each head jumps back once per span of travel, so the shifted tone is a line spectrum
            // spaced by that rate around f0 x r; the strongest line lies within half a spacing.
            const double wrapHz = std::abs (r - 1.0) * rate / echo->getHeadSpan();
            double found = 0.0;
            EXPECT_GT (peakNear (f0 * r, found), 0.25f * loudest) << "ratio " << r;
            EXPECT_NEAR (found, f0 * r, 0.5 * wrapHz + 1.5 * binHz) << "ratio " << r;
        }
        double found = 0.0;
        // Below 5 % of the loudest line at 440 Hz means no unshifted copy of the input reaches the
        // left output.
        EXPECT_LT (peakNear (f0, found), 0.05f * loudest) << "the unshifted pitch is gone";
    }
}

TEST (ColorEcho, SilentAtZeroLevelButKeepsRecording)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;

    // An impulse heard while the level is 0 still comes back once the level is up.
    auto echo = makeEcho (rate, 0, 0, 0.0f);
    Stereo out;
    for (int n = 0; n < tapDelay (rate, 0) + 10; ++n)
    {
        // The level rises at sample 100. The impulse at sample 0 was recorded while the level was
        // still 0.
        if (n == 100)
            echo->setParameters (1.0f, 0, 0);
        const auto [l, r] = echo->process (impulse (n), impulse (n));
        out.left.push_back (l);
        if (n <= 100)
        {
            ASSERT_EQ (l, 0.0f);
        }
    }
    // That impulse still arrives at tap 0 at the full 0.72.
    EXPECT_NEAR (out.left[(size_t) tapDelay (rate, 0)], 0.72f, 1e-4f);

    // Patina: the tone filters restart from 0 when the level rises again.
    auto patina = makeEcho (rate, 1);
    // After one second of constant 1, all four taps have settled to the sum of the gains.
    const auto steady = run (*patina, (int) rate, [] (int) { return 1.0f; });
    EXPECT_NEAR (steady.left.back(), 0.72f + 0.49f + 0.34f + 0.23f, 1e-3f);

    patina->setParameters (0.0f, 1, 0);
    // 0.05 s is 2400 samples. The 25 ms ramp ends at sample 1200, and sample 600 falls halfway
    // through it.
    const auto faded = run (*patina, (int) (0.05 * rate), [] (int) { return 1.0f; });
    EXPECT_EQ (faded.left.back(), 0.0f);
    EXPECT_EQ (faded.left[(size_t) (0.025 * rate)], 0.0f) << "silent once the 25 ms ramp has ended";
    EXPECT_GT (faded.left[(size_t) (0.0125 * rate)], 0.0f) << "fades rather than cuts";

    patina->setParameters (1.0f, 1, 0);
    const auto [first, unused] = patina->process (1.0f, 1.0f);
    // First step of the 25 ms ramp back up: 1 / 1200 of full level.
    const float level = 1.0f / (float) std::floor (0.025 * rate);
    // The settled taps gave 1.78 per unit level, so a first sample under 1.2 × level shows the
    // tone filters restarted from 0.
    EXPECT_LT (first / level, 1.2f) << "restarted filters begin dark";
    const auto later = run (*patina, (int) (0.1 * rate), [] (int) { return 1.0f; });
    EXPECT_NEAR (later.left.back(), 0.72f + 0.49f + 0.34f + 0.23f, 1e-3f);
}

TEST (ColorEcho, StyleChangesCrossFadeOverThirtyFiveMilliseconds)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    // 0.035 × 48000 = 1680 samples of crossfade.
    const int steps = (int) std::floor (0.035 * rate);
    const int switchAt = (int) rate;
    auto noise = [] (int n) { return (float) std::sin (n * 0.37) * (float) std::cos (n * 0.0123); };

    // from and to hold one style throughout, while switching starts as style 0 and changes to
    // style 2 at one second. All three record the same input, so after the switch its output must
    // be a blend of the other two.
    auto from = makeEcho (rate, 0), to = makeEcho (rate, 2), switching = makeEcho (rate, 0);
    const auto a = run (*from, switchAt + 2 * steps, noise);
    const auto b = run (*to, switchAt + 2 * steps, noise);
    const auto before = run (*switching, switchAt, noise);
    switching->setParameters (1.0f, 2, 0);
    Stereo c;
    for (int n = switchAt; n < switchAt + 2 * steps; ++n)
    {
        const auto [l, r] = switching->process (noise (n), noise (n));
        c.left.push_back (l);
        c.right.push_back (r);
    }

    for (int k = 0; k < 2 * steps; ++k)
    {
        // The first sample after the switch already carries weight 1/1680 of the new style. The
        // weight reaches 1 at k = 1679 and stays there.
        const float w = std::min (1.0f, (float) (k + 1) / (float) steps);
        const size_t n = (size_t) (switchAt + k);
        ASSERT_NEAR (c.left[(size_t) k], (1.0f - w) * a.left[n] + w * b.left[n], 1e-4f) << k;
        ASSERT_NEAR (c.right[(size_t) k], (1.0f - w) * a.right[n] + w * b.right[n], 1e-4f) << k;
    }
}

TEST (ColorEcho, NonFiniteInputCountsAsSilence)
{
    juce::ScopedNoDenormals noDenormals;
    const float ratios[4] = { 1.1f, 1.3f, 1.5f, 2.0f };
    for (int style = 0; style < 3; ++style)
    {
        // Material 2 and shifted ratios give every style nontrivial state for the bad samples to
        // disturb.
        auto clean = makeEcho (48000.0, style, 2, 1.0f, ratios), dirty = makeEcho (48000.0, style, 2, 1.0f, ratios);
        for (int n = 0; n < 60000; ++n)
        {
            const float x = (float) std::sin (n * 0.05);
            // Every 7000 samples, at phase 123, dirty receives NaN on the left and −infinity on
            // the right while clean receives 0. The outputs must then match exactly.
            const bool bad = n % 7000 == 123;
            const auto [cl, cr] = clean->process (bad ? 0.0f : x, bad ? 0.0f : -x);
            const auto [dl, dr] = dirty->process (bad ? std::numeric_limits<float>::quiet_NaN() : x,
                                                  bad ? -std::numeric_limits<float>::infinity() : -x);
            ASSERT_TRUE (std::isfinite (dl) && std::isfinite (dr)) << style << " " << n;
            ASSERT_EQ (dl, cl) << style << " " << n;
            ASSERT_EQ (dr, cr) << style << " " << n;
        }
    }
}

TEST (ColorEcho, ExtremeRatesAndRatiosStayBounded)
{
    juce::ScopedNoDenormals noDenormals;
    // Ratios from 0.01 up to 100 stress the pitch-shifting heads.
    const float ratios[4] = { 0.01f, 0.5f, 3.0f, 100.0f };
    for (double rate : { 8000.0, 192000.0 })
        for (int style = 0; style < 3; ++style)
        {
            auto echo = makeEcho (rate, style, 1, 1.0f, ratios);
            float peak = 0.0f;
            // 1.2 s, so the last tap, at 0.88 s, is heard.
            for (int n = 0; n < (int) (1.2 * rate); ++n)
            {
                // The left side alternates between full-scale +1 and −1 at an odd rhythm, while
                // the right side holds 1.
                const auto [l, r] = echo->process (n % 3 == 0 ? 1.0f : -1.0f, 1.0f);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
                peak = std::max ({ peak, std::abs (l), std::abs (r) });
            }
            // Four taps of at most 1.45 x gain (Patina overshoot stays below that).
            EXPECT_LE (peak, 1.45f * (0.72f + 0.49f + 0.34f + 0.23f) + 1e-3f) << rate << " style " << style;
            // A peak above 0.1 shows the echo is not simply muted.
            EXPECT_GT (peak, 0.1f) << rate << " style " << style;
        }
}
