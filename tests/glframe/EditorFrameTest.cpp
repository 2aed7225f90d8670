// The plug-in's editor as a host opens it, drawing through its OpenGL frame.

#include "GlHarness.h"

#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessGui/LoudnessGui.h"
#include "LoudnessGuiStandard/LoudnessGuiStandard.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

#include <memory>

using namespace gl_test;

namespace
{
struct OpenEditor
{
    OpenEditor()
    {
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    ~OpenEditor() { editor.reset(); }

    juce::Image nextFrameImage()
    {
        juce::Image image;
        std::atomic<bool> delivered { false };
        editor->getFrame().requestFrameImage ([&] (const juce::Image& composed) {
            image = composed;
            delivered = true;
        });
        pumpUntil ([&] {
            editor->getOpenGLContext().triggerRepaint();
            return delivered.load();
        });
        return image;
    }

    LoudnessAudioProcessor processor { PluginAudioProcessor::defaultProductId };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
};
} // namespace

TEST (EditorFrame, ThirtyFramesShowTheTexturedPanelAndNoBlack)
{
    OpenEditor open;
    auto& editor = *open.editor;
    ASSERT_TRUE (pumpUntil ([&] { return editor.getFrameCount() >= 30; }));
    EXPECT_TRUE (editor.isOpenGLSupported());
    EXPECT_GE (editor.getOpenGLVersion(), 32);

    const auto image = open.nextFrameImage();
    ASSERT_EQ (image.getWidth(), editor.getWidth());
    ASSERT_EQ (image.getHeight(), editor.getHeight());

    // The panel texture shows as brightness variation; nothing is left black.
    int black = 0, distinct = 0;
    juce::Colour previous;
    for (int y = 0; y < image.getHeight(); y += 12)
        for (int x = 0; x < image.getWidth(); x += 12)
        {
            const auto c = image.getPixelAt (x, y);
            black += channelDistance (c, juce::Colours::black) < 6 ? 1 : 0;
            distinct += c != previous ? 1 : 0;
            previous = c;
        }
    EXPECT_EQ (black, 0);
    EXPECT_GT (distinct, 100) << "a textured picture, not one flat colour";

    const auto* visualisation = editor.getMainGui()->getStandard().getVisualization();
    ASSERT_NE (visualisation, nullptr);
    EXPECT_GT (visualisation->getFrameRequestCount(), 0) << "the visualisation's timer drives the frames";
}

TEST (EditorFrame, AContextForcedTo20StillOpensAndSaysWhyTheVisualisationIsOff)
{
    PluginOpenGLSupport::setVersionOverride ("2.0");
    OpenEditor open;
    auto& editor = *open.editor;
    const bool checked = pumpUntil ([&] { return editor.getFrame().hasCheckedSupport() && editor.getFrameCount() >= 5; });
    PluginOpenGLSupport::setVersionOverride ({});
    ASSERT_TRUE (checked);

    EXPECT_FALSE (editor.isOpenGLSupported());
    EXPECT_EQ (editor.getOpenGLVersion(), 20);
    EXPECT_TRUE (editor.getFrame().getSupportProblem().contains ("2.0")) << editor.getFrame().getSupportProblem();

    // The component tree still draws, and the visualisation shows the reason in red.
    auto* visualisation = editor.getMainGui()->getStandard().getVisualization();
    ASSERT_NE (visualisation, nullptr);
    EXPECT_TRUE (pumpUntil ([&] {
        const auto snapshot = visualisation->createComponentSnapshot (visualisation->getLocalBounds());
        for (int y = 0; y < snapshot.getHeight(); y += 2)
            for (int x = 0; x < snapshot.getWidth(); x += 2)
                if (const auto c = snapshot.getPixelAt (x, y); c.getRed() > c.getGreen() + 80 && c.getRed() > c.getBlue() + 80)
                    return true;
        return false;
    },
                            5000));
}
