/*
 * Holds spectrum jobs in the order they were pushed and hands them to the store once the clock
 * reaches their stamps, or returns their snapshots unused. push sets the stamps, runDue consumes
 * from the front, and flush and dropAll empty the ring. With no owner, jobs are discarded and
 * nothing is analysed.
 */
#include "LoudnessSpectrumQueue/LoudnessSpectrumQueue.h"

#include "LoudnessSpectrumStore/LoudnessSpectrumStore.h"

void LoudnessSpectrumJob::run (LoudnessSpectrumStore& store) const noexcept
{
    store.runSpectrumJob (channel, row, samples);
}

LoudnessSpectrumQueue::LoudnessSpectrumQueue (LoudnessSpectrumStore* newOwner) : owner (newOwner), ring (capacity)
{
    // Every entry of the ring is written once here: the audio thread pushes into it, and a page it
    // were the first to write would be a page fault there.
    ring.resize (capacity);
    ring.clear();
}

void LoudnessSpectrumQueue::drop (const Entry& e) noexcept
{
    if (owner != nullptr)
        owner->dropSpectrumJob (e.job.channel, e.job.row, e.job.samples);
}

void LoudnessSpectrumQueue::push (const LoudnessSpectrumJob& job, bool runOnOverflow, double now) noexcept
{
    if (ring.full())
        flush (runOnOverflow, now);

    // With interval 512 and lastStamp 1000, now = 1400 keeps the stamp 1000, while now = 1600 is
    // past 1512 and moves both to 1600.
    double stamp = lastStamp;
    if (now > lastStamp + interval)
    {
        lastStamp = now;
        stamp = now;
    }
    ring.push_back ({ stamp, job });
}

void LoudnessSpectrumQueue::flush (bool run, double now) noexcept
{
    for (const auto& e : ring)
    {
        if (run && owner != nullptr)
            e.job.run (*owner);
        else
            drop (e);
    }
    ring.clear();
    // After an overflow in push, this makes the job that caused it carry the current time.
    lastStamp = now;
}

void LoudnessSpectrumQueue::dropAll() noexcept
{
    for (const auto& e : ring)
        drop (e);
    ring.clear();
}

int LoudnessSpectrumQueue::runDue (double now) noexcept
{
    int ran = 0;
    while (! ring.empty() && now >= ring.front().stamp)
    {
        const auto job = ring.front().job;
        ring.pop_front();
        if (owner != nullptr)
            job.run (*owner);
        else
            drop ({ 0.0, job });
        ++ran;
    }
    return ran;
}

void LoudnessSpectrumQueue::setInterval (double hopSamples) noexcept
{
    interval = hopSamples;
    dropAll();
}
