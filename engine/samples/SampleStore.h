#pragma once

#include "samples/DecodedSample.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace prism
{
/** Imports one audio file at a time on its own worker thread, turns it into a normalised 48 kHz
    stereo DecodedSample and hands the current one to the audio thread without locks.

    Audio-thread contract (the hand-over is only safe with all of these):
    - call acquireForAudio exactly once per block and store, and give that one pointer to every
      consumer of the block;
    - at the end of every block call endAudioBlock (or store null into audioInUse);
    - a module that keeps reading a sample after the block raises its useCount within the block in
      which the pointer was acquired, and never touches the sample after lowering the count;
    - everything that may still read a sample (the engine) is destroyed before the store. */
class SampleStore
{
public:
    static constexpr int maxSourceSeconds = 30;
    static constexpr int minSourceFrames = 32;
    static constexpr double minSourceRate = 8000.0;
    static constexpr double maxSourceRate = 192000.0;

    /** The restore limit on the stored text. */
    static constexpr int maxStoredChars = 16000000;

    /** Byte limit for a stored WAV: 30 s of 48 kHz stereo 24-bit (8,640,000 bytes) plus the header,
        with margin. Anything larger is refused before any allocation. */
    static constexpr size_t maxStoredWavBytes = 9000000;

    static inline const juce::String readErrorText { "Could not read sample (8-192 kHz audio required)." };
    static inline const juce::String cutSuffix { " [first 30s]" };

    struct Snapshot
    {
        juce::String name;
        juce::String status;
        float overviewMin[DecodedSample::overviewSize] {};
        float overviewMax[DecodedSample::overviewSize] {};
        double durationSeconds = 0.0;
        bool hasSample = false;
        bool loading = false;
    };

    struct Blob
    {
        juce::String wavText;
        juce::String name;
    };

    SampleStore();
    ~SampleStore();

    SampleStore (const SampleStore&) = delete;
    SampleStore& operator= (const SampleStore&) = delete;

    /** Starts a background import; supersedes every earlier request. */
    void loadAsync (const juce::File& file);

    /** Empty text clears the store and returns true. Otherwise rebuilds the sample synchronously;
        returns false (store unchanged) when the text or the audio in it is refused. */
    bool restoreFromBlob (const juce::String& wavText, const juce::String& name);

    /** Forgets the current sample; supersedes every earlier request. */
    void clear();

    Snapshot getSnapshot();
    Blob getBlob() const;

    /** Audio thread: lock-free; the pointer stays valid until this store's next acquireForAudio or
        endAudioBlock. */
    DecodedSample* acquireForAudio() noexcept
    {
        static_assert (std::atomic<DecodedSample*>::is_always_lock_free);
        for (;;)
        {
            auto* p = current.load (std::memory_order_seq_cst);
            audioInUse.exchange (p, std::memory_order_seq_cst);
            if (current.load (std::memory_order_seq_cst) == p)
                return p;
        }
    }

    /** Audio thread, end of every block: ends the announcement of the block's sample. */
    void endAudioBlock() noexcept { audioInUse.store (nullptr, std::memory_order_seq_cst); }

    /** Frees owned samples that nobody can still read. Never on the audio thread. */
    void reclaim();

    /** Converts a reader's audio; null when refused. Restoring keeps the audio as it is (no DC
        blocker, no gain, values clamped to [-1, 1]) and leaves wavText empty for the caller. */
    /** The stored form's WAV file: stereo 24-bit PCM at the given rate, empty metadata. */
    static bool writeWav (const juce::AudioBuffer<float>& audio, double rate, juce::MemoryBlock& out);

    static std::unique_ptr<DecodedSample> decode (juce::AudioFormatReader& reader, const juce::String& name,
                                                  bool restoring);

    /** Installs the sample if gen is still the newest request; frees it otherwise. */
    void publish (std::unique_ptr<DecodedSample> sample, std::uint64_t gen);

    /** Registers a new request and returns its generation; every older request is superseded. */
    std::uint64_t beginRequest() noexcept { return generation.fetch_add (1, std::memory_order_seq_cst) + 1; }

    /** Number of samples the store still owns (the current one included). */
    int getNumOwnedSamples() const;

    /** Opens an imported file for decoding, on the worker thread; the framework's readers by
        default. Replaceable before the first import, so a misbehaving decoder can be tried. */
    using ReaderOpener = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>;
    static std::unique_ptr<juce::AudioFormatReader> openFileReader (const juce::File& file);
    ReaderOpener openReader { &SampleStore::openFileReader };

    /** Load jobs queued or running on the worker. */
    int getNumPendingJobs() const noexcept { return pool.getNumJobs(); }

private:
    void reclaimLocked();
    void runLoadJob (const juce::File& file, std::uint64_t gen);

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<DecodedSample>> samples;
    std::atomic<DecodedSample*> current { nullptr };

public:
    /** The sample the audio thread announced with its last acquireForAudio; null between blocks. */
    std::atomic<DecodedSample*> audioInUse { nullptr };

private:
    std::atomic<std::uint64_t> generation { 0 };
    juce::String status;
    bool loading = false;
    juce::ThreadPool pool { 1 };
};
} // namespace prism
