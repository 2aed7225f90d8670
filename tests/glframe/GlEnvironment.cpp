// One virtual display and one message manager for the whole program: the contexts need both.

#include "support/XvfbDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

const auto* const display = ::testing::AddGlobalTestEnvironment (new qel_test::XvfbEnvironment);
const auto* const environment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);
} // namespace
