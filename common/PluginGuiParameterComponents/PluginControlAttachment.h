#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Binds one control to a host parameter: edits of the control go to the
// parameter inside change gestures, and the control follows the parameter's
// changes without sending them back.
//
// A parameter tells its listeners on the thread that changed it, and a host's
// automation changes it inside blocks, where nothing may post a message,
// allocate or wait (a VST3 host's changes do not even reach the listeners
// there: the wrapper sets the value and tells only the processor). So a change
// made on the message thread shows at once, and any other one at the owner's
// next poll, which compares the parameter's value with the one shown.
//
// Threads: everything but the parameter's listener call, which does nothing
// off the message thread, runs on the message thread.
class PluginControlAttachment : private juce::AudioProcessorParameter::Listener
{
public:
    explicit PluginControlAttachment (juce::RangedAudioParameter& parameter);
    ~PluginControlAttachment() override;

    PluginControlAttachment (const PluginControlAttachment&) = delete;
    PluginControlAttachment& operator= (const PluginControlAttachment&) = delete;

    // Shows the parameter's value now.
    void sendInitialUpdate();
    // Shows the parameter's value when it differs from the one shown.
    void poll();

protected:
    // Puts the value (in the parameter's own units) into the control without
    // echoing it back.
    virtual void show (float value) = 0;

    void beginGesture();
    void endGesture();
    void setAsPartOfGesture (float value);
    void setAsCompleteGesture (float value);

    juce::RangedAudioParameter& parameter;
    bool showing = false; // set while show() moves the control

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}
    void showNow();

    float shown = -1.0f; // the normalised value shown last (-1: none yet)
};

// A slider takes the parameter's range (with its skew and steps), its text
// conversion and its default as the double-click value; a drag is one gesture.
class PluginSliderAttachment final : public PluginControlAttachment, private juce::Slider::Listener
{
public:
    PluginSliderAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~PluginSliderAttachment() override;

private:
    void show (float value) override;
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { endGesture(); }

    juce::Slider& slider;
};

// A combo box's item index is the parameter's step; a selection is one
// complete gesture.
class PluginComboBoxAttachment final : public PluginControlAttachment, private juce::ComboBox::Listener
{
public:
    PluginComboBoxAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& comboBox);
    ~PluginComboBoxAttachment() override;

private:
    void show (float value) override;
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& comboBox;
};

// A toggle is on at a value of 0.5 and above; a click is one complete gesture.
class PluginButtonAttachment final : public PluginControlAttachment, private juce::Button::Listener
{
public:
    PluginButtonAttachment (juce::RangedAudioParameter& parameter, juce::Button& button);
    ~PluginButtonAttachment() override;

private:
    void show (float value) override;
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
};
