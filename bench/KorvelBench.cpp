// Speed of the processor on a fixed test signal: the default state and every factory program,
// each also with the granular section, space field, chop and a colour sample switched on.
// Release build, one thread. Usage: see README ("Benchmarks").

#include "BenchSupport.h"
#include "EditorCost.h"
#include "FigureCost.h"
#include "KorvelQuenraProcessor.h"
#include "kit/GeneratedSample.h"
#include "kit/TestSignal.h"
#include "kit/Transport.h"
#include "simd/SimdLevel.h"
#include "state/ParameterSet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
using namespace bench;
using P = ParameterSet::Index;

constexpr double defaultTarget = 1.5;     // % of one core
constexpr double programTarget = 6.0;     // % of one core
constexpr double longestBlockTarget = 25.0; // % of a 64-sample block
constexpr double warmUpSeconds = 1.0;

struct Options
{
    double seconds = 20.0;
    int onlyProgram = -2;  // -2 all, -1 default state only, else that program
    bool modules = false;
    bool tail = false;
    bool idle = false;
    bool full = false;
    bool afterTailOnly = false;
    bool check = false;
    bool editor = false;
    bool figure = false;
    bool fullRepaint = false;
    std::string scene;
    bool direct = false;
    std::string dumpFolder;
    int repeats = 3;  // 64-sample passes per state; a block counts at its cheapest pass
    bool repeatsGiven = false;   // the editor's runs repeat only when asked
    std::string level;           // the widest instruction set the passes may use; empty: the processor's
};

struct Variant
{
    juce::String name;
    int program = -1;     // -1: the state of a new processor
    bool allOn = false;
};

struct Figures
{
    double realtimeFactor = 0.0;  // audio seconds / wall seconds of processBlock
    double coreShare = 0.0;       // % of one core (thread CPU time / audio time)
    double longestBlock = 0.0;    // % of one 64-sample block's duration: the block's own cost
    double longestWall = 0.0;     // longest block of any pass on the wall clock (includes preemption)
    double block999 = 0.0;        // 99.9th percentile of the 64-sample blocks, wall clock
};

void setPlain (KorvelQuenraProcessor& p, const char* id, float value) { p.setParameterFromUi (id, value); }

std::unique_ptr<KorvelQuenraProcessor> makeProcessor (const Variant& v, const juce::String& colourText,
                                                      testkit::Transport& transport, int blockSize)
{
    auto p = std::make_unique<KorvelQuenraProcessor>();
    if (v.program >= 0)
        p->setCurrentProgram (v.program);
    if (v.allOn)
    {
        if (p->rawValue (P::granEnabled) < 0.5f)
            setPlain (*p, "granEnabled", 1.0f);
        if (p->rawValue (P::spaceMode) < 0.5f)
            setPlain (*p, "spaceMode", 1.0f);
        if (p->rawValue (P::chopEnabled) < 0.5f)
            setPlain (*p, "chopEnabled", 1.0f);
        if (p->rawValue (P::layer) <= 0.0f)
            setPlain (*p, "layer", 0.5f);
        if (! p->colorSample.restoreFromBlob (colourText, "bench colour"))
        {
            std::fprintf (stderr, "the generated colour sample was refused\n");
            std::exit (1);
        }
    }
    p->setPlayHead (&transport);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

/** Runs `seconds` of the signal in blocks of blockSize after an untimed warm-up; returns the
    wall time of every block. cpuSeconds receives the thread CPU time of the timed part and, when
    given, blockCpu the thread CPU time of every block. */
std::vector<double> run (KorvelQuenraProcessor& p, testkit::Transport& transport, const testkit::TestSignal& signal,
                         double seconds, int blockSize, double& cpuSeconds, std::vector<double>* blockCpu = nullptr)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::int64_t position = 0;

    const auto warmUpBlocks = (std::int64_t) (warmUpSeconds * sampleRate) / blockSize;
    for (std::int64_t b = 0; b < warmUpBlocks; ++b, position += blockSize)
    {
        testkit::fillBlock (signal, position, buffer, blockSize);
        p.processBlock (buffer, midi);
        transport.advance (blockSize);
    }

    const auto blocks = (std::int64_t) (seconds * sampleRate) / blockSize;
    std::vector<double> times ((size_t) blocks);
    if (blockCpu != nullptr)
        blockCpu->assign ((size_t) blocks, 0.0);
    const double cpuStart = threadCpuSeconds();
    for (std::int64_t b = 0; b < blocks; ++b, position += blockSize)
    {
        testkit::fillBlock (signal, position, buffer, blockSize);
        const double c0 = blockCpu != nullptr ? threadCpuSeconds() : 0.0;
        const auto t0 = Clock::now();
        p.processBlock (buffer, midi);
        const auto t1 = Clock::now();
        if (blockCpu != nullptr)
            (*blockCpu)[(size_t) b] = threadCpuSeconds() - c0;
        times[(size_t) b] = secondsBetween (t0, t1);
        transport.advance (blockSize);
    }
    cpuSeconds = threadCpuSeconds() - cpuStart;
    return times;
}

Figures measure (const Variant& v, const testkit::TestSignal& signal, const juce::String& colourText, double seconds, int repeats)
{
    Figures f;
    {
        testkit::Transport transport;
        auto p = makeProcessor (v, colourText, transport, 512);
        double cpu = 0.0;
        const auto times = run (*p, transport, signal, seconds, 512, cpu);
        double wall = 0.0;
        for (double t : times)
            wall += t;
        const double audio = (double) times.size() * 512.0 / sampleRate;
        f.realtimeFactor = audio / wall;
        f.coreShare = 100.0 * cpu / audio;
    }
    // Every pass processes the same signal from the same state, so a block that is costly by itself
    // is costly in every pass, while preemption and this VM's clock jumps hit one pass at a time.
    // Each block counts at its cheapest reading (the smaller of wall and thread CPU time, over all
    // passes); the 99.9th percentile and wall64 stay on the plain wall clock.
    const double blockSeconds = 64.0 / sampleRate;
    std::vector<double> own, firstWall;
    double longestWall = 0.0;
    for (int pass = 0; pass < std::max (1, repeats); ++pass)
    {
        testkit::Transport transport;
        auto p = makeProcessor (v, colourText, transport, 64);
        double cpu = 0.0;
        std::vector<double> blockCpu;
        const auto times = run (*p, transport, signal, seconds, 64, cpu, &blockCpu);
        if (pass == 0)
        {
            firstWall = times;
            own.assign (times.size(), 1.0e9);
        }
        for (size_t i = 0; i < times.size() && i < own.size(); ++i)
        {
            own[i] = std::min (own[i], std::min (times[i], blockCpu[i]));
            longestWall = std::max (longestWall, times[i]);
        }
    }
    std::sort (firstWall.begin(), firstWall.end());
    f.longestBlock = 100.0 * *std::max_element (own.begin(), own.end()) / blockSeconds;
    f.longestWall = 100.0 * longestWall / blockSeconds;
    f.block999 = 100.0 * firstWall[(size_t) ((double) (firstWall.size() - 1) * 0.999)] / blockSeconds;
    return f;
}

int runPrograms (const Options& options)
{
    const testkit::TestSignal signal (20.0);
    const auto colourText = testkit::generatedSampleText (4.0, 77);

    std::vector<Variant> variants;
    if (options.onlyProgram == -2 || options.onlyProgram == -1)
        variants.push_back ({ "default state", -1, false });
    {
        KorvelQuenraProcessor names;
        for (int i = 0; i < names.getNumPrograms(); ++i)
        {
            if (options.onlyProgram != -2 && options.onlyProgram != i)
                continue;
            const auto name = juce::String (i) + " " + names.getProgramName (i);
            variants.push_back ({ name, i, false });
            variants.push_back ({ name + " +all", i, true });
        }
    }

    std::printf ("%.0f s of test signal per run, 48 kHz, after %.0f s warm-up; +all = granular, space, chop and a colour sample on\n",
                 options.seconds, warmUpSeconds);
    std::printf ("core %% = thread CPU time / audio time; max64 = longest 64-sample block, each block taken at the\n"
                 "smaller of its wall and thread CPU times, at its cheapest of %d identical passes; wall64 = longest\n"
                 "on the wall clock alone (includes preemption by other processes); p99.9 = 99.9th percentile on\n"
                 "the wall clock, first pass\n", std::max (1, options.repeats));
    std::printf ("%-36s %7s %7s %7s %7s %7s  %s\n", "state", "RTF", "core %", "max64 %", "wall64 %", "p99.9 %", "targets");

    bool allMet = true;
    for (const auto& v : variants)
    {
        const auto f = measure (v, signal, colourText, options.seconds, options.repeats);
        const double coreTarget = v.program < 0 ? defaultTarget : programTarget;
        const bool coreOk = f.coreShare <= coreTarget;
        const bool blockOk = f.longestBlock <= longestBlockTarget;
        allMet = allMet && coreOk && blockOk;
        std::printf ("%-36s %7.1f %7.2f %7.1f %8.1f %7.1f  %s%s\n", v.name.substring (0, 36).toRawUTF8(), f.realtimeFactor,
                     f.coreShare, f.longestBlock, f.longestWall, f.block999, coreOk ? "" : "core>target ",
                     blockOk ? "" : "block>target");
        std::fflush (stdout);
    }
    std::printf ("targets: default <= %.1f %%, programs <= %.0f %% of one core, longest 64-sample block <= %.0f %%: %s\n",
                 defaultTarget, programTarget, longestBlockTarget, allMet ? "all met" : "NOT all met");
    return options.check && ! allMet ? 2 : 0;
}

/** Writes every state's output on the test signal (from a fresh instance, 512-sample blocks) as raw
    interleaved float32 to folder/<n>.f32 and prints a hash of its bits, so that a change meant to
    keep the sound can be compared with the build before it (tools/compare-dumps.py). */
int runDump (const Options& options)
{
    const testkit::TestSignal signal (20.0);
    const auto colourText = testkit::generatedSampleText (4.0, 77);
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (options.dumpFolder));
    folder.createDirectory();

    std::vector<Variant> variants;
    if (options.onlyProgram == -2 || options.onlyProgram == -1)
        variants.push_back ({ "default", -1, false });
    for (int i = 0; i < KorvelQuenraProcessor().getNumPrograms(); ++i)
        if (options.onlyProgram == -2 || options.onlyProgram == i)
        {
            variants.push_back ({ juce::String (i), i, false });
            variants.push_back ({ juce::String (i) + "-all", i, true });
        }

    for (const auto& v : variants)
    {
        testkit::Transport transport;
        auto p = makeProcessor (v, colourText, transport, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        std::vector<float> out;
        const auto blocks = (std::int64_t) (options.seconds * sampleRate) / 512;
        std::uint64_t hash = 1469598103934665603ull;
        for (std::int64_t b = 0; b < blocks; ++b)
        {
            testkit::fillBlock (signal, b * 512, buffer, 512);
            p->processBlock (buffer, midi);
            transport.advance (512);
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float x = buffer.getSample (ch, i);
                    out.push_back (x);
                    std::uint32_t bits;
                    std::memcpy (&bits, &x, sizeof (bits));
                    hash = (hash ^ bits) * 1099511628211ull;
                }
        }
        folder.getChildFile (v.name + ".f32").replaceWithData (out.data(), out.size() * sizeof (float));
        std::printf ("%-8s %016llx\n", v.name.toRawUTF8(), (unsigned long long) hash);
        std::fflush (stdout);
    }
    return 0;
}

/** A loud second, then a long silent tail: the cost per stretch of the tail must stay flat. */
int runTail()
{
    const testkit::TestSignal signal (1.0);
    const auto colourText = testkit::generatedSampleText (4.0, 77);
    testkit::Transport transport;
    Variant v { "tail", -1, true };
    auto p = makeProcessor (v, colourText, transport, 512);
    setPlain (*p, "decay", 1.0f);
    setPlain (*p, "spaceRoom", 5.0f);
    setPlain (*p, "spaceFeedback", 0.82f);
    setPlain (*p, "colorEcho", 0.8f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < (int) (sampleRate / 512); ++b)
    {
        testkit::fillBlock (signal, (std::int64_t) b * 512, buffer, 512);
        p->processBlock (buffer, midi);
        transport.advance (512);
    }
    std::printf ("silent tail after 1 s of signal (granular, space Shimmer at full feedback, echo, colour sample):\n");
    std::printf ("%-16s %8s\n", "tail seconds", "core %");
    const int blocksPerStretch = (int) (5.0 * sampleRate / 512);
    for (int stretch = 0; stretch < 6; ++stretch)
    {
        const double cpu0 = threadCpuSeconds();
        for (int b = 0; b < blocksPerStretch; ++b)
        {
            buffer.clear();
            p->processBlock (buffer, midi);
            transport.advance (512);
        }
        const double cpu = threadCpuSeconds() - cpu0;
        std::printf ("%4d .. %-8d %8.2f\n", stretch * 5, stretch * 5 + 5, 100.0 * cpu / (blocksPerStretch * 512.0 / sampleRate));
    }
    return 0;
}

/** A level by its name in lower case without the dash ("sse2", "avx2"): false for none. */
bool levelNamed (const std::string& name, simd::Level& level)
{
    for (int i = 0; i < simd::numLevels; ++i)
    {
        std::string known;
        for (const char* c = simd::nameOf ((simd::Level) i); *c != 0; ++c)
            if (*c != '-')
                known += (char) std::tolower ((unsigned char) *c);
        if (known == name)
        {
            level = (simd::Level) i;
            return true;
        }
    }
    return false;
}

/** Lowers the passes to the level asked for; false when the processor lacks it. */
bool applyLevel (const std::string& name)
{
    simd::Level level {};
    if (! levelNamed (name, level))
        return false;
    if (level > simd::detected())
    {
        std::fprintf (stderr, "this processor has no %s; it runs up to %s\n", simd::nameOf (level), simd::nameOf (simd::detected()));
        return false;
    }
    simd::limitTo (level);
    std::printf ("instruction set of the passes: %s\n", simd::nameOf (simd::current()));
    return true;
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--modules")
            o.modules = true;
        else if (a == "--idle")
            o.idle = true;
        else if (a == "--full")
            o.full = true;
        else if (a == "--after-tail-only")
            o.afterTailOnly = true;
        else if (a == "--tail")
            o.tail = true;
        else if (a == "--editor")
            o.editor = true;
        else if (a == "--figure")
            o.figure = true;
        else if (a == "--direct")
            o.direct = true;
        else if (a == "--full-repaint")
            o.fullRepaint = true;
        else if (a == "--scene" && i + 1 < argc)
            o.scene = argv[++i];
        else if (a == "--dump" && i + 1 < argc)
            o.dumpFolder = argv[++i];
        else if (a == "--check")
            o.check = true;
        else if (a == "--level" && i + 1 < argc)
            o.level = argv[++i];
        else if (a == "--repeats" && i + 1 < argc)
        {
            o.repeats = std::clamp (std::atoi (argv[++i]), 1, 20);
            o.repeatsGiven = true;
        }
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::max (1.0, std::atof (argv[++i]));
        else if (a == "--program" && i + 1 < argc)
        {
            const std::string which = argv[++i];
            o.onlyProgram = which == "default" ? -1 : std::atoi (which.c_str());
        }
        else
            return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options) || (! options.level.empty() && ! applyLevel (options.level)))
    {
        std::fprintf (stderr, "usage: korvel_bench [--seconds S] [--program N|default] [--repeats N] [--check] | --modules | --tail | --editor [--full-repaint] [--direct] [--check] [--scene NAME] [--repeats N]"
                              " | --idle [--full] [--after-tail-only] [--seconds S] [--program N|default] | --dump FOLDER [--seconds S] [--program N|default]\n"
                              "  with any of them, --level sse2|avx2 caps the instruction set of the passes (sound and editor)\n");
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    if (options.modules)
    {
        printModuleCosts (options.seconds);
        return 0;
    }
    if (options.tail)
        return runTail();
    if (! options.dumpFolder.empty())
        return runDump (options);
    if (options.figure)
        return bench::runFigureCost();
    if (options.editor)
        return bench::runEditorCost (options.seconds, options.direct, options.fullRepaint, options.check, options.scene,
                                     options.repeatsGiven ? options.repeats : 1);
    if (options.idle)
    {
        const int result = printIdleCosts (options.seconds == 20.0 ? 5.0 : options.seconds, options.onlyProgram, options.full, options.afterTailOnly);
        return options.check ? result : 0;
    }
    return runPrograms (options);
}
