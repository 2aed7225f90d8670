#pragma once

#include <array>
#include <cstdint>

// The table of compiled-in contour filters: one row of 198 entries per table
// sample rate (22050, 32000, 44100, 48000 and 192000 Hz), each entry the
// coefficient data of one filter and its byte size. The coefficient arrays
// themselves come from the build-time filter generator, which hands them over
// with installSources; until then every entry is empty (null data, size 0).
//
// Thread rules: the sources are installed once during start-up, before any
// lookup; afterwards the table is only read and the coefficients are never
// written.
class PluginEmbeddedFilters
{
public:
    struct Entry
    {
        const float* data = nullptr;
        std::uint32_t byteSize = 0;
    };

    // Where the generator keeps one filter: its coefficients and the size
    // constant stored with them.
    struct Source
    {
        const float* data = nullptr;
        const std::uint32_t* byteSize = nullptr;
    };

    static constexpr int rowCount = 5;
    static constexpr int rowLength = 198;
    static constexpr int entryCount = rowCount * rowLength;   // 990
    static constexpr int firstIndexCount = 9;                 // 0..8
    static constexpr int secondIndexCount = 11;               // 0..10
    static constexpr std::array<double, rowCount> rowRates { 22050.0, 32000.0, 44100.0, 48000.0, 192000.0 };

    // A rate within 0.001 Hz of one of the first four table rates selects its
    // row; any other rate the 192000 Hz row.
    static int findRow (double sampleRate);

    // Index into the table, or -1 when an index is outside its range.
    static int findIndex (double sampleRate, int first, int second, int variant);

    // The entry, or null when an index is outside its range.
    static const Entry* findEmbeddedFilter (double sampleRate, int first, int second, int variant);

    // Copies data pointers and byte sizes of all 990 filters, in table order.
    static void installSources (const std::array<Source, entryCount>& sources);
};
