#pragma once

#include "PluginAudioParameterState/PluginAudioParameterState.h"
#include "PluginGuiParameterComponents/PluginControlAttachment.h"
#include "PluginParams/IntParamChoices.h"
#include "PluginParams/PluginParams.h"
#include "PluginPollTimer/PluginPollTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

// One control per store parameter, by kind and index: a slider slot per float
// parameter, a combo box per choice parameter and a toggle button per switch,
// with the attachments (PluginControlAttachment) that bind them to the host
// parameters of a PluginAudioParameterState. A bound control edits its host
// parameter inside a change gesture (a slider drag is one gesture, a combo or
// toggle click one complete gesture), so hosts record automation, and follows
// the host's changes without sending them back: at once for a change made on
// the message thread, at the next tick of a message-thread timer for one made
// elsewhere (host automation inside a block calls nothing of the editor).
//
// The editor's parameter components derive from it: they create the combo
// boxes here, install their own slider objects into the slider slots, decide
// per parameter whether its control is bound, and place the controls on their
// pages. A control is owned here even while a page shows it.
//
// Threads: message thread only, but for the parameters' listener calls into
// the attachments.
class PluginGuiParameterComponents
{
public:
    static constexpr int numFloats = PluginParameterState::numFloats;
    static constexpr int numInts = PluginParameterState::numInts;
    static constexpr int numBools = PluginParameterState::numBools;

    // A filter's decision for a parameter index.
    enum Decision
    {
        noAttachment = 0,  // the control is not bound
        configureOnly = 1, // bound once to take the parameter's range and value, then unbound
        attach = 2         // bound
    };

    // Index to decision; an empty filter means attach for every index.
    using Filter = std::function<int (int index)>;
    // The display texts of choice parameter index.
    using ChoicesProvider = std::function<IntParamChoices (int index)>;

    // Creates a toggle button for every switch (text: the parameter's label,
    // tooltip: its description, width fitted to the text), shown in parent
    // when one is given, and binds them all with attachNow. The definitions
    // give the texts and must outlive this object.
    PluginGuiParameterComponents (PluginAudioParameterState& state, const PluginParamDefinitions& definitions,
                                  juce::Component* parent, bool attachNow);
    // Every attachment goes before its control.
    virtual ~PluginGuiParameterComponents();

    // A combo box as parameters use it: no name, scroll wheel on, not
    // editable, text centred-left, "default" when nothing is selected and
    // "(no choices)" when there is nothing to choose.
    static std::unique_ptr<juce::ComboBox> createComboBox();

    // A combo box for every choice parameter: its choice texts, or the numbers
    // of its host range when it has none, as items with ids 1, 2, ... (an empty
    // text skips its item but uses its id), a separator after the last item;
    // the record's nothing-selected text and highlight.
    void createComboBoxes (PluginAudioParameterState& state, const ChoicesProvider& choices, juce::Component* parent);

    // Puts a control into its slot (tooltip: the parameter's description),
    // dropping the slot's attachment and the control it replaces; shown in
    // parent when one is given. Unbound until the next attachParameters.
    juce::Slider* installSlider (int index, std::unique_ptr<juce::Slider> slider, juce::Component* parent);
    juce::ComboBox* installComboBox (int index, std::unique_ptr<juce::ComboBox> comboBox, juce::Component* parent);

    // Drops every attachment, then binds floats, ints and bools in that order
    // as the filters decide. Controls, host parameters or indices that do not
    // exist are skipped.
    void attachParameters (PluginAudioParameterState& state, const Filter& sliderFilter, const Filter& comboFilter,
                           const Filter& buttonFilter);

    // Pushes the host parameter's value into a bound control again (after a
    // change the control did not follow); nothing for an unbound one.
    void resyncSlider (int index);
    void resyncComboBox (int index);

    std::array<std::unique_ptr<juce::Slider>, numFloats> sliders;
    std::array<std::unique_ptr<juce::ComboBox>, numInts> comboBoxes;
    std::array<std::unique_ptr<juce::ToggleButton>, numBools> toggleButtons;
    std::array<std::unique_ptr<PluginSliderAttachment>, numFloats> sliderAttachments;
    std::array<std::unique_ptr<PluginComboBoxAttachment>, numInts> comboBoxAttachments;
    std::array<std::unique_ptr<PluginButtonAttachment>, numBools> buttonAttachments;

    // Shows every parameter value that changed off the message thread (the timer calls it).
    void pollAttachments();

    // How often the controls look for changes made off the message thread.
    static constexpr int pollHz = 30;

private:
    const PluginParamDefinitions& definitions;
    PluginPollTimer attachmentPoll { [this] { pollAttachments(); } };

    JUCE_DECLARE_NON_COPYABLE (PluginGuiParameterComponents)
};
