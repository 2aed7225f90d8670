#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The capture layouts: each has its own video file and its own pan and zoom. */
enum CaptureType : int
{
    captureNormal = 0,       // the window with its frame
    capture720p = 1,         // 1280 x 720
    captureRdaLandscape = 2, // 1920 x 1080
    captureRdaSquare = 3,    // 1080 x 1080
    captureRdaVertical = 4,  // 1080 x 1920
    numCaptureTypes = 5
};

/** The file-name suffix of a layout's video: "", "-720p", "-rda-landscape", "-rda-square",
    "-rda-vertical"; "-unknown" for anything else. */
juce::String captureTypeSuffix (int layout);

/** The options of a capture run, read from the command line ("--option=value"). */
struct PluginCaptureOptions
{
    juce::String inputPath;       // "--inputPath"
    juce::String sidechainPath;   // "--sidechainPath"
    juce::String outputPath;      // "--outputPath"
    juce::String exportPath;      // "--exportPath"
    juce::String backgroundDir;   // "--backgroundDir"
    int backgroundFrameCount = 0; // "--backgroundFrameCount"; a value that is no number, or negative, gives 0
    bool video = true;            // false with "--novideo"
    bool videoWrite = true;       // false with "--novideo-write"
    bool screenshot = false;      // "--screenshot"
    std::array<bool, numCaptureTypes> layouts { true, false, false, false, false };

    /** Fills the record from the arguments; the layouts keep their defaults. */
    void parse (const juce::ArgumentList& arguments);
    /** Captures the layout instead of the normal one. */
    void setLayout (int layout);
};
