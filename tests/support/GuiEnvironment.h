#pragma once

// One display and one message manager for a whole test program, for programs whose windows or
// OpenGL contexts need both and outlive single tests.
//
// Use: in one source file of the test program, at namespace scope,
//     const bool environments = qel_test::addDisplayAndGuiEnvironments();

#include "support/XvfbDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace qel_test
{
/** JUCE's GUI initialiser (the message manager) from the first test to the last. */
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

/** Registers the display, then the message manager (set up in that order, torn down in reverse). */
inline bool addDisplayAndGuiEnvironments()
{
    ::testing::AddGlobalTestEnvironment (new XvfbEnvironment);
    ::testing::AddGlobalTestEnvironment (new GuiEnvironment);
    return true;
}
} // namespace qel_test
