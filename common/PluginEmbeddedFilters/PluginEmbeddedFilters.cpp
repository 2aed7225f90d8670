#include "PluginEmbeddedFilters/PluginEmbeddedFilters.h"

#include <cmath>

namespace
{
// Constant-initialised: empty from the very start of the process.
std::array<PluginEmbeddedFilters::Entry, PluginEmbeddedFilters::entryCount> embeddedFilters {};
}

int PluginEmbeddedFilters::findRow (double sampleRate)
{
    for (int row = 0; row < rowCount - 1; ++row)
        if (std::fabs (sampleRate - rowRates[(std::size_t) row]) <= 0.001)
            return row;

    return rowCount - 1;
}

int PluginEmbeddedFilters::findIndex (double sampleRate, int first, int second, int variant)
{
    if (first < 0 || first >= firstIndexCount || second < 0 || second >= secondIndexCount || variant < 0 || variant > 1)
        return -1;

    return findRow (sampleRate) * rowLength + (first * secondIndexCount + second) * 2 + variant;
}

const PluginEmbeddedFilters::Entry* PluginEmbeddedFilters::findEmbeddedFilter (double sampleRate, int first, int second, int variant)
{
    const int index = findIndex (sampleRate, first, second, variant);
    return index >= 0 ? &embeddedFilters[(std::size_t) index] : nullptr;
}

void PluginEmbeddedFilters::installSources (const std::array<Source, entryCount>& sources)
{
    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        embeddedFilters[i].data = sources[i].data;
        embeddedFilters[i].byteSize = sources[i].byteSize != nullptr ? *sources[i].byteSize : 0;
    }
}
