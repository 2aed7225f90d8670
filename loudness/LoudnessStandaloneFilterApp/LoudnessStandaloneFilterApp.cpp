// Compiled only into the standalone application, where JUCE's plug-in client is configured.
#include "LoudnessStandaloneFilterApp/LoudnessStandaloneFilterApp.h"

#include "PluginRunMode/PluginRunMode.h"
#include "PluginStandaloneFilterWindow/PluginStandaloneFilterWindow.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

namespace
{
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
    if (registration != nullptr)
        registration (handlers);
}

juce::String LoudnessStandaloneFilterApp::getCommandLineHelp() const
{
    return juce::String (JucePlugin_Name) + productHelp;
}

bool LoudnessStandaloneFilterApp::handleCaptureCommandLine (const juce::ArgumentList&, int& exitCode)
{
    // Until the capture tool is part of the application, a capture request fails instead of
    // opening the window as if nothing had been asked.
    printText ("The documentation capture is not available in this build.\n", true);
    exitCode = 1;
    return true;
}

juce::String LoudnessStandaloneFilterApp::applyCommandLineOptions (juce::AudioProcessor* processor,
                                                                   const CommandLineOptions& options)
{
    auto* loudnessProcessor = dynamic_cast<LoudnessAudioProcessor*> (processor);

    if (loudnessProcessor == nullptr)
        return "Failed to access the standalone processor.\n";

    // After the remembered state, before "--loadPreset": a reset and a save write the defaults.
    if (PluginRunMode::hasCommandLineOption ("--resetParams"))
        loudnessProcessor->getLoudness().resetParameters (true, true, true, nullptr);

    return PluginStandaloneFilterApp::applyCommandLineOptions (processor, options);
}

void LoudnessStandaloneFilterApp::configureWindow()
{
    if (PluginRunMode::isTestMode())
    {
        if (auto* holder = getMainWindow()->getPluginHolder())
        {
            holder->player.setProcessor (nullptr);
            holder->getMuteInputValue().setValue (false);
        }

        getMainWindow()->getOptionsButton().setVisible (false);
    }

    PluginStandaloneFilterApp::configureWindow();
}
