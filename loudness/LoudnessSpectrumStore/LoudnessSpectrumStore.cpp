/*
 * Keeps a running sum, a hop count and held peaks of magnitude spectra for each row and channel. A
 * job's samples are analysed in place, collected into a group buffer, added to the sum when the
 * group completes, and subtracted again when the group's pair leaves the ring. The slot pointers
 * therefore move from the job to partial to the ring and then back to the row's windows. prepare
 * must have succeeded before spectra can be added, since addSpectrum returns early without entries
 * and sums.
 */
#include "LoudnessSpectrumStore/LoudnessSpectrumStore.h"

#include "LoudnessParams/LoudnessParams.h"
#include "PluginSampleWindows/PluginSampleWindows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float negInf = -std::numeric_limits<float>::infinity();
}

int LoudnessSpectrumStore::computeGroupSize (int capacity, double sampleRate, int hop) noexcept
{
    // Written as a negated comparison so that a NaN sample rate is refused along with zero and
    // negative ones.
    if (hop <= 0 || ! (sampleRate > 0.0))
        return 1;
    // At 48000 Hz with a hop of 128 this is ceil(4.17) = 5 hops. A capacity of 12 limits the group
    // to 3, and a capacity below 4 gives 0 here, which the outer max lifts to 1.
    const int perNinetieth = (int) std::ceil (sampleRate / 90.0 / hop);
    return std::max (1, std::min (capacity / 4, perNinetieth));
}

bool LoudnessSpectrumStore::prepare (int channelCount, int newCapacity, int newGroupSize, int fftSize, int windowType,
                                     double kaiserBeta)
{
    for (int r = 0; r < rowCount; ++r)
        releaseRow (r);
    channelCount = std::max (channelCount, 0);
    capacity = std::max (newCapacity, 1);
    groupSize = std::max (newGroupSize, 1);
    counts.assign ((std::size_t) channelCount, { 0.0f, 0.0f, 0.0f, 0.0f });
    fills.assign ((std::size_t) channelCount, { 0.0f, 0.0f, 0.0f, 0.0f });

    binCount = 0;
    for (auto& row : rows)
    {
        // Rows after a failed one have no entries, because releaseRow emptied them above, so find
        // returns null for them.
        if (! row.analyzer.prepare (fftSize, windowType, kaiserBeta))
            return false;
        binCount = row.analyzer.getBinCount();
        row.entries.resize ((std::size_t) channelCount);
        for (auto& e : row.entries)
        {
            // The ring starts full of placeholders. addSpectrum then removes one pair for each
            // pair it adds, and the ring spans exactly capacity hops from the first hop on.
            e.ring.set_capacity ((std::size_t) capacity);
            for (int i = 0; i < capacity; ++i)
                e.ring.push_back ({ nullptr, 0.0f });
            e.pushes = 0;
            e.partial = nullptr;
            if (! e.sum.allocate ((std::size_t) binCount) || ! e.peak.allocate ((std::size_t) binCount))
                return false;
            std::fill (e.peak.get(), e.peak.get() + binCount, negInf);
        }
    }
    return true;
}

void LoudnessSpectrumStore::setCapacity (int newCapacity, int newGroupSize)
{
    newCapacity = std::max (newCapacity, 1);
    const bool hold = params != nullptr && params->getBool (PluginParamBool::histogramHold);

    for (int r = 0; r < rowCount; ++r)
    {
        const auto& analyzer = rows[(std::size_t) r].analyzer;
        auto& entries = rows[(std::size_t) r].entries;
        for (int c = 0; c < (int) entries.size(); ++c)
        {
            auto& e = entries[(std::size_t) c];
            // Going from 100 to 40 removes 61 pairs and leaves 39, so one placeholder is added at
            // the front below. Growing from 40 to 100 removes none and adds 60. The removal has to
            // come before set_capacity, which would otherwise cut pairs from the newest end.
            while (! e.ring.empty() && (int) e.ring.size() >= newCapacity)
            {
                const auto [p, w] = e.ring.front();
                e.ring.pop_front();
                // counts has only four columns, so row 4 must not reach the subtraction below.
                if (p == nullptr || r > 3)
                    continue;
                if (! hold && ! e.sum.isEmpty())
                {
                    subtractSpectrum (analyzer, e.sum.get(), p);
                    counts[(std::size_t) c][(std::size_t) r] -= w;
                }
                giveBack (c, r, p);
            }

            e.ring.set_capacity ((std::size_t) newCapacity);
            while ((int) e.ring.size() < newCapacity)
                e.ring.push_front ({ nullptr, 0.0f });

            // The unfinished group was never added to the sum, so its slot goes back without a
            // subtraction.
            if (r <= 3 && e.partial != nullptr)
                giveBack (c, r, e.partial);
            e.partial = nullptr;
        }
    }

    // The fills must restart together with the cleared partial buffers. With a fill above zero and
    // no buffer, the next spectra would be given back without being added.
    for (auto& f : fills)
        f = { 0.0f, 0.0f, 0.0f, 0.0f };
    capacity = newCapacity;
    groupSize = std::max (newGroupSize, 1);
}

void LoudnessSpectrumStore::setWindows (int row, PluginSampleWindows* windows) noexcept
{
    // Row 1 keeps a null windows pointer, which makes giveBack do nothing for its spectra.
    if (row == 0 || row == 2 || row == 3)
        rows[(std::size_t) row].windows = windows;
}

LoudnessSpectrumEntry* LoudnessSpectrumStore::find (int channel, int row) noexcept
{
    if (row < 0 || row >= rowCount)
        return nullptr;
    auto& entries = rows[(std::size_t) row].entries;
    return channel >= 0 && channel < (int) entries.size() ? &entries[(std::size_t) channel] : nullptr;
}

const LoudnessSpectrumEntry* LoudnessSpectrumStore::find (int channel, int row) const noexcept
{
    // The cast is sound because the non-const overload only looks up the entry and modifies
    // nothing.
    return const_cast<LoudnessSpectrumStore*> (this)->find (channel, row);
}

void LoudnessSpectrumStore::giveBack (int channel, int row, float* slot) noexcept
{
    if (slot == nullptr || row < 0 || row >= rowCount)
        return;
    if (auto* w = rows[(std::size_t) row].windows)
        w->release (channel, slot);
}

// Trace with groupSize 4 and capacity 16: hops 1 to 3 push placeholders and hop 4 pushes the group
// buffer with weight 4, so the count reaches 16 at hop 16. Hops 17 to 19 remove placeholders. Hop
// 20 adds the fifth group, removes the first one with its weight 4, and the count is 16 again.
void LoudnessSpectrumStore::addSpectrum (int channel, int row, float s[], bool direct) noexcept
{
    auto* e = find (channel, row);
    if (e == nullptr || row > 3 || e->sum.isEmpty())
        return;
    const auto& analyzer = rows[(std::size_t) row].analyzer;
    float& n = counts[(std::size_t) channel][(std::size_t) row];
    float& f = fills[(std::size_t) channel][(std::size_t) row];

    if (direct)
    {
        // Direct additions bypass the ring, so no later hop subtracts them, and the slot is not
        // given back here.
        if (s != nullptr)
        {
            accumulateSpectrum (analyzer, e->sum.get(), s);
            n += 1.0f;
        }
        updatePeaks (channel, row);
        return;
    }

    const bool hold = params != nullptr && params->getBool (PluginParamBool::histogramHold);
    const int fill = (int) f;

    // Group step: the group's first spectrum becomes the group's buffer.
    if (fill > 0)
    {
        if (s != nullptr && e->partial != nullptr)
            accumulateSpectrum (analyzer, e->partial, s);
    }
    else
    {
        // May be null when the hop had no snapshot. The group then has no buffer, its later
        // spectra are returned without being added, and it ends as a placeholder.
        e->partial = s;
    }

    float* completed = nullptr;
    // With groupSize 1 this holds on each hop, so every spectrum is a complete group of its own.
    if (fill >= groupSize - 1)
    {
        if (e->partial != nullptr)
        {
            accumulateSpectrum (analyzer, e->sum.get(), e->partial);
            completed = e->partial;
        }
        e->partial = nullptr;
    }

    // Ring step: one pair per hop.
    while (e->ring.full() && ! e->ring.empty())
    {
        const auto [p, w] = e->ring.front();
        e->ring.pop_front();
        if (p == nullptr)
            continue;
        // Under hold the slot still goes back to its window, but its contribution stays in both
        // sum and count, which keeps the average consistent.
        if (! hold)
        {
            subtractSpectrum (analyzer, e->sum.get(), p);
            n -= w;
        }
        giveBack (channel, row, p);
    }
    if (completed != nullptr)
    {
        e->ring.push_back ({ completed, (float) groupSize });
        n += (float) groupSize;
    }
    else
    {
        e->ring.push_back ({ nullptr, 0.0f });
    }
    ++e->pushes;

    // A later spectrum of the group has been added into the group's buffer.
    if (fill > 0 && s != nullptr)
        giveBack (channel, row, s);

    // With groupSize 4 the fill runs 0, 1, 2, 3 and returns to 0.
    f = fill >= groupSize - 1 ? 0.0f : f + 1.0f;
    updatePeaks (channel, row);
}

void LoudnessSpectrumStore::updatePeaks (int channel, int row) noexcept
{
    if (params == nullptr || ! params->getBool (PluginParamBool::showSpectrumPeak))
        return;
    auto* e = find (channel, row);
    if (e == nullptr || e->sum.isEmpty() || e->peak.isEmpty() || binCount < 1)
        return;
    // Row 4 has no count, so its sum is taken as it stands. The lower limit of 1 also prevents a
    // division by zero before the first group completes.
    float n = row <= 3 ? counts[(std::size_t) channel][(std::size_t) row] : 1.0f;
    if (n <= 1.0f)
        n = 1.0f;
    for (int k = 0; k < binCount; ++k)
    {
        const float v = e->sum[(std::size_t) k] / n;
        // A NaN or infinite average is skipped, since once held it could stay in the peak until
        // the next reset.
        if (std::isfinite (v))
            e->peak[(std::size_t) k] = std::max (e->peak[(std::size_t) k], v);
    }
}

// Works for all five rows and does not depend on the showSpectrumPeak setting, unlike updatePeaks.
// values must hold at least binCount elements.
void LoudnessSpectrumStore::holdPeaks (int channel, int row, const float values[], float divisor) noexcept
{
    auto* e = find (channel, row);
    if (e == nullptr || values == nullptr || ! (divisor > 0.0f) || e->peak.isEmpty())
        return;
    for (int k = 0; k < binCount; ++k)
    {
        const float v = values[k] / divisor;
        if (std::isfinite (v))
            e->peak[(std::size_t) k] = std::max (e->peak[(std::size_t) k], v);
    }
}

void LoudnessSpectrumStore::resetPeaks (int row, int channel) noexcept
{
    if (row < 0 || row >= rowCount)
        return;
    auto& entries = rows[(std::size_t) row].entries;
    for (int c = 0; c < (int) entries.size(); ++c)
        if ((channel == -1 || c == channel) && ! entries[(std::size_t) c].peak.isEmpty())
            std::fill (entries[(std::size_t) c].peak.get(), entries[(std::size_t) c].peak.get() + binCount, negInf);
}

void LoudnessSpectrumStore::resetPeaks() noexcept
{
    for (int row = 0; row < rowCount; ++row)
        resetPeaks (row, -1);
}

void LoudnessSpectrumStore::runSpectrumJob (int channel, int row, float samples[]) noexcept
{
    if (row < 0 || row >= rowCount)
        return;
    if (samples != nullptr)
        rows[(std::size_t) row].analyzer.analyze (samples, samples);
    // A null snapshot is still passed on, because the group and the ring have to advance by one
    // hop.
    addSpectrum (channel, row, samples, false);
}

void LoudnessSpectrumStore::dropSpectrumJob (int channel, int row, float samples[]) noexcept
{
    giveBack (channel, row, samples);
}

const float* LoudnessSpectrumStore::getSum (int channel, int row) const noexcept
{
    const auto* e = find (channel, row);
    return e != nullptr ? e->sum.get() : nullptr;
}

const float* LoudnessSpectrumStore::getPeak (int channel, int row, bool fifthRow) const noexcept
{
    // Only row 3 is redirected to the fifth row; for other rows the flag has no effect.
    const auto* e = find (channel, fifthRow && row == 3 ? 4 : row);
    return e != nullptr ? e->peak.get() : nullptr;
}

const float* LoudnessSpectrumStore::getPartial (int channel, int row) const noexcept
{
    const auto* e = find (channel, row);
    return e != nullptr ? e->partial : nullptr;
}

void LoudnessSpectrumStore::setPartial (int channel, int row, float* partial) noexcept
{
    if (auto* e = find (channel, row))
        e->partial = partial;
}

int64_t LoudnessSpectrumStore::getPushes (int channel, int row, bool fifthRow) const noexcept
{
    const auto* e = find (channel, fifthRow && row == 3 ? 4 : row);
    return e != nullptr ? e->pushes : 0;
}

float LoudnessSpectrumStore::getCount (int channel, int row) const noexcept
{
    if (channel < 0 || channel >= (int) counts.size() || row < 0 || row > 3)
        return 0.0f;
    return counts[(std::size_t) channel][(std::size_t) row];
}

void LoudnessSpectrumStore::releaseRow (int row)
{
    if (row < 0 || row >= rowCount)
        return;
    auto& r = rows[(std::size_t) row];
    r.entries.clear();
    // clear alone would keep the vector's memory. The row's windows pointer stays set, so it
    // survives the release at the start of prepare.
    r.entries.shrink_to_fit();
    r.analyzer.release();
}
