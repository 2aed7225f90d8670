#pragma once

#include "PluginCapturePanZoom/PluginCapturePanZoom.h"
#include "PluginCaptureRecorder/PluginCaptureRecorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

/** The images of a capture frame, built from one rendered frame of the editor: image 0 is the
    window with its frame and the editor's content inside it; images 1 to 4 are the fixed-size
    layouts (720p, landscape, square, vertical), each a view of image 0 (panned and zoomed by the
    layout's PluginCapturePanZoom) placed with a drop shadow on a background, hidden for the first
    three seconds and faded in and out when a background sequence plays.

    The editor's pixels come from whoever renders them (drawContent): the OpenGL frame's read-back
    (copyReadBack) or a software snapshot of the component. Backgrounds: the file
    "images/capture-background.png" under the working folder, stretched; with background frames,
    "<backgroundDir>/%06d.png" numbered (frame mod count) + 1, or the embedded panel texture when
    such a file does not load.

    Thread rules: setUp and renderFrame run where the editor is drawn, while the capture's thread
    waits for the frame; the images are read on the capture's thread after that. addFocus and the
    pan-and-zoom switch run on the capture's thread between frames. */
class PluginCaptureFrameComposer
{
public:
    static constexpr int numLayouts = PluginCaptureRecorder::numLayouts;
    static constexpr int baseBackgroundSize = 2048;

    /** The fixed size of layouts 1 to 4; (0, 0) for the normal layout, whose size is the window's. */
    static juce::Point<int> getLayoutSize (int layout) noexcept;
    /** Where the window's view centre sits in a layout frame, as a share of its height. */
    static float getVerticalAnchor (int layout) noexcept;

    /** The window's opacity in the layout frames of a frame: 1 without background frames; with
        them hidden for frames 0 to 179, fading in over 180 to 239, and fading out over the 60
        frames that end 60 frames before the last. */
    static float getOpacity (std::uint32_t frameIndex, int frameCount, int backgroundFrameCount) noexcept;

    /** The background frame file of a capture frame: "%06d.png", numbered (frame mod count) + 1. */
    static juce::String getBackgroundFrameName (std::uint32_t frameIndex, int backgroundFrameCount);

    /** The transform that places the view (in image-0 pixels) of a window image of imageSize, at
        rendering scale s, into a layout frame: the view's centre at the horizontal centre and at
        the layout's anchor height of a window-sized area centred in the frame, scaled to fit it. */
    static juce::AffineTransform getLayoutTransform (int layout, juce::Point<int> imageSize, float scale,
                                                     juce::Rectangle<float> view);

    /** The view of a layout in image-0 pixels: the pan-and-zoom view moved inside the window frame
        and scaled, or the whole image when that view is smaller than a pixel. */
    static juce::Rectangle<float> getImageView (juce::Rectangle<float> panZoomView, juce::BorderSize<int> border, float scale,
                                                juce::Point<int> imageSize);

    /** The window's size in physical pixels with its frame, for an editor inside a document
        window (the editor's own size otherwise). */
    static juce::Point<int> getFullSize (juce::Component& editor, float scale);

    /** Copies a bottom-up BGRA read-back of width x height into the image at origin, upright and
        opaque. */
    static void copyReadBack (juce::Image& image, juce::Point<int> origin, const std::uint8_t* bgra, int width, int height);

    /** Makes the images and backgrounds for the editor at the rendering scale and the layouts the
        recorder captures. */
    void setUp (juce::Component& editor, const PluginCaptureRecorder& recorder, float scale);
    /** Whether setUp must run again: first use, or the window's size changed. */
    bool needsSetUp (juce::Component& editor, float scale) const;

    /** Writes the editor's content into image 0 at the content origin (physical pixels). */
    using ContentFunction = std::function<void (juce::Image& image, juce::Point<int> origin)>;

    /** Builds the frame's images when the recorder writes video or waits for a screenshot; false
        (nothing read or drawn) otherwise. */
    bool renderFrame (juce::Component& editor, const PluginCaptureRecorder& recorder, float scale, juce::Colour highlight,
                      const ContentFunction& drawContent);

    const juce::Image* getCaptureImage (int layout) const noexcept;
    PluginCapturePanZoom& getPanZoom (int layout) { return panZooms[(size_t) juce::jlimit (0, numLayouts - 1, layout)]; }

    /** Switches the pan and zoom of the layouts the recorder captures. */
    void setAutoPanZoom (const PluginCaptureRecorder& recorder, bool on);
    /** Adds a focus to the pan and zoom of the layouts the recorder captures. */
    void addFocus (const PluginCaptureRecorder& recorder, const juce::String& name, juce::Point<float> position,
                   juce::Point<float> size);

private:
    void loadBackgroundFrame (const PluginCaptureRecorder& recorder);
    void paintWindowFrame (juce::DocumentWindow* window, float scale);

    std::array<juce::Image, numLayouts> images;
    std::array<juce::Image, numLayouts> layoutBackgrounds;
    juce::Image baseBackground;
    juce::Image panelTexture; // the fallback background frame, loaded on first use
    std::array<PluginCapturePanZoom, numLayouts> panZooms;
    juce::Point<int> setUpSize;
    float setUpScale = 0.0f;
    bool hasBackgroundFrame = false; // the base background holds a frame of the background sequence
    const juce::DropShadow shadow { juce::Colours::black.withAlpha (0.2f), 2, { 2, 2 } };
};
