#pragma once

#include "LoudnessContourResponse/LoudnessContourResponse.h"
#include "LoudnessFrameRenderer/LoudnessFrameRenderer.h"
#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"
#include "LoudnessLabelBox/LoudnessLabelBox.h"
#include "LoudnessListener/LoudnessListener.h"
#include "LoudnessRasterPass/LoudnessRasterPass.h"
#include "LoudnessSoftwareOverlay/LoudnessSoftwareOverlay.h"
#include "LoudnessThresholdOverlayComponent/LoudnessThresholdOverlayComponent.h"
#include "LoudnessVisualizationLayout/LoudnessVisualizationLayout.h"
#include "PeakGRMeter/PeakGRMeter.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

class LoudnessAudioProcessorEditor;
class LoudnessInterfaceManager;
class LoudnessOpenGLFrame;

/**
    The editor's main visual: the area in which the spectra, the transfer
    curve, thresholds, axes and status texts are drawn. It is a component of
    the editor's tree (mouse, layout), a renderer of the editor's OpenGL frame,
    an observer of the editor's interface set, a listener of the engine, and a
    60 Hz timer that hands the engine's display values on and asks the OpenGL
    context for the next frame (the context does not repaint by itself).

    Texts are collected while a frame draws and published once per frame
    (prepareFrame): four label lists (0 warnings, 1 mode lines, 2 information
    lines, 3 the hover label) and the hover position and rectangle. The hover
    label set by the mouse (a threshold drag's preview) wins over the views'
    hover lines.

    Threads:
    - Message thread: construction, destruction, the observer hooks, the
      timer, layout and mouse handlers.
    - Render thread: drawRasterFX, prepareFrame, paintOverlay and
      contextClosing, always under the frame's renderer-list mutex (so they
      never meet construction or destruction).
    - The engine's display values are single floats the audio thread writes;
      the timer reads them without a lock.
    - The render thread draws and measures its texts in a heading face of its
      own (createRenderThreadHeadingFont): JUCE's typefaces are not safe to
      draw with from two threads, and the message thread draws with the
      look-and-feel manager's fonts, in which it also measures the axis strips.
    - hoverMutex guards the hover label and the published set; it is never
      held while another lock is taken. The area (vizRect and the component's
      size) crosses to the render thread under areaMutex. The mouse position
      and the drag flag are relaxed atomics (display hints).
*/
class LoudnessVisualizationComponent : public LoudnessInterfaceObserver,
                                       public LoudnessListener,
                                       public LoudnessFrameRenderer,
                                       public juce::Component,
                                       private juce::Timer
{
public:
    using Range = LoudnessVisualizationLayout::Range;
    using AxisSizes = LoudnessVisualizationLayout::AxisSizes;

    static constexpr int timerHz = 60;
    /** The component's name and ID; the layout keeps a component of this name in place. */
    static constexpr const char* componentName = "LoudnessVisualizationComponent";

    /** Message thread. Registers with the manager (observer), the engine
        (listener) and the frame (renderer) and starts the timer. */
    LoudnessVisualizationComponent (LoudnessOpenGLFrame& frame, LoudnessInterfaceManager& manager);
    /** The editor's visualisation: its frame and its interface set. Without an
        editor the component takes part in nothing and draws nothing. */
    explicit LoudnessVisualizationComponent (LoudnessAudioProcessorEditor* editor);
    ~LoudnessVisualizationComponent() override;

    //==============================================================================
    // Observer hooks: the engine listener follows the interface set.
    void interfacesAboutToChange() override;
    void interfacesChanged() override;
    void managerDetached (LoudnessInterfaceManager& manager) override;

    //==============================================================================
    // Component.
    void resized() override;
    /** Everything is drawn by the OpenGL frame; only a context that cannot run
        the visualisation makes it paint the reason here. */
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    //==============================================================================
    // Renderer hooks.
    void drawRasterFX (int meterTexture, int sampleTexture) override;
    void prepareFrame() override;
    void drawOverlay() override;
    void paintOverlay (juce::Graphics& g) override;
    void contextClosing() override;
    void setCaption (const std::string& text) override;

    //==============================================================================
    // The timer's work: the display values to the meter, then a frame request.
    // Public so that a benchmark can time one tick.
    void tick();

    /** The engine's display values in dB, as the last tick read them. */
    struct DisplayValues
    {
        float peak = -std::numeric_limits<float>::infinity();
        float heldPeak = -std::numeric_limits<float>::infinity();
        float ceiling = -std::numeric_limits<float>::infinity();
        float gainChange = 0.0f;
    };

    /** Reads the display values (no lock) and hands them to the meter. */
    void updatePeakMeter();
    /** The peak and gain-reduction meter beside the drawing area (while "showPeakMeter" is on);
        null without a manager. */
    PeakGRMeter* getPeakMeter() noexcept { return peakMeter.get(); }
    /** The transparent child over the whole component through which a threshold would be grabbed.
        Its hit test takes no point, as nothing here starts a threshold drag: every click reaches
        this component (and the meter) beneath it. */
    LoudnessThresholdOverlayComponent& getThresholdOverlay() noexcept { return thresholdOverlay; }
    static constexpr const char* thresholdOverlayId = "LoudnessThresholdOverlay";
    /** The last frame's raster pass (render thread; tests read it between frames). */
    const LoudnessRasterPass& getRasterPass() const noexcept { return rasterPass; }
    /** The contour responses the last frame drew (render thread). */
    const LoudnessContourResponse& getContourResponse() const noexcept { return contourResponse; }
    /** The width the meter takes at the right of the area. */
    static constexpr int peakMeterWidth = 16;
    DisplayValues getDisplayValues() const;

    //==============================================================================
    // Frame preparation and labels (render thread, except the hover label).

    /** Appends text to the frame's hover lines unless it is empty or already there. */
    void addHoverLine (const juce::String& text);
    /** Builds label list 3 and publishes the four lists with the hover position and rectangle. */
    void publishLabels();

    /** The hover label (message thread: mouse handlers and the threshold drag). */
    void setHoverLabel (const juce::String& text, juce::Point<float> position, juce::Rectangle<float> rectangle);
    void clearHoverLabel();

    struct PublishedLabels
    {
        std::array<std::vector<juce::String>, 4> lists;
        juce::Point<float> position;
        juce::Rectangle<float> rectangle;
    };
    /** A copy of the set the last frame published (for the overlay and tests). */
    PublishedLabels getPublishedLabels() const;

    /** The lines a threshold under the mouse reports: "label v U" for a single
        value (the upper one when upperValue), else "label lo U to hi U (range:
        d U)"; with average a second line "target average: m U". Two decimals. */
    static std::vector<juce::String> formatThresholdHoverLines (const juce::String& label, const juce::String& unit,
                                                                bool singleValue, bool upperValue, float lower,
                                                                float upper, bool average);

    /** What the threshold drawing hands over before its hit test. */
    struct ThresholdHover
    {
        juce::String label;
        juce::Rectangle<float> rectangle;
        const char* unit = nullptr; // null: the unit of the current loudness type
        bool singleValue = false;
        bool upperValue = false;
        const float* lower = nullptr;
        const float* upper = nullptr;
        bool average = false;
    };
    /** The callable the hit test runs on a hit: stores the threshold's rectangle
        as the hover rectangle and adds its lines at once. */
    std::function<void()> makeThresholdHoverCallback (const ThresholdHover& threshold);

    /** Steps the raster pass queues for the frame preparation (the views' hover texts). */
    std::vector<std::function<void()>> preRenderSteps;
    /** The threshold hover callback of the threshold being drawn; empty between draws. */
    std::function<void()> hoverCallback;

    //==============================================================================
    // Area.

    /** Places the drawing area (component coordinates): stores it, forgets the
        panel rectangles and the axis image, and gives the frame the area's
        render rectangle (only when it changed) and centre (always). */
    void setVizRect (juce::Rectangle<float> area);
    void setVizRect();
    juce::Rectangle<float> getVizRect() const;
    AxisSizes getAxisSizes() const;
    /** Message thread: measures the axis strips again after the interface scale changed, so that the
        page can lay itself out around them before the next frame is drawn. */
    void measureAxisSizes();

    // Utilities over the engine's parameters and this component's geometry.
    Range getTargetRange() const;
    Range getDisplayRange (int index, bool withMargin) const;
    bool isTransferShown() const;
    juce::Rectangle<float> getPanelSlice (juce::Rectangle<float> r, int i, int n) const;
    juce::Rectangle<float> getPanelSlice (int i, int n) const;
    juce::Point<float> toRenderUnits (juce::Point<float> point) const;
    juce::Point<float> toRenderUnits() const;
    int getEffectiveLayoutMode (int panel) const;
    int getVisiblePanelCount (bool excludingSource) const;
    int getPanelIndex (int type) const;
    bool panelShowsType (int panel, int type) const;
    juce::Rectangle<float> getPanelAreaWithoutAxes (juce::Rectangle<float> r) const;
    juce::Rectangle<float> getPanelRect (int type) const;
    float fitBucketSize (bool vertical, float size) const;
    PluginFrequencyRange getFrequencyRange() const;
    bool hasHostParameter (int index) const;
    int getRasterType() const;

    static void runHoverCallbacks (const std::vector<std::function<void()>>& callbacks);
    template <typename A, typename B>
    static void runHoverCallbacks (const std::vector<std::function<void (A, B)>>& callbacks, A a, B b)
    {
        for (const auto& callback : callbacks)
            callback (a, b);
    }

    /** Writes a float parameter limited to its host range and snapped to the range's legal values.
        False, writing nothing, without an engine, a processor or a host parameter of that index. */
    bool writeParameter (int index, float value);
    bool writeParameters (int firstIndex, float firstValue, int secondIndex, float secondValue);
    /** The smaller value to the first index, the larger to the second. */
    bool writeOrderedParameters (int firstIndex, int secondIndex, float a, float b);

    //==============================================================================
    // State the hooks and tests read.

    juce::Point<float> getMousePosition() const noexcept { return { mouseX.load(), mouseY.load() }; }
    bool isDragInProgress() const noexcept { return dragInProgress.load(); }
    /** The threshold drag (started by the threshold overlay's hit test) and its end. */
    void setDragInProgress (bool dragging) noexcept { dragInProgress = dragging; }
    bool isAxisImageValid() const noexcept { return axisImageValid.load(); }
    /** The frames the timer has asked the OpenGL context for. */
    std::int64_t getFrameRequestCount() const noexcept { return frameRequests.load(); }
    juce::Rectangle<float> getCanvasRect() const noexcept { return canvasRect; }
    const std::string& getCaptureCaption() const noexcept { return captureCaption; }

    // Members the drawing Parts share (render thread unless noted).
    juce::Rectangle<float> canvasRect; // (0, 0, W, H): the render-target size
    juce::Rectangle<float> renderRect; // the rectangle being drawn into, render pixels, bottom-left origin
    std::array<Range, 4> dataLevelRanges, dataDeltaRanges, dataLevelTargets, dataDeltaTargets;
    std::array<Range, 4> displayRanges, deltaDisplayRanges, displayRangeTargets, deltaDisplayRangeTargets;
    std::array<juce::Rectangle<float>, 4> panelRects;
    juce::uint32 textColour = 0xffffffff;
    float labelLineHeight = 0.0f, levelLabelWidth = 0.0f;
    // Measured on the render thread, read by the page layout on the message thread.
    std::atomic<float> levelAxisWidth { 0.0f }, frequencyAxisHeight { 0.0f };
    struct HoverHighlight
    {
        juce::Rectangle<float> rectangle;
        juce::uint32 colour = 0;
        float markerX = std::numeric_limits<float>::infinity();
        float markerY = std::numeric_limits<float>::infinity();
    };
    HoverHighlight hoverHighlight;
    juce::Rectangle<float> thresholdHoverRect;
    juce::Font labelFont; // in the render thread's own heading face (createRenderThreadHeadingFont)
    float rangeUpdateTime = -std::numeric_limits<float>::infinity();
    unsigned int rasterTexture = 0;
    std::vector<std::function<void (juce::Graphics&)>> graphicsSteps;
    std::function<void (juce::Graphics&)> graphicsStep;
    std::unique_ptr<juce::Image> axisImage;
    std::uint64_t axisImageKey = 0;
    std::atomic<bool> axisImageValid { false }; // false: redraw the axis image at the next overlay

    LoudnessAudioProcessorEditor* getEditor() const noexcept { return owningEditor; }

private:
    LoudnessVisualizationComponent (LoudnessOpenGLFrame* frame, LoudnessInterfaceManager* manager,
                                    LoudnessAudioProcessorEditor* editor);
    void timerCallback() override;
    /** Render thread: the label font (in the render thread's own heading face), its line height
        and the level label width at the present scale; returns them (empty without a manager). */
    LoudnessLabelBox::AxisMetrics measureAxisMetrics();
    /** Measures the axis strips in the heading font and stores the two sizes the layout reads. Each
        thread measures in its own face: the message thread in the look-and-feel manager's. */
    LoudnessLabelBox::AxisMetrics measureAxes (const juce::Font& headingFont);
    /** The drawing area: the visualisation area less the meter's strip. */
    juce::Rectangle<float> getDrawnArea (juce::Rectangle<float> area) const;
    void layoutPeakMeter();

    LoudnessRasterPass rasterPass;                      // render thread
    LoudnessContourResponse contourResponse;            // render thread: the target row
    LoudnessSoftwareOverlay softwareOverlay;            // render thread
    LoudnessThresholdOverlayComponent thresholdOverlay; // message thread; outlives the meter
    void setupThresholdOverlay();

    /** The frame drawn with juce::Graphics, for a capture's snapshot that stands in for a frame the
        OpenGL context did not render: the spectra and transfer strip the raster pass gives, then the
        axes and texts of the overlay. Message thread, with passes of its own. */
    void paintSoftwareFrame (juce::Graphics& g);
    /** The overlay's axis inputs from a pass's axis records and ranges (either range type). */
    template <typename Ranges>
    void fillAxisInputs (LoudnessAxes::Inputs& axes, const std::vector<LoudnessAxisRecord>& records, const Ranges& ranges,
                         bool openGLSupported, const PluginLookAndFeelManager& colours,
                         const LoudnessLabelBox::AxisMetrics& metrics) const;
    /** The overlay texts' font and theme colours, alike for the frame and its software stand-in. */
    void fillTextStyle (LoudnessLabelBox::Overlay& texts, const PluginLookAndFeelManager& colours, const juce::Font& font) const;
    LoudnessRasterPass softwarePass;
    LoudnessContourResponse softwareResponse;
    LoudnessSoftwareOverlay softwareFrameOverlay;
    std::unique_ptr<PeakGRMeter> peakMeter; // message thread
    void storeMouse (const juce::MouseEvent& e);
    const LoudnessParams* params() const noexcept;

    LoudnessOpenGLFrame* frame;                 // null without an editor
    LoudnessInterfaceManager* manager;          // null without an editor
    LoudnessAudioProcessorEditor* owningEditor; // null unless made for an editor

    mutable std::mutex areaMutex;
    juce::Rectangle<float> vizRect; // areaMutex
    juce::Point<int> componentSize; // areaMutex

    std::atomic<float> mouseX, mouseY; // component coordinates; +inf while outside
    std::atomic<bool> dragInProgress { false };
    std::atomic<bool> showsSupportProblem { false };
    std::atomic<std::int64_t> frameRequests { 0 };

    std::string captureCaption; // under the frame's renderer-list mutex

    std::array<std::vector<juce::String>, 4> labelLists; // render thread
    std::vector<juce::String> hoverLines;                // render thread

    mutable std::mutex hoverMutex;
    juce::String hoverText;                // hoverMutex
    juce::Point<float> hoverPosition;      // hoverMutex
    juce::Rectangle<float> hoverRectangle; // hoverMutex
    PublishedLabels published;             // hoverMutex

    mutable std::mutex displayMutex;
    DisplayValues displayValues; // displayMutex
};
