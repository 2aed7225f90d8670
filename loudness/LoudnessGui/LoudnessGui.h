#pragma once

#include "GuiHeaderStrip/GuiHeaderStrip.h"
#include "LoudnessGuiStandard/LoudnessGuiStandard.h"
#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"

#include <array>
#include <memory>

class LoudnessAudioProcessor;

// The editor's main GUI: the standard GUI over the whole area and, over its
// top-right corner, the header row: the light/dark switch, the state-slot
// buttons "A", "B", "C" with the copy button "A › B" (or "A ‹ B"), and the
// colour labels "Source", "Target", "Output". It forwards the editor's
// refresh commands to the standard GUI and brings the slot buttons back in
// line after a parameter reset.
//
// The slots themselves (three stored parameter sets and the active one)
// belong to the processor.
//
// Threads: message thread only.
class LoudnessGui : public LoudnessInterfaceObserver,
                    public juce::Component,
                    public juce::Button::Listener
{
public:
    explicit LoudnessGui (LoudnessAudioProcessor& processor);
    ~LoudnessGui() override;

    // Builds the header row (needs a look-and-feel manager in the set).
    void interfacesChanged() override;
    // Makes the standard GUI an observer of the same manager (which builds it).
    void managerAttached (LoudnessInterfaceManager& manager) override;
    void managerDetached (LoudnessInterfaceManager& manager) override;

    void resized() override;
    // Recolours the labels and applies the header visibility, then 0
    // synchronises the controls and 1 rebuilds the page.
    void handleCommandMessage (int commandId) override;

    void buttonClicked (juce::Button*) override {}
    // The slot switch.
    void buttonStateChanged (juce::Button* button) override;

    // Command 3: the slot buttons follow the active slot, the sub-tabs go back
    // to their defaults and the page is rebuilt.
    void refreshAfterReset();
    // The copy button: the active slot becomes a copy of the other one of A
    // and B, which then becomes active.
    void copyActiveSlot();
    void updateABButton();
    // The header items hide while the visualisation is shown full size.
    void updateHeaderVisibility();

    LoudnessGuiStandard& getStandard() noexcept { return standard; }
    GuiHeaderStrip* getHeaderStrip() noexcept { return headerStrip.get(); }
    juce::TextButton* getSlotButton (int slot) const noexcept { return slotButtons[(size_t) slot]; }
    juce::TextButton* getCopyButton() const noexcept { return copyButton; }
    // The header row's "File Check ..." button, which opens the File Check window.
    juce::TextButton* getFileCheckButton() const noexcept { return fileCheckButton; }

private:
    void recolourLabels();

    LoudnessAudioProcessor& processor;
    LoudnessGuiStandard standard;

    std::unique_ptr<juce::Label> outputLabel, sourceLabel, targetLabel;
    std::unique_ptr<GuiHeaderStrip> headerStrip;

    juce::Button* darkSwitch = nullptr;              // the "preferDark" toggle of the parameter controls
    juce::TextButton* copyButton = nullptr;          // owned by the standard GUI's component manager
    juce::TextButton* fileCheckButton = nullptr;     // likewise
    std::array<juce::TextButton*, 3> slotButtons {}; // likewise; index = slot number

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGui)
};
