#pragma once

#include "PluginAlignedBuffer/PluginAlignedBuffer.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

#include <boost/circular_buffer.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class LoudnessParams;
class PluginSampleWindows;

/** One (row, channel) of the spectrum history. */
struct LoudnessSpectrumEntry
{
    boost::circular_buffer<std::pair<float*, float>> ring; // (group spectrum or null placeholder, weight)
    int64_t pushes = 0;
    PluginAlignedBuffer<float> sum;  // sum of the spectra in the ring
    PluginAlignedBuffer<float> peak; // peak hold, -inf when reset
    float* partial = nullptr;        // the snapshot slot collecting the current group
};

/**
    Averaged and peak-held magnitude spectra per measurement row and channel over the last C hops.

    Spectra arrive as snapshot slots of the row's sample windows. Every G hops form one group: the
    group's first slot collects the group's sum and enters the ring with weight G; the other hops
    push placeholders, so the ring always covers C hops while the running sum changes only once
    per group (O(bins) per group, not per ring entry). A slot goes back to its window when it
    leaves the ring or has been added into a group. With "histogramHold" on, spectra leave the
    ring but stay in the sum and count, so the average covers everything since the last reset.

    Rows 0 (source), 1 (normal), 2 (target), 3 (output) take spectra; the fifth row has the same
    layout for display use.

    Threading: no lock; every call runs under the engine's history mutex (audio thread on a queue
    overflow, render thread for due jobs, offline workers for direct additions). prepare()
    allocates; nothing else does.
*/
class LoudnessSpectrumStore
{
public:
    static constexpr int rowCount = 5;

    explicit LoudnessSpectrumStore (const LoudnessParams* params = nullptr) : params (params) {}

    /** G = max(1, min(C / 4, ceil(sampleRate / 90 / hop))): about one group per 1/90 s. */
    static int computeGroupSize (int capacity, double sampleRate, int hop) noexcept;

    /** Builds every row for channelCount channels: analysers of fftSize points, rings of capacity
        C filled with placeholders, zero sums, counts and fills, -inf peaks. False when an analyser
        cannot be prepared or memory is short. */
    bool prepare (int channelCount, int capacity, int groupSize, int fftSize, int windowType, double kaiserBeta);

    /** A new history length that keeps what was collected: every ring drops its oldest pairs until
        fewer than newCapacity remain (in rows 0..3 their spectra leave the sum and count unless
        "histogramHold" is on, and their slots go back to the windows), then is brought to exactly
        newCapacity pairs by placeholders at its oldest end. A group in progress starts again (its
        slot goes back). Allocates only to resize the rings: not for the audio thread. */
    void setCapacity (int newCapacity, int newGroupSize);

    /** The sample windows whose slots rows 0, 2 and 3 hand back (null: none). */
    void setWindows (int row, PluginSampleWindows* windows) noexcept;

    /** Adds one hop's spectrum (null: the hop had no snapshot, it still advances the group and
        the ring). direct adds straight into the sum and count; the caller keeps the spectrum. */
    void addSpectrum (int channel, int row, float spectrum[], bool direct) noexcept;
    /** With "showSpectrumPeak": peak = max(peak, sum / count). */
    void updatePeaks (int channel, int row) noexcept;
    /** peak = max(peak, values / divisor) where finite. */
    void holdPeaks (int channel, int row, const float values[], float divisor) noexcept;
    /** -inf into the peaks of a channel of the row, or of every channel for -1. */
    void resetPeaks (int row, int channel) noexcept;
    /** -inf into the peaks of every channel of all five rows. */
    void resetPeaks() noexcept;

    /** Analyses a job's snapshot in place with the row's analyser and adds it (null too). */
    void runSpectrumJob (int channel, int row, float samples[]) noexcept;
    /** Gives a job's snapshot back to its window without analysing it. */
    void dropSpectrumJob (int channel, int row, float samples[]) noexcept;

    const float* getSum (int channel, int row) const noexcept;
    const float* getPeak (int channel, int row, bool fifthRow = false) const noexcept;
    const float* getPartial (int channel, int row) const noexcept;
    void setPartial (int channel, int row, float* partial) noexcept;
    int64_t getPushes (int channel, int row, bool fifthRow = false) const noexcept;
    float getCount (int channel, int row) const noexcept;
    int getBinCount() const noexcept { return binCount; }
    int getCapacity() const noexcept { return capacity; }
    int getGroupSize() const noexcept { return groupSize; }
    PluginFFTAnalyzer& getAnalyzer (int row) noexcept { return rows[(std::size_t) row].analyzer; }

    /** Frees one row's arrays, rings, entries and analyser. */
    void releaseRow (int row);

private:
    struct Row
    {
        PluginFFTAnalyzer analyzer;
        std::vector<LoudnessSpectrumEntry> entries;
        PluginSampleWindows* windows = nullptr;
    };

    LoudnessSpectrumEntry* find (int channel, int row) noexcept;
    const LoudnessSpectrumEntry* find (int channel, int row) const noexcept;
    void giveBack (int channel, int row, float* slot) noexcept;

    const LoudnessParams* params = nullptr;
    std::array<Row, rowCount> rows;
    std::vector<std::array<float, 4>> counts; // per channel, rows 0..3: hops represented in the sum
    std::vector<std::array<float, 4>> fills;  // per channel, rows 0..3: spectra in the current group
    int capacity = 0;
    int groupSize = 1;
    int binCount = 0;
};
