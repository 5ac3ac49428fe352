/*
 * Decodes imported or restored audio into normalised 48 kHz stereo samples and hands the current
 * one to the audio thread. loadAsync queues runLoadJob on the single worker; decode resamples,
 * normalises, stores the result as 24-bit WAV text and analyses it; publish installs it only if
 * its generation is still the newest. Every request bumps the generation first, so work begun for
 * an older request is thrown away. The store owns every sample in samples, and reclaimLocked frees
 * those that are not current, not announced through audioInUse and not held by a raised useCount.
 */
#include "samples/SampleStore.h"

#include "samples/ImprintAnalysis.h"
#include "state/StrictBase64.h"

#include <algorithm>
#include <cmath>

namespace prism
{
namespace
{
constexpr double outputRate = 48000.0;
// First-order DC blocker pole; at 48 kHz its corner lies near 10 Hz.
constexpr float dcBlockerPole = 0.9987f;

void zeroNonFinite (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Only the first numSamples frames are scanned; the spare frames after them were cleared.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }
}

void resampleChannel (const float* source, int n, double rate, bool restoring, std::vector<float>& out,
                      float& peak, double& sumSquares) noexcept
{
    float prevIn = 0.0f, prevOut = 0.0f;
    const int count = (int) out.size();

    for (int i = 0; i < count; ++i)
    {
        // Source position of output frame i; at 44100 Hz, frame 100 reads position 91.875, so w is
        // 91 and f is 0.875.
        const double v = (double) i * rate / outputRate;
        const int w = (int) v;
        const float f = (float) (v - (double) w);

        // Four neighbours for a Catmull-Rom cubic; clamped indices repeat the end frames instead
        // of reading past them.
        const float p0 = source[juce::jlimit (0, n - 1, w - 1)];
        const float p1 = source[juce::jlimit (0, n - 1, w)];
        const float p2 = source[juce::jlimit (0, n - 1, w + 1)];
        const float p3 = source[juce::jlimit (0, n - 1, w + 2)];

        const float y = p1 + 0.5f * f * ((p2 - p0) + f * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3)
                                                         + f * (3.0f * (p1 - p2) + p3 - p0)));

        float value;
        if (restoring)
        {
            // Foreign WAVs may hold float data beyond full scale; our own 24-bit data is unchanged.
            value = std::isfinite (y) ? juce::jlimit (-1.0f, 1.0f, y) : 0.0f;
        }
        else
        {
            // The filter state is local, so each channel is filtered on its own, while peak and
            // sumSquares collect over both channels.
            const float o = y - prevIn + dcBlockerPole * prevOut;
            prevIn = y;
            prevOut = o;
            value = std::isfinite (o) ? o : 0.0f;
        }

        out[(size_t) i] = value;
        peak = std::max (peak, std::abs (value));
        sumSquares += (double) value * (double) value;
    }
}

void computeOverview (DecodedSample& s)
{
    const juce::int64 count = s.getNumFrames();

    for (int c = 0; c < DecodedSample::overviewSize; ++c)
    {
        // 512 buckets split the frames evenly and each covers at least one frame, so with 32
        // frames bucket c shows frame c / 16. lo and hi start at zero, so every bucket's range
        // includes zero.
        const auto start = count * c / DecodedSample::overviewSize;
        auto end = std::max (start + 1, count * (c + 1) / DecodedSample::overviewSize);
        end = std::min (end, count);

        float lo = 0.0f, hi = 0.0f;
        for (const auto& channel : s.channels)
            for (auto i = start; i < end; ++i)
            {
                lo = std::min (lo, channel[(size_t) i]);
                hi = std::max (hi, channel[(size_t) i]);
            }

        s.overviewMin[c] = lo;
        s.overviewMax[c] = hi;
    }
}

/** Stores the channels as a 24-bit WAV and reads them back, so the audio that plays is exactly the
    audio that the state keeps. */
bool encodeAndReadBack (DecodedSample& s)
{
    const int count = s.getNumFrames();
    juce::WavAudioFormat wav;
    juce::MemoryBlock block;
    // The buffer refers to the channel data rather than holding its own copy.
    float* chans[2] = { s.channels[0].data(), s.channels[1].data() };
    if (! SampleStore::writeWav (juce::AudioBuffer<float> (chans, 2, count), outputRate, block))
        return false;

    // This text is the stored form of the sample; the block must outlive the reader, which is
    // declared after it and so destroyed first.
    s.wavText = block.toBase64Encoding();

    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (block, false), true));
    if (reader == nullptr || reader->lengthInSamples < count)
        return false;

    juce::AudioBuffer<float> back (2, count);
    back.clear();
    if (! reader->read (&back, 0, count, 0, true, true))
        return false;

    // Replaces the audio with its 24-bit read-back, so the imprint analysed afterwards matches
    // what is stored.
    for (int ch = 0; ch < 2; ++ch)
        std::copy (back.getReadPointer (ch), back.getReadPointer (ch) + count, s.channels[ch].begin());
    return true;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> SampleStore::openFileReader (const juce::File& file)
{
    // A fresh format manager per call, so the opener shares no state on the worker thread.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

SampleStore::SampleStore() = default;

SampleStore::~SampleStore()
{
    // Superseding first makes any queued or running job drop its result; the pool is then
    // interrupted and waited for without a time limit.
    beginRequest();
    pool.removeAllJobs (true, -1);
}

void SampleStore::loadAsync (const juce::File& file)
{
    // The generation is taken before the job is queued, so a later request can supersede this one
    // at any moment.
    const auto gen = beginRequest();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        loading = true;
        status = "Loading " + file.getFileName();
    }
    pool.addJob ([this, file, gen] { runLoadJob (file, gen); });
}

void SampleStore::runLoadJob (const juce::File& file, std::uint64_t gen)
{
    // Skips the whole decode when a newer request arrived while this job waited.
    if (generation.load() != gen)
        return;

    std::unique_ptr<DecodedSample> sample;
    try
    {
        // Parsing a crafted header may throw as well as decoding it; nothing may leave the
        // worker thread, which would end the host.
        if (auto reader = openReader (file))
            sample = decode (*reader, file.getFileName(), false);
    }
    catch (...)
    {
        sample.reset();
    }

    if (sample != nullptr)
    {
        publish (std::move (sample), gen);
        return;
    }

    const std::lock_guard<std::mutex> lock (mutex);
    // A failure is only reported if no newer request has replaced this one.
    if (generation.load() == gen)
    {
        loading = false;
        status = readErrorText;
    }
}

std::unique_ptr<DecodedSample> SampleStore::decode (juce::AudioFormatReader& reader, const juce::String& name,
                                                    bool restoring)
{
    const double rate = reader.sampleRate;
    // Refuses rates outside 8–192 kHz, NaN included, and sources shorter than 32 frames.
    if (! std::isfinite (rate) || rate < minSourceRate || rate > maxSourceRate)
        return {};
    if (reader.numChannels == 0 || reader.lengthInSamples < minSourceFrames)
        return {};

    const auto limit = (juce::int64) (rate * maxSourceSeconds);
    // Reads at most 30 seconds; at 44100 Hz that is 1,323,000 frames.
    const int n = (int) std::min (limit, reader.lengthInSamples);

    // Eight spare cleared frames follow the audio.
    juce::AudioBuffer<float> source (2, n + 8);
    source.clear();
    if (! reader.read (&source, 0, n, 0, true, true))
        return {};
    zeroNonFinite (source, n);

    // A mono source is copied into the right channel, so both channels always carry audio of the
    // same length.
    if (reader.numChannels == 1)
        juce::FloatVectorOperations::copy (source.getWritePointer (1), source.getReadPointer (0), n);

    auto s = std::make_unique<DecodedSample>();
    s->sampleRate = outputRate;
    s->name = name;
    // The cut suffix is added only once, even when the name already ends with it.
    if (n < reader.lengthInSamples && ! s->name.endsWith (cutSuffix))
        s->name << cutSuffix;

    // Output length in 48 kHz frames, never below 32; 44100 frames at 44100 Hz give 48000.
    const int count = std::max (minSourceFrames, (int) ((double) n * outputRate / rate));
    float peak = 0.0f;
    double sumSquares = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        s->channels[ch].resize ((size_t) count);
        resampleChannel (source.getReadPointer (ch), n, rate, restoring, s->channels[ch], peak, sumSquares);
    }

    if (! restoring)
    {
        const auto rms = (float) std::sqrt (sumSquares / (2.0 * count));
        // The gain is the smallest of a 4x cap, the gain that brings the peak to 0.92 and the gain
        // that brings the RMS to 0.18; peak 0.5 and RMS 0.1 give min (4, 1.84, 1.8) = 1.8.
        const float gain = std::min ({ 4.0f, 0.92f / (peak + 1e-8f), 0.18f / (rms + 1e-8f) });
        for (auto& channel : s->channels)
            for (auto& x : channel)
                x *= gain;
    }

    computeOverview (*s);

    // Restored audio already came from stored WAV text, so it is not written again; the caller
    // fills wavText.
    if (! restoring && ! encodeAndReadBack (*s))
        return {};

    analyseImprint (*s);
    return s;
}

void SampleStore::publish (std::unique_ptr<DecodedSample> sample, std::uint64_t gen)
{
    if (sample == nullptr)
        return;

    std::unique_lock<std::mutex> lock (mutex);
    // The generation is checked under the mutex, so a request begun on another thread cannot slip
    // between the check and the install.
    if (generation.load() != gen)
    {
        lock.unlock();
        sample.reset(); // superseded: it was never visible
        return;
    }

    auto* raw = sample.get();
    // The sample is owned before it becomes current, so the audio thread never sees a pointer the
    // store does not hold.
    samples.push_back (std::move (sample));
    current.exchange (raw);
    loading = false;
    status = raw->name;
    // Frees the replaced sample at once unless the audio thread announced it or a module holds its
    // useCount.
    reclaimLocked();
}

bool SampleStore::restoreFromBlob (const juce::String& wavText, const juce::String& name)
{
    if (wavText.isEmpty())
    {
        clear();
        return true;
    }

    // The length limit is checked before any decoding allocates.
    if (wavText.length() > maxStoredChars)
        return false;

    juce::MemoryBlock block;
    if (! strictBase64::decode (wavText, maxStoredWavBytes, block))
        return false;

    std::unique_ptr<DecodedSample> sample;
    try
    {
        juce::WavAudioFormat wav;
        // The stream reads the block in place; the reader is destroyed at the end of this scope,
        // before the block.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (block, false), true));
        if (reader == nullptr)
            return false;
        sample = decode (*reader, name, true);
    }
    catch (...)
    {
        return false;
    }

    if (sample == nullptr)
        return false;

    sample->wavText = wavText;
    // A fresh generation supersedes any pending import, so a late load job cannot replace the
    // restored sample.
    publish (std::move (sample), beginRequest());
    return true;
}

void SampleStore::clear()
{
    // Pending imports are superseded before the current sample is dropped.
    beginRequest();
    const std::lock_guard<std::mutex> lock (mutex);
    current.store (nullptr);
    loading = false;
    status = {};
    reclaimLocked();
}

SampleStore::Snapshot SampleStore::getSnapshot()
{
    Snapshot snap;
    const std::lock_guard<std::mutex> lock (mutex);
    // Taking a snapshot also frees samples that nobody can still read.
    reclaimLocked();

    snap.status = status;
    snap.loading = loading;

    if (const auto* s = current.load())
    {
        snap.hasSample = true;
        snap.name = s->name;
        std::copy (std::begin (s->overviewMin), std::end (s->overviewMin), snap.overviewMin);
        std::copy (std::begin (s->overviewMax), std::end (s->overviewMax), snap.overviewMax);
        // Frames divided by the sample's rate, which decode always sets to 48 kHz.
        snap.durationSeconds = (double) s->channels[0].size() / s->sampleRate;
    }
    return snap;
}

SampleStore::Blob SampleStore::getBlob() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (const auto* s = current.load())
        return { s->wavText, s->name };
    return {};
}

void SampleStore::reclaim()
{
    const std::lock_guard<std::mutex> lock (mutex);
    reclaimLocked();
}

void SampleStore::reclaimLocked()
{
    // current only changes under the mutex, so it is stable here. The announced pointer must be
    // read before the use count: a voice raises the count inside the block whose announcement
    // covers the sample, so once the announcement is seen gone the raised count is visible too.
    auto* cur = current.load();

    samples.erase (std::remove_if (samples.begin(), samples.end(),
                                   [&] (const std::unique_ptr<DecodedSample>& s)
                                   {
                                       if (s.get() == cur)
                                           return false;
                                       // A sample announced for the running block is kept even
                                       // when it is no longer current.
                                       if (audioInUse.load (std::memory_order_seq_cst) == s.get())
                                           return false;
                                       return s->useCount.load (std::memory_order_seq_cst) == 0;
                                   }),
                   samples.end());
}

int SampleStore::getNumOwnedSamples() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) samples.size();
}
bool SampleStore::writeWav (const juce::AudioBuffer<float>& audio, double rate, juce::MemoryBlock& out)
{
    out.reset();
    juce::WavAudioFormat wav;
    // false makes the stream write from the start of out rather than append to it.
    auto* stream = new juce::MemoryOutputStream (out, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 24, juce::StringPairArray(), 0));
    if (writer == nullptr)
    {
        // The stream is deleted here because no writer was created to take it over.
        delete stream;
        return false;
    }
    // The writer completes the header and trims the block when it goes.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

} // namespace prism
