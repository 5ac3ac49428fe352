// Cost of an instance that goes silent: on the signal, in the first seconds of the tail and long
// after the tail has ended, for the default state and every factory program.

#include "BenchSupport.h"
#include "KorvelQuenraProcessor.h"
#include "kit/TestSignal.h"
#include "kit/Transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace bench
{
namespace
{
constexpr int blockSize = 512;
constexpr double stretchSeconds = 5.0;
constexpr double afterTailTarget = 0.1;  // % of one core

struct Stretch
{
    double core = 0.0;      // % of one core
    bool silentOut = true;  // every output sample of the stretch was exactly zero
    float peak = 0.0f;      // largest output magnitude of the stretch
};

/** Runs `seconds` of audio in 512-sample blocks, the signal when given, silence otherwise. */
Stretch runStretch (KorvelQuenraProcessor& p, testkit::Transport& transport, const testkit::TestSignal* signal,
                    std::int64_t& position, double seconds)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto blocks = (std::int64_t) (seconds * sampleRate) / blockSize;
    Stretch s;
    double cpu = 0.0;
    for (std::int64_t b = 0; b < blocks; ++b, position += blockSize)
    {
        if (signal != nullptr)
            testkit::fillBlock (*signal, position, buffer, blockSize);
        else
            buffer.clear();
        const double c0 = threadCpuSeconds();
        p.processBlock (buffer, midi);
        cpu += threadCpuSeconds() - c0;
        transport.advance (blockSize);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), blockSize);
            s.silentOut = s.silentOut && range.getStart() == 0.0f && range.getEnd() == 0.0f;
            s.peak = std::max ({ s.peak, -range.getStart(), range.getEnd() });
        }
    }
    s.core = 100.0 * cpu / ((double) blocks * blockSize / sampleRate);
    return s;
}

/** The after-tail stretch on its own, so a profiler can count it alone
    (callgrind --toggle-collect='*afterTailStretch*'). */
[[gnu::noinline]] Stretch afterTailStretch (KorvelQuenraProcessor& p, testkit::Transport& transport, std::int64_t& position)
{
    return runStretch (p, transport, nullptr, position, stretchSeconds);
}

struct IdleFigures
{
    Stretch onSignal, tailStart, afterTail;
    double tailSeconds = 0.0;  // the processor's declared tail
    double idleAfter = -1.0;   // seconds of silence until the engine went idle (-1: never)
};

constexpr double longestWait = 30.0;  // seconds of silence to wait for the idle path

IdleFigures measureIdle (int program, double signalSeconds, const testkit::TestSignal& signal, bool full, bool afterTailOnly)
{
    testkit::Transport transport;
    auto p = std::make_unique<KorvelQuenraProcessor>();
    p->engine.forceFullProcessing = full;
    if (program >= 0)
        p->setCurrentProgram (program);
    p->setPlayHead (&transport);
    p->prepareToPlay (sampleRate, blockSize);

    IdleFigures f;
    f.tailSeconds = p->getTailLengthSeconds();
    std::int64_t position = 0;
    // Only the after-tail stretch: silence from the start reaches the same resting path, also
    // under a profiler that keeps denormals (the tail of a signal would never end there).
    if (! afterTailOnly)
    {
        runStretch (*p, transport, &signal, position, 1.0);  // warm-up
        f.onSignal = runStretch (*p, transport, &signal, position, signalSeconds);
        f.tailStart = runStretch (*p, transport, nullptr, position, stretchSeconds);
    }

    // After the tail: once the engine is idle, or after the declared tail when it never gets
    // there (forced full processing, or a state that keeps sounding).
    const double declared = std::isfinite (f.tailSeconds) ? f.tailSeconds + 2.0 : 60.0;
    double waited = stretchSeconds;
    const auto idleNow = [&p] { return p->engine.isIdle(); };
    while (waited < std::max (longestWait, declared) && ! idleNow() && (! full || waited < declared))
    {
        runStretch (*p, transport, nullptr, position, 0.5);
        waited += 0.5;
    }
    if (idleNow())
        f.idleAfter = waited;
    f.afterTail = afterTailStretch (*p, transport, position);
    return f;
}
} // namespace

int printIdleCosts (double signalSeconds, int onlyProgram, bool full, bool afterTailOnly)
{
    const testkit::TestSignal signal (20.0);
    std::printf ("512-sample blocks at 48 kHz, running 120 BPM transport; core %% = thread CPU time / audio time\n"
                 "signal: %.0f s of test signal after 1 s warm-up; tail: the first %.0f s of silence after it;\n"
                 "after tail: %.0f s of silence from when the engine went idle (idle s: seconds of silence until\n"
                 "then), else from 2 s after the declared tail (infinite: 60 s), waiting at least %.0f s;\n"
                 "zero: the after-tail output was exactly zero (else its peak)%s\n",
                 signalSeconds, stretchSeconds, stretchSeconds, longestWait,
                 full ? "\nFORCED FULL PROCESSING: the idle path is off" : "");
    std::printf ("%-32s %7s %8s %8s %7s %11s %5s\n", "state", "tail s", "signal %", "tail %", "idle s", "after tail %", "zero");

    std::vector<int> programs;
    if (onlyProgram == -2 || onlyProgram == -1)
        programs.push_back (-1);
    KorvelQuenraProcessor names;
    for (int i = 0; i < names.getNumPrograms(); ++i)
        if (onlyProgram == -2 || onlyProgram == i)
            programs.push_back (i);

    bool allMet = true;
    for (int program : programs)
    {
        const auto f = measureIdle (program, signalSeconds, signal, full, afterTailOnly);
        const auto name = program < 0 ? juce::String ("default state") : juce::String (program) + " " + names.getProgramName (program);
        const bool finite = std::isfinite (f.tailSeconds);
        const bool met = ! finite || f.afterTail.core <= afterTailTarget;
        allMet = allMet && met;
        std::printf ("%-32s %7s %8.2f %8.2f %7s %11.3f %5s  %s\n", name.substring (0, 32).toRawUTF8(),
                     finite ? juce::String (f.tailSeconds, 0).toRawUTF8() : "inf", f.onSignal.core, f.tailStart.core,
                     f.idleAfter < 0.0 ? "-" : juce::String (f.idleAfter, 1).toRawUTF8(), f.afterTail.core,
                     f.afterTail.silentOut ? "yes" : juce::String (f.afterTail.peak, 9, true).toRawUTF8(), met ? "" : "after-tail>target");
        std::fflush (stdout);
    }
    std::printf ("target: after the tail of a finite-tail state at most %.1f %% of one core: %s\n", afterTailTarget,
                 allMet ? "met" : "NOT met");
    return allMet ? 0 : 2;
}
} // namespace bench
