#pragma once

#include "LoudnessChipStrip/LoudnessChipStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class Loudness;
class PluginLookAndFeelManager;

// The limiter feature's compact selector: a rounded outline holding two chip
// strips. Row 0 switches limiting per loudness window type on and off (the
// lamp) and selects a type (the body); row 1 selects "Gain & Response" or
// "Compensation". Chip states are read from the engine's parameters at every
// paint; the component keeps only its layout, its selection and the shown flag.
//
// Chip ids: 0..5 the window types (0 momentary, 1 short term, 2 RMS, 3 true
// peak, 4 peak, 5 integrated), 6 "Gain & Response", 7 "Compensation".
//
// Threads: message thread only; switching a window type tells the engine's
// listeners synchronously that the audio source changed.
class LoudnessLimiterChipComponent : public juce::Component
{
public:
    // Row 0 in strip order.
    static constexpr std::array<int, 6> rowZeroIds { 5, 1, 0, 2, 4, 3 };

    LoudnessLimiterChipComponent (Loudness* engine, PluginLookAndFeelManager* lookAndFeelManager);

    std::function<void (int id)> onSelectionChanged; // -1: none

    // Each stores and repaints only when the value changed.
    void setChipAreaBounds (juce::Rectangle<float> outline);
    void setChipRowBounds (juce::Rectangle<float> rowZero, juce::Rectangle<float> rowOne);
    void setChipsShown (bool shown);

    // Ids above 7 (and below 0) become -1; a change is stored, reported and repainted.
    void setSelectedChip (int id);
    // Stores and repaints without the callback.
    void setSelectedChipSilently (int id);
    int getSelectedChip() const noexcept { return selectedId; }

    bool isChipActive (int id) const;
    // Sets the window type's switch when it differs and tells the engine's
    // listeners; false (and nothing done) when unchanged or for another type.
    bool setWindowTypeEnabled (int windowType, bool enabled);
    static juce::String getChipLabel (int id);

    struct ChipHit
    {
        int id = -1;
        int zone = 0; // 1 indicator, 2 body
    };
    ChipHit getChipAt (juce::Point<float> point) const;

    void paint (juce::Graphics& g) override;
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    int getRowCount (int row) const noexcept { return chipsShown ? (row == 0 ? 6 : 2) : 0; }

    Loudness* engine;
    PluginLookAndFeelManager* lookAndFeelManager;
    juce::Rectangle<float> outlineBounds;
    std::array<juce::Rectangle<float>, 2> rowBounds;
    int selectedId = -1;
    bool chipsShown = true;
};
