#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

// The test thread becomes the JUCE message thread for the fixture's lifetime.
class GuiFixture : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// A left-button mouse event on a component, at a position in its coordinates.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                                 bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f,
                             0.0f, 0.0f, 0.0f, &c, &c, now, downPosition, now, 1, dragged);
}
