#include "LoudnessSoftwareOverlay/LoudnessSoftwareOverlay.h"
#include "PluginFonts/PluginFonts.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

struct SoftwareOverlayTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Image image { juce::Image::ARGB, 200, 100, true };
    LoudnessSoftwareOverlay overlay;
    LoudnessSoftwareOverlay::Inputs in;

    void SetUp() override
    {
        // A 200 x 100 component drawn on a 400 x 200 target.
        in.vizRect = { 0.0f, 0.0f, 200.0f, 100.0f };
        in.componentSize = { 200, 100 };
        in.renderSize = { 400, 200 };
        in.mouse = { 50.0f, 30.0f };
        in.highlightColour = juce::Colours::white;
        in.axes.font = in.texts.font = createHeadingFont (13.0f);
        in.axes.normal = in.texts.normal = juce::Colours::black;
        in.axes.output = in.texts.output = juce::Colours::white;
        in.texts.area = in.vizRect;
        in.texts.hoverPosition = { inf, inf };
        in.texts.mouse = in.mouse;
    }

    void paint()
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        overlay.paint (g, in);
    }

    int alphaAt (int x, int y) const { return image.getPixelAt (x, y).getAlpha(); }
};
} // namespace

TEST_F (SoftwareOverlayTest, HighlightFrameAndCrosshair)
{
    // A highlight of render (100, 20, 40, 100): component (50, 10, 20, 50); a marker in x only.
    in.highlight.rectangle = { 100.0f, 20.0f, 40.0f, 100.0f };
    in.highlight.markerX = 120.0f;
    paint();

    EXPECT_NEAR (alphaAt (50, 45), 102, 2); // the outline at 0.4
    EXPECT_NEAR (alphaAt (51, 45), 26, 2);  // the inner outline at 0.1
    EXPECT_NEAR (alphaAt (60, 45), 102, 2); // the vertical line at the marker (120 / 2)
    EXPECT_NEAR (alphaAt (61, 45), 26, 2);
    EXPECT_GT (alphaAt (55, 30), 0); // the horizontal line at the mouse's y
    EXPECT_EQ (alphaAt (20, 80), 0);

    // Width 1: the outline and no inner outline.
    in.highlight = {};
    in.highlight.rectangle = { 100.0f, 20.0f, 2.0f, 100.0f };
    paint();
    EXPECT_GT (alphaAt (50, 40), 0);
    EXPECT_EQ (alphaAt (52, 40), 0);
}

TEST_F (SoftwareOverlayTest, NothingOutsideNoAreaOrInCaptures)
{
    in.highlight.rectangle = { 100.0f, 20.0f, 40.0f, 100.0f };

    in.mouse = { inf, inf };
    paint();
    EXPECT_EQ (alphaAt (50, 30), 0);

    in.mouse = { 50.0f, 30.0f };
    in.captureMode = true;
    paint();
    EXPECT_EQ (alphaAt (50, 30), 0);

    // A zero-height area paints nothing at all, not even texts.
    in.captureMode = false;
    in.vizRect = { 0.0f, 0.0f, 200.0f, 0.0f };
    in.texts.lists[1] = { "bypassed" };
    paint();
    for (int y = 0; y < 100; y += 5)
        for (int x = 0; x < 200; x += 5)
            ASSERT_EQ (alphaAt (x, y), 0);
}

TEST_F (SoftwareOverlayTest, AxesImageIsRedrawnOnlyWhenItsKeyOrSizeChanges)
{
    LoudnessAxisRecord level;
    level.panel = { 0.0f, 0.0f, 200.0f, 100.0f };
    level.strip = level.ticks = { 150.0f, 0.0f, 50.0f, 100.0f };
    level.bottom = false;
    level.level = true;
    in.axes.records = { level };
    in.axes.lineHeight = 20.0f;
    in.axes.displayRanges[1] = { -60.0f, 0.0f };

    paint();
    paint();
    EXPECT_EQ (overlay.getAxisDrawCount(), 1);

    in.axes.displayRanges[1] = { -40.0f, 0.0f };
    paint();
    EXPECT_EQ (overlay.getAxisDrawCount(), 2);

    // A resized component remakes the image at the new size.
    in.componentSize = { 300, 100 };
    paint();
    EXPECT_EQ (overlay.getAxisImage().getWidth(), 300);
    EXPECT_EQ (overlay.getAxisDrawCount(), 3);

    overlay.invalidate();
    paint();
    EXPECT_EQ (overlay.getAxisDrawCount(), 4);
}
