#pragma once

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessContourResponse/LoudnessContourResponse.h"
#include "LoudnessMeter/LoudnessMeter.h"
#include "LoudnessTimeline/LoudnessTimeline.h"
#include "PluginCapture/PluginCapture.h"
#include "PluginCaptureFrameSource/PluginCaptureFrameSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LoudnessCaptureView;
class LoudnessOpenGLFrame;

/** The documentation capture tool: the product's processor under its own product id, hosting its
    editor off screen in the capture window, driven block by block through an input file while the
    command line's automation and script commands run, with the editor rendered at 60 frames per
    second of audio time into video files and a screenshot. Outputs: the processed audio as a WAV
    file (--outputPath), the measurements as CSV (--measurementsPath), the videos in the folder
    named by QEL_TEMP_RUN and "agents/Tonlane.png".

    run() returns the process exit code: 0 when everything asked for was written, 1 otherwise,
    each reason written to standard error as one line. A failing video or screenshot does not
    stop the audio: the WAV and CSV outputs are still written.

    Frames come from the editor's own frame source when it has one; for the product editor they
    are its OpenGL frame's, read back on the render thread (snapshots when its context cannot
    run the visualisation); otherwise software snapshots of the editor component.

    Thread rules: the capture runs on one thread (the message thread of the application); the
    processor's block processing, the commands and the frames all run there. */
class LoudnessCapture : public LoudnessAudioProcessor, public PluginCapture
{
public:
    static constexpr const char* captureProductId = "QELKrelvo";

    /** The processor, the capture window and the automation, from the arguments (the process's
        command line without the program name by default). */
    explicit LoudnessCapture (const juce::StringArray& arguments = PluginCapture::getProcessArguments());
    ~LoudnessCapture() override;

    using InputInfo = PluginCaptureAudioFile::InputInfo;

    /** How the capture feeds the prepared engine. */
    struct InputPreparation
    {
        int latency = 0;   // samples by which the engine's output trails its input
        int blockSize = 0; // the engine's hop after the preparation
        bool prepared = false;
    };

    /** Prepares the engine for one input: the recorder's frame count for its length, its channel
        set, and the engine at its rate and channel count. The latency is the engine's real delay,
        also with "delayCompensation" off, because the capture lines its frames up with the audio.
        An input without a positive rate or without channels is not prepared (prepared false, no
        frames). */
    InputPreparation prepareCaptureInput (const InputInfo& input);

    /** The whole capture; returns the process exit code. */
    int run();

    /** Applies the named preset as loading it from the editor does; false (with the message on
        standard error) when no preset has that name. */
    bool loadCapturePreset (const juce::String& name);

    /** Runs the automation due at the time; script commands only with runCommands. False when the
        capture is to stop (terminate, or a command that failed). */
    bool processParameters (float time, bool runCommands);
    /** Runs one script command on the product. */
    bool executeCaptureCommand (PluginCaptureAutomation::Range& range, float time);

    /** A view of the editor, named as the captureView command names it. */
    struct ViewSelection
    {
        enum Kind
        {
            unknownView,
            unavailableView,
            pageView,
            presetsView,
            levelingView,
            limiterView
        };
        Kind kind = unknownView;
        int page = 0;
        int section = 0; // leveler section or limiter measure index
    };
    /** Reads a view name (trimmed, any case); the side-chain section of the leveler is unavailable
        without a side-chain input. */
    static ViewSelection parseCaptureView (const juce::String& view, bool hasSidechain);
    /** Shows the view on the hosted editor; false (with the message on standard error) for a view
        that is unknown or unavailable. */
    bool selectCaptureView (const juce::String& view);

    /** The input run through the processor with the commands before every block. */
    bool processCaptureFile();

    /** Writes the run's own measurements into the measurements file (at the end of the run, unless
        the optimised timeline was written there): one line per measured block of the run,
        "%d,%f,%f,%f,%f,%f" with the block, then the source, target and output values of the
        selected loudness type on channel 0 as linear gains (0 for no value), then two zeros.
        Source: the engine's measurement of the block's input. Target: the level the engine aims at
        for the block, the source changed by the level change of the contour filter it built (the
        change K-weighted pink noise undergoes through it, output and makeup gains included).
        Output: the same measurement of the processed audio of the block, which leaves the
        processor one latency later. False when no path was given or the file cannot be written
        (the reason then on standard error). */
    bool writeMeasurements();

    void setCaptureSampleRate (float rate) override;
    /** The capture's blocks play at their position in the input. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using LoudnessAudioProcessor::processBlock;

    const juce::String& getReferencePath() const noexcept { return referencePath; }
    const juce::String& getMeasurementsPath() const noexcept { return measurementsPath; }
    bool areMeasurementsWritten() const noexcept { return measurementsWritten; }
    /** The per-block measurements recorded during the run. */
    const LoudnessTimeline& getMeasurements() const noexcept { return measurements; }
    /** The failures reported so far. */
    const juce::StringArray& getFailures() const noexcept { return failures; }
    /** The caption the text bubble command set last. */
    const juce::String& getCaption() const noexcept { return caption; }

private:
    class ControlFocus;

    friend bool writeLoudnessTimelineCsv (LoudnessCapture& capture);
    friend void closeLoudnessTimelineCsv (LoudnessCapture& capture);

    void reportFailure (const juce::String& reason);
    /** The one place that opens the measurements file: writeRows fills it (returning an error
        text, empty on success) in a file beside it, which then replaces it whole, so a failed
        write leaves the previous file as it was. False, with the reason reported, when it cannot
        be written. */
    bool writeMeasurementsFile (const std::function<juce::String (std::FILE*)>& writeRows);
    /** The end of the measurements file: unless something was written there in this pass, the
        run's own rows, when the engine is not optimised (an optimised engine's file is its
        timeline). Every write replaces the file whole, so no file stays open to be closed. */
    void closeMeasurementsFile();
    /** The contour's level change per channel for the filters built now (see writeMeasurements). */
    void updateContourLevelChanges();
    void recordMeasurements();
    /** Measures the processed output of every recorded block whose audio lies below `available`
        samples of the capture's output buffer: the output column. */
    void measureOutput (std::int64_t available);
    void finishOutputs();
    /** The outcomes of outputs not put in place, with every file output of the run that never
        reached the group (given up before it was complete) added as not put in place. */
    std::vector<PluginOutputFile::Group::Outcome> withEveryOutput (const std::vector<PluginOutputFile::Group::Outcome>& outcomes) const;
    /** The outputs written after the audio is processed (measurements, export, screenshot), tried
        before it is: false, with each reason reported, when one cannot be written. */
    bool checkLaterOutputs();
    LoudnessCaptureView* getView() const;
    void releaseCaptureFrame();

    juce::String referencePath;
    juce::String measurementsPath;
    bool measurementsWritten = false;
    juce::AudioProcessorEditor* editor = nullptr;             // the hosted editor while it exists, not owned
    std::unique_ptr<PluginCaptureFrameSource> snapshotSource; // the editor's frames or snapshots of it
    LoudnessOpenGLFrame* captureFrame = nullptr;              // the product editor's frame reading back for snapshotSource
    std::unique_ptr<LoudnessCaptureView> editorView;          // the product editor's views, when it offers none itself
    std::unique_ptr<ControlFocus> controlFocus;

    LoudnessContourResponse contourResponse; // the built filters' responses, for the target column
    std::vector<float> contourLevelChanges;  // dB per channel, from contourResponse
    LoudnessTimeline measurements;           // one row per measured hop of the run
    std::int64_t measuredSamples = 0;
    int measuredHop = 0;
    LoudnessMeter outputMeter; // the measurements' output column, fed with the processed audio
    int outputRows = 0;        // rows whose output was measured
    int outputLatency = 0;
    juce::AudioBuffer<float> outputHop; // one hop of the output, as the capture's audio file keeps it
    std::int64_t blockPosition = 0;     // of the block being processed
    juce::String caption;
    juce::StringArray failures;
    bool outputIncomplete = false;  // the audio, the measurements or an export could not be completed
    bool measurementsBegun = false; // the measurements file was opened to be written
    bool exportBegun = false;       // an export command ran
};

/** The measurements file of an optimised engine: under the engine's statistics mutex, one line per
    block of its statistics timeline, "%d,%f,%f,%f,%f,%f" with the block, then the gains 10^(x/20)
    (0 for no value) of the source, target and output values of the "loudnessTypeV2" type on
    channel 0, then two zeros. Writes nothing and returns false when the capture has no
    measurements path or the engine's optimisation state is below optimised (5); false, with the
    reason reported, when the file cannot be written. The capture's export command stores its
    result in the capture's written flag; opening a new input clears the flag. */
bool writeLoudnessTimelineCsv (LoudnessCapture& capture);

/** The capture's end for its measurements file: unless the written flag is set, the optimised
    timeline (writeLoudnessTimelineCsv), else the run's own rows (LoudnessCapture::writeMeasurements)
    when the engine is not optimised. */
void closeLoudnessTimelineCsv (LoudnessCapture& capture);
