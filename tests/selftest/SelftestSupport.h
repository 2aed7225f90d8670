#pragma once

#include <gtest/gtest.h>

#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "PluginTests/PluginTests.h"
#include "support/CapturedOutput.h"
#include "support/ScratchFolder.h"
#include "support/WaitLimit.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace selftest
{
/** The failure text of a product case body (the thread's failure text, else the exception's), ""
    when it passed. */
inline std::string caseFailureText (const std::function<void()>& body)
{
    PluginTestThreadContext::get().clear();
    try
    {
        body();
    }
    catch (const std::exception& e)
    {
        const auto text = PluginTestThreadContext::get();
        PluginTestThreadContext::get().clear();
        return text.empty() ? std::string (e.what()) : text;
    }
    return "";
}

inline bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

inline std::string readText (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

inline std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size())
    {
        const auto end = text.find ('\n', start);
        result.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

/** A runner that counts and announces the end of its run. */
class WatchedRunner : public PluginTests
{
public:
    using PluginTests::PluginTests;
    ~WatchedRunner() override { shutDownPool(); }

    void allTestsFinished() override
    {
        PluginTests::allTestsFinished();
        ++finishedCount;
        finished.signal();
    }

    bool waitForEnd (int milliseconds = qel_test::hangLimitMs) { return finished.wait (milliseconds); }

    /** Waits until every worker has returned from its last case (the pool takes no more cases). */
    void joinWorkers() { shutDownPool(); }

    /** Waits on the message thread while dispatching its messages, as the application's loop
        would: cases that hand work to the message thread need it. */
    bool waitForEndWhileDispatching (int milliseconds = qel_test::hangLimitMs)
    {
        auto* messageManager = juce::MessageManager::getInstance();
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (! finished.wait (0))
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            messageManager->runDispatchLoopUntil (10);
        }
        return true;
    }

    std::atomic<int> finishedCount { 0 };
    juce::WaitableEvent finished { true };
};

/** A runner that also records every case it accepts, as "suite :: case", in queueing order. */
class RecordingRunner : public WatchedRunner
{
public:
    using WatchedRunner::WatchedRunner;

    int addTest (std::string suite, std::string name) override
    {
        queued.push_back (suite + " :: " + name);
        return WatchedRunner::addTest (suite, name);
    }

    std::vector<std::string> queued; // written on the queueing thread
};

/** What a start function queued on a runner of its own (in order) and the results of its cases. */
struct StartedSuite
{
    std::vector<std::string> queued;
    PluginTests::Results results;
};

/** Runs a start function on a runner of two workers plus the given options, dispatching the
    message thread until the run has ended. */
inline StartedSuite startSuite (const std::function<void (PluginTests*)>& starter, juce::StringArray options = {})
{
    qel_test::CapturedOutput capturedOutput;
    options.add ("--test-thread-count=2");
    RecordingRunner runner (options);
    starter (&runner);
    runner.setTestsQueued();
    const bool ended = runner.waitForEndWhileDispatching();
    capturedOutput.take();
    EXPECT_TRUE (ended);
    return { runner.queued, runner.getResults() };
}

/** A folder for one test's files, deleted afterwards. */
struct Scratch
{
    Scratch() : folder (qel_test::makeScratchFolder ("qel-selftest")) {}
    ~Scratch() { folder.deleteRecursively(); }
    juce::File file (const char* name) const { return folder.getChildFile (name); }
    juce::File folder;
};

/** Runs xmllint on a file; with a schema, validates against it. */
inline int xmllint (const juce::File& file, const juce::File& schema = {})
{
    juce::String command = "xmllint --noout ";
    if (schema != juce::File())
        command << "--schema " << schema.getFullPathName().quoted ('\'') << " ";
    command << file.getFullPathName().quoted ('\'') << " 2>&1";
    return std::system (command.toRawUTF8());
}

inline juce::File junitSchema()
{
    return juce::File (QEL_SOURCE_DIR).getChildFile ("tests/selftest/junit.xsd");
}

/** For its lifetime the working directory is the built self-test folder, where the suites find
    their audio files ("test/..."). */
struct InSelftestFolder
{
    InSelftestFolder() { juce::File (QEL_SELFTEST_DIR).setAsCurrentWorkingDirectory(); }
    ~InSelftestFolder() { previous.setAsCurrentWorkingDirectory(); }
    juce::File previous = juce::File::getCurrentWorkingDirectory();
};

const std::string tag = R"(\[thread=0x[0-9a-f]+\])";
const std::string seconds = R"([0-9]+\.[0-9]{3})";

inline bool matches (const std::string& text, const std::string& pattern)
{
    return std::regex_match (text, std::regex (pattern));
}
} // namespace selftest
