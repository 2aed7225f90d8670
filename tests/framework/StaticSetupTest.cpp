#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "PluginGuiColours/PluginGuiColours.h"
#include "PluginNamedStatistics/PluginNamedStatistics.h"
#include "PluginViewSettings/PluginViewSettings.h"

TEST (StaticSetup, GuiColourConstantsInOrder)
{
    static_assert (PluginGuiColours::count == 32);
    EXPECT_EQ (PluginGuiColours::get (0), juce::Colour (0, 0, 0));
    EXPECT_EQ (PluginGuiColours::get (1), juce::Colour (43, 29, 50));
    EXPECT_EQ (PluginGuiColours::get (6), juce::Colour (154, 190, 255));
    EXPECT_EQ (PluginGuiColours::get (7), juce::Colour (154, 190, 255));
    EXPECT_EQ (PluginGuiColours::get (18), juce::Colour ((juce::uint8) 119, 111, 129, (juce::uint8) 165));
    EXPECT_EQ (PluginGuiColours::get (19), juce::Colour (119, 111, 129));
    EXPECT_EQ (PluginGuiColours::get (22), juce::Colour (25, 11, 36).withAlpha (0.4f));
    EXPECT_EQ (PluginGuiColours::get (31), juce::Colour (104, 104, 104));

    int translucent = 0;
    for (int i = 0; i < PluginGuiColours::count; ++i)
        translucent += PluginGuiColours::get (i).isOpaque() ? 0 : 1;
    EXPECT_EQ (translucent, 2);
}

TEST (StaticSetup, ViewSettingsStartAtTheirDefaultsAndAreShared)
{
    const auto initial = PluginViewSettings::read();
    EXPECT_EQ (initial.renderBPP, 8);
    EXPECT_FALSE (initial.velocitySensitiveKnobs);
    EXPECT_TRUE (initial.resetOnPresetLoad);
    EXPECT_TRUE (initial.loadPresetVisuals);
    EXPECT_FALSE (initial.loadPresetRanges);
    EXPECT_EQ (initial.scaleFactorAxis, "100%");
    EXPECT_TRUE (initial.meterFilename.isEmpty() && initial.panelFilename.isEmpty()
                 && initial.sliderFilename.isEmpty() && initial.backgroundFilename.isEmpty());
    EXPECT_FALSE (initial.meterExternal || initial.panelExternal || initial.sliderExternal || initial.backgroundExternal);

    PluginViewSettings::update ([] (auto& values) { values.renderBPP = 16; });
    EXPECT_EQ (PluginViewSettings::read().renderBPP, 16);
    PluginViewSettings::update ([&] (auto& values) { values = initial; });
}

TEST (StaticSetup, NamedStatisticsPrintNonZeroSecondValuesInNameOrder)
{
    PluginNamedStatistics statistics;
    EXPECT_EQ (statistics.dump(), "");

    statistics.record ("zeta", 1.5f, 2.0f);
    statistics.record ("alpha", 0.25f, std::nanf (""));
    statistics.record ("muted", 3.0f, 0.0f);
    EXPECT_EQ (statistics.dump(), "alpha: 0.2500, nan\nzeta: 1.5000, 2.0000\n");

    // Nothing in the product records into the process-wide maps, so its exit dump is empty.
    EXPECT_EQ (PluginNamedStatistics::instance().dump(), "");
}
