/*
 * Turns the command line into the settings of a capture run and maps each layout to the suffix of
 * its video file.
 */
#include "PluginCaptureOptions/PluginCaptureOptions.h"

juce::String captureTypeSuffix (int layout)
{
    switch (layout)
    {
        case captureNormal: return {};
        case capture720p: return "-720p";
        case captureRdaLandscape: return "-rda-landscape";
        case captureRdaSquare: return "-rda-square";
        case captureRdaVertical: return "-rda-vertical";
        default: return "-unknown";
    }
}

void PluginCaptureOptions::parse (const juce::ArgumentList& arguments)
{
    // An absent option gives an empty string, so a second parse also clears the paths set by the
    // first.
    const auto value = [&] (const char* option) {
        return arguments.containsOption (option) ? arguments.getValueForOption (option) : juce::String();
    };

    inputPath = value ("--inputPath");
    sidechainPath = value ("--sidechainPath");
    outputPath = value ("--outputPath");
    exportPath = value ("--exportPath");
    backgroundDir = value ("--backgroundDir");
    backgroundFrameCount = std::max (value ("--backgroundFrameCount").getIntValue(), 0);
    video = ! arguments.containsOption ("--novideo");
    videoWrite = ! arguments.containsOption ("--novideo-write");
    screenshot = arguments.containsOption ("--screenshot");
}

void PluginCaptureOptions::setLayout (int layout)
{
    if (layout < 0 || layout >= numCaptureTypes)
        return;
    // Only the normal layout is switched off, so calls add up: layout 1 and then layout 3 leaves
    // both captured. Layout 0 goes off here and on again in the next line.
    layouts[captureNormal] = false;
    layouts[(size_t) layout] = true;
}
