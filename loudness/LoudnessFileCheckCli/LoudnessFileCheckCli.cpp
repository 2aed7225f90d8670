#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"

#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginCallerDescriptors/PluginCallerDescriptors.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"
#include "PluginDescriptorWrite/PluginDescriptorWrite.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginJson/PluginJson.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginParallelTasks/PluginParallelTasks.h"
#include "PluginStopSignals/PluginStopSignals.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <unistd.h>

namespace
{
constexpr const char* optionFile = "--check-file";
constexpr const char* optionInputs = "--check-inputs";
constexpr const char* optionTarget = "--check-target";
constexpr const char* optionJson = "--check-json";
constexpr const char* optionHtml = "--check-html";
constexpr const char* optionCsv = "--check-csv";
constexpr const char* defaultTarget = "measure-only";

void say (std::ostream& stream, const juce::String& line)
{
    stream << line.toStdString() << '\n';
    stream.flush();
}

juce::File resolve (const juce::String& path)
{
    return PluginCommandLineFiles::resolvePath (path);
}

// The option's value, or nothing when it is absent; "--name" without "=" is present and empty.
std::optional<juce::String> optionValue (const juce::ArgumentList& args, const char* option)
{
    if (! args.containsOption (option))
        return std::nullopt;
    return args.getValueForOption (option);
}

// The paths of a "--check-inputs" file (a nonempty array of strings that are not blank), or why
// the file gives none.
struct InputList
{
    juce::StringArray paths;
    juce::String error;
};

InputList readInputList (const juce::File& file)
{
    // A list of paths is small; a huge file is not one, and is refused before it is read.
    constexpr juce::int64 maximumListBytes = 64 * 1024 * 1024;
    const auto failure = [] (const juce::String& reason) { return InputList { {}, reason }; };

    // Reading a FIFO or a device would wait for data that may never come.
    if (const auto kind = PluginInputFile::examine (file); kind != PluginInputFile::Kind::regularFile)
        return failure (kind == PluginInputFile::Kind::missing ? "no such file" : PluginInputFile::describe (kind));
    if (file.getSize() > maximumListBytes)
        return failure ("it is larger than 64 MB, too large for a list of paths");

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return failure ("it cannot be read: " + stream.getStatus().getErrorMessage().toLowerCase());
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes);
    juce::String text;
    if (const auto decoded = PluginJson::textOfFile (bytes, text); decoded.failed())
        return failure (decoded.getErrorMessage());
    if (bytes.isEmpty())
        return failure ("it is empty");
    if (text.trim().isEmpty())
        return failure ("it holds only white space");

    juce::var parsed;
    if (const auto result = PluginJson::parse (text, parsed); result.failed())
        return failure (result.getErrorMessage());
    // The parser takes only an object or an array at the top level, and gives nothing only for
    // blank text, which is refused above: what is not an array is an object.
    const auto* array = parsed.getArray();
    if (array == nullptr)
        return failure ("it holds a JSON object, not an array of file paths");
    if (array->isEmpty())
        return failure ("the array of file paths is empty");

    juce::StringArray paths;
    for (int i = 0; i < array->size(); ++i)
    {
        const auto& element = array->getReference (i);
        if (! element.isString())
            return failure ("element " + juce::String (i + 1) + " is not a string");
        if (element.toString().trim().isEmpty())
            return failure ("element " + juce::String (i + 1) + " is blank");
        paths.add (element.toString());
    }
    return { paths, {} };
}

// Prints the JSON report; the reason when it did not arrive, else empty. The process's own
// standard output is written through its descriptor, so that a full disk or a reader that went away
// is seen; when it is the run's only output, a reader that went away ends the run quietly, as it
// ends any Unix tool under "| head".
juce::String printReport (std::ostream& out, const juce::String& text, bool onlyOutput)
{
    const auto bytes = text.toStdString();
    if (&out == &std::cout)
    {
        const int error = PluginDescriptorWrite::writeToStandardOutput (bytes.data(), bytes.size(), onlyOutput);
        return error == 0 ? juce::String() : PluginDescriptorWrite::describe (error);
    }
    out << bytes;
    out.flush();
    return out.good() ? juce::String() : juce::String ("the stream refused the report");
}
} // namespace

int LoudnessFileCheckCli::run (const juce::ArgumentList& args)
{
    return run (args, std::cout, std::cerr);
}

int LoudnessFileCheckCli::run (const juce::ArgumentList& args, std::ostream& out, std::ostream& err)
{
    // A second value would otherwise be dropped without a word.
    if (const auto repeated = PluginCommandLineFiles::findRepeated (args, getSingleValueOptions()); repeated.isNotEmpty())
    {
        say (err, repeated);
        return 2;
    }

    std::optional<juce::StringArray> listed;
    juce::File listFile;
    if (const auto inputsPath = optionValue (args, optionInputs))
    {
        if (inputsPath->isEmpty())
        {
            say (err, juce::String ("Missing value for ") + optionInputs + ".");
            return 2;
        }
        listFile = resolve (*inputsPath);
        const auto list = readInputList (listFile);
        if (list.error.isNotEmpty())
        {
            say (err, juce::String (optionInputs) + ": " + listFile.getFullPathName() + ": " + list.error);
            return 2;
        }
        listed = list.paths;
    }

    const auto profiles = LoudnessFileCheck::loadProfiles();
    const auto targetId = optionValue (args, optionTarget).value_or (defaultTarget);
    const LoudnessFileCheck::Profile* profile = nullptr;
    for (const auto& candidate : profiles)
    {
        if (candidate.id == targetId)
        {
            profile = &candidate;
            break;
        }
    }
    if (profile == nullptr)
    {
        say (err, "Unknown file-check target: " + targetId);
        return 2;
    }

    std::vector<juce::File> inputs;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto argument = args[i];
        if (argument.isLongOption (optionFile))
            if (const auto value = argument.getLongOptionValue(); value.isNotEmpty())
                inputs.push_back (resolve (value));
    }
    if (listed.has_value())
        for (const auto& path : *listed)
            inputs.push_back (resolve (path));
    if (inputs.empty())
    {
        say (err, "No input files were supplied.");
        return 2;
    }

    // Checked before anything is measured or written. A report option without a path names no
    // file to write.
    for (const char* option : { optionJson, optionCsv, optionHtml })
        if (const auto path = optionValue (args, option); path.has_value() && path->isEmpty())
        {
            say (err, juce::String ("Missing value for ") + option + ".");
            return 2;
        }
    for (const char* option : { optionJson, optionCsv, optionHtml })
    {
        if (const auto path = optionValue (args, option); path.has_value() && LoudnessFileCheck::wouldOverwriteInput (resolve (*path), inputs))
        {
            say (err, juce::String (option) + ": " + resolve (*path).getFullPathName() + ": " + LoudnessFileCheck::overwriteRefusal);
            return 2;
        }
    }

    // Nor onto the list of inputs, nor onto another report: the same file after links, hard links
    // and "..", also where folders are still to be made. Reports to standard output are written one
    // after the other. The audio inputs were checked above, so the list file is the only input left
    // to compare.
    std::vector<PluginCommandLineFiles::Named> namedInputs;
    if (listed.has_value())
        namedInputs.push_back ({ optionInputs, listFile });
    std::vector<PluginCommandLineFiles::Named> reports;
    for (const char* option : { optionJson, optionCsv, optionHtml })
        if (const auto path = optionValue (args, option))
            reports.push_back ({ option, resolve (*path) });
    if (const auto clash = PluginCommandLineFiles::findClashText (namedInputs, reports); clash.isNotEmpty())
    {
        say (err, clash);
        return 2;
    }

    // A report through a descriptor the caller did not pass, or to a standard output the caller
    // closed, could never arrive: refused before the batch is measured for nothing.
    for (const auto& report : reports)
        if (const auto place = PluginOutputFile::locate (report.file); place.kind == PluginOutputFile::Kind::descriptor && place.status.failed())
        {
            say (err, report.option + ": " + report.file.getFullPathName() + ": " + place.status.getErrorMessage());
            return 2;
        }
    if (! args.containsOption (optionJson) && &out == &std::cout && ! PluginCallerDescriptors::wasPassed (STDOUT_FILENO))
    {
        say (err, "standard output: " + PluginDescriptorWrite::describe (EBADF));
        return 2;
    }

    // The reports of one run change together: each is written to its own temporary file, and all
    // are put in place once all are complete. Each is opened now, before the batch is measured, so
    // that one that cannot be written (a folder, a read-only file system, a file whose owner or
    // access list cannot be kept) is refused at once, not after hours of measuring.
    const auto failureText = [] (const juce::String& option, const juce::File& target, const juce::String& error) {
        return (option == optionJson ? "Failed to write file-check JSON: " : "Could not write report: ") + target.getFullPathName() + ": " + error;
    };
    PluginOutputFile::Group group;
    std::map<juce::String, std::unique_ptr<PluginOutputFile>> outputs;
    for (const auto& report : reports)
    {
        auto output = std::make_unique<PluginOutputFile> (report.file);
        if (const auto error = LoudnessFileCheck::openReport (*output); error.isNotEmpty())
        {
            say (err, failureText (report.option, report.file, error));
            return 2;
        }
        outputs[report.option] = std::move (output);
    }

    // A stop signal ends every measurement at its next block; then no report is written.
    const auto stoppedBeforeReports = [&] {
        say (err, "The File Check was stopped by " + PluginStopSignals::signalName() + "; no report was written.");
        return PluginStopSignals::exitCode();
    };
    const auto results = LoudnessFileCheck::measureAll (inputs, PluginParallelTasks::getDefaultWorkerCount(),
                                                        [] (size_t, double) { return PluginStopSignals::stopRequested() == 0; });
    if (PluginStopSignals::stopRequested() != 0)
        return stoppedBeforeReports();
    int exitCode = LoudnessFileCheck::exitCode (results, *profile);

    // A script sees why the run failed without reading the report: one line per file.
    for (const auto& result : results)
    {
        if (result.state != LoudnessFileCheck::ScanState::Complete)
            say (err, "Could not check " + result.file.getFullPathName() + ": " + result.error);
        else if (const auto missing = LoudnessFileCheck::incompleteText (result, *profile); missing.isNotEmpty())
            say (err, "Incomplete check of " + result.file.getFullPathName() + ": " + missing + ".");
    }

    const auto finish = [&] (const char* option, const std::function<juce::String()>& makeText) {
        const auto found = outputs.find (option);
        if (found == outputs.end())
            return;
        const auto error = LoudnessFileCheck::finishReport (*found->second, makeText());
        // A stop meanwhile is said once, below.
        if (error.isNotEmpty() && PluginStopSignals::stopRequested() == 0)
        {
            say (err, failureText (option, found->second->getTarget(), error));
            exitCode = 2;
        }
    };

    const auto jsonReport = LoudnessFileCheck::jsonText (results, *profile);
    if (outputs.count (optionJson) > 0)
        finish (optionJson, [&] { return jsonReport; });
    // On standard output the document ends its last line, as every line a terminal or a line-wise
    // reader gets should; the report file holds the document alone.
    else if (const auto error = printReport (out, jsonReport + "\r\n", ! args.containsOption (optionCsv) && ! args.containsOption (optionHtml));
             error.isNotEmpty())
    {
        say (err, "standard output: " + error);
        exitCode = 2;
    }
    finish (optionCsv, [&] { return LoudnessFileCheck::csv (results, *profile); });
    finish (optionHtml, [&] { return LoudnessFileCheck::html (results, *profile); });
    if (PluginStopSignals::stopRequested() != 0)
        return stoppedBeforeReports();

    // Every report that could be written is complete: now they replace the old ones, together.
    const auto outcomes = group.putInPlace();
    for (const auto& outcome : outcomes)
        if (outcome.error.isNotEmpty())
        {
            const auto option = std::find_if (reports.begin(), reports.end(), [&] (const auto& report) { return report.file == outcome.target; });
            say (err, failureText (option != reports.end() ? option->option : juce::String(), outcome.target,
                                   "Cannot write \"" + outcome.target.getFullPathName() + "\": " + outcome.error + "."));
            exitCode = 2;
        }
    if (PluginStopSignals::stopRequested() == 0)
        return exitCode;

    // Stopped while they were put in place: a script learns which report is new and which is not.
    const bool anyReplaced = std::any_of (outcomes.begin(), outcomes.end(), [] (const auto& outcome) { return outcome.replaced; });
    const bool anyLeft = std::any_of (outcomes.begin(), outcomes.end(), [] (const auto& outcome) { return ! outcome.replaced && outcome.error.isEmpty(); });
    if (! anyReplaced)
        return stoppedBeforeReports();
    say (err, "The File Check was stopped by " + PluginStopSignals::signalName()
                  + (anyLeft ? " while its reports were put in place: " + PluginOutputFile::Group::describe (outcomes) + "."
                             : " after its reports were written."));
    return PluginStopSignals::exitCode();
}

bool LoudnessFileCheckCli::runIfRequested (const juce::ArgumentList& args, int& exitCode)
{
    return runIfRequested (args, exitCode, std::cout, std::cerr);
}

bool LoudnessFileCheckCli::runIfRequested (const juce::ArgumentList& args, int& exitCode, std::ostream& out, std::ostream& err)
{
    if (args.containsOption (optionFile) || args.containsOption (optionInputs))
    {
        exitCode = run (args, out, err);
        return true;
    }

    // "--help" wins over everything else, as on the rest of the command line.
    if (args.containsOption ("--help"))
        return false;

    // A report or target without a file to check is a mistake, not a request for the window.
    for (int i = 0; i < args.size(); ++i)
    {
        for (const char* option : { optionTarget, optionJson, optionHtml, optionCsv })
        {
            if (args[i].isLongOption (option))
            {
                say (err, juce::String (option) + " needs " + optionFile);
                exitCode = 2;
                return true;
            }
        }
    }
    return false;
}

bool LoudnessFileCheckCli::runIfRequested (const juce::StringArray& arguments, int& exitCode)
{
    return runIfRequested (juce::ArgumentList ("qel-tonlane", arguments), exitCode);
}

juce::StringArray LoudnessFileCheckCli::getSingleValueOptions()
{
    return { optionInputs, optionTarget, optionJson, optionHtml, optionCsv };
}

juce::String LoudnessFileCheckCli::printHelp()
{
    juce::String help = "\n"
                        "Finished-file checks (WAV and FLAC, any channel layout):\n"
                        "  --check-file=<path>    Check a file; repeat for a batch.\n"
                        "  --check-inputs=<path>  Read input paths from a JSON array.\n"
                        "  --check-target=<id>    Select limits (default: measure-only).\n"
                        "  --check-json=<path>    Save JSON; otherwise print to stdout.\n"
                        "  --check-html=<path>    Save a readable HTML report.\n"
                        "  --check-csv=<path>     Save a CSV summary.\n"
                        "  Exit: 0 = every file measured (and within the target's limits, if any),\n"
                        "        1 = a file outside the limits, or an incomplete check,\n"
                        "        2 = invalid input, a file that cannot be read, or a report error.\n"
                        "  In the JSON each file's \"complete\" is false for an incomplete check (a\n"
                        "  metric the target limits is missing, or a metric was not measured) and\n"
                        "  for a file that was not read; \"result\" says why. Exit 1 with every\n"
                        "  \"complete\" true: files outside the limits. A metric undefined for the\n"
                        "  audio (silence, under 400 ms or 3 s) is \"Unavailable\" with its reason\n"
                        "  and leaves the check complete: measure-only exits 0.\n"
                        "  Target IDs:";
    for (const auto& profile : LoudnessFileCheck::loadProfiles())
        help << " " << profile.id;
    return help + "\n";
}
