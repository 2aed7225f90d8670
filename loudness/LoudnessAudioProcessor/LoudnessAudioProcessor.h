#pragma once

#include "PluginAudioProcessor/PluginAudioProcessor.h"
#include "PluginTrace/PluginTrace.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioFile/LoudnessAudioFile.h"
#include "LoudnessAudioFileHost/LoudnessAudioFileHost.h"
#include "LoudnessAudioFilePlaybackState/LoudnessAudioFilePlaybackState.h"
#include "LoudnessGainChangeWriteFeature/LoudnessGainChangeWriteFeature.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessListener/LoudnessListener.h"
#include "PluginCaptureFrameSource/PluginCaptureFrameSource.h"
#include "PluginCaptureRecorder/PluginCaptureRecorder.h"
#include "PluginHostPosition/PluginHostPosition.h"
#include "PluginOptionalBase/PluginOptionalBase.h"
#include "PluginPollTimer/PluginPollTimer.h"
#include "PluginRenderStart/PluginRenderStart.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

/** An editor of the processor. The processor posts it commands from engine events (0: synchronise
    the controls with the parameters, 1: rebuild the views, 3: refresh after a parameter reset);
    the two flags keep commands 0 and 1 from being posted again while one is pending. The
    editor's destructor unregisters it from the processor. */
class LoudnessProcessorEditorBase : public juce::AudioProcessorEditor
{
public:
    explicit LoudnessProcessorEditorBase (LoudnessAudioProcessor& owner);
    ~LoudnessProcessorEditorBase() override;

    enum Command
    {
        synchroniseControls = 0,
        rebuildViews = 1,
        parametersWereReset = 3
    };

    std::atomic<bool> pendingSynchronise { false };
    std::atomic<bool> pendingRebuild { false };

    /** The editor's own capture frames (its rendered frame read back), or null when it renders
        none; a capture then takes software snapshots of the editor. */
    virtual PluginCaptureFrameSource* getCaptureFrameSource() { return nullptr; }

    /** Commands handled so far, by number (for inspection). Message thread. */
    std::array<int, 4> handledCommands {};

protected:
    void handleCommandMessage (int commandId) override;

    LoudnessAudioProcessor& owner;
};

/** One A/B comparison slot: a plain copy of every host-visible parameter value. */
struct LoudnessABSlot
{
    std::array<float, PluginParams::numFloats> floats {};
    std::array<int, PluginParams::numInts> ints {};
    std::array<bool, PluginParams::numBools> bools {};
    bool hasState = false;
};

/** The host-facing audio processor of QEL Tonlane.

    It embeds the engine and is its listener: the engine's parameter store is the processor's
    store (getParams), host parameters are created from it, engine events become host calls
    (latency) and commands for open editors. It wraps every host block for the engine, saves and
    restores the state blob, keeps three A/B comparison slots, writes the contour's gain to the
    host and offers the presets as host programs.

    Threads: state save and restore, programs, presets and slot operations are whole-state
    changes: they may come from any thread but the audio thread (hosts call them on their own
    threads, beside the plug-in's message thread) and run one at a time, in the order they were
    made, under the store's state-change lock (stateMutex). A program asked for on the audio
    thread (inside a block, whichever thread runs it) is kept in a slot and applied by a
    message-thread timer, or offline by the next block. processBlock on the audio
    thread allocates nothing for buses below 32 channels and posts nothing: editor commands
    raised there are flags the same timer posts. Engine events arrive on the thread that
    caused them. */
class LoudnessAudioProcessor : public PluginTrace<LoudnessAudioProcessor>,
                               public PluginAudioProcessor,
                               public LoudnessInterfaceManager,
                               public LoudnessListener,
                               public LoudnessAudioFileHost,
                               public PluginOptionalBase<LoudnessGainChangeWriteFeature, true>,
                               public PluginHostPositionReceiver
{
public:
    explicit LoudnessAudioProcessor (const juce::String& productId);
    ~LoudnessAudioProcessor() override;

    static constexpr int numSlots = 3;
    static constexpr int SLOT_C = 2;
    /** JUCE's bus views keep fewer than 32 channel pointers inline; a larger bus would make the
        view allocate on the audio thread, so views stop at this many channels. */
    static constexpr int maxViewChannels = 31;

    const juce::String getName() const override { return "QEL Tonlane"; }

    Loudness& getLoudness() noexcept final { return loudness; }
    const Loudness& getLoudness() const noexcept { return loudness; }
    PluginParams& getParams() override { return loudness; }
    const PluginParams& getParams() const override { return loudness; }

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** The host's reset (VST3: processing stopped): the engine forgets the audio heard so far, so
        the next start sounds nothing of the last one. Safe on the audio thread. */
    void reset() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    /** The full entry: positionInSamples -1 means "from the play head"; forcePlaying makes a
        playing transport count as playback (the self-tests' offline runs). While an audio file is
        open its playback, processed by the engine, is the block's output in place of the input. */
    template <typename Sample>
    void processBlockImpl (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi, std::int64_t positionInSamples,
                           bool bypassed, bool forcePlaying);
    /** One piece of a block, frames long from start, no longer than the audio path was prepared for:
        a whole block, or a part of one that is longer. */
    template <typename Sample>
    void processPiece (juce::AudioBuffer<Sample>& buffer, int start, int frames, std::int64_t positionInSamples,
                       bool bypassed, bool forcePlaying);

    /** The host parameter of the store's "bypass" switch. Returning it keeps the VST3 wrapper
        from adding a bypass parameter of its own. */
    juce::AudioProcessorParameter* getBypassParameter() const override;
    double getTailLengthSeconds() const override;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void addEditor (LoudnessProcessorEditorBase* editor);
    void removeEditor (LoudnessProcessorEditorBase* editor);
    int getNumOpenEditors() const;

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override;
    /** Applies the preset at once, unless called inside a block (on any thread): then the latest
        such request waits in a slot for the message thread, or in an offline render for the next
        block. */
    void setCurrentProgram (int index) override;
    /** The plug-in's preset list applied the preset at index (message thread): it is the program
        the host is told of and the state saves. */
    void presetChosenInEditor (int index);
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& name) override;

    //==============================================================================
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** setStateInformation, telling whether the bytes were a state of this product. Bytes that
        are not change nothing. */
    bool loadStateInformation (const void* data, int sizeInBytes) override;

    void writeStateKeys (juce::ValueTree& tree);
    void readStateKeys (juce::ValueTree& tree);

    //==============================================================================
    // A/B slots. Message thread.
    void storeABSlot (int n);
    bool recallABSlot (int n);
    /** Recalls slot n (the writer is reset when it held a state); activeSlot is the caller's. */
    bool setActiveState (int n);
    /** The editor's slot switch: stores the active slot, recalls the target, makes it active. */
    void switchToSlot (int target);
    int getActiveState() const noexcept { return activeSlot; }
    /** Makes slot n the active one without applying its values; n outside the slots is ignored. */
    void setActiveSlot (int n) noexcept
    {
        if (n >= 0 && n < numSlots)
            activeSlot = n;
    }
    const LoudnessABSlot& getABSlot (int n) const { return abSlots[(size_t) n]; }
    void writeABSlots (juce::ValueTree& tree);
    void readABSlots (const juce::ValueTree& tree);

    //==============================================================================
    bool hasFloatParameter (int index) const noexcept { return getHostFloatParameter (index) != nullptr; }
    bool hasIntParameter (int index) const noexcept { return getHostIntParameter (index) != nullptr; }
    bool hasBoolParameter (int index) const noexcept { return getHostBoolParameter (index) != nullptr; }

    LoudnessGainChangeWriteFeature& getGainChangeWriter() noexcept { return *this; }

    //==============================================================================
    // Audio file, its playback and the capture recorder.
    LoudnessAudioFile& getAudioFile() noexcept { return audioFile; }
    LoudnessAudioFilePlaybackState& getPlaybackState() noexcept { return playbackState; }
    PluginCaptureRecorder& getCaptureRecorder() noexcept { return captureRecorder; }
    /** The frames of a running capture: this source when set, else the first open editor's own.
        The capture thread only; the source must outlive its use. */
    void setCaptureFrameSource (PluginCaptureFrameSource* source) noexcept { captureFrameSource = source; }
    PluginCaptureFrameSource* getCaptureFrameSource();
    /** Whether the loaded file plays with this channel set (both sets empty, or both present and
        equal); false while no file is loaded. */
    bool isChannelSetOverrideEqual (const std::optional<juce::AudioChannelSet>& channelSet) const;
    /** A file is open from the start of its load until it is closed again. */
    bool isAudioFileOpen() const { return ! audioFile.isFileClosed(); }
    /** Closes an open file (restoring the view parameters its load changed), prepares the engine
        for the host again, starts the analysis afresh and tells the engine's listeners that the
        audio source changed. Message thread. */
    void closeAudioFile() override;
    /** Loads and analyses the first of the files (all of them become the file's paths for a batch
        export); an empty list lets the user choose. A file that does not load ends closed, with
        the view parameters given back. Message thread. */
    void openAudioFiles (const juce::StringArray& files);
    /** Opens one file, then runs its offline optimisation. Message thread. */
    void openAndOptimizeAudioFile (const char* path);
    /** Exports the open file, processed, to the path (see LoudnessAudioFile::exportFile, batch set). */
    bool exportAudioFile (const char* path);

    // What the file and its playback ask of their owner: the running flag of playback is the
    // non-realtime flag, which the block wrapper reads.
    bool isPlaybackRunning() const noexcept override { return isNonRealtime(); }
    void setPlaybackRunning (bool running) override { setNonRealtime (running); }
    double getHostSampleRate() const noexcept override { return getSampleRate(); }
    int getHostBlockSize() const noexcept override { return getBlockSize(); }
    bool isHostProcessingSuspended() const noexcept override { return isSuspended(); }
    void suspendHostProcessing (bool suspend) override { suspendProcessing (suspend); }
    juce::Component* getActiveEditorComponent() const noexcept override { return getActiveEditor(); }

    /** Where the VST3 wrapper puts the host's own time of the block it is processing. */
    PluginHostPosition& getHostPosition() noexcept override { return hostPosition; }

    /** The type of the state tree and the root tag of the saved state. */
    const juce::String& getProductId() const noexcept { return productId; }

    //==============================================================================
    // Parameter bridge.
    void paramFloatChanged (int index, bool changeSource, float oldValue, float newValue) override;
    void paramIntChanged (int index, int oldValue, int newValue, bool changeSource) override;
    void paramBoolChanged (int index, bool oldValue, bool newValue, bool changeSource) override;
    void applyHostParameter (int hostIndex, float newValue) override;
    void hostParameterChanged (int hostIndex, float newValue) override;
    bool isTransientParameter (int kind, int index) const override;
    void updateDynamicParameterRanges();

    /** Host changes of latency-deferred parameters (block size, look-ahead budget, delay
        compensation) reach the engine only while this is set, or while the bridge applies a
        tree value (undo, redo, restore): automation must not change the latency under a running
        host. The product's editor collects such edits and applies them itself. */
    std::atomic<bool> allowLatencyChanges { false };

    //==============================================================================
    // Interface manager: the processor's registrations with the engine.
    void interfacesAboutToChange() override;
    void interfacesChanged() override;

    // Engine events.
    void parametersResetting (bool all, bool timing, bool changeSource) override;
    void parametersReset (bool all, bool timing, bool changeSource) override;
    void channelSetChanged (const std::optional<juce::AudioChannelSet>& channelSet) override;
    void latencyChanged (int latencySamples) override;
    void hostPrepared() override;
    void audioSourceChanged() override;
    void processingPrepared (int blockSize, int channels, bool force, double sampleRate) override;

    /** Applies what blocks left for the message thread: a program asked for inside a block (not
        while an offline render runs: its next block applies it), the host's notice of a program
        applied inside a block, host changes left while the state lock was taken, and editor
        commands raised there. Run by a message-thread timer; callable directly. */
    void handlePendingWork();

private:
    /** The open file's playback into the block's output (silence when not active or while the
        render gate is closed). Audio thread; allocates nothing. */
    template <typename Sample>
    void renderAudioFile (juce::AudioBuffer<Sample>& output, bool active);
    void unregisterFromEngine();
    /** Applies a program (index), or the one a block chose that waits (index < 0, nothing when
        none waits), logging what it throws, and tells the host (updateHostDisplay) that the
        program changed the values. */
    void applyProgram (int index);
    void applyProgramLocked (int index);
    /** Brings the state tree up to date with everything the saved state holds and returns a copy
        of it; the caller holds stateMutex. */
    juce::ValueTree collectState();
    /** After a block of a running capture: renders the frames the processed audio has reached. */
    void processCaptureFrames();
    template <typename Fn>
    void forEachEditor (Fn&& fn);
    /** Posts an editor command now, or inside a block leaves it for the timer. */
    void requestEditorCommands (int commands);
    void postEditorCommands (int commands);

    // Editor commands raised inside blocks, as bits; the timer posts them.
    enum EditorCommandBits
    {
        commandSynchronise = 1,
        commandRebuild = 2,
        commandParametersReset = 4
    };

    const juce::String productId;

    // Walked by events from the audio thread, changed on the message thread: guarded by
    // editorsMutex, which is held only while the set is walked or changed.
    mutable std::mutex editorsMutex;
    std::set<LoudnessProcessorEditorBase*> openEditors;

    Loudness loudness;

    // Whole-state changes (restore, programs, presets, resets, slots, the state tree and its undo
    // history) and the audio file: the store's state-change lock, so that the engine's presets
    // and the parameter bridge serialise on the same lock.
    std::recursive_mutex& stateMutex = loudness.getStateChangeMutex();
    LoudnessAudioFile audioFile;                            // open and close under stateMutex
    LoudnessAudioFilePlaybackState playbackState { this };  // fade state read lock-free by the block wrapper
    juce::AudioBuffer<float> playbackScratch;               // double blocks' file playback; sized by prepareToPlay
    PluginCaptureRecorder captureRecorder;                  // idle unless the process runs a capture
    PluginCaptureFrameSource* captureFrameSource = nullptr; // set by a running capture
    std::array<LoudnessABSlot, numSlots> abSlots {};
    int activeSlot = 0;
    std::atomic<int> pendingProgram { -1 };           // a program asked for inside a block
    std::atomic<bool> pendingProgramNotice { false }; // a program applied inside a block, not told to the host yet
    std::atomic<int> pendingEditorCommands { 0 };     // EditorCommandBits raised inside blocks
    // The program the host last chose or was told of: what getCurrentProgram answers and the state
    // saves. The editor's match of the values against the presets (which it shows) is apart from it.
    std::atomic<int> hostProgram { 0 };
    // Where a render starts offline, from the transports of the blocks so far (audio thread only).
    PluginRenderStart renderStart;
    PluginHostPosition hostPosition; // the host's own time of the block in progress, from the wrapper
    // Declared last: stopped before anything it reaches goes.
    PluginPollTimer pendingWorkPoll { [this] { handlePendingWork(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessor)
};

/** The product factory handed to the framework's creation entry. */
juce::AudioProcessor* createLoudnessAudioProcessor (const juce::String& productId);
