// A sheet of the visualisation's software-drawn parts (the peak meter in several states, the
// overlay texts over a dark area) for a reviewer to look at. The file goes to
// $QEL_SCREENSHOT_DIR, else to screenshots/ in the build tree.

#include "GuardMeter/GuardMeter.h"
#include "Loudness/Loudness.h"
#include "LoudnessAxes/LoudnessAxes.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessLabelBox/LoudnessLabelBox.h"
#include "LoudnessPanelLayout/LoudnessPanelLayout.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PeakGRMeter/PeakGRMeter.h"
#include "PluginFonts/PluginFonts.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

namespace
{
juce::File screenshotFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {});
    return fromEnvironment.isNotEmpty() ? juce::File (fromEnvironment)
                                        : juce::File (QEL_BINARY_DIR).getChildFile ("screenshots");
}
} // namespace

TEST (VisualisationSheet, MetersAndOverlayTexts)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Loudness engine;
    LoudnessInterfaceManager manager { LoudnessInterfaceLinks { &engine, engine.getLookAndFeelManager() } };
    auto& colours = *engine.getLookAndFeelManager();

    juce::Image sheet (juce::Image::ARGB, 820, 320, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff202428));

    // Meters: silent, -10 dB, 0 dB with a hold, a boost, a cut with limiter share and a ceiling.
    const float inf = std::numeric_limits<float>::infinity();
    const PeakGRMeter::Values states[] {
        { -inf, -inf, -inf, 0.0f, 0.0f },
        { -10.0f, -inf, -inf, 0.0f, 0.0f },
        { 0.0f, 0.5f, -inf, 0.0f, 0.0f },
        { -20.0f, -inf, -inf, 12.0f, 0.0f },
        { -3.0f, -inf, -6.0f, -18.0f, 6.0f },
    };
    int x = 12;
    for (const auto& v : states)
    {
        PeakGRMeter meter (manager);
        meter.setSize (18, 296);
        meter.setValues (v.peak, v.held, v.ceiling, v.gainChange, v.limiterReduction);
        meter.update();
        g.drawImageAt (meter.createComponentSnapshot (meter.getLocalBounds()), x, 12);
        x += 30;
    }

    // A guard meter with a history, the bead and both guarded zones, the tail triggered.
    {
        GuardMeter guard (manager);
        guard.setSize (40, 296);
        GuardMeterState state;
        state.history.set_capacity (64);
        for (int i = 0; i < 64; ++i)
            state.history.push_back (50.0f + 30.0f * std::sin ((float) i * 0.2f));
        state.historyValid = state.currentValid = true;
        state.currentPercentile = 62.0f;
        state.tailEnabled = state.transientEnabled = true;
        state.tailTriggered = state.active = true;
        state.levelB = 2.0f;
        guard.postState (std::move (state));
        guard.update();
        g.drawImageAt (guard.createComponentSnapshot (guard.getLocalBounds()), 764, 12);
    }

    // Overlay texts over a dark area: status lines, information lines and a hover label.
    LoudnessLabelBox::Overlay o;
    o.area = { 170.0f, 12.0f, 578.0f, 296.0f };
    o.axisSizes = { 60.0f, 40.0f };
    o.font = colours.getHeadingFont (LoudnessLabelBox::getLabelFontSize (1.0f));
    o.source = colours.getColour (ThemeSlot::source);
    o.normal = colours.getColour (ThemeSlot::normal);
    o.output = colours.getColour (ThemeSlot::output);
    o.highlight = colours.getHighlightColour();
    o.lists[0] = { "warning" };
    o.lists[1] = { "bypassed", "delta" };
    o.lists[2] = { "buffer 33.38% ..." };
    o.lists[3] = { "source: [1.00 kHz, 1.05 kHz) = -12.50 dB @ C6\nsecond line" };
    o.hoverPosition = { 420.0f, 200.0f };
    o.hoverRectangle = { 400.0f, 150.0f, 30.0f, 120.0f };
    g.setColour (juce::Colour (0xff101214));
    g.fillRect (o.area);

    // Axes of two panels with one global level axis, as the panel layout reserves them.
    {
        const auto metrics = LoudnessLabelBox::measureAxisMetrics (o.font);
        LoudnessPanelLayout::Sizes sizes { { 578, 296 }, { 578, 296 } };
        LoudnessAxes::Inputs axes;
        auto area = juce::Rectangle<float> (0.0f, 0.0f, 578.0f, 296.0f);
        LoudnessPanelLayout::reservePanelAxes (engine, area, 1, sizes, { metrics.levelAxisWidth, metrics.frequencyAxisHeight },
                                               axes.records);
        for (int k = 0; k < 2; ++k)
        {
            auto panel = LoudnessPanelLayout::getPanelSlice (area, k, 2);
            LoudnessPanelLayout::reservePanelAxes (engine, panel, k == 0 ? 0 : 3, sizes,
                                                   { metrics.levelAxisWidth, metrics.frequencyAxisHeight }, axes.records);
        }
        axes.rangePerPanel = engine.getBool (PluginParamBool::rangePerPanel);
        axes.displayRanges = { { { -90.0f, -20.0f }, { -60.0f, -6.0f }, { -12.0f, 12.0f }, { -60.0f, -6.0f } } };
        axes.frequencyScale = 1;
        axes.frequencyRange = { 10.0f, 23520.0f };
        axes.font = metrics.font;
        axes.lineHeight = metrics.lineHeight;
        axes.levelAxisWidth = metrics.levelAxisWidth;
        axes.frequencyAxisHeight = metrics.frequencyAxisHeight;
        axes.normal = o.normal;
        axes.target = colours.getColour (ThemeSlot::target);
        axes.output = o.output;
        axes.highlight = o.highlight;
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (o.area.getPosition().toInt());
        LoudnessAxes::draw (g, axes);
    }
    g.setColour (juce::Colours::grey.withAlpha (0.5f));
    g.drawRect (o.hoverRectangle);
    LoudnessLabelBox::drawTextOverlays (g, o);

    // Something was drawn inside the area's top strip (the status boxes).
    bool drawn = false;
    for (int px = 200; px < 700 && ! drawn; ++px)
        drawn = sheet.getPixelAt (px, 34) != juce::Colour (0xff101214);
    EXPECT_TRUE (drawn);

    const auto folder = screenshotFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("visualisation-parts.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet, out));
}
