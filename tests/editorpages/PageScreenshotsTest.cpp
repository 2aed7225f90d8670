// Writes every page of the editor in the dark and the light theme as PNGs, so that a reviewer can
// look at them, and probes each picture: the selected tab's title is drawn in the tab bar, and a
// control of the page is drawn where the page placed it. The files go to $QEL_SCREENSHOT_DIR, else
// to screenshots/ in the build tree.

#include "PagesFixture.h"

namespace
{
using namespace pages_test;

juce::File screenshotFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {});
    return fromEnvironment.isNotEmpty() ? juce::File (fromEnvironment) : juce::File (QEL_BINARY_DIR).getChildFile ("screenshots");
}

class PageScreenshots : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// A control each page shows, found after the page is laid out.
juce::Component* characteristicControl (Pages& p, int tab)
{
    auto& controls = *p.controls;

    switch (tab)
    {
        case 0: return controls.comboBoxes[(size_t) PluginParamInt::loudnessContourType].get();
        case 1: return p.gui.loudnessTypeBox.get();
        case 2: return controls.sliders[(size_t) PluginParamFloat::bucketSize].get();
        case 3: return &p.gui.button (LoudnessGuiTab::SettingsButton::targetColour);
        case 4: return &p.gui.button (LoudnessGuiTab::SettingsButton::apply);
        case 5: return p.gui.getUpdateTable();
        case 6: return p.gui.logoImage.get();
        default: return nullptr;
    }
}
} // namespace

TEST_F (PageScreenshots, EveryPageInBothThemesShowsItsTitleAndControls)
{
    const auto folder = screenshotFolder();
    ASSERT_TRUE (folder.createDirectory());

    for (const auto theme : { qel_test::Theme::dark, qel_test::Theme::light })
    {
        Pages p (theme);
        const auto background = p.lookAndFeels().getLookAndFeel (ThemeSlot::normal)->getPalette().backgroundColour;

        for (int tab = 0; tab < 7; ++tab)
        {
            p.gui.showTab (tab);
            const auto image = p.snapshot();
            const auto name = juce::String (TestGui::mainTabNames[tab]).toLowerCase();

            // The title of the selected tab: its button in the tab bar carries drawn text.
            auto* tabButton = p.gui.mainTabs->getTabbedButtonBar().getTabButton (tab);
            ASSERT_NE (tabButton, nullptr);
            const auto titleArea = tabButton->getScreenBounds() - p.gui.getScreenPosition();
            EXPECT_GT (countDifferent (image, titleArea, background), 20) << name << " tab title";

            auto* control = characteristicControl (p, tab);
            ASSERT_NE (control, nullptr) << name;
            EXPECT_TRUE (isPlaced (*control, p.gui)) << name << ": " << control->getBounds().toString();
            EXPECT_GT (countDifferent (image, control->getBoundsInParent(), background), 10) << name << " control";

            const auto file = folder.getChildFile ("page-" + name + "-" + qel_test::themeName (theme) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
    }
}
