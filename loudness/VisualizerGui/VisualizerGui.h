#pragma once

#include "VisualizerGuiStandard/VisualizerGuiStandard.h"

/**
    The outer holder of a stand-alone visualisation: it embeds a VisualizerGuiStandard and attaches
    it to the same interface manager it is attached to, so the inner holder receives the interface
    set.

    Threads: message thread.
*/
class VisualizerGui : public LoudnessInterfaceObserver, public juce::Component
{
public:
    VisualizerGui();
    ~VisualizerGui() override = default;

    void managerAttached (LoudnessInterfaceManager& manager) override;
    void managerDetached (LoudnessInterfaceManager& manager) override;

    VisualizerGuiStandard& getStandard() noexcept { return standard; }

    void handleCommandMessage (int commandId) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    VisualizerGuiStandard standard;
};
