#include "PluginCaptureFrameComposer/PluginCaptureFrameComposer.h"
#include "PluginCaptureFrameRequest/PluginCaptureFrameRequest.h"
#include "PluginCaptureSnapshotFrameSource/PluginCaptureSnapshotFrameSource.h"

#include "support/ScratchFolder.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <thread>

// The capture tests build windows (the capture window goes on the desktop when it renders video).
[[maybe_unused]] const auto* const display = ::testing::AddGlobalTestEnvironment (new qel_test::XvfbEnvironment);

namespace
{
using Composer = PluginCaptureFrameComposer;

// A window with a plain content component of one colour, as the capture hosts its editor.
struct CaptureWindow
{
    struct Content : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::red); }
    };

    CaptureWindow()
    {
        window.setContentNonOwned (&content, false);
        window.setContentComponentSize (301, 201); // odd on purpose
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::DocumentWindow window { "Capture", juce::Colours::darkgrey, juce::DocumentWindow::closeButton, false };
    Content content;
};

// The content as a frame's read-back gives it: the snapshot drawn at the content origin.
const Composer::ContentFunction snapshotOf (juce::Component& component)
{
    return [&component] (juce::Image& image, juce::Point<int> origin) {
        juce::Graphics g (image);
        g.drawImageAt (component.createComponentSnapshot (component.getLocalBounds()), origin.x, origin.y);
    };
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 24)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

void writePng (const juce::File& file, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 64, 64, true);
    image.clear (image.getBounds(), colour);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

// Runs the test in a scratch working folder, which the backgrounds are read from.
struct ScratchWorkingFolder
{
    ScratchWorkingFolder() : folder (qel_test::makeScratchFolder ("capture-frames")) { folder.setAsCurrentWorkingDirectory(); }
    ~ScratchWorkingFolder()
    {
        previous.setAsCurrentWorkingDirectory();
        folder.deleteRecursively();
    }
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::File folder;
};

// Frames of the capture are kept for a look in the build tree's screenshots/capture.
void keep (const juce::Image& image, const char* name)
{
    const auto folder = juce::File (QEL_BINARY_DIR).getChildFile ("screenshots/capture");
    if (! folder.createDirectory())
        return;
    const auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

TEST (CaptureFrames, OpacityScheduleWithBackgroundFrames)
{
    const float s210 = 0.5f, s239 = 1.0f - std::pow (1.0f / 60.0f, 2.0f) * (3.0f - 2.0f / 60.0f);
    struct Case
    {
        std::uint32_t frame;
        int count;
        float opacity;
    };
    const Case cases[] = {
        { 0, 600, 0.0f },
        { 179, 600, 0.0f },
        { 180, 600, 0.0f },
        { 210, 600, s210 },
        { 239, 600, s239 },
        { 240, 600, 1.0f },
        { 479, 600, 1.0f },
        { 480, 600, 1.0f },
        { 510, 600, 0.5f },
        { 539, 600, 1.0f - s239 },
        { 540, 600, 0.0f },
        { 599, 600, 0.0f },
        { 210, 300, s210 },
        { 239, 300, s239 },
        { 240, 300, 0.0f },
        { 299, 300, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Composer::getOpacity (c.frame, c.count, 3), c.opacity, 1.0e-5f) << c.frame << " of " << c.count;

    // Without background frames the window is always fully shown.
    for (const std::uint32_t frame : { 0u, 100u, 599u })
        EXPECT_EQ (Composer::getOpacity (frame, 600, 0), 1.0f);

    EXPECT_EQ (Composer::getBackgroundFrameName (0, 25), "000001.png");
    EXPECT_EQ (Composer::getBackgroundFrameName (24, 25), "000025.png");
    EXPECT_EQ (Composer::getBackgroundFrameName (25, 25), "000001.png");
    EXPECT_EQ (Composer::getBackgroundFrameName (1234567, 1000000), "234568.png");
    EXPECT_EQ (Composer::getBackgroundFrameName (5, 0), "");
}

TEST (CaptureFrames, LayoutsPlaceTheViewCentreAtTheirAnchor)
{
    const juce::Point<int> image { 1032, 610 };
    struct Case
    {
        int layout;
        juce::Rectangle<float> view;
        float zoom;
        juce::Point<float> centre; // where the view's centre lands
    };
    const Case cases[] = {
        { 1, { 0, 0, 1032, 610 }, 1.0f, { 640.0f, 360.0f } },
        { 1, { 0, 0, 516, 305 }, 2.0f, { 640.0f, 360.0f } },
        { 2, { 0, 0, 1032, 610 }, 1.0f, { 960.0f, 610.0f * 0.48f + 235.0f } },
        { 3, { 100, 100, 1032, 305 }, 1.0f, { 540.0f, 610.0f * 0.46f + 235.0f } },
        { 4, { 0, 0, 1032, 610 }, 1.0f, { 540.0f, 610.0f * 0.40f + 655.0f } },
    };
    for (const auto& c : cases)
    {
        const auto t = Composer::getLayoutTransform (c.layout, image, 1.0f, c.view);
        float x = c.view.getCentreX(), y = c.view.getCentreY();
        t.transformPoint (x, y);
        EXPECT_NEAR (x, c.centre.x, 0.01f) << "layout " << c.layout;
        EXPECT_NEAR (y, c.centre.y, 0.01f) << "layout " << c.layout;
        EXPECT_NEAR (t.mat00, c.zoom, 1.0e-5f) << "layout " << c.layout;
    }

    // The pan-and-zoom view inside the window frame, in physical pixels; below a pixel, the whole image.
    const juce::BorderSize<int> border (30, 2, 2, 2);
    EXPECT_EQ (Composer::getImageView ({ 10, 20, 100, 50 }, border, 2.0f, image), juce::Rectangle<float> (24, 100, 200, 100));
    EXPECT_EQ (Composer::getImageView ({ 10, 20, 0.4f, 50 }, border, 2.0f, image), juce::Rectangle<float> (0, 0, 1032, 610));
    EXPECT_EQ (Composer::getLayoutSize (3), (juce::Point<int> { 1080, 1080 }));
}

TEST (CaptureFrames, ReadBackIsCopiedUprightAndOpaque)
{
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    // Two rows of BGRA, bottom row first: bottom blue, top half-transparent green.
    const std::uint8_t pixels[] = { 255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 10, 0, 255, 0, 10 };
    Composer::copyReadBack (image, { 1, 1 }, pixels, 2, 2);
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0, 255, 0));
    EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (0, 0, 255));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), 0);
    // A read-back larger than the image is clipped.
    Composer::copyReadBack (image, { 3, 3 }, pixels, 2, 2);
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colour (0, 255, 0));
}

TEST (CaptureFrames, TheNormalLayoutIsTheWindowWithItsFrame)
{
    CaptureWindow capture;
    PluginCaptureRecorder recorder;
    recorder.layouts[0] = true;
    Composer composer;

    // Neither video nor a screenshot wanted: nothing is read or drawn.
    recorder.videoWrite = false;
    EXPECT_FALSE (composer.renderFrame (capture.content, recorder, 1.0f, juce::Colours::yellow, snapshotOf (capture.content)));
    EXPECT_EQ (composer.getCaptureImage (0), nullptr);

    recorder.videoWrite = true;
    ASSERT_TRUE (composer.renderFrame (capture.content, recorder, 1.0f, juce::Colours::yellow, snapshotOf (capture.content)));
    const auto* image = composer.getCaptureImage (0);
    ASSERT_NE (image, nullptr);
    for (int layout = 1; layout < Composer::numLayouts; ++layout)
        EXPECT_EQ (composer.getCaptureImage (layout), nullptr);

    const auto border = capture.window.getContentComponentBorder();
    ASSERT_GT (border.getTop(), 10);
    EXPECT_EQ (image->getWidth(), 301 + border.getLeftAndRight());
    EXPECT_EQ (image->getHeight(), 201 + border.getTopAndBottom());
    // The content inside the frame, the title bar above it with its title in light text.
    EXPECT_TRUE (near (image->getPixelAt (border.getLeft() + 150, border.getTop() + 100), juce::Colours::red));
    EXPECT_FALSE (near (image->getPixelAt (image->getWidth() / 2, border.getTop() / 2), juce::Colours::red));
    int titlePixels = 0;
    for (int y = 0; y < border.getTop(); ++y)
        for (int x = 0; x < image->getWidth() - 40; ++x) // left of the close button
            titlePixels += image->getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (titlePixels, 20);
    keep (*image, "normal.png");

    // At twice the scale the image doubles.
    ASSERT_TRUE (composer.renderFrame (capture.content, recorder, 2.0f, juce::Colours::yellow, {}));
    EXPECT_EQ (composer.getCaptureImage (0)->getWidth(), 2 * (301 + border.getLeftAndRight()));
}

TEST (CaptureFrames, LayoutFramesShowTheBackgroundSequenceAndHideTheWindowAtFirst)
{
    const ScratchWorkingFolder scratch;
    writePng (scratch.folder.getChildFile ("frames/000001.png"), juce::Colours::green);
    writePng (scratch.folder.getChildFile ("frames/000002.png"), juce::Colours::blue);

    CaptureWindow capture;
    PluginCaptureRecorder recorder;
    recorder.layouts[0] = false;
    recorder.layouts[1] = true;
    recorder.backgroundDir = "frames";
    recorder.backgroundFrameCount = 3; // the third file is missing: the panel texture stands in
    recorder.frameCount = 600;
    Composer composer;

    const auto corner = [&] { return composer.getCaptureImage (1)->getPixelAt (5, 5); };
    const auto centre = [&] { return composer.getCaptureImage (1)->getPixelAt (640, 360); };

    juce::Colour seen[3];
    for (std::uint32_t frame = 0; frame < 3; ++frame)
    {
        recorder.frameIndex = frame;
        ASSERT_TRUE (composer.renderFrame (capture.content, recorder, 1.0f, juce::Colours::yellow, snapshotOf (capture.content)));
        ASSERT_NE (composer.getCaptureImage (1), nullptr);
        EXPECT_EQ (composer.getCaptureImage (1)->getWidth(), 1280);
        seen[frame] = corner();
        EXPECT_FALSE (near (centre(), juce::Colours::red)) << "the window is hidden in frame " << frame;
    }
    EXPECT_TRUE (near (seen[0], juce::Colours::green));
    EXPECT_TRUE (near (seen[1], juce::Colours::blue));
    EXPECT_FALSE (near (seen[2], juce::Colours::green) || near (seen[2], juce::Colours::blue) || near (seen[2], juce::Colours::yellow));

    // Frame 300 (frame 0 of the sequence again): the window shows, centred, with its content.
    recorder.frameIndex = 300;
    ASSERT_TRUE (composer.renderFrame (capture.content, recorder, 1.0f, juce::Colours::yellow, snapshotOf (capture.content)));
    EXPECT_TRUE (near (corner(), juce::Colours::green));
    EXPECT_TRUE (near (centre(), juce::Colours::red));
    keep (*composer.getCaptureImage (1), "720p.png");
}

TEST (CaptureFrames, WithoutBackgroundsTheWindowSitsOnTheHighlightOrThePicture)
{
    const ScratchWorkingFolder scratch;
    CaptureWindow capture;
    PluginCaptureRecorder recorder;
    recorder.layouts[0] = true;
    recorder.layouts[3] = true;

    {
        Composer composer;
        ASSERT_TRUE (composer.renderFrame (capture.content, recorder, 1.0f, juce::Colours::yellow, snapshotOf (capture.content)));
        const auto* square = composer.getCaptureImage (3);
        ASSERT_NE (square, nullptr);
        EXPECT_EQ (square->getHeight(), 1080);
        EXPECT_TRUE (near (square->getPixelAt (3, 3), juce::Colours::yellow));
        // The window is zoomed to fit the frame's window-sized area, its view centred.
        EXPECT_TRUE (near (square->getPixelAt (540, 1080 / 2), juce::Colours::red));
        EXPECT_NE (composer.getCaptureImage (0), nullptr);
    }

    writePng (scratch.folder.getChildFile ("images/capture-background.png"), juce::Colours::purple);
    Composer composer;
    ASSERT_TRUE (composer.renderFrame (capture.content, recorder, 1.0f, juce::Colours::yellow, snapshotOf (capture.content)));
    EXPECT_TRUE (near (composer.getCaptureImage (3)->getPixelAt (3, 3), juce::Colours::purple));
}

TEST (CaptureFrames, SnapshotsOfTheEditorFollowItsPanAndZoom)
{
    CaptureWindow capture;
    PluginCaptureRecorder recorder;
    recorder.layouts[0] = true;
    recorder.layouts[1] = true;
    PluginCaptureSnapshotFrameSource source (capture.content, recorder, [] { return juce::Colours::yellow; });

    source.renderCaptureFrame();
    ASSERT_NE (source.getCaptureImage (1), nullptr);
    const auto border = capture.window.getContentComponentBorder();
    EXPECT_TRUE (near (source.getCaptureImage (0)->getPixelAt (border.getLeft() + 5, border.getTop() + 5), juce::Colours::red));

    // A focus in the top-left corner: after a few seconds the 720p frame shows mostly content.
    source.setAutoPanZoom (true);
    for (int frame = 0; frame < 180; ++frame)
    {
        source.addCaptureFocus ("corner", { 0.0f, 0.0f }, { 20.0f, 20.0f });
        source.renderCaptureFrame();
    }
    const auto& panZoom = source.getComposer().getPanZoom (1);
    EXPECT_LT (panZoom.getView().getWidth(), 301.0f);
    EXPECT_TRUE (near (source.getCaptureImage (1)->getPixelAt (640, 360), juce::Colours::red));
    EXPECT_EQ (source.getFramesRendered(), 181);
    keep (*source.getCaptureImage (1), "720p-zoomed.png");
}

TEST (CaptureFrames, AFrameRequestWaitsForTheRendererAndGivesUpOnASilentOne)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PluginCaptureFrameRequest request;

    // A renderer on another thread.
    std::thread renderer;
    EXPECT_TRUE (request.requestAndWait ([&] {
        renderer = std::thread ([&] {
            juce::Thread::sleep (20);
            EXPECT_TRUE (request.isRequested());
            request.clear();
        });
    }));
    renderer.join();

    // A renderer that needs the message thread: the wait runs the message loop.
    EXPECT_TRUE (request.requestAndWait ([&] { juce::MessageManager::callAsync ([&] { request.clear(); }); }));

    // A renderer that answers only the third time it is asked.
    int asked = 0;
    EXPECT_TRUE (request.requestAndWait (
        [&] {
            if (++asked == 3)
                request.clear();
        },
        2000, 10));
    EXPECT_EQ (asked, 3);

    // Nobody renders: the wait ends and the request is withdrawn.
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (request.requestAndWait ({}, 50));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 50u);
    EXPECT_FALSE (request.isRequested());
}
