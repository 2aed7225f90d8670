#pragma once

class Loudness;

namespace juce
{
class Component;
}

// What the audio file and its playback need of the processor that plays them:
// the engine that processes the file's blocks, the running flag of playback,
// the host's rate and block size, a way to keep the host's blocks out while an
// export renders, the owner's own close, and the open editor (the file's window
// title and dialogs go to its window). The product's processor provides it;
// without one (null) the file plays nothing and asks nobody.
//
// Threads: the flag, the rate and the block size are read on any thread, the
// rendering thread included (they neither lock nor allocate); the rest runs on
// the message thread or a progress-window task.
class LoudnessAudioFileHost
{
public:
    virtual ~LoudnessAudioFileHost() = default;

    virtual Loudness& getLoudness() noexcept = 0;

    // Playback runs while this flag is set; the processor's block wrapper reads it.
    virtual bool isPlaybackRunning() const noexcept = 0;
    virtual void setPlaybackRunning (bool running) = 0;

    // As the host last set them; 0 before it did.
    virtual double getHostSampleRate() const noexcept = 0;
    virtual int getHostBlockSize() const noexcept = 0;

    virtual bool isHostProcessingSuspended() const noexcept = 0;
    virtual void suspendHostProcessing (bool suspend) = 0;

    // Closes the file the way its owner does, with everything the owner puts
    // back around a close.
    virtual void closeAudioFile() = 0;

    // The open editor's component, null when none is open.
    virtual juce::Component* getActiveEditorComponent() const noexcept = 0;
};
