#include "PluginRunMode/PluginRunMode.h"

#include <atomic>

#include <mutex>

#include <juce_events/juce_events.h>

bool PluginRunMode::hasCommandLineOption (const juce::String& option, const juce::StringArray& arguments)
{
    const juce::ArgumentList list (juce::String(), arguments);
    return list.containsOption (option);
}

bool PluginRunMode::hasCommandLineOption (const juce::String& option)
{
    return hasCommandLineOption (option, juce::JUCEApplicationBase::getCommandLineParameterArray());
}

bool PluginRunMode::isCaptureMode()
{
    static std::once_flag once;
    static bool answer = false;
    std::call_once (once, [] { answer = hasCommandLineOption ("--capture") || hasCommandLineOption ("--captureName"); });
    return answer;
}

bool PluginRunMode::isScriptedRun()
{
    return isCaptureMode() || isTestMode() || isUnitTestMode();
}

bool PluginRunMode::isUnitTestMode()
{
    static std::once_flag once;
    static bool answer = false;
    std::call_once (once, [] { answer = hasCommandLineOption ("--unit-tests"); });
    return answer;
}

bool PluginRunMode::isNullUnitTestMode()
{
    static std::once_flag once;
    static bool answer = false;
    std::call_once (once, [] { answer = hasCommandLineOption ("--null-unit-tests"); });
    return answer;
}

bool PluginRunMode::isTestMode()
{
    static std::once_flag once;
    static bool answer = false;
    std::call_once (once, [] { answer = hasCommandLineOption ("--test"); });
    return answer;
}

namespace
{
std::atomic<bool> audioDeviceMissing { false };
} // namespace

void PluginRunMode::setAudioDeviceMissing (bool missing) noexcept
{
    audioDeviceMissing.store (missing);
}

bool PluginRunMode::isAudioDeviceMissing() noexcept
{
    return audioDeviceMissing.load();
}
