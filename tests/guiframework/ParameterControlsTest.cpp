/*
 * Drives the widgets that PluginGuiParameterComponents makes for a plug-in's parameters and checks
 * both ends of the link: what the widget shows and what the host parameter receives. A test builds
 * a processor and a page, creates the controls, adds combo boxes or a slider, and then calls
 * attachParameters, which is the step that lets values travel between widget and host. A recorder
 * listening on the host parameter keeps values and gesture edges in one ordered list, so a test
 * can tell a complete edit from an echo. Everything runs synchronously on the test thread, which
 * is also the message thread, so results are read right after each call.
 */
#include "GuiFixture.h"

#include "LoudnessParams/LoudnessParams.h"
#include "PluginAudioProcessor/PluginAudioProcessor.h"
#include "PluginGuiParameterComponents/PluginGuiParameterComponents.h"

#include <vector>

namespace
{
using ParameterControls = GuiFixture;

constexpr int attackMs = static_cast<int> (PluginParamFloat::attackMs); // host range 0..3000

// What a host sees of one parameter: values and gesture edges, in order.
struct HostRecorder : juce::AudioProcessorParameter::Listener
{
    explicit HostRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    // The parameter keeps a plain pointer to its listener, so the recorder must go before the
    // processor does. Tests declare it after their Fixture, which gives that order.
    ~HostRecorder() override { parameter.removeListener (this); }

    // The value is the normalised one, 0 to 1. Four decimals make it comparable as text with an
    // expected string built the same way.
    void parameterValueChanged (int, float value) override { events.add ("value " + juce::String (value, 4)); }
    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }

    // Matching by prefix lets "value" count every value event, whatever number follows it.
    int count (const juce::String& prefix) const
    {
        int n = 0;

        for (const auto& e : events)
            n += e.startsWith (prefix) ? 1 : 0;

        return n;
    }

    juce::AudioProcessorParameter& parameter;
    juce::StringArray events;
};

// Declared before the controls in each test, so the controls are destroyed first, while the
// processor and page they were given still exist.
struct Fixture
{
    PluginAudioProcessor processor { LoudnessParams::getDefinitions() };
    juce::Component page;
};

// Finds the first int parameter that has a host parameter, or with `wanted` false the first that
// has none. The index also addresses comboBoxes; -1 means there is no such parameter.
int firstIntWithHost (const PluginAudioParameterState& state, bool wanted)
{
    for (int i = 0; i < PluginGuiParameterComponents::numInts; ++i)
        if ((state.getHostIntParameter (i) != nullptr) == wanted)
            return i;

    return -1;
}
} // namespace

TEST_F (ParameterControls, TogglesForEverySwitchAndComboBoxesFromChoicesOrRanges)
{
    Fixture f;
    PluginGuiParameterComponents controls (f.processor, LoudnessParams::getDefinitions(), &f.page, false);

    for (int i = 0; i < PluginGuiParameterComponents::numBools; ++i)
    {
        ASSERT_NE (controls.toggleButtons[(size_t) i], nullptr);
        EXPECT_EQ (controls.toggleButtons[(size_t) i]->getButtonText(), juce::String::fromUTF8 (LoudnessParams::getBoolParamLabel (i)));
        EXPECT_EQ (controls.toggleButtons[(size_t) i]->getParentComponent(), &f.page);
    }

    EXPECT_EQ (controls.buttonAttachments[0], nullptr) << "not attached yet";

    // Without choice texts, every combo box lists its host range.
    controls.createComboBoxes (
        f.processor, [] (int) { return IntParamChoices {}; }, &f.page);
    const int withHost = firstIntWithHost (f.processor, true);
    ASSERT_GE (withHost, 0);
    const auto& range = f.processor.getHostIntParameter (withHost)->getNormalisableRange();
    auto& box = *controls.comboBoxes[(size_t) withHost];
    // Both ends of the range are items: 2 to 5 would give 5 - 2 + 1 = 4 items, with ids 1 to 4 and
    // texts "2" to "5". Ids start at 1 because JUCE keeps 0 for "nothing selected".
    ASSERT_EQ (box.getNumItems(), (int) range.end - (int) range.start + 1);

    for (int k = 0; k < box.getNumItems(); ++k)
    {
        EXPECT_EQ (box.getItemId (k), k + 1);
        EXPECT_EQ (box.getItemText (k), juce::String ((int) range.start + k));
    }

    // getNumItems() leaves separators out, so only a walk through the menu itself can find one.
    // The flag is overwritten on each pass and ends up describing the last entry.
    juce::PopupMenu::MenuItemIterator items (*box.getRootMenu());
    bool lastIsSeparator = false;

    while (items.next())
        lastIsSeparator = items.getItem().isSeparator;

    EXPECT_TRUE (lastIsSeparator) << "a separator after the last item";
    EXPECT_EQ (box.getTooltip(), juce::String::fromUTF8 (LoudnessParams::getIntParamDescription (withHost)));
    EXPECT_EQ (box.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (box.getTextWhenNothingSelected(), "default");

    // Without a host parameter and without choices: nothing to choose.
    const int withoutHost = firstIntWithHost (f.processor, false);
    ASSERT_GE (withoutHost, 0);
    EXPECT_EQ (controls.comboBoxes[(size_t) withoutHost]->getNumItems(), 0);
    EXPECT_EQ (controls.comboBoxes[(size_t) withoutHost]->getTextWhenNoChoicesAvailable(), "(no choices)");

    // Choice texts: ids by position, an empty text skipped but counted.
    controls.createComboBoxes (
        f.processor, [] (int) { return IntParamChoices { { "Off", "", "Fast" }, "Pick one", true }; }, nullptr);
    auto& chosen = *controls.comboBoxes[0];
    ASSERT_EQ (chosen.getNumItems(), 2);
    EXPECT_EQ (chosen.getItemId (0), 1);
    // "Off" at position 0 gets id 1, the empty text at position 1 uses up id 2, and "Fast" at
    // position 2 gets id 3. The id minus 1 therefore remains the index into the choice texts.
    EXPECT_EQ (chosen.getItemId (1), 3);
    EXPECT_EQ (chosen.getTextWhenNothingSelected(), "Pick one");
    EXPECT_TRUE ((bool) chosen.getProperties()["highlight"]);
}

TEST_F (ParameterControls, BoundSliderDragIsOneGestureAndFollowsTheHostWithoutEcho)
{
    Fixture f;
    PluginGuiParameterComponents controls (f.processor, LoudnessParams::getDefinitions(), &f.page, false);
    // The controls take ownership of the slider; the returned pointer is for driving it from here.
    auto* slider = controls.installSlider (attackMs, std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox), &f.page);
    ASSERT_NE (slider, nullptr);
    EXPECT_EQ (slider->getTooltip(), juce::String::fromUTF8 (LoudnessParams::getFloatParamDescription (attackMs)));
    // Mouse positions turn into values through the slider's width, so it needs a size before the
    // drag.
    slider->setBounds (0, 0, 300, 24);

    // Empty filters bind the controls, as a decision of 2 does.
    controls.attachParameters (f.processor, {}, {}, {});
    ASSERT_NE (controls.sliderAttachments[(size_t) attackMs], nullptr);
    auto& host = *f.processor.getHostFloatParameter (attackMs);
    EXPECT_DOUBLE_EQ (slider->getMaximum(), 3000.0) << "the host range";
    EXPECT_NEAR (slider->getValue(), host.get(), 1e-3);

    // Listening starts after attaching, so the first recorded event belongs to the drag.
    HostRecorder recorder (host);
    const float y = 12.0f;
    // The press lands where the current value is drawn, so that pressing alone does not make the
    // value jump.
    const float startX = (float) slider->getPositionOfValue (slider->getValue());
    slider->mouseDown (mouseAt (*slider, { startX, y }, { startX, y }, false));
    slider->mouseDrag (mouseAt (*slider, { startX + 40.0f, y }, { startX, y }, true));
    slider->mouseDrag (mouseAt (*slider, { startX + 80.0f, y }, { startX, y }, true));
    slider->mouseUp (mouseAt (*slider, { startX + 80.0f, y }, { startX, y }, true));

    // The least a drag can leave is a begin, one value and an end.
    ASSERT_GE (recorder.events.size(), 3);
    EXPECT_EQ (recorder.events[0], "begin");
    EXPECT_EQ (recorder.events[recorder.events.size() - 1], "end");
    EXPECT_EQ (recorder.count ("begin"), 1);
    EXPECT_EQ (recorder.count ("end"), 1);
    EXPECT_GE (recorder.count ("value"), 1);
    EXPECT_GT (host.get(), 30.0f) << "dragged to the right";
    EXPECT_NEAR (slider->getValue(), host.get(), 1.0);

    // Host automation: the slider follows, nothing goes back to the host.
    recorder.events.clear();
    host.setValueNotifyingHost (host.convertTo0to1 (1200.0f));
    EXPECT_NEAR (slider->getValue(), 1200.0, 0.5);
    // The single event is the host's own change. A second one would be the slider sending the
    // value back.
    EXPECT_EQ (recorder.events.size(), 1) << recorder.events.joinIntoString (", ");
    EXPECT_EQ (recorder.count ("begin"), 0);
}

TEST_F (ParameterControls, ComboAndToggleEditsAreCompleteGestures)
{
    Fixture f;
    PluginGuiParameterComponents controls (f.processor, LoudnessParams::getDefinitions(), &f.page, true);
    controls.createComboBoxes (f.processor, &LoudnessParams::getIntParamChoices, &f.page);
    controls.attachParameters (f.processor, {}, {}, {});

    const int index = firstIntWithHost (f.processor, true);
    auto& box = *controls.comboBoxes[(size_t) index];
    ASSERT_GT (box.getNumItems(), 1);
    auto& hostInt = *f.processor.getHostIntParameter (index);
    HostRecorder comboRecorder (hostInt);
    // Reselecting the current item would notify nobody, so a different one is picked: item 0
    // selected gives 1, anything else, even no selection (-1), gives 0.
    const int other = box.getSelectedItemIndex() == 0 ? 1 : 0;
    box.setSelectedItemIndex (other, juce::sendNotificationSync);
    // The whole sequence is compared, so a repeated value or a missing edge fails too. The cast
    // reaches getValue() through the base class, where it is public.
    EXPECT_EQ (comboRecorder.events.joinIntoString (", "),
               "begin, value " + juce::String (static_cast<juce::AudioProcessorParameter&> (hostInt).getValue(), 4) + ", end");
    EXPECT_EQ (hostInt.get(), hostInt.getRange().getStart() + other);

    int boolIndex = 0;

    while (f.processor.getHostBoolParameter (boolIndex) == nullptr)
        ++boolIndex;

    auto& toggle = *controls.toggleButtons[(size_t) boolIndex];
    auto& hostBool = *f.processor.getHostBoolParameter (boolIndex);
    HostRecorder toggleRecorder (hostBool);
    const bool before = hostBool.get();
    toggle.setToggleState (! before, juce::sendNotificationSync);
    EXPECT_EQ (hostBool.get(), ! before);
    EXPECT_EQ (toggleRecorder.count ("begin"), 1);
    EXPECT_EQ (toggleRecorder.count ("end"), 1);
}

TEST_F (ParameterControls, FilterDecisionsBindConfigureOrSkip)
{
    Fixture f;
    PluginGuiParameterComponents controls (f.processor, LoudnessParams::getDefinitions(), nullptr, false);
    controls.createComboBoxes (f.processor, &LoudnessParams::getIntParamChoices, nullptr);
    auto* slider = controls.installSlider (attackMs, std::make_unique<juce::Slider>(), nullptr);
    auto& host = *f.processor.getHostFloatParameter (attackMs);
    host.setValueNotifyingHost (host.convertTo0to1 (250.0f));

    // 1: configured from the parameter, then left unbound.
    controls.attachParameters (
        f.processor, [] (int i) { return i == attackMs ? 1 : 2; }, [] (int) { return 0; }, [] (int) { return 2; });
    // Decision 1 copies range and value once, which is why the slider shows 250 although no
    // attachment exists.
    EXPECT_EQ (controls.sliderAttachments[(size_t) attackMs], nullptr);
    EXPECT_DOUBLE_EQ (slider->getMaximum(), 3000.0);
    EXPECT_NEAR (slider->getValue(), 250.0, 1e-3);

    slider->setValue (900.0, juce::sendNotificationSync);
    EXPECT_NEAR (host.get(), 250.0f, 1e-3f) << "unbound: moving it changes nothing";
    // Host and slider now disagree, 400 against 900, so a resync that took effect would be
    // visible.
    host.setValueNotifyingHost (host.convertTo0to1 (400.0f));
    controls.resyncSlider (attackMs);
    EXPECT_NEAR (slider->getValue(), 900.0, 1e-3) << "resync of an unbound slider does nothing";

    // 0: no combo box is bound; 2: toggles are.
    for (const auto& attachment : controls.comboBoxAttachments)
        EXPECT_EQ (attachment, nullptr);

    int bound = 0;

    for (const auto& attachment : controls.buttonAttachments)
        bound += attachment != nullptr ? 1 : 0;

    EXPECT_GT (bound, 0);

    // 2 for the slider: bound, and resync pulls a value it missed.
    controls.attachParameters (f.processor, {}, {}, {});
    ASSERT_NE (controls.sliderAttachments[(size_t) attackMs], nullptr);
    EXPECT_NEAR (slider->getValue(), 400.0, 1e-3);
    // Without a notification the host stays at 400 while the slider shows 2000, which gives the
    // resync a difference to repair.
    slider->setValue (2000.0, juce::dontSendNotification);
    controls.resyncSlider (attackMs);
    EXPECT_NEAR (slider->getValue(), 400.0, 1e-3);

    // Installing a new slider drops the old binding first.
    auto* replacement = controls.installSlider (attackMs, std::make_unique<juce::Slider>(), nullptr);
    // The old attachment belonged to the replaced slider. The new one stays unbound until
    // attachParameters runs again.
    EXPECT_EQ (controls.sliderAttachments[(size_t) attackMs], nullptr);
    EXPECT_NE (replacement, nullptr);
    // Valid indexes end at numFloats - 1, so this is the first one outside, and it is refused with
    // null.
    EXPECT_EQ (controls.installSlider (PluginGuiParameterComponents::numFloats, std::make_unique<juce::Slider>(), nullptr), nullptr)
        << "an index beyond the table";
}
