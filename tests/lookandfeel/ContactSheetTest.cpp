// Writes the widget contact sheets, one PNG per theme with all four slots, so
// that a reviewer can look at every widget the look-and-feel draws. The files
// go to $QEL_SCREENSHOT_DIR, else to screenshots/ in the build tree.

#include "LookAndFeelFixture.h"
#include "WidgetSheet.h"

using ContactSheet = LookAndFeelFixture;

namespace
{
juce::File screenshotFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {});

    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);

    return juce::File (QEL_BINARY_DIR).getChildFile ("screenshots");
}
} // namespace

TEST_F (ContactSheet, WritesEveryWidgetInBothThemesAndAllSlots)
{
    const auto folder = screenshotFolder();
    ASSERT_TRUE (folder.createDirectory());

    for (const auto theme : { qel_test::Theme::dark, qel_test::Theme::light })
    {
        PluginLookAndFeelManager manager;
        qel_test::applyTheme (manager, theme);
        qel_test::loadEmbeddedTextures (manager);

        qel_test::WidgetSheet sheet (manager);
        const auto image = qel_test::paintComponent (sheet);

        // Each column shows its own slot colour in the caption swatch.
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ (image.getPixelAt (slot * qel_test::WidgetColumn::width + 16, 14),
                       manager.getLookAndFeel (slot)->getPalette().slotColour)
                << qel_test::themeName (theme) << " slot " << slot;

        const auto file = folder.getChildFile (juce::String ("widgets-") + qel_test::themeName (theme) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        out.flush();
        EXPECT_GT (file.getSize(), 10000) << file.getFullPathName();
    }
}
