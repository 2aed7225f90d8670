#pragma once

#include "Loudness/Loudness.h"
#include "support/LookAndFeelThemes.h"
#include "support/ScratchHome.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

// An engine (its settings in a scratch home) and the themed look-and-feel
// manager the chip components draw with; the test thread is the message thread.
class ChipsFixture : public ::testing::Test
{
protected:
    ChipsFixture() { qel_test::applyTheme (laf, qel_test::Theme::dark); }

    juce::ScopedJuceInitialiser_GUI gui;
    qel_test::ScratchHome home { "qel-chips-home" };
    Loudness engine;
    PluginLookAndFeelManager laf;
};

// A mouse event on c at position with the given modifiers (left button unless
// the modifiers name another).
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods,
                                    juce::Point<float> downPosition, int clicks = 1)
{
    if (! mods.isAnyMouseButtonDown())
        mods = mods.withFlags (juce::ModifierKeys::leftButtonModifier);

    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPosition,
                             now, clicks, position != downPosition);
}

inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods = {})
{
    return mouseEvent (c, position, mods, position);
}

// Counts the engine's audio-source-changed events.
struct SourceChangeCounter : LoudnessListener
{
    explicit SourceChangeCounter (Loudness& e) : engine (e) { engine.addLoudnessListener (this); }
    ~SourceChangeCounter() override { engine.removeLoudnessListener (this); }
    void audioSourceChanged() override { ++count; }

    Loudness& engine;
    int count = 0;
};

// The colour at a point of an image, as a float brightness 0..1 of its
// alpha-weighted RGB; 0 for a transparent pixel.
inline float inkAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return c.getFloatAlpha() * (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) / 3.0f;
}
