/*
 * Creates the sliders, combo boxes and toggle buttons for the parameters and ties them to the
 * processor. The constructor builds the controls with a fixed shape per index; initControls later
 * applies the theme, loads the current values silently and then attaches the controls to the host
 * parameters. Parameters that the engine marks as latency-deferred, and that the host also knows,
 * get a different attachment rule. The index is shared throughout: the same number selects the
 * control, its shape, its range and its value.
 */
#include "LoudnessGuiComponents/LoudnessGuiComponents.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessDragSnapSlider/LoudnessDragSnapSlider.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include <algorithm>
#include <initializer_list>

namespace
{
constexpr int lookaheadMsV2 = static_cast<int> (PluginParamFloat::lookaheadMsV2);

// Both ends are inclusive, so { 17, 17 } stands for the single index 17.
bool inRanges (int index, std::initializer_list<std::pair<int, int>> ranges) noexcept
{
    return std::any_of (ranges.begin(), ranges.end(),
                        [index] (const auto& r) { return index >= r.first && index <= r.second; });
}

// True for both knob kinds, as configure gives this style to no other kind.
bool isRotary (const juce::Slider& slider) noexcept
{
    return slider.getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag;
}

void configure (juce::Slider& slider, LoudnessGuiComponents::SliderKind kind, bool velocity)
{
    using Kind = LoudnessGuiComponents::SliderKind;
    slider.setTextBoxIsEditable (true);

    switch (kind)
    {
        case Kind::knob90:
        case Kind::knob110:
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, kind == Kind::knob90 ? 90 : 110, 20);
            // Velocity mode is set for the knobs alone; applyVelocitySensitivity keeps to the same
            // limit.
            slider.setVelocityBasedMode (velocity);
            break;
        case Kind::valueBox:
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 100, 22);
            // The slider style is the same as for the plain horizontal kind, so this property is
            // what marks the slider as a bare value box.
            slider.getProperties().set ("textboxOnly", true);
            break;
        case Kind::verticalBoxBelow:
            slider.setSliderStyle (juce::Slider::LinearVertical);
            slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 22);
            break;
        case Kind::verticalBoxAbove:
            slider.setSliderStyle (juce::Slider::LinearVertical);
            slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false, 90, 22);
            break;
        case Kind::horizontalBoxRight:
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 90, 22);
            break;
        case Kind::horizontal:
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 90, 22);
            break;
    }
}
} // namespace

// The index tables decide the shape, and an index found in none of them becomes a plain horizontal
// slider. For example, 23 lies in { 19, 23 } and is a 90-pixel knob, while 24 falls between two
// ranges and ends up horizontal. A new or moved parameter needs its index checked here.
LoudnessGuiComponents::SliderKind LoudnessGuiComponents::getSliderKind (int i) noexcept
{
    if (inRanges (i, { { 17, 17 }, { 19, 23 }, { 25, 28 }, { 37, 37 }, { 40, 49 }, { 77, 79 }, { 84, 84 }, { 87, 88 }, { 100, 100 }, { 102, 103 }, { 109, 110 }, { 139, 142 }, { 163, 190 } }))
        return SliderKind::knob90;
    if (inRanges (i, { { 148, 150 }, { 199, 200 }, { 205, 205 } }))
        return SliderKind::knob110;
    if (inRanges (i, { { 29, 36 }, { 62, 65 } }))
        return SliderKind::valueBox;
    if (inRanges (i, { { 73, 73 }, { 85, 86 }, { 151, 151 }, { 153, 153 }, { 191, 191 } }))
        return SliderKind::verticalBoxBelow;
    if (inRanges (i, { { 98, 99 }, { 107, 108 } }))
        return SliderKind::verticalBoxAbove;
    if (i == 206)
        return SliderKind::horizontalBoxRight;
    return SliderKind::horizontal;
}

// Like getSliderKind this goes by raw index, so the two must be kept in step when parameters move.
// Index 97 is a horizontal slider, the other four are vertical with the box below.
bool LoudnessGuiComponents::isMinRelative (int i) noexcept
{
    return i == 85 || i == 86 || i == 97 || i == 151 || i == 153;
}

LoudnessGuiComponents::LoudnessGuiComponents (LoudnessAudioProcessor& processorToUse, juce::Component& parent)
    : LoudnessInterfaceObserver ("LoudnessGuiComponents"),
      PluginGuiParameterComponents (processorToUse, LoudnessParams::getDefinitions(), &parent, false),
      processor (processorToUse)
{
    installSliders (parent);
    createComboBoxes (processor, &LoudnessParams::getIntParamChoices, &parent);
    // Listening starts last, when the sliders and combo boxes already exist.
    processor.getLoudness().addListener (this);
}

// The engine belongs to the processor and can outlive this object, so it must not keep a pointer
// to it.
LoudnessGuiComponents::~LoudnessGuiComponents()
{
    processor.getLoudness().removeListener (this);
}

void LoudnessGuiComponents::installSliders (juce::Component& parent)
{
    // Read once, so one pass over the sliders uses one setting.
    const bool velocity = PluginViewSettings::read().velocitySensitiveKnobs;

    for (int index = 0; index < numFloats; ++index)
    {
        auto* slider = installSlider (index, std::make_unique<LoudnessDragSnapSlider>(), &parent);
        configure (*slider, getSliderKind (index), velocity);

        // Until a host parameter gives it one, the slider spans the store's own range.
        float min = 0.0f, max = 0.0f, interval = 0.0f;
        // An empty or reversed range is skipped and leaves the slider's own range in place. An
        // interval of zero or less becomes 0.0, which JUCE treats as continuous.
        if (processor.getLoudness().getFloatRange (index, min, max, interval) && max > min)
            slider->setRange (min, max, interval > 0.0f ? interval : 0.0);

        if (isMinRelative (index))
            slider->getProperties().set ("minRelative", true);
    }
}

// Returns null for an index out of range instead of reading past the array; the two getters below
// do the same, so callers have to test the result.
juce::Slider* LoudnessGuiComponents::getSlider (int index) const noexcept
{
    return index >= 0 && index < numFloats ? sliders[(size_t) index].get() : nullptr;
}

juce::ComboBox* LoudnessGuiComponents::getComboBox (int index) const noexcept
{
    return index >= 0 && index < numInts ? comboBoxes[(size_t) index].get() : nullptr;
}

juce::ToggleButton* LoudnessGuiComponents::getToggleButton (int index) const noexcept
{
    return index >= 0 && index < numBools ? toggleButtons[(size_t) index].get() : nullptr;
}

// Both conditions must hold: a parameter the engine defers but the host does not have is treated
// like an ordinary one.
bool LoudnessGuiComponents::isDeferredFloat (int index) const
{
    return processor.getLoudness().isLatencyDeferredParamFloat (index) && processor.hasFloatParameter (index);
}

bool LoudnessGuiComponents::isDeferredInt (int index) const
{
    return processor.getLoudness().isLatencyDeferredParamInt (index) && processor.hasIntParameter (index);
}

bool LoudnessGuiComponents::isDeferredBool (int index) const
{
    return processor.getLoudness().isLatencyDeferredParamBool (index) && processor.hasBoolParameter (index);
}

// Does nothing until both the engine and the look-and-feel manager are known. Styling and values
// come first and the attachments last, so the controls already show the engine's values when they
// are bound.
void LoudnessGuiComponents::initControls()
{
    if (engine == nullptr || lookAndFeelManager == nullptr)
        return;

    // Accepts null, so the loops below can pass a getter's result straight in.
    auto applySlot = [this] (juce::Component* c, int slot) {
        if (c == nullptr)
            return;
        auto* laf = lookAndFeelManager->getLookAndFeel (slot);
        lookAndFeelManager->applyLookAndFeel (c, laf, slot, laf->changeCounter);
    };

    // Values are set without notifications: opening the editor must never write a parameter
    // (a value off the slider's interval would otherwise come back as an edit).
    for (int i = 0; i < numFloats; ++i)
    {
        auto* slider = getSlider (i);
        if (slider == nullptr)
            continue;
        applySlot (slider, ThemeSlot::normal);
        slider->setValue (engine->getFloat (i), juce::dontSendNotification);
        slider->setWantsKeyboardFocus (true);
        if (isThemeColourFloat (i))
            slider->getProperties().set ("condensed", true);
    }

    for (int i = 0; i < numInts; ++i)
    {
        auto* box = getComboBox (i);
        if (box == nullptr)
            continue;
        applySlot (box, ThemeSlot::output);
        box->setWantsKeyboardFocus (true);
        // The stored integer is the zero-based position in the list, not a JUCE item id, which
        // starts at 1.
        box->setSelectedItemIndex (engine->getInt (i), juce::dontSendNotification);
    }

    // Toggle buttons are only styled in this pass; their states are not set here.
    for (int i = 0; i < numBools; ++i)
        applySlot (getToggleButton (i), ThemeSlot::normal);

    for (int i = 0; i < numFloats; ++i)
        applySlot (getSlider (i), ThemeSlot::source);

    updateParameterAttachments();
    // Comes after the attaching, so the double-click value set here is the one that stays on the
    // slider.
    updateLookaheadDoubleClick();
}

// The rules are asked per index. A deferred slider gets configureOnly, whereas deferred combo
// boxes and buttons get noAttachment; everything else is attached.
void LoudnessGuiComponents::updateParameterAttachments()
{
    const auto sliderRule = [this] (int i) { return isDeferredFloat (i) ? configureOnly : attach; };
    const auto comboRule = [this] (int i) { return isDeferredInt (i) ? noAttachment : attach; };
    const auto buttonRule = [this] (int i) { return isDeferredBool (i) ? noAttachment : attach; };
    attachParameters (processor, sliderRule, comboRule, buttonRule);
}

// Reads the setting afresh and updates the existing knobs, so a change takes effect without
// rebuilding them.
void LoudnessGuiComponents::applyVelocitySensitivity()
{
    const bool velocity = PluginViewSettings::read().velocitySensitiveKnobs;

    for (auto& slider : sliders)
        if (slider != nullptr && isRotary (*slider))
            slider->setVelocityBasedMode (velocity);
}

// Double-clicking returns to the value the engine holds at the time of this call, not to a fixed
// default. If that is 5, a double-click gives 5 until the method runs again, so it has to be
// called whenever the engine's value should become the new return point.
void LoudnessGuiComponents::updateLookaheadDoubleClick()
{
    if (auto* slider = getSlider (lookaheadMsV2))
        slider->setDoubleClickReturnValue (true, processor.getLoudness().getFloat (lookaheadMsV2));
}
