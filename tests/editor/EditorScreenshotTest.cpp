// The editor as a host shows it at its default size, painted in software over the theme
// background that the OpenGL frame clears to, in both themes. The pictures go to
// $QEL_SCREENSHOT_DIR (else screenshots/ in the build tree).

#include "EditorFixture.h"

#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

namespace
{
juce::File screenshotFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {});
    return fromEnvironment.isNotEmpty() ? juce::File (fromEnvironment) : juce::File (QEL_BINARY_DIR).getChildFile ("screenshots");
}

int differingPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - background.getRed()) + std::abs (c.getGreen() - background.getGreen())
                    + std::abs (c.getBlue() - background.getBlue())
                > 24)
                ++count;
        }
    return count;
}
} // namespace

TEST_F (EditorFixture, DefaultSizeScreenshotsShowTheHeaderRowAndTheTabBar)
{
    for (const bool dark : { true, false })
    {
        engine().setPreferDark (dark);
        settle (60);

        auto* manager = engine().getLookAndFeelManager();
        const auto background = manager->getHighlightColour();
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        {
            juce::Graphics g (image);
            g.fillAll (background);
            editor->paintEntireComponent (g, true);
        }

        const auto file = screenshotFolder().getChildFile (juce::String ("editor-") + (dark ? "dark" : "light") + ".png");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }

        // Header row: every item draws something inside its own bounds.
        for (auto* item : gui().getHeaderStrip()->getItems())
        {
            if (item != nullptr)
            {
                EXPECT_GT (differingPixels (image, item->getBounds(), background), 10) << item->getName();
            }
        }

        // After a theme change the settings boxes' texts take the new theme's colour too (they
        // copy it into their text label, so a box left out of the restyling keeps the old one).
        for (int k = 0; k <= LoudnessGuiStandard::axisScaleComboIndex; ++k)
        {
            auto* box = standard().getSettingsComboBox (k);
            ASSERT_NE (box, nullptr);
            for (auto* label : box->getChildren())
                EXPECT_EQ (label->findColour (juce::Label::textColourId), box->findColour (juce::ComboBox::textColourId))
                    << box->getName() << (dark ? " dark" : " light");
        }

        // Tab bar: the main tab container sits at the top left and draws its tabs.
        auto* tabs = standard().getMainTabs();
        ASSERT_NE (tabs, nullptr);
        EXPECT_EQ (tabs->getPosition(), juce::Point<int> (0, 0));
        const auto bar = tabs->getTabbedButtonBar().getBounds().withWidth (300);
        EXPECT_GT (differingPixels (image, bar, background), 200);
        // The first tab's text is not hidden under the header row.
        EXPECT_LT (tabs->getTabbedButtonBar().getTabButton (6)->getRight(), gui().getHeaderStrip()->getItems().front()->getX());
    }
}

// Every main tab of the real editor in both themes (editor-<tab>-<theme>.png): each page places its
// groups inside the editor and draws something below the tab bar.
TEST_F (EditorFixture, EveryPageRendersInsideTheEditorInBothThemes)
{
    auto* tabs = standard().getMainTabs();
    ASSERT_NE (tabs, nullptr);

    for (const bool dark : { true, false })
    {
        engine().setPreferDark (dark);
        settle (60);
        const auto background = engine().getLookAndFeelManager()->getHighlightColour();

        for (int tab = 0; tab < tabs->getNumTabs(); ++tab)
        {
            tabs->setCurrentTabIndex (tab);
            settle (20);
            ASSERT_EQ (standard().mainTabIndex, tab);

            juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
            {
                juce::Graphics g (image);
                g.fillAll (background);
                editor->paintEntireComponent (g, true);
            }
            const auto name = tabs->getTabNames()[tab].toLowerCase();
            const auto file = screenshotFolder().getChildFile ("editor-" + name + (dark ? "-dark" : "-light") + ".png");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

            const auto body = editor->getLocalBounds().withTrimmedTop (40);
            EXPECT_GT (differingPixels (image, body, background), 2000) << name;

            // Whatever a page shows lies inside the editor.
            for (auto* child : standard().getChildren())
                if (child->isVisible() && child->getRight() > 0 && child->getBottom() > 0)
                    EXPECT_TRUE (standard().getLocalBounds().contains (child->getBounds()))
                        << name << ": " << child->getName() << " " << child->getBounds().toString();
        }
    }
}

// A host shows the editor's resize corner at the bottom right, over the page: no control of any
// page reaches into it, so the corner never hides part of a control or takes its clicks.
TEST_F (EditorFixture, NoPageControlReachesIntoTheResizeCorner)
{
    ASSERT_NE (editor->resizableCorner, nullptr) << "a plug-in editor has its resize corner";
    auto* tabs = standard().getMainTabs();
    ASSERT_NE (tabs, nullptr);
    const auto corner = standard().getLocalArea (editor.get(), editor->resizableCorner->getBounds());
    ASSERT_FALSE (corner.isEmpty());

    for (int tab = 0; tab < tabs->getNumTabs(); ++tab)
    {
        tabs->setCurrentTabIndex (tab);
        settle (20);
        for (auto* child : standard().getChildren())
        {
            if (child->isVisible() && dynamic_cast<juce::GroupComponent*> (child) == nullptr
                && child != static_cast<juce::Component*> (standard().getVisualization()))
            {
                EXPECT_FALSE (child->getBounds().intersects (corner))
                    << tabs->getTabNames()[tab] << ": " << child->getName() << " " << child->getBounds().toString();
            }
        }
    }
}

// The Theme page's four colour buttons each show the colour they edit, as the theme displays it
// (dark mode derives its own), so the page tells which button is which colour.
TEST_F (EditorFixture, ColourButtonsShowTheirColours)
{
    auto* tabs = standard().getMainTabs();
    ASSERT_NE (tabs, nullptr);
    tabs->setCurrentTabIndex (tabs->getTabNames().indexOf ("Theme"));

    for (const bool dark : { true, false })
    {
        engine().setPreferDark (dark);
        settle (40);
        auto* manager = engine().getLookAndFeelManager();
        for (int slot = 0; slot < 4; ++slot)
        {
            auto* button = standard().getColourButton (slot);
            ASSERT_NE (button, nullptr);
            ASSERT_TRUE (button->isVisible() && standard().getLocalBounds().contains (button->getBounds()));
            const auto snapshot = button->createComponentSnapshot (button->getLocalBounds());
            const auto shown = snapshot.getPixelAt (snapshot.getWidth() / 2, snapshot.getHeight() / 2);
            const auto expected = manager->getColour (slot);
            EXPECT_LE (std::max ({ std::abs (shown.getRed() - expected.getRed()), std::abs (shown.getGreen() - expected.getGreen()),
                                   std::abs (shown.getBlue() - expected.getBlue()) }),
                       6)
                << (dark ? "dark" : "light") << " slot " << slot << ": " << shown.toDisplayString (false) << " vs "
                << expected.toDisplayString (false);
        }
    }
}

// The axis strips are measured when the visualisation is built, so the first page layout (before
// any OpenGL frame was drawn) already keeps the calibration row above the bottom axis labels.
TEST_F (EditorFixture, CalibrationRowSitsAboveTheBottomAxisLabelsFromTheFirstLayout)
{
    auto* visualisation = standard().getVisualization();
    ASSERT_NE (visualisation, nullptr);
    const auto axes = visualisation->getAxisSizes();
    EXPECT_GT (axes.bottomHeight, 0.0f);
    EXPECT_GT (axes.rightWidth, 0.0f);

    juce::TextButton* calibrate = nullptr;
    for (auto* child : standard().getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Calibrate SPL ...")
            calibrate = button;
    ASSERT_NE (calibrate, nullptr) << "the default contour is level-dependent: the page shows the calibration row";
    ASSERT_TRUE (calibrate->isVisible());

    const auto area = standard().getLocalArea (visualisation, visualisation->getVizRect().toNearestInt());
    EXPECT_LE ((float) calibrate->getBottom(), (float) area.getBottom() - axes.bottomHeight)
        << calibrate->getBounds().toString() << " in " << area.toString();
}
