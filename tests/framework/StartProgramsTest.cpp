#include "support/ForkCount.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Programs the product starts (the desktop settings JUCE asks for when an editor opens, a link opened
// in the browser) start without fork(): a fork write-protects every page of the process, a plug-in's
// host with it, and every thread's next write to each page then faults, the host's audio thread too.

namespace
{
struct ProgramCase
{
    const char* what;
    juce::StringArray arguments;
    int streams;
    bool starts;
    const char* output;
    int exitCode;
};

// Each program started as asked, its output and exit code as expected, and no fork on the way.
template <std::size_t count>
void expectStarts (const ProgramCase (&cases)[count])
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int before = qel_test::forksSoFar();
        juce::ChildProcess child;
        EXPECT_EQ (child.start (c.arguments, c.streams), c.starts);
        if (c.starts)
        {
            EXPECT_EQ (child.readAllProcessOutput(), juce::String (c.output));
            EXPECT_TRUE (child.waitForProcessToFinish (-1));
            EXPECT_EQ ((int) child.getExitCode(), c.exitCode);
        }
        EXPECT_EQ (qel_test::forksSoFar() - before, 0) << "the process was forked to start the program";
    }
}
} // namespace

TEST (StartPrograms, ChildProcessRunsTheProgramWithTheStreamsAskedForWithoutForking)
{
    const juce::StringArray script { "/bin/sh", "-c", "echo out; echo err >&2; exit 3" };
    const ProgramCase cases[] {
        { "standard output", script, juce::ChildProcess::wantStdOut, true, "out\n", 3 },
        { "standard error", script, juce::ChildProcess::wantStdErr, true, "err\n", 3 },
        { "both", script, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr, true, "out\nerr\n", 3 },
        { "found on the search path", { "sh", "-c", "echo found" }, juce::ChildProcess::wantStdOut, true, "found\n", 0 },
        { "a program that does not exist", { "/nonexistent/qel-no-such-program" }, juce::ChildProcess::wantStdOut, false, "", 0 },
    };

    expectStarts (cases);
}

TEST (StartPrograms, AnOpenedDocumentRunsInASessionOfItsOwnWithoutForking)
{
    const auto folder = qel_test::makeScratchFolder ("qel-open-document");
    const auto marker = folder.getChildFile ("marker");
    // Writes its process id and session id (field 6 of /proc/self/stat) to the file it is given,
    // through a temporary file, so the marker appears complete.
    const auto script = folder.getChildFile ("opened.sh");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nread -r pid comm state ppid pgrp session rest < /proc/self/stat\n"
                                         "echo \"$pid $session\" > \"$1.part\" && mv \"$1.part\" \"$1\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    const int before = qel_test::forksSoFar();
    ASSERT_TRUE (juce::Process::openDocument (script.getFullPathName(), marker.getFullPathName()));
    EXPECT_EQ (qel_test::forksSoFar() - before, 0) << "the process was forked to open the document";

    // A hang guard only: the script runs in a few milliseconds.
    for (int i = 0; i < 6000 && ! marker.existsAsFile(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (marker.existsAsFile()) << "the document was not opened";
    const auto ids = juce::StringArray::fromTokens (marker.loadFileAsString().trim(), false);
    ASSERT_EQ (ids.size(), 2);
    EXPECT_GT (ids[1].getIntValue(), 0);
    EXPECT_NE (ids[1].getIntValue(), (int) ::getsid (0)) << "the opened program shares this process's session";
    folder.deleteRecursively();
}

// What the system cannot execute by itself runs as execvp ran it: an executable file without "#!"
// through /bin/sh, by its path or found on the search path; a folder or a file without execute
// permission is not started at all.
TEST (StartPrograms, AProgramTheSystemCannotExecuteFallsBackAsExecvpDid)
{
    const auto folder = qel_test::makeScratchFolder ("qel-start-programs");
    const auto script = folder.getChildFile ("qel-plain-script");
    ASSERT_TRUE (script.replaceWithText ("echo \"plain $1 $2\"\nexit 4\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));
    const auto notExecutable = folder.getChildFile ("qel-not-executable");
    ASSERT_TRUE (notExecutable.replaceWithText ("echo never\n", false, false, "\n"));
    const auto subfolder = folder.getChildFile ("qel-a-folder");
    ASSERT_TRUE (subfolder.createDirectory());

    // The search path of this process, with the scratch folder first, for the case that needs it.
    const juce::String path = getenv ("PATH") != nullptr ? getenv ("PATH") : "";
    ASSERT_EQ (setenv ("PATH", (folder.getFullPathName() + ":" + path).toRawUTF8(), 1), 0);

    const ProgramCase cases[] {
        { "an executable script without #!", { script.getFullPathName(), "a", "b" }, juce::ChildProcess::wantStdOut, true, "plain a b\n", 4 },
        { "the same found on the search path", { "qel-plain-script", "c" }, juce::ChildProcess::wantStdOut, true, "plain c \n", 4 },
        { "a folder", { subfolder.getFullPathName() }, juce::ChildProcess::wantStdOut, false, "", 0 },
        { "a file without execute permission", { notExecutable.getFullPathName() }, juce::ChildProcess::wantStdOut, false, "", 0 },
    };
    expectStarts (cases);

    setenv ("PATH", path.toRawUTF8(), 1);
    folder.deleteRecursively();
}
