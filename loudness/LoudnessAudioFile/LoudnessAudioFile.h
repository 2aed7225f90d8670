#pragma once

#include "LoudnessInterfaces/LoudnessInterfaces.h"
#include "PluginAudioFileData/PluginAudioFileData.h"
#include "PluginAudioFileFilterState/PluginAudioFileFilterState.h"
#include "PluginAudioFileState/PluginAudioFileState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class LoudnessAudioFileHost;
class LoudnessAudioFilePlaybackState;
class PluginProgressWindow;

/** The processor's audio file: a whole file in memory for analysis and playback through the engine,
    with its file state machine (closed, loading, loaded, saving). It loads and analyses files,
    starts, stops, moves and renders their playback, and exports the processed file as WAV.

    The running flag of playback is not kept here: it is the owner's (LoudnessAudioFileHost), in the
    product the processor's non-realtime flag, which the block wrapper reads. While a file is open the processor's host prepare leaves the engine alone.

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

    /** Requests a jump to a file position, moved down to whole engine blocks when snap is set. A
        playing file fades out first; the rendering thread applies the jump after the fade-out. */
    void setPlaybackPosition (LoudnessAudioFilePlaybackState& playbackState, int position, bool snap);

    /** Starts playing, from the position (snapped to engine blocks when snap is set; -1 keeps the
        current one), with a fade-in from idle. The analysis rings are resized for the new run. */
    void startPlayback (LoudnessAudioFilePlaybackState& playbackState, int position, bool snap);
    void startPlayback (LoudnessAudioFilePlaybackState& playbackState) { startPlayback (playbackState, 0, true); }
    void startPlayback (LoudnessAudioFilePlaybackState& playbackState, int position) { startPlayback (playbackState, position, true); }
    /** Plays from the position rounded down to engine blocks. */
    void seek (LoudnessAudioFilePlaybackState& playbackState, int position) { startPlayback (playbackState, position, true); }
    /** Plays from the start. */
    void rewind (LoudnessAudioFilePlaybackState& playbackState) { seek (playbackState, 0); }

    /** Stops playback: with fades and not immediate, a fade-out that this call waits 150 ms for.
        Does nothing (and tells nobody) when neither playing nor fading. */
    void stopPlayback (LoudnessAudioFilePlaybackState& playbackState, bool immediate);

    /** Stops playback, rewinds, ends any fade and detaches the playback from the file. */
    void releasePlayback (LoudnessAudioFilePlaybackState& playbackState);

    /** Closes the file: releases the playback when one is given, returns the file state to closed,
        puts back the view parameters a load changed when restore is set and frees the samples.
        Harmless on a closed file. */
    void closeFile (LoudnessAudioFilePlaybackState* playbackState, bool restore);

    /** Puts one block of playback into the buffer (the output layout's channels at the processor's
        rate): applies a pending jump unless a fade-out runs, re-prepares for a new rate or layout,
        pulls and maps the file's channels, stops or loops at the end of the file and applies the
        fades. Not active: silence. Runs on the thread that renders the blocks. */
    void renderPlayback (LoudnessAudioFilePlaybackState& playbackState, juce::AudioBuffer<float>& buffer, bool active);

    //==============================================================================
    // Loading and analysis (message thread; the job runs behind a progress window).

    /** Receives the share done (0 to 1); false cancels. */
    using Progress = std::function<bool (double)>;

    /** Loads a file: closes an open one, reads the file into memory, prepares the engine and the
        playback for it and analyses it. useList: the list becomes the stored file paths and its
        first entry is loaded (an empty list lets the user choose, except in scripted runs); else
        files[0] is loaded and the stored paths stay. True when the file was read and analysed;
        getLastError says why not. A failed read leaves the file loading (state 1) for the caller
        to close; a file that has no reader is closed here. */
    bool loadFiles (LoudnessAudioFilePlaybackState& playbackState, const juce::StringArray& files, bool useList);
    /** Takes the reader's shape and prepares playback and engine for the file. */
    void prepareForFile (LoudnessAudioFilePlaybackState& playbackState, juce::AudioFormatReader& reader, const juce::AudioChannelSet& speakers);
    /** Reads every sample in engine blocks; false when the read failed or was cancelled. */
    bool readSamples (LoudnessAudioFilePlaybackState& playbackState, juce::AudioFormatReader& reader, const Progress& progress);
    /** The offline analysis of the loaded samples; true when it completed (file state 2). */
    bool analyze (LoudnessAudioFilePlaybackState& playbackState, const Progress& progress, bool useList);

    /** Why the last load or export failed; empty after a success. */
    const juce::String& getLastError() const noexcept { return lastError; }
    /** Why the last export could not write its file, without the path ("writing failed: No space
        left on device"); empty when it wrote it, or failed for another reason. */
    const juce::String& getExportFailure() const noexcept { return exportFailure; }

    //==============================================================================
    // Optimisation and export (message thread; the work runs behind a progress window).

    /** The offline optimisation. This product has no optimiser: false for every file. */
    bool optimize (LoudnessAudioFilePlaybackState& playbackState);

    /** Exports the loaded file, processed, as a 32-bit float WAV at the file's rate and channels.
        With a path: to that file (batch clears the exported-files list, else only the path leaves
        it). Without a path and batch: one stored file path asks for a target, several run the batch
        export. True when the file was written. An exception the export task threw reaches the
        caller after everything it changed is put back. */
    bool exportFile (LoudnessAudioFilePlaybackState& playbackState, const char* path, bool batch);

    /** The outputs a batch export would write, or why it must not run. */
    struct BatchPlan
    {
        std::vector<juce::File> outputs; // one per input, in order
        juce::StringArray existing;      // outputs that already exist
        juce::String error;              // empty when the batch may run
    };
    /** Output i = directory / (pattern with every "%filename%" replaced by input i's name without
        extension) + ".wav". Refused: an empty pattern, one without "%filename%", with "/" or "..",
        a missing folder, an output that is an input (compared as canonical paths) and two outputs
        with one name. */
    static BatchPlan planBatchExport (const std::vector<juce::File>& inputs, const juce::File& directory, const juce::String& pattern);

    /** Exports every stored file path to the folder with the pattern: the first as it is loaded,
        each further one after loading it. Existing outputs are replaced only when overwrite is set;
        otherwise nothing is exported. Afterwards the last file stays loaded, first in the paths. */
    bool runBatchExport (LoudnessAudioFilePlaybackState& playbackState, const juce::File& directory, const juce::String& pattern,
                         bool overwrite);

    /** Asks the user a question on the message thread for a progress task and returns onAccept()
        when accepted (true when onAccept is empty), else false. Scripted runs ask nobody: false. */
    bool showWarningDialog (PluginProgressWindow* progressWindow, const char* status, const char* title, const char* message,
                            const char* acceptText, const char* cancelText, const std::function<bool()>& onAccept);
    /** The result of a warning dialog for the button the user pressed (0: cancel). */
    static bool answerWarning (int button, const std::function<bool()>& onAccept);

    //==============================================================================
    /** Remembers "histogramHold", "showStats", "liveMonitoring" and "rasterType" as a load starts,
        for the close with restore. Needs the engine. */
    void saveViewParameters();
    bool hasSavedViewParameters() const noexcept { return savedViewParameters.has_value(); }

    /** The title for the standalone window: the name (shortened to 72 characters and "..." from 76
        characters on), or the product's display name without a name. */
    static juce::String makeWindowTitle (const std::optional<juce::String>& name);
    /** Gives the title to the first document window among the parents of the processor's active
        editor; none exists inside a plug-in host. Message thread. */
    static void updateWindowTitle (LoudnessAudioFileHost* processor, const std::optional<juce::String>& name);

    /** The paths given to the last load; the first is the loaded one. */
    std::vector<juce::File> filePaths;
    /** When false, starting, stopping and moving playback never fade. */
    std::atomic<bool> fadesEnabled { true };
    /** Set while an export renders the file; playback then reads the file at its own rate. */
    std::atomic<bool> exporting { false };

private:
    bool runLoadJob (LoudnessAudioFilePlaybackState& playbackState, const juce::File& path, PluginProgressWindow& window);
    bool exportTo (LoudnessAudioFilePlaybackState& playbackState, const juce::File& target);
    bool runExportTask (LoudnessAudioFilePlaybackState& playbackState, const juce::File& target, PluginProgressWindow& window);
    bool renderToFile (LoudnessAudioFilePlaybackState& playbackState, const juce::File& target, PluginProgressWindow& window);
    bool runBatchExportFromDialog (LoudnessAudioFilePlaybackState& playbackState);
    void themeWindow (PluginProgressWindow& window);
    int getEngineBlock() const;
    /** The largest block playback or an export hands the engine at once. */
    int getMaximumEngineBlock (const LoudnessAudioFilePlaybackState& playbackState) const;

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
    juce::String lastError;
    juce::String exportFailure;
};
