#include "LoudnessRasterPass/LoudnessRasterPass.h"

#include "LoudnessContourResponse/LoudnessContourResponse.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessSnapshots/LoudnessSnapshots.h"
#include "LoudnessSpectrumStore/LoudnessSpectrumStore.h"

#include <cmath>

namespace
{
constexpr const char* typeNames[] { "source", "", "target", "output" };

int effectiveMode (int mode, int autoMode) noexcept
{
    return mode == 1 ? autoMode : mode;
}

struct ChannelRange
{
    int first = 0, end = 0;
};

ChannelRange getChannelRange (const LoudnessParams& params, int channelCount)
{
    if (channelCount <= 0)
        return {};

    if (params.getInt (PluginParamInt::channelMode) == 1)
    {
        const int s = juce::jlimit (0, channelCount - 1, params.getInt (PluginParamInt::channelIndex));
        return { s, s + 1 };
    }

    return { 0, channelCount };
}

// Reads the pass's copies of the running spectra for the display ranges.
struct CopiedData : LoudnessDisplayRanges::DataSource
{
    const std::vector<std::vector<float>>* running[4] {};
    const std::vector<float>* weights[4] {};
    int binCounts[4] {};

    void measure (int channel, int set, float& lo, float& hi) const override
    {
        const auto* r = running[set];
        if (r == nullptr || channel >= (int) r->size())
            return;

        const auto& values = (*r)[(size_t) channel];
        const int n = std::min ((int) values.size(), binCounts[set]);
        // The target row carries the contour's response in linear gains, the others spectra.
        LoudnessDisplayRanges::measureValues (values.data(), n, (*weights[set])[(size_t) channel], set == 2, lo, hi);
    }
};
} // namespace

void LoudnessRasterPass::copySpectra (const LoudnessParams& params, const LoudnessSpectrumStore& store,
                                      LoudnessSnapshots& snapshots, int channelCount)
{
    const int n = store.getBinCount();
    const bool peaksShown = params.getBool (PluginParamBool::showSpectrumPeak);

    for (const int type : { 0, 3 })
    {
        auto& copy = copies[(size_t) type];
        copy.binCount = n;
        copy.running.resize ((size_t) std::max (channelCount, 0));
        copy.peaks.resize ((size_t) std::max (channelCount, 0));
        copy.weights.resize ((size_t) std::max (channelCount, 0));

        for (int ch = 0; ch < channelCount; ++ch)
        {
            auto& running = copy.running[(size_t) ch];
            const float* sum = n > 0 ? store.getSum (ch, type) : nullptr;

            if (sum != nullptr)
                running.assign (sum, sum + n);
            else
                running.clear();

            copy.weights[(size_t) ch] = std::max (store.getCount (ch, type), 1.0f);

            auto& peaks = copy.peaks[(size_t) ch];
            const float* peak = (peaksShown && n > 0) ? store.getPeak (ch, type) : nullptr;
            if (peak != nullptr)
                peaks.assign (peak, peak + n);
            else
                peaks.clear();

            // A requested snapshot is taken from this copy as an owned copy: the snapshots never
            // point into this pass's memory, which goes when the visualisation goes.
            if (sum != nullptr && snapshots.isCaptureRequested (type, ch))
                snapshots.store (type, ch, n, running.data(), true, copy.weights[(size_t) ch]);
        }
    }
}

void LoudnessRasterPass::copyTargetResponses (const LoudnessContourResponse& response, int binCount,
                                              LoudnessSnapshots& snapshots, int channelCount)
{
    auto& copy = copies[2];
    const auto channels = (size_t) std::max (channelCount, 0);
    copy.binCount = 0;
    copy.running.resize (channels);
    copy.peaks.resize (channels);
    copy.weights.assign (channels, 1.0f);

    for (int ch = 0; ch < channelCount; ++ch)
    {
        auto& running = copy.running[(size_t) ch];
        const auto& gains = response.getResponse (ch);
        if (binCount > 0 && (int) gains.size() == binCount)
        {
            running.assign (gains.begin(), gains.end());
            copy.binCount = binCount;
        }
        else
        {
            running.clear();
        }
        copy.peaks[(size_t) ch].clear();

        if (! running.empty() && snapshots.isCaptureRequested (2, ch))
            snapshots.store (2, ch, binCount, running.data(), true, 1.0f);
    }
}

void LoudnessRasterPass::setSpectrum (int type, int channel, const float* values, int binCount, float weight,
                                      const float* peaks)
{
    auto& copy = copies[(size_t) juce::jlimit (0, 3, type)];
    const auto c = (size_t) std::max (channel, 0);

    if (copy.running.size() <= c)
    {
        copy.running.resize (c + 1);
        copy.peaks.resize (c + 1);
        copy.weights.resize (c + 1, 1.0f);
    }

    copy.binCount = binCount;
    copy.running[c].assign (values, values + binCount);
    copy.peaks[c] = peaks != nullptr ? std::vector<float> (peaks, peaks + binCount) : std::vector<float>();
    copy.weights[c] = std::max (weight, 1.0f);
}

const std::vector<float>& LoudnessRasterPass::getLevels (int type) const
{
    return lastLevels[(size_t) juce::jlimit (0, 3, type)];
}

LoudnessRasterPass::Record& LoudnessRasterPass::nextRecord()
{
    if ((int) records.size() <= histogramCount)
        records.emplace_back();

    return records[(size_t) histogramCount++];
}

bool LoudnessRasterPass::testHover (const Frame& frame, juce::Rectangle<float> render, juce::Rectangle<float> bar,
                                    int kind)
{
    if (frame.captureMode || frame.dragInProgress)
        return false;

    const LoudnessHistogramView::HoverGeometry geometry { frame.mouse, frame.componentSize, frame.renderSize, render };
    const auto hit = LoudnessHistogramView::hitTest (geometry, bar, kind, {});
    if (! hit)
        return false;

    hoverHighlight = hit;
    return true;
}

void LoudnessRasterPass::addHoverText (const juce::String& text)
{
    if (text.isNotEmpty() && std::find (hoverTexts.begin(), hoverTexts.end(), text) == hoverTexts.end())
        hoverTexts.push_back (text);
}

void LoudnessRasterPass::run (const LoudnessParams& params, const Frame& frame, const LoudnessSnapshots* snapshots,
                              const Sink& sink)
{
    hoverTexts.clear();
    hoverHighlight.reset();
    histogramCount = 0;
    panelRects = {};
    for (auto& levels : lastLevels)
        levels.clear();

    // Display ranges, with the previous frame's axes for the hysteresis step.
    CopiedData data;
    for (int t = 0; t < 4; ++t)
    {
        data.running[t] = &copies[(size_t) t].running;
        data.weights[t] = &copies[(size_t) t].weights;
        data.binCounts[t] = copies[(size_t) t].binCount;
    }
    const int labels = LoudnessAxisScale::countLevelLabels (axisRecords, frame.bottomLabelSize, frame.lineHeight);
    ranges.update (params, data, frame.channelCount, frame.nowMs, frame.dragInProgress, labels);

    // The visualisation area in render pixels, bottom-left origin.
    const LoudnessPanelLayout::Sizes sizes { frame.componentSize, frame.renderSize };
    if (sizes.component.x <= 0 || sizes.component.y <= 0)
        return;

    const float sx = (float) sizes.render.x / (float) sizes.component.x;
    const float sy = (float) sizes.render.y / (float) sizes.component.y;
    const auto& v = frame.vizRect;
    renderRect = { v.getX() * sx, (float) sizes.render.y - v.getY() * sy - v.getHeight() * sy, v.getWidth() * sx,
                   v.getHeight() * sy };

    axisRecords.clear();
    auto full = renderRect;
    LoudnessPanelLayout::reservePanelAxes (params, full, 1, sizes, frame.metrics, axisRecords);

    // Panels: the transfer strip at the right, the rest in equal slices.
    const int s = effectiveMode (params.getInt (PluginParamInt::layoutSourceMode), 0);
    const int t = effectiveMode (params.getInt (PluginParamInt::layoutTargetMode), 2);
    const int o = effectiveMode (params.getInt (PluginParamInt::layoutOutputMode), 3);
    const int visible = (s != 0) + (t != 0) + (o != 0);

    juce::Rectangle<float> strip, area;
    if (LoudnessPanelLayout::splitTransferStrip (params, full, strip, area))
        renderTransfer (params, frame, sink, strip);

    const std::array<std::pair<int, int>, 3> panels { { { 0, s }, { 2, t }, { 3, o } } };
    int k = 0;

    for (const auto& [type, mode] : panels)
    {
        if (mode < 2 || mode > 4)
            continue;

        auto panel = LoudnessPanelLayout::getPanelSlice (area, k++, visible);
        LoudnessPanelLayout::reservePanelAxes (params, panel, type, sizes, frame.metrics, axisRecords);
        panelRects[(size_t) type] = LoudnessPanelLayout::toLogicalRect (panel, sizes, true);

        const auto outer = visible > 1 ? juce::Rectangle<float> (area.getX(), panel.getY(), area.getWidth(), panel.getHeight())
                                       : panel;
        panelType = type;
        renderPanel (params, frame, snapshots, sink, type, mode, panel, outer);
    }
}

void LoudnessRasterPass::renderPanel (const LoudnessParams& params, const Frame& frame,
                                      const LoudnessSnapshots* snapshots, const Sink& sink, int panel, int mode,
                                      juce::Rectangle<float> render, juce::Rectangle<float> outer)
{
    if (params.getInt (PluginParamInt::rasterType) != 1 || frame.channelCount < 1)
        return;

    // Types drawn per panel and mode, later ones on top.
    static constexpr int order[4][3][2] {
        { { 0, -1 }, { 2, 0 }, { 3, 0 } }, // source panel: modes 2, 3, 4
        {},
        { { 2, -1 }, { 0, 2 }, { 3, 2 } }, // target panel
        { { 3, -1 }, { 0, 3 }, { 2, 3 } }, // output panel
    };

    const bool contour = params.getBool (PluginParamBool::showContour);
    if (contour && ((panel == 0 && mode != 3) || (panel == 3 && mode != 4)))
        renderHistogram (params, frame, snapshots, sink, 2, render, outer);

    for (const int type : order[panel][mode - 2])
        if (type >= 0)
            renderHistogram (params, frame, snapshots, sink, type, render, outer);
}

void LoudnessRasterPass::renderHistogram (const LoudnessParams& params, const Frame& frame,
                                          const LoudnessSnapshots* snapshots, const Sink& sink, int type,
                                          juce::Rectangle<float> render, juce::Rectangle<float> outer)
{
    const bool vertical = params.getInt (PluginParamInt::rasterOrientation) == 0;
    const float extent = vertical ? render.getWidth() : render.getHeight();
    // Never more buckets than a sample-buffer row holds: more would spill into the next row.
    const int bucketCount = LoudnessHistogramView::getBucketCount (extent, params.getFloat (PluginParamFloat::bucketSize),
                                                                   frame.canvasWidth);
    const float pitch = extent / (float) bucketCount;
    const auto colour = frame.colours[(size_t) juce::jlimit (0, 3, type)];
    const auto range = getSpectrumFrequencyRange ((float) frame.sampleRate);
    const int scale = params.getInt (PluginParamInt::fftScaleTypeV2);
    const auto channels = getChannelRange (params, frame.channelCount);
    const auto& display = ranges.displayRanges[(size_t) (params.getBool (PluginParamBool::rangePerPanel) ? panelType : 1)];
    const auto levelScale = LoudnessHistogramView::getLevelScale (display.min, display.max,
                                                                  vertical ? render.getHeight() : render.getWidth());

    auto& record = nextRecord();
    record.type = type;
    record.levels.resize ((size_t) bucketCount);
    record.buckets.resize ((size_t) (4 * bucketCount));

    const auto pass = [&] (int binCount, bool peaks, juce::Colour c, bool noFill, bool hover) {
        if (binCount < 1)
            return;

        LoudnessHistogramView::computeLevels (record.levels.data(), bucketCount, range, scale, (float) frame.sampleRate, binCount,
                                              channelScratch.data(), (int) channelScratch.size(), peaks);
        LoudnessHistogramView::computeRecords (record.levels.data(), bucketCount, levelScale, LoudnessHistogramView::nearEdge,
                                               record.buckets.data());

        if (hover && ! params.getBool (PluginParamBool::milkMode))
            for (int i = 0; i < bucketCount; ++i)
            {
                const float length = LoudnessHistogramView::getBarLength (record.levels.data(), i, levelScale);
                const auto bar = LoudnessHistogramView::getBarRect (render, i, pitch, length, vertical,
                                                                    LoudnessHistogramView::nearEdge);
                if ((vertical ? bar.getHeight() : bar.getWidth()) < 1.0f)
                    continue;

                if (! testHover (frame, render, bar, vertical ? 3 : 2))
                    continue;

                auto text = LoudnessHistogramView::formatHoverText (typeNames[type], range, scale, i, bucketCount,
                                                                    record.levels[(size_t) i]);
                const int channelMode = params.getInt (PluginParamInt::channelMode);
                const int channel = channelMode == 1 ? params.getInt (PluginParamInt::channelIndex) : channels.first;
                if (channelMode != 0 && channel >= 0 && channel < frame.channelNames.size()
                    && frame.channelNames[channel].isNotEmpty())
                    text = frame.channelNames[channel] + " " + text;
                addHoverText (text);
            }

        Batch batch;
        batch.overscan = batch.inner = render;
        batch.outer = outer;
        batch.colour = c;
        batch.bucketCount = bucketCount;
        batch.records = record.buckets.data();
        batch.rotated = ! vertical;
        batch.noFill = noFill;
        batch.type = type;
        sink (batch);
    };

    // The stored snapshot beneath, when the panel's snapshot is on and shown (source, target and
    // output have a switch each, in that order).
    const int slot = type == 0 ? 0 : type == 2 ? 1
                                               : 2;
    const auto snapshotSwitch = [&params, slot] (PluginParamBool first) {
        return params.getBool (static_cast<int> (first) + slot);
    };
    if (snapshots != nullptr && type != 1 && snapshotSwitch (PluginParamBool::snapshotEnableSrc)
        && snapshotSwitch (PluginParamBool::snapshotShowSrc))
    {
        const auto& stored = snapshots->getData (type).stored;
        channelScratch.clear();
        for (int ch = channels.first; ch < channels.end && ch < (int) stored.spectra.size(); ++ch)
            channelScratch.push_back ({ stored.spectra[(size_t) ch], stored.spectra[(size_t) ch] != nullptr ? stored.binCount : 0,
                                        ch < (int) stored.counts.size() ? stored.counts[(size_t) ch] : 0.0f });

        const bool fill = snapshotSwitch (PluginParamBool::snapshotFillSrc);
        pass (stored.binCount,
              false,
              colour.withMultipliedSaturation (0.8f).withMultipliedBrightness (1.3f).withAlpha (fill ? 0.65f : 0.8f),
              ! fill,
              false);
    }

    // The running spectrum.
    const auto& copy = copies[(size_t) juce::jlimit (0, 3, type)];
    channelScratch.clear();
    for (int ch = channels.first; ch < channels.end && ch < (int) copy.running.size(); ++ch)
    {
        const auto& v = copy.running[(size_t) ch];
        channelScratch.push_back ({ v.empty() ? nullptr : v.data(), (int) v.size(), copy.weights[(size_t) ch] });
    }
    pass (copy.binCount, false, colour, false, true);
    if (copy.binCount >= 1)
        lastLevels[(size_t) juce::jlimit (0, 3, type)] = record.levels;

    // The peak-hold outline.
    if (type != 2 && params.getBool (PluginParamBool::showSpectrumPeak))
    {
        channelScratch.clear();
        for (int ch = channels.first; ch < channels.end && ch < (int) copy.peaks.size(); ++ch)
        {
            const auto& v = copy.peaks[(size_t) ch];
            channelScratch.push_back ({ v.empty() ? nullptr : v.data(), (int) v.size(), 1.0f });
        }
        pass (copy.binCount, true,
              colour.withMultipliedSaturation (0.65f).withMultipliedBrightness (1.2f).withAlpha (0.95f), true, false);
    }
}

void LoudnessRasterPass::renderTransfer (const LoudnessParams& params, const Frame& frame, const Sink& sink,
                                         juce::Rectangle<float> render)
{
    const auto& global = ranges.displayRanges[1];
    const int bucketCount = LoudnessHistogramView::getBucketCount (render.getWidth(), params.getFloat (PluginParamFloat::bucketSize),
                                                                   frame.canvasWidth);
    const float pitch = render.getWidth() / (float) bucketCount;

    auto& record = nextRecord();
    record.type = 4;
    record.buckets.resize ((size_t) (4 * bucketCount));
    LoudnessPanelLayout::computeTransferRecords (params, global.min, global.max, bucketCount, record.buckets.data());

    if (! params.getBool (PluginParamBool::milkMode))
    {
        const auto margin = LoudnessAxisScale::withMargin ({ global.min, global.max });
        const float span = margin.max - margin.min;
        const char* unit = LoudnessParams::getLoudnessTypeUnitsStr (
            params.resolveLoudnessType (params.getInt (PluginParamInt::loudnessTypeV2)));

        for (int i = 0; i < bucketCount; ++i)
        {
            const auto p = LoudnessPanelLayout::getTransferPoint (params, margin.min, span, i, bucketCount);
            if (! std::isfinite (p.out))
                continue;

            const float yn = record.buckets[(size_t) (4 * i + 1)];
            const float h = render.getHeight() * yn;
            const juce::Rectangle<float> column { render.getX() + (float) i * pitch, std::min (render.getY(), render.getY() + h),
                                                  std::max (pitch, 1.0f), std::max (std::abs (h), 1.0f) };
            if (testHover (frame, render, column, 3))
                addHoverText (LoudnessPanelLayout::formatTransferHover (p.in, p.out, unit));
        }
    }

    Batch batch;
    batch.overscan = { render.getX(), render.getY(), render.getWidth() + 1.5f * pitch, render.getHeight() };
    batch.inner = render;
    batch.colour = frame.colours[2];
    batch.bucketCount = bucketCount;
    batch.records = record.buckets.data();
    batch.rotated = params.getInt (PluginParamInt::rasterOrientation) == 1;
    batch.type = 4;
    sink (batch);
}
