#include "LoudnessCapture/LoudnessCapture.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"

#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessCaptureView/LoudnessCaptureView.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessEditorCaptureView/LoudnessEditorCaptureView.h"
#include "LoudnessOpenGLFrame/LoudnessOpenGLFrame.h"
#include "PluginCallerDescriptors/PluginCallerDescriptors.h"
#include "PluginCaptureOpenGLFrameSource/PluginCaptureOpenGLFrameSource.h"
#include "PluginCaptureSnapshotFrameSource/PluginCaptureSnapshotFrameSource.h"
#include "PluginDescriptorWrite/PluginDescriptorWrite.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginRunMode/PluginRunMode.h"
#include "PluginStopSignals/PluginStopSignals.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
constexpr int limiterModeIndex = static_cast<int> (PluginParamInt::limiterMode);

juce::File resolve (const juce::String& path)
{
    return PluginCommandLineFiles::resolvePath (path);
}

// For tests: QEL_TEST_CAPTURE_PAUSE_FD names a descriptor the caller passed (a socket). The capture
// writes "preparing" and a line feed to it before it prepares the engine for the input (which loads
// the contour filters), then waits for one byte from it or for a stop signal; it writes "prepared"
// once the engine is prepared, and goes on at once. So a test can stop the capture right where its
// filters begin to load, and see whether the load ran to its end.
void markForTests (const char* text, bool wait)
{
    static const int descriptor = [] {
        const auto value = juce::SystemStats::getEnvironmentVariable ("QEL_TEST_CAPTURE_PAUSE_FD", {});
        return value.isNotEmpty() && value.containsOnly ("0123456789") && PluginCallerDescriptors::wasPassed (value.getIntValue())
                   ? value.getIntValue()
                   : -1;
    }();
    if (descriptor < 0)
        return;
    const auto line = std::string (text) + "\n";
    if (PluginDescriptorWrite::writeAll (descriptor, line.data(), line.size()) != 0 || ! wait)
        return;
    PluginStopSignals::awaitByteOrStop (descriptor);
}

// While a capture runs, a stop signal also ends the loading of the contour filters.
bool captureStopped() noexcept
{
    return PluginStopSignals::stopRequested() != 0;
}
} // namespace

/** Brings the control of every changed parameter into the captured view: the focus of automatic
    pan and zoom. Registered with the engine's parameters while the editor exists. */
class LoudnessCapture::ControlFocus : public PluginParamsListener
{
public:
    ControlFocus (LoudnessCapture& c, PluginCaptureFrameSource& s) : capture (c), source (s)
    {
        capture.getLoudness().addListener (this);
    }
    ~ControlFocus() override { capture.getLoudness().removeListener (this); }

    void paramFloatChanged (int index, bool, float, float) override { focus (PluginCaptureAutomation::floatParameter, index); }
    void paramIntChanged (int index, int, int, bool) override { focus (PluginCaptureAutomation::intParameter, index); }
    void paramBoolChanged (int index, bool, bool, bool) override { focus (PluginCaptureAutomation::boolParameter, index); }

private:
    void focus (int kind, int index)
    {
        const auto* view = capture.getView();
        if (view == nullptr)
            return;
        const auto bounds = view->getControlBounds (kind, index);
        if (! bounds.has_value())
            return;
        const auto& definitions = capture.getLoudness().getDefinitions();
        const juce::String name = kind == PluginCaptureAutomation::floatParameter ? definitions.getFloatId (index)
                                  : kind == PluginCaptureAutomation::intParameter ? definitions.getIntId (index)
                                                                                  : definitions.getBoolId (index);
        source.addCaptureFocus (name, bounds->getPosition(), { bounds->getWidth(), bounds->getHeight() });
    }

    LoudnessCapture& capture;
    PluginCaptureFrameSource& source;
};

LoudnessCapture::LoudnessCapture (const juce::StringArray& arguments)
    : LoudnessAudioProcessor (captureProductId), PluginCapture ("QEL Tonlane", arguments)
{
    auto& engine = getLoudness();
    engine.setSampleRate (sampleRate);
    engine.setPlaybackState (PluginPlaybackState::statePlaying);

    addAutomationParameters (*this, {});

    const auto& args = getArguments();
    referencePath = args.getValueForOption ("--referencePath");
    measurementsPath = args.getValueForOption ("--measurementsPath");

    const std::pair<const char*, int> layoutOptions[] = {
        { "--720p", capture720p }, { "--rda-landscape", captureRdaLandscape }, { "--rda-square", captureRdaSquare }, { "--rda-vertical", captureRdaVertical }
    };
    for (const auto& [option, layout] : layoutOptions)
        if (args.containsOption (option))
            options.setLayout (layout);
    if (args.containsOption ("--normal"))
        options.layouts[captureNormal] = true;

    configureRecorder (getCaptureRecorder());
    getCaptureRecorder().enabled = true;

    if (options.video)
        addToDesktop();
}

LoudnessCapture::~LoudnessCapture()
{
    controlFocus.reset();
    releaseCaptureFrame();
    setCaptureFrameSource (nullptr);
    snapshotSource.reset();
    editorView.reset();
    releaseEditor();
}

void LoudnessCapture::releaseCaptureFrame()
{
    // After this the render thread calls nothing of the source, which may then go.
    if (captureFrame != nullptr)
        captureFrame->setCaptureReadBack (nullptr);
    captureFrame = nullptr;
}

void LoudnessCapture::reportFailure (const juce::String& reason)
{
    failures.add (reason);
    // An output that a stop refused is not a failure of its own: the stop is said once, in the
    // line that says what the capture did.
    if (PluginStopSignals::stopRequested() != 0 && reason.contains ("the run was stopped by "))
        return;
    PluginStopSignals::noteSaid (reason);
    std::cerr << PluginCommandLineFiles::oneLine (reason).toStdString() << "\n";
    std::cerr.flush();
}

void LoudnessCapture::setCaptureSampleRate (float rate)
{
    getLoudness().setSampleRate (rate);
}

void LoudnessCapture::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Played, not merely passed through: the engine measures and shows the capture as playback.
    processBlockImpl (buffer, midi, blockPosition, false, true);
}

LoudnessCapture::InputPreparation LoudnessCapture::prepareCaptureInput (const InputInfo& input)
{
    auto& engine = getLoudness();

    getCaptureRecorder().frameCount = PluginCaptureRecorder::computeFrameCount (static_cast<double> (input.length), input.sampleRate);

    // An input without a usable rate or channels gives no frames and cannot prepare the engine (it
    // has no filters for such a rate): it is refused and the engine keeps its set-up.
    if (! (input.sampleRate > 0.0) || ! std::isfinite (input.sampleRate) || input.numChannels <= 0)
    {
        getCaptureRecorder().frameCount = 0;
        return {};
    }

    engine.setChannelSet (input.channelSet);

    const int channels = input.numChannels;
    // The contour filters of the input's rate load here, the longest step before the first block: a
    // stop signal gives the load up (the capture then ends at once, as at a block).
    markForTests ("preparing", true);
    try
    {
        engine.prepareToPlay (engine.getBlocksize(), channels, channels, input.sampleRate);
        engine.prepareProcessing (channels, channels, false, input.sampleRate);
    }
    catch (const LoudnessContourFIR::LoadStopped&)
    {
        return {};
    }
    markForTests ("prepared", false);

    InputPreparation result;
    result.latency = engine.getProcessingLatency();
    result.blockSize = engine.getBlocksize();
    result.prepared = true;
    return result;
}

//==============================================================================
int LoudnessCapture::run()
{
    auto& engine = getLoudness();
    const auto& args = getArguments();

    // The outputs of the capture (audio, measurements, screenshot, videos, exports) change
    // together: each is completed in its temporary file, and all are put in place at the end.
    PluginOutputFile::Group outputs;

    // A stop signal ends the loading of the contour filters too, for as long as the capture runs.
    struct LoadStop
    {
        LoadStop() { LoudnessContourFIR::setLoadStopCheck (captureStopped); }
        ~LoadStop() { LoudnessContourFIR::setLoadStopCheck (nullptr); }
    } loadStop;

    engine.resetParameters (true, true, true, nullptr);
    const bool limiting = hasIntParameter (limiterModeIndex) && ! args.containsOption ("--nolimiting");
    engine.setInt (limiterModeIndex, limiting ? 1 : 0, false, nullptr);

    if (args.containsOption ("--capturePreset") && ! loadCapturePreset (args.getValueForOption ("--capturePreset")))
        return 1;
    // The run reads nothing of the reference file, but a name that leads nowhere is a mistake, said
    // as for the other inputs before anything is processed.
    if (referencePath.isNotEmpty())
        if (const auto reference = resolve (referencePath); PluginInputFile::examine (reference) == PluginInputFile::Kind::missing)
        {
            reportFailure ("Cannot read the capture input " + reference.getFullPathName() + ": the file does not exist.");
            return 1;
        }
    if (! checkLaterOutputs())
        return 1;

    processParameters (0.0f, false);

    const bool processed = runEditor ([this] { return createEditor(); },
                                      [this, &engine] (juce::AudioProcessorEditor& hosted) {
                                          editor = &hosted;
                                          if (dynamic_cast<LoudnessCaptureView*> (&hosted) == nullptr)
                                              if (auto* productEditor = dynamic_cast<LoudnessAudioProcessorEditor*> (&hosted))
                                                  editorView = std::make_unique<LoudnessEditorCaptureView> (*productEditor);
                                          const int w = hosted.getWidth();
                                          const int h = hosted.getHeight();
                                          const bool mini = engine.getBool (PluginParamBool::miniMode);
                                          setResizeLimits (w, h, mini ? w : std::numeric_limits<int>::max(),
                                                           mini ? h : std::numeric_limits<int>::max());

                                          // The editor's own frames when it renders them, else snapshots of it.
                                          PluginCaptureFrameSource* source = nullptr;
                                          if (auto* base = dynamic_cast<LoudnessProcessorEditorBase*> (&hosted))
                                              source = base->getCaptureFrameSource();
                                          if (source == nullptr)
                                          {
                                              auto highlight = [this] {
                                                  auto* manager = getLoudness().getLookAndFeelManager();
                                                  return manager != nullptr ? manager->getHighlightColour() : juce::Colours::grey;
                                              };
                                              if (auto* productEditor = dynamic_cast<LoudnessAudioProcessorEditor*> (&hosted))
                                              {
                                                  // The frame composes capture frames only in a capture run of the
                                                  // application; elsewhere, and on a context that turns out unable to
                                                  // run the visualisation, the frames are snapshots without a wait.
                                                  auto& frame = productEditor->getFrame();
                                                  auto openGL = std::make_unique<PluginCaptureOpenGLFrameSource> (
                                                      hosted, productEditor->getOpenGLContext(), getCaptureRecorder(), highlight,
                                                      PluginCaptureOpenGLFrameSource::Renderer {
                                                          [&frame] {
                                                              frame.captureRequested = true;
                                                              frame.getContext().triggerRepaint();
                                                          },
                                                          [&frame] {
                                                              return PluginRunMode::isCaptureMode()
                                                                     && (! frame.hasCheckedSupport() || frame.isOpenGLSupported());
                                                          },
                                                          true });
                                                  auto* s = openGL.get();
                                                  frame.setCaptureReadBack ([s] (int w, int h) { s->frameRendered (w, h); });
                                                  captureFrame = &frame;
                                                  snapshotSource = std::move (openGL);
                                              }
                                              else
                                              {
                                                  snapshotSource =
                                                      std::make_unique<PluginCaptureSnapshotFrameSource> (hosted, getCaptureRecorder(), highlight);
                                              }
                                              source = snapshotSource.get();
                                              setCaptureFrameSource (source);
                                          }
                                          controlFocus = std::make_unique<ControlFocus> (*this, *source);
                                      },
                                      [this] {
                                          const bool result = processCaptureFile();
                                          // Everything that refers to the editor goes before it does.
                                          controlFocus.reset();
                                          releaseCaptureFrame();
                                          setCaptureFrameSource (nullptr);
                                          snapshotSource.reset();
                                          editorView.reset();
                                          return result;
                                      });
    editor = nullptr;

    if (! processed)
    {
        reportFailure (getLastError());
        outputIncomplete = true;
    }
    finishOutputs();
    // Stopped after the last block (the stop at a block said so already): nothing is put in place.
    if (PluginStopSignals::stopRequested() != 0)
    {
        // Also what a device, FIFO or descriptor got before the stop: the audio streamed to it as it
        // was made, or the WAV header alone.
        if (! PluginStopSignals::wasSaid())
            reportFailure ("The capture was stopped by " + PluginStopSignals::signalName() + PluginCapture::audioFile.endStopped());
        return PluginStopSignals::exitCode();
    }

    // The audio, the measurements and the exports land all or nothing: where one could not be
    // completed, none replaces an old file, and a line says which were left. (A video or screenshot
    // that fails leaves the audio outputs to be written: it is said above.)
    const auto sayNotInPlace = [this] (const std::vector<PluginOutputFile::Group::Outcome>& outcomes) {
        if (const auto described = PluginOutputFile::Group::describe (withEveryOutput (outcomes)); described.isNotEmpty())
            reportFailure ("The outputs of this capture were not put in place: " + described + ".");
    };
    if (outputIncomplete)
    {
        sayNotInPlace (outputs.abandon());
        return 1;
    }

    PluginStopSignals::setPuttingInPlace (true);
    const auto outcomes = outputs.putInPlace();
    PluginStopSignals::setPuttingInPlace (false);
    bool renameFailed = false;
    // "<option>: <path>: <reason>", as every output error; a video is named by --captureName.
    const auto optionWriting = [this] (const juce::File& target) -> juce::String {
        if (measurementsPath.isNotEmpty() && target == resolve (measurementsPath))
            return "--measurementsPath";
        if (options.exportPath.isNotEmpty() && target == resolve (options.exportPath))
            return "--exportPath";
        if (options.outputPath.isNotEmpty() && target == resolve (options.outputPath))
            return "--outputPath";
        if (options.screenshot && target == PluginCaptureRecorder::screenshotFile (getCaptureRecorder().screenshotName))
            return "--screenshot";
        return "--captureName";
    };
    for (const auto& outcome : outcomes)
        if (outcome.error.isNotEmpty())
        {
            reportFailure (optionWriting (outcome.target) + ": " + outcome.target.getFullPathName() + ": " + outcome.error);
            renameFailed = true;
        }
    if (renameFailed && PluginStopSignals::stopRequested() == 0)
    {
        sayNotInPlace (outcomes);
        return 1;
    }
    if (PluginStopSignals::stopRequested() != 0)
    {
        // Stopped while they were put in place: said by name, so that nobody takes the new audio
        // for the measurements' own.
        const bool anyReplaced = std::any_of (outcomes.begin(), outcomes.end(), [] (const auto& outcome) { return outcome.replaced; });
        const bool anyLeft = std::any_of (outcomes.begin(), outcomes.end(), [] (const auto& outcome) { return ! outcome.replaced && outcome.error.isEmpty(); });
        if (anyReplaced && ! anyLeft)
            reportFailure ("The capture was stopped by " + PluginStopSignals::signalName() + " after its outputs were written.");
        else if (anyReplaced)
            reportFailure ("The capture was stopped by " + PluginStopSignals::signalName()
                           + " while its outputs were put in place: " + PluginOutputFile::Group::describe (outcomes) + ".");
        else
            reportFailure ("The capture was stopped by " + PluginStopSignals::signalName() + "; its outputs were not written.");
        return PluginStopSignals::exitCode();
    }
    if (! outcomes.empty())
        PluginStopSignals::setRunOutcome ("the capture was complete and its outputs were written");
    return failures.isEmpty() ? 0 : 1;
}

std::vector<PluginOutputFile::Group::Outcome> LoudnessCapture::withEveryOutput (const std::vector<PluginOutputFile::Group::Outcome>& outcomes) const
{
    // An output begun and given up before it was complete (the audio of an input that changed
    // meanwhile, a measurements file that could not be written) never reached the group, but was
    // not put in place either: named with the others, in the order of the options. An output the
    // run never began (its input was refused) is no output of it. What goes to a device, FIFO or
    // descriptor is not put in place; it went out as it was made.
    juce::Array<juce::File> files;
    const auto add = [&files] (bool begun, const juce::String& path) {
        if (const auto target = resolve (path);
            begun && path.isNotEmpty() && PluginOutputFile::locate (target).kind == PluginOutputFile::Kind::replacement)
            files.addIfNotAlreadyThere (target);
    };
    add (PluginCapture::audioFile.wasOutputBegun(), options.outputPath);
    add (measurementsBegun, measurementsPath);
    add (exportBegun, options.exportPath);

    std::vector<PluginOutputFile::Group::Outcome> every;
    for (const auto& file : files)
    {
        const auto found = std::find_if (outcomes.begin(), outcomes.end(), [&file] (const auto& outcome) { return outcome.target == file; });
        every.push_back (found != outcomes.end() ? *found : PluginOutputFile::Group::Outcome { file, false, {} });
    }
    for (const auto& outcome : outcomes)
        if (! files.contains (outcome.target))
            every.push_back (outcome);
    return every;
}

void LoudnessCapture::finishOutputs()
{
    auto& recorder = getCaptureRecorder();
    const auto videoErrors = recorder.closeVideoWriters();
    // A stopped capture said so once; it lets its unfinished outputs go on purpose.
    if (PluginStopSignals::stopRequested() != 0)
        return;
    for (const auto& error : videoErrors)
        reportFailure (error);
    if (recorder.screenshotError.isNotEmpty())
        reportFailure (recorder.screenshotError);
    else if (recorder.screenshotPending)
        reportFailure ("No frame was rendered for the screenshot.");
}

bool LoudnessCapture::checkLaterOutputs()
{
    // Not after a long input was processed for nothing: what cannot be written is said now. A
    // device, FIFO or descriptor is only located (opening it would reach its reader).
    bool usable = true;
    const auto check = [&] (const juce::String& option, const juce::File& target, PluginOutputFile::MissingFolders folders) {
        if (const auto probed = PluginOutputFile::probe (target, folders); probed.failed())
        {
            reportFailure (option + ": " + target.getFullPathName() + ": " + probed.getErrorMessage());
            usable = false;
        }
    };
    if (measurementsPath.isNotEmpty())
        check ("--measurementsPath", resolve (measurementsPath), PluginOutputFile::MissingFolders::refuse);
    if (options.exportPath.isNotEmpty())
        check ("--exportPath", resolve (options.exportPath), PluginOutputFile::MissingFolders::refuse);
    if (options.screenshot)
        check ("--screenshot", PluginCaptureRecorder::screenshotFile (getCaptureRecorder().screenshotName), PluginOutputFile::MissingFolders::create);
    return usable;
}

bool LoudnessCapture::loadCapturePreset (const juce::String& name)
{
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (getLoudness());
    const auto preset = presets.findByName (name);
    if (! preset.isObject())
    {
        std::cerr << PluginCommandLineFiles::oneLine ("Capture preset not found: " + name).toStdString() << "\n";
        std::cerr.flush();
        return false;
    }
    presets.resetBeforeLoad (preset);
    presets.applyPreset (preset, true);
    return true;
}

//==============================================================================
LoudnessCaptureView* LoudnessCapture::getView() const
{
    if (auto* own = dynamic_cast<LoudnessCaptureView*> (editor))
        return own;
    return editor != nullptr ? editorView.get() : nullptr;
}

bool LoudnessCapture::processParameters (float time, bool runCommands)
{
    return processAutomation (*this, time, runCommands,
                              [this] (PluginCaptureAutomation::Range& range, float t) { return executeCaptureCommand (range, t); });
}

bool LoudnessCapture::executeCaptureCommand (PluginCaptureAutomation::Range& range, float time)
{
    if (range.index == PluginCaptureParameters::textBubble)
    {
        const float span = range.end - range.start;
        caption = span > 0.0f && (time - range.start) / span < 1.0f ? range.text : juce::String();
        if (auto* view = getView())
            view->setCaptureCaption (caption);
        return true;
    }

    range.kind = PluginCaptureAutomation::commandDone;
    auto& file = getAudioFile();

    switch (range.index)
    {
        case PluginCaptureParameters::zoom:
            if (auto* view = getView())
                view->setZoom (range.target > 0.5f);
            return true;

        case PluginCaptureParameters::load:
            openAudioFiles ({ resolve (options.inputPath).getFullPathName() });
            measurementsWritten = false;
            if (! file.isFileLoaded())
                reportFailure ("The capture's load command failed: "
                               + (file.getLastError().isNotEmpty() ? file.getLastError() : "no file was loaded from " + options.inputPath + "."));
            return true;

        case PluginCaptureParameters::optimize:
            if (file.optimize (getPlaybackState()))
                measurementsWritten = false;
            else
                // Loaded or not, there is nothing to optimise with: "--load first" would send the user
                // on a way that ends at the same wall.
                reportFailure ("The capture's optimize command failed: this product has no offline optimiser.");
            return true;

        case PluginCaptureParameters::exportFile:
            exportBegun = options.exportPath.isNotEmpty();
            if (options.exportPath.isEmpty())
                reportFailure ("The capture's export command needs --exportPath.");
            else if (file.exportFile (getPlaybackState(), resolve (options.exportPath).getFullPathName().toRawUTF8(), true))
                measurementsWritten = writeLoudnessTimelineCsv (*this);
            else
            {
                // "--exportPath: <path>: <reason>" where the file could not be written.
                reportFailure (file.getExportFailure().isNotEmpty()
                                   ? "--exportPath: " + resolve (options.exportPath).getFullPathName() + ": " + file.getExportFailure()
                                   : "The capture's export command failed: " + file.getLastError());
                outputIncomplete = true;
            }
            return true;

        case PluginCaptureParameters::startPlayback:
            file.seek (getPlaybackState(), static_cast<int> (juce::jlimit (-1.0f, 2.0e9f, range.target)));
            return true;

        case PluginCaptureParameters::autoPanZoom:
            if (auto* source = getCaptureFrameSource())
                source->setAutoPanZoom (range.target > 0.5f);
            return true;

        case PluginCaptureParameters::reference:
            if (referencePath.isNotEmpty())
                measurementsWritten = false;
            return true;

        case PluginCaptureParameters::captureView: return selectCaptureView (range.text);

        default: return true;
    }
}

LoudnessCapture::ViewSelection LoudnessCapture::parseCaptureView (const juce::String& text, bool hasSidechain)
{
    const auto view = text.trim().toLowerCase();
    ViewSelection selection;

    static const juce::StringArray contourViews { "dynamics", "meters", "compression", "optimization", "leveling",
                                                  "limiting", "sync", "spectrum", "contour", "truegain",
                                                  "equalizer", "lfosynth", "limiter", "limiting.ballistics",
                                                  "limiting.compensation" };
    static const juce::StringArray pages { "loudness", "visualization", "theme", "settings", "update" };

    if (contourViews.contains (view))
        return { ViewSelection::pageView, 0, 0 };
    if (const int page = pages.indexOf (view); page >= 0)
        return { ViewSelection::pageView, page + 1, 0 };
    if (view == "presets")
        return { ViewSelection::presetsView, 0, 0 };

    const auto word = view.fromFirstOccurrenceOf (".", false, false);
    if (view.startsWith ("leveling."))
    {
        const std::pair<const char*, int> sections[] = { { "target", 0 }, { "ballistics", 1 }, { "lookahead", 2 }, { "look-ahead", 2 }, { "sidechain", 3 }, { "lowlevel", 4 }, { "low-level", 4 } };
        for (const auto& [name, section] : sections)
        {
            if (word != name)
                continue;
            if (section == 3 && ! hasSidechain)
                return { ViewSelection::unavailableView, 0, 0 };
            // The section index counts only the sections that exist.
            return { ViewSelection::levelingView, 0, hasSidechain || section < 3 ? section : section - 1 };
        }
        return selection;
    }

    if (view.startsWith ("limiter."))
    {
        const std::pair<const char*, int> measures[] = { { "momentary", 0 }, { "shortterm", 1 }, { "short-term", 1 }, { "rms", 2 }, { "truepeak", 3 }, { "true-peak", 3 }, { "peak", 4 }, { "integrated", 5 } };
        constexpr int order[] = { 5, 1, 0, 2, 4, 3 };
        for (const auto& [name, measure] : measures)
            if (word == name)
                for (int position = 0; position < 6; ++position)
                    if (order[position] == measure)
                        return { ViewSelection::limiterView, 0, position };
    }
    return selection;
}

bool LoudnessCapture::selectCaptureView (const juce::String& text)
{
    const bool standalone = juce::JUCEApplicationBase::isStandaloneApp();
    const auto selection = parseCaptureView (text, ! standalone);

    if (selection.kind == ViewSelection::unknownView)
    {
        reportFailure ("Unknown capture view: " + text);
        return false;
    }
    auto* view = getView();
    if (selection.kind == ViewSelection::unavailableView || view == nullptr || ! view->hasMainGui())
    {
        reportFailure ("Capture view is unavailable: " + text);
        return false;
    }

    switch (selection.kind)
    {
        case ViewSelection::pageView: view->selectPage (selection.page); break;
        case ViewSelection::presetsView: view->showPresetBrowser(); break;
        case ViewSelection::levelingView:
            view->selectPage (0);
            view->selectLevelerSection (selection.section);
            break;
        case ViewSelection::limiterView:
            view->selectPage (0);
            view->selectLimiterMeasure (selection.section);
            break;
        default: break;
    }
    return true;
}

//==============================================================================
bool LoudnessCapture::processCaptureFile()
{
    measurementsWritten = false;

    return processFile (
        *this,
        [this] (const InputInfo& info) -> std::optional<PluginCaptureAudioFile::ProcessingInfo> {
            const auto prepared = prepareCaptureInput (info);
            if (! prepared.prepared)
                return std::nullopt;
            auto& engine = getLoudness();
            measurements.initialize (engine.getBus().inputChannels, 0);
            contourLevelChanges.clear();
            measuredSamples = engine.processedSamples.load();
            measuredHop = prepared.blockSize;

            // The output is measured as the engine measures its input: same types, weighting and windows.
            outputMeter.configure (info.numChannels, LoudnessMeter::allTypes, prepared.blockSize,
                                   engine.getBool (PluginParamBool::enableGainCorrection), info.channelSet,
                                   info.sampleRate, nullptr);
            outputMeter.setWeighting (engine.getInt (PluginParamInt::IIRContourTypeV2));
            outputMeter.setRmsWindowMs (engine.getRmsWindowMs());
            outputMeter.setMomentaryWindowMs (engine.getMomentaryWindowMs());
            outputMeter.setShortTermWindowMs (engine.getShortTermWindowMs());
            outputRows = 0;
            outputLatency = prepared.latency;
            outputHop.setSize (info.numChannels, prepared.blockSize);
            // An input read although its header gives no length: said, as the File Check notes it.
            for (const auto& note : PluginCapture::audioFile.getInputNotes())
                std::cerr << PluginCommandLineFiles::oneLine ("Note: " + note).toStdString() << ".\n";
            std::cerr.flush();
            return PluginCaptureAudioFile::ProcessingInfo { prepared.latency, prepared.blockSize };
        },
        [this] (const PluginCaptureAudioFile::BlockInfo& block) {
            blockPosition = block.position;
            return processParameters (block.time, true);
        },
        [this] (const PluginCaptureAudioFile::BlockInfo& block) {
            recordMeasurements();
            // The output buffer holds the blocks before this one (this one is copied after the call).
            measureOutput (block.position);
        },
        [this] (const InputInfo&, const PluginCaptureAudioFile::ProcessingInfo&) {
            measureOutput (PluginCapture::audioFile.getOutputLength());
            closeLoudnessTimelineCsv (*this);
        });
}

void LoudnessCapture::measureOutput (std::int64_t available)
{
    auto& audio = PluginCapture::audioFile;
    const int channels = std::min ({ outputHop.getNumChannels(), outputMeter.getNumChannels(), measurements.getChannelCount (0) });
    if (measuredHop <= 0 || channels <= 0 || outputHop.getNumSamples() < measuredHop)
        return;

    available = std::min<std::int64_t> (available, audio.getOutputLength());
    while (outputRows < measurements.getBlockCount())
    {
        const std::int64_t start = outputLatency + (std::int64_t) outputRows * measuredHop;
        if (start + measuredHop > available || ! audio.readOutput (outputHop, 0, start, measuredHop))
            return;

        for (int channel = 0; channel < outputMeter.getNumChannels(); ++channel)
            outputMeter.process (channel, channel < channels ? outputHop.getReadPointer (channel) : nullptr, measuredHop);

        for (const int type : loudnessTypeOrder)
            for (int channel = 0, n = PluginParams::isPerChannelType (type) ? channels : 1; channel < n; ++channel)
                measurements.getCell (outputRows, type, channel)[measurementOutput] = outputMeter.getMeasurement (channel, type, false);
        ++outputRows;
    }
}

void LoudnessCapture::recordMeasurements()
{
    auto& engine = getLoudness();
    if (measuredHop <= 0)
        return;

    const std::int64_t processed = engine.processedSamples.load();
    const std::int64_t hops = (processed - measuredSamples) / measuredHop;
    if (hops <= 0)
        return;
    measuredSamples += hops * measuredHop;

    // The level the block was aimed at: its source changed by the level change of the contour's
    // filters. Without their responses (no filters), by the output gain the contour applies.
    updateContourLevelChanges();
    const float gainDb = engine.contourGainDb.load (std::memory_order_relaxed);
    const auto levelChange = [&] (int type, int channel) {
        const int c = PluginParams::isPerChannelType (type) ? channel : 0;
        return c < (int) contourLevelChanges.size() ? contourLevelChanges[(size_t) c] : gainDb;
    };

    // The engine's block timeline is a ring: the rows of the hops just processed end before the
    // row the next hop writes.
    const std::lock_guard<std::mutex> lock (engine.statisticsMutex);
    auto& bus = engine.getBus();
    const auto& ring = bus.timeline;
    const int rows = ring.getBlockCount();
    const int ringRows = std::max (engine.getTotalBudgetBlocks() + 1, 1);
    const int channels = std::min (ring.getChannelCount (0), measurements.getChannelCount (0));
    if (rows <= 0 || channels <= 0)
        return;

    for (std::int64_t k = std::min<std::int64_t> (hops, ringRows); k >= 1; --k)
    {
        const int row = static_cast<int> (((bus.timelineRow - k) % ringRows + ringRows) % ringRows);
        if (row >= rows)
            continue;
        const int block = measurements.getBlockCount();
        for (const int type : loudnessTypeOrder)
            for (int channel = 0, n = PluginParams::isPerChannelType (type) ? channels : 1; channel < n; ++channel)
            {
                auto& cell = measurements.getCell (block, type, channel);
                for (int component = 0; component < MEASUREMENT_TYPE_COUNT; ++component)
                    cell[component] = ring.readValue (row, type, channel, component);
                const float change = levelChange (type, channel);
                if (std::isfinite (cell[measurementSource]) && std::isfinite (change))
                    cell[measurementTarget] = cell[measurementSource] + change;
            }
    }
}

void LoudnessCapture::updateContourLevelChanges()
{
    // Fine enough that the 1/f weighting of the lowest bins is resolved at every rate up to 192 kHz.
    constexpr int analyserSize = 16384;
    const auto& published = getLoudness().contourPublished;
    LoudnessContourResponse::Published::Snapshot snapshot;
    if (! published.read (snapshot))
        return;
    const bool changed = contourResponse.update (published, analyserSize);
    const int channels = contourResponse.getChannelCount();
    if (! changed && (int) contourLevelChanges.size() == channels)
        return;

    contourLevelChanges.resize ((size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        const auto& gains = contourResponse.getResponse (c);
        contourLevelChanges[(size_t) c] = gains.empty() ? snapshot.keys[(size_t) c].outputGainDb
                                                        : LoudnessContourResponse::getLevelChangeDb (gains, snapshot.sampleRate);
    }
}

bool LoudnessCapture::writeMeasurementsFile (const std::function<juce::String (std::FILE*)>& writeRows)
{
    // "--measurementsPath: <path>: <reason>"; the writer names what stands in the way (a folder
    // that does not exist, a file or a link loop on the path).
    const auto target = resolve (measurementsPath);
    const auto failWith = [&] (const juce::String& reason) {
        reportFailure ("--measurementsPath: " + target.getFullPathName() + ": " + reason);
        outputIncomplete = true;
        return false;
    };

    // Nothing more goes out once a stop was recorded: a FIFO or device would get the rows at once,
    // and the line that says what the stopped capture wrote would leave them out.
    if (PluginStopSignals::stopRequested() != 0)
    {
        outputIncomplete = true;
        return false;
    }
    measurementsBegun = true;

    // A file is written beside the target and moved over it only when complete; a device or FIFO
    // is written straight to, a descriptor (/dev/stdout) at commit.
    PluginOutputFile output (target);
    if (const auto opened = output.openByName(); opened.failed())
        return failWith (opened.getErrorMessage());
    std::FILE* file = std::fopen (output.getPathToWrite().getFullPathName().toRawUTF8(), "w");
    if (file == nullptr)
        return failWith ("the file cannot be created: " + juce::String (std::strerror (errno)));

    juce::String error;
    try
    {
        error = writeRows (file);
    }
    catch (const std::out_of_range&)
    {
        error = "the selected loudness type has no measurements";
    }
    const bool closed = std::fclose (file) == 0;
    const int closeError = errno;
    if (error.isNotEmpty())
        return failWith (error);
    if (! closed)
        return failWith ("writing failed: " + juce::String (std::strerror (closeError)));
    if (const auto committed = output.commit(); committed.failed())
        return failWith (committed.getErrorMessage());
    return true;
}

bool LoudnessCapture::writeMeasurements()
{
    if (measurementsPath.isEmpty())
        return false;

    return writeMeasurementsFile ([this] (std::FILE* file) -> juce::String {
        if (measurements.getChannelCount (0) <= 0)
            return {};
        return measurements.writeGainCsv (file, getLoudness().getInt (PluginParamInt::loudnessTypeV2));
    });
}

void LoudnessCapture::closeMeasurementsFile()
{
    if (! measurementsWritten && measurementsPath.isNotEmpty()
        && getLoudness().getOptimizationState() < LoudnessOptimizationState::stateOptimized)
        measurementsWritten = writeMeasurements();
}

//==============================================================================
bool writeLoudnessTimelineCsv (LoudnessCapture& capture)
{
    auto& engine = capture.getLoudness();
    if (capture.measurementsPath.isEmpty() || engine.getOptimizationState() < LoudnessOptimizationState::stateOptimized)
        return false;

    const int type = engine.getInt (PluginParamInt::loudnessTypeV2);
    return capture.writeMeasurementsFile ([&engine, type] (std::FILE* file) {
        juce::String error;
        engine.withStatisticsTimeline ([&] (LoudnessTimeline& timeline) { error = timeline.writeGainCsv (file, type); });
        return error;
    });
}

void closeLoudnessTimelineCsv (LoudnessCapture& capture)
{
    if (! capture.measurementsWritten)
        capture.measurementsWritten = writeLoudnessTimelineCsv (capture);
    capture.closeMeasurementsFile();
}
