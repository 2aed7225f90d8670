#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>

/**
    The File Check on the command line: checks a batch of finished files without any window, judges them
    against one reference profile, prints or saves the JSON report, optionally saves CSV and HTML, and
    returns an exit code a script can test: 0 every file measured (and within the limits, when the
    profile has any), 1 a file outside the limits or an incomplete check (the report's "complete" tells
    which), 2 invalid input, a file that could not be measured or a report that was not written.

    Options take their value after "=" in the same argument; an option without "=" is present with an
    empty value. Messages go to the error stream, each followed by a line feed and flushed at once.

    Threading: runs on the calling thread; the files of a batch are measured on a worker pool.
    It creates no component and opens no display, so it works with DISPLAY unset.
*/
class LoudnessFileCheckCli
{
public:
    LoudnessFileCheckCli() = delete;

    /** The whole run; out receives the JSON report when it is not saved, err the messages. */
    static int run (const juce::ArgumentList& args, std::ostream& out, std::ostream& err);
    static int run (const juce::ArgumentList& args);

    /** When "--check-file" or "--check-inputs" is present: stores run's result in exitCode and returns
        true. When another File Check option is present without them (and without "--help"): prints
        "<option> needs --check-file", stores 2 and returns true, so that no window opens in place of
        the check. Otherwise returns false and leaves exitCode alone. */
    static bool runIfRequested (const juce::ArgumentList& args, int& exitCode);
    static bool runIfRequested (const juce::ArgumentList& args, int& exitCode, std::ostream& out, std::ostream& err);

    /** The options that take one value: given twice, the run is refused (exit 2) rather than one
        value dropped. "--check-file" repeats for a batch. */
    static juce::StringArray getSingleValueOptions();

    /** The help section for these options, starting with a line feed. */
    static juce::String printHelp();

    /** The same for a program's raw arguments (argv[1] onwards); for an application's start. */
    static bool runIfRequested (const juce::StringArray& arguments, int& exitCode);
};
