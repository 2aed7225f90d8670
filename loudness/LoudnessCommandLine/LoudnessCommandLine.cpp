/*
 * Describes the options of the standalone application and examines an argument list against that
 * description, without starting a run itself. The table in getSections feeds the help text, the
 * lists of file and single-value options and the checks, while the File Check's options are taken
 * from the words of its own help text, and parameter ids and script commands from their
 * definitions. runModeOf decides which run an argument list stands for and modeOfOption which run
 * an option belongs to; findUnusedOption compares the two. The three find functions stop at the
 * first problem in argument order and return an empty string when there is none.
 */
#include "LoudnessCommandLine/LoudnessCommandLine.h"

#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginCaptureOptions/PluginCaptureOptions.h"
#include "PluginCaptureParameters/PluginCaptureParameters.h"
#include "PluginCaptureRecorder/PluginCaptureRecorder.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"
#include "PluginOutputFile/PluginOutputFile.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>

namespace
{
// The column at which descriptions start in the help; usages are padded to it or followed by a
// line break.
constexpr int descriptionColumn = 34;

// The options named in a help section: every word that begins with "--", up to its "=".
juce::StringArray optionsNamedIn (const juce::String& help)
{
    // Brackets and commas separate words too, so "[--name=<path>]" yields "--name". The length
    // test drops a bare "--", and a name mentioned several times is kept once.
    juce::StringArray names;
    for (const auto& word : juce::StringArray::fromTokens (help, " \n,[]", ""))
        if (word.startsWith ("--") && word.length() > 2)
            names.addIfNotAlreadyThere (word.upToFirstOccurrenceOf ("=", false, false));
    return names;
}

// The words of the text on lines no longer than the help's width: the first line continues
// what is already written up to column start, the others begin with indent spaces.
juce::String wrapped (const juce::String& text, int start, int indent)
{
    juce::String result;
    int column = start;
    for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
    {
        // The first word is placed without a space or a break, whatever its length, because the
        // caller has already moved to column start.
        const bool first = column == start && result.isEmpty();
        // The 1 counts the space before the word. A word longer than a whole line is not split; it
        // gets a line of its own and runs past the width.
        if (! first && column + 1 + word.length() > LoudnessCommandLine::helpWidth)
        {
            result << "\n"
                   << juce::String::repeatedString (" ", indent);
            column = indent;
        }
        else if (! first)
        {
            result << " ";
            ++column;
        }
        result << word;
        column += word.length();
    }
    return result;
}

// Either option starts a capture, with or without a value. The "=" in the prefix tests keeps a
// longer option name that begins the same way from counting.
bool isCaptureRun (const juce::StringArray& arguments)
{
    return arguments.contains ("--capture") || arguments.contains ("--captureName")
           || std::any_of (arguments.begin(), arguments.end(), [] (const juce::String& argument) {
                  return argument.startsWith ("--capture=") || argument.startsWith ("--captureName=");
              });
}

// The things one run of the application can do, in the order it looks for them.
enum class RunMode
{
    fileCheck,
    selfTests,
    traits,
    capture,
    window
};

// Matches the bare option or the option with a value. Requiring the "=" keeps "--test" from
// matching "--test-suites=x".
bool hasOption (const juce::StringArray& arguments, const juce::String& name)
{
    return std::any_of (arguments.begin(), arguments.end(), [&] (const juce::String& argument) {
        return argument == name || argument.startsWith (name + "=");
    });
}

// Declared ahead of its definition because isCaptureScriptOption needs it.
bool isParameterId (const juce::String& name);

// Reads the names out of the help text once and keeps them. Any word there that begins with "--"
// counts as a File Check option, even one in running prose, so the wording of that help affects
// the checks here.
const juce::StringArray& fileCheckOptions()
{
    static const juce::StringArray names = optionsNamedIn (LoudnessFileCheckCli::printHelp());
    return names;
}

// The first match wins and the position of the arguments does not matter: with both --capture and
// --unit-tests given, the run is selfTests. The order of these tests must agree with the order in
// which the application looks for its modes, or findUnusedOption would blame the wrong options.
RunMode runModeOf (const juce::StringArray& arguments)
{
    if (hasOption (arguments, "--check-file") || hasOption (arguments, "--check-inputs"))
        return RunMode::fileCheck;
    if (hasOption (arguments, "--unit-tests"))
        return RunMode::selfTests;
    if (hasOption (arguments, "--dump-param-traits"))
        return RunMode::traits;
    if (isCaptureRun (arguments))
        return RunMode::capture;
    return RunMode::window;
}

// The script command an option names ("--zoom", or "--special:1" by its number, as the capture
// reads it), or -1: a number that no command has is no command.
int commandOf (const juce::String& name)
{
    // The text is compared whole, with no number parsing, so "--special:1" names command 1 while
    // "--special:01" names none.
    for (int id = 0; id < PluginCaptureParameters::numCommands; ++id)
        if (name == "--" + PluginCaptureParameters::getCommandName (id) || name == "--special:" + juce::String (id))
            return id;
    return -1;
}

// A capture's automation option ("--<parameter id>"), script command ("--zoom") or numbered script
// command ("--special:<n>"): options of a capture alone, whichever run they are given in.
bool isCaptureScriptOption (const juce::String& name)
{
    // The parameter ids carry no dashes, hence the substring that drops the leading "--".
    return commandOf (name) >= 0 || isParameterId (name.substring (2));
}

// A decimal number as the capture reads one ("50", "-3.5", ".5", "1e3"), with nothing else in it:
// the reader would take the leading number of "12abc" and 0 for "abc".
bool isNumber (const juce::String& text)
{
    static const std::regex number (R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    const auto trimmed = text.trim();
    // The pattern must match the whole trimmed text: "5." and ".5" pass, "." and an empty text
    // fail. The finite test turns away numbers the pattern allows but a double cannot hold, such
    // as one with a huge exponent.
    return std::regex_match (trimmed.toStdString(), number) && std::isfinite (trimmed.getDoubleValue());
}

// Seconds, or h:m:s with exactly three fields ("1:30" would read as 1 second).
bool isTime (const juce::String& text)
{
    const auto fields = juce::StringArray::fromTokens (text, ":", "");
    // "90" has one field and "0:1:30" three, so both pass. An empty text has no fields and fails,
    // and so does an empty field, as in "1::30", because isNumber refuses it.
    return (fields.size() == 1 || fields.size() == 3) && std::all_of (fields.begin(), fields.end(), isNumber);
}

// A sign is accepted, a point or an exponent is not: "1e3" passes isNumber but fails here.
bool isWholeNumber (const juce::String& text)
{
    static const std::regex whole ("[+-]?[0-9]+");
    return std::regex_match (text.trim().toStdString(), whole);
}

// Why the value of an automation option or script command ("--attackMs=50,1,2") cannot be read as
// the capture reads it; empty when it can. The text commands take any text; --load takes any value.
juce::String automationValueProblem (const juce::String& argument, int command)
{
    // The first piece is the option's name, followed by the value, the start and the end, which is
    // why four is the limit and the message counts one less. The caller has already made sure that
    // the argument contains "=".
    const auto pieces = PluginCaptureParameters::splitArgument (argument);
    if (pieces.size() > 4)
        return "it takes a value, a start and an end (=value[,start[,end]]), not " + juce::String (pieces.size() - 1) + " pieces";
    const bool textValue = command == PluginCaptureParameters::textBubble || command == PluginCaptureParameters::captureView
                           || command == PluginCaptureParameters::load;
    // Indexing a StringArray past its end gives an empty string, so an absent value is reported as
    // empty.
    if (! textValue && ! isNumber (pieces[1]))
        return pieces[1].trim().isEmpty() ? juce::String ("the value is empty, not a number") : "the value " + pieces[1] + " is not a number";
    const char* const times[] = { "start", "end" };
    // The limit of four pieces above keeps i at 2 or 3, and so i - 2 inside the two names in
    // times. Start and end are optional, but one that is given must be readable: "1:30" is refused
    // as a start time.
    for (int i = 2; i < pieces.size(); ++i)
        if (! isTime (pieces[i]))
            return juce::String ("the ") + times[i - 2] + " time "
                   + (pieces[i].trim().isEmpty() ? juce::String ("is empty, not") : pieces[i] + " is not")
                   + " a time in seconds or h:m:s";
    return {};
}

// The mode an option serves; none for the options every run takes (the toolkit's own).
std::optional<RunMode> modeOfOption (const juce::String& name)
{
    // Asked before the table, so a name that the File Check's help mentions belongs to the File
    // Check even if another section lists it too.
    if (fileCheckOptions().contains (name))
        return RunMode::fileCheck;
    // These names are settled before the loop because their section is neither captureOnly nor the
    // self-tests, so the loop would find the row and still assign no mode.
    if (name == "--dump-param-traits" || name == "--dump-param-traits-path")
        return RunMode::traits;
    // "--test" changes only the window (no device audio, no Options).
    if (name == "--resetParams" || name == "--loadPreset" || name == "--savePreset" || name == "--test")
        return RunMode::window;
    for (const auto& section : LoudnessCommandLine::getSections())
        for (const auto& option : section.options)
            if (name == option.name && juce::String (option.name).startsWith ("--") && ! juce::String (option.name).containsChar ('<'))
            {
                if (section.captureOnly)
                    return RunMode::capture;
                // The self-tests are recognised by the beginning of their section's title.
                // Rewording that title in getSections without changing this text would leave their
                // options without a mode, and findUnusedOption would accept them in every run.
                if (juce::String (section.title).startsWith ("Built-in self-tests"))
                    return RunMode::selfTests;
            }
    // Covers the two table rows with "<", which the loop passes over because they stand for many
    // names.
    if (isCaptureScriptOption (name))
        return RunMode::capture;
    return std::nullopt;
}

// The result is set into the middle of findUnusedOption's message, so it begins in lower case and
// has no full stop.
juce::String describeRun (RunMode mode)
{
    switch (mode)
    {
        case RunMode::fileCheck: return "the File Check (--check-file, --check-inputs)";
        case RunMode::selfTests: return "the self-tests (--unit-tests)";
        case RunMode::traits: return "the parameter-traits file (--dump-param-traits)";
        case RunMode::capture: return "a capture (--capture)";
        case RunMode::window: break;
    }
    return "the window";
}

// The option that starts a mode, for an option of that mode given without it.
juce::String starterOf (RunMode mode)
{
    // The window has no starter and gives an empty string. findUnusedOption asks only for a mode
    // other than the window's, so its message does not end in a blank.
    switch (mode)
    {
        case RunMode::fileCheck: return "--check-file";
        case RunMode::selfTests: return "--unit-tests";
        case RunMode::traits: return "--dump-param-traits";
        case RunMode::capture: return "--capture";
        case RunMode::window: break;
    }
    return {};
}

// Expects the name without its dashes and compares it exactly, case included, with the ids of the
// float, integer and boolean parameters in turn.
bool isParameterId (const juce::String& name)
{
    const auto& definitions = LoudnessParams::getDefinitions();
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (name == definitions.getFloatId (i))
            return true;
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (name == definitions.getIntId (i))
            return true;
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (name == definitions.getBoolId (i))
            return true;
    return false;
}
} // namespace

const std::vector<LoudnessCommandLine::Section>& LoudnessCommandLine::getSections()
{
    // Built on the first call and kept, so the returned reference stays valid. The fields of a row
    // go by position: name, value text, description, then readsFile and writesFile, both false
    // when left out; the true after a section's rows is captureOnly. The order here is the order
    // in the help. A "<" in a name marks a row that stands for many options, and a non-empty value
    // text makes the option one that getSingleValueOptions lists.
    static const std::vector<Section> sections {
        { "More standalone options:",
          {
              { "--dump-param-traits", "", "Write parameter metadata to JSON and exit." },
              { "--dump-param-traits-path", "=<path>", "Where --dump-param-traits writes.", false, true },
              { "--test", "", "Open the window in test mode (no device audio, no Options)." },
          } },
        { "Built-in self-tests (need a display):",
          {
              { "--unit-tests", "", "Run the self-tests in their window; exit 0 if all pass." },
              { "--null-unit-tests", "", "Run only the Null case." },
              { "--test-suites", "=<name>[,<name>...]", "Run the named suites instead of the defaults." },
              { "--test-substr", "=<text>", "Run only the cases whose name contains the text." },
              { "--test-thread-count", "=<n>", "Number of worker threads." },
              { "--test-auto-close", "", "Close the window and exit when the run ends." },
              { "--test-junit-path", "=<path>", "Write a JUnit report (and its .log beside it).", false, true },
          } },
        { "Documentation capture (needs a display unless --novideo):",
          {
              { "--capture", "", "Run a capture instead of opening the window." },
              { "--captureName", "=<name>", "Name of the capture (also starts one)." },
              { "--inputPath", "=<path>", "WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 file to process, refused for damage as --check-file refuses it.", true },
              { "--outputPath", "=<path>", "Write the processed audio (float WAV).", false, true },
              { "--measurementsPath", "=<path>", "Write one CSV line of levels per block.", false, true },
              { "--referencePath", "=<path>", "Reference file for the --reference command.", true },
              { "--exportPath", "=<path>", "Where the --export command writes.", false, true },
              { "--sidechainPath", "=<path>", "Refused: the application has no side-chain input.", true },
              { "--capturePreset", "=<name>", "Load the named preset before the run." },
              { "--nolimiting", "", "Accepted for older scripts; changes nothing (this product has no limiter)." },
              { "--screenshot", "", "Write a screenshot of the editor." },
              { "--novideo", "", "Render no video (no display needed)." },
              { "--novideo-write", "", "Render the video frames but write no file." },
              { "--normal", "", "Add the normal layout to those selected below." },
              { "--720p", "", "Video layout 1280x720." },
              { "--rda-landscape", "", "Video layout: landscape." },
              { "--rda-square", "", "Video layout: square." },
              { "--rda-vertical", "", "Video layout: vertical." },
              { "--backgroundDir", "=<folder>", "Background frames (000001.png, ...)." },
              { "--backgroundFrameCount", "=<n>", "Number of background frames." },
              { "--<parameter id>", "=<value>[,<start>[,<end>]]", "Automate a parameter (times in s or h:m:s)." },
              { "--special:<n>", "=<value>[,<start>[,<end>]]", "Script command number n (0 is --loop, in the order below)." },
          },
          true },
    };
    return sections;
}

juce::StringArray LoudnessCommandLine::getCaptureCommands()
{
    juce::StringArray commands;
    // Goes by id, so a command's place in the list is the number that "--special:<n>" takes.
    for (int id = 0; id < PluginCaptureParameters::numCommands; ++id)
        commands.add ("--" + PluginCaptureParameters::getCommandName (id));
    return commands;
}

juce::String LoudnessCommandLine::getMoreHelp()
{
    juce::String help;
    for (const auto& section : getSections())
    {
        help << "\n"
             << section.title << "\n";
        for (const auto& option : section.options)
        {
            // The description follows on the same line only if at least two spaces fit between. "
            // --unit-tests" is 14 long and gets 20 spaces; "  --test-suites=<name>[,<name>...]" is
            // 34 long, so its description starts on the next line.
            const auto usage = "  " + juce::String (option.name) + option.value;
            help << usage;
            // A usage too long for its column puts the description on the next line.
            if (usage.length() + 2 > descriptionColumn)
                help << "\n"
                     << juce::String::repeatedString (" ", descriptionColumn);
            else
                help << juce::String::repeatedString (" ", descriptionColumn - usage.length());
            help << wrapped (option.description, descriptionColumn, descriptionColumn) << "\n";
        }
        // The command names are taken from their definitions, not from the table, so a new command
        // appears here by itself. The 4 passed to wrapped matches the four spaces written just
        // before.
        if (section.captureOnly)
            help << "  Script commands, each =<value>[,<start>[,<end>]]:\n    "
                 << wrapped (getCaptureCommands().joinIntoString (" "), 4, 4) << "\n"
                 << "  --loop changes nothing: the input is opened before any command runs.\n"
                 << "  --sampleRate=R turns Attack and Release into samples at R from then on;\n"
                 << "  the audio is still read, processed and written at the input's rate.\n"
                 << "  Automation and script commands act only in a capture (--capture).\n";
    }
    return help + LoudnessFileCheckCli::printHelp();
}

// Returns the bare name of the first option that no source knows, without its value, so "--name=3"
// is reported as "--name". Whether a known option suits the run is not judged here.
juce::String LoudnessCommandLine::findUnknownOption (const juce::StringArray& arguments)
{
    static const juce::StringArray fileCheck = optionsNamedIn (LoudnessFileCheckCli::printHelp());
    // The application's own options, as its usage line names them.
    static const juce::StringArray own { "--help", "--resetParams", "--loadPreset", "--savePreset" };

    for (const auto& argument : arguments)
    {
        // Plain words such as file paths are not options, a lone "--" names nothing, and names
        // that begin with "--juce-" are left alone.
        if (! argument.startsWith ("--") || argument == "--" || argument.startsWith ("--juce-"))
            continue;

        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        if (own.contains (name) || fileCheck.contains (name))
            continue;

        // An option --help lists is known in every run; the one it belongs to is findUnusedOption's
        // to name ("--outputPath needs --capture"). The rows that stand for many names are not names.
        bool known = false;
        for (const auto& section : getSections())
            for (const auto& option : section.options)
                if (name == option.name && ! juce::String (option.name).containsChar ('<'))
                    known = true;
        if (known)
            continue;

        // The automation options and script commands are known in every run too: outside a capture
        // they say that they need one ("--zoom needs --capture"), as the capture's other options do.
        if (isCaptureScriptOption (name))
            continue;

        return name;
    }
    return {};
}

// Looks at the two count options, the automation options and the script commands; values of other
// options pass without a word. The result is a complete message that starts with or contains the
// option's name.
juce::String LoudnessCommandLine::findInvalidValue (const juce::StringArray& arguments)
{
    for (const auto& argument : arguments)
    {
        if (! argument.startsWith ("--") || argument == "--")
            continue;
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        // Empty both for "--name" and for "--name=", so the tests below look for the "=" itself to
        // tell a missing value from an empty one.
        const auto value = argument.fromFirstOccurrenceOf ("=", false, false);

        // Counts: "2.5" or "abc" would be read as 2 and 0.
        if (name == "--backgroundFrameCount" || name == "--test-thread-count")
        {
            if (! argument.containsChar ('='))
                return "Missing value for " + name + ".";
            // For "--test-thread-count=2.5" the message reads "--test-thread-count: 2.5 is not a
            // whole number".
            if (! isWholeNumber (value))
                return name + ": " + (value.trim().isEmpty() ? juce::String ("the value is empty, not a whole number") : value + " is not a whole number");
            continue;
        }

        const int command = commandOf (name);
        // command stays -1 for a parameter id, which is wanted: automationValueProblem then
        // demands a number, since only commands can take text.
        if (command < 0 && ! isParameterId (name.substring (2)))
            continue;
        if (! argument.containsChar ('='))
            return "Missing value for " + name + ".";
        if (const auto problem = automationValueProblem (argument, command); problem.isNotEmpty())
            return name + ": " + problem;
    }
    return {};
}

// The run is worked out once from the whole list, so an option may stand before the one that
// starts its run. Unknown names have no mode and are passed over; findUnknownOption is the one to
// report them.
juce::String LoudnessCommandLine::findUnusedOption (const juce::StringArray& arguments)
{
    const auto run = runModeOf (arguments);
    for (const auto& argument : arguments)
    {
        if (! argument.startsWith ("--") || argument == "--")
            continue;
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto mode = modeOfOption (name);
        // A run that saves the state exits without opening the window, so it has no test mode.
        if (name == "--test" && run == RunMode::window && hasOption (arguments, "--savePreset"))
            return name + ": not used by a run that saves the state and exits (--savePreset); give it in a run of its own";
        if (! mode.has_value() || *mode == run)
            continue;
        // In a window run no other mode was started, so naming the missing starter is enough. In
        // another run a starter was given, and the message names that run instead: "--unit-tests
        // --novideo" reports --novideo as not used by the self-tests.
        if (run == RunMode::window)
            return name + " needs " + starterOf (*mode);
        return name + ": not used by " + describeRun (run) + "; give it in a run of its own";
    }
    return {};
}

// Lists files a run writes whose paths are not given as such on the command line, each paired with
// the option to name in a message about it. Outputs with an explicit path come from
// getOutputFileOptions instead.
std::vector<std::pair<juce::String, juce::File>> LoudnessCommandLine::getImplicitOutputs (const juce::StringArray& arguments)
{
    std::vector<std::pair<juce::String, juce::File>> outputs;
    const auto run = runModeOf (arguments);
    // A default-constructed recorder supplies the screenshot's name, so this follows the recorder
    // if its default changes.
    if (run == RunMode::capture && hasOption (arguments, "--screenshot"))
        outputs.emplace_back ("--screenshot", PluginCaptureRecorder::screenshotFile (PluginCaptureRecorder().screenshotName));
    // One video per captured layout, as the capture chooses them (PluginCaptureOptions and
    // LoudnessCapture's constructor): unless no video is written.
    if (run == RunMode::capture && ! hasOption (arguments, "--novideo") && ! hasOption (arguments, "--novideo-write"))
    {
        PluginCaptureOptions options;
        const std::pair<const char*, int> layoutOptions[] = {
            { "--720p", capture720p }, { "--rda-landscape", captureRdaLandscape }, { "--rda-square", captureRdaSquare }, { "--rda-vertical", captureRdaVertical }
        };
        for (const auto& [option, layout] : layoutOptions)
            if (hasOption (arguments, option))
                options.setLayout (layout);
        // Set after the loop, so the normal layout is included whatever the setLayout calls left
        // in the table.
        if (hasOption (arguments, "--normal"))
            options.layouts[captureNormal] = true;
        // The first argument takes the place of the executable's name; the options are looked up
        // in the second.
        const juce::ArgumentList parsed ("qel-tonlane", arguments);
        const auto name = parsed.getValueForOption ("--captureName");
        // Only decides which option the entry is reported under; --captureName is preferred
        // because it is the one that carries the name.
        const auto option = parsed.containsOption ("--captureName") ? "--captureName" : "--capture";
        // Each selected layout adds an entry of its own, told apart by the layout's suffix, so two
        // layouts give two files under the same option.
        for (int layout = 0; layout < numCaptureTypes; ++layout)
            if (options.layouts[(size_t) layout])
                outputs.emplace_back (option, PluginCaptureRecorder::videoFile (name, captureTypeSuffix (layout)));
    }
    // The report itself is an explicit output; what is added here is the log beside it, so
    // "report.xml" gives "report.xml.log". An empty path, or one that PluginOutputFile classes as
    // a descriptor, adds no entry.
    if (run == RunMode::selfTests)
        for (const auto& argument : arguments)
            if (argument.startsWith ("--test-junit-path="))
                if (const auto report = PluginCommandLineFiles::resolvePath (argument.fromFirstOccurrenceOf ("=", false, false));
                    report != juce::File() && PluginOutputFile::locate (report).kind != PluginOutputFile::Kind::descriptor)
                    outputs.emplace_back ("--test-junit-path", juce::File::createFileWithoutCheckingPath (report.getFullPathName() + ".log"));
    return outputs;
}

juce::StringArray LoudnessCommandLine::getInputFileOptions (const juce::StringArray& arguments)
{
    // These two have no row in getSections and are therefore named by hand.
    juce::StringArray options { "--loadPreset", "--check-inputs" };
    const bool capture = isCaptureRun (arguments);
    for (const auto& section : getSections())
        for (const auto& option : section.options)
            if (option.readsFile && (capture || ! section.captureOnly))
                options.add (option.name);
    return options;
}

// Unlike the two file lists, this one does not depend on the run: the rows of each section are
// included.
juce::StringArray LoudnessCommandLine::getSingleValueOptions()
{
    juce::StringArray options { "--loadPreset", "--savePreset" };
    options.addArray (LoudnessFileCheckCli::getSingleValueOptions());
    // The automation and script-command rows stand for options that repeat, one per range.
    for (const auto& section : getSections())
        for (const auto& option : section.options)
            if (juce::String (option.value).isNotEmpty() && ! juce::String (option.name).containsChar ('<'))
                options.add (option.name);
    return options;
}

// The counterpart of getInputFileOptions for rows marked writesFile. --test-junit-path and
// --dump-param-traits-path are listed in any run because their sections are not captureOnly;
// --outputPath and the other capture outputs need a capture.
juce::StringArray LoudnessCommandLine::getOutputFileOptions (const juce::StringArray& arguments)
{
    juce::StringArray options { "--savePreset" };
    const bool capture = isCaptureRun (arguments);
    for (const auto& section : getSections())
        for (const auto& option : section.options)
            if (option.writesFile && (capture || ! section.captureOnly))
                options.add (option.name);
    return options;
}
