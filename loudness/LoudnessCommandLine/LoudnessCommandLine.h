#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    Every option of the standalone application's command line: the help text that lists them and
    the check that refuses an option the application does not know.

    The options are read where they act (the application, the File Check, the self-test runner, the
    capture tool); this table only names them, so the help and the check cannot disagree. The
    capture tool's automation options ("--<parameter id>=value[,start[,end]]") and script commands
    act only in a capture ("--capture" or "--captureName"); given in another run they are known,
    and refused as every option of another run is ("--zoom needs --capture").

    Arguments that do not begin with "--" are not options and are never refused: a desktop
    launcher may pass file names, and toolkits use single-dash options of their own. Options of
    the audio library itself ("--juce-...") are left to it.

    Pure functions of their arguments; any thread.
*/
class LoudnessCommandLine
{
public:
    LoudnessCommandLine() = delete;

    struct Option
    {
        const char* name;        // "--name"
        const char* value;       // "=<path>" and the like; empty for a switch
        const char* description; // wrapped to the help's width
        bool readsFile = false;  // the value names a file the run reads
        bool writesFile = false; // the value names a file the run writes
    };

    struct Section
    {
        const char* title;
        std::vector<Option> options;
        bool captureOnly = false; // an option only together with "--capture" or "--captureName"
    };

    /** The options beyond the application's own usage lines, grouped as the help shows them. The
        File Check's options come from its own help section. */
    static const std::vector<Section>& getSections();

    /** The script commands of a capture ("--zoom=..."), in the capture tool's order. */
    static juce::StringArray getCaptureCommands();

    /** The help text after the application's own lines: every section above, then the File
        Check's help section. Begins with a line feed; every line ends with one, and none is
        longer than helpWidth. */
    static juce::String getMoreHelp();

    /** The first argument that is an option and none this application knows, as written up to
        its "="; empty when every option is known. */
    static juce::String findUnknownOption (const juce::StringArray& arguments);

    /** "<option>: <reason>" for the first option whose value the run would misread, or
        "Missing value for <option>." for one given without its value: an automation option or
        script command whose value (but for the text commands and --load), start or end is no
        number or time ("--attackMs: the value abc is not a number", "--zoom: the start time 1:30
        is not a time in seconds or h:m:s") or that has more pieces than value, start and end; a
        count that is no whole number ("--backgroundFrameCount", "--test-thread-count"). Empty
        when every value reads. */
    static juce::String findInvalidValue (const juce::StringArray& arguments);

    /** The options of these arguments whose value names a file the run reads: "--loadPreset",
        "--check-inputs" and, in a capture, its input files. */
    static juce::StringArray getInputFileOptions (const juce::StringArray& arguments);

    /** The options of these arguments whose value names a file the run writes: "--savePreset",
        "--dump-param-traits-path" and, in a capture, its output files. The File Check's reports
        are not among them: the File Check writes every report it can and names each it cannot. */
    static juce::StringArray getOutputFileOptions (const juce::StringArray& arguments);

    /** The first option that the run these arguments start would not act on, with the reason:
        "--savePreset: not used by the File Check (--check-file, --check-inputs); give it in a run
        of its own",
        "--test-junit-path needs --unit-tests". A run does one thing: the File Check, the
        self-tests, the parameter-traits file, a capture, or the window and its state commands, in
        that order of precedence; the options of the others would be dropped without a word (a
        state never saved, a report never written). Empty when every option is used. Options the
        run does not know at all are findUnknownOption's. */
    static juce::String findUnusedOption (const juce::StringArray& arguments);

    /** The files the run writes that no option names: the capture's screenshot
        ("agents/<name>.png" in the working folder) and the JUnit report's log beside it, with the
        option that asks for each. */
    static std::vector<std::pair<juce::String, juce::File>> getImplicitOutputs (const juce::StringArray& arguments);

    /** The options that take one value ("--savePreset", "--check-json", "--outputPath", ...):
        given twice, the run is refused rather than a value dropped. "--check-file", the
        automation options and the script commands repeat. */
    static juce::StringArray getSingleValueOptions();

    /** The help's width: longer lines wrap onto the next, indented. */
    static constexpr int helpWidth = 80;
};
