/*
 * Produces capture frames by drawing the editor component into an image in software.
 * renderCaptureFrame hands the composer a callback, and the composer's images are what
 * getCaptureImage returns. During an opaque snapshot a per-thread counter is raised, which
 * components can query while they paint.
 */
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
    // The callback leaves the scale and backing at their defaults, so the snapshot is laid
    // opaquely over black.
    composer.renderFrame (editor, recorder, 1.0f, around,
                          [this] (juce::Image& image, juce::Point<int> origin) { drawSnapshot (editor, image, origin); });
}

namespace
{
// A count rather than a flag, so a nested snapshot does not end the outer one's state.
thread_local int standInSnapshots = 0;
}

bool PluginCaptureSnapshotFrameSource::isTakingStandInSnapshot() noexcept
{
    return standInSnapshots > 0;
}

void PluginCaptureSnapshotFrameSource::drawSnapshot (juce::Component& component, juce::Image& image, juce::Point<int> origin,
                                                     float scale, bool overBlack, juce::Colour background)
{
    juce::Image snapshot;
    {
        // The destructor lowers the count on every exit, exceptions included, and before the
        // snapshot is drawn into the image.
        struct Scope
        {
            explicit Scope (bool on) : active (on) { standInSnapshots += active ? 1 : 0; }
            ~Scope() { standInSnapshots -= active ? 1 : 0; }
            const bool active;
        } scope (overBlack);
        snapshot = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    }
    juce::Graphics g (image);
    if (overBlack)
    {
        // As transparent parts of a rendered frame would show.
        g.setColour (background);
        g.fillRect (juce::Rectangle<int> (origin.x, origin.y, snapshot.getWidth(), snapshot.getHeight()));
    }
    g.drawImageAt (snapshot, origin.x, origin.y);
}
