// A host that resizes the plug-in's editor again and again while audio runs and parameters
// change: every resize is answered, and the render thread never draws a frame or rebuilds its
// targets while it holds the message thread (the host's thread, which a resize waits on).

#include "GlHarness.h"

#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <thread>

using namespace gl_test;

namespace
{
// The host's window around the plug-in's view.
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::Component* view) : juce::DocumentWindow ("host", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (view, true);
        setVisible (true);
    }
};

// Counts, on the render thread, the frames whose raster pass ran while that thread held the message
// thread: the host's thread, which then waits for the whole frame.
struct MessageThreadProbe : LoudnessFrameRenderer
{
    std::atomic<int> frames { 0 }, framesHoldingMessageThread { 0 };

    void drawRasterFX (int, int) override
    {
        ++frames;
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->currentThreadHasLockedMessageManager())
            ++framesHoldingMessageThread;
    }
    void prepareFrame() override {}
    void drawOverlay() override {}
    void paintOverlay (juce::Graphics&) override {}
    void setCaption (const std::string&) override {}
};

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST (EditorResize, TwoHundredHostResizesWhileAudioRunsAndParametersChange)
{
    constexpr int blockSize = 480;
    LoudnessAudioProcessor processor { PluginAudioProcessor::defaultProductId };
    processor.prepareToPlay (48000.0, blockSize);

    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<HostWindow> (editor.get());
    ASSERT_TRUE (pumpUntil ([&] { return editor->getFrameCount() >= 5; }));
    if (! editor->getFrame().isOpenGLSupported())
        GTEST_SKIP() << editor->getFrame().getSupportProblem();

    MessageThreadProbe probe;
    editor->addRenderer (&probe);

    // Audio, with host automation of parameters the frame and the engine both read.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    juce::AudioProcessorParameter* automated[] = {
        processor.getHostFloatParameter (static_cast<int> (PluginParamFloat::deltaX)),
        processor.getHostFloatParameter (static_cast<int> (PluginParamFloat::shaderParam2)),
        processor.getHostFloatParameter (static_cast<int> (PluginParamFloat::historyLengthSecs)),
    };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (std::max (2, processor.getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;
        for (int n = 0; running; ++n)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (0.05 * (n * blockSize + i)));
            if (n % 4 == 0)
                for (auto* p : automated)
                    if (p != nullptr)
                        p->setValueNotifyingHost (0.5f + 0.4f * (float) std::sin (0.1 * n));
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        finite = false;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    const int cycles = 200;
    int completed = 0;
    double worstMs = 0.0, worstSetSizeMs = 0.0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const int width = 1024 + (cycle * 37) % 700, height = 576 + (cycle * 23) % 400;
        const auto start = std::chrono::steady_clock::now();
        editor->setSize (width, height);
        worstSetSizeMs = std::max (worstSetSizeMs, millisecondsSince (start));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        worstMs = std::max (worstMs, millisecondsSince (start));
        ASSERT_EQ (editor->getWidth(), width);
        ASSERT_EQ (editor->getHeight(), height);
        ++completed;
    }

    // The last size reaches the render targets.
    const auto scale = editor->getOpenGLContext().getRenderingScale();
    const juce::Rectangle<int> last { (int) (editor->getWidth() * scale), (int) (editor->getHeight() * scale) };
    EXPECT_TRUE (pumpUntil ([&] {
        editor->getOpenGLContext().triggerRepaint();
        return editor->getFrame().getCanvasBounds() == last;
    })) << editor->getFrame().getCanvasBounds().toString()
        << " for " << last.toString();

    running = false;
    audio.join();
    editor->removeRenderer (&probe);

    std::cout << "resize cycles completed: " << completed << " of " << cycles << "; frames " << editor->getFrameCount()
              << ", target rebuilds " << editor->getFrame().getTargetRebuildCount() << " (" << editor->getFrame().getRebuildsHoldingMessageThread()
              << " holding the message thread); audio blocks " << blocks.load() << "; longest resize and 10 ms of messages: " << worstMs
              << " ms (setSize alone " << worstSetSizeMs << " ms); frames drawn holding the message thread: "
              << probe.framesHoldingMessageThread.load() << " of " << probe.frames.load() << "; layer paints "
              << editor->getComponentLayer()->getPaintCount() << "\n";
    EXPECT_EQ (completed, cycles);
    // The host's thread never waits for a frame: none is drawn while the render thread holds it.
    EXPECT_GT (probe.frames.load(), 0);
    EXPECT_EQ (probe.framesHoldingMessageThread.load(), 0);
    // What is left of a cycle is the message thread's own work (the layout at the new size and one
    // software paint of the tree); its length depends on the machine, so it is printed above, not
    // asserted. A stall (a frame or a repaint of the whole tree under the host's thread) shows as
    // a frame drawn holding the message thread.
    EXPECT_GT (editor->getFrame().getTargetRebuildCount(), 1);
    EXPECT_EQ (editor->getFrame().getRebuildsHoldingMessageThread(), 0);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (finite.load());

    window.reset();
    editor.reset();
}
