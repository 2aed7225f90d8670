#pragma once

#include "LoudnessSpectrumQueue/LoudnessSpectrumQueue.h"
#include "LoudnessSpectrumStore/LoudnessSpectrumStore.h"
#include "PluginRunningExtremum/PluginRunningExtremum.h"
#include "PluginSampleWindows/PluginSampleWindows.h"

class LoudnessParams;

/**
    Everything the spectrum display needs between the audio thread and the drawing: the peak
    extremum of the peak display, the spectrum store, the source, target and output job queues
    and the sample windows the queued snapshots are cut from.

    The container wires its parts to each other once, at construction (the queues feed the
    store, the store hands snapshot slots back to the windows), so it can be neither copied nor
    moved. Sizing after the parameters is the engine's (rebuild() is the plain form of it).

    Time stamps are samples of the engine's elapsed-time clock; the caller passes "now", so the
    container holds no clock of its own.

    Threading: no lock of its own. Every access, from the audio thread, the drawing or the offline
    analysis, runs under the engine's history mutex (taken after the statistics mutex where both
    are needed). rebuild() and releaseMembers() allocate or free; the queue and job calls do not.
*/
class LoudnessHistory
{
public:
    static constexpr int slotsPerChannel = 128;

    /** params: the store reads "histogramHold" and "showSpectrumPeak" from it (null reads both as
        off). */
    explicit LoudnessHistory (const LoudnessParams* params = nullptr);
    ~LoudnessHistory();

    LoudnessHistory (const LoudnessHistory&) = delete;
    LoudnessHistory& operator= (const LoudnessHistory&) = delete;

    /** Rebuilds every part for channelCount channels: store rows of historyBlocks hops in groups
        of groupSize with fftSize-point analysers, windows of fftSize samples sliding by hop with
        slotsPerChannel slots per channel, empty queues at interval hop, and a peak extremum over
        historyBlocks hops. False when the store cannot be prepared (then nothing is usable). */
    bool rebuild (int channelCount, int historyBlocks, int groupSize, int fftSize, int windowType,
                  double kaiserBeta, int hop);

    /** A new history length: the store keeps its newest spectra (LoudnessSpectrumStore::setCapacity),
        queued jobs are dropped and the queues restart at interval hop, the peak extremum covers the
        new length. Nothing else is rebuilt. */
    void setHistoryLength (int historyBlocks, int groupSize, int hop);

    /** The queue of row 0 (source), 2 (target) or 3 (output); null for any other row. */
    LoudnessSpectrumQueue* getQueue (int row) noexcept;
    /** The sample windows of row 0, 2 or 3; null for any other row. */
    PluginSampleWindows* getWindows (int row) noexcept;

    /** Queues one job on the row's queue; other rows queue nothing. */
    void queueSpectrumJob (int channel, int row, float samples[], bool runOnOverflow, double now) noexcept;
    /** Drops every queued job of the three queues (slots go back) and restarts their stamps at now. */
    void resetSpectrumQueues (double now) noexcept;
    /** Runs the due jobs of the source, target and output queue in that order. */
    void runDueSpectrumJobs (double now) noexcept;

    /** Frees every growable member: queued jobs are dropped first (their slots belong to the
        windows), then the rest in reverse order of declaration. */
    void releaseMembers();

    int getHistoryBlocks() const noexcept { return historyBlocks; }
    int getGroupSize() const noexcept { return groupSize; }

    PluginRunningMaximum peakExtremum;
    LoudnessSpectrumStore spectrumStore;
    LoudnessSpectrumQueue sourceQueue { &spectrumStore };
    LoudnessSpectrumQueue targetQueue { &spectrumStore };
    LoudnessSpectrumQueue outputQueue { &spectrumStore };
    PluginSampleWindows sourceWindows;
    PluginSampleWindows targetWindows;
    PluginSampleWindows outputWindows;

private:
    int historyBlocks = 0;
    int groupSize = 1;
};
