#pragma once

#include "PluginAlignedBuffer/PluginAlignedBuffer.h"

#include <limits>
#include <vector>

/**
    One channel's sliding window of the last windowLength samples and its pool of snapshot slots:
    slotCount slots of `stride` floats (windowLength rounded up to 32) in one 64-byte aligned block.
    A snapshot copies the window into a free slot; the slot travels in a spectrum job and comes
    back through release() when its spectrum is no longer needed.
*/
struct PluginSampleWindow
{
    int windowLength = 0;
    int stride = 0;
    int hop = 0;
    int slotCount = 0;
    PluginAlignedBuffer<float> block; // empty when the allocation failed
    std::vector<float> data;          // oldest sample first
    std::vector<int> freeOffsets;     // in floats from the start of block; taken from the back
    float* current = nullptr;         // the snapshot taken last

    static constexpr int allSlots = std::numeric_limits<int>::max();

    /** prefaulted: how many of the slots handed out first are in memory now (at most slotCount; with
        all of them the whole pool is). */
    void init (int windowLength, int stride, int hop, int slotCount, int prefaulted);
    /** Every slot free (handed out from the highest offset down), window zeroed, no current. */
    void resetPool();
    /** Takes a free slot without copying; null when none is free or there is no block. */
    float* popSlot() noexcept;
};

/**
    The per-channel sample windows of one analysed row (source, target or output).

    Threading: no lock; the owner serialises access (the engine's history mutex). resize() and
    reserveConversion() allocate; push(), pushDouble() (within the reserved count), acquire() and
    release() do not, so the audio thread may call them.
*/
class PluginSampleWindows
{
public:
    /** Rebuilds the windows when any value changed, else only frees every slot and zeroes every
        window (keeping the blocks). A rebuild brings the first `prefaulted` slots of each pool into
        memory (by default all of them), so that the audio thread's snapshots take no page faults;
        windows that the audio thread never snapshots pass 0 and commit their pools only as they are
        used. */
    void resize (int windowLength, int hop, int slotCount, int channelCount, int prefaulted = PluginSampleWindow::allSlots);

    /** Slides the window by count samples and appends them; null samples zero the window. */
    void push (int channel, const float samples[], int count) noexcept;
    /** push() of doubles converted to floats; the conversion buffer grows only beyond the
        reserved count. */
    void pushDouble (int channel, const double samples[], int count);
    void reserveConversion (int count);

    /** With advance: copies the window into a free slot, makes it current and returns it (null,
        and no current, when no slot is free). Without advance: the current snapshot. */
    float* acquire (int channel, bool advance) noexcept;
    /** Gives a slot back; it becomes the next one handed out. Pointers that are no slot of the
        channel, or a pool that is already full, are ignored, so a stray or repeated release can
        never grow the pool or hand one slot out twice. */
    void release (int channel, float slot[]) noexcept;
    void resetAll();

    int getWindowLength() const noexcept { return windowLength; }
    int getStride() const noexcept { return stride; }
    int getHop() const noexcept { return hop; }
    int getSlotCount() const noexcept { return slotCount; }
    int getChannelCount() const noexcept { return (int) windows.size(); }
    int getFreeSlotCount (int channel) const noexcept;
    const float* getWindowData (int channel) const noexcept;
    /** The slot pools' bytes that take memory now (see PluginAlignedBuffer::getResidentBytes). */
    std::size_t getResidentPoolBytes() const;

private:
    PluginSampleWindow* find (int channel) noexcept;

    int windowLength = 0;
    int stride = 0;
    int hop = 0;
    int slotCount = 0;
    std::vector<PluginSampleWindow> windows;
    std::vector<float> conversion;
};
