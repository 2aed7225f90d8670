// Compiled only into the standalone application, where JUCE's plug-in client is configured.
#include "PluginStandaloneFilterApp/PluginStandaloneFilterApp.h"

#include "PluginAudioProcessor/PluginAudioProcessor.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"
#include "PluginDescriptorWrite/PluginDescriptorWrite.h"
#include "PluginGlobals/PluginGlobals.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginParameterTraits/PluginParameterTraits.h"
#include "PluginRunMode/PluginRunMode.h"
#include "PluginStandaloneFilterWindow/PluginStandaloneFilterWindow.h"
#include "PluginStateFile/PluginStateFile.h"
#include "PluginStopSignals/PluginStopSignals.h"

#include <cstdio>
#include <dlfcn.h>
#include <iostream>

namespace
{
constexpr const char* frameworkHelp = R"( standalone CLI

Usage:
  <standalone-app> [--help] [--loadPreset=<path>] [--savePreset=<path>] [--dump-param-traits]

Options:
  --help               Show this help and exit.
  --loadPreset=<path>  Load a preset/state file before opening the window.
  --savePreset=<path>  Save the resulting preset/state file and exit.
  --dump-param-traits  Write parameter metadata to JSON and exit.
  --dump-param-traits-path=<path>
                       Override the parameter metadata output path.

Notes:
  --loadPreset and --savePreset use the same file format as the standalone
  app's "Save current state..." and "Load a saved state..." commands.
)";

constexpr const char* noProcessor = "Failed to access the standalone processor.\n";

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    options.osxLibrarySubFolder = "Application Support";
    // Written by the product's writer alone (PluginGlobals::writeSettingsFile), never by JUCE's.
    options.doNotSave = true;
    return options;
}

// Writes the settings file when it has changes; a failure is said on standard error, and the file
// is left as it was.
void writeSettingsIfChanged (juce::PropertiesFile& file)
{
    if (! file.needsToBeSaved() || file.getFile() == juce::File())
        return;
    // A run that a signal stopped leaves every file as it was and has said so.
    if (const auto written = PluginGlobals::writeSettingsFile (file); written.failed() && PluginStopSignals::stopRequested() == 0)
        juce::Logger::writeToLog ("Settings: " + file.getFile().getFullPathName() + " is not written (" + written.getErrorMessage()
                                  + "); it is left as it was");
}

// An option written without "=value" (or with the value as the next argument) has no value.
juce::String missingValueError (const juce::ArgumentList& arguments, const juce::String& option)
{
    if (arguments.containsOption (option) && arguments.getValueForOption (option).isEmpty())
        return "Missing value for " + option + ".\n";

    return {};
}
// Looking for JACK devices opens a JACK client, and libjack prints several lines to standard
// error whenever no JACK server runs, which is the common case. Its message handlers are
// replaced by silent ones before the devices are scanned; JUCE installs its own when it opens a
// JACK device.
void silenceJackMessages()
{
    auto* jack = dlopen ("libjack.so.0", RTLD_LAZY);

    if (jack == nullptr)
        return;

    using SetHandler = void (*) (void (*) (const char*));
    const auto silent = [] (const char*) {};

    for (const auto* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (jack, name)))
            setHandler (silent);
}
} // namespace

PluginStandaloneFilterApp::PluginStandaloneFilterApp()
{
    activeLookAndFeelManager = &lookAndFeelManager;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
}

PluginStandaloneFilterApp::~PluginStandaloneFilterApp()
{
    // The window's processor uses the look-and-feel manager: it goes first.
    mainWindow = nullptr;

    auto* expected = &lookAndFeelManager;
    activeLookAndFeelManager.compare_exchange_strong (expected, nullptr);
}

const juce::String PluginStandaloneFilterApp::getApplicationName()
{
    return JucePlugin_Name;
}

const juce::String PluginStandaloneFilterApp::getApplicationVersion()
{
    return JucePlugin_VersionString;
}

//==============================================================================
void PluginStandaloneFilterApp::initialise (const juce::String&)
{
    // A command-line run stops at SIGINT, SIGTERM or SIGHUP at its next block and leaves no
    // temporary file; a window, and anything that runs on in the message loop, keeps the handling
    // it had (Ctrl-C ends JUCE's message loop).
    PluginStopSignals::install();
    PluginStopSignals::setListening (true);
    if (PluginStopSignals::stopRequested() != 0)
    {
        exitWith (0);
        return;
    }
    runStarted = true;

    const auto arguments = getArguments();
    const auto options = parseCommandLine (arguments);

    if (options.help)
    {
        const auto error = printText (getCommandLineHelp(), false);
        if (error.isNotEmpty())
            printText ("standard output: " + error + "\n", true);
        exitWith (error.isEmpty() ? 0 : 2);
        return;
    }

    // A mistyped option would otherwise be ignored and the window open in its place.
    if (const auto unknown = findUnknownOption (arguments); unknown.isNotEmpty())
    {
        printText ("Unknown option: " + unknown + " (see --help)\n", true);
        exitWith (2);
        return;
    }
    if (const auto unused = findUnusedOption (arguments); unused.isNotEmpty())
    {
        printText (unused + "\n", true);
        exitWith (2);
        return;
    }
    // A number that is none would be read as 0 (or its leading digits), without a word.
    if (const auto invalid = findInvalidValue (arguments); invalid.isNotEmpty())
    {
        printText (invalid + "\n", true);
        exitWith (2);
        return;
    }

    // Opening a FIFO or a device to read it would wait for data that may never come; a folder is
    // no file to read or write; a state file that is missing or nests too deep is no state.
    // A value given twice would be dropped without a word, and an output that names an input or
    // another output would destroy it.
    const auto inputOptions = getInputFileOptions (arguments);
    const auto outputOptions = getOutputFileOptions (arguments);
    for (const auto& refusal : { findUnreadableInput (arguments, inputOptions, getPipeInputOptions()), findUnwritableOutput (arguments, outputOptions),
                                 PluginCommandLineFiles::findRepeated (arguments, getSingleValueOptions (arguments)),
                                 findOutputClash (arguments, inputOptions, outputOptions, getImplicitOutputs (arguments),
                                                  getAudioOutputOptions (arguments)),
                                 findUnusableStateFile (arguments) })
    {
        if (refusal.isNotEmpty())
        {
            printText (refusal + "\n", true);
            exitWith (2);
            return;
        }
    }

    for (const auto& handler : getCommandHandlers())
    {
        int exitCode = 0;
        const auto result = handler (arguments, exitCode);

        if (result == CommandResult::exit)
            exitWith (exitCode);

        if (result == CommandResult::keepRunning)
            PluginStopSignals::setListening (false);

        if (result != CommandResult::notHandled)
            return;
    }

    onCommandLineParsed (arguments);

    if (int exitCode = 0; handleDumpParamTraits (arguments, exitCode))
    {
        exitWith (exitCode);
        return;
    }

    if (int exitCode = 0; PluginRunMode::isCaptureMode() && handleCaptureCommandLine (arguments, exitCode))
    {
        exitWith (exitCode);
        return;
    }

    if (! shouldOpenWindow (arguments))
    {
        PluginStopSignals::setListening (false);
        return;
    }

    for (const auto* option : { "--loadPreset", "--savePreset" })
    {
        if (const auto error = missingValueError (arguments, option); error.isNotEmpty())
        {
            printText (error, true);
            exitWith (1);
            return;
        }
    }

    // A save ends the run without showing the window: it needs neither a display nor audio devices.
    if (options.savePreset.isNotEmpty())
    {
        const auto error = runStateCommandsWithoutWindow (options);

        if (error.isNotEmpty())
            printText (error, true);

        exitWith (error.isEmpty() ? 0 : 1);
        return;
    }

    PluginStopSignals::setListening (false);
    if (PluginStopSignals::stopRequested() != 0)
    {
        printText (getApplicationName() + " was stopped by " + PluginStopSignals::signalName() + " before its window opened; it wrote nothing.\n",
                   true);
        exitWith (PluginStopSignals::exitCode());
        return;
    }

    if (! isDisplayAvailable())
    {
        printText ("Cannot open the window: no X display is available (DISPLAY is unset or its server does not answer).\n",
                   true);
        exitWith (1);
        return;
    }

    if (const auto error = openMainWindow (arguments); error.isNotEmpty())
    {
        printText (error, true);
        exitWith (1);
        return;
    }

    showMainWindow (arguments);
}

void PluginStandaloneFilterApp::shutdown()
{
    // Only a window installs the default look-and-feel. Resetting it otherwise would create the
    // desktop object on the way out, and with it a query of the desktop's theme (a child process)
    // in every command-line run.
    if (defaultLookAndFeelInstalled)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    // A stop that came after the run had ended: it still ends as a stop does, and says so.
    if (exitDecided && PluginStopSignals::stopRequested() != 0)
        setApplicationReturnValue (exitCodeAfterStop (getApplicationReturnValue()));
    defaultLookAndFeelInstalled = false;
    mainWindow = nullptr;
    windowShown = false;
    if (settingsFile != nullptr)
    {
        settingsFile->removeChangeListener (&settingsWriter);
        settingsWriter.stopTimer();
        writeSettingsIfChanged (*settingsFile);
    }
    onShutdown();

    // What is left is the process's exit: a stop from here on is said at once, with what the run
    // did, and ends the process with the stop's code. One that came just before is said here.
    if (exitDecided)
    {
        std::cout.flush();
        std::cerr.flush();
        std::fflush (nullptr);
        PluginStopSignals::setEnded (getApplicationName() + " was stopped by ", whatTheRunDid (getApplicationReturnValue()));
        if (PluginStopSignals::stopRequested() != 0 && ! PluginStopSignals::wasSaid())
            setApplicationReturnValue (exitCodeAfterStop (getApplicationReturnValue()));
    }
}

void PluginStandaloneFilterApp::systemRequestedQuit()
{
    if (auto* holder = mainWindow != nullptr ? mainWindow->getPluginHolder() : nullptr)
        if (holder->settings != nullptr && holder->processor != nullptr)
            holder->savePluginState();

    if (auto* modal = juce::ModalComponentManager::getInstance(); modal->getNumModalComponents() > 0)
    {
        modal->cancelAllModalComponents();
        juce::Timer::callAfterDelay (100,
                                     [] {
                                         if (auto* app = juce::JUCEApplicationBase::getInstance())
                                             app->systemRequestedQuit();
                                     });
        return;
    }

    quit();
}

//==============================================================================
PluginStandaloneFilterApp::CommandLineOptions PluginStandaloneFilterApp::parseCommandLine (const juce::ArgumentList& arguments)
{
    CommandLineOptions options;
    options.help = arguments.containsOption ("--help");
    options.loadPreset = arguments.getValueForOption ("--loadPreset");
    options.savePreset = arguments.getValueForOption ("--savePreset");
    return options;
}

juce::ArgumentList PluginStandaloneFilterApp::getArguments()
{
    return juce::ArgumentList (juce::String(), juce::JUCEApplicationBase::getCommandLineParameterArray());
}

bool PluginStandaloneFilterApp::isDisplayAvailable()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::String PluginStandaloneFilterApp::printText (const juce::String& text, bool toStandardError)
{
    if (toStandardError)
    {
        PluginStopSignals::noteSaid (text);
        // Each message one line, whatever the file names in it hold.
        const bool ended = text.endsWithChar ('\n');
        std::cerr << PluginCommandLineFiles::oneLine (ended ? text.dropLastCharacters (1) : text).toStdString() << (ended ? "\n" : "");
        std::cerr.flush();
        return {};
    }
    const auto bytes = text.toStdString();
    // Checked: a full disk or a closed reader is seen. The text is the run's only output, so a
    // reader that went away ends the run quietly, as under "| head".
    const int error = PluginDescriptorWrite::writeToStandardOutput (bytes.data(), bytes.size(), true);
    return error == 0 ? juce::String() : PluginDescriptorWrite::describe (error);
}

void PluginStandaloneFilterApp::exitWith (int exitCode)
{
    exitDecided = true;
    setApplicationReturnValue (exitCodeAfterStop (exitCode));
    quit();
}

int PluginStandaloneFilterApp::exitCodeAfterStop (int exitCode)
{
    if (PluginStopSignals::stopRequested() == 0)
        return exitCode;
    // A run a signal stopped ends as the shell expects of it, whatever it got to, and says what
    // that was: where the run did not (it ended its own way before it looked), a line says how.
    if (! PluginStopSignals::wasSaid())
        printText (getApplicationName() + " was stopped by " + PluginStopSignals::signalName() + whatTheRunDid (exitCode), true);
    return PluginStopSignals::exitCode();
}

juce::String PluginStandaloneFilterApp::whatTheRunDid (int exitCode) const
{
    if (! runStarted)
        return " as it started; it wrote nothing.\n";
    if (const auto outcome = PluginStopSignals::getRunOutcome(); outcome.isNotEmpty())
        return " as its run ended; " + outcome + ".\n";
    if (exitCode == 0)
        return " as its run ended; the run was complete.\n";
    return " as its run ended; the run had failed (said above) and wrote nothing.\n";
}

const PluginStandaloneFilterApp::CommandHandlerList& PluginStandaloneFilterApp::getCommandHandlers()
{
    if (commandHandlers == nullptr)
    {
        commandHandlers = std::make_unique<CommandHandlerList>();
        registerCommandHandlers (*commandHandlers);
    }

    return *commandHandlers;
}

juce::String PluginStandaloneFilterApp::getCommandLineHelp() const
{
    return juce::String (JucePlugin_Name) + frameworkHelp;
}

//==============================================================================
std::unique_ptr<juce::AudioProcessor> PluginStandaloneFilterApp::createStandaloneProcessor()
{
    auto processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Standalone);

    if (processor != nullptr)
    {
        processor->disableNonMainBuses();
        processor->setRateAndBufferSizeDetails (44100, 512);
    }

    return processor;
}

bool PluginStandaloneFilterApp::handleDumpParamTraits (const juce::ArgumentList& arguments, int& exitCode)
{
    if (! arguments.containsOption ("--dump-param-traits"))
        return false;

    const auto path = arguments.getValueForOption ("--dump-param-traits-path");
    const auto processor = createStandaloneProcessor();
    auto* framework = dynamic_cast<PluginAudioProcessor*> (processor.get());

    if (framework == nullptr)
    {
        printText (noProcessor, true);
        exitCode = 1;
        return true;
    }

    // The reason of a failure is already on standard error, from the writer's log.
    exitCode = writeParameterTraits (*framework, framework->getParams(), path) ? 0 : 1;
    return true;
}

bool PluginStandaloneFilterApp::handleCaptureCommandLine (const juce::ArgumentList&, int&)
{
    return false;
}

juce::String PluginStandaloneFilterApp::runStateCommandsWithoutWindow (const CommandLineOptions& options)
{
    const auto processor = createStandaloneProcessor();

    if (processor == nullptr)
        return noProcessor;

    // The remembered state, restored as the window's holder restores it.
    if (auto* settings = getSettings())
    {
        juce::MemoryBlock data;

        if (data.fromBase64Encoding (settings->getValue ("filterState")) && data.getSize() > 0)
            processor->setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    }

    return applyCommandLineOptions (processor.get(), options);
}

juce::String PluginStandaloneFilterApp::applyCommandLineOptions (juce::AudioProcessor* processor,
                                                                 const CommandLineOptions& options)
{
    if (options.loadPreset.isNotEmpty())
        if (auto error = loadStateFromCommandLine (processor, options.loadPreset); error.isNotEmpty())
            return error;

    if (options.savePreset.isEmpty())
        return {};

    return saveStateFromCommandLine (processor, options.savePreset);
}

juce::File PluginStandaloneFilterApp::resolvePath (const juce::String& path)
{
    return PluginCommandLineFiles::resolvePath (path);
}

namespace
{
// Every non-empty value of the options, in argument order, as the paths they name.
std::vector<PluginCommandLineFiles::Named> namedPaths (const juce::ArgumentList& arguments, const juce::StringArray& options)
{
    std::vector<PluginCommandLineFiles::Named> paths;
    for (const auto& argument : arguments.arguments)
        for (const auto& option : options)
            if (argument.isLongOption (option))
                if (const auto value = argument.getLongOptionValue(); value.isNotEmpty())
                    paths.push_back ({ option, PluginStandaloneFilterApp::resolvePath (value) });
    return paths;
}

// "<option>: <path>: <reason>" for the first value of the options whose kind is refused.
juce::String findRefusedPath (const juce::ArgumentList& arguments, const juce::StringArray& options,
                              const std::function<bool (const juce::File&, PluginInputFile::Kind)>& refused)
{
    for (const auto& named : namedPaths (arguments, options))
        if (const auto kind = PluginInputFile::examine (named.file); refused (named.file, kind))
            return named.option + ": " + named.file.getFullPathName() + ": " + PluginInputFile::describe (kind);
    return {};
}
} // namespace

juce::String PluginStandaloneFilterApp::findUnreadableInput (const juce::ArgumentList& arguments, const juce::StringArray& options,
                                                             const juce::StringArray& pipeOptions)
{
    for (const auto& named : namedPaths (arguments, options))
    {
        const auto kind = PluginInputFile::examine (named.file);
        if (kind != PluginInputFile::Kind::regularFile && kind != PluginInputFile::Kind::missing
            && ! (PluginInputFile::isPipe (kind) && pipeOptions.contains (named.option)))
            return named.option + ": " + named.file.getFullPathName() + ": " + PluginInputFile::describe (kind);
    }
    return {};
}

juce::String PluginStandaloneFilterApp::findUnwritableOutput (const juce::ArgumentList& arguments, const juce::StringArray& options)
{
    // A descriptor path is written through the descriptor, whatever it is open on (a socket), and
    // only when the caller passed it.
    for (const auto& named : namedPaths (arguments, options))
        if (const auto place = PluginOutputFile::locate (named.file); place.kind == PluginOutputFile::Kind::descriptor && place.status.failed())
            return named.option + ": " + named.file.getFullPathName() + ": " + place.status.getErrorMessage();

    return findRefusedPath (arguments, options, [] (const juce::File& file, PluginInputFile::Kind kind) {
        using Kind = PluginInputFile::Kind;
        return (kind == Kind::folder || kind == Kind::blockDevice || kind == Kind::socket || kind == Kind::other)
               && PluginOutputFile::locate (file).kind != PluginOutputFile::Kind::descriptor;
    });
}

juce::String PluginStandaloneFilterApp::findOutputClash (const juce::ArgumentList& arguments, const juce::StringArray& inputOptions,
                                                         const juce::StringArray& outputOptions,
                                                         const std::vector<PluginCommandLineFiles::Named>& otherOutputs,
                                                         const juce::StringArray& audioOptions)
{
    auto outputs = namedPaths (arguments, outputOptions);
    outputs.insert (outputs.end(), otherOutputs.begin(), otherOutputs.end());
    // Standard output is an output of the run whether or not an option names it: a line it prints
    // into a file that an output replaces, or into an input, is lost or destroys it.
    auto compared = outputs;
    if (const auto standardOutput = PluginCommandLineFiles::standardOutput())
        compared.insert (compared.begin(), *standardOutput);
    if (const auto clash = PluginCommandLineFiles::findClashText (namedPaths (arguments, inputOptions), compared); clash.isNotEmpty())
        return clash;
    return PluginCommandLineFiles::findSharedAudioDescriptor (outputs, audioOptions);
}

juce::String PluginStandaloneFilterApp::findUnusableStateFile (const juce::ArgumentList& arguments)
{
    const auto value = arguments.getValueForOption ("--loadPreset");
    if (value.isEmpty())
        return {};

    const auto file = resolvePath (value);
    const auto refusal = [&file] (const juce::String& reason) { return "--loadPreset: " + file.getFullPathName() + ": " + reason; };
    const auto kind = PluginInputFile::examine (file);
    if (kind == PluginInputFile::Kind::missing)
        return refusal ("no such file");

    // A file of another kind is findUnreadableInput's to name. A state that cannot be read is bad
    // input like an unreadable audio file to the File Check: refused here, with exit code 2.
    if (kind != PluginInputFile::Kind::regularFile)
        return {};
    if (file.getSize() > PluginAudioProcessor::maximumStateBytes)
        return refusal ("it is larger than " + juce::String (PluginAudioProcessor::maximumStateBytes / (1024 * 1024))
                        + " MB, too large for a saved state");
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return refusal ("it cannot be read");
    if (data.isEmpty())
        return refusal ("it is empty");
    juce::String error;
    if (PluginNestingLimit::xmlFromStateBlob (data.getData(), static_cast<int> (data.getSize()), error) == nullptr)
        return refusal (error.isNotEmpty() ? error : juce::String ("it is not a state this application saved"));
    return {};
}

juce::String PluginStandaloneFilterApp::loadStateFromCommandLine (juce::AudioProcessor* processor, const juce::String& path)
{
    auto* framework = dynamic_cast<PluginAudioProcessor*> (processor);

    if (framework == nullptr)
        return noProcessor;

    const auto file = resolvePath (path);
    juce::MemoryBlock data;

    if (const auto read = PluginStateFile::readStateFile (file, data); read.failed())
        return read.getErrorMessage() + "\n";

    juce::String refusal;
    const auto xml = PluginNestingLimit::xmlFromStateBlob (data.getData(), static_cast<int> (data.getSize()), refusal);

    if (xml == nullptr)
        return "Preset file is not a valid standalone state file: " + file.getFullPathName() + "\n";

    juce::MemoryBlock current;
    processor->getStateInformation (current);

    if (const auto currentXml = juce::AudioProcessor::getXmlFromBinary (current.getData(), static_cast<int> (current.getSize()));
        currentXml != nullptr && ! xml->hasTagName (currentXml->getTagName()))
        return "Preset file is not compatible with this standalone app: " + file.getFullPathName() + "\n";

    if (const auto loaded = PluginStateFile::loadProcessorState (*framework, file); loaded.failed())
        return loaded.getErrorMessage() + "\n";

    return {};
}

juce::String PluginStandaloneFilterApp::saveStateFromCommandLine (juce::AudioProcessor* processor, const juce::String& path)
{
    if (processor == nullptr)
        return noProcessor;

    if (const auto saved = PluginStateFile::saveProcessorState (*processor, resolvePath (path)); saved.failed())
        return "--savePreset: " + saved.getErrorMessage() + "\n";

    return {};
}

juce::PropertiesFile* PluginStandaloneFilterApp::getSettings()
{
    if (settingsFile == nullptr)
    {
        settingsFile = PluginGlobals::openUserSettings (appProperties, settingsOptions(), refusedSettingsStandIn);
        // Every change (the devices, the window's place, the state) is written on the message
        // thread shortly after it is announced, as JUCE's own saving would have written it.
        if (settingsFile != nullptr)
        {
            settingsWriter.file = settingsFile;
            settingsFile->addChangeListener (&settingsWriter);
        }
    }
    return settingsFile;
}

void PluginStandaloneFilterApp::SettingsWriter::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Many changes come together (a device set-up, a quit): written once they have settled.
    startTimer (3000);
}

void PluginStandaloneFilterApp::SettingsWriter::timerCallback()
{
    stopTimer();
    if (file != nullptr)
        writeSettingsIfChanged (*file);
}

//==============================================================================
std::unique_ptr<PluginStandaloneFilterWindow> PluginStandaloneFilterApp::createWindow()
{
    silenceJackMessages();

    // The themed default look-and-feel is installed only after the window exists.
    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

    return std::make_unique<PluginStandaloneFilterWindow> (
        getApplicationName(), background, getSettings(), [this] { resetToDefaults(); },
        [this] { requestQuit(); });
}

juce::String PluginStandaloneFilterApp::openMainWindow (const juce::ArgumentList& arguments)
{
    if (mainWindow != nullptr)
        return {};

    mainWindow = createWindow();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeelManager.getLookAndFeel (ThemeSlot::output));
    defaultLookAndFeelInstalled = true;
    onWindowCreated (arguments);

    if (auto error = applyCommandLineOptions (getProcessor(), parseCommandLine (arguments)); error.isNotEmpty())
    {
        mainWindow = nullptr;
        return error;
    }

    return {};
}

void PluginStandaloneFilterApp::showMainWindow (const juce::ArgumentList& arguments)
{
    if (mainWindow == nullptr)
        return;

    const bool first = ! windowShown;

    if (first)
        configureWindow();

    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);

    mainWindow->setVisible (true);
    mainWindow->toFront (true);
    mainWindow->grabKeyboardFocus();

    if (first)
    {
        windowShown = true;
        onFirstWindowShown (arguments);
    }
}

void PluginStandaloneFilterApp::hideMainWindow()
{
    if (mainWindow == nullptr)
        return;

    if (auto* holder = mainWindow->getPluginHolder())
        holder->savePluginState();

    mainWindow->setVisible (false);
}

void PluginStandaloneFilterApp::configureWindow()
{
    if (auto* button = findOptionsButton())
        button->getProperties().set ("themed", true);

    mainWindow->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
}

juce::AudioProcessor* PluginStandaloneFilterApp::getProcessor() const
{
    auto* holder = mainWindow != nullptr ? mainWindow->getPluginHolder() : nullptr;
    return holder != nullptr ? holder->processor.get() : nullptr;
}

juce::Button* PluginStandaloneFilterApp::findOptionsButton() const
{
    return mainWindow != nullptr ? &mainWindow->getOptionsButton() : nullptr;
}

void PluginStandaloneFilterApp::resetToDefaults()
{
    rebuildWindow ({});
}

juce::String PluginStandaloneFilterApp::rebuildWindow (const std::function<juce::String()>& hook)
{
    auto* holder = mainWindow != nullptr ? mainWindow->getPluginHolder() : nullptr;

    if (holder == nullptr)
        return "The standalone window is unavailable";

    holder->stopPlaying();
    mainWindow->clearContentComponent();

    const auto result = hook != nullptr ? hook() : juce::String();

    // Deletes the processor, forgets "filterState", creates a processor at its defaults and shows its editor.
    mainWindow->resetToDefaultState();

    if (auto* settings = holder->settings.get())
    {
        settings->removeValue ("windowX");
        settings->removeValue ("windowY");
    }

    mainWindow->centreWithSize (mainWindow->getWidth(), mainWindow->getHeight());
    return result;
}
