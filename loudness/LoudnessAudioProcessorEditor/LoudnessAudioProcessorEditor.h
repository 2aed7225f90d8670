#pragma once

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessFrameRenderer/LoudnessFrameRenderer.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessOpenGLFrame/LoudnessOpenGLFrame.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class LoudnessGui;
class PluginTestGui;
class PluginLookAndFeelManager;

// The plug-in's window content. The processor creates one each time the host
// opens the view and keeps it in its set of open editors until it goes.
//
// - It is the interface manager of the GUI: every GUI observer takes the
//   shared pointers (engine, look-and-feel manager, processor, audio file,
//   this editor, the standard GUI, the parameter controls, the range sliders)
//   from here. The set is rewritten only under the render mutex.
// - It owns the main GUI (LoudnessGui), or in self-test mode the self-test
//   view, and its size: at least 1024 x 576, remembered by the processor.
// - It hosts the OpenGL context (3.2 requested, continuous repainting off)
//   and is its renderer: it hands the context's calls to its OpenGL frame
//   (LoudnessOpenGLFrame), each frame runs under the render mutex, and visual
//   components take part through the Renderer interface and the frame's
//   renderer list.
// - Its whole tree (the content and the resize corner) sits in one full-size
//   surface. With the context, the surface's tree is painted on the message
//   thread into a PluginComponentLayer that every frame draws last; the
//   context paints no components, so its render thread never holds the
//   message thread (a host resizing the view would wait on it).
// - It receives the posted commands: 0 synchronise the controls with the
//   parameters, 1 rebuild the page (which includes 0), 3 refresh after a
//   parameter reset, 4 open the queued audio files; 2 is ignored. Commands 0
//   and 1 are posted only when their pending flag was clear, so one delivered
//   message serves every request since the last one.
// - It owns the shortcuts Ctrl+1/2/3 (snapshots; with Alt their fill, with
//   Shift their display) and, in the standalone application, undo and redo.
//
// Threads: message thread, except the three OpenGL callbacks, which run on the
// context's render thread. The pending flags may be set from any thread.
class LoudnessAudioProcessorEditor : public LoudnessProcessorEditorBase,
                                     public LoudnessInterfaceManager,
                                     public juce::FileDragAndDropTarget,
                                     public juce::OpenGLRenderer
{
public:
    static constexpr int minimumWidth = 1024;
    static constexpr int minimumHeight = 576;
    static constexpr int selfTestMinimumWidth = 240;
    static constexpr int selfTestMinimumHeight = 120;

    enum
    {
        openQueuedFilesCommand = 4
    };

    // A visual component that takes part in the editor's OpenGL frame.
    using Renderer = LoudnessFrameRenderer;

    LoudnessAudioProcessorEditor (LoudnessAudioProcessor& processor, int width, int height);
    ~LoudnessAudioProcessorEditor() override;

    //==============================================================================
    // Size and scale: applies the process-wide UI scale and, unless -1, the size.
    void updateSizeAndScale (int width, int height);
    float getUiScale() const noexcept { return uiScale; }

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void handleCommandMessage (int commandId) override;

    // Posts command 1 and command 0, each only when not already pending.
    void postRefresh();

    //==============================================================================
    // Files: queued, then opened by the processor's audio file on command 4.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    virtual void queueFilesToOpen (const juce::StringArray& files);
    void openQueuedFiles();
    juce::StringArray getQueuedFiles() const { return queuedFiles; }

    //==============================================================================
    // OpenGL (render thread).
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    void addRenderer (Renderer* renderer) { frame->addRenderer (renderer); }
    void removeRenderer (Renderer* renderer) { frame->removeRenderer (renderer); }
    std::int64_t getRendererCount() { return frame->getRendererCount(); }

    juce::OpenGLContext& getOpenGLContext() noexcept { return openGLContext; }
    LoudnessOpenGLFrame& getFrame() noexcept { return *frame; }
    bool isOpenGLSupported() const noexcept { return frame->isOpenGLSupported(); }
    int getOpenGLVersion() const noexcept { return (int) frame->getOpenGLVersion(); } // major * 10 + minor
    std::int64_t getFrameCount() const noexcept { return frame->getFrameCount(); }

    // Held by every frame for its whole duration and by the editor while it
    // rewrites the interface set.
    std::mutex renderMutex;

    //==============================================================================
    LoudnessAudioProcessor& getProcessor() noexcept { return owner; }
    LoudnessGui* getMainGui() noexcept { return mainGui.get(); }
    PluginTestGui* getTestGui() noexcept { return testGui.get(); }
    juce::Component* getContent() noexcept { return content; }
    /** The layer the component tree is painted into; null without an OpenGL context (self-tests). */
    PluginComponentLayer* getComponentLayer() noexcept { return componentLayer; }

    // Commands 0 and 1 that reached the content (a synchronisation, a rebuild).
    int getForwardedSyncCount() const noexcept { return forwardedSyncs; }
    int getForwardedRebuildCount() const noexcept { return forwardedRebuilds; }

private:
    LoudnessInterfaceLinks makeLinks() const;

    std::unique_ptr<PluginTestGui> testGui; // self-test mode only
    std::unique_ptr<LoudnessGui> mainGui;   // otherwise
    juce::Component* content = nullptr;

    juce::StringArray queuedFiles;
    float uiScale = 1.0f;
    bool mainGuiAttached = false;
    bool selfTestMode = false;
    juce::Component* styledTopLevelWindow = nullptr; // standalone: the window given our look

    int forwardedSyncs = 0, forwardedRebuilds = 0;

    void adoptResizableCorner();

    // Holds the content and the resize corner; with the context, its cached image is the layer.
    juce::Component surface;
    PluginComponentLayer* componentLayer = nullptr; // owned by the surface

    juce::OpenGLContext openGLContext;
    // Made before the main GUI is attached (its visualisation registers with
    // it) and destroyed after the GUI is gone.
    std::unique_ptr<LoudnessOpenGLFrame> frame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};
