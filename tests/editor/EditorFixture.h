#pragma once

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessGui/LoudnessGui.h"
#include "LoudnessGuiComponents/LoudnessGuiComponents.h"
#include "LoudnessGuiRanges/LoudnessGuiRanges.h"
#include "LoudnessGuiStandard/LoudnessGuiStandard.h"
#include "support/ScratchHome.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A processor with its editor, built the way a host opens the view. The test thread is the
// message thread.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        openEditor();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    // Runs the message loop until nothing is posted for a while.
    static void settle (int milliseconds = 30)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    LoudnessGui& gui() { return *editor->getMainGui(); }
    LoudnessGuiStandard& standard() { return gui().getStandard(); }
    LoudnessGuiComponents& controls() { return standard().getComponents(); }
    Loudness& engine() { return processor->getLoudness(); }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<LoudnessAudioProcessor> processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
};

// The same with the global settings file in a scratch HOME of its own, for tests that save settings
// other test processes must not read.
class EditorWithScratchHome : public EditorFixture
{
protected:
    void SetUp() override
    {
        home = std::make_unique<qel_test::ScratchHome> ("qel-editor");
        EditorFixture::SetUp();
    }

    void TearDown() override
    {
        EditorFixture::TearDown();
        home.reset();
    }

    std::unique_ptr<qel_test::ScratchHome> home;
};

// A component of the tree below root whose name is name, or null.
inline juce::Component* findNamed (juce::Component& root, const juce::String& name)
{
    if (root.getName() == name)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findNamed (*child, name))
            return found;
    return nullptr;
}
