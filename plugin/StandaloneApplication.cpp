// The standalone application: the processor and its editor in a window with audio device settings.
// It is compiled only into the standalone target, where the plug-in client's macros are defined.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"

// The window class needs the modules above first.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "LoudnessTest/LoudnessTest.h"

namespace
{
class StandaloneApplication final : public juce::JUCEApplication
{
public:
    StandaloneApplication()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return "QEL Tonlane"; }
    const juce::String getApplicationVersion() override { return "6.0.3"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // The File Check runs before any component or desktop object exists, so it needs no display.
        if (int exitCode = 0; LoudnessFileCheckCli::runIfRequested (getCommandLineParameterArray(), exitCode))
        {
            setApplicationReturnValue (exitCode);
            quit();
            return;
        }

        if (LoudnessTest::startSelfTestRunIfRequested())
            return;

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String {}, nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts> {});
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApplication();
}
