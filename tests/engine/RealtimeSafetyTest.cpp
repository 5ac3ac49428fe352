// The audio path must not allocate, free or lock. This file replaces the global allocation
// functions and interposes malloc and the pthread locks for its whole binary, korvel_rt_tests; they
// only count while the calling thread's `armed` flag is set, which the tests here raise around
// processBlock alone, so whatever else runs in the binary counts nothing.
//
// To see the first offending call in a debugger:
//   gdb --args build/tests/korvel_rt_tests --gtest_filter='RealtimeSafety*'
//   (gdb) break korvelRealtimeViolation
//   (gdb) run, then bt

#include <gtest/gtest.h>
#include "state/ChopPattern.h"
#include "samples/ColorWaveBank.h"
#include "KorvelQuenraProcessor.h"
#include "kit/AudioFiles.h"
#include "kit/Transport.h"
#include "dsp/support/KorvelWave.h"
#include "state/ParameterSet.h"
#include "support/RawVst3Host.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <functional>
#include <new>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>

#if JUCE_INTEL
 #include <xmmintrin.h>
#endif

//==================================================================================================
// Counting hooks

namespace rt
{
// Constant-initialised and in the executable: reading it never allocates, not even on the first
// call from a new thread.
thread_local bool armed = false;

// One watch's counts. Only the first offender's kind and call stack are kept, in fixed storage
// inside the struct, so recording them needs no allocation.
struct Tally
{
    // exemptLocks counts locks on the exempt object and is kept apart from locks, which is the
    // only lock count that fails a test.
    long allocations = 0, frees = 0, locks = 0, exemptLocks = 0;
    const char* firstKind = nullptr;
    void* firstTrace[48] {};
    int firstDepth = 0;
};

// Only the armed (test) thread writes these, and only while armed.
Tally tally;
// Half-open byte range of one object. A lock whose mutex address falls inside it counts as exempt.
// While both ends are null the range is empty and no lock is exempt.
const char* exemptBegin = nullptr;
const char* exemptEnd = nullptr;

enum class Kind { allocation, release, lock };

inline bool isExempt (const void* mutex) noexcept
{
    const auto* p = static_cast<const char*> (mutex);
    return p >= exemptBegin && p < exemptEnd;
}
} // namespace rt

/** Called once for every offending call on an armed thread: a place for a debugger breakpoint. */
extern "C" __attribute__ ((noinline, used)) void korvelRealtimeViolation (const char* what)
{
    // An empty asm with the string as input and a memory clobber keeps this call and its argument
    // from being optimised away, so a breakpoint here always fires.
    asm volatile ("" ::"r"(what) : "memory");
}

namespace rt
{
// Every hook calls this before forwarding. It does nothing on an unarmed thread, so the test
// thread's own setup, gtest and other threads never count.
inline void note (Kind kind, const char* what, const void* mutex = nullptr) noexcept
{
    if (! armed)
        return;
    // Disarming during the bookkeeping stops backtrace and anything it calls, which may allocate
    // or lock, from being counted or from re-entering here.
    armed = false;  // whatever the bookkeeping calls is not the audio path's doing
    // Only locks can be exempt; an allocation or free is always counted, wherever it happens.
    if (kind == Kind::lock && isExempt (mutex))
    {
        ++tally.exemptLocks;
    }
    else
    {
        (kind == Kind::allocation ? tally.allocations : kind == Kind::release ? tally.frees : tally.locks)++;
        // Only the first offender's stack is captured; later ones are counted and still reach the
        // breakpoint function.
        if (tally.firstKind == nullptr)
        {
            tally.firstKind = what;
            tally.firstDepth = backtrace (tally.firstTrace, 48);
        }
        korvelRealtimeViolation (what);
    }
    // This point is reached only when the thread was armed on entry, so re-arming restores its
    // earlier state.
    armed = true;
}

using LockFunction = int (*) (pthread_mutex_t*);
using RwLockFunction = int (*) (pthread_rwlock_t*);

// Looks up the next definition of the symbol after this binary, which is the real library
// function, with RTLD_NEXT, and caches it. Two threads may race to resolve it, but both store the
// same pointer.
template <typename F>
F nextSymbol (std::atomic<F>& cache, const char* name) noexcept
{
    auto f = cache.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<F> (dlsym (RTLD_NEXT, name));
        cache.store (f, std::memory_order_release);
    }
    return f;
}

std::atomic<LockFunction> realLock { nullptr }, realTryLock { nullptr };
std::atomic<RwLockFunction> realReadLock { nullptr }, realWriteLock { nullptr };

// Resolves the forwarded functions and loads the unwinder before any test arms a thread.
__attribute__ ((constructor)) void prepareHooks()
{
    // Resolving before main keeps dlsym, which may itself allocate or lock, off the first armed
    // lock call.
    nextSymbol (realLock, "pthread_mutex_lock");
    nextSymbol (realTryLock, "pthread_mutex_trylock");
    nextSymbol (realReadLock, "pthread_rwlock_rdlock");
    nextSymbol (realWriteLock, "pthread_rwlock_wrlock");
    // One early backtrace call loads the unwinder, so the first capture inside note does not load
    // it on an armed thread.
    void* frames[4];
    backtrace (frames, 4);
}
} // namespace rt

extern "C"
{
// glibc's internal entry points. Forwarding to them, rather than to malloc and free, keeps the
// replacements from calling themselves.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    rt::note (rt::Kind::allocation, "malloc");
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    rt::note (rt::Kind::allocation, "calloc");
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    rt::note (rt::Kind::allocation, "realloc");
    return __libc_realloc (p, size);
}

// aligned_alloc forwards to memalign with the caller's arguments unchanged.
void* aligned_alloc (size_t alignment, size_t size)
{
    rt::note (rt::Kind::allocation, "aligned_alloc");
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    rt::note (rt::Kind::allocation, "memalign");
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    rt::note (rt::Kind::allocation, "posix_memalign");
    // An alignment that is not a power of two or is smaller than a pointer gives EINVAL. For
    // example 12 fails because 12 & 11 is 8. On either error *out is left untouched.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void free (void* p)
{
    // free(nullptr) does nothing, so it is neither counted nor treated as a violation.
    if (p != nullptr)
        rt::note (rt::Kind::release, "free");
    __libc_free (p);
}

// Each lock is noted before the real function runs, so a lock that then blocks is still recorded.
// Unlock functions are not hooked.
int pthread_mutex_lock (pthread_mutex_t* m)
{
    rt::note (rt::Kind::lock, "pthread_mutex_lock", m);
    return rt::nextSymbol (rt::realLock, "pthread_mutex_lock") (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    rt::note (rt::Kind::lock, "pthread_mutex_trylock", m);
    return rt::nextSymbol (rt::realTryLock, "pthread_mutex_trylock") (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    rt::note (rt::Kind::lock, "pthread_rwlock_rdlock", l);
    return rt::nextSymbol (rt::realReadLock, "pthread_rwlock_rdlock") (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    rt::note (rt::Kind::lock, "pthread_rwlock_wrlock", l);
    return rt::nextSymbol (rt::realWriteLock, "pthread_rwlock_wrlock") (l);
}
} // extern "C"

namespace
{
// operator new must return a distinct non-null pointer even for size 0, so 0 becomes 1; on failure
// it throws, as the throwing forms require.
void* counted (std::size_t size, const char* what)
{
    rt::note (rt::Kind::allocation, what);
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAligned (std::size_t size, std::align_val_t alignment, const char* what)
{
    rt::note (rt::Kind::allocation, what);
    // memalign needs at least pointer alignment, so smaller requested alignments are raised to
    // sizeof (void*).
    const auto a = juce::jmax ((std::size_t) alignment, sizeof (void*));
    if (void* p = __libc_memalign (a, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Deleting a null pointer is not counted, in line with free.
void released (void* p, const char* what) noexcept
{
    if (p == nullptr)
        return;
    rt::note (rt::Kind::release, what);
    __libc_free (p);
}
} // namespace

void* operator new (std::size_t n) { return counted (n, "operator new"); }
void* operator new[] (std::size_t n) { return counted (n, "operator new[]"); }
// The nothrow forms return null on failure instead of throwing.
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    rt::note (rt::Kind::allocation, "operator new (nothrow)");
    return __libc_malloc (n == 0 ? 1 : n);
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    rt::note (rt::Kind::allocation, "operator new[] (nothrow)");
    return __libc_malloc (n == 0 ? 1 : n);
}
void* operator new (std::size_t n, std::align_val_t a) { return countedAligned (n, a, "operator new (aligned)"); }
void* operator new[] (std::size_t n, std::align_val_t a) { return countedAligned (n, a, "operator new[] (aligned)"); }
// Every form of delete, plain, array, sized and aligned, funnels into released and counts as one
// free.
void operator delete (void* p) noexcept { released (p, "operator delete"); }
void operator delete[] (void* p) noexcept { released (p, "operator delete[]"); }
void operator delete (void* p, std::size_t) noexcept { released (p, "operator delete"); }
void operator delete[] (void* p, std::size_t) noexcept { released (p, "operator delete[]"); }
void operator delete (void* p, std::align_val_t) noexcept { released (p, "operator delete (aligned)"); }
void operator delete[] (void* p, std::align_val_t) noexcept { released (p, "operator delete[] (aligned)"); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { released (p, "operator delete (aligned)"); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { released (p, "operator delete[] (aligned)"); }

//==================================================================================================

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Counts what the current thread does between construction and result(). The mutex inside
    `exempt` (the processor's keyboard state) is the framework's own lock that processBlock takes
    in MidiKeyboardState::processNextMidiBuffer; it is counted apart. */
class AudioThreadWatch
{
public:
    // Clears the tally and marks the bytes of the given keyboard state as exempt, so a lock on a
    // mutex held inside that object is counted apart. The watch only ever affects the thread that
    // calls arm.
    explicit AudioThreadWatch (const juce::MidiKeyboardState& exempt)
    {
        rt::tally = {};
        rt::exemptBegin = reinterpret_cast<const char*> (&exempt);
        rt::exemptEnd = rt::exemptBegin + sizeof (exempt);
    }

    void arm() noexcept { rt::armed = true; }
    void disarm() noexcept { rt::armed = false; }

    // Runs after disarming, so backtrace_symbols' own allocation and the free below are not
    // counted. Frame 0 is note itself and is skipped.
    static std::string describe (const rt::Tally& t)
    {
        std::ostringstream s;
        s << t.allocations << " allocation(s), " << t.frees << " free(s), " << t.locks << " lock(s)";
        if (t.firstKind != nullptr)
        {
            s << "; first: " << t.firstKind << " at\n";
            // Unresolved own frames read with: addr2line -C -f -e korvel_rt_tests +0xOFFSET
            if (char** lines = backtrace_symbols (t.firstTrace, t.firstDepth))
            {
                for (int i = 1; i < t.firstDepth; ++i)
                    s << "    " << lines[i] << "\n";
                free (lines);
            }
        }
        return s.str();
    }
};

// A stereo clip with a sine at hz and a second partial at 2.51 x hz plus light noise, the right
// channel 0.8 of the left, encoded by testkit::wavText for restoreFromBlob.
juce::String wavText (double seconds, double hz, int seed)
{
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (seed);
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        const float v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * t)
                      + 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * 2.51 * t);
        audio.setSample (0, i, v + 0.05f * (random.nextFloat() - 0.5f));
        audio.setSample (1, i, 0.8f * v + 0.05f * (random.nextFloat() - 0.5f));
    }
    return testkit::wavText (audio, rate);
}

// count single-cycle frames, each blended from a saw toward a sine at harmonic f + 1. With shape
// 0.3, for example, each frame is 70 % saw and 30 % sine.
ColorWaveBank::FrameList customFrames (int count, float shape)
{
    ColorWaveBank::FrameList list;
    for (int f = 0; f < count; ++f)
    {
        float cycle[korvelWave::cycleSize];
        for (int i = 0; i < korvelWave::cycleSize; ++i)
        {
            const float x = (float) i / (float) korvelWave::cycleSize;
            const float saw = 2.0f * x - 1.0f;
            const float sine = std::sin (juce::MathConstants<float>::twoPi * x * (float) (f + 1));
            cycle[i] = (1.0f - shape) * saw + shape * sine;
        }
        list.push_back (korvelWave::makeWave (cycle));
    }
    return list;
}

/** One processor with both samples and a custom wavetable loaded, prepared at 48 kHz. Blocks
    carry a 55 Hz saw with a noise burst every half beat; MIDI is added before arming. */
class Rig
{
public:
    // The mono layout is set before prepare, and the buffer gets as many channels as the bus.
    // Samples and the table are loaded before prepare, so the first armed block already finds
    // them.
    explicit Rig (bool mono = false)
        : processor (std::make_unique<KorvelQuenraProcessor>()), watch (processor->keyboardState)
    {
        if (mono)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            EXPECT_TRUE (processor->setBusesLayout (layout));
        }
        EXPECT_TRUE (processor->colorSample.restoreFromBlob (wavText (1.5, 330.0, 5), "colour"));
        EXPECT_TRUE (processor->ambienceSample.restoreFromBlob (wavText (2.0, 110.0, 6), "ambience"));
        EXPECT_TRUE (processor->colorWaves.publishFrames (customFrames (4, 0.3f)));
        processor->setPlayHead (&transport);
        processor->prepareToPlay (rate, blockSize);
        buffer.setSize (mono ? 1 : 2, blockSize);
        // The host MIDI buffer gets room for 8192 bytes up front, before any block is armed.
        midi.ensureSize (8192);
    }

    void set (const char* id, float value) { processor->setParameterFromUi (id, value); }

    /** Granular, space, chop, both samples, the custom table, MIDI voicing and gesture playback. */
    void switchEverythingOn()
    {
        set ("granEnabled", 1);
        set ("spaceMode", 1);
        set ("chopEnabled", 1);
        set ("layer", 0.7f);
        set ("colorWave", ColorWaveBank::custom);
        set ("cutGlassWave", ColorWaveBank::custom);
        set ("spaceBed", 0.6f);
        set ("midi", 1);
        set ("gesturePlay", 1);
    }

    using Events = std::function<void (int block, juce::MidiBuffer&)>;

    /** Runs blocks with the watch armed around processBlock only; returns what it counted. */
    rt::Tally run (int blocks, const Events& events = {}, float gain = 1.0f, bool bypassed = false)
    {
        // Only processBlock runs armed. Filling the buffer, adding events, moving the transport
        // and reclaiming samples all happen unarmed.
        rt::tally = {};
        for (int b = 0; b < blocks; ++b)
        {
            fill (gain);
            if (events)
                events (b, midi);
            watch.arm();
            if (bypassed)
                processor->processBlockBypassed (buffer, midi);
            else
                processor->processBlock (buffer, midi);
            watch.disarm();
            transport.position += blockSize;
            // Each block, the test thread reclaims whatever the stores have retired, so freeing
            // old samples stays off the audio path.
            processor->colorSample.reclaim();
            processor->ambienceSample.reclaim();
        }
        return rt::tally;
    }

    void fill (float gain)
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const double t = (double) sample / rate;
            // step is the time within each 0.25 s; a burst lasts its first 40 ms and decays with a
            // 12 ms time constant.
            const double step = std::fmod (t, 0.25);
            const float saw = (float) (2.0 * std::fmod (t * 55.0, 1.0) - 1.0);
            const float burst = step < 0.04 ? (float) std::exp (-step / 0.012) * (noise.nextFloat() * 2.0f - 1.0f) : 0.0f;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, gain * 0.25f * (0.6f * saw + 0.4f * burst));
        }
    }

    std::unique_ptr<KorvelQuenraProcessor> processor;
    AudioThreadWatch watch;
    testkit::Transport transport;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::Random noise { 99 };
    // The sample counter carries across runs, so the signal continues without a jump from one run
    // to the next.
    std::int64_t sample = 0;
};

/** A chord at block 1, a sustain press and releases later on: the voicing and MIDI paths. */
void chordEvents (int block, juce::MidiBuffer& midi)
{
    using M = juce::MidiMessage;
    if (block == 1)
    {
        // Note positions are 17 x note mod 512: 45 lands at 253, 60 at 508.
        for (int note : { 45, 52, 57, 60, 64 })
            midi.addEvent (M::noteOn (1, note, 0.8f), 17 * note % blockSize);
        // The pedal goes down at 300 in block 1, so the note-offs in block 3 leave their notes
        // sustained until the pedal lifts in block 5.
        midi.addEvent (M::controllerEvent (1, 64, 100), 300);
    }
    if (block == 3)
        for (int note : { 52, 60 })
            midi.addEvent (M::noteOff (1, note), 40);
    if (block == 5)
        midi.addEvent (M::controllerEvent (1, 64, 0), 0);
    if (block == 7)
        midi.addEvent (M::allNotesOff (1), 100);
}

// Exempt locks are left out of the condition: only allocations, frees and locks on other mutexes
// fail a test.
#define EXPECT_REALTIME_SAFE(tally, what)                                                          \
    EXPECT_TRUE ((tally).allocations == 0 && (tally).frees == 0 && (tally).locks == 0)             \
        << "audio path not real-time safe in " << (what) << ": " << AudioThreadWatch::describe (tally)
} // namespace

//==================================================================================================

TEST (RealtimeSafety, HooksCountOnlyWhileArmed)
{
    // The hooks themselves: a known allocation and a known lock are seen when armed, and the
    // keyboard state's own mutex is told apart from any other.
    juce::MidiKeyboardState keyboard;
    AudioThreadWatch watch (keyboard);
    // Allocated before arming, so it must not count.
    std::unique_ptr<int> before (new int (1));
    rt::tally = {};
    watch.arm();
    // One new and one delete: exactly one allocation and one free.
    auto* p = new int (2);
    delete p;
    {
        juce::CriticalSection other;
        // An unrelated CriticalSection's lock goes through pthread_mutex_lock and counts as a
        // violation.
        const juce::ScopedLock lock (other);
    }
    juce::MidiBuffer empty;
    // processNextMidiBuffer takes the keyboard's internal lock, which must land in exemptLocks
    // rather than in locks.
    keyboard.processNextMidiBuffer (empty, 0, 64, true);
    watch.disarm();
    const auto t = rt::tally;
    EXPECT_EQ (t.allocations, 1);
    EXPECT_EQ (t.frees, 1);
    EXPECT_EQ (t.locks, 1);
    EXPECT_EQ (t.exemptLocks, 1);
    // Allocated after disarming, so the count stays at 1.
    std::unique_ptr<int> after (new int (3));
    EXPECT_EQ (rt::tally.allocations, 1) << "counting stops when disarmed";
}

// The programs are shared out over a few instances so that they run side by side.
class RealtimeSafetyPrograms : public ::testing::TestWithParam<int>
{
public:
    static constexpr int shards = 4;
};

TEST_P (RealtimeSafetyPrograms, EveryProgramRunsWithoutAllocatingOrLocking)
{
    Rig rig;
    const int programs = rig.processor->getNumPrograms();
    ASSERT_GE (programs, 1);
    // Shard s runs programs s, s + 4, s + 8 and so on, so the four instances together cover every
    // program exactly once.
    for (int i = GetParam(); i < programs; i += shards)
    {
        const auto name = std::to_string (i) + " " + rig.processor->getProgramName (i).toStdString();
        rig.processor->setCurrentProgram (i);
        const auto plain = rig.run (12, chordEvents);
        EXPECT_REALTIME_SAFE (plain, "program " + name);
        // Exactly one exempt lock per block: 12 blocks give 12.
        EXPECT_EQ (plain.exemptLocks, 12) << "the keyboard state's lock is taken once per block";

        // The all-on settings stay on the same processor until the next program is selected at the
        // top of the loop.
        rig.switchEverythingOn();
        const auto allOn = rig.run (12, chordEvents);
        EXPECT_REALTIME_SAFE (allOn, "program " + name + " with everything on");
    }
}

INSTANTIATE_TEST_SUITE_P (Shards, RealtimeSafetyPrograms, ::testing::Range (0, RealtimeSafetyPrograms::shards));

TEST (RealtimeSafety, BlocksWhileTheHostPicksProgramsAndRestoresStates)
{
    Rig rig;
    juce::MemoryBlock state;
    // A saved state from program 25, for the host thread to restore again and again.
    rig.processor->setCurrentProgram (25);
    rig.processor->getStateInformation (state);

    std::atomic<bool> done { false };
    // The host thread switches programs and restores state while blocks run. armed is
    // thread-local, so its own allocations are never counted; only the audio path is.
    std::thread host ([&] {
        for (int round = 0; ! done.load(); ++round)
        {
            rig.processor->setCurrentProgram (round % rig.processor->getNumPrograms());
            if (round % 7 == 0)
                rig.processor->setStateInformation (state.getData(), (int) state.getSize());
        }
    });
    const auto tally = rig.run (400, chordEvents);
    done = true;
    host.join();
    EXPECT_REALTIME_SAFE (tally, "blocks while the host picks programs and restores states");
}

#ifdef KORVEL_VST3_BUNDLE
TEST (RealtimeSafety, AProgramChangeInAProcessCallCostsNoMoreThanAnyAutomatedParameter)
{
    // Every process call of the framework's wrapper takes its callback lock, and each parameter
    // change in it the parameter's listener lock (uncontended). A program change must add no
    // allocation or free, and no lock beyond what one automated parameter costs.
    rawvst3::Host host (juce::File (KORVEL_VST3_BUNDLE));
    ASSERT_TRUE (host.isReady());
    host.activate();
    for (int b = 0; b < 4; ++b)
        host.process();

    // Arms rt::armed directly around processPrepared. The queue vectors are filled before arming,
    // so only the wrapper's and the processor's own work is counted.
    const auto gatedCall = [&host] (std::vector<std::pair<Steinberg::Vst::ParamID, double>> changes) {
        host.input.queues.clear();
        host.input.queues.reserve (changes.size());
        for (const auto& [id, value] : changes)
            host.input.queues.emplace_back (id, 0, value);
        host.output.queues.clear();
        rt::tally = {};
        rt::armed = true;
        host.processPrepared();
        rt::armed = false;
        return rt::tally;
    };
    const auto mixId = host.infos[(size_t) ParameterSet::mix].id;
    // A call with no changes sets the allocation and free baseline; one mix change sets the lock
    // ceiling a program change is held to.
    const auto plain = gatedCall ({});
    const auto automated = gatedCall ({ { mixId, 0.37 } });
    for (const int program : { 3, 20, 37 })
    {
        const auto withProgram = gatedCall ({ { host.programId, host.programValue (program) } });
        EXPECT_EQ (withProgram.allocations, plain.allocations) << "program " << program;
        EXPECT_EQ (withProgram.frees, plain.frees) << "program " << program;
        EXPECT_LE (withProgram.locks, automated.locks) << "program " << program << "\n" << AudioThreadWatch::describe (withProgram);
    }
}
#endif

TEST (RealtimeSafety, KeyboardNotesEvenWithAnUnreservedHostBuffer)
{
    // The on-screen keyboard's notes are merged into the processor's own reserved buffer, so a
    // host buffer without spare capacity never grows on the audio thread.
    Rig rig;
    // A fresh MidiBuffer with no reserved capacity, so merging notes into it on the audio thread
    // would have to allocate.
    rig.midi = juce::MidiBuffer();
    rig.processor->keyboardState.noteOn (1, 60, 0.8f);
    rig.processor->keyboardState.noteOn (1, 67, 0.8f);
    const auto on = rig.run (2);
    EXPECT_REALTIME_SAFE (on, "keyboard notes on");
    EXPECT_EQ (rig.processor->heldNoteCount.load(), 2);
    rig.processor->keyboardState.allNotesOff (1);
    EXPECT_REALTIME_SAFE (rig.run (2), "keyboard notes off");
    EXPECT_EQ (rig.processor->heldNoteCount.load(), 0);
}

TEST (RealtimeSafety, BlocksWithThousandsOfEventsAndKeyboardNotes)
{
    // Far more host events than the processor's reserve holds, together with on-screen keyboard
    // notes: every event is applied in order, and nothing grows on the audio thread.
    for (const int pairs : { 200, 3000, 12000 })
    {
        SCOPED_TRACE (pairs);
        Rig rig;
        rig.processor->keyboardState.noteOn (1, 60, 0.8f);
        rig.processor->keyboardState.noteOn (1, 67, 0.8f);
        // On and off of each pair share a position, so all 50 notes end released only if events
        // are applied in order. That leaves the three notes at 511 and the two keyboard notes: 5.
        const auto tally = rig.run (2, [pairs] (int block, juce::MidiBuffer& midi) {
            if (block != 0)
                return;
            using M = juce::MidiMessage;
            for (int k = 0; k < pairs; ++k)
            {
                const int note = k % 50;
                // Positions spread from 0 toward 511. With 200 pairs, the last one lands at 199 x
                // 511 / 200 = 508.
                const int at = (int) ((long long) k * (blockSize - 1) / pairs);
                midi.addEvent (M::noteOn (1, note, 0.7f), at);
                midi.addEvent (M::noteOff (1, note), at);
            }
            for (int note : { 40, 41, 42 })
                midi.addEvent (M::noteOn (1, note, 0.7f), blockSize - 1);
        });
        EXPECT_REALTIME_SAFE (tally, "thousands of events");
        EXPECT_EQ (rig.processor->heldNoteCount.load(), 5);
    }
}

TEST (RealtimeSafety, EveryModuleSettingRunsWithoutAllocatingOrLocking)
{
    Rig rig;
    rig.switchEverythingOn();
    EXPECT_REALTIME_SAFE (rig.run (8, chordEvents), "first blocks after prepare");

    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        int blocks;
    };
    const Case cases[] = {
        { "granular LIVE, input gate", { { "granSource", 0 }, { "grainGate", 0 }, { "grainDensity", 90 }, { "grainSize", 400 } }, 16 },
        { "granular SAMPLE, MIDI gate (grain chord)", { { "granSource", 1 }, { "grainGate", 1 } }, 16 },
        { "granular DRONE, freeze, reverse, every window", { { "grainGate", 2 }, { "grainFreeze", 1 }, { "grainReverse", 1 }, { "grainWindow", 2 } }, 12 },
        { "sample layer in Material mode (imprint filter)", { { "layerMode", 1 }, { "layerPosition", 0.8f }, { "layer", 1 } }, 12 },
        { "sample layer back in Layer mode", { { "layerMode", 0 }, { "layerTune", 7 } }, 8 },
        { "built-in tables and their cross-fades", { { "colorWave", 2 }, { "cutGlassWave", 1 }, { "colorWavePosition", 0.6f } }, 6 },
        { "custom table again", { { "colorWave", 5 }, { "cutGlassWave", 5 }, { "colorWavePosition", 0.2f } }, 6 },
        { "Ruin: morph, life, drive", { { "morph", 1 }, { "life", 1 }, { "drive", 1 }, { "fracture", 1 }, { "pattern", 1 } }, 12 },
        { "Ruin: hold texture, free clock, dropout", { { "freeze", 1 }, { "sync", 0 }, { "pattern", 3 } }, 12 },
        { "Ruin: reverse slices, synced", { { "freeze", 0 }, { "sync", 1 }, { "pattern", 2 }, { "morph", 0.5f } }, 8 },
        { "colour echo, every style", { { "colorEcho", 1 }, { "echoStyle", 1 } }, 6 },
        { "colour echo style 2, material 3", { { "echoStyle", 2 }, { "material", 3 } }, 6 },
        { "chop: sub lock, swing, ghosts, long edges", { { "chopSub", 1 }, { "chopSwing", 1 }, { "chopGhost", 1 }, { "chopEdge", 24 } }, 12 },
        { "chop: cut shaping at full depth", { { "cutPunch", 1 }, { "cutGlass", 1 }, { "cutTear", 1 }, { "performance", 1 } }, 12 },
        { "ambience bed: start, duck, tone, send", { { "spaceBed", 1 }, { "spaceStart", 0.5f }, { "spaceDuck", 1 }, { "spaceSend", 1 } }, 12 },
        { "motion, width, spectral", { { "motion", 1 }, { "rate", 10 }, { "width", 1 }, { "spectral", 1 } }, 6 },
        { "scale voicing without MIDI", { { "midi", 0 }, { "scale", 7 }, { "root", 5 } }, 6 },
    };
    // Settings accumulate from case to case on the same rig, so later cases also run with the
    // earlier settings still in place.
    for (const auto& c : cases)
    {
        for (const auto& [id, value] : c.settings)
            rig.set (id, value);
        EXPECT_REALTIME_SAFE (rig.run (c.blocks, chordEvents), c.what);
    }
}

TEST (RealtimeSafety, SpaceChopMonitorBypassAndTransportRunWithoutAllocatingOrLocking)
{
    Rig rig;
    rig.switchEverythingOn();

    for (int room = 0; room < 6; ++room)
    {
        rig.set ("spaceRoom", (float) room);
        rig.set ("spacePattern", (float) room);
        EXPECT_REALTIME_SAFE (rig.run (4), "space room and pattern " + std::to_string (room));
    }

    for (int preset = 0; preset < ChopPattern::numPresets; ++preset)
    {
        // cutDetails gets a spread of bit patterns masked to storedBits. Even presets use an
        // audition step of -1, odd ones audition the step numbered like the preset.
        rig.processor->chopPattern = ChopPattern::pack (ChopPattern::preset (preset));
        for (int s = 0; s < ChopPattern::numSteps; ++s)
            rig.processor->cutDetails[s] = (s * 7919 * (preset + 1)) & ChopStepDetail::storedBits;
        rig.processor->chopAuditionStep = preset % 2 == 0 ? -1 : preset;
        EXPECT_REALTIME_SAFE (rig.run (8), "chop preset " + std::to_string (preset));
    }
    rig.processor->chopAuditionStep = -1;

    // Modes from -1 through 5 are tried, each for three blocks.
    for (int mode = -1; mode <= 5; ++mode)
    {
        rig.processor->monitorMode = mode;
        EXPECT_REALTIME_SAFE (rig.run (3), "monitor mode " + std::to_string (mode));
    }
    rig.processor->monitorMode = 0;

    // First the host's bypass path through processBlockBypassed, then the bypass parameter through
    // the normal processBlock.
    EXPECT_REALTIME_SAFE (rig.run (8, {}, 1.0f, true), "bypassed through processBlockBypassed");
    rig.set ("bypass", 1);
    EXPECT_REALTIME_SAFE (rig.run (4), "bypass parameter");
    rig.set ("bypass", 0);

    // A full 128-note chord: every partial of the bank voiced.
    EXPECT_REALTIME_SAFE (rig.run (4, [] (int block, juce::MidiBuffer& midi) {
                              // 128 notes over 16 channels, note n at position n, released
                              // together by all-sound-off in block 3.
                              if (block == 0)
                                  for (int n = 0; n < 128; ++n)
                                      midi.addEvent (juce::MidiMessage::noteOn (1 + n % 16, n, 0.7f), n % blockSize);
                              if (block == 3)
                                  midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
                          }),
                          "128 held notes");

    rig.transport.playing = false;
    EXPECT_REALTIME_SAFE (rig.run (8, chordEvents), "transport stopped (free clocks)");
    rig.transport.playing = true;
    // No play head at all; the transport is reattached after these four blocks.
    rig.processor->setPlayHead (nullptr);
    EXPECT_REALTIME_SAFE (rig.run (4), "no play head");
    rig.processor->setPlayHead (&rig.transport);

    rig.processor->reset();
    EXPECT_REALTIME_SAFE (rig.run (4, chordEvents), "after reset");
}

TEST (RealtimeSafety, SampleAndWavetableHandOversWhilePlaying)
{
    // New samples and tables arrive between blocks while grains still hold the old ones: the audio
    // thread only swaps pointers and counts; the stores free on the message thread.
    Rig rig;
    rig.switchEverythingOn();
    // The sample source with gate 2 keeps grains reading the loaded colour sample while new ones
    // are handed over.
    rig.set ("granSource", 1);
    rig.set ("grainGate", 2);
    rig.set ("grainSize", 400);
    rig.set ("grainDensity", 90);
    EXPECT_REALTIME_SAFE (rig.run (10, chordEvents), "grains reading the first sample");

    for (int round = 0; round < 3; ++round)
    {
        // Each hand-over is made from the test thread between armed blocks, while grains may still
        // be reading the previous sample.
        ASSERT_TRUE (rig.processor->colorSample.restoreFromBlob (wavText (0.5, 200.0 + 50.0 * round, round), "next"));
        ASSERT_TRUE (rig.processor->ambienceSample.restoreFromBlob (wavText (0.7, 90.0 + 10.0 * round, round + 10), "bed"));
        ASSERT_TRUE (rig.processor->colorWaves.publishFrames (customFrames (2 + round, 0.2f * (float) round)));
        EXPECT_REALTIME_SAFE (rig.run (6), "after hand-over round " + std::to_string (round));
    }

    rig.processor->colorSample.clear();
    rig.processor->ambienceSample.clear();
    // An empty frame list publishes no custom table.
    ASSERT_TRUE (rig.processor->colorWaves.publishFrames ({}));
    EXPECT_REALTIME_SAFE (rig.run (12), "after the samples and the table are cleared");
}

TEST (RealtimeSafety, GestureRecordingAndPlayback)
{
    // Granular and the colour layer on, since lanes 1 and 0 drive them; the rest at defaults keeps
    // the two recorded bars quick.
    Rig rig;
    rig.set ("granEnabled", 1);
    rig.set ("layer", 0.7f);
    rig.set ("performanceScan", 1);
    rig.set ("gestureBars", 0);  // one bar: 2 s at 120 BPM
    rig.set ("gesturePlay", 1);
    for (int lane = 0; lane < GestureRecorder::numLanes; ++lane)
        rig.processor->gestures.sendCommand (lane, GestureCommand::recordStart);

    // Move the recorded controls while the take runs, as a user would.
    const int barBlocks = (int) std::ceil (2.0 * rate / blockSize);
    // One bar is ceil(96000 / 512) = 188 blocks; the loop runs 196 so recording covers the whole
    // bar.
    rt::Tally total;
    for (int b = 0; b < barBlocks + 8; ++b)
    {
        // x sweeps between 0 and 1 as the blocks go by, so the recorded controls keep changing.
        const float x = 0.5f + 0.5f * std::sin ((float) b * 0.2f);
        rig.set ("colour", x);
        rig.set ("grainPosition", 1.0f - x);
        rig.set ("performance", x);
        const auto t = rig.run (1);
        // Per-block tallies are merged: the first block with an offender supplies the kind and
        // call stack, and all counts are summed.
        if (total.firstKind == nullptr && t.firstKind != nullptr)
        {
            const auto sums = total;
            total = t;
            total.allocations += sums.allocations;
            total.frees += sums.frees;
            total.locks += sums.locks;
        }
        else
        {
            total.allocations += t.allocations;
            total.frees += t.frees;
            total.locks += t.locks;
        }
    }
    EXPECT_REALTIME_SAFE (total, "gesture recording");
    for (int lane = 0; lane < GestureRecorder::numLanes; ++lane)
        rig.processor->gestures.sendCommand (lane, GestureCommand::recordStop);

    EXPECT_REALTIME_SAFE (rig.run (barBlocks + 4), "gesture playback");
    // Lane 0 must hold a take after recording stops.
    EXPECT_TRUE (rig.processor->gestures.getLaneStatus (0).hasTake);

    for (int lane = 0; lane < GestureRecorder::numLanes; ++lane)
        rig.processor->gestures.sendCommand (lane, GestureCommand::togglePlay | GestureCommand::playOff);
    EXPECT_REALTIME_SAFE (rig.run (4), "gesture playback toggled off");
    for (int lane = 0; lane < GestureRecorder::numLanes; ++lane)
        rig.processor->gestures.sendCommand (lane, GestureCommand::playOn);
    EXPECT_REALTIME_SAFE (rig.run (4), "gesture playback on again");
    for (int lane = 0; lane < GestureRecorder::numLanes; ++lane)
        rig.processor->gestures.sendCommand (lane, GestureCommand::clear);
    EXPECT_REALTIME_SAFE (rig.run (4), "gesture takes cleared");

    // A take restored from state reaches the audio thread through its sequence counter.
    const auto saved = rig.processor->gestures.toValueTree();
    // Restoring its own saved tree makes the gesture store hand takes to the audio thread again.
    rig.processor->gestures.fromValueTree (saved);
    EXPECT_REALTIME_SAFE (rig.run (4), "restored gesture takes");
}

TEST (RealtimeSafety, IdlePathAndWakeUp)
{
    // Silence from the start lets the resonators rest; a chord and then the signal wake them.
    Rig rig;
    // Gain 0 makes every input sample exactly zero for 24 blocks, after which the engine must
    // report idle.
    EXPECT_REALTIME_SAFE (rig.run (24, {}, 0.0f), "idle silence");
    EXPECT_TRUE (rig.processor->engine.isIdle());
    EXPECT_REALTIME_SAFE (rig.run (8, chordEvents, 0.0f), "notes while idle");
    EXPECT_REALTIME_SAFE (rig.run (8), "signal after idle");
    EXPECT_FALSE (rig.processor->engine.isIdle());
}

TEST (RealtimeSafety, MonoBus)
{
    Rig rig (true);
    rig.switchEverythingOn();
    EXPECT_REALTIME_SAFE (rig.run (12, chordEvents), "mono bus with everything on");
}

//==================================================================================================

namespace
{
// fpclassify tells subnormals apart from zero and normal values.
bool subnormal (float x) noexcept { return std::fpclassify (x) == FP_SUBNORMAL; }

/** Counts subnormal values in everything of the engine a caller can see. */
long subnormalsInObservableState (KorvelQuenraProcessor& p)
{
    // Scans the published peaks and envelopes, the macro values, the space delay, the imprint
    // glide, every partial's filter state and coefficients, the grain display and the imprint
    // kernel.
    long count = 0;
    for (float v : { p.inputPeak.load(), p.outputPeak.load(), p.inputEnvelope.load(), p.chopFlash.load(),
                     p.engine.inputEnvelope, p.engine.tailLevel, p.engine.macroScan, p.engine.macroGlass,
                     p.engine.macroBed, p.engine.space.getDelaySamples(), p.engine.imprint.getGlide() })
        count += subnormal (v) ? 1 : 0;

    for (int ch = 0; ch < ResonatorBank::numChannels; ++ch)
        for (int i = 0; i < ResonatorBank::numPartials; ++i)
        {
            const auto& q = p.engine.resonators.partial (ch, i);
            for (float v : { q.y1, q.y2, q.s1, q.s2, q.envelope, q.x, q.y, q.level, q.a1, q.a2, q.inputGain })
                count += subnormal (v) ? 1 : 0;
        }

    const auto display = p.engine.granular.readDisplay();
    for (int i = 0; i < GrainEngine::displayColumns; ++i)
        count += (subnormal (display.liveMin[i]) ? 1 : 0) + (subnormal (display.liveMax[i]) ? 1 : 0);
    for (int i = 0; i < GrainEngine::numVoices; ++i)
        count += subnormal (display.voiceLevel[i]) ? 1 : 0;

    const float* kernel = p.engine.imprint.getKernel();
    for (int i = 0; i < p.engine.imprint.getLength(); ++i)
        count += subnormal (kernel[i]) ? 1 : 0;
    return count;
}

#if JUCE_INTEL
// MXCSR bit 15 (0x8000) is flush-to-zero and bit 6 (0x40) is denormals-are-zero.
constexpr unsigned int flushBits = 0x8040;  // FTZ | DAZ
#endif
} // namespace

TEST (RealtimeSafety, DecayingTailStaysFreeOfSubnormals)
{
    // The per-block cost of a decaying tail could only grow through subnormal arithmetic. No
    // timing here: processBlock flushes denormals for its whole run, so the tail must never leave a
    // subnormal value in the output or in any state a caller can read, even when the caller itself
    // runs with denormals enabled (as many hosts do).
#if JUCE_INTEL
    struct CallerMode
    {
        // The caller runs with both flush bits cleared, as a host with denormals enabled would;
        // the destructor restores the thread's earlier mode.
        CallerMode() : saved (_mm_getcsr()) { _mm_setcsr (saved & ~flushBits); }
        ~CallerMode() { _mm_setcsr (saved); }
        const unsigned int saved;
    } callerMode;
#endif

    Rig rig;
    // Long decay, heavy space feedback, echo, grains, material layer and motion together, so the
    // tail rings as long as possible.
    rig.set ("decay", 1);
    rig.set ("mix", 1);
    rig.set ("spaceMode", 1);
    rig.set ("spaceRoom", 5);
    rig.set ("spaceWash", 1);
    rig.set ("spaceFeedback", 0.82f);
    rig.set ("spaceTime", 1250);
    rig.set ("colorEcho", 1);
    rig.set ("granEnabled", 1);
    rig.set ("layer", 1);
    rig.set ("layerMode", 1);
    rig.set ("motion", 1);

    // One loud second, then 30 s of silence.
    const int loudBlocks = (int) (rate / blockSize);
    // Gain 3.5 drives the input peak to 0.875. This run's tally is not checked; it only loads the
    // tail.
    rig.run (loudBlocks, chordEvents, 3.5f);
    EXPECT_GT (rig.processor->outputPeak.load(), 0.05f);

    long outputSubnormals = 0, stateSubnormals = 0;
    float firstPeak = 0.0f, lastPeak = 0.0f;
    // 30 x 48000 / 512 = 2812 whole blocks.
    const int tailBlocks = (int) (30.0 * rate / blockSize);
    for (int b = 0; b < tailBlocks; ++b)
    {
        // Blocks go straight to processBlock, unarmed, with a silent input.
        rig.buffer.clear();
        rig.processor->processBlock (rig.buffer, rig.midi);
        rig.transport.position += blockSize;
#if JUCE_INTEL
        // After every call the flush bits must still be clear, so processBlock hands the caller
        // back its own mode.
        ASSERT_EQ (_mm_getcsr() & flushBits, 0u) << "processBlock must give the caller its own mode back";
#endif
        for (int ch = 0; ch < rig.buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                outputSubnormals += subnormal (rig.buffer.getSample (ch, i)) ? 1 : 0;
        // The state is scanned every 8th block and at the last one: blocks 0, 8, up to 2808, then
        // 2811.
        if (b % 8 == 0 || b == tailBlocks - 1)
            stateSubnormals += subnormalsInObservableState (*rig.processor);
        // firstPeak is block 0's output peak and lastPeak ends as the final block's.
        lastPeak = rig.processor->outputPeak.load();
        if (b == 0)
            firstPeak = lastPeak;
    }
    EXPECT_EQ (outputSubnormals, 0);
    EXPECT_EQ (stateSubnormals, 0);
    // Full feedback keeps the space ringing for a long time; it must still fall by 20 dB.
    EXPECT_GT (firstPeak, 0.01f);
    // Down to a tenth of the amplitude, that is 20 dB.
    EXPECT_LT (lastPeak, 0.1f * firstPeak) << "the tail decays";
}
