/*
 * Puts itself in as JUCE's current logger and restores the former one on destruction, so nested
 * captures must end in reverse order.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace qel_test
{
// Collects what is written to the log while it exists.
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    LogCapture (const LogCapture&) = delete;
    LogCapture& operator= (const LogCapture&) = delete;

    void logMessage (const juce::String& message) override { lines.add (message); }

    // The match is case-sensitive and must lie within a single message.
    bool contains (const juce::String& fragment) const
    {
        for (const auto& line : lines)
            if (line.contains (fragment))
                return true;

        return false;
    }

    juce::StringArray lines;

private:
    // Not owned; null when no logger was set before.
    juce::Logger* previous;
};
} // namespace qel_test
