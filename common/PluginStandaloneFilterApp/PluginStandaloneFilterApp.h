#pragma once

#include "PluginCommandLineFiles/PluginCommandLineFiles.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace juce
{
class AudioProcessor;
}

class PluginStandaloneFilterWindow;

/** The standalone application: the product's processor and editor in a desktop window with
    audio and MIDI devices, the last state remembered between runs, and a command line for
    scripted use.

    Start-up (initialise), in order; every mode that ends the run sets the exit code and quits:
      1. "--help": the help text on standard output, exit 0. Otherwise an option the application
         does not know (findUnknownOption) is refused: one line on standard error, exit 2. So is
         an option the run would not act on (findUnusedOption), one whose value it would misread
         (findInvalidValue), and
         a file the run would read (getInputFileOptions) that exists and is no regular file (a
         folder, a FIFO, a device): "<option>: <path>: <reason>", exit 2, before anything opens it;
         a file it would write (getOutputFileOptions) that is a folder, block device or socket; an
         option that takes one value (getSingleValueOptions) given twice; a file it would write
         that is one it reads or another it writes, named or not (findOutputClash,
         getImplicitOutputs); and a "--loadPreset" file that cannot be read as a state
         (findUnusableStateFile).
      2. Command handlers (registerCommandHandlers), in the order registered: command-line modes
         of other tools (File Check, self-tests). They run before any window or desktop object
         exists, so a mode without a window works with no display at all.
      3. onCommandLineParsed.
      4. "--dump-param-traits": the parameter-traits file, exit 0, or 1 when it was not written.
      5. "--capture"/"--captureName": handleCaptureCommandLine.
      6. shouldOpenWindow false: the application keeps running without a window.
      7. "--savePreset": the state commands on a processor without window or audio devices
         (remembered state, "--resetParams", "--loadPreset", then the save), exit 0 or 1.
      8. Otherwise the window: an error and exit 1 without a display; the window is built (the
         remembered state restored), "--resetParams" and "--loadPreset" are applied (an error
         deletes the window, exit 1), and the window is shown.
    Errors are one line on standard error; options take their value as "--option=value".
    Until the window opens (or a handler keeps the application running), SIGINT, SIGTERM and SIGHUP
    stop the run at its next block (PluginStopSignals): no temporary file is left, and the exit code
    is 128 plus the signal's number whatever the run got to.

    The settings file is "~/.config/<application name>.settings" (JUCE XML property file) with
    "audioSetup", "shouldMuteInput", "filterState", "lastStateFile", "windowX" and "windowY".
    "filterState" is written only by the quit request.

    Threads: everything runs on the message thread. */
class PluginStandaloneFilterApp : public juce::JUCEApplication
{
public:
    struct CommandLineOptions
    {
        bool help = false;
        juce::String loadPreset; // empty when absent
        juce::String savePreset; // empty when absent
    };

    /** What a command handler did with the command line. */
    enum class CommandResult
    {
        notHandled,  // not this handler's options: the next one is asked
        exit,        // handled: the application quits with the exit code the handler set
        keepRunning, // handled, and something the handler started ends the application later
    };

    /** A command-line mode: looks at the arguments and, when they are its own, runs and sets the
        process exit code. */
    using CommandHandler = std::function<CommandResult (const juce::ArgumentList& arguments, int& exitCode)>;
    using CommandHandlerList = std::vector<CommandHandler>;

    PluginStandaloneFilterApp();
    ~PluginStandaloneFilterApp() override;

    /** The application's look-and-feel manager while it exists; an engine created inside the
        application uses it instead of its own, so the window and every editor share one set of
        themed look-and-feels. */
    inline static std::atomic<PluginLookAndFeelManager*> activeLookAndFeelManager { nullptr };

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}

    /** The quit request (also the window's close button): stores the processor's state under
        "filterState", dismisses open menus and dialogs (retrying after 100 ms while any is left),
        then quits. */
    void systemRequestedQuit() override;

    //==============================================================================
    static CommandLineOptions parseCommandLine (const juce::ArgumentList& arguments);
    /** The arguments of this process, without the program name. */
    static juce::ArgumentList getArguments();

    /** Whether a window can be shown: an X display answers. Creates the desktop object, so call it
        only on the way to a window. */
    static bool isDisplayAvailable();

    /** Writes the text to standard error or standard output and flushes that stream. Returns why
        standard output did not take it (a full disk), or empty. */
    static juce::String printText (const juce::String& text, bool toStandardError);
    /** Sets the exit code and quits. */
    void exitWith (int exitCode);
    // The exit code of a run that ended with exitCode: the stop's, when a signal stopped it, after
    // a line that says what the run did where the run itself did not say it.
    int exitCodeAfterStop (int exitCode);
    // The rest of that line after the signal's name, for a run that ended with exitCode.
    juce::String whatTheRunDid (int exitCode) const;

    //==============================================================================
    juce::String openMainWindow (const juce::ArgumentList& arguments);
    void showMainWindow (const juce::ArgumentList& arguments);
    /** Stores the state under "filterState" as the quit request does, then hides the window. */
    void hideMainWindow();

    juce::AudioProcessor* getProcessor() const;
    PluginStandaloneFilterWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    /** The window's "Options" button, or null. */
    juce::Button* findOptionsButton() const;

    /** Reads a state file and hands it to the processor; an error text (ending in "\n") when the
        file is missing, unreadable, not a state or a state of another product. */
    static juce::String loadStateFromCommandLine (juce::AudioProcessor* processor, const juce::String& path);
    /** Writes the processor's state to the file; an error text (ending in "\n") on failure. */
    static juce::String saveStateFromCommandLine (juce::AudioProcessor* processor, const juce::String& path);
    /** A command-line path: relative paths are taken under the working directory. */
    static juce::File resolvePath (const juce::String& path);
    /** "<option>: <path>: <reason>" for the first value of the options that names something other
        than a regular file (links followed); empty when each is a regular file or missing (whose
        reader reports it). The pipe options may name a FIFO or pipe as well (their reader reads it
        once, bounded, and never waits without end). */
    static juce::String findUnreadableInput (const juce::ArgumentList& arguments, const juce::StringArray& options,
                                             const juce::StringArray& pipeOptions = {});
    /** The same for files to write: what is a folder, block device or socket cannot be written
        (a missing file, a regular file, a character device, a FIFO and a descriptor path such as
        /dev/stdout can). */
    static juce::String findUnwritableOutput (const juce::ArgumentList& arguments, const juce::StringArray& options);
    /** "<option>: <path>: <reason>" for the first file to write that is also a file the run reads
        or another file it writes (links and hard links followed), or that goes through the same
        open descriptor as an audio output (audioOptions); empty when there is none. */
    static juce::String findOutputClash (const juce::ArgumentList& arguments, const juce::StringArray& inputOptions,
                                         const juce::StringArray& outputOptions,
                                         const std::vector<PluginCommandLineFiles::Named>& otherOutputs = {},
                                         const juce::StringArray& audioOptions = {});
    /** "--loadPreset: <path>: <reason>" for a state file that no processor could load: one that does
        not exist ("no such file"), that is too large, unreadable or empty, that holds no state
        container with XML, or whose XML the nesting guard refuses (PluginNestingLimit), such as XML
        nested deeper than any state. A state of another product is its loader's to report. */
    static juce::String findUnusableStateFile (const juce::ArgumentList& arguments);

    /** Rebuilds the processor and the window content with default settings. */
    void resetToDefaults();
    /** The rebuild behind resetToDefaults: a processor at its defaults, "filterState", "windowX"
        and "windowY" forgotten, the window centred; the devices stay. The hook runs between
        clearing and rebuilding, and its text is the result; "The standalone window is
        unavailable" when there is no window of this application. */
    juce::String rebuildWindow (const std::function<juce::String()>& hook);

    /** The settings file of the window and its holder; a file JUCE may not read is left as it
        is and an empty set that is never saved takes its place (PluginGlobals::openUserSettings). */
    juce::PropertiesFile* getSettings();

protected:
    //==============================================================================
    // Hooks of the product.

    /** Fills the command handler list once, before the first command line is looked at. */
    virtual void registerCommandHandlers (CommandHandlerList& handlers) { juce::ignoreUnused (handlers); }
    virtual juce::String getCommandLineHelp() const;
    /** The first option of the arguments that this application does not know, as written up to
        its "="; empty when all are known. The framework knows only its own options, so it refuses
        none: the product, which knows every mode, decides. */
    virtual juce::String findUnknownOption (const juce::ArgumentList& arguments) const
    {
        juce::ignoreUnused (arguments);
        return {};
    }
    /** "<option>: <reason>" for the first option that the run would not act on (a state save
        in a run that saves no state); empty when every option is used. The framework runs one
        thing at a time too, but only the product knows every mode. */
    virtual juce::String findUnusedOption (const juce::ArgumentList& arguments) const
    {
        juce::ignoreUnused (arguments);
        return {};
    }
    /** "<option>: <reason>" for the first option whose value the run would misread (a number
        that is none: "--attackMs=abc" would be read as 0); empty when every value reads. The
        framework reads no such value itself. */
    virtual juce::String findInvalidValue (const juce::ArgumentList& arguments) const
    {
        juce::ignoreUnused (arguments);
        return {};
    }
    /** The files the run writes that no option names (a screenshot), each with the option that
        asks for it: they are compared with the inputs and the other outputs as well. */
    virtual std::vector<PluginCommandLineFiles::Named> getImplicitOutputs (const juce::ArgumentList& arguments) const
    {
        juce::ignoreUnused (arguments);
        return {};
    }
    /** The options whose value names a file the run reads. The framework reads "--loadPreset". */
    virtual juce::StringArray getInputFileOptions (const juce::ArgumentList& arguments) const
    {
        juce::ignoreUnused (arguments);
        return { "--loadPreset" };
    }
    /** Of the input options, those whose file may also be a pipe or FIFO (standard input, a
        here-document, a shell's <(...)). The framework has none. */
    virtual juce::StringArray getPipeInputOptions() const { return {}; }
    /** The options whose value names a file the run writes. The framework writes "--savePreset"
        and "--dump-param-traits-path". */
    virtual juce::StringArray getOutputFileOptions (const juce::ArgumentList& arguments) const
    {
        juce::ignoreUnused (arguments);
        return { "--savePreset", "--dump-param-traits-path" };
    }
    /** Of the output options, those that write audio: no other output may share their descriptor
        (findOutputClash). The framework writes none. */
    virtual juce::StringArray getAudioOutputOptions (const juce::ArgumentList& arguments) const
    {
        juce::ignoreUnused (arguments);
        return {};
    }
    /** The options that take one value: one given twice is refused rather than a value dropped.
        The framework's are its file options. */
    virtual juce::StringArray getSingleValueOptions (const juce::ArgumentList& arguments) const
    {
        juce::ignoreUnused (arguments);
        return { "--loadPreset", "--savePreset", "--dump-param-traits-path" };
    }
    virtual void onCommandLineParsed (const juce::ArgumentList& arguments) { juce::ignoreUnused (arguments); }
    virtual bool handleDumpParamTraits (const juce::ArgumentList& arguments, int& exitCode);
    virtual bool handleCaptureCommandLine (const juce::ArgumentList& arguments, int& exitCode);
    virtual bool shouldOpenWindow (const juce::ArgumentList& arguments)
    {
        juce::ignoreUnused (arguments);
        return true;
    }
    virtual void requestQuit() { systemRequestedQuit(); }
    virtual void onWindowCreated (const juce::ArgumentList& arguments) { juce::ignoreUnused (arguments); }
    /** Applies "--loadPreset", then "--savePreset", to the processor; an error text on failure. */
    virtual juce::String applyCommandLineOptions (juce::AudioProcessor* processor, const CommandLineOptions& options);
    /** Styles the window before its first show. */
    virtual void configureWindow();
    virtual void onFirstWindowShown (const juce::ArgumentList& arguments) { juce::ignoreUnused (arguments); }
    virtual void onShutdown() {}

    virtual std::unique_ptr<PluginStandaloneFilterWindow> createWindow();

    /** A processor as the window's holder makes it (standalone wrapper type, main buses only,
        44100 Hz and 512 samples until a device reports its own), without window or devices. */
    static std::unique_ptr<juce::AudioProcessor> createStandaloneProcessor();

    PluginLookAndFeelManager lookAndFeelManager;
    juce::ApplicationProperties appProperties;

private:
    const CommandHandlerList& getCommandHandlers();
    /** Step 7 of the start-up: the state commands without window, ending in the save. */
    juce::String runStateCommandsWithoutWindow (const CommandLineOptions& options);

    std::unique_ptr<PluginStandaloneFilterWindow> mainWindow;
    bool windowShown = false;
    bool runStarted = false;                             // initialise() got past a stop during start-up
    bool exitDecided = false;                            // exitWith() was called
    bool defaultLookAndFeelInstalled = false;            // by openMainWindow; shutdown takes it back
    std::unique_ptr<CommandHandlerList> commandHandlers; // filled on first use
    juce::PropertiesFile* settingsFile = nullptr;        // opened on first use
    std::unique_ptr<juce::PropertiesFile> refusedSettingsStandIn;

    /** Writes the settings file three seconds after it announces a change, as JUCE's own saving
        did; shutdown writes what is left. */
    struct SettingsWriter : juce::ChangeListener, juce::Timer
    {
        juce::PropertiesFile* file = nullptr;
        void changeListenerCallback (juce::ChangeBroadcaster* source) override;
        void timerCallback() override;
    } settingsWriter;

    JUCE_DECLARE_NON_COPYABLE (PluginStandaloneFilterApp)
};
