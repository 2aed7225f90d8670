#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace qel_test
{
/** A new, empty folder under the temporary directory whose name no other process can get: test
    executables run in parallel, and a name that is merely "not existing yet" can be picked by two
    of them at once. The caller deletes it. */
inline juce::File makeScratchFolder (const char* prefix)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    base.createDirectory();
    std::string pattern = (base.getFullPathName() + "/" + prefix + "-XXXXXX").toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("Cannot create a scratch folder under " + base.getFullPathName().toStdString());
    return juce::File (juce::String (pattern));
}
} // namespace qel_test
