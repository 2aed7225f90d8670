// The standalone application's entry: the product's application object and the command-line
// modes it offers besides its window. It is compiled only into the standalone target, where the
// plug-in client's macros are defined.

#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"
#include "LoudnessStandaloneFilterApp/LoudnessStandaloneFilterApp.h"
#include "LoudnessTest/LoudnessTest.h"
#include "PluginCallerDescriptors/PluginCallerDescriptors.h"
#include "PluginStopSignals/PluginStopSignals.h"

namespace
{
// Before the shared libraries' initialisers and the program's static objects, which may open
// descriptors of their own: the caller's descriptors are recorded while they are the only ones, and
// a closed standard descriptor gets /dev/null before anything else can take its number.
// The signals the caller set to ignored are recorded at the same moment, before the toolkit puts its
// own SIGINT handler in: they stay ignored. The others are caught from here on, so that a stop
// during start-up is the run's to say, as one that comes later.
void takeOverCallerDescriptors (int, char**, char**)
{
    PluginCallerDescriptors::takeOverAtStart();
    PluginStopSignals::installAtStart();
}
[[gnu::section (".preinit_array"), gnu::used]] void (*takeOverCallerDescriptorsEntry) (int, char**, char**) = takeOverCallerDescriptors;

using CommandResult = PluginStandaloneFilterApp::CommandResult;

// Command-line modes that run instead of the window, asked in this order right after "--help",
// before any window or desktop object exists. Each handler returns notHandled when the command
// line is not its own; otherwise it runs, sets the exit code and returns exit (the application
// quits) or keepRunning (what it started ends the run later with exitWith on the application
// object). A mode that needs a window checks PluginStandaloneFilterApp::isDisplayAvailable first
// and fails without one; a mode without a window must create no component.
void addCommandHandlers (PluginStandaloneFilterApp::CommandHandlerList& handlers)
{
    // "--check-file", "--check-inputs": the File Check, without any window.
    handlers.push_back (
        [] (const juce::ArgumentList& arguments, int& exitCode) {
            const bool checked = LoudnessFileCheckCli::runIfRequested (arguments, exitCode);
            return checked ? CommandResult::exit : CommandResult::notHandled;
        });

    // "--unit-tests": the self-test window, which quits with the run's result.
    handlers.push_back (
        [] (const juce::ArgumentList&, int&) {
            const bool started = LoudnessTest::startSelfTestRunIfRequested();
            return started ? CommandResult::keepRunning : CommandResult::notHandled;
        });
}
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new LoudnessStandaloneFilterApp (addCommandHandlers);
}
