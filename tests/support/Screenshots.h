#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qel_test
{
// Where pictures for reviewers go: $QEL_SCREENSHOT_DIR (the screenshot
// script), else screenshots/ in the build tree.
inline juce::File screenshotFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {});
    return fromEnvironment.isNotEmpty() ? juce::File (fromEnvironment) : juce::File (QEL_BINARY_DIR).getChildFile ("screenshots");
}

// Writes the image as a PNG of that name; false when it could not be written.
inline bool saveScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = screenshotFolder();

    if (! folder.createDirectory())
        return false;

    const auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace qel_test
