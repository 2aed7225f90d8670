// The look-and-feel's answers to JUCE's layout and font questions.

#include "LookAndFeelFixture.h"
#include "WidgetSheet.h"

#include "PluginFonts/PluginFonts.h"

using WidgetLayout = LookAndFeelFixture;

namespace
{
struct Styled
{
    Styled()
    {
        qel_test::applyTheme (manager, qel_test::Theme::dark);
        laf = manager.getLookAndFeel (ThemeSlot::target);
    }

    PluginLookAndFeelManager manager;
    PluginLookAndFeel* laf = nullptr;
};

bool sameFont (const juce::Font& a, const juce::Font& b)
{
    return a.getTypefaceName() == b.getTypefaceName() && a.getHeight() == b.getHeight();
}
} // namespace

TEST_F (WidgetLayout, FontsFollowTheControlHeight)
{
    Styled s;
    juce::TextButton button;
    juce::TextButton icon;
    icon.getProperties().set ("symbolic", true);

    for (const auto [height, size] : { std::pair { 20, 13.0f }, { 10, 8.0f }, { 4, 3.0f }, { 0, 13.0f } })
    {
        EXPECT_TRUE (sameFont (s.laf->getTextButtonFont (button, height), s.manager.getFont (size))) << height;
        EXPECT_TRUE (sameFont (s.laf->getTextButtonFont (icon, height), s.manager.getSymbolicFont (size))) << height;
    }

    for (const auto [height, size] : { std::pair { 0, 13.0f }, { 10, 8.0f }, { 40, 13.0f }, { 4, 3.0f } })
    {
        juce::ComboBox box;
        box.setSize (100, height);
        EXPECT_TRUE (sameFont (s.laf->getComboBoxFont (box), s.manager.getFont (size))) << height;
    }

    EXPECT_TRUE (sameFont (s.laf->getPopupMenuFont(), s.manager.getFont (14.0f)));
    EXPECT_EQ (s.laf->getMenuWindowFlags(), 0);

    // Labels in the default face take the UI font at their height; a face of
    // their own is kept, shrunk to the room inside the label's border.
    juce::Label label;
    label.setSize (100, 20);
    EXPECT_TRUE (sameFont (s.laf->getLabelFont (label), s.manager.getFont (13.0f)));
    label.setSize (100, 0);
    EXPECT_TRUE (sameFont (s.laf->getLabelFont (label), s.manager.getFont (13.0f)));

    label.setFont (createHeadingFont (26.0f)); // 24 points
    label.setBorderSize ({ 1, 5, 1, 5 });
    label.setSize (100, 18);
    const auto shrunk = s.laf->getLabelFont (label);
    EXPECT_EQ (shrunk.getTypefaceName(), createHeadingFont (26.0f).getTypefaceName());
    EXPECT_FLOAT_EQ (shrunk.getHeight(), 16.0f);
    label.setSize (100, 60);
    EXPECT_FLOAT_EQ (s.laf->getLabelFont (label).getHeight(), createHeadingFont (26.0f).getHeight()) << "room enough";
}

TEST_F (WidgetLayout, SliderLayouts)
{
    Styled s;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (s.laf);

    slider.setSize (80, 24);
    EXPECT_TRUE (s.laf->getSliderLayout (slider).sliderBounds.isEmpty()) << "80 px: no slider area";
    slider.setSize (81, 24);
    EXPECT_FALSE (s.laf->getSliderLayout (slider).sliderBounds.isEmpty());

    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 90, 22);

    slider.setSize (300, 28);
    const auto normal = s.laf->getSliderLayout (slider);
    EXPECT_EQ (normal.textBoxBounds.getWidth(), 90);
    EXPECT_EQ (normal.textBoxBounds.getHeight(), 22);
    EXPECT_EQ (normal.textBoxBounds.getRight(), 300);

    slider.getProperties().set ("condensed", true);
    const auto condensed = s.laf->getSliderLayout (slider);
    EXPECT_EQ (condensed.textBoxBounds.getWidth(), 40);
    EXPECT_EQ (condensed.textBoxBounds.getRight(), 300) << "the narrow box stays at the right edge";
    EXPECT_EQ (condensed.sliderBounds.getWidth(), normal.sliderBounds.getWidth() + 50);
    EXPECT_EQ (condensed.sliderBounds.getX(), normal.sliderBounds.getX());
    EXPECT_LE (condensed.sliderBounds.getRight(), condensed.textBoxBounds.getX());

    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 90, 22);
    const auto leftBox = s.laf->getSliderLayout (slider);
    EXPECT_EQ (leftBox.textBoxBounds.getX(), 0);
    EXPECT_EQ (leftBox.textBoxBounds.getWidth(), 40);
    EXPECT_GE (leftBox.sliderBounds.getX(), leftBox.textBoxBounds.getRight()) << "the slider moves into the freed room";

    slider.getProperties().set ("textboxOnly", true);
    const auto boxOnly = s.laf->getSliderLayout (slider);
    EXPECT_TRUE (boxOnly.sliderBounds.isEmpty());
    EXPECT_EQ (boxOnly.textBoxBounds, slider.getLocalBounds());

    juce::Slider vertical (juce::Slider::LinearVertical, juce::Slider::TextBoxBelow);
    vertical.setLookAndFeel (s.laf);
    vertical.setSize (60, 24);
    EXPECT_TRUE (s.laf->getSliderLayout (vertical).sliderBounds.isEmpty()) << "24 px high: text box only";
    vertical.setSize (60, 120);
    const auto tall = s.laf->getSliderLayout (vertical);
    EXPECT_FALSE (tall.sliderBounds.isEmpty());
    EXPECT_EQ (tall.sliderBounds.getY(), s.laf->LookAndFeel_V4::getSliderLayout (vertical).sliderBounds.getY() - 2);

    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    knob.setSize (90, 110);
    EXPECT_EQ (s.laf->getSliderLayout (knob).sliderBounds, s.laf->LookAndFeel_V4::getSliderLayout (knob).sliderBounds);
    EXPECT_EQ (s.laf->getSliderLayout (knob).textBoxBounds, s.laf->LookAndFeel_V4::getSliderLayout (knob).textBoxBounds);

    slider.setLookAndFeel (nullptr);
    vertical.setLookAndFeel (nullptr);
}

TEST_F (WidgetLayout, TextBoxesOfSlidersAndComboBoxesAreThemed)
{
    Styled s;
    juce::Slider slider;
    std::unique_ptr<juce::Label> sliderBox (s.laf->createSliderTextBox (slider));
    EXPECT_TRUE ((bool) sliderBox->getProperties()["themed"]);
    EXPECT_EQ (sliderBox->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (&sliderBox->getLookAndFeel(), s.laf);
    EXPECT_TRUE (sameFont (sliderBox->getFont(), s.manager.getFont (13.0f)));

    juce::ComboBox box;
    box.getProperties().set ("highlight", true);
    std::unique_ptr<juce::Label> label (s.laf->createComboBoxTextBox (box));
    EXPECT_TRUE ((bool) label->getProperties()["themed"]);
    EXPECT_TRUE ((bool) label->getProperties()["noshadow"]);
    EXPECT_TRUE ((bool) label->getProperties()["highlight"]) << "copied from the box";
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centredLeft);

    juce::ComboBox plain;
    std::unique_ptr<juce::Label> plainLabel (s.laf->createComboBoxTextBox (plain));
    EXPECT_FALSE (plainLabel->getProperties().contains ("highlight"));

    // The label fills the box but its arrows, at least one pixel square.
    box.setSize (15, 24);
    box.setJustificationType (juce::Justification::centred);
    s.laf->positionComboBoxText (box, *label);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (2, 1, 1, 22));
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    box.setSize (160, 26);
    s.laf->positionComboBoxText (box, *label);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (2, 1, 140, 24));
    EXPECT_TRUE (sameFont (label->getFont(), s.manager.getFont (13.0f)));
}

TEST_F (WidgetLayout, ComboMenusAttachToTallParents)
{
    Styled s;
    juce::Component parent;
    juce::ComboBox box;
    juce::Label label;
    parent.addAndMakeVisible (box);
    box.setBounds (0, 0, 100, 24);

    parent.setSize (300, 103);
    auto options = s.laf->getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getParentComponent(), nullptr) << "103 px: a menu window of its own";
    EXPECT_EQ (options.getStandardItemHeight(), 26);
    EXPECT_EQ (options.getItemThatMustBeVisible(), 0);
    EXPECT_TRUE ((bool) label.getProperties()["themed"]);

    parent.setSize (300, 104);
    options = s.laf->getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getParentComponent(), &parent);
}

TEST_F (WidgetLayout, TooltipsWrapAndOpenAwayFromTheMouse)
{
    Styled s;
    const juce::String longText = "A tooltip long enough to need more than one line when it is wrapped at a few hundred pixels.";

    // Without a parent area: wraps at 388 px inside a 400 px square around the mouse.
    const auto free = s.laf->getTooltipBounds (longText, { 500, 500 }, {});
    EXPECT_LE (free.getWidth(), 388 + 14);
    EXPECT_GT (free.getHeight(), 2 * 13) << "wrapped";
    EXPECT_EQ (s.laf->getTooltipBounds ("Short", { 500, 500 }, {}).getX(), 524) << "24 px to the right of the mouse";

    const juce::Rectangle<int> area (0, 0, 800, 600);
    const auto right = s.laf->getTooltipBounds ("Short", { 700, 100 }, area);
    EXPECT_EQ (right.getRight(), 700 - 12) << "mouse in the right half: to its left";
    const auto below = s.laf->getTooltipBounds ("Short", { 100, 500 }, area);
    EXPECT_EQ (below.getBottom(), 500 - 6) << "mouse in the lower half: above it";

    // A 100 px parent wraps at 120 px, then the tooltip is cut to 100 px.
    const auto narrow = s.laf->getTooltipBounds (longText, { 10, 10 }, { 0, 0, 100, 400 });
    EXPECT_EQ (narrow.getWidth(), 100);
    EXPECT_EQ (narrow.getX(), 0);
}

TEST_F (WidgetLayout, TabWidthsAndExtraComponents)
{
    Styled s;
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel (s.laf);
    bar.addTab ("Contour", juce::Colours::transparentBlack, 0);
    auto* tab = bar.getTabButton (0);
    ASSERT_NE (tab, nullptr);

    const int plain = s.laf->getTabButtonBestWidth (*tab, 30);
    const int text = (int) std::ceil (s.manager.getFont (13.0f).getStringWidthFloat ("Contour"));
    EXPECT_EQ (plain, text + 2 * s.laf->getTabButtonOverlap (30) + 20);

    tab->setExtraComponent (new juce::Component(), juce::TabBarButton::afterText);
    tab->getExtraComponent()->setSize (30, 12);
    EXPECT_EQ (s.laf->getTabButtonBestWidth (*tab, 30), plain + 30) << "the extra component's width along the bar";

    juce::Rectangle<int> textArea (0, 0, 10, 20);
    juce::Component extra;
    EXPECT_EQ (s.laf->getTabButtonExtraComponentBounds (*tab, textArea, extra).getWidth(), 10);
    EXPECT_EQ (textArea.getWidth(), 0);
    EXPECT_EQ (textArea.getX(), 9);

    bar.setLookAndFeel (nullptr);
}

// A button without "themed" in a dark theme keeps JUCE's own drawing.
TEST_F (WidgetLayout, UnthemedDarkButtonsAreJuceButtons)
{
    Styled s;
    juce::TextButton button ("Unthemed");
    button.setSize (90, 24);
    const auto colour = juce::Colour (40, 80, 120);

    const auto draw = [&] (bool viaOverride) {
        juce::Image image (juce::Image::ARGB, 90, 24, true);
        juce::Graphics g (image);

        if (viaOverride)
            s.laf->drawButtonBackground (g, button, colour, false, false);
        else
            s.laf->LookAndFeel_V4::drawButtonBackground (g, button, colour, false, false);

        return image;
    };

    const auto ours = draw (true), juces = draw (false);
    int differences = 0;

    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 90; ++x)
            differences += ours.getPixelAt (x, y) != juces.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differences, 0);

    // Themed, the same button is the plug-in's: a different picture.
    button.getProperties().set ("themed", true);
    const auto themed = draw (true);
    differences = 0;

    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 90; ++x)
            differences += themed.getPixelAt (x, y) != juces.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (differences, 500);
}
