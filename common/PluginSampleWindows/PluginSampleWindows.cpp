#include "PluginSampleWindows/PluginSampleWindows.h"

#include <algorithm>
#include <cstring>

void PluginSampleWindow::init (int newWindowLength, int newStride, int newHop, int newSlotCount, int prefaulted)
{
    windowLength = std::max (newWindowLength, 0);
    stride = std::max (newStride, 0);
    hop = newHop;
    slotCount = std::max (newSlotCount, 0);
    // A pool the audio thread snapshots into is in memory as a whole before it plays: with nobody
    // taking the spectra (the editor closed) every slot is written within seconds, and a first write
    // to a page there would be a page fault on the audio thread. A pool that only other threads
    // fill takes its pages as they are written (apart from the first `prefaulted` slots handed out).
    const int touched = std::clamp (prefaulted, 0, slotCount);
    const auto pages = touched == slotCount ? PluginAlignedBuffer<float>::Pages::resident : PluginAlignedBuffer<float>::Pages::onFirstWrite;
    if (! block.allocate ((std::size_t) slotCount * (std::size_t) stride, pages))
        block.release();
    if (! block.isEmpty() && pages == PluginAlignedBuffer<float>::Pages::onFirstWrite)
        std::memset (block.get() + (std::size_t) (slotCount - touched) * (std::size_t) stride, 0,
                     (std::size_t) touched * (std::size_t) stride * sizeof (float));
    data.assign ((std::size_t) windowLength, 0.0f);
    freeOffsets.reserve ((std::size_t) slotCount);
    resetPool();
}

void PluginSampleWindow::resetPool()
{
    current = nullptr;
    std::fill (data.begin(), data.end(), 0.0f);
    freeOffsets.clear();
    for (int i = 0; i < slotCount; ++i)
        freeOffsets.push_back (i * stride);
}

float* PluginSampleWindow::popSlot() noexcept
{
    if (freeOffsets.empty() || block.isEmpty())
        return nullptr;
    const int offset = freeOffsets.back();
    freeOffsets.pop_back();
    return block.get() + offset;
}

void PluginSampleWindows::resize (int newWindowLength, int newHop, int newSlotCount, int channelCount, int prefaulted)
{
    channelCount = std::max (channelCount, 0);
    if (newWindowLength == windowLength && newHop == hop && newSlotCount == slotCount
        && channelCount == (int) windows.size())
    {
        resetAll();
        return;
    }

    windowLength = std::max (newWindowLength, 0);
    stride = ((windowLength + 31) / 32) * 32;
    hop = newHop;
    slotCount = std::max (newSlotCount, 0);
    windows.clear();
    windows.resize ((std::size_t) channelCount);
    for (auto& w : windows)
        w.init (windowLength, stride, hop, slotCount, prefaulted);
}

PluginSampleWindow* PluginSampleWindows::find (int channel) noexcept
{
    return channel >= 0 && channel < (int) windows.size() ? &windows[(std::size_t) channel] : nullptr;
}

void PluginSampleWindows::push (int channel, const float samples[], int count) noexcept
{
    auto* w = find (channel);
    if (w == nullptr)
        return;
    auto& d = w->data;
    const int n = (int) d.size();
    if (samples == nullptr)
    {
        std::fill (d.begin(), d.end(), 0.0f);
        return;
    }
    if (count <= 0 || n == 0)
        return;
    if (count < n)
    {
        std::memmove (d.data(), d.data() + count, (std::size_t) (n - count) * sizeof (float));
        std::memcpy (d.data() + (n - count), samples, (std::size_t) count * sizeof (float));
    }
    else
    {
        std::memcpy (d.data(), samples + (count - n), (std::size_t) n * sizeof (float));
    }
}

void PluginSampleWindows::reserveConversion (int count)
{
    if (count > (int) conversion.size())
        conversion.resize ((std::size_t) count);
}

void PluginSampleWindows::pushDouble (int channel, const double samples[], int count)
{
    if (samples == nullptr)
    {
        push (channel, nullptr, 0);
        return;
    }
    if (count <= 0)
        return;
    reserveConversion (count);
    std::transform (samples, samples + count, conversion.begin(), [] (double x) { return (float) x; });
    push (channel, conversion.data(), count);
}

float* PluginSampleWindows::acquire (int channel, bool advance) noexcept
{
    auto* w = find (channel);
    if (w == nullptr)
        return nullptr;
    if (! advance)
        return w->current;

    float* slot = w->popSlot();
    if (slot != nullptr && ! w->data.empty())
        std::memcpy (slot, w->data.data(), w->data.size() * sizeof (float));
    w->current = slot;
    return slot;
}

void PluginSampleWindows::release (int channel, float slot[]) noexcept
{
    auto* w = find (channel);
    if (w == nullptr || slot == nullptr || w->block.isEmpty() || w->stride <= 0)
        return;
    const auto offset = slot - w->block.get();
    if (offset < 0 || offset >= (std::ptrdiff_t) w->block.getSize() || offset % w->stride != 0)
        return;
    if ((int) w->freeOffsets.size() >= w->slotCount
        || std::find (w->freeOffsets.begin(), w->freeOffsets.end(), (int) offset) != w->freeOffsets.end())
        return;
    w->freeOffsets.push_back ((int) offset);
}

void PluginSampleWindows::resetAll()
{
    for (auto& w : windows)
        w.resetPool();
}

int PluginSampleWindows::getFreeSlotCount (int channel) const noexcept
{
    return channel >= 0 && channel < (int) windows.size() ? (int) windows[(std::size_t) channel].freeOffsets.size() : 0;
}

const float* PluginSampleWindows::getWindowData (int channel) const noexcept
{
    return channel >= 0 && channel < (int) windows.size() ? windows[(std::size_t) channel].data.data() : nullptr;
}

std::size_t PluginSampleWindows::getResidentPoolBytes() const
{
    std::size_t bytes = 0;
    for (const auto& w : windows)
        bytes += w.block.getResidentBytes();
    return bytes;
}
