/*
 * Hosts a plug-in editor in an off-screen window and drives one capture: options and automation
 * come from the command line, audio goes from file through the processor to file, and editor
 * frames may go to a recorder. Data flows through callbacks: the file object asks for the
 * processing details once, then calls back around each block. The loop count and the option paths
 * are read when the inputs are opened, so a loop command must have run before processFile or
 * processEditorFile. Failures of the parts are copied into one shared error text, which the caller
 * reads after a false result.
 */
#include "PluginCapture/PluginCapture.h"

#include "PluginAudioProcessor/PluginAudioProcessor.h"
#include "PluginCaptureRecorder/PluginCaptureRecorder.h"

#include <cmath>

PluginCapture::PluginCapture (const juce::String& title, const juce::StringArray& args)
    : juce::DocumentWindow (title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, false),
      arguments (juce::String(), args)
{
    // Parsed in the body, when both the options and the argument list are constructed.
    options.parse (arguments);

    // The window lives off screen: its size limits must not pull it back into view.
    setResizeLimits (1, 1, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    // The constrainer is null until setResizeLimits has installed the default one, so this line
    // has to follow it.
    getConstrainer()->setMinimumOnscreenAmounts (0, 0, 0, 0);
}

PluginCapture::~PluginCapture()
{
    // Covers an editor that is still attached, for example because attachEditor was called
    // directly or a process callback threw inside runEditor.
    releaseEditor();
}

juce::StringArray PluginCapture::getProcessArguments()
{
    return juce::JUCEApplicationBase::getCommandLineParameterArray();
}

// Its result is false in every case, so a caller can record the reason and leave with one "return
// fail (...)". A new reason replaces the last, and no method here clears it, so the text means
// something only after a failure.
bool PluginCapture::fail (const juce::String& reason)
{
    lastError = reason;
    return false;
}

void PluginCapture::activeWindowStatusChanged()
{
    // Only the border follows the window's activity; the title-bar buttons stay as they are.
    repaint();
}

juce::AudioProcessorEditor* PluginCapture::attachEditor (juce::AudioProcessorEditor* editor)
{
    if (editor == nullptr)
        return nullptr;

    // The size is taken before the editor becomes the content, because the window's own layout may
    // resize it from then on.
    const int w = editor->getWidth();
    const int h = editor->getHeight();
    setResizable (true, false);
    setResizeLimits (w, h, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    setBounds (50, 50, w, h);
    // The window now owns the editor and deletes it when the content is cleared. False keeps the
    // window from following the editor's size; the next call sizes the window around it instead,
    // title bar and border included.
    setContentOwned (editor, false);
    setContentComponentSize (w, h);
    setVisible (true);
    // Needs the final window size, so it comes last: a window of 800 x 630 goes to (-800, -630)
    // and its bottom right corner lies at (0, 0).
    setTopLeftPosition (-getWidth(), -getHeight());
    return editor;
}

bool PluginCapture::runEditor (const MakeEditor& make, const OnEditor& onEditor, const Process& process)
{
    auto* editor = attachEditor (make());
    if (editor == nullptr)
        return fail ("The capture's editor could not be made.");

    onEditor (*editor);
    const bool result = process();
    // The editor is gone before the result is returned, so a reference kept from onEditor dangles
    // after this. The processor must live at least this long, since the editor refers to it.
    releaseEditor();
    return result;
}

// A second call finds no content and does nothing more, which lets the destructor repeat what
// runEditor did.
void PluginCapture::releaseEditor()
{
    if (getContentComponent() != nullptr)
    {
        setVisible (false);
        clearContentComponent();
    }
    if (isOnDesktop())
        removeFromDesktop();
}

void PluginCapture::addAutomationParameters (PluginAudioProcessor& processor, const PluginCaptureParameters::Fallback& fallback)
{
    const auto& definitions = processor.getParams().getDefinitions();

    // These three functions translate a kind and an index into the processor's own float, int and
    // bool tables. The count covers all parameters of a kind, including those the host does not
    // see; exposed filters these out. An unknown kind has no parameters.
    const auto count = [] (int kind) {
        switch (kind)
        {
            case PluginCaptureAutomation::floatParameter: return PluginParams::numFloats;
            case PluginCaptureAutomation::intParameter: return PluginParams::numInts;
            case PluginCaptureAutomation::boolParameter: return PluginParams::numBools;
            default: return 0;
        }
    };
    const auto exposed = [&processor] (int kind, int index) {
        switch (kind)
        {
            case PluginCaptureAutomation::floatParameter: return processor.getHostFloatParameter (index) != nullptr;
            case PluginCaptureAutomation::intParameter: return processor.getHostIntParameter (index) != nullptr;
            case PluginCaptureAutomation::boolParameter: return processor.getHostBoolParameter (index) != nullptr;
            default: return false;
        }
    };
    const auto id = [&definitions] (int kind, int index) {
        switch (kind)
        {
            case PluginCaptureAutomation::floatParameter: return juce::String (definitions.getFloatId (index));
            case PluginCaptureAutomation::intParameter: return juce::String (definitions.getIntId (index));
            case PluginCaptureAutomation::boolParameter: return juce::String (definitions.getBoolId (index));
            default: return juce::String();
        }
    };

    // The whole command line is passed on, including the options that were parsed in the
    // constructor.
    juce::StringArray all;
    for (const auto& argument : arguments.arguments)
        all.add (argument.text);
    parameters.addParameters (exposed, id, count, fallback, all);
}

bool PluginCapture::processAutomation (PluginAudioProcessor& processor, float time, bool runCommands,
                                       const PluginCaptureParameters::Handler& handler)
{
    auto& params = processor.getParams();

    // Everything is exchanged as float: ints are converted and a bool reads as 1 or 0.
    const auto get = [&params] (int kind, int index) -> float {
        switch (kind)
        {
            case PluginCaptureAutomation::floatParameter: return index < PluginParams::numFloats ? params.getFloat (index) : 0.0f;
            case PluginCaptureAutomation::intParameter: return index < PluginParams::numInts ? static_cast<float> (params.getInt (index)) : 0.0f;
            case PluginCaptureAutomation::boolParameter: return index < PluginParams::numBools && params.getBool (index) ? 1.0f : 0.0f;
            default: return 0.0f;
        }
    };
    const auto set = [&params] (int kind, int index, float value) {
        // Converting a NaN or an infinity to int is undefined, so such values are dropped before
        // the switch, and the parameter keeps its value.
        if (index < 0 || ! std::isfinite (value))
            return;
        switch (kind)
        {
            case PluginCaptureAutomation::floatParameter:
                if (index < PluginParams::numFloats)
                    params.setFloat (index, false, nullptr, value);
                break;
            case PluginCaptureAutomation::intParameter:
                // Rounds to the nearest step instead of truncating: 2.6 sets 3. For the bool
                // below, 0.4 rounds to 0 and is off, while 0.5 rounds to 1 and is on.
                if (index < PluginParams::numInts)
                    params.setInt (index, static_cast<int> (std::round (value)), false, nullptr);
                break;
            case PluginCaptureAutomation::boolParameter:
                if (index < PluginParams::numBools)
                    params.setBool (index, std::round (value) != 0.0f, false, nullptr);
                break;
            default: break;
        }
    };
    // Takes the commands this class handles itself and passes the rest to the caller's handler.
    // Returning false stops the capture; without a handler an unknown command is passed over and
    // the capture goes on.
    const auto captureHandler = [this, &handler] (PluginCaptureAutomation::Range& range, float t) {
        switch (range.index)
        {
            case PluginCaptureParameters::terminate: range.kind = PluginCaptureAutomation::commandDone; return false;
            case PluginCaptureParameters::sampleRate:
                range.kind = PluginCaptureAutomation::commandDone;
                // Stored before the virtual call, so that an override can already read the new
                // rate from the member.
                sampleRate = range.target;
                setCaptureSampleRate (range.target);
                return true;
            case PluginCaptureParameters::loop:
                range.kind = PluginCaptureAutomation::commandDone;
                // Clamped while still a float, because a cast of a value beyond the int range is
                // undefined: 3e9 becomes 2000000000. The largest int itself would round up as a
                // float and overflow. A negative count passes here and is treated as 0 loops when
                // the inputs are opened.
                loopCount = static_cast<int> (juce::jlimit (-2.0e9f, 2.0e9f, range.target));
                return true;
            default: return handler ? handler (range, t) : true;
        }
    };

    return parameters.processAutomation (time, runCommands, get, set, captureHandler);
}

void PluginCapture::configureRecorder (PluginCaptureRecorder& recorder) const
{
    // Comes from the raw arguments, not from the parsed options; it is empty when the option is
    // absent.
    recorder.captureName = arguments.getValueForOption ("--captureName");
    recorder.backgroundDir = options.backgroundDir;
    recorder.backgroundFrameCount = options.backgroundFrameCount;
    recorder.video = options.video;
    recorder.videoWrite = options.videoWrite;
    for (int layout = 0; layout < numCaptureTypes; ++layout)
        recorder.layouts[(size_t) layout] = options.layouts[(size_t) layout];
    recorder.screenshotPending = options.screenshot;
}

bool PluginCapture::processFile (juce::AudioProcessor& processor, const PluginCaptureAudioFile::InputCallback& input,
                                 const PluginCaptureAudioFile::FilterCallback& filter, const PluginCaptureAudioFile::BlockCallback& block,
                                 const PluginCaptureAudioFile::FinishedCallback& finished)
{
    // The order matters: the output's WAV format is taken from the opened input, and processing
    // needs both. The chain stops at the first failure, whose reason is then copied.
    if (! audioFile.openInputs (options.inputPath, options.sidechainPath, loopCount) || ! audioFile.openOutput (options.outputPath)
        || ! audioFile.process (processor, input, filter, block, finished))
        return fail (audioFile.getLastError());
    return true;
}

bool PluginCapture::processEditorFile (juce::AudioProcessor& processor, juce::AudioProcessorEditor& editor,
                                       const PluginCaptureAudioFile::InputCallback& input,
                                       const PluginCaptureAudioFile::FilterCallback& filter,
                                       const PluginCaptureAudioFile::BlockCallback& block,
                                       const PluginCaptureAudioFile::FinishedCallback& finished)
{
    PluginCaptureRecorder recorder;
    configureRecorder (recorder);
    recorder.openVideoWriters (recorder.captureName, [] (int) { return juce::String(); });

    double rate = 0.0;
    int blockSize = 0;
    juce::Image frame;

    // Runs before the first block, so the rate and block size are set when wrappedBlock uses them.
    // The wrapper itself is never empty, so a missing input callback is reported as a processor
    // that cannot be prepared.
    const auto wrappedInput = [&] (const PluginCaptureAudioFile::InputInfo& info) -> std::optional<PluginCaptureAudioFile::ProcessingInfo> {
        if (! input)
            return std::nullopt;
        auto processing = input (info);
        if (processing.has_value())
        {
            rate = info.sampleRate;
            blockSize = processing->blockSize;
            // The length already includes the loops: two loops of 48000 samples at 48000 Hz count
            // as 2 seconds of video.
            recorder.frameCount = PluginCaptureRecorder::computeFrameCount (static_cast<double> (info.length), info.sampleRate);
        }
        return processing;
    };
    const auto wrappedBlock = [&] (const PluginCaptureAudioFile::BlockInfo& info) {
        if (block)
            block (info);
        recorder.processFrames (
            static_cast<std::uint64_t> (info.position) + static_cast<std::uint64_t> (blockSize),
            [&] (double) { frame = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); },
            [&] (int) -> const juce::Image* { return frame.isValid() ? &frame : nullptr; }, rate);
    };

    bool result = audioFile.openInputs (options.inputPath, options.sidechainPath, loopCount) && audioFile.openOutput (options.outputPath)
                  && audioFile.process (processor, wrappedInput, filter, wrappedBlock, finished);
    // When the processing succeeded, the audio output is already in place, so a missing frame
    // fails the capture but does not take the file back. This happens when the filter ends the run
    // before its first block.
    if (! result)
        fail (audioFile.getLastError());
    else if (! frame.isValid())
        result = fail ("The capture rendered no frame of the editor.");

    // Closed after a failure too; a video error then replaces the reason recorded above.
    if (const auto errors = recorder.closeVideoWriters(); ! errors.isEmpty())
        result = fail (errors.joinIntoString (" "));
    return result;
}
