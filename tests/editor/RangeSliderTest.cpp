// The two-thumb range sliders: which part a click takes, drags of a thumb or of the span, the fine
// mode, double-click defaults, and the rule that an edit never makes the minimum reach the maximum.

#include "EditorFixture.h"

#include <cmath>

namespace
{
using Ranges = LoudnessGuiRanges;
using M = juce::ModifierKeys;

// Builds the event a slider would get from the main mouse. The left button is always added, so
// mods need only name the keyboard modifiers; an event counts as dragged exactly when its position
// differs from the press position. Both times are the same instant.
juce::MouseEvent mouse (juce::Component& c, juce::Point<float> at, juce::Point<float> down, int mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             M (mods | M::leftButtonModifier), juce::MouseInputSource::defaultPressure, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, down, now, clicks, at != down);
}

// Every test in this fixture starts with manual ranges and the loudness slider at -60 to -30. The
// tests call the mouse handlers directly, then read the result back from the engine as well as
// from the slider.
class RangeSliders : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // The visualiser's ranges are manual (automatic ranges disable their sliders).
        engine().setBool (PluginParamBool::rangeAuto, false, false, nullptr);
        settle();
        slider = standard().getRanges().getSlider (Ranges::loudness);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use the
        // pointer unchecked.
        ASSERT_NE (slider, nullptr);
        // Pixel positions depend on the width, so it is fixed before any of them is computed. The
        // height of 20 puts y = 10, used by the events below, in the middle.
        slider->setBounds (0, 0, 400, 20);
        setPair (-60.0f, -30.0f);
    }

    // Writes through the engine and lets the slider follow, so both agree before a test goes on. A
    // failed ASSERT returns only from this helper; a test body calling it would carry on.
    void setPair (float lo, float hi)
    {
        engine().setFloat (slider->minIndex, false, nullptr, lo);
        engine().setFloat (slider->maxIndex, false, nullptr, hi);
        settle();
        ASSERT_NEAR (slider->getMinValue(), lo, 1.0e-4);
        ASSERT_NEAR (slider->getMaxValue(), hi, 1.0e-4);
    }

    float storedMin() { return engine().getFloat (slider->minIndex); }
    float storedMax() { return engine().getFloat (slider->maxIndex); }
    float px (double value) { return (float) slider->getPositionOfValue (value); }

    Ranges::RangeSlider* slider = nullptr;
};
} // namespace

TEST (RangeSliderHitTest, PartsUnderThePointer)
{
    struct Case
    {
        // The pointer position, then the lower and the upper thumb, all in pixels along the track.
        int p, a, b;
        bool modifier;
        int part;
    };
    // A thumb is hit up to 6 px away: with the upper thumb at 200, 206 takes it and 207 takes
    // nothing. Halfway between close thumbs, 105 between 100 and 110, the lower one wins unless a
    // modifier is held.
    const Case cases[] = {
        { 105, 100, 110, true, Ranges::span },   // thumbs close together: a modifier grabs the span
        { 105, 100, 110, false, Ranges::lower }, // without it, the lower thumb
        { 103, 100, 100, false, Ranges::both },  // stacked thumbs
        { 110, 100, 100, false, Ranges::none },  // beyond stacked thumbs' tolerance
        { 93, 100, 200, false, Ranges::none },   // left of the lower thumb
        { 105, 100, 200, false, Ranges::lower },
        { 150, 100, 200, false, Ranges::span },
        { 195, 100, 200, false, Ranges::upper },
        { 206, 100, 200, false, Ranges::upper },
        { 207, 100, 200, false, Ranges::none },
        { 103, 100, 120, true, Ranges::lower }, // span rule only for spans of 12 px or less
        { 88, 100, 110, true, Ranges::none },
        { 94, 100, 110, true, Ranges::span }, // within the tolerance left of the span
    };
    for (const auto& c : cases)
        EXPECT_EQ (Ranges::hitTestPart (c.p, c.a, c.b, c.modifier), c.part) << c.p << " " << c.a << " " << c.b << " " << c.modifier;
}

TEST_F (RangeSliders, TheLowerThumbDraggedOntoTheUpperChangesNothing)
{
    const juce::Point<float> down (px (-60.0), 10.0f);
    slider->mouseDown (mouse (*slider, down, down, 0));
    ASSERT_EQ (slider->draggedPart, Ranges::lower);
    // One jump from -60 to -10, past the upper thumb at -30, with no valid position on the way.
    // The edit must be dropped, not clamped, so the minimum stays at -60.
    slider->mouseDrag (mouse (*slider, { px (-10.0), 10.0f }, down, 0));
    slider->mouseUp (mouse (*slider, { px (-10.0), 10.0f }, down, 0));
    settle();

    EXPECT_NEAR (storedMin(), -60.0f, 1.0e-4f);
    EXPECT_NEAR (storedMax(), -30.0f, 1.0e-4f);
    // The slider's own values are checked too, so its thumb may not stay where the refused drag
    // put it.
    EXPECT_NEAR (slider->getMinValue(), -60.0, 1.0e-4);
    EXPECT_NEAR (slider->getMaxValue(), -30.0, 1.0e-4);
}

TEST_F (RangeSliders, ThumbDragsWriteTenths)
{
    const juce::Point<float> down (px (-60.0), 10.0f);
    slider->mouseDown (mouse (*slider, down, down, 0));
    slider->mouseDrag (mouse (*slider, down.translated (37.3f, 0.0f), down, 0));
    // The button is still down here: values are written during the drag, not on release.
    settle();

    EXPECT_GT (storedMin(), -59.5f);
    // A value in tenths stays whole when multiplied by ten: -41.3 gives -413, while -41.37 gives
    // -413.7 and fails. The tolerance only absorbs float rounding.
    EXPECT_NEAR (storedMin() * 10.0f, std::round (storedMin() * 10.0f), 1.0e-3f);
    EXPECT_NEAR (storedMax(), -30.0f, 1.0e-4f);
}

TEST_F (RangeSliders, AModifierClickBetweenCloseThumbsGrabsTheSpan)
{
    // Thumbs exactly 10 px apart.
    double hi = -60.0;
    while ((int) px (hi) - (int) px (-60.0) < 10)
        hi += 0.1;
    // The loop lands on 10 only if a step of 0.1 moves less than a pixel; this stops the test if
    // it skipped past.
    ASSERT_EQ ((int) px (hi) - (int) px (-60.0), 10);
    setPair (-60.0f, (float) hi);

    const int a = (int) px (-60.0);
    // The middle of a 10 px gap lies within reach of both thumbs, so the modifier alone decides
    // the part.
    EXPECT_EQ (slider->hitTestPart (a + 5, true), Ranges::span);
    EXPECT_EQ (slider->hitTestPart (a + 5, false), Ranges::lower);
}

TEST_F (RangeSliders, AShiftSpanDragDownWidensBothSides)
{
    // Halfway between the thumbs, far enough from both to take the span.
    const juce::Point<float> down ((px (-60.0) + px (-30.0)) / 2.0f, 10.0f);
    slider->mouseDown (mouse (*slider, down, down, M::shiftModifier));
    ASSERT_EQ (slider->draggedPart, Ranges::span);
    slider->mouseDrag (mouse (*slider, down.translated (0.0f, 10.0f), down, M::shiftModifier));
    settle();
    // Each vertical pixel moves each side by 0.1, so 10 px down takes -60 to -61 and -30 to -29.
    EXPECT_NEAR (storedMin(), -61.0f, 1.0e-4f);
    EXPECT_NEAR (storedMax(), -29.0f, 1.0e-4f);

    // Up narrows.
    slider->mouseDrag (mouse (*slider, down.translated (0.0f, -5.0f), down, M::shiftModifier));
    settle();
    // The offset applies to the pair as it was at the press: -60 + 0.5 = -59.5 and -30 - 0.5 =
    // -30.5. Added to the widened pair, it would give -60.5 and -29.5.
    EXPECT_NEAR (storedMin(), -59.5f, 1.0e-4f);
    EXPECT_NEAR (storedMax(), -30.5f, 1.0e-4f);
}

TEST_F (RangeSliders, CtrlFreezesTheHorizontalPosition)
{
    const juce::Point<float> down (px (-60.0), 10.0f);
    slider->mouseDown (mouse (*slider, down, down, M::ctrlModifier));
    EXPECT_TRUE (slider->fineMode);
    slider->mouseDrag (mouse (*slider, down.translated (20.0f, 4.0f), down, M::ctrlModifier));
    settle();
    // Neither the 20 px to the right nor the 4 px down may move the minimum while Ctrl is held.
    EXPECT_NEAR (storedMin(), -60.0f, 1.0e-4f);

    // Letting go of Ctrl ends fine mode: the pointer's position counts again.
    slider->mouseDrag (mouse (*slider, down.translated (20.0f, 4.0f), down, 0));
    settle();
    // The mode follows the modifiers of each drag event, so no new press is needed. The pointer is
    // where it was before, yet now its 20 px count.
    EXPECT_FALSE (slider->fineMode);
    EXPECT_GT (storedMin(), -59.5f);
}

TEST_F (RangeSliders, DoubleClicksRestoreTheDefaults)
{
    // A point between the thumbs takes the span, so both ends go back to their defaults.
    const juce::Point<float> span ((px (-60.0) + px (-30.0)) / 2.0f, 10.0f);
    slider->mouseDoubleClick (mouse (*slider, span, span, 0, 2));
    settle();
    EXPECT_NEAR (storedMin(), -160.0f, 1.0e-4f);
    EXPECT_NEAR (storedMax(), 40.0f, 1.0e-4f);

    // On one thumb only that thumb goes back.
    setPair (-60.0f, -30.0f);
    // This is the upper thumb's place only because setPair has just brought it back from 40.
    const juce::Point<float> upper (px (-30.0), 10.0f);
    slider->mouseDoubleClick (mouse (*slider, upper, upper, 0, 2));
    settle();
    EXPECT_NEAR (storedMin(), -60.0f, 1.0e-4f);
    EXPECT_NEAR (storedMax(), 40.0f, 1.0e-4f);
}

TEST_F (RangeSliders, ThumbsFollowTheParametersOfTheirUnit)
{
    auto& ranges = standard().getRanges();
    auto* lufs = ranges.getSlider (Ranges::sourceLufs);
    auto* dbfs = ranges.getSlider (Ranges::sourceDbfs);

    engine().setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr); // momentary: LUFS
    settle();
    engine().setFloat (PluginParamFloat::sourceMinLUFS, false, nullptr, -25.0f);
    engine().setFloat (PluginParamFloat::sourceMinDBFS, false, nullptr, -33.0f);
    settle();
    // Both -25 and -33 are exact in float and double, so the test can compare without a tolerance.
    EXPECT_EQ (lufs->getMinValue(), -25.0);
    // The dBFS value is stored, but its slider does not take it while a LUFS type is selected.
    EXPECT_NE (dbfs->getMinValue(), -33.0);

    engine().setInt (PluginParamInt::loudnessTypeV2, 4, false, nullptr); // peak: dBFS
    settle();
    // Nothing was written again: switching the type alone brings the stored -33 to the thumb.
    EXPECT_EQ (dbfs->getMinValue(), -33.0);

    // "rangeAuto" disables the visualiser's range sliders and the six visual range value boxes.
    engine().setBool (PluginParamBool::rangeAuto, true, false, nullptr);
    settle();
    EXPECT_FALSE (ranges.getSlider (Ranges::loudness)->isEnabled());
    EXPECT_FALSE (controls().getSlider (static_cast<int> (PluginParamFloat::sampleMax))->isEnabled());
    engine().setBool (PluginParamBool::rangeAuto, false, false, nullptr);
    settle();
    // A different slider from the one seen disabled above, so the switch is shown to act on more
    // than one range.
    EXPECT_TRUE (ranges.getSlider (Ranges::delta)->isEnabled());
}
