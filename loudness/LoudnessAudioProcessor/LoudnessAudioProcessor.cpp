#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include "LoudnessParamClasses/LoudnessParamClasses.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessStateSerializationBase/LoudnessStateSerializationBase.h"
#include "PluginBlockScope/PluginBlockScope.h"
#include "PluginCaptureOptions/PluginCaptureOptions.h"
#include "PluginControllerSync/PluginControllerSync.h"
#include "PluginHandOffs/PluginHandOffs.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
constexpr int gainReductionIndex = static_cast<int> (PluginParamFloat::gainReduction);
constexpr int gainChangeWriteIndex = static_cast<int> (PluginParamFloat::gainChangeWrite);

bool runningAsStandaloneApplication()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}

bool isSlotFloat (int index) noexcept
{
    return index != gainReductionIndex && index != gainChangeWriteIndex;
}

const juce::Identifier abSlotsId { "ABSlotsStringIDs" };
const juce::Identifier abSlotId { "ABSlot" };
const juce::Identifier activeSlotId { "activeSlot" };
const juce::Identifier slotId { "slot" };
const juce::Identifier hasStateId { "hasState" };
const juce::Identifier snapshotsId { "Snapshots" };
const juce::Identifier channelCountId { "channelCount" };
const juce::Identifier presetMatchHintId { "presetMatchHint" };
const juce::Identifier forcesRangesId { "loadedPresetForcesLoadPresetRanges" };
const juce::Identifier arrangementOverrideId { "channelArrangementOverride" };
const juce::Identifier currentProgramId { "currentProgram" };
const juce::Identifier legacyGainCorrectionId { "gainCorrection" };
const juce::Identifier legacyLoadPresetVisualsId { "loadPresetVisuals" };
const juce::Identifier legacyLoadPresetRangesId { "loadPresetRanges" };

/** A view of up to maxViewChannels channels of a host bus inside the host buffer. JUCE keeps
    the channel pointers of such a buffer inline, so building it allocates nothing. */
template <typename Sample>
juce::AudioBuffer<Sample> viewOf (juce::AudioBuffer<Sample>& buffer, int firstChannel, int channels, int start, int frames)
{
    static Sample* none[1] = { nullptr };
    channels = juce::jlimit (0, LoudnessAudioProcessor::maxViewChannels,
                             juce::jmin (channels, buffer.getNumChannels() - firstChannel));
    if (channels <= 0 || firstChannel < 0)
        return juce::AudioBuffer<Sample> (none, 0, frames);
    return juce::AudioBuffer<Sample> (buffer.getArrayOfWritePointers() + firstChannel, channels, start, frames);
}
} // namespace

//==============================================================================
LoudnessProcessorEditorBase::LoudnessProcessorEditorBase (LoudnessAudioProcessor& p)
    : juce::AudioProcessorEditor (p), owner (p)
{
}

LoudnessProcessorEditorBase::~LoudnessProcessorEditorBase()
{
    owner.removeEditor (this);
}

void LoudnessProcessorEditorBase::handleCommandMessage (int commandId)
{
    if (commandId == synchroniseControls || commandId == rebuildViews)
    {
        pendingSynchronise = false;
        pendingRebuild = false;
    }
    if (commandId >= 0 && commandId < (int) handledCommands.size())
        ++handledCommands[(size_t) commandId];
}

//==============================================================================
LoudnessAudioProcessor::LoudnessAudioProcessor (const juce::String& id)
    : PluginAudioProcessor (LoudnessParams::getDefinitions(),
                            makeBusesProperties (false, ! runningAsStandaloneApplication()),
                            defaultProductId, DeferHostParameters {}),
      productId (id)
{
    // The interface set, then the registrations with the engine (interfacesChanged).
    LoudnessInterfaceLinks links;
    links.engine = &loudness;
    links.lookAndFeelManager = loudness.getLookAndFeelManager();
    links.processor = this;
    links.audioFile = &audioFile;
    setInterfaces (links.normalised());

    replaceStateTree (productId);
    createHostParameters (loudness);

    LoudnessGainChangeWriteFeature::Connection writerConnection;
    writerConnection.params = &loudness;
    writerConnection.gainParameter = getHostFloatParameter (gainChangeWriteIndex);
    writerConnection.hasModeParameter = hasIntParameter (static_cast<int> (PluginParamInt::gainChangeWriteMode));
    writerConnection.isVST3 = wrapperType == wrapperType_VST3;
    getGainChangeWriter().connect (writerConnection);

    // The processor already listens: the reset fills the three A/B slots with the defaults.
    loudness.resetParameters (true, true, true, nullptr);
    loudness.LoudnessPresets<PresetType::presets>::applyDefaultPreset();
    loudness.editorOpen = false;

    {
        LoudnessStateSerializationBase<false> serializer (&loudness, this);
        serializer.writeState (stateTree, true, this, nullptr);
    }
    undoManager.clearUndoHistory();

    getGainChangeWriter().reset();
    if (hasFloatParameter (gainChangeWriteIndex))
        getGainChangeWriter().startTimerHz (LoudnessGainChangeWriteFeature::timerHz);
    pendingWorkPoll.start (Loudness::pendingPollHz);
}

LoudnessAudioProcessor::~LoudnessAudioProcessor()
{
    pendingWorkPoll.stop();
    getGainChangeWriter().shutdown();

    // An open file is closed here, while the engine and the listeners it tells still exist; the
    // file's own destructor then finds it closed.
    {
        const std::lock_guard<std::recursive_mutex> lock (stateMutex);
        if (isAudioFileOpen())
            audioFile.closeFile (&playbackState, true);
    }

    unregisterFromEngine();
}

//==============================================================================
void LoudnessAudioProcessor::unregisterFromEngine()
{
    loudness.removeListener (this);
    loudness.removeLoudnessListener (this);
}

void LoudnessAudioProcessor::interfacesAboutToChange()
{
    if (this->engine != nullptr)
    {
        this->engine->removeListener (this);
        this->engine->removeLoudnessListener (this);
    }
}

void LoudnessAudioProcessor::interfacesChanged()
{
    if (this->engine != nullptr)
    {
        this->engine->addListener (this);
        this->engine->addLoudnessListener (this);
    }
    // The set's audio file reaches the engine and its look-and-feel manager through its own set.
    if (auto* file = LoudnessInterfaceSlots::Editor<true>::audioFile)
    {
        file->engine = this->engine;
        file->lookAndFeelManager = this->lookAndFeelManager;
    }
    LoudnessInterfaceManager::interfacesChanged();
}

//==============================================================================
bool LoudnessAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (in != layouts.getMainOutputChannelSet())
        return false;
    return in.size() >= 1 && in.size() <= maxViewChannels;
}

void LoudnessAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Double-precision blocks play the file through this; sized under the render gate, which no
    // render passes while it is closed.
    {
        const LoudnessAudioFilePlaybackState::ScopedRenderBlock renderBlock (playbackState);
        playbackScratch.setSize (std::max (getTotalNumOutputChannels(), 1), std::max (maximumExpectedSamplesPerBlock, 1));
    }

    // An open file has prepared the engine for its own rate and layout.
    if (isAudioFileOpen())
        return;

    const int inputs = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int outputs = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;

    // The layout first, so that the prepare builds the meter and the contour for it once (an
    // unchanged layout rebuilds nothing; one that comes before its first prepare builds nothing).
    if (getBusCount (true) > 0 && getChannelCountOfBus (true, 0) > 0)
        loudness.setChannelSet (getChannelLayoutOfBus (true, 0));
    else if (getBusCount (false) > 0)
        loudness.setChannelSet (getChannelLayoutOfBus (false, 0));

    // A host must never see an exception: a rate the contour has no filters for (only nonsense
    // such as 0 Hz lies outside 1 kHz .. 1 MHz) leaves the engine as it was and is logged.
    try
    {
        loudness.prepareToPlay (maximumExpectedSamplesPerBlock, inputs, outputs, sampleRate);
    }
    catch (const LoudnessContourFIR::LoadStopped&)
    {
        // A stopped command-line run (a capture) gave the filters' load up; it says so itself.
        return;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("QEL Tonlane: cannot prepare for " + juce::String (sampleRate) + " Hz: " + e.what());
        return;
    }

    loudness.notifyHostPrepared();
    loudness.notifyAudioSourceChanged();
    setLatencySamples (loudness.getLatencySamples());
}

void LoudnessAudioProcessor::releaseResources() {}

void LoudnessAudioProcessor::reset()
{
    loudness.resetProcessing();
}

double LoudnessAudioProcessor::getTailLengthSeconds() const
{
    const double rate = getSampleRate();
    return rate > 0.0 ? getLatencySamples() / rate : 0.0;
}

//==============================================================================
template <typename Sample>
void LoudnessAudioProcessor::processBlockImpl (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer&,
                                               std::int64_t positionInSamples, bool bypassed, bool forcePlaying)
{
    juce::ScopedNoDenormals noDenormals;
    // The whole block is inside a block, on whichever of the host's threads it runs (a host with a
    // pool of processing threads delivers consecutive blocks on different ones): programs and
    // structural changes that arrive here are recorded, never carried out.
    const PluginBlockScope blockScope;

    // Host changes that arrived while a restore or a program held the state lock reach the store
    // before the block plays.
    applyLeftHostChanges();

    // A call of no frames (a host flushing its parameter changes) plays nothing: the transport it
    // reports, the audio path and the output stay as they are.
    const int frames = buffer.getNumSamples();
    if (frames <= 0)
        return;

    // A block longer than the audio path was prepared for (a host that breaks its own promise) is
    // played whole, in consecutive pieces of at most the prepared size, each as the block it is a
    // part of: every buffer of the path is sized for the prepared block.
    const int limit = loudness.getMaxBlockSize() > 0 ? loudness.getMaxBlockSize() : frames;
    for (int start = 0; start < frames; start += limit)
        processPiece (buffer, start, std::min (limit, frames - start), positionInSamples, bypassed, forcePlaying);
}

template <typename Sample>
void LoudnessAudioProcessor::processPiece (juce::AudioBuffer<Sample>& buffer, int start, int frames,
                                           std::int64_t positionInSamples, bool bypassed, bool forcePlaying)
{
    // The player is active while its running flag (the non-realtime flag, which an offline host
    // render sets too) is up or a fade runs; the self-tests force it. Both are read without a lock.
    const bool playerActive = isNonRealtime() || playbackState.getFadeState() != AudioFadeState::none;
    loudness.setOfflineRendering (isNonRealtime());
    const int playingKind = (playerActive || forcePlaying) ? 1 : 0;

    // Without a play head or a position: nothing known, not playing. A piece of a longer block
    // starts where the host's block would have it start.
    juce::AudioPlayHead::PositionInfo transport;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            transport = *position;
    if (start > 0)
    {
        if (const auto time = transport.getTimeInSamples())
            transport.setTimeInSamples (*time + start);
        if (const auto ppq = transport.getPpqPosition(); ppq && transport.getBpm() && getSampleRate() > 0.0)
            transport.setPpqPosition (*ppq + start * *transport.getBpm() / (60.0 * getSampleRate()));
        if (positionInSamples != -1)
            positionInSamples += start;
    }
    const bool hasTimeInSamples = transport.getTimeInSamples().hasValue();
    const std::int64_t timeInSamples = transport.getTimeInSamples().orFallback (0);
    const bool hasBpm = transport.getBpm().hasValue();
    const double hostBpm = transport.getBpm().orFallback (0.0);
    const bool isPlaying = transport.getIsPlaying();

    // Offline, a render starts where a host really starts one (a host may stay offline across
    // batch or region renders): where the transport starts playing or jumps back as no continuous
    // render does. The audio path starts afresh there, as entering offline mode does, so that
    // rendering the same range twice gives the same file; how else the position moves never costs
    // a continuous render its audio. The rule reads the host's own time where the wrapper gives
    // it: the play head clamps a pre-roll's negative time to 0.
    if (hostPosition.isKnown())
        transport.setTimeInSamples (hostPosition.getTimeInSamples() + start);
    const bool startsRender = renderStart.startsRender (transport, frames, isNonRealtime(), getSampleRate(), getBlockSize());

    // Offline there is time: a program a real-time block chose that the message thread has yet to
    // apply is applied now, before the block, on the render thread alone (the timer leaves it alone
    // while the render runs), as the engine applies structural changes. In real time it waits for
    // the message thread, since the audio thread may neither wait nor allocate.
    if (isNonRealtime() && pendingProgram.load() >= 0)
        applyProgram (-1);

    // A running capture (never in a plug-in host) writes one video per captured layout.
    if (captureRecorder.enabled && captureRecorder.video)
        captureRecorder.openVideoWriters (captureRecorder.captureName, captureTypeSuffix);

    const bool useHostBpm = loudness.getBool (static_cast<int> (PluginParamBool::hostBPM)) && hasBpm && hostBpm > 0.0;
    loudness.setCurrentBpm (useHostBpm ? (float) hostBpm : loudness.getFloat (static_cast<int> (PluginParamFloat::bpm)));

    // With a known position the engine plays while the player does; the host's own transport only
    // makes the position known.
    const int knownPositionState = playingKind != 0 ? PluginPlaybackState::statePlaying : PluginPlaybackState::stateStopped;
    std::int64_t blockPosition = -1;
    if (hasTimeInSamples && isPlaying)
    {
        blockPosition = timeInSamples;
        loudness.setPlaybackState (knownPositionState);
    }
    else if (positionInSamples != -1)
    {
        blockPosition = positionInSamples;
        loudness.setPlaybackState (knownPositionState);
    }
    else
    {
        loudness.setPlaybackState (PluginPlaybackState::stateNoPosition);
    }

    const int numInputBuses = getBusCount (true);
    const int numOutputBuses = getBusCount (false);
    const auto busView = [&] (bool isInput, int bus) {
        return viewOf (buffer, getChannelIndexInProcessBlockBuffer (isInput, bus, 0), getChannelCountOfBus (isInput, bus), start, frames);
    };
    auto input = numInputBuses > 0 ? busView (true, 0) : viewOf (buffer, 0, 0, start, frames);
    auto output = numOutputBuses > 0 ? busView (false, 0) : viewOf (buffer, 0, 0, start, frames);
    const int detectorBus = loudness.getBool (static_cast<int> (PluginParamBool::sidechain)) ? 1 : 0;
    auto detector = detectorBus < numInputBuses && getBus (true, detectorBus)->isEnabled() ? busView (true, detectorBus)
                                                                                           : viewOf (buffer, 0, 0, start, frames);

    // An open file takes the place of the host's input: its playback, which the engine processes
    // at the file's rate, is the block's output. The engine already heard it; silence while the
    // file is stopped, loading or exporting. A capture feeds its own input block by block and
    // records what the engine measures of it, so there the file only serves its commands.
    const auto fileState = audioFile.getFileStateNow();
    const bool playsFile = fileState != AudioFileState::closed && ! captureRecorder.enabled;
    loudness.setRenderingHostAudio (isNonRealtime() && ! playsFile && ! captureRecorder.enabled);
    if (playsFile)
    {
        renderAudioFile (output, (playerActive || forcePlaying) && fileState == AudioFileState::loaded);
    }
    else
    {
        // In real time nothing starts a render: what is still on its way out plays on.
        if (startsRender)
            loudness.restartWithNextBlock();

        // The engine limits the channels to those of the configuration it processes the block
        // with, under its processing mutex: the message thread may swap in another configuration
        // (a program, a phase mode) until the block holds it.
        const auto played = loudness.processBlock (input.getNumChannels(), output.getNumChannels(), input, detector, output,
                                                   blockPosition, bypassed);

        // Output channels the engine was not prepared for carry nothing.
        for (int channel = played.outputs; channel < output.getNumChannels(); ++channel)
            if (channel >= input.getNumChannels() || channel >= played.inputs)
                output.clear (channel, 0, output.getNumSamples());
    }

    getGainChangeWriter().publishGain (start + frames - 1, hasTimeInSamples && isPlaying,
                                       loudness.contourGainDb.load (std::memory_order_relaxed));

    if (captureRecorder.enabled)
        processCaptureFrames();
}

PluginCaptureFrameSource* LoudnessAudioProcessor::getCaptureFrameSource()
{
    if (captureFrameSource != nullptr)
        return captureFrameSource;

    // The first editor of the set, as the frames of a capture have always been taken from it.
    LoudnessProcessorEditorBase* first = nullptr;
    {
        const std::lock_guard<std::mutex> lock (editorsMutex);
        if (! openEditors.empty())
            first = *openEditors.begin();
    }
    return first != nullptr ? first->getCaptureFrameSource() : nullptr;
}

void LoudnessAudioProcessor::processCaptureFrames()
{
    auto* source = getCaptureFrameSource();
    if (source == nullptr || ! source->canRenderCaptureFrames())
        return;

    captureRecorder.processFrames (
        static_cast<std::uint64_t> (std::max<std::int64_t> (loudness.processedSamples.load(), 0)),
        [source] (double) { source->renderCaptureFrame(); }, [source] (int layout) { return source->getCaptureImage (layout); },
        getSampleRate());
}

template <typename Sample>
void LoudnessAudioProcessor::renderAudioFile (juce::AudioBuffer<Sample>& output, bool active)
{
    if (! active || ! playbackState.tryEnterRender())
    {
        if (! output.hasBeenCleared())
            output.clear();
        return;
    }

    if constexpr (std::is_same_v<Sample, float>)
    {
        audioFile.renderPlayback (playbackState, output, true);
    }
    else
    {
        // The file plays in single precision: in slices the scratch buffer holds, converted.
        const int channels = std::min (output.getNumChannels(), playbackScratch.getNumChannels());
        const int capacity = playbackScratch.getNumSamples();
        const int samples = output.getNumSamples();
        for (int start = 0; channels > 0 && capacity > 0 && start < samples; start += capacity)
        {
            const int n = std::min (capacity, samples - start);
            juce::AudioBuffer<float> slice (playbackScratch.getArrayOfWritePointers(), channels, n);
            audioFile.renderPlayback (playbackState, slice, true);
            for (int c = 0; c < channels; ++c)
            {
                const float* from = slice.getReadPointer (c);
                std::copy (from, from + n, output.getWritePointer (c, start));
            }
        }
        for (int c = std::max (channels, 0); c < output.getNumChannels(); ++c)
            output.clear (c, 0, samples);
    }

    playbackState.leaveRender();
}

template void LoudnessAudioProcessor::processBlockImpl<float> (juce::AudioBuffer<float>&, juce::MidiBuffer&, std::int64_t, bool, bool);
template void LoudnessAudioProcessor::processBlockImpl<double> (juce::AudioBuffer<double>&, juce::MidiBuffer&, std::int64_t, bool, bool);
template void LoudnessAudioProcessor::processPiece<float> (juce::AudioBuffer<float>&, int, int, std::int64_t, bool, bool);
template void LoudnessAudioProcessor::processPiece<double> (juce::AudioBuffer<double>&, int, int, std::int64_t, bool, bool);

void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, false, false);
}

void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, false, false);
}

void LoudnessAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, true, false);
}

void LoudnessAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, true, false);
}

juce::AudioProcessorParameter* LoudnessAudioProcessor::getBypassParameter() const
{
    return getHostBoolParameter (static_cast<int> (PluginParamBool::bypass));
}

//==============================================================================
juce::AudioProcessorEditor* LoudnessAudioProcessor::createEditor()
{
    auto* editor = new LoudnessAudioProcessorEditor (*this, editorWidth, editorHeight);
    addEditor (editor);
    return editor;
}

void LoudnessAudioProcessor::addEditor (LoudnessProcessorEditorBase* editor)
{
    {
        const std::lock_guard<std::mutex> lock (editorsMutex);
        openEditors.insert (editor);
    }
    loudness.editorOpen = true;
}

void LoudnessAudioProcessor::removeEditor (LoudnessProcessorEditorBase* editor)
{
    bool anyLeft = false;
    {
        const std::lock_guard<std::mutex> lock (editorsMutex);
        openEditors.erase (editor);
        anyLeft = ! openEditors.empty();
    }
    loudness.editorOpen = anyLeft;
}

int LoudnessAudioProcessor::getNumOpenEditors() const
{
    const std::lock_guard<std::mutex> lock (editorsMutex);
    return (int) openEditors.size();
}

template <typename Fn>
void LoudnessAudioProcessor::forEachEditor (Fn&& fn)
{
    // Held while commands are posted, so an editor being destroyed on the message thread waits
    // in removeEditor until the walk has left it.
    const std::lock_guard<std::mutex> lock (editorsMutex);
    for (auto* editor : openEditors)
        fn (*editor);
}

//==============================================================================
void LoudnessAudioProcessor::parametersResetting (bool, bool, bool)
{
    // A reset ends an open file; the mutex is recursive because a reset can come from inside a
    // state restore on the same thread.
    const std::lock_guard<std::recursive_mutex> lock (stateMutex);
    if (isAudioFileOpen())
        audioFile.closeFile (&playbackState, true);
}

bool LoudnessAudioProcessor::isChannelSetOverrideEqual (const std::optional<juce::AudioChannelSet>& channelSet) const
{
    return audioFile.isFileLoaded() && audioFile.getPlaybackChannelSet (playbackState) == channelSet;
}

void LoudnessAudioProcessor::closeAudioFile()
{
    if (! isAudioFileOpen())
        return;
    {
        const std::lock_guard<std::recursive_mutex> lock (stateMutex);
        audioFile.closeFile (&playbackState, true);
    }
    // The file prepared the engine for its own rate and layout, and host prepares were held off
    // meanwhile: the host's set-up comes back.
    if (getSampleRate() > 0.0)
        prepareToPlay (getSampleRate(), getBlockSize());
    loudness.rebuildAnalysisState();
    loudness.notifyAudioSourceChanged();
}

void LoudnessAudioProcessor::openAudioFiles (const juce::StringArray& files)
{
    loudness.rebuildAnalysisState();
    {
        std::unique_lock<std::recursive_mutex> lock (stateMutex);
        audioFile.loadFiles (playbackState, files, true);
        if (! audioFile.isFileLoaded())
        {
            lock.unlock();
            closeAudioFile();
            return;
        }
    }
    loudness.notifyAudioSourceChanged();
}

void LoudnessAudioProcessor::openAndOptimizeAudioFile (const char* path)
{
    openAudioFiles (juce::StringArray (juce::String::fromUTF8 (path != nullptr ? path : "")));
    const std::lock_guard<std::recursive_mutex> lock (stateMutex);
    audioFile.optimize (playbackState);
}

bool LoudnessAudioProcessor::exportAudioFile (const char* path)
{
    return audioFile.exportFile (playbackState, path, true);
}

void LoudnessAudioProcessor::parametersReset (bool, bool, bool)
{
    activeSlot = 0;
    for (int n = 0; n < numSlots; ++n)
        storeABSlot (n);
    requestEditorCommands (commandParametersReset);
}

void LoudnessAudioProcessor::channelSetChanged (const std::optional<juce::AudioChannelSet>& channelSet)
{
    // A chosen channel set becomes the layout of the main bus. Bus layouts belong to the message
    // thread; JUCE refuses a layout the processor does not support and keeps the current one.
    if (channelSet.has_value() && juce::MessageManager::existsAndIsCurrentThread())
    {
        const bool onInput = getBusCount (true) > 0;
        if ((onInput || getBusCount (false) > 0) && getChannelLayoutOfBus (onInput, 0) != *channelSet)
            setChannelLayoutOfBus (onInput, 0, *channelSet);
    }

    // File playback follows the new set.
    const LoudnessAudioFilePlaybackState::ScopedRenderBlock renderBlock (playbackState);
    playbackState.prepare (&audioFile, channelSet, audioFile.channelLayout, audioFile.channelCount, audioFile.length,
                           getSampleRate(), audioFile.sampleRate, getBlockSize());
}

void LoudnessAudioProcessor::latencyChanged (int latencySamples)
{
    setLatencySamples (latencySamples);
}

void LoudnessAudioProcessor::hostPrepared()
{
    requestEditorCommands (commandSynchronise);
}

void LoudnessAudioProcessor::audioSourceChanged()
{
    requestEditorCommands (commandRebuild | commandSynchronise);
}

void LoudnessAudioProcessor::requestEditorCommands (int commands)
{
    // Posting a message locks and allocates (JUCE's Linux queue): inside a block (host automation,
    // a re-prepare an offline block carries out), on any thread, the commands are only left for the
    // timer.
    if (loudness.isInsideBlock())
        pendingEditorCommands.fetch_or (commands);
    else
        postEditorCommands (commands);
}

void LoudnessAudioProcessor::postEditorCommands (int commands)
{
    forEachEditor ([commands] (LoudnessProcessorEditorBase& e) {
        if ((commands & commandRebuild) != 0 && ! e.pendingRebuild.exchange (true))
            e.postCommandMessage (LoudnessProcessorEditorBase::rebuildViews);
        if ((commands & commandSynchronise) != 0 && ! e.pendingSynchronise.exchange (true))
            e.postCommandMessage (LoudnessProcessorEditorBase::synchroniseControls);
        if ((commands & commandParametersReset) != 0)
            e.postCommandMessage (LoudnessProcessorEditorBase::parametersWereReset);
    });
}

void LoudnessAudioProcessor::handlePendingWork()
{
    // While an offline render runs, its blocks apply programs themselves (one chosen there at
    // once, one left by a real-time block before the next block); applied here it would land at a
    // moment that depends on the timer, and a render would not be the same twice.
    if (! isNonRealtime() && pendingProgram.load() >= 0)
    {
        PluginHandOffs::pass (PluginHandOff::programOnMessageThread);
        applyProgram (-1);
    }

    if (pendingProgramNotice.exchange (false))
        updateHostDisplay (ChangeDetails().withProgramChanged (true));

    applyLeftHostChanges();

    if (const int commands = pendingEditorCommands.exchange (0); commands != 0)
        postEditorCommands (commands);
}

void LoudnessAudioProcessor::processingPrepared (int, int, bool, double)
{
    updateDynamicParameterRanges();
}

//==============================================================================
void LoudnessAudioProcessor::paramFloatChanged (int index, bool changeSource, float, float newValue)
{
    setHostFloat (index, newValue, changeSource);
    using F = PluginParamFloat;
    const bool budget = (index >= static_cast<int> (F::lookaheadBudget) && index <= static_cast<int> (F::lookaheadBudgetBeatsDen))
                        || (index >= static_cast<int> (F::attackBudget) && index <= static_cast<int> (F::attackBudgetBeatsDen));
    if (budget && hasFloatParameter (index))
        updateDynamicParameterRanges();
}

void LoudnessAudioProcessor::paramIntChanged (int index, int, int newValue, bool changeSource)
{
    setHostInt (index, newValue, changeSource);
    if ((index == static_cast<int> (PluginParamInt::lookaheadBudgetUnits) || index == static_cast<int> (PluginParamInt::attackBudgetUnits))
        && hasIntParameter (index))
        updateDynamicParameterRanges();
}

void LoudnessAudioProcessor::paramBoolChanged (int index, bool, bool newValue, bool changeSource)
{
    setHostBool (index, newValue, changeSource);
}

void LoudnessAudioProcessor::updateDynamicParameterRanges()
{
    // The look-ahead times can never exceed the look-ahead budget, so their host ranges end there.
    const float rate = loudness.getSampleRate();
    if (! (rate > 0.0f))
        return;
    const double budgetMs = juce::jmax (0, loudness.getLookaheadBudget()) / (double) rate * 1000.0;
    if (! std::isfinite (budgetMs))
        return;

    for (const auto index : { PluginParamFloat::lookaheadMs, PluginParamFloat::lookaheadMsV2 })
    {
        const int i = static_cast<int> (index);
        auto* parameter = getHostFloatParameter (i);
        if (parameter == nullptr)
            continue;
        // Published whole, never rewritten in place: hosts read through the range on other
        // threads meanwhile (see PluginFloatParameter).
        auto range = parameter->getNormalisableRange();
        // A range must have some extent: at least one step above 0.
        const float end = (float) juce::jmax ((double) juce::jmax (range.interval, 1.0e-3f), budgetMs);
        if (range.start == 0.0f && range.end == end)
            continue;
        range.start = 0.0f;
        range.end = end;
        parameter->publishRange (range);
        loudness.setFloatRange (i, 0.0f, end, range.interval);
        loudness.setFloat (i, false, nullptr, loudness.getFloat (i));
        setHostFloat (i, loudness.getFloat (i), true);
    }
}

void LoudnessAudioProcessor::applyHostParameter (int hostIndex, float newValue)
{
    if (hostIndex < 0)
        return;
    const auto where = getStoreIndexOfHost (hostIndex);
    if (allowLatencyChanges.load() || applyingTree)
    {
        PluginAudioProcessor::applyHostParameter (hostIndex, newValue);
        return;
    }
    switch (static_cast<PluginParamKind> (where.kind))
    {
        case PluginParamKind::floatParam:
            if (loudness.isLatencyDeferredParamFloat (where.index))
                return;
            break;
        case PluginParamKind::intParam:
            if (loudness.isLatencyDeferredParamInt (where.index))
                return;
            break;
        case PluginParamKind::boolParam:
            if (loudness.isLatencyDeferredParamBool (where.index))
                return;
            break;
        default:
            return;
    }
    PluginAudioProcessor::applyHostParameter (hostIndex, newValue);
}

void LoudnessAudioProcessor::hostParameterChanged (int hostIndex, float)
{
    const auto where = getStoreIndexOfHost (hostIndex);
    if (where.kind < 0 || isChangeSource() || isTransientParameter (where.kind, where.index))
        return;
    if (hostIndex < getParameters().size() && isMeterCategory (static_cast<int> (getParameters()[hostIndex]->getCategory())))
        return;
    loudness.notifyHostPrepared();
}

bool LoudnessAudioProcessor::isTransientParameter (int kind, int index) const
{
    return kind == static_cast<int> (PluginParamKind::floatParam) && isTransientParamFloat (index);
}

//==============================================================================
int LoudnessAudioProcessor::getNumPrograms()
{
    const auto items = loudness.LoudnessPresets<PresetType::presets>::getItems();
    // Hosts expect at least one program.
    return items.isArray() ? juce::jmax (1, items.size()) : 1;
}

int LoudnessAudioProcessor::getCurrentProgram()
{
    // The program the host chose or was told of last, kept inside the program list. The preset the
    // editor finds the values match (it matches on every change while it is open, and names none
    // after an edit) is no choice of the host's: neither a program the host chooses again nor the
    // saved state depends on whether an editor is open.
    return juce::jlimit (0, getNumPrograms() - 1, hostProgram.load());
}

void LoudnessAudioProcessor::presetChosenInEditor (int index)
{
    if (index >= 0 && index < getNumPrograms())
        hostProgram = index;
}

void LoudnessAudioProcessor::setCurrentProgram (int index)
{
    // Hosts change programs on their own threads (the VST3 edit controller's thread, which is not
    // the plug-in's message thread on Linux) and go on setting parameters or restoring a state
    // there: the program is applied now, under the state lock, so that what the host does next
    // comes after it. Only a block in real time (the host's process call delivers programs there, on
    // any of its threads), which may not wait or allocate, leaves it for the message thread. An
    // offline block has time and applies it here too, where the host chose it: what the block
    // brings after the program then comes after it in the same block, whenever the message thread
    // runs, and a render is the same twice.
    if (loudness.isInsideBlock() && ! isNonRealtime())
    {
        pendingProgram = index;
        return;
    }
    applyProgram (index);
}

void LoudnessAudioProcessor::applyProgram (int index)
{
    {
        // Chosen and applied under the state lock: a program a block chose, which the message
        // thread applies, and one the host chooses on its own thread meanwhile land in the order
        // they take the lock, so the older choice never lands after the newer one. A program a
        // block chose that is still waiting is older than the host's choice (index), and is
        // applied when the caller applies what waits (index < 0).
        const std::lock_guard<std::recursive_mutex> lock (stateMutex);
        if (index < 0)
            index = pendingProgram.exchange (-1);
        else
            pendingProgram = -1;
        if (index < 0)
            return;

        // Called by the host, the timer and an offline block: none of them may see an exception. A
        // failed rebuild is logged where it happens and leaves the running configuration in place.
        // The values a program changes are no edits of the plug-in's: the host hears of them all in
        // one notice once the program is in (below), never one by one as edits it would send back.
        try
        {
            const PluginThreadMark::Scope program { PluginControllerSync::applyingProgram() };
            applyProgramLocked (index);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("QEL Tonlane: cannot apply program " + juce::String (index) + ": " + e.what());
        }
    }

    // The host reads every value the program changed (its wrapper tells it from the message
    // thread); a block may not post, so there the timer passes it on.
    if (loudness.isInsideBlock())
        pendingProgramNotice = true;
    else
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

void LoudnessAudioProcessor::applyProgramLocked (int index)
{
    const std::lock_guard<std::recursive_mutex> lock (stateMutex);
    // Host changes left while the lock was taken before are older than the program: they land
    // first, and the program after them. Copied later, from a host parameter the program did not
    // move (it found the store at its value already), one would undo the program's value.
    applyLeftHostChanges();
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (loudness);
    const auto items = presets.getItems();
    if (! items.isArray() || index < 0 || index >= items.size())
        return;
    const auto preset = items[index];
    presets.resetBeforeLoad (preset);
    if (PluginViewSettings::read().loadPresetVisuals)
    {
        auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (loudness);
        const auto theme = themes.findByName (preset.getProperty ("themeNameHint", juce::String()).toString());
        if (theme.isObject())
            themes.applyTheme (theme, true);
    }
    presets.applyPreset (preset, true);
    presets.findMatchingPreset();
    // The program the host chose is the current one, also when another preset holds the same values.
    presets.currentIndex = index;
    hostProgram = index;
    loudness.notifyAudioSourceChanged();
}

const juce::String LoudnessAudioProcessor::getProgramName (int index)
{
    const auto items = loudness.LoudnessPresets<PresetType::presets>::getItems();
    if (! items.isArray() || index < 0 || index >= items.size())
        return {};
    return items[index].getProperty ("name", juce::String()).toString();
}

void LoudnessAudioProcessor::changeProgramName (int index, const juce::String& name)
{
    auto items = loudness.LoudnessPresets<PresetType::presets>::getItems();
    if (! items.isArray() || index < 0 || index >= items.size())
        return;
    if (auto* object = items[index].getDynamicObject())
        object->setProperty ("name", name);
}

//==============================================================================
void LoudnessAudioProcessor::storeABSlot (int n)
{
    auto& slot = abSlots[(size_t) n];
    slot = LoudnessABSlot {};
    slot.hasState = true;
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (isSlotFloat (i) && hasFloatParameter (i))
            slot.floats[(size_t) i] = loudness.getFloat (i);
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (hasIntParameter (i))
            slot.ints[(size_t) i] = loudness.getInt (i);
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (hasBoolParameter (i))
            slot.bools[(size_t) i] = loudness.getBool (i);
}

bool LoudnessAudioProcessor::recallABSlot (int n)
{
    const auto slot = abSlots[(size_t) n];
    if (! slot.hasState)
        return false;
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (isSlotFloat (i) && hasFloatParameter (i))
            loudness.setFloat (i, false, nullptr, slot.floats[(size_t) i]);
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (hasIntParameter (i))
            loudness.setInt (i, slot.ints[(size_t) i], false, nullptr);
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (hasBoolParameter (i))
            loudness.setBool (i, slot.bools[(size_t) i], false, nullptr);
    return true;
}

bool LoudnessAudioProcessor::setActiveState (int n)
{
    if (n < 0 || n >= numSlots || ! recallABSlot (n))
        return false;
    getGainChangeWriter().reset();
    return true;
}

void LoudnessAudioProcessor::switchToSlot (int target)
{
    if (target < 0 || target >= numSlots)
        return;
    const std::lock_guard<std::recursive_mutex> lock (stateMutex);
    storeABSlot (activeSlot);
    setActiveState (target);
    activeSlot = target;
}

void LoudnessAudioProcessor::writeABSlots (juce::ValueTree& tree)
{
    storeABSlot (activeSlot);
    tree.removeChild (tree.getChildWithName (abSlotsId), nullptr);

    juce::ValueTree slots (abSlotsId);
    slots.setProperty (activeSlotId, activeSlot, nullptr);
    for (int n = 0; n < numSlots; ++n)
    {
        const auto& slot = abSlots[(size_t) n];
        juce::ValueTree child (abSlotId);
        child.setProperty (slotId, n, nullptr);
        child.setProperty (hasStateId, slot.hasState, nullptr);
        if (slot.hasState)
        {
            for (int i = 0; i < PluginParams::numFloats; ++i)
                if (isSlotFloat (i) && hasFloatParameter (i))
                    child.setProperty ("f_" + juce::String (LoudnessParams::getFloatParamId (i)), (double) slot.floats[(size_t) i], nullptr);
            for (int i = 0; i < PluginParams::numInts; ++i)
                if (hasIntParameter (i))
                    child.setProperty ("i_" + juce::String (LoudnessParams::getIntParamId (i)), slot.ints[(size_t) i], nullptr);
            for (int i = 0; i < PluginParams::numBools; ++i)
                if (hasBoolParameter (i))
                    child.setProperty ("b_" + juce::String (LoudnessParams::getBoolParamId (i)), slot.bools[(size_t) i], nullptr);
        }
        slots.appendChild (child, nullptr);
    }
    tree.appendChild (slots, nullptr);
}

void LoudnessAudioProcessor::readABSlots (const juce::ValueTree& tree)
{
    const auto slots = tree.getChildWithName (abSlotsId);
    if (! slots.isValid())
        return;

    for (auto& slot : abSlots)
        slot.hasState = false;

    const int active = slots.getProperty (activeSlotId, 0);
    activeSlot = (active >= 0 && active < numSlots) ? active : 0;

    for (const auto& child : slots)
    {
        const int n = child.getProperty (slotId, -1);
        if (n < 0 || n >= numSlots || ! (bool) child.getProperty (hasStateId, false))
            continue;
        auto& slot = abSlots[(size_t) n];
        slot = LoudnessABSlot {};
        slot.hasState = true;
        for (int i = 0; i < PluginParams::numFloats; ++i)
        {
            const juce::Identifier name ("f_" + juce::String (LoudnessParams::getFloatParamId (i)));
            if (isSlotFloat (i) && hasFloatParameter (i) && child.hasProperty (name))
            {
                const float v = (float) (double) child.getProperty (name);
                slot.floats[(size_t) i] = std::isfinite (v) ? v : 0.0f;
            }
        }
        for (int i = 0; i < PluginParams::numInts; ++i)
        {
            const juce::Identifier name ("i_" + juce::String (LoudnessParams::getIntParamId (i)));
            if (hasIntParameter (i) && child.hasProperty (name))
                slot.ints[(size_t) i] = (int) child.getProperty (name);
        }
        for (int i = 0; i < PluginParams::numBools; ++i)
        {
            const juce::Identifier name ("b_" + juce::String (LoudnessParams::getBoolParamId (i)));
            if (hasBoolParameter (i) && child.hasProperty (name))
                slot.bools[(size_t) i] = (bool) child.getProperty (name);
        }
    }
}

//==============================================================================
void LoudnessAudioProcessor::writeStateKeys (juce::ValueTree& tree)
{
    const auto& presets = static_cast<const LoudnessPresets<PresetType::presets>&> (loudness);
    tree.setPropertyExcludingListener (this, presetMatchHintId, presets.matchHint, nullptr);
    tree.setPropertyExcludingListener (this, forcesRangesId, presets.forcesPresetRanges, nullptr);
    tree.setPropertyExcludingListener (this, currentProgramId, getCurrentProgram(), nullptr);

    const auto& arrangement = loudness.getArrangementOverride();
    const auto json = arrangement.has_value() ? LoudnessChannelArrangements::arrangementToJson (*arrangement) : juce::var();
    if (! json.isVoid())
        tree.setPropertyExcludingListener (this, arrangementOverrideId, juce::JSON::toString (json), nullptr);
    else
        tree.removeProperty (arrangementOverrideId, nullptr);
}

void LoudnessAudioProcessor::readStateKeys (juce::ValueTree& tree)
{
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (loudness);
    presets.matchHint = tree.getProperty (presetMatchHintId, juce::String()).toString();
    presets.forcesPresetRanges = (bool) tree.getProperty (forcesRangesId, false);
    if (tree.hasProperty (currentProgramId))
    {
        presets.currentIndex = juce::jlimit (0, getNumPrograms() - 1, (int) tree.getProperty (currentProgramId));
        hostProgram = presets.currentIndex.load();
    }

    bool arrangementSet = false;
    if (tree.hasProperty (arrangementOverrideId))
    {
        juce::var parsed;
        if (juce::JSON::parse (tree.getProperty (arrangementOverrideId).toString(), parsed).wasOk()
            && (parsed.isObject() || parsed.isArray()))
        {
            loudness.setArrangement (parsed);
            arrangementSet = true;
        }
    }
    if (! arrangementSet)
    {
        loudness.clearArrangement();
        loudness.applyArrangement (true);
    }

    // Written as the restored parameters are, without the engine's reactions: the prepare at the end
    // of the restore rebuilds once if the value changed, and not at all if it did not.
    loudness.setBool (PluginParamBool::enableGainCorrection, (bool) tree.getProperty (legacyGainCorrectionId, false), true, nullptr);

    if (tree.hasProperty (legacyLoadPresetVisualsId))
    {
        if (! (bool) tree.getProperty (legacyLoadPresetVisualsId))
            PluginViewSettings::update ([] (PluginViewSettings::Values& v) { v.loadPresetVisuals = false; });
        tree.removeProperty (legacyLoadPresetVisualsId, nullptr);
    }
    if (tree.hasProperty (legacyLoadPresetRangesId))
    {
        if ((bool) tree.getProperty (legacyLoadPresetRangesId))
            PluginViewSettings::update ([] (PluginViewSettings::Values& v) { v.loadPresetRanges = true; });
        tree.removeProperty (legacyLoadPresetRangesId, nullptr);
    }
}

void LoudnessAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The state lock is held only while the tree is brought up to date and copied: a host change
    // inside a block that finds it taken is left for later, so the text is made without it.
    juce::ValueTree saved;
    {
        const std::lock_guard<std::recursive_mutex> lock (stateMutex);
        saved = collectState();
    }

    if (const auto xml = saved.createXml())
        copyXmlToBinary (*xml, destData);
}

juce::ValueTree LoudnessAudioProcessor::collectState()
{
    LoudnessStateSerializationBase<false> serializer (&loudness, this);
    serializer.writeState (stateTree, true, this, nullptr);
    saveToTree (stateTree, this);

    stateTree.removeChild (stateTree.getChildWithName (snapshotsId), nullptr);
    {
        const LoudnessSnapshots::ScopedAccess snapshotAccess (loudness.snapshotMutex, loudness.getSnapshots());
        auto snapshots = loudness.getSnapshots().writeState (loudness.getSnapshots().getChannelCount());
        if (snapshots.getNumChildren() > 0)
            stateTree.appendChild (snapshots, nullptr);
    }

    writeABSlots (stateTree);
    writeStateKeys (stateTree);
    return stateTree.createCopy();
}

void LoudnessAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host must never see an exception: a state that cannot be applied is logged.
    try
    {
        loadStateInformation (data, sizeInBytes);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String ("QEL Tonlane: cannot restore the state: ") + e.what());
    }
}

bool LoudnessAudioProcessor::loadStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a state of this product is refused before any change: re-applying
    // the current tree instead would silently undo every edit made since the last save.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maximumStateBytes)
        return false;
    // The container's length field must describe the bytes that are there; JUCE's reader would
    // quietly parse a shorter text, so a damaged field could pass a truncated state.
    const auto declaredLength = juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (declaredLength == 0 || (std::int64_t) declaredLength > (std::int64_t) sizeInBytes - 8)
        return false;
    juce::String refusal;
    const auto xml = PluginNestingLimit::xmlFromStateBlob (data, sizeInBytes, refusal);
    // The override is JSON inside an attribute: its nesting is checked before anything changes.
    if (xml != nullptr)
        if (const auto arrangement = xml->getStringAttribute (arrangementOverrideId); arrangement.isNotEmpty())
            refusal = PluginNestingLimit::scanJson (arrangement).refusal;
    if (refusal.isNotEmpty())
    {
        juce::Logger::writeToLog ("QEL Tonlane: cannot restore the state: " + refusal);
        return false;
    }
    if (xml == nullptr || ! xml->hasTagName (stateTree.getType().toString()))
        return false;
    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid() || restored.getType() != stateTree.getType())
        return false;

    const std::lock_guard<std::recursive_mutex> lock (stateMutex);
    // A program the host chose inside a block before this restore, still waiting for its turn,
    // would otherwise land on top of the restored state: the restore replaces it.
    pendingProgram = -1;
    stateTree = restored;
    // The parameters below are written without the engine's reactions: the prepare at the end
    // rebuilds what they would have rebuilt.
    const auto structureBefore = loudness.getStructuralSettings();

    readABSlots (stateTree);
    readStateKeys (stateTree);
    {
        LoudnessStateSerializationBase<false> serializer (&loudness, this);
        serializer.readState (stateTree, true);
    }
    LoudnessStateSerializationBase<false>::pushParamsToHost (loudness, *this, true);
    loadFromTree (stateTree);
    // A state saved before the program was stored names the preset its settings match.
    if (! stateTree.hasProperty (currentProgramId))
    {
        auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (loudness);
        presets.findMatchingPreset();
        hostProgram = presets.currentIndex.load();
    }

    loudness.notifyHostPrepared();
    const auto& bus = loudness.getBus();
    if (getSampleRate() > 0.0)
    {
        // The restored parameters stand; a configuration that cannot be built for them (a host
        // rate the contour has no filters for, no memory) leaves the running one in place, as a
        // refused prepare does, and the rest of the state is still read.
        try
        {
            loudness.prepareAfterRestore (structureBefore, bus.inputChannels, bus.outputChannels, getSampleRate());
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog (juce::String ("QEL Tonlane: cannot prepare for the restored state: ") + e.what());
        }
    }

    auto snapshots = stateTree.getChildWithName (snapshotsId);
    if (snapshots.isValid())
    {
        // The engine's channel count stays: a crafted or mismatched "channelCount" must neither
        // resize the engine's arrays nor force a large allocation, so at most the engine's
        // channels are read.
        auto bounded = snapshots.createCopy();
        const LoudnessSnapshots::ScopedAccess snapshotAccess (loudness.snapshotMutex, loudness.getSnapshots());
        bounded.setProperty (channelCountId, loudness.getSnapshots().getChannelCount(), nullptr);
        loudness.getSnapshots().readState (bounded);
    }

    {
        LoudnessStateSerializationBase<false> serializer (&loudness, this);
        serializer.writeState (stateTree, true, this, nullptr);
    }

    getGainChangeWriter().reset();
    undoManager.clearUndoHistory();
    lastTransactionMs = 0;
    return true;
}

//==============================================================================
juce::AudioProcessor* createLoudnessAudioProcessor (const juce::String& productId)
{
    return new LoudnessAudioProcessor (productId);
}
