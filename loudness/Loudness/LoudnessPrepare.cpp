#include "Loudness/Loudness.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "LoudnessBusMeter/LoudnessBusMeter.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginResidentPages/PluginResidentPages.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <malloc.h>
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

/** Marks every input and detector row as expecting no host position, in both precisions. */
void forgetHostPositions (LoudnessBusState& state) noexcept
{
    for (auto* fifo : { &state.inputFifo, &state.detectorFifo })
        for (auto& row : fifo->rows)
            row.expectedPosition = -1;
    for (auto* fifo : { &state.inputFifoDouble, &state.detectorFifoDouble })
        for (auto& row : fifo->rows)
            row.expectedPosition = -1;
}

/** Takes the meter and everything built with it (its scratch, the timeline ring, the channel set
    and types it was built for, the mode) from a bus state built aside; called under the processing
    lock, so the old ones, now in built, are freed after it. */
void swapMeterState (LoudnessBusState& running, LoudnessBusState& built)
{
    std::swap (running.meter, built.meter);
    std::swap (running.channelScratch, built.channelScratch);
    running.timeline.swap (built.timeline);
    std::swap (running.builtChannelSet, built.builtChannelSet);
    running.builtChannelTypes.swapWith (built.builtChannelTypes);
    running.mode = built.mode;
}
} // namespace

void Loudness::prepareToPlay (int newMaxBlockSize, int inputChannels, int outputChannels, double sampleRate)
{
    if (getOptimizationState() == 4)
        waitForOptimization();

    // A message manager that came after the engine: the audio thread's hand-off needs its timer.
    pendingChangesPoll.start (pendingPollHz);

    bool configuredInPlace = false;
    {
        // The host does not process while it prepares, so the live bus may be configured in place.
        // A new rate or channel count builds a whole new configuration below, which would throw away
        // what was configured here: then only that one is built.
        const std::lock_guard<std::mutex> configuration (configurationMutex);
        const int previousMaxBlockSize = maxBlockSize;
        maxBlockSize = newMaxBlockSize;
        const float newRate = std::max (static_cast<float> (sampleRate), 1.0f);
        const bool rebuilds = std::max (inputChannels, 0) != bus.inputChannels || std::max (outputChannels, 0) != bus.outputChannels
                              || newRate != getSampleRate();
        if (! rebuilds)
        {
            const std::lock_guard<std::mutex> lock (processingMutex);
            prepareBusMeter (nullptr);
            prepareContour (inputChannels, static_cast<float> (sampleRate));
            // The FIFOs hold the host's largest block: a new largest block would otherwise grow them
            // on the audio thread. Their hop stays; a new hop rebuilds everything below.
            if (maxBlockSize != previousMaxBlockSize)
                createBusFifos (bus, bus.inputFifo.hop);
            configuredInPlace = true;
        }
    }

    prepareProcessing (inputChannels, outputChannels, false, sampleRate);

    {
        const std::lock_guard<std::mutex> lock (processingMutex);
        if (! configuredInPlace)
            publishContour();

        // An unchanged set-up keeps its FIFOs: a render that follows a prepare must not hear
        // anything of the one before. The audio path starts afresh here, on the preparing thread,
        // while the host plays no block, not in the first block after the prepare: clearing the
        // FIFOs, restarting the meter and designing the contour's filters again would take that
        // block's budget. A reset asked for before the prepare is done with it.
        resetPending.store (false);
        clearAudioPathLocked();
    }

    // The processing code, its tables and static data are mapped now, not by the first blocks.
    PluginResidentPages::bringModuleIntoMemory();
}

void Loudness::resetProcessing()
{
    // Always done by the next block, before it reads any input: a host resets (setProcessing)
    // from its message thread while blocks may still run, and clearing here under the processing
    // mutex would make the next block wait for the clearing. The block does the same work without
    // waiting, and nothing plays between the reset and it. A prepare clears at once instead.
    resetPending.store (true);
}

void Loudness::clearAudioPathLocked() noexcept
{
    for (auto* fifo : { &bus.inputFifo, &bus.detectorFifo, &bus.outputFifo })
        fifo->clear();
    for (auto* fifo : { &bus.inputFifoDouble, &bus.detectorFifoDouble, &bus.outputFifoDouble })
        fifo->clear();

    // As createBusFifos leaves them: positions unknown, every output row holding the prefill.
    forgetHostPositions (bus);
    for (int j = 0; j < static_cast<int> (bus.outputFifo.rows.size()); ++j)
        bus.outputFifo.reserve (j, bus.outputPrefill);
    for (int j = 0; j < static_cast<int> (bus.outputFifoDouble.rows.size()); ++j)
        bus.outputFifoDouble.reserve (j, bus.outputPrefill);

    bus.inputFill.store (0);
    bus.lookaheadFill = 0;
    bus.timelineRow = 0;
    bus.windowPosition = 0;
    bus.hopsProcessed = 0;
    bus.fadeInPosition = bus.fadeInLength;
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

    // A new start takes the input gain and the bypass state as they are set, without a glide.
    inputGainGlide.setLength (std::max (static_cast<int> (std::lround (inputGainGlideSeconds * getSampleRate())), 1));
    inputGainGlide.reset();
    bypassMixKnown = false;
    processedOutputMode = outputNormal;
    awaitingSound = true;
}

void Loudness::prepareProcessing (int inputChannels, int outputChannels, bool force, double sampleRate)
{
    applyBpm (getCurrentBpm());
    std::unique_lock<std::mutex> configuration (configurationMutex);
    const auto outcome = applyConfiguration (inputChannels, outputChannels, force, sampleRate);
    configuration.unlock();
    sendPrepareEvents (outcome, std::max (inputChannels, 0), std::max (outputChannels, 0), force, sampleRate);
}

void Loudness::reprepare (bool force)
{
    applyBpm (getCurrentBpm());
    std::unique_lock<std::mutex> configuration (configurationMutex);
    const int inputs = bus.inputChannels;
    const int outputs = bus.outputChannels;
    const double rate = getSampleRate();
    const auto outcome = applyConfiguration (inputs, outputs, force, rate);
    configuration.unlock();
    sendPrepareEvents (outcome, inputs, outputs, force, rate);
}

Loudness::StructuralSettings Loudness::getStructuralSettings()
{
    StructuralSettings s;
    s.phaseMode = getInt (PluginParamInt::phaseMode);
    s.lookaheadBudget = getLookaheadBudget();
    s.loudnessType = getInt (PluginParamInt::loudnessTypeV2);
    s.timingMode = getInt (PluginParamInt::timingModeV3);
    s.fftWindowSize = getInt (PluginParamInt::fftWindowSize);
    s.fftWindowType = getInt (PluginParamInt::fftWindowType);
    s.historyLength = getHistoryLength();
    s.guardWindow = getGuardWindowSamples();
    s.kaiserBeta = getFloat (PluginParamFloat::kaiserBeta);
    s.rmsWindowMs = getRmsWindowMs();
    s.momentaryWindowMs = getMomentaryWindowMs();
    s.shortTermWindowMs = getShortTermWindowMs();
    s.delayCompensation = getBool (PluginParamBool::delayCompensation);
    s.gainCorrection = getBool (PluginParamBool::enableGainCorrection);
    s.timingLowLatency = getBool (PluginParamBool::timingLowLatency);
    s.histogramHold = getBool (PluginParamBool::histogramHold);
    s.channelLink = getBool (PluginParamBool::channelLink);
    s.calibrationSignal = getInt (PluginParamInt::calibrationSignalTypeV2);
    return s;
}

void Loudness::prepareAfterRestore (const StructuralSettings& before, int inputChannels, int outputChannels, double sampleRate)
{
    // Rebuilding costs a prepare and restarts the measurement; a restore that changes none of these
    // (a session reopened, an A/B compare of levels) keeps what runs, and the contour glides to the
    // restored levels as it does when they are automated.
    const bool force = ! (before == getStructuralSettings());
    applyBpm (getCurrentBpm());
    std::unique_lock<std::mutex> configuration (configurationMutex);
    const auto outcome = applyConfiguration (inputChannels, outputChannels, force, sampleRate);
    configuration.unlock();
    if (! outcome.changed)
    {
        // What a new configuration takes from the parameters as it is built, and what the
        // parameters' reactions would have passed on.
        meterSettingsDirty.store (true);
        activeLookAndFeelManager->loadColoursFromParameters (*this);
        loadContourTables();
    }
    // A configuration decodes the calibration recordings only for a new bus shape, so a restore that
    // leaves a calibration signal playing loads its recording here, as switching the signal on does;
    // without it the restored signal would play silence.
    requestCalibrationSignal();
    sendPrepareEvents (outcome, std::max (inputChannels, 0), std::max (outputChannels, 0), force, sampleRate);
}

namespace
{
// The previous configuration's output that is still to be played moves into the new one's prefill and
// fades out over its last `fade` samples there; what does not fit is dropped.
template <typename Sample>
void carryPendingOutput (LoudnessSampleFifo<Sample>& from, LoudnessSampleFifo<Sample>& to, int fade)
{
    const int rows = static_cast<int> (std::min (from.rows.size(), to.rows.size()));
    for (int j = 0; j < rows; ++j)
    {
        const int n = std::min (from.getUnread (j), to.getUnread (j));
        const Sample* src = from.getHead (j, n);
        auto* dst = const_cast<Sample*> (to.getHead (j, n));
        if (n <= 0 || src == nullptr || dst == nullptr)
            continue;
        std::copy (src, src + n, dst);
        const int f = std::min (n, fade);
        for (int i = 0; i < f; ++i)
            dst[n - f + i] *= static_cast<Sample> (f - i) / static_cast<Sample> (f + 1);
    }
}
} // namespace

Loudness::PrepareOutcome Loudness::applyConfiguration (int inputChannels, int outputChannels, bool force, double sampleRate)
{
    inputChannels = std::max (inputChannels, 0);
    outputChannels = std::max (outputChannels, 0);

    // A configuration asked for but not built (the build threw: no memory, a rate without filters)
    // leaves parameters that the running one does not follow: the next prepare builds it, also when
    // the host's set-up is unchanged.
    bool wanted = force || configurationStale.load();
    struct StaleOnThrow
    {
        std::atomic<bool>& stale;
        const bool& wanted;
        const int exceptions = std::uncaught_exceptions();
        ~StaleOnThrow()
        {
            if (wanted && std::uncaught_exceptions() > exceptions)
                stale.store (true);
        }
    } staleOnThrow { configurationStale, wanted };

    const float oldRate = getSampleRate();
    const bool hadConfiguration = bus.inputChannels > 0 || bus.outputChannels > 0;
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
    const bool changed = wanted || hop != bus.inputFifo.hop || inputChannels != bus.inputChannels
                         || outputChannels != bus.outputChannels || newRate != oldRate
                         || required != bus.requiredInputFill;

    if (changed)
    {
        // The new configuration is built beside the running one, without the processing mutex: the
        // audio thread keeps processing with the old one meanwhile. A build that throws leaves the
        // old one in place.
        wanted = true;
        reconfiguring.exchange (true);
        struct Lowered
        {
            std::atomic<bool>& flag;
            ~Lowered() { flag.exchange (false); }
        } lowered { reconfiguring };

        waitForOptimization();

        LoudnessBusState fresh;
        fresh.inputChannels = inputChannels;
        fresh.outputChannels = outputChannels;
        fresh.requiredInputFill = required;
        fresh.outputPrefill = budget <= 0 ? hop : required;
        fresh.contour = createAsideContour();
        fresh.contour->configure (inputChannels, channelSet, &channelTypes, true, newRate);
        fresh.contourLatency = fresh.contour->getLatency();
        createBusFifos (fresh, hop);
        buildBusMeter (fresh, nullptr);

        std::vector<float> freshMeterScratch (static_cast<std::size_t> (std::max (hop, 1)), 0.0f);
        LoudnessWindowRequest freshRequest;
        freshRequest.reserve (std::max<std::int64_t> (static_cast<std::int64_t> (getTotalBudgetBlocks()) + 1, 1));

        // The display's history under its own mutex only, before the swap: the audio thread skips
        // display work while it is busy, and finds it sized for either hop.
        {
            const std::lock_guard<std::mutex> historyLock (historyMutex);
            historyChannels = inputChannels;
            updateHistorySizesLocked (true, true);
        }

        {
            const std::lock_guard<std::mutex> lock (processingMutex);
            // Only a new bus shape decodes the calibration recordings again (a host's prepare, while
            // it does not process).
            if (inputChannels != calibrationChannels || static_cast<double> (newRate) != calibrationRate)
            {
                prepareCalibrationSignals (inputChannels, newRate);
                calibrationChannels = inputChannels;
                calibrationRate = newRate;
            }

            // Audio in flight fades out into the new configuration's prefill and the new output
            // fades in over one hop, as the contour crossfades its own filter changes.
            if (bus.hopsProcessed > 0)
            {
                carryPendingOutput (bus.outputFifo, fresh.outputFifo, hop);
                carryPendingOutput (bus.outputFifoDouble, fresh.outputFifoDouble, hop);
                fresh.fadeInLength = hop;
                fresh.fadeInPosition = 0;
            }

            bus.swapWith (fresh);
            followAdaptiveLevel (*bus.contour);
            meterScratch.swap (freshMeterScratch);
            windowRequest.scratch.swap (freshRequest.scratch);
            preparedLookahead = getLookaheadBudget();
            // The new filters start from the parameters alone, not from what the last playback measured.
            resetPlayback();
            meterSettingsDirty.store (true);
        }

        {
            const std::lock_guard<std::mutex> statisticsLock (statisticsMutex);
            statisticsTimeline.prepare (inputChannels);
            for (auto* cache : { &sourceRangeCache, &distributionRangeCache, &distributionLoudnessCache })
                cache->resize (inputChannels);
        }
        {
            const LoudnessSnapshots::ScopedAccess access (snapshotMutex, snapshots);
            snapshots.setChannelCount (inputChannels);
        }
        {
            // The self-tests' recording follows the new bus (it builds a meter only while it is on).
            const std::lock_guard<std::mutex> lock (processingMutex);
            prepareStatisticsRecording();
        }
        activeLookAndFeelManager->loadColoursFromParameters (*this);
        configurationStale.store (false);
        // `fresh` now holds the previous configuration and is freed here, outside every lock.
    }

    // After a new rate the previous configuration's storage goes back to the system, so that moving
    // between rates does not leave the process holding the largest set-up it has seen. Other
    // rebuilds (a restored state, a new phase mode) keep it for the next one: taking fresh pages
    // from the system costs them more time than the memory is worth.
    if (changed && newRate != oldRate)
    {
        malloc_trim (0);
        // Not at the first prepare: the room its build left in the resident ranges is what the
        // host's first restore (or the next rebuild) takes, in memory already.
        if (hadConfiguration)
            PluginResidentPages::trim();
    }

    setHighlight (1, -1);
    return { changed, getLatencySamples() };
}

void Loudness::sendPrepareEvents (const PrepareOutcome& outcome, int inputChannels, int outputChannels, bool force,
                                  double sampleRate)
{
    // Without any lock held, so that listeners may call back into the engine.
    if (outcome.changed)
        forEachListener ([latency = outcome.latency] (LoudnessListener& l) { l.latencyChanged (latency); });

    forEachListener ([=] (LoudnessListener& l) { l.processingPrepared (inputChannels, outputChannels, force, sampleRate); });
}

int Loudness::getLatencySamples() noexcept
{
    return getBool (PluginParamBool::delayCompensation) ? bus.getLatencySum() : 0;
}

void Loudness::createBusFifos (LoudnessBusState& target, int hop)
{
    const int c = hop > 0 ? hop : target.inputFifo.hop;
    const int e = std::max (maxBlockSize < 1 ? c : maxBlockSize, 1);
    const int r = target.requiredInputFill;
    const int d = target.outputPrefill;

    target.inputFifo.resize (target.inputChannels, c, e + std::max (c, r));
    target.inputFifoDouble.resize (target.inputChannels, c, e + std::max (c, r));
    target.detectorFifo.resize (target.inputChannels, c, c + e);
    target.detectorFifoDouble.resize (target.inputChannels, c, c + e);
    target.outputFifo.resize (target.outputChannels, c, c + e + d);
    target.outputFifoDouble.resize (target.outputChannels, c, c + e + d);

    // A stream without host positions (-1 throughout) is continuous from its first sample on.
    forgetHostPositions (target);

    target.dryScratch.assign (static_cast<std::size_t> (std::max (c, 1)), 0.0f);
    target.dryScratchDouble.assign (static_cast<std::size_t> (std::max (c, 1)), 0.0);

    target.inputFill.store (0);
    target.lookaheadFill = 0;
    target.timelineRow = 0;
    target.windowPosition = 0;
    target.hopsProcessed = 0;

    for (int j = 0; j < target.outputChannels; ++j)
    {
        target.outputFifo.reserve (j, d);
        target.outputFifoDouble.reserve (j, d);
    }
}

void Loudness::buildBusMeter (LoudnessBusState& target, std::unique_ptr<LoudnessMeter> meterToAdopt)
{
    LoudnessBusMeterSetup setup;
    setup.inputChannels = target.inputChannels;
    setup.sampleRate = getSampleRate();
    setup.layoutOverride = channelSet;
    setup.channelTypes = &channelTypes;

    prepareLoudnessBusMeter (target.meter, std::move (meterToAdopt), *this, setup);

    target.mode = getBusMode() ? 1 : 0;
    target.channelScratch.assign (static_cast<std::size_t> (std::max (target.inputChannels, 0)), 0.0f);
    target.timeline.prepare (target.inputChannels);
    // The blocks write the timeline's ring rows: their storage is in memory before they do.
    target.timeline.bringRowsIntoMemory (getTotalBudgetBlocks() + 1);
    target.builtChannelSet = channelSet;
    target.builtChannelTypes = channelTypes;
    // Window lengths resize the meter's histories, so they are set here, off the audio thread; the
    // block only pushes the settings that cost nothing.
    pushMeterSettings (*target.meter, true);
}

void Loudness::prepareBusMeter (std::unique_ptr<LoudnessMeter> meterToAdopt)
{
    buildBusMeter (bus, std::move (meterToAdopt));

    meterSettingsDirty.store (true);
    for (auto* cache : { &sourceRangeCache, &distributionRangeCache, &distributionLoudnessCache })
        cache->resize (bus.inputChannels);
    windowRequest.scratch.clear();
    windowRequest.reserve (std::max<std::int64_t> (static_cast<std::int64_t> (getTotalBudgetBlocks()) + 1, 1));
    prepareStatisticsRecording();
}

void Loudness::requireSupportedRate (double sampleRate)
{
    ensureContour();
    if (! bus.contour->supportsSampleRate (sampleRate))
        throw std::invalid_argument ("No contour filters for a sample rate of " + std::to_string (sampleRate) + " Hz");
}

std::unique_ptr<LoudnessContour> Loudness::createAsideContour()
{
    // Without the adaptive level: its filters start from the parameters alone, as a swapped-in
    // configuration plays from (the swap forgets what the last playback measured). Reading the
    // level here, beside the audio thread that measures it, would start them from whatever it had
    // measured at that instant.
    auto contour = createContour();
    contour->setParameters (this);
    return contour;
}

void Loudness::followAdaptiveLevel (LoudnessContour& contour) noexcept
{
    if (auto* fir = dynamic_cast<LoudnessContourFIR*> (&contour))
        fir->setAdaptiveSPLFeature (this);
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
    const std::lock_guard<std::mutex> configuration (configurationMutex);
    const int channels = bus.inputChannels;
    const float rate = getSampleRate();
    if (channels < 1 || ! (rate > 0.0f))
        return;
    // What the running meter and contour were built for already: nothing to rebuild.
    if (bus.builtChannelSet == channelSet && bus.builtChannelTypes == channelTypes)
        return;

    // A new meter and contour for the new channel types, built aside; the FIFOs carry on.
    LoudnessBusState fresh;
    fresh.inputChannels = channels;
    buildBusMeter (fresh, nullptr);
    fresh.contour = createAsideContour();
    fresh.contour->configure (channels, channelSet, &channelTypes, true, rate);

    const std::lock_guard<std::mutex> lock (processingMutex);
    swapMeterState (bus, fresh);
    std::swap (bus.contour, fresh.contour);
    followAdaptiveLevel (*bus.contour);
    bus.contourLatency = bus.contour->getLatency();
    resetPlayback();
    meterSettingsDirty.store (true);
}

void Loudness::pushMeterSettings (bool includingWindows)
{
    if (bus.meter != nullptr)
        pushMeterSettings (*bus.meter, includingWindows);
}

void Loudness::pushMeterSettings (LoudnessMeter& meter, bool includingWindows)
{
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
    // The window lengths size the meter's histories: a meter with the new windows is built aside and
    // swapped in, so the audio thread never waits for the allocations. Like a prepare, it starts a new
    // measurement: what was measured over the old windows does not carry over into the new ones.
    const std::lock_guard<std::mutex> configuration (configurationMutex);
    if (bus.meter == nullptr)
        return;

    LoudnessBusState fresh;
    fresh.inputChannels = bus.inputChannels;
    buildBusMeter (fresh, nullptr);

    {
        const std::lock_guard<std::mutex> lock (processingMutex);
        std::swap (bus.meter, fresh.meter);
        meterSettingsDirty.store (true);
    }
    // The previous meter is freed here, outside the lock.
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

    const int channels = std::max (historyChannels, 0);
    if (resize)
    {
        history.rebuild (channels, sizes.historyBlocks, sizes.drawStep, sizes.fftSize, getInt (PluginParamInt::fftWindowType),
                         static_cast<double> (getFloat (PluginParamFloat::kaiserBeta)), hop);
        // The double path converts one hop at a time into the windows; the audio thread may still
        // run an earlier configuration's hop, so every hop seen so far is covered.
        historyConversionHop = std::max (historyConversionHop, hop);
        for (auto* w : { &history.sourceWindows, &history.targetWindows, &history.outputWindows })
            w->reserveConversion (historyConversionHop);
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
        const LoudnessSnapshots::ScopedAccess access (snapshotMutex, snapshots);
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
    const std::lock_guard<std::mutex> configuration (configurationMutex);
    // The bus's shape changes only under configurationMutex, so it can be read here without the
    // processing mutex. The new meter, its scratch and look-ahead timeline and the window request's
    // room are built aside, as a prepare builds them, and swapped in for an instant: the blocks,
    // which wait for processingMutex, never wait for these allocations.
    auto meter = std::make_unique<LoudnessMeter>();
    meter->configure (bus.inputChannels, getActiveLoudnessType(), getBlocksize(), getBool (PluginParamBool::enableGainCorrection),
                      channelSet, getSampleRate(), nullptr);
    LoudnessBusState fresh;
    fresh.inputChannels = bus.inputChannels;
    buildBusMeter (fresh, std::move (meter));
    LoudnessWindowRequest freshRequest;
    freshRequest.reserve (std::max<std::int64_t> (static_cast<std::int64_t> (getTotalBudgetBlocks()) + 1, 1));

    {
        const std::lock_guard<std::mutex> lock (processingMutex);
        swapMeterState (bus, fresh);
        windowRequest.scratch.swap (freshRequest.scratch);
        meterSettingsDirty.store (true);
        // The self-tests' recording follows the new meter (it builds one only while it is on).
        prepareStatisticsRecording();
    }
    {
        const std::lock_guard<std::mutex> statisticsLock (statisticsMutex);
        for (auto* cache : { &sourceRangeCache, &distributionRangeCache, &distributionLoudnessCache })
            cache->resize (bus.inputChannels);
    }
    // The previous meter, timeline and scratch go with `fresh` and `freshRequest`, outside the lock.
    updateHistorySizes (true, true);

    latestPeakDb.store (-std::numeric_limits<float>::infinity());
    peakHoldDb.store (-std::numeric_limits<float>::infinity());
    contourGainDb.store (0.0f);
    setFloat (PluginParamFloat::gainReduction, false, nullptr, 0.0f);
}
