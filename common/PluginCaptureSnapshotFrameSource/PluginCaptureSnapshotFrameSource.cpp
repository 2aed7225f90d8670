#include "PluginCaptureSnapshotFrameSource/PluginCaptureSnapshotFrameSource.h"

PluginCaptureSnapshotFrameSource::PluginCaptureSnapshotFrameSource (juce::Component& e, PluginCaptureRecorder& r, ColourFunction h)
    : editor (e), recorder (r), highlight (std::move (h))
{
}

void PluginCaptureSnapshotFrameSource::renderCaptureFrame()
{
    ++framesRendered;
    if (editor.getWidth() <= 0 || editor.getHeight() <= 0)
        return;

    const juce::Colour around = highlight ? highlight() : juce::Colours::grey;
    composer.renderFrame (editor, recorder, 1.0f, around, [this] (juce::Image& image, juce::Point<int> origin) {
        // Opaque like a frame read back from the screen: the snapshot goes over black.
        const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        juce::Graphics g (image);
        const juce::Rectangle<int> area (origin.x, origin.y, snapshot.getWidth(), snapshot.getHeight());
        g.setColour (juce::Colours::black);
        g.fillRect (area);
        g.drawImageAt (snapshot, origin.x, origin.y);
    });
}
