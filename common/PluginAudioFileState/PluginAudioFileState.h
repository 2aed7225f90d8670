#pragma once

#include "StateMachine/StateMachine.h"

/** States of an audio file. A saving file still counts as loaded. */
enum class AudioFileState : int
{
    closed = 0,  // no file
    loading = 1, // the load job runs (reading or analysing)
    loaded = 2,  // loaded and analysed
    saving = 4   // an export renders the file
};

/** Owns the file state machine of an audio file.

    Thread rules: the machine may be set and read from any thread (it locks itself); its listeners
    run with its mutex held. getFileStateNow reads a copy of the state without a lock, for the
    host's audio thread. */
class PluginAudioFileState
{
public:
    PluginAudioFileState() = default;
    virtual ~PluginAudioFileState();

    PluginAudioFileState (const PluginAudioFileState&) = delete;
    PluginAudioFileState& operator= (const PluginAudioFileState&) = delete;

    StateMachine<AudioFileState> fileState;

    bool isFileClosed() const { return fileState.getState() == AudioFileState::closed; }
    bool isFileLoaded() const { return static_cast<int> (fileState.getState()) >= static_cast<int> (AudioFileState::loaded); }
    bool isFileSaving() const { return fileState.getState() == AudioFileState::saving; }

    /** The state without taking the machine's mutex. */
    AudioFileState getFileStateNow() const noexcept { return mirror.get(); }

private:
    StateMachineMirror<AudioFileState> mirror { fileState };
};
