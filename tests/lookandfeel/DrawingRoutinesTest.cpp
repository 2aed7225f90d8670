// The shared drawing routines: soft shadows, inner glows, arrow glyphs,
// section backgrounds and texture overlays.

#include "LookAndFeelFixture.h"
#include "WidgetSheet.h"

using DrawingRoutines = LookAndFeelFixture;

namespace
{
// Cleared to transparent, so in the tests below an alpha above 0 means that something was drawn
// there.
juce::Image blank (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

// A PNG whose left half is red and right half blue.
juce::MemoryBlock halvesPng (int w, int h)
{
    // Left uncleared because the two fills cover the whole image. The right one takes w - w / 2,
    // so an odd width leaves no gap: 21 splits into 10 and 11.
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear ({ 0, 0, w / 2, h }, juce::Colours::red);
    image.clear ({ w / 2, 0, w - w / 2, h }, juce::Colours::blue);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}
} // namespace

// Three layers: alpha 0 grown by the full spread, a/4 grown by half of it,
// a (the colour's alpha x 0.8) on the rectangle itself.
TEST_F (DrawingRoutines, SoftShadowLayersFadeWithTheSquareOfTheirGrowth)
{
    auto image = blank (100, 100);
    {
        juce::Graphics g (image);
        // With a spread of 10 the layers cover 30 to 70, 35 to 65 and 40 to 60 on both axes, and
        // the samples below are chosen by these edges.
        drawSoftShadow (g, juce::Colours::black, 3, { 40.0f, 40.0f, 20.0f, 20.0f }, 0.0f, { 0.0f, 0.0f }, 10.0f);
    }

    const float a = 0.8f;
    // The transparencies multiply: 1 - 0.2 x 0.8 = 0.84 at the centre, where the middle and inner
    // layers overlap.
    EXPECT_NEAR (image.getPixelAt (50, 50).getFloatAlpha(), 1.0f - (1.0f - a) * (1.0f - a / 4.0f), 0.01f) << "all layers";
    // x = 36 lies inside the middle layer (from 35) but outside the rectangle (from 40), which
    // leaves 0.8 / 4 = 0.2.
    EXPECT_NEAR (image.getPixelAt (36, 50).getFloatAlpha(), a / 4.0f, 0.01f) << "the middle layer alone";
    EXPECT_EQ (image.getPixelAt (32, 50).getAlpha(), 0) << "the outer layer is transparent";
    EXPECT_EQ (image.getPixelAt (29, 50).getAlpha(), 0);

    // Degenerate input draws nothing.
    auto untouched = blank (20, 20);
    {
        juce::Graphics g (untouched);
        // In turn: no spread, no layers, and a rectangle without width. A spread of zero
        // suppresses even the layer on the rectangle itself.
        drawSoftShadow (g, juce::Colours::black, 3, { 5.0f, 5.0f, 10.0f, 10.0f }, 0.0f, {}, 0.0f);
        drawSoftShadow (g, juce::Colours::black, 0, { 5.0f, 5.0f, 10.0f, 10.0f }, 0.0f, {}, 4.0f);
        drawSoftShadow (g, juce::Colours::black, 3, { 5.0f, 5.0f, 0.0f, 10.0f }, 0.0f, {}, 4.0f);
    }
    EXPECT_EQ (untouched.getPixelAt (10, 10).getAlpha(), 0);

    // One layer: the rectangle at the offset, nothing grown.
    auto single = blank (40, 40);
    {
        juce::Graphics g (single);
        // The offset moves the rectangle from 10..20 to 15..25, so x = 22 is covered at the full
        // 0.8 and x = 12 is not.
        drawSoftShadow (g, juce::Colours::black, 1, { 10.0f, 10.0f, 10.0f, 10.0f }, 0.0f, { 5.0f, 0.0f }, 6.0f);
    }
    EXPECT_NEAR (single.getPixelAt (22, 15).getFloatAlpha(), a, 0.01f);
    EXPECT_EQ (single.getPixelAt (12, 15).getAlpha(), 0) << "moved right by the offset";
}

TEST_F (DrawingRoutines, InnerGlowStaysInsideItsPath)
{
    juce::Path square;
    square.addRectangle (20.0f, 20.0f, 60.0f, 60.0f);

    auto image = blank (100, 100);
    {
        juce::Graphics g (image);
        // The offset pushes the strokes up and to the left, across the square's edge, so only
        // clipping to the path keeps the outside clear.
        drawInnerGlow (g, square, juce::Colours::white, 3, 2.0f, { -1.0f, -1.0f });
    }

    // Counted and checked once, so a leak gives one failure with its size and not one per pixel.
    int outside = 0;

    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if ((x < 20 || x >= 80 || y < 20 || y >= 80) && image.getPixelAt (x, y).getAlpha() > 0)
                ++outside;

    EXPECT_EQ (outside, 0);
    EXPECT_GT (image.getPixelAt (20, 50).getAlpha(), 0) << "glow along the edge";
    EXPECT_EQ (image.getPixelAt (50, 50).getAlpha(), 0) << "the middle stays clear";

    // One stroke, 1 px wide (5 x 0.1 is below 1), at 0.22 of the alpha.
    auto thin = blank (100, 100);
    {
        juce::Graphics g (thin);
        drawInnerGlow (g, square, juce::Colours::white, 1, 0.1f, {});
    }
    // 0.22 x 255 is 56.1, cut to 56, plus one step for rounding. The stroke covers only about half
    // of this pixel, so the actual value lies well below the limit.
    EXPECT_LE (thin.getPixelAt (20, 50).getAlpha(), (int) (0.22f * 255.0f) + 1);
    EXPECT_GT (thin.getPixelAt (20, 50).getAlpha(), 0);
    EXPECT_EQ (thin.getPixelAt (22, 50).getAlpha(), 0) << "a 1 px stroke on the edge reaches half a pixel in";
}

TEST_F (DrawingRoutines, ArrowPairShadesTowardsTheBackground)
{
    const juce::Colour a (220, 220, 220), b (20, 20, 20);
    // In numbers: 40% of the way from 220 to 20 is 140.
    const auto e = a.interpolatedWith (b, 0.4f);

    const auto plain = arrowPairColours (a, b, 0.0f);
    // A weight of 1 lands on the background, 20. At 1/3 the last layer is 140 - 40 = 100.
    EXPECT_EQ (plain[0], e.interpolatedWith (b, 1.0f));
    EXPECT_EQ (plain[1], a);
    EXPECT_EQ (plain[2], e.interpolatedWith (b, 1.0f / 3.0f)) << "the last, visible layer";

    const auto blended = arrowPairColours (a, b, 0.8f);
    EXPECT_EQ (blended[1], a);
    // With the blend at 0.8, red may be at most 5 away from the background's 20.
    EXPECT_LT (std::abs (blended[2].getRed() - b.getRed()), 6) << "almost the background";

    // Drawn, the glyph stays in its box.
    auto image = blank (30, 30);
    {
        juce::Graphics g (image);
        // Position, then size: the box runs from 8 to 22 with its centre at 15, which is why the
        // gap is sampled there.
        drawArrowPair (g, a, b, { 8.0f, 8.0f }, { 14.0f, 14.0f }, 0.0f);
    }
    EXPECT_GT (image.getPixelAt (15, 11).getAlpha(), 0) << "up triangle";
    EXPECT_GT (image.getPixelAt (15, 18).getAlpha(), 0) << "down triangle";
    EXPECT_EQ (image.getPixelAt (15, 15).getAlpha(), 0) << "a gap between them";
    EXPECT_EQ (image.getPixelAt (4, 4).getAlpha(), 0);
}

TEST_F (DrawingRoutines, SectionBackgroundBandIsAtMostSixtySixPixels)
{
    PluginLookAndFeelManager manager;
    qel_test::applyTheme (manager, qel_test::Theme::dark);
    // The plain background on which the band, line and accent bar are measured.
    const auto base = manager.getHighlightColour();
    // The accent is blue: its share shows as blue over red.
    const auto accentShare = [] (juce::Colour c) { return c.getBlue() - c.getRed(); };

    // Pairs of section height and expected band: a section of 40 is all band, while one of 200
    // stops at 66.
    for (const auto [height, band] : { std::pair { 40, 40 }, { 200, 66 } })
    {
        auto image = blank (200, height);
        {
            juce::Graphics g (image);
            manager.drawSectionBackground (g, { 0, 0, 200, height });
        }

        const auto line = image.getPixelAt (100, band - 1);
        // Row band - 3 is still wash, just above the line. The margin of 10 keeps the fading wash
        // from passing as the line.
        EXPECT_GT (accentShare (line), accentShare (image.getPixelAt (100, band - 3)) + 10) << "the line under the band, " << height;

        // When the band fills the section, band + 1 would lie outside the image.
        if (band < height)
        {
            EXPECT_GT (accentShare (line), accentShare (image.getPixelAt (100, band + 1)) + 10);
            EXPECT_EQ (image.getPixelAt (100, band + 1), base) << "below the band: the plain background";
        }

        // For the 200 px section the middle row, 100, is below the band, so this also shows that
        // the bar runs on past it.
        EXPECT_GT (accentShare (image.getPixelAt (1, height / 2)), accentShare (base) + 40) << "the accent bar on the left";
        EXPECT_GT (accentShare (image.getPixelAt (100, 0)), accentShare (image.getPixelAt (100, band - 3))) << "the wash fades down";
    }
}

TEST_F (DrawingRoutines, TexturesOverlayOnlyInDarkThemes)
{
    PluginLookAndFeelManager manager;
    const auto png = halvesPng (20, 10);
    // Loads the PNG into slot 3, the slot that paint reads below.
    manager.getTextureImage (3, {}, 20, 10, png.getData(), (int) png.getSize());

    const auto paint = [&] (bool turned, bool cover) {
        auto image = blank (40, 10);
        juce::Graphics g (image);
        manager.fillWithTexture (g, { 0.0f, 0.0f, 40.0f, 10.0f }, turned, 3, PluginLookAndFeelManager::textureRectangle, 1.0f, cover);
        return image;
    };

    // The texture is already loaded, so an empty result comes from the light theme and not from a
    // missing image.
    qel_test::applyTheme (manager, qel_test::Theme::light);
    EXPECT_EQ (paint (false, true).getPixelAt (5, 5).getAlpha(), 0) << "light: nothing";

    qel_test::applyTheme (manager, qel_test::Theme::dark);
    // Cover: scaled by 2 to fill 40 px, centred.
    const auto covered = paint (false, true);
    EXPECT_EQ (covered.getPixelAt (5, 5), juce::Colours::red);
    EXPECT_EQ (covered.getPixelAt (35, 5), juce::Colours::blue);
    const auto turned = paint (true, true);
    EXPECT_EQ (turned.getPixelAt (5, 5), juce::Colours::blue) << "half a turn";
    EXPECT_EQ (turned.getPixelAt (35, 5), juce::Colours::red);
    // Without cover: unscaled from the top left.
    const auto unscaled = paint (false, false);
    EXPECT_EQ (unscaled.getPixelAt (5, 5), juce::Colours::red);
    // Unscaled, the halves meet at x = 10, so x = 15 is blue; under cover it would still be red.
    EXPECT_EQ (unscaled.getPixelAt (15, 5), juce::Colours::blue);

    // A slot without an image draws nothing; the context's state is kept.
    auto image = blank (10, 10);
    juce::Graphics g (image);
    g.setColour (juce::Colours::green);
    manager.fillWithTexture (g, { 0.0f, 0.0f, 10.0f, 10.0f }, false, 0, 0, 1.0f, false);
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);
    // No colour is set again before this fill, so green proves that the earlier setColour survived
    // the call.
    g.fillRect (0, 0, 10, 10);
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colours::green);
}
