#include "Loudness/Loudness.h"

#include <algorithm>

// The engine is its own store's first listener. The reactions keep derived state in step with the
// parameters: re-prepare when a size changes, resize the history, mark the meter settings for the
// next block, migrate superseded ids to their successors and start the highlight pulse.
//
// They run on the thread that made the change. On the audio thread (host automation delivered there,
// or the block's own "gainReduction") nothing may allocate, post a message, start threads or wait for
// the processing mutex, so the structural work is only recorded there in an atomic set of flags, which
// a message-thread timer picks up.

namespace
{
bool inRange (int index, int first, int last) noexcept
{
    return index >= first && index <= last;
}
} // namespace

bool Loudness::isAudioThread() const noexcept
{
    // Deferring needs a message loop to carry the work out. Offline tools and tests that process and
    // change parameters on one thread without a message manager do everything in place.
    if (audioThreadId.load (std::memory_order_relaxed) != std::this_thread::get_id())
        return false;
    const auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && ! mm->isThisTheMessageThread();
}

void Loudness::deferToMessageThread (int change)
{
    pendingChanges.fetch_or (change);
}

void Loudness::handlePendingChanges()
{
    const int changes = pendingChanges.exchange (0);
    if (changes == 0)
        return;

    if ((changes & (pendingReprepare | pendingReprepareForced)) != 0)
        reprepare ((changes & pendingReprepareForced) != 0);
    if ((changes & pendingMeterWindows) != 0)
        applyMeterWindows();
    if ((changes & pendingHistoryRebuild) != 0)
        updateHistorySizes (true, true);
    else if ((changes & pendingHistoryTrim) != 0)
        updateHistorySizes (false, false);
    if ((changes & pendingClearCollected) != 0)
        clearCollectedData();
    if ((changes & pendingCalibrationSignal) != 0)
        loadCalibrationSignal();
}

void Loudness::requestCalibrationSignal()
{
    if (! getBool (PluginParamBool::playCalibrationSignal) || ! needsSignal (getInt (PluginParamInt::calibrationSignalTypeV2)))
        return;

    if (isAudioThread())
        deferToMessageThread (pendingCalibrationSignal);
    else
        loadCalibrationSignal();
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

    if (inRange (index, 29, 37) || inRange (index, 85, 88) || index == 98 || index == 99 || inRange (index, 107, 110)
        || inRange (index, 123, 134) || index == 152 || inRange (index, 154, 160) || inRange (index, 163, 190))
        setHighlight (1, index);

    if (index == 97 || inRange (index, 104, 106) || inRange (index, 155, 161) || index == 197)
        meterSettingsDirty.store (true);

    // Window lengths resize the meter's histories: applied under the processing mutex, off the audio thread.
    if (inRange (index, 104, 106))
    {
        if (isAudioThread())
            deferToMessageThread (pendingMeterWindows);
        else
            applyMeterWindows();
    }

    if (index > 161 && index != 197)
        return;

    const auto set = [this] (int i, float value) { setFloat (i, false, nullptr, value); };

    if (inRange (index, 0, 7) || inRange (index, 135, 138))
    {
        if (isAudioThread())
            deferToMessageThread (pendingReprepare);
        else
            reprepare (false);
        return;
    }

    switch (index)
    {
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
            if (isAudioThread())
                deferToMessageThread (pendingHistoryTrim);
            else
                updateHistorySizes (false, false);
            break;

        case 143: // kaiserBeta: the analysers are rebuilt, so no block may run meanwhile
            if (isAudioThread())
            {
                deferToMessageThread (pendingHistoryRebuild);
            }
            else
            {
                const std::lock_guard<std::mutex> processingLock (processingMutex);
                const std::lock_guard<std::mutex> historyLock (historyMutex);
                updateHistorySizesLocked (true, true);
            }
            break;

        case 147: syncCalibrationReferenceSPL (*this); break;
        case 21: set (22, v * 100.0f); break;
        case 27: set (28, v * 100.0f); break;
        case 44: set (45, v * 100.0f); break;
        case 48: set (49, v * 100.0f); break;
        case 38: set (39, v); break;
        case 72: set (73, v); break;
        case 74: set (75, v); break;
        case 77:
        case 78: set (79, v); break;
        case 148: set (149, v); break;

        case 107:
        {
            const float m = getFloat (108);
            setDistributionRanges (v, m, (v + m) / 2.0f, m - v);
            break;
        }
        case 108:
        {
            const float m = getFloat (107);
            setDistributionRanges (m, v, (v + m) / 2.0f, v - m);
            break;
        }
        case 109:
        {
            const float w = getFloat (110);
            setDistributionRanges (v - w / 2.0f, v + w / 2.0f, v, w);
            break;
        }
        case 110:
        {
            const float c = getFloat (109);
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

    if (inRange (index, 50, 52) || inRange (index, 54, 63))
        setHighlight (2, index);

    if (index == 14 || index == 15 || index == 24 || inRange (index, 37, 40) || inRange (index, 50, 52) || index == 68
        || index == 70 || index == 71)
        meterSettingsDirty.store (true);

    if (index > 69)
        return;

    const auto set = [this] (int i, int value) { setInt (i, value, false, nullptr); };
    const bool audio = isAudioThread();

    switch (index)
    {
        case 0:
        case 1:
        case 28:
            if (audio)
                deferToMessageThread (pendingReprepare);
            else
                reprepare (false);
            break;
        case 41:
            if (audio)
                deferToMessageThread (pendingReprepareForced);
            else
                reprepare (true);
            break;
        case 67:
            if (audio)
            {
                deferToMessageThread (pendingReprepare | pendingClearCollected);
            }
            else
            {
                reprepare (false);
                clearCollectedData();
            }
            break;
        case 10:
            if (audio)
                deferToMessageThread (pendingClearCollected);
            else
                clearCollectedData();
            break;
        case 3:
            if (audio)
                deferToMessageThread (pendingHistoryTrim);
            else
                updateHistorySizes (false, false);
            break;
        case 31:
        case 32:
            if (audio)
                deferToMessageThread (pendingHistoryRebuild);
            else
                updateHistorySizes (true, true);
            break;

        case 43:
            syncCalibrationReferenceSPL (*this);
            requestCalibrationSignal();
            break;
        case 2: set (3, v == 1 ? 1 : (v == 2 ? 3 : 0)); break;
        case 7: set (8, v); break;
        case 9: set (10, v); break;
        case 14: set (15, v); break;
        case 18:
        case 19: set (20, v == 1 ? 2 : (v == 2 ? 3 : 0)); break;
        case 38: set (39, v > 0 ? v + 1 : v); break;
        case 42: set (43, v); break;
        case 44: set (45, v); break;
        case 48: set (49, v); break;
        case 65:
        {
            int mode = 1;
            if (v == 1 || v == 5)
                mode = 2;
            else if (v == 3 || v == 7)
                mode = 4;
            else if (v == 2 || v == 6)
                mode = 3;
            set (67, mode);
            setBool (40, v >= 4 && v <= 7, false, nullptr);
            break;
        }
        case 66: set (67, v >= 1 && v <= 3 ? v + 1 : 1); break;
        case 69: set (33, v); break;
        default: break;
    }
}

void Loudness::paramBoolChanged (int index, bool, bool v, bool changeSource)
{
    if (changeSource)
        return;

    activeLookAndFeelManager->boolParameterChanged (index, v);

    if (inRange (index, 68, 81))
    {
        setHighlight (3, index);
        if (index > 70)
            return;
    }

    if (index == 36 || inRange (index, 68, 70) || index == 86)
        meterSettingsDirty.store (true);

    if (index == 65 && v) // "playCalibrationSignal": the recording is needed now
        requestCalibrationSignal();

    if (index > 62)
        return;

    const bool audio = isAudioThread();

    switch (index)
    {
        case 2:
        case 60:
            if (audio)
                deferToMessageThread (pendingReprepareForced);
            else
                reprepare (true);
            break;
        case 40:
            if (audio)
                deferToMessageThread (pendingReprepare);
            else
                reprepare (false);
            break;
        case 4:
            if (audio)
                deferToMessageThread (pendingHistoryRebuild);
            else
                updateHistorySizes (true, true);
            break;
        case 7:
            notifyAudioSourceChanged();
            break;
        case 41:
            if (audio)
                deferToMessageThread (pendingClearCollected);
            else
                clearCollectedData();
            break;
        case 62:
            setInt (45, v ? 0 : 2, false, nullptr);
            break;
        case 22:
        case 23:
        case 24:
        {
            // Source, target and output captures.
            const int type = index == 22 ? 0 : (index == 23 ? 2 : 3);
            const std::lock_guard<std::mutex> lock (snapshotMutex);
            snapshots.setCapture (type, v);
            break;
        }
        default:
            break;
    }
}
