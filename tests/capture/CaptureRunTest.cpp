#include "LoudnessCapture/LoudnessCapture.h"
#include "LoudnessCaptureView/LoudnessCaptureView.h"
#include "LoudnessContourFilterTable/LoudnessContourFilterTable.h"
#include "LoudnessParams/LoudnessParams.h"

#include "CaptureTestSupport.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace
{
// A capture in a scratch working folder (screenshots and relative paths go there) with a 1 s
// stereo input at 48 kHz.
struct CaptureRun : ::testing::Test
{
    CaptureRun() : folder (qel_test::makeScratchFolder ("capture-run"))
    {
        folder.setAsCurrentWorkingDirectory();
        capture_test::writeRamp (folder.getChildFile ("in.wav"), 2, 48000, 48000.0);
    }
    ~CaptureRun() override
    {
        previous.setAsCurrentWorkingDirectory();
        folder.deleteRecursively();
    }

    /** The arguments of a capture of in.wav to out.wav and m.csv, without video files. */
    static juce::StringArray arguments (const juce::StringArray& more)
    {
        juce::StringArray all { "--capture", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=m.csv", "--novideo-write" };
        all.addArray (more);
        return all;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::File folder;
};

// An editor with its own frames and views, as the product's editor offers them: it records what
// the capture asks of it.
struct RecordingEditor : LoudnessProcessorEditorBase, LoudnessCaptureView, PluginCaptureFrameSource
{
    explicit RecordingEditor (LoudnessAudioProcessor& p) : LoudnessProcessorEditorBase (p) { setSize (640, 360); }

    // Views.
    void setCaptureCaption (const juce::String& c) override { calls.add ("caption " + c); }
    void setZoom (bool on) override { calls.add ("zoom " + juce::String ((int) on)); }
    bool hasMainGui() const override { return true; }
    void selectPage (int page) override { calls.add ("page " + juce::String (page)); }
    void selectLevelerSection (int section) override { calls.add ("leveler " + juce::String (section)); }
    void selectLimiterMeasure (int measure) override { calls.add ("limiter " + juce::String (measure)); }
    void showPresetBrowser() override { calls.add ("presets"); }
    std::optional<juce::Rectangle<float>> getControlBounds (int kind, int index) const override
    {
        if (kind == 0 && index == static_cast<int> (PluginParamFloat::dryWet))
            return juce::Rectangle<float> (10.0f, 20.0f, 30.0f, 40.0f);
        return std::nullopt;
    }

    // Frames.
    PluginCaptureFrameSource* getCaptureFrameSource() override { return this; }
    bool canRenderCaptureFrames() const override { return true; }
    void renderCaptureFrame() override
    {
        if (frames++ == 0)
            if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
            {
                windowPosition = window->getPosition();
                maximumWidth = window->getConstrainer()->getMaximumWidth();
            }
    }
    const juce::Image* getCaptureImage (int) const override { return &image; }
    void setAutoPanZoom (bool on) override { calls.add ("autoPanZoom " + juce::String ((int) on)); }
    void addCaptureFocus (const juce::String& name, juce::Point<float> position, juce::Point<float> size) override
    {
        foci.add (name + " " + position.toString() + " " + size.toString());
    }

    // What the last editor was asked, kept after the capture deleted it.
    inline static juce::StringArray calls, foci;
    inline static int frames = 0;
    inline static juce::Point<int> windowPosition;
    inline static int maximumWidth = 0;
    juce::Image image { juce::Image::RGB, 8, 8, true };
};

struct RecordingCapture : LoudnessCapture
{
    using LoudnessCapture::LoudnessCapture;
    juce::AudioProcessorEditor* createEditor() override
    {
        auto* editor = new RecordingEditor (*this);
        addEditor (editor);
        return editor;
    }
};

// 2 s of seeded stereo white noise at 48 kHz, -20 dBFS RMS, as a float WAV.
void writeNoise (const juce::File& file)
{
    juce::AudioBuffer<float> noise (2, 96000);
    juce::Random random (20261214);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.173f * (random.nextFloat() * 2.0f - 1.0f));
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
}

juce::String stderrOf (const std::function<void()>& fn)
{
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}
} // namespace

TEST_F (CaptureRun, LayoutOptionsAndTheWindow)
{
    struct Case
    {
        juce::StringArray arguments;
        std::array<bool, 5> layouts;
    };
    const Case cases[] = {
        { {}, { true, false, false, false, false } },
        { { "--720p" }, { false, true, false, false, false } },
        { { "--720p", "--normal" }, { true, true, false, false, false } },
        { { "--normal" }, { true, false, false, false, false } },
        { { "--rda-square", "--rda-vertical", "--rda-landscape" }, { false, false, true, true, true } },
    };
    for (const auto& c : cases)
    {
        LoudnessCapture capture (c.arguments);
        EXPECT_EQ (capture.getCaptureRecorder().layouts, c.layouts) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (capture.isOnDesktop());
        EXPECT_TRUE (capture.getCaptureRecorder().enabled);
    }

    LoudnessCapture capture ({ "--novideo", "--backgroundFrameCount=abc", "--captureName=demo", "--screenshot", "--backgroundDir=bg" });
    EXPECT_FALSE (capture.isOnDesktop());
    EXPECT_EQ (capture.getProductId(), "QELKrelvo");
    const auto& recorder = capture.getCaptureRecorder();
    EXPECT_EQ (recorder.backgroundFrameCount, 0);
    EXPECT_EQ (recorder.captureName, "demo");
    EXPECT_EQ (recorder.backgroundDir, "bg");
    EXPECT_TRUE (recorder.screenshotPending);
    EXPECT_FALSE (recorder.video);
    EXPECT_TRUE (recorder.videoWrite);
}

TEST_F (CaptureRun, TheLimiterIsOnUnlessAskedOffAndAMissingPresetStopsTheRun)
{
    const bool exposed = LoudnessCapture ({ "--novideo" }).hasIntParameter (static_cast<int> (PluginParamInt::limiterMode));
    for (const bool off : { false, true })
    {
        LoudnessCapture capture (arguments ({ "--novideo", "--capturePreset=No Such Preset", off ? "--nolimiting" : "" }));
        int code = 0;
        const auto error = stderrOf ([&] { code = capture.run(); });
        EXPECT_EQ (code, 1);
        EXPECT_EQ (error.toStdString(), "Capture preset not found: No Such Preset\n");
        EXPECT_EQ (capture.getLoudness().getInt (PluginParamInt::limiterMode), exposed && ! off ? 1 : 0);
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists()); // stopped before any file
    }
}

TEST_F (CaptureRun, ACaptureWritesTheProcessedAudioTheMeasurementsAndTheScreenshot)
{
    LoudnessCapture capture (arguments ({ "--screenshot", "--textBubble='Hello, world',0.2,0.5", "--terminate=0,0.4" }));
    int code = -1;
    const auto error = stderrOf ([&] { code = capture.run(); });
    EXPECT_EQ (code, 0) << error;
    EXPECT_TRUE (capture.getFailures().isEmpty());

    // Terminated at 0.4 s: the rest of the output is the input, unprocessed, in time with the
    // processed part (sample i is the input's sample i), to the input's last sample; the file is whole.
    const auto output = capture_test::readWav (folder.getChildFile ("out.wav"));
    ASSERT_EQ (output.getNumSamples(), 48000);
    EXPECT_EQ (output.getNumChannels(), 2);
    EXPECT_FLOAT_EQ (output.getSample (1, 30000), 2.0e-4f * 30001.0f);
    EXPECT_FLOAT_EQ (output.getSample (1, 47999), 2.0e-4f * 48000.0f) << "no silence at the end";
    EXPECT_EQ (capture.getCaption(), "Hello, world");

    // One measurement line per processed block, in the capture's format.
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("m.csv").loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_GT (lines.size(), 5);
    EXPECT_EQ (lines.size(), capture.getMeasurements().getBlockCount());
    EXPECT_TRUE (lines[0].startsWith ("0,"));
    EXPECT_EQ (juce::StringArray::fromTokens (lines[3], ",", "").size(), 6);
    EXPECT_TRUE (lines[3].endsWith (",0.000000,0.000000"));

    // Frames until the terminate, the first one as the screenshot.
    const auto& recorder = capture.getCaptureRecorder();
    EXPECT_EQ (recorder.frameCount, 60);
    EXPECT_GE (recorder.frameIndex, 20u);
    EXPECT_LE (recorder.frameIndex, 30u);
    const auto shot = juce::ImageFileFormat::loadFrom (folder.getChildFile ("agents/Tonlane.png"));
    ASSERT_TRUE (shot.isValid());
    EXPECT_GT (shot.getWidth(), 600);
}

TEST_F (CaptureRun, TheMeasurementsCarryTheSourceTheTargetAndTheMeasuredOutput)
{
    // 2 s of noise, played with an output gain of -6 dB through a contour that does nothing else.
    writeNoise (folder.getChildFile ("noise.wav"));

    LoudnessCapture capture ({ "--capture", "--inputPath=noise.wav", "--outputPath=out.wav", "--measurementsPath=m.csv",
                               "--novideo", "--outputGainV2=-6", "--contourWeight=0" });
    int code = -1;
    const auto error = stderrOf ([&] { code = capture.run(); });
    ASSERT_EQ (code, 0) << error;

    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("m.csv").loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_GT (lines.size(), 50);

    // Past the first second (the windows full, the gain settled, the latency played out), every
    // block has all three levels: the target 6 dB under the source, the output measured from the
    // processed audio, which the gain lowered by about as much.
    int checked = 0;
    for (int row = lines.size() / 2; row < lines.size() * 3 / 4; ++row)
    {
        const auto fields = juce::StringArray::fromTokens (lines[row], ",", "");
        ASSERT_EQ (fields.size(), 6) << lines[row];
        const double source = fields[1].getDoubleValue(), target = fields[2].getDoubleValue(), output = fields[3].getDoubleValue();
        ASSERT_GT (source, 0.0) << lines[row];
        ASSERT_GT (target, 0.0) << lines[row];
        ASSERT_GT (output, 0.0) << lines[row];
        EXPECT_NEAR (20.0 * std::log10 (target / source), -6.0, 0.05) << lines[row];
        EXPECT_NEAR (20.0 * std::log10 (output / source), -6.0, 2.0) << lines[row];
        EXPECT_EQ (fields[4], "0.000000");
        EXPECT_EQ (fields[5], "0.000000");
        ++checked;
    }
    EXPECT_GT (checked, 10);
}

TEST_F (CaptureRun, TheTargetIsTheSourceChangedByTheContoursLevelChange)
{
    // The full 40-phon ISO 226:2003 filter without makeup gain (the listening level pinned there:
    // the meter runs, its adaptive offset is held at 0): it changes the level of K-weighted pink
    // noise by minus the level offset the filter table states for it (its makeup gain). With an
    // output gain on top, the target moves by both.
    writeNoise (folder.getChildFile ("noise.wav"));
    constexpr int iso226 = 3, level40 = 2;
    const double tableChange = -(double) findEmbeddedFilter (iso226, level40, 0, 48000.0).data[0];
    ASSERT_GT (std::abs (tableChange), 1.0) << "the fixture needs a filter that changes the level";

    for (const double outputGain : { 0.0, -3.0 })
    {
        LoudnessCapture capture ({ "--capture", "--inputPath=noise.wav", "--outputPath=out.wav", "--measurementsPath=m.csv",
                                   "--novideo", "--loudnessContourType=3", "--contourWeight=100", "--enableMakeupGain=0",
                                   "--referenceSPL=40", "--referenceOffsetMin=0", "--referenceOffsetMax=0",
                                   "--outputGainV2=" + juce::String (outputGain) });
        int code = -1;
        const auto error = stderrOf ([&] { code = capture.run(); });
        ASSERT_EQ (code, 0) << error;

        juce::StringArray lines;
        lines.addLines (folder.getChildFile ("m.csv").loadFileAsString());
        lines.removeEmptyStrings();
        ASSERT_GT (lines.size(), 50) << lines.joinIntoString ("\n");

        // Past the first second the controls have settled on the filter.
        int checked = 0;
        for (int row = lines.size() / 2; row < lines.size(); ++row)
        {
            const auto fields = juce::StringArray::fromTokens (lines[row], ",", "");
            ASSERT_EQ (fields.size(), 6) << lines[row];
            const double source = fields[1].getDoubleValue(), target = fields[2].getDoubleValue();
            ASSERT_GT (source, 0.0) << lines[row];
            ASSERT_GT (target, 0.0) << lines[row];
            EXPECT_NEAR (20.0 * std::log10 (target / source), tableChange + outputGain, 0.02) << lines[row];
            ++checked;
        }
        EXPECT_GT (checked, 25);
    }
}

TEST_F (CaptureRun, AScreenshotWithoutVideoShowsTheVisualisation)
{
    // Without video the editor is never on screen and its OpenGL frame never renders: the
    // screenshot is a snapshot of the components, in which the visualisation draws itself.
    writeNoise (folder.getChildFile ("noise.wav"));
    LoudnessCapture capture ({ "--capture", "--inputPath=noise.wav", "--outputPath=out.wav", "--novideo", "--screenshot",
                               "--terminate=0,0.5" });
    int code = -1;
    const auto error = stderrOf ([&] { code = capture.run(); });
    ASSERT_EQ (code, 0) << error;

    const auto shot = juce::ImageFileFormat::loadFrom (folder.getChildFile ("agents/Tonlane.png"));
    ASSERT_TRUE (shot.isValid());

    // A band across the middle of the editor, inside the window border: no black left, and the
    // target panel's contour in the theme's target colour.
    const auto target = capture.getLoudness().getLookAndFeelManager()->getColour (ThemeSlot::target);
    const juce::Rectangle<int> band (8, shot.getHeight() / 3, shot.getWidth() - 16, shot.getHeight() / 3);
    int dark = 0, contour = 0;
    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x)
        {
            const auto c = shot.getPixelAt (x, y);
            dark += c.getPerceivedBrightness() < 0.04f ? 1 : 0;
            contour += std::abs (c.getRed() - target.getRed()) + std::abs (c.getGreen() - target.getGreen())
                                   + std::abs (c.getBlue() - target.getBlue())
                               < 30
                           ? 1
                           : 0;
        }
    const int total = band.getWidth() * band.getHeight();
    EXPECT_LT (dark, total / 100) << "the visualisation is black in the screenshot";
    EXPECT_GT (contour, total / 400) << "no contour in the target colour";
}

TEST_F (CaptureRun, FailuresEndTheRunWithAReason)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* reason;
        bool writesAudio;
    };
    const Case cases[] = {
        { { "--capture", "--inputPath=missing.wav", "--outputPath=out.wav" }, "does not exist", false },
        { { "--capture", "--inputPath=in.wav" }, "--outputPath", false },
        { { "--capture", "--inputPath=in.wav", "--outputPath=no/folder/out.wav" }, "/no/folder/out.wav: the folder ", false },
        { arguments ({ "--captureView=nonsense,0.1" }), "Unknown capture view: nonsense", true },
        // The side-chain section of the leveler: the application's processor has no side-chain.
        { arguments ({ "--captureView=leveling.sidechain,0.1" }), "Capture view is unavailable: leveling.sidechain", true },
        { arguments ({ "--export=1,0.1" }), "needs --exportPath", true },
        // Said once, in the form of every output error, with the system's reason.
        { arguments ({ "--load=1,0", "--export=1,0.1", "--exportPath=/dev/full" }), "--exportPath: /dev/full: writing failed: No space left on device\n",
          false },
        // Refused before the input is processed, not after: no output is written.
        { { "--capture", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=no/folder/m.csv" },
          "--measurementsPath: ",
          false },
        { { "--capture", "--inputPath=in.wav", "--outputPath=out.wav", "--exportPath=no/folder/x.wav" }, "--exportPath: ", false },
    };
    for (const auto& c : cases)
    {
        folder.getChildFile ("out.wav").deleteFile();
        auto args = c.arguments;
        if (! args.contains ("--novideo-write"))
            args.add ("--novideo");
        LoudnessCapture capture (args);
        int code = 0;
        const auto error = stderrOf ([&] { code = capture.run(); });
        EXPECT_EQ (code, 1) << c.reason;
        EXPECT_TRUE (error.contains (c.reason)) << error;
        EXPECT_EQ (error.indexOf (c.reason), error.lastIndexOf (c.reason)) << "said more than once: " << error;
        EXPECT_TRUE (error.endsWith ("\n"));
        EXPECT_EQ (folder.getChildFile ("out.wav").existsAsFile(), c.writesAudio) << c.reason;
    }
}

TEST_F (CaptureRun, AnEditorWithViewsAndFramesIsDrivenByTheScript)
{
    RecordingEditor::calls.clear();
    RecordingEditor::foci.clear();
    RecordingEditor::frames = 0;

    const juce::String dryWet = LoudnessParams::getFloatParamId (static_cast<int> (PluginParamFloat::dryWet));
    RecordingCapture capture (arguments ({ "--autoPanZoom=1,0.05", "--zoom=1,0.1", "--captureView=LEVELING.LowLevel,0.2",
                                           "--special:11=limiter.true-peak,0.3", "--captureView=presets,0.35",
                                           "--" + dryWet + "=50,0.4,0.6", "--terminate=0,0.7" }));
    capture.getLoudness().setBool (PluginParamBool::miniMode, true, false, nullptr);
    int code = -1;
    const auto error = stderrOf ([&] { code = capture.run(); });
    ASSERT_EQ (code, 0) << error;

    // The run resets the parameters, so mini mode is off again when the editor is made.
    EXPECT_EQ (RecordingEditor::maximumWidth, std::numeric_limits<int>::max());
    // The window sits off screen, at minus its size.
    EXPECT_LT (RecordingEditor::windowPosition.x, -600);
    EXPECT_LT (RecordingEditor::windowPosition.y, -300) << RecordingEditor::windowPosition.toString();

    // The standalone application has no side-chain: "lowlevel" is the fourth available section.
    const juce::StringArray expected { "autoPanZoom 1", "zoom 1", "page 0", "leveler 3", "page 0", "limiter 5", "presets" };
    EXPECT_EQ (RecordingEditor::calls, expected);
    ASSERT_FALSE (RecordingEditor::foci.isEmpty());
    EXPECT_EQ (RecordingEditor::foci[0], dryWet + " 10, 20 30, 40");
    EXPECT_GE (RecordingEditor::frames, 40);
    EXPECT_FLOAT_EQ (capture.getLoudness().getFloat (PluginParamFloat::dryWet), 50.0f);
}

TEST_F (CaptureRun, TheRunsInputIsProcessedAndFramedWhileItsLoadCommandHasAFileOpen)
{
    // The loaded file only serves the commands: stopped or playing, the engine processes the
    // capture's own input, which the frames and the measurements follow.
    for (const bool playing : { false, true })
    {
        RecordingEditor::frames = 0;
        auto args = arguments ({ "--load=1,0" });
        if (playing)
            args.add ("--startPlayback=0,0");
        RecordingCapture capture (args);
        int code = -1;
        const auto error = stderrOf ([&] { code = capture.run(); });
        EXPECT_EQ (code, 0) << error;
        EXPECT_TRUE (capture.getAudioFile().isFileLoaded());
        EXPECT_EQ (RecordingEditor::frames, 60) << "playing " << playing;
        const auto output = capture_test::readWav (folder.getChildFile ("out.wav"));
        EXPECT_EQ (output.getNumSamples(), 48000);
        EXPECT_GT (output.getMagnitude (0, 48000), 0.0f) << "the input, not the silence of a stopped player";
        EXPECT_GT (capture.getMeasurements().getBlockCount(), 0);
    }
}

TEST (CaptureViews, ViewNamesAndTheirSections)
{
    using View = LoudnessCapture::ViewSelection;
    struct Case
    {
        const char* name;
        bool sidechain;
        View::Kind kind;
        int page;
        int section;
    };
    const Case cases[] = {
        { "dynamics", false, View::pageView, 0, 0 },
        { " Limiting.Compensation ", false, View::pageView, 0, 0 },
        { "loudness", false, View::pageView, 1, 0 },
        { "UPDATE", false, View::pageView, 5, 0 },
        { "presets", false, View::presetsView, 0, 0 },
        { "leveling.target", false, View::levelingView, 0, 0 },
        { "leveling.look-ahead", false, View::levelingView, 0, 2 },
        { "leveling.sidechain", true, View::levelingView, 0, 3 },
        { "leveling.sidechain", false, View::unavailableView, 0, 0 },
        { "leveling.low-level", true, View::levelingView, 0, 4 },
        { "leveling.lowlevel", false, View::levelingView, 0, 3 },
        { "limiter.integrated", false, View::limiterView, 0, 0 },
        { "limiter.short-term", false, View::limiterView, 0, 1 },
        { "limiter.momentary", false, View::limiterView, 0, 2 },
        { "limiter.rms", false, View::limiterView, 0, 3 },
        { "limiter.peak", false, View::limiterView, 0, 4 },
        { "limiter.truepeak", false, View::limiterView, 0, 5 },
        { "limiter.loud", false, View::unknownView, 0, 0 },
        { "leveling.", false, View::unknownView, 0, 0 },
        { "about", false, View::unknownView, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto view = LoudnessCapture::parseCaptureView (c.name, c.sidechain);
        EXPECT_EQ (view.kind, c.kind) << c.name;
        EXPECT_EQ (view.page, c.page) << c.name;
        EXPECT_EQ (view.section, c.section) << c.name;
    }
}

TEST_F (CaptureRun, AFrameworkCaptureTakesSnapshotsOfAPlainEditor)
{
    for (const bool video : { true, false })
    {
        PluginCapture capture ("Plain", { "--inputPath=in.wav", "--outputPath=out.wav", "--screenshot", "--novideo-write",
                                          video ? "" : "--novideo" });
        capture.options.screenshot = video; // without video and without a screenshot no frame is rendered
        capture_test::DelayProcessor processor (16);
        juce::GenericAudioProcessorEditor editor (processor);
        editor.setSize (200, 100);
        std::vector<int> positions;

        const bool written = capture.processEditorFile (
            processor, editor,
            [] (const PluginCaptureAudioFile::InputInfo&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 16, 480 }); },
            {}, [&] (const PluginCaptureAudioFile::BlockInfo& block) { positions.push_back (block.position); }, {});

        EXPECT_EQ (capture_test::readWav (folder.getChildFile ("out.wav")).getNumSamples(), 48000);
        EXPECT_EQ (positions.size(), 101u); // 48016 samples padded to 101 blocks of 480
        if (video)
        {
            EXPECT_TRUE (written) << capture.getLastError();
            const auto shot = juce::ImageFileFormat::loadFrom (folder.getChildFile ("agents/Tonlane.png"));
            EXPECT_EQ (shot.getWidth(), 200);
        }
        else
        {
            EXPECT_FALSE (written);
            EXPECT_EQ (capture.getLastError(), "The capture rendered no frame of the editor.");
        }
        folder.getChildFile ("out.wav").deleteFile();
    }
}

TEST_F (CaptureRun, TheProductEditorShowsTheViewsTheScriptNames)
{
    LoudnessCapture capture (arguments ({ "--captureView=settings,0.1", "--zoom=1,0.2", "--captureView=limiter.rms,0.3",
                                          "--captureView=leveling.lookahead,0.4", "--captureView=presets,0.5", "--zoom=0,0.6",
                                          "--textBubble='Levels',0.6,0.8" }));
    int code = -1;
    const auto error = stderrOf ([&] { code = capture.run(); });
    EXPECT_EQ (code, 0) << error;
    EXPECT_TRUE (error.isEmpty()) << error;
}
