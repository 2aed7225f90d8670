#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

/** What the documentation capture's script commands ask of the product's editor: its caption, its
    zoom, which page and section it shows, and where the control of a parameter sits (the capture
    pans and zooms towards controls whose parameters change). An editor that offers these
    implements this interface; the capture finds it on the editor it hosts. Without it the caption
    and zoom commands change nothing and a view selection fails.

    Thread rules: called on the capture's thread, which is the message thread. */
class LoudnessCaptureView
{
public:
    virtual ~LoudnessCaptureView() = default;

    /** The caption drawn over the visualisation; empty for none. */
    virtual void setCaptureCaption (const juce::String& caption) = 0;
    /** The main GUI's zoom; nothing without a main GUI. */
    virtual void setZoom (bool on) = 0;

    /** The editor has its main GUI with pages and sections. */
    virtual bool hasMainGui() const = 0;
    /** Shows a main page (0 "Contour" .. 5 "Update") and rebuilds it. */
    virtual void selectPage (int page) = 0;
    /** Shows a section of the leveler on the current page and rebuilds it. */
    virtual void selectLevelerSection (int section) = 0;
    /** Shows a measure of the limiter on the current page and rebuilds it. */
    virtual void selectLimiterMeasure (int measure) = 0;
    /** Places and opens the preset browser, when the main GUI has one. */
    virtual void showPresetBrowser() = 0;

    /** The bounds of the control bound to a parameter (kind 0 float, 1 int, 2 bool), in the
        editor's coordinates; none when no control shows it. */
    virtual std::optional<juce::Rectangle<float>> getControlBounds (int kind, int index) const = 0;
};
