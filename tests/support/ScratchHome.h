#pragma once

#include "support/ScratchFolder.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace qel_test
{
// Points HOME at a fresh folder while it exists, so the global settings file
// starts absent and the real ~/.config is never touched.
class ScratchHome
{
public:
    explicit ScratchHome (const char* prefix = "qel-home")
        : folder (makeScratchFolder (prefix))
    {
        juce::MessageManager::getInstance(); // the properties file's save timer needs one
        folder.createDirectory();

        if (const char* old = std::getenv ("HOME"))
            previous = old;

        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    ScratchHome (const ScratchHome&) = delete;
    ScratchHome& operator= (const ScratchHome&) = delete;

    juce::File settingsFile() const { return folder.getChildFile (".config").getChildFile ("QEL Tonlane.global.settings"); }

    juce::File folder;
    juce::String previous;
};
} // namespace qel_test
