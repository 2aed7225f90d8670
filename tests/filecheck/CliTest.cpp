#include "FileCheckFixtures.h"

#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"
#include "support/WaitLimit.h"

#include <atomic>
#include <fcntl.h>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace file_check_test;

namespace
{
class FileCheckCli : public CliTest
{
protected:
    FileCheckCli()
    {
        // A chapter within the audiobook limits (RMS -21 dBFS, peaks -18 dBFS) and one far too loud.
        writeAudio (path ("ok.wav"), { sine (0.126, 1000.0, 48000.0, 3.5), sine (0.126, 1000.0, 48000.0, 3.5) }, 48000.0);
        writeAudio (path ("loud.flac"), { sine (0.9, 1000.0, 48000.0, 3.5), sine (0.9, 1000.0, 48000.0, 3.5) }, 48000.0);
    }

    static juce::var parse (const std::string& text)
    {
        juce::var parsed;
        EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text.c_str()), parsed).wasOk()) << text;
        return parsed;
    }
};
} // namespace

TEST_F (FileCheckCli, MeasuresPrintsJsonAndExitsByVerdict)
{
    const auto ok = run ({ "--check-file=ok.wav" });
    EXPECT_EQ (ok.code, 0);
    EXPECT_EQ (ok.err, "");
    // The document ends its last line, so that a shell prompt or a line-wise reader follows it.
    ASSERT_GE (ok.out.size(), 3u);
    EXPECT_EQ (ok.out.substr (ok.out.size() - 3), "}\r\n");
    const auto report = parse (ok.out);
    EXPECT_EQ (report["profile"].toString(), "measure-only");
    ASSERT_EQ (report["files"].size(), 1);
    EXPECT_EQ (report["files"][0]["file"].toString(), path ("ok.wav").getFullPathName());
    EXPECT_TRUE ((bool) report["files"][0]["complete"]);
    EXPECT_EQ (report["files"][0]["result"].toString(), "Not evaluated") << "measuring only judges nothing";

    EXPECT_EQ (run ({ "--check-file=ok.wav", "--check-target=acx-chapter" }).code, 0);
    const auto loud = run ({ "--check-file=ok.wav", "--check-file=loud.flac", "--check-target=acx-chapter" });
    EXPECT_EQ (loud.code, 1);
    EXPECT_EQ (parse (loud.out)["files"][1]["result"].toString(), "Outside range");

    // A file that cannot be measured outweighs everything and is listed with its error.
    const auto missing = run ({ "--check-file=missing.wav", "--check-file=loud.flac", "--check-target=acx-chapter" });
    EXPECT_EQ (missing.code, 2);
    const auto missingReport = parse (missing.out);
    ASSERT_EQ (missingReport["files"].size(), 2);
    EXPECT_FALSE ((bool) missingReport["files"][0]["complete"]);
    EXPECT_EQ (missingReport["files"][0]["result"].toString(), "Could not read the audio file: no such file.");
    EXPECT_EQ (missing.err, "Could not check " + path ("missing.wav").getFullPathName() + ": Could not read the audio file: no such file.\n")
        << "the reason of exit code 2 is on standard error too";

    // Inputs from options first, then from the list, in order.
    ASSERT_TRUE (path ("list.json").replaceWithText ("[\"loud.flac\", \"" + path ("ok.wav").getFullPathName() + "\"]"));
    const auto listed = parse (run ({ "--check-inputs=list.json", "--check-file=ok.wav", "--check-file=", "--check-file=loud.flac" }).out);
    ASSERT_EQ (listed["files"].size(), 4);
    const char* const order[] = { "ok.wav", "loud.flac", "loud.flac", "ok.wav" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (listed["files"][i]["file"].toString(), path (order[i]).getFullPathName());
}

// A metric the audio leaves undefined (silence, shorter than a 400 ms gating block or LRA's 3 s, below
// the -70 LUFS gate, no sound on the channels that count) is reported unavailable with its reason and
// the check is complete: measuring only exits 0, and the JSON, CSV, HTML and standard error agree.
// (Such files used to exit 1 with "Incomplete check" on standard error while the JSON said complete.)
TEST_F (FileCheckCli, MetricsUndefinedForTheAudioLeaveTheCheckComplete)
{
    const std::vector<float> silence (48000 * 4);
    Planar lfe (6, silence);
    lfe[3] = sine (0.25, 50.0, 48000.0, 4.0);
    writeAudio (path ("silent.wav"), { silence, silence }, 48000.0);
    writeAudio (path ("sting.wav"), { sine (0.126, 1000.0, 48000.0, 1.0), sine (0.126, 1000.0, 48000.0, 1.0) }, 48000.0);
    writeAudio (path ("blip.wav"), { sine (0.126, 1000.0, 48000.0, 0.2), sine (0.126, 1000.0, 48000.0, 0.2) }, 48000.0);
    writeAudio (path ("whisper.wav"), { sine (1.0e-4, 1000.0, 48000.0, 4.0), sine (1.0e-4, 1000.0, 48000.0, 4.0) }, 48000.0);
    writeAudio (path ("lfe.wav"), lfe, 48000.0, 24, juce::AudioChannelSet::create5point1());

    struct Case
    {
        const char* file;
        const char* result;
    };
    const Case cases[] = {
        { "silent.wav", "Not evaluated: Integrated and LRA unavailable (the audio is silent)." },
        { "sting.wav", "Not evaluated: LRA unavailable (shorter than 3 seconds)." },
        { "blip.wav", "Not evaluated: Integrated and LRA unavailable (shorter than 400 ms)." },
        { "whisper.wav", "Not evaluated: Integrated and LRA unavailable (the loudness stays below the -70 LUFS gate)." },
        { "lfe.wav", "Not evaluated: Integrated and LRA unavailable (the channels that count toward loudness are silent)." },
        { "ok.wav", "Not evaluated" },
    };
    juce::StringArray batch { "--check-csv=r.csv", "--check-html=r.html" };
    for (const auto& c : cases)
        batch.add (juce::String ("--check-file=") + c.file);

    const auto measured = run (batch);
    EXPECT_EQ (measured.code, 0);
    EXPECT_EQ (measured.err, "");
    const auto report = parse (measured.out);
    ASSERT_EQ (report["files"].size(), (int) std::size (cases));
    const auto csv = path ("r.csv").loadFileAsString();
    const auto html = path ("r.html").loadFileAsString();
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].file);
        EXPECT_TRUE ((bool) report["files"][i]["complete"]);
        EXPECT_EQ (report["files"][i]["result"].toString(), cases[i].result);
        EXPECT_TRUE (csv.contains (",\"" + juce::String (cases[i].result) + "\","));
        EXPECT_TRUE (html.contains ("<strong>" + juce::String (cases[i].result) + "</strong>"));
    }

    // Silence has an RMS, -inf dBFS, below the audiobook floor: a verdict, so the check is complete.
    const auto quiet = run ({ "--check-file=silent.wav", "--check-target=acx-chapter" });
    EXPECT_EQ (quiet.code, 1) << "silence is below the RMS floor";
    EXPECT_EQ (parse (quiet.out)["files"][0]["result"].toString(), "Outside range");
    EXPECT_TRUE ((bool) parse (quiet.out)["files"][0]["complete"]);
    EXPECT_EQ (quiet.err, "");

    // A file that cannot be read outweighs the batch: exit 2, its line on standard error, and only it
    // is reported incomplete.
    const auto mixed = run ({ "--check-file=missing.wav", "--check-file=silent.wav", "--check-file=sting.wav", "--check-file=ok.wav" });
    EXPECT_EQ (mixed.code, 2);
    EXPECT_EQ (mixed.err, "Could not check " + path ("missing.wav").getFullPathName() + ": Could not read the audio file: no such file.\n");
    const auto mixedReport = parse (mixed.out);
    ASSERT_EQ (mixedReport["files"].size(), 4);
    const bool complete[] = { false, true, true, true };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ ((bool) mixedReport["files"][i]["complete"], complete[i]) << i;

    // A three-channel file without speaker positions, as sox writes it, is measured completely.
    Planar three { sine (0.1, 1000.0, 48000.0, 4.0), sine (0.1, 1000.0, 48000.0, 4.0), sine (0.1, 1000.0, 48000.0, 4.0) };
    writeWavBytes (path ("three.wav"), { 0xFFFE, 3, 48000, 16, 0, 1 }, pcm16 (three));
    const auto untagged = run ({ "--check-file=three.wav" });
    EXPECT_EQ (untagged.code, 0) << untagged.err;
    EXPECT_EQ (untagged.err, "");
    EXPECT_TRUE (parse (untagged.out)["files"][0]["measurements"][0]["value"].isDouble());
}

TEST_F (FileCheckCli, FoldersAndPipesAreRefusedAtOnceAlsoInABatch)
{
    ASSERT_TRUE (path ("d.wav").createDirectory());
    ASSERT_TRUE (path ("d.flac").createDirectory());
    ASSERT_TRUE (path ("a dir.wav").createDirectory());
    ASSERT_EQ (::mkfifo (path ("f.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (path ("list.json").replaceWithText ("[\"a dir.wav\", \"f.wav\", \"ok.wav\"]"));

    const auto r = run ({ "--check-file=d.wav", "--check-file=d.flac", "--check-inputs=list.json" });
    EXPECT_EQ (r.code, 2);
    const auto report = parse (r.out);
    ASSERT_EQ (report["files"].size(), 5);
    const juce::String folder = "This is a folder, not an audio file.";
    const juce::String pipe = "This is a FIFO (named pipe), not an audio file.";
    const std::pair<const char*, juce::String> expected[] = { { "d.wav", folder }, { "d.flac", folder }, { "a dir.wav", folder }, { "f.wav", pipe } };
    juce::String lines;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE ((bool) report["files"][i]["complete"]);
        EXPECT_EQ (report["files"][i]["result"].toString(), expected[i].second);
        lines << "Could not check " << path (expected[i].first).getFullPathName() << ": " << expected[i].second << "\n";
    }
    EXPECT_TRUE ((bool) report["files"][4]["complete"]) << "the regular file of the batch is still measured";
    EXPECT_EQ (juce::String (r.err), lines);
}

TEST_F (FileCheckCli, InvalidInvocationsExitTwoBeforeMeasuring)
{
    struct Case
    {
        const char* listText; // written to list.json when not null
        juce::StringArray arguments;
        juce::String message;
    };
    // Each fault of an input list is named after the list's path.
    const auto listFault = [this] (const char* file, const char* reason) {
        return "--check-inputs: " + path (file).getFullPathName() + ": " + reason + "\n";
    };
    const juce::String overwrite = "A report cannot overwrite an input audio file.\n";
    const Case cases[] = {
        { nullptr, { "--check-file", "ok.wav" }, "No input files were supplied.\n" },
        { nullptr, { "--check-file=ok.wav", "--check-target=" }, "Unknown file-check target: \n" },
        { nullptr, { "--check-file=ok.wav", "--check-target=ACX-CHAPTER" }, "Unknown file-check target: ACX-CHAPTER\n" },
        { "[]", { "--check-inputs=list.json" }, listFault ("list.json", "the array of file paths is empty") },
        { "5", { "--check-inputs=list.json" }, listFault ("list.json", "not JSON at line 1, column 1: Expected '{' or '['") },
        { "{\"a\": \"ok.wav\"}", { "--check-inputs=list.json" }, listFault ("list.json", "it holds a JSON object, not an array of file paths") },
        { "[\"ok.wav\", \"  \"]", { "--check-inputs=list.json" }, listFault ("list.json", "element 2 is blank") },
        { "[\"ok.wav\", 3]", { "--check-inputs=list.json" }, listFault ("list.json", "element 2 is not a string") },
        { "[\"ok.wav\"", { "--check-inputs=list.json" }, listFault ("list.json", "not JSON at line 1, column 10: Expected ',' or ']'") },
        { nullptr, { "--check-inputs=nowhere.json" }, listFault ("nowhere.json", "no such file") },
        { nullptr, { "--check-inputs" }, "Missing value for --check-inputs.\n" },
        // The option and the path it names, as every other refusal gives them.
        { nullptr, { "--check-csv=ok.wav", "--check-file=ok.wav" }, "--check-csv: " + path ("ok.wav").getFullPathName() + ": " + overwrite },
        { nullptr, { "--check-file=ok.wav", "--check-html=sub/../ok.wav" }, "--check-html: " + folder.getFullPathName() + "/sub/../ok.wav: " + overwrite },
        { nullptr, { "--check-file=ok.wav", "--check-json=link.wav" }, "--check-json: " + path ("link.wav").getFullPathName() + ": " + overwrite },
        { nullptr, { "--check-file=link.wav", "--check-csv=" + juce::String (path ("ok.wav").getFullPathName()) }, "--check-csv: " + path ("ok.wav").getFullPathName() + ": " + overwrite },
        // A report option without a path names nothing to write.
        { nullptr, { "--check-file=ok.wav", "--check-json=" }, "Missing value for --check-json.\n" },
        { nullptr, { "--check-file=ok.wav", "--check-csv" }, "Missing value for --check-csv.\n" },
    };

    ASSERT_TRUE (path ("sub").createDirectory());
    ASSERT_TRUE (path ("ok.wav").createSymbolicLink (path ("link.wav"), true));
    juce::MemoryBlock before;
    ASSERT_TRUE (path ("ok.wav").loadFileAsData (before));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        if (c.listText != nullptr)
        {
            ASSERT_TRUE (path ("list.json").replaceWithText (c.listText));
        }
        const auto r = run (c.arguments);
        EXPECT_EQ (r.code, 2);
        EXPECT_EQ (r.err, c.message.toStdString());
        EXPECT_EQ (r.out, "") << "nothing measured, nothing printed";
        path ("list.json").deleteFile();
    }

    juce::MemoryBlock after;
    ASSERT_TRUE (path ("ok.wav").loadFileAsData (after));
    EXPECT_TRUE (before == after) << "the input is byte-identical";
    EXPECT_TRUE (path ("link.wav").isSymbolicLink());
}

// A report that cannot be written is said as every other output is: "<option>: <path>: <reason>", one
// line, the path named once, for each report option and each cause.
TEST_F (FileCheckCli, AReportThatCannotBeWrittenIsNamedOnceByItsOption)
{
    ASSERT_TRUE (path ("somedir").createDirectory());
    ASSERT_EQ (::symlink ("loop", path ("loop").getFullPathName().toRawUTF8()), 0);
    const std::pair<juce::String, juce::String> targets[] = {
        { "somedir", "it is a folder, not a file" },
        { "loop", "a link loop is in the path (more than 40 links were followed" },
        { "ok.wav/r", "" },
    };
    for (const char* option : { "--check-json", "--check-csv", "--check-html" })
        for (const auto& [target, reason] : targets)
        {
            SCOPED_TRACE ((juce::String (option) + "=" + target).toStdString());
            const auto r = run ({ "--check-file=ok.wav", juce::String (option) + "=" + target });
            EXPECT_EQ (r.code, 2);
            const auto err = juce::String (r.err);
            const auto full = path (target).getFullPathName();
            EXPECT_TRUE (err.startsWith (juce::String (option) + ": " + full + ": " + reason)) << r.err;
            EXPECT_EQ (err.indexOf (full), err.lastIndexOf (full)) << "the path is named once: " << r.err;
            EXPECT_EQ (err.indexOfChar ('\n'), err.length() - 1) << r.err;
            EXPECT_FALSE (err.contains ("Cannot write")) << r.err;
        }
    EXPECT_TRUE (path ("somedir").isDirectory());
    EXPECT_TRUE (path ("loop").isSymbolicLink());
}

TEST_F (FileCheckCli, ReportsAreSavedAndWriteFailuresExitTwo)
{
    const auto saved = run ({ "--check-file=ok.wav", "--check-json=new/dir/r.json", "--check-csv=out/r.csv", "--check-html=out/r.html" });
    EXPECT_EQ (saved.code, 0) << saved.err;
    EXPECT_EQ (saved.out, "") << "the JSON went to its file";
    EXPECT_EQ (parse (path ("new/dir/r.json").loadFileAsString().toStdString())["files"].size(), 1);
    EXPECT_TRUE (path ("out/r.csv").loadFileAsString().startsWith ("File,Profile,Result,"));
    EXPECT_TRUE (path ("out/r.html").loadFileAsString().startsWith ("<!doctype html>"));

    // A folder that cannot be created: the file "ok.wav" is in the way. Refused before the batch is
    // measured (a missing input would otherwise say so first), and no other report is written.
    const auto failed = run ({ "--check-file=ok.wav", "--check-file=missing.wav", "--check-csv=ok.wav/r.csv", "--check-html=fine.html" });
    EXPECT_EQ (failed.code, 2);
    // One line with the reason after the path.
    EXPECT_TRUE (juce::String (failed.err).startsWith ("--check-csv: " + path ("ok.wav/r.csv").getFullPathName() + ": ")) << failed.err;
    EXPECT_EQ (juce::String (failed.err).indexOfChar ('\n'), (int) failed.err.size() - 1) << failed.err;
    EXPECT_FALSE (path ("fine.html").exists());
    EXPECT_EQ (failed.out, "") << "nothing measured, nothing printed";

    const auto jsonFailed = run ({ "--check-file=ok.wav", "--check-json=ok.wav/r.json" });
    EXPECT_EQ (jsonFailed.code, 2);
    EXPECT_TRUE (juce::String (jsonFailed.err).startsWith ("--check-json: " + path ("ok.wav/r.json").getFullPathName() + ": "));
    EXPECT_EQ (juce::String (jsonFailed.err).indexOfChar ('\n'), (int) jsonFailed.err.size() - 1) << jsonFailed.err;
}

// The help is what a user drives the check by: it names every option, fits a terminal, its default target
// is the one a check without a target uses, and every target it lists is one the check accepts.
TEST_F (FileCheckCli, HelpAndRequestDetection)
{
    const auto help = LoudnessFileCheckCli::printHelp();
    juce::StringArray lines;
    lines.addLines (help);
    for (const auto& line : lines)
        EXPECT_LE (line.length(), 80) << line;
    for (const char* option : { "--check-file=", "--check-inputs=", "--check-target=", "--check-json=", "--check-html=", "--check-csv=" })
        EXPECT_TRUE (help.contains (option)) << option;

    const auto defaultTarget = help.fromFirstOccurrenceOf ("(default: ", false, false).upToFirstOccurrenceOf (")", false, false);
    EXPECT_EQ (parse (run ({ "--check-file=ok.wav" }).out)["profile"].toString(), defaultTarget);

    const auto targets = juce::StringArray::fromTokens (help.fromLastOccurrenceOf ("Target IDs:", false, false).trim(), false);
    EXPECT_TRUE (targets.contains (defaultTarget) && targets.contains ("acx-chapter")) << targets.joinIntoString (" ");
    for (const auto& target : targets)
    {
        const auto checked = run ({ "--check-file=ok.wav", "--check-target=" + target });
        EXPECT_EQ (checked.err, "") << target;
        EXPECT_EQ (parse (checked.out)["profile"].toString(), target);
    }

    int code = 42;
    EXPECT_FALSE (LoudnessFileCheckCli::runIfRequested (juce::StringArray { "--check-target=acx-chapter", "--help" }, code));
    EXPECT_EQ (code, 42);
    EXPECT_FALSE (LoudnessFileCheckCli::runIfRequested (juce::StringArray { "--check-filex=ok.wav" }, code));
    EXPECT_EQ (code, 42);
}

// Reports go where the path leads, as a shell's ">" would: a device stays a device, a link stays a
// link and its file gets the report, a FIFO's reader gets the report, a folder is refused with the
// reason. (Each report used to be renamed over whatever the path named.)
TEST_F (FileCheckCli, ReportsAreWrittenAsTheirPathsKindAsks)
{
    const auto modeOf = [] (const juce::File& file) {
        struct stat info
        {};
        EXPECT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0);
        return info.st_mode;
    };

    if (::geteuid() == 0)
    {
        // A null device inside the scratch folder, never the machine's /dev.
        ASSERT_EQ (::mknod (path ("null").getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)), 0);
        for (const auto* option : { "--check-json=null", "--check-html=null", "--check-csv=null" })
        {
            SCOPED_TRACE (option);
            const auto written = run ({ "--check-file=ok.wav", option });
            EXPECT_EQ (written.code, 0) << written.err;
            EXPECT_TRUE (S_ISCHR (modeOf (path ("null"))));
        }
    }

    ASSERT_TRUE (path ("real.json").replaceWithText ("old"));
    ASSERT_EQ (::symlink ("real.json", path ("link.json").getFullPathName().toRawUTF8()), 0);
    const auto linked = run ({ "--check-file=ok.wav", "--check-json=link.json" });
    EXPECT_EQ (linked.code, 0) << linked.err;
    EXPECT_TRUE (S_ISLNK (modeOf (path ("link.json"))));
    EXPECT_EQ (parse (path ("real.json").loadFileAsString().toStdString())["files"].size(), 1);

    ASSERT_EQ (::mkfifo (path ("report.fifo").getFullPathName().toRawUTF8(), 0600), 0);
    auto reader = std::async (std::launch::async, [file = path ("report.fifo")] {
        const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = ::read (descriptor, chunk, sizeof (chunk))) > 0;)
            text.append (chunk, (size_t) n);
        ::close (descriptor);
        return juce::String (text);
    });
    const auto piped = run ({ "--check-file=ok.wav", "--check-csv=report.fifo" });
    EXPECT_EQ (piped.code, 0) << piped.err;
    ASSERT_EQ (reader.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);
    EXPECT_TRUE (reader.get().startsWith ("File,Profile,Result,"));
    EXPECT_TRUE (S_ISFIFO (modeOf (path ("report.fifo"))));

    ASSERT_TRUE (path ("folder.html").createDirectory());
    const auto refused = run ({ "--check-file=ok.wav", "--check-html=folder.html" });
    EXPECT_EQ (refused.code, 2);
    EXPECT_EQ (refused.err, "--check-html: " + path ("folder.html").getFullPathName() + ": it is a folder, not a file\n");
    EXPECT_EQ (refused.out, "") << "refused before the batch is measured: no JSON printed";
    EXPECT_TRUE (path ("folder.html").isDirectory());
}

// A target or report without a file to check is a mistake: a clear error, never the window.
TEST_F (FileCheckCli, AnOptionWithoutAFileToCheckIsAnError)
{
    for (const auto* option : { "--check-target=acx-chapter", "--check-json=r.json", "--check-html=r.html", "--check-csv=r.csv" })
    {
        SCOPED_TRACE (option);
        std::ostringstream out, err;
        int code = 42;
        EXPECT_TRUE (LoudnessFileCheckCli::runIfRequested (juce::ArgumentList ("qel-tonlane", juce::StringArray { "--resetParams", option }), code, out, err));
        EXPECT_EQ (code, 2);
        EXPECT_EQ (err.str(), juce::String (option).upToFirstOccurrenceOf ("=", false, false) + " needs --check-file\n");
        EXPECT_EQ (out.str(), "");
    }
    EXPECT_FALSE (path ("r.json").exists() || path ("r.html").exists() || path ("r.csv").exists());

    // An input list that is a FIFO is read from the program that writes it (it was refused as a
    // FIFO): here a list of one missing file, which the run then names.
    ASSERT_EQ (::mkfifo (path ("list.fifo").getFullPathName().toRawUTF8(), 0600), 0);
    std::atomic<bool> ran { false };
    auto writer = std::async (std::launch::async, [fifo = path ("list.fifo"), &ran] {
        // Opened as soon as the run opens the FIFO to read it; given up once the run has ended
        // without reading it.
        int descriptor = -1;
        while (descriptor < 0 && ! ran.load())
            if ((descriptor = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const bool wrote = descriptor >= 0 && ::write (descriptor, "[\"missing.wav\"]", 15) == 15;
        if (descriptor >= 0)
            ::close (descriptor);
        return wrote;
    });
    const auto fifo = run ({ "--check-inputs=list.fifo" });
    ran.store (true);
    ASSERT_EQ (writer.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);
    EXPECT_TRUE (writer.get());
    EXPECT_EQ (fifo.code, 2);
    EXPECT_EQ (fifo.err, "Could not check " + path ("missing.wav").getFullPathName() + ": Could not read the audio file: no such file.\n");
}
