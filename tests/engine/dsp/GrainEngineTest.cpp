/*
 * Tests GrainEngine end to end: each test sets parameters, prepares a rate, sets a sample and
 * calls process one sample at a time, then checks the rendered output or the display snapshot.
 * Sample grains read from DecodedSample buffers built by makeSample, and each test checks the
 * buffer's useCount to confirm that voices hand their references back. With plainParams the cloud
 * has no spray, spread, reverse or scan, and silence between grains is exactly zero, so segments
 * can split the output into one run per grain. crossingFrequency then measures pitch inside a run,
 * and the onset count, run lengths and values measure density, size, position and reverse.
 */
#include <gtest/gtest.h>
#include "dsp/GrainEngine.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using Params = GrainEngine::Parameters;

constexpr double pi = 3.14159265358979323846;

// Fills every channel of a new DecodedSample with the same value (i) for frames frames, so left
// and right sample reads see identical data; the channel count and other fields are left as
// DecodedSample constructs them.
std::unique_ptr<prism::DecodedSample> makeSample (int frames, const std::function<float (int)>& value)
{
    auto s = std::make_unique<prism::DecodedSample>();
    for (auto& ch : s->channels)
    {
        ch.resize ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            ch[(size_t) i] = value (i);
    }
    return s;
}

// A clean, predictable cloud: one pitch, centred, forward, no scan.
Params plainParams (int source, int gate)
{
    // Fields not set here, such as size, density, position, pitch, window, freeze and seed, keep
    // the Parameters defaults, so each test sets the ones it measures. mix 1 leaves no dry share
    // (the first test shows mix 0.4 keeps 0.6 of the input), which keeps the gaps between grains
    // at exactly zero.
    Params p;
    p.enabled = true;
    p.source = source;
    p.gate = gate;
    p.mix = 1.0f;
    p.spray = 0.0f;
    p.spread = 0.0f;
    p.reverse = 0.0f;
    p.scan = 0.0f;
    return p;
}

struct Rendered
{
    std::vector<float> left, right;
};

// Drives the engine sample by sample, feeding the same x to both inputs and the same level and
// midi flag on every call. offset shifts the index passed to input, so a second call can continue
// a signal's phase where an earlier run stopped (the pitch test passes rate after a rate-long
// preroll).
Rendered run (GrainEngine& g, int n, const std::function<float (int)>& input = {}, float level = 0.0f,
         bool midi = false, int offset = 0)
{
    Rendered r;
    r.left.reserve ((size_t) n);
    r.right.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // An empty input function means silence, which is what sample-source tests with the DRONE
        // gate use.
        const float x = input ? input (offset + i) : 0.0f;
        const auto out = g.process (x, x, level, midi);
        r.left.push_back (out.left);
        r.right.push_back (out.right);
    }
    return r;
}

struct Segment
{
    int begin, end;  // [begin, end) of non-zero output
};

// Runs of non-zero output; zero runs shorter than minGap (a sine crossing 0) stay inside.
std::vector<Segment> segments (const std::vector<float>& x, int minGap = 1)
{
    // Each outer pass skips zeros, then extends the run while fewer than minGap zeros follow the
    // last non-zero value. For x = {0,1,0,2,0,0,0,3} and minGap 2, the run starting at 1 absorbs
    // the single zero, stops after three zeros, and gives {1,4} and {7,8}; with minGap 1 the same
    // input gives {1,2}, {3,4} and {7,8}.
    std::vector<Segment> result;
    int i = 0;
    const int n = (int) x.size();
    while (i < n)
    {
        while (i < n && x[(size_t) i] == 0.0f)
            ++i;
        if (i >= n)
            break;
        const int begin = i;
        int lastNonZero = i;
        while (i < n && i - lastNonZero - 1 < minGap)
        {
            if (x[(size_t) i] != 0.0f)
                lastNonZero = i;
            ++i;
        }
        result.push_back ({ begin, lastNonZero + 1 });
        // The inner loop scanned up to minGap zeros past the run, so i steps back to just after
        // the last non-zero value and the skip loop rescans them.
        i = lastNonZero + 1;
    }
    return result;
}

// Finds upward zero crossings (a < 0, b >= 0) in [begin, end), placing each by linear
// interpolation: a = -0.2 at i - 1 and b = 0.6 at i = 10 gives t = 9 + 0.2 / 0.8 = 9.25. Crossings
// after the first count as whole cycles, so the frequency is cycles * rate / (last - first). With
// fewer than two crossings it returns 0.
double crossingFrequency (const std::vector<float>& x, int begin, int end, double rate)
{
    double first = -1.0, last = -1.0;
    int cycles = 0;
    for (int i = begin + 1; i < end; ++i)
    {
        const float a = x[(size_t) i - 1], b = x[(size_t) i];
        if (a < 0.0f && b >= 0.0f)
        {
            const double t = i - 1 + (double) a / ((double) a - b);
            if (first < 0.0)
                first = t;
            else
                ++cycles;
            last = t;
        }
    }
    return cycles > 0 ? cycles * rate / (last - first) : 0.0;
}

// Assumes left and right hold the same number of samples, which run and the random test both keep.
bool allFinite (const Rendered& r)
{
    for (size_t i = 0; i < r.left.size(); ++i)
        if (! std::isfinite (r.left[i]) || ! std::isfinite (r.right[i]))
            return false;
    return true;
}
} // namespace

// An engine that was never prepared returns both inputs unchanged, even with live source, DRONE
// gate, full level, a held note and mix 1.
TEST (GrainEngine, UnpreparedOrSilentSectionsPassTheInput)
{
    // Flushes denormals for the test's scope, as the tests that follow do as well.
    juce::ScopedNoDenormals noDenormals;
    {
        GrainEngine g;
        g.setParameters (plainParams (GrainEngine::sourceLive, GrainEngine::gateDrone));
        for (int i = 0; i < 100; ++i)
        {
            const auto out = g.process (0.25f, -0.5f, 1.0f, true);
            EXPECT_EQ (out.left, 0.25f);
            EXPECT_EQ (out.right, -0.5f);
        }
    }
    {
        // SAMPLE source without a sample, and with one too short to read: no grains, only the dry share.
        auto tiny = makeSample (20, [] (int) { return 1.0f; });
        // One pass with no sample and one with a 20-frame sample; the expected output is 0.6 times
        // the input sine, the dry share for mix 0.4, with no grain added.
        for (prism::DecodedSample* s : { (prism::DecodedSample*) nullptr, tiny.get() })
        {
            GrainEngine g;
            auto p = plainParams (GrainEngine::sourceSample, GrainEngine::gateDrone);
            p.mix = 0.4f;
            g.setParameters (p);
            g.prepare (48000.0);
            g.setSample (s);
            const auto r = run (g, 4800, [] (int i) { return std::sin (0.05f * (float) i); });
            for (int i = 0; i < 4800; ++i)
                ASSERT_NEAR (r.left[(size_t) i], 0.6f * std::sin (0.05f * (float) i), 1.0e-6f) << i;
            // Zero means no voice took a reference to the too-short sample in either pass.
            EXPECT_EQ (tiny->useCount.load(), 0);
        }
    }
}

// Counts segments in three seconds and compares them with density times three for every source and
// gate. The DC sample and the steady 0.5 input keep every grain non-zero, and 10 ms grains never
// overlap even at 60 per second (16.7 ms apart), so each grain is one segment. The cases also show
// that DRONE gives at least two onsets per second, that gate 7 acts as INPUT, that the MIDI gate
// needs a held note, and that the INPUT gate needs a level above zero.
TEST (GrainEngine, OnsetsPerSecondFollowDensityInEveryTriggerMode)
{
    juce::ScopedNoDenormals noDenormals;
    auto dc = makeSample (48000, [] (int) { return 1.0f; });

    struct Case
    {
        int source, gate;
        float level;
        bool midi;
        float density, spray;
        double expected;  // onsets per second
    };
    const Case cases[] = {
        { GrainEngine::sourceLive, GrainEngine::gateInput, 0.5f, false, 24.0f, 0.0f, 24.0 },
        { GrainEngine::sourceLive, GrainEngine::gateInput, 0.5f, false, 60.0f, 1.0f, 60.0 },
        { GrainEngine::sourceLive, GrainEngine::gateDrone, 0.0f, false, 10.0f, 0.0f, 10.0 },
        { GrainEngine::sourceSample, GrainEngine::gateInput, 0.02f, false, 33.0f, 0.5f, 33.0 },
        { GrainEngine::sourceSample, GrainEngine::gateMidi, 0.0f, true, 5.0f, 0.0f, 5.0 },
        { GrainEngine::sourceSample, GrainEngine::gateMidi, 0.0f, true, 45.0f, 1.0f, 45.0 },
        { GrainEngine::sourceSample, GrainEngine::gateDrone, 0.0f, false, 17.0f, 0.0f, 17.0 },
        { GrainEngine::sourceSample, GrainEngine::gateDrone, 0.0f, false, 0.5f, 0.0f, 2.0 },  // at least 2
        { GrainEngine::sourceSample, 7, 0.5f, false, 20.0f, 0.0f, 20.0 },                     // unknown gate = INPUT
        { GrainEngine::sourceSample, GrainEngine::gateMidi, 0.0f, false, 20.0f, 0.0f, 0.0 },  // no note held
        { GrainEngine::sourceSample, GrainEngine::gateInput, 0.0f, false, 20.0f, 0.0f, 0.0 }, // no level
        { GrainEngine::sourceLive, GrainEngine::gateInput, 0.0f, false, 20.0f, 0.0f, 0.0 },
    };

    for (const auto& c : cases)
    {
        GrainEngine g;
        g.prepare (48000.0);
        auto p = plainParams (c.source, c.gate);
        p.size = 10.0f;
        p.density = c.density;
        p.spray = c.spray;
        g.setParameters (p);
        g.setSample (dc.get());

        const auto input = [] (int) { return 0.5f; };
        // 300 ms discarded before counting.
        run (g, 14400, input, c.level, c.midi);  // let the capture and the gain settle
        const double seconds = 3.0;
        const auto r = run (g, (int) (seconds * 48000), input, c.level, c.midi);
        const auto onsets = (double) segments (r.left).size();

        // Spray jitters the onset times, so those cases allow 5 % more: density 60 with spray 1
        // expects 180 onsets within 10.
        const double tolerance = c.spray > 0.0f ? 0.05 * c.expected * seconds + 1.0 : 1.0;
        EXPECT_NEAR (onsets, c.expected * seconds, tolerance)
            << "source " << c.source << " gate " << c.gate << " density " << c.density << " spray " << c.spray;
    }
}

// Expected lengths are size in ms times rate / 1000 after the clamps: 110 ms at 48000 gives 5280,
// 3 ms rises to 10 ms (480), 1000 ms falls to 400 ms (19200), 10 ms at a 4000 Hz request runs at
// 8000 (80), and a NaN or negative rate gives 960 for 20 ms, which is 48000. Window 9 still gives
// a normal grain length.
TEST (GrainEngine, GrainLengthFollowsSizeAndRate)
{
    juce::ScopedNoDenormals noDenormals;
    auto dc = makeSample (96000, [] (int) { return 0.8f; });

    struct Case
    {
        double rate;
        float size;
        int window, source;
        int expected;  // samples
    };
    const Case cases[] = {
        { 48000.0, 110.0f, GrainEngine::windowHann, GrainEngine::sourceSample, 5280 },
        { 48000.0, 3.0f, GrainEngine::windowSoft, GrainEngine::sourceSample, 480 },     // at least 10 ms
        { 48000.0, 1000.0f, GrainEngine::windowTriangle, GrainEngine::sourceSample, 19200 }, // at most 400 ms
        { 44100.0, 50.0f, 9, GrainEngine::sourceSample, 2205 },                           // window clamped
        { 4000.0, 10.0f, GrainEngine::windowHann, GrainEngine::sourceSample, 80 },      // rate at least 8000
        { std::nan (""), 20.0f, GrainEngine::windowHann, GrainEngine::sourceSample, 960 },
        { -1.0, 20.0f, GrainEngine::windowSoft, GrainEngine::sourceSample, 960 },
        { 48000.0, 75.0f, GrainEngine::windowHann, GrainEngine::sourceLive, 3600 },
    };

    for (const auto& c : cases)
    {
        GrainEngine g;
        auto p = plainParams (c.source, GrainEngine::gateDrone);
        p.size = c.size;
        p.density = 2.0f;
        p.window = c.window;
        g.setParameters (p);
        g.prepare (c.rate);
        g.setSample (dc.get());

        // The engine's own rate is used, because c.rate can be NaN, negative or below the 8000
        // floor.
        const double rate = g.getSampleRate();
        const auto r = run (g, (int) (rate * 2.0), [] (int) { return 0.5f; });
        auto segs = segments (r.left);
        ASSERT_GE (segs.size(), 2u) << c.size;
        for (const auto& s : segs)
        {
            // The window is 0 at the grain's first sample, so the audible run is one shorter.
            EXPECT_EQ (s.end - s.begin, c.expected - 1) << "rate " << c.rate << " size " << c.size;
            // For each run not cut by the end of the render, the sample just before it is the
            // grain's silent first window sample.
            if (s.end < (int) r.left.size())
            {
                EXPECT_EQ (r.left[(size_t) s.begin - 1], 0.0f);
            }
        }
    }
}

// The sample is a 1000 Hz sine at 48000 frames per second. The 44100 and 96000 cases still expect
// 1000 Hz times the pitch ratio, so sample grains are read at the sample's rate, not the engine's.
// Reverse leaves the frequency unchanged. An enabled chord note 67 over root 60 adds seven
// semitones. Live grains follow pitch (the 500 Hz input at +12 gives 1000 Hz) but ignore the
// chord.
TEST (GrainEngine, GrainPitchFromSineSampleAndLiveInput)
{
    juce::ScopedNoDenormals noDenormals;
    // 2000 whole cycles: a grain wrapping around the end stays continuous.
    auto sine = makeSample (96000, [] (int i) { return (float) std::sin (2.0 * pi * 1000.0 * i / 48000.0); });

    struct Case
    {
        int source;
        double rate;
        float pitch, reverse;
        int chordNote;  // 0: no chord
        bool chordEnabled;
        double expected;
    };
    const Case cases[] = {
        { GrainEngine::sourceSample, 48000.0, 0.0f, 0.0f, 0, false, 1000.0 },
        { GrainEngine::sourceSample, 48000.0, 12.0f, 0.0f, 0, false, 2000.0 },
        { GrainEngine::sourceSample, 48000.0, -7.0f, 1.0f, 0, false, 1000.0 * std::pow (2.0, -7.0 / 12.0) },
        { GrainEngine::sourceSample, 44100.0, 0.0f, 0.0f, 0, false, 1000.0 },  // sample read at its own rate
        { GrainEngine::sourceSample, 96000.0, 5.0f, 0.0f, 0, false, 1000.0 * std::pow (2.0, 5.0 / 12.0) },
        { GrainEngine::sourceSample, 48000.0, 0.0f, 0.0f, 67, true, 1000.0 * std::pow (2.0, 7.0 / 12.0) },
        { GrainEngine::sourceSample, 48000.0, 0.0f, 0.0f, 67, false, 1000.0 },
        { GrainEngine::sourceLive, 48000.0, 12.0f, 0.0f, 0, false, 1000.0 },
        { GrainEngine::sourceLive, 44100.0, -12.0f, 1.0f, 67, true, 250.0 },  // the chord leaves live grains alone
    };

    for (const auto& c : cases)
    {
        GrainEngine g;
        g.prepare (c.rate);
        auto p = plainParams (c.source, GrainEngine::gateDrone);
        p.size = 200.0f;
        p.density = 2.0f;
        p.pitch = c.pitch;
        p.reverse = c.reverse;
        g.setParameters (p);
        g.setSample (sine.get());
        // Only notes[0] is used; the count passed is 1 when a chord note is given and 0 otherwise.
        std::int32_t notes[128] {};
        notes[0] = c.chordNote;
        g.setChord (notes, c.chordNote > 0 ? 1 : 0, 60, c.chordEnabled);

        const double rate = c.rate;
        const auto input = [rate] (int i) { return (float) (0.5 * std::sin (2.0 * pi * 500.0 * i / rate)); };
        // One second of input first, so live grains have captured history; the second run
        // continues the sine through offset.
        run (g, (int) rate, input);  // history for live grains
        const auto r = run (g, (int) (rate * 2.0), input, 0.0f, false, (int) rate);

        // minGap 16 keeps isolated zero samples inside a grain from splitting it.
        const auto segs = segments (r.left, 16);
        ASSERT_GE (segs.size(), 3u);
        for (const auto& s : segs)
        {
            // Full grains last 200 ms, that is 0.2 * rate samples; shorter runs are at the edges
            // of the render.
            if (s.end - s.begin < (int) (0.19 * rate))
                continue;  // cut by the end of the run
            // Only the middle half of each grain is measured, where the window is large, with 0.3
            // % tolerance.
            const int quarter = (s.end - s.begin) / 4;
            const double f = crossingFrequency (r.left, s.begin + quarter, s.end - quarter, rate);
            EXPECT_NEAR (f, c.expected, c.expected * 0.003) << "source " << c.source << " pitch " << c.pitch
                                                               << " rate " << c.rate;
        }
    }
}

// A grain over a short looped sample passes its ends hundreds of times; the same waveform stored
// long enough to be read end to end almost without wrapping must give the same output.
TEST (GrainEngine, ReadsAcrossTheSampleEndsMatchAnUnwrappedRead)
{
    juce::ScopedNoDenormals noDenormals;
    // The wave has 4 and 7 whole cycles per 64 frames, so the 64-frame loop repeats seamlessly and
    // equals the long unrolled sample frame for frame.
    constexpr int period = 64;
    const auto wave = [] (int i)
    {
        const double x = 2.0 * pi * (i % period) / period;
        return (float) (0.5 * std::sin (4.0 * x) + 0.3 * std::cos (7.0 * x));
    };
    auto loop = makeSample (period, wave);
    auto unrolled = makeSample (period * 1500, wave);  // 96000 frames: a 400 ms grain at +24 fits

    struct Case
    {
        float pitch, reverse;
        int window;
    };
    const Case cases[] = { { 0.0f, 0.0f, 0 }, { 7.3f, 0.0f, 1 }, { -5.0f, 1.0f, 2 }, { 24.0f, 0.0f, 0 }, { 12.5f, 1.0f, 1 } };

    for (const auto& c : cases)
    {
        // out[0] is rendered from the loop and out[1] from the unrolled sample, with identical
        // parameters and the default seed, so both engines schedule the same grains.
        Rendered out[2];
        for (int k = 0; k < 2; ++k)
        {
            GrainEngine g;
            g.prepare (48000.0);
            auto p = plainParams (GrainEngine::sourceSample, GrainEngine::gateDrone);
            p.position = 0.0f;  // every grain starts at frame 0 of either sample
            p.size = 400.0f;
            p.density = 9.0f;   // overlapping grains
            p.pitch = c.pitch;
            p.reverse = c.reverse;
            p.window = c.window;
            g.setParameters (p);
            g.setSample (k == 0 ? loop.get() : unrolled.get());
            out[k] = run (g, 48000);
        }
        // peak confirms the grains are audible; worst is the largest left or right difference
        // between the two renders.
        double peak = 0.0, worst = 0.0;
        for (size_t i = 0; i < out[0].left.size(); ++i)
        {
            peak = std::max (peak, (double) std::abs (out[1].left[i]));
            worst = std::max ({ worst, (double) std::abs (out[0].left[i] - out[1].left[i]),
                                (double) std::abs (out[0].right[i] - out[1].right[i]) });
        }
        EXPECT_GT (peak, 0.1) << "pitch " << c.pitch;
        // Reversed reads wrap below 0 in both samples, where the wrapped position rounds at the
        // magnitude of each sample's length.
        EXPECT_LT (worst, 1.0e-5) << "pitch " << c.pitch << " reverse " << c.reverse;
    }
}

TEST (GrainEngine, ReverseShareFollowsProbability)
{
    juce::ScopedNoDenormals noDenormals;
    // A rising ramp: a forward grain reads rising values, a reversed one falling values.
    const int frames = 192000;
    // The ramp rises 0.6 over 192000 frames, so within a 20 ms grain a forward read rises and a
    // reversed read falls.
    auto ramp = makeSample (frames, [frames] (int i) { return 0.2f + 0.6f * (float) i / (float) frames; });

    for (float reverse : { 0.0f, 0.25f, 0.6f, 1.0f })
    {
        GrainEngine g;
        g.prepare (48000.0);
        auto p = plainParams (GrainEngine::sourceSample, GrainEngine::gateDrone);
        p.size = 20.0f;
        p.density = 40.0f;
        p.position = 0.5f;
        p.reverse = reverse;
        g.setParameters (p);
        g.setSample (ramp.get());

        // 200 ms of warm-up before the ten seconds that are counted.
        run (g, 9600);
        const auto r = run (g, 48000 * 10);
        int forward = 0, backward = 0;
        for (const auto& s : segments (r.left))
        {
            // 20 ms at 48000 is 960 samples; runs of any other length are grains cut at the edges
            // of the render and are skipped.
            const int length = s.end - s.begin + 1;  // plus the silent first sample
            if (length != 960)
                continue;
            const int start = s.begin - 1;
            // The values at one and three quarters of the grain sit at mirrored points of the
            // window, so which is larger gives the read direction.
            const float early = r.left[(size_t) (start + length / 4)];
            const float late = r.left[(size_t) (start + 3 * length / 4)];
            (late > early ? forward : backward) += 1;
        }
        // About 400 grains are expected at 40 per second; the reversed share must be within 0.07
        // of the probability.
        ASSERT_GT (forward + backward, 350);
        EXPECT_NEAR ((double) backward / (forward + backward), reverse, 0.07) << reverse;
    }
}

// The expected read point models a three-second capture (144000 samples) and a grain reach of 480
// + 8 samples. back = (144000 - 488) * (1 - position), with position held just below 1. Forward
// grains start a further reach earlier than reversed ones. For position 0.5 and a forward grain,
// start = t0 - 3 - 71756 - 488, and the grain's middle lies 240 samples later.
TEST (GrainEngine, LiveGrainsReadWhereThePositionPoints)
{
    juce::ScopedNoDenormals noDenormals;
    // The input is a sawtooth of 200 ms, so the value a grain plays tells the moment it was
    // captured, to a fraction of a sample.
    const double period = 9600.0;
    const auto ramp = [period] (double t) { return 0.1 + 0.8 * std::fmod (t, period) / period; };
    const auto input = [&ramp] (int i) { return (float) ramp (i); };

    for (const float position : { 1.0f, 0.5f, 0.0f })
        for (const float reverse : { 0.0f, 1.0f })
        {
            GrainEngine g;
            auto p = plainParams (GrainEngine::sourceLive, GrainEngine::gateDrone);
            p.size = 10.0f;
            p.density = 4.0f;
            p.position = position;
            p.reverse = reverse;
            g.setParameters (p);
            g.prepare (48000.0);

            // Four seconds of input, more than the three-second capture.
            const int preroll = 192000;  // more than the capture, so three seconds are available
            run (g, preroll, input);
            const auto r = run (g, 48000, input, 0.0f, false, preroll);

            int checked = 0;
            for (const auto& s : segments (r.left))
            {
                if (s.end >= (int) r.left.size() || s.begin < 1)
                    continue;
                const double t0 = preroll + s.begin - 1;  // the sample on which the grain started
                const double length = 480.0, reach = length + 8.0, available = 144000.0;
                // Position 1 is capped at 0.999999, giving back of about 0.14 samples, so the
                // newest grains stay just behind the write point.
                const double f = std::min ((double) position, 0.999999);
                const double back = (available - reach) * (1.0 - f);
                const double start = t0 + 1.0 - 4.0 - back - (reverse > 0.5f ? 0.0 : reach);
                const double middle = start + (reverse > 0.5f ? -0.5 : 0.5) * length;
                if (std::floor ((middle - 250.0) / period) != std::floor ((middle + 250.0) / period))
                    continue;  // this grain crosses a sawtooth jump

                // Sample 240 of the grain is its middle, where the window peaks. heard inverts the
                // output curve 1.4 tanh (1.7 sqrt 0.5 v / 1.4), the same curve expectedPeak uses
                // in the position override test.
                const float peak = r.left[(size_t) (s.begin - 1 + 240)];
                const double heard = std::atanh (peak / 1.4) * 1.4 / (1.7 * std::sqrt (0.5));
                // The tolerance is the sawtooth's rise over two samples, 0.8 / 9600 per sample.
                EXPECT_NEAR (heard, ramp (middle), 0.8 * 2.0 / period)
                    << "position " << position << " reverse " << reverse;
                ++checked;
            }
            EXPECT_GE (checked, 3);
        }
}

// With the same seed and parameters two engines render identical output for both sources, and
// another seed changes it, even with spray, spread, reverse and scan active.
TEST (GrainEngine, SameSeedRepeatsAndAnotherSeedDiffers)
{
    juce::ScopedNoDenormals noDenormals;
    auto noiseSample = makeSample (30000, [] (int i) { return (float) std::sin (0.013 * i * (1 + i % 7)); });

    Params p;
    p.enabled = true;
    p.mix = 0.8f;
    p.spray = 0.9f;
    p.spread = 1.0f;
    p.reverse = 0.5f;
    p.scan = -0.4f;
    p.density = 70.0f;
    p.size = 60.0f;
    p.pitch = 3.0f;

    const auto input = [] (int i) { return (float) (0.4 * std::sin (0.031 * i) + 0.2 * std::sin (0.173 * i)); };
    // With reuse given, the lambda skips prepare and keeps that engine's state, so the reset call
    // below is the only thing that restarts it.
    const auto render = [&] (int source, int seed, GrainEngine* reuse = nullptr) {
        GrainEngine local;
        GrainEngine& g = reuse != nullptr ? *reuse : local;
        auto q = p;
        q.source = source;
        q.seed = seed;
        g.setParameters (q);
        if (reuse == nullptr)
            g.prepare (48000.0);
        g.setSample (noiseSample.get());
        return run (g, 24000, input, 0.3f);
    };

    for (int source : { 0, 1 })
    {
        const auto a = render (source, 1234);
        const auto b = render (source, 1234);
        const auto c = render (source, 99);
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);
        EXPECT_NE (a.left, c.left);

        // reset reseeds and clears the history: the same block again.
        GrainEngine g;
        auto q = p;
        q.source = source;
        q.seed = 1234;
        g.setParameters (q);
        g.prepare (48000.0);
        // first matches a, so setting parameters before or after prepare gives the same block.
        const auto first = render (source, 1234, &g);
        g.reset();
        const auto second = render (source, 1234, &g);
        EXPECT_EQ (first.left, a.left);
        EXPECT_EQ (first.left, second.left);

    }
    // Every engine built by render has been destroyed, and none kept a reference to the sample.
    EXPECT_EQ (noiseSample->useCount.load(), 0);
}

// With freeze on, the capture latches once more than one grain length has been recorded, and the
// INPUT gate keeps triggering after the level drops to 0.
TEST (GrainEngine, FreezeHoldsTheCaptureUntilReleased)
{
    juce::ScopedNoDenormals noDenormals;
    GrainEngine g;
    g.prepare (48000.0);
    auto p = plainParams (GrainEngine::sourceLive, GrainEngine::gateInput);
    p.size = 200.0f;
    p.density = 2.0f;
    p.freeze = true;
    g.setParameters (p);

    const auto tone = [] (double hz) {
        return [hz] (int i) { return (float) (0.5 * std::sin (2.0 * pi * hz * i / 48000.0)); };
    };

    // The latch engages once more than one grain length (200 + 20 ms) is captured.
    run (g, 48000, tone (440.0), 0.5f);
    const auto held = g.readDisplay();
    int columnsWithSignal = 0;
    for (int j = 0; j < GrainEngine::displayColumns; ++j)
        columnsWithSignal += held.liveMax[j] > 0.4f ? 1 : 0;
    // The number of display columns holding the 440 Hz tone must match the expected count of the
    // latched capture within two columns.
    EXPECT_NEAR (columnsWithSignal, 10560 / 281, 2);

    // A new tone and then silence: the grains keep playing the frozen 440 Hz (the held trigger
    // stands) and the display does not move.
    for (const double hz : { 3000.0, 0.0 })
    {
        const auto r = run (g, 96000, hz > 0.0 ? tone (hz) : std::function<float (int)> {}, 0.0f);
        const auto segs = segments (r.left, 16);
        ASSERT_GE (segs.size(), 3u);
        // segs[1] is the second grain, which lies wholly inside the run.
        const auto& s = segs[1];
        const int quarter = (s.end - s.begin) / 4;
        EXPECT_NEAR (crossingFrequency (r.left, s.begin + quarter, s.end - quarter, 48000.0), 440.0, 2.0);

        const auto now = g.readDisplay();
        for (int j = 0; j < GrainEngine::displayColumns; ++j)
        {
            // Exact equality: while frozen, neither the new tone nor silence changes the displayed
            // capture.
            ASSERT_EQ (now.liveMin[j], held.liveMin[j]);
            ASSERT_EQ (now.liveMax[j], held.liveMax[j]);
        }
    }

    // Freeze off: the capture follows the input again.
    p.freeze = false;
    g.setParameters (p);
    const auto r = run (g, 96000, tone (3000.0), 0.5f);
    const auto segs = segments (r.left, 16);
    ASSERT_GE (segs.size(), 3u);
    // The last run is used unless it touches the end of the render, in which case the one before
    // it is measured.
    const auto& s = segs.back().end < (int) r.left.size() ? segs.back() : segs[segs.size() - 2];
    const int quarter = (s.end - s.begin) / 4;
    EXPECT_NEAR (crossingFrequency (r.left, s.begin + quarter, s.end - quarter, 48000.0), 3000.0, 10.0);
}

// useCount equals the number of active voices, so each playing voice holds one reference to its
// sample, and every way of stopping voices gives those references back.
TEST (GrainEngine, SampleReferencesAreGivenBack)
{
    juce::ScopedNoDenormals noDenormals;
    auto a = makeSample (48000, [] (int) { return 0.5f; });
    auto b = makeSample (48000, [] (int) { return -0.5f; });

    auto p = plainParams (GrainEngine::sourceSample, GrainEngine::gateDrone);
    p.size = 200.0f;
    p.density = 60.0f;

    {
        GrainEngine g;
        g.prepare (48000.0);
        g.setParameters (p);
        g.setSample (a.get());
        run (g, 4800);
        g.publishDisplay();
        const int playing = g.readDisplay().activeVoices;
        EXPECT_GT (playing, 1);
        EXPECT_EQ (a->useCount.load(), playing);

        // Swap while voices play: old grains finish on a, new ones take b, a is let go.
        g.setSample (b.get());
        // 96 samples after the swap, grains begun on a still hold it while new grains hold b.
        run (g, 96);
        EXPECT_GT (a->useCount.load(), 0);
        EXPECT_GT (b->useCount.load(), 0);
        // 9700 samples is longer than the 200 ms (9600-sample) grain, so every grain on a has
        // finished.
        run (g, 9700);
        EXPECT_EQ (a->useCount.load(), 0);
        g.publishDisplay();
        EXPECT_EQ (b->useCount.load(), g.readDisplay().activeVoices);

        // No sample any more: the last grains end and nothing new starts.
        g.setSample (nullptr);
        run (g, 9700);
        EXPECT_EQ (b->useCount.load(), 0);

        // reset gives back everything at once.
        g.setSample (a.get());
        run (g, 2000);
        EXPECT_GT (a->useCount.load(), 0);
        g.reset();
        EXPECT_EQ (a->useCount.load(), 0);

        // Disabling fades the wet part over 40 ms, then releases the voices.
        g.setSample (a.get());
        run (g, 2000);
        EXPECT_GT (a->useCount.load(), 0);
        p.enabled = false;
        g.setParameters (p);
        g.setSample (nullptr);  // the store may drop a once no voice holds it
        // 40 ms at 48000 is 1920 samples: after 1919 samples a voice still holds a, and once the
        // fade has ended the references are gone and the output is the dry input 0.1 alone.
        run (g, 1919, [] (int) { return 0.1f; });
        EXPECT_GT (a->useCount.load(), 0);
        const auto tail = run (g, 10, [] (int) { return 0.1f; });
        EXPECT_EQ (a->useCount.load(), 0);
        EXPECT_EQ (tail.left.back(), 0.1f);

        // Re-enabled, fresh grains: the destructor must release them.
        p.enabled = true;
        g.setParameters (p);
        g.setSample (b.get());
        run (g, 3000);
        EXPECT_GT (b->useCount.load(), 0);
    }
    EXPECT_EQ (a->useCount.load(), 0);
    EXPECT_EQ (b->useCount.load(), 0);
}

TEST (GrainEngine, PositionOverrideMovesTheGrainStart)
{
    juce::ScopedNoDenormals noDenormals;
    const int frames = 96000;
    auto ramp = makeSample (frames, [frames] (int i) { return 0.1f + 0.8f * (float) i / (float) frames; });

    GrainEngine g;
    g.prepare (48000.0);
    auto p = plainParams (GrainEngine::sourceSample, GrainEngine::gateDrone);
    p.size = 20.0f;
    p.density = 10.0f;
    p.position = 0.7f;
    // With mix 0.5 the dry input is zero here, so the peak of each grain comes from the ramp value
    // under the window's peak.
    p.mix = 0.5f;  // the ramp value v shows as tanh (1.7 x 0.707 v / 1.4) x 0.7 at the window's peak
    g.setParameters (p);
    g.setSample (ramp.get());

    const auto peakValue = [] (const std::vector<float>& x) {
        float best = 0.0f;
        for (const auto& s : segments (x))
            for (int i = s.begin; i < s.end; ++i)
                best = std::max (best, x[(size_t) i]);
        return best;
    };
    const auto expectedPeak = [] (double position) {
        return std::tanh (1.7 * 0.70710678 * (0.1 + 0.8 * position) / 1.4) * 1.4 * 0.5;
    };

    run (g, 9600);
    auto r = run (g, 24000);
    EXPECT_NEAR (peakValue (r.left), expectedPeak (0.7), 0.01);

    // One process call before publishDisplay so the snapshot shows the scan position from plain
    // parameters.
    g.process (0.0f, 0.0f, 0.0f, false);
    g.publishDisplay();
    EXPECT_NEAR (g.readDisplay().scanPosition, 0.7f, 1.0e-6f);

    // The processor raises the flag per sample while a gesture take plays back.
    r.left.clear();
    // The override is set again before every sample, as the processor does during playback.
    for (int i = 0; i < 24000; ++i)
    {
        g.setPositionOverride (0.25f, true);
        const float out = g.process (0.0f, 0.0f, 0.0f, false).left;
        // The first 1000 samples are skipped so the 960-sample grain begun before the override has
        // finished.
        if (i >= 1000)  // past the grain begun before the override
            r.left.push_back (out);
    }
    EXPECT_NEAR (peakValue (r.left), expectedPeak (0.25), 0.01);
    EXPECT_EQ (g.readDisplay().scanPosition, 0.25f);

    // Once the flag is down, the next process call restores the parameter position.
    g.setPositionOverride (0.25f, false);
    g.process (0.0f, 0.0f, 0.0f, false);
    EXPECT_NEAR (g.readDisplay().scanPosition, 0.7f, 1.0e-6f);
}

TEST (GrainEngine, TimingOfGateAndDensityChanges)
{
    juce::ScopedNoDenormals noDenormals;
    auto dc = makeSample (48000, [] (int) { return 1.0f; });
    auto p = plainParams (GrainEngine::sourceSample, GrainEngine::gateMidi);
    p.size = 10.0f;
    p.density = 2.0f;

    // A rising gate starts a grain on that very sample (heard from the next, the window being 0).
    {
        GrainEngine g;
        g.prepare (48000.0);
        g.setParameters (p);
        g.setSample (dc.get());
        auto r = run (g, 1000, {}, 0.0f, false);
        const auto held = run (g, 30000, {}, 0.0f, true);
        r.left.insert (r.left.end(), held.left.begin(), held.left.end());
        const auto segs = segments (r.left);
        ASSERT_EQ (segs.size(), 2u);
        EXPECT_EQ (segs[0].begin, 1001);
        EXPECT_EQ (segs[1].begin, 1001 + 24000);
    }

    // Doubling the density half-way through a wait halves the rest of it.
    {
        GrainEngine g;
        g.prepare (48000.0);
        g.setParameters (p);
        g.setSample (dc.get());
        auto r = run (g, 12000, {}, 0.0f, true);
        p.density = 4.0f;
        g.setParameters (p);
        const auto rest = run (g, 20000, {}, 0.0f, true);
        r.left.insert (r.left.end(), rest.left.begin(), rest.left.end());
        const auto segs = segments (r.left);
        ASSERT_GE (segs.size(), 3u);
        EXPECT_EQ (segs[0].begin, 1);
        EXPECT_NEAR (segs[1].begin, 1 + 12000 + 6000, 1);
        EXPECT_NEAR (segs[2].begin - segs[1].begin, 12000, 1);
    }

    // No voice is stolen: a dense cloud of long grains tops out at 64.
    {
        GrainEngine g;
        g.prepare (48000.0);
        auto q = plainParams (GrainEngine::sourceSample, GrainEngine::gateDrone);
        q.size = 400.0f;
        q.density = 1000.0f;
        g.setParameters (q);
        g.setSample (dc.get());
        run (g, 9000);
        g.publishDisplay();
        const auto d = g.readDisplay();
        EXPECT_EQ (d.activeVoices, GrainEngine::numVoices);
        EXPECT_EQ (dc->useCount.load(), GrainEngine::numVoices);
        for (int k = 0; k < GrainEngine::numVoices; ++k)
            EXPECT_GT (d.voiceLevel[k], 0.0f);
    }
    // The engine in the block above is destroyed, so all of its references are back.
    EXPECT_EQ (dc->useCount.load(), 0);
}

TEST (GrainEngine, DisplayShowsCaptureAndVoices)
{
    juce::ScopedNoDenormals noDenormals;
    GrainEngine g;
    g.prepare (48000.0);
    auto p = plainParams (GrainEngine::sourceLive, GrainEngine::gateDrone);
    p.spray = 1.0f;
    p.reverse = 0.5f;
    p.scan = 0.7f;
    p.pitch = 5.0f;
    g.setParameters (p);

    // 3.5 s of a tone whose level rises: the oldest columns are quieter than the newest.
    for (int block = 0; block < 168000 / 480; ++block)
    {
        // The block index times 480 is the offset, so the tone continues across blocks.
        run (g, 480, [] (int i) { return (float) (i / 168000.0 * std::sin (0.07 * i)); }, 0.0f, false, block * 480);
        g.publishDisplay();
        const auto d = g.readDisplay();
        // On every block, each voice's position and progress and the scan position stay in [0, 1].
        for (int k = 0; k < GrainEngine::numVoices; ++k)
        {
            ASSERT_GE (d.voicePosition[k], 0.0f);
            ASSERT_LE (d.voicePosition[k], 1.0f);
            ASSERT_GE (d.voiceProgress[k], 0.0f);
            ASSERT_LE (d.voiceProgress[k], 1.0f);
        }
        ASSERT_GE (d.scanPosition, 0.0f);
        ASSERT_LE (d.scanPosition, 1.0f);
    }
    const auto d = g.readDisplay();
    EXPECT_GT (d.activeVoices, 0);
    for (int j = 0; j < GrainEngine::displayColumns; ++j)
    {
        ASSERT_LE (d.liveMin[j], 0.0f);
        ASSERT_GE (d.liveMax[j], 0.0f);
    }
    EXPECT_NEAR (d.liveMax[GrainEngine::displayColumns - 1], 1.0f, 0.02f);
    EXPECT_NEAR (d.liveMin[GrainEngine::displayColumns - 1], -1.0f, 0.02f);
    // The oldest column holds input from about 0.5 s in, where the amplitude is 0.5 / 3.5.
    EXPECT_NEAR (d.liveMax[0], 0.5 / 3.5 * 1.0, 0.03);  // the first column is about 3 s old

    // reset clears the capture columns and the voice levels, and readDisplay shows this without a
    // publishDisplay call.
    g.reset();
    const auto cleared = g.readDisplay();
    EXPECT_EQ (cleared.activeVoices, 0);
    for (int j = 0; j < GrainEngine::displayColumns; ++j)
    {
        ASSERT_EQ (cleared.liveMin[j], 0.0f);
        ASSERT_EQ (cleared.liveMax[j], 0.0f);
    }
    for (int k = 0; k < GrainEngine::numVoices; ++k)
        ASSERT_EQ (cleared.voiceLevel[k], 0.0f);
}

// Random parameters, including out-of-range and non-finite values, random chords, sample swaps and
// overrides over 300 blocks, must keep the output finite wherever input and level are finite, and
// keep the display values in range.
TEST (GrainEngine, RandomSettingsStayFinite)
{
    juce::ScopedNoDenormals noDenormals;
    juce::Random random (4711);
    std::vector<std::unique_ptr<prism::DecodedSample>> samples;
    samples.push_back (makeSample (48000, [] (int i) { return (float) std::sin (0.01 * i); }));
    samples.push_back (makeSample (40, [] (int i) { return (float) (i % 3) - 1.0f; }));
    samples.push_back (makeSample (3000, [] (int i) { return i % 2 == 0 ? 1.0f : -1.0f; }));
    // The third sample has an empty right channel and its own rate of 22050.
    samples.back()->channels[1].clear();  // a malformed sample without a right channel
    samples.back()->sampleRate = 22050.0;

    // Returns NaN, infinity, a value far above hi or far below lo, each with probability 1 in 40,
    // and otherwise a uniform value in [lo, hi].
    const auto pick = [&random] (float lo, float hi) {
        const int r = random.nextInt (40);
        if (r == 0) return std::numeric_limits<float>::quiet_NaN();
        if (r == 1) return std::numeric_limits<float>::infinity();
        if (r == 2) return hi * 100.0f;
        if (r == 3) return lo * 100.0f - 1.0f;
        return lo + (hi - lo) * random.nextFloat();
    };

    {
        GrainEngine g;
        GrainEngine::Parameters p;
        g.setParameters (p);
        g.prepare (44100.0);
        for (int block = 0; block < 300; ++block)
        {
            p.enabled = random.nextInt (6) != 0;
            p.freeze = random.nextInt (4) == 0;
            // The ranges reach one below and above the named constants, so out-of-range source,
            // gate and window values are included.
            p.source = random.nextInt (4) - 1;
            p.gate = random.nextInt (5) - 1;
            p.window = random.nextInt (6) - 1;
            p.seed = random.nextInt();
            p.mix = pick (0.0f, 1.0f);
            p.size = pick (10.0f, 400.0f);
            p.density = pick (2.0f, 90.0f);
            p.position = pick (0.0f, 1.0f);
            p.spray = pick (0.0f, 1.0f);
            p.pitch = pick (-24.0f, 24.0f);
            p.spread = pick (0.0f, 1.0f);
            p.reverse = pick (0.0f, 1.0f);
            p.scan = pick (-1.0f, 1.0f);
            g.setParameters (p);

            std::int32_t notes[128];
            for (auto& n : notes)
                n = random.nextInt (128);
            // The count ranges from -20 to 179, so it can be negative or larger than the 128-entry
            // array.
            g.setChord (notes, random.nextInt (200) - 20, random.nextInt (128), random.nextBool());

            const int which = random.nextInt ((int) samples.size() + 1);
            g.setSample (which < (int) samples.size() ? samples[(size_t) which].get() : nullptr);
            if (random.nextInt (50) == 0)
                g.reset();

            const bool overrideOn = random.nextBool();
            const float overrideValue = pick (0.0f, 1.0f);
            Rendered r;
            for (int i = 0; i < 256; ++i)
            {
                g.setPositionOverride (overrideValue, overrideOn);
                // About one sample in 100 is scaled to a million, and about one in 500 is NaN.
                float x = (random.nextFloat() * 2.0f - 1.0f) * (random.nextInt (100) == 0 ? 1.0e6f : 1.0f);
                if (random.nextInt (500) == 0)
                    x = std::numeric_limits<float>::quiet_NaN();
                const float level = pick (0.0f, 1.0f);
                const auto out = g.process (x, -x, level, random.nextBool());
                // A non-finite input sample only shows in the dry share.
                if (std::isfinite (x) && std::isfinite (level))
                {
                    r.left.push_back (out.left);
                    r.right.push_back (out.right);
                }
            }
            ASSERT_TRUE (allFinite (r)) << "block " << block;

            g.publishDisplay();
            const auto d = g.readDisplay();
            ASSERT_GE (d.activeVoices, 0);
            ASSERT_LE (d.activeVoices, GrainEngine::numVoices);
            ASSERT_TRUE (d.scanPosition >= 0.0f && d.scanPosition <= 1.0f) << d.scanPosition;
            for (int k = 0; k < GrainEngine::numVoices; ++k)
            {
                ASSERT_TRUE (d.voicePosition[k] >= 0.0f && d.voicePosition[k] <= 1.0f);
                ASSERT_TRUE (d.voiceProgress[k] >= 0.0f && d.voiceProgress[k] <= 1.0f);
                ASSERT_TRUE (std::isfinite (d.voiceLevel[k]));
            }
            for (int j = 0; j < GrainEngine::displayColumns; ++j)
                ASSERT_TRUE (d.liveMin[j] <= 0.0f && d.liveMax[j] >= 0.0f);
        }
    }
    // After the engine is destroyed, none of the three samples is still referenced.
    for (const auto& s : samples)
        EXPECT_EQ (s->useCount.load(), 0);
}
