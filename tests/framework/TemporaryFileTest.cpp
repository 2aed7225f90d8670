#include <gtest/gtest.h>

#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginStopSignals/PluginStopSignals.h"

#include "support/OtherUser.h"
#include "support/ScratchFolder.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <limits.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The temporary file that replaces an output: nobody else sees its content early, its name fits
// whatever the output is called, and no signal leaves it behind.
namespace
{
class TemporaryFile : public ::testing::Test
{
protected:
    TemporaryFile() : folder (qel_test::makeScratchFolder ("qel-temporary-file")) {}
    ~TemporaryFile() override { folder.deleteRecursively(); }

    juce::File path (const juce::String& name) const { return folder.getChildFile (name); }

    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            result.add (file.getFileName());
        result.sort (false);
        return result;
    }

    static struct stat statusOf (const juce::File& file)
    {
        struct stat info
        {};
        EXPECT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0) << file.getFullPathName();
        return info;
    }

    // How a child process ended: "exit N" or "signal N".
    static std::string howItEnded (pid_t child)
    {
        int status = 0;
        if (::waitpid (child, &status, 0) != child)
            return "not waited for";
        if (WIFEXITED (status))
            return "exit " + std::to_string (WEXITSTATUS (status));
        if (WIFSIGNALED (status))
            return "signal " + std::to_string (WTERMSIG (status));
        return "ended abnormally";
    }

    juce::File folder;
};

// The mode, owner and group of every file created in a folder at the moment it is created, seen
// through fanotify's permission events: the creating open() waits until the answer, so what is seen
// is the file before its creator did anything else with it.
struct CreatedFile
{
    juce::String name;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

std::vector<CreatedFile> watchCreations (const juce::File& folder, const std::function<void()>& body)
{
    std::vector<CreatedFile> seen;
    const int watcher = ::fanotify_init (FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (watcher < 0)
        return seen;
    if (::fanotify_mark (watcher, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.getFullPathName().toRawUTF8()) != 0)
    {
        ::close (watcher);
        return seen;
    }

    auto done = std::async (std::launch::async, body);
    // Every event is answered, whatever happens, so the body never waits for good.
    while (done.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
    {
        pollfd ready { watcher, POLLIN, 0 };
        if (::poll (&ready, 1, 50) <= 0)
            continue;
        alignas (fanotify_event_metadata) char buffer[4096];
        const auto length = ::read (watcher, buffer, sizeof (buffer));
        if (length <= 0)
            continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*> (buffer);
        for (auto left = (int) length; FAN_EVENT_OK (event, left); event = FAN_EVENT_NEXT (event, left))
        {
            if (event->fd < 0)
                continue;
            struct stat info
            {};
            char name[PATH_MAX] {};
            const auto link = "/proc/self/fd/" + std::to_string (event->fd);
            if (::fstat (event->fd, &info) == 0 && S_ISREG (info.st_mode) && ::readlink (link.c_str(), name, sizeof (name) - 1) > 0)
                seen.push_back ({ juce::File (juce::String (name)).getFileName(), info.st_mode & 07777, info.st_uid, info.st_gid });
            const fanotify_response allow { event->fd, FAN_ALLOW };
            [[maybe_unused]] const auto answered = ::write (watcher, &allow, sizeof (allow));
            ::close (event->fd);
        }
    }
    ::close (watcher); // answers anything left with "allow"
    done.get();
    return seen;
}
} // namespace

TEST_F (TemporaryFile, IsTheOwnersAloneUntilItHasTheTargetsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "watching file creations needs root (CI runs as root)";

    ASSERT_TRUE (path ("private.json").replaceWithText ("old"));
    ASSERT_EQ (::chmod (path ("private.json").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::chown (path ("private.json").getFullPathName().toRawUTF8(), 65534, 65534), 0);
    ASSERT_TRUE (path ("shared.json").replaceWithText ("old"));
    ASSERT_EQ (::chmod (path ("shared.json").getFullPathName().toRawUTF8(), 0664), 0);

    struct Case
    {
        const char* name;
        mode_t mode;
        uid_t owner;
    };
    const auto newFileMode = [] {
        const auto mask = ::umask (022);
        ::umask (mask);
        return (mode_t) (0666 & ~mask);
    }();
    for (const auto& c : { Case { "private.json", 0600, 65534 }, Case { "shared.json", 0664, 0 }, Case { "new.json", newFileMode, 0 } })
    {
        SCOPED_TRACE (c.name);
        juce::Result written = juce::Result::ok();
        const auto created = watchCreations (folder, [&] { written = PluginOutputFile::writeText (path (c.name), "secret"); });
        ASSERT_TRUE (written.wasOk()) << written.getErrorMessage();
        ASSERT_EQ (created.size(), 1u) << "the temporary file was seen being created";
        // Created without a name (the kernel shows such a file as "#<inode> (deleted)"): a run
        // killed while writing leaves nothing behind.
        EXPECT_TRUE (created[0].name.startsWith ("#") && created[0].name.endsWith (" (deleted)")) << created[0].name;
        EXPECT_EQ (created[0].mode, 0600u) << "nobody else may open it while it is created";

        const auto kept = statusOf (path (c.name));
        EXPECT_EQ (kept.st_mode & 07777, c.mode);
        EXPECT_EQ (kept.st_uid, c.owner);
        EXPECT_EQ (path (c.name).loadFileAsString(), "secret");
    }
    EXPECT_EQ (names(), juce::StringArray ({ "new.json", "private.json", "shared.json" }));
}

TEST_F (TemporaryFile, AGroupThatCannotBeKeptIsRefusedAsAnOwnerIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the cases of another user need root to set up (CI runs as root)";
    if (const auto why = qel_test::whyNobodyCannotReach (folder.getParentDirectory().getFullPathName().toStdString()); ! why.empty())
        GTEST_SKIP() << why;

    // nobody's file in root's group: nobody, who is not in that group, could write it in place but
    // a replacement would fall to nobody's own group.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);
    const auto file = path ("grouped.json");
    ASSERT_TRUE (file.replaceWithText ("old"));
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 65534, 0), 0);
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0664), 0);

    const auto refusal = qel_test::runAsNobody ([file] { return PluginOutputFile::writeText (file, "new").getErrorMessage().toStdString(); });
    EXPECT_EQ (refusal, "permission denied: it belongs to the group root, which this user is not in; the group would lose it");
    EXPECT_EQ (file.loadFileAsString(), "old");
    const auto kept = statusOf (file);
    EXPECT_EQ (kept.st_uid, 65534u);
    EXPECT_EQ (kept.st_gid, 0u);
    EXPECT_EQ (kept.st_mode & 07777, 0664u);
    EXPECT_EQ (names(), juce::StringArray ({ "grouped.json" })) << "no temporary file is left";

    // Its own group's file nobody replaces as before.
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    EXPECT_EQ (qel_test::runAsNobody ([file] { return PluginOutputFile::writeText (file, "new").getErrorMessage().toStdString(); }), "");
    EXPECT_EQ (file.loadFileAsString(), "new");
}

TEST_F (TemporaryFile, EveryNameTheFileSystemTakesCanBeWritten)
{
    const auto repeat = [] (const std::string& text, int times) {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += text;
        return result;
    };
    const std::string names[] = {
        repeat ("r", 245) + ".json",                      // 250 bytes: a long report name
        repeat ("x", 255),                                // the longest name, no extension
        repeat ("\xc3\xa9", 125) + ".json",               // 255 bytes of two-byte characters
        "report." + repeat ("e", 240),                    // an extension too long to keep
        repeat ("\xf0\x9f\x8e\xb5", 61) + "\xc3\xa9.wav", // four-byte characters cut in the name
    };
    for (const auto& name : names)
    {
        SCOPED_TRACE (std::to_string (name.size()) + " bytes");
        ASSERT_LE (name.size(), (size_t) NAME_MAX);
        const auto target = path (juce::String::fromUTF8 (name.data(), (int) name.size()));
        ASSERT_EQ (target.getFileName().toStdString(), name);

        PluginOutputFile output (target);
        ASSERT_TRUE (output.openByName().wasOk());
        const auto temporary = output.getPathToWrite().getFileName();
        EXPECT_LE (std::strlen (temporary.toRawUTF8()), 110u) << temporary;
        EXPECT_TRUE (temporary.startsWith (".")) << temporary;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (temporary.toRawUTF8(), INT_MAX)) << "no character is cut in two";
        if (const auto extension = target.getFileExtension(); extension.isNotEmpty() && std::strlen (extension.toRawUTF8()) <= 16)
        {
            EXPECT_TRUE (temporary.endsWith (extension)) << "a short extension is kept: " << temporary;
        }
        output.getStream() << "report";
        ASSERT_TRUE (output.commit().wasOk());
        EXPECT_EQ (target.loadFileAsString(), "report");

        const auto replaced = PluginOutputFile::writeText (target, "again");
        EXPECT_TRUE (replaced.wasOk()) << replaced.getErrorMessage();
        EXPECT_EQ (target.loadFileAsString(), "again");
        EXPECT_EQ (this->names(), juce::StringArray ({ target.getFileName() })) << "no temporary file is left";
        target.deleteFile();
    }
}

// In a child process, as the application runs: the handlers installed, a temporary file open, then
// signals. The child reports by its exit code what it saw; the parent looks at the folder.
TEST_F (TemporaryFile, NoSignalLeavesItBehind)
{
    const auto target = path ("report.json");
    struct Case
    {
        const char* what;
        bool listening;
        int signals;      // how many SIGTERMs the child sends itself
        bool graceOver;   // the second one comes after the time in which it is the same stop
        const char* made; // a folder the run makes on the way to the file, or nullptr
        const char* ended;
        const char* said; // the line on standard error, or ""
    };
    const Case cases[] = {
        // The run checks the request: the commit refuses and the file stays as it was; the child's
        // code 10 says the commit gave the stop's reason.
        { "a run that listens stops at its next step", true, 1, false, nullptr, "exit 10", "" },
        // A second signal close to the first (timeout sends two) is the same stop: the run still
        // ends at its next step and says so itself. Before, it ended the process without a word.
        { "a second signal close to the first", true, 2, false, "new", "exit 10", "" },
        // One that comes later, when the run has not ended: the process ends at once with the
        // first one's code, says so, and leaves neither the temporary file nor the folder it made.
        { "a second signal long after the first", true, 2, true, "new", "exit 143",
          "The run was stopped by SIGTERM and ended at once by a second SIGTERM; none of its outputs was written.\n" },
        // Nobody listens: the signal ends the process as before, without its temporary file.
        { "a signal nobody listens to", false, 1, false, nullptr, "signal 15", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (target.replaceWithText ("old"));
        const auto file = c.made != nullptr ? folder.getChildFile (c.made).getChildFile ("report.json") : target;
        int said[2] = { -1, -1 };
        ASSERT_EQ (::pipe (said), 0);
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::dup2 (said[1], STDERR_FILENO);
            ::close (said[0]);
            PluginStopSignals::install();
            PluginStopSignals::setListening (c.listening);
            PluginStopSignals::setSecondSignalGrace (c.graceOver ? 0 : 3600);
            PluginOutputFile output (file);
            output.setMissingFolders (PluginOutputFile::MissingFolders::create);
            if (output.open().failed())
                ::_exit (3);
            output.getStream() << "new";
            for (int i = 0; i < c.signals; ++i)
                ::raise (SIGTERM);
            const auto committed = output.commit();
            ::_exit (committed.getErrorMessage() == "the run was stopped by SIGTERM; it was left as it was" ? 10 : 4);
        }
        ::close (said[1]);
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read (said[0], buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) got);
        ::close (said[0]);
        EXPECT_EQ (howItEnded (child), c.ended);
        EXPECT_EQ (text, c.said);
        EXPECT_EQ (target.loadFileAsString(), "old");
        EXPECT_EQ (names(), juce::StringArray ({ "report.json" })) << "no temporary file and no folder is left";
    }

    // A handler that was there before (JUCE's for SIGINT, which ends the window's message loop) still
    // runs while nobody listens, and the write goes on.
    const pid_t child = ::fork();
    if (child == 0)
    {
        static volatile sig_atomic_t before = 0;
        ::signal (SIGINT, [] (int) { before = 1; });
        PluginStopSignals::install();
        PluginOutputFile output (target);
        if (output.open().failed())
            ::_exit (3);
        ::raise (SIGINT);
        output.getStream() << "new";
        ::_exit (before == 1 && output.commit().wasOk() ? 0 : 5);
    }
    EXPECT_EQ (howItEnded (child), "exit 0");
    EXPECT_EQ (target.loadFileAsString(), "new");
    EXPECT_EQ (names(), juce::StringArray ({ "report.json" }));
}

// A stop that comes once the run has ended and the application only exits is still a stop: said at
// once with what the run did, and the process ends with its code. One recorded before it is not
// said again.
TEST_F (TemporaryFile, AStopAfterTheRunEndedIsSaidAndEndsTheProcess)
{
    for (const int earlier : { 0, 1 })
    {
        SCOPED_TRACE (earlier == 1 ? "a stop recorded before" : "the first stop");
        int said[2] = { -1, -1 };
        ASSERT_EQ (::pipe (said), 0);
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::dup2 (said[1], STDERR_FILENO);
            ::close (said[0]);
            PluginStopSignals::install();
            PluginStopSignals::setListening (true);
            if (earlier == 1)
                ::raise (SIGINT);
            PluginStopSignals::setEnded ("The program was stopped by ", " as its run ended; the run was complete.\n");
            ::raise (SIGTERM);
            ::_exit (earlier == 1 ? 7 : 8);
        }
        ::close (said[1]);
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read (said[0], buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) got);
        ::close (said[0]);
        if (earlier == 1)
        {
            EXPECT_EQ (howItEnded (child), "exit 7") << "the application ends with the stop it has";
            EXPECT_EQ (text, "");
        }
        else
        {
            EXPECT_EQ (howItEnded (child), "exit 143");
            EXPECT_EQ (text, "The program was stopped by SIGTERM as its run ended; the run was complete.\n");
        }
    }
}
