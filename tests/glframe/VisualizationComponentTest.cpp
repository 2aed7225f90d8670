// The visualisation component: mouse and hover label, frame preparation, area, timer.

#include "GlHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gl_test;

namespace
{
// Both coordinates of the mouse position are infinite while no mouse is over the component; its
// negative is the ceiling reported without a limiter.
constexpr float inf = std::numeric_limits<float>::infinity();

// Builds an event to pass straight to a component's handlers, without JUCE's own dispatch. The
// position is relative to c, no button or modifier is set, and the press position equals the
// current one, so it counts as a single click without dragging.
juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &c, &c, now, { x, y }, now, 1, false);
}

// The hover text is list 3 of the published labels. It reflects the last prepareFrame, so a test
// has to call that after changing labels or lines.
std::vector<juce::String> hoverList (const LoudnessVisualizationComponent& v)
{
    return v.getPublishedLabels().lists[3];
}
} // namespace

TEST (VisualizationComponent, ADragKeepsItsHoverLabelAndPositionUntilItEnds)
{
    Loudness engine;
    FrameHarness harness (engine, 400, 300, true, false); // no render thread: the hooks run here
    auto& v = *harness.visualisation;

    v.setDragInProgress (true);
    v.setHoverLabel ("source range: -30.00 LUFS", { 50.0f, 60.0f }, { 1.0f, 2.0f, 3.0f, 4.0f });
    // During a drag a move updates the position but leaves the hover label alone; the same call
    // after the drag clears it.
    v.mouseMove (mouseAt (v, 20.0f, 30.0f));
    EXPECT_EQ (v.getMousePosition(), juce::Point<float> (20.0f, 30.0f));

    // The drag preview replaces the views' lines, which are dropped rather than carried over.
    v.addHoverLine ("source: [1.00 kHz, 1.05 kHz) = -12.50 dB @ C6");
    // Publishes the drag's label and discards the pending view line, which is why the list is
    // empty after the next prepareFrame further down.
    v.prepareFrame();
    EXPECT_EQ (hoverList (v), std::vector<juce::String> { "source range: -30.00 LUFS" });
    EXPECT_EQ (v.getPublishedLabels().position, juce::Point<float> (50.0f, 60.0f));
    EXPECT_EQ (v.getPublishedLabels().rectangle, juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f));

    // Leaving while dragging keeps the position (the crosshair stays where the drag is).
    v.mouseExit (mouseAt (v, 500.0f, 30.0f));
    EXPECT_EQ (v.getMousePosition(), juce::Point<float> (20.0f, 30.0f));

    v.mouseUp (mouseAt (v, 20.0f, 30.0f));
    EXPECT_FALSE (v.isDragInProgress());
    // Set after mouseUp has ended the drag, so the next move has a label to remove.
    v.setHoverLabel ("stale", { 1.0f, 1.0f }, {});
    v.mouseMove (mouseAt (v, 25.0f, 35.0f)); // not dragging: the hover label goes
    v.prepareFrame();
    EXPECT_TRUE (hoverList (v).empty()) << "the dropped view line does not come back";

    v.mouseExit (mouseAt (v, 500.0f, 30.0f));
    // The same exit that kept the position during the drag now resets it to infinity.
    EXPECT_EQ (v.getMousePosition(), juce::Point<float> (inf, inf));
}

// Five lines are added, two before the frame's steps run being unusable (one empty, one repeated)
// and one repeated by a step. Two distinct lines remain, published as a single string in the order
// they first came.
TEST (VisualizationComponent, HoverLinesAreUniqueNonEmptyAndJoinedWithoutATrailingNewline)
{
    Loudness engine;
    FrameHarness harness (engine, 400, 300, true, false);
    auto& v = *harness.visualisation;

    v.addHoverLine ("transfer function: -20.00 LUFS => -18.00 LUFS");
    v.addHoverLine ("");
    v.addHoverLine ("transfer function: -20.00 LUFS => -18.00 LUFS");
    // These steps run inside prepareFrame, so their lines must join the ones added beforehand and
    // be checked for duplicates against them.
    v.preRenderSteps.push_back ([&v] { v.addHoverLine ("source: [20.3 Hz, 20.9 Hz) = -40.00 dB @ E0"); });
    v.preRenderSteps.push_back ([&v] { v.addHoverLine ("transfer function: -20.00 LUFS => -18.00 LUFS"); });
    v.prepareFrame();

    EXPECT_EQ (hoverList (v), std::vector<juce::String> {
                                  "transfer function: -20.00 LUFS => -18.00 LUFS\nsource: [20.3 Hz, 20.9 Hz) = -40.00 dB @ E0" });
    // No mouse label: the published position is not finite and the rectangle is the threshold's (none).
    EXPECT_FALSE (std::isfinite (v.getPublishedLabels().position.x));
    EXPECT_TRUE (v.getPublishedLabels().rectangle.isEmpty());
}

TEST (VisualizationComponent, AThresholdBandUnderTheMouseReportsItsRangeAndAverage)
{
    // With the first flag false both bounds are reported, with their distance: -21 - (-23) = 2.
    // The last flag adds the average line: (-23 + -21) / 2 = -22.
    EXPECT_EQ (LoudnessVisualizationComponent::formatThresholdHoverLines ("target range: ", " LUFS", false, false,
                                                                          -23.0f, -21.0f, true),
               (std::vector<juce::String> { "target range: -23.00 LUFS to -21.00 LUFS (range: 2.00 LUFS)",
                                            "target average: -22.00 LUFS" }));
    // With the first flag true only one bound is reported, and the second flag picks it: true
    // gives the upper, -6.5, and false, in the next check, the lower, -40.
    EXPECT_EQ (LoudnessVisualizationComponent::formatThresholdHoverLines ("threshold: ", " dB", true, true, -40.0f,
                                                                          -6.5f, false),
               std::vector<juce::String> { "threshold: -6.50 dB" });
    EXPECT_EQ (LoudnessVisualizationComponent::formatThresholdHoverLines ("threshold: ", " dB", true, false, -40.0f,
                                                                          -6.5f, false),
               std::vector<juce::String> { "threshold: -40.00 dB" });

    // The callback the hit test runs: the unit of the current loudness type, the rectangle for the overlay.
    Loudness engine;
    // Makes the callback's unit dBTP in the expected text below.
    engine.setInt (PluginParamInt::loudnessTypeV2, 3, false, nullptr); // true peak
    FrameHarness harness (engine, 400, 300, true, false);
    auto& v = *harness.visualisation;
    float lower = -3.0f, upper = -1.0f;
    LoudnessVisualizationComponent::ThresholdHover band;
    band.label = "peak range: ";
    band.rectangle = { 10.0f, 20.0f, 300.0f, 8.0f };
    // The band holds pointers to the bounds, so both floats have to outlive the callback that
    // reads them.
    band.lower = &lower;
    band.upper = &upper;
    v.hoverCallback = v.makeThresholdHoverCallback (band);
    // Called by hand in place of the hit test; prepareFrame then publishes the line and rectangle
    // it left.
    v.hoverCallback();
    v.prepareFrame();

    EXPECT_EQ (hoverList (v), std::vector<juce::String> { "peak range: -3.00 dBTP to -1.00 dBTP (range: 2.00 dBTP)" });
    EXPECT_EQ (v.getPublishedLabels().rectangle, band.rectangle);
}

TEST (VisualizationComponent, LayoutPlacesTheAreaInRenderPixelsAndInvalidatesTheAxisImage)
{
    Loudness engine;
    FrameHarness harness (engine, 400, 300, true);
    auto& v = *harness.visualisation;
    // The canvas size comes from the running frame, so frames have to be drawn before the expected
    // placement can be computed from it.
    ASSERT_TRUE (harness.waitForFrames (2));
    const auto canvas = harness.frame.getCanvasSize();
    ASSERT_GT (canvas.x, 0);

    const juce::Rectangle<float> area (10.0f, 20.0f, 200.0f, 100.0f);
    v.setVizRect (area);
    // The expectation uses the layout function itself, so this checks that setVizRect hands it the
    // right canvas and component sizes and passes the results on to the frame, not the arithmetic.
    const auto expected = LoudnessVisualizationLayout::place (area, canvas, { v.getWidth(), v.getHeight() });
    EXPECT_EQ (harness.frame.getRenderRect(), expected.renderRect);
    EXPECT_EQ (harness.frame.getCenter(), expected.centre);
    EXPECT_EQ (v.getVizRect(), area);
    EXPECT_FALSE (v.isAxisImageValid());

    // Resizing to the same size still redraws the axis image once.
    v.axisImageValid = true;
    // setVizRect left the flag false, so it is set to true first; otherwise the check after this
    // call would pass even if resized did nothing.
    v.resized();
    EXPECT_FALSE (v.isAxisImageValid());
}

TEST (VisualizationComponent, TheTimerHandsTheEnginesDisplayValuesOnAndRequestsFrames)
{
    Loudness engine;
    FrameHarness harness (engine, 400, 300, true);
    auto& v = *harness.visualisation;
    // All three values are written before the message loop is pumped, so once the peak has arrived
    // the held peak and gain can be checked without waiting again.
    engine.latestPeakDb = -12.5f;
    engine.peakHoldDb = -3.0f;
    engine.contourGainDb = 1.5f;

    ASSERT_TRUE (pumpUntil ([&] { return v.getDisplayValues().peak == -12.5f; }));
    const auto values = v.getDisplayValues();
    EXPECT_EQ (values.heldPeak, -3.0f);
    EXPECT_EQ (values.gainChange, 1.5f);
    EXPECT_EQ (values.ceiling, -inf) << "no limiter in this product";

    // Nothing else asks for frames in this harness: the timer does.
    ASSERT_TRUE (pumpUntil ([&] { return harness.frame.getFrameCount() >= 1; })) << "the first frame (programs built)";
    // Read after the first frame, so the wait below needs five further ones: from 3, it ends at 8.
    const auto frames = harness.frame.getFrameCount();
    EXPECT_TRUE (pumpUntil ([&] { return harness.frame.getFrameCount() >= frames + 5; }));
}

TEST (VisualizationComponent, ParameterWritesAreLimitedToTheHostRangeAndOrdered)
{
    // The engine belongs to the processor, and the harness is declared after it so that it is
    // destroyed first.
    LoudnessAudioProcessor processor ("QELTonlane");
    auto& engine = processor.getLoudness();
    FrameHarness harness (engine, 400, 300, true, false, &processor);
    auto& v = *harness.visualisation;
    using F = PluginParamFloat;

    ASSERT_TRUE (v.hasHostParameter ((int) F::shaderParam1));
    // Above the range's top, 1.7 is stored as 1.0, and the write still counts as done.
    EXPECT_TRUE (v.writeParameter ((int) F::shaderParam1, 1.7f));
    EXPECT_EQ (engine.getFloat (F::shaderParam1), 1.0f);
    // 0.12345 is 123.45 steps of 0.001, which rounds to 123 steps, 0.123.
    EXPECT_TRUE (v.writeParameter ((int) F::shaderParam1, 0.12345f));
    EXPECT_FLOAT_EQ (engine.getFloat (F::shaderParam1), 0.123f) << "snapped to the 0.001 interval";

    // The values arrive in the wrong order, 0.8 before 0.2; the smaller goes to the first
    // parameter and the larger to the second.
    EXPECT_TRUE (v.writeOrderedParameters ((int) F::shaderParam2, (int) F::shaderParam3, 0.8f, 0.2f));
    EXPECT_FLOAT_EQ (engine.getFloat (F::shaderParam2), 0.2f);
    EXPECT_FLOAT_EQ (engine.getFloat (F::shaderParam3), 0.8f);

    // Indices without a host parameter, negative or far too large, are refused with false.
    EXPECT_FALSE (v.hasHostParameter (-1));
    EXPECT_FALSE (v.writeParameter (100000, 1.0f));
}
