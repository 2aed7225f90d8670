#pragma once

#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"

#include <boost/circular_buffer.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <limits>
#include <mutex>
#include <vector>

class LoudnessInterfaceManager;

/** What the guard meter shows; posted by its feeder, taken on the message thread. */
struct GuardMeterState
{
    std::uint32_t stamp = 0;
    float levelA = 0.0f, levelB = 0.0f; // their difference gives the activity
    bool tailTriggered = false, transientTriggered = false;
    bool extraFlag = false;
    float currentPercentile = 0.0f; // 0 .. 100, the bead
    bool currentValid = false;
    boost::circular_buffer<float> history; // recent percentiles, oldest first
    int modeValue = -1;
    bool historyValid = false;
    bool tailEnabled = false, transientEnabled = false;
    bool active = false;
    float tailValue = 0.0f, transientValue = 100.0f; // thresholds without an engine
};

/**
    A narrow vertical meter of a rolling percentile on a 0 .. 100 % scale with two guard thresholds
    ("tailPercentile" at the low end, "transientPercentile" at the high end): the recent history as
    a ribbon, the current percentile as a bead, the guarded zones as tints and a draggable handle
    per threshold. Dragging a handle sets its parameter, a double click resets it to its default,
    hovering shows its value in the visualisation's hover label (through onHoverLabel).

    Threads: postState() may be called from any thread (the pending copy is under the meter's
    mutex); everything else runs on the message thread. A posted state that changes nothing
    visible causes no repaint.
*/
class GuardMeter : public LoudnessInterfaceObserver, public juce::Component, public juce::SettableTooltipClient
{
public:
    /** The geometry of a meter of the given local bounds; zero where a step does not apply. */
    struct Layout
    {
        juce::Rectangle<float> frame, inner, ribbon, ribbonBackground;
        juce::Rectangle<int> innerRounded, ribbonRounded;
        float handleSize = 0.0f, stripeWidth = 0.0f, corner = 0.0f, beadInset = 0.0f, beadRadius = 0.0f;
        float arrowLength = 0.0f, arrowHalfHeight = 0.0f;
        float bottomRow = 0.0f, pixelsPerPercent = 0.0f;

        static Layout compute (juce::Rectangle<int> bounds);
        bool isUsable() const noexcept { return ! innerRounded.isEmpty(); }
        /** 0 % on the bottom row, 100 % on the top row, values beyond at the ends. */
        int percentileToY (float percentile) const noexcept;
    };

    /** One history row: weight 0 (oldest) .. 1 (newest). */
    struct Row
    {
        float weight = 0.0f;
        bool valid = false;
    };
    static std::vector<Row> buildHistoryRows (const GuardMeterState& state, int rows);
    static bool rowsUnchanged (const std::vector<Row>& a, const std::vector<Row>& b) noexcept;
    static bool stateUnchanged (const GuardMeterState& a, const GuardMeterState& b) noexcept;

    /** The handle at a point: 0 none, 1 tail, 2 transient, given which thresholds are available
        and their values. */
    static int findHandleAt (const Layout& layout, juce::Point<float> p, bool tailAvailable, float tailValue,
                             bool transientAvailable, float transientValue);

    /** The value a drag asks for: dragging up by the inner height raises the threshold by 100 %. */
    static float getDragValue (float startValue, float pressY, float y, float innerHeight) noexcept
    {
        return startValue + (pressY - y) * 100.0f / innerHeight;
    }

    explicit GuardMeter (LoudnessInterfaceManager& manager);
    ~GuardMeter() override;

    void postState (GuardMeterState&& state);
    /** Takes a posted state; true when it changed what is shown. */
    bool update();

    bool isThresholdAvailable (int handle) const;
    float getThresholdValue (int handle) const;
    bool setThresholdValue (int handle, float value);
    bool resetThreshold (int handle);
    juce::String getHandleLabel (int handle) const;

    /** Shows (non-empty text) or clears the visualisation's hover label; position and rectangle in
        this meter's coordinates. */
    std::function<void (const juce::String&, juce::Point<float>, juce::Rectangle<float>)> onHoverLabel;

    int getHoveredHandle() const noexcept { return hovered; }
    int getDraggedHandle() const noexcept { return dragging ? dragged : 0; }
    const Layout& getLayout() const noexcept { return layout; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    static constexpr const char* tooltip =
        "Guard meter\nVertical scale: rolling percentile\nCenter ribbon: recent percentile history\nBright bead: "
        "current percentile\nTop/bottom tints: guarded zones\nDrag an edge handle to adjust a threshold\nDouble click "
        "a handle to reset it";

private:
    void updateHover (juce::Point<float> position);
    void showHandleLabel();
    int hitHandle (juce::Point<float> p) const;

    LoudnessInterfaceManager& manager;

    std::mutex pendingMutex;
    GuardMeterState pending; // pendingMutex
    bool hasPending = false; // pendingMutex

    GuardMeterState state;
    Layout layout;
    std::vector<Row> rows;

    bool dragging = false;
    int dragged = 0, hovered = 0;
    juce::Point<float> pressPosition;
    float startValue = 0.0f;
    juce::Point<float> lastMouse { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
};
