#pragma once

#include "LoudnessTypes/LoudnessTypes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

// Loudness type 13: the automatic type. In comparisons and resets it stands for all
// twelve types, in queries for the active "loudnessTypeV2", and it indexes like a
// per-channel type of window type 0.
inline constexpr int LOUDNESS_TYPE_AUTO = 13;

// The twelve loudness types in the order every loop over all of them uses.
inline constexpr std::array<int, 12> loudnessTypeOrder { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

/** One timeline cell: the block's value per MeasurementType (0 source, 1 normal, 2 target,
    3 output); negative infinity means "not measured". */
struct LoudnessTimelineCell
{
    float values[MEASUREMENT_TYPE_COUNT] { -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };

    float& operator[] (int component) noexcept { return values[component]; }
    float operator[] (int component) const noexcept { return values[component]; }
};

static_assert (sizeof (LoudnessTimelineCell) == 16, "a cell is four packed floats");

/**
    The per-block measurement table: one row per hop, each row holding one cell per
    (window type, channel) followed by one cell per window type for the linked measurement.

    Row layout for n channels (stride n x 6 + 6): Momentary of channels 0..n-1, then Short term,
    RMS, True Peak, Peak and Integrated of all channels, then the six linked cells in window-type
    order. Index arithmetic is 32-bit, which initialize() guarantees by refusing shapes whose cell
    count reaches 2^31.

    Threading: no lock of its own; the owner serialises access (the engine's statistics mutex).
    prepare() reserves 1,048,576 cells so that row writes through getCell() do not allocate while
    the timeline stays below that size (the bus timeline's ring stays far below it).
*/
class LoudnessTimeline
{
public:
    static constexpr int reservedCells = 1 << 20;

    LoudnessTimeline() = default;

    /** Shapes the timeline to channelCount channels and blockCount rows of negative infinity.
        Returns false and changes nothing for negative counts, blocks without channels, or a
        cell count of 2^31 or more. */
    bool initialize (int channelCount, int blockCount);

    /** Empties the timeline for channelCount channels and reserves room for reservedCells cells;
        a refused shape (or negative count) leaves an empty timeline without storage. */
    void prepare (int channelCount);

    /** Brings the reserved storage of the first `blocks` rows into memory, so that the first writes
        of a thread that fills them (the audio thread, for the bus timeline's ring) take no page
        fault. What the timeline holds does not change. */
    void bringRowsIntoMemory (int blocks) noexcept;

    /** The cell of (block, loudness type, channel), growing the timeline to block + 1 rows
        first when needed. Type and channel are not checked beyond the index formula. */
    LoudnessTimelineCell& getCell (int block, int type, int channel);
    LoudnessTimelineCell& getPeakCell (int block, int channel) { return getCell (block, 4, channel); }
    /** Cell flatIndex, growing the timeline so that its row exists. */
    LoudnessTimelineCell& getCellAt (int flatIndex);
    /** The flat index of the formula, without growing. */
    int getCellIndex (int block, int type, int channel) const noexcept;
    /** Bounds-tested access: throws std::out_of_range for an index outside the cells. */
    LoudnessTimelineCell& getCellBounded (int block, int type, int channel);
    const LoudnessTimelineCell& getCellBounded (int block, int type, int channel) const;

    /** channelCount for per-channel types, 1 for linked types. */
    int getChannelCount (int type) const noexcept;
    int getBlockCount() const noexcept { return blockCount; }
    /** Component of the cell of (block, type, channel) without growing; -inf outside the cells. */
    float readValue (int block, int type, int channel, int component) const noexcept;
    int getMeasurementCount() const noexcept { return (int) cells.size(); }
    int getStride() const noexcept { return stride; }
    /** Whether rows 0 .. blocks - 1 fit the storage already held, so that writing them through
        getCell() allocates nothing. */
    bool hasRoomFor (int blocks) const noexcept
    {
        return blocks >= 0 && (std::int64_t) blocks * stride <= (std::int64_t) cells.capacity();
    }

    /** Sets one component of every cell of the type (all blocks, all its channels) to -inf. */
    void clearComponent (int type, int component);
    /** Removes rows first .. first + count - 1; the caller keeps them within the block count. */
    void removeBlocks (int first, int count);
    void swap (LoudnessTimeline& other) noexcept;
    /** Frees the storage and sets the block count to 0; stride and channel count stay. */
    void release();

    /** Compares the type (LOUDNESS_TYPE_AUTO: all twelve) block by block, all four components.
        With gated set, values that are not finite or lie below the floor (-70 for peak types,
        -160 otherwise) count as -inf. Two values match when equal or closer than tolerance.
        Throws std::out_of_range when the shapes make an index fall outside either timeline. */
    bool equal (const LoudnessTimeline& other, int type, float tolerance, bool gated) const;
    /** Same cells, component by component (-inf equals -inf). */
    bool operator== (const LoudnessTimeline& other) const noexcept;

    /** Writes "%d,%f,%f,%f,%f,%f\n" lines with the block, components 0, 2 and 3 in dB and two
        zero fields, every channel of a per-channel type in turn (block numbers restart for each).
        Returns an error text, empty on success; nothing is written when the file cannot be opened. */
    juce::String writeCsv (const juce::File& file, int type) const;

    /** The capture form for channel 0 of the type: "%d,%f,%f,%f,%f,%f\n" with the block and the
        gains 10^(x/20) of components 0, 2 and 3 (0 for -inf), then two zero fields. */
    juce::String writeGainCsv (std::FILE* file, int type) const;

    /** Largest finite value of the component over all blocks and channels of the type; -inf when
        there is none. */
    float getMaximum (int type, int component) const noexcept;

private:
    bool resizeToBlocks (int newBlockCount);

    int stride = 1;
    int channelCount = 0;
    int blockCount = 0;
    std::vector<LoudnessTimelineCell> cells;
};

/** Orders block indices by the source value of a fixed (timeline, type, channel) cell; equal values
    keep block order. */
struct compareTimelineBlocksByValue
{
    const LoudnessTimeline* timeline = nullptr;
    int type = 0;
    int channel = 0;

    bool operator() (int blockA, int blockB) const;
};
