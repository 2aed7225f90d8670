#include "Loudness/Loudness.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginBlockScope/PluginBlockScope.h"

#include <algorithm>
#include <exception>

// The engine is its own store's first listener. The reactions keep derived state in step with the
// parameters: re-prepare when a size changes, resize the history, mark the meter settings for the
// next block, migrate superseded ids to their successors and start the highlight pulse.
//
// They run on the thread that made the change. Inside a block (host automation and programs that the
// host's process call delivers, or the block's own "gainReduction"), on whichever of the host's threads
// it runs, nothing may allocate, post a message, start threads or wait for the processing mutex, so the
// structural work is only recorded there in an atomic set of flags, which a message-thread timer (or,
// offline, the next block) picks up.

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;
using B = PluginParamBool;

template <typename Index>
bool is (int index, Index parameter) noexcept
{
    return index == static_cast<int> (parameter);
}

/** Whether the index lies in the family from first to last (in the parameters' index order). */
template <typename Index>
bool inRange (int index, Index first, Index last) noexcept
{
    return index >= static_cast<int> (first) && index <= static_cast<int> (last);
}
} // namespace

bool Loudness::isInsideBlock() const noexcept
{
    // Deferring needs a message loop to carry the work out. Offline tools that process and change
    // parameters on one thread without a message manager do everything in place.
    return PluginBlockScope::isInsideBlock() && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

void Loudness::doOrDefer (int changes)
{
    if (isInsideBlock())
        pendingChanges.fetch_or (changes);
    else
        carryOutChanges (changes);
}

void Loudness::handlePendingChanges()
{
    // Held until the changes are carried out, so that an offline block that finds none left knows
    // they are in place (see processBlock).
    const std::lock_guard<std::mutex> handling (pendingHandlingMutex);
    const int changes = pendingChanges.exchange (0);
    if (changes != 0)
        carryOutChanges (changes);
}

void Loudness::carryOutChanges (int changes)
{
    // Each step builds aside and swaps in, so one that throws (no memory, a rate without filters)
    // leaves what runs in place. Its callers are a host's parameter call, the message thread's timer
    // and an offline block: none of them may see an exception, and the other steps still apply.
    const auto step = [] (const char* what, auto&& work) {
        try
        {
            work();
        }
        catch (const LoudnessContourFIR::LoadStopped&)
        {
            // A stopped command-line run gave the load up; the run says so itself.
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog (juce::String ("QEL Tonlane: cannot ") + what + ": " + e.what());
        }
        catch (...)
        {
            juce::Logger::writeToLog (juce::String ("QEL Tonlane: cannot ") + what);
        }
    };

    if ((changes & (pendingReprepare | pendingReprepareForced)) != 0)
        step ("prepare the new configuration", [&] { reprepare ((changes & pendingReprepareForced) != 0); });
    if ((changes & pendingMeterWindows) != 0)
        step ("apply the meter windows", [&] { applyMeterWindows(); });
    if ((changes & pendingHistoryRebuild) != 0)
        step ("rebuild the analysis history", [&] { updateHistorySizes (true, true); });
    else if ((changes & pendingHistoryTrim) != 0)
        step ("resize the analysis history", [&] { updateHistorySizes (false, false); });
    if ((changes & pendingClearCollected) != 0)
        step ("clear the collected data", [&] { clearCollectedData(); });
    if ((changes & pendingCalibrationSignal) != 0)
        step ("load the calibration signal", [&] { loadCalibrationSignal(); });
    if ((changes & pendingContourTables) != 0)
        step ("load the contour filters", [&] { loadContourTables(); });
    if ((changes & pendingSnapshotSwitches) != 0)
        step ("switch the snapshots", [&] { const LoudnessSnapshots::ScopedAccess access (snapshotMutex, snapshots); });
}

void Loudness::loadContourTables()
{
    std::shared_ptr<LoudnessContourFIR::FilterBank> tables;
    int minimumPhaseSize = 0;
    {
        const std::lock_guard<std::mutex> lock (processingMutex);
        if (auto* fir = dynamic_cast<LoudnessContourFIR*> (bus.contour.get()))
        {
            tables = fir->getBank();
            minimumPhaseSize = fir->getMinimumPhaseFFTSize();
        }
    }
    if (tables == nullptr)
        return; // not prepared: the next prepare loads the type it finds

    try
    {
        // Without the processing mutex: the blocks go on with the type they have until this is done.
        LoudnessContourFIR::loadContourType (*tables, getInt (PluginParamInt::loudnessContourType), minimumPhaseSize);
    }
    catch (const LoudnessContourFIR::LoadStopped&)
    {
        // A stopped command-line run gave the load up; the run says so itself.
    }
    catch (const std::exception& e)
    {
        // Out of memory: the contour keeps the type it has, and asks again when a block runs.
        juce::Logger::writeToLog (juce::String ("Cannot load the contour filters: ") + e.what());
    }
}

void Loudness::requestCalibrationSignal()
{
    if (! getBool (PluginParamBool::playCalibrationSignal) || ! needsSignal (getInt (PluginParamInt::calibrationSignalTypeV2)))
        return;

    doOrDefer (pendingCalibrationSignal);
}

void Loudness::loadCalibrationSignal()
{
    const int signal = getInt (PluginParamInt::calibrationSignalTypeV2);
    const double rate = getPreparedRate();
    if (! needsSignal (signal))
        return;

    auto decoded = decodeSignal (signal, rate);
    const std::lock_guard<std::mutex> lock (processingMutex);
    // A prepare in the meantime (another rate) decides afresh.
    if (getPreparedRate() == rate && needsSignal (signal))
        installSignal (signal, std::move (decoded));
}

void Loudness::setDistributionRanges (float minimum, float maximum, float centre, float width)
{
    // The active type, or every type while the type follows the programme; every channel.
    const int type = getActiveLoudnessType();
    const std::lock_guard<std::mutex> lock (statisticsMutex);
    distributionRangeCache.setMin (type, -1, minimum);
    distributionRangeCache.setMax (type, -1, maximum);
    distributionLoudnessCache.setMin (type, -1, centre);
    distributionLoudnessCache.setMax (type, -1, width);
}

//==============================================================================
void Loudness::paramFloatChanged (int index, bool changeSource, float, float v)
{
    if (changeSource)
        return;

    activeLookAndFeelManager->floatParameterChanged (*this, index);

    if (inRange (index, F::sourceMinLUFS, F::knee) || inRange (index, F::thresholdLUFS, F::ratioExpand)
        || inRange (index, F::sourceMinPercentile, F::sourceMaxPercentile) || inRange (index, F::distributionMin, F::distributionRange)
        || inRange (index, F::limiterThresholdMomentary, F::limiterCeilingIntegrated) || is (index, F::lowLevelKnee)
        || inRange (index, F::sidechainKnee, F::detectorEQTrim) || inRange (index, F::eqUtilLpFreq, F::eqBand8Q))
        setHighlight (1, index);

    if (is (index, F::adaptiveThreshold) || inRange (index, F::rmsWindowMs, F::shortTermWindowMs)
        || inRange (index, F::detectorEQLowPassFreq, F::detectorEQMix) || is (index, F::compensationGainDeltaDb))
        meterSettingsDirty.store (true);

    // Window lengths resize the meter's histories: applied under the processing mutex, off the audio thread.
    if (inRange (index, F::rmsWindowMs, F::shortTermWindowMs))
        doOrDefer (pendingMeterWindows);

    // The hop and the look-ahead and attack budgets size the FIFOs.
    if (inRange (index, F::blockSize, F::lookaheadBudgetBeatsDen) || inRange (index, F::attackBudget, F::attackBudgetBeatsDen))
    {
        doOrDefer (pendingReprepare);
        return;
    }

    const auto set = [this] (F successor, float value) { setFloat (successor, false, nullptr, value); };

    switch (static_cast<F> (index))
    {
        case F::historyLength:
        case F::historyLengthSecs:
        case F::historyLengthMins:
        case F::historyLengthBeatsNum:
        case F::historyLengthBeatsDen:
            doOrDefer (pendingHistoryTrim);
            break;

        // The analysers are rebuilt under the history mutex; blocks skip their display work meanwhile.
        case F::kaiserBeta: doOrDefer (pendingHistoryRebuild); break;

        case F::calibrationOffset: syncCalibrationReferenceSPL (*this); break;

        // Superseded parameters pass their values on to their successors.
        case F::attackLookaheadRatio: set (F::attackLookaheadPercent, v * 100.0f); break;
        case F::releaseLookaheadRatio: set (F::releaseLookaheadPercent, v * 100.0f); break;
        case F::attackHoldLookaheadRatio: set (F::attackHoldLookaheadPercent, v * 100.0f); break;
        case F::releaseHoldLookaheadRatio: set (F::releaseHoldLookaheadPercent, v * 100.0f); break;
        case F::lookaheadMs: set (F::lookaheadMsV2, v); break;
        case F::inputGain: set (F::inputGainV2, v); break;
        case F::outputGain: set (F::outputGainV2, v); break;
        case F::trueGain:
        case F::trueGainV2: set (F::trueGainV3, v); break;
        case F::targetLoudness: set (F::targetLoudnessV2, v); break;

        // The distribution range is kept both as bounds and as centre and width.
        case F::distributionMin:
        {
            const float m = getFloat (F::distributionMax);
            setDistributionRanges (v, m, (v + m) / 2.0f, m - v);
            break;
        }
        case F::distributionMax:
        {
            const float m = getFloat (F::distributionMin);
            setDistributionRanges (m, v, (v + m) / 2.0f, v - m);
            break;
        }
        case F::distributionLoudness:
        {
            const float w = getFloat (F::distributionRange);
            setDistributionRanges (v - w / 2.0f, v + w / 2.0f, v, w);
            break;
        }
        case F::distributionRange:
        {
            const float c = getFloat (F::distributionLoudness);
            setDistributionRanges (c - v / 2.0f, c + v / 2.0f, c, v);
            break;
        }
        default:
            break;
    }
}

void Loudness::paramIntChanged (int index, int, int v, bool changeSource)
{
    if (changeSource)
        return;

    if (inRange (index, I::detectorEQLowPassSlope, I::detectorEQHighPassSlope) || inRange (index, I::eqUtilLpSlope, I::eqBand8Type))
        setHighlight (2, index);

    if (is (index, I::meterType) || is (index, I::meterTypeV2) || is (index, I::adaptiveType)
        || inRange (index, I::loudnessContourType, I::SPLContourType) || inRange (index, I::detectorEQLowPassSlope, I::detectorEQHighPassSlope)
        || is (index, I::guardMode) || is (index, I::compensationMode) || is (index, I::optimizerCompensationMode))
        meterSettingsDirty.store (true);

    const auto set = [this] (I successor, int value) { setInt (successor, value, false, nullptr); };

    switch (static_cast<I> (index))
    {
        case I::blockSizeUnits:
        case I::lookaheadBudgetUnits:
        case I::attackBudgetUnits: doOrDefer (pendingReprepare); break;
        case I::phaseMode: doOrDefer (pendingReprepareForced); break;
        case I::loudnessContourType: doOrDefer (pendingContourTables); break;
        case I::timingModeV3:
            doOrDefer (pendingReprepare | pendingClearCollected);
            break;
        case I::loudnessTypeV2: doOrDefer (pendingClearCollected); break;
        case I::historyLengthUnitsV2: doOrDefer (pendingHistoryTrim); break;
        case I::fftWindowSize:
        case I::fftWindowType: doOrDefer (pendingHistoryRebuild); break;

        case I::calibrationSignalTypeV2:
            syncCalibrationReferenceSPL (*this);
            requestCalibrationSignal();
            break;

        // Superseded parameters pass their values on to their successors, translated where the
        // choices changed.
        case I::historyLengthUnits: set (I::historyLengthUnitsV2, v == 1 ? 1 : (v == 2 ? 3 : 0)); break;
        case I::lookaheadMode: set (I::lookaheadModeV2, v); break;
        case I::loudnessType: set (I::loudnessTypeV2, v); break;
        case I::meterType: set (I::meterTypeV2, v); break;
        case I::lowLevelType:
        case I::lowLevelTypeV2: set (I::lowLevelTypeV3, v == 1 ? 2 : (v == 2 ? 3 : 0)); break;
        case I::IIRContourType: set (I::IIRContourTypeV2, v > 0 ? v + 1 : v); break;
        case I::calibrationSignalType: set (I::calibrationSignalTypeV2, v); break;
        case I::trueGainMode: set (I::trueGainModeV2, v); break;
        case I::sidechainMode: set (I::sidechainModeV2, v); break;
        case I::timingMode:
        {
            int mode = 1;
            if (v == 1 || v == 5)
                mode = 2;
            else if (v == 3 || v == 7)
                mode = 4;
            else if (v == 2 || v == 6)
                mode = 3;
            set (I::timingModeV3, mode);
            setBool (B::timingLowLatency, v >= 4 && v <= 7, false, nullptr);
            break;
        }
        case I::timingModeV2: set (I::timingModeV3, v >= 1 && v <= 3 ? v + 1 : 1); break;
        case I::fftScaleType: set (I::fftScaleTypeV2, v); break;
        default: break;
    }
}

void Loudness::paramBoolChanged (int index, bool, bool v, bool changeSource)
{
    if (changeSource)
        return;

    activeLookAndFeelManager->boolParameterChanged (index, v);

    if (inRange (index, B::detectorEQLowPassEnabled, B::eqBand8Enabled))
        setHighlight (3, index);

    if (is (index, B::adaptiveEdges) || inRange (index, B::detectorEQLowPassEnabled, B::detectorEQHighPassEnabled)
        || is (index, B::compensationLearn))
        meterSettingsDirty.store (true);

    switch (static_cast<B> (index))
    {
        case B::playCalibrationSignal:
            if (v) // the recording is needed now
                requestCalibrationSignal();
            break;
        case B::delayCompensation:
        case B::enableGainCorrection: doOrDefer (pendingReprepareForced); break;
        case B::timingLowLatency: doOrDefer (pendingReprepare); break;
        case B::histogramHold: doOrDefer (pendingHistoryRebuild); break;
        case B::preferDark: notifyAudioSourceChanged(); break;
        case B::channelLink: doOrDefer (pendingClearCollected); break;
        case B::applyGain: setInt (I::trueGainModeV2, v ? 0 : 2, false, nullptr); break;
        case B::snapshotEnableSrc:
        case B::snapshotEnableTrg:
        case B::snapshotEnableOut:
        {
            const int type = is (index, B::snapshotEnableSrc) ? measurementSource
                                                              : (is (index, B::snapshotEnableTrg) ? measurementTarget : measurementOutput);
            // The editor's frame holds snapshotMutex for its whole raster pass: the switch is
            // recorded without it, and the frame (or the timer, when nothing draws) takes it in.
            snapshots.recordCapture (type, v);
            doOrDefer (pendingSnapshotSwitches);
            break;
        }
        default:
            break;
    }
}
