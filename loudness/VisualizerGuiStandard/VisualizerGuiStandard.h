#pragma once

#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class LoudnessVisualizationComponent;

/**
    A plain holder that shows one visualisation on its own, outside the editor's pages: it
    creates, owns and sizes it. Any other child that is a visualisation is moved out of view at
    every layout, so only the owned one shows.

    Threads: message thread.
*/
class VisualizerGuiStandard : public LoudnessInterfaceObserver, public juce::Component
{
public:
    static constexpr const char* visualizationId = "LoudnessVisualizationComponent";

    VisualizerGuiStandard();
    ~VisualizerGuiStandard() override;

    /** Replaces the owned visualisation with a new one for the observed interface set, laid over
        the whole holder behind its siblings. */
    virtual void createVisualization();
    /** With a processor in the interface set: other visualisations out of view, the owned one over
        the whole holder. */
    void layout();

    LoudnessVisualizationComponent* getVisualization() const noexcept { return visualization.get(); }

    void handleCommandMessage (int commandId) override;
    void paint (juce::Graphics& g) override;
    void resized() override { layout(); }

private:
    std::unique_ptr<LoudnessVisualizationComponent> visualization;
};
