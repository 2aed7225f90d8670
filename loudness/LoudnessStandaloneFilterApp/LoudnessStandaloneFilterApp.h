#pragma once

#include "PluginStandaloneFilterApp/PluginStandaloneFilterApp.h"

#include <functional>

/** QEL Tonlane's standalone application: the framework's application with the product's help
    text, "--resetParams" before the state options, and the window's test mode ("--test": no
    device audio reaches the processor, the input is not muted, no "Options" button).

    The command-line modes of other tools are handed in by the application's entry, which knows
    them all (see registerCommandHandlers of the framework). */
class LoudnessStandaloneFilterApp : public PluginStandaloneFilterApp
{
public:
    using HandlerRegistration = std::function<void (CommandHandlerList&)>;

    explicit LoudnessStandaloneFilterApp (HandlerRegistration registration = {});

protected:
    void registerCommandHandlers (CommandHandlerList& handlers) override;
    juce::String getCommandLineHelp() const override;
    juce::String findUnknownOption (const juce::ArgumentList& arguments) const override;
    juce::String findUnusedOption (const juce::ArgumentList& arguments) const override;
    juce::String findInvalidValue (const juce::ArgumentList& arguments) const override;
    std::vector<PluginCommandLineFiles::Named> getImplicitOutputs (const juce::ArgumentList& arguments) const override;
    juce::StringArray getInputFileOptions (const juce::ArgumentList& arguments) const override;
    juce::StringArray getPipeInputOptions() const override { return { "--check-inputs" }; }
    juce::StringArray getOutputFileOptions (const juce::ArgumentList& arguments) const override;
    juce::StringArray getAudioOutputOptions (const juce::ArgumentList& arguments) const override;
    juce::StringArray getSingleValueOptions (const juce::ArgumentList& arguments) const override;
    bool handleCaptureCommandLine (const juce::ArgumentList& arguments, int& exitCode) override;
    juce::String applyCommandLineOptions (juce::AudioProcessor* processor, const CommandLineOptions& options) override;
    void configureWindow() override;

private:
    HandlerRegistration registration;
};
