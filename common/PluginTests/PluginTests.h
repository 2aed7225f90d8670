#pragma once

#include "PluginTestReporter/PluginTestReporter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio
{
class thread_pool;
}

/**
    The self-test runner. Test starters hand it named cases (suite, case name, body); it filters
    them by case name, gives each an id, runs it on a worker pool (or at once on the calling
    thread), times it, records the result, reports its start and end, and once queueing has been
    declared complete and the last case has ended writes the final report: the JUnit document,
    the "TEST JUNIT" and "TEST SUMMARY" lines and the application's exit code (1 when any case
    failed, also while the run has not completed). With "--test-auto-close" it then stops the
    message loop.

    A case fails by throwing; a body that returns passes. A body that throws Skipped is reported
    as skipped with the exception's text as its reason: it counts neither as passed nor as failed
    (a run whose cases all passed or were skipped exits with 0). The message of a failed case is the
    thread's failure text (PluginTestThreadContext::get, set by the product's assertion) when it
    is not empty, else the exception's own text; anything that is not a std::exception fails the
    case too. The failure text is cleared when a case starts, so one case's text never names
    another's failure.

    Front ends derive from it: addTest, testStarted and testFinished are the points of extension
    (overrides of the last two call the base first). The base hands out distinct ids, since the
    running set needs them.

    Shutting down (the destructor, or a derived destructor through shutDownPool) discards the
    cases that have not started: each is reported as failed, not run. Cases that run finish; while
    the message thread waits for them, their waits on the message thread fail at once instead of
    deadlocking.

    Threads: queueTest and setTestsQueued on the thread that runs the starters (the message
    thread); cases on the pool's workers or inline. `mutex` guards runningTests, testsQueued and
    results (and a derived front end's rows); it is taken before the reporter's log mutex and is
    never held while waiting for the message thread. Options and paths are written only by the
    constructor.
*/
class PluginTests
{
public:
    struct Result
    {
        bool passed = false;
        std::int64_t milliseconds = 0;
        std::string message; // empty for a passed case; the reason for a skipped one
        bool skipped = false;
    };

    /** What a case throws when its subject is not part of this product: the runner reports it
        as skipped with the text as the reason. */
    struct Skipped : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** Ends the calling case as skipped with the reason. */
    [[noreturn]] static void skipCase (const std::string& reason) { throw Skipped (reason); }

    /** Suite name to (case name to result), both ordered byte-wise. Two cases with the same names
        both stay. */
    using Results = std::map<std::string, std::multimap<std::string, Result>>;

    struct Options
    {
        std::string filter;                // "--test-substr": cases whose name contains it (pool cases only)
        int threadCount = 1;               // "--test-thread-count"
        bool autoClose = false;            // "--test-auto-close"
        std::string junitPath;             // "--test-junit-path"; the log is this path and ".log" (none for /dev/stdout)
        std::vector<std::string> warnings; // one line each, for standard error
    };

    /** A count this large is refused: it would exhaust the process's threads. */
    static constexpr int maximumThreadCount = 256;

    /** Reads the options from arguments without the program's name. An argument matches an
        option when the text before its first "=" is the name; the value follows that "=" (none:
        empty). The first occurrence counts. The thread count is read as a leading decimal integer
        ("3x" gives 3, no digits 0); a count below 1 gives 1 and one above maximumThreadCount gives
        that maximum, each with a warning. */
    static Options parseOptions (const juce::StringArray& arguments, int defaultThreadCount);

    /** Half the physical cores, at least 1. */
    static int getDefaultThreadCount();

    /** Reads the application's command line. */
    PluginTests();
    /** Reads the given arguments (without the program's name) instead. */
    explicit PluginTests (const juce::StringArray& arguments);
    virtual ~PluginTests();

    PluginTests (const PluginTests&) = delete;
    PluginTests& operator= (const PluginTests&) = delete;

    /** Queues a case. Parallel: only when its name contains the filter, posted to the pool (never
        run inside this call). Not parallel: never filtered, run at once on this thread. The body
        is a copyable callable without arguments. */
    template <typename Body>
    void queueTest (std::string suite, std::string name, Body body, bool parallel)
    {
        queueJob (std::move (suite), std::move (name), std::function<void()> (std::move (body)), parallel);
    }

    /** No further case will be queued: the run ends when the last running case has ended. */
    void setTestsQueued();

    //==============================================================================
    virtual int addTest (std::string suite, std::string name);
    virtual void testStarted (std::string suite, std::string name, int id);
    /** passed is false for a skipped case; message holds the reason then. */
    virtual void testFinished (std::string suite, std::string name, int id, bool passed, std::int64_t milliseconds,
                               std::string message, bool skipped = false);
    /** Called with `mutex` held, exactly once per completed run. */
    virtual void allTestsFinished();

    //==============================================================================
    const Options& getOptions() const noexcept { return options; }
    const std::string& getJUnitPath() const noexcept { return options.junitPath; }
    const std::string& getLogPath() const noexcept { return logPath; }
    /** A copy of the results so far. */
    Results getResults();

    /** "[thread=0x<hex>]" for the calling thread; the same for a thread throughout a run. */
    static std::string threadTag();
    static std::string fullTestName (const std::string& suite, const std::string& name);
    /** Replaces & < > " ' by their entities; every other byte passes unchanged. */
    static std::string escapeXml (const std::string& text);
    /** Milliseconds as seconds with three decimals ("0.005"). */
    static std::string formatSeconds (std::int64_t milliseconds);
    static std::string productTitle();
    static std::string buildJUnitDocument (const Results& results);
    static std::string buildCrashDocument (const std::string& suite, const std::string& name);

    static constexpr const char* notRunMessage = "Not run: the test run was shut down before this case started";

protected:
    /** Discards the cases that have not started (reported as failed, not run), waits for the
        running ones and ends the pool. Idempotent. A front end calls it first in its destructor,
        so no worker reaches a half-destroyed object. */
    void shutDownPool();

    PluginTestReporter reporter;
    std::mutex mutex;

private:
    void initialise();
    void queueJob (std::string suite, std::string name, std::function<void()> body, bool parallel);
    void runQueuedTest (const std::string& suite, const std::string& name, int id, const std::function<void()>& body);
    void endRunIfComplete (std::unique_lock<std::mutex>& lock);
    void requestQuit();

    Options options;
    std::string logPath;
    std::unique_ptr<boost::asio::thread_pool> pool;
    std::set<int> runningTests; // guarded by mutex
    bool testsQueued = false;   // guarded by mutex
    Results results;            // guarded by mutex
    std::atomic<int> nextId { 0 };
    std::atomic<bool> shuttingDown { false };
};
