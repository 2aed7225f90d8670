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
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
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

// One line, whatever the file names in it hold.
void say (std::ostream& stream, const juce::String& line)
{
    PluginStopSignals::noteSaid (line);
    stream << PluginCommandLineFiles::oneLine (line).toStdString() << '\n';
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
// the file gives none; stopped when a stop signal ended the reading.
struct InputList
{
    juce::StringArray paths;
    juce::String error;
    bool stopped = false;
};

// A list of paths is small; a larger one is no list and is refused, before it is read whole.
constexpr juce::int64 maximumListBytes = 64 * 1024 * 1024;
// How long a named FIFO may wait for a program to write it, as an output FIFO waits for a reader.
constexpr int writerWaitMs = PluginOutputFile::defaultReaderWaitMs;

// The descriptor a path names by its spelling (/dev/stdin, /dev/fd/N, /proc/self/fd/N), or -1.
int descriptorNamedBy (const juce::File& file)
{
    if (file.getFullPathName() == "/dev/stdin")
        return STDIN_FILENO;
    return PluginOutputFile::descriptorNamedBy (file);
}

// Reads a pipe or FIFO to its end, once, at most maximumListBytes: waiting in slices so that a
// stop signal ends the wait, and for a FIFO nobody has opened yet at most writerWaitMs. The
// descriptor is not changed (a pipe's read end may be shared with the shell).
juce::String readToEnd (int descriptor, bool waitForWriter, juce::MemoryBlock& bytes, bool& stopped)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + writerWaitMs;
    bool heard = ! waitForWriter;
    char chunk[65536];
    for (;;)
    {
        if (PluginStopSignals::stopRequested() != 0)
        {
            stopped = true;
            return "stopped by " + PluginStopSignals::signalName();
        }
        pollfd ready { descriptor, POLLIN, 0 };
        const int events = ::poll (&ready, 1, 100);
        if (events < 0 && errno != EINTR)
            return "it cannot be read: " + juce::String (std::strerror (errno)).toLowerCase();
        if (events <= 0)
        {
            // Linux reports nothing on a FIFO until a writer has opened it.
            if (! heard && juce::Time::getMillisecondCounterHiRes() > deadline)
                return "no program writes the FIFO";
            continue;
        }
        heard = true;
        const auto n = ::read (descriptor, chunk, sizeof (chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return "it cannot be read: " + juce::String (std::strerror (errno)).toLowerCase();
        if (n == 0)
            return {};
        if ((juce::int64) bytes.getSize() + n > maximumListBytes)
            return "it is larger than 64 MB, too large for a list of paths";
        bytes.append (chunk, (size_t) n);
    }
}

// The bytes of a list: a regular file, a FIFO, or a descriptor the caller passed that is open on
// either (standard input, a here-document, <(...)), read from where it stands.
juce::String readListBytes (const juce::File& file, juce::MemoryBlock& bytes, bool& stopped)
{
    if (const int number = descriptorNamedBy (file); number >= 0)
    {
        if (! PluginCallerDescriptors::wasPassed (number))
            return "the descriptor " + juce::String (number) + " is not open";
        struct stat info
        {};
        if (::fstat (number, &info) != 0)
            return "the descriptor " + juce::String (number) + " is not open";
        if (! S_ISREG (info.st_mode) && ! S_ISFIFO (info.st_mode))
            return PluginInputFile::describe (S_ISDIR (info.st_mode)    ? PluginInputFile::Kind::folder
                                              : S_ISCHR (info.st_mode)  ? PluginInputFile::Kind::characterDevice
                                              : S_ISBLK (info.st_mode)  ? PluginInputFile::Kind::blockDevice
                                              : S_ISSOCK (info.st_mode) ? PluginInputFile::Kind::socket
                                                                        : PluginInputFile::Kind::other);
        return readToEnd (number, false, bytes, stopped);
    }

    const auto kind = PluginInputFile::examine (file);
    if (PluginInputFile::isPipe (kind))
    {
        // Opened without waiting; the wait for a writer is readToEnd's, bounded and stoppable.
        const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return "it cannot be read: " + juce::String (std::strerror (errno)).toLowerCase();
        const auto error = readToEnd (descriptor, true, bytes, stopped);
        ::close (descriptor);
        return error;
    }
    // A device may never end, and a folder is no list.
    if (kind != PluginInputFile::Kind::regularFile)
        return kind == PluginInputFile::Kind::missing ? "no such file" : PluginInputFile::describe (kind);
    if (file.getSize() > maximumListBytes)
        return "it is larger than 64 MB, too large for a list of paths";

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return "it cannot be read: " + stream.getStatus().getErrorMessage().toLowerCase();
    stream.readIntoMemoryBlock (bytes);
    return {};
}

InputList readInputList (const juce::File& file)
{
    InputList list;
    const auto failure = [&list] (const juce::String& reason) {
        list.error = reason;
        return list;
    };

    juce::MemoryBlock bytes;
    if (const auto error = readListBytes (file, bytes, list.stopped); error.isNotEmpty())
        return failure (error);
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

    for (int i = 0; i < array->size(); ++i)
    {
        const auto& element = array->getReference (i);
        if (! element.isString())
            return failure ("element " + juce::String (i + 1) + " is not a string");
        if (element.toString().trim().isEmpty())
            return failure ("element " + juce::String (i + 1) + " is blank");
        list.paths.add (element.toString());
    }
    return list;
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
        if (list.stopped)
        {
            say (err, "The File Check was stopped by " + PluginStopSignals::signalName() + "; no report was written.");
            return PluginStopSignals::exitCode();
        }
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
    // after the other. Standard output counts among the outputs whether or not a report names it:
    // open on a file (">", ">>"), the JSON printed there would be lost in a file a report replaces,
    // or land in an input.
    std::vector<PluginCommandLineFiles::Named> namedInputs;
    if (listed.has_value())
        namedInputs.push_back ({ optionInputs, listFile });
    const size_t fromList = listed.has_value() ? (size_t) listed->size() : 0;
    for (size_t i = 0; i < inputs.size(); ++i)
        namedInputs.push_back ({ i < inputs.size() - fromList ? optionFile : optionInputs, inputs[i] });
    std::vector<PluginCommandLineFiles::Named> reports;
    for (const char* option : { optionJson, optionCsv, optionHtml })
        if (const auto path = optionValue (args, option))
            reports.push_back ({ option, resolve (*path) });
    auto compared = reports;
    if (&out == &std::cout)
        if (const auto standardOutput = PluginCommandLineFiles::standardOutput())
            compared.insert (compared.begin(), *standardOutput);
    if (const auto clash = PluginCommandLineFiles::findClashText (namedInputs, compared); clash.isNotEmpty())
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
        return option + ": " + target.getFullPathName() + ": " + error;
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

    // A stop signal ends every measurement at its next block; then no report is written. A JSON
    // report already printed in full cannot be taken back: the line says so.
    bool printedJson = false;
    const auto stoppedBeforeReports = [&] {
        say (err, "The File Check was stopped by " + PluginStopSignals::signalName()
                      + (printedJson ? "; standard output holds its JSON report, and no report file was written." : "; no report was written."));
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

    bool reportFailed = false;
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
            reportFailed = true;
        }
    };
    // The reports of a run land all or nothing: where one could not be completed, the others leave
    // the old files as they were, and a line says which.
    const auto sayNoneReplaced = [&] (const std::vector<PluginOutputFile::Group::Outcome>& outcomes) {
        if (const auto described = PluginOutputFile::Group::describe (outcomes); described.isNotEmpty())
            say (err, "The reports of this run were not put in place: " + described + ".");
    };

    const auto jsonReport = LoudnessFileCheck::jsonText (results, *profile);
    if (outputs.count (optionJson) > 0)
        finish (optionJson, [&] { return jsonReport; });
    // On standard output the document ends its last line, as every line a terminal or a line-wise
    // reader gets should; the report file holds the document alone.
    else if (const auto error = printReport (out, jsonReport + "\r\n", ! args.containsOption (optionCsv) && ! args.containsOption (optionHtml));
             error.isEmpty())
    {
        printedJson = true;
    }
    else
    {
        // A stop while the reader did not read ends the printing where it was.
        if (PluginStopSignals::stopRequested() != 0)
        {
            say (err, "The File Check was stopped by " + PluginStopSignals::signalName()
                          + " while it printed its JSON report: standard output holds it incomplete, and no report file was written.");
            return PluginStopSignals::exitCode();
        }
        say (err, "standard output: " + error);
        exitCode = 2;
        reportFailed = true;
    }
    finish (optionCsv, [&] { return LoudnessFileCheck::csv (results, *profile); });
    finish (optionHtml, [&] { return LoudnessFileCheck::html (results, *profile); });
    if (PluginStopSignals::stopRequested() != 0)
        return stoppedBeforeReports();
    if (reportFailed)
    {
        sayNoneReplaced (group.abandon());
        return exitCode;
    }

    // Every report is complete: now they replace the old ones, together.
    PluginStopSignals::setPuttingInPlace (true);
    const auto outcomes = group.putInPlace();
    PluginStopSignals::setPuttingInPlace (false);
    bool renameFailed = false;
    for (const auto& outcome : outcomes)
        if (outcome.error.isNotEmpty())
        {
            const auto option = std::find_if (reports.begin(), reports.end(), [&] (const auto& report) { return report.file == outcome.target; });
            say (err, failureText (option != reports.end() ? option->option : juce::String(), outcome.target, outcome.error));
            exitCode = 2;
            renameFailed = true;
        }
    if (renameFailed && PluginStopSignals::stopRequested() == 0)
    {
        sayNoneReplaced (outcomes);
        return exitCode;
    }
    if (PluginStopSignals::stopRequested() == 0)
    {
        PluginStopSignals::setRunOutcome (outcomes.empty() ? juce::String ("the check was complete and its report was printed")
                                                           : juce::String ("the check was complete and its reports were written"));
        return exitCode;
    }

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
                        "Finished-file checks (WAV and FLAC, 1 to 64 channels, 8 to 384 kHz):\n"
                        "  --check-file=<path>    Check a file; repeat for a batch.\n"
                        "  --check-inputs=<path>  Read input paths from a JSON array (file or pipe).\n"
                        "  --check-target=<id>    Select limits (default: measure-only).\n"
                        "  --check-json=<path>    Save JSON; otherwise print to stdout.\n"
                        "  --check-html=<path>    Save a readable HTML report.\n"
                        "  --check-csv=<path>     Save a CSV summary.\n"
                        "  Exit: 0 = every file measured (and within the target's limits, if any),\n"
                        "        1 = a file outside the limits, or an incomplete check,\n"
                        "        2 = invalid input, a file that cannot be read, or a report error,\n"
                        "        129, 130, 143 = stopped by SIGHUP, SIGINT, SIGTERM; no report written,\n"
                        "        unless the stop came as the reports were put in place: standard error\n"
                        "        then says which were replaced (all of them if it came after the last).\n"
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
