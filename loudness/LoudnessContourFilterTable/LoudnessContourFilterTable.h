#pragma once

// The compiled-in linear-phase FIR contour filters: for five design rates, every contour type, level
// (20..120 phon) and variant (0 weighting, 1 compensation), one half filter with its level offset.
//
// Each data array of M floats holds the level offset in dB (a makeup gain) in float 0, then the first
// half of a symmetric impulse response ending with the centre tap: the full filter has 2(M - 1) - 1 taps,
// tap i = float (1 + i) for i < M - 1 and tap i = tap (2(M - 1) - 2 - i) beyond. The data is constant and
// never written, so it may be read from any thread.

struct EmbeddedContourFilter
{
    const float* data;
    int byteSize;
};

constexpr int embeddedContourFilterRows = 5;
constexpr int embeddedContourFilterCount = embeddedContourFilterRows * 9 * 11 * 2;

// Design rates of the rows 0..4.
constexpr double embeddedContourFilterRates[embeddedContourFilterRows] { 22050.0, 32000.0, 44100.0, 48000.0, 192000.0 };

// Index ((row x 99 + type x 11 + level) x 2 + variant). The types that do not depend on the level share
// one filter across all eleven level entries.
extern const EmbeddedContourFilter embeddedContourFilters[embeddedContourFilterCount];

// The row of a host rate: 22050, 32000, 44100 or 48000 Hz when the rate lies within 0.001 Hz of it, the
// 192000 Hz row for every other rate (its filters are resampled to the host rate).
int findEmbeddedFilterRow (double rate);

// The table entry of a type (0..8), level (0..10) and variant (0, 1) at a host rate. Indices outside
// those ranges give an empty entry (null data, byte size 0), which loads as an empty filter.
const EmbeddedContourFilter& findEmbeddedFilter (int type, int level, int variant, double rate);
