/*
 * Keeps two floats per name under one mutex and formats them as text; a flag set only in the
 * static instance makes its destructor write that text out.
 */
#include "PluginNamedStatistics/PluginNamedStatistics.h"

#include <cstdio>
#include <vector>

PluginNamedStatistics PluginNamedStatistics::processWide { PluginNamedStatistics::PrintAtExit {} };

PluginNamedStatistics::~PluginNamedStatistics()
{
    if (! printAtExit)
        return;

    const auto text = dump();

    if (! text.empty())
    {
        std::fputs (text.c_str(), stdout);
        std::fflush (stdout);
    }
}

PluginNamedStatistics& PluginNamedStatistics::instance()
{
    return processWide;
}

void PluginNamedStatistics::record (const std::string& name, float firstValue, float secondValue)
{
    std::lock_guard<std::mutex> lock (mutex);
    first[name] = firstValue;
    second[name] = secondValue;
}

std::string PluginNamedStatistics::dump()
{
    std::lock_guard<std::mutex> lock (mutex);
    std::string text;

    for (const auto& [name, firstValue] : first)
    {
        // Leaves an existing value alone; inserting here is safe because the loop walks the other
        // map.
        const auto [entry, added] = second.try_emplace (name, 0.0f);

        if (added || entry->second == 0.0f) // NaN compares unequal, so it is printed
            continue;

        // Two numbers in %.04f form need far less than this, whatever their size.
        std::vector<char> line (name.size() + 128);
        // The longest float, -FLT_MAX, takes 45 characters, so two with separators, newline and
        // terminator need 96 of the 128 beyond the name.
        std::snprintf (line.data(), line.size(), "%s: %.04f, %.04f\n", name.c_str(), (double) firstValue, (double) entry->second);
        text += line.data();
    }

    return text;
}
