#include "Loudness/Loudness.h"

#include <stdexcept>
#include <string>

#include "LoudnessBusMeter/LoudnessBusMeter.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

namespace
{
// Budget plus one hop, rounded up to whole hops: what the input must hold before a hop is filtered.
int requiredFillFor (int budget, int hop) noexcept
{
    if (budget <= 0)
        return 0;
    const auto r = (static_cast<std::int64_t> (budget) + hop - 1) / hop + 1;
    return static_cast<int> (std::min<std::int64_t> (r * hop, std::numeric_limits<int>::max()));
}
} // namespace

void Loudness::prepareToPlay (int newMaxBlockSize, int inputChannels, int outputChannels, double sampleRate)
{
    maxBlockSize = newMaxBlockSize;

    if (getOptimizationState() == 4)
        waitForOptimization();

    // A message manager that came after the engine: the audio thread's hand-off needs its timer.
    pendingChangesPoll.start (pendingPollHz);

    {
        const std::lock_guard<std::mutex> lock (processingMutex);
        prepareBusMeter (nullptr);
        prepareContour (inputChannels, static_cast<float> (sampleRate));
    }

    prepareProcessing (inputChannels, outputChannels, false, sampleRate);

    // An unchanged set-up keeps its FIFOs: a render that follows a prepare must not hear anything
    // of the one before.
    resetProcessing();
}

void Loudness::resetProcessing()
{
    if (isAudioThread())
    {
        resetPending.store (true);
        return;
    }

    const std::lock_guard<std::mutex> lock (processingMutex);
    resetPending.store (false);
    clearAudioPathLocked();
}

void Loudness::clearAudioPathLocked() noexcept
{
    for (auto* fifo : { &bus.inputFifo, &bus.detectorFifo, &bus.outputFifo })
        fifo->clear();
    for (auto* fifo : { &bus.inputFifoDouble, &bus.detectorFifoDouble, &bus.outputFifoDouble })
        fifo->clear();

    // As createBusFifos leaves them: positions unknown, every output row holding the prefill.
    for (auto* fifo : { &bus.inputFifo, &bus.detectorFifo })
        for (auto& row : fifo->rows)
            row.expectedPosition = -1;
    for (auto* fifo : { &bus.inputFifoDouble, &bus.detectorFifoDouble })
        for (auto& row : fifo->rows)
            row.expectedPosition = -1;
    for (int j = 0; j < static_cast<int> (bus.outputFifo.rows.size()); ++j)
        bus.outputFifo.reserve (j, bus.outputPrefill);
    for (int j = 0; j < static_cast<int> (bus.outputFifoDouble.rows.size()); ++j)
        bus.outputFifoDouble.reserve (j, bus.outputPrefill);

    bus.inputFill.store (0);
    bus.lookaheadFill = 0;
    bus.timelineRow = 0;
    bus.windowPosition = 0;
    bus.hopsProcessed = 0;
    bus.timeline.removeBlocks (0, bus.timeline.getBlockCount());

    if (bus.meter != nullptr)
    {
        bus.meter->restart();
        if (getBool (PluginParamBool::adaptiveStartup))
            bus.meter->armAdaptiveStartup (true);
    }
    meterSettingsDirty.store (true);

    // The adaptive level first: the contour starts again from the level it reads.
    resetPlayback();
    if (bus.contour != nullptr)
    {
        bus.contour->resetDryDelay();
        bus.contour->reset();
    }

    lookaheadStatistic.store (-std::numeric_limits<float>::infinity());
    contourGainDb.store (0.0f);
}

void Loudness::prepareProcessing (int inputChannels, int outputChannels, bool force, double sampleRate)
{
    applyBpm (getCurrentBpm());
    std::unique_lock<std::mutex> lock (processingMutex);
    prepareProcessingLocked (lock, inputChannels, outputChannels, force, sampleRate);
    if (lock.owns_lock())
        lock.unlock();
}

void Loudness::reprepare (bool force)
{
    applyBpm (getCurrentBpm());
    std::unique_lock<std::mutex> lock (processingMutex);
    prepareProcessingLocked (lock, bus.inputChannels, bus.outputChannels, force, getSampleRate());
}

void Loudness::prepareProcessingLocked (std::unique_lock<std::mutex>& lock, int inputChannels, int outputChannels,
                                        bool force, double sampleRate)
{
    inputChannels = std::max (inputChannels, 0);
    outputChannels = std::max (outputChannels, 0);

    const float oldRate = getSampleRate();
    const float newRate = std::max (static_cast<float> (sampleRate), 1.0f);
    // A rate the contour cannot serve is refused before anything changes, so the engine keeps
    // running on its last set-up. A bus without channels filters nothing and takes any rate.
    if (inputChannels > 0)
        requireSupportedRate (newRate);
    setSampleRate (newRate);

    const int hop = getBlocksize();
    const int budget = getLookaheadBudget() + getAttackBudget();
    const int required = requiredFillFor (budget, hop);

    // The bus keeps the budget rounded up to hops plus one hop, so compare that same quantity:
    // an unchanged budget must not rebuild.
    const bool changed = force || hop != bus.inputFifo.hop || inputChannels != bus.inputChannels
                         || outputChannels != bus.outputChannels || newRate != oldRate
                         || required != bus.requiredInputFill;

    if (changed)
    {
        reconfiguring.exchange (true);

        // A block that was already waiting for the mutex runs to its end (it passes through now).
        lock.unlock();
        lock.lock();

        waitForOptimization();
        prepareContour (inputChannels, newRate);

        {
            const std::lock_guard<std::mutex> statisticsLock (statisticsMutex);
            const std::lock_guard<std::mutex> historyLock (historyMutex);

            bus.inputFill.store (0);
            bus.lookaheadFill = 0;
            bus.contourLatency = bus.contour != nullptr ? bus.contour->getLatency() : 0;
            bus.inputChannels = inputChannels;
            bus.outputChannels = outputChannels;
            bus.requiredInputFill = required;
            bus.outputPrefill = budget <= 0 ? hop : required;
            preparedLookahead = getLookaheadBudget();

            createBusFifos (hop);

            {
                const std::lock_guard<std::mutex> snapshotLock (snapshotMutex);
                snapshots.setChannelCount (inputChannels);
            }

            statisticsTimeline.prepare (inputChannels);
            updateHistorySizesLocked (true, true);
        }

        prepareBusMeter (nullptr);
        activeLookAndFeelManager->loadColoursFromParameters (*this);

        reconfiguring.exchange (false);
    }

    setHighlight (1, -1);
    const int latency = getLatencySamples();

    if (! lock.owns_lock())
        throw std::system_error (EPERM, std::generic_category(), "processing lock not held");
    lock.unlock();

    if (changed)
        forEachListener ([latency] (LoudnessListener& l) { l.latencyChanged (latency); });

    forEachListener ([=] (LoudnessListener& l) { l.processingPrepared (inputChannels, outputChannels, force, sampleRate); });
}

int Loudness::getLatencySamples() noexcept
{
    return getBool (PluginParamBool::delayCompensation) ? bus.getLatencySum() : 0;
}

void Loudness::createBusFifos (int hop)
{
    const int c = hop > 0 ? hop : bus.inputFifo.hop;
    const int e = std::max (maxBlockSize < 1 ? c : maxBlockSize, 1);
    const int r = bus.requiredInputFill;
    const int d = bus.outputPrefill;

    bus.inputFifo.resize (bus.inputChannels, c, e + std::max (c, r));
    bus.inputFifoDouble.resize (bus.inputChannels, c, e + std::max (c, r));
    bus.detectorFifo.resize (bus.inputChannels, c, c + e);
    bus.detectorFifoDouble.resize (bus.inputChannels, c, c + e);
    bus.outputFifo.resize (bus.outputChannels, c, c + e + d);
    bus.outputFifoDouble.resize (bus.outputChannels, c, c + e + d);

    // A stream without host positions (-1 throughout) is continuous from its first sample on.
    for (auto& row : bus.detectorFifo.rows)
        row.expectedPosition = -1;
    for (auto& row : bus.detectorFifoDouble.rows)
        row.expectedPosition = -1;
    for (auto& row : bus.inputFifo.rows)
        row.expectedPosition = -1;
    for (auto& row : bus.inputFifoDouble.rows)
        row.expectedPosition = -1;

    meterScratch.assign (static_cast<std::size_t> (std::max (c, 1)), 0.0f);
    bus.dryScratch.assign (static_cast<std::size_t> (std::max (c, 1)), 0.0f);
    bus.dryScratchDouble.assign (static_cast<std::size_t> (std::max (c, 1)), 0.0);

    bus.timelineRow = 0;
    bus.windowPosition = 0;
    bus.hopsProcessed = 0;

    for (int j = 0; j < bus.outputChannels; ++j)
    {
        bus.outputFifo.reserve (j, d);
        bus.outputFifoDouble.reserve (j, d);
    }
}

void Loudness::prepareBusMeter (std::unique_ptr<LoudnessMeter> meterToAdopt)
{
    LoudnessBusMeterSetup setup;
    setup.inputChannels = bus.inputChannels;
    setup.sampleRate = getSampleRate();
    setup.layoutOverride = channelSet;
    setup.channelTypes = &channelTypes;

    prepareLoudnessBusMeter (bus.meter, std::move (meterToAdopt), *this, setup);

    meterSettingsDirty.store (true);
    bus.mode = getBusMode() ? 1 : 0;
    for (auto* cache : { &sourceRangeCache, &distributionRangeCache, &distributionLoudnessCache })
        cache->resize (bus.inputChannels);
    bus.channelScratch.assign (static_cast<std::size_t> (std::max (bus.inputChannels, 0)), 0.0f);
    bus.timeline.prepare (bus.inputChannels);
    windowRequest.scratch.clear();
    windowRequest.reserve (std::max<std::int64_t> (static_cast<std::int64_t> (getTotalBudgetBlocks()) + 1, 1));

    // Window lengths resize the meter's histories, so they are set here, off the audio thread; the
    // block only pushes the settings that cost nothing.
    pushMeterSettings (true);
}

void Loudness::requireSupportedRate (double sampleRate)
{
    ensureContour();
    if (! bus.contour->supportsSampleRate (sampleRate))
        throw std::invalid_argument ("No contour filters for a sample rate of " + std::to_string (sampleRate) + " Hz");
}

void Loudness::ensureContour()
{
    if (bus.contour == nullptr)
    {
        bus.contour = createContour();
        bus.contour->setParameters (this);
        if (auto* fir = dynamic_cast<LoudnessContourFIR*> (bus.contour.get()))
            fir->setAdaptiveSPLFeature (this);
    }
}

void Loudness::prepareContour (int channels, double sampleRate)
{
    // Refused before anything is torn down or decoded: the engine keeps its last set-up, and no
    // calibration recording is resampled to an absurd rate. Without channels nothing is loaded.
    if (channels > 0)
        requireSupportedRate (sampleRate);
    else
        ensureContour();

    // Decoding and resampling the calibration recordings is slow; do it only for a new bus shape.
    if (channels != calibrationChannels || sampleRate != calibrationRate)
    {
        prepareCalibrationSignals (std::max (channels, 0), sampleRate);
        calibrationChannels = channels;
        calibrationRate = sampleRate;
    }

    // The new filters start from the parameters alone, not from what the last playback measured.
    resetPlayback();
    if (auto* fir = dynamic_cast<LoudnessContourFIR*> (bus.contour.get()))
        fir->setProcessedHops (0);

    bus.contour->configure (std::max (channels, 0), channelSet, &channelTypes, true, sampleRate);
    publishContour();
}

void Loudness::arrangementChanged()
{
    const std::lock_guard<std::mutex> lock (processingMutex);
    if (bus.inputChannels >= 1 && getSampleRate() > 0.0f)
    {
        prepareBusMeter (nullptr);
        prepareContour (bus.inputChannels, getSampleRate());
    }
}

void Loudness::pushMeterSettings (bool includingWindows)
{
    if (bus.meter == nullptr)
        return;

    auto& meter = *bus.meter;
    meter.setWeighting (getInt (PluginParamInt::IIRContourTypeV2));
    if (includingWindows)
    {
        meter.setRmsWindowMs (getRmsWindowMs());
        meter.setMomentaryWindowMs (getMomentaryWindowMs());
        meter.setShortTermWindowMs (getShortTermWindowMs());
    }
    meter.adaptiveEdges = getBool (PluginParamBool::adaptiveEdges);
    meter.adaptiveType = getInt (PluginParamInt::adaptiveType);
    meter.adaptiveThreshold = getFloat (PluginParamFloat::adaptiveThreshold);
}

void Loudness::applyMeterWindows()
{
    const std::lock_guard<std::mutex> lock (processingMutex);
    pushMeterSettings (true);
}

//==============================================================================
void Loudness::updateHistorySizes (bool resize, bool clear)
{
    const std::lock_guard<std::mutex> lock (historyMutex);
    updateHistorySizesLocked (resize, clear);
}

void Loudness::updateHistorySizesLocked (bool resize, bool clear)
{
    const int hop = std::max (getBlocksize(), 1);
    const auto sizes = computeLoudnessHistorySizes (hop, getHistoryLength(), getGuardWindowSamples(), getSampleRate(),
                                                    getInt (PluginParamInt::fftWindowSize));
    historySizes = sizes;

    const int channels = std::max (bus.inputChannels, 0);
    if (resize)
    {
        history.rebuild (channels, sizes.historyBlocks, sizes.drawStep, sizes.fftSize, getInt (PluginParamInt::fftWindowType),
                         static_cast<double> (getFloat (PluginParamFloat::kaiserBeta)), hop);
        // The double path converts one hop at a time into the windows.
        for (auto* w : { &history.sourceWindows, &history.targetWindows, &history.outputWindows })
            w->reserveConversion (hop);
        history.peakExtremum.setLength (sizes.historyBlocks);
    }
    else
    {
        // A new history length keeps what was collected: only the oldest spectra beyond it go.
        history.setHistoryLength (sizes.historyBlocks, sizes.drawStep, hop);
    }
}

void Loudness::clearCollectedData()
{
    {
        const std::lock_guard<std::mutex> lock (snapshotMutex);
        for (int type = 0; type < 4; ++type)
            snapshots.setCapture (type, false);
    }
    if (getOptimizationState() <= 2)
        updateHistorySizes (true, true);
}

LoudnessHistorySizes computeLoudnessHistorySizes (int hop, int historySamples, int guardSamples, double sampleRate,
                                                  int fftWindowSizeChoice) noexcept
{
    hop = std::max (hop, 1);
    LoudnessHistorySizes s;
    s.fftSize = fftWindowSizeChoice >= 0 && fftWindowSizeChoice <= 9 ? 128 << fftWindowSizeChoice : 2048;
    s.historyBlocks = std::max (historySamples, hop) / hop;
    s.guardBlocks = std::max (guardSamples, hop) / hop;
    const int perFrame = static_cast<int> (std::ceil (sampleRate / 90.0 / hop));
    s.drawStep = std::max (1, std::min (s.historyBlocks >> 2, perFrame));
    return s;
}

void Loudness::rebuildAnalysisState()
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->configure (bus.inputChannels, getActiveLoudnessType(), getBlocksize(), getBool (PluginParamBool::enableGainCorrection),
                      channelSet, getSampleRate(), nullptr);
    {
        const std::lock_guard<std::mutex> lock (processingMutex);
        prepareBusMeter (std::move (meter));
    }
    updateHistorySizes (true, true);

    latestPeakDb.store (-std::numeric_limits<float>::infinity());
    peakHoldDb.store (-std::numeric_limits<float>::infinity());
    contourGainDb.store (0.0f);
    setFloat (PluginParamFloat::gainReduction, false, nullptr, 0.0f);
}
