#include "LoudnessContourFilterTable.h"

#include <cmath>

int findEmbeddedFilterRow (double rate)
{
    for (int row = 0; row < embeddedContourFilterRows - 1; ++row)
        if (std::abs (rate - embeddedContourFilterRates[row]) <= 0.001)
            return row;
    return embeddedContourFilterRows - 1;
}

const EmbeddedContourFilter& findEmbeddedFilter (int type, int level, int variant, double rate)
{
    static const EmbeddedContourFilter empty { nullptr, 0 };
    if (type < 0 || type > 8 || level < 0 || level > 10 || variant < 0 || variant > 1)
        return empty;
    const int row = findEmbeddedFilterRow (rate);
    return embeddedContourFilters[((row * 99 + type * 11 + level) * 2) + variant];
}
