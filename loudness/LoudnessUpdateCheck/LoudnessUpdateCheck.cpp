/*
 * Runs one update check and turns its outcome into table rows. performCheck moves the state to
 * checking, fetches from the address read at construction, and ends either finished with stored
 * entries or back in idle; getRows later decides from that state alone. The engine's listeners are
 * notified on both sides of the fetch.
 */
#include "LoudnessUpdateCheck/LoudnessUpdateCheck.h"

#include "Loudness/Loudness.h"

LoudnessUpdateCheck::LoudnessUpdateCheck (LoudnessInterfaceManager& managerToUse, PluginUpdateFeed::Fetch fetchToUse)
    : LoudnessInterfaceObserver ("LoudnessUpdateChecker"),
      manager (managerToUse),
      fetch (std::move (fetchToUse))
{
    manager.addObserver (*this);
    reset();
    // Read here, on the message thread; the worker only reads the copy.
    feedUrl = PluginUpdateFeed::getFeedUrl (engine != nullptr ? engine->getUpdateFeedUrl() : juce::String());
}

LoudnessUpdateCheck::~LoudnessUpdateCheck()
{
    manager.removeObserver (*this);
}

void LoudnessUpdateCheck::notifyAudioSourceChanged()
{
    if (engine != nullptr)
        engine->notifyAudioSourceChanged();
}

void LoudnessUpdateCheck::performCheck()
{
    setState (UpdateCheckState::checking);
    notifyAudioSourceChanged();

    // Entries of an earlier check go before the fetch, so a failure leaves the list empty instead
    // of stale.
    results.clear();
    showStatus ("fetching update info ...");

    auto fetched = PluginUpdateFeed::fetchLatest (fetch, feedUrl);

    if (fetched.succeeded())
    {
        results = std::move (fetched.projects);
        setState (UpdateCheckState::finished);
    }
    else
    {
        reset();
    }

    notifyAudioSourceChanged();
}

PluginUpdateProject LoudnessUpdateCheck::getFailureRow()
{
    return { "update check failed", "-", PluginUpdateFeed::getWebSiteAddress() };
}

std::vector<PluginUpdateProject> LoudnessUpdateCheck::getRows() const
{
    if (getState() == UpdateCheckState::finished)
        return results;

    return { getFailureRow() };
}
