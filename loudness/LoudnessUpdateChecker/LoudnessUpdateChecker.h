#pragma once

#include "LoudnessUpdateCheck/LoudnessUpdateCheck.h"
#include "PluginProgressWindow/PluginProgressWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The update check the user starts from the Update page: the check on a worker thread behind a
    modal progress window ("Checking for updates ...", a cancel button). A checker lives for one
    click: checkForUpdates builds one, runs it and returns the rows for the page's table.

    Thread rules: construction, run and destruction on the message thread, which stays in the
    progress window's modal loop until the worker has ended; a cancelled check is waited for, never
    killed. In scripted runs the window runs the check inline. */
class LoudnessUpdateChecker : public LoudnessUpdateCheck
{
public:
    explicit LoudnessUpdateChecker (LoudnessInterfaceManager& manager,
                                    PluginUpdateFeed::Fetch fetch = PluginUpdateFeed::fetchOverHttp);

    /** Runs the check behind the window; returns when it has ended. */
    void run();

    /** The click handler's work: a checker on the manager, its window styled with look-and-feel
        slot 1 of the manager's look-and-feel manager, run modally; returns its rows (a cancel or
        a failure gives the failure row). Message thread. */
    static std::vector<PluginUpdateProject> checkForUpdates (LoudnessInterfaceManager& manager,
                                                             PluginUpdateFeed::Fetch fetch = PluginUpdateFeed::fetchOverHttp);

protected:
    void showStatus (const juce::String& text) override;

private:
    PluginProgressWindow window { "Checking for updates ..." };
};
