#pragma once

#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <mutex>

class LoudnessInterfaceManager;

/**
    The narrow vertical meter beside the visualisation: the output peak of the last block as a
    column of LEDs over 40 dB, a red strip while the held peak is above 0 dB, a strip at the right
    edge for the gain change (the limiter's share from the top, the rest from the bottom), and a
    line at the limiter ceiling. A click resets the engine's peak hold. It applies no ballistics
    of its own: it shows what the engine publishes.

    Threads: message thread. setValues() stores a pending set under the meter's mutex; update()
    takes it and repaints only when a value moved by 0.01 dB or more, so an idle meter causes no
    repaints at 60 ticks per second. The displayed values are read by paint() without a lock.
*/
class PeakGRMeter : public LoudnessInterfaceObserver, public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Values
    {
        float peak = -std::numeric_limits<float>::infinity();       // output peak, dB
        float held = -std::numeric_limits<float>::infinity();       // held output peak, dB
        float ceiling = -std::numeric_limits<float>::infinity();    // limiter ceiling, dB
        float gainChange = -std::numeric_limits<float>::infinity(); // dB
        float limiterReduction = 0.0f;                              // dB, positive for reduction
    };

    explicit PeakGRMeter (LoudnessInterfaceManager& manager);
    ~PeakGRMeter() override;

    void setValues (float peak, float held, float ceiling, float gainChange, float limiterReduction);
    /** Takes a pending set; true when it changed what is shown (and a repaint was asked for). */
    bool update();
    Values getDisplayedValues() const noexcept { return displayed; }

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void mouseDown (const juce::MouseEvent& e) override;

    /** The number of LEDs of a meter h pixels high: (h - 12) / 4, none when h - 12 is 3 or less. */
    static int getLedCount (int height) noexcept;
    /** LED i of n: 0 unlit, 1 lit below -6 dB (source colour), 2 lit at or above -6 dB (orange). */
    static int getLedState (int i, int n, float peak) noexcept;
    /** Equal, or within 0.01 (a not-a-number difference counts as changed). */
    static bool isUnchanged (float shown, float next) noexcept;

    static constexpr const char* tooltip =
        "Peak / gain reduction meter\nMain LEDs: output peak\nRed hold: peak hold (click to reset)\n"
        "Yellow strip: non-limiter gain delta\nOrange segment: gain reduction caused by the built-in limiter\n"
        "Bright output line when shown: limiter ceiling";

private:
    LoudnessInterfaceManager& manager;

    std::mutex pendingMutex;
    Values pending;          // pendingMutex
    bool hasPending = false; // pendingMutex
    Values displayed;        // message thread
};
