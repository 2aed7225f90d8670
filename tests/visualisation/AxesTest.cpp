#include "LoudnessAxes/LoudnessAxes.h"
#include "LoudnessLabelBox/LoudnessLabelBox.h"
#include "PluginFonts/PluginFonts.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct AxesTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Image image { juce::Image::ARGB, 400, 300, true };
    LoudnessAxes::Inputs in;

    void SetUp() override
    {
        const auto metrics = LoudnessLabelBox::measureAxisMetrics (createHeadingFont (13.0f));
        in.font = metrics.font;
        in.lineHeight = metrics.lineHeight;
        in.levelAxisWidth = metrics.levelAxisWidth;
        in.frequencyAxisHeight = metrics.frequencyAxisHeight;
        in.normal = juce::Colour (0xff202020);
        in.target = juce::Colour (0xff406080);
        in.output = juce::Colour (0xffe0e0e0);
        in.highlight = juce::Colours::magenta;
        in.frequencyRange = { 10.0f, 23520.0f };
        in.frequencyScale = 1;
        in.displayRanges[1] = { -60.0f, 0.0f };

        // A 400 x 300 area: one right-hand level axis over the whole height less the bottom strip,
        // one bottom frequency axis stopping short of the right-hand strip.
        const float W = in.levelAxisWidth, H = in.frequencyAxisHeight;
        LoudnessAxisRecord right;
        right.panel = { 0.0f, 0.0f, 400.0f, 300.0f - H };
        right.strip = { 400.0f - W, 0.0f, W, 300.0f };
        right.ticks = { 400.0f - W, 0.0f, W, 300.0f - H };
        right.bottom = false;
        right.level = true;
        LoudnessAxisRecord bottom;
        bottom.panel = { 0.0f, 0.0f, 400.0f - W, 300.0f };
        bottom.strip = { 0.0f, 300.0f - H, 400.0f, H };
        bottom.ticks = { 0.0f, 300.0f - H, 400.0f - W, H };
        bottom.bottom = true;
        bottom.level = false;
        in.records = { right, bottom };
    }

    void draw()
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        LoudnessAxes::draw (g, in);
    }

    int countBright (juce::Rectangle<int> r)
    {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += image.getPixelAt (x, y).getBrightness() > 0.6f && image.getPixelAt (x, y).getAlpha() > 200 ? 1 : 0;
        return n;
    }
};
} // namespace

TEST_F (AxesTest, StripsLabelsAndGridLines)
{
    draw();
    const int W = (int) in.levelAxisWidth, H = (int) in.frequencyAxisHeight;

    // Both strips are filled with the normal colour; labels show in them.
    EXPECT_EQ (image.getPixelAt (399, 1), in.normal);
    EXPECT_EQ (image.getPixelAt (1, 299), in.normal);
    EXPECT_GT (countBright ({ 400 - W, 0, W, 300 - H }), 50);
    EXPECT_GT (countBright ({ 0, 300 - H, 400 - W, H }), 20);

    // Grid lines cross the panel: a level line somewhere in a column of the panel, faint.
    bool line = false;
    for (int y = 0; y < 300 - H && ! line; ++y)
        line = image.getPixelAt (100, y).getAlpha() > 0;
    EXPECT_TRUE (line);

    // Without the axes themselves only the lines are drawn: no strip, no labels.
    in.levelAxisShown = in.frequencyAxisShown = false;
    draw();
    EXPECT_EQ (image.getPixelAt (399, 1).getAlpha(), 0);
    EXPECT_EQ (countBright ({ 400 - W, 0, W, 300 - H }), 0);

    // Without OpenGL the whole image is the highlight colour.
    in.openGLSupported = false;
    draw();
    EXPECT_EQ (image.getPixelAt (200, 150), juce::Colours::magenta);
}

TEST_F (AxesTest, EmptyOrInfiniteRangesDrawAndEnd)
{
    for (auto r : { LoudnessAxes::Range { INFINITY, -INFINITY }, LoudnessAxes::Range { -INFINITY, -INFINITY },
                    LoudnessAxes::Range { NAN, NAN } })
    {
        in.displayRanges[1] = r;
        draw();
        // The frequency axis is still drawn; the level axis has no tick to label.
        const int W = (int) in.levelAxisWidth, H = (int) in.frequencyAxisHeight;
        EXPECT_EQ (countBright ({ 400 - W, 0, W, 300 - H }), 0);
        EXPECT_GT (countBright ({ 0, 300 - H, 400 - W, H }), 20);
    }
}

TEST_F (AxesTest, KeyChangesWithWhatIsDrawn)
{
    const auto key = LoudnessAxes::getKey (in, { 0, 0, 400, 300 }, { 800, 600 });
    EXPECT_EQ (key, LoudnessAxes::getKey (in, { 0, 0, 400, 300 }, { 800, 600 }));

    auto changed = in;
    changed.displayRanges[1] = { -50.0f, 0.0f };
    EXPECT_NE (key, LoudnessAxes::getKey (changed, { 0, 0, 400, 300 }, { 800, 600 }));
    changed = in;
    changed.frequencyScale = 0;
    EXPECT_NE (key, LoudnessAxes::getKey (changed, { 0, 0, 400, 300 }, { 800, 600 }));
    EXPECT_NE (key, LoudnessAxes::getKey (in, { 0, 0, 400, 300 }, { 801, 600 }));
    // A range of another panel is not drawn while ranges are global.
    changed = in;
    changed.displayRanges[0] = { -90.0f, 0.0f };
    EXPECT_EQ (key, LoudnessAxes::getKey (changed, { 0, 0, 400, 300 }, { 800, 600 }));
}
