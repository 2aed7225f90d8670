#pragma once

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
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
// - It hosts the OpenGL context (3.2 requested, component painting on,
//   continuous repainting off) and is its renderer: each frame runs under the
//   render mutex, and visual components take part through the Renderer
//   interface and the renderer list.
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

    // A visual component that takes part in the editor's OpenGL frame. It
    // registers itself (addRenderer) when constructed and removes itself
    // before it is destroyed. The frame calls drawRasterFX, prepareFrame and
    // paintOverlay on the render thread with the render mutex and the
    // renderer-list mutex held; contextClosing on the render thread with the
    // renderer-list mutex held; setCaption with the renderer-list mutex held.
    class Renderer
    {
    public:
        virtual ~Renderer() = default;

        // Raster traces and bars into the bound render target (OpenGL
        // texture names of the meter texture and the sample buffer).
        virtual void drawRasterFX (int meterTexture, int sampleTexture) = 0;
        // This frame's data; may add quads to the editor's quad batch.
        virtual void prepareFrame() = 0;
        virtual void drawOverlay() = 0;
        // The software overlay, in logical pixels.
        virtual void paintOverlay (juce::Graphics& g) = 0;
        // The context is about to close: release the renderer's OpenGL objects.
        virtual void contextClosing() {}
        virtual void setCaption (const std::string& caption) = 0;

        // With a current OpenGL context: loads the four GUI textures
        // (background, panel, meter, slider) from their files when marked
        // external, else from the embedded images; true when any image was
        // remade. Without a current context: false.
        static bool loadTextures (PluginLookAndFeelManager& manager, const PluginViewSettings::Values& settings);
    };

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

    void addRenderer (Renderer* renderer);
    void removeRenderer (Renderer* renderer);
    std::int64_t getRendererCount();

    juce::OpenGLContext& getOpenGLContext() noexcept { return openGLContext; }
    bool isOpenGLSupported() const noexcept { return glSupported.load(); }
    int getOpenGLVersion() const noexcept { return glVersion.load(); } // major * 10 + minor
    std::int64_t getFrameCount() const noexcept { return frameCount.load(); }

    // Held by every frame for its whole duration and by the editor while it
    // rewrites the interface set.
    std::mutex renderMutex;

    //==============================================================================
    LoudnessAudioProcessor& getProcessor() noexcept { return owner; }
    LoudnessGui* getMainGui() noexcept { return mainGui.get(); }
    PluginTestGui* getTestGui() noexcept { return testGui.get(); }
    juce::Component* getContent() noexcept { return content; }

    // Commands 0 and 1 that reached the content (a synchronisation, a rebuild).
    int getForwardedSyncCount() const noexcept { return forwardedSyncs; }
    int getForwardedRebuildCount() const noexcept { return forwardedRebuilds; }

private:
    LoudnessInterfaceLinks makeLinks() const;
    void updateClearColour();

    std::mutex rendererListMutex;
    std::list<Renderer*> renderers; // rendererListMutex
    std::int64_t rendererCount = 0; // rendererListMutex

    std::unique_ptr<PluginTestGui> testGui; // self-test mode only
    std::unique_ptr<LoudnessGui> mainGui;   // otherwise
    juce::Component* content = nullptr;

    juce::StringArray queuedFiles;
    float uiScale = 1.0f;
    bool mainGuiAttached = false;
    bool selfTestMode = false;
    juce::Component* styledTopLevelWindow = nullptr; // standalone: the window given our look

    int forwardedSyncs = 0, forwardedRebuilds = 0;

    juce::OpenGLContext openGLContext;
    std::atomic<bool> glSupported { false };
    std::atomic<int> glVersion { 0 };
    std::atomic<std::int64_t> frameCount { 0 };
    // The theme background the frame clears to, written on the message thread.
    std::atomic<std::uint32_t> clearColour { 0xff000000 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};
