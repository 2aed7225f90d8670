#pragma once

#include "PluginViewSettings/PluginViewSettings.h"

#include <string>

namespace juce
{
class Graphics;
}

class PluginLookAndFeelManager;

/**
    A visual component that takes part in the editor's OpenGL frame (the editor
    knows it as LoudnessAudioProcessorEditor::Renderer). It registers itself
    with the frame when it is constructed and removes itself before it is
    destroyed, so no frame reaches a destroyed renderer.

    Threads: drawRasterFX, prepareFrame and paintOverlay run on the OpenGL
    render thread inside a frame, while the frame holds the render mutex and its
    renderer-list mutex; contextClosing on the render thread with the
    renderer-list mutex held; setCaption on the caller's thread with the
    renderer-list mutex held.
*/
class LoudnessFrameRenderer
{
public:
    virtual ~LoudnessFrameRenderer() = default;

    /** Draws raster traces and bars into the bound render target, through the
        frame's raster batches. meterTexture is the OpenGL name of the meter
        texture, sampleTexture that of the sample buffer's texture. */
    virtual void drawRasterFX (int meterTexture, int sampleTexture) = 0;
    /** Prepares this frame's data; may add quads that the threshold pass draws right after. */
    virtual void prepareFrame() = 0;
    /** Not called by the frame; kept for renderers that draw their own overlay quads. */
    virtual void drawOverlay() = 0;
    /** Paints the software overlay (logical pixels) on the frame's overlay image. */
    virtual void paintOverlay (juce::Graphics& g) = 0;
    /** The OpenGL context is about to close: release this renderer's own OpenGL objects. */
    virtual void contextClosing() {}
    /** Shows a caption text (the capture's caption). */
    virtual void setCaption (const std::string& text) = 0;

    /** With an OpenGL context current on the calling thread, makes the four GUI
        textures (background, panel, meter, slider) current in the look-and-feel
        manager, each from its file when the view settings select one, else
        from the embedded image (the editor's texture table). True when any
        image was (re)made; without a current context nothing happens. */
    static bool loadTextures (PluginLookAndFeelManager& lookAndFeelManager, const PluginViewSettings::Values& viewSettings);
};
