#pragma once

#include <cstdlib>

#include "support/ScratchHome.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace presetsdata
{
// Points HOME at a fresh folder for one test.
class ScratchHome : public qel_test::ScratchHome
{
public:
    ScratchHome() : qel_test::ScratchHome ("qel-presetsdata-home") {}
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
