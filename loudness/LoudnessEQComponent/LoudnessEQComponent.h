#pragma once

#include "LoudnessChipStrip/LoudnessChipStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class Loudness;
class PluginLookAndFeelManager;
class PluginAudioParameterState;

// The equaliser's interactive overlay: a transparent component laid over a
// frequency graph, with draggable handles for eight parametric bands and a
// utility high-pass and low-pass filter, and two chip strips that switch the
// filters on and off and select a filter or one of five further items for the
// owner. It reads and writes the engine's equaliser parameters directly and
// keeps no values of its own; selection and value changes reach the owner
// through two callbacks. Nothing here repaints: repainting is the owner's.
//
// Ids (handles and chips share them): 0 high-pass ("HP"), 1..8 the bands,
// 9 low-pass ("LP"); row 1: 10 "WT", 11 "SPL" and 12 "ADP" (only while the
// contour is level dependent), 13 "A/R", 14 "OUT".
//
// Axes: frequency on the display scale of "fftScaleTypeV2" over the spectrum
// range; band gain drawn over -30..30 dB but held to -15..15 dB; utility Q on
// a log axis with 0.707 at the centre line, 20 at the top and 0.2 at the bottom.
//
// Threads: message thread only; parameter writes notify on that thread.
class LoudnessEQComponent : public juce::Component
{
public:
    static constexpr int highPassId = 0;
    static constexpr int lowPassId = 9;
    static constexpr int bandCount = 8;
    static constexpr float minGainDb = -15.0f, maxGainDb = 15.0f;
    static constexpr float minQ = 0.2f, maxQ = 20.0f, centreQ = 0.707f;

    enum DragMode
    {
        dragNone = 0,
        dragUtility = 1,
        dragBand = 2,
        dragBandQ = 3
    };

    // engine: the parameter store (may be null: nothing is read or written);
    // defaults: the host parameters whose defaults a double click restores
    // (may be null: the current values stay).
    LoudnessEQComponent (Loudness* engine, PluginLookAndFeelManager* lookAndFeelManager,
                         PluginAudioParameterState* defaults);

    std::function<void (int id)> onSelectionChanged; // -1: none
    std::function<void()> onValueChanged;

    // Set-up by the owner; none of them repaints.
    void setGraphBounds (juce::Rectangle<float> graph) { graphBounds = graph; }
    void setChipRowBounds (juce::Rectangle<float> rowZero, juce::Rectangle<float> rowOne);
    void setChipsShown (bool shown) { chipsShown = shown; }
    void setColourRole (int measurementType) { colourRole = measurementType; }
    // An invalid id becomes -1; a change is stored and reported.
    void setSelectedChip (int id);
    void setSelectedChipSilently (int id);
    int getSelectedChip() const noexcept { return selectedId; }
    bool isValidSelection (int id) const;
    int getHoveredHandle() const noexcept { return hoveredHandle; }
    int getDragMode() const noexcept { return dragMode; }

    //==============================================================================
    // Axes.
    juce::Range<float> getFrequencyRange() const;
    float frequencyToProportion (float frequency) const;
    float proportionToFrequency (float proportion) const;
    float frequencyToX (float frequency) const;
    float gainToY (float gainDb) const;
    float yToGain (float y) const;
    float utilityQToY (float q) const;
    float yToUtilityQ (float y) const;

    //==============================================================================
    // Parameters. Setters store only a change of at least 0.01 Hz or 0.001 (dB,
    // Q) and return whether they stored; values are clamped to their limits.
    bool isChipEnabled (int id) const;
    bool setChipEnabled (int id, bool enabled); // ids 0..9; whether it changed
    float getBandFrequency (int band) const;    // band 0..7
    float getBandGain (int band) const;
    float getBandQ (int band) const;
    bool setBandFrequency (int band, float hz);
    bool setBandGain (int band, float db);
    bool setBandQ (int band, float q);
    float getUtilityFrequency (int id) const; // id 0 or 9
    float getUtilityQ (int id) const;
    int getUtilitySlope (int id) const;
    bool setUtilityFrequency (int id, float hz);
    bool setUtilityQ (int id, float q);
    bool setUtilitySlope (int id, int slope); // 0..4: 12, 18, 24, 36, 48 dB/oct
    void resetBand (int band);
    void resetUtilityFilter (int id);

    //==============================================================================
    // Geometry.
    juce::Point<float> getHandlePosition (int id) const;
    int getHandleAt (juce::Point<float> point) const;
    int getChipCount (int row) const;
    int getChipId (int row, int index) const;
    struct ChipHit
    {
        int id = -1;
        int zone = 0; // 1 indicator, 2 body
    };
    ChipHit getChipAt (juce::Point<float> point) const;
    // What a press on a chip does: the lamp inverts the filter, the body selects
    // or deselects. False when no chip is there.
    bool clickChipAt (juce::Point<float> point);

    //==============================================================================
    void paint (juce::Graphics& g) override; // the chip rows
    void paintGraph (juce::Graphics& g);     // frame, centre line, bandwidth span and handles
    bool hitTest (int x, int y) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    static bool isBand (int id) noexcept { return id >= 1 && id <= bandCount; }
    static bool isUtility (int id) noexcept { return id == highPassId || id == lowPassId; }
    bool isLevelDependent() const;
    float defaultOf (int floatIndex) const;
    bool storeFloat (int index, float value, float tolerance);
    void readStartValues();

    Loudness* engine;
    PluginLookAndFeelManager* lookAndFeelManager;
    PluginAudioParameterState* defaults;

    juce::Rectangle<float> graphBounds;
    std::array<juce::Rectangle<float>, 2> rowBounds;
    int colourRole = 3;
    int selectedId = -1;
    int hoveredHandle = -1;
    bool chipsShown = true;

    int dragMode = dragNone;
    int draggedHandle = -1;
    juce::Point<float> anchor;
    bool fineMode = false;
    float startFrequency = 1000.0f, startGain = 0.0f, startQ = centreQ;
};
