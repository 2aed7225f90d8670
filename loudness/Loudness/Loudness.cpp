/*
 * Builds and tears down the loudness engine and serves the requests made of it from outside the
 * audio path: listener notices, optimisation and analysis calls, timeline export, parameter
 * resets, highlight timing and meter statistics. Much of the work is handed to the optimizer, the
 * analyzer and the parameter and preset bases, while this code supplies the locking and ordering
 * around them. statisticsMutex guards the statistics and their timeline, historyMutex is taken
 * after it where both are needed, and processingMutex is used to wait for an audio block. State
 * changes are stored first and then announced to the registered listeners.
 */
#include "Loudness/Loudness.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginElapsedClock/PluginElapsedClock.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginStandaloneFilterApp/PluginStandaloneFilterApp.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// The process's own arguments, read once: a plug-in has no argv of its own.
bool processCommandLineContains (const std::string& argument)
{
    // On a system without this path the stream fails to open, the string stays empty and the
    // function returns false.
    std::ifstream file ("/proc/self/cmdline", std::ios::binary);
    const std::string all ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size())
    {
        const auto end = all.find ('\0', start);
        // Arguments are separated by zero bytes and compared whole, so "--testing" does not match
        // "--test". With "host", zero, "--test", zero, the first pass takes positions 0 to 3,
        // start moves to 5, and the second pass takes "--test".
        const auto item = all.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (item == argument)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}
} // namespace

Loudness::Loudness()
    : LoudnessChannelArrangements (static_cast<LoudnessGlobals*> (this)),
      LoudnessParams(),
      LoudnessPresets<PresetType::presets> (static_cast<LoudnessGlobals*> (this), static_cast<LoudnessParams*> (this),
                                            static_cast<LoudnessPresetsEngine*> (this)),
      LoudnessPresets<PresetType::themes> (static_cast<LoudnessGlobals*> (this), static_cast<LoudnessParams*> (this),
                                           static_cast<LoudnessPresetsEngine*> (this)),
      PluginOptionalBase<LoudnessAdaptiveSPLFeature, true> (static_cast<LoudnessParams*> (this)),
      history (static_cast<LoudnessParams*> (this))
{
    // The highlight starts cleared, timed from now on the elapsed-time clock.
    highlightKind = 0;
    highlightIndex = -1;
    // With start and end equal, getHighlightedId() and getHighlightAlpha() see a pulse that is
    // already over. No samples have been processed yet, hence the count of 0 and a nominal rate.
    highlightStartMs = highlightEndMs = std::floor (PluginElapsedClock::getElapsedMs (0, 1.0));

    // The store's own reset: no listener is registered yet, so nothing reacts.
    PluginParams::setDefaults (true, true, true, nullptr);

    LoudnessPresets<PresetType::themes>::setPresetsPart (static_cast<LoudnessPresets<PresetType::presets>*> (this));

    // The standalone application shares one manager across windows; a plug-in engine uses its own.
    activeLookAndFeelManager = &lookAndFeelManager;

    // The shared pointer may still be null in the standalone application; the engine then stays
    // with its own manager, set just above.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        if (auto* shared = PluginStandaloneFilterApp::activeLookAndFeelManager.load())
            activeLookAndFeelManager = shared;

    // The snapshot dialogs take the theme of the manager in use, not of this engine's own one,
    // which holds no theme when the standalone application shares its manager.
    dialogs.setLookAndFeelManager (activeLookAndFeelManager);

    // The theme follows the colour parameters from the start, not only from the first prepare: a
    // standalone application without an audio device is never prepared.
    activeLookAndFeelManager->loadColoursFromParameters (*this);

    PluginGlobals::open();
    // Only an object is handed on; a void or plain value leaves the calibration data untouched.
    if (getCalibration().isObject())
        setCalibrationData (getCalibration());

    // Registering comes after the defaults, the theme and the calibration, so none of those steps
    // reaches the engine as a parameter change. The poll starts last, once everything above is set
    // up.
    addListener (this);
    pendingChangesPoll.start (pendingPollHz);
}

Loudness::~Loudness()
{
    // The poll stops before anything else is taken down, then a running optimisation is waited
    // for. Loudness listeners still registered at this point hear of the state set below if it
    // differs from the previous one.
    pendingChangesPoll.stop();

    waitForOptimization();
    setOptimizationState (3);

    // No parameter change may reach the engine once its members start to go.
    removeListener (this);

    PluginGlobals::close();
}

//==============================================================================
void Loudness::addLoudnessListener (LoudnessListener* listener)
{
    const PluginReadWriteLock::ScopedWrite scoped (listenerLock);
    // The list holds plain pointers and does not own them, so a listener must be removed before it
    // is destroyed. Adding does not check for duplicates.
    listeners.push_back (listener);
}

void Loudness::removeLoudnessListener (LoudnessListener* listener)
{
    const PluginReadWriteLock::ScopedWrite scoped (listenerLock);
    // Erases every entry equal to the pointer, so one call undoes repeated additions; an unknown
    // pointer changes nothing.
    std::erase (listeners, listener);
}

void Loudness::notifyHostPrepared()
{
    forEachListener ([] (LoudnessListener& l) { l.hostPrepared(); });
}

void Loudness::notifyAudioSourceChanged()
{
    forEachListener ([] (LoudnessListener& l) { l.audioSourceChanged(); });
}

void Loudness::setPlaybackState (int state)
{
    // The exchange hands back the previous state, so setting the same state again notifies nobody.
    // setOptimizationState() follows the same pattern.
    const int old = PluginPlaybackState::exchangeState (state);
    if (old != state)
        forEachListener ([old, state] (LoudnessListener& l) { l.playbackStateChanged (old, state); });
}

void Loudness::setOptimizationState (int state)
{
    const int old = LoudnessOptimizationState::exchangeState (state);
    if (old != state)
        forEachListener ([old, state] (LoudnessListener& l) { l.optimizationStateChanged (old, state); });
}

//==============================================================================
void Loudness::resetOptimization()
{
    // The callback locks statisticsMutex itself. That mutex is not recursive, so it must not be
    // held around this call, and the lock below is taken only after the optimizer has returned.
    optimizer.resetOptimization ([this] {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        statistics.clear();
    });

    const std::lock_guard<std::mutex> lock (statisticsMutex);
    keepStatisticsRecordingRoom();
}

bool Loudness::startOptimizing (bool wait, bool parallel, LoudnessTimelineOptimizer::Progress progress)
{
    return optimizer.startOptimizing (wait, parallel, std::move (progress));
}

LoudnessFastAnalyzer::Result Loudness::fastAnalyze (const juce::AudioBuffer<float>& buffer,
                                                    LoudnessFastAnalyzer::Progress progress, unsigned workers)
{
    auto result = LoudnessFastAnalyzer::analyze (analysisHost, buffer, std::move (progress), workers);
    // An analysis that did not complete adds nothing to the recorded statistics.
    if (result.completed && statisticsRecording.load())
        recordStatisticsOffline (buffer);
    return result;
}

std::pair<bool, float> Loudness::getSourceRangeMin (int type) const
{
    // The value is computed whatever the flag says, so callers have to look at the flag first. The
    // three range getters below work the same way.
    return { isPeakTypeOrActive (type), LoudnessTimelineOptimizer::getSourceRangeMin (*this, type) };
}

std::pair<bool, float> Loudness::getSourceRangeMax (int type) const
{
    return { isPeakTypeOrActive (type), LoudnessTimelineOptimizer::getSourceRangeMax (*this, type) };
}

std::pair<bool, float> Loudness::getTargetRangeMin (int type) const
{
    return { isPeakTypeOrActive (type), LoudnessTimelineOptimizer::getTargetRangeMin (*this, type) };
}

std::pair<bool, float> Loudness::getTargetRangeMax (int type) const
{
    return { isPeakTypeOrActive (type), LoudnessTimelineOptimizer::getTargetRangeMax (*this, type) };
}

void Loudness::adoptReferenceRanges (int type)
{
    // The ranges count as locked when either the view setting or the presets demand it. The
    // settings are read before the lock, so statisticsMutex is held only for the update itself.
    const bool locked = PluginViewSettings::read().loadPresetRanges
                        || LoudnessPresets<PresetType::presets>::forcesPresetRanges;
    const std::lock_guard<std::mutex> lock (statisticsMutex);
    LoudnessOptimizationState::adoptReferenceRanges (type, statistics, locked);
}

void Loudness::updateDistributionCache (int type, int channel)
{
    const bool locked = PluginViewSettings::read().loadPresetRanges
                        || LoudnessPresets<PresetType::presets>::forcesPresetRanges;
    const std::lock_guard<std::mutex> lock (statisticsMutex);
    LoudnessOptimizationState::updateDistributionCache (type, channel, bus.inputChannels, locked);
}

void Loudness::withStatisticsTimeline (const std::function<void (LoudnessTimeline&)>& fn)
{
    // The function runs with statisticsMutex held, so it must not call getTimelineMax(),
    // exportTimelineCsv() or anything else here that takes the same mutex: the thread would block
    // on itself.
    const std::lock_guard<std::mutex> lock (statisticsMutex);
    fn (statisticsTimeline);
}

float Loudness::getTimelineMax (int type, int component)
{
    const std::lock_guard<std::mutex> lock (statisticsMutex);
    return statisticsTimeline.getMaximum (type, component);
}

float Loudness::getTimelineMaxPeak()
{
    return getTimelineMax (4, 0);
}

juce::String Loudness::exportTimelineCsv (const juce::String& path)
{
    // An empty return string means success, anything else is the message to show. The extension is
    // appended unconditionally: "/tmp/run" gives "/tmp/run.csv", and "/tmp/run.csv" gives
    // "/tmp/run.csv.csv".
    if (! juce::File::isAbsolutePath (path))
        return "Cannot write the timeline to \"" + path + ".csv\": not an absolute path";
    const juce::File target (path + ".csv");
    PluginOutputFile output (target);
    if (const auto opened = output.openByName(); opened.failed())
        return "Cannot write the timeline to \"" + target.getFullPathName() + "\": " + opened.getErrorMessage();
    const auto written = output.getPathToWrite();
    juce::String error;
    {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        // The timeline must not change while its rows are written; the commit below needs no lock.
        error = statisticsTimeline.writeCsv (written, getInt (PluginParamInt::loudnessTypeV2));
    }
    // A failed write returns before the commit. The message may name the path being written to, so
    // it is swapped for the target the user asked for.
    if (error.isNotEmpty())
        return error.replace (written.getFullPathName(), target.getFullPathName());
    if (const auto committed = output.commit(); committed.failed())
        return "Cannot write \"" + target.getFullPathName() + "\": " + committed.getErrorMessage();
    return {};
}

void Loudness::waitForProcessing()
{
    // Taking the mutex and releasing it at once waits for the current holder only; a block that
    // starts afterwards is not held off.
    const std::lock_guard<std::mutex> lock (processingMutex);
}

int Loudness::AnalysisHost::getAnalysisChannelCount()
{
    return engine.bus.inputChannels;
}

void Loudness::AnalysisHost::withStatistics (const std::function<void (LoudnessTimeline&)>& fn)
{
    const std::lock_guard<std::mutex> s (engine.statisticsMutex);
    fn (engine.statisticsTimeline);
}

void Loudness::AnalysisHost::withStatisticsAndHistory (const std::function<void (LoudnessTimeline&)>& fn)
{
    // Statistics first, history second, as in withSpectrumStore(). Taking the two in the opposite
    // order elsewhere could deadlock.
    const std::lock_guard<std::mutex> s (engine.statisticsMutex);
    const std::lock_guard<std::mutex> h (engine.historyMutex);
    fn (engine.statisticsTimeline);
}

void Loudness::AnalysisHost::withSpectrumStore (const std::function<void (LoudnessSpectrumStore&)>& fn)
{
    const std::lock_guard<std::mutex> s (engine.statisticsMutex);
    const std::lock_guard<std::mutex> h (engine.historyMutex);
    fn (engine.history.spectrumStore);
}

//==============================================================================
void Loudness::suspendProcessing()
{
    // Only the first suspender waits: the mutex is taken and released twice so that a block that was
    // in progress, or had just been let in, has ended when this returns. Later blocks still run.
    if (suspendCount.fetch_add (1) <= 0)
    {
        for (int i = 0; i < 2; ++i)
        {
            processingMutex.lock();
            processingMutex.unlock();
        }
    }
}

void Loudness::resumeProcessing()
{
    // fetch_sub returns the count before the call: 1 for the last matching resume, which leaves 0.
    // A resume without a suspend finds 0, leaves -1 and is put back to 0, so the next suspender
    // still counts as the first.
    if (suspendCount.fetch_sub (1) <= 0)
        suspendCount.store (0);
}

void Loudness::resetParameters (bool all, bool timing, bool changeSource, PluginParams::Filter filter)
{
    // A whole-state change: never beside a restore, a program or a preset on another thread.
    const std::lock_guard<std::recursive_mutex> stateLock (getStateChangeMutex());
    suspendProcessing();

    // Listeners and the store may throw, and the suspend count has to be given back on that path
    // too, or processing would stay suspended.
    try
    {
        forEachListener ([=] (LoudnessListener& l) { l.parametersResetting (all, timing, changeSource); });
        resetOptimization();
        PluginParams::setDefaults (all, timing, changeSource, filter);

        if (all)
        {
            // Index -1 clears the highlight rather than setting one.
            setHighlight (1, -1);
            // A filter that returns true for the automatic range parameter leaves the manual range
            // flag as it is.
            if (filter == nullptr || ! filter (2, static_cast<int> (PluginParamBool::rangeAuto)))
                rangeModeState.manualRange = false;
        }

        forEachListener ([=] (LoudnessListener& l) { l.parametersReset (all, timing, changeSource); });
    }
    catch (...)
    {
        resumeProcessing();
        throw;
    }

    resumeProcessing();
}

void Loudness::resetToDefaults (bool all, bool timing, bool changeSource)
{
    resetParameters (all, timing, changeSource, nullptr);
}

//==============================================================================
double Loudness::getSteadyClockMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

double Loudness::getElapsedClockMs()
{
    return PluginElapsedClock::getElapsedMs (static_cast<std::uint64_t> (processedSamples.load()), getSampleRate());
}

void Loudness::setHighlight (int kind, int index)
{
    // Loading a session sets every parameter in the first moments; that is no user edit to show.
    if (getSteadyClockMs() - constructionMs < 3000.0)
        return;

    const double now = std::floor (getElapsedClockMs());

    if (index != -1 && kind != 0)
    {
        // Repeated changes of the same kind extend the pulse without restarting its fade-in.
        if (highlightIndex == -1 || highlightKind != kind)
            highlightStartMs = now;
        highlightKind = kind;
        // A change at 5000 ms and another of the same kind at 5500 ms keep the start at 5000 and
        // move only the end. The start is kept while an index is set; getHighlightedId() clears
        // the index once the pulse has lapsed.
        highlightIndex = index;
        highlightEndMs = now + highlightDurationMs;
    }
    else
    {
        // Ending the pulse at the current time drops the alpha to 0 at once, without a fade-out.
        highlightEndMs = now;
        highlightKind = 0;
        highlightIndex = -1;
    }
}

int Loudness::getHighlightedId (int kind)
{
    const double now = std::floor (getElapsedClockMs());
    // Reading also expires: a lapsed pulse is reset here, whichever kind was asked for.
    if (now >= highlightEndMs)
    {
        highlightKind = 0;
        highlightIndex = -1;
        return -1;
    }
    return highlightKind == kind ? highlightIndex : -1;
}

float Loudness::getHighlightAlpha()
{
    const double now = std::floor (getElapsedClockMs());
    if (now >= highlightEndMs || highlightKind == 0)
        return 0.0f;

    const double f = (now - highlightStartMs) / 100.0;
    // Smooth ramp over the first 100 ms: at 50 ms f is 0.5 and the result 0.5. Beyond 1 the
    // polynomial falls again, hence the cap.
    const double fadeIn = f > 1.0 ? 1.0 : (3.0 - 2.0 * f) * f * f;
    // The duration cancels out, leaving the time since the last change. The highlight holds for
    // 2600 ms and then fades over 400 ms; at 2800 ms h is 0.5 and half the alpha is left.
    const double h = (highlightDurationMs - (highlightEndMs - now) - 2600.0) / 400.0;

    if (h < 0.0)
        return static_cast<float> (fadeIn);
    // Without this cut the curve would turn back: at h = 1.5 the polynomial is 0 and the highlight
    // would be fully visible again.
    if (h > 1.0)
        return 0.0f;
    return static_cast<float> (fadeIn * (1.0 - (3.0 - 2.0 * h) * h * h));
}

int Loudness::getActivityMode (int id)
{
    // An export outranks every other mode. Analysis and later optimisation states count only while
    // playback is stopped or playing; in other playback states they fall through to the test
    // below.
    if (exporting.load())
        return 0;

    const int optimisation = getOptimizationState();
    const int playback = getPlaybackState();
    const bool transportKnown = playback == PluginPlaybackState::stateStopped || playback == PluginPlaybackState::statePlaying;

    if (optimisation == LoudnessOptimizationState::stateAnalyzing && transportKnown)
        return 1;
    if (optimisation > LoudnessOptimizationState::stateOptimizing && transportKnown)
        return 2;

    // Evaluated on the first call that gets this far and kept for the life of the process.
    static const bool testMode = processCommandLineContains ("--test");
    if (id != -1 && testMode)
        return 3;
    return 0;
}

std::unique_ptr<LoudnessContour> Loudness::createContour()
{
    return std::make_unique<LoudnessContourFIR>();
}

//==============================================================================
// The statistics overlay's record: a few numbers of the bus meter, copied out without making the
// audio thread wait.
bool Loudness::copyStatisticsRecord (LoudnessStatisticsRecord& record)
{
    const std::unique_lock<std::mutex> lock (processingMutex, std::try_to_lock);
    // On false the caller's record is untouched, so earlier numbers can stay on display.
    if (! lock.owns_lock())
        return false;

    // Starts from default values, so anything not filled in below reads as a default and not as a
    // leftover. Without a usable meter the function still returns true with such a record.
    LoudnessStatisticsRecord fresh;
    const int type = getActiveLoudnessType();
    const auto* meter = bus.meter.get();

    if (meter != nullptr && type >= 0 && type < LoudnessStatisticsRecord::loudnessTypeCount && meter->hasLoudnessType (type)
        && meter->getNumChannels() > 0)
    {
        const bool perChannel = PluginParams::isPerChannelType (type);
        // The channel count was checked to be above zero, which keeps the upper bound from
        // dropping below the lower one. Index 5 on a two-channel meter becomes 1.
        const int channel = std::clamp (getInt (PluginParamInt::channelIndex), 0, meter->getNumChannels() - 1);
        const auto& state = perChannel ? meter->getChannelState (channel) : meter->getLinkedState();
        const auto k = (size_t) PluginParams::getWindowType (type);

        auto& values = fresh.values[(size_t) type];
        values[LoudnessStatisticsRecord::source] = state.values[k];
        values[LoudnessStatisticsRecord::globalPeak] = state.maxima[k];
        // Nothing counted yet means no average: the default stays and no division by zero happens.
        if (state.counts[k] > 0.0f)
            values[LoudnessStatisticsRecord::globalAverage] = state.sums[k] / state.counts[k];
        if (k == (size_t) windowIntegrated)
            values[LoudnessStatisticsRecord::integrated] = state.values[k];
    }

    record = fresh;
    return true;
}
