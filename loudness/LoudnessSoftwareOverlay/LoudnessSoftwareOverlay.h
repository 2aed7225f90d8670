#pragma once

#include "LoudnessAxes/LoudnessAxes.h"
#include "LoudnessHistogramView/LoudnessHistogramView.h"
#include "LoudnessLabelBox/LoudnessLabelBox.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

/**
    The visualisation's software overlay, painted with juce::Graphics over the OpenGL frame: the
    axes (kept in an image of their own and redrawn only when their key changes), the hover
    highlight and crosshair under the pointer, and the status and hover texts.

    Threads: render thread (inside the frame's overlay painting). The axes image is made with the
    image type the caller gives (the editor's OpenGL image type while its context runs; a software
    image otherwise).
*/
class LoudnessSoftwareOverlay
{
public:
    struct Inputs
    {
        juce::Rectangle<float> vizRect; // component coordinates
        juce::Point<int> componentSize;
        juce::Point<int> renderSize;
        juce::Point<float> mouse; // non-finite: outside
        bool captureMode = false;
        LoudnessHistogramView::Highlight highlight; // render pixels, top-left origin
        juce::Colour highlightColour;
        LoudnessAxes::Inputs axes;
        LoudnessLabelBox::Overlay texts;
    };

    /** Paints the overlay; nothing when the area has no size. */
    void paint (juce::Graphics& g, const Inputs& inputs, const juce::ImageType& imageType = juce::SoftwareImageType());

    /** The highlight rectangle and crosshair, scaled from render pixels to component units; nothing
        in capture mode or while the pointer is outside. */
    static void drawHoverHighlight (juce::Graphics& g, const Inputs& inputs);

    /** Forgets the axes image (a resize, a closing OpenGL context). */
    void invalidate() noexcept { axisImageValid = false; }
    void release() { axisImage = {}, axisImageValid = false; }
    bool isAxisImageValid() const noexcept { return axisImageValid; }
    const juce::Image& getAxisImage() const noexcept { return axisImage; }
    int getAxisDrawCount() const noexcept { return axisDraws; }

private:
    juce::Image axisImage;
    std::uint64_t axisImageKey = 0;
    bool axisImageValid = false;
    int axisDraws = 0;
};
