/*
 * Queues the shared test cases on a runner and supplies the check they fail through.
 * queueCommonTests calls the suite functions one after another; each wraps case bodies in lambdas
 * that the runner may call after the queue function has returned. What a lambda captures must
 * still be valid then: the parameter tables are held by pointer, the feed parser by copy.
 */
#include "PluginTest/PluginTest.h"

#include "PluginTests/PluginTests.h"

#include <cstdio>
#include <stdexcept>

void PluginTest::check (bool condition, const std::string& message)
{
    // The exception leaves the case body at once, so the lines after a check may rely on its
    // condition.
    if (! condition)
        throw std::runtime_error (message);
}

void PluginTest::queueCommonTests (PluginTests* runner, const PluginParamDefinitions& definitions,
                                   const UpdateFeedParser& updateFeedParser)
{
    queueSQLiteTests (runner);
    queueParameterTests (runner, definitions);
    queueAudioProcessorStateTests (runner, definitions);
    queueDSPTests (runner);
    queueUpdateTests (runner, updateFeedParser);
}

void PluginTest::queueSQLiteTests (PluginTests* runner)
{
    // The closing false has this case run at once on the calling thread; the other cases pass true
    // and go to the runner's workers.
    runner->queueTest (
        "SQLite test", "SQLite", [] { runSQLiteTest(); }, false);
}

void PluginTest::queueParameterTests (PluginTests* runner, const PluginParamDefinitions& definitions)
{
    const auto* defs = &definitions; // compiled-in tables that outlive every case
    runner->queueTest (
        "QEL Common", "Common parameter reset exclusions", [defs] { runParameterResetExclusionTest (*defs); },
        true);
    runner->queueTest (
        "QEL Common", "Common registered parameter reset coverage",
        [defs] { runParameterResetCoverageTest (*defs); }, true);
}

void PluginTest::queueAudioProcessorStateTests (PluginTests* runner, const PluginParamDefinitions& definitions)
{
    const auto* defs = &definitions;
    runner->queueTest (
        "QEL Common", "Common audio processor state", [defs] { runAudioProcessorStateTest (*defs); }, true);
}

void PluginTest::queueDSPTests (PluginTests* runner)
{
    runner->queueTest (
        "QEL Common", "Common running statistics", [] { runRunningStatisticsTest(); }, true);
    runner->queueTest (
        "QEL Common", "Common plugin window pool", [] { runWindowPoolTest(); }, true);
    runner->queueTest (
        "QEL Common", "Common ramp crossfade", [] { runRampCrossfadeTest(); }, true);
}

void PluginTest::queueUpdateTests (PluginTests* runner, const UpdateFeedParser& updateFeedParser)
{
    // Calling an empty std::function throws std::bad_function_call, so a case queued without a
    // parser would fail having tested nothing.
    if (! updateFeedParser)
    {
        std::fputs ("[PluginTest] \"Common update feed parsing\" is not queued: this program carries no update-feed "
                    "parser\n",
                    stderr);
        return;
    }

    runner->queueTest (
        "QEL Common", "Common update feed parsing",
        [updateFeedParser] { runUpdateFeedParsingTest (updateFeedParser); }, true);
}
