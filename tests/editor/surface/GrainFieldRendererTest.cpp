// The grain field's voices blended straight into a picture against the framework drawing them
// over the same picture, and the block filler under them against the framework's path fill.

#include "render/BlockFill.h"
#include "surface/SurfacePainter.h"
#include "surface/SurfaceWaveView.h"
#include "support/PictureDifference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

namespace
{
using pictures::differenceOf;
using pictures::inkOf;

// Creates an uncleared image of the same format and size, clears it and draws the source at the
// origin, so each renderer in a test starts from its own copy and never draws into the shared
// base.
juce::Image copyOf (const juce::Image& image)
{
    juce::Image copy (image.getFormat(), image.getWidth(), image.getHeight(), false);
    copy.clear (copy.getBounds());
    juce::Graphics (copy).drawImageAt (image, 0, 0);
    return copy;
}

//==================================================================================================
struct VoiceSet
{
    // Printed in the test's log line and in every failure message.
    const char* name;
    // Goes to the frame's grainSizeMs unchanged, so the same voices can be drawn at different
    // sizes.
    float grainSizeMs;
    // Writes the voices into a snapshot that otherwise keeps its defaults; voices it does not
    // touch are left as they were.
    std::function<void (GrainEngine::DisplaySnapshot&)> place;
};

// Voice 0 gets position 0.11 and progress 0.07; voice 1 gets (37 + 11) % 100 = 48, so 0.48, and
// (13 + 7) % 100 = 20, so 0.20. As 37 and 13 share no factor with 100, no two of any hundred
// consecutive voices share a position or a progress.
void busy (GrainEngine::DisplaySnapshot& d)
{
    // As the editor benchmark draws them: every voice at a spread position and phase.
    for (int v = 0; v < GrainEngine::numVoices; ++v)
    {
        d.voiceLevel[v] = 0.5f;
        d.voicePosition[v] = (float) ((v * 37 + 11) % 100) / 100.0f;
        d.voiceProgress[v] = (float) ((v * 13 + 7) % 100) / 100.0f;
    }
}

// The tests below pick sets by index, "none" at 0 and "64 busy" at 3, so that order must be kept.
const VoiceSet voiceSets[] = {
    { "none", 100.0f, [] (GrainEngine::DisplaySnapshot&) {} },
    { "one", 100.0f, [] (GrainEngine::DisplaySnapshot& d) {
          d.voiceLevel[0] = 0.4f;
          d.voicePosition[0] = 0.41f;
          d.voiceProgress[0] = 0.5f;
      } },
    { "overlapping", 250.0f, [] (GrainEngine::DisplaySnapshot& d) {
          // Twelve voices packed into positions 0.3 to about 0.3407, with progress stepping 0.08
          // from 0 to 0.88, so their marks land on top of one another.
          for (int v = 0; v < 12; ++v)
          {
              d.voiceLevel[v] = 0.3f;
              d.voicePosition[v] = 0.3f + 0.0037f * (float) v;
              d.voiceProgress[v] = 0.08f * (float) v;
          }
      } },
    { "64 busy", 100.0f, busy },
    { "64 busy, narrow", 1.0f, busy },
    { "64 busy, wide", 400.0f, busy },
    { "at the edges", 300.0f, [] (GrainEngine::DisplaySnapshot& d) {
          // Exactly 0 and 1 are included, with neighbours a few thousandths inside, so marks meet
          // the field's edges from both sides.
          const float positions[] = { 0.0f, 0.002f, 0.03f, 0.97f, 0.998f, 1.0f };
          for (int v = 0; v < 6; ++v)
          {
              d.voiceLevel[v] = 0.6f;
              d.voicePosition[v] = positions[v];
              d.voiceProgress[v] = 0.15f + 0.14f * (float) v;
          }
      } },
};

struct FieldScene
{
    prism::SampleStore::Snapshot sample;
    GrainEngine::DisplaySnapshot grains;
    SurfaceFrame frame;

    // The frame stores the addresses of this object's own sample and grains, so a copied scene
    // would still point at the original. The 512 overview points give maxima in 0 to 0.7 and
    // minima in -0.5 to 0.
    FieldScene (const VoiceSet& set)
    {
        sample.hasSample = true;
        sample.durationSeconds = 2.0;
        for (int i = 0; i < 512; ++i)
        {
            sample.overviewMax[i] = 0.7f * std::abs (std::sin ((float) i * 0.07f));
            sample.overviewMin[i] = -0.5f * std::abs (std::cos ((float) i * 0.045f));
        }
        set.place (grains);
        grains.scanPosition = 0.62f;
        frame.grains = true;
        frame.sampleSource = true;
        frame.grainEnabled = true;
        frame.grainSizeMs = set.grainSizeMs;
        frame.sample = &sample;
        frame.grainDisplay = &grains;
    }
};

/** The field's picture at a scale, with the waveform under the marks drawn by the framework. */
struct FieldPicture
{
    juce::Rectangle<int> pixels;
    juce::AffineTransform toPixels;
    juce::Image base;

    // pixels is the field area at the scale, rounded outwards to whole pixels. toPixels scales and
    // then shifts by that rectangle's corner, so the field's corner lands on pixel (0, 0). The
    // waveform is painted once into base, and both renderers then draw over copies of it.
    FieldPicture (SurfaceWaveView& view, const SurfaceFrame& frame, float scale)
    {
        pixels = (SurfacePainter::fieldArea() * scale).getSmallestIntegerContainer();
        toPixels = juce::AffineTransform::scale (scale).translated ((float) -pixels.getX(), (float) -pixels.getY());
        base = juce::Image (juce::Image::RGB, pixels.getWidth(), pixels.getHeight(), false);
        base.clear (base.getBounds(), frame.palette.paper);
        juce::Graphics g (base);
        g.addTransform (toPixels);
        view.paintBase (g, frame, SurfacePainter::fieldArea(), true);
    }

    // The reference: the marks go through a Graphics context carrying the same transform as the
    // base.
    juce::Image framework (SurfaceWaveView& view, const SurfaceFrame& frame) const
    {
        auto image = copyOf (base);
        juce::Graphics g (image);
        g.addTransform (toPixels);
        view.paintMarks (g, frame, SurfacePainter::fieldArea(), true);
        return image;
    }

    // The renderer under test writes into the image itself, given the image's full bounds and the
    // transform in place of a Graphics context.
    juce::Image direct (SurfaceWaveView& view, const SurfaceFrame& frame) const
    {
        auto image = copyOf (base);
        view.paintFieldMarks (image, image.getBounds(), toPixels, frame, SurfacePainter::fieldArea());
        return image;
    }
};

// Every voice set at three scales. The mean may differ by at most 1/255 and the 99.9th percentile
// by 32/255, and the marks must put down the same amount of ink over the base to within 1%.
TEST (GrainFieldRenderer, MatchesTheFrameworkDrawingTheVoices)
{
    for (const auto& set : voiceSets)
        for (float scale : { 0.7f, 0.85f, 1.3f })
        {
            FieldScene scene (set);
            SurfaceWaveView view;
            const FieldPicture picture (view, scene.frame, scale);
            const auto reference = picture.framework (view, scene.frame);
            const auto drawn = picture.direct (view, scene.frame);

            const auto d = differenceOf (reference, drawn);
            const double inkRatio = inkOf (drawn, picture.base) / inkOf (reference, picture.base);
            std::printf ("  %-18s scale %.2f: mean %.4f / 255, p99.9 %d / 255, largest %d / 255, ink %.4f\n", set.name,
                         scale, d.mean, d.p999, d.largest, inkRatio);
            EXPECT_LE (d.mean, 1.0) << set.name << " at " << scale;
            EXPECT_LE (d.p999, 32) << set.name << " at " << scale;
            EXPECT_NEAR (inkRatio, 1.0, 0.01) << set.name << " at " << scale;
        }
}

/** A renderer that left the voices out would be close to the framework where few are drawn. */
TEST (GrainFieldRenderer, DrawsTheVoicesItself)
{
    // The base is painted from the busy scene's frame. It serves the empty scene as well, because
    // both scenes build the same waveform.
    FieldScene busyScene (voiceSets[3]), noneScene (voiceSets[0]);
    SurfaceWaveView view;
    const FieldPicture picture (view, busyScene.frame, 0.85f);
    const auto withVoices = picture.direct (view, busyScene.frame);
    const auto without = picture.direct (view, noneScene.frame);
    const auto d = differenceOf (withVoices, without);
    EXPECT_GT (d.mean, 10.0);
    EXPECT_GE (d.largest, 100);
}

//==================================================================================================
/** A picture whose every pixel differs from its neighbours, so a blend over the wrong pixel shows. */
juce::Image textured (int width, int height)
{
    // Each channel wraps through uint8. Pixel (1, 0) is (7, 114, 1) and pixel (0, 1) is (3, 101,
    // 11), so every pixel differs from its neighbours in more than one channel.
    juce::Image image (juce::Image::RGB, width, height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (x * 7 + y * 3), (juce::uint8) (x * 13 + 101),
                                                       (juce::uint8) (y * 11 + x)));
    return image;
}

struct Shape
{
    const char* name;
    // Multiplied by scale to reach pixels, so fractional coordinates put the edges between pixel
    // centres.
    juce::Rectangle<float> block;   // surface units
    float corner;                   // negative: a vertical line of width 1 down the block's centre
    float alpha;
    float scale;
};

// The two "cut" shapes run past the bounds, the two line shapes have zero width, and "opaque" uses
// alpha 1.
const Shape shapes[] = {
    { "wide block", { 40.3f, 12.0f, 150.0f, 222.0f }, 3.0f, 0.27f, 0.85f },
    { "narrow block", { 101.7f, 12.0f, 5.0f, 222.0f }, 3.0f, 0.07f, 0.85f },
    { "block under two corners", { 60.2f, 30.4f, 4.1f, 90.0f }, 3.0f, 0.2f, 1.3f },
    { "small scale", { 33.37f, 12.0f, 57.0f, 222.0f }, 3.0f, 0.15f, 0.7f },
    { "large scale", { 20.61f, 8.3f, 80.0f, 160.0f }, 3.0f, 0.25f, 2.0f },
    { "cut at the left and top", { -20.4f, -5.5f, 60.0f, 120.0f }, 3.0f, 0.2f, 1.3f },
    { "cut at the right and bottom", { 180.6f, 100.2f, 60.0f, 200.0f }, 3.0f, 0.2f, 0.85f },
    { "opaque", { 50.5f, 20.0f, 30.0f, 100.0f }, 3.0f, 1.0f, 0.85f },
    { "line", { 70.0f, 12.0f, 0.0f, 222.0f }, -1.0f, 0.9f, 0.85f },
    { "line between pixels", { 70.59f, 12.0f, 0.0f, 222.0f }, -1.0f, 0.3f, 1.3f },
    { "short block", { 12.3f, 40.0f, 30.0f, 5.0f }, 3.0f, 0.2f, 1.0f },
};

// Returns the path and, through the two references, the rows where the shape's sides are straight.
// A rounded block is inset by its corner radius at top and bottom, so the wide block's rows 12 to
// 234 give 15 to 231. A line keeps its whole height.
juce::Path pathOf (const Shape& s, float& sidesTop, float& sidesBottom)
{
    juce::Path p;
    if (s.corner < 0.0f)
    {
        const float x = s.block.getCentreX();
        p.addLineSegment ({ x, s.block.getY(), x, s.block.getBottom() }, 1.0f);
        sidesTop = s.block.getY();
        sidesBottom = s.block.getBottom();
    }
    else
    {
        p.addRoundedRectangle (s.block, s.corner);
        sidesTop = s.block.getY() + s.corner;
        sidesBottom = s.block.getBottom() - s.corner;
    }
    return p;
}

TEST (BlockFill, GivesTheFrameworksPixels)
{
    for (const auto& s : shapes)
    {
        // Scale 0.85 gives 187 by 238 pixels.
        const juce::Rectangle<int> bounds { 0, 0, (int) std::ceil (220.0f * s.scale), (int) std::ceil (280.0f * s.scale) };
        const auto colour = juce::Colour (0xffff542d).withAlpha (s.alpha);
        const auto toPixels = juce::AffineTransform::scale (s.scale);
        float sidesTop = 0.0f, sidesBottom = 0.0f;
        const auto path = pathOf (s, sidesTop, sidesBottom);

        // Nine extra columns and seven extra rows outside the bounds. A pixel written past the
        // clip changes the texture there, and the exact match below then fails.
        auto reference = textured (bounds.getWidth() + 9, bounds.getHeight() + 7);
        {
            juce::Graphics g (reference);
            g.reduceClipRegion (bounds);
            g.setColour (colour);
            g.fillPath (path, toPixels);
        }
        auto filled = textured (bounds.getWidth() + 9, bounds.getHeight() + 7);
        {
            juce::Image::BitmapData pixels (filled, juce::Image::BitmapData::readWrite);
            // The second rectangle is the area to fill in this call; here it is the whole bounds,
            // the same as the clip given to the framework.
            BlockFill ().fill (pixels, bounds, bounds, path, toPixels, sidesTop, sidesBottom, colour);
        }
        // No tolerance: every channel of every pixel must equal the framework's fill.
        EXPECT_EQ (differenceOf (reference, filled).largest, 0) << s.name;
    }
}

/** A fill done in parts, as a clipped repaint asks for it, gives the pixels of one whole fill. */
TEST (BlockFill, PartsGiveTheWholeFill)
{
    // One BlockFill is reused for the whole fill and for all twenty parts, so any state it keeps
    // between calls must not change the result.
    for (const auto& s : shapes)
    {
        const juce::Rectangle<int> bounds { 0, 0, (int) std::ceil (220.0f * s.scale), (int) std::ceil (280.0f * s.scale) };
        const auto colour = juce::Colour (0xff42a0ff).withAlpha (s.alpha);
        const auto toPixels = juce::AffineTransform::scale (s.scale);
        float sidesTop = 0.0f, sidesBottom = 0.0f;
        const auto path = pathOf (s, sidesTop, sidesBottom);
        BlockFill fill;

        auto whole = textured (bounds.getWidth(), bounds.getHeight());
        {
            juce::Image::BitmapData pixels (whole, juce::Image::BitmapData::readWrite);
            fill.fill (pixels, bounds, bounds, path, toPixels, sidesTop, sidesBottom, colour);
        }
        auto parts = textured (bounds.getWidth(), bounds.getHeight());
        {
            juce::Image::BitmapData pixels (parts, juce::Image::BitmapData::readWrite);
            // Uneven cuts through the corners' rows and through the runs.
            const int xs[] = { 0, 7, bounds.getWidth() / 3, bounds.getWidth() / 3 + 1, bounds.getWidth() };
            // At scale 0.85 the cuts fall at x = 0, 7, 62, 63, 187 and y = 0, 9, 10, 119, 234,
            // 238. This gives a column one pixel wide and a row one pixel tall.
            const int ys[] = { 0, 9, 10, bounds.getHeight() / 2, bounds.getHeight() - 4, bounds.getHeight() };
            // Four columns by five rows, twenty calls. Each one passes the whole bounds plus its
            // own part.
            for (int i = 0; i + 1 < (int) std::size (xs); ++i)
                for (int j = 0; j + 1 < (int) std::size (ys); ++j)
                    fill.fill (pixels, bounds, { xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j] }, path, toPixels,
                               sidesTop, sidesBottom, colour);
        }
        EXPECT_EQ (differenceOf (whole, parts).largest, 0) << s.name;
    }
}

TEST (BlockFill, BlendsRunsAsThePixelFormatDoes)
{
    // Every length from none to past three registers, so each tail of the 48-byte loop is met.
    for (float alpha : { 0.07f, 0.5f, 0.99f })
        for (int width = 0; width <= 40; ++width)
        {
            // Packed in premultiplied form, which is what PixelRGB::blend takes, so reference and
            // run blend the same value.
            const auto colour = juce::Colour (0xff20e0a0).withAlpha (alpha).getPixelARGB();
            // 48 pixels, so the widest run, from x = 3 to 43, ends inside the line with pixels
            // untouched on both sides.
            auto reference = textured (48, 1), blended = textured (48, 1);
            {
                juce::Image::BitmapData a (reference, juce::Image::BitmapData::readWrite);
                juce::Image::BitmapData b (blended, juce::Image::BitmapData::readWrite);
                // textured makes RGB images, so each line is a row of PixelRGB.
                auto* line = reinterpret_cast<juce::PixelRGB*> (a.getLinePointer (0));
                for (int x = 3; x < 3 + width; ++x)
                    line[x].blend (colour);
                blockFill::blendRun (reinterpret_cast<juce::PixelRGB*> (b.getLinePointer (0)) + 3, colour, width);
            }
            EXPECT_EQ (differenceOf (reference, blended).largest, 0) << "width " << width << ", alpha " << alpha;
        }
}
} // namespace
