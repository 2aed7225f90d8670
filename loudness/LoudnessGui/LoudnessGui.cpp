/*
 * Builds and runs the editor's main view: a standard GUI filling the area, plus a header row whose
 * buttons act on the processor's three parameter slots. The row comes into being in
 * interfacesChanged, once a look-and-feel manager is known; until then its pointers are null, so
 * the methods that run early test them. A slot click travels from the radio button through
 * buttonStateChanged to the processor, and the copy button joins the same path by clicking the
 * other slot's button. The processor's active state is the reference that the buttons are brought
 * back to.
 */
#include "LoudnessGui/LoudnessGui.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessGuiComponents/LoudnessGuiComponents.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

namespace
{
constexpr int preferDarkIndex = static_cast<int> (PluginParamBool::preferDark);
// Goes through fromUTF8 because juce::String's plain const char* constructor expects ASCII.
const juce::String copyAToB = juce::String::fromUTF8 ("A \xe2\x80\xba B");
const juce::String copyBToA = juce::String::fromUTF8 ("A \xe2\x80\xb9 B");
} // namespace

LoudnessGui::LoudnessGui (LoudnessAudioProcessor& processorToUse)
    : LoudnessInterfaceObserver ("LoudnessGui"), processor (processorToUse), standard (processorToUse)
{
    standard.setSize (800, 420);
    addAndMakeVisible (standard);
    standard.setTopLeftPosition (0, 0);
    // Calls resized() at once, while headerStrip is still null.
    setSize (800, 420);
}

LoudnessGui::~LoudnessGui()
{
    // The entries are null if the header row was never built.
    for (auto* button : slotButtons)
        if (button != nullptr)
            button->removeListener (this);

    // The strip was handed raw pointers to the labels, so it goes before them.
    headerStrip.reset();
    sourceLabel.reset();
    targetLabel.reset();
    outputLabel.reset();
}

// Creates the controls in the order the row needs them, hands them to the strip from left to
// right, and calls addAll once the sequence is complete.
void LoudnessGui::interfacesChanged()
{
    if (lookAndFeelManager == nullptr)
        return;

    const auto font = lookAndFeelManager->getFont (13.0f);

    // The role is a colour slot: 0, 2 and 3 here, the same numbers that recolourLabels uses later.
    // Slot 1 has no label.
    auto makeLabel = [&] (const char* name, const char* text, int role) {
        auto label = std::make_unique<juce::Label> (name, text);
        label->setFont (font);
        label->setJustificationType (juce::Justification::centred);
        label->setBorderSize ({});
        label->setColour (juce::Label::textColourId, lookAndFeelManager->getColour (role));
        label->setSize (50, 18);
        return label;
    };
    sourceLabel = makeLabel ("Source label", "Source", 0);
    targetLabel = makeLabel ("Target label", "Target", 2);
    outputLabel = makeLabel ("Output label", "Output", 3);

    headerStrip = std::make_unique<GuiHeaderStrip> (*this);

    // The File Check of finished files: a tool beside the plug-in's own work, at the head of the row.
    fileCheckButton = &standard.addButton ("File Check ...", "fileCheck");
    fileCheckButton->setTooltip ("Check finished WAV and FLAC files against loudness limits");
    // The width follows the text in the current font, plus 24 pixels of room.
    fileCheckButton->setSize (font.getStringWidth (fileCheckButton->getButtonText()) + 24, 18);
    fileCheckButton->onClick = [this] { standard.openFileCheckWindow ({}); };
    headerStrip->add (fileCheckButton);
    headerStrip->addGap();

    darkSwitch = standard.getComponents().getToggleButton (preferDarkIndex);
    headerStrip->add (darkSwitch);

    const char* const slotNames[] = { "A", "B", "C" };
    for (size_t slot = 0; slot < slotButtons.size(); ++slot)
    {
        auto& button = standard.addButton (slotNames[slot], "");
        button.removeListener (this);
        // One shared group id makes A, B and C exclusive: turning one on turns the others off.
        button.setRadioGroupId (1);
        button.setClickingTogglesState (true);
        button.setTooltip ({});
        button.setSize (25, 18);
        // Listens to state changes rather than using onClick, so the switch is made in
        // buttonStateChanged.
        button.addListener (this);
        slotButtons[slot] = &button;
    }
    // The clamp keeps the array index in range, so a state of -1 would select A. No notification
    // is sent, because showing the active slot must not count as a switch.
    slotButtons[(size_t) juce::jlimit (0, 2, processor.getActiveState())]->setToggleState (true, juce::dontSendNotification);

    copyButton = &standard.addButton (copyAToB.toRawUTF8(), "");
    copyButton->setTooltip ({});
    copyButton->setSize (50, 18);
    // Set again from the String, so the arrow does not depend on how addButton reads the raw
    // bytes.
    copyButton->setButtonText (copyAToB);
    copyButton->onClick = [this] { copyActiveSlot(); };

    headerStrip->addGap();
    for (auto* button : slotButtons)
        headerStrip->add (button);
    headerStrip->add (copyButton);
    updateABButton();

    // getToggleButton returns null for an index outside its range, hence the test.
    if (darkSwitch != nullptr)
    {
        darkSwitch->setTooltip ("switch between light/dark mode");
        darkSwitch->setSize (100, 18);
    }

    headerStrip->addGap();
    headerStrip->add (sourceLabel.get());
    headerStrip->add (targetLabel.get());
    headerStrip->add (outputLabel.get());

    headerStrip->addAll();
    updateHeaderVisibility();

    auto* laf = lookAndFeelManager->getLookAndFeel (ThemeSlot::normal);
    lookAndFeelManager->applyLookAndFeel (this, laf, ThemeSlot::normal, laf->changeCounter);
}

void LoudnessGui::managerAttached (LoudnessInterfaceManager& manager)
{
    manager.addObserver (standard);
}

void LoudnessGui::managerDetached (LoudnessInterfaceManager& manager)
{
    // Tells the standard GUI (managerDetached) and takes it off the list.
    manager.removeObserver (standard);
}

void LoudnessGui::resized()
{
    standard.setBounds (getLocalBounds());
    updateHeaderVisibility();
    if (headerStrip != nullptr)
        headerStrip->layout();
}

// A label keeps the colour it was given, so a theme change reaches these three only when the
// colours are set again.
void LoudnessGui::recolourLabels()
{
    if (lookAndFeelManager == nullptr)
        return;

    const std::pair<juce::Label*, int> labels[] = { { sourceLabel.get(), 0 }, { targetLabel.get(), 2 }, { outputLabel.get(), 3 } };
    for (auto [label, role] : labels)
        if (label != nullptr)
            label->setColour (juce::Label::textColourId, lookAndFeelManager->getColour (role));
}

// Any id other than 0 or 1 still gets the recolouring and the visibility update, and nothing more.
void LoudnessGui::handleCommandMessage (int commandId)
{
    recolourLabels();
    updateHeaderVisibility();

    if (commandId == 0)
        standard.syncControls();
    else if (commandId == 1)
        standard.updatePage();
}

void LoudnessGui::updateHeaderVisibility()
{
    standard.setVisible (true);
    const bool show = ! standard.isVisualizationFullscreen();

    for (auto* label : { sourceLabel.get(), targetLabel.get(), outputLabel.get() })
        if (label != nullptr)
            label->setVisible (show);

    if (headerStrip != nullptr)
        headerStrip->setVisible (show);
}

// The arrow points at the slot that will be overwritten: "A › B" while A is active, "A ‹ B" while
// B is. With C active the button is disabled and keeps its last text, since C takes no part in
// copying.
void LoudnessGui::updateABButton()
{
    if (copyButton == nullptr)
        return;

    const int active = processor.getActiveState();
    if (active == 0)
        copyButton->setButtonText (copyAToB);
    else if (active == 1)
        copyButton->setButtonText (copyBToA);
    copyButton->setEnabled (active != LoudnessAudioProcessor::SLOT_C);
}

// JUCE also calls this for hovering and pressing, so the callback alone does not mean a new slot
// was chosen. The slot is read from the toggle states and compared with the processor's active
// one, and only a real difference switches.
void LoudnessGui::buttonStateChanged (juce::Button* button)
{
    const auto found = std::find (slotButtons.begin(), slotButtons.end(), button);
    // The null test matters because a null button would match an entry of slotButtons that has not
    // been filled yet.
    if (button == nullptr || found == slotButtons.end())
        return;

    // Stays -1 when no button is on, as can happen between the old button going off and the new
    // one coming on. That call is then ignored.
    int chosen = -1;
    for (size_t slot = 0; slot < slotButtons.size(); ++slot)
        if (slotButtons[slot] != nullptr && slotButtons[slot]->getToggleState())
        {
            chosen = (int) slot;
            break;
        }

    if (chosen < 0 || chosen == processor.getActiveState())
        return;

    processor.switchToSlot (chosen);
    updateABButton();
}

// With A active (0), other is 1: the current parameters are stored in slots 0 and 1, then button B
// is clicked. With B active it runs the other way round.
void LoudnessGui::copyActiveSlot()
{
    const int active = processor.getActiveState();
    if (active == LoudnessAudioProcessor::SLOT_C)
        return;

    // The other slot becomes a copy of the active one: both hold the current parameters.
    const int other = active == 0 ? 1 : 0;
    processor.storeABSlot (active);
    processor.storeABSlot (other);

    // triggerClick is asynchronous, so the switch happens after this method has returned, through
    // buttonStateChanged, which also turns the arrow round. Both slots must be stored before that.
    if (auto* button = slotButtons[(size_t) other])
        button->triggerClick();
}

// Sets the toggles silently, so following the processor's slot does not call switchToSlot and load
// a slot again.
void LoudnessGui::refreshAfterReset()
{
    const int active = processor.getActiveState();
    for (size_t slot = 0; slot < slotButtons.size(); ++slot)
        if (slotButtons[slot] != nullptr)
            slotButtons[slot]->setToggleState ((int) slot == active, juce::dontSendNotification);

    updateABButton();
    standard.resetSubTabs();
}
