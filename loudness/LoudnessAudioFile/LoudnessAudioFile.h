#pragma once

#include "LoudnessInterfaces/LoudnessInterfaces.h"
#include "PluginAudioFileData/PluginAudioFileData.h"
#include "PluginAudioFileFilterState/PluginAudioFileFilterState.h"
#include "PluginAudioFileState/PluginAudioFileState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>
#include <vector>

class LoudnessAudioFilePlaybackState;

/** The processor's audio file: a whole file in memory for analysis and playback through the engine,
    with its file state machine (closed, loading, loaded, saving).

    The running flag of playback is not kept here: it is the processor's non-realtime flag, which the
    block wrapper reads. While a file is open the processor's host prepare leaves the engine alone.

    Thread rules: open, close, start, stop and the window title run on the message thread or a
    progress-window task, under the processor's state mutex where the processor calls them; the
    queries read atomics and the state machines and may run on any thread. */
class LoudnessAudioFile : public LoudnessInterfaces<false, false, false, false>,
                          public PluginAudioFileState,
                          public PluginAudioFileData,
                          public StateMachine<AudioFadeState>::StateMachineListener
{
public:
    LoudnessAudioFile();
    ~LoudnessAudioFile() override;

    LoudnessAudioFile (const LoudnessAudioFile&) = delete;
    LoudnessAudioFile& operator= (const LoudnessAudioFile&) = delete;

    /** Playing: the processor's non-realtime flag is set or a fade runs. */
    bool isPlaying (const LoudnessAudioFilePlaybackState& playbackState) const;
    /** The pending position if a jump is pending, else the current one (file samples). */
    int getPlaybackPosition (const LoudnessAudioFilePlaybackState& playbackState) const;
    std::optional<juce::AudioChannelSet> getPlaybackChannelSet (const LoudnessAudioFilePlaybackState& playbackState) const;
    const juce::StringArray& getExportedFiles() const noexcept { return exportedFiles; }

    /** Stops playback: with fades and not immediate, a fade-out that this call waits 150 ms for.
        Does nothing (and tells nobody) when neither playing nor fading. */
    void stopPlayback (LoudnessAudioFilePlaybackState& playbackState, bool immediate);

    /** Stops playback, rewinds, ends any fade and detaches the playback from the file. */
    void releasePlayback (LoudnessAudioFilePlaybackState& playbackState);

    /** Closes the file: releases the playback when one is given, returns the file state to closed,
        puts back the view parameters a load changed when restore is set and frees the samples.
        Harmless on a closed file. */
    void closeFile (LoudnessAudioFilePlaybackState* playbackState, bool restore);

    /** Remembers "histogramHold", "showStats", "liveMonitoring" and "rasterType" as a load starts,
        for the close with restore. Needs the engine. */
    void saveViewParameters();
    bool hasSavedViewParameters() const noexcept { return savedViewParameters.has_value(); }

    /** The title for the standalone window: the name (shortened to 72 characters and "..." from 76
        characters on), or the product's display name without a name. */
    static juce::String makeWindowTitle (const std::optional<juce::String>& name);
    /** Gives the title to the first document window among the parents of the processor's active
        editor; none exists inside a plug-in host. Message thread. */
    static void updateWindowTitle (juce::AudioProcessor* processor, const std::optional<juce::String>& name);

    /** The paths given to the last load; the first is the loaded one. */
    std::vector<juce::File> filePaths;
    /** When false, starting, stopping and moving playback never fade. */
    std::atomic<bool> fadesEnabled { true };
    /** Set while an export renders the file; playback then reads the file at its own rate. */
    std::atomic<bool> exporting { false };

private:
    struct ViewParameters
    {
        bool histogramHold = false;
        bool showStats = false;
        bool liveMonitoring = false;
        int rasterType = 0;
    };

    // Taken when a load starts, given back (once) by a close with restore.
    std::optional<ViewParameters> savedViewParameters;
    juce::StringArray exportedFiles;
};
