/*
 * Tests ColorWaveBank in four groups: the built-in tables, checked harmonic by harmonic; lookups
 * that turn a frame list and a position into samples; the hand-over of frame lists from a
 * publishing thread to an audio reader; and saving and loading the list as text. The built-in
 * tables are checked with a single-bin Fourier sum, `harmonic`. Other tests use `flatFrame` lists,
 * whose every read value is known in advance. The hand-over tests rely on publishFrames bumping
 * `revision` and on `acquireForAudio` pointers staying valid while the reader still counts them as
 * held.
 */
#include <gtest/gtest.h>
#include "samples/ColorWaveBank.h"
#include "dsp/support/Numeric.h"

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <thread>

namespace
{
// N is the sample count of one cycle; every per-sample loop below runs over it.
constexpr int N = korvelWave::cycleSize;

// Single-bin DFT scaled by 2/N. For x = A·sin(2πhm/N) the sum is −iA, so the imaginary part is −A.
// For x = A·cos(2πhm/N) the real part is A. Callers therefore read the sine coefficient as −imag()
// and the cosine coefficient as real().
std::complex<double> harmonic (const float* x, int h)
{
    std::complex<double> sum;
    for (int m = 0; m < N; ++m)
        sum += (double) x[m] * std::polar (1.0, -numeric::twoPi * h * m / N);
    return sum * (2.0 / N);
}

/** A frame whose every sample (cycle and levels) is value; cheap, no transform. */
std::shared_ptr<korvelWave::Wave> flatFrame (float value)
{
    auto w = std::make_shared<korvelWave::Wave>();
    std::fill (std::begin (w->cycle), std::end (w->cycle), value);
    for (auto& level : w->levels)
        std::fill (std::begin (level), std::end (level), value);
    return w;
}

/** A frame made from a sine of the given harmonic and gain. */
std::shared_ptr<korvelWave::Wave> sineFrame (int h, float gain)
{
    // Goes through makeWave, so the levels come from the real construction path rather than being
    // filled by hand.
    std::array<float, N> c {};
    for (int m = 0; m < N; ++m)
        c[(size_t) m] = gain * (float) std::sin (numeric::twoPi * h * m / N);
    return korvelWave::makeWave (c.data());
}

// Frame i holds base + 0.001·i everywhere, so each frame in the list can be told apart by any one
// of its samples.
ColorWaveBank::FrameList listOf (int frames, float base = 0.0f)
{
    ColorWaveBank::FrameList list;
    for (int i = 0; i < frames; ++i)
        list.push_back (flatFrame (base + 0.001f * (float) i));
    return list;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Built-in tables

TEST (ColorWaveBank, BuiltInChoicesAndLifetime)
{
    // Only choices 1 to 4 name a table; 0, negatives and larger numbers give nullptr.
    for (int choice : { -1, 0, 5, 6 })
        EXPECT_EQ (ColorWaveBank::builtInWaves (choice), nullptr) << choice;

    for (int choice = 1; choice <= 4; ++choice)
    {
        const auto* table = ColorWaveBank::builtInWaves (choice);
        ASSERT_NE (table, nullptr);
        EXPECT_EQ (table->size(), 3u);
        // A second call must return the same pointer, so the table is built once and then kept.
        EXPECT_EQ (table, ColorWaveBank::builtInWaves (choice)) << "built once, kept";
        for (const auto& frame : *table)
        {
            float peak = 0.0f;
            for (float v : frame->cycle)
                peak = std::max (peak, std::abs (v));
            // Every frame of every table is scaled so its largest magnitude is 0.96.
            EXPECT_NEAR (peak, 0.96f, 1e-5f) << "choice " << choice;
        }
    }
}

TEST (ColorWaveBank, VelvetIsOddHarmonicWithAlternatingSigns)
{
    const float* x = (*ColorWaveBank::builtInWaves (ColorWaveBank::velvet))[0]->cycle;
    // Per `harmonic`, the sine coefficient of harmonic 1; it is the reference that every other
    // harmonic is divided by.
    const double b1 = -harmonic (x, 1).imag(); // sine coefficient
    ASSERT_GT (b1, 0.5);
    for (int h = 2; h <= 12; h += 2)
        EXPECT_LT (std::abs (harmonic (x, h)), 1e-4 * b1) << "even harmonic " << h;
    for (int h = 1; h <= 11; h += 2)
    {
        const auto c = harmonic (x, h);
        EXPECT_LT (std::abs (c.real()), 1e-4 * b1) << "sine phase " << h;
        // Odd harmonic h has magnitude 1/h^2.7 relative to the fundamental, and its sign
        // alternates by h mod 4. Example: h = 3 gives −1/19.4 ≈ −0.0515, and h = 5 gives +1/77 ≈
        // +0.013.
        const double expected = ((h % 4) == 1 ? 1.0 : -1.0) / std::pow (h, 2.7);
        EXPECT_NEAR (-c.imag() / b1, expected, 1e-3) << "harmonic " << h;
    }
}

TEST (ColorWaveBank, PrismSawHasEveryHarmonicWithAlternatingSigns)
{
    const float* x = (*ColorWaveBank::builtInWaves (ColorWaveBank::prismSaw))[0]->cycle;
    const double b1 = -harmonic (x, 1).imag();
    ASSERT_GT (b1, 0.3);
    for (int h = 1; h <= 10; ++h)
    {
        const auto c = harmonic (x, h);
        EXPECT_LT (std::abs (c.real()), 1e-4 * b1) << "sine phase " << h;
        // Every harmonic appears, with a sign that flips between odd and even h. Example: h = 2
        // gives −1/2^1.8 ≈ −0.287.
        const double expected = ((h & 1) ? 1.0 : -1.0) / std::pow (h, 1.8);
        EXPECT_NEAR (-c.imag() / b1, expected, 1e-3) << "harmonic " << h;
    }
}

TEST (ColorWaveBank, PulseFrameZeroIsASquareWave)
{
    const auto& table = *ColorWaveBank::builtInWaves (ColorWaveBank::pulse);
    const float* x = table[0]->cycle;

    // Counts samples away from zero; more than 95% of them means the transitions between the two
    // levels are short.
    int large = 0;
    for (int m = 0; m < N; ++m)
        large += std::abs (x[m]) > 0.5f ? 1 : 0;
    EXPECT_GT (large, N * 95 / 100) << "a square sits near its two levels";

    // Duty 0.5: high for the first and last quarter (cosine phase), low in the middle.
    EXPECT_GT (x[0], 0.5f);
    // N − 10 lies in the last quarter, which is still high at duty 0.5.
    EXPECT_GT (x[N - 10], 0.5f);
    EXPECT_LT (x[N / 2], -0.5f);
    for (int h = 2; h <= 12; h += 2)
        EXPECT_LT (std::abs (harmonic (x, h)), 1e-4) << "even harmonic " << h;

    // The narrower duties move energy up: harmonic 2 appears and the high time shrinks.
    for (int k = 1; k < 3; ++k)
    {
        const float* y = table[(size_t) k]->cycle;
        EXPECT_GT (std::abs (harmonic (y, 2)), 0.05) << "frame " << k;
        int high = 0;
        for (int m = 0; m < N; ++m)
            high += y[m] > 0.0f ? 1 : 0;
        // Integer percentage limits: frame 1 is high for under 40% of the cycle, frame 2 for under
        // 25%.
        EXPECT_LT (high, N * (k == 1 ? 40 : 25) / 100) << "frame " << k;
    }
}

TEST (ColorWaveBank, FormantCentresMoveUpAcrossTheTable)
{
    const auto& table = *ColorWaveBank::builtInWaves (ColorWaveBank::formant);
    // Strongest harmonic above the fundamental follows the first formant centre 3.1, 5.1, 7.1.
    const int expectedPeak[] = { 3, 5, 7 };
    for (int k = 0; k < 3; ++k)
    {
        const float* x = table[(size_t) k]->cycle;
        // The search starts at 2 to skip the fundamental; on a tie, the lower harmonic is kept.
        int best = 2;
        for (int h = 2; h <= 20; ++h)
            if (std::abs (harmonic (x, h)) > std::abs (harmonic (x, best)))
                best = h;
        EXPECT_EQ (best, expectedPeak[k]) << "frame " << k;
        EXPECT_GT (std::abs (harmonic (x, 1)), std::abs (harmonic (x, best))) << "strong fundamental";
    }
}

// ---------------------------------------------------------------------------------------------
// Lookups

TEST (ColorWaveBank, RenderCycleFallsBackToASine)
{
    // Choice 0 and choice 9 with no list, and choice 5 with a null list or an empty list, must
    // each produce a unit sine in sine phase.
    const ColorWaveBank::FrameList empty;
    for (auto [choice, list] : { std::pair<int, const ColorWaveBank::FrameList*> { 0, nullptr },
                                 { 5, nullptr }, { 5, &empty }, { 9, nullptr } })
    {
        float out[N];
        ColorWaveBank::renderCycle (out, choice, 0.4f, list);
        // Checks every 37th sample, which is enough to catch a wrong shape without comparing the
        // whole cycle.
        for (int i = 0; i < N; i += 37)
            EXPECT_NEAR (out[i], std::sin (numeric::twoPi * i / N), 1e-5) << choice;
    }
}

TEST (ColorWaveBank, RenderCycleBlendsNeighbouringFrames)
{
    ColorWaveBank::FrameList one { sineFrame (1, 0.5f) };
    float a[N], b[N];
    // With a single frame, positions 0 and 0.9 must render byte-identical output.
    ColorWaveBank::renderCycle (a, 5, 0.0f, &one);
    ColorWaveBank::renderCycle (b, 5, 0.9f, &one);
    EXPECT_EQ (0, std::memcmp (a, b, sizeof (a))) << "one frame ignores the position";
    // A quarter cycle into a sine of gain 0.5 is its peak.
    EXPECT_NEAR (a[N / 4], 0.5f, 1e-5f);

    ColorWaveBank::FrameList two { flatFrame (0.2f), flatFrame (0.6f) };
    ColorWaveBank::renderCycle (a, 5, 0.25f, &two);
    // With two frames, position 0.25 mixes a quarter of the way from 0.2 to 0.6: 0.2 + 0.25·0.4 =
    // 0.3.
    EXPECT_NEAR (a[100], 0.3f, 1e-6f);
    ColorWaveBank::renderCycle (a, 5, 7.0f, &two);
    // Position 7 is held at the end of the list, giving the last frame's 0.6.
    EXPECT_NEAR (a[100], 0.6f, 1e-6f) << "position clamped";

    ColorWaveBank::renderCycle (a, ColorWaveBank::pulse, 0.0f, nullptr);
    // A built-in choice with no list must render frame 0's first level exactly, compared byte for
    // byte.
    EXPECT_EQ (0, std::memcmp (a, (*ColorWaveBank::builtInWaves (3))[0]->levels[0], sizeof (a)));
}

TEST (ColorWaveBank, FramePairAtPicksNeighbours)
{
    // A null list gives a pair with no frames.
    EXPECT_EQ (ColorWaveBank::framePairAt (nullptr, 0.5f).first, nullptr);
    const ColorWaveBank::FrameList empty;
    const auto none = ColorWaveBank::framePairAt (&empty, 0.5f);
    EXPECT_EQ (none.first, nullptr);
    EXPECT_EQ (none.second, nullptr);
    EXPECT_EQ (none.mix, 0.0f);

    const auto list = listOf (3);
    // The position is scaled by size − 1. Example with three frames: 0.25 maps to 0.5, giving
    // frames 0 and 1 with mix 0.5. Position 1 and anything above it give the last frame twice with
    // mix 0. Negative positions and NaN behave like position 0.
    struct Case { float position; int first, second; float mix; };
    for (const auto& c : { Case { 0.0f, 0, 1, 0.0f }, Case { 0.25f, 0, 1, 0.5f }, Case { 0.5f, 1, 2, 0.0f },
                           Case { 0.75f, 1, 2, 0.5f }, Case { 1.0f, 2, 2, 0.0f }, Case { 3.0f, 2, 2, 0.0f },
                           Case { -1.0f, 0, 1, 0.0f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0, 1, 0.0f } })
    {
        const auto pair = ColorWaveBank::framePairAt (&list, c.position);
        EXPECT_EQ (pair.first, list[(size_t) c.first].get()) << c.position;
        EXPECT_EQ (pair.second, list[(size_t) c.second].get()) << c.position;
        EXPECT_FLOAT_EQ (pair.mix, c.mix) << c.position;
    }
}

TEST (ColorWaveBank, FramePairReadInterpolatesAndWraps)
{
    const ColorWaveBank::FramePair empty;
    // A pair without frames returns the fallback argument unchanged.
    EXPECT_EQ (empty.read (3, 0.3f, 0.123f), 0.123f);

    const auto wave = sineFrame (1, 0.9f);
    ColorWaveBank::FramePair single { wave.get(), wave.get(), 0.0f };
    for (int level : { 0, 4, 8 })
    {
        // Phase 1 lands on sample 0 of the level, so reads wrap around the cycle.
        EXPECT_NEAR (single.read (level, 1.0f, 9.0f), wave->levels[level][0], 1e-7f) << "phase 1 is the wrap sample";
        const float expected = 0.5f * (wave->levels[level][10] + wave->levels[level][11]);
        // Phase 10.5/N falls midway between samples 10 and 11, so linear interpolation gives their
        // average.
        EXPECT_NEAR (single.read (level, 10.5f / N, 9.0f), expected, 1e-6f);
    }
    EXPECT_NEAR (single.read (0, 0.25f, 0.0f), 0.9f, 1e-4f);

    const auto low = flatFrame (-0.5f), high = flatFrame (0.5f);
    ColorWaveBank::FramePair blend { low.get(), high.get(), 0.25f };
    // Mix 0.25 from −0.5 to 0.5: −0.5 + 0.25·1.0 = −0.25.
    EXPECT_NEAR (blend.read (2, 0.7f, 0.0f), -0.25f, 1e-6f);
    blend.mix = 0.0f;
    // Mix 0 must return the first frame's value exactly, with no rounding from the blend.
    EXPECT_EQ (blend.read (2, 0.7f, 0.0f), -0.5f);
}

/** NaN audio can reach the glass phase; out-of-range levels and phases must read in range. */
TEST (ColorWaveBank, FramePairReadClampsLevelAndPhase)
{
    // Each sample stores l + (m mod N)/N·0.5. The integer part shows which level was read, and the
    // fraction shows the phase. The mod keeps any samples past N in the same pattern.
    auto wave = std::make_shared<korvelWave::Wave>();
    for (int l = 0; l < korvelWave::numLevels; ++l)
        for (int m = 0; m < korvelWave::levelSize; ++m)
            wave->levels[l][m] = (float) l + (float) (m % N) / (float) N * 0.5f;
    const ColorWaveBank::FramePair pair { wave.get(), wave.get(), 0.0f };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { int level; float phase; float expected; };
    // Level −3 is held at 0, and phase 0.5 adds 0.25. Level 12 and 1<<30 are held at level 8. NaN,
    // negative, ≥ 1 and infinite phases all read sample 0 rather than wrapping, so the result is l
    // + 0. The fallback −100 must never come back.
    for (const auto& c : { Case { -3, 0.5f, 0.25f }, Case { 12, 0.5f, 8.25f }, Case { 2, nan, 2.0f },
                           Case { 2, -0.2f, 2.0f }, Case { 2, 1.5f, 2.0f }, Case { 2, inf, 2.0f },
                           Case { 2, -inf, 2.0f }, Case { 1 << 30, nan, 8.0f } })
    {
        const float v = pair.read (c.level, c.phase, -100.0f);
        EXPECT_NEAR (v, c.expected, 1e-5f) << "level " << c.level << " phase " << c.phase;
    }
}

// ---------------------------------------------------------------------------------------------
// Hand-over

TEST (ColorWaveBank, StartsEmptyAndPublishesWithinTheLimit)
{
    // A new bank is at revision 0 and already hands the reader a valid, empty list.
    ColorWaveBank bank;
    EXPECT_EQ (bank.revision(), 0);
    ASSERT_NE (bank.acquireForAudio(), nullptr);
    EXPECT_TRUE (bank.acquireForAudio()->empty());
    EXPECT_TRUE (bank.copyFrames().empty());

    auto list = listOf (64);
    const auto* firstFrame = list[0].get();
    EXPECT_TRUE (bank.publishFrames (list));
    EXPECT_EQ (bank.revision(), 1);
    EXPECT_EQ (bank.acquireForAudio()->size(), 64u);
    // The published list shares the caller's frame objects; pointer equality proves no deep copy
    // was made.
    EXPECT_EQ (bank.copyFrames()[0].get(), firstFrame) << "frames are shared, not copied";

    // 64 frames is the limit. A 65-frame list is refused, and both revision and contents stay as
    // they were.
    EXPECT_FALSE (bank.publishFrames (listOf (65)));
    EXPECT_EQ (bank.revision(), 1);
    EXPECT_EQ (bank.copyFrames().size(), 64u);
}

TEST (ColorWaveBank, NeverOverwritesAnnouncedSlots)
{
    ColorWaveBank bank;
    // Each acquisition announces the slot it takes and the one before; with the newest slot that
    // protects at most three of the four, so publishing never stalls and never touches them.
    ASSERT_TRUE (bank.publishFrames (listOf (1, 0.1f)));
    const auto* a = bank.acquireForAudio();
    ASSERT_TRUE (bank.publishFrames (listOf (1, 0.2f)));
    const auto* b = bank.acquireForAudio();
    // The two acquisitions sit in different slots, because a publish came between them.
    EXPECT_NE (a, b);

    // Ten more publishes have to cycle through slots other than a's and b's; both must still read
    // their original values.
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_TRUE (bank.publishFrames (listOf (1, 0.3f + 0.01f * (float) k))) << k;
        EXPECT_FLOAT_EQ ((*a)[0]->cycle[0], 0.1f) << "acquired before the last acquisition";
        EXPECT_FLOAT_EQ ((*b)[0]->cycle[0], 0.2f) << "acquired last";
    }
    // Two publishes before the loop plus ten inside it; the newest value is 0.3 + 0.01·9 = 0.39.
    EXPECT_EQ (bank.revision(), 12);
    EXPECT_FLOAT_EQ (bank.copyFrames()[0]->cycle[0], 0.39f);

    const auto* c = bank.acquireForAudio(); // lets go of a's slot, keeps b's
    EXPECT_FLOAT_EQ ((*c)[0]->cycle[0], 0.39f);
    // Four publishes, one more than there are free slots, must still leave b and c untouched.
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE (bank.publishFrames (listOf (1, 0.5f)));
    EXPECT_FLOAT_EQ ((*b)[0]->cycle[0], 0.2f);
    EXPECT_FLOAT_EQ ((*c)[0]->cycle[0], 0.39f);
    // A fresh acquisition always sees the newest publish.
    EXPECT_FLOAT_EQ ((*bank.acquireForAudio())[0]->cycle[0], 0.5f);
}

/** A writer publishes numbered lists while the audio side acquires and checks that both the
    list it holds now and the one it held before are intact. */
TEST (ColorWaveBank, ConcurrentPublishAndAcquireStayConsistent)
{
    ColorWaveBank bank;
    constexpr int publishes = 3000;
    std::atomic<bool> done { false };
    std::atomic<int> failedPublishes { 0 };

    // Checks a list published by the writer below: every frame is flat at value id, and the list
    // has 1 + id mod 4 frames. The empty starting list gets id −1. levels[8][N] is read, so each
    // level holds more than N samples.
    auto signatureOf = [] (const ColorWaveBank::FrameList& list, int& id)
    {
        if (list.empty())
        {
            id = -1;
            return true;
        }
        id = (int) list[0]->cycle[0];
        if ((int) list.size() != 1 + id % 4)
            return false;
        for (const auto& f : list)
            if (f->cycle[0] != (float) id || f->cycle[N - 1] != (float) id || f->levels[8][N] != (float) id)
                return false;
        return true;
    };

    std::thread writer ([&]
    {
        for (int k = 0; k < publishes; ++k)
        {
            ColorWaveBank::FrameList list;
            // Publish k carries 1 + k mod 4 frames of value k. Example: k = 6 gives three frames
            // of 6.0, so a torn or mixed list fails the size or value check.
            for (int i = 0; i < 1 + k % 4; ++i)
                list.push_back (flatFrame ((float) k));
            if (! bank.publishFrames (std::move (list)))
                failedPublishes.fetch_add (1);
            // Yields every 16 publishes so the reader gets turns in between.
            if ((k & 15) == 0)
                std::this_thread::yield();
        }
        done = true;
    });

    int corrupted = 0, lastId = -1, backwards = 0;
    const ColorWaveBank::FrameList* previous = nullptr;
    int previousId = -1;
    // Runs until the writer has finished and at least 1001 reads have happened, with a hard cap of
    // two million reads.
    for (int iteration = 0; iteration < 2000000 && ! (done && iteration > 1000); ++iteration)
    {
        const auto* list = bank.acquireForAudio();
        int id = 0;
        corrupted += signatureOf (*list, id) ? 0 : 1;
        backwards += id < lastId ? 1 : 0;
        lastId = id;
        if (previous != nullptr)
        {
            int again = 0;
            // The list acquired on the previous pass must still read intact after the new
            // acquisition, because that one is still announced.
            corrupted += (signatureOf (*previous, again) && again == previousId) ? 0 : 1;
        }
        previous = list;
        previousId = id;
    }
    writer.join();

    EXPECT_EQ (corrupted, 0);
    EXPECT_EQ (backwards, 0) << "the audio side never sees an older list after a newer one";
    EXPECT_EQ (failedPublishes.load(), 0) << "a single reader never blocks every slot";
    // No publish was refused, so the revision equals the publish count, and the last list read has
    // id publishes − 1.
    EXPECT_EQ (bank.revision(), publishes);
    int id = 0;
    EXPECT_TRUE (signatureOf (*bank.acquireForAudio(), id));
    EXPECT_EQ (id, publishes - 1);
}

// ---------------------------------------------------------------------------------------------
// State text

TEST (ColorWaveBank, StateTextRoundTripsBitExactly)
{
    ColorWaveBank bank;
    // A bank that never published serialises to an empty string.
    EXPECT_EQ (bank.toText(), juce::String());

    ColorWaveBank::FrameList list;
    for (int f = 0; f < 3; ++f)
    {
        std::array<float, N> c {};
        for (int m = 0; m < N; ++m)
            c[(size_t) m] = (float) std::sin (0.37 * m * (f + 1)) * 0.999f;
        // Negative zero, ±1 and a denormal must all survive, which catches any rounding or
        // clamping at the edges of the range.
        c[5] = -0.0f;
        c[6] = 1.0f;
        c[7] = -1.0f;
        c[8] = 1.0e-40f; // denormal
        list.push_back (korvelWave::makeWave (c.data()));
    }
    bank.publishFrames (list);

    const auto text = bank.toText();
    ColorWaveBank restored;
    restored.fromText (text);
    // Loading text is one publish, so the restored bank is at revision 1.
    EXPECT_EQ (restored.revision(), 1);
    const auto back = restored.copyFrames();
    ASSERT_EQ (back.size(), 3u);
    for (size_t f = 0; f < 3; ++f)
    {
        EXPECT_EQ (0, std::memcmp (back[f]->cycle, list[f]->cycle, sizeof (list[f]->cycle))) << f;
        EXPECT_EQ (0, std::memcmp (back[f]->levels, list[f]->levels, sizeof (list[f]->levels))) << f;
    }
    EXPECT_EQ (restored.toText(), text);

    ColorWaveBank one;
    one.publishFrames ({ list[0] });
    // One frame is 4096 bytes. 4096 = 3·1365 + 1, so base64 gives 1366 groups of 4 = 5464
    // characters, ending in two padding characters.
    EXPECT_EQ (one.toText().length(), 5464) << "standard base64 of 4096 bytes";
    EXPECT_TRUE (one.toText().endsWith ("=="));

    ColorWaveBank full;
    // 64 copies of one frame pointer: the largest list allowed.
    full.publishFrames (ColorWaveBank::FrameList (64, list[1]));
    ColorWaveBank fullBack;
    fullBack.fromText (full.toText());
    EXPECT_EQ (fullBack.copyFrames().size(), 64u) << "the largest list loads";
}

TEST (ColorWaveBank, StateTextRefusalsPublishAnEmptyList)
{
    // Standard base64 of a zero-filled block, so only the byte count varies between cases.
    auto textOfBytes = [] (size_t bytes)
    {
        juce::MemoryBlock block (bytes, true);
        return juce::Base64::toBase64 (block.getData(), block.getSize());
    };
    // MemoryBlock's own encoding rather than plain base64; it is listed below as a case that must
    // be refused.
    auto frameworkForm = [] (size_t bytes)
    {
        juce::MemoryBlock block (bytes, true);
        return block.toBase64Encoding();
    };
    const auto good = textOfBytes (4096);
    ASSERT_EQ (good.length(), 5464);

    // Each case is wrong in exactly one way: a byte count that is not a whole number of frames,
    // too many frames, a bad character, misplaced padding, a wrong length, or text that is too
    // long.
    const std::pair<const char*, juce::String> cases[] = {
        { "empty", {} },
        { "4095 bytes", textOfBytes (4095) },
        { "4097 bytes", textOfBytes (4097) },
        { "65 frames", textOfBytes (65 * 4096) },
        { "foreign character", good.replaceSection (100, 1, ".") },
        { "padding inside", good.replaceSection (100, 1, "=") },
        { "blank inside", good.replaceSection (100, 1, " ") },
        { "truncated", good.dropLastCharacters (4) },
        { "not a multiple of four", good.dropLastCharacters (1) },
        { "extra character", good + "A" },
        { "framework form", frameworkForm (4096) },
        { "over the length limit", juce::String::repeatedString ("A", 400000) },
    };

    for (const auto& [name, text] : cases)
    {
        ColorWaveBank bank;
        // Publishing first puts the bank at revision 1, so an unchanged revision would show a
        // refusal that published nothing.
        bank.publishFrames (listOf (2));
        bank.fromText (text);
        // A refused text still publishes once, with an empty list: revision 2 and no frames.
        EXPECT_EQ (bank.revision(), 2) << name;
        EXPECT_TRUE (bank.copyFrames().empty()) << name;
    }

    ColorWaveBank bank;
    // The same 4096 zero bytes in standard form load as one frame, so the cases above fail only
    // because of their flaw.
    bank.fromText (good);
    EXPECT_EQ (bank.copyFrames().size(), 1u) << "the well-formed text of the same size loads";
}

TEST (ColorWaveBank, StoredSamplesAreSanitised)
{
    // Writes N floats in the stream's byte order and encodes them as standard base64, building
    // stored text by hand with bad samples in it.
    juce::MemoryOutputStream stream;
    for (int m = 0; m < N; ++m)
        stream.writeFloat (m == 0 ? 2.5f : m == 1 ? std::numeric_limits<float>::quiet_NaN()
                                   : m == 2 ? -std::numeric_limits<float>::infinity() : 0.125f);
    ColorWaveBank bank;
    bank.fromText (juce::Base64::toBase64 (stream.getData(), stream.getDataSize()));
    const auto frames = bank.copyFrames();
    ASSERT_EQ (frames.size(), 1u);
    // 2.5 is clamped to 1, while NaN and −infinity both become 0 rather than a limit; an ordinary
    // value such as 0.125 passes through unchanged.
    EXPECT_EQ (frames[0]->cycle[0], 1.0f);
    EXPECT_EQ (frames[0]->cycle[1], 0.0f);
    EXPECT_EQ (frames[0]->cycle[2], 0.0f);
    EXPECT_EQ (frames[0]->cycle[3], 0.125f);
}
