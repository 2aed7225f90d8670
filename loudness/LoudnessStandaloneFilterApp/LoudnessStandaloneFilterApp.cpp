// Compiled only into the standalone application, where JUCE's plug-in client is configured.
#include "LoudnessStandaloneFilterApp/LoudnessStandaloneFilterApp.h"

#include "PluginRunMode/PluginRunMode.h"
#include "PluginStandaloneFilterWindow/PluginStandaloneFilterWindow.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessCapture/LoudnessCapture.h"
#include "LoudnessCommandLine/LoudnessCommandLine.h"

namespace
{
// Appended directly to the plug-in name in getCommandLineHelp, so the leading space in the first
// line separates the two.
constexpr const char* productHelp = R"( standalone CLI

Usage:
  <standalone-app> [--help] [--resetParams] [--loadPreset=<path>] [--savePreset=<path>]

Options:
  --help               Show this help and exit.
  --resetParams        Reset parameters after loading the remembered standalone state.
  --loadPreset=<path>  Load a preset/state file before opening the window.
  --savePreset=<path>  Save the resulting preset/state file and exit.

Notes:
  --loadPreset and --savePreset use the same file format as the standalone
  app's "Save current state..." and "Load a saved state..." commands.
)";
} // namespace

LoudnessStandaloneFilterApp::LoudnessStandaloneFilterApp (HandlerRegistration registrationToUse)
    : registration (std::move (registrationToUse))
{
}

void LoudnessStandaloneFilterApp::registerCommandHandlers (CommandHandlerList& handlers)
{
    // Calling an empty std::function throws, and the constructor's default argument is an empty
    // one, so an application without extra modes depends on this check.
    if (registration != nullptr)
        registration (handlers);
}

juce::String LoudnessStandaloneFilterApp::getCommandLineHelp() const
{
    // The juce::String has to come first: it turns the additions into string concatenation, which
    // two plain character pointers would not allow.
    return juce::String (JucePlugin_Name) + productHelp + LoudnessCommandLine::getMoreHelp();
}

juce::String LoudnessStandaloneFilterApp::findUnknownOption (const juce::ArgumentList& arguments) const
{
    // LoudnessCommandLine takes plain strings, so this and the following overrides copy each
    // argument's text, in order, before they delegate to it.
    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);
    return LoudnessCommandLine::findUnknownOption (texts);
}

juce::String LoudnessStandaloneFilterApp::findUnusedOption (const juce::ArgumentList& arguments) const
{
    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);
    return LoudnessCommandLine::findUnusedOption (texts);
}

juce::String LoudnessStandaloneFilterApp::findInvalidValue (const juce::ArgumentList& arguments) const
{
    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);
    return LoudnessCommandLine::findInvalidValue (texts);
}

std::vector<PluginCommandLineFiles::Named> LoudnessStandaloneFilterApp::getImplicitOutputs (const juce::ArgumentList& arguments) const
{
    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);
    std::vector<PluginCommandLineFiles::Named> outputs;
    // Each pair is converted to the framework's Named type, with the option first and the file
    // second, in the order LoudnessCommandLine reports them.
    for (const auto& [option, file] : LoudnessCommandLine::getImplicitOutputs (texts))
        outputs.push_back ({ option, file });
    return outputs;
}

juce::StringArray LoudnessStandaloneFilterApp::getInputFileOptions (const juce::ArgumentList& arguments) const
{
    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);
    return LoudnessCommandLine::getInputFileOptions (texts);
}

juce::StringArray LoudnessStandaloneFilterApp::getOutputFileOptions (const juce::ArgumentList& arguments) const
{
    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);
    return LoudnessCommandLine::getOutputFileOptions (texts);
}

// The list is fixed and does not depend on which arguments were given. A new option that writes
// audio has to be added here by hand.
juce::StringArray LoudnessStandaloneFilterApp::getAudioOutputOptions (const juce::ArgumentList&) const
{
    // The capture's processed audio and its exports.
    return { "--outputPath", "--exportPath" };
}

juce::StringArray LoudnessStandaloneFilterApp::getSingleValueOptions (const juce::ArgumentList&) const
{
    return LoudnessCommandLine::getSingleValueOptions();
}

// Runs a capture from start to end and reports the result through exitCode. Both paths return
// true, so a missing display is also reported as handled, with exit code 1.
bool LoudnessStandaloneFilterApp::handleCaptureCommandLine (const juce::ArgumentList& arguments, int& exitCode)
{
    // The capture window goes on the desktop when it renders video.
    if (! arguments.containsOption ("--novideo") && ! isDisplayAvailable())
    {
        // With --novideo the condition above is already false at its first test, so the display is
        // not queried and the capture can run without one.
        printText ("Cannot run the capture: no X display is available (DISPLAY is unset or its server does not answer).\n", true);
        exitCode = 1;
        return true;
    }

    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);
    // Held by pointer so that it can be destroyed at a chosen point, after run has delivered the
    // exit code and before this method returns.
    auto capture = std::make_unique<LoudnessCapture> (texts);
    exitCode = capture->run();
    capture.reset(); // the processor and window go before the application does
    return true;
}

juce::String LoudnessStandaloneFilterApp::applyCommandLineOptions (juce::AudioProcessor* processor,
                                                                   const CommandLineOptions& options)
{
    // The cast yields null both for a null processor and for one of another type. Either way the
    // caller gets an error text and no option is applied.
    auto* loudnessProcessor = dynamic_cast<LoudnessAudioProcessor*> (processor);

    if (loudnessProcessor == nullptr)
        return "Failed to access the standalone processor.\n";

    // After the remembered state, before "--loadPreset": a reset and a save write the defaults.
    if (PluginRunMode::hasCommandLineOption ("--resetParams"))
        loudnessProcessor->getLoudness().resetParameters (true, true, true, nullptr);

    // The base class handles the state options after the reset, so values from a loaded preset
    // replace the defaults and are not wiped by them.
    return PluginStandaloneFilterApp::applyCommandLineOptions (processor, options);
}

void LoudnessStandaloneFilterApp::configureWindow()
{
    // Both this block and the base class call below use the main window, so it has to exist before
    // this method is called.
    if (PluginRunMode::isTestMode())
    {
        if (auto* holder = getMainWindow()->getPluginHolder())
        {
            // Detaching the processor from the player stops device callbacks from driving it,
            // while the processor itself stays alive for the window.
            holder->player.setProcessor (nullptr);
            holder->getMuteInputValue().setValue (false);
        }

        getMainWindow()->getOptionsButton().setVisible (false);
    }

    // Runs in both modes, after the test mode changes have been made.
    PluginStandaloneFilterApp::configureWindow();
}
