#include "FileCheckFixtures.h"

#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"
#include "support/OtherUser.h"

#include <cstring>
#include <fcntl.h>
#include <future>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace file_check_test;

// Where the File Check's reports go: never over its inputs or each other, through a descriptor when
// one is named, and a report that cannot be delivered fails alone, with its reason.
namespace
{
class FileCheckCliOutputs : public ScratchTest
{
protected:
    FileCheckCliOutputs() : previousDirectory (juce::File::getCurrentWorkingDirectory())
    {
        folder.setAsCurrentWorkingDirectory();
        writeAudio (path ("ok.wav"), { sine (0.126, 1000.0, 48000.0, 3.5), sine (0.126, 1000.0, 48000.0, 3.5) }, 48000.0);
    }
    ~FileCheckCliOutputs() override { previousDirectory.setAsCurrentWorkingDirectory(); }

    struct Run
    {
        int code;
        std::string out, err;
    };

    static Run check (const juce::StringArray& arguments, std::ostream* standardOutput = nullptr)
    {
        std::ostringstream out, err;
        const int code = LoudnessFileCheckCli::run (juce::ArgumentList ("qel-tonlane", arguments),
                                                    standardOutput != nullptr ? *standardOutput : out, err);
        return { code, out.str(), err.str() };
    }

    juce::String full (const char* name) const { return path (name).getFullPathName(); }

    juce::File previousDirectory;
};

// A stream that takes nothing, as a standard output on a full disk.
class RefusingBuffer : public std::streambuf
{
protected:
    int_type overflow (int_type) override { return traits_type::eof(); }
};

} // namespace

TEST_F (FileCheckCliOutputs, AReportNeverReplacesTheInputListOrAnotherReport)
{
    const juce::String list = "[\"ok.wav\"]";
    ASSERT_TRUE (path ("list.json").replaceWithText (list));
    ASSERT_TRUE (path ("list.json").createSymbolicLink (path ("list-link.json"), true));
    ASSERT_TRUE (path ("sub").createDirectory());
    ASSERT_TRUE (path ("old.json").replaceWithText ("old"));
    ASSERT_EQ (::link (full ("old.json").toRawUTF8(), full ("hard.json").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("missing.wav", full ("dangling.json").toRawUTF8()), 0);

    struct Case
    {
        juce::StringArray arguments;
        juce::String message;
    };
    const Case cases[] = {
        { { "--check-inputs=list.json", "--check-json=list.json" }, "--check-json: " + full ("list.json") + ": it is an input of this run (--check-inputs)" },
        { { "--check-inputs=list.json", "--check-csv=list-link.json" }, "--check-csv: " + full ("list-link.json") + ": it is an input of this run (--check-inputs)" },
        { { "--check-file=ok.wav", "--check-json=x", "--check-csv=x" }, "--check-csv: " + full ("x") + ": it is also written by --check-json" },
        // Named as given: ".." is the kernel's to resolve.
        { { "--check-file=ok.wav", "--check-csv=r.csv", "--check-html=sub/../r.csv" }, "--check-html: " + folder.getFullPathName() + "/sub/../r.csv: it is also written by --check-csv" },
        { { "--check-file=ok.wav", "--check-json=old.json", "--check-html=hard.json" }, "--check-html: " + full ("hard.json") + ": it is also written by --check-json" },
        // A report through a link to an input that does not exist would create the input.
        { { "--check-file=missing.wav", "--check-json=dangling.json" }, "--check-json: " + full ("dangling.json") + ": it is an input of this run (--check-file)" },
        // A value given twice was dropped without a word.
        { { "--check-file=ok.wav", "--check-json=a1.json", "--check-json=a2.json" }, "--check-json: given more than once (a1.json, a2.json); it takes one value" },
        { { "--check-file=ok.wav", "--check-csv=a.csv", "--check-csv=b.csv" }, "--check-csv: given more than once (a.csv, b.csv); it takes one value" },
        { { "--check-file=ok.wav", "--check-html=a.html", "--check-html=a.html" }, "--check-html: given more than once (a.html, a.html); it takes one value" },
        { { "--check-file=ok.wav", "--check-target=acx-chapter", "--check-target=measure-only" },
          "--check-target: given more than once (acx-chapter, measure-only); it takes one value" },
        { { "--check-inputs=list.json", "--check-inputs=list.json" }, "--check-inputs: given more than once (list.json, list.json); it takes one value" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        const auto r = check (c.arguments);
        EXPECT_EQ (r.code, 2);
        EXPECT_EQ (r.err, c.message + "\n");
        EXPECT_EQ (r.out, "") << "nothing measured, nothing printed";
    }
    EXPECT_EQ (path ("list.json").loadFileAsString(), list);
    EXPECT_EQ (path ("old.json").loadFileAsString(), "old");
    for (const auto* name : { "x", "r.csv", "a1.json", "a2.json", "a.csv", "b.csv", "a.html", "missing.wav" })
        EXPECT_FALSE (path (name).exists()) << name;

    // A batch still names "--check-file" as often as it has files.
    const auto batch = check ({ "--check-file=ok.wav", "--check-file=ok.wav", "--check-json=batch.json" });
    EXPECT_EQ (batch.code, 0) << batch.err;
}

// "--check-json=/dev/stdout >> results.log" appends; reports to one descriptor follow each other.
TEST_F (FileCheckCliOutputs, ReportsThroughADescriptorAreAppendedOneAfterTheOther)
{
    ASSERT_TRUE (path ("results.log").replaceWithText ("earlier line\n", false, false, "\n"));
    const int appending = ::open (full ("results.log").toRawUTF8(), O_WRONLY | O_APPEND);
    ASSERT_GE (appending, 0);
    const auto descriptor = "/dev/fd/" + juce::String (appending);
    const auto r = check ({ "--check-file=ok.wav", "--check-json=" + descriptor, "--check-csv=" + descriptor });
    ::close (appending);
    EXPECT_EQ (r.code, 0) << r.err;
    const auto log = path ("results.log").loadFileAsString();
    ASSERT_TRUE (log.startsWith ("earlier line\n{")) << log.substring (0, 100);
    const auto csvStart = log.indexOf ("File,Profile,Result,");
    ASSERT_GT (csvStart, 0) << "the CSV follows the JSON";
    const auto json = juce::JSON::parse (log.substring (13, csvStart));
    EXPECT_EQ (json["files"].size(), 1) << log.substring (13, csvStart);

    // Standard output of a service is a socket: written through, never taken for a folder.
    int ends[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const auto socketRun = check ({ "--check-file=ok.wav", "--check-json=/dev/fd/" + juce::String (ends[1]) });
    ::close (ends[1]);
    EXPECT_EQ (socketRun.code, 0) << socketRun.err;
    EXPECT_TRUE (juce::String (qel_test::readToEnd (ends[0])).contains ("\"profile\": \"measure-only\""));
    ::close (ends[0]);
}

TEST_F (FileCheckCliOutputs, ASocketNamedAsAReportIsRefusedAsASocket)
{
    const int listening = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto name = full ("report.sock").toStdString();
    ASSERT_LT (name.size(), sizeof (address.sun_path));
    std::memcpy (address.sun_path, name.c_str(), name.size() + 1);
    ASSERT_EQ (::bind (listening, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);

    const auto r = check ({ "--check-file=ok.wav", "--check-json=report.sock" });
    ::close (listening);
    EXPECT_EQ (r.code, 2);
    EXPECT_EQ (r.err, "--check-json: " + full ("report.sock") + ": it is a socket; only files, character devices and FIFOs are written\n");
}

// A report whose reader goes away, or a standard output that takes nothing, fails that report
// alone: its reason on standard error, exit 2, every other report written.
TEST_F (FileCheckCliOutputs, AReportThatCannotBeDeliveredFailsAloneWithItsReason)
{
    // More JSON than a pipe holds, so that the reader leaves while a write waits; the JSON comes
    // first, the other reports after it.
    juce::StringArray arguments;
    for (int i = 0; i < 60; ++i)
        arguments.add ("--check-file=ok.wav");
    ASSERT_EQ (::mkfifo (full ("report.fifo").toRawUTF8(), 0600), 0);
    auto reader = std::async (std::launch::async, [fifo = full ("report.fifo")] {
        const int descriptor = ::open (fifo.toRawUTF8(), O_RDONLY);
        char first = 0;
        const auto n = ::read (descriptor, &first, 1);
        juce::Thread::sleep (200);
        ::close (descriptor);
        return n;
    });
    auto withFifo = arguments;
    withFifo.addArray ({ "--check-json=report.fifo", "--check-html=r.html", "--check-csv=r.csv" });
    const auto broken = check (withFifo);
    EXPECT_EQ (reader.get(), 1);
    EXPECT_EQ (broken.code, 2);
    EXPECT_TRUE (juce::String (broken.err).startsWith ("--check-json: " + full ("report.fifo") + ": ")) << broken.err;
    EXPECT_TRUE (juce::String (broken.err).contains ("Broken pipe")) << broken.err;
    // The run's outputs land all or nothing: the other reports are not put in place, and a line
    // says so.
    EXPECT_FALSE (path ("r.html").exists());
    EXPECT_FALSE (path ("r.csv").exists());
    EXPECT_TRUE (juce::String (broken.err).endsWith ("The reports of this run were not put in place: " + full ("r.csv") + " and " + full ("r.html") + " were not created.\n"))
        << broken.err;

    RefusingBuffer refusing;
    std::ostream refusingOutput (&refusing);
    const auto unprinted = check ({ "--check-file=ok.wav", "--check-csv=r2.csv" }, &refusingOutput);
    EXPECT_EQ (unprinted.code, 2);
    EXPECT_EQ (unprinted.err, "standard output: the stream refused the report\nThe reports of this run were not put in place: " + full ("r2.csv")
                                  + " was not created.\n");
    EXPECT_FALSE (path ("r2.csv").exists());
}

// A report that cannot be completed (the JSON onto a full disk) leaves the old reports of the
// other kinds as they were: a run's reports land all or nothing.
TEST_F (FileCheckCliOutputs, WhenOneReportCannotBeCompletedNoneReplacesItsOldFile)
{
    ASSERT_TRUE (path ("r.csv").replaceWithText ("last run's csv"));
    ASSERT_TRUE (path ("r.html").replaceWithText ("last run's html"));
    const auto failed = check ({ "--check-file=ok.wav", "--check-json=/dev/full", "--check-csv=r.csv", "--check-html=r.html" });
    EXPECT_EQ (failed.code, 2);
    EXPECT_TRUE (juce::String (failed.err).startsWith ("--check-json: /dev/full: ")) << failed.err;
    EXPECT_TRUE (juce::String (failed.err).contains ("No space left on device")) << failed.err;
    EXPECT_TRUE (juce::String (failed.err).endsWith ("The reports of this run were not put in place: " + full ("r.csv") + " and " + full ("r.html") + " were left as they were.\n"))
        << failed.err;
    EXPECT_EQ (path ("r.csv").loadFileAsString(), "last run's csv");
    EXPECT_EQ (path ("r.html").loadFileAsString(), "last run's html");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, true, ".*").size(), 0) << "a temporary file stayed";
}

// A refused report leaves no folder that the run made for the others, also when two reports share
// a folder the run made.
TEST_F (FileCheckCliOutputs, ARefusedReportLeavesNoFolderTheRunMade)
{
    ASSERT_TRUE (path ("sub").createDirectory());
    const auto refused = check ({ "--check-file=ok.wav", "--check-json=newA/newB/r.json", "--check-csv=newA/c.csv", "--check-html=sub" });
    EXPECT_EQ (refused.code, 2);
    EXPECT_EQ (refused.err, "--check-html: " + full ("sub") + ": it is a folder, not a file\n");
    EXPECT_FALSE (path ("newA").exists());
}
