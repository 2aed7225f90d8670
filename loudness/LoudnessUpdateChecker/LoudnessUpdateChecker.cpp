/*
 * Puts the update check behind a progress window. checkForUpdates builds a checker on the stack,
 * styles its window, blocks in run until the task has ended and then reads the rows; status texts
 * from the check reach the window through the showStatus override.
 */
#include "LoudnessUpdateChecker/LoudnessUpdateChecker.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

LoudnessUpdateChecker::LoudnessUpdateChecker (LoudnessInterfaceManager& manager, PluginUpdateFeed::Fetch fetch)
    : LoudnessUpdateCheck (manager, std::move (fetch))
{
    window.setStatusMessage ("initializing ...");
}

void LoudnessUpdateChecker::run()
{
    window.runTask ([this] {
        performCheck();
        // The task reports true whatever the fetch gave; getRows reads success from the state
        // instead.
        return true;
    });
}

void LoudnessUpdateChecker::showStatus (const juce::String& text)
{
    window.setStatusMessage (text);
}

std::vector<PluginUpdateProject> LoudnessUpdateChecker::checkForUpdates (LoudnessInterfaceManager& manager,
                                                                         PluginUpdateFeed::Fetch fetch)
{
    LoudnessUpdateChecker checker (manager, std::move (fetch));
    checker.window.setStatusMessage ("fetching update info ...");

    if (auto* lookAndFeels = checker.lookAndFeelManager)
        if (auto* laf = lookAndFeels->getLookAndFeel (ThemeSlot::normal))
            lookAndFeels->applyLookAndFeel (checker.window.getAlertWindow(), laf, ThemeSlot::normal, laf->changeCounter);

    // Whether the user cancelled does not matter: a check that did not finish shows the failure row.
    checker.run();
    return checker.getRows();
}
