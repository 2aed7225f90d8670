/*
 * Writes the runner's event lines in normal operation and a last crash report from a signal
 * handler. The two paths keep separate copies of the log path: writeLog uses a string under a
 * mutex, while the handler uses fixed buffers, since it may neither lock nor allocate. Paths
 * should therefore be set before a crash can need them. A fatal signal finds the reporter through
 * the static pointer, writes the text prepared for the crashing thread, and is then raised again.
 */
#include "PluginTestReporter/PluginTestReporter.h"

#include "PluginDescriptorWrite/PluginDescriptorWrite.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

std::atomic<PluginTestReporter*> PluginTestReporter::instance { nullptr };

// An atomic that used a lock inside could deadlock when the signal interrupts the thread holding
// it.
static_assert (std::atomic<PluginTestReporter*>::is_always_lock_free, "the crash handler reads the reporter pointer");
static_assert (std::atomic<int>::is_always_lock_free, "the crash handler flips crashReported");

namespace
{
// Async-signal-safe: retries short writes and interrupted calls.
bool writeAll (int fd, const char* data, std::size_t length) noexcept
{
    return PluginDescriptorWrite::writeAllUnguarded (fd, data, length) == 0;
}

// Async-signal-safe.
bool writeFile (const char* path, int flags, const char* data, std::size_t length) noexcept
{
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAll (fd, data, length);
    ::close (fd);
    return written;
}

bool copyPath (char* buffer, const std::string& path)
{
    // Emptied first, so a refused path reads as no path. The buffer must hold maximumPathBytes + 1
    // bytes: 4095 bytes fit with their terminator, 4096 are refused.
    buffer[0] = '\0';
    if (path.size() > PluginTestReporter::maximumPathBytes)
        return false;
    PluginTestThreadContext::copyText (buffer, PluginTestReporter::maximumPathBytes + 1, path);
    return true;
}
} // namespace

PluginTestReporter::PluginTestReporter()
{
    instance.store (this);
}

PluginTestReporter::~PluginTestReporter()
{
    auto* self = this;
    // Clears the pointer only if it still names this object, so destroying an older reporter
    // leaves a newer one in place.
    instance.compare_exchange_strong (self, nullptr);
}

bool PluginTestReporter::setPaths (const std::string& newJunitPath, const std::string& newLogPath, int newJunitDescriptor)
{
    const std::lock_guard<std::mutex> lock (logMutex);
    logFile = newLogPath;
    // A report to a descriptor (/dev/stdout) is written through it at a crash, never reopened and
    // truncated: that would empty the file the shell appends to.
    junitDescriptor = newJunitPath.empty() ? -1 : newJunitDescriptor;
    // Both copies run before the results are combined; joining the calls with && would skip the
    // log path after a refused JUnit path.
    const bool junitFits = copyPath (junitPath, newJunitPath);
    const bool logFits = copyPath (logPath, newLogPath);
    return junitFits && logFits;
}

void PluginTestReporter::writeLog (const std::string& line)
{
    const std::lock_guard<std::mutex> lock (logMutex);

    if (! logFile.empty())
    {
        if (auto* file = std::fopen (logFile.c_str(), "ab"))
        {
            std::fwrite (line.data(), 1, line.size(), file);
            std::fflush (file);
            std::fclose (file);
            return;
        }
    }

    // Reached without a log file and also when opening it failed.
    std::fwrite (line.data(), 1, line.size(), stdout);
    std::fflush (stdout);
}

void PluginTestReporter::installSignalHandlers()
{
    bool expected = false;
    if (! handlersInstalled.compare_exchange_strong (expected, true))
        return;

    struct sigaction action;
    std::memset (&action, 0, sizeof (action));
    action.sa_sigaction = &PluginTestReporter::onFatalSignal;
    sigemptyset (&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so a second identical fault inside the
    // handler ends the process instead of recursing.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;

    for (const int signalNumber : { SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV })
        ::sigaction (signalNumber, &action, nullptr);
}

void PluginTestReporter::onFatalSignal (int signalNumber, siginfo_t*, void*)
{
    // The exchange lets one thread report; a later one goes straight to the default action. The
    // signal is blocked while its handler runs, so the raised one takes effect on return.
    if (auto* reporter = instance.load())
        if (reporter->crashReported.exchange (1) == 0)
            reporter->reportCrash();

    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

void PluginTestReporter::reportCrash() noexcept
{
    const auto& record = PluginTestThreadContext::crashRecord();
    // A fault outside a running case, or on a thread that never armed a record, gets the generic
    // line.
    const bool attributed = record.active && record.crashLineLength != 0;
    const char* line = attributed ? record.crashLine : unattributedCrashLine;
    const std::size_t lineLength = attributed ? record.crashLineLength : std::strlen (unattributedCrashLine);

    // The one line that names the crashed case is never dropped: a log that cannot be opened
    // sends it to standard error.
    if (logPath[0] != '\0')
    {
        // O_APPEND keeps the lines already logged, whereas the JUnit file below is truncated
        // because the crash document replaces it whole.
        if (! writeFile (logPath, O_APPEND, line, lineLength))
            writeAll (STDERR_FILENO, line, lineLength);
    }
    else if (! writeAll (STDOUT_FILENO, line, lineLength))
    {
        writeAll (STDERR_FILENO, line, lineLength);
    }

    // Without a prepared document, an existing JUnit file is left as it was. A descriptor takes
    // precedence over the path.
    if (record.active && record.crashDocumentLength != 0 && junitDescriptor >= 0)
        writeAll (junitDescriptor, record.crashDocument, record.crashDocumentLength);
    else if (record.active && record.crashDocumentLength != 0 && junitPath[0] != '\0')
        writeFile (junitPath, O_TRUNC, record.crashDocument, record.crashDocumentLength);
}
