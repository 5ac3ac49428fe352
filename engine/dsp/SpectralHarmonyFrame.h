// The frame's passes of the phase vocoder, compiled once per instruction set: SpectralHarmony.cpp
// includes this inside namespace spectralFrame::baseline, SpectralHarmonyAvx2.cpp (built with
// -mavx2) inside spectralFrame::avx2, each after the headers below, so that every set's copy of a
// pass is a function of its own. The loops are written so that the compiler vectorises them
// without reordering any sum: every copy gives the same bits.
//
// Needs, included first: dsp/SpectralHarmony.h, dsp/support/FastMath.h, dsp/support/Numeric.h,
// simd/SimdBuild.h, <algorithm>, <cmath>, <cstring> and, with SSE2, <emmintrin.h>.

// Internal to the including source: each instruction set's passes inline their own copies.
namespace
{
using numeric::twoPiF;
constexpr int fftSize = SpectralHarmony::fftSize;
constexpr int hopSize = SpectralHarmony::hopSize;
constexpr int numBins = SpectralHarmony::numBins;

/** fastmath::wrapPhase with the division by 2 pi turned into a multiplication: the rounded
    quotient may then differ by one, which the exact remainder and its one-step correction undo,
    so the result is bit for bit the same (checked for every float below 65536 in magnitude; the
    phases here stay below 3000). The division was the costliest step of every per-bin pass. */
KORVEL_PASS_INLINE float wrapPhase (float x) noexcept
{
    constexpr double y = (double) twoPiF;
    constexpr double inverse = 1.0 / y;
    constexpr double half = 0.5 * y;
    constexpr double roundingMagic = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer

    const double xd = (double) x;
    const double n = (xd * inverse + roundingMagic) - roundingMagic;
    const double r = xd - n * y; // exact
    const double step = (r > half ? 1.0 : 0.0) - (r < -half ? 1.0 : 0.0);
    const float wrapped = (float) (r - step * y);
    return wrapped == 0.0f ? std::copysign (0.0f, x) : wrapped;
}

/** Two-pass sums with several accumulators: the order differs from a plain running sum only by
    rounding, and the loops vectorise without reassociating anything. */
inline double sumOf (const double* x, int n) noexcept
{
    double acc[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l)
            acc[l] += x[i + l];
    for (; i < n; ++i)
        acc[0] += x[i];
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

inline double sumOfSquares (const float* x, int n) noexcept
{
    double acc[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l)
            acc[l] += (double) x[i + l] * (double) x[i + l];
    for (; i < n; ++i)
        acc[0] += (double) x[i] * (double) x[i];
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

/** y[i] = (float) sqrt (x[i]); vectorises because this file is built without errno maths. */
KORVEL_PASS_INLINE void squareRoots (const double* x, float* y, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        y[i] = (float) std::sqrt (x[i]);
}
/** sin and cos of |angle| < 1e4 in single precision, for loops that vectorise eight wide: pi / 2
    in three parts (the first two exact in any product with the quadrant count here), then the
    minimax polynomials of Cephes' sinf / cosf on [-pi / 4, pi / 4]. The tests bound the error
    against std::sin / std::cos over the angles the frame uses. */
KORVEL_PASS_INLINE void sinCosSeries (float angle, float& s, float& c) noexcept
{
    constexpr float twoOverPi = 0.636619772367581343f;
    constexpr float roundingMagic = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer
    constexpr float halfPi1 = 1.5703125f, halfPi2 = 4.837512969970703125e-4f, halfPi3 = 7.549789954891882e-8f;

    const float q = (angle * twoOverPi + roundingMagic) - roundingMagic;
    const float r = ((angle - q * halfPi1) - q * halfPi2) - q * halfPi3;
    const float z = r * r;

    const float sr = r + r * z * ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f);
    const float cr = 1.0f - 0.5f * z + z * z * ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f);

    // Quadrant by selects of values and sign flips in the bits, so that nothing branches.
    const std::int32_t quarter = (std::int32_t) q;
    const bool swap = (quarter & 1) != 0;
    const float sinAbs = swap ? cr : sr, cosAbs = swap ? sr : cr;
    std::uint32_t sinBits, cosBits;
    std::memcpy (&sinBits, &sinAbs, sizeof (sinBits));
    std::memcpy (&cosBits, &cosAbs, sizeof (cosBits));
    sinBits ^= ((std::uint32_t) quarter & 2u) << 30;
    cosBits ^= ((std::uint32_t) (quarter + 1) & 2u) << 30;
    std::memcpy (&s, &sinBits, sizeof (s));
    std::memcpy (&c, &cosBits, sizeof (c));
}

constexpr float log2SeriesC1 = 2.88539008177792681f; // 2 / ln 2

KORVEL_PASS_INLINE float log2Series (float x) noexcept
{
    // x = 2^e m with m in [sqrt 1/2, sqrt 2); log2 m = (2 / ln 2) atanh (s), s = (m - 1) / (m + 1),
    // |s| <= 0.172, by its series to s^9 (the rest is below 1e-9).
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    // m in [1, 2), halved above sqrt 2 in the exponent bits: integer steps never trap, so the
    // choice stays a select and the loops over this vectorise.
    const std::uint32_t oneToTwo = (bits & 0x007fffffu) | 0x3f800000u;
    const bool upper = oneToTwo > 0x3fb504f3u; // the float just below sqrt 2
    const std::uint32_t mantissaBits = oneToTwo - ((std::uint32_t) upper << 23);
    float m;
    std::memcpy (&m, &mantissaBits, sizeof (m));
    const float e = (float) ((std::int32_t) (bits >> 23) - 127 + (std::int32_t) upper);

    constexpr float c1 = log2SeriesC1;
    const float s = (m - 1.0f) / (m + 1.0f);
    const float z = s * s;
    float p = c1 / 9.0f;
    p = p * z + c1 / 7.0f;
    p = p * z + c1 / 5.0f;
    p = p * z + c1 / 3.0f;
    p = p * z + c1;
    return e + s * p;
}
} // namespace

// The passes and their steps, on the vocoder's state (this struct is its friend).
struct Kernel
{
    static constexpr int shiftFirst = SpectralHarmony::shiftFirst;
    using Flux = SpectralHarmony::Flux;

    static void processFrame (SpectralHarmony& h) noexcept;
    static void analyseBins (SpectralHarmony& h) noexcept;
    static void snapRatios (SpectralHarmony& h) noexcept;
    static void advanceSynthesisPhases (SpectralHarmony& h, const float* phases, const float* ratios, const float* advances,
                                        float transient) noexcept;
    static void noteSlots (const float* hz, std::int32_t* slots, int n) noexcept;

    // processFrame's steps, compiled into it.
    static KORVEL_PASS_INLINE void windowInput (SpectralHarmony& h) noexcept;
    static KORVEL_PASS_INLINE Flux measureFlux (SpectralHarmony& h) noexcept;
    static KORVEL_PASS_INLINE void shiftBins (SpectralHarmony& h, int numPeaks) noexcept;
    static KORVEL_PASS_INLINE void takeFromOwners (SpectralHarmony& h, int numPeaks) noexcept;
    static KORVEL_PASS_INLINE void lockToOwners (SpectralHarmony& h) noexcept;
    static KORVEL_PASS_INLINE std::int32_t splitLandings (SpectralHarmony& h) noexcept;
    static KORVEL_PASS_INLINE void scatterLandings (SpectralHarmony& h, std::int32_t highestSlot) noexcept;
    static KORVEL_PASS_INLINE void mixTransient (SpectralHarmony& h, float transient) noexcept;
    static KORVEL_PASS_INLINE void overlapAdd (SpectralHarmony& h) noexcept;
};

// Magnitude, phase, true frequency and phase advance of every bin, from the forward spectrum.
void Kernel::analyseBins (SpectralHarmony& h) noexcept
{
    const float* spectrum = h.fft.getSpectrum();
    float* re = h.analysisRe.data();
    float* im = h.analysisIm.data();
    double* pw = h.power.data();
    float* ph = h.phase.data();

    for (int k = 0; k < numBins; ++k)
    {
        const float r = spectrum[2 * k], i = spectrum[2 * k + 1];
        re[k] = r;
        im[k] = i;
        pw[k] = (double) r * (double) r + (double) i * (double) i;
    }

    // The hypot of two floats, rounded once: squares and sum are exact enough in double.
    squareRoots (pw, h.magnitude.data(), numBins);

    // Phases only where they can reach the output: outside these bins no ratio differs from 1.
    for (int k = h.phaseFirst; k <= h.phaseLast; ++k)
        ph[k] = fastmath::atan2 (im[k], re[k]);

    const float hopPhase = twoPiF * (float) hopSize;  // single-precision product, also used in double below
    const double hzPerRadian = h.sampleRate / (double) hopPhase;
    float* prev = h.previousPhase.data();
    const float* expected = h.expectedAdvance.data();
    float* adv = h.advance.data();
    float* freq = h.frequency.data();

    for (int k = h.snapFirst; k <= h.snapLast; ++k)
    {
        const float deviation = wrapPhase (ph[k] - prev[k] - expected[k]);
        prev[k] = ph[k];
        adv[k] = deviation + expected[k];
        freq[k] = (float) ((double) adv[k] * hzPerRadian);
    }
}

void Kernel::noteSlots (const float* hz, std::int32_t* slots, int n) noexcept
{
    // Both logarithms are within 2e-5 semitones of the exact note, so a note farther than the
    // guard from every integer and half-integer lies strictly inside the same class either way.
    constexpr float guard = 1.0e-4f;
    // Out of range the clamped note still gives a valid slot, whose ratio the caller replaces by 1.
    std::int32_t anyNear = 0;
    int k = 0;
#if defined(__SSE2__)
    // The scalar steps below, four bins at a time; GCC keeps the plain loop scalar because of
    // its choices.
    {
        const __m128i mantissaMask = _mm_set1_epi32 (0x007fffff), one = _mm_set1_epi32 (0x3f800000);
        const __m128i belowSqrt2 = _mm_set1_epi32 (0x3fb504f3), exponentStep = _mm_set1_epi32 (1 << 23);
        const __m128 signMask = _mm_set1_ps (-0.0f);
        __m128i nearAny = _mm_setzero_si128();
        for (; k + 4 <= n; k += 4)
        {
            const __m128 f = _mm_loadu_ps (hz + k);
            const __m128 inRange = _mm_and_ps (_mm_cmpgt_ps (f, _mm_set1_ps (120.0f)), _mm_cmplt_ps (f, _mm_set1_ps (10000.0f)));
            // An estimate only: the product by the rounded reciprocal is as good as the quotient.
            const __m128i bits = _mm_castps_si128 (_mm_mul_ps (f, _mm_set1_ps (1.0f / 440.0f)));
            const __m128i oneToTwo = _mm_or_si128 (_mm_and_si128 (bits, mantissaMask), one);
            const __m128i upper = _mm_cmpgt_epi32 (oneToTwo, belowSqrt2); // -1 where halved
            const __m128 m = _mm_castsi128_ps (_mm_sub_epi32 (oneToTwo, _mm_and_si128 (upper, exponentStep)));
            const __m128 e = _mm_cvtepi32_ps (_mm_sub_epi32 (_mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127)), upper));

            const __m128 sv = _mm_div_ps (_mm_sub_ps (m, _mm_set1_ps (1.0f)), _mm_add_ps (m, _mm_set1_ps (1.0f)));
            const __m128 z = _mm_mul_ps (sv, sv);
            __m128 p = _mm_set1_ps (log2SeriesC1 / 9.0f);
            p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (log2SeriesC1 / 7.0f));
            p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (log2SeriesC1 / 5.0f));
            p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (log2SeriesC1 / 3.0f));
            p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (log2SeriesC1));
            const __m128 log2x = _mm_add_ps (e, _mm_mul_ps (sv, p));

            const __m128 estimate = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (12.0f), log2x), _mm_set1_ps (69.0f));
            const __m128 note = _mm_max_ps (_mm_set1_ps (40.0f), _mm_min_ps (estimate, _mm_set1_ps (130.0f)));
            const __m128i centre = _mm_cvttps_epi32 (_mm_add_ps (note, _mm_set1_ps (0.5f)));
            const __m128 offset = _mm_sub_ps (note, _mm_cvtepi32_ps (centre));
            const __m128 distance = _mm_andnot_ps (signMask, offset);
            const __m128i near = _mm_castps_si128 (_mm_and_ps (inRange, _mm_or_ps (_mm_cmplt_ps (distance, _mm_set1_ps (guard)),
                                                                                   _mm_cmpgt_ps (distance, _mm_set1_ps (0.5f - guard)))));
            nearAny = _mm_or_si128 (nearAny, near);
            const __m128i side = _mm_add_epi32 (_mm_set1_epi32 (1), _mm_and_si128 (_mm_castps_si128 (_mm_cmpgt_ps (offset, _mm_setzero_ps())), _mm_set1_epi32 (2)));
            const __m128i slot = _mm_add_epi32 (_mm_add_epi32 (_mm_slli_epi32 (centre, 2), centre), side);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (slots + k), _mm_or_si128 (slot, near)); // near: -1
        }
        anyNear = _mm_movemask_epi8 (nearAny);
    }
#endif
    for (; k < n; ++k)
    {
        const float f = hz[k];
        const std::int32_t inRange = (std::int32_t) ((f > 120.0f) & (f < 10000.0f));
        const float estimate = 12.0f * log2Series (f / 440.0f) + 69.0f;
        const float note = std::max (40.0f, std::min (estimate, 130.0f));
        const std::int32_t centre = (std::int32_t) (note + 0.5f);
        const float offset = note - (float) centre;
        const float distance = std::abs (offset);
        const std::int32_t near = inRange & (std::int32_t) ((distance < guard) | (distance > 0.5f - guard));
        anyNear |= near;
        slots[k] = near != 0 ? -1 : centre * 5 + (offset > 0.0f ? 3 : 1);
    }
    if (anyNear)
        for (int k = 0; k < n; ++k)
            if (slots[k] < 0)
                slots[k] = SpectralHarmony::noteSlot (hz[k]);
}

// The ratio that moves each bin's frequency to the nearest allowed note (1 outside 120 Hz .. 10 kHz).
// Bins outside snapFirst..snapLast keep ratio 1 from prepare: their estimates cannot reach the range.
void Kernel::snapRatios (SpectralHarmony& h) noexcept
{
    const int first = h.snapFirst, last = h.snapLast;
    const float* freq = h.frequency.data();
    float* r = h.ratio.data();
    std::int32_t* slot = h.snapSlot.data();
    float* targetHz = h.snapTargetHz.data();

    noteSlots (freq + first, slot + first, last - first + 1);
    for (int k = first; k <= last; ++k)
        targetHz[k] = h.snapTable[(size_t) slot[k]];

    for (int k = first; k <= last; ++k)
    {
        const float f = freq[k];
        const bool inRange = (f > 120.0f) & (f < 10000.0f);
        const float q = std::max (0.65f, std::min (targetHz[k] / f, 1.55f)); // jlimit for finite values
        r[k] = inRange ? q : 1.0f;
    }
}

void Kernel::advanceSynthesisPhases (SpectralHarmony& h, const float* ph, const float* r, const float* adv, float transient) noexcept
{
    float* sp = h.synthesisPhase.data();

    // Only bins that can get a ratio other than 1 ever use their synthesis phase.
    const int first = h.snapFirst, last = h.snapLast;
    if (h.firstFrame)
        std::copy (ph + first, ph + last + 1, sp + first);
    else
        for (int k = first; k <= last; ++k)
            sp[k] = wrapPhase (sp[k] + r[k] * adv[k]);

    // Transients pull the synthesis phases towards the input phases.
    if (transient > 0.0f)
        for (int k = first; k <= last; ++k)
            sp[k] = wrapPhase (sp[k] + transient * wrapPhase (ph[k] - sp[k]));
}

// Every bin follows the peak that owns it, phase-locked to that peak, into the synthesis spectrum.
// Bins below shiftFirst and above 10 kHz pass as they are.
KORVEL_PASS_INLINE void Kernel::shiftBins (SpectralHarmony& h, int numPeaks) noexcept
{
    takeFromOwners (h, numPeaks);
    lockToOwners (h);
    scatterLandings (h, splitLandings (h));
}

// Owner of each bin: the nearest peak, the lower one on a tie; each bin owns itself without
// peaks. Peak q owns the bins up to the integer midpoint to the next peak. Each bin takes its
// owner's shift and phases, so that everything per bin after this runs as one straight loop.
KORVEL_PASS_INLINE void Kernel::takeFromOwners (SpectralHarmony& h, int numPeaks) noexcept
{
    const int first = shiftFirst, last = h.shiftLast;
    const float binsPerHz = (float) (fftSize / h.sampleRate);

    std::int32_t* ends = h.peakEnd.data();
    for (int q = 0; q + 1 < numPeaks; ++q)
        ends[q] = (h.peaks[(size_t) q] + h.peaks[(size_t) q + 1]) / 2;
    if (numPeaks > 0)
        ends[numPeaks - 1] = numBins; // the last peak owns every bin above

    const float* r = h.ratio.data();
    const float* freq = h.frequency.data();
    const float* ph = h.phase.data();
    const float* sp = h.synthesisPhase.data();
    std::int32_t* slot = h.landingSlot.data();
    float* shiftOf = h.ownerShift.data();
    float* ownerPhaseOf = h.ownerPhase.data();
    float* ownerSynthesisPhaseOf = h.ownerSynthesisPhase.data();

    // What each bin of k0..k1 takes from its owner p. slot holds, for now, whether the owner
    // stays (-1) or moves (0).
    const auto follow = [&] (int k0, int k1, int p)
    {
        const float rp = r[p];
        const float shift = (freq[p] * binsPerHz) * (rp - 1.0f);
        const std::int32_t stays = rp != 1.0f ? 0 : -1;
        const float php = ph[p], spp = sp[p];
        for (int k = k0; k <= k1; ++k)
        {
            slot[k] = stays;
            shiftOf[k] = shift;
            ownerPhaseOf[k] = php;
            ownerSynthesisPhaseOf[k] = spp;
        }
    };
    if (numPeaks == 0)
        for (int k = first; k <= last; ++k)
            follow (k, k, k);
    else
        for (int q = 0, k0 = first; q < numPeaks && k0 <= last; ++q)
        {
            const int k1 = std::min ((int) ends[q], last);
            if (k1 >= k0)
            {
                follow (k0, k1, h.peaks[(size_t) q]);
                k0 = k1 + 1;
            }
        }
}

// Each bin's value with its phase locked to its owner's: written over the owner's phases, which
// only this step reads (ownerPhase becomes the real part, ownerSynthesisPhase the imaginary).
KORVEL_PASS_INLINE void Kernel::lockToOwners (SpectralHarmony& h) noexcept
{
    const float* ph = h.phase.data();
    const float* mag = h.magnitude.data();
    float* ownerPhaseOf = h.ownerPhase.data();
    float* ownerSynthesisPhaseOf = h.ownerSynthesisPhase.data();
    for (int k = shiftFirst; k <= h.shiftLast; ++k)
    {
        float s, c;
        sinCosSeries (wrapPhase (ph[k] - ownerPhaseOf[k]) + ownerSynthesisPhaseOf[k], s, c);
        ownerPhaseOf[k] = mag[k] * c;
        ownerSynthesisPhaseOf[k] = mag[k] * s;
    }
}

// Per bin, what it adds to the synthesis slot pair (slot, slot + 1): a moving bin its
// phase-locked value split at its landing point, a staying one its input value, and one that
// falls off the edge nothing. The last two use the pair below their own slot, with exact +0
// in its lower half: the slots never hold -0, so adding +0 changes no bits. Returns the highest
// slot written.
KORVEL_PASS_INLINE std::int32_t Kernel::splitLandings (SpectralHarmony& h) noexcept
{
    const int first = shiftFirst, last = h.shiftLast;
    const float* re = h.analysisRe.data();
    const float* im = h.analysisIm.data();
    const float* lockedRe = h.ownerPhase.data();
    const float* lockedIm = h.ownerSynthesisPhase.data();
    const float* shiftOf = h.ownerShift.data();
    std::int32_t* slot = h.landingSlot.data();
    float* parts = h.landingParts.data();

    int k = first;
    std::int32_t highestSlot = first - 1;
#if defined(__SSE2__)
    // The scalar steps below, four bins at a time (GCC keeps them scalar); the floor is the
    // truncation stepped down where it rounded up, exact for these positions.
    {
        const __m128i lastInside = _mm_set1_epi32 (numBins - 2), zeroI = _mm_setzero_si128();
        const __m128 one = _mm_set1_ps (1.0f);
        __m128i highest = _mm_set1_epi32 (first - 2); // + 1 below: first - 1 without bins
        for (; k + 4 <= last + 1; k += 4)
        {
            const __m128i bin = _mm_add_epi32 (_mm_set1_epi32 (k), _mm_setr_epi32 (0, 1, 2, 3));
            const __m128 position = _mm_add_ps (_mm_cvtepi32_ps (bin), _mm_loadu_ps (shiftOf + k));
            const __m128i truncated = _mm_cvttps_epi32 (position);
            const __m128i j = _mm_add_epi32 (truncated, _mm_castps_si128 (_mm_cmpgt_ps (_mm_cvtepi32_ps (truncated), position)));
            const __m128 f = _mm_sub_ps (position, _mm_cvtepi32_ps (j));
            const __m128i inside = _mm_and_si128 (_mm_cmpgt_epi32 (j, zeroI), _mm_cmplt_epi32 (j, lastInside));
            const __m128i staysI = _mm_xor_si128 (_mm_cmpeq_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (slot + k)), zeroI),
                                                  _mm_set1_epi32 (-1));
            const __m128 moves = _mm_castsi128_ps (_mm_andnot_si128 (staysI, inside));
            const __m128 stays = _mm_castsi128_ps (staysI);
            const __m128 vr = _mm_loadu_ps (lockedRe + k), vi = _mm_loadu_ps (lockedIm + k);
            const __m128 rest = _mm_sub_ps (one, f);

            __m128 a = _mm_and_ps (moves, _mm_mul_ps (rest, vr));
            __m128 b = _mm_and_ps (moves, _mm_mul_ps (rest, vi));
            __m128 c = _mm_or_ps (_mm_and_ps (moves, _mm_mul_ps (f, vr)), _mm_and_ps (stays, _mm_loadu_ps (re + k)));
            __m128 d = _mm_or_ps (_mm_and_ps (moves, _mm_mul_ps (f, vi)), _mm_and_ps (stays, _mm_loadu_ps (im + k)));
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm_storeu_ps (parts + 4 * k, a);
            _mm_storeu_ps (parts + 4 * k + 4, b);
            _mm_storeu_ps (parts + 4 * k + 8, c);
            _mm_storeu_ps (parts + 4 * k + 12, d);

            const __m128i movesI = _mm_castps_si128 (moves);
            const __m128i to = _mm_or_si128 (_mm_and_si128 (movesI, j), _mm_andnot_si128 (movesI, _mm_sub_epi32 (bin, _mm_set1_epi32 (1))));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (slot + k), to);
            const __m128i higher = _mm_cmpgt_epi32 (to, highest);
            highest = _mm_or_si128 (_mm_and_si128 (higher, to), _mm_andnot_si128 (higher, highest));
        }
        alignas (16) std::int32_t lanes[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), highest);
        highestSlot = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3])) + 1;
    }
#endif
    for (; k <= last; ++k)
    {
        const float position = (float) k + shiftOf[k];
        const std::int32_t j = (std::int32_t) std::floor (position); // |position| stays far below 2^31
        const bool inside = (0 < j) & (j + 1 < numBins - 1);
        const float f = position - (float) j;
        const bool stays = slot[k] != 0, moves = ! stays & inside;
        const float vr = lockedRe[k], vi = lockedIm[k];

        parts[4 * k] = moves ? (1.0f - f) * vr : 0.0f;
        parts[4 * k + 1] = moves ? (1.0f - f) * vi : 0.0f;
        parts[4 * k + 2] = moves ? f * vr : (stays ? re[k] : 0.0f);
        parts[4 * k + 3] = moves ? f * vi : (stays ? im[k] : 0.0f);
        slot[k] = moves ? j : k - 1;
        highestSlot = std::max (highestSlot, slot[k] + 1);
    }
    return highestSlot;
}

// The sums run in the plain per-bin order, so every slot rounds as it would bin by bin into
// a cleared spectrum. The spectrum still holds the forward transform (re, im): only the
// slots the scatter reaches from first on are cleared, every other one becomes value + 0,
// the bits of a sum into a cleared slot (-0 included).
KORVEL_PASS_INLINE void Kernel::scatterLandings (SpectralHarmony& h, std::int32_t highestSlot) noexcept
{
    const int first = shiftFirst, last = h.shiftLast;
    const float* re = h.analysisRe.data();
    const float* im = h.analysisIm.data();
    const std::int32_t* slot = h.landingSlot.data();
    const float* parts = h.landingParts.data();

    const int scatterEnd = std::max (last, (int) highestSlot); // the last slot the scatter writes
    float* out = h.fft.getSpectrum();
    for (int i = 0; i < 2 * std::min (first, numBins); ++i) // these pass unshifted
        out[i] += 0.0f;
    std::fill (out + 2 * first, out + 2 * (scatterEnd + 1), 0.0f);

    for (int k = first; k <= last; ++k)
    {
        float* pair = out + 2 * slot[k];
        const float* part = parts + 4 * k;
#if defined(__SSE2__)
        // Each slot as one 64-bit lane pair: the loads meet the previous bin's stores exactly.
        const __m128 both = _mm_loadu_ps (part);
        const __m128 low = _mm_add_ps (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (pair))), both);
        _mm_store_sd (reinterpret_cast<double*> (pair), _mm_castps_pd (low));
        const __m128 high = _mm_add_ps (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (pair + 2))),
                                        _mm_movehl_ps (both, both));
        _mm_store_sd (reinterpret_cast<double*> (pair + 2), _mm_castps_pd (high));
#else
        for (int i = 0; i < 4; ++i)
            pair[i] += part[i];
#endif
    }

    // The bins above pass unshifted, after every shifted bin.
    int k = std::max (last + 1, first);
    for (; k <= scatterEnd; ++k)
    {
        out[2 * k] += re[k];
        out[2 * k + 1] += im[k];
    }
    for (int i = 2 * k; i < 2 * numBins; ++i)
        out[i] += 0.0f;
}

void Kernel::processFrame (SpectralHarmony& h) noexcept
{
    // 1. Windowed frame of the last 2048 samples, oldest first.
    windowInput (h);
    h.fft.forward();

    // 2..3. Magnitude, phase, flux, true frequency and the snapping ratio of every bin.
    analyseBins (h);
    const Flux flux = measureFlux (h);
    const bool any = h.anyAllowed();
    if (any)
        snapRatios (h);
    else
        h.ratio.fill (1.0f);

    // 4. Transients pull the synthesis phases towards the input phases.
    float transient = 0.0f;
    if (any)
        transient = juce::jlimit (0.0f, 1.0f, (flux.positive / (flux.total + 1.0e-6f) - 0.24f) * 2.3f) * 0.32f;
    advanceSynthesisPhases (h, h.phase.data(), h.ratio.data(), h.advance.data(), transient);
    h.firstFrame = false;

    // Without a mask every bin passes: the forward spectrum already is the synthesis spectrum.
    float frameGain = 1.0f;
    if (any)
    {
        // 5..6. Spectral peaks, then every bin follows its peak.
        shiftBins (h, h.findPeaks (shiftFirst, h.shiftLast));

        // 7. Keep the frame's energy; the gain glides from frame to frame.
        const double ea = sumOf (h.power.data(), numBins);
        const double es = sumOfSquares (h.fft.getSpectrum(), 2 * numBins);
        frameGain = (float) juce::jlimit (0.75, 2.1, std::sqrt (ea / (es + 1.0e-12)));
    }
    h.glideGain (frameGain);

    // 8. The transient part passes unshifted, at its input level once the output gain applies.
    if (transient > 0.0f)
        mixTransient (h, transient);

    // 9..10. Back to time and overlap-add.
    overlapAdd (h);
}

// The ring in two straight runs, from the oldest sample on.
KORVEL_PASS_INLINE void Kernel::windowInput (SpectralHarmony& h) noexcept
{
    const int w = h.writeIndex;
    float* frame = h.fft.getTimeData();
    const float* in = h.inputRing.data();
    const float* win = h.window.data();
    const int older = fftSize - w;
    for (int n = 0; n < older; ++n)
        frame[n] = in[w + n] * win[n];
    for (int n = older; n < fftSize; ++n)
        frame[n] = in[n - older] * win[n];
}

// The summed magnitude and its rise since the last frame, which becomes the previous magnitude.
KORVEL_PASS_INLINE Kernel::Flux Kernel::measureFlux (SpectralHarmony& h) noexcept
{
    // Eight running sums each, lane l taking bins l, l + 8, ... (GCC keeps this scalar).
    float t[8] = {}, f[8] = {};
    float* prev = h.previousMagnitude.data();
    const float* m = h.magnitude.data();
    int k = 0;
#if defined(__SSE2__)
    {
        const __m128 zero = _mm_setzero_ps();
        __m128 t0 = zero, t1 = zero, f0 = zero, f1 = zero;
        for (; k + 8 <= numBins; k += 8)
        {
            const __m128 m0 = _mm_loadu_ps (m + k), m1 = _mm_loadu_ps (m + k + 4);
            t0 = _mm_add_ps (t0, m0);
            t1 = _mm_add_ps (t1, m1);
            // max (zero, d) is std::max (d, 0) also for -0 and NaN: both give d unless d < 0.
            f0 = _mm_add_ps (f0, _mm_max_ps (zero, _mm_sub_ps (m0, _mm_loadu_ps (prev + k))));
            f1 = _mm_add_ps (f1, _mm_max_ps (zero, _mm_sub_ps (m1, _mm_loadu_ps (prev + k + 4))));
            _mm_storeu_ps (prev + k, m0);
            _mm_storeu_ps (prev + k + 4, m1);
        }
        _mm_storeu_ps (t, t0);
        _mm_storeu_ps (t + 4, t1);
        _mm_storeu_ps (f, f0);
        _mm_storeu_ps (f + 4, f1);
    }
#endif
    for (; k + 8 <= numBins; k += 8)
        for (int l = 0; l < 8; ++l)
        {
            t[l] += m[k + l];
            f[l] += std::max (m[k + l] - prev[k + l], 0.0f);
            prev[k + l] = m[k + l];
        }
    for (; k < numBins; ++k)
    {
        t[0] += m[k];
        f[0] += std::max (m[k] - prev[k], 0.0f);
        prev[k] = m[k];
    }
    Flux flux;
    flux.total = ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
    flux.positive = ((f[0] + f[1]) + (f[2] + f[3])) + ((f[4] + f[5]) + (f[6] + f[7]));
    return flux;
}

KORVEL_PASS_INLINE void Kernel::mixTransient (SpectralHarmony& h, float transient) noexcept
{
    float* spectrum = h.fft.getSpectrum();
    const float dry = transient / h.gain, wet = 1.0f - transient;
    const float* re = h.analysisRe.data();
    const float* im = h.analysisIm.data();
    for (int k = 0; k < numBins; ++k)
    {
        spectrum[2 * k] = wet * spectrum[2 * k] + dry * re[k];
        spectrum[2 * k + 1] = wet * spectrum[2 * k + 1] + dry * im[k];
    }
}

// 2/3 undoes the 1.5 sum of squared Hann windows at this hop, and the inverse transform's
// 1 / fftSize (a power of two, so exact) joins that gain.
KORVEL_PASS_INLINE void Kernel::overlapAdd (SpectralHarmony& h) noexcept
{
    float* spectrum = h.fft.getSpectrum();
    spectrum[1] = 0.0f;
    spectrum[2 * (numBins - 1) + 1] = 0.0f;
    h.fft.inverseUnscaled();

    const float outGain = 0.6666667f * h.gain;
    const float scaledGain = outGain * (1.0f / (float) fftSize);
    const int w = h.writeIndex;
    const float* frame = h.fft.getTimeData();
    const float* win = h.window.data();
    float* out = h.outputRing.data();
    const int older = fftSize - w;
    for (int n = 0; n < older; ++n)
        out[w + n] += frame[n] * win[n] * scaledGain;
    for (int n = older; n < fftSize; ++n)
        out[n - older] += frame[n] * win[n] * scaledGain;
}
