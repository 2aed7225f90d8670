#pragma once

#include "PluginUpdateFeed/PluginUpdateFeed.h"
#include "StateMachine/StateMachine.h"

#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"

#include <vector>

enum class UpdateCheckState
{
    idle = 0,     // initial, and after a failed check
    checking = 1, // a check is running
    finished = 2  // the last check succeeded and its entries are stored
};

/** One update check without its window: fetches the feed, keeps the entries of a successful
    check and gives the rows the Update page shows. LoudnessUpdateChecker runs it behind a
    progress window; on its own it needs no display.

    The engine's listeners are told that the audio source changed before and after the fetch, so
    the processor rebuilds and synchronises the open editors.

    Thread rules: construction and destruction on the message thread; performCheck on one worker
    thread. The results are read only after that thread has ended, so they need no lock of their
    own; the state changes under the state machine's mutex. */
class LoudnessUpdateCheck : public LoudnessInterfaceObserver,
                            public StateMachine<UpdateCheckState>
{
public:
    /** Registers with the manager (the editor's interface manager) and takes the feed's address
        from the engine's global settings ("updateFeedUrl"). The fetch is the real HTTPS request
        unless a test hands in another. */
    explicit LoudnessUpdateCheck (LoudnessInterfaceManager& manager,
                                  PluginUpdateFeed::Fetch fetch = PluginUpdateFeed::fetchOverHttp);
    ~LoudnessUpdateCheck() override;

    /** One check: state checking, fetch, then finished with the entries or back to idle. The
        error text of a failure is dropped: the user sees only the failure row. */
    void performCheck();

    /** The entries of the last successful check, in feed order. */
    const std::vector<PluginUpdateProject>& getResults() const noexcept { return results; }

    /** What the Update page shows after this check: the entries when it finished, otherwise (a
        failure, or a check stopped before it ended) the failure row. */
    std::vector<PluginUpdateProject> getRows() const;

    /** The single row shown after a failed or cancelled check. */
    static PluginUpdateProject getFailureRow();

protected:
    /** The progress text of the check; shown by the checker's window. */
    virtual void showStatus (const juce::String& text) { juce::ignoreUnused (text); }

private:
    void notifyAudioSourceChanged();

    LoudnessInterfaceManager& manager;
    const PluginUpdateFeed::Fetch fetch;
    juce::URL feedUrl;                        // the settings' "updateFeedUrl", or the default address
    std::vector<PluginUpdateProject> results; // written by the worker, read after it has ended

    JUCE_DECLARE_NON_COPYABLE (LoudnessUpdateCheck)
};
