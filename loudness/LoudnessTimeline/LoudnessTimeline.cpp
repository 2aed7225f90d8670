/*
 * Stores loudness measurements over time in one flat vector, a row of cells per block, each cell
 * with four components. A row holds the per-channel values of each window first, then one shared
 * value per window, and getCellIndex() turns block, type and channel into a position. Call
 * initialize() or prepare() first, as they set the row length that the other methods count with.
 * getCell() and getCellAt() add rows on demand, while the bounded and reading accessors leave the
 * size alone. Comparison, the maximum and the CSV output walk the same layout.
 */
#include "LoudnessTimeline/LoudnessTimeline.h"

#include "LoudnessTypes/LoudnessTypes.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginParams/PluginParams.h"
#include "PluginResidentPages/PluginResidentPages.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
constexpr float negInf = -std::numeric_limits<float>::infinity();
// Cell counts stay below 2^31, so that a cell position fits in an int.
constexpr int64_t cellLimit = int64_t (1) << 31;

// Turns non-finite values and those under the floor into negative infinity, so that two silent
// readings compare as equal. A value of -75 is gated for a peak type but kept for the others.
float gateValue (float v, int type) noexcept
{
    const float floor = PluginParams::isPeakType (type) ? -70.0f : -160.0f;
    return (! std::isfinite (v) || v < floor) ? negInf : v;
}

bool valuesMatch (float a, float b, float tolerance) noexcept
{
    // The equality test is needed for infinities: subtracting two equal ones gives NaN, which is
    // not below any tolerance. The tolerance itself is exclusive, so a difference of 0.5 fails a
    // tolerance of 0.5.
    return a == b || std::abs (a - b) < tolerance;
}

[[noreturn]] void throwOutOfRange (int64_t index, std::size_t size)
{
    throw std::out_of_range ("vector::_M_range_check: __n (which is " + std::to_string (index)
                             + ") >= this->size() (which is " + std::to_string (size) + ")");
}

struct FileCloser
{
    void operator() (std::FILE* f) const noexcept
    {
        if (f != nullptr)
            std::fclose (f);
    }
};
} // namespace

// Refused sizes leave the timeline as it was. So does a failed allocation, because the new vector
// is built before any member changes.
bool LoudnessTimeline::initialize (int newChannelCount, int newBlockCount)
{
    if (newChannelCount < 0 || newBlockCount < 0)
        return false;
    if (newChannelCount == 0 && newBlockCount > 0)
        return false;
    // The largest count let through, 357913940, gives a row of 2147483646 cells, just within an
    // int.
    if (newChannelCount >= 357913941) // channelCount x 6 + 6 must stay an int
        return false;

    const int newStride = newChannelCount * LOUDNESS_ALGORITHM_COUNT + LOUDNESS_ALGORITHM_COUNT;
    if ((int64_t) newBlockCount * (int64_t) newStride >= cellLimit)
        return false;

    std::vector<LoudnessTimelineCell> fresh ((std::size_t) newBlockCount * (std::size_t) newStride);
    cells.swap (fresh);
    stride = newStride;
    channelCount = newChannelCount;
    blockCount = newBlockCount;
    return true;
}

void LoudnessTimeline::prepare (int newChannelCount)
{
    if (newChannelCount >= 0 && initialize (newChannelCount, 0))
    {
        // initialize() has just swapped in a new vector, so earlier capacity is gone and the
        // reservation has to follow it. Rows added up to that capacity do not reallocate.
        if (cells.capacity() < (std::size_t) reservedCells)
            cells.reserve ((std::size_t) reservedCells);
        return;
    }
    release();
}

// Works on reserved capacity and not just on rows in use, so call it after prepare(), which sets
// both the row length and the reservation. The clamp keeps the range within the allocation.
void LoudnessTimeline::bringRowsIntoMemory (int blocks) noexcept
{
    const auto rows = (std::size_t) std::max (blocks, 0) * (std::size_t) std::max (stride, 0);
    const auto n = std::min (rows, cells.capacity());
    PluginResidentPages::bringIntoMemory (static_cast<void*> (cells.data()), n * sizeof (LoudnessTimelineCell));
}

// Grows or shrinks to whole rows. Growth beyond the capacity moves the cells and invalidates
// references from the accessors. The block count changes last, so it stays right if the resize
// throws.
bool LoudnessTimeline::resizeToBlocks (int newBlockCount)
{
    const int64_t needed = (int64_t) newBlockCount * (int64_t) stride;
    if (newBlockCount < 0 || needed >= cellLimit)
        return false;
    cells.resize ((std::size_t) needed);
    blockCount = newBlockCount;
    return true;
}

// With 2 channels and 6 windows a row has 2 x 6 + 6 = 18 cells. For block 3, window 4, channel 1,
// a per-channel type gives 54 + 8 + 1 = 63; a shared type gives 54 + 12 + 4 = 70 and ignores the
// channel. Nothing is range-checked here.
int LoudnessTimeline::getCellIndex (int block, int type, int channel) const noexcept
{
    const int w = PluginParams::getWindowType (type);
    if (PluginParams::isPerChannelType (type))
        return block * stride + w * channelCount + channel;
    return block * stride + channelCount * LOUDNESS_ALGORITHM_COUNT + w;
}

// Reaching past the end adds the blocks up to and including the one asked for. The returned
// reference holds until the store next reallocates or shrinks. The block must not be negative and
// the channel must be below the channel count.
LoudnessTimelineCell& LoudnessTimeline::getCell (int block, int type, int channel)
{
    if (block >= blockCount && ! resizeToBlocks (block + 1))
        throwOutOfRange ((int64_t) block * stride, cells.size());
    return cells[(std::size_t) getCellIndex (block, type, channel)];
}

LoudnessTimelineCell& LoudnessTimeline::getCellAt (int flatIndex)
{
    // Needs a non-zero row length. With 18 cells in a row, position 63 lies in block 3, so the
    // store grows to 4 blocks if it is shorter.
    const int block = flatIndex / stride;
    if (block >= blockCount && ! resizeToBlocks (block + 1))
        throwOutOfRange (flatIndex, cells.size());
    return cells[(std::size_t) flatIndex];
}

// Unlike getCell() it does not add rows: a position outside the stored cells throws.
LoudnessTimelineCell& LoudnessTimeline::getCellBounded (int block, int type, int channel)
{
    const auto index = getCellIndex (block, type, channel);
    if (index < 0 || (std::size_t) index >= cells.size())
        throwOutOfRange (index, cells.size());
    return cells[(std::size_t) index];
}

const LoudnessTimelineCell& LoudnessTimeline::getCellBounded (int block, int type, int channel) const
{
    const auto index = getCellIndex (block, type, channel);
    if (index < 0 || (std::size_t) index >= cells.size())
        throwOutOfRange (index, cells.size());
    return cells[(std::size_t) index];
}

// For readers that may ask beyond the data: a block, component or position out of range reads as
// negative infinity instead of throwing or growing the store.
float LoudnessTimeline::readValue (int block, int type, int channel, int component) const noexcept
{
    if (block < 0 || block >= blockCount || component < 0 || component > 3)
        return negInf;
    const auto index = getCellIndex (block, type, channel);
    if (index < 0 || (std::size_t) index >= cells.size())
        return negInf;
    return cells[(std::size_t) index][component];
}

int LoudnessTimeline::getChannelCount (int type) const noexcept
{
    // Shared types have one cell in a block however many channels there are.
    return PluginParams::isPerChannelType (type) ? channelCount : 1;
}

void LoudnessTimeline::clearComponent (int type, int component)
{
    if (component < 0 || component > 3)
        return;
    const int channels = getChannelCount (type);
    // The cell's other three components keep their values.
    for (int b = 0; b < blockCount; ++b)
        for (int c = 0; c < channels; ++c)
            cells[(std::size_t) getCellIndex (b, type, c)][component] = negInf;
}

// Later blocks move down to close the gap: removing 3 blocks from 2 on makes the old block 5 the
// new block 2. A span that runs partly past the end is ignored, not shortened. The capacity stays.
void LoudnessTimeline::removeBlocks (int first, int count)
{
    if (count <= 0 || first < 0 || first + count > blockCount)
        return;
    const auto begin = cells.begin() + (std::ptrdiff_t) first * stride;
    cells.erase (begin, begin + (std::ptrdiff_t) count * stride);
    blockCount -= count;
}

void LoudnessTimeline::swap (LoudnessTimeline& other) noexcept
{
    std::swap (stride, other.stride);
    std::swap (channelCount, other.channelCount);
    std::swap (blockCount, other.blockCount);
    // The buffers change owner without copying cells, so reserved capacity moves along with them.
    cells.swap (other.cells);
}

void LoudnessTimeline::release()
{
    // Swapping with an empty temporary gives the memory back, which clear() would not do. The row
    // length and channel count remain, so the timeline can grow again.
    std::vector<LoudnessTimelineCell>().swap (cells);
    blockCount = 0;
}

// Both timelines are read with this one's channel count, and a position outside the other's store
// throws. With gating, peaks of -80 and -90 match at any tolerance, since both become negative
// infinity.
bool LoudnessTimeline::equal (const LoudnessTimeline& other, int type, float tolerance, bool gated) const
{
    if (blockCount != other.blockCount)
        return false;

    auto typeMatches = [&] (int t) {
        const int channels = getChannelCount (t);
        for (int c = 0; c < channels; ++c)
            for (int b = 0; b < blockCount; ++b)
            {
                const auto& a = getCellBounded (b, t, c);
                const auto& o = other.getCellBounded (b, t, c);
                for (int k = 0; k < 4; ++k)
                {
                    float x = a[k], y = o[k];
                    if (gated)
                    {
                        x = gateValue (x, t);
                        y = gateValue (y, t);
                    }
                    if (! valuesMatch (x, y, tolerance))
                        return false;
                }
            }
        return true;
    };

    // The automatic type stands for the whole list in loudnessTypeOrder, and the first type that
    // differs ends the comparison.
    if (type == LOUDNESS_TYPE_AUTO)
    {
        for (int t : loudnessTypeOrder)
            if (! typeMatches (t))
                return false;
        return true;
    }
    return typeMatches (type);
}

bool LoudnessTimeline::operator== (const LoudnessTimeline& other) const noexcept
{
    if (cells.size() != other.cells.size())
        return false;
    // Exact comparison: equal infinities match, but a NaN in either timeline makes the two
    // unequal.
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (int k = 0; k < 4; ++k)
            if (! (cells[i][k] == other.cells[i][k]))
                return false;
    return true;
}

// Writes all blocks of the first channel, then those of the next, so the block number starts again
// at 0 with each channel. An existing file is overwritten. An empty string means success.
juce::String LoudnessTimeline::writeCsv (const juce::File& file, int type) const
{
    std::unique_ptr<std::FILE, FileCloser> out (std::fopen (file.getFullPathName().toRawUTF8(), "w"));
    if (out == nullptr)
        return "Cannot open \"" + file.getFullPathName() + "\" for writing";

    const int channels = getChannelCount (type);
    for (int c = 0; c < channels; ++c)
        for (int b = 0; b < blockCount; ++b)
        {
            const auto& cell = getCellBounded (b, type, c);
            if (std::fprintf (out.get(), "%d,%f,%f,%f,%f,%f\n", b, (double) cell[measurementSource],
                              (double) cell[measurementTarget], (double) cell[measurementOutput], 0.0, 0.0)
                < 0)
                return "Cannot write \"" + file.getFullPathName() + "\": " + juce::String (std::strerror (errno));
        }

    // release() hands the file over so that the deleter does not close it a second time. The
    // result matters because buffered lines may be written only now, and a full disk can first
    // show here.
    if (std::fclose (out.release()) != 0)
        return "Cannot write \"" + file.getFullPathName() + "\": " + juce::String (std::strerror (errno));
    return {};
}

// Writes the first channel's cells as gains. The stream belongs to the caller and is neither
// flushed nor closed, so an error held back by buffering appears at the caller's own flush or
// close.
juce::String LoudnessTimeline::writeGainCsv (std::FILE* file, int type) const
{
    if (file == nullptr)
        return "No file to write the timeline to";
    for (int b = 0; b < blockCount; ++b)
    {
        const auto& cell = getCellBounded (b, type, 0);
        // The last two columns are constant and keep the six-column layout of writeCsv().
        if (std::fprintf (file, "%d,%f,%f,%f,%f,%f\n", b, (double) decibelsToGain (false, cell[measurementSource]),
                          (double) decibelsToGain (false, cell[measurementTarget]),
                          (double) decibelsToGain (false, cell[measurementOutput]),
                          (double) decibelsToGain (false, negInf), (double) decibelsToGain (false, negInf))
            < 0)
            return "writing failed: " + juce::String (std::strerror (errno)); // the cause: a full disk, a reader that left
    }
    return {};
}

float LoudnessTimeline::getMaximum (int type, int component) const noexcept
{
    float best = negInf;
    if (channelCount < 1 || component < 0 || component > 3)
        return best;
    const int channels = getChannelCount (type);
    for (int b = 0; b < blockCount; ++b)
        for (int c = 0; c < channels; ++c)
        {
            const auto index = getCellIndex (b, type, c);
            if (index < 0 || (std::size_t) index >= cells.size())
                continue;
            const float v = cells[(std::size_t) index][component];
            // Infinities and NaN are passed over, so a result of negative infinity means that no
            // finite value was found.
            if (std::isfinite (v) && v > best)
                best = v;
        }
    return best;
}

bool compareTimelineBlocksByValue::operator() (int blockA, int blockB) const
{
    const float a = timeline->getCellBounded (blockA, type, channel)[measurementSource];
    const float b = timeline->getCellBounded (blockB, type, channel)[measurementSource];
    // Equal values fall back to block order, so different blocks never count as equivalent in a
    // sort or an ordered set: blocks 4 and 9, both at -23, come out as 4, 9. Values must not
    // change while such a set is in use.
    if (a == b)
        return blockA < blockB;
    return a < b;
}
