#include "ChipsFixture.h"

#include "LoudnessChipStrip/LoudnessChipStrip.h"

#include <cmath>

using Strip = LoudnessChipStrip;

TEST (ChipStrip, CellsSitAtTheirColumnsWithTwoPixelGapsOnAnyWidth)
{
    // 301 px is no multiple of 7: the columns are fractional and the cells follow them exactly.
    const juce::Rectangle<float> strip (10.5f, 20.0f, 301.0f, 30.0f);

    for (int i = 0; i < 7; ++i)
    {
        const auto cell = Strip::getChipBounds (strip, i, 7);
        const double column = 301.0 / 7.0;
        EXPECT_NEAR (cell.getX(), 10.5 + i * column + 1.0, 1e-4) << i;
        EXPECT_NEAR (cell.getWidth(), column - 2.0, 1e-4);
        EXPECT_FLOAT_EQ (cell.getY(), 21.0f);
        EXPECT_FLOAT_EQ (cell.getHeight(), 28.0f);

        if (i > 0)
            EXPECT_NEAR (cell.getX() - Strip::getChipBounds (strip, i - 1, 7).getRight(), 2.0, 1e-4);
    }

    // Degenerate strips and cells.
    EXPECT_TRUE (Strip::getChipBounds (strip, 0, 0).isEmpty());
    EXPECT_EQ (Strip::getChipBounds ({ 5.0f, 5.0f, 0.0f, 30.0f }, 0, 3).getPosition(), juce::Point<float>());
    EXPECT_TRUE (Strip::getChipBounds ({ 0.0f, 0.0f, 10.0f, 30.0f }, 3, 10).isEmpty()) << "1 px columns leave no cell";
    EXPECT_TRUE (Strip::getChipBounds ({ 0.0f, 0.0f, 100.0f, 1.0f }, 0, 2).isEmpty()) << "no height left";
}

TEST (ChipStrip, IndicatorColumnAndLampFollowTheCellSize)
{
    struct Case
    {
        float w, h, expectedWidth;
    };

    const Case cases[] {
        { 30.0f, 20.0f, 11.4f },  // 0.38 w below 18
        { 60.0f, 30.0f, 22.8f },  // 0.38 w, the height allows it
        { 60.0f, 15.0f, 18.0f },  // a low cell keeps 18
        { 100.0f, 40.0f, 30.0f }, // 0.38 w capped at 30
        { 100.0f, 25.0f, 23.0f }, // 0.92 h is the smaller
    };

    for (const auto& c : cases)
    {
        const juce::Rectangle<float> cell (3.0f, 4.0f, c.w, c.h);
        const auto column = Strip::getIndicatorBounds (cell);
        EXPECT_NEAR (column.getWidth(), c.expectedWidth, 1e-4) << c.w << " x " << c.h;
        EXPECT_EQ (column.getX(), 3.0f);
        EXPECT_EQ (column.getHeight(), c.h);
    }

    EXPECT_TRUE (Strip::getIndicatorBounds ({}).isEmpty());

    EXPECT_EQ (Strip::getLampDiameter (10.0f), 6.0f);
    EXPECT_EQ (Strip::getLampDiameter (30.0f), 9.0f);
    EXPECT_NEAR (Strip::getLampDiameter (20.0f), 8.4f, 1e-5);

    // The text takes the rest of a wide cell, the whole of a narrow one.
    const auto text = Strip::getTextBounds ({ 0.0f, 0.0f, 60.0f, 30.0f }, true);
    EXPECT_NEAR (text.getX(), 22.8f, 1e-4);
    EXPECT_NEAR (text.getRight(), 60.0f, 1e-4);
    EXPECT_EQ (Strip::getTextBounds ({ 0.0f, 0.0f, 39.0f, 30.0f }, true), juce::Rectangle<float> (0.0f, 0.0f, 39.0f, 30.0f));
    EXPECT_EQ (Strip::getTextBounds ({ 0.0f, 0.0f, 60.0f, 30.0f }, false), juce::Rectangle<float> (0.0f, 0.0f, 60.0f, 30.0f));
}

TEST (ChipStrip, HitsFindChipAndZoneButNeverTheGapsOrTheBorder)
{
    const juce::Rectangle<float> wide (0.0f, 0.0f, 300.0f, 30.0f);   // 100 px columns
    const juce::Rectangle<float> narrow (0.0f, 0.0f, 117.0f, 30.0f); // 39 px columns

    struct Case
    {
        juce::Rectangle<float> strip;
        juce::Point<float> point;
        bool indicators;
        int index, zone;
    };

    const Case cases[] {
        { wide, { 5.0f, 15.0f }, true, 0, 1 },    // in the indicator column (1 .. 31)
        { wide, { 50.0f, 15.0f }, true, 0, 2 },   // the body
        { wide, { 5.0f, 15.0f }, false, 0, 2 },   // no indicators: always the body
        { wide, { 130.0f, 15.0f }, true, 1, 2 },  // second chip's body
        { wide, { 101.5f, 15.0f }, true, 1, 1 },  // second chip's indicator
        { wide, { 100.5f, 15.0f }, true, -1, 0 }, // the gap between two chips
        { wide, { 0.5f, 15.0f }, true, -1, 0 },   // the strip's one-pixel border
        { wide, { 50.0f, 0.5f }, true, -1, 0 },   // top border
        { wide, { 50.0f, 29.5f }, true, -1, 0 },  // bottom border
        { wide, { 300.0f, 15.0f }, true, -1, 0 }, // the right edge is outside
        { wide, { 50.0f, -1.0f }, true, -1, 0 },  // above the strip
        { narrow, { 3.0f, 15.0f }, true, 0, 2 },  // a cell under 40 px has no indicator
        { narrow, { 80.0f, 15.0f }, true, 2, 2 },
    };

    for (const auto& c : cases)
    {
        const auto hit = Strip::hitTest (c.strip, 3, c.indicators, c.point);
        EXPECT_EQ (hit.index, c.index) << c.point.toString();
        EXPECT_EQ (hit.zone, c.zone) << c.point.toString();
    }

    EXPECT_EQ (Strip::hitTest (wide, 0, true, { 50.0f, 15.0f }).index, -1);
    // The column lookup alone does not care about gaps.
    EXPECT_EQ (Strip::getChipIndexAt (wide, 3, { 100.5f, 15.0f }), 1);
    EXPECT_EQ (Strip::getChipIndexAt (wide, 3, { 300.0f, 15.0f }), -1);
}

TEST_F (ChipsFixture, StripDrawsLampsAndStrengthsInsideItsCells)
{
    const juce::Rectangle<float> strip (10.0f, 10.0f, 400.0f, 34.0f); // four 100 px columns
    const std::vector<Strip::Chip> chips {
        { 0, "On", false, true, true, true },
        { 1, "Off", false, false, true, true },
        { 2, "Selected", true, false, true, false },
        { 3, "Disabled", false, true, false, true },
    };

    juce::Image image (juce::Image::ARGB, 420, 54, true);
    {
        juce::Graphics g (image);
        Strip::draw (g, strip, chips, laf.getColour (measurementNormal), laf.getColour (measurementOutput), laf.getFont (12.0f));
    }
    qel_test::saveScreenshot (image, "chip-strip.png");

    // Lamps: a lit one is filled at its centre, an unlit one is only a ring.
    const auto lampCentre = [&] (int index) {
        return Strip::getIndicatorBounds (Strip::getChipBounds (strip, index, 4)).getCentre().toInt();
    };
    const auto lit = lampCentre (0);
    const auto unlit = lampCentre (1);
    EXPECT_GT (inkAt (image, lit.x, lit.y), inkAt (image, unlit.x, unlit.y) + 0.2f);

    // The disabled chip is the same active chip drawn at lower strength.
    const auto faded = lampCentre (3);
    EXPECT_LT (image.getPixelAt (faded.x, faded.y).getFloatAlpha(), image.getPixelAt (lit.x, lit.y).getFloatAlpha());

    // Nothing lands outside the strip; the gaps between chips hold at most the
    // cells' anti-aliased edges.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! strip.contains ((float) x + 0.5f, (float) y + 0.5f))
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;

    EXPECT_LT (image.getPixelAt (110, 27).getFloatAlpha(), 0.6f * image.getPixelAt (60, 27).getFloatAlpha());

    // Empty strips and lists draw nothing.
    juce::Image untouched (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (untouched);
        Strip::draw (g, { 0.0f, 0.0f, 0.0f, 30.0f }, chips, juce::Colours::white, juce::Colours::red, laf.getFont (12.0f));
        Strip::draw (g, { 0.0f, 0.0f, 40.0f, 30.0f }, {}, juce::Colours::white, juce::Colours::red, laf.getFont (12.0f));
    }
    EXPECT_EQ (untouched.getPixelAt (20, 15).getAlpha(), 0);

    EXPECT_EQ (Strip::getContrastColour (juce::Colours::white), juce::Colours::black);
    EXPECT_EQ (Strip::getContrastColour (juce::Colour (40, 40, 48)), juce::Colours::white);
}
