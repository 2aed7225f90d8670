// Crash attribution: a fatal signal during a case is written against that case, in a child
// process that the signal then ends.

#include <gtest/gtest.h>

#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "SelftestSupport.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

using namespace selftest;

namespace
{
// Runs one case that raises the signal on a worker, then waits to be killed by it.
[[noreturn]] void crashInACase (const juce::StringArray& arguments, int signalNumber)
{
    PluginTests runner (arguments);
    // The "<" in the case name is there for the JUnit document, where it has to be escaped for the
    // file to stay well-formed XML.
    runner.queueTest (
        "Crash suite", "a<b case", [signalNumber] { std::raise (signalNumber); }, true);
    runner.setTestsQueued();
    // Bounds the wait: if the signal does not end the process within 20 seconds, the child exits
    // with 0, which the KilledBySignal checks reject.
    juce::Thread::sleep (20000);
    std::_Exit (0);
}

// Replaces descriptor 1 itself, so output that bypasses the stdio and iostream buffers lands in
// the file too. It is called inside the death-test child, which leaves the parent's standard
// output alone.
void redirectStandardOutput (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2 (fd, STDOUT_FILENO);
    ::close (fd);
}

// A pattern for matches(), with the thread tag left open. "TEST CRASH   " and "TEST START   " are
// both 13 characters long, which is why the text after position 13 can be compared between the two
// lines.
const std::string crashLine = "TEST CRASH   " + tag + " Crash suite :: a<b case";
} // namespace

TEST (PluginTestsCrash, ASegfaultInACaseEndsTheLogWithItsCrashLineAndReplacesTheJUnitFile)
{
    Scratch scratch;
    const auto junit = scratch.file ("out.xml");

    // The statement runs in a child process, so what it leaves behind can be checked only through
    // the files, which the parent reads once the child has died.
    EXPECT_EXIT (crashInACase ({ "--test-thread-count=2", "--test-junit-path=" + junit.getFullPathName() }, SIGSEGV),
                 testing::KilledBySignal (SIGSEGV), "");

    const auto log = lines (readText (scratch.file ("out.xml.log")));
    ASSERT_EQ (log.size(), 2u);
    EXPECT_TRUE (matches (log[0], "TEST START   " + tag + " Crash suite :: a<b case"));
    EXPECT_TRUE (matches (log[1], crashLine)) << log[1];
    // The crash line carries the start line's thread tag.
    EXPECT_EQ (log[0].substr (13), log[1].substr (13));
    EXPECT_TRUE (readText (scratch.file ("out.xml.log")).ends_with ("\n"));

    // The document is compared as a whole and then validated against the schema, so a wrong
    // buildCrashDocument() cannot pass by agreeing with itself.
    EXPECT_EQ (readText (junit), PluginTests::buildCrashDocument ("Crash suite", "a<b case"));
    EXPECT_EQ (xmllint (junit, junitSchema()), 0);
}

TEST (PluginTestsCrash, WithoutAJUnitPathTheCrashLineGoesToStandardOutput)
{
    Scratch scratch;
    const auto output = scratch.file ("stdout.txt");

    // The redirection has to come first, so that the start line and the crash line both reach the
    // file.
    EXPECT_EXIT (
        {
            redirectStandardOutput (output);
            crashInACase ({ "--test-thread-count=1" }, SIGFPE);
        },
        testing::KilledBySignal (SIGFPE), "");

    const auto printed = lines (readText (output));
    ASSERT_EQ (printed.size(), 2u);
    EXPECT_TRUE (matches (printed[1], crashLine)) << printed[1];
}

TEST (PluginTestsCrash, ACrashLineWhoseLogCannotBeOpenedGoesToStandardError)
{
    Scratch scratch;
    // The test does not create the folder "removed", so the log beside this path cannot be opened.
    // The crash line is then expected on standard error, which the last argument of EXPECT_EXIT
    // matches.
    const auto junit = scratch.folder.getChildFile ("removed/out.xml");

    EXPECT_EXIT (crashInACase ({ "--test-junit-path=" + junit.getFullPathName() }, SIGBUS), testing::KilledBySignal (SIGBUS),
                 "TEST CRASH   \\[thread=0x[0-9a-f]+\\] Crash suite :: a<b case");
    EXPECT_FALSE (junit.exists());
}

TEST (PluginTestsCrash, ACrashOutsideAnyCaseIsUnattributedAndLeavesTheJUnitFile)
{
    Scratch scratch;
    const auto junit = scratch.file ("out.xml");
    ASSERT_TRUE (junit.replaceWithText ("earlier report"));

    // The case has finished by the time abort() is called, so its name must no longer be on record
    // for this thread. The report from before the run has to survive, since there is no case to
    // write into a new one.
    EXPECT_EXIT (
        {
            PluginTests runner (juce::StringArray { "--test-junit-path=" + junit.getFullPathName() });
            runner.queueTest (
                "S", "finished before the crash", [] {}, false);
            std::abort();
        },
        testing::KilledBySignal (SIGABRT), "");

    const auto log = readText (scratch.file ("out.xml.log"));
    EXPECT_TRUE (log.ends_with ("\nTEST CRASH   [unattributed]\n")) << log;
    EXPECT_EQ (readText (junit), "earlier report");
}

TEST (PluginTestsCrash, AJUnitPathTooLongForTheHandlerIsRefusedNotCut)
{
    Scratch scratch;
    const auto output = scratch.file ("stdout.txt");
    // The file name alone has 4200 characters, so the path exceeds the limit of 4095 bytes
    // wherever the scratch folder lies.
    const std::string longPath = scratch.folder.getFullPathName().toStdString() + "/" + std::string (4200, 'j');

    EXPECT_EXIT (
        {
            redirectStandardOutput (output);
            crashInACase ({ juce::String ("--test-junit-path=") + longPath }, SIGILL);
        },
        testing::KilledBySignal (SIGILL), "longer than 4095 bytes");

    // The handler had no file to write: the line went to standard output and nothing was created.
    EXPECT_TRUE (readText (output).find ("TEST CRASH   [thread=0x") != std::string::npos);
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1); // stdout.txt only
}

TEST (PluginTestThreadContext, CrashTextsAreCutToTheirBuffers)
{
    PluginTestThreadContext::arm (std::string (1500, 'x'), std::string (9000, 'y'));
    // A reference to the live record, not a copy, so the checks after clear() see the change.
    const auto& record = PluginTestThreadContext::crashRecord();
    EXPECT_TRUE (record.active);
    // 1500 characters are cut to 1023 and 9000 to 8191. The line must still end in a terminator,
    // as the std::string built from it below reads up to one.
    EXPECT_EQ (record.crashLineLength, 1023u);
    EXPECT_EQ (std::string (record.crashLine), std::string (1023, 'x'));
    EXPECT_EQ (record.crashDocumentLength, 8191u);

    PluginTestThreadContext::clear();
    EXPECT_FALSE (record.active);
    EXPECT_EQ (record.crashLineLength, 0u);
    EXPECT_EQ (record.crashDocumentLength, 0u);
}
