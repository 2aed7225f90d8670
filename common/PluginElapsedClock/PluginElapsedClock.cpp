#include "PluginElapsedClock/PluginElapsedClock.h"

#include <chrono>
#include <mutex>

#include "PluginRunMode/PluginRunMode.h"

double PluginElapsedClock::getProcessedMs (std::uint64_t processedSamples, double sampleRate)
{
    return static_cast<double> (processedSamples) / sampleRate * 1000.0;
}

double PluginElapsedClock::getSteadyMs()
{
    static std::once_flag once;
    static std::chrono::steady_clock::time_point origin;
    std::call_once (once, [] { origin = std::chrono::steady_clock::now(); });

    const auto elapsed = std::chrono::steady_clock::now() - origin;
    return static_cast<double> (std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count()) / 1000000.0;
}

double PluginElapsedClock::getElapsedMs (std::uint64_t processedSamples, double sampleRate)
{
    return PluginRunMode::isCaptureMode() ? getProcessedMs (processedSamples, sampleRate) : getSteadyMs();
}

double PluginElapsedClock::getElapsedSamples (std::uint64_t processedSamples, double sampleRate)
{
    return getElapsedMs (processedSamples, sampleRate) * sampleRate / 1000.0;
}
