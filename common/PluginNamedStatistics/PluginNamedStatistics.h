#pragma once

#include <map>
#include <mutex>
#include <string>

// Two process-wide maps from a statistic's name to a value (first and
// second), printed to standard output when the module unloads: one line
// "name: first, second" per name of the first map whose second value is
// non-zero, in ascending name order. Nothing in the product records into
// them; they are a diagnostic hook for development builds.
//
// Thread rules: every operation holds the maps' mutex.
class PluginNamedStatistics
{
public:
    PluginNamedStatistics() = default;
    ~PluginNamedStatistics(); // the process-wide instance prints its dump here

    static PluginNamedStatistics& instance();

    void record (const std::string& name, float firstValue, float secondValue);

    // The dump text. A name missing from the second map is added there with 0
    // and not printed; a NaN counts as non-zero.
    std::string dump();

private:
    struct PrintAtExit
    {};
    explicit PluginNamedStatistics (PrintAtExit) : printAtExit (true) {}

    static PluginNamedStatistics processWide; // created at module load, printed at unload

    std::mutex mutex;
    std::map<std::string, float> first, second;
    bool printAtExit = false;
};
