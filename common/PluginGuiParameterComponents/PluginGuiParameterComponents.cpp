/*
 * Creates, owns and binds the editor's parameter controls. The constructor makes the toggles;
 * sliders and combo boxes arrive later through the install methods and stay unbound until
 * attachParameters runs. Controls and attachments sit in parallel arrays under the same index, and
 * a timer polls the attachments for changes made off the message thread. An attachment refers to
 * its control, so replacing or destroying a control means dropping its attachment first.
 */
#include "PluginGuiParameterComponents/PluginGuiParameterComponents.h"

namespace
{
template <typename Array>
void releaseBackwards (Array& array)
{
    // Empty slots need no test, as resetting a null pointer does nothing.
    for (auto it = array.rbegin(); it != array.rend(); ++it)
        it->reset();
}

// Binds one control as the filter decides: the attachment configures the
// control from the host parameter and pushes its value; configureOnly drops it
// again at once. Missing controls or host parameters are skipped.
template <typename Attachment, typename Control, typename Parameter>
void bind (std::unique_ptr<Attachment>& slot, Control* control, Parameter* parameter,
           const PluginGuiParameterComponents::Filter& filter, int index)
{
    // Dropped before any test, so a slot the filter now refuses ends up unbound, and an old and a
    // new attachment never listen to the same control together.
    slot.reset();

    if (control == nullptr || parameter == nullptr)
        return;

    // The filter is asked only about slots that have both a control and a host parameter.
    const int decision = filter ? filter (index) : PluginGuiParameterComponents::attach;

    if (decision == PluginGuiParameterComponents::noAttachment)
        return;

    slot = std::make_unique<Attachment> (*parameter, *control);

    // The attachment's constructor has already set up the control. A slider therefore keeps its
    // range, text functions and value after the reset, but no longer follows or edits the
    // parameter.
    if (decision == PluginGuiParameterComponents::configureOnly)
        slot.reset();
    else
        slot->sendInitialUpdate();
}

void show (juce::Component* parent, juce::Component& control)
{
    // The parent shows the control without owning it; -1 puts it in front of its siblings. With no
    // parent the caller has to place it.
    if (parent != nullptr)
        parent->addAndMakeVisible (control, -1);
}
} // namespace

PluginGuiParameterComponents::PluginGuiParameterComponents (PluginAudioParameterState& state,
                                                            const PluginParamDefinitions& definitionsToUse,
                                                            juce::Component* parent, bool attachNow)
    : definitions (definitionsToUse)
{
    for (int i = 0; i < numBools; ++i)
    {
        auto& button = toggleButtons[(size_t) i];
        button = std::make_unique<juce::ToggleButton>();
        button->setButtonText (juce::String::fromUTF8 (definitions.getBoolLabel (i)));
        button->setTooltip (juce::String::fromUTF8 (definitions.getBoolDescription (i)));
        // Needs the button text set above, since the width is measured from it.
        button->changeWidthToFitText();
        show (parent, *button);
    }

    // Only the toggles exist at this point, so the slider and combo box passes skip their empty
    // slots.
    if (attachNow)
        attachParameters (state, {}, {}, {});

    attachmentPoll.start (pollHz);
}

PluginGuiParameterComponents::~PluginGuiParameterComponents()
{
    // Stopped first, so no tick polls slots while they are being emptied. The attachments follow,
    // because their destructors still call into their controls to stop listening.
    attachmentPoll.stop();
    releaseBackwards (buttonAttachments);
    releaseBackwards (comboBoxAttachments);
    releaseBackwards (sliderAttachments);
    releaseBackwards (toggleButtons);
    releaseBackwards (comboBoxes);
    releaseBackwards (sliders);
}

std::unique_ptr<juce::ComboBox> PluginGuiParameterComponents::createComboBox()
{
    auto box = std::make_unique<juce::ComboBox>();
    box->setScrollWheelEnabled (true);
    box->setEditableText (false);
    box->setJustificationType (juce::Justification::centredLeft);
    box->setTextWhenNothingSelected ("default");
    box->setTextWhenNoChoicesAvailable ("(no choices)");
    return box;
}

void PluginGuiParameterComponents::createComboBoxes (PluginAudioParameterState& state, const ChoicesProvider& choices,
                                                     juce::Component* parent)
{
    // Run this before attachParameters: installing a box drops the slot's attachment, so a
    // repeated call leaves every combo box unbound.
    for (int index = 0; index < numInts; ++index)
    {
        auto box = createComboBox();
        auto record = choices ? choices (index) : IntParamChoices {};
        auto texts = record.choices;

        if (texts.isEmpty())
        {
            // Without texts or a host parameter the box stays empty and shows its "(no choices)"
            // text.
            if (auto* host = state.getHostIntParameter (index))
            {
                const auto& range = host->getNormalisableRange();
                // A range of 1 to 4 gives the texts "1" to "4" with ids 1 to 4. The start is added
                // outside the loop, so a range with equal ends still gives one item.
                const int start = (int) range.start, end = (int) range.end;
                texts.add (juce::String (start));

                for (int v = start + 1; v <= end; ++v)
                    texts.add (juce::String (v));
            }
        }

        if (record.textWhenNothingSelected.isNotEmpty())
            box->setTextWhenNothingSelected (record.textWhenNothingSelected);

        // Ids begin at 1 because JUCE keeps 0 for "nothing selected".
        for (int k = 0; k < texts.size(); ++k)
            if (texts[k].isNotEmpty())
                box->addItem (texts[k], k + 1);

        // A separator is not counted by getNumItems, so it does not shift the attachment's index
        // arithmetic.
        if (! texts.isEmpty())
            box->addSeparator();

        if (record.highlight)
            box->getProperties().set ("highlight", true);

        installComboBox (index, std::move (box), parent);
    }
}

juce::Slider* PluginGuiParameterComponents::installSlider (int index, std::unique_ptr<juce::Slider> slider,
                                                           juce::Component* parent)
{
    // On a refusal the slot keeps what it had, and the slider passed in is destroyed, since this
    // method took ownership of it.
    if (index < 0 || index >= numFloats || slider == nullptr)
        return nullptr;

    slider->setTooltip (juce::String::fromUTF8 (definitions.getFloatDescription (index)));
    // Must come before the assignment, which destroys the old slider that this attachment still
    // refers to.
    sliderAttachments[(size_t) index].reset();
    sliders[(size_t) index] = std::move (slider);
    show (parent, *sliders[(size_t) index]);
    // The slot keeps ownership; the pointer is good until another slider is installed at this
    // index.
    return sliders[(size_t) index].get();
}

juce::ComboBox* PluginGuiParameterComponents::installComboBox (int index, std::unique_ptr<juce::ComboBox> comboBox,
                                                               juce::Component* parent)
{
    if (index < 0 || index >= numInts || comboBox == nullptr)
        return nullptr;

    comboBox->setTooltip (juce::String::fromUTF8 (definitions.getIntDescription (index)));
    // Same order as in installSlider: the attachment goes while its old box still exists.
    comboBoxAttachments[(size_t) index].reset();
    comboBoxes[(size_t) index] = std::move (comboBox);
    show (parent, *comboBoxes[(size_t) index]);
    return comboBoxes[(size_t) index].get();
}

void PluginGuiParameterComponents::attachParameters (PluginAudioParameterState& state, const Filter& sliderFilter,
                                                     const Filter& comboFilter, const Filter& buttonFilter)
{
    // Can be called again, for instance with other filters, as bind clears each slot first. The
    // attachments keep references to the host parameters found here, so those must outlive them.
    for (int i = 0; i < numFloats; ++i)
        bind (sliderAttachments[(size_t) i], sliders[(size_t) i].get(), state.getHostFloatParameter (i), sliderFilter, i);

    for (int i = 0; i < numInts; ++i)
        bind (comboBoxAttachments[(size_t) i], comboBoxes[(size_t) i].get(), state.getHostIntParameter (i), comboFilter, i);

    for (int i = 0; i < numBools; ++i)
        bind (buttonAttachments[(size_t) i], toggleButtons[(size_t) i].get(), state.getHostBoolParameter (i), buttonFilter, i);
}

void PluginGuiParameterComponents::resyncSlider (int index)
{
    // Poll would miss this case: if the parameter and the value last shown are both 0.5 but the
    // slider was moved to 0.7 without notifying, only a forced update puts 0.5 back.
    if (index >= 0 && index < numFloats && sliderAttachments[(size_t) index] != nullptr)
        sliderAttachments[(size_t) index]->sendInitialUpdate();
}

void PluginGuiParameterComponents::resyncComboBox (int index)
{
    if (index >= 0 && index < numInts && comboBoxAttachments[(size_t) index] != nullptr)
        comboBoxAttachments[(size_t) index]->sendInitialUpdate();
}

void PluginGuiParameterComponents::pollAttachments()
{
    // Unbound slots are null. For a bound control whose parameter has not changed, a tick costs
    // one comparison.
    for (auto& a : sliderAttachments)
        if (a != nullptr)
            a->poll();
    for (auto& a : comboBoxAttachments)
        if (a != nullptr)
            a->poll();
    for (auto& a : buttonAttachments)
        if (a != nullptr)
            a->poll();
}
