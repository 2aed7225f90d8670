#include "LoudnessUpdateChecker/LoudnessUpdateChecker.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

LoudnessUpdateChecker::LoudnessUpdateChecker (LoudnessInterfaceManager& manager, PluginUpdateFeed::Fetch fetch)
    : LoudnessUpdateCheck (manager, std::move (fetch)),
      juce::ThreadWithProgressWindow ("Checking for updates ...", true, true, 10000)
{
    setStatusMessage ("initializing ...");
}

LoudnessUpdateChecker::~LoudnessUpdateChecker()
{
    stopThread (-1);
}

void LoudnessUpdateChecker::run()
{
    performCheck();
}

void LoudnessUpdateChecker::showStatus (const juce::String& text)
{
    setStatusMessage (text);
}

std::vector<PluginUpdateProject> LoudnessUpdateChecker::checkForUpdates (LoudnessInterfaceManager& manager,
                                                                         PluginUpdateFeed::Fetch fetch)
{
    LoudnessUpdateChecker checker (manager, std::move (fetch));
    checker.setStatusMessage ("fetching update info ...");

    if (auto* lookAndFeels = checker.lookAndFeelManager)
        if (auto* laf = lookAndFeels->getLookAndFeel (1))
            lookAndFeels->applyLookAndFeel (checker.getAlertWindow(), laf, 1, laf->changeCounter);

    // Whether the user cancelled does not matter: a check that did not finish shows the failure row.
    checker.runThread();
    return checker.getRows();
}
