#pragma once

#include <array>
#include <limits>

/**
    The meter statistics the statistics overlay lists: per loudness type (0 .. 11) one value per meter
    type (0 integrated, 1 .. 3 history average, peak and min, 4 .. 6 global average, peak and min,
    7 source, 8 PSR, 9 PLR, 10 crest) in the unit of the type, and the loudness range in LU. Negative
    infinity (or NaN) marks a value that is missing. A plain value: the engine fills a copy.
*/
struct LoudnessStatisticsRecord
{
    static constexpr int loudnessTypeCount = 12;
    static constexpr int meterTypeCount = 11;

    enum MeterType
    {
        integrated = 0,
        historyAverage = 1,
        historyPeak = 2,
        historyMin = 3,
        globalAverage = 4,
        globalPeak = 5,
        globalMin = 6,
        source = 7,
        psr = 8,
        plr = 9,
        crest = 10
    };

    static constexpr float missing = -std::numeric_limits<float>::infinity();

    std::array<std::array<float, meterTypeCount>, loudnessTypeCount> values;
    std::array<float, loudnessTypeCount> loudnessRanges;

    LoudnessStatisticsRecord() noexcept
    {
        for (auto& row : values)
            row.fill (missing);
        loudnessRanges.fill (missing);
    }
};
