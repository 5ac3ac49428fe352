/*
 * Tests the sample store in four areas. It decodes audio from files or from generated readers into
 * 48 kHz two-channel samples, with limits on rate, length and level. It loads on a worker thread
 * and publishes by request generation, saves and restores the sample as text, and keeps replaced
 * samples alive while the audio thread uses them. The helpers at the top build the inputs from one
 * per-frame generator: a reader, audio files, WAV text and tagged samples, plus a temporary
 * folder. Each acquireForAudio is paired with endAudioBlock, and a voice that keeps a sample past
 * its block raises useCount in that block and lowers it when done.
 */
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

#include "kit/AudioFiles.h"
#include "samples/SampleStore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

using prism::DecodedSample;
using prism::SampleStore;

namespace
{
using Generator = std::function<float (int channel, juce::int64 frame)>;

/** Reader over a generator, for rates, lengths and values no file format would hand over. */
class GeneratedReader : public juce::AudioFormatReader
{
public:
    // Takes its format from the arguments rather than from a stream. The base reader gets no
    // input, and the fields set below are all the decoder learns about the source.
    GeneratedReader (double rate, unsigned int channels, juce::int64 frames, Generator g)
        : juce::AudioFormatReader (nullptr, "generated"), gen (std::move (g))
    {
        sampleRate = rate;
        numChannels = channels;
        lengthInSamples = frames;
        // Declaring 32-bit float data means the destination buffers in readSamples hold floats,
        // which is why they are reinterpreted there.
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // Fills each non-null destination channel with num generated values, starting at frame start
    // and writing from destOffset. Channels beyond numChannels and frames at or past
    // lengthInSamples read as zero, so a read past the end gets silence rather than generator
    // output. It returns true in every case.
    bool readSamples (int* const* dest, int numDest, int destOffset, juce::int64 start, int num) override
    {
        for (int ch = 0; ch < numDest; ++ch)
        {
            if (dest[ch] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (dest[ch]) + destOffset;
            for (int i = 0; i < num; ++i)
            {
                const auto frame = start + i;
                out[i] = (ch < (int) numChannels && frame < lengthInSamples) ? gen (ch, frame) : 0.0f;
            }
        }
        return true;
    }

private:
    // Called once per channel and frame read, so it must accept any frame below lengthInSamples.
    Generator gen;
};

// Value of a sine at hz for the given frame; for example, 500 Hz at 48000 Hz repeats every 96
// frames.
float sineAt (double hz, double rate, juce::int64 frame, float amplitude)
{
    return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) frame / rate);
}

/** Positive-going zero crossings per second over the frames from skip on. */
double crossingRate (const std::vector<float>& x, int skip)
{
    int crossings = 0;
    // Starts at skip + 1 so that each compared pair lies wholly after the skipped frames.
    for (size_t i = (size_t) skip + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            ++crossings;
    // Assumes the vector is at 48 kHz. Example: 14400 frames with skip 480 leave 13920 frames, or
    // 0.29 s. A 500 Hz tone crosses upward about 145 times, and 145 x 48000 / 13920 is about 500.
    return crossings * 48000.0 / (double) (x.size() - (size_t) skip);
}

// Largest absolute value over every channel; it is 0 for a sample with no frames.
float peakOf (const DecodedSample& s)
{
    float peak = 0.0f;
    for (const auto& ch : s.channels)
        for (float v : ch)
            peak = std::max (peak, std::abs (v));
    return peak;
}

// Fills a buffer frame by frame from the generator, so that files, WAV text and readers in one
// test can carry the same signal.
juce::AudioBuffer<float> generated (int channels, int frames, const Generator& gen)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, gen (ch, i));
    return buffer;
}

bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, double rate, int channels, int bits,
                     int frames, const Generator& gen, int quality = 0)
{
    // quality is passed through to the file writer; the format test uses 5 and the other tests use
    // the default 0.
    return testkit::writeAudioFile (format, file, generated (channels, frames, gen), rate, bits, quality);
}

juce::String wavTextOf (double rate, int channels, int bits, int frames, const Generator& gen)
{
    return testkit::wavText (generated (channels, frames, gen), rate, bits);
}

// Both channels hold tag in every frame and the name is the tag as text. Any frame therefore shows
// whether the data and the name still belong together, and the stress test relies on that.
std::unique_ptr<DecodedSample> taggedSample (float tag, int frames = 64)
{
    auto s = std::make_unique<DecodedSample>();
    for (auto& ch : s->channels)
        ch.assign ((size_t) frames, tag);
    s->name = juce::String (tag);
    return s;
}

/** Polls until the store's worker is idle; false after 10 s. */
bool waitForWorker (SampleStore& store)
{
    // The ten-second bound makes a hung worker fail the test instead of blocking it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // Waits on both the queue count and the loading flag, so neither a queued job nor one being
    // decoded is missed.
    while (store.getNumPendingJobs() > 0 || store.getSnapshot().loading)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

struct TempFolder
{
    // Creates a fresh, uniquely named folder under the system temp directory for each instance, so
    // repeated runs do not share files. The destructor deletes it along with everything written
    // inside.
    TempFolder()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("korvel-sample-store-" + juce::Uuid().toString(), "", false))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File dir;
};

/** A minimal MPEG-1 layer III stream: mono 44.1 kHz 128 kbit/s frames with empty side info, which a
    decoder turns into 1152 frames of silence each. */
void writeSilentMp3 (const juce::File& file, int numFrames)
{
    // Frames are joined back to back with no tag or container header. Each starts with the same
    // four bytes and the rest is zero.
    juce::MemoryBlock data;
    for (int f = 0; f < numFrames; ++f)
    {
        // Zero-initialised, so every byte after the first four stays zero.
        char frame[417] {};
        frame[0] = (char) 0xFF;
        frame[1] = (char) 0xFB;
        frame[2] = (char) 0x90;
        frame[3] = (char) 0xC0;
        data.append (frame, sizeof (frame));
    }
    // Replaces any existing file with the whole stream in one write.
    file.replaceWithData (data.getData(), data.getSize());
}
} // namespace

// ---------------------------------------------------------------------------------------------

TEST (SampleStoreDecode, FilesOfEveryFormatAndRateBecome48kStereo)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // One file per case. lossless decides whether the decoded length must match exactly or only
    // within a tolerance.
    struct Case
    {
        juce::AudioFormat* format;
        const char* ext;
        double rate;
        int channels;
        int bits;
        bool lossless;
    };

    // Covers rates below, at and above 48 kHz, in mono and stereo, for each of the four formats,
    // including the aif extension.
    const Case cases[] = {
        { &wav, "wav", 8000.0, 1, 16, true },    { &wav, "wav", 44100.0, 2, 24, true },
        { &wav, "wav", 96000.0, 2, 32, true },   { &aiff, "aiff", 8000.0, 2, 16, true },
        { &aiff, "aif", 44100.0, 1, 24, true },  { &aiff, "aiff", 96000.0, 2, 24, true },
        { &flac, "flac", 8000.0, 1, 16, true },  { &flac, "flac", 44100.0, 2, 24, true },
        { &flac, "flac", 96000.0, 1, 16, true }, { &ogg, "ogg", 8000.0, 1, 16, false },
        { &ogg, "ogg", 44100.0, 2, 16, false },  { &ogg, "ogg", 96000.0, 2, 16, false },
    };

    for (const auto& c : cases)
    {
        const auto label = juce::String (c.ext) + " " + juce::String (c.rate) + " Hz " + juce::String (c.channels) + " ch";
        SCOPED_TRACE (label.toStdString());

        // 0.3 s of source audio, for example 2400 frames at 8000 Hz or 13230 frames at 44100 Hz.
        const int frames = (int) (c.rate * 0.3);
        // Mono carries 750 Hz; stereo carries 500 Hz on the left and 1250 Hz on the right, so
        // swapped or mixed channels show up in the crossing rates.
        const double hz[2] = { c.channels == 1 ? 750.0 : 500.0, 1250.0 };
        // Building the name from rate and channel count keeps each case's file distinct within the
        // shared folder.
        const auto file = temp.dir.getChildFile ("tone-" + juce::String ((int) c.rate) + "-" + juce::String (c.channels)
                                                 + "." + c.ext);
        ASSERT_TRUE (writeAudioFile (*c.format, file, c.rate, c.channels, c.bits, frames,
                                     [&] (int ch, juce::int64 i) { return sineAt (hz[ch], c.rate, i, 0.5f); }, 5));

        // Each case gets a fresh store, so the previous case's sample cannot satisfy the checks.
        SampleStore store;
        store.loadAsync (file);
        ASSERT_TRUE (waitForWorker (store));

        const auto snap = store.getSnapshot();
        ASSERT_TRUE (snap.hasSample) << snap.status;
        // After a successful load, the status text is just the file name.
        EXPECT_EQ (snap.status, file.getFileName());
        EXPECT_EQ (snap.name, file.getFileName());
        EXPECT_FALSE (snap.loading);

        auto* s = store.acquireForAudio();
        ASSERT_NE (s, nullptr);
        // Every source rate is converted to 48 kHz, and both channels are filled even for mono
        // input.
        EXPECT_EQ (s->sampleRate, 48000.0);
        ASSERT_EQ (s->channels[0].size(), s->channels[1].size());

        // Example: 2400 frames at 8000 Hz give 2400 x 48000 / 8000 = 14400. 13230 frames at 44100
        // Hz also give 14400.
        const int expected = (int) (frames * 48000.0 / c.rate);
        if (c.lossless)
            EXPECT_EQ (s->getNumFrames(), expected);
        else
            EXPECT_NEAR (s->getNumFrames(), expected, 48);
        // The duration in the snapshot is derived from the decoded frame count at 48 kHz.
        EXPECT_NEAR (snap.durationSeconds, s->getNumFrames() / 48000.0, 1e-9);

        // Skips the first 10 ms at 48 kHz so that the start of the output does not count toward
        // the crossing rate.
        const int skip = 480;
        if (c.channels == 1)
        {
            // Mono input is copied into both channels bit for bit.
            EXPECT_EQ (std::memcmp (s->channels[0].data(), s->channels[1].data(), s->channels[0].size() * sizeof (float)), 0);
            // Each tolerance is 2 percent of the expected frequency.
            EXPECT_NEAR (crossingRate (s->channels[0], skip), 750.0, 15.0);
        }
        else
        {
            EXPECT_NEAR (crossingRate (s->channels[0], skip), 500.0, 10.0);
            EXPECT_NEAR (crossingRate (s->channels[1], skip), 1250.0, 25.0);
        }

        // A sine is limited by its RMS term: peak x 0.18 / RMS = 0.18 x sqrt 2.
        EXPECT_NEAR (peakOf (*s), 0.18f * std::sqrt (2.0f), 0.01f);
        // A sample loaded from a file also gets WAV text for saving state.
        EXPECT_FALSE (s->wavText.isEmpty());
        // Closes the block opened by acquireForAudio.
        store.endAudioBlock();
    }
}

TEST (SampleStoreDecode, Mp3ThroughTheRegisteredFormats)
{
    // Checks that the registered formats cover every extension the store should load, and lists
    // the known formats when one is missing.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::StringArray names;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        names.add (formats.getKnownFormat (i)->getFormatName());
    for (auto* ext : { ".wav", ".aiff", ".flac", ".ogg", ".mp3" })
        EXPECT_NE (formats.findFormatForFileExtension (ext), nullptr) << ext << " in " << names.joinIntoString (", ");

    // No encoder here: a hand-made stream of silent frames still exercises the decoder path.
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("silence.mp3");
    writeSilentMp3 (file, 40);

    SampleStore store;
    store.loadAsync (file);
    ASSERT_TRUE (waitForWorker (store));
    const auto snap = store.getSnapshot();
    ASSERT_TRUE (snap.hasSample) << snap.status;
    // 40 frames of 1152 samples at 44100 Hz make 46080 frames, about 1.045 s; 0.05 s of slack
    // allows for small differences in decoded length.
    EXPECT_NEAR (snap.durationSeconds, 40 * 1152 / 44100.0, 0.05);
    auto* s = store.acquireForAudio();
    ASSERT_NE (s, nullptr);
    // Silent input stays exactly silent through decoding, resampling and gain.
    EXPECT_EQ (peakOf (*s), 0.0f);
    store.endAudioBlock();
}

TEST (SampleStoreDecode, RefusesReadersOutsideTheLimits)
{
    // A constant 0.25 in every frame, since only the rate, channel count and length of the reader
    // matter here.
    const auto one = [] (int, juce::int64) { return 0.25f; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double rate;
        unsigned int channels;
        juce::int64 frames;
        int expectedFrames; // 0: refused
    };
    // Accepted rates run from 8000 to 192000 Hz inclusive; NaN, the infinities and 0 are refused.
    // A reader also needs at least one channel and 32 source frames. Output scales by 48000 /
    // rate, for example 32 x 48000 / 8000 = 192 and 441 x 48000 / 11025 = 1920. Output is never
    // shorter than 32 frames: 32 or 100 frames at 192000 Hz would give 8 or 25, yet both yield 32.
    const Case cases[] = {
        { 48000.0, 2, 20, 0 },     { 48000.0, 2, 31, 0 },    { 7999.0, 1, 4000, 0 },  { 192001.0, 2, 4000, 0 },
        { nan, 2, 4000, 0 },       { inf, 2, 4000, 0 },      { -inf, 2, 4000, 0 },    { 0.0, 2, 4000, 0 },
        { 48000.0, 0, 4000, 0 },   { 8000.0, 1, 32, 192 },   { 192000.0, 2, 32, 32 }, { 48000.0, 2, 32, 32 },
        { 192000.0, 1, 100, 32 },  { 11025.0, 2, 441, 1920 },
    };

    for (const auto& c : cases)
    {
        // Every case runs in both decode modes, and the limits are the same for both.
        for (bool restoring : { false, true })
        {
            GeneratedReader reader (c.rate, c.channels, c.frames, one);
            // decode is static and takes any reader, so the limits can be checked without a store
            // or a file.
            const auto s = SampleStore::decode (reader, "x", restoring);
            if (c.expectedFrames == 0)
            {
                EXPECT_EQ (s, nullptr) << c.rate << " Hz, " << c.channels << " ch, " << c.frames << " frames";
                continue;
            }
            ASSERT_NE (s, nullptr) << c.rate << " Hz, " << c.frames << " frames";
            EXPECT_EQ (s->getNumFrames(), c.expectedFrames);
            EXPECT_EQ (s->channels[1].size(), (size_t) c.expectedFrames);
            // A freshly decoded sample is held by no voice.
            EXPECT_EQ (s->useCount.load(), 0);
            // Only a non-restoring decode produces WAV text.
            EXPECT_EQ (s->wavText.isEmpty(), restoring);
        }
    }
}

TEST (SampleStoreDecode, ThirtySecondLimitAndItsSuffix)
{
    // A mono 440 Hz tone at 44.1 kHz. The limit is 30 s of source, which is 1323000 frames.
    const auto tone = [] (int, juce::int64 i) { return sineAt (440.0, 44100.0, i, 0.5f); };
    const juce::int64 limit = 44100 * 30;

    {
        GeneratedReader reader (44100.0, 1, limit, tone);
        // Exactly 30 s is kept whole with the name unchanged: 1323000 x 48000 / 44100 = 1440000
        // frames.
        const auto s = SampleStore::decode (reader, "exact.wav", true);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->name, "exact.wav");
        EXPECT_EQ (s->getNumFrames(), 1440000);
    }
    {
        // One frame over the limit is cut to 30 s, and the name gets the suffix.
        GeneratedReader reader (44100.0, 1, limit + 1, tone);
        const auto s = SampleStore::decode (reader, "long.wav", false);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->name, "long.wav [first 30s]");
        EXPECT_EQ (s->getNumFrames(), 1440000);
        // The stored text of the longest sample stays well inside the restore limits.
        EXPECT_LT (s->wavText.length(), SampleStore::maxStoredChars);
        // The text starts with the byte count, which getIntValue reads up to the first non-digit.
        EXPECT_LE (s->wavText.getIntValue(), (int) SampleStore::maxStoredWavBytes);

        SampleStore store;
        // Restoring from that text keeps the suffixed name as given and gives identical samples.
        ASSERT_TRUE (store.restoreFromBlob (s->wavText, s->name));
        auto* restored = store.acquireForAudio();
        ASSERT_NE (restored, nullptr);
        EXPECT_EQ (restored->name, "long.wav [first 30s]");
        EXPECT_EQ (restored->channels[1], s->channels[1]);
        store.endAudioBlock();
    }
    {
        GeneratedReader reader (44100.0, 2, limit * 2, tone);
        // A name that already ends with the suffix is not suffixed again when the source is cut.
        const auto s = SampleStore::decode (reader, "long.wav [first 30s]", true);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->name, "long.wav [first 30s]") << "suffix appended twice";
    }
}

TEST (SampleStoreDecode, GainPicksTheSmallestTermAndRestoringKeepsLevels)
{
    struct Case
    {
        const char* what;
        Generator gen;
        float expectedPeak;
    };
    // Gain is the smallest of three terms: one set by RMS, one set by peak, and a cap of 4. A
    // full-scale sine has RMS 1 / sqrt 2, so the RMS term gives a peak of 0.18 x sqrt 2, about
    // 0.2546. Isolated clicks have little RMS, so the peak term limits them to 0.92. A sine at
    // 0.01 would need far more gain, so the cap gives about 0.04.
    const Case cases[] = {
        { "full sine: RMS term", [] (int, juce::int64 i) { return sineAt (1000.0, 48000.0, i, 1.0f); }, 0.2546f },
        { "sparse clicks: peak term", [] (int, juce::int64 i) { return i % 480 == 100 ? 1.0f : 0.0f; }, 0.92f },
        // The blocker's start transient lifts the quiet sine's peak by about 1 %.
        { "quiet sine: cap of 4", [] (int, juce::int64 i) { return sineAt (1000.0, 48000.0, i, 0.01f); }, 0.0402f },
    };

    for (const auto& c : cases)
    {
        // One second of stereo at 48 kHz, so no resampling is involved.
        GeneratedReader reader (48000.0, 2, 48000, c.gen);
        const auto s = SampleStore::decode (reader, "g", false);
        ASSERT_NE (s, nullptr) << c.what;
        // The tolerance is 1 percent of each expected peak.
        EXPECT_NEAR (peakOf (*s), c.expectedPeak, c.expectedPeak * 0.01f) << c.what;

        GeneratedReader again (48000.0, 2, 48000, c.gen);
        // A restoring decode applies no gain, so the sampled frames equal the generator exactly.
        const auto r = SampleStore::decode (again, "g", true);
        ASSERT_NE (r, nullptr);
        // Checks every 97th frame, spreading the checks across the whole second.
        for (int i = 0; i < 48000; i += 97)
            ASSERT_EQ (r->channels[0][(size_t) i], c.gen (0, i)) << c.what << " restored sample " << i;
    }
}

TEST (SampleStoreDecode, NonFiniteSourceBecomesZeroAndRestoredValuesAreClamped)
{
    // Every five frames, cycles through NaN, plus or minus infinity, two values beyond full scale
    // and one value in range.
    const auto wild = [] (int ch, juce::int64 i) -> float
    {
        switch (i % 5)
        {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return ch == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            case 2: return 3.0f;
            case 3: return -5.0f;
            default: return 0.5f;
        }
    };

    // Both modes must leave no non-finite value and nothing beyond full scale, in the audio and in
    // the imprint kernels.
    for (bool restoring : { false, true })
    {
        GeneratedReader reader (48000.0, 2, 1000, wild);
        const auto s = SampleStore::decode (reader, "w", restoring);
        ASSERT_NE (s, nullptr);
        for (const auto& ch : s->channels)
            for (float v : ch)
            {
                ASSERT_TRUE (std::isfinite (v));
                ASSERT_LE (std::abs (v), 1.0f);
            }
        for (const auto& kernel : s->imprintKernels)
            for (float t : kernel)
                ASSERT_TRUE (std::isfinite (t));

        // Only the restoring path has no gain, so exact values are known there. NaN and infinity
        // become 0, 3 and -5 are clamped to 1 and -1, and 0.5 passes unchanged.
        if (restoring)
        {
            EXPECT_EQ (s->channels[0][0], 0.0f);
            EXPECT_EQ (s->channels[0][1], 0.0f);
            EXPECT_EQ (s->channels[0][2], 1.0f);
            EXPECT_EQ (s->channels[0][3], -1.0f);
            EXPECT_EQ (s->channels[0][4], 0.5f);
        }
    }
}

TEST (SampleStoreDecode, ShortSampleOverviewColumnsCoverAtLeastOneFrame)
{
    // The left channel rises from 1/40 to 32/40 and the right falls from -1/40 to -32/40. The
    // channels never overlap, and every frame value is distinct.
    const auto ramp = [] (int ch, juce::int64 i) { return (ch == 0 ? 1.0f : -1.0f) * (float) (i + 1) / 40.0f; };
    GeneratedReader reader (48000.0, 2, 32, ramp);
    const auto s = SampleStore::decode (reader, "short", true);
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->getNumFrames(), 32);

    for (int c = 0; c < DecodedSample::overviewSize; ++c)
    {
        // Maps column c to the source frame where it starts. The expected maximum is the left
        // channel at that frame and the expected minimum is the right channel there.
        const int i = 32 * c / DecodedSample::overviewSize;
        EXPECT_EQ (s->overviewMax[c], s->channels[0][(size_t) i]) << c;
        EXPECT_EQ (s->overviewMin[c], s->channels[1][(size_t) i]) << c;
    }
}

// ---------------------------------------------------------------------------------------------

TEST (SampleStore, LoadStatusAndFailedLoadKeepsThePreviousSample)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    const auto good = temp.dir.getChildFile ("good.wav");
    ASSERT_TRUE (writeAudioFile (wav, good, 44100.0, 2, 16, 4410, [] (int, juce::int64 i) { return sineAt (300.0, 44100.0, i, 0.3f); }));

    SampleStore store;
    {
        // A new store has no sample, an empty status and zero duration. acquireForAudio returns
        // null, but endAudioBlock is still called to close the block.
        const auto empty = store.getSnapshot();
        EXPECT_FALSE (empty.hasSample);
        EXPECT_TRUE (empty.status.isEmpty());
        EXPECT_EQ (empty.durationSeconds, 0.0);
        EXPECT_EQ (store.acquireForAudio(), nullptr);
        store.endAudioBlock();
    }

    store.loadAsync (good);
    {
        const auto during = store.getSnapshot();
        // The worker may finish before this snapshot is taken, so the loading text is checked only
        // while the load is still running.
        if (during.loading)
        {
            EXPECT_EQ (during.status, "Loading good.wav");
        }
    }
    ASSERT_TRUE (waitForWorker (store));
    ASSERT_EQ (store.getSnapshot().status, "good.wav");

    struct Bad
    {
        const char* file;
        std::function<void (const juce::File&)> make;
    };
    // One case per failure: a text file, a missing file, rates just outside 8000 to 192000 Hz, and
    // a file shorter than 32 frames.
    const Bad bads[] = {
        { "text.wav", [] (const juce::File& f) { f.replaceWithText ("not audio at all"); } },
        { "missing.wav", [] (const juce::File& f) { f.deleteFile(); } },
        { "slow.wav", [&] (const juce::File& f) { writeAudioFile (wav, f, 7999.0, 1, 16, 4000, [] (int, juce::int64) { return 0.1f; }); } },
        { "fast.wav", [&] (const juce::File& f) { writeAudioFile (wav, f, 192001.0, 1, 16, 4000, [] (int, juce::int64) { return 0.1f; }); } },
        { "tiny.wav", [&] (const juce::File& f) { writeAudioFile (wav, f, 48000.0, 2, 16, 20, [] (int, juce::int64) { return 0.1f; }); } },
    };

    for (const auto& bad : bads)
    {
        const auto file = temp.dir.getChildFile (bad.file);
        bad.make (file);
        // Every failure ends with the same status text and keeps the earlier sample and its name.
        store.loadAsync (file);
        ASSERT_TRUE (waitForWorker (store));

        const auto snap = store.getSnapshot();
        EXPECT_EQ (snap.status, "Could not read sample (8-192 kHz audio required).") << bad.file;
        EXPECT_FALSE (snap.loading);
        EXPECT_TRUE (snap.hasSample) << "previous sample stays";
        EXPECT_EQ (snap.name, "good.wav");
    }

    // clear empties the sample, the status and the saved text, and the owned count is 0 straight
    // afterwards, without a reclaim.
    store.clear();
    const auto cleared = store.getSnapshot();
    EXPECT_FALSE (cleared.hasSample);
    EXPECT_TRUE (cleared.status.isEmpty());
    EXPECT_EQ (store.getBlob().wavText, juce::String());
    EXPECT_EQ (store.getNumOwnedSamples(), 0);
}

TEST (SampleStore, AReaderThatThrowsWhileOpeningIsADecodeFailure)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    const auto good = temp.dir.getChildFile ("good.wav");
    ASSERT_TRUE (writeAudioFile (wav, good, 48000.0, 2, 16, 4800, [] (int, juce::int64 i) { return sineAt (300.0, 48000.0, i, 0.3f); }));

    SampleStore store;
    store.loadAsync (good);
    ASSERT_TRUE (waitForWorker (store));
    ASSERT_TRUE (store.getSnapshot().hasSample);

    // A standard exception, an allocation failure and a thrown non-exception value; each must be
    // caught and reported as an unreadable file.
    const std::function<void()> throwers[] = {
        [] { throw std::runtime_error ("bad header"); },
        [] { throw std::bad_alloc(); },
        [] { throw 42; },
    };
    for (const auto& thrower : throwers)
    {
        // Replacing openReader makes every later load throw while opening the file.
        store.openReader = [thrower] (const juce::File&) -> std::unique_ptr<juce::AudioFormatReader> {
            thrower();
            return nullptr;
        };
        store.loadAsync (good);
        ASSERT_TRUE (waitForWorker (store));
        const auto snap = store.getSnapshot();
        EXPECT_EQ (snap.status, SampleStore::readErrorText);
        EXPECT_FALSE (snap.loading);
        EXPECT_TRUE (snap.hasSample) << "previous sample stays";
    }
}

TEST (SampleStore, NewerRequestsSupersedeOlderOnes)
{
    // Direct: a stale generation never becomes visible, before or after the newer one published.
    {
        SampleStore store;
        // Each beginRequest returns a newer generation, and only a sample published with the
        // latest one is accepted.
        const auto older = store.beginRequest();
        const auto newer = store.beginRequest();
        // The older generation's sample is dropped and never becomes owned.
        store.publish (taggedSample (1.0f), older);
        EXPECT_EQ (store.acquireForAudio(), nullptr);
        EXPECT_EQ (store.getNumOwnedSamples(), 0);

        store.publish (taggedSample (2.0f), newer);
        // Even after the newer sample is published, a late publish with the older generation is
        // dropped.
        store.publish (taggedSample (3.0f), older);
        auto* s = store.acquireForAudio();
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->name, "2");
        EXPECT_EQ (store.getNumOwnedSamples(), 1);
        store.endAudioBlock();
    }

    TempFolder temp;
    juce::WavAudioFormat wav;
    const auto first = temp.dir.getChildFile ("first.wav");
    const auto second = temp.dir.getChildFile ("second.wav");
    const auto tone = [] (int, juce::int64 i) { return sineAt (200.0, 48000.0, i, 0.4f); };
    ASSERT_TRUE (writeAudioFile (wav, first, 48000.0, 2, 16, 48000, tone));
    ASSERT_TRUE (writeAudioFile (wav, second, 48000.0, 1, 16, 4800, tone));

    // Two loads in quick succession: only the second is ever published.
    {
        SampleStore store;
        store.loadAsync (first);
        // The second request supersedes the first at once: the status already names the second
        // file, and only one sample ends up owned.
        store.loadAsync (second);
        EXPECT_EQ (store.getSnapshot().status, "Loading second.wav");
        ASSERT_TRUE (waitForWorker (store));
        const auto snap = store.getSnapshot();
        EXPECT_EQ (snap.name, "second.wav");
        EXPECT_EQ (snap.status, "second.wav");
        EXPECT_EQ (store.getNumOwnedSamples(), 1);
    }

    // Clear while a load runs or waits: the store stays empty and silent.
    {
        SampleStore store;
        store.loadAsync (first);
        // clear also supersedes the pending load, so its result is dropped and the loading flag
        // ends false.
        store.clear();
        ASSERT_TRUE (waitForWorker (store));
        const auto snap = store.getSnapshot();
        EXPECT_FALSE (snap.hasSample);
        EXPECT_TRUE (snap.status.isEmpty());
        EXPECT_FALSE (snap.loading);
    }

    // A failing load superseded by a clear writes no error text.
    {
        SampleStore store;
        const auto junk = temp.dir.getChildFile ("junk.wav");
        junk.replaceWithText ("junk");
        store.loadAsync (junk);
        // The junk file's error is dropped along with the superseded load, so the status stays
        // empty.
        store.clear();
        ASSERT_TRUE (waitForWorker (store));
        EXPECT_TRUE (store.getSnapshot().status.isEmpty());
    }

    // Destroying a store with a queued load neither hangs nor publishes into freed memory.
    {
        // Leaving scope destroys the store with jobs still queued. The test passes if the
        // destructor returns and nothing crashes.
        SampleStore store;
        store.loadAsync (first);
        store.loadAsync (second);
    }
}

TEST (SampleStore, StateRoundTripIsBitIdentical)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    const auto file = temp.dir.getChildFile ("round trip.wav");
    // A fixed seed makes the noise and the file the same on every run.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
    std::vector<float> source (2 * 30000);
    for (auto& v : source)
        v = noise (rng);
    // 24-bit audio at 44.1 kHz, so the load both quantises and resamples, and the restore must
    // reproduce those exact floats.
    ASSERT_TRUE (writeAudioFile (wav, file, 44100.0, 2, 24, 30000,
                                 [&] (int ch, juce::int64 i) { return source[(size_t) (2 * i + ch)]; }));

    SampleStore original;
    original.loadAsync (file);
    ASSERT_TRUE (waitForWorker (original));
    // getBlob returns the saved text and the file name.
    const auto blob = original.getBlob();
    ASSERT_FALSE (blob.wavText.isEmpty());
    EXPECT_EQ (blob.name, "round trip.wav");

    SampleStore restored;
    ASSERT_TRUE (restored.restoreFromBlob (blob.wavText, blob.name));
    const auto snap = restored.getSnapshot();
    EXPECT_TRUE (snap.hasSample);
    EXPECT_EQ (snap.status, "round trip.wav");
    // Restoring and saving again gives the same text, so repeated save and restore cycles do not
    // drift.
    EXPECT_EQ (restored.getBlob().wavText, blob.wavText);
    EXPECT_EQ (restored.getBlob().name, blob.name);

    auto* a = original.acquireForAudio();
    auto* b = restored.acquireForAudio();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    ASSERT_EQ (a->getNumFrames(), b->getNumFrames());
    // Compared as raw bytes, so any bit-level difference fails.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (a->channels[ch].data(), b->channels[ch].data(), a->channels[ch].size() * sizeof (float)), 0)
            << "channel " << ch;

    // A second generation of the state is still the same audio.
    SampleStore third;
    ASSERT_TRUE (third.restoreFromBlob (restored.getBlob().wavText, restored.getBlob().name));
    auto* c = third.acquireForAudio();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->channels[0], a->channels[0]);
    EXPECT_EQ (c->channels[1], a->channels[1]);

    // Each store's block is closed only after all comparisons, so every acquired sample stays
    // announced while it is read.
    original.endAudioBlock();
    restored.endAudioBlock();
    third.endAudioBlock();

    // An empty text empties the store.
    EXPECT_TRUE (restored.restoreFromBlob ({}, "ignored"));
    EXPECT_FALSE (restored.getSnapshot().hasSample);
    EXPECT_TRUE (restored.getSnapshot().status.isEmpty());
    EXPECT_TRUE (restored.getBlob().wavText.isEmpty());
}

TEST (SampleStore, RefusedBlobsLeaveTheStoreUnchanged)
{
    // Returns a generator that yields v for every frame.
    const auto level = [] (float v) { return [v] (int, juce::int64) { return v; }; };
    // 480 frames of 24-bit stereo at 48 kHz: a valid sample to restore before the refusals.
    const auto goodText = wavTextOf (48000.0, 2, 24, 480, level (0.25f));
    ASSERT_FALSE (goodText.isEmpty());

    // 256 bytes that do not form a WAV file, encoded with the same scheme as stored text.
    juce::MemoryBlock notWav (256);
    for (size_t i = 0; i < notWav.getSize(); ++i)
        notWav[i] = (char) (i * 13);

    // One character over the text length limit.
    const auto oneOver = juce::String::repeatedString ("A", SampleStore::maxStoredChars + 1);
    // A byte count one over the WAV size limit, followed by a body that cannot match it.
    const auto bigCount = juce::String ((juce::int64) SampleStore::maxStoredWavBytes + 1) + ".A";

    struct Case
    {
        const char* what;
        juce::String text;
    };
    // The refusals cover the byte count before the dot, the length and characters of the encoded
    // body, and the total text length. They also cover the decoded audio, which must meet the same
    // rate and length limits as a loaded file; a header with zero frames is refused too.
    const Case cases[] = {
        { "count beyond 32 bits", "4294967295.A" },
        { "2 GB count", "2000000000.A" },
        { "count over the WAV limit", bigCount },
        { "no count", "AAAA" },
        { "short of characters", goodText.dropLastCharacters (1) },
        { "extra character", goodText + "A" },
        { "foreign character", goodText.replaceSection (goodText.indexOfChar ('.') + 5, 1, "=") },
        { "padding style", goodText + "==" },
        { "over 16,000,000 characters", oneOver },
        { "not a WAV", notWav.toBase64Encoding() },
        { "7999 Hz WAV", wavTextOf (7999.0, 2, 16, 4000, level (0.1f)) },
        { "192001 Hz WAV", wavTextOf (192001.0, 2, 16, 4000, level (0.1f)) },
        { "20-frame WAV", wavTextOf (48000.0, 2, 16, 20, level (0.1f)) },
        { "header only", wavTextOf (48000.0, 2, 16, 0, level (0.1f)) },
    };

    SampleStore store;
    ASSERT_TRUE (store.restoreFromBlob (goodText, "kept"));
    const auto before = store.getSnapshot();
    ASSERT_TRUE (before.hasSample);

    // Each refusal returns false and leaves the name, status and saved text as they were.
    for (const auto& c : cases)
    {
        EXPECT_FALSE (store.restoreFromBlob (c.text, "refused")) << c.what;
        const auto after = store.getSnapshot();
        EXPECT_EQ (after.name, "kept") << c.what;
        EXPECT_EQ (after.status, before.status) << c.what;
        EXPECT_EQ (store.getBlob().wavText, goodText) << c.what;
    }

    // A refused restore does not supersede a pending load.
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("pending.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (wav, file, 48000.0, 1, 16, 4800, level (0.2f)));
    store.loadAsync (file);
    // The refused restore does not supersede the load requested before it, so that load still
    // publishes.
    EXPECT_FALSE (store.restoreFromBlob ("2000000000.A", "refused"));
    ASSERT_TRUE (waitForWorker (store));
    EXPECT_EQ (store.getSnapshot().name, "pending.wav");
}

TEST (SampleStore, RestoredFloatWavIsClampedToFullScale)
{
    // The left channel alternates 2.5 and -4.0; the right is those values times 0.1, giving 0.25
    // and -0.4.
    const auto hot = [] (int ch, juce::int64 i) { return (i % 2 == 0 ? 2.5f : -4.0f) * (ch == 0 ? 1.0f : 0.1f); };
    const auto text = wavTextOf (48000.0, 2, 32, 64, hot);
    ASSERT_FALSE (text.isEmpty());

    SampleStore store;
    ASSERT_TRUE (store.restoreFromBlob (text, "hot"));
    auto* s = store.acquireForAudio();
    ASSERT_NE (s, nullptr);
    // Restore applies clamping but no gain: left is limited to 1 and -1, and right passes
    // unchanged.
    EXPECT_EQ (s->channels[0][0], 1.0f);
    EXPECT_EQ (s->channels[0][1], -1.0f);
    EXPECT_FLOAT_EQ (s->channels[1][0], 0.25f);
    EXPECT_FLOAT_EQ (s->channels[1][1], -0.4f);
    store.endAudioBlock();
}

TEST (SampleStore, ReplacedSampleLivesWhileAnnouncedOrHeld)
{
    SampleStore store;
    // Publishing with a fresh generation makes the tagged sample current at once, with no worker
    // involved.
    store.publish (taggedSample (1.0f), store.beginRequest());

    // Block 1: a voice starts on the first sample and keeps it.
    auto* first = store.acquireForAudio();
    ASSERT_NE (first, nullptr);
    // A voice that keeps a sample past its block raises useCount while that block is still open.
    first->useCount.fetch_add (1);
    store.endAudioBlock();

    store.publish (taggedSample (2.0f), store.beginRequest());
    // The first sample is replaced but still held by the voice, so reclaim keeps it.
    store.reclaim();
    EXPECT_EQ (store.getNumOwnedSamples(), 2) << "held by a voice";

    // Block 2: announced but not held.
    auto* second = store.acquireForAudio();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->channels[0][0], 2.0f);
    // Replaced in the middle of a block: sample 2 was announced by acquireForAudio and must
    // outlive this publish.
    store.publish (taggedSample (3.0f), store.beginRequest());
    // Taking a snapshot does not free the sample announced in the open block.
    store.getSnapshot();
    EXPECT_EQ (store.getNumOwnedSamples(), 3) << "announced for this block";
    store.endAudioBlock();
    // After the block ends, reclaim frees sample 2, leaving sample 1, which is held, and sample 3,
    // which is current.
    store.reclaim();
    EXPECT_EQ (store.getNumOwnedSamples(), 2);

    // The voice ends; the next reclaim frees the first sample.
    EXPECT_EQ (first->channels[0][0], 1.0f);
    // Dropping useCount to zero frees nothing by itself; only the following reclaim does.
    first->useCount.fetch_sub (1);
    EXPECT_EQ (store.getNumOwnedSamples(), 2);
    store.reclaim();
    EXPECT_EQ (store.getNumOwnedSamples(), 1);
    EXPECT_EQ (store.getSnapshot().name, "3");
}

TEST (SampleStore, AcquirePublishReclaimUnderStress)
{
    // Writer threads publish, clear and reclaim while an audio thread acquires once per block and a
    // few voices hold samples across blocks. Every read checks that the sample is intact; freed
    // memory shows up as a wrong tag or a crash.
    constexpr int frames = 4096;
    // 4000 main publishes, plus 1000 from the restorer thread and one final publish.
    constexpr int publishes = 4000;
    constexpr int voiceCount = 4;

    SampleStore store;
    std::atomic<bool> done { false };
    std::atomic<int> corrupt { 0 };
    std::atomic<long> blocks { 0 }, holds { 0 };

    // Checks the tag at three places across both channels, plus the length and the name. A freed
    // or reused sample would fail one of these checks.
    const auto intact = [] (const DecodedSample* s)
    {
        const float tag = s->channels[0][0];
        return s->channels[1][0] == tag && s->channels[0][frames / 2] == tag && s->channels[1][frames - 1] == tag
            && s->getNumFrames() == frames && s->name == juce::String (tag);
    };

    std::thread audio ([&]
    {
        std::mt19937 rng (3);
        // Each voice slot holds a sample pointer and the number of blocks it has left.
        DecodedSample* voices[voiceCount] {};
        int blocksLeft[voiceCount] {};

        while (! done.load())
        {
            auto* s = store.acquireForAudio();
            // The sample announced for this block must stay intact throughout the block.
            if (s != nullptr && ! intact (s))
                corrupt.fetch_add (1);

            for (int v = 0; v < voiceCount; ++v)
            {
                if (voices[v] != nullptr)
                {
                    if (! intact (voices[v]))
                        corrupt.fetch_add (1);
                    // A held sample is checked every block until its count runs out, then
                    // released.
                    if (--blocksLeft[v] <= 0)
                    {
                        voices[v]->useCount.fetch_sub (1);
                        voices[v] = nullptr; // never touched after letting go
                    }
                }
                else if (s != nullptr && rng() % 3 == 0)
                {
                    s->useCount.fetch_add (1); // in the block that acquired it
                    voices[v] = s;
                    // Holds for 1 to 6 blocks.
                    blocksLeft[v] = 1 + (int) (rng() % 6);
                    holds.fetch_add (1);
                }
            }

            store.endAudioBlock();
            blocks.fetch_add (1);
        }

        // Releases any holds still open at shutdown so that the final reclaim can free them.
        for (auto* v : voices)
            if (v != nullptr)
                v->useCount.fetch_sub (1);
    });

    std::thread editor ([&]
    {
        while (! done.load())
        {
            // Snapshots are read concurrently, and a sample's name must match the status set with
            // it.
            const auto snap = store.getSnapshot();
            if (snap.hasSample && snap.name != snap.status)
                corrupt.fetch_add (1);
            std::this_thread::yield();
        }
    });

    // A second publisher, as when the host restores state while an import finishes.
    std::thread restorer ([&]
    {
        // Negative tags keep the restorer's samples distinct from the main thread's.
        for (int i = 1; i <= publishes / 4; ++i)
        {
            store.publish (taggedSample ((float) -i, frames), store.beginRequest());
            std::this_thread::yield();
        }
    });

    std::mt19937 rng (11);
    for (int i = 1; i <= publishes; ++i)
    {
        auto sample = taggedSample ((float) i, frames);
        // About one publish in 17 is preceded by a clear, and every third publish is followed by a
        // reclaim.
        if (rng() % 17 == 0)
            store.clear();
        store.publish (std::move (sample), store.beginRequest());
        if (i % 3 == 0)
            store.reclaim();
        if (i % 64 == 0)
            std::this_thread::yield();
    }

    restorer.join();
    // Published after the restorer has finished, so this sample is the final current one.
    store.publish (taggedSample ((float) (publishes + 1), frames), store.beginRequest());

    // Let the audio thread run on the last sample for a while before stopping.
    const long target = blocks.load() + 2000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    done.store (true);
    audio.join();
    editor.join();

    EXPECT_EQ (corrupt.load(), 0);
    // At least one voice hold must have happened, or the held-sample path went untested.
    EXPECT_GT (holds.load(), 0);
    store.reclaim();
    // After all holds end and a final reclaim, only the last published sample remains.
    EXPECT_EQ (store.getNumOwnedSamples(), 1) << "everything but the current sample is freed";
    EXPECT_EQ (store.getSnapshot().name, juce::String ((float) (publishes + 1)));
}
