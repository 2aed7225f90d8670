#pragma once

#include "ChannelRow/ChannelRow.h"
#include "LoudnessAdaptiveSPLFeature/LoudnessAdaptiveSPLFeature.h"
#include "LoudnessBusState/LoudnessBusState.h"
#include "LoudnessChannelArrangements/LoudnessChannelArrangements.h"
#include "LoudnessContourResponse/LoudnessContourResponse.h"
#include "LoudnessFastAnalyzer/LoudnessFastAnalyzer.h"
#include "LoudnessGlobals/LoudnessGlobals.h"
#include "LoudnessHistory/LoudnessHistory.h"
#include "LoudnessListener/LoudnessListener.h"
#include "LoudnessOptimizationState/LoudnessOptimizationState.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessPresets/LoudnessPresets.h"
#include "LoudnessReferenceDistribution/LoudnessReferenceDistribution.h"
#include "LoudnessSnapshots/LoudnessSnapshots.h"
#include "LoudnessStatisticsRecord/LoudnessStatisticsRecord.h"
#include "LoudnessTimeline/LoudnessTimeline.h"
#include "LoudnessTimelineOptimizer/LoudnessTimelineOptimizer.h"
#include "LoudnessWindowRequest/LoudnessWindowRequest.h"
#include "PluginAllocMonitor/PluginAllocMonitor.h"
#include "PluginBase/PluginBase.h"
#include "PluginDialogs/PluginDialogs.h"
#include "PluginLinearGlide/PluginLinearGlide.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginOptionalBase/PluginOptionalBase.h"
#include "PluginParams/PluginParamsListener.h"
#include "PluginPlaybackState/PluginPlaybackState.h"
#include "PluginPollTimer/PluginPollTimer.h"
#include "PluginReadWriteLock/PluginReadWriteLock.h"
#include "PluginResidentPages/PluginResidentPages.h"
#include "PluginRunningExtremum/PluginRunningExtremum.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

/** The sizes the analysis history is kept in, all in hops. */
struct LoudnessHistorySizes
{
    int historyBlocks = 64; // hops of history per channel
    int guardBlocks = 64;   // the guard window
    int drawStep = 1;       // hops the display groups into one drawn step
    int fftSize = 2048;     // analysis transform length
};

/** Sizes for a hop (at least 1), a history length and guard window in samples, a sample rate and the
    "fftWindowSize" choice (0..9: 128 .. 65536, anything else 2048). */
LoudnessHistorySizes computeLoudnessHistorySizes (int hop, int historySamples, int guardSamples, double sampleRate,
                                                  int fftWindowSizeChoice) noexcept;

// Features of the engine that this product switches on without data of their own, or leaves out.
class LoudnessContourFrequencyResponseFeature
{
};
class LoudnessLevelerFeature;
class LoudnessCompensationFeature;
class LoudnessLimiterMeterFeature;
class LoudnessOptimizerCompensationFeature;
class LoudnessSyncFeature;
class LoudnessProgramChangeFeature;

/** Two of this product's feature switches that engine policies follow (the switched features
    themselves are the optional bases of Loudness below). */
struct LoudnessProductFeatures
{
    /** Loaded audio files are analysed offline (LoudnessFastAnalyzer). */
    static constexpr bool hasAnalysis = true;
    /** The optimiser feature, which derives gains from an analysed timeline, is switched off. */
    static constexpr bool isOptimizer = false;
};

/** The engine's playback and optimisation states share the names of their operations; these two
    slots let the engine replace each state's setter on its own (setPlaybackState and
    setOptimizationState), which report every change to the listeners. */
class LoudnessPlaybackStateSlot : public PluginPlaybackState
{
public:
    void setState (int value) final { setPlaybackState (value); }
    virtual void setPlaybackState (int value) = 0;
};

class LoudnessOptimizationStateSlot : public LoudnessOptimizationState
{
public:
    void setState (int value) final { setOptimizationState (value); }
    virtual void setOptimizationState (int value) = 0;
};

/**
    The engine: one per plug-in instance (embedded in the processor), or on its own in the offline
    tools and the self-tests. Through its bases it is the global data, the channel arrangements, the
    parameter store and the preset and theme holders; as members it owns the bus state (FIFOs, meter,
    timeline, contour), the history sizes and the peak extremum, the statistics timeline, a
    look-and-feel manager, and the mutexes and listener list everything else synchronises with.

    Lock order, for every thread: pendingHandlingMutex, configurationMutex, processingMutex, statisticsMutex, historyMutex,
    snapshotMutex; a thread may skip any of them but never takes one after a later one. The listener lock and the
    store's listener lock are held only for one notification or registration.

    Threads:
    - Audio thread (any of the host's processing threads: a block knows it is one through
      PluginBlockScope, never from the thread that ran the last block): processBlock holds
      processingMutex for the whole block and only tries historyMutex (a busy history skips that
      block's display work, never audio work, and a jump's reset of the spectrum queues is owed to
      the next block that holds it). Nothing else holds
      processingMutex across a rebuild, an allocation or a transform: a new configuration is built
      aside and swapped in (applyConfiguration). After prepare the block allocates nothing. Offline
      (setOfflineRendering) a block first applies the structural changes recorded since the last one.
    - Message thread (or a test or capture thread): prepare, the channel arrangement, resets and most
      parameter reactions. configurationMutex serialises the preparing threads; the audio thread takes
      it only offline. A structural parameter change that arrives inside a block is only recorded
      there (atomic flags, nothing posted) and carried out by a message-thread timer
      (handlePendingChanges), or offline by the next block.
    - The display scalars (latestPeakDb, peakHoldDb, contourGainDb, lookaheadStatistic) are written by
      the audio thread and read without a lock.
*/
class Loudness : public PluginBase,
                 public PluginAllocMonitor,
                 public PluginParamsListener,
                 public LoudnessGlobals,
                 public LoudnessChannelArrangements,
                 public LoudnessParams,
                 public LoudnessPresets<PresetType::presets>,
                 public LoudnessPresets<PresetType::themes>,
                 public LoudnessPlaybackStateSlot,
                 public LoudnessOptimizationStateSlot,
                 public PluginOptionalBase<LoudnessContourFrequencyResponseFeature, true>,
                 public PluginOptionalBase<LoudnessAdaptiveSPLFeature, true>,
                 public PluginOptionalBase<LoudnessLevelerFeature, false>,
                 public PluginOptionalBase<LoudnessCompensationFeature, false>,
                 public PluginOptionalBase<LoudnessLimiterMeterFeature, false>,
                 public PluginOptionalBase<LoudnessOptimizerCompensationFeature, false>,
                 public PluginOptionalBase<LoudnessSyncFeature, false>,
                 public PluginOptionalBase<LoudnessProgramChangeFeature, false>,
                 public LoudnessPresetsEngine
{
public:
    Loudness();
    ~Loudness() override;

    Loudness (const Loudness&) = delete;
    Loudness& operator= (const Loudness&) = delete;

    //==============================================================================
    // Jump policies: whether a level the engine follows jumps to its new value at once instead of
    // gliding there. They are fixed per product by its features, so every engine of the line
    // answers them the same way; this product's signal path keeps no gliding level of its own.

    /** After a reset: only without analysis, when there is no analysed level to stay continuous with. */
    static constexpr bool jumpOnReset() noexcept { return ! LoudnessProductFeatures::hasAnalysis; }
    /** After a jump of the host position: only with the optimiser, whose gains belong to positions
        of the analysed timeline. */
    static constexpr bool jumpOnDiscontinuity() noexcept { return LoudnessProductFeatures::isOptimizer; }

    //==============================================================================
    // Block processing (audio thread).

    /** The channels a block fed and produced: the counts asked for, limited to those of the
        configuration that processed the block. */
    struct BlockChannels
    {
        int inputs = 0;
        int outputs = 0;
    };

    /** inputChannels: FIFO rows to feed and measure (limited to the prepared input count);
        outputChannels: output channels to produce (limited to the prepared output count). position is
        the host timeline position of the block's first sample, -1 when unknown. The prepared counts
        are those of the configuration running when the block takes processingMutex (another thread
        may swap in a new one until then), so the caller learns them from the result, never from the
        bus. */
    BlockChannels processBlock (int inputChannels, int outputChannels, juce::AudioBuffer<float>& input,
                                juce::AudioBuffer<float>& detector, juce::AudioBuffer<float>& output,
                                std::int64_t position, bool bypass);
    BlockChannels processBlock (int inputChannels, int outputChannels, juce::AudioBuffer<double>& input,
                                juce::AudioBuffer<double>& detector, juce::AudioBuffer<double>& output,
                                std::int64_t position, bool bypass);
    /** In place: the buffer is input, detector and output. */
    BlockChannels processBlock (int inputChannels, int outputChannels, juce::AudioBuffer<float>& buffer,
                                std::int64_t position, bool bypass);
    BlockChannels processBlock (int inputChannels, int outputChannels, juce::AudioBuffer<double>& buffer,
                                std::int64_t position, bool bypass);

    /** Whether the host renders faster than real time (its non-real-time flag), told before every
        block: then the blocks apply structural changes themselves, before they process. Entering it
        starts a render (a host's export, which may neither re-prepare nor reset): the audio path
        starts afresh with that block, so a render never depends on what played before it. */
    void setOfflineRendering (bool offline) noexcept
    {
        if (offlineRendering.exchange (offline, std::memory_order_relaxed) != offline && offline)
            resetPending.store (true);
    }
    bool isOfflineRendering() const noexcept { return offlineRendering.load (std::memory_order_relaxed); }
    /** Whether the blocks are a host's offline render of its own audio, told before every block:
        then the stream of a fresh audio path starts with the first sound, so that the render after
        any number of leading silent samples is the same. */
    void setRenderingHostAudio (bool rendering) noexcept { renderingHostAudio.store (rendering, std::memory_order_relaxed); }
    /** The next block starts the audio path afresh (as resetProcessing does), before it reads any
        input: a player that jumps to another position starts a new run, which must measure and
        sound the same whatever was left of a partial hop before the jump. Safe on any thread. */
    void restartWithNextBlock() noexcept { resetPending.store (true); }
    /** Whether the next block has to start the audio path afresh before it plays (a reset, a
        restart or offline rendering asked for since the last block); never after a prepare, which
        starts it afresh itself. */
    bool isRestartPending() const noexcept { return resetPending.load(); }

    //==============================================================================
    // Prepare and reconfiguration (never the audio thread).

    void prepareToPlay (int maxBlockSize, int inputChannels, int outputChannels, double sampleRate);
    void prepareProcessing (int inputChannels, int outputChannels, bool force, double sampleRate);
    /** What a prepare changed: whether it built a new configuration, and the latency it reports. */
    struct PrepareOutcome
    {
        bool changed = false;
        int latency = 0;
    };
    /** Compares and, when the set-up changed or force is set, builds the new configuration aside
        (contour, FIFOs, meter) and swaps it in under processingMutex for an instant, fading the
        previous output out and the new one in. The caller holds configurationMutex. */
    PrepareOutcome applyConfiguration (int inputChannels, int outputChannels, bool force, double sampleRate);
    /** latencyChanged (when the configuration changed) and processingPrepared, with no lock held. */
    void sendPrepareEvents (const PrepareOutcome& outcome, int inputChannels, int outputChannels, bool force, double sampleRate);
    /** Re-prepares with the current channel counts and sample rate. */
    void reprepare (bool force);

    /** The settings a configuration is built from whose changes the parameter reactions otherwise
        apply (re-prepare, meter windows, analysis history). A state restore writes its parameters
        without reactions: it takes these before and compares them after. */
    struct StructuralSettings
    {
        int phaseMode = 0;
        int lookaheadBudget = 0;
        int loudnessType = 0;
        int timingMode = 0;
        int fftWindowSize = 0;
        int fftWindowType = 0;
        int historyLength = 0;
        int guardWindow = 0;
        int calibrationSignal = 0;
        float kaiserBeta = 0.0f;
        float rmsWindowMs = 0.0f;
        float momentaryWindowMs = 0.0f;
        float shortTermWindowMs = 0.0f;
        bool delayCompensation = false;
        bool gainCorrection = false;
        bool timingLowLatency = false;
        bool histogramHold = false;
        bool channelLink = false;

        bool operator== (const StructuralSettings&) const = default;
    };
    StructuralSettings getStructuralSettings();
    /** After a state restore: builds a new configuration when `before` (taken before the restore's
        parameters were written) differs from the settings now, or when the set-up changed as any
        prepare compares it; otherwise the running configuration carries on, as it does when the
        same values are set one by one, and takes the restored settings that cost nothing with the
        next block. */
    void prepareAfterRestore (const StructuralSettings& before, int inputChannels, int outputChannels, double sampleRate);
    /** Forgets the audio heard so far, so that the same input and parameters give the same output
        bit for bit from here on (the host's reset; every prepareToPlay does the same at once): FIFOs back
        to their prefill, the meter's measurements, the contour's filter histories, crossfades and
        smoothing, the dry delay, the look-ahead ring, the adaptive level's input and start-up, the
        calibration signal positions. Kept, for the display only: the analysis history (spectra,
        peak hold), the statistics timeline, the snapshots and the processed-sample clock.
        Allocates nothing, takes no lock: on any thread it is recorded and done by the next
        block, before it reads any input, so a reset from the message thread never makes a block
        wait. */
    void resetProcessing();
    /** Re-creates the bus meter and the contour for the current arrangement (under processingMutex). */
    void arrangementChanged() override;
    /** The arrangement's hooks: the prepared bus's input channels and the lock the audio thread
        reads the arrangement's tables under. */
    int getPreparedInputChannels() const noexcept override { return bus.inputChannels; }
    std::mutex* getAudioTableLock() noexcept override { return &processingMutex; }
    void updateHistorySizes (bool resize, bool clear);
    void clearCollectedData();
    /** Starts the analysis afresh for the current set-up (an audio file opened or closed): a new
        bus meter, a rebuilt history, cleared display values. */
    void rebuildAnalysisState();
    /** Takes over another engine's parameters (notifying what differs), preset name and, unless
        changeSource is set, its arrangement and states; null: re-clamps and keeps its own. */
    void copyStateFrom (const Loudness* other, bool changeSource);

    /** Carries out the structural changes that were recorded inside blocks. A message-thread
        timer runs it 60 times a second; callable directly where there is no message loop. A change
        that fails (a rate without filters, no memory) is logged and leaves the running
        configuration in place: nothing it throws reaches the caller. */
    void handlePendingChanges();

    /** True inside a block (PluginBlockScope: the host's process call, the processor's or this
        engine's processBlock), on whichever thread the host runs it, while a message loop exists to
        hand work to: such code records work instead of doing it. Outside blocks, and without a
        message manager (offline tools), everything is done in place. */
    bool isInsideBlock() const noexcept;

    /** How often the message thread picks up work recorded inside blocks. */
    static constexpr int pendingPollHz = 60;

    /** A change of the input gain glides there in a straight line over this time: about one host
        block, so that automation that arrives once per block becomes a continuous line. */
    static constexpr double inputGainGlideSeconds = 0.02;
    /** A change of the bypass state crossfades between the processed and the latency-aligned dry
        signal over this time, or over one hop when the hop is shorter. */
    static constexpr double bypassFadeSeconds = 0.01;

    int getPreparedLookahead() const noexcept { return preparedLookahead; }
    /** Reported latency: outputPrefill + contour latency with "delayCompensation" on, else 0. */
    int getLatencySamples() noexcept;
    int getProcessingLatency() const noexcept { return bus.getLatencySum(); }

    //==============================================================================
    // Suspend barrier and reset (LoudnessPresetsEngine).

    void suspendProcessing() override;
    void resumeProcessing() override;
    void resetParameters (bool all, bool timing, bool changeSource, PluginParams::Filter filter) override;
    void resetToDefaults (bool all, bool timing, bool changeSource) override;
    int getSuspendCount() const noexcept { return suspendCount.load(); }

    //==============================================================================
    // Parameter reactions.

    void paramFloatChanged (int index, bool changeSource, float oldValue, float newValue) override;
    void paramIntChanged (int index, int oldValue, int newValue, bool changeSource) override;
    void paramBoolChanged (int index, bool oldValue, bool newValue, bool changeSource) override;

    //==============================================================================
    // Highlight pulse of the last changed parameter (kinds 1 float, 2 int, 3 bool).

    void setHighlight (int kind, int index);
    int getHighlightedId (int kind);
    float getHighlightAlpha();
    int getActivityMode (int id);

    //==============================================================================
    // Channel arrangement.

    // The arrangement's state and tables live in the LoudnessChannelArrangements base.
    void setChannelSet (const std::optional<juce::AudioChannelSet>& channelSet);
    std::optional<juce::AudioChannelSet> getChannelSet() const { return channelSet; }

    //==============================================================================
    // Listeners, states and events.

    void addLoudnessListener (LoudnessListener* listener);
    void removeLoudnessListener (LoudnessListener* listener);
    void notifyHostPrepared();
    void notifyAudioSourceChanged();

    /** Sets the transport state; listeners hear of every change. */
    void setPlaybackState (int state) override;
    /** Sets the optimisation state; listeners hear of every change. */
    void setOptimizationState (int state) override;
    int getPlaybackState() const noexcept { return PluginPlaybackState::getState(); }
    int getOptimizationState() const noexcept { return LoudnessOptimizationState::getState(); }

    /** Clears the reference distribution, ends a run and, from states above 2, empties the
        statistics timeline and sets state 0. */
    void resetOptimization() override;
    /** Ranks the statistics timeline on a private copy (see LoudnessTimelineOptimizer). Without
        wait it returns true at once; with wait it returns whether the run completed. */
    bool startOptimizing (bool wait, bool parallel, LoudnessTimelineOptimizer::Progress progress);
    void startOptimizing() override
    {
        startOptimizing (false, true, [] (float) { return true; });
    }
    void waitForOptimization() override { optimizer.waitForOptimization(); }
    void finishOptimization() override { optimizer.finishOptimization(); }
    /** Why the last optimiser run failed; empty when it completed or was cancelled. */
    juce::String getOptimizationError() const { return optimizer.getLastError(); }

    /** The long-term spectrum of a whole buffer into the history's "Source" row, without the block
        processing; sets state 2 and leaves it to the caller to end. While the statistics recording
        is on it also records the buffer's rows as the block processing would from position 0:
        every loudness type with "analyzeAll" on, the current one alone with it off. Not on the
        audio thread. */
    LoudnessFastAnalyzer::Result fastAnalyze (const juce::AudioBuffer<float>& buffer,
                                              LoudnessFastAnalyzer::Progress progress = nullptr,
                                              unsigned workers = LoudnessFastAnalyzer::getDefaultWorkerCount());

    /** Source and target ranges of a loudness type (13: "loudnessTypeV2"): whether the type is a
        peak type, and the dBFS or LUFS bound. */
    std::pair<bool, float> getSourceRangeMin (int type) const;
    std::pair<bool, float> getSourceRangeMax (int type) const;
    std::pair<bool, float> getTargetRangeMin (int type) const;
    std::pair<bool, float> getTargetRangeMax (int type) const;
    /** Takes the reference distribution's bands into the distribution caches (see
        LoudnessOptimizationState), unless preset ranges are locked by the global setting
        "loadPresetRanges" or by the current preset. Takes statisticsMutex. */
    void adoptReferenceRanges (int type);
    /** Derives the distribution caches from the source ranges of the bus's input channels (see
        LoudnessOptimizationState), unless preset ranges are locked. Takes statisticsMutex. */
    void updateDistributionCache (int type, int channel);

    virtual bool getBusMode() { return true; }
    virtual bool getSecondMode() { return false; }

    //==============================================================================
    // Accessors.

    LoudnessBusState& getBus() noexcept { return bus; }
    PluginLookAndFeelManager* getLookAndFeelManager() noexcept { return activeLookAndFeelManager; }
    LoudnessHistorySizes getHistorySizes() const noexcept { return historySizes; }
    /** The channel count the history was built for; read under historyMutex. */
    int getHistoryChannels() const noexcept { return historyChannels; }
    /** The analysis history; read and written under historyMutex. */
    LoudnessHistory& getHistory() noexcept { return history; }
    /** The stored snapshots; read and written under snapshotMutex. */
    LoudnessSnapshots& getSnapshots() noexcept { return snapshots; }
    const LoudnessTimeline& getStatisticsTimeline() const noexcept { return statisticsTimeline; }
    /** The self-tests' recording copy of the block processing. While it is on, every hop's source
        measurement of all twelve loudness types (a meter of its own over the detector input, set
        up as the bus meter) is written into the statistics timeline, at the row of the hop's host
        position (position / hop; in arrival order when the host gives no position). Off unless a
        self-test turns it on: a product run never records. Turning it on (off the audio thread)
        builds the meter when the engine is prepared, every preparation builds it again, and the
        timeline keeps the room its preparation reserved, so the audio thread allocates nothing; a
        row that finds no room is dropped and counted. A jump in the host position starts the
        measurement afresh, as a new playback run. */
    void setStatisticsRecording (bool on);
    bool isStatisticsRecording() const noexcept { return statisticsRecording.load(); }
    /** Rows the recording had no room for since the engine was built. */
    std::int64_t getDroppedStatisticsRows() const noexcept { return droppedStatisticsRows.load(); }
    /** Calls fn with the statistics timeline while statisticsMutex is held. */
    void withStatisticsTimeline (const std::function<void (LoudnessTimeline&)>& fn);
    /** Under statisticsMutex: the largest finite value of the component over every block (and every
        channel of a per-channel type) of the statistics timeline; -inf when there is none. */
    float getTimelineMax (int type, int component);
    /** getTimelineMax of the peak (type 4, the source component). */
    float getTimelineMaxPeak();
    /** Under statisticsMutex: the statistics timeline of the "loudnessTypeV2" type as CSV (see
        LoudnessTimeline::writeCsv) into path + ".csv", written beside it and then moved into place,
        so a failed export never leaves half a file. Returns an error text, empty on success. */
    juce::String exportTimelineCsv (const juce::String& path);
    /** The statistics overlay's record: for the active loudness type, what the bus meter keeps of
        it (the latest value as "Source", the mean and the largest value since the meter started as
        the global average and peak, the integrated value of an integrated type, its loudness range);
        every other entry stays missing (-inf). Message thread. Only a copy of a few numbers is made
        under processingMutex, and only when it is free: while a block or a prepare holds it the
        call returns false and leaves the record as it was, so neither side ever waits for the other. */
    bool copyStatisticsRecord (LoudnessStatisticsRecord& record);
    /** Returns once the work under processingMutex (a block, a prepare) in progress has finished. */
    void waitForProcessing();
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    /** The engine's reference distribution; used under statisticsMutex. */
    LoudnessReferenceDistribution& getStatistics() noexcept { return statistics; }
    std::int64_t getDiscontinuityCount() const noexcept { return discontinuities; }

    //==============================================================================
    // Snapshot files of one panel (0 source, 2 target, 3 output). Message thread.

    /** Asks for an "*.xml" file and imports it into the panel (importSnapshotFile). */
    void importSnapshot (int type);
    /** Asks where to save the panel's snapshot, confirms replacing an existing file, and exports
        it (exportSnapshotFile). */
    void exportSnapshot (int type);
    /** Imports a snapshot file, switching the panel on only when the file gave it data; a failure
        changes nothing and is shown to the user. Returns the error text, empty on success. */
    juce::String importSnapshotFile (int type, const juce::File& file);
    /** Writes the panel's stored snapshot; a panel without one writes nothing. Failures are shown
        to the user. Returns the error text, empty on success. */
    juce::String exportSnapshotFile (int type, const juce::File& file);
    /** Where the snapshot dialogs ask and report; tests replace its answers. Its file chooser
        lives as long as the engine, so a dialog's result never reaches a destroyed engine. */
    PluginDialogs& getDialogs() noexcept { return dialogs; }

private:
    // Declared before every other member, so gone after them: once they have given their storage
    // back, the resident ranges nothing holds go back to the system (kept for a next prepare else).
    struct ResidentPagesTrim
    {
        ~ResidentPagesTrim() { PluginResidentPages::trim(); }
    } residentPagesTrim;

public:
    std::mutex configurationMutex; // taken before processingMutex, by preparing threads (the audio thread only offline)
    std::mutex processingMutex;
    std::mutex statisticsMutex;
    std::mutex historyMutex;
    std::mutex snapshotMutex;

    // Written by the audio thread with plain stores, read by the display without a lock.
    std::atomic<float> latestPeakDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> peakHoldDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> contourGainDb { 0.0f };
    /** The contour's current filter keys for the display's response (LoudnessContourResponse): the
        audio thread publishes them after each block (publishContour), a prepare after configuring;
        the editor reads them without a lock and does the transforms on its own thread. */
    LoudnessContourResponse::Published contourPublished;
    void publishContour() noexcept { contourPublished.publish (bus.contour.get()); }
    std::atomic<float> lookaheadStatistic { -std::numeric_limits<float>::infinity() };

    // Up while a new configuration is being built aside; blocks keep processing with the running one.
    std::atomic<bool> reconfiguring { false };
    // Up after a configuration that was asked for could not be built; the next prepare builds it.
    std::atomic<bool> configurationStale { false };
    std::atomic<int> suspendCount { 0 };
    std::atomic<bool> exporting { false };
    // Raised by an offline run for its blocks past the end of the input (the latency tail); the
    // audio-file playback leaves its fade alone while it is up.
    std::atomic<bool> tailRendering { false };
    std::atomic<bool> editorOpen { true };
    std::atomic<bool> meterSettingsDirty { true };

protected:
    /** Builds the bus's contour filter; the product's is the FIR contour. */
    virtual std::unique_ptr<LoudnessContour> createContour();
    /** The clocks of the highlight pulse: a monotonic clock and the elapsed-time clock, in ms. */
    virtual double getSteadyClockMs();
    virtual double getElapsedClockMs();

    void prepareBusMeter (std::unique_ptr<LoudnessMeter> meterToAdopt);
    /** The bus meter, its scratch and the look-ahead timeline of target, for its channel count. */
    void buildBusMeter (LoudnessBusState& target, std::unique_ptr<LoudnessMeter> meterToAdopt);
    void prepareContour (int channels, double sampleRate);
    /** Creates the bus's contour when there is none; throws std::invalid_argument for a rate it
        has no filters for. */
    void requireSupportedRate (double sampleRate);
    /** Creates the bus's contour when there is none. */
    void ensureContour();
    /** A contour for a configuration built aside, without processingMutex: it does not follow the
        adaptive listening level, which the audio thread measures, until followAdaptiveLevel()
        connects it, under processingMutex, as it is swapped in. */
    std::unique_ptr<LoudnessContour> createAsideContour();
    void followAdaptiveLevel (LoudnessContour& contour) noexcept;

private:
    template <typename Sample>
    BlockChannels processBlockImpl (int inputChannels, int outputChannels, juce::AudioBuffer<Sample>& input,
                                    juce::AudioBuffer<Sample>& detector, juce::AudioBuffer<Sample>& output,
                                    std::int64_t position, bool bypass);
    /** The named steps processBlockImpl takes (LoudnessProcess.cpp). */
    template <typename Sample>
    struct BlockSteps;
    void pushMeterSettings (bool includingWindows);
    /** Builds (or drops) the recording's meter for the prepared bus; the caller holds
        processingMutex and not statisticsMutex. */
    void prepareStatisticsRecording();
    /** A meter set up as the bus meter for the recording, measuring the given type (12: all);
        null when the engine is not prepared. The caller holds processingMutex. */
    std::unique_ptr<LoudnessMeter> makeRecordingMeter (int loudnessType);
    /** The meter's source measurements into the statistics timeline's row; false when it has no
        room (counted as dropped). The caller holds statisticsMutex. */
    bool writeRecordedRow (const LoudnessMeter& meter, std::int64_t row);
    /** fastAnalyze's share of the recording: the whole buffer, hop by hop, from position 0. */
    void recordStatisticsOffline (const juce::AudioBuffer<float>& buffer);
    /** Under statisticsMutex: an emptied statistics timeline takes its reserved room back while
        the recording is on. */
    void keepStatisticsRecordingRoom();
    /** One hop of the detector into the recording (before the hop is consumed); audio thread,
        under processingMutex and statisticsMutex. */
    template <typename Sample>
    void recordStatisticsHop (const LoudnessSampleFifo<Sample>& detector, int hop, int channels);
    void pushMeterSettings (LoudnessMeter& meter, bool includingWindows);
    void createBusFifos (LoudnessBusState& target, int hop);
    /** resetProcessing's work; the caller holds processingMutex. */
    void clearAudioPathLocked() noexcept;
    void updateHistorySizesLocked (bool resize, bool clear);
    float computeLookaheadStatistic (int type, int channel);
    /** Carries out the given pending changes now, or, inside a block, records them for the
        message thread (handlePendingChanges) or the next offline block. */
    void doOrDefer (int changes);
    /** Loads the selected contour type's filters into the running contour's shared bank, off the audio
        thread; the blocks switch to it once it is there. */
    void loadContourTables();
    /** The structural work behind a set of pending changes, in one fixed order. Each step that
        throws is logged and the others still run: the caller (a parameter setter on a host's
        thread, the timer, an offline block) never sees an exception. */
    void carryOutChanges (int changes);
    /** The selected calibration recording is about to play: decodes it now (or, inside a block,
        on the message thread) unless it is decoded for the prepared rate already. */
    void requestCalibrationSignal();
    /** Decodes the selected recording without the processing mutex and installs it under it. */
    void loadCalibrationSignal();
    void applyMeterWindows();
    void setDistributionRanges (float minimum, float maximum, float centre, float width);

    // Under the read side of the listener lock (a busy refusal is retried, a would-deadlock throws).
    template <typename Fn>
    void forEachListener (Fn&& fn)
    {
        const PluginReadWriteLock::ScopedRead scoped (listenerLock);
        for (auto* l : listeners)
            fn (*l);
    }

    // Before declaration order matters: the bus and history are released before the bases.
    LoudnessBusState bus;                // processingMutex
    LoudnessTimeline statisticsTimeline; // statisticsMutex

    // What the optimiser and the offline analysis see of the engine.
    class AnalysisHost final : public LoudnessTimelineOptimizer::Host, public LoudnessFastAnalyzer::Host
    {
    public:
        explicit AnalysisHost (Loudness& e) noexcept : engine (e) {}
        const LoudnessParams& getOptimizerParams() override { return engine; }
        LoudnessParams& getAnalysisParams() override { return engine; }
        int getAnalysisChannelCount() override;
        int getOptimizationState() override { return engine.getOptimizationState(); }
        void setOptimizationState (int value) override { engine.setOptimizationState (value); }
        void withStatistics (const std::function<void (LoudnessTimeline&)>& fn) override;
        void withStatisticsAndHistory (const std::function<void (LoudnessTimeline&)>& fn) override;
        void withSpectrumStore (const std::function<void (LoudnessSpectrumStore&)>& fn) override;

    private:
        Loudness& engine;
    };
    AnalysisHost analysisHost { *this };
    LoudnessTimelineOptimizer optimizer { analysisHost }; // its job takes statisticsMutex, then historyMutex
    LoudnessHistorySizes historySizes;                    // historyMutex
    int historyChannels = 0;                              // historyMutex: the channels the history is built for
    int historyConversionHop = 0;                         // historyMutex: the largest hop the windows convert
    LoudnessHistory history;                              // historyMutex: peak extremum, sample windows, spectrum queues
    LoudnessSnapshots snapshots;                          // snapshotMutex
    PluginReadWriteLock listenerLock;
    std::vector<LoudnessListener*> listeners; // listenerLock
    PluginLookAndFeelManager lookAndFeelManager;
    PluginLookAndFeelManager* activeLookAndFeelManager = nullptr;
    PluginDialogs dialogs { &lookAndFeelManager };

    LoudnessWindowRequest windowRequest; // audio thread, processingMutex
    std::vector<float> meterScratch;     // one hop of the double detector as floats; sized at prepare
    std::int64_t discontinuities = 0;    // host-position jumps seen by the hop loop; processingMutex
    // A jump's reset of the spectrum queues that a block owed while the history was busy; the next
    // block that gets historyMutex does it first. Audio thread, processingMutex.
    bool spectrumQueuesResetOwed = false;

    // Controls that scale or switch the audio glide instead of stepping (processingMutex). Both take
    // their values at once after a reset, so a render starts at the controls' values.
    PluginLinearGlide inputGainGlide; // the input gain as a factor, per sample of the input FIFOs
    float bypassMix = 0.0f;           // the dry share of the last hop: 0 processed, 1 bypassed
    bool bypassMixKnown = false;      // false: the next hop takes its bypass state at once
    int processedOutputMode = 0;      // the output mode the processed side last played: an "outputType"
                                      // switch into Bypass fades out of what was heard
    // Nothing has been fed since the audio path started afresh: offline, the stream skips the
    // silence before the first sound (processingMutex).
    bool awaitingSound = true;

    juce::AudioFormatManager formatManager;   // empty: the file player registers what it reads
    LoudnessReferenceDistribution statistics; // statisticsMutex; cleared at construction
    int maxBlockSize = 0;
    int preparedLookahead = 0;
    int calibrationChannels = -1; // bus shape the calibration signals were decoded for
    double calibrationRate = 0.0;

    // Changes recorded inside blocks and carried out on the message thread (or the next offline block).
    enum PendingChange : int
    {
        pendingReprepare = 1,
        pendingReprepareForced = 2,
        pendingMeterWindows = 4,
        pendingHistoryTrim = 8,
        pendingHistoryRebuild = 16,
        pendingClearCollected = 32,
        pendingCalibrationSignal = 64,
        pendingContourTables = 128,
        pendingSnapshotSwitches = 256
    };
    std::atomic<int> pendingChanges { 0 };
    std::mutex pendingHandlingMutex; // held while handlePendingChanges runs; before configurationMutex

    // The self-tests' recording copy of the block processing (see setStatisticsRecording).
    std::atomic<bool> statisticsRecording { false };
    std::unique_ptr<LoudnessMeter> recordingMeter; // processingMutex
    std::int64_t recordingNextPosition = -1;       // processingMutex: the position that continues the run
    int recordingNextRow = 0;                      // processingMutex: the row of a hop without position
    std::atomic<std::int64_t> droppedStatisticsRows { 0 };
    std::atomic<bool> resetPending { false };       // a reset asked for inside a block
    std::atomic<bool> offlineRendering { false };   // the host renders faster than real time
    std::atomic<bool> renderingHostAudio { false }; // ... its own audio, through the processor

    // Last member: stopped first thing in the destructor, gone before anything it reaches.
    PluginPollTimer pendingChangesPoll { [this] { handlePendingChanges(); } };
};
