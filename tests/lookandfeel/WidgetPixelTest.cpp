// Every widget kind painted through the look-and-feel into a software image,
// in both themes and all four slots: pixel probes at named points, and
// nothing drawn outside a widget's bounds but the soft shadow of a raised
// control.

#include "WidgetSheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <typeinfo>

namespace
{
using qel_test::Theme;

float distance (juce::Colour a, juce::Colour b)
{
    const auto d = [] (int x, int y) { return (float) (x - y) * (float) (x - y); };
    return std::sqrt (d (a.getRed(), b.getRed()) + d (a.getGreen(), b.getGreen()) + d (a.getBlue(), b.getBlue()));
}

// The pixel is nearer to the expected palette colour than to each of the
// others (others that are themselves within 30 of the expected one do not
// count: in some slots two palette roles share a colour).
::testing::AssertionResult nearest (juce::Colour pixel, juce::Colour expected, std::initializer_list<juce::Colour> others)
{
    for (const auto other : others)
    {
        if (distance (other, expected) < 30.0f)
            continue;

        if (distance (pixel, expected) >= distance (pixel, other))
            return ::testing::AssertionFailure() << "pixel " << pixel.toDisplayString (true) << " is nearer to "
                                                 << other.toDisplayString (true) << " than to "
                                                 << expected.toDisplayString (true);
    }

    return ::testing::AssertionSuccess();
}

juce::Colour opaque (juce::Colour c, juce::Colour background)
{
    return background.overlaidWith (c);
}

class WidgetPixels : public ::testing::TestWithParam<std::tuple<Theme, int>>
{
protected:
    void SetUp() override
    {
        qel_test::applyTheme (manager, theme());
        column = std::make_unique<qel_test::WidgetColumn> (manager, slot());
        palette = manager.getLookAndFeel (slot())->getPalette();

        // As a window would show the column: on the theme's background.
        image = juce::Image (juce::Image::ARGB, column->getWidth(), column->getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (palette.backgroundColour);
        column->paintEntireComponent (g, true);
    }

    Theme theme() const { return std::get<0> (GetParam()); }
    int slot() const { return std::get<1> (GetParam()); }
    bool dark() const { return theme() == Theme::dark; }

    // The pixel at (x, y) of a widget of the column.
    juce::Colour at (const juce::Component& widget, float x, float y) const
    {
        const auto p = widget.getPosition().toFloat() + juce::Point<float> (x, y);
        return image.getPixelAt ((int) p.x, (int) p.y);
    }

    // The pixel of a widget's area nearest to a colour.
    float nearestDistanceIn (const juce::Component& widget, juce::Colour colour) const
    {
        float best = 1e9f;
        const auto r = widget.getBounds();

        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                best = std::min (best, distance (image.getPixelAt (x, y), colour));

        return best;
    }

    // The accent a slot's controls use: its own colour, the accent for the
    // normal slot (whose own colour is the background).
    juce::Colour slotAccent() const
    {
        if (slot() == 1)
            return dark() ? palette.accentColour : palette.focusColour;

        return palette.slotColour;
    }

    void probeButtons()
    {
        auto& c = *column;
        const auto bg = palette.backgroundColour, text = palette.textColour;

        if (dark())
        {
            EXPECT_TRUE (nearest (at (c.plain, 4, 13), bg, { text })) << "plain body";
            EXPECT_TRUE (nearest (at (c.toggled, 4, 6), text, { bg })) << "a toggled button is filled from the text colour";
            // Its bottom bar in the slot colour (the normal slot's is the background).
            EXPECT_TRUE (nearest (at (c.toggled, c.toggled.getWidth() / 2, c.toggled.getHeight() - 3), palette.slotColour, { bg, text }));
            // The switch: an engaged one tints its body with the accent.
            EXPECT_GT (at (c.switchOn, 4, 13).getBlue() - at (c.switchOn, 4, 13).getRed(),
                       at (c.switchOff, 4, 13).getBlue() - at (c.switchOff, 4, 13).getRed());
        }
        else
        {
            EXPECT_TRUE (nearest (at (c.plain, 4, 13), palette.fillColour, { palette.buttonOnColour, text }));
            EXPECT_TRUE (nearest (at (c.toggled, 4, 13), palette.buttonOnColour, { palette.fillColour, text })) << "engaged";
            EXPECT_TRUE (nearest (at (c.switchOn, 4, 13), palette.buttonOnColour, { palette.fillColour })) << "engaged switch, flat";
        }

        // The symbolic icon is drawn: some pixel close to the text colour.
        EXPECT_LT (nearestDistanceIn (c.icon, text), 60.0f);
    }

    void probeToggles()
    {
        auto& c = *column;

        if (dark())
        {
            // The on-bar along the panel's bottom in the slot colour.
            const auto bar = at (c.toggleOn, c.toggleOn.getWidth() / 2, c.toggleOn.getHeight() - 3);
            EXPECT_TRUE (nearest (bar, palette.slotColour, { palette.backgroundColour, palette.textColour }));
            EXPECT_TRUE (nearest (at (c.toggleOff, c.toggleOff.getWidth() / 2, c.toggleOff.getHeight() - 3),
                                  palette.backgroundColour, { palette.slotColour }))
                << "no bar while off";
        }
        else
        {
            // Flat tick box filled with the accent when ticked, with the field colour when not.
            const float y = PluginWidgetGeometry::toggleTickBox (c.toggleOn.getHeight()).getY();
            const auto accent = palette.accentColour.darker (0.08f);
            EXPECT_TRUE (nearest (at (c.toggleOn, 8, y + 3), accent, { palette.fillColour, palette.backgroundColour }));
            EXPECT_TRUE (nearest (at (c.toggleOff, 9, y + 7), palette.fillColour, { accent }));
        }
    }

    void probeSliders()
    {
        auto& c = *column;
        const auto& linear = c.linear;
        const auto layout = linear.getLookAndFeel().getSliderLayout (c.linear);
        const float valueX = (float) linear.getPositionOfValue (linear.getValue());
        const float centreY = layout.sliderBounds.toFloat().getCentreY();
        const auto filled = at (linear, (float) layout.sliderBounds.getX() + 6.0f, centreY);
        const auto empty = at (linear, valueX + 20.0f, centreY);

        if (dark())
        {
            const auto brightness = [] (juce::Colour x) { return x.getRed() + x.getGreen() + x.getBlue(); };
            EXPECT_GT (brightness (filled), brightness (empty) + 60) << "the fill stands out of the groove";
        }
        else
        {
            EXPECT_TRUE (nearest (filled, slotAccent(), { palette.trackColour, palette.backgroundColour }));
            EXPECT_TRUE (nearest (empty, palette.trackColour, { slotAccent() }));
        }

        // The bipolar knob fills from 12 o'clock to its value (5 of -10..10): the
        // arc at the middle of that span is the accent, the arc on the other side not.
        auto& knob = c.rotaryBipolar;
        const auto knobArea = knob.getLookAndFeel().getSliderLayout (knob).sliderBounds.toFloat();
        const auto geo = PluginWidgetGeometry::rotaryGeometry (knobArea.getX(), knobArea.getY(), knobArea.getWidth(), knobArea.getHeight());
        const float cx = geo.left + geo.diameter / 2.0f, cy = geo.top + geo.diameter / 2.0f;
        const auto params = knob.getRotaryParameters();
        const float valueAngle = params.startAngleRadians + 0.75f * (params.endAngleRadians - params.startAngleRadians);
        const float zeroAngle = 0.5f * (params.startAngleRadians + params.endAngleRadians);
        const auto onArc = PluginWidgetGeometry::pointOnCircle (cx, cy, geo.arcRadius, 0.5f * (zeroAngle + valueAngle));
        const auto offArc = PluginWidgetGeometry::pointOnCircle (cx, cy, geo.arcRadius, zeroAngle - 1.0f);
        EXPECT_TRUE (nearest (at (knob, onArc.x, onArc.y), slotAccent(), { palette.backgroundColour, palette.textColour }));
        EXPECT_TRUE (nearest (at (knob, offArc.x, offArc.y), palette.backgroundColour, { slotAccent() }));
    }

    void probeText()
    {
        auto& c = *column;
        const auto accent = dark() ? palette.accentColour : palette.accentColour.darker (0.08f);
        EXPECT_LT (nearestDistanceIn (c.accentLabel, accent), 40.0f) << "accent label";
        EXPECT_LT (nearestDistanceIn (c.themedLabel, palette.textColour), 40.0f) << "themed label";
        EXPECT_LT (nearestDistanceIn (c.editor, palette.textColour), 40.0f) << "text editor";
        EXPECT_LT (nearestDistanceIn (c.combo, palette.textColour), 40.0f) << "combo box";

        // The muted label never reaches the full text colour of its neighbour.
        EXPECT_GT (nearestDistanceIn (c.mutedLabel, palette.textColour), nearestDistanceIn (c.themedLabel, palette.textColour));
    }

    void probeMenusTabsTooltipsAndSections()
    {
        auto& c = *column;

        // The highlighted, active item (second, 26 px rows from y 6) carries an accent bar at its left.
        const auto menuBar = at (c.menu, 2.0f + 3.0f + 1.0f, 6.0f + 26.0f + 13.0f);
        const auto menuAccent = dark() ? palette.slotColour : palette.accentColour.darker (0.08f);
        EXPECT_TRUE (nearest (menuBar, menuAccent, { palette.backgroundColour, palette.textColour }));

        // The front tab's indicator bar.
        auto* front = c.tabs.getTabButton (1);
        ASSERT_NE (front, nullptr);
        const auto tabAccent = dark() ? palette.accentColour : palette.focusColour;
        const auto tabBar = c.tabs.getPosition() + front->getPosition() + juce::Point<int> (front->getWidth() / 2, front->getHeight() - 4);
        EXPECT_TRUE (nearest (image.getPixelAt (tabBar.x, tabBar.y), tabAccent, { palette.backgroundColour, palette.textColour }));

        // Tooltip: filled with the field colour inside a full outline (text colour in dark themes).
        EXPECT_TRUE (nearest (at (c.tooltip, 3, c.tooltip.getHeight() - 3), palette.fillColour, { palette.textColour }));

        if (dark())
            EXPECT_TRUE (nearest (at (c.tooltip, 0, c.tooltip.getHeight() / 2), palette.tooltipOutlineColour, { palette.fillColour }));

        // The section's accent bar down its left edge.
        EXPECT_TRUE (nearest (at (c.section, 1, c.section.getHeight() / 2), palette.accentColour, { palette.backgroundColour }));
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PluginLookAndFeelManager manager;
    std::unique_ptr<qel_test::WidgetColumn> column;
    PluginLookAndFeel::Palette palette;
    juce::Image image;
};

// Named points of every widget kind show the palette role they are drawn in:
// background, accent or text.
TEST_P (WidgetPixels, ProbesShowBackgroundAccentAndText)
{
    probeButtons();
    probeToggles();
    probeSliders();
    probeText();
    probeMenusTabsTooltipsAndSections();
}

// Painted on its own, without the clip its parent would give it, a widget may
// only spill the antialiased edge of its outlines (rings up to 2.5 px wide
// centred on the edge reach 2 px out) and, in dark themes, the soft shadow of
// a raised control: pixels no brighter than the shadow colour, never a solid
// part of the widget.
TEST_P (WidgetPixels, NothingIsDrawnOutsideAWidget)
{
    constexpr int margin = 16;
    const auto shadow = palette.backgroundColour.interpolatedWith (juce::Colours::black, 0.42f);
    const auto isShadow = [&shadow] (juce::Colour pixel) {
        // Compared premultiplied: a faint pixel's unpremultiplied colour is coarse.
        const float a = pixel.getFloatAlpha();
        const auto within = [a] (int channel, int limit) { return (float) channel * a <= (float) (limit + 16) * a + 2.0f; };
        return pixel.getAlpha() < 170 && within (pixel.getRed(), shadow.getRed()) && within (pixel.getGreen(), shadow.getGreen())
               && within (pixel.getBlue(), shadow.getBlue());
    };
    int widgets = 0;

    for (auto* widget : column->getChildren())
    {
        // Two parts fill the whole context by design, as JUCE's own do: the flat
        // editor's background and a menu window's backdrop (the window is the
        // menu's size, so the fill is its own area).
        if (widget == &column->flatEditor || widget == &column->menu)
            continue;

        const int w = widget->getWidth(), h = widget->getHeight();
        juce::Image alone (juce::Image::ARGB, w + 2 * margin, h + 2 * margin, true);
        {
            juce::Graphics g (alone);
            g.setOrigin ({ margin, margin });
            widget->paintEntireComponent (g, true);
        }

        const auto allowed = juce::Rectangle<int> (margin - 2, margin - 2, w + 4, h + 4);
        int strays = 0;
        juce::Point<int> firstStray;

        for (int y = 0; y < alone.getHeight(); ++y)
        {
            for (int x = 0; x < alone.getWidth(); ++x)
            {
                const auto pixel = alone.getPixelAt (x, y);

                if (allowed.contains (x, y) || pixel.getAlpha() <= 2)
                    continue;

                if (dark() && isShadow (pixel))
                    continue;

                if (strays++ == 0)
                    firstStray = { x - margin, y - margin };
            }
        }

        std::ostringstream where;
        where << widget->getName() << " " << typeid (*widget).name() << " at " << widget->getBounds().toString()
              << ", first stray pixel at " << firstStray.x << ", " << firstStray.y;
        EXPECT_EQ (strays, 0) << where.str();
        ++widgets;
    }

    EXPECT_GT (widgets, 40);
}

std::string paramName (const ::testing::TestParamInfo<std::tuple<Theme, int>>& info)
{
    return std::string (qel_test::themeName (std::get<0> (info.param))) + "Slot" + std::to_string (std::get<1> (info.param));
}

INSTANTIATE_TEST_SUITE_P (ThemesAndSlots, WidgetPixels,
                          ::testing::Combine (::testing::Values (Theme::dark, Theme::light), ::testing::Values (0, 1, 2, 3)),
                          paramName);
} // namespace
