/*
 * Checks how an outer holder passes its manager on to the inner one, and how the inner one lays
 * out the visualisation it owns. The outer holder is first registered as an observer, with a bare
 * manager or with a processor; only then is the visualisation created and the outer holder
 * resized. Each test ends by removing the observer again.
 */
#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"
#include "VisualizerGui/VisualizerGui.h"

#include <gtest/gtest.h>

TEST (VisualiserHolders, WithoutAProcessorResizingLeavesTheVisualisation)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Loudness engine;
    LoudnessInterfaceManager manager { LoudnessInterfaceLinks { &engine, engine.getLookAndFeelManager() } };
    VisualizerGui outer;
    manager.addObserver (outer);
    EXPECT_EQ (outer.getStandard().engine, &engine); // the inner holder follows the outer one's manager

    auto& holder = outer.getStandard();
    holder.createVisualization();
    ASSERT_NE (holder.getVisualization(), nullptr);
    // This is the size it has before any resize. The same rectangle is expected after the holder
    // has grown, which shows that the layout left it alone.
    EXPECT_EQ (holder.getVisualization()->getBounds(), juce::Rectangle<int> (0, 0, 800, 420));

    outer.setSize (1000, 500);
    EXPECT_EQ (holder.getWidth(), 1000);
    EXPECT_EQ (holder.getVisualization()->getBounds(), juce::Rectangle<int> (0, 0, 800, 420));

    // Both holders paint their fill.
    const auto image = outer.createComponentSnapshot ({ 0, 0, 10, 10 });
    EXPECT_EQ (image.getPixelAt (5, 5).getRed(), 50);

    manager.removeObserver (outer);
    EXPECT_EQ (manager.getNumObserverEntries(), 0);
}

TEST (VisualiserHolders, WithAProcessorOnlyTheOwnedVisualisationStaysInView)
{
    juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor (PluginAudioProcessor::defaultProductId);
    VisualizerGui outer;
    processor.addObserver (outer);

    auto& holder = outer.getStandard();
    juce::Component stray;
    // The stray carries the same id as the real visualisation, so the holder cannot tell the two
    // apart by id and has to go by which one it owns.
    stray.setComponentID (VisualizerGuiStandard::visualizationId);
    stray.setBounds (5, 5, 10, 10);
    holder.addChildComponent (stray);

    holder.createVisualization();
    // Each layout shifts the stray by -10000 on both axes from where it stands, so the offsets add
    // up: 5 becomes -9995, then -19995. Creating the visualisation already counts as one layout.
    EXPECT_EQ (stray.getPosition(), juce::Point<int> (5 - 10000, 5 - 10000));

    outer.setSize (1000, 500);
    EXPECT_EQ (holder.getVisualization()->getBounds(), juce::Rectangle<int> (0, 0, 1000, 500));
    EXPECT_EQ (stray.getPosition(), juce::Point<int> (5 - 20000, 5 - 20000)); // moved again at each layout

    holder.removeChildComponent (&stray);
    processor.removeObserver (outer);
}
