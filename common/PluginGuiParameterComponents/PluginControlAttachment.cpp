/*
 * Carries values both ways between a host parameter and a slider, combo box or toggle. A parameter
 * change reaches showNow through the listener call or poll, and goes on to the derived show, which
 * raises the showing flag while it moves the control. A control's own callback returns at once
 * under that flag; otherwise it converts the value and sets the parameter with setAsPartOfGesture
 * or setAsCompleteGesture. Each derived constructor shows the value before it starts listening to
 * its control.
 */
#include "PluginGuiParameterComponents/PluginControlAttachment.h"

namespace
{
bool onMessageThread() noexcept
{
    // Asking must not create a message manager as a side effect, so no manager counts as "not the
    // message thread".
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

using ScopedShowing = juce::ScopedValueSetter<bool>;
} // namespace

PluginControlAttachment::PluginControlAttachment (juce::RangedAudioParameter& parameterToUse)
    : parameter (parameterToUse)
{
    // Construct on the message thread: show is pure virtual until the derived part exists, and
    // calls from other threads return before reaching it.
    parameter.addListener (this);
}

PluginControlAttachment::~PluginControlAttachment()
{
    parameter.removeListener (this);
}

void PluginControlAttachment::sendInitialUpdate()
{
    // Unconditional, unlike poll, so it also corrects a control that moved while the parameter
    // stayed put.
    showNow();
}

void PluginControlAttachment::poll()
{
    // An exact comparison is enough, as shown is a copy of an earlier getValue. Its starting value
    // of -1 lies outside 0 to 1, so a first poll would always show.
    if (parameter.getValue() != shown)
        showNow();
}

void PluginControlAttachment::showNow()
{
    // The value the parameter holds now: newer than any one a listener call carried.
    shown = parameter.getValue();
    show (parameter.convertFrom0to1 (shown));
}

void PluginControlAttachment::parameterValueChanged (int, float)
{
    // Off the message thread (automation inside a block) nothing happens here: poll shows it.
    if (onMessageThread())
        showNow();
}

void PluginControlAttachment::beginGesture()
{
    parameter.beginChangeGesture();
}

void PluginControlAttachment::endGesture()
{
    parameter.endChangeGesture();
}

void PluginControlAttachment::setAsPartOfGesture (float value)
{
    // Opens no gesture itself; during a slider drag sliderDragStarted has done so. An unchanged
    // value is not sent to the host.
    const float normalised = parameter.convertTo0to1 (value);
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost (normalised);
}

void PluginControlAttachment::setAsCompleteGesture (float value)
{
    // Compared before the gesture opens, so choosing the current value again leaves no empty
    // gesture with the host.
    const float normalised = parameter.convertTo0to1 (value);
    if (parameter.getValue() == normalised)
        return;

    beginGesture();
    parameter.setValueNotifyingHost (normalised);
    endGesture();
}

//==============================================================================
PluginSliderAttachment::PluginSliderAttachment (juce::RangedAudioParameter& parameterToUse, juce::Slider& sliderToUse)
    : PluginControlAttachment (parameterToUse),
      slider (sliderToUse)
{
    auto& p = parameter;
    // The functions capture the parameter, not this attachment: they stay in the slider after the
    // attachment is gone, so the parameter must outlive their use.
    slider.valueFromTextFunction = [&p] (const juce::String& text) { return (double) p.convertFrom0to1 (p.getValueForText (text)); };
    slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
    slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The slider maps its travel as the parameter does (skew, snapping), over whatever start and
    // end the slider is given later.
    const auto range = p.getNormalisableRange();
    // Works on a copy, so the parameter's skew, interval and any conversion functions stay while
    // the slider's ends replace its own.
    const auto within = [range] (double start, double end) {
        auto r = range;
        r.start = (float) start;
        r.end = (float) end;
        return r;
    };
    juce::NormalisableRange<double> sliderRange (
        (double) range.start, (double) range.end,
        [within] (double start, double end, double normalised) { return (double) within (start, end).convertFrom0to1 ((float) normalised); },
        [within] (double start, double end, double value) { return (double) within (start, end).convertTo0to1 ((float) value); },
        [within] (double start, double end, double value) { return (double) within (start, end).snapToLegalValue ((float) value); });
    // The functions above do the mapping; the slider still reads these fields directly, the
    // interval for its step size for instance.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    sendInitialUpdate();
    // setValue notifies nobody when the slider already holds the value, so this call makes sure a
    // slider subclass reacts once.
    slider.valueChanged();
    slider.addListener (this);
}

PluginSliderAttachment::~PluginSliderAttachment()
{
    slider.removeListener (this);
}

void PluginSliderAttachment::show (float value)
{
    // The notification must be synchronous: a later one would arrive after the flag is restored
    // and count as a user's edit.
    const ScopedShowing scoped (showing, true);
    slider.setValue (value, juce::sendNotificationSync);
}

void PluginSliderAttachment::sliderValueChanged (juce::Slider*)
{
    // Setting the parameter on this thread can lead back into show before the call returns; the
    // flag ends that loop here.
    if (! showing)
        setAsPartOfGesture ((float) slider.getValue());
}

//==============================================================================
PluginComboBoxAttachment::PluginComboBoxAttachment (juce::RangedAudioParameter& parameterToUse, juce::ComboBox& comboBoxToUse)
    : PluginControlAttachment (parameterToUse),
      comboBox (comboBoxToUse)
{
    // The box must have its items by now, because show works out the index from their number.
    sendInitialUpdate();
    comboBox.addListener (this);
}

PluginComboBoxAttachment::~PluginComboBoxAttachment()
{
    comboBox.removeListener (this);
}

void PluginComboBoxAttachment::show (float value)
{
    // With five items and a range of 0 to 4, a value of 3 normalises to 0.75, and 0.75 * 4 selects
    // index 3.
    const int index = juce::roundToInt (parameter.convertTo0to1 (value) * (float) (comboBox.getNumItems() - 1));
    if (index == comboBox.getSelectedItemIndex())
        return;

    const ScopedShowing scoped (showing, true);
    comboBox.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void PluginComboBoxAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (showing)
        return;

    const int items = comboBox.getNumItems();
    // The reverse of show: index 3 of five items gives 3 / 4 = 0.75. A single item would divide by
    // zero, so it gives 0.
    const float normalised = items > 1 ? (float) comboBox.getSelectedItemIndex() / (float) (items - 1) : 0.0f;
    setAsCompleteGesture (parameter.convertFrom0to1 (normalised));
}

//==============================================================================
PluginButtonAttachment::PluginButtonAttachment (juce::RangedAudioParameter& parameterToUse, juce::Button& buttonToUse)
    : PluginControlAttachment (parameterToUse),
      button (buttonToUse)
{
    sendInitialUpdate();
    button.addListener (this);
}

PluginButtonAttachment::~PluginButtonAttachment()
{
    button.removeListener (this);
}

void PluginButtonAttachment::show (float value)
{
    // setToggleState with a notification also calls buttonClicked, which the flag turns back.
    const ScopedShowing scoped (showing, true);
    button.setToggleState (value >= 0.5f, juce::sendNotificationSync);
}

void PluginButtonAttachment::buttonClicked (juce::Button*)
{
    if (! showing)
        setAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}
