#pragma once

#include <cstdint>

// The elapsed-time clock that highlights, animations and spectrum time stamps
// read. In capture mode it advances only with processed audio, so recorded
// videos are reproducible; otherwise it is a monotonic clock whose origin is
// the first use in the process (shared by every store and instance).
//
// Thread rules: the origin is set once under a thread-safe one-time
// initialisation; reads afterwards need no lock.
class PluginElapsedClock
{
public:
    // Milliseconds elapsed; processedSamples and sampleRate are the parameter
    // store's counter and rate. A rate of 0 in capture mode is the caller's to avoid.
    static double getElapsedMs (std::uint64_t processedSamples, double sampleRate);
    static double getElapsedSamples (std::uint64_t processedSamples, double sampleRate);

    // The two clocks on their own, for callers that already know the mode.
    static double getProcessedMs (std::uint64_t processedSamples, double sampleRate);
    static double getSteadyMs();
};
