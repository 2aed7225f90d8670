#include "PluginTests/PluginTests.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"

#include "QelVersion.h"

#include "PluginDescriptorWrite/PluginDescriptorWrite.h"
#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

namespace
{
juce::File resolveRunPath (const std::string& path)
{
    return PluginCommandLineFiles::resolvePath (juce::String::fromUTF8 (path.c_str()));
}

// The value of the first argument that names the option: present with an empty value when the
// argument has no "=".
std::optional<std::string> findOption (const juce::StringArray& arguments, const char* name)
{
    for (const auto& argument : arguments)
    {
        const auto text = argument.toStdString();
        const auto equals = text.find ('=');
        if (text.substr (0, equals) == name)
            return equals == std::string::npos ? std::string() : text.substr (equals + 1);
    }
    return std::nullopt;
}

// Leading white space, an optional sign and the longest run of decimal digits; no digits give 0.
// Saturates instead of overflowing.
long long readLeadingInteger (const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace ((unsigned char) text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long> (value * 10 + (text[i] - '0'), (long long) INT_MAX + 1);
    return negative ? -value : value;
}

std::uint32_t millisecondCounter()
{
    return juce::Time::getMillisecondCounter();
}

std::int64_t elapsedSince (std::uint32_t start)
{
    // Widened before subtracting; the 32-bit counter only wraps after 49 days.
    return (std::int64_t) millisecondCounter() - (std::int64_t) start;
}

struct Tally
{
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::int64_t milliseconds = 0;
    std::size_t skipped = 0;
};

Tally tally (const std::multimap<std::string, PluginTests::Result>& cases)
{
    Tally t;
    for (const auto& [name, result] : cases)
    {
        ++t.tests;
        t.failures += result.passed || result.skipped ? 0 : 1;
        t.skipped += result.skipped ? 1 : 0;
        t.milliseconds += result.milliseconds;
    }
    return t;
}

Tally tally (const PluginTests::Results& results)
{
    Tally t;
    for (const auto& [suite, cases] : results)
    {
        const auto s = tally (cases);
        t.tests += s.tests;
        t.failures += s.failures;
        t.skipped += s.skipped;
        t.milliseconds += s.milliseconds;
    }
    return t;
}

// The reason of a skipped case on its log line: line breaks become spaces.
std::string oneLine (std::string text)
{
    std::replace_if (
        text.begin(), text.end(), [] (char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::string attribute (const char* name, const std::string& value)
{
    return std::string (" ") + name + "=\"" + value + "\"";
}

// Only a report with skipped cases names them, so every other report keeps its established form.
std::string skippedAttribute (std::size_t skipped)
{
    return skipped > 0 ? attribute ("skipped", std::to_string (skipped)) : std::string();
}
} // namespace

//==============================================================================
PluginTests::Options PluginTests::parseOptions (const juce::StringArray& arguments, int defaultThreadCount)
{
    Options result;
    result.threadCount = defaultThreadCount;

    if (auto filter = findOption (arguments, "--test-substr"))
        result.filter = *filter;

    if (auto count = findOption (arguments, "--test-thread-count"))
    {
        const auto value = readLeadingInteger (*count);
        if (value < 1)
        {
            result.threadCount = 1;
            result.warnings.push_back ("[PluginTests] --test-thread-count=" + *count
                                       + " is not a count of at least 1: using 1 worker thread\n");
        }
        else if (value > maximumThreadCount)
        {
            result.threadCount = maximumThreadCount;
            result.warnings.push_back ("[PluginTests] --test-thread-count=" + *count + " is too large: using "
                                       + std::to_string (maximumThreadCount) + " worker threads\n");
        }
        else
        {
            result.threadCount = (int) value;
        }
    }

    result.autoClose = findOption (arguments, "--test-auto-close").has_value();

    if (auto path = findOption (arguments, "--test-junit-path"))
        result.junitPath = *path;

    return result;
}

int PluginTests::getDefaultThreadCount()
{
    const int cores = juce::SystemStats::getNumPhysicalCpus();
    return cores <= 1 ? 1 : cores / 2;
}

PluginTests::PluginTests() : options (parseOptions (juce::JUCEApplicationBase::getCommandLineParameterArray(), getDefaultThreadCount()))
{
    initialise();
}

PluginTests::PluginTests (const juce::StringArray& arguments) : options (parseOptions (arguments, getDefaultThreadCount()))
{
    initialise();
}

void PluginTests::initialise()
{
    for (const auto& warning : options.warnings)
        std::fputs (warning.c_str(), stderr);

    // A report written through a descriptor (/dev/stdout, or a link to one) has no folder for a log
    // beside it: its lines go to standard output as without a report. The crash handler writes it
    // through the same descriptor.
    int junitDescriptor = -1;
    if (! options.junitPath.empty())
    {
        if (const auto place = PluginOutputFile::locate (resolveRunPath (options.junitPath)); place.kind == PluginOutputFile::Kind::descriptor)
            junitDescriptor = place.descriptor;
        else
            logPath = options.junitPath + ".log";
    }

    pool = std::make_unique<boost::asio::thread_pool> ((std::size_t) options.threadCount);

    if (! reporter.setPaths (options.junitPath, logPath, junitDescriptor))
        std::fprintf (stderr,
                      "[PluginTests] --test-junit-path is longer than %zu bytes: a crash is reported on standard "
                      "output only\n",
                      PluginTestReporter::maximumPathBytes);

    PluginTestThreadContext::clear();

    // Emptied as any output is written: never through another user's link, never a read-only file.
    // A log that cannot be written sends the lines to standard output (writeLog).
    if (! logPath.empty())
        PluginOutputFile::write (resolveRunPath (logPath), "", 0);

    // Until the run completes, a closed application reports failure.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->setApplicationReturnValue (1);

    reporter.installSignalHandlers();
}

PluginTests::~PluginTests()
{
    shutDownPool();
}

//==============================================================================
void PluginTests::shutDownPool()
{
    if (pool == nullptr)
        return;

    shuttingDown = true;
    {
        // A running case may wait for the message thread, which now waits for the pool.
        std::optional<PluginMessageThreadBlockedScope> blocked;
        if (juce::MessageManager::existsAndIsCurrentThread())
            blocked.emplace();
        pool->join();
    }
    pool.reset();
}

int PluginTests::addTest (std::string, std::string)
{
    return nextId++;
}

void PluginTests::queueJob (std::string suite, std::string name, std::function<void()> body, bool parallel)
{
    if (parallel && name.find (options.filter) == std::string::npos)
        return;

    const int id = addTest (suite, name);

    std::unique_lock<std::mutex> lock (mutex);
    runningTests.insert (id);

    if (parallel && pool != nullptr)
    {
        boost::asio::post (*pool, [this, suite = std::move (suite), name = std::move (name), id, body = std::move (body)] {
            runQueuedTest (suite, name, id, body);
        });
        return;
    }

    lock.unlock();
    runQueuedTest (suite, name, id, body);
}

void PluginTests::runQueuedTest (const std::string& suite, const std::string& name, int id,
                                 const std::function<void()>& body)
{
    // Nothing may leave a job: an exception escaping into the pool would end the process.
    try
    {
        if (shuttingDown)
        {
            testFinished (suite, name, id, false, 0, notRunMessage);
        }
        else
        {
            testStarted (suite, name, id);

            auto& failureText = PluginTestThreadContext::get();
            failureText.clear();

            const auto start = millisecondCounter();
            std::string message;
            bool passed = false;
            bool skipped = false;

            try
            {
                body();
                passed = true;
            }
            catch (const Skipped& e)
            {
                skipped = true;
                message = e.what();
            }
            catch (const std::exception& e)
            {
                message = failureText.empty() ? std::string (e.what()) : failureText;
            }
            catch (...)
            {
                message = failureText.empty() ? std::string ("Test body threw an exception that is not a std::exception")
                                              : failureText;
            }

            const auto milliseconds = elapsedSince (start);
            failureText.clear();

            try
            {
                testFinished (suite, name, id, passed, milliseconds, message, skipped);
            }
            catch (const std::exception& e)
            {
                if (! passed)
                    throw;
                testFinished (suite, name, id, false, milliseconds, e.what());
            }
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "[PluginTests] Reporting %s failed: %s\n", fullTestName (suite, name).c_str(), e.what());
    }

    PluginTestThreadContext::clear();

    std::unique_lock<std::mutex> lock (mutex);
    runningTests.erase (id);
    endRunIfComplete (lock);
}

void PluginTests::setTestsQueued()
{
    std::unique_lock<std::mutex> lock (mutex);
    testsQueued = true;
    endRunIfComplete (lock);
}

void PluginTests::endRunIfComplete (std::unique_lock<std::mutex>& lock)
{
    if (! testsQueued || ! runningTests.empty())
        return;

    allTestsFinished();

    if (options.autoClose)
    {
        lock.unlock();
        requestQuit();
    }
}

void PluginTests::requestQuit()
{
    runOnMessageThread ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
}

//==============================================================================
void PluginTests::testStarted (std::string suite, std::string name, int)
{
    const auto tag = threadTag();
    const auto label = fullTestName (suite, name);
    reporter.writeLog ("TEST START   " + tag + " " + label + "\n");
    PluginTestThreadContext::arm ("TEST CRASH   " + tag + " " + label + "\n",
                                  options.junitPath.empty() ? std::string() : buildCrashDocument (suite, name));
}

void PluginTests::testFinished (std::string suite, std::string name, int, bool passed, std::int64_t milliseconds,
                                std::string message, bool skipped)
{
    const std::lock_guard<std::mutex> lock (mutex);
    skipped = skipped && ! passed;
    const auto line = std::string ("TEST ") + (passed ? "PASS    " : skipped ? "SKIP    "
                                                                             : "FAIL    ")
                      + threadTag() + " "
                      + fullTestName (suite, name) + " (" + formatSeconds (milliseconds) + "s)"
                      + (skipped ? ": " + oneLine (message) : std::string()) + "\n";
    results[suite].emplace (name, Result { passed, milliseconds, std::move (message), skipped });
    reporter.writeLog (line);
}

void PluginTests::allTestsFinished()
{
    const auto [tests, failures, total, skipped] = tally (results);
    const auto document = buildJUnitDocument (results);

    // The document on standard output is checked too: a report that reached nobody fails the run.
    bool delivered = true;
    const auto printDocument = [&] {
        if (const int error = PluginDescriptorWrite::writeToStandardOutput (document.data(), document.size(), false); error != 0)
        {
            std::fprintf (stderr, "[PluginTests] standard output: %s\n", PluginDescriptorWrite::describe (error).toRawUTF8());
            delivered = false;
        }
    };
    if (! options.junitPath.empty())
    {
        const auto written = PluginOutputFile::write (resolveRunPath (options.junitPath), document.data(), document.size());
        if (written.wasOk())
        {
            reporter.writeLog ("TEST JUNIT   " + options.junitPath + "\n");
        }
        else
        {
            std::fprintf (stderr, "[PluginTests] Failed to write JUnit XML: %s\n", options.junitPath.c_str());
            printDocument();
        }
    }
    else
    {
        printDocument();
    }

    reporter.writeLog ("TEST SUMMARY tests=" + std::to_string (tests) + " failures=" + std::to_string (failures)
                       + " time=" + formatSeconds (total) + "s" + (skipped > 0 ? " skipped=" + std::to_string (skipped) : "")
                       + "\n");

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->setApplicationReturnValue (failures > 0 || ! delivered ? 1 : 0);
}

PluginTests::Results PluginTests::getResults()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return results;
}

//==============================================================================
std::string PluginTests::threadTag()
{
    std::ostringstream tag;
    tag << "[thread=0x" << std::hex << (std::uint64_t) std::hash<std::thread::id>() (std::this_thread::get_id()) << "]";
    return tag.str();
}

std::string PluginTests::fullTestName (const std::string& suite, const std::string& name)
{
    return suite + " :: " + name;
}

std::string PluginTests::escapeXml (const std::string& text)
{
    std::string escaped;
    escaped.reserve (text.size());
    for (const char c : text)
    {
        switch (c)
        {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

std::string PluginTests::formatSeconds (std::int64_t milliseconds)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.3f", (double) milliseconds / 1000.0);
    return text;
}

std::string PluginTests::productTitle()
{
    static const std::string title = std::string ("QEL Tonlane v") + QEL_PRODUCT_VERSION;
    return title;
}

std::string PluginTests::buildJUnitDocument (const Results& results)
{
    const auto product = escapeXml (productTitle());
    const auto [tests, failures, total, skipped] = tally (results);

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    xml += "<testsuites" + attribute ("id", product) + attribute ("name", product)
           + attribute ("tests", std::to_string (tests)) + attribute ("failures", std::to_string (failures))
           + attribute ("time", formatSeconds (total)) + skippedAttribute (skipped) + ">\n";

    int suiteIndex = 0, caseIndex = 0;
    for (const auto& [suite, cases] : results)
    {
        const auto [suiteTests, suiteFailures, suiteTime, suiteSkipped] = tally (cases);
        const auto suiteName = escapeXml (productTitle() + " :: " + suite);
        xml += "  <testsuite" + attribute ("id", std::to_string (suiteIndex++)) + attribute ("name", suiteName)
               + attribute ("tests", std::to_string (suiteTests)) + attribute ("failures", std::to_string (suiteFailures))
               + attribute ("time", formatSeconds (suiteTime)) + skippedAttribute (suiteSkipped) + ">\n";

        for (const auto& [name, result] : cases)
        {
            xml += "    <testcase" + attribute ("id", std::to_string (caseIndex++)) + attribute ("classname", suiteName)
                   + attribute ("name", escapeXml (name)) + attribute ("time", formatSeconds (result.milliseconds)) + ">\n";
            if (result.skipped)
                xml += "      <skipped" + attribute ("message", escapeXml (result.message)) + "/>\n";
            else if (! result.passed)
                xml += "      <failure message=\"Test Failed\" type=\"ERROR\">" + escapeXml (result.message) + "</failure>\n";
            xml += "    </testcase>\n";
        }

        xml += "  </testsuite>\n";
    }

    xml += "</testsuites>\n";
    return xml;
}

std::string PluginTests::buildCrashDocument (const std::string& suite, const std::string& name)
{
    const auto product = escapeXml (productTitle());
    const auto suiteName = escapeXml (productTitle() + " :: " + suite);

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    xml += "<testsuites" + attribute ("id", product) + attribute ("name", product) + attribute ("tests", "1")
           + attribute ("failures", "1") + attribute ("time", "0.000") + ">\n";
    xml += "  <testsuite" + attribute ("id", "0") + attribute ("name", suiteName) + attribute ("tests", "1")
           + attribute ("failures", "1") + attribute ("time", "0.000") + ">\n";
    xml += "    <testcase" + attribute ("id", "0") + attribute ("classname", suiteName) + attribute ("name", escapeXml (name))
           + attribute ("time", "0.000") + ">\n";
    xml += "      <failure message=\"Crash\" type=\"CRASH\">" + escapeXml ("Crash while running " + fullTestName (suite, name))
           + "</failure>\n";
    xml += "    </testcase>\n";
    xml += "  </testsuite>\n";
    xml += "</testsuites>\n";
    return xml;
}
