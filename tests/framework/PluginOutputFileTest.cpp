/*
 * Checks how output files are written and how input paths are classified, using real files, links,
 * FIFOs and device nodes in a scratch folder. A write goes through open, then the stream from
 * getStream, then commit; writeText does the whole job for one text and returns a single result. A
 * regular target keeps its old content until commit, while a FIFO or character device is written
 * directly. The fixture's names and modeOf show afterwards which entries are in the folder and
 * what type they have. The input test stands apart from the fixture and uses its own folder.
 */
#include <gtest/gtest.h>

#include "PluginInputFile/PluginInputFile.h"
#include "PluginOutputFile/PluginOutputFile.h"

#include "support/ScratchFolder.h"
#include "support/WaitLimit.h"

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
// GoogleTest builds a new fixture object for each test, so the folder is made in the constructor
// and removed in the destructor, also when an ASSERT leaves the test body early.
class OutputFile : public ::testing::Test
{
protected:
    OutputFile() : folder (qel_test::makeScratchFolder ("qel-output-file")) {}
    ~OutputFile() override { folder.deleteRecursively(); }

    // The name may contain slashes: "data/real.json" lies one level down. Nothing is created here.
    juce::File path (const char* name) const { return folder.getChildFile (name); }

    // What lies in the folder besides the files the test made: a left temporary file shows here.
    juce::StringArray names() const
    {
        juce::StringArray result;
        // Neither search is recursive, so files inside "data" don't appear. This one skips hidden
        // files and the next takes the dot names, so an entry isn't listed twice.
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
            result.add (file.getFileName());
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            result.add (file.getFileName());
        // Directory order is unspecified; the case-sensitive sort lets tests compare with a
        // literal list.
        result.sort (false);
        return result;
    }

    // By default the link itself is examined, so S_ISLNK can hold for a link whose target is a
    // regular file. The result carries type and permission bits together: callers mask with 07777
    // to compare permissions alone.
    static mode_t modeOf (const juce::File& file, bool followLinks = false)
    {
        struct stat info
        {};
        // getFullPathName returns a reference to the file's own string, so this pointer stays
        // valid as long as the file object does.
        const auto name = file.getFullPathName().toRawUTF8();
        EXPECT_EQ (followLinks ? ::stat (name, &info) : ::lstat (name, &info), 0) << name;
        return info.st_mode;
    }

    // A device node inside the scratch folder (never the machine's /dev); only root may make one.
    bool makeDevice (const juce::File& file, mode_t type, unsigned major, unsigned minor)
    {
        // The process umask still trims the 0666. Failure is returned rather than asserted, so the
        // caller decides what it means.
        return ::mknod (file.getFullPathName().toRawUTF8(), type | 0666, makedev (major, minor)) == 0;
    }

    juce::File folder;
};
} // namespace

TEST_F (OutputFile, ReplacesARegularOrNewFileAtomicallyAndKeepsItsMode)
{
    const auto report = path ("report.json");
    ASSERT_TRUE (PluginOutputFile::writeText (report, "first").wasOk());
    EXPECT_EQ (report.loadFileAsString(), "first");

    // 0640 differs from the 0644 a new file gets under the common umask 022, so finding it again
    // after the second write shows that the mode was carried over to the new inode.
    ASSERT_EQ (::chmod (report.getFullPathName().toRawUTF8(), 0640), 0);
    const auto inodeBefore = report.getFileIdentifier();
    ASSERT_TRUE (PluginOutputFile::writeText (report, "second").wasOk());
    EXPECT_EQ (report.loadFileAsString(), "second");
    EXPECT_NE (report.getFileIdentifier(), inodeBefore) << "a new file is renamed over the old one";
    // A regular file's full mode would be 0100640; the mask leaves 0640.
    EXPECT_EQ (modeOf (report) & 07777, 0640u);
    EXPECT_EQ (names(), juce::StringArray ({ "report.json" })) << "no temporary file is left";
}

TEST_F (OutputFile, AnAbandonedOrFailedWriteLeavesTheOldFileAsItWas)
{
    const auto report = path ("report.json");
    ASSERT_TRUE (report.replaceWithText ("old content"));
    {
        // The inner scope ends without a commit, so the destructor is what abandons the write.
        PluginOutputFile output (report);
        ASSERT_TRUE (output.open().wasOk());
        output.getStream() << "half of the new con";
        // Without the flush the next check could pass merely because the bytes were still in the
        // stream's memory buffer.
        output.getStream().flush();
        EXPECT_EQ (report.loadFileAsString(), "old content") << "nothing reaches the target before commit";
        EXPECT_EQ (names(), juce::StringArray ({ "report.json" })) << "the new content has no name while it is written";
    }
    EXPECT_EQ (report.loadFileAsString(), "old content");
    EXPECT_EQ (names(), juce::StringArray ({ "report.json" }));
}

TEST_F (OutputFile, ReplacesTheFileALinkNamesAndKeepsTheLink)
{
    // Every level of a chain is followed, relative link texts from the link's own folder.
    ASSERT_TRUE (path ("data").createDirectory());
    const auto real = path ("data/real.json");
    ASSERT_TRUE (real.replaceWithText ("old"));
    // The chain is link.json to middle.json to data/real.json. The last step crosses into another
    // folder, so the new content has to end up in "data", not beside the link that was named.
    ASSERT_EQ (::symlink ("data/real.json", path ("middle.json").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("middle.json", path ("link.json").getFullPathName().toRawUTF8()), 0);

    PluginOutputFile output (path ("link.json"));
    ASSERT_TRUE (output.open().wasOk());
    // The resolved destination is already known after open, before anything is committed.
    EXPECT_EQ (output.getDestination(), real);
    output.getStream() << "new";
    output.getStream().flush();
    // The search includes hidden files, so a temporary file beside real.json would make the count
    // 2.
    EXPECT_EQ (path ("data").findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "written without a name in the file's folder";
    ASSERT_TRUE (output.commit().wasOk());

    // Renaming the new file onto the link's own path would have turned the link into a regular
    // file; both links are checked because either could be hit.
    EXPECT_TRUE (S_ISLNK (modeOf (path ("link.json"))));
    EXPECT_TRUE (S_ISLNK (modeOf (path ("middle.json"))));
    EXPECT_EQ (real.loadFileAsString(), "new");
    EXPECT_EQ (path ("link.json").loadFileAsString(), "new");

    // A dangling link gets the file it names; it stays a link.
    ASSERT_EQ (::symlink ("data/later.json", path ("dangling.json").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (PluginOutputFile::writeText (path ("dangling.json"), "created").wasOk());
    EXPECT_TRUE (S_ISLNK (modeOf (path ("dangling.json"))));
    EXPECT_EQ (path ("data/later.json").loadFileAsString(), "created");
}

TEST_F (OutputFile, RefusesWhatIsNoFileWithTheReason)
{
    ASSERT_TRUE (path ("folder.json").createDirectory());
    ASSERT_EQ (::symlink ("folder.json", path ("folder-link.json").getFullPathName().toRawUTF8()), 0);
    // The two links name each other, so resolving either one goes round without reaching a file.
    ASSERT_EQ (::symlink ("loop-b", path ("loop-a").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("loop-a", path ("loop-b").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (path ("plain.txt").replaceWithText ("a file"));
    // mknod needs root for a block device. Without root that one row is left out and the others
    // still run.
    const bool root = ::geteuid() == 0;
    if (root)
    {
        ASSERT_TRUE (makeDevice (path ("block"), S_IFBLK, 7, 200));
    }

    struct Case
    {
        const char* name;
        // A juce::String rather than a literal, because some reasons contain the scratch folder's
        // path, known only at run time.
        juce::String reason;
    };
    std::vector<Case> cases {
        { "folder.json", "it is a folder, not a file" },
        { "folder-link.json", "it is a folder, not a file" },
        { "missing/report.json", "the folder " + path ("missing").getFullPathName() + " does not exist" },
        { "loop-a", "a link loop is in the path (more than 40 links were followed, as far as the system follows them)" },
        { "loop-a/report.json", "a link loop is in the path (more than 40 links were followed, as far as the system follows them)" },
        { "plain.txt/report.json", "a file, not a folder, is in the path: " + path ("plain.txt").getFullPathName() },
    };
    if (root)
        cases.push_back ({ "block", "it is a block device; only files, character devices and FIFOs are written" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Taken afresh for each case, so a stray entry is blamed on the case that made it.
        const auto before = names();
        const auto result = PluginOutputFile::writeText (path (c.name), "report");
        // The whole message is compared. A write that wrongly succeeded would give an empty
        // message and fail here too.
        EXPECT_EQ (result.getErrorMessage(), c.reason);
        EXPECT_EQ (names(), before) << "nothing was created or replaced";
    }
    EXPECT_TRUE (path ("folder.json").isDirectory());
    EXPECT_TRUE (S_ISLNK (modeOf (path ("folder-link.json"))));
}

TEST_F (OutputFile, WritesACharacterDeviceStraightAndReportsItsRefusal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may make a device node (CI runs as root)";

    // A null device and a full one (every write fails with "no space") in the scratch folder.
    const auto null = path ("null");
    const auto full = path ("full");
    ASSERT_TRUE (makeDevice (null, S_IFCHR, 1, 3));
    ASSERT_TRUE (makeDevice (full, S_IFCHR, 1, 7));
    // The link checks that a device is recognised after links are resolved, not just when it is
    // named directly.
    ASSERT_EQ (::symlink ("null", path ("null-link").getFullPathName().toRawUTF8()), 0);

    for (const auto* name : { "null", "null-link" })
    {
        SCOPED_TRACE (name);
        PluginOutputFile output (path (name));
        ASSERT_TRUE (output.open().wasOk());
        EXPECT_EQ (output.getKind(), PluginOutputFile::Kind::stream);
        EXPECT_EQ (output.getPathToWrite(), null) << "no temporary file: the device the link names";
        output.getStream() << "report";
        EXPECT_TRUE (output.commit().wasOk());
    }
    // A rename over the path would have left a regular file in place of the device node.
    EXPECT_TRUE (S_ISCHR (modeOf (null)));
    EXPECT_TRUE (S_ISLNK (modeOf (path ("null-link"))));

    const auto result = PluginOutputFile::writeText (full, "report");
    EXPECT_TRUE (result.failed());
    // The text after the prefix comes from the system, so just the prefix is compared.
    EXPECT_TRUE (result.getErrorMessage().startsWith ("writing failed: ")) << result.getErrorMessage();
    EXPECT_TRUE (S_ISCHR (modeOf (full)));
    EXPECT_EQ (names(), juce::StringArray ({ "full", "null", "null-link" }));
}

TEST_F (OutputFile, WritesAFifoStraightToItsReaderAndGivesUpWithoutOne)
{
    const auto fifo = path ("report.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The reader starts a little after the writer: the writer waits for it.
    auto reader = std::async (std::launch::async, [&] {
        juce::Thread::sleep (100);
        // Opening a FIFO for reading blocks until a writer opens it, which is why the reader needs
        // its own thread.
        const int descriptor = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY);
        std::string text;
        char chunk[4096];
        // read returns 0 once the data is drained and no writer holds the FIFO open, so the loop
        // ends after the output has closed its end.
        for (ssize_t n; (n = ::read (descriptor, chunk, sizeof (chunk))) > 0;)
            text.append (chunk, (size_t) n);
        ::close (descriptor);
        return text;
    });

    // More than one pipe buffer, and a WAV-like writer that patches its header at the end.
    const std::string body (200000, 'x');
    {
        PluginOutputFile output (fifo);
        // A FIFO cannot seek, yet the stream is set back to 0 below. For the reader to receive
        // "head" and not "HEAD", the start must be held back until the patch is made.
        ASSERT_TRUE (output.open (true).wasOk());
        EXPECT_EQ (output.getKind(), PluginOutputFile::Kind::stream);
        auto& stream = output.getStream();
        stream << "HEAD";
        stream.write (body.data(), body.size());
        // The four bytes "head" replace "HEAD" in place, so the reader should receive 4 + 200000
        // bytes.
        ASSERT_TRUE (stream.setPosition (0));
        stream << "head";
        ASSERT_TRUE (output.commit().wasOk());
    }
    // Waiting with a limit comes first because get alone would block for as long as the reader
    // does.
    ASSERT_EQ (reader.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);
    EXPECT_EQ (reader.get(), "head" + body);
    EXPECT_TRUE (S_ISFIFO (modeOf (fifo)));

    // Nobody reads: a clear refusal after the wait, never a hang.
    PluginOutputFile unread (fifo, 200);
    // The 200 given to the constructor is the wait in milliseconds, reported as 0.2 s. The 5000 ms
    // bound is far larger so that a slow machine still passes.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto result = unread.open();
    EXPECT_EQ (result.getErrorMessage(), "no program reads the FIFO (waited 0.2 s)");
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    EXPECT_EQ (names(), juce::StringArray ({ "report.fifo" }));
}

TEST_F (OutputFile, AReaderThatGoesAwayFailsTheWriteWithoutEndingTheProcess)
{
    const auto fifo = path ("gone.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // O_NONBLOCK lets the read end open at once with no writer present; a blocking open would
    // stall this single thread before the output exists.
    const int reader = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE (reader, 0);

    PluginOutputFile output (fifo);
    ASSERT_TRUE (output.open().wasOk());
    ::close (reader);
    // With the last reader closed, a write raises SIGPIPE, whose default action ends the process.
    // Reaching the checks below shows that it arrives as an ordinary error instead.
    const std::string body (100000, 'x');
    output.getStream().write (body.data(), body.size());
    // The result of the write itself is not examined: commit has to report a failure that happened
    // earlier in the stream.
    const auto result = output.commit();
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("Broken pipe")) << result.getErrorMessage();
}

TEST (InputFile, NamesEveryKindThatIsNoRegularFile)
{
    const auto folder = qel_test::makeScratchFolder ("qel-input-file");
    const auto at = [&] (const char* name) { return folder.getChildFile (name); };
    ASSERT_TRUE (at ("file.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (at ("d.wav").createDirectory());
    ASSERT_EQ (::mkfifo (at ("x.flac").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("file.wav", at ("link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("x.flac", at ("fifo-link.flac").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("nowhere", at ("dangling.wav").getFullPathName().toRawUTF8()), 0);
    int pipeEnds[2] = { -1, -1 };
    ASSERT_EQ (::pipe2 (pipeEnds, O_CLOEXEC), 0);
    // Builds a path such as /dev/fd/5 from the descriptor's number. It resolves just while that
    // descriptor is open, so both ends are closed after the loop.
    const auto pipeEnd = [&] (const char* folderOfDescriptors, int end) { return juce::File (folderOfDescriptors + juce::String (pipeEnds[end])); };

    struct Case
    {
        juce::File file;
        PluginInputFile::Kind kind;
        const char* reason;
    };
    const Case cases[] {
        { at ("file.wav"), PluginInputFile::Kind::regularFile, "" },
        { at ("link.wav"), PluginInputFile::Kind::regularFile, "" },
        { at ("d.wav"), PluginInputFile::Kind::folder, "it is a folder, not a file" },
        { at ("x.flac"), PluginInputFile::Kind::fifo, "it is a FIFO (named pipe), not a file" },
        { at ("fifo-link.flac"), PluginInputFile::Kind::fifo, "it is a FIFO (named pipe), not a file" },
        { at ("dangling.wav"), PluginInputFile::Kind::missing, "it does not exist" },
        { at ("none.wav"), PluginInputFile::Kind::missing, "it does not exist" },
        { juce::File ("/dev/null"), PluginInputFile::Kind::characterDevice, "it is a character device, not a file" },
        // An anonymous pipe ("<(...)", "cmd | ... /dev/stdin") has no name: it is no named pipe.
        { pipeEnd ("/dev/fd/", 0), PluginInputFile::Kind::pipe, "it is a pipe, not a file" },
        { pipeEnd ("/proc/self/fd/", 1), PluginInputFile::Kind::pipe, "it is a pipe, not a file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        EXPECT_EQ (PluginInputFile::examine (c.file), c.kind);
        // An empty reason means a regular file, reached directly or through a link.
        EXPECT_EQ (PluginInputFile::whyNotARegularFile (c.file), c.reason);
        // Checked on each row, so isPipe must accept both the named and the anonymous kind and
        // reject the rest.
        EXPECT_EQ (PluginInputFile::isPipe (c.kind), c.kind == PluginInputFile::Kind::fifo || c.kind == PluginInputFile::Kind::pipe);
    }
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    folder.deleteRecursively();
}
