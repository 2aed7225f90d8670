#pragma once

#include <juce_core/juce_core.h>

// Process-wide switches taken from the application's command line. In a
// plug-in host nothing records arguments, so every switch reads false there.
//
// Thread rules: each cached switch is evaluated once per process under a
// thread-safe one-time initialisation (the first caller evaluates, others
// wait); later reads need no lock and never change.
class PluginRunMode
{
public:
    // Looks the option up in the recorded arguments (program name excluded),
    // rebuilding the argument list on every call.
    static bool hasCommandLineOption (const juce::String& option);
    static bool hasCommandLineOption (const juce::String& option, const juce::StringArray& arguments);

    static bool isCaptureMode();      // "--capture" or "--captureName"
    static bool isUnitTestMode();     // "--unit-tests"
    static bool isNullUnitTestMode(); // "--null-unit-tests"
    static bool isTestMode();         // "--test"
    // A capture, test or self-test run: a script drives it and nobody answers a dialog.
    static bool isScriptedRun();

    // Whether the standalone application runs without an audio device, so that
    // nothing it generates is heard. Set by its window on the message thread;
    // false in a plug-in host, where the host owns the device.
    static void setAudioDeviceMissing (bool missing) noexcept;
    static bool isAudioDeviceMissing() noexcept;
};
