#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

class PluginTests;
struct PluginParamDefinitions;

/**
    The framework's self-test suites that every product of the line shares, and the check their
    cases fail through. Stateless: static queue functions, each queueing one suite on a runner,
    and the case bodies. A product's test class derives from it to reach the same functions.

    The parameter and processor-state suites run on the product's parameter set, which the
    product passes in (the framework knows no product). The update-feed suite runs on the
    update-feed parser the program carries, passed in the same way.

    Common cases are queued under the suite "QEL Common" (SQLite under "SQLite test"), with case
    names beginning "Common " and failure messages beginning "expected ".

    Threads: the queue functions on the thread that starts the tests; the SQLite case runs there
    at once, every other case on the runner's workers. Cases share nothing.
*/
class PluginTest
{
public:
    /** One entry of the update feed: the product's name, its latest version and where to get it. */
    struct UpdateFeedEntry
    {
        juce::String name;
        juce::String version;
        juce::String download;
    };

    /** What parsing an update feed gives: the accepted entries in feed order, and an error text
        that is empty on success. */
    struct UpdateFeedParse
    {
        std::vector<UpdateFeedEntry> projects;
        juce::String error;
    };

    using UpdateFeedParser = std::function<UpdateFeedParse (const juce::String& feedText)>;

    /** Queues every common suite in the fixed order: SQLite, parameters, processor state, DSP,
        update feed. Without a parser the update-feed case is not queued, and standard error says
        so. */
    static void queueCommonTests (PluginTests* runner, const PluginParamDefinitions& definitions,
                                  const UpdateFeedParser& updateFeedParser);

    static void queueSQLiteTests (PluginTests* runner);
    static void queueParameterTests (PluginTests* runner, const PluginParamDefinitions& definitions);
    static void queueAudioProcessorStateTests (PluginTests* runner, const PluginParamDefinitions& definitions);
    static void queueDSPTests (PluginTests* runner);
    static void queueUpdateTests (PluginTests* runner, const UpdateFeedParser& updateFeedParser);

    //==============================================================================
    // Case bodies; each throws std::runtime_error with its failure message.
    static void runSQLiteTest();
    static void runParameterResetExclusionTest (const PluginParamDefinitions& definitions);
    static void runParameterResetCoverageTest (const PluginParamDefinitions& definitions);
    static void runAudioProcessorStateTest (const PluginParamDefinitions& definitions);
    static void runRunningStatisticsTest();
    static void runWindowPoolTest();
    static void runRampCrossfadeTest();
    static void runUpdateFeedParsingTest (const UpdateFeedParser& parse);

    /** The download address both entries of the update-feed fixture carry. */
    static constexpr const char* updateFeedDownloadUrl = "https://qel.invalid/downloads/corvid-deck-1.2.3.zip";

    /** Returns when the condition holds; otherwise throws std::runtime_error (message). */
    static void check (bool condition, const std::string& message);
};
