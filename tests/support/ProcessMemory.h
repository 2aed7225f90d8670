#pragma once

// What this process holds in memory, as /proc/self/status reports it; for memory benchmarks.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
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

struct Mapping
{
    std::size_t sizeKiB = 0;
    std::size_t rssKiB = 0;
    std::string name;
};

// Every mapping of the process by start address, with its size and resident KiB.
inline std::map<std::string, Mapping> mappings()
{
    std::map<std::string, Mapping> result;
    std::ifstream smaps ("/proc/self/smaps");
    std::string line, current;
    while (std::getline (smaps, line))
    {
        if (! line.empty() && std::isxdigit ((unsigned char) line[0]) && line.find ('-') != std::string::npos
            && line.find (':') > line.find (' '))
        {
            std::istringstream fields (line);
            std::string range, perms, offset, device, inode, name;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline (fields, name);
            current = range.substr (0, range.find ('-'));
            auto& m = result[current];
            const auto dash = range.find ('-');
            m.sizeKiB = (std::stoull (range.substr (dash + 1), nullptr, 16) - std::stoull (range.substr (0, dash), nullptr, 16)) / 1024;
            const auto first = name.find_first_not_of (' ');
            m.name = first == std::string::npos ? "[anon]" : name.substr (first);
        }
        else if (line.rfind ("Rss:", 0) == 0 && ! current.empty())
        {
            result[current].rssKiB = std::stoull (line.substr (4));
        }
    }
    return result;
}

// The mappings whose resident size grew by at least minKiB, on stderr.
inline void listGrowth (const char* label, const std::map<std::string, Mapping>& before, const std::map<std::string, Mapping>& after,
                        std::size_t minKiB = 256)
{
    for (const auto& [start, m] : after)
    {
        const auto old = before.find (start);
        const std::size_t was = old != before.end() && old->second.sizeKiB == m.sizeKiB ? old->second.rssKiB : 0;
        if (m.rssKiB >= was + minKiB)
            std::fprintf (stderr, "%s: mapping %s of %zu KiB (%s): resident %zu -> %zu KiB\n", label, start.c_str(), m.sizeKiB,
                          m.name.c_str(), was, m.rssKiB);
    }
}
} // namespace qel_test
