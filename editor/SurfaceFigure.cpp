/*
 * Draws a figure of closed curves around a fixed centre in one of three views (colour, space,
 * chop), each curve filled with a linear gradient. paintCurves strokes each curve as a juce::Path
 * through Graphics. renderCurves instead turns each curve's points straight into coverage and
 * blends that into a bitmap with the gradient's colours. Both paths share the same state and call
 * order: buildPoints fills the shared point arrays from the cached trigonometric tables,
 * prepareGradient fixes the gradient's geometry and stop count for the view, and colourGradient
 * then recolours those stops for each curve.
 */
#include "SurfaceFigure.h"

#include <cmath>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// Centre of the figure in surface coordinates; the guide ellipse, the chop dots and reach() are
// laid out around it.
constexpr float centreX = 666.0f, centreY = 334.0f;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;

// sin (1.7 m) for the fracture steps m = floor (8 t + theta), 0 .. 62.
struct ShakeTable
{
    // Fills all 64 entries, one more than the 0 .. 62 range named above.
    ShakeTable()
    {
        for (int m = 0; m < size; ++m)
            values[m] = std::sin (1.7f * (float) m);
    }
    static constexpr int size = 64;
    float values[size] {};
};

// Takes an already floored value, so truncating it to int is exact. Steps outside the table fall
// back to the same sine computed directly; negative steps take that fallback too.
float shakeStep (float stepped) noexcept
{
    // Built once, on the first call.
    static const ShakeTable table;
    const int m = (int) stepped;
    return m >= 0 && m < ShakeTable::size ? table.values[m] : std::sin (1.7f * stepped);
}

// The values are compared with the gradientView member, so they must stay distinct.
enum View { colourView = 0, spaceView = 1, chopView = 2 };

juce::Colour codeColourOf (const SurfaceFrame& frame, int code)
{
    return frame.codeColour != nullptr ? frame.codeColour (code) : frame.palette.ink;
}

// The chop flag wins over the space flag when both are set.
int viewOf (const SurfaceFrame& frame) noexcept
{
    return frame.chop ? chopView : frame.space ? spaceView : colourView;
}

// Curves 0, 6, 12 and so on get the thick stroke and all others the thin one; paintCurves and
// renderCurves both choose by this.
float strokeWidthOf (int curve) noexcept
{
    return curve % 6 == 0 ? 2.2f : 1.25f;
}

#if defined (__SSE2__)
/** PixelARGB::blend (src, e) on two pixels in 16-bit lanes, e per lane (0..256): each channel
    becomes s e / 256 + d (256 - a) / 256 with a = s_alpha e / 256, all divisions truncating; the
    cap at 255 comes with the pack. e = 0 gives d back. */
inline __m128i blendTwo (__m128i d, __m128i s, __m128i e) noexcept
{
    // s and e are at most 255 and 256, so s e is at most 65280 and fits an unsigned 16-bit lane;
    // the logical shift then divides by 256.
    s = _mm_srli_epi16 (_mm_mullo_epi16 (s, e), 8);
    // Lane 3 of each four-lane pixel is its alpha; it is copied across all four lanes of that
    // pixel in both halves.
    __m128i a = _mm_shufflelo_epi16 (s, _MM_SHUFFLE (3, 3, 3, 3));
    a = _mm_shufflehi_epi16 (a, _MM_SHUFFLE (3, 3, 3, 3));
    // With a = 0 the destination is kept whole: d 256 / 256 = d.
    const __m128i keep = _mm_sub_epi16 (_mm_set1_epi16 (256), a);
    return _mm_add_epi16 (s, _mm_srli_epi16 (_mm_mullo_epi16 (d, keep), 8));
}

/** Four pixels (bytes b, g, r, a each) blended with the extra alphas of e0123 (16-bit, one a pixel). */
inline __m128i blendFour (__m128i dst, __m128i src, __m128i e0123) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    // e0 e0 e1 e1 e2 e2 e3 e3, which the two unpacks below widen to four lanes of e0 then e1 (low
    // pair) and e2 then e3 (high pair).
    const __m128i e = _mm_unpacklo_epi16 (e0123, e0123);
    const __m128i lo = blendTwo (_mm_unpacklo_epi8 (dst, zero), _mm_unpacklo_epi8 (src, zero), _mm_unpacklo_epi32 (e, e));
    const __m128i hi = blendTwo (_mm_unpackhi_epi8 (dst, zero), _mm_unpackhi_epi8 (src, zero), _mm_unpackhi_epi32 (e, e));
    return _mm_packus_epi16 (lo, hi);
}

/** Bytes 3k .. 3k + 2 of v (k = 0..3) as the low three bytes of word k; the fourth is junk. */
inline __m128i spreadThree (__m128i v) noexcept
{
    // Only the low 64 bits of each unpack survive: bytes 0..3 and 3..6 here, bytes 6..9 and 9..12
    // below, so each word starts on a 3-byte boundary.
    const __m128i ab = _mm_unpacklo_epi32 (v, _mm_srli_si128 (v, 3));
    const __m128i cd = _mm_unpacklo_epi32 (_mm_srli_si128 (v, 6), _mm_srli_si128 (v, 9));
    return _mm_unpacklo_epi64 (ab, cd);
}

/** The inverse: the low three bytes of each word, packed into bytes 0..11. */
inline __m128i packThree (__m128i v) noexcept
{
    // Each step masks one word's low three bytes and shifts them down by the word index, closing
    // the one-byte gap the junk byte left.
    const __m128i low3 = _mm_set_epi32 (0, 0, 0, 0x00ffffff);
    __m128i out = _mm_and_si128 (v, low3);
    out = _mm_or_si128 (out, _mm_srli_si128 (_mm_and_si128 (v, _mm_slli_si128 (low3, 4)), 1));
    out = _mm_or_si128 (out, _mm_srli_si128 (_mm_and_si128 (v, _mm_slli_si128 (low3, 8)), 2));
    return _mm_or_si128 (out, _mm_srli_si128 (_mm_and_si128 (v, _mm_slli_si128 (low3, 12)), 3));
}

/** Eight pixels from p blended with the colours and the extra alphas (16-bit lanes). An RGB
    pixel takes the ARGB formula's colour channels; its fourth byte is never stored. */
template <class PixelType>
inline void blendEightAt (juce::uint8* p, __m128i src0, __m128i src1, __m128i e) noexcept
{
    // The extra alphas of pixels 4..7.
    const __m128i eHigh = _mm_unpackhi_epi64 (e, e);
    if constexpr (sizeof (PixelType) == 4)
    {
        // Unaligned loads and stores: a row's pixels carry no 16-byte alignment.
        auto* q = reinterpret_cast<__m128i*> (p);
        _mm_storeu_si128 (q, blendFour (_mm_loadu_si128 (q), src0, e));
        _mm_storeu_si128 (q + 1, blendFour (_mm_loadu_si128 (q + 1), src1, eHigh));
    }
    else
    {
        static_assert (sizeof (PixelType) == 3);
        // 24 bytes, spread to four a pixel in registers and packed back.
        const __m128i v0 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
        // Loads only 8 bytes so that nothing past the 24 bytes of the eight pixels is read.
        const __m128i v1 = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p + 16));
        // Bytes 12..23 of the run, moved to the bottom of a register for the second group of four.
        const __m128i upper = _mm_or_si128 (_mm_srli_si128 (v0, 12), _mm_slli_si128 (v1, 4));
        const __m128i r0 = packThree (blendFour (spreadThree (v0), src0, e));
        const __m128i r1 = packThree (blendFour (spreadThree (upper), src1, eHigh));
        // r0 fills bytes 0..11 and the first four bytes of r1 fill 12..15; the other eight bytes
        // of r1 go to p + 16 below.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), _mm_or_si128 (r0, _mm_slli_si128 (r1, 12)));
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (p + 16), _mm_srli_si128 (r1, 4));
    }
}
#endif

/** Blends the ramp's colour with a coverage into a bitmap's pixels as the renderer's gradient
    fill does. A full pixel there blends without the extra alpha (which would dim it by a 256th);
    an extra alpha of 256 is the same sum, so one branch-free formula serves both. */
template <class PixelType>
struct RampBlender
{
    // Held by reference: the bitmap data and the ramp must outlive the blender.
    const juce::Image::BitmapData& data;
    GradientRamp& ramp;
    juce::uint8* line = nullptr;
    int row = -1;

    void setRow (int y) noexcept
    {
        // Repeated calls for the same row cost nothing; the line pointer and the ramp's row are
        // changed only on a new row.
        if (y == row)
            return;
        row = y;
        line = data.getLinePointer (y);
        ramp.setY (y);
    }

    void blend (int x, int alpha) noexcept
    {
        auto* pixel = reinterpret_cast<PixelType*> (line + x * data.pixelStride);
        // An alpha of 255 becomes an extra alpha of 256, which leaves the colour's own alpha
        // undimmed.
        pixel->blend (ramp.colourAt (x), (juce::uint32) (alpha >= 255 ? 256 : alpha));
    }

    void blendEight (int x, const std::uint8_t* alphas, int count) noexcept
    {
       #if defined (__SSE2__)
        if (count == 8)
        {
            const __m128i a = _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (alphas)), _mm_setzero_si128());
            // 255 -> 256 (cmpeq gives -1).
            const __m128i e = _mm_sub_epi16 (a, _mm_cmpeq_epi16 (a, _mm_set1_epi16 (255)));
            __m128i colours0, colours1;
            ramp.coloursAt8 (x, colours0, colours1);
            // Addresses pixels by sizeof (PixelType) rather than pixelStride; blendStrokes asserts
            // that the two agree.
            blendEightAt<PixelType> (line + x * (int) sizeof (PixelType), colours0, colours1, e);
            return;
        }
       #endif
        // Short blocks, and builds without SSE2, go pixel by pixel and skip zero coverage.
        for (int i = 0; i < count; ++i)
            if (alphas[i] != 0)
                blend (x + i, alphas[i]);
    }
};

/** One curve's coverage blended with its colours. */
template <class PixelType>
void blendStrokes (ThinStrokes& strokes, const juce::Image::BitmapData& pixels, GradientRamp& ramp)
{
    // Both RampBlender code paths step through a line by the pixel type's size, so the bitmap must
    // be packed.
    jassert (pixels.pixelStride == (int) sizeof (PixelType));
    RampBlender<PixelType> blender { pixels, ramp };
    // The curve's coverage is handed out through the blender in this call, before the next curve
    // is added.
    strokes.flush (blender);
}
} // namespace

SurfaceFigure::SurfaceFigure()
{
    // Reserves path storage up front so the per-frame rebuilds of both paths do not have to grow
    // it.
    curvePath.preallocateSpace (3 * points + 8);
    strokePath.preallocateSpace (12 * points + 64);
}

juce::Rectangle<float> SurfaceFigure::reach() noexcept
{
    // Largest radius: swing 28 + base 100 + lobe depth 43.5 + shake 16 + wash 26 + echo 8 + kick 27,
    // plus the vertical wobble and offset (0.65 x 64) and half the widest stroke.
    const float r = 28.0f + 100.0f + 43.5f + 16.0f + 34.0f + 27.0f + 2.0f;
    // With r = 250.5 this gives ry = 240.48 + 41.6 + 2 = 284.08; the box is centred on the figure
    // centre.
    const float ry = 0.96f * r + 0.65f * 64.0f + 2.0f;
    return { centreX - r, centreY - ry, 2.0f * r, 2.0f * ry };
}

void SurfaceFigure::paintGuide (juce::Graphics& g, const QuenraPalette& palette)
{
    g.setColour (palette.rule.withAlpha (0.5f));
    // A circle of radius 171 around the figure centre (495 + 171 = 666, 163 + 171 = 334), with
    // four short ticks just outside it.
    g.drawEllipse (495.0f, 163.0f, 342.0f, 342.0f, 0.7f);
    g.drawLine (474.0f, 334.0f, 488.0f, 334.0f, 0.7f);
    g.drawLine (844.0f, 334.0f, 858.0f, 334.0f, 0.7f);
    g.drawLine (666.0f, 146.0f, 666.0f, 157.0f, 0.7f);
    g.drawLine (666.0f, 511.0f, 666.0f, 521.0f, 0.7f);
}

void SurfaceFigure::paintChopDots (juce::Graphics& g, const SurfaceFrame& frame)
{
    if (! frame.chop)
        return;
    const auto quiet = frame.palette.rule.brighter (0.3f);
    for (int j = 0; j < 16; ++j)
    {
        // Dot 0 sits straight above the centre; since y grows downwards, the dots run clockwise on
        // screen.
        const float a = (float) j * twoPi / 16.0f - pi / 2.0f;
        const bool current = j == frame.chopStep;
        const float radius = current ? 184.0f : 180.0f;
        // The current step is larger and lies slightly further out; of the others, every fourth is
        // 4 px and the rest are 2 px. A chopStep outside 0..15 highlights no dot.
        const float diameter = current ? 7.0f : j % 4 == 0 ? 4.0f : 2.0f;
        g.setColour (current ? codeColourOf (frame, frame.chopCode) : quiet);
        g.fillEllipse (centreX + std::cos (a) * radius - diameter / 2.0f, centreY + std::sin (a) * radius - diameter / 2.0f,
                       diameter, diameter);
    }
}

void SurfaceFigure::prepareTables (const surfacePaint::FigureParameters& f) noexcept
{
    // A negative tablesForN marks tables never filled: the fixed harmonics are computed once,
    // while the n-dependent ones are recomputed whenever n changes.
    const bool fresh = tablesForN < 0;
    for (int k = 0; k < points; ++k)
    {
        // Each k advances by 2 pi / 180.
        const float t = (float) k / 180.0f * twoPi;
        if (fresh)
        {
            cos1[k] = std::cos (t);        sin1[k] = std::sin (t);
            cos2[k] = std::cos (2.0f * t); sin2[k] = std::sin (2.0f * t);
            cos3[k] = std::cos (3.0f * t); sin3[k] = std::sin (3.0f * t);
            cos4[k] = std::cos (4.0f * t); sin4[k] = std::sin (4.0f * t);
            eightT[k] = 8.0f * t;
        }
        if (f.n != tablesForN)
        {
            cosN[k] = std::cos (t * (float) f.n);        sinN[k] = std::sin (t * (float) f.n);
            cosN1[k] = std::cos (t * (float) (f.n + 1)); sinN1[k] = std::sin (t * (float) (f.n + 1));
        }
    }
    tablesForN = f.n;
}

void SurfaceFigure::buildPoints (const surfacePaint::FigureParameters& f, int curve, float* xs, float* ys)
{
    if (f.n != tablesForN || tablesForN < 0)
        prepareTables (f);

    // Curves are spaced 2 pi / 55 apart in theta, so curve 55 would land back on curve 0.
    const float theta = (float) curve / 55.0f * twoPi;
    const float cosTheta = std::cos (theta), sinTheta = std::sin (theta);
    const float b = 0.45f * theta + 0.35f * f.phase;
    const float cosB = std::cos (b), sinB = std::sin (b);
    const float radiusBase = f.swing * cosTheta + f.baseRadius + f.space * f.echoOffset;
    const float lobeGain = f.lobeDepth + f.space * f.washDepth;
    const float twist = f.space * f.twistRate * (theta - pi);
    const float cosTwist = std::cos (twist), sinTwist = std::sin (twist);
    const float colourTwist = 0.24f * f.colour;
    const float ghost = f.flash * f.ghostTwist;
    const float lift = 0.65f * f.verticalOffset * sinTheta;
    // phi = t + twist + bend, with a bend small enough for short series in place of cos and sin.
    const bool smallBend = std::abs (colourTwist) + std::abs (ghost) <= 0.7f;

    for (int k = 0; k < points; ++k)
    {
        // cos (A + b) = cos A cos b - sin A sin b, and likewise for every shifted angle below.
        const float w = f.frac * (cosN1[k] * cosB - sinN1[k] * sinB) + (1.0f - f.frac) * (cosN[k] * cosB - sinN[k] * sinB);
        float r = radiusBase + lobeGain * w;
        if (f.shake != 0.0f)
            r += f.shake * shakeStep (std::floor (eightT[k] + theta));
        if (f.kick != 0.0f)
            r += f.kick * (0.65f * (cos4[k] * cosTheta - sin4[k] * sinTheta) + 0.35f);

        // bend is colourTwist sin (2 t + theta) + ghost sin (t + theta), so |bend| never exceeds
        // |colourTwist| + |ghost|; this is the bound smallBend tests.
        const float bend = colourTwist * (sin2[k] * cosTheta + cos2[k] * sinTheta) + ghost * (sin1[k] * cosTheta + cos1[k] * sinTheta);
        float cosPhi, sinPhi;
        if (smallBend)
        {
            const float b2 = bend * bend;
            // Taylor series in Horner form, to bend^9 for the sine and bend^10 for the cosine; at
            // |bend| = 0.7 the next terms are below float precision. The angle sum then rotates
            // (cos1, sin1) by twist and bend without calling cos or sin.
            const float sinBend = bend * (1.0f - b2 * (1.0f / 6.0f) * (1.0f - b2 * (1.0f / 20.0f) * (1.0f - b2 * (1.0f / 42.0f) * (1.0f - b2 * (1.0f / 72.0f)))));
            const float cosBend = 1.0f - b2 * 0.5f * (1.0f - b2 * (1.0f / 12.0f) * (1.0f - b2 * (1.0f / 30.0f) * (1.0f - b2 * (1.0f / 56.0f) * (1.0f - b2 * (1.0f / 90.0f)))));
            const float cosA = cos1[k] * cosTwist - sin1[k] * sinTwist;
            const float sinA = sin1[k] * cosTwist + cos1[k] * sinTwist;
            cosPhi = cosA * cosBend - sinA * sinBend;
            sinPhi = sinA * cosBend + cosA * sinBend;
        }
        else
        {
            // Beyond the series range phi is evaluated directly; this case is slower but not
            // limited in size.
            const float phi = (float) k / 180.0f * twoPi + bend + twist;
            cosPhi = std::cos (phi);
            sinPhi = std::sin (phi);
        }
        xs[k] = centreX + r * cosPhi;
        // The vertical is the radius scaled by 0.96, plus a wobble of sin (3 t + theta) and the
        // per-curve lift, all scaled by squash.
        ys[k] = centreY + f.squash * (0.96f * r * sinPhi + 0.65f * f.wobble * (sin3[k] * cosTheta + cos3[k] * sinTheta) + lift);
    }
}

void SurfaceFigure::buildCurve (const surfacePaint::FigureParameters& f, int curve, juce::Path& path)
{
    buildPoints (f, curve, pointX, pointY);
    path.clear();
    // Matches StrokeOutline's expectations: a closed subpath of lineTo segments through the same
    // points.
    path.startNewSubPath (pointX[0], pointY[0]);
    for (int k = 1; k < points; ++k)
        path.lineTo (pointX[k], pointY[k]);
    path.closeSubPath();
}

void SurfaceFigure::prepareGradient (const SurfaceFrame& frame, int view)
{
    if (view == gradientView)
        return;
    gradientView = view;
    // Only the stop positions and end points are set here; colours stay black until colourGradient
    // replaces them by index, so it must be called after this and with the same view.
    gradient.clearColours();
    gradient.isRadial = false;
    const auto black = juce::Colours::black;
    if (view == colourView)
    {
        gradient.point1 = { 546.0f, 204.0f };
        gradient.point2 = { 766.0f, 469.0f };
        // Five stops here against four in the other views; colourGradient sets indices 0..4 for
        // this view only.
        for (double p : { 0.0, 0.35, 0.56, 0.76, 1.0 })
            gradient.addColour (p, black);
    }
    else if (view == spaceView)
    {
        gradient.point1 = { 536.0f, 450.0f };
        gradient.point2 = { 791.0f, 204.0f };
        for (double p : { 0.0, 0.44, 0.73, 1.0 })
            gradient.addColour (p, black);
    }
    else
    {
        gradient.point1 = { 521.0f, 456.0f };
        gradient.point2 = { 794.0f, 204.0f };
        for (double p : { 0.0, 0.38, 0.68, 1.0 })
            gradient.addColour (p, black);
    }
    juce::ignoreUnused (frame);
}

void SurfaceFigure::colourGradient (const SurfaceFrame& frame, const surfacePaint::FigureParameters& f, int curve)
{
    const auto& pal = frame.palette;
    if (gradientView == colourView)
    {
        const float theta = (float) curve / 55.0f * twoPi;
        // The mix runs from 0 to 1 with theta, so the ink blends into the fixed colour differently
        // on each curve.
        const auto c1 = pal.ink.interpolatedWith (juce::Colour (0xffa7b49c), 0.5f + 0.5f * std::sin (theta + 0.5f));
        // Curves whose index mod 13 is 3..12 take the highlight and the rest the accent, then move
        // towards paper by gradientMix.
        const auto c2 = (curve % 13 > 2 ? pal.highlight : pal.accent).interpolatedWith (pal.paper, f.gradientMix);
        gradient.setColour (0, c1);
        gradient.setColour (1, c1.brighter (0.35f));
        gradient.setColour (2, pal.ink.withAlpha (0.9f));
        gradient.setColour (3, c2);
        gradient.setColour (4, c2);
    }
    else if (gradientView == spaceView)
    {
        gradient.setColour (0, pal.accent.withAlpha (0.65f));
        gradient.setColour (1, pal.ink.withAlpha (0.8f));
        gradient.setColour (2, pal.highlight.withAlpha (0.72f));
        gradient.setColour (3, juce::Colour (0xffe97069).withAlpha (0.82f));
    }
    else
    {
        // Curves whose index mod 9 is 3..8 take the current chop code's colour and the others the
        // highlight.
        const auto stop = curve % 9 > 2 ? codeColourOf (frame, frame.chopCode) : pal.highlight;
        gradient.setColour (0, juce::Colour (0xff486cff).withAlpha (0.68f));
        gradient.setColour (1, pal.ink.withAlpha (0.82f));
        // Clamped so that a flash above about 1.15 cannot push the alpha past one.
        gradient.setColour (2, stop.withAlpha (juce::jlimit (0.0f, 1.0f, 0.62f + 0.33f * f.flash)));
        gradient.setColour (3, juce::Colour (0xffa9baff).withAlpha (0.86f));
    }
}

void SurfaceFigure::paintCurves (juce::Graphics& g, const SurfaceFrame& frame)
{
    const auto f = surfacePaint::figureParameters (frame.figure);
    prepareGradient (frame, viewOf (frame));
    // Passed as the stroker's accuracy so the stroked path is flattened for the context's physical
    // pixel density.
    const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
    const juce::PathStrokeType thick (2.2f), thin (1.25f);

    for (int j = 0; j < surfacePaint::figureCurves; ++j)
    {
        buildCurve (f, j, curvePath);
        colourGradient (frame, f, j);
        (strokeWidthOf (j) > 2.0f ? thick : thin).createStrokedPath (strokePath, curvePath, {}, accuracy);
        g.setGradientFill (gradient);
        g.fillPath (strokePath);
    }
}

void SurfaceFigure::renderCurves (juce::Image::BitmapData& pixels, const juce::AffineTransform& surfaceToPixels,
                                  const SurfaceFrame& frame)
{
    jassert (pixels.pixelFormat == juce::Image::RGB || pixels.pixelFormat == juce::Image::ARGB);
    // Nothing reaches past reach(): the coverage buffers need only span that much of the bitmap.
    const auto window = reach().transformedBy (surfaceToPixels).getSmallestIntegerContainer().expanded (2)
                            .getIntersection ({ 0, 0, pixels.width, pixels.height });
    if (window.isEmpty())
        return;

    const auto f = surfacePaint::figureParameters (frame.figure);
    prepareGradient (frame, viewOf (frame));
    ramp.prepare (gradient, surfaceToPixels);
    strokes.setWindow (window);
    const bool argb = pixels.pixelFormat == juce::Image::ARGB;
    // The square root of |det| is the transform's area scale as a length factor; for a uniform
    // scale s it is s, and it turns stroke widths into pixels.
    const float scale = std::sqrt (std::abs (surfaceToPixels.getDeterminant()));

    for (int j = 0; j < surfacePaint::figureCurves; ++j)
    {
        buildPoints (f, j, pointX, pointY);
        colourGradient (frame, f, j);
        ramp.useColours (gradient);
        // Overwrites the surface points with pixel coordinates, so pointX and pointY hold pixel
        // values after this loop.
        for (int k = 0; k < points; ++k)
            surfaceToPixels.transformPoint (pointX[k], pointY[k]);
        // The whole curve is covered and blended before the next one starts, so later curves blend
        // over earlier ones.
        strokes.cover (pointX, pointY, points, strokeWidthOf (j) * scale);
        if (argb)
            blendStrokes<juce::PixelARGB> (strokes, pixels, ramp);
        else
            blendStrokes<juce::PixelRGB> (strokes, pixels, ramp);
    }
}
