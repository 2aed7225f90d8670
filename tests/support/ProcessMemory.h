#pragma once

// What this process holds in memory, as /proc/self/status reports it; for memory benchmarks.

#include <fstream>
#include <string>

namespace qel_test
{
// A line of /proc/self/status ("VmRSS", "RssAnon", "RssFile", ...) in MiB; 0 when it is missing.
inline double residentMiB (const std::string& field = "VmRSS")
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::stod (line.substr (field.size() + 1)) / 1024.0;
    return 0.0;
}
} // namespace qel_test
