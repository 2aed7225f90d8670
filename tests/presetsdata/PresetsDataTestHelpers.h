/*
 * Shared helpers for tests that parse preset JSON and compare the names in it.
 */
#pragma once

#include "support/LogCapture.h"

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

using LogCapture = qel_test::LogCapture;

inline juce::var parse (const juce::String& text)
{
    // Malformed text gives a void var, not an exception.
    return juce::JSON::parse (text);
}

inline juce::StringArray namesOf (const juce::var& items)
{
    juce::StringArray names;

    // A var that holds no array gives an empty list; an item without a name still adds an empty
    // string, so positions match.
    if (const auto* array = items.getArray())
        for (const auto& item : *array)
            names.add (item["name"].toString());

    return names;
}
} // namespace presetsdata
