#pragma once

#include <cstdlib>

#include "support/ScratchFolder.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace presetsdata
{
// Points HOME at a fresh folder for one test, so the settings file starts
// absent and the real ~/.config is never touched.
class ScratchHome
{
public:
    ScratchHome()
        : folder (qel_test::makeScratchFolder ("qel-presetsdata-home"))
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

    juce::File settingsFile() const { return folder.getChildFile (".config").getChildFile ("QEL Tonlane.global.settings"); }

    juce::File folder;
    juce::String previous;
};

// Collects what is written to the log while it exists.
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override { lines.add (message); }

    bool contains (const juce::String& fragment) const
    {
        for (const auto& line : lines)
            if (line.contains (fragment))
                return true;

        return false;
    }

    juce::StringArray lines;

private:
    juce::Logger* previous;
};

inline juce::var parse (const juce::String& text)
{
    return juce::JSON::parse (text);
}

inline juce::StringArray namesOf (const juce::var& items)
{
    juce::StringArray names;

    if (const auto* array = items.getArray())
        for (const auto& item : *array)
            names.add (item["name"].toString());

    return names;
}
} // namespace presetsdata
