#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <signal.h>

/** The self-test runner's output state: where the event lines go, and the crash handler that
    names the case a fatal signal interrupted.

    Lines go to the log file when one is set (each line opened, written, flushed and closed, so
    every line is on disk before a crash), otherwise to standard output. A log file that cannot
    be opened sends the line to standard output.

    The crash handler (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV) writes the crashing thread's
    prepared crash line (PluginTestThreadContext) to the log, or to standard output without one,
    falling back to standard error when that fails; with a JUnit path it replaces the JUnit file by
    the thread's crash document (a descriptor path such as /dev/stdout gets it appended instead).
    It uses only open, write and close on fixed buffers, reports the first fatal signal only, and
    then lets the signal end the process.

    The most recently created reporter is the process-wide one that the handler uses.

    Threads: writeLog from any thread (serialised by logMutex, taken after the runner's mutex);
    the crash handler takes no lock. */
class PluginTestReporter
{
public:
    /** Longest path (in bytes) the crash handler can hold; a longer one is refused, never cut. */
    static constexpr std::size_t maximumPathBytes = 4095;

    PluginTestReporter();
    ~PluginTestReporter();

    PluginTestReporter (const PluginTestReporter&) = delete;
    PluginTestReporter& operator= (const PluginTestReporter&) = delete;

    /** The JUnit file and the log file (empty: none), and the descriptor the JUnit path names
        (/dev/stdout, or a link to it, as PluginOutputFile::locate finds it; -1 for a file). Returns
        false when a path is longer than maximumPathBytes: the crash handler then has no file for it
        (it writes the crash line to standard output and no crash document), while the normal
        writer still uses the whole path. */
    bool setPaths (const std::string& junitPath, const std::string& logPath, int junitDescriptor);

    /** Writes one complete line (the caller includes the line feed). */
    void writeLog (const std::string& line);

    /** Installs the fatal-signal handler once per reporter; later calls do nothing. */
    void installSignalHandlers();

    /** The handler. Reports once per process through the process-wide reporter, then restores the
        signal's default action and raises it again. */
    static void onFatalSignal (int signalNumber, siginfo_t* info, void* context);

    /** Writes the calling thread's crash output as described above. Async-signal-safe. */
    void reportCrash() noexcept;

    static PluginTestReporter* getInstance() noexcept { return instance.load(); }

    static constexpr const char* unattributedCrashLine = "TEST CRASH   [unattributed]\n";

private:
    char junitPath[maximumPathBytes + 1] {}; // for the crash handler
    char logPath[maximumPathBytes + 1] {};   // for the crash handler
    int junitDescriptor = -1;                // the descriptor a JUnit path such as /dev/stdout names
    std::string logFile;                     // the whole log path, for writeLog
    std::atomic<bool> handlersInstalled { false };
    std::mutex logMutex;
    std::atomic<int> crashReported { 0 };

    static std::atomic<PluginTestReporter*> instance;
};
