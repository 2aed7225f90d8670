#pragma once

#include "PluginCaptureAudioFile/PluginCaptureAudioFile.h"
#include "PluginCaptureOptions/PluginCaptureOptions.h"
#include "PluginCaptureParameters/PluginCaptureParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PluginAudioProcessor;
class PluginCaptureRecorder;

/** The documentation capture's window and run: hosts the editor off screen, holds the command
    line with its options, the capture's audio and its automation, and runs an input through a
    processor block by block.

    Every failure leaves its reason in getLastError() (one line, ending without "\n"); the caller
    prints it and ends the process with a non-zero exit code.

    Thread rules: everything runs on the thread that runs the capture (the application's message
    thread during start-up). */
class PluginCapture : public juce::DocumentWindow
{
public:
    using MakeEditor = std::function<juce::AudioProcessorEditor*()>;
    using OnEditor = std::function<void (juce::AudioProcessorEditor&)>;
    using Process = std::function<bool()>;

    /** The window (close button only, not on the desktop) and the options read from the arguments
        (the process's command line without the program name by default). */
    explicit PluginCapture (const juce::String& title, const juce::StringArray& arguments = getProcessArguments());
    ~PluginCapture() override;

    static juce::StringArray getProcessArguments();

    /** The capture's sample rate changed through its command; the product hands it on. */
    virtual void setCaptureSampleRate (float rate) { juce::ignoreUnused (rate); }

    /** Places the editor in the window, made visible with its top-left corner at minus its own
        size, off the visible screen. Returns the editor (null for null). */
    juce::AudioProcessorEditor* attachEditor (juce::AudioProcessorEditor* editor);
    /** Makes and attaches the editor, hands it to onEditor, runs process and releases the editor;
        false when no editor was made. A callback that is not set throws std::bad_function_call. */
    bool runEditor (const MakeEditor& make, const OnEditor& onEditor, const Process& process);
    /** Hides the window and deletes the hosted editor. */
    void releaseEditor();

    /** Makes every host-exposed parameter of the processor automatable and reads the arguments
        into automation and command ranges; arguments that are neither go to the fallback. */
    void addAutomationParameters (PluginAudioProcessor& processor, const PluginCaptureParameters::Fallback& fallback);

    /** Applies the automation due at the time to the processor's parameters and runs the commands
        (loop, terminate and sampleRate here, the others through the handler). False when a
        command stopped the capture. */
    bool processAutomation (PluginAudioProcessor& processor, float time, bool runCommands, const PluginCaptureParameters::Handler& handler);

    /** Opens the inputs and the output and runs the input through the processor. */
    bool processFile (juce::AudioProcessor& processor, const PluginCaptureAudioFile::InputCallback& input,
                      const PluginCaptureAudioFile::FilterCallback& filter, const PluginCaptureAudioFile::BlockCallback& block,
                      const PluginCaptureAudioFile::FinishedCallback& finished);
    /** processFile for a plain editor component: frames are software snapshots of the editor, written
        to the videos and the screenshot by a recorder of its own. True only when the output was
        written, a frame was rendered and every video was written. */
    bool processEditorFile (juce::AudioProcessor& processor, juce::AudioProcessorEditor& editor,
                            const PluginCaptureAudioFile::InputCallback& input, const PluginCaptureAudioFile::FilterCallback& filter,
                            const PluginCaptureAudioFile::BlockCallback& block,
                            const PluginCaptureAudioFile::FinishedCallback& finished);

    /** Copies the options into a recorder: the capture name, the backgrounds, video and video
        writing, the layouts and the pending screenshot. */
    void configureRecorder (PluginCaptureRecorder& recorder) const;

    void activeWindowStatusChanged() override;
    void closeButtonPressed() override {}

    const juce::ArgumentList& getArguments() const noexcept { return arguments; }
    const juce::String& getLastError() const noexcept { return lastError; }

    PluginCaptureOptions options;
    PluginCaptureAudioFile audioFile;
    PluginCaptureParameters parameters;
    float sampleRate = 44100.0f;
    int loopCount = 1;

protected:
    bool fail (const juce::String& reason);
    juce::String lastError;

private:
    juce::ArgumentList arguments;

    JUCE_DECLARE_NON_COPYABLE (PluginCapture)
};
