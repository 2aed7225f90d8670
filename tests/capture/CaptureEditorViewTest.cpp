/*
 * Drives LoudnessEditorCaptureView over a real processor and editor and checks that its calls
 * reach the GUI beneath. Page, section and zoom calls are compared with the tab indexes, layout
 * count and fullscreen state of the main GUI's standard view. Captions are followed to a renderer
 * attached to the editor's frame, and control bounds are compared with a slider that the test
 * places by hand. The fixture owns the processor and editor, while each test builds its own view
 * on that editor.
 */
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessEditorCaptureView/LoudnessEditorCaptureView.h"
#include "LoudnessFrameRenderer/LoudnessFrameRenderer.h"
#include "LoudnessGui/LoudnessGui.h"
#include "LoudnessGuiComponents/LoudnessGuiComponents.h"
#include "LoudnessGuiStandard/LoudnessGuiStandard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The display comes from the environment registered in CaptureFramesTest.cpp.

namespace
{
struct CaptureEditorView : ::testing::Test
{
    CaptureEditorView()
    {
        // The cast gives null for an editor of another type, so each test asserts on the pointer
        // before it builds a view or calls standard(), which dereferences it.
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    }

    LoudnessGuiStandard& standard() { return editor->getMainGui()->getStandard(); }

    // Members are built in this order and destroyed in reverse: JUCE is up before the processor
    // exists, and the editor goes before the processor it came from.
    juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor { PluginAudioProcessor::defaultProductId };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
};
} // namespace

TEST_F (CaptureEditorView, PagesSectionsAndZoomAreTheMainGuisTabsAndFullSizeVisualisation)
{
    ASSERT_NE (editor, nullptr);
    LoudnessEditorCaptureView view (*editor);
    ASSERT_TRUE (view.hasMainGui());

    struct Step
    {
        const char* what;
        std::function<void()> action;
        // A limiter or leveler tab of -1 means that the step does not check it.
        int mainTab, limiterTab, levelerTab;
        bool rebuilds;
    };
    // The steps share one editor and build on each other: page 99 must leave tab 4 from the step
    // before, and the last step still expects main tab 0 and limiter tab 5 from the third.
    const Step steps[] = {
        { "settings page", [&] { view.selectPage (4); }, 4, -1, -1, true },
        { "a page the GUI does not have", [&] { view.selectPage (99); }, 4, -1, -1, false },
        { "limiter true peak", [&] { view.selectPage (0), view.selectLimiterMeasure (5); }, 0, 5, -1, true },
        { "leveler second section", [&] { view.selectLevelerSection (1); }, 0, 5, 1, true },
    };
    for (const auto& step : steps)
    {
        // Read before the action, because the count carries over from earlier steps and only its
        // growth shows a rebuild.
        const int layouts = standard().getPageLayoutCount();
        step.action();
        EXPECT_EQ (standard().getMainTabs()->getCurrentTabIndex(), step.mainTab) << step.what;
        EXPECT_EQ (standard().mainTabIndex, step.mainTab) << step.what;
        if (step.limiterTab >= 0)
            EXPECT_EQ (standard().limiterTab, step.limiterTab) << step.what;
        if (step.levelerTab >= 0)
            EXPECT_EQ (standard().levelerTab, step.levelerTab) << step.what;
        EXPECT_EQ (standard().getPageLayoutCount() > layouts, step.rebuilds) << step.what << ": the page is rebuilt";
    }

    view.setZoom (true);
    EXPECT_TRUE (standard().isVisualizationFullscreen());
    view.setZoom (false);
    EXPECT_FALSE (standard().isVisualizationFullscreen());

    view.setCaptureCaption ("Hello");
    EXPECT_EQ (view.getCaptureCaption(), "Hello");
}

TEST_F (CaptureEditorView, TheCaptionGoesToTheRenderersOfTheEditorsFrame)
{
    ASSERT_NE (editor, nullptr);
    struct CaptionRenderer : LoudnessFrameRenderer
    {
        void drawRasterFX (int, int) override {}
        void prepareFrame() override {}
        void drawOverlay() override {}
        void paintOverlay (juce::Graphics&) override {}
        void setCaption (const std::string& text) override { captions.push_back (text); }
        std::vector<std::string> captions;
    } renderer;

    editor->getFrame().addRenderer (&renderer);
    LoudnessEditorCaptureView view (*editor);
    view.setCaptureCaption (juce::String::fromUTF8 ("Lautst\xc3\xa4rke"));
    view.setCaptureCaption ({});
    // The frame belongs to the fixture's editor and outlives this local renderer, so the renderer
    // is detached first, ahead of an assertion that can leave the test early.
    editor->getFrame().removeRenderer (&renderer);

    // The empty caption must arrive as a call of its own, which makes two entries.
    ASSERT_EQ (renderer.captions.size(), 2u);
    EXPECT_EQ (renderer.captions[0], "Lautst\xc3\xa4rke");
    EXPECT_EQ (renderer.captions[1], "");
}

TEST_F (CaptureEditorView, ControlBoundsOnlyForControlsOnThePageShown)
{
    ASSERT_NE (editor, nullptr);
    LoudnessEditorCaptureView view (*editor);
    auto& controls = standard().getComponents();

    // A slider placed on the page as the page's layout places its controls.
    view.selectPage (0);
    // Takes the first float parameter that has a slider; the loop stops once shown is no longer
    // negative.
    int shown = -1;
    for (int index = 0; index < PluginParams::numFloats && shown < 0; ++index)
        if (controls.getSlider (index) != nullptr)
            shown = index;
    ASSERT_GE (shown, 0) << "the main GUI binds no slider";
    auto* slider = controls.getSlider (shown);
    EXPECT_FALSE (view.getControlBounds (0, shown).has_value()) << "a control the page did not place is out of view";
    slider->setBounds (100, 200, 150, 24);
    slider->setVisible (true);

    const auto bounds = view.getControlBounds (0, shown);
    ASSERT_TRUE (bounds.has_value());
    // The expected rectangle is the slider's own area mapped into editor coordinates, so the
    // offsets of the parents in between count.
    EXPECT_EQ (*bounds, editor->getLocalArea (slider, slider->getLocalBounds()).toFloat());
    EXPECT_TRUE (editor->getLocalBounds().toFloat().contains (bounds->getCentre()));

    // Indexes without a control, and kinds that are no parameters.
    EXPECT_FALSE (view.getControlBounds (0, -1).has_value());
    EXPECT_FALSE (view.getControlBounds (2, 1 << 20).has_value());
    EXPECT_FALSE (view.getControlBounds (3, 0).has_value());

    // A hidden control, and one the next page layout moves out of view.
    slider->setVisible (false);
    EXPECT_FALSE (view.getControlBounds (0, shown).has_value());
    // Shown again so that only the page change can explain the missing bounds below.
    slider->setVisible (true);
    view.selectPage (5);
    EXPECT_FALSE (view.getControlBounds (0, shown).has_value());
}
