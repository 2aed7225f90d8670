#include <gtest/gtest.h>

#include "PluginOutputFile/PluginOutputFile.h"

#include "support/OtherUser.h"
#include "support/ScratchFolder.h"

#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// What a path names decides how it is written: a descriptor through the descriptor, a file the
// user may not write not at all, a link another user planted in a shared folder not followed, and
// a reader that leaves never ends the process.
namespace
{
class OutputTargets : public ::testing::Test
{
protected:
    OutputTargets() : folder (qel_test::makeScratchFolder ("qel-output-targets")) {}
    ~OutputTargets() override
    {
        for (const int descriptor : descriptors)
            ::close (descriptor);
        folder.deleteRecursively();
    }

    juce::File path (const char* name) const { return folder.getChildFile (name); }
    std::string raw (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

    int keep (int descriptor)
    {
        EXPECT_GE (descriptor, 0);
        descriptors.push_back (descriptor);
        return descriptor;
    }

    static juce::File descriptorPath (const char* folderOfDescriptors, int descriptor)
    {
        return juce::File (juce::String (folderOfDescriptors) + juce::String (descriptor));
    }

    static struct stat statusOf (const juce::File& file)
    {
        struct stat info
        {};
        EXPECT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0) << file.getFullPathName();
        return info;
    }

    // Hidden temporary files left in the folder show here.
    juce::StringArray hiddenNames() const
    {
        juce::StringArray result;
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            result.add (file.getFileName());
        return result;
    }

    juce::File folder;
    std::vector<int> descriptors;
};

} // namespace

TEST_F (OutputTargets, DescriptorPathsAreWrittenThroughTheOpenDescriptorAtItsPosition)
{
    // A log a shell appends to (">>"): every spelling of its descriptor appends, none replaces it.
    const auto log = path ("results.log");
    ASSERT_TRUE (log.replaceWithText ("earlier line\n", false, false, "\n"));
    const auto inode = statusOf (log).st_ino;
    const int appending = keep (::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND));
    ASSERT_EQ (::symlink (descriptorPath ("/dev/fd/", appending).getFullPathName().toRawUTF8(), raw ("to-the-log").c_str()), 0);

    juce::String expected = "earlier line\n";
    for (const auto& target : { descriptorPath ("/dev/fd/", appending), descriptorPath ("/proc/self/fd/", appending), path ("to-the-log") })
    {
        SCOPED_TRACE (target.getFullPathName());
        const auto line = "report through " + target.getFullPathName() + "\n";
        const auto written = PluginOutputFile::writeText (target, line);
        EXPECT_TRUE (written.wasOk()) << written.getErrorMessage();
        expected << line;
    }

    // Standard output and standard error, pointed at the log for the moment.
    for (const int standard : { STDOUT_FILENO, STDERR_FILENO })
    {
        std::fflush (nullptr);
        const int saved = ::dup (standard);
        ::dup2 (appending, standard);
        const auto written = PluginOutputFile::writeText (juce::File (standard == STDOUT_FILENO ? "/dev/stdout" : "/dev/stderr"), "standard\n");
        ::dup2 (saved, standard);
        ::close (saved);
        EXPECT_TRUE (written.wasOk()) << written.getErrorMessage();
        expected << "standard\n";
    }

    // A writer that patches its header goes back in memory, never on the shared descriptor.
    {
        PluginOutputFile output (descriptorPath ("/dev/fd/", appending));
        ASSERT_TRUE (output.open (true).wasOk());
        auto& stream = output.getStream();
        stream << "HEAD body";
        ASSERT_TRUE (stream.setPosition (0));
        stream << "head";
        ASSERT_TRUE (output.commit().wasOk());
        expected << "head body";
    }
    EXPECT_EQ (log.loadFileAsString(), expected);
    EXPECT_EQ (statusOf (log).st_ino, inode) << "the log was never replaced";
    EXPECT_TRUE (S_ISLNK (statusOf (path ("to-the-log")).st_mode));

    // "(echo header; program; echo footer) > f": the report goes where the shell's position is.
    const auto framed = path ("framed.txt");
    const int plain = keep (::open (framed.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_EQ (::write (plain, "header\n", 7), 7);
    EXPECT_TRUE (PluginOutputFile::writeText (descriptorPath ("/dev/fd/", plain), "csv\n").wasOk());
    ASSERT_EQ (::write (plain, "footer\n", 7), 7);
    EXPECT_EQ (framed.loadFileAsString(), "header\ncsv\nfooter\n");

    // A pipe and a socket (standard output of a service) are written through as well.
    int pipeEnds[2], socketEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
    keep (pipeEnds[0]);
    keep (socketEnds[0]);
    for (const int* ends : { pipeEnds, socketEnds })
    {
        const auto written = PluginOutputFile::writeText (descriptorPath ("/dev/fd/", ends[1]), "through");
        EXPECT_TRUE (written.wasOk()) << written.getErrorMessage();
        ::close (ends[1]);
        EXPECT_EQ (qel_test::readToEnd (ends[0]), "through");
    }

    EXPECT_EQ (PluginOutputFile::writeText (juce::File ("/dev/fd/987"), "x").getErrorMessage(), "the descriptor 987 is not open");
    EXPECT_TRUE (hiddenNames().isEmpty()) << hiddenNames().joinIntoString (" ");
}

// The kernel raises SIGPIPE also when it returns the part of a write that fitted before the reader
// left: that part must not end the process either.
TEST_F (OutputTargets, AReaderThatLeavesDuringAWriteFailsItWithoutEndingTheProcess)
{
    const auto fifo = path ("report.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // Reads one byte once the writer has filled the pipe and waits, then goes away.
    const auto startReader = [&] {
        return std::async (std::launch::async, [&] {
            const int descriptor = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY);
            char first = 0;
            const auto n = ::read (descriptor, &first, 1);
            juce::Thread::sleep (200);
            ::close (descriptor);
            return n;
        });
    };

    const std::string body (300000, 'x');
    for (const bool whole : { true, false })
    {
        SCOPED_TRACE (whole ? "one large write" : "buffered small writes");
        auto reader = startReader();
        PluginOutputFile output (fifo);
        ASSERT_TRUE (output.open().wasOk());
        if (whole)
            output.getStream().write (body.data(), body.size());
        else
            for (size_t i = 0; i < body.size(); i += 1000)
                output.getStream().write (body.data() + i, 1000);
        const auto result = output.commit();
        EXPECT_EQ (reader.get(), 1);
        EXPECT_TRUE (result.getErrorMessage().contains ("Broken pipe")) << result.getErrorMessage();

        sigset_t pending;
        ASSERT_EQ (sigpending (&pending), 0);
        EXPECT_FALSE (sigismember (&pending, SIGPIPE)) << "no SIGPIPE is left to end the process later";
    }
}

TEST_F (OutputTargets, AFileThisUserMayNotWriteOrKeepIsRefusedAndKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the cases of another user need root to set up (CI runs as root)";
    if (const auto why = qel_test::whyNobodyCannotReach (folder.getParentDirectory().getFullPathName().toStdString()); ! why.empty())
        GTEST_SKIP() << why;

    // A folder anyone may write, without the sticky bit: only the files' own modes protect them.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_TRUE (path ("readonly.json").replaceWithText ("old"));
    ASSERT_EQ (::chmod (raw ("readonly.json").c_str(), 0444), 0);
    ASSERT_TRUE (path ("shared.json").replaceWithText ("old"));
    ASSERT_EQ (::chmod (raw ("shared.json").c_str(), 0666), 0);

    const auto nobodyWrites = [this] (const char* name) {
        return qel_test::runAsNobody ([file = path (name)] { return PluginOutputFile::writeText (file, "new").getErrorMessage().toStdString(); });
    };
    // The shell's ">" refuses a read-only file; another user's file would become nobody's.
    for (const auto* name : { "readonly.json", "shared.json" })
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (juce::String (nobodyWrites (name)).startsWith ("permission denied")) << nobodyWrites (name);
        EXPECT_EQ (path (name).loadFileAsString(), "old");
        EXPECT_EQ (statusOf (path (name)).st_uid, 0u) << "still root's";
    }
    EXPECT_EQ (statusOf (path ("readonly.json")).st_mode & 07777, 0444u);
    EXPECT_EQ (nobodyWrites ("own.json"), "") << "a new file of one's own";
    EXPECT_EQ (nobodyWrites ("own.json"), "") << "and replacing it again";
    EXPECT_EQ (statusOf (path ("own.json")).st_uid, 65534u);

    // Root may write any file, as with ">", and the file keeps its owner, group and mode.
    ASSERT_EQ (::chown (raw ("readonly.json").c_str(), 65534, 65534), 0);
    ASSERT_EQ (::chmod (raw ("readonly.json").c_str(), 0440), 0);
    ASSERT_TRUE (PluginOutputFile::writeText (path ("readonly.json"), "root's").wasOk());
    const auto kept = statusOf (path ("readonly.json"));
    EXPECT_EQ (path ("readonly.json").loadFileAsString(), "root's");
    EXPECT_EQ (kept.st_uid, 65534u);
    EXPECT_EQ (kept.st_gid, 65534u);
    EXPECT_EQ (kept.st_mode & 07777, 0440u);
    EXPECT_TRUE (hiddenNames().isEmpty()) << hiddenNames().joinIntoString (" ");
}

TEST_F (OutputTargets, LinksInASharedStickyFolderAreFollowedOnlyForTheirOwnerOrTheFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user need root to set up (CI runs as root)";

    ASSERT_TRUE (path ("target.json").replaceWithText ("old"));
    // /tmp's kind of folder: anyone may write, the sticky bit keeps users from each other's files.
    for (const auto* shared : { "shared", "shared-of-nobody", "open" })
    {
        ASSERT_TRUE (path (shared).createDirectory());
        ASSERT_EQ (::chmod (raw (shared).c_str(), std::string (shared) == "open" ? 0777 : 01777), 0);
    }
    ASSERT_EQ (::chown (raw ("shared-of-nobody").c_str(), 65534, 65534), 0);

    struct Case
    {
        const char* link;
        const char* pointsTo;
        uid_t owner;
        bool followed;
    };
    const Case cases[] = {
        { "shared/theirs.json", "../target.json", 65534, false },        // another user's link
        { "shared/theirs-new.json", "../created.json", 65534, false },   // would create a file
        { "shared/root.json", "../target.json", 0, true },               // the folder owner's link
        { "shared-of-nobody/link.json", "../target.json", 65534, true }, // the folder's owner's, not root's
        { "open/theirs.json", "../target.json", 65534, true },           // no sticky bit: no such rule
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        ASSERT_TRUE (path ("target.json").replaceWithText ("old"));
        ASSERT_EQ (::symlink (c.pointsTo, raw (c.link).c_str()), 0);
        ASSERT_EQ (::lchown (raw (c.link).c_str(), c.owner, c.owner), 0);

        const auto result = PluginOutputFile::writeText (path (c.link), "new");
        EXPECT_TRUE (S_ISLNK (statusOf (path (c.link)).st_mode));
        if (c.followed)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (path ("target.json").loadFileAsString(), "new");
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(),
                       "the link " + path (c.link).getFullPathName() + " belongs to another user in a folder that anyone may write; it is not followed");
            EXPECT_EQ (path ("target.json").loadFileAsString(), "old");
        }
    }
    EXPECT_FALSE (path ("created.json").exists());
}
