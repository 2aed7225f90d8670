#pragma once

#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"
#include "PluginParams/PluginParamsListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class LoudnessAudioProcessor;

// The editor's range sliders: one two-thumb slider per pair of float
// parameters (a minimum and a maximum): the source and target ranges in LUFS
// and in dBFS and the visualiser's loudness, delta and sample ranges. An edit
// writes the pair only while the minimum stays below the maximum; otherwise
// the thumbs go back to the stored values. The pages place the sliders; the
// standard GUI's control synchronisation moves their thumbs (syncFloat,
// syncLoudnessType).
//
// Threads: message thread only. The parameter-store callback (a capture hook)
// does nothing in the product.
class LoudnessGuiRanges : public LoudnessInterfaceObserver,
                          public PluginParamsListener
{
public:
    // The parts of a range slider under the pointer.
    enum Part
    {
        none = 0,
        lower = 1,
        both = 2, // both thumbs on one spot
        span = 3,
        upper = 4
    };

    static constexpr int hitTolerance = 6; // pixels

    // The part at pointer x with the thumbs at pixel positions a (lower) and
    // b (upper); spanModifier: Ctrl or Shift held.
    static int hitTestPart (int p, int a, int b, bool spanModifier) noexcept;

    // A value taken to the nearest tenth, halfway cases away from zero.
    static double roundToTenth (double v) noexcept;

    class RangeSlider : public juce::Slider
    {
    public:
        RangeSlider (LoudnessGuiRanges& owner, juce::Component& parent, int minIndex, int maxIndex, float low, float high);

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseDoubleClick (const juce::MouseEvent& e) override;

        // The part under pointer x with the current modifiers.
        int hitTestPart (int x, bool spanModifier);

        const int minIndex, maxIndex;
        const float defaultLow, defaultHigh;

        int draggedPart = none;
        bool fineMode = false;

    private:
        double proportionOf (double value);

        LoudnessGuiRanges& owner;
        juce::Point<int> anchor;
        double lowerAtDown = 0.0, upperAtDown = 0.0, pointerValueAtDown = 0.0;
    };

    enum Slot
    {
        sourceLufs = 0,
        sourceDbfs,
        targetLufs,
        targetDbfs,
        loudness,
        delta,
        sample,
        slotCount
    };

    LoudnessGuiRanges (LoudnessAudioProcessor& processor, juce::Component& parent);
    ~LoudnessGuiRanges() override;

    // Installs each slider's value-change handler.
    void managerAttached (LoudnessInterfaceManager& manager) override;

    // Host ranges, then the registration with the engine's parameter store.
    void setupRanges();
    // Each slider takes its colour slot's look-and-feel.
    void applyLookAndFeel();

    RangeSlider* getSlider (int slot) const noexcept { return sliders[(size_t) slot].get(); }
    // The slider whose pair holds a float index, or null.
    RangeSlider* findSliderOfFloat (int floatIndex) const noexcept;

    // Moves the thumb a changed range float stands for (without notification,
    // pushing the other thumb when needed). LUFS and dBFS pairs follow only
    // while the current loudness type uses their unit.
    void syncFloat (int floatIndex, float value);
    // After a change of "loudnessTypeV2": both source and target sliders of
    // the type's unit take their pair's values.
    void syncLoudnessType();
    // Enables or disables the three visualiser range sliders.
    void setVisualRangesEnabled (bool enabled);

    // The edit rule: writes lo and hi into the pair when lo < hi, otherwise
    // puts the thumbs back. Runs after every change of the slider's values.
    void valueChanged (RangeSlider& slider);

private:
    LoudnessAudioProcessor& processor;
    std::array<std::unique_ptr<RangeSlider>, slotCount> sliders;
    bool registered = false;

    JUCE_DECLARE_NON_COPYABLE (LoudnessGuiRanges)
};
