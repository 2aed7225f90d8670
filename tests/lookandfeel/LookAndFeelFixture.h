#pragma once

#include "LoudnessParams/LoudnessParams.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdlib>

// A message manager on the test thread (which becomes the message thread);
// colours, fonts and software images need no display.
class LookAndFeelFixture : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceGui;
};

struct Rgb
{
    int r, g, b;
};

// A built-in theme's twelve components in store order.
inline void setThemeComponents (PluginParams& store, Rgb source, Rgb normal, Rgb target, Rgb output)
{
    const std::array<Rgb, 4> colours { source, normal, target, output };

    for (int c = 0; c < 4; ++c)
    {
        const auto base = static_cast<int> (PluginParamFloat::sourceR) + 3 * c;
        store.setFloat (base, true, nullptr, (float) colours[(size_t) c].r);
        store.setFloat (base + 1, true, nullptr, (float) colours[(size_t) c].g);
        store.setFloat (base + 2, true, nullptr, (float) colours[(size_t) c].b);
    }
}

// Channel-wise comparison with a tolerance for the last bit of rounding.
inline ::testing::AssertionResult colourNear (juce::Colour actual, Rgb expected, int alpha, int tolerance)
{
    if (std::abs (actual.getRed() - expected.r) <= tolerance && std::abs (actual.getGreen() - expected.g) <= tolerance
        && std::abs (actual.getBlue() - expected.b) <= tolerance && actual.getAlpha() == alpha)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
           << "got " << actual.toDisplayString (true) << ", expected (" << expected.r << ", " << expected.g << ", "
           << expected.b << ") alpha " << alpha << " within " << tolerance;
}
