#pragma once

#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"
#include "PluginGuiParameterComponents/PluginGuiParameterComponents.h"
#include "PluginParams/PluginParamsListener.h"

class LoudnessAudioProcessor;

// The editor's ready-made control for every parameter: a slider per float
// (LoudnessDragSnapSlider, of the kind the table in installSliders gives), a
// combo box per choice and a toggle button per switch, shown as children of
// the standard GUI and placed by its pages. Pages and rows take controls by
// parameter kind and index; they never create them.
//
// Binding: every control whose host parameter exists is bound through a JUCE
// parameter attachment (edits travel as host changes inside gestures), except
// the latency-deferred parameters: their sliders only take the host range and
// text conversion, and their combo boxes and toggles stay unbound; the
// standard GUI applies their edits on "Apply".
//
// Threads: everything here runs on the message thread. The parameter-store
// callbacks may arrive on any thread and touch no component: the one thing
// they ask for (the look-ahead slider's double-click value after a reload) is
// done by the standard GUI's control synchronisation.
class LoudnessGuiComponents : public LoudnessInterfaceObserver,
                              public PluginGuiParameterComponents,
                              public PluginParamsListener
{
public:
    enum class SliderKind
    {
        knob90,             // rotary, value box below 90 x 20
        knob110,            // rotary, value box below 110 x 20
        valueBox,           // only the value box, 100 x 22 ("textboxOnly")
        verticalBoxBelow,   // linear vertical, value box below 90 x 22
        verticalBoxAbove,   // linear vertical, value box above 90 x 22
        horizontalBoxRight, // linear horizontal, value box right 90 x 22
        horizontal          // linear horizontal, value box left 90 x 22
    };

    static SliderKind getSliderKind (int floatIndex) noexcept;
    static bool isMinRelative (int floatIndex) noexcept;
    static bool isThemeColourFloat (int floatIndex) noexcept { return floatIndex >= 50 && floatIndex <= 61; }

    // Creates every control (unbound) as a child of parent and registers with
    // the engine's parameter store.
    LoudnessGuiComponents (LoudnessAudioProcessor& processor, juce::Component& parent);
    ~LoudnessGuiComponents() override;

    // Values from the store, look-and-feels, then the attachments. Once the
    // interface set names the engine and the look-and-feel manager.
    void initControls();

    // Re-creates every attachment with the binding rule.
    void updateParameterAttachments();

    // Rotary knobs drag by velocity while the view setting
    // "velocitySensitiveKnobs" is on, linearly otherwise.
    void applyVelocitySensitivity();

    // A double-click (or Alt-click) on the "lookaheadMsV2" slider returns it
    // to the parameter's current value.
    void updateLookaheadDoubleClick();

    // The control of a parameter, or null.
    juce::Slider* getSlider (int index) const noexcept;
    juce::ComboBox* getComboBox (int index) const noexcept;
    juce::ToggleButton* getToggleButton (int index) const noexcept;

    // Whether a parameter's edits wait for Apply: latency-deferred and seen by the host.
    bool isDeferredFloat (int index) const;
    bool isDeferredInt (int index) const;
    bool isDeferredBool (int index) const;

private:
    void installSliders (juce::Component& parent);

    LoudnessAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (LoudnessGuiComponents)
};
