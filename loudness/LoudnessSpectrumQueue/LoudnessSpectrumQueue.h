#pragma once

#include <boost/circular_buffer.hpp>

class LoudnessSpectrumStore;

/** One deferred analysis: a channel's snapshot slot (or null) for a measurement row (0, 2, 3). */
struct LoudnessSpectrumJob
{
    int channel = 0;
    float* samples = nullptr;
    int row = 0;

    /** Analyses the snapshot in place and hands the spectrum to the store (null too). */
    void run (LoudnessSpectrumStore& store) const noexcept;
};

/**
    A fixed ring of 16,384 time-stamped spectrum jobs.

    The audio thread stamps each hop's jobs in samples of the elapsed-time clock: a hop that comes
    more than one interval after the last stamp is stamped now, otherwise it continues the
    previous stamps one interval apart (advance() after every hop), so a large host block becomes
    a run of stamps that the render thread consumes at the pace of the audio.

    A full ring is never overwritten: the push first runs (transport playing) or drops (stopped)
    every queued job. Dropped jobs, here and in every other drop, give their snapshot slots back
    to the store's windows at once, so the slot pool never shrinks.

    Threading: no lock; every call runs under the engine's history mutex. The ring is allocated
    (and brought into memory) in the constructor and never resized; nothing else allocates.
*/
class LoudnessSpectrumQueue
{
public:
    static constexpr int capacity = 16384;

    struct Entry
    {
        double stamp = 0.0;
        LoudnessSpectrumJob job;
    };

    explicit LoudnessSpectrumQueue (LoudnessSpectrumStore* owner = nullptr);

    void setOwner (LoudnessSpectrumStore* newOwner) noexcept { owner = newOwner; }

    /** Stamps and appends one job; a full ring is flushed first (run when runOnOverflow). */
    void push (const LoudnessSpectrumJob& job, bool runOnOverflow, double now) noexcept;
    /** Runs (run set) or drops every job, oldest first; empties the ring; lastStamp = now. */
    void flush (bool run, double now) noexcept;
    /** Drops every job without touching lastStamp (a prepare or history resize). */
    void dropAll() noexcept;
    /** Runs and removes the jobs whose stamp now has reached, oldest first. */
    int runDue (double now) noexcept;
    /** lastStamp += interval: called once after every hop. */
    void advance() noexcept { lastStamp += interval; }

    /** Sets the hop in samples and drops every job (history sizing). */
    void setInterval (double hopSamples) noexcept;

    double getInterval() const noexcept { return interval; }
    double getLastStamp() const noexcept { return lastStamp; }
    int size() const noexcept { return (int) ring.size(); }
    bool isEmpty() const noexcept { return ring.empty(); }
    const Entry& getEntry (int i) const noexcept { return ring[(std::size_t) i]; }

private:
    void drop (const Entry& e) noexcept;

    LoudnessSpectrumStore* owner = nullptr;
    double lastStamp = 0.0;
    double interval = 0.0;
    boost::circular_buffer<Entry> ring;
};
