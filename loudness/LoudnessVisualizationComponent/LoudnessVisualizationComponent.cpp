#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"

#include "PluginCaptureSnapshotFrameSource/PluginCaptureSnapshotFrameSource.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessLabelBox/LoudnessLabelBox.h"
#include "LoudnessOpenGLFrame/LoudnessOpenGLFrame.h"
#include "LoudnessRasterStatus/LoudnessRasterStatus.h"
#include "PluginFonts/PluginFonts.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginRunMode/PluginRunMode.h"
#include "PluginUiScale/PluginUiScale.h"

#include <cmath>
#include <limits>

namespace
{
// Stands for "no position": the mouse, the hover label and the highlight markers hold it while
// there is nothing to point at, and isFiniteValue rejects it.
constexpr float outside = std::numeric_limits<float>::infinity();

// Finite as the published position needs it: magnitude within the largest float.
bool isFiniteValue (float v) noexcept
{
    // NaN fails too, because a comparison with NaN is false, so this one test rejects both
    // infinities and NaN.
    return std::abs (v) <= std::numeric_limits<float>::max();
}

// The interface scale is asked for at each call, so a changed scale takes effect at the next
// measurement.
float labelFontSize()
{
    return LoudnessLabelBox::getLabelFontSize (PluginUiScale::getScale());
}
} // namespace

LoudnessVisualizationComponent::LoudnessVisualizationComponent (LoudnessOpenGLFrame& frameToUse,
                                                                LoudnessInterfaceManager& managerToUse)
    : LoudnessVisualizationComponent (&frameToUse, &managerToUse, nullptr)
{
}

// The editor also serves as the interface manager. A null editor passes on three null pointers,
// and the delegated constructor then sets up the overlay and stops there.
LoudnessVisualizationComponent::LoudnessVisualizationComponent (LoudnessAudioProcessorEditor* editorToUse)
    : LoudnessVisualizationComponent (editorToUse != nullptr ? &editorToUse->getFrame() : nullptr, editorToUse,
                                      editorToUse)
{
}

// Both public constructors end here. The steps run from passive to active: observer registration,
// meter, overlay and sizes first, then the renderer and the timer, which start the calls from
// outside.
LoudnessVisualizationComponent::LoudnessVisualizationComponent (LoudnessOpenGLFrame* frameToUse,
                                                                LoudnessInterfaceManager* managerToUse,
                                                                LoudnessAudioProcessorEditor* editorToUse)
    : LoudnessInterfaceObserver (componentName),
      labelFont (createRenderThreadHeadingFont (13.0f)), // made here, on the message thread; point height 11
      frame (frameToUse),
      manager (managerToUse),
      owningEditor (editorToUse),
      mouseX (outside),
      mouseY (outside)
{
    clearHoverLabel();
    setName (componentName);
    setComponentID (componentName);
    // The OpenGL frame draws beneath the component tree and this component
    // paints nothing over it, so it cannot promise to cover its bounds: the
    // holders' fills and software snapshots show through it.
    setOpaque (false);

    // Without a frame (no editor) there is nothing to draw into and nothing to drive.
    if (frame == nullptr || manager == nullptr)
    {
        setupThresholdOverlay();
        return;
    }

    manager->addObserver (*this);
    peakMeter = std::make_unique<PeakGRMeter> (*manager);
    addChildComponent (*peakMeter);
    setupThresholdOverlay(); // over the meter
    // The page lays out around the axis strips before the first frame is drawn.
    measureAxisSizes();
    // From here on the render hooks can be called, so the peak meter that getDrawnArea tests and
    // the measured sizes must already be in place.
    frame->addRenderer (this);
    startTimerHz (timerHz);
}

LoudnessVisualizationComponent::~LoudnessVisualizationComponent()
{
    // The timer stops first so that no tick reaches the meter or the frame during teardown; the
    // renderer is taken off next, before the members its hooks use are destroyed.
    stopTimer();

    // Mirrors the constructor's early return: a component that lacked a frame or a manager never
    // registered and has nothing to take back.
    if (frame != nullptr && manager != nullptr)
    {
        frame->removeRenderer (this);
        manager->removeObserver (*this);
    }
}

void LoudnessVisualizationComponent::setupThresholdOverlay()
{
    thresholdOverlay.setInterceptsMouseClicks (true, true);
    thresholdOverlay.setTarget (this);
    thresholdOverlay.setComponentID (thresholdOverlayId);

    // No threshold is drawn as a handle in this product, so no point is ever a grab: the events
    // the overlay would forward reach this component directly and run the same handlers.
    thresholdOverlay.hitTestCallback = [] (juce::Point<float>) { return false; };
    // The event's coordinates belong to the overlay; storeMouse converts them to this component's,
    // so the forwarded events can share one path with the direct ones.
    thresholdOverlay.onMouseDown = [this] (const juce::MouseEvent& e) { storeMouse (e); };
    thresholdOverlay.onMouseDoubleClick = [this] (const juce::MouseEvent& e) { storeMouse (e); };
    thresholdOverlay.onMouseMove = [this] (const juce::MouseEvent& e) {
        mouseMove (e);
        // JUCE shows the cursor of the component under the mouse, so the cursor mouseMove has just
        // chosen for this component is copied to the overlay.
        thresholdOverlay.setMouseCursor (getMouseCursor());
    };
    thresholdOverlay.onMouseExit = [this] (const juce::MouseEvent& e) {
        mouseExit (e);
        thresholdOverlay.setMouseCursor (juce::MouseCursor::NormalCursor);
    };
    thresholdOverlay.onMouseUp = [this] (const juce::MouseEvent& e) { mouseUp (e); };
    thresholdOverlay.onMouseDrag = [this] (const juce::MouseEvent& e) { mouseDrag (e); };

    // Added at the end of the child list and then raised, so it lies over the peak meter, which
    // the constructor adds earlier.
    addAndMakeVisible (thresholdOverlay, -1);
    thresholdOverlay.toFront (false);
}

//==============================================================================
void LoudnessVisualizationComponent::interfacesAboutToChange()
{
    // Must run while the pointer still names the old engine, so that the listener comes off the
    // engine it was added to; interfacesChanged then adds it to the new one. Without this step the
    // old engine would keep a pointer to this component.
    if (engine != nullptr)
        engine->removeLoudnessListener (this);
}

void LoudnessVisualizationComponent::interfacesChanged()
{
    if (engine != nullptr)
        engine->addLoudnessListener (this);
}

void LoudnessVisualizationComponent::managerDetached (LoudnessInterfaceManager&)
{
    // A detaching manager is handled as an engine change without a successor: the listener comes
    // off, and it is not added again until interfacesChanged runs.
    interfacesAboutToChange();
}

// The engine seen as its parameter set, null while there is no engine. The layout getters further
// down test for null before they dereference it and otherwise give a neutral answer, such as an
// empty range, zero panels or the index -1.
const LoudnessParams* LoudnessVisualizationComponent::params() const noexcept
{
    return engine;
}

//==============================================================================
void LoudnessVisualizationComponent::resized()
{
    setSize (getWidth(), getHeight());
    axisImageValid = false;
    thresholdOverlay.setBounds (getLocalBounds());

    // The render hooks take the size from this copy instead of asking the component, whose bounds
    // belong to the message thread.
    const std::lock_guard<std::mutex> lock (areaMutex);
    componentSize = { getWidth(), getHeight() };
}

void LoudnessVisualizationComponent::paint (juce::Graphics& g)
{
    if (PluginCaptureSnapshotFrameSource::isTakingStandInSnapshot())
    {
        paintSoftwareFrame (g);
        return;
    }

    if (! showsSupportProblem.load())
        return;

    auto* colours = lookAndFeelManager;
    g.fillAll (colours != nullptr ? colours->getHighlightColour() : juce::Colours::black);

    // The output colour turned towards red, as the visualisation's warnings are.
    const auto output = colours != nullptr ? colours->getColour (ThemeSlot::output) : juce::Colours::white;
    // Hue 0 is red. The lower limits keep the text readable with a pale or dark theme: an output
    // colour with saturation 0.2 and brightness 0.5 is raised to 0.6 and 0.8, while one with 0.9
    // and 1.0 keeps both.
    g.setColour (juce::Colour::fromHSV (0.0f, std::max (0.6f, output.getSaturation()), std::max (0.8f, output.getBrightness()), 1.0f));
    g.setFont (colours != nullptr ? colours->getHeadingFont (15.0f) : createHeadingFont (15.0f));

    const auto area = getLocalBounds().reduced (12);
    const auto problem = frame != nullptr ? frame->getSupportProblem() : juce::String();
    // The frame's own reason follows on a new line if there is one; the whole text is fitted into
    // at most four lines.
    g.drawFittedText (juce::String (LoudnessLabelBox::incompatibleOpenGLText) + (problem.isNotEmpty() ? "\n" + problem : juce::String()),
                      area, juce::Justification::centred, 4);
}

void LoudnessVisualizationComponent::storeMouse (const juce::MouseEvent& e)
{
    // The event may have been raised on the overlay, so its position is converted before it is
    // stored.
    const auto p = e.getEventRelativeTo (this).getPosition().toFloat();
    mouseX = p.x;
    mouseY = p.y;
}

void LoudnessVisualizationComponent::mouseDown (const juce::MouseEvent& e)
{
    storeMouse (e);
}

void LoudnessVisualizationComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    storeMouse (e);
}

void LoudnessVisualizationComponent::mouseDrag (const juce::MouseEvent& e)
{
    storeMouse (e);
}

void LoudnessVisualizationComponent::mouseUp (const juce::MouseEvent&)
{
    // Ends the state in which mouseMove and mouseExit hold back. The stored position stays where
    // the last event put it.
    dragInProgress = false;
}

void LoudnessVisualizationComponent::mouseMove (const juce::MouseEvent& e)
{
    storeMouse (e);

    // During a drag the label and the cursor belong to the drag and are kept; otherwise a plain
    // move removes a label left from before.
    if (! dragInProgress.load())
    {
        clearHoverLabel();
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
}

void LoudnessVisualizationComponent::mouseExit (const juce::MouseEvent&)
{
    // A drag may leave the component and go on, so its last position is kept. Without a drag,
    // infinity tells the next frame that there is no mouse. The label and the cursor are reset in
    // both cases.
    if (! dragInProgress.load())
    {
        mouseX = outside;
        mouseY = outside;
    }

    clearHoverLabel();
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

//==============================================================================
void LoudnessVisualizationComponent::timerCallback()
{
    tick();
}

// One display step on the message thread: the newest levels go into the meter, the meter is
// updated and placed, the support state is checked, and a new frame is requested. The levels are
// set before update so that the meter works with them in this same step.
void LoudnessVisualizationComponent::tick()
{
    if (frame == nullptr)
        return;

    updatePeakMeter();
    if (peakMeter != nullptr)
    {
        peakMeter->update();
        layoutPeakMeter();
    }

    // A context that cannot run the visualisation is known only after the
    // render thread tested it: show the reason once it is.
    const bool problem = frame->hasCheckedSupport() && ! frame->isOpenGLSupported();
    // exchange stores the new state and returns the old one in a single step, so a repaint is
    // requested when the state changes and not at every tick. paint reads the same flag.
    if (showsSupportProblem.exchange (problem) != problem)
        repaint();

    // The request returns at once and the context draws later, so frameRequests counts requests,
    // not finished frames.
    frame->getContext().triggerRepaint();
    frameRequests.fetch_add (1, std::memory_order_relaxed);
}

// Called by the timer tick and by drawRasterFX, so the values can arrive from either thread. The
// levels are loaded one by one with relaxed order and may therefore stem from slightly different
// moments. Without an engine the last values stay as they are.
void LoudnessVisualizationComponent::updatePeakMeter()
{
    if (engine == nullptr)
        return;

    DisplayValues values;
    values.peak = engine->latestPeakDb.load (std::memory_order_relaxed);
    values.heldPeak = engine->peakHoldDb.load (std::memory_order_relaxed);
    values.gainChange = engine->contourGainDb.load (std::memory_order_relaxed);
    // This product has no limiter: the ceiling stays at -inf.

    if (peakMeter != nullptr)
        peakMeter->setValues (values.peak, values.heldPeak, values.ceiling, values.gainChange, 0.0f);

    // The lock covers the copy alone; getDisplayValues returns a copy as well, so a reader gets
    // peak, held peak and gain change from one update.
    const std::lock_guard<std::mutex> lock (displayMutex);
    displayValues = values;
}

LoudnessVisualizationComponent::DisplayValues LoudnessVisualizationComponent::getDisplayValues() const
{
    const std::lock_guard<std::mutex> lock (displayMutex);
    return displayValues;
}

//==============================================================================
// Renderer hooks.

void LoudnessVisualizationComponent::drawRasterFX (int meterTexture, int sampleTexture)
{
    (void) meterTexture;

    // The frame's texts and hover state start empty.
    for (auto& list : labelLists)
        list.clear();

    hoverLines.clear();
    preRenderSteps.clear();
    graphicsSteps.clear();
    hoverHighlight.rectangle = {};
    // Infinity means no hover, and the markers keep it unless the raster pass reports a highlight
    // further down.
    hoverHighlight.markerX = hoverHighlight.markerY = outside;
    thresholdHoverRect = {};
    rasterTexture = (unsigned int) sampleTexture;

    // The caption is held as UTF-8 bytes and decoded explicitly. It enters list 2 first and so
    // precedes the context and buffering lines added below.
    if (! captureCaption.empty())
        labelLists[2].push_back (juce::String::fromUTF8 (captureCaption.c_str()));

    // Geometry: the area in render pixels, bottom-left origin; the shaders frame
    // the same area (top-left origin) as their HUD.
    if (lookAndFeelManager != nullptr)
        textColour = lookAndFeelManager->getColour (ThemeSlot::output).getARGB();

    const auto canvas = frame->getCanvasSize();
    canvasRect = { 0.0f, 0.0f, (float) canvas.x, (float) canvas.y };

    juce::Rectangle<float> area;
    juce::Point<int> size;
    {
        // setVizRect writes area and size under one lock, and they are read here under one lock,
        // so a layout change in between cannot mix an old area with a new size.
        const std::lock_guard<std::mutex> lock (areaMutex);
        area = vizRect;
        size = componentSize;
    }

    const auto placed = LoudnessVisualizationLayout::place (area, canvas, size);
    const auto& r = placed.renderRect;
    // Turns the top-left rectangle into a bottom-left one. In a canvas 600 pixels high, a
    // rectangle with top 50 and height 400 has its bottom edge at 450 and so starts at y = 600 -
    // 450 = 150. setHud below gets it unturned.
    renderRect = { r.getX(), (float) canvas.y - r.getBottom(), r.getWidth(), r.getHeight() };
    frame->setHud (r.getX(), r.getY(), r.getWidth(), r.getHeight());
    // Emptied before the early return below, so a frame that cannot run the raster pass leaves no
    // rectangles of an earlier one behind.
    panelRects = {};

    updatePeakMeter();

    // The rest needs an engine, colours and a component that has been laid out. Returning here
    // leaves a cleared frame with at most the caption.
    if (engine == nullptr || lookAndFeelManager == nullptr || size.x <= 0 || size.y <= 0)
        return;

    // Must come before the raster frame is filled in: levelAxisWidth, frequencyAxisHeight,
    // labelFont and labelLineHeight are read from what this call stores.
    measureAxisMetrics();

    // Status lines: the output mode, the parameter being changed, the latency filling up.
    LoudnessRasterStatus::appendModeLines (*engine, 0.0f, labelLists[1]);
    const auto context = LoudnessRasterStatus::getParameterContextLine (*engine, engine->getHighlightedId (1));
    if (context.isNotEmpty())
        labelLists[2].push_back (context);

    // The input FIFO's fill is published for the display; the latency fills up after a prepare.
    if (! PluginRunMode::isCaptureMode())
    {
        const auto buffering = LoudnessRasterStatus::getBufferingLine (
            engine->getLatencySamples(), engine->getBus().inputFill.load (std::memory_order_relaxed),
            engine->getBlocksize(), engine->getSampleRate(), processor != nullptr && processor->isNonRealtime());
        if (buffering.isNotEmpty())
            labelLists[2].push_back (buffering);
    }

    int channels = 0;

    LoudnessRasterPass::Frame f;
    f.componentSize = size;
    f.renderSize = canvas;
    f.canvasWidth = canvas.x;
    // The area without the peak meter's strip, so that no panel is drawn beneath the meter.
    f.vizRect = getDrawnArea (area);
    f.mouse = getMousePosition();
    f.captureMode = PluginRunMode::isCaptureMode();
    f.dragInProgress = isDragInProgress();
    f.nowMs = (float) engine->getElapsedMs();
    f.sampleRate = engine->getSampleRate();
    f.metrics = { levelAxisWidth, frequencyAxisHeight };
    for (int role = 0; role < 4; ++role)
        f.colours[(size_t) role] = lookAndFeelManager->getColour (role);
    // The width of a long label plus 6, and half as much again as spacing. A measured width of 40
    // gives (40 + 6) * 1.5 = 69.
    f.bottomLabelSize = (LoudnessLabelBox::measureWidth (labelFont, " -140.00 ") + 6.0f) * 1.5f;
    f.lineHeight = labelLineHeight;

    // The raster pass knows nothing of OpenGL: it hands its batches to a sink, and this one
    // repacks them for the frame. paintSoftwareFrame passes a different sink to the same kind of
    // pass.
    const auto sink = [this] (const LoudnessRasterPass::Batch& b) {
        LoudnessOpenGLFrame::RasterBatch batch;
        batch.overscan = b.overscan;
        batch.inner = b.inner;
        batch.outer = b.outer;
        batch.colour = b.colour.getARGB();
        batch.bucketCount = (float) b.bucketCount;
        batch.texels = b.records;
        batch.rotated = b.rotated;
        batch.flipped = b.flipped;
        batch.noFill = b.noFill;
        frame->drawRasterBatch (batch);
    };

    {
        // History then snapshot; the history mutex goes as soon as the spectra are copied.
        std::unique_lock<std::mutex> history (engine->historyMutex);
        // The snapshot lock is taken while the history lock is held. paintSoftwareFrame, which
        // runs on the message thread, uses the same order; reversing it in one of the two places
        // could leave the threads waiting for each other.
        const LoudnessSnapshots::ScopedAccess snapshots (engine->snapshotMutex, engine->getSnapshots());
        // The history's own channel count, which holds while its mutex is held.
        channels = engine->getHistoryChannels();
        f.channelCount = channels;
        // Due spectra are calculated before the copy, so that copySpectra already finds them in
        // the store. Both steps need the history lock.
        engine->getHistory().runDueSpectrumJobs (engine->getElapsedSamples());
        rasterPass.copySpectra (*engine, engine->getHistory().spectrumStore, engine->getSnapshots(), channels);
        // Read while the store is still locked. A real transform of length N has N / 2 + 1 bins,
        // so the length passed on below is 2 * (bins - 1): 1025 bins give 2048. With no bin or a
        // single one the length is 0.
        const int bins = engine->getHistory().spectrumStore.getBinCount();
        // From here the pass works on its copies, so writers of the history need not wait for the
        // drawing. The snapshot lock stays until the block ends, because the steps below still use
        // the snapshots.
        history.unlock();
        // The contour the engine applies, transformed here, never on the audio thread.
        contourResponse.update (engine->contourPublished, bins > 1 ? 2 * (bins - 1) : 0);
        // Uses the response brought up to date by the statement before it, and run in turn draws
        // from the copies made here, so the three calls must keep their order.
        rasterPass.copyTargetResponses (contourResponse, bins, engine->getSnapshots(), channels);
        rasterPass.run (*engine, f, &engine->getSnapshots(), sink);
    }

    // What the rest of the frame and the mouse handling read.
    for (size_t i = 0; i < 4; ++i)
    {
        // The pass's results are copied into members, which paintOverlay and the layout getters
        // read after this hook has returned.
        displayRanges[i] = { rasterPass.ranges.displayRanges[i].min, rasterPass.ranges.displayRanges[i].max };
        panelRects[i] = rasterPass.panelRects[i];
    }
    if (rasterPass.hoverHighlight.has_value())
    {
        hoverHighlight.rectangle = rasterPass.hoverHighlight->rectangle;
        hoverHighlight.markerX = rasterPass.hoverHighlight->markerX;
        hoverHighlight.markerY = rasterPass.hoverHighlight->markerY;
        hoverHighlight.colour = lookAndFeelManager->getColour (ThemeSlot::output).getARGB();
    }
    // addHoverLine drops empty and repeated texts, so two panels reporting the same text give one
    // line.
    for (const auto& text : rasterPass.hoverTexts)
        addHoverLine (text);
}

// Stores the two strip sizes the layout reads and leaves the font and line height to the caller.
// That split lets the message thread refresh the sizes without replacing the font the render
// thread draws with.
LoudnessLabelBox::AxisMetrics LoudnessVisualizationComponent::measureAxes (const juce::Font& headingFont)
{
    const auto metrics = LoudnessLabelBox::measureAxisMetrics (headingFont);
    levelAxisWidth = metrics.levelAxisWidth;
    frequencyAxisHeight = metrics.frequencyAxisHeight;
    return metrics;
}

void LoudnessVisualizationComponent::measureAxisSizes()
{
    // Only the two sizes the layout reads: the font and line height belong to the render thread.
    if (lookAndFeelManager != nullptr)
        measureAxes (lookAndFeelManager->getHeadingFont (labelFontSize()));
}

// The render thread's counterpart of measureAxisSizes: it keeps the font and the line height as
// well. Without a look-and-feel manager it returns empty metrics and leaves the stored ones
// untouched.
LoudnessLabelBox::AxisMetrics LoudnessVisualizationComponent::measureAxisMetrics()
{
    if (lookAndFeelManager == nullptr)
        return {};

    // Not the manager's heading font, which the message thread draws with: see PluginFonts.
    const auto metrics = measureAxes (createRenderThreadHeadingFont (labelFontSize()));
    labelFont = metrics.font;
    labelLineHeight = metrics.lineHeight;
    levelLabelWidth = metrics.levelAxisWidth;
    return metrics;
}

// The part of the area left for the panels. The meter gets a strip if its parameter is on and the
// area is at least four strips wide, so it takes a quarter at most. With a strip of 50, an area
// 200 wide leaves 150, while one 199 wide comes back whole.
juce::Rectangle<float> LoudnessVisualizationComponent::getDrawnArea (juce::Rectangle<float> area) const
{
    if (peakMeter == nullptr || engine == nullptr || ! engine->getBool (PluginParamBool::showPeakMeter)
        || area.getWidth() < 4.0f * (float) peakMeterWidth)
        return area;

    return area.withTrimmedRight ((float) peakMeterWidth);
}

void LoudnessVisualizationComponent::layoutPeakMeter()
{
    const auto area = getVizRect();
    const auto drawn = getDrawnArea (area);
    // getDrawnArea returns the area unchanged when the meter gets no strip, so a difference is the
    // sign that it is shown. The strip then starts at the right edge of the drawn part. Both
    // callers have tested peakMeter for null.
    const bool shown = drawn != area;
    peakMeter->setVisible (shown);
    if (shown)
        peakMeter->setBounds (area.withLeft (drawn.getRight()).toNearestInt());
}

void LoudnessVisualizationComponent::prepareFrame()
{
    const auto canvas = frame->getCanvasSize();
    canvasRect = { 0.0f, 0.0f, (float) canvas.x, (float) canvas.y };

    // Not emptied here: running the steps again adds nothing new.
    for (const auto& step : preRenderSteps)
        step();

    // Comes after the steps, because a step may still add hover lines and publishLabels joins and
    // clears them.
    publishLabels();
}

// This hook adds nothing of its own; the axes and texts over the frame come from paintOverlay.
void LoudnessVisualizationComponent::drawOverlay()
{
}

// The ranges are a template parameter so that the component's displayRanges and the raster pass's
// own ranges both fit; four entries with min and max are needed. The strip sizes are taken from
// the members and not from metrics, so the caller must have measured the axes first.
template <typename Ranges>
void LoudnessVisualizationComponent::fillAxisInputs (LoudnessAxes::Inputs& axes, const std::vector<LoudnessAxisRecord>& records,
                                                     const Ranges& ranges, bool openGLSupported,
                                                     const PluginLookAndFeelManager& colours,
                                                     const LoudnessLabelBox::AxisMetrics& metrics) const
{
    axes.records = records;
    for (size_t i = 0; i < 4; ++i)
        axes.displayRanges[i] = { ranges[i].min, ranges[i].max };
    axes.rangePerPanel = engine->getBool (PluginParamBool::rangePerPanel);
    axes.frequencyScale = engine->getInt (PluginParamInt::fftScaleTypeV2);
    axes.frequencyRange = getFrequencyRange();
    axes.levelAxisShown = engine->getBool (PluginParamBool::showAxis);
    axes.levelLinesShown = engine->getBool (PluginParamBool::showAxisLines);
    axes.frequencyAxisShown = engine->getBool (PluginParamBool::showAltAxis);
    axes.frequencyLinesShown = engine->getBool (PluginParamBool::showAltAxisLines);
    axes.preferDark = engine->getBool (PluginParamBool::preferDark);
    axes.openGLSupported = openGLSupported;
    axes.font = metrics.font;
    axes.lineHeight = metrics.lineHeight;
    axes.levelAxisWidth = levelAxisWidth;
    axes.frequencyAxisHeight = frequencyAxisHeight;
    axes.normal = colours.getColour (ThemeSlot::normal);
    axes.target = colours.getColour (ThemeSlot::target);
    axes.output = colours.getColour (ThemeSlot::output);
    axes.highlight = colours.getHighlightColour();
}

// Sets the font and the colours that the OpenGL overlay and the software frame have in common; the
// texts and positions are filled in by the caller.
void LoudnessVisualizationComponent::fillTextStyle (LoudnessLabelBox::Overlay& texts, const PluginLookAndFeelManager& colours,
                                                    const juce::Font& font) const
{
    texts.font = font;
    texts.source = colours.getColour (ThemeSlot::source);
    texts.normal = colours.getColour (ThemeSlot::normal);
    texts.output = colours.getColour (ThemeSlot::output);
    texts.highlight = colours.getHighlightColour();
}

// Relies on the earlier hooks of the same frame: the axis records, display ranges and highlight
// come from drawRasterFX, the labels from prepareFrame. Run before them, it would draw the
// previous frame's texts over the new picture.
void LoudnessVisualizationComponent::paintOverlay (juce::Graphics& g)
{
    if (engine == nullptr || lookAndFeelManager == nullptr || frame == nullptr)
        return;

    const auto metrics = measureAxisMetrics();
    const auto area = getDrawnArea (getVizRect());
    const auto& colours = *lookAndFeelManager;
    const auto canvas = frame->getCanvasSize();

    LoudnessSoftwareOverlay::Inputs in;
    in.vizRect = area;
    {
        const std::lock_guard<std::mutex> lock (areaMutex);
        in.componentSize = componentSize;
    }
    in.renderSize = canvas;
    in.mouse = getMousePosition();
    in.captureMode = PluginRunMode::isCaptureMode();
    in.highlight.rectangle = hoverHighlight.rectangle;
    in.highlight.markerX = hoverHighlight.markerX;
    in.highlight.markerY = hoverHighlight.markerY;
    in.highlightColour = juce::Colour (hoverHighlight.colour);

    fillAxisInputs (in.axes, rasterPass.axisRecords, displayRanges, frame->isOpenGLSupported(), colours, metrics);

    auto& texts = in.texts;
    texts.area = area;
    const auto axisSizes = getAxisSizes();
    texts.axisSizes = { axisSizes.rightWidth, axisSizes.bottomHeight };
    texts.openGLSupported = frame->isOpenGLSupported();
    texts.calibrationActive = engine->getBool (PluginParamBool::playCalibrationSignal);
    texts.audioDeviceMissing = PluginRunMode::isAudioDeviceMissing();
    if (texts.calibrationActive)
        texts.calibrationInstruction = LoudnessParams::getCalibrationInstructionStr (
            engine->getInt (PluginParamInt::calibrationSignalTypeV2));
    // One copy of everything taken under the lock, so the lists, the position and the rectangle
    // belong to the same publication.
    const auto published = getPublishedLabels();
    texts.lists = published.lists;
    texts.hoverPosition = published.position;
    texts.hoverRectangle = published.rectangle;
    texts.mouse = in.mouse;
    texts.captureMode = in.captureMode;
    fillTextStyle (texts, colours, metrics.font);

    // The axes are cached in a software image: an OpenGL image would need a second OpenGL
    // graphics context inside this one, and the inner one's quad buffers, bound into the shared
    // vertex state and deleted when it ends, leave the outer one drawing from freed buffers.
    // The renderer uploads the cached image again only when it changed.
    softwareOverlay.paint (g, in, juce::SoftwareImageType());

    // These steps draw last and so lie over the axes and texts. drawRasterFX empties the list for
    // each frame, whereas the single graphicsStep is not reset there.
    for (const auto& step : graphicsSteps)
        step (g);

    if (graphicsStep != nullptr)
        graphicsStep (g);
}

void LoudnessVisualizationComponent::contextClosing()
{
    // The cached axis images go together with the context they were uploaded to, so a later
    // context starts with an empty cache.
    softwareOverlay.release();
    axisImage.reset();
    axisImageKey = 0;
    axisImageValid = false;
}

void LoudnessVisualizationComponent::setCaption (const std::string& text)
{
    // Both drawing paths decode this as UTF-8 and skip it when empty, so an empty text removes the
    // caption from the next picture.
    captureCaption = text;
}

//==============================================================================
// Labels.

void LoudnessVisualizationComponent::addHoverLine (const juce::String& text)
{
    // The lines keep the order in which they arrive. Dropping repeats is what allows prepareFrame
    // to run the same steps again without doubling their text.
    if (text.isEmpty() || std::find (hoverLines.begin(), hoverLines.end(), text) != hoverLines.end())
        return;

    hoverLines.push_back (text);
}

// Chooses the frame's hover text and hands all lists over to the overlay. A text from
// setHoverLabel counts if its position is finite; otherwise the lines collected in this frame are
// joined into one entry. List 3 is rebuilt here and so holds one entry at most.
void LoudnessVisualizationComponent::publishLabels()
{
    labelLists[3].clear();

    juce::String text;
    juce::Point<float> position;
    juce::Rectangle<float> rectangle;
    {
        // The mutex is taken twice and briefly, once to copy the inputs and once to publish, so
        // setHoverLabel does not wait for the text work in between. A label set during that work
        // appears with the next publication.
        const std::lock_guard<std::mutex> lock (hoverMutex);
        text = hoverText;
        position = hoverPosition;
        rectangle = hoverRectangle;
    }

    const bool positioned = isFiniteValue (position.x) && isFiniteValue (position.y);

    if (text.isNotEmpty() && positioned)
    {
        // A label the mouse set (a threshold drag's preview) wins over the views' lines.
        labelLists[3].push_back (text);
        hoverLines.clear();
    }
    else if (! hoverLines.empty())
    {
        // An empty string marks the first line, which gets no line break before it. That works
        // because addHoverLine lets no empty line in.
        juce::String joined;
        for (const auto& line : hoverLines)
            joined += (joined.isEmpty() ? "" : "\n") + line;

        labelLists[3].push_back (joined);
        hoverLines.clear();
    }

    // Without a position there is no rectangle from the mouse either, so the one of the last
    // threshold callback is used. It is empty if no such callback ran in this frame.
    if (! positioned)
        rectangle = thresholdHoverRect;

    const std::lock_guard<std::mutex> lock (hoverMutex);
    for (size_t i = 0; i < labelLists.size(); ++i)
        published.lists[i] = labelLists[i];

    published.position = position;
    published.rectangle = rectangle;
}

// The three values change together under the lock, so publishLabels cannot pair a new text with an
// old position. The label becomes visible with the next publication.
void LoudnessVisualizationComponent::setHoverLabel (const juce::String& text, juce::Point<float> position,
                                                    juce::Rectangle<float> rectangle)
{
    const std::lock_guard<std::mutex> lock (hoverMutex);
    hoverText = text;
    hoverPosition = position;
    hoverRectangle = rectangle;
}

void LoudnessVisualizationComponent::clearHoverLabel()
{
    // The infinite position marks the label as absent, and publishLabels then falls back on the
    // collected hover lines.
    setHoverLabel ({}, { outside, outside }, {});
}

LoudnessVisualizationComponent::PublishedLabels LoudnessVisualizationComponent::getPublishedLabels() const
{
    const std::lock_guard<std::mutex> lock (hoverMutex);
    return published;
}

// Label, number and unit are joined without spaces, so label and unit must bring their own. Label
// "x: ", unit " dB", lower -24 and upper -18 give "x: -24.00 dB to -18.00 dB (range: 6.00 dB)",
// and with average a second line "target average: -21.00 dB". As a single upper value the first
// line is "x: -18.00 dB".
std::vector<juce::String> LoudnessVisualizationComponent::formatThresholdHoverLines (const juce::String& label,
                                                                                     const juce::String& unit,
                                                                                     bool singleValue, bool upperValue,
                                                                                     float lower, float upper, bool average)
{
    const auto number = [] (float v) { return juce::String (v, 2); };
    std::vector<juce::String> lines;

    if (singleValue)
        lines.push_back (label + number (upperValue ? upper : lower) + unit);
    else
        lines.push_back (label + number (lower) + unit + " to " + number (upper) + unit + " (range: "
                         + number (upper - lower) + unit + ")");

    if (average)
        lines.push_back ("target average: " + number ((lower + upper) * 0.5f) + unit);

    return lines;
}

// The callback holds a copy of the threshold, but its lower and upper are pointers read when the
// callback runs. It thus shows the values of that moment, and both the values and this component
// must outlive the callback.
std::function<void()> LoudnessVisualizationComponent::makeThresholdHoverCallback (const ThresholdHover& threshold)
{
    return [this, threshold] {
        thresholdHoverRect = threshold.rectangle;

        juce::String unit;
        // The threshold's own unit comes first, then that of the loudness type the engine
        // resolves; with neither, the numbers stand without a unit.
        if (threshold.unit != nullptr)
            unit = threshold.unit;
        else if (engine != nullptr)
            unit = LoudnessParams::getLoudnessTypeUnitsStr (engine->resolveLoudnessType (engine->getInt (PluginParamInt::loudnessTypeV2)));

        const float lower = threshold.lower != nullptr ? *threshold.lower : 0.0f;
        const float upper = threshold.upper != nullptr ? *threshold.upper : 0.0f;

        for (const auto& line : formatThresholdHoverLines (threshold.label, unit, threshold.singleValue,
                                                           threshold.upperValue, lower, upper, threshold.average))
            addHoverLine (line);
    };
}

//==============================================================================
// Area.

void LoudnessVisualizationComponent::setVizRect (juce::Rectangle<float> area)
{
    const juce::Point<int> size { getWidth(), getHeight() };
    {
        // The lock ends before the meter is laid out, because layoutPeakMeter takes areaMutex
        // again through getVizRect, and a std::mutex must not be locked twice by one thread.
        const std::lock_guard<std::mutex> lock (areaMutex);
        vizRect = area;
        componentSize = size;
    }

    axisImageValid = false;
    // The old panel rectangles do not fit the new area; they stay empty until a frame has run the
    // raster pass again.
    panelRects = {};

    if (peakMeter != nullptr)
        layoutPeakMeter();

    if (frame == nullptr)
        return;

    // The same placement that drawRasterFX works out, applied here so that the frame has the new
    // centre and rectangle before the next one is drawn.
    const auto placed = LoudnessVisualizationLayout::place (area, frame->getCanvasSize(), size);
    frame->setCenter (placed.centre.x, placed.centre.y);
    frame->setRenderRect (placed.renderRect);
}

void LoudnessVisualizationComponent::setVizRect()
{
    setVizRect (getLocalBounds().toFloat());
}

juce::Rectangle<float> LoudnessVisualizationComponent::getVizRect() const
{
    const std::lock_guard<std::mutex> lock (areaMutex);
    return vizRect;
}

LoudnessVisualizationComponent::AxisSizes LoudnessVisualizationComponent::getAxisSizes() const
{
    return params() != nullptr ? LoudnessVisualizationLayout::getAxisSizes (*params(), levelAxisWidth, frequencyAxisHeight)
                               : AxisSizes {};
}

LoudnessVisualizationComponent::Range LoudnessVisualizationComponent::getTargetRange() const
{
    return params() != nullptr ? LoudnessVisualizationLayout::getTargetRange (*params()) : Range {};
}

// Works from the ranges the last frame copied out of the raster pass, not from a fresh
// measurement.
LoudnessVisualizationComponent::Range LoudnessVisualizationComponent::getDisplayRange (int index, bool withMargin) const
{
    return params() != nullptr ? LoudnessVisualizationLayout::getDisplayRange (*params(), displayRanges, index, withMargin)
                               : Range {};
}

bool LoudnessVisualizationComponent::isTransferShown() const
{
    return params() != nullptr && LoudnessVisualizationLayout::isTransferShown (*params());
}

juce::Rectangle<float> LoudnessVisualizationComponent::getPanelSlice (juce::Rectangle<float> r, int i, int n) const
{
    // Without an engine there is no panel layout to ask, so the whole rectangle counts as the
    // slice.
    return params() != nullptr ? LoudnessVisualizationLayout::getPanelSlice (*params(), r, i, n) : r;
}

juce::Rectangle<float> LoudnessVisualizationComponent::getPanelSlice (int i, int n) const
{
    // renderRect is the area as the last frame placed it, so this slice is in render pixels with
    // the origin at the bottom left.
    return getPanelSlice (renderRect, i, n);
}

juce::Point<float> LoudnessVisualizationComponent::toRenderUnits (juce::Point<float> point) const
{
    juce::Point<int> size;
    {
        const std::lock_guard<std::mutex> lock (areaMutex);
        size = componentSize;
    }

    // Without a frame the component's size is passed as the canvas size too, so both sizes are
    // equal.
    return LoudnessVisualizationLayout::toRenderUnits (point, frame != nullptr ? frame->getCanvasSize() : size, size);
}

juce::Point<float> LoudnessVisualizationComponent::toRenderUnits() const
{
    return toRenderUnits (getMousePosition());
}

int LoudnessVisualizationComponent::getEffectiveLayoutMode (int panel) const
{
    return params() != nullptr ? LoudnessVisualizationLayout::getEffectiveLayoutMode (*params(), panel) : 0;
}

int LoudnessVisualizationComponent::getVisiblePanelCount (bool excludingSource) const
{
    return params() != nullptr ? LoudnessVisualizationLayout::getVisiblePanelCount (*params(), excludingSource) : 0;
}

int LoudnessVisualizationComponent::getPanelIndex (int type) const
{
    return params() != nullptr ? LoudnessVisualizationLayout::getPanelIndex (*params(), type) : -1;
}

bool LoudnessVisualizationComponent::panelShowsType (int panel, int type) const
{
    return params() != nullptr && LoudnessVisualizationLayout::panelShowsType (*params(), panel, type);
}

juce::Rectangle<float> LoudnessVisualizationComponent::getPanelAreaWithoutAxes (juce::Rectangle<float> r) const
{
    return LoudnessVisualizationLayout::getPanelAreaWithoutAxes (r, getAxisSizes());
}

juce::Rectangle<float> LoudnessVisualizationComponent::getPanelRect (int type) const
{
    return params() != nullptr
               ? LoudnessVisualizationLayout::getPanelRect (*params(), panelRects, getVizRect(), getAxisSizes(), type)
               : juce::Rectangle<float>();
}

float LoudnessVisualizationComponent::fitBucketSize (bool vertical, float size) const
{
    return LoudnessVisualizationLayout::fitBucketSize (renderRect, vertical, size);
}

PluginFrequencyRange LoudnessVisualizationComponent::getFrequencyRange() const
{
    // A missing engine is passed on as sample rate 0, which leaves the choice of a range to
    // getSpectrumFrequencyRange.
    return getSpectrumFrequencyRange (engine != nullptr ? engine->getSampleRate() : 0.0f);
}

bool LoudnessVisualizationComponent::hasHostParameter (int index) const
{
    return processor != nullptr && processor->getHostFloatParameter (index) != nullptr;
}

int LoudnessVisualizationComponent::getRasterType() const
{
    return engine != nullptr ? engine->getInt (PluginParamInt::rasterType) : 0;
}

void LoudnessVisualizationComponent::runHoverCallbacks (const std::vector<std::function<void()>>& callbacks)
{
    for (const auto& callback : callbacks)
        callback();
}

// Returns false and writes nothing if the engine, the processor or a host parameter of this index
// is missing. The host parameter is used here for its range; the value itself goes through the
// engine's setFloat.
bool LoudnessVisualizationComponent::writeParameter (int index, float value)
{
    if (engine == nullptr || processor == nullptr)
        return false;

    auto* parameter = processor->getHostFloatParameter (index);

    if (parameter == nullptr)
        return false;

    // Clipping comes before snapping, so a value outside lands on the nearer end. With a range of
    // 0 to 10 in steps of 0.5, 10.3 becomes 10 and 3.3 becomes 3.5.
    const auto& range = parameter->getNormalisableRange();
    engine->setFloat (index, false, nullptr, range.snapToLegalValue (range.getRange().clipValue (value)));
    return true;
}

bool LoudnessVisualizationComponent::writeParameters (int firstIndex, float firstValue, int secondIndex,
                                                      float secondValue)
{
    // Both parameters are looked up before the first write, so a missing second one cannot leave
    // the pair half changed.
    if (! hasHostParameter (firstIndex) || ! hasHostParameter (secondIndex))
        return false;

    return writeParameter (firstIndex, firstValue) && writeParameter (secondIndex, secondValue);
}

bool LoudnessVisualizationComponent::writeOrderedParameters (int firstIndex, int secondIndex, float a, float b)
{
    // The smaller value goes to the first index whichever way round the two arrive: a = -10 and b
    // = -20 write -20 to the first and -10 to the second.
    return writeParameters (firstIndex, std::min (a, b), secondIndex, std::max (a, b));
}

//==============================================================================
// The frame in software.

namespace
{
// One raster batch as the frame's shaders show it: per bucket the record (slot, upper, lower,
// presence) spans lower .. upper of the inner rectangle across the buckets' direction; the runs of
// buckets with a bar become one shape, filled translucent unless it is an outline, and outlined
// along its far edge. Render pixels have their origin at the bottom left of a target `height`
// pixels high.
void drawBatchInSoftware (juce::Graphics& g, const LoudnessRasterPass::Batch& batch, float height)
{
    if (batch.bucketCount < 1 || batch.records == nullptr)
        return;

    const auto inner = batch.inner;
    const bool rotated = batch.rotated;
    // "along" is the direction in which the buckets follow one another, "across" the one in which
    // their bars extend; rotated swaps width and height. A length of 300 with 100 buckets gives a
    // pitch of 3.
    const float along = rotated ? inner.getHeight() : inner.getWidth();
    const float across = rotated ? inner.getWidth() : inner.getHeight();
    const float pitch = along / (float) batch.bucketCount;

    // A point at (position along the buckets, fraction across) in component coordinates.
    const auto point = [&] (float a, float fraction) {
        // JUCE counts y from the top, so y is turned over. In a target 400 high, with an inner
        // rectangle at y 50 and 100 high, the fraction 0.5 gives c = 50 and y = 400 - (50 + 50) =
        // 300. When rotated, x carries the fraction and y the position along the buckets.
        const float c = fraction * across;
        return rotated ? juce::Point<float> (inner.getX() + c, height - (inner.getY() + a))
                       : juce::Point<float> (inner.getX() + a, height - (inner.getY() + c));
    };

    juce::Path fill, outline;
    bool inRun = false;
    float runStart = 0.0f, base = 0.0f;
    // Goes one round past the last bucket: that round has no record, counts as a gap and so closes
    // a run that reaches the end.
    for (int i = 0; i <= batch.bucketCount; ++i)
    {
        const float* record = i < batch.bucketCount ? batch.records + 4 * i : nullptr;
        // The null test must come first, because the extra round has no record to read. Bounds
        // that are infinite or NaN, or a presence that is not above zero, make a gap.
        const bool bar = record != nullptr && std::isfinite (record[1]) && std::isfinite (record[2]) && record[3] > 0.0f;
        const float a = (float) i * pitch;
        if (! bar)
        {
            if (inRun)
            {
                // Leads the shape down at the end of the last bar and back to where the run began.
                // The base taken from the run's first bar serves the whole run, so the lower edge
                // is straight.
                fill.lineTo (point (a, base));
                fill.lineTo (point (runStart, base));
                fill.closeSubPath();
            }
            inRun = false;
            continue;
        }

        // Bounds beyond the inner rectangle are cut at its edge, so a bar cannot reach into a
        // neighbouring panel.
        const float hi = juce::jlimit (0.0f, 1.0f, record[1]);
        const float lo = juce::jlimit (0.0f, 1.0f, record[2]);
        if (! inRun)
        {
            runStart = a;
            base = lo;
            fill.startNewSubPath (point (a, base));
            outline.startNewSubPath (point (a, hi));
            inRun = true;
        }
        // The fill gets two points per bar and so a stepped top, while the outline gets the middle
        // point and runs slanting from bar to bar. With a pitch of 3, bucket 2 adds fill points at
        // 6 and 9 and an outline point at 7.5.
        fill.lineTo (point (a, hi));
        fill.lineTo (point (a + pitch, hi));
        outline.lineTo (point (a + 0.5f * pitch, hi));
    }

    if (! batch.noFill)
    {
        g.setColour (batch.colour.withMultipliedAlpha (0.35f));
        g.fillPath (fill);
    }
    g.setColour (batch.colour);
    g.strokePath (outline, juce::PathStrokeType (1.5f));
}
} // namespace

// Draws the picture without OpenGL, on the message thread. It has its own pass, contour response
// and overlay (softwarePass, softwareResponse, softwareFrameOverlay), because the render thread
// may be using the others at the same time. The engine's history and snapshots are shared, under
// the same two mutexes.
void LoudnessVisualizationComponent::paintSoftwareFrame (juce::Graphics& g)
{
    if (engine == nullptr || lookAndFeelManager == nullptr || frame == nullptr)
        return;

    const juce::Point<int> size { getWidth(), getHeight() };
    if (size.x <= 0 || size.y <= 0)
        return;

    const auto& colours = *lookAndFeelManager;
    // This is the message thread: it measures and draws in the manager's heading font, and leaves the
    // render thread's font and sizes alone.
    const auto metrics = measureAxes (lookAndFeelManager->getHeadingFont (labelFontSize()));

    // The raster pass as the frame runs it, with this component's own size as the render target.
    const auto area = getDrawnArea (getVizRect());
    if (area.isEmpty())
        return;
    // The saved state lasts until the method returns, so the axes and texts painted at the end are
    // clipped to the area as well.
    const juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (area.toNearestInt());
    g.setColour (colours.getHighlightColour().darker (0.6f));
    g.fillRect (area);
    LoudnessRasterPass::Frame f;
    f.componentSize = size;
    // With render size and component size equal, one render pixel is one component unit, and the
    // batches need no scaling.
    f.renderSize = size;
    f.canvasWidth = size.x;
    f.vizRect = area;
    f.captureMode = PluginRunMode::isCaptureMode();
    f.nowMs = (float) engine->getElapsedMs();
    f.sampleRate = engine->getSampleRate();
    f.metrics = { levelAxisWidth, frequencyAxisHeight };
    for (int role = 0; role < 4; ++role)
        f.colours[(size_t) role] = colours.getColour (role);
    f.bottomLabelSize = (LoudnessLabelBox::measureWidth (metrics.font, " -140.00 ") + 6.0f) * 1.5f;
    f.lineHeight = metrics.lineHeight;

    {
        std::unique_lock<std::mutex> history (engine->historyMutex);
        const LoudnessSnapshots::ScopedAccess snapshots (engine->snapshotMutex, engine->getSnapshots());
        f.channelCount = engine->getHistoryChannels();
        engine->getHistory().runDueSpectrumJobs (engine->getElapsedSamples());
        softwarePass.copySpectra (*engine, engine->getHistory().spectrumStore, engine->getSnapshots(), f.channelCount);
        const int bins = engine->getHistory().spectrumStore.getBinCount();
        history.unlock();
        softwareResponse.update (engine->contourPublished, bins > 1 ? 2 * (bins - 1) : 0);
        softwarePass.copyTargetResponses (softwareResponse, bins, engine->getSnapshots(), f.channelCount);
        // The sink draws straight away, while the pass is running and the snapshot lock is held.
        // The component's height is handed along because drawBatchInSoftware turns y over with it.
        softwarePass.run (*engine, f, &engine->getSnapshots(),
                          [&g, size] (const LoudnessRasterPass::Batch& b) { drawBatchInSoftware (g, b, (float) size.y); });
    }

    // The axes and the texts over it, as the overlay paints them over the frame.
    LoudnessSoftwareOverlay::Inputs in;
    in.vizRect = area;
    in.componentSize = size;
    in.renderSize = size;
    // A snapshot shows no hover: the mouse, the markers and the hover position are at infinity,
    // and the published labels are not read. The caption is the one text added to the lists here.
    in.mouse = { outside, outside };
    in.captureMode = f.captureMode;
    in.highlight.markerX = in.highlight.markerY = outside;

    // The OpenGL flag is given as true here and for the texts below, so the overlay is laid out as
    // it is over a working frame.
    fillAxisInputs (in.axes, softwarePass.axisRecords, softwarePass.ranges.displayRanges, true, colours, metrics);

    auto& texts = in.texts;
    texts.area = area;
    const auto axisSizes = getAxisSizes();
    texts.axisSizes = { axisSizes.rightWidth, axisSizes.bottomHeight };
    texts.openGLSupported = true;
    if (! captureCaption.empty())
        texts.lists[2].push_back (juce::String::fromUTF8 (captureCaption.c_str()));
    texts.hoverPosition = { outside, outside };
    texts.mouse = in.mouse;
    texts.captureMode = in.captureMode;
    fillTextStyle (texts, colours, metrics.font);

    softwareFrameOverlay.paint (g, in, juce::SoftwareImageType());
}
