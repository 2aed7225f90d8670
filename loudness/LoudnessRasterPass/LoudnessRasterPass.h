#pragma once

#include "LoudnessAxisScale/LoudnessAxisScale.h"
#include "LoudnessDisplayRanges/LoudnessDisplayRanges.h"
#include "LoudnessHistogramView/LoudnessHistogramView.h"
#include "LoudnessPanelLayout/LoudnessPanelLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class LoudnessContourResponse;
class LoudnessParams;
class LoudnessSnapshots;
class LoudnessSpectrumStore;

/**
    The raster pass of the visualisation without OpenGL: the spectra copied out of the engine, the
    display ranges, the global and per-panel axis reservation, the panel layout with the transfer
    strip, and per panel its histograms (stored snapshot, running spectrum, peak outline) as raster
    batches handed to a sink, with the hover texts and highlight of the bucket under the pointer.

    The visualisation component runs it once per frame on the render thread: copySpectra() under
    the engine's history and snapshot mutexes, then run() (the history mutex may be released
    between them; run() reads only the copies and the stored snapshots, under the snapshot mutex).

    Coordinates: render pixels with the origin at the bottom left (batches, panels); logical
    component units with the origin at the top left (axis records, panel rectangles, the mouse).

    Allocation: the copies, batch records and lists keep their capacity from frame to frame; only a
    growing channel count, FFT size or number of histograms allocates, and a hover text for the
    bucket under the pointer.
*/
class LoudnessRasterPass
{
public:
    /** One raster batch: buckets along the inner rectangle of the overscan quad. */
    struct Batch
    {
        juce::Rectangle<float> overscan, inner, outer; // outer empty: the inner rectangle
        juce::Colour colour;
        int bucketCount = 0;
        const float* records = nullptr; // 4 floats per bucket
        bool rotated = false;           // buckets along y
        bool flipped = false;
        bool noFill = false;
        int type = 0; // the MeasurementType drawn (4: the transfer curve)
    };

    /** The frame as the component and the editor see it. */
    struct Frame
    {
        juce::Point<int> componentSize;
        juce::Point<int> renderSize; // the render target, W x H
        int canvasWidth = 0;         // the sample buffer's row length: buckets per batch at most
        juce::Rectangle<float> vizRect;
        juce::Point<float> mouse { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
        bool captureMode = false;
        bool dragInProgress = false;
        float nowMs = 0.0f;
        double sampleRate = 48000.0;
        int channelCount = 0;
        LoudnessPanelLayout::AxisMetrics metrics;
        std::array<juce::Colour, 4> colours; // source, normal, target, output
        juce::StringArray channelNames;      // per channel, for hover labels in channel-select mode
        float bottomLabelSize = 0.0f;        // room a bottom level label needs
        float lineHeight = 0.0f;
    };

    /** Copies the running and peak spectra of every channel of the source and output rows out of
        the store, and points the snapshots' live view at
        the copies, which takes any requested snapshot. Caller holds the history and snapshot
        mutexes. */
    void copySpectra (const LoudnessParams& params, const LoudnessSpectrumStore& store, LoudnessSnapshots& snapshots,
                      int channelCount);

    /** The target row: per channel the contour's response (linear gains on the analyser's binCount
        bins, weight 1), which the target histogram draws and the target range measures; a channel
        whose response does not have binCount values shows nothing. Takes a requested target
        snapshot. Caller holds the snapshot mutex. */
    void copyTargetResponses (const LoudnessContourResponse& response, int binCount, LoudnessSnapshots& snapshots,
                              int channelCount);

    /** Copies given directly (tests, offline use): per type and channel the accumulated spectrum and
        its weight. */
    void setSpectrum (int type, int channel, const float* values, int binCount, float weight,
                      const float* peaks = nullptr);

    using Sink = std::function<void (const Batch&)>;

    /** The pass: ranges, axes, panels, histograms and transfer strip; batches go to sink in
        drawing order. snapshots may be null (no stored snapshots drawn). */
    void run (const LoudnessParams& params, const Frame& frame, const LoudnessSnapshots* snapshots, const Sink& sink);

    // Results of the last run.
    LoudnessDisplayRanges ranges;
    std::vector<LoudnessAxisRecord> axisRecords;
    std::array<juce::Rectangle<float>, 4> panelRects; // logical
    std::vector<juce::String> hoverTexts;
    std::optional<LoudnessHistogramView::Highlight> hoverHighlight;
    int histogramCount = 0;

    /** The levels of the last histogram drawn of a type in the last run (empty when none). */
    const std::vector<float>& getLevels (int type) const;

private:
    struct Record
    {
        std::vector<float> levels, buckets;
        int type = 4;
    };

    struct Copy
    {
        std::vector<std::vector<float>> running, peaks;
        std::vector<float> weights;
        int binCount = 0;
    };

    Record& nextRecord();
    void renderPanel (const LoudnessParams& params, const Frame& frame, const LoudnessSnapshots* snapshots,
                      const Sink& sink, int panel, int mode, juce::Rectangle<float> render, juce::Rectangle<float> outer);
    void renderHistogram (const LoudnessParams& params, const Frame& frame, const LoudnessSnapshots* snapshots,
                          const Sink& sink, int type, juce::Rectangle<float> render, juce::Rectangle<float> outer);
    void renderTransfer (const LoudnessParams& params, const Frame& frame, const Sink& sink,
                         juce::Rectangle<float> render);
    /** True on a hit, which also sets the highlight; the caller then adds its text. */
    bool testHover (const Frame& frame, juce::Rectangle<float> render, juce::Rectangle<float> bar, int kind);
    void addHoverText (const juce::String& text);

    std::array<Copy, 4> copies;
    std::vector<Record> records;
    std::array<std::vector<float>, 4> lastLevels;
    std::vector<LoudnessHistogramView::ChannelSpectrum> channelScratch;
    juce::Rectangle<float> renderRect; // render pixels, bottom-left origin
    int panelType = 1;                 // the panel being drawn
};
