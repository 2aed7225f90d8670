// The update check with injected fetches: rows after success and failure, states, the engine
// told around the fetch, registration with the interface manager. The check runs on a worker
// thread, as behind the checker's progress window, which needs a display and is not shown here.

#include "LoudnessUpdateCheck/LoudnessUpdateCheck.h"

#include "Loudness/Loudness.h"
#include "support/ScratchHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Makes a fetch that always gives the same reply. Status and body are captured by value, so the
// fetch can be kept by a checker after the arguments are gone.
PluginUpdateFeed::Fetch answering (int status, const juce::String& body)
{
    return [status, body] (const juce::URL&) {
        PluginUpdateFeed::Response response;
        response.connected = true;
        response.statusCode = status;
        response.body = body;
        return response;
    };
}

// Leaves the response as default-constructed, which the feed treats as a server that was not
// reached.
PluginUpdateFeed::Response noConnection (const juce::URL&)
{
    return {};
}

// The count is atomic because a fetch may read it on the worker thread while the test reads it on
// its own.
struct SourceChangeCounter : LoudnessListener
{
    void audioSourceChanged() override { ++count; }
    std::atomic<int> count { 0 };
};

// Keeps each transition as an old and new pair in order of arrival. The vector has no lock, so
// read it after the worker has been joined.
struct StateRecorder : StateMachine<UpdateCheckState>::StateMachineListener
{
    void stateChanged (UpdateCheckState oldState, UpdateCheckState newState) override
    {
        changes.emplace_back (oldState, newState);
    }

    std::vector<std::pair<UpdateCheckState, UpdateCheckState>> changes;
};

// Joins before returning, so the caller can read state, rows and recorded changes without further
// synchronisation, and the captured reference stays valid for the life of the thread.
void runOnWorker (LoudnessUpdateCheck& check)
{
    std::thread worker ([&check] { check.performCheck(); });
    worker.join();
}

// The engine is declared before the manager because the manager is given a pointer to it; in this
// order the engine is also destroyed last.
class UpdateCheck : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    Loudness engine;
    // The lambda is called on the spot, so that the links are filled in before the manager's
    // constructor sees them.
    LoudnessInterfaceManager manager { [this] {
        LoudnessInterfaceLinks links;
        links.engine = &engine;
        return links;
    }() };
};
} // namespace

// Takes four ways to fail through the same expectations: no connection, a body that is not JSON, a
// valid list behind status 503, and JSON without a project list.
TEST_F (UpdateCheck, AFailedCheckShowsOnlyTheFailureRow)
{
    // The plain function is wrapped in Fetch explicitly, since the elements of a braced list in a
    // range loop must share one type.
    for (const auto& fetch : { PluginUpdateFeed::Fetch (noConnection), answering (200, "not json"),
                               answering (503, R"({"projects": []})"), answering (200, "{}") })
    {
        LoudnessUpdateCheck checker (manager, fetch);
        StateRecorder states;
        checker.addStateMachineListener (&states);
        runOnWorker (checker);
        // The recorder is declared after the checker and so is destroyed first; it must be off the
        // listener list by then.
        checker.removeStateMachineListener (&states);

        EXPECT_EQ (checker.getState(), UpdateCheckState::idle);
        EXPECT_TRUE (checker.getResults().empty());
        // The failure row is made for display and is not among the results, which stay empty.
        const auto rows = checker.getRows();
        ASSERT_EQ (rows.size(), 1u);
        EXPECT_EQ (rows[0].name, "update check failed");
        EXPECT_EQ (rows[0].version, "-");
        EXPECT_EQ (rows[0].download, PluginUpdateFeed::getWebSiteAddress());
        // The web site address must pass the same check as addresses from the feed, or the row's
        // download would be shown as plain text.
        EXPECT_TRUE (PluginUpdateFeed::isSafeDownloadLink (rows[0].download));

        // A failed check returns to idle and does not reach finished.
        const decltype (states.changes) expected { { UpdateCheckState::idle, UpdateCheckState::checking },
                                                   { UpdateCheckState::checking, UpdateCheckState::idle } };
        EXPECT_EQ (states.changes, expected);
    }
}

TEST_F (UpdateCheck, ASuccessfulCheckShowsTheFeedEntriesInOrder)
{
    LoudnessUpdateCheck checker (
        manager, answering (200, R"({"projects": [{"name": "Krelvo", "version": "2.1.0", "download": "https://qel.invalid/k"},
                                                  {"name": "Tonlane", "version": "6.0.10", "download": "https://qel.invalid/t"}]})"));
    runOnWorker (checker);

    EXPECT_EQ (checker.getState(), UpdateCheckState::finished);
    const std::vector<PluginUpdateProject> expected { { "Krelvo", "2.1.0", "https://qel.invalid/k" },
                                                      { "Tonlane", "6.0.10", "https://qel.invalid/t" } };
    EXPECT_EQ (checker.getRows(), expected);

    // An empty list is a success: the table is emptied, not given the failure row.
    LoudnessUpdateCheck empty (manager, answering (200, R"({"projects": []})"));
    runOnWorker (empty);
    EXPECT_EQ (empty.getState(), UpdateCheckState::finished);
    EXPECT_TRUE (empty.getRows().empty());
}

// Idle covers both "never ran" and "failed", so the rows are the same in both cases.
TEST_F (UpdateCheck, ACheckThatNeverRanCountsAsFailed)
{
    LoudnessUpdateCheck checker (manager, noConnection);
    EXPECT_EQ (checker.getState(), UpdateCheckState::idle);
    ASSERT_EQ (checker.getRows().size(), 1u);
    EXPECT_EQ (checker.getRows()[0].name, "update check failed");

    // Stopped while checking (a cancel): still the failure row.
    checker.setState (UpdateCheckState::checking);
    EXPECT_EQ (checker.getRows().size(), 1u);
}

// The engine notifies its listeners once before the fetch and once after it. The counter therefore
// reads 1 inside the fetch and 2 at the end, even though this fetch gets no connection.
TEST_F (UpdateCheck, TheEngineHearsOfTheCheckBeforeAndAfterAndTheManagerListsTheCheckerWhileItLives)
{
    SourceChangeCounter counter;
    engine.addLoudnessListener (&counter);
    // Taken as a baseline, so the test does not depend on what else the manager has listed.
    const auto observersBefore = manager.getNumObserverEntries();

    {
        // Starts at -1 to tell a fetch that never ran from one that ran before the engine was
        // told, which would store 0.
        std::atomic<int> countDuringFetch { -1 };
        LoudnessUpdateCheck checker (manager,
                                     [&] (const juce::URL&) {
                                         countDuringFetch = counter.count.load();
                                         return PluginUpdateFeed::Response {};
                                     });
        EXPECT_EQ (manager.getNumObserverEntries(), observersBefore + 1);
        EXPECT_EQ (checker.engine, &engine);

        runOnWorker (checker);
        EXPECT_EQ (countDuringFetch.load(), 1);
        EXPECT_EQ (counter.count.load(), 2);
    }

    // The inner scope has ended and destroyed the checker, which must have removed its own entry.
    EXPECT_EQ (manager.getNumObserverEntries(), observersBefore);
    // The engine belongs to the fixture and outlives this local counter.
    engine.removeLoudnessListener (&counter);
}

// Each case builds its own engine and manager after the scratch home and its settings file are in
// place, so that nothing is set up before the stored address exists.
TEST (UpdateCheckAddress, TheFeedAddressIsASettingWithThePlaceholderAsDefault)
{
    struct Case
    {
        const char* stored; // null: no key in the settings file
        const char* fetched;
    };
    // Spaces around an address are trimmed. Plain http is accepted for the feed, unlike for the
    // download links it delivers.
    const Case cases[] = {
        { nullptr, PluginUpdateFeed::defaultFeedAddress },
        { "https://updates.example.org/update/latest.json", "https://updates.example.org/update/latest.json" },
        { " http://127.0.0.1:8080/feed.json ", "http://127.0.0.1:8080/feed.json" },
        // Not a web address: the default is asked instead of reading a local file or a typing error.
        { "file:///etc/passwd", PluginUpdateFeed::defaultFeedAddress },
        { "updates.example.org/latest.json", PluginUpdateFeed::defaultFeedAddress },
        { "https://bad host/x", PluginUpdateFeed::defaultFeedAddress },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored == nullptr ? "(absent)" : c.stored);
        qel_test::ScratchHome home ("qel-update-home");
        if (c.stored != nullptr)
        {
            ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());
            juce::PropertiesFile settings (home.settingsFile(), juce::PropertiesFile::Options());
            settings.setValue ("updateFeedUrl", c.stored);
            // Saved explicitly, so the file is on disk before the checker is created.
            ASSERT_TRUE (settings.save());
        }

        juce::ScopedJuceInitialiser_GUI gui;
        Loudness engine;
        LoudnessInterfaceLinks links;
        links.engine = &engine;
        LoudnessInterfaceManager manager (links);

        juce::String asked;
        LoudnessUpdateCheck checker (manager, [&asked] (const juce::URL& url) {
            asked = url.toString (true);
            return PluginUpdateFeed::Response {};
        });
        runOnWorker (checker);
        // If the fetch were never called, asked would still be empty and the comparison would
        // fail.
        EXPECT_EQ (asked, c.fetched);
    }
}
