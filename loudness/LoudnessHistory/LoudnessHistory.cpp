#include "LoudnessHistory/LoudnessHistory.h"

#include <algorithm>

LoudnessHistory::LoudnessHistory (const LoudnessParams* params)
    : spectrumStore (params)
{
    spectrumStore.setWindows (0, &sourceWindows);
    spectrumStore.setWindows (2, &targetWindows);
    spectrumStore.setWindows (3, &outputWindows);
}

LoudnessHistory::~LoudnessHistory()
{
    releaseMembers();
}

bool LoudnessHistory::rebuild (int channelCount, int blocks, int group, int fftSize, int windowType,
                               double kaiserBeta, int hop)
{
    channelCount = std::max (0, channelCount);
    historyBlocks = std::max (1, blocks);
    groupSize = std::max (1, group);
    hop = std::max (1, hop);

    // Queued jobs point into the windows about to be rebuilt.
    for (auto* q : { &sourceQueue, &targetQueue, &outputQueue })
    {
        q->dropAll();
        q->setInterval ((double) hop);
    }

    // The audio thread snapshots the source and output windows every hop; the target windows are
    // sized alike but only written where a caller fills them, so none of their pages is taken ahead.
    sourceWindows.resize (fftSize, hop, slotsPerChannel, channelCount);
    targetWindows.resize (fftSize, hop, slotsPerChannel, channelCount, 0);
    outputWindows.resize (fftSize, hop, slotsPerChannel, channelCount);

    peakExtremum.resize (historyBlocks, (uint64_t) channelCount);
    return spectrumStore.prepare (channelCount, historyBlocks, groupSize, fftSize, windowType, kaiserBeta);
}

void LoudnessHistory::setHistoryLength (int blocks, int group, int hop)
{
    historyBlocks = std::max (1, blocks);
    groupSize = std::max (1, group);

    for (auto* q : { &sourceQueue, &targetQueue, &outputQueue })
    {
        q->dropAll();
        q->setInterval ((double) std::max (1, hop));
    }

    spectrumStore.setCapacity (historyBlocks, groupSize);
    peakExtremum.setLength (historyBlocks);
}

LoudnessSpectrumQueue* LoudnessHistory::getQueue (int row) noexcept
{
    switch (row)
    {
        case 0: return &sourceQueue;
        case 2: return &targetQueue;
        case 3: return &outputQueue;
        default: return nullptr;
    }
}

PluginSampleWindows* LoudnessHistory::getWindows (int row) noexcept
{
    switch (row)
    {
        case 0: return &sourceWindows;
        case 2: return &targetWindows;
        case 3: return &outputWindows;
        default: return nullptr;
    }
}

void LoudnessHistory::queueSpectrumJob (int channel, int row, float samples[], bool runOnOverflow, double now) noexcept
{
    if (auto* q = getQueue (row))
        q->push (LoudnessSpectrumJob { channel, samples, row }, runOnOverflow, now);
}

void LoudnessHistory::resetSpectrumQueues (double now) noexcept
{
    for (auto* q : { &sourceQueue, &targetQueue, &outputQueue })
    {
        q->dropAll();
        q->flush (false, now);
    }
}

void LoudnessHistory::runDueSpectrumJobs (double now) noexcept
{
    for (auto* q : { &sourceQueue, &targetQueue, &outputQueue })
        q->runDue (now);
}

void LoudnessHistory::releaseMembers()
{
    // Queued jobs hold slots of the windows, so they go first (dropped, never run); then the
    // rest in reverse order of declaration.
    for (auto* q : { &outputQueue, &targetQueue, &sourceQueue })
        q->dropAll();

    for (auto* w : { &outputWindows, &targetWindows, &sourceWindows })
        w->resize (0, 0, 0, 0);

    for (int row = LoudnessSpectrumStore::rowCount; --row >= 0;)
        spectrumStore.releaseRow (row);

    peakExtremum.resize (0, 0);
}
