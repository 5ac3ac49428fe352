/*
 * Checks wavetable import end to end. Each test writes a float WAV into a fresh temporary folder,
 * or builds an in-memory reader, then calls korvelWave::importFrames and checks both the frames it
 * returns and the status message it fills. Frame contents are measured through harmonic, which
 * reads the first-harmonic amplitude and phase of one N-point cycle. The expected values assume
 * the import scales the whole file's peak to 0.88 and removes each cycle's own mean.
 * detectCycleLength is tested on its own for steady tones, for noise and for bad sample rates,
 * where it answers 2048, and every refusal is checked by its exact message text.
 */
#include <gtest/gtest.h>
#include "samples/WavetableImport.h"
#include "kit/AudioFiles.h"
#include "dsp/support/Numeric.h"

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
// Points per imported cycle; the single-cycle trace below (48000 samples at 46.875 a point) puts
// it at 1024.
constexpr int N = korvelWave::cycleSize;

// Compared exactly against what importFrames writes; 16 and 4,194,304 are the bounds the refusal
// tests probe from either side.
const juce::String unreadable = "Use a readable audio file with 16 to 4,194,304 samples.";
const juce::String decodeFailed = "Could not decode this audio file.";
const juce::String silent = "This sample is silent after stereo-to-mono conversion.";

using Channels = std::vector<std::vector<float>>;

/** Writes 32-bit float WAV files into a temporary folder that is removed afterwards. */
class WavetableImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A Uuid-named child keeps concurrent or leftover runs from sharing files, and the ASSERT
        // stops the test if the folder cannot be made.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("korvel-import-test-" + juce::Uuid().toString(), "", false);
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Every channel must hold at least channels[0].size() samples, because that one length is
    // copied from each. The file is written as 32-bit float at rate, and a failed write is
    // reported but the file is still returned.
    juce::File writeWav (const Channels& channels, double rate, const juce::String& name = "take.wav")
    {
        auto file = folder.getChildFile (name);
        const int length = (int) channels[0].size();
        juce::AudioBuffer<float> buffer ((int) channels.size(), length);
        for (size_t c = 0; c < channels.size(); ++c)
            buffer.copyFrom ((int) c, 0, channels[c].data(), length);
        EXPECT_TRUE (testkit::writeWavFile (file, buffer, rate));
        return file;
    }

    juce::File folder;
};

// A sine whose period is in samples and may be fractional, starting at phase radians; for example,
// period 100 gives sin(2π i / 100).
std::vector<float> tone (int length, double period, float gain, double phase = 0.0)
{
    std::vector<float> s ((size_t) length);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] = gain * (float) std::sin (numeric::twoPi * i / period + phase);
    return s;
}

// One DFT bin over the first N points, scaled by 2/N, so a sine of amplitude A completing h cycles
// in the frame gives magnitude A; arg gives its phase, so level and alignment are read without
// caring where the peak lands.
std::complex<double> harmonic (const float* x, int h)
{
    std::complex<double> sum;
    for (int m = 0; m < N; ++m)
        sum += (double) x[m] * std::polar (1.0, -numeric::twoPi * h * m / N);
    return sum * (2.0 / N);
}

/** An in-memory reader for shapes no file can have (no channels, odd rates, failing reads). */
struct MemoryReader : juce::AudioFormatReader
{
    // length is set apart from data, so a reader can claim more samples than it holds; the channel
    // count comes from data, so an empty list gives a zero-channel reader.
    MemoryReader (Channels dataToUse, double rate, juce::int64 length, bool failReads = false)
        : juce::AudioFormatReader (nullptr, "memory"), data (std::move (dataToUse)), fail (failReads)
    {
        numChannels = (unsigned int) data.size();
        lengthInSamples = length;
        sampleRate = rate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // Since usesFloatingPointData is set, the int destination buffers are written as floats.
    // Channels past the stored ones are zero-filled, null destinations are skipped, and fail makes
    // every read report failure.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        if (fail)
            return false;
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < count; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] =
                        c < (int) data.size() ? data[(size_t) c][(size_t) (start + i)] : 0.0f;
        return true;
    }

    Channels data;
    bool fail;
};
} // namespace

TEST_F (WavetableImportTest, AutoCyclesFindsThePeriodAndSpreadsFramesOverTheFile)
{
    // 2 s at 48 kHz of a 368.3-sample period (130.33 Hz) whose level rises from 0.1 to 1 across
    // the file. The fraction makes successive cycles drift, which the alignment must take out.
    const int length = 96000;
    // Full-scale sine, then a linear envelope from 0.1 at the start to just under 1.0 at the end.
    auto s = tone (length, 368.3, 1.0f);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] *= 0.1f + 0.9f * (float) i / (float) length;
    // Identical left and right, so the mono mix equals s.
    const auto file = writeWav ({ s, s }, 48000.0);

    juce::String message;
    // autoCycles lets the detector choose the cycle length; 368.3 comes back as 368 whole samples.
    const auto frames = korvelWave::importFrames (file, korvelWave::autoCycles, message);
    EXPECT_EQ (message, "64 frames / 368 samples per source cycle");
    ASSERT_EQ (frames.size(), 64u);

    // Cycles are taken at (259 f / 63) x 368: the frame level follows the envelope there, and
    // the whole file's peak sets the scale (0.88 at the loudest point).
    const int available = length / 368;
    for (int f : { 0, 1, 20, 40, 63 })
    {
        // 96000 / 368 leaves 260 whole cycles, so index runs from 0 to 259. Frame 63 takes index
        // 259, centred at 95496, and expects 0.88 × (0.1 + 0.9 × 0.9948) ≈ 0.876; frame 0 expects
        // about 0.0895.
        const int index = (available - 1) * f / 63;
        const double centre = (index + 0.5) * 368.0;
        const double expected = 0.88 * (0.1 + 0.9 * centre / length);
        EXPECT_NEAR (std::abs (harmonic (frames[(size_t) f]->cycle, 1)), expected, 0.01) << "frame " << f;
    }

    // Every frame is aligned to its neighbour, so the phase never jumps by more than half the
    // 4-point rotation step (the drift itself is about 3.4 points between neighbours).
    for (size_t f = 1; f < frames.size(); ++f)
    {
        const double a = std::arg (harmonic (frames[f - 1]->cycle, 1));
        const double b = std::arg (harmonic (frames[f]->cycle, 1));
        // remainder folds the difference into −π .. π, so a wrap across ±π is not counted as a
        // jump; the limit is 2.2 of the N points, in radians.
        EXPECT_LT (std::abs (std::remainder (a - b, numeric::twoPi)), numeric::twoPi * 2.2 / N) << "frame " << f;
    }
}

TEST (WavetablePeriod, DetectsSteadyPeriods)
{
    struct Case { double rate; double period; int expected; };
    // 48000 / 130.43 ≈ 368.01 must round to 368; 80 samples at 48 kHz is the shortest period here
    // and 1000 at 96 kHz the longest.
    for (const auto& c : { Case { 48000.0, 48000.0 / 130.43, 368 }, Case { 44100.0, 441.0, 441 },
                           Case { 96000.0, 1000.0, 1000 }, Case { 48000.0, 80.0, 80 } })
    {
        // A bright tone (three harmonics) to show the correlation locks on the full period.
        const int length = (int) (c.rate * 1.5);
        std::vector<float> s ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            const double x = numeric::twoPi * i / c.period;
            s[(size_t) i] = (float) (0.5 * std::sin (x) + 0.3 * std::sin (2 * x + 0.4) + 0.2 * std::sin (3 * x + 1.1));
        }
        EXPECT_EQ (korvelWave::detectCycleLength (s.data(), length, c.rate), c.expected) << c.rate << " " << c.period;
    }

    std::vector<float> noise (20000);
    juce::Random random (7);
    for (auto& v : noise)
        v = random.nextFloat() * 2.0f - 1.0f;
    // Uniform noise in −1 .. 1 from a fixed seed; with no period found the detector answers 2048.
    EXPECT_EQ (korvelWave::detectCycleLength (noise.data(), 20000, 48000.0), 2048) << "no period: fallback";
}

TEST (WavetablePeriod, OddSampleRatesFallBack)
{
    const auto s = tone (48000, 368.0, 0.8f);
    // Zero, negative, NaN, infinite, huge and 1 Hz rates all give 2048, even though the 368-sample
    // period is plain in the data.
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(), 1.0e300, 1.0 })
        EXPECT_EQ (korvelWave::detectCycleLength (s.data(), 48000, rate), 2048) << rate;

    juce::String message;
    // A NaN-rate reader asked for cycle length 0: the 2048 fallback cuts 48000 samples into 23
    // whole cycles (48000 / 2048 ≈ 23.4).
    MemoryReader reader ({ s }, std::numeric_limits<double>::quiet_NaN(), 48000);
    EXPECT_EQ (korvelWave::importFrames (&reader, 0, message).size(), 23u);
    EXPECT_EQ (message, "23 frames / 2048 samples per source cycle");
}

TEST_F (WavetableImportTest, FixedLengthsCutWholeCycles)
{
    // A ramp: with 1024-sample cycles each point is one source sample (no averaging).
    std::vector<float> ramp (5000);
    for (int i = 0; i < 5000; ++i)
        ramp[(size_t) i] = (float) i / 5000.0f;
    juce::String message;
    // 5000 / 1024 leaves 4 whole cycles, and the last 904 samples are dropped.
    const auto frames = korvelWave::importFrames (writeWav ({ ramp }, 44100.0), 1024, message);
    EXPECT_EQ (message, "4 frames / 1024 samples per source cycle");
    ASSERT_EQ (frames.size(), 4u);
    const float peak = ramp[4999];
    const float mean = 511.5f / 5000.0f; // the cycle's own mean, whichever cycle
    for (int f = 0; f < 4; ++f)
        for (int j : { 0, 1, 500, 1023 })
        {
            // Each point is its ramp value minus the cycle's mean (cycle start plus 511.5/5000),
            // scaled by 0.88 over the whole file's peak 4999/5000 rather than over the cycle's own
            // peak. For f = 1 and j = 0 that is (0 − 0.1023) × 0.88 / 0.9998 ≈ −0.090.
            const float expected = (ramp[(size_t) (f * 1024 + j)] - (ramp[(size_t) (f * 1024)] + mean)) * 0.88f / peak;
            EXPECT_NEAR (frames[(size_t) f]->cycle[j], expected, 1e-4f) << f << " " << j;
        }

    // A requested length longer than the file shrinks to the file: asking 2048 of a 1000-sample
    // file gives one 1000-sample cycle.
    const auto one = korvelWave::importFrames (writeWav ({ std::vector<float> (ramp.begin(), ramp.begin() + 1000) }, 48000.0),
                                               2048, message);
    EXPECT_EQ (message, "1 frames / 1000 samples per source cycle");
    EXPECT_EQ (one.size(), 1u);
}

TEST_F (WavetableImportTest, MoreCyclesThanFramesAreSampledEvenly)
{
    // 100 cycles of 100 samples; cycle k has amplitude (k + 1) / 100.
    std::vector<float> s (10000);
    for (int i = 0; i < 10000; ++i)
        s[(size_t) i] = (float) ((i / 100 + 1) / 100.0 * std::sin (numeric::twoPi * (i % 100) / 100.0));
    juce::String message;
    // 100 cycles exceed the 64-frame limit, so the frames sample the cycles evenly.
    const auto frames = korvelWave::importFrames (writeWav ({ s }, 48000.0), 100, message);
    EXPECT_EQ (message, "64 frames / 100 samples per source cycle");
    ASSERT_EQ (frames.size(), 64u);
    for (int f : { 0, 1, 32, 62, 63 })
    {
        // Integer division picks the cycle: frame 32 takes 99 × 32 / 63 = 50, whose amplitude 0.51
        // gives 0.88 × 0.51 = 0.4488, since the loudest cycle, 99, sets the 0.88 scale.
        const int cycle = 99 * f / 63;
        EXPECT_NEAR (std::abs (harmonic (frames[(size_t) f]->cycle, 1)), 0.88 * (cycle + 1) / 100.0, 0.002)
            << "frame " << f << " from cycle " << cycle;
    }
}

TEST_F (WavetableImportTest, SingleCycleAveragesTheWholeFile)
{
    // One sine cycle over a 1-second file: 46.875 source samples a point, 32 averaged reads.
    const auto s = tone (48000, 48000.0, 0.5f);
    juce::String message;
    // singleCycle treats the whole file as one cycle, however long.
    const auto frames = korvelWave::importFrames (writeWav ({ s, s }, 48000.0), korvelWave::singleCycle, message);
    EXPECT_EQ (message, "1 frames / 48000 samples per source cycle");
    ASSERT_EQ (frames.size(), 1u);
    // The box of 32 reads spans 31/32 of a point, so it centres 31/64 of a point late.
    for (int j = 0; j < N; j += 31)
        EXPECT_NEAR (frames[0]->cycle[j], 0.88 * std::sin (numeric::twoPi * (j + 31.0 / 64.0) / N), 2e-4) << j;

    // A negative length behaves like singleCycle.
    const auto same = korvelWave::importFrames (writeWav ({ s }, 48000.0), -7, message);
    EXPECT_EQ (message, "1 frames / 48000 samples per source cycle") << "any negative length";
}

TEST_F (WavetableImportTest, ShortFilesFallBackToOneCycle)
{
    juce::String message;
    // Auto detection on a 300-sample file ends with one cycle spanning the whole file, not the
    // 37-sample period.
    const auto frames = korvelWave::importFrames (writeWav ({ tone (300, 37.0, 0.7f) }, 48000.0), 0, message);
    EXPECT_EQ (message, "1 frames / 300 samples per source cycle");
    EXPECT_EQ (frames.size(), 1u);
}

TEST_F (WavetableImportTest, RefusalsGiveTheirMessages)
{
    struct Case { const char* name; juce::File file; juce::String expected; };
    // Text behind a .wav extension gets the same unreadable message as a missing file.
    auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all, only text that claims to be a wave file");

    // right is left inverted, so the stereo-to-mono sum is zero everywhere.
    std::vector<float> left = tone (4000, 100.0, 0.5f), right = left;
    for (auto& v : right)
        v = -v;

    const Case cases[] = {
        { "missing", folder.getChildFile ("absent.wav"), unreadable },
        { "not audio", text, unreadable },
        { "15 samples", writeWav ({ tone (15, 5.0, 0.5f) }, 48000.0, "short.wav"), unreadable },
        { "zeros", writeWav ({ std::vector<float> (5000, 0.0f) }, 48000.0, "zeros.wav"), silent },
        { "cancelling channels", writeWav ({ left, right }, 48000.0, "cancel.wav"), silent },
    };
    for (const auto& c : cases)
    {
        // Pre-filled so that each case proves the refusal overwrites the message.
        juce::String message = "stale";
        EXPECT_TRUE (korvelWave::importFrames (c.file, 0, message).empty()) << c.name;
        EXPECT_EQ (message, c.expected) << c.name;
    }

    juce::String message;
    // 16 samples is the lower bound that the 15-sample case just misses.
    const auto sixteen = korvelWave::importFrames (writeWav ({ tone (16, 5.0, 0.5f) }, 48000.0, "sixteen.wav"), 0, message);
    EXPECT_EQ (sixteen.size(), 1u) << "16 samples is enough";
}

TEST (WavetableImportReader, RefusesBrokenReaders)
{
    juce::String message;
    // A null reader is refused with the unreadable message.
    EXPECT_TRUE (korvelWave::importFrames (nullptr, 0, message).empty());
    EXPECT_EQ (message, unreadable);

    MemoryReader noChannels ({}, 48000.0, 1000);
    message = {};
    EXPECT_TRUE (korvelWave::importFrames (&noChannels, 0, message).empty());
    EXPECT_EQ (message, unreadable);

    // Claims one sample over the 4,194,304 limit while storing only 16, and gets the unreadable
    // message.
    MemoryReader tooLong ({ std::vector<float> (16, 0.5f) }, 48000.0, 4194305);
    message = {};
    EXPECT_TRUE (korvelWave::importFrames (&tooLong, 0, message).empty());
    EXPECT_EQ (message, unreadable);

    // Failing reads give the decode message, unlike shape problems, which give the unreadable one.
    MemoryReader failing ({ tone (5000, 100.0, 0.5f) }, 48000.0, 5000, true);
    message = {};
    EXPECT_TRUE (korvelWave::importFrames (&failing, 0, message).empty());
    EXPECT_EQ (message, decodeFailed);
}

TEST (WavetableImportReader, NonFiniteSamplesCountAsSilence)
{
    auto s = tone (4096, 1024.0, 0.5f);
    // Both channels carry the NaN and the infinity, so the mono mix is non-finite at 10 and 20.
    s[10] = std::numeric_limits<float>::quiet_NaN();
    s[20] = std::numeric_limits<float>::infinity();
    MemoryReader reader ({ s, s }, 48000.0, 4096);
    juce::String message;
    const auto frames = korvelWave::importFrames (&reader, 1024, message);
    EXPECT_EQ (message, "4 frames / 1024 samples per source cycle");
    ASSERT_EQ (frames.size(), 4u);
    // A finite sample here would read 0.88 × sin(2π × 10 / 1024) ≈ 0.054, so staying within 0.02
    // of zero shows it was treated as silence.
    EXPECT_NEAR (frames[0]->cycle[10], 0.0f, 0.02f);
    // The quarter-cycle point still reaches 0.88, so the infinity did not become the peak.
    EXPECT_NEAR (frames[0]->cycle[256], 0.88f, 1e-3f);

    std::vector<float> bad (100, std::numeric_limits<float>::quiet_NaN());
    MemoryReader allBad ({ bad }, 48000.0, 100);
    // With every sample non-finite, the mix counts as all silence and is refused.
    EXPECT_TRUE (korvelWave::importFrames (&allBad, 0, message).empty());
    EXPECT_EQ (message, silent);
}
