/*
 * Drives the equaliser component directly with synthetic mouse and wheel events and checks the
 * resulting filter values, selection and drag mode. The fixture lays the component out on fixed
 * rectangles, so pixel positions in the tests convert to decibels, hertz and chip columns by hand.
 * Callbacks feed a list of selected ids and a counter of value changes, which show what was
 * reported as well as what was set. Tests ask the component for a handle's position before
 * pressing on it, since handles follow frequency and gain or Q. One test renders to an image and
 * compares pixels.
 */
#include "ChipsFixture.h"

#include "LoudnessEQComponent/LoudnessEQComponent.h"

#include <cmath>

namespace
{
// 240 px for 60 dB makes 4 px per dB, with 0 dB at y 180. The gain and drag expectations below
// rest on this.
const juce::Rectangle<float> graph (20.0f, 60.0f, 600.0f, 240.0f);
const juce::Rectangle<float> rowZero (20.0f, 10.0f, 600.0f, 30.0f); // ten 60 px columns
const juce::Rectangle<float> rowOne (20.0f, 310.0f, 600.0f, 22.0f);
} // namespace

class EQComponent : public ChipsFixture
{
protected:
    // The graph needs a non-empty rectangle before any event is sent, as the component ignores the
    // mouse without one.
    EQComponent()
    {
        eq.setBounds (0, 0, 640, 340);
        eq.setVisible (true);
        eq.setGraphBounds (graph);
        eq.setChipRowBounds (rowZero, rowOne);
        eq.onSelectionChanged = [this] (int id) { selections.push_back (id); };
        eq.onValueChanged = [this] { ++valueChanges; };
        engine.setInt (PluginParamInt::fftScaleTypeV2, 1, false, nullptr); // log10 axis
    }

    // Puts band n (1..8) at a frequency and gain, switched on or off.
    void placeBand (int id, float hz, float db, bool on)
    {
        // Bands are addressed in two ways: the setters for frequency, gain and Q take an index
        // 0..7, while chips, handles and selection use the id 1..8. Ids 0 and 9 belong to utility
        // filters, whose setters take the id itself.
        eq.setBandFrequency (id - 1, hz);
        eq.setBandGain (id - 1, db);
        eq.setChipEnabled (id, on);
    }

    // Holds pointers to the engine and look-and-feel of the base fixture, which outlive it because
    // derived members are destroyed first.
    LoudnessEQComponent eq { &engine, &laf, nullptr };
    // Ids in the order reported, with -1 for a cleared selection.
    std::vector<int> selections;
    int valueChanges = 0;
};

TEST_F (EQComponent, AxesMapAndClampAsDrawn)
{
    // Gain: the graph spans -30..30 dB, values stop at -15..15 dB.
    EXPECT_FLOAT_EQ (eq.gainToY (0.0f), 180.0f);
    EXPECT_FLOAT_EQ (eq.gainToY (30.0f), 60.0f);
    EXPECT_FLOAT_EQ (eq.gainToY (-45.0f), 300.0f);
    EXPECT_FLOAT_EQ (eq.yToGain (180.0f), 0.0f);
    EXPECT_FLOAT_EQ (eq.yToGain (150.0f), 7.5f);
    // y 70 is 110 px above the centre, 27.5 dB at 4 px per dB, so the value limit applies although
    // the point is inside the graph.
    EXPECT_FLOAT_EQ (eq.yToGain (70.0f), 15.0f) << "+25 dB on the graph is held at +15";
    EXPECT_FLOAT_EQ (eq.yToGain (40.0f), 15.0f);
    EXPECT_FLOAT_EQ (eq.yToGain (400.0f), -15.0f);

    // Utility Q: 0.707 on the centre line, 20 at the top, 0.2 at the bottom.
    EXPECT_FLOAT_EQ (eq.utilityQToY (0.707f), 180.0f);
    EXPECT_NEAR (eq.utilityQToY (20.0f), 60.0f, 1e-3);
    EXPECT_NEAR (eq.utilityQToY (100.0f), 60.0f, 1e-3);
    EXPECT_NEAR (eq.utilityQToY (0.2f), 300.0f, 1e-3);
    EXPECT_NEAR (eq.yToUtilityQ (60.0f), 20.0f, 1e-3);
    EXPECT_NEAR (eq.yToUtilityQ (300.0f), 0.2f, 1e-4);
    EXPECT_NEAR (eq.yToUtilityQ (180.0f), 0.707f, 1e-6);
    // The round trip covers both halves of the axis: 0.3 lies below the centre line, 1 and 5 above
    // it.
    for (const float q : { 0.3f, 1.0f, 5.0f })
        EXPECT_NEAR (eq.yToUtilityQ (eq.utilityQToY (q)), q, q * 1e-4);

    // Frequency: 10 Hz .. 21609 Hz before any prepare, log10 scale.
    EXPECT_FLOAT_EQ (eq.proportionToFrequency (0.0f), 10.0f);
    EXPECT_NEAR (eq.proportionToFrequency (1.0f), 21609.0f, 0.05);
    // On a log axis the midpoint is the geometric mean of the ends, here about 465 Hz.
    EXPECT_NEAR (eq.frequencyToProportion (std::sqrt (10.0f * 21609.0f)), 0.5f, 1e-5);
    EXPECT_FLOAT_EQ (eq.frequencyToX (1.0f), 20.0f) << "clamped to the range";
}

TEST_F (EQComponent, AnEmptyGraphIgnoresEverythingEvenOverTheChips)
{
    // The point (50, 25) lies in the first chip column, x 20..80, so a press there would normally
    // reach a chip.
    eq.setGraphBounds ({});
    EXPECT_FALSE (eq.hitTest (50, 25));
    eq.mouseDown (mouseEvent (eq, { 50.0f, 25.0f }));
    EXPECT_TRUE (selections.empty());
    EXPECT_EQ (eq.getDragMode(), LoudnessEQComponent::dragNone);
}

TEST_F (EQComponent, PressingAnOffBandSwitchesItOnAndADoubleClickResetsAndSwitchesItOff)
{
    placeBand (3, 1000.0f, 6.0f, false);
    const auto handle = eq.getHandlePosition (3);
    EXPECT_TRUE (eq.hitTest ((int) handle.x, (int) handle.y));
    EXPECT_FALSE (eq.hitTest (400, 290)) << "the empty graph lets clicks through";

    eq.mouseDown (mouseEvent (eq, handle));
    EXPECT_TRUE (eq.isChipEnabled (3));
    EXPECT_EQ (eq.getSelectedChip(), 3);
    EXPECT_EQ (eq.getDragMode(), LoudnessEQComponent::dragBand);
    eq.mouseUp (mouseEvent (eq, handle));

    // Called directly, without a second mouseDown, so the selection list holds just the first
    // press and the deselection.
    eq.mouseDoubleClick (mouseEvent (eq, handle, {}, handle, 2));
    EXPECT_FALSE (eq.isChipEnabled (3));
    EXPECT_EQ (eq.getSelectedChip(), -1);
    EXPECT_EQ (selections, (std::vector<int> { 3, -1 }));
    EXPECT_EQ (valueChanges, 0) << "a reset is not reported as a value change";
}

TEST_F (EQComponent, OfTwoHandlesOnOneSpotTheLowerBandIsGrabbedAndUtilitiesComeFirst)
{
    // Band 5 is placed first, so the result shows that the lower id decides and not the order of
    // placing. The 9 and 11 px offsets then bracket the grab radius of a band.
    placeBand (5, 500.0f, 3.0f, true);
    placeBand (2, 500.0f, 3.0f, true);
    EXPECT_EQ (eq.getHandleAt (eq.getHandlePosition (5)), 2);
    EXPECT_EQ (eq.getHandleAt (eq.getHandlePosition (5).translated (9.0f, 0.0f)), 2);
    EXPECT_EQ (eq.getHandleAt (eq.getHandlePosition (5).translated (11.0f, 0.0f)), -1);

    // A utility handle within 12 px wins over a band right on the spot.
    eq.setUtilityFrequency (0, 500.0f);
    // Q 0.707 and 0 dB both map to y 180, so the utility handle and band 4 coincide exactly.
    eq.setUtilityQ (0, 0.707f);
    placeBand (4, 500.0f, 0.0f, true);
    EXPECT_EQ (eq.getHandleAt (eq.getHandlePosition (4)), 0);
}

TEST_F (EQComponent, DragsMoveGainWithinItsLimitsAndAltMovesAtAQuarter)
{
    placeBand (1, 1000.0f, 0.0f, true);
    const auto start = eq.getHandlePosition (1);
    eq.mouseDown (mouseEvent (eq, start));

    // Far above the graph top: the gain stops at +15 dB.
    eq.mouseDrag (mouseEvent (eq, start.withY (10.0f), {}, start));
    EXPECT_FLOAT_EQ (eq.getBandGain (0), 15.0f);
    EXPECT_GT (valueChanges, 0);

    // Alt from here: 40 px further down move the gain by a quarter of 10 dB.
    const auto altPoint = eq.getHandlePosition (1);
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    // The first Alt event only sets the point from which fine motion is measured. The pointer
    // jumps from y 10 to y 120 here, and that jump must not change the gain; only the next 40 px
    // count.
    eq.mouseDrag (mouseEvent (eq, altPoint, alt, start));
    eq.mouseDrag (mouseEvent (eq, altPoint.translated (0.0f, 40.0f), alt, start));
    EXPECT_NEAR (eq.getBandGain (0), 15.0f - 2.5f, 1e-3);
    EXPECT_NEAR (eq.getBandFrequency (0), 1000.0f, 0.5f) << "no horizontal motion, no frequency change";

    // Releasing Alt returns to absolute positions.
    eq.mouseDrag (mouseEvent (eq, { start.x, eq.gainToY (-6.0f) }, {}, start));
    EXPECT_NEAR (eq.getBandGain (0), -6.0f, 1e-3);
    eq.mouseUp (mouseEvent (eq, start));
    EXPECT_EQ (eq.getDragMode(), LoudnessEQComponent::dragNone);

    // Ctrl at the press drags Q only: 120 px up doubles it.
    eq.setBandQ (0, 1.0f);
    const auto handle = eq.getHandlePosition (1);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    eq.mouseDown (mouseEvent (eq, handle, ctrl));
    EXPECT_EQ (eq.getDragMode(), LoudnessEQComponent::dragBandQ);
    // The 50 px sideways and the upward motion must leave frequency and gain alone, since the mode
    // chosen at the press holds for the whole drag.
    eq.mouseDrag (mouseEvent (eq, handle.translated (50.0f, -120.0f), ctrl, handle));
    EXPECT_NEAR (eq.getBandQ (0), 2.0f, 1e-4);
    EXPECT_NEAR (eq.getBandGain (0), -6.0f, 1e-3);
}

TEST_F (EQComponent, LevelChipsExistOnlyForLevelDependentContours)
{
    engine.setInt (PluginParamInt::loudnessContourType, 1, false, nullptr);
    EXPECT_EQ (eq.getChipCount (1), 3);
    EXPECT_EQ (eq.getChipId (1, 1), 13);
    // Id 11 has no chip under this contour type, so selecting it leaves nothing selected.
    eq.setSelectedChip (11);
    EXPECT_EQ (eq.getSelectedChip(), -1);

    for (const int levelDependent : { 3, 4, 5 })
    {
        engine.setInt (PluginParamInt::loudnessContourType, levelDependent, false, nullptr);
        EXPECT_EQ (eq.getChipCount (1), 5);
        EXPECT_EQ (eq.getChipId (1, 1), 11);
        EXPECT_EQ (eq.getChipId (1, 2), 12);
    }

    eq.setSelectedChip (12);
    EXPECT_EQ (eq.getSelectedChip(), 12);

    // A chip body selects and deselects; its lamp switches the filter.
    eq.mouseDown (mouseEvent (eq, { 20.0f + 60.0f * 9 + 40.0f, 25.0f }));
    EXPECT_EQ (eq.getSelectedChip(), 9);
    eq.mouseDown (mouseEvent (eq, { 20.0f + 60.0f * 9 + 40.0f, 25.0f }));
    EXPECT_EQ (eq.getSelectedChip(), -1);
    // Compared with the state before the press, so the test does not depend on the filter's
    // default.
    const bool wasOn = eq.isChipEnabled (9);
    eq.mouseDown (mouseEvent (eq, { 20.0f + 60.0f * 9 + 6.0f, 25.0f }));
    EXPECT_NE (eq.isChipEnabled (9), wasOn);

    eq.setChipsShown (false);
    EXPECT_EQ (eq.getChipCount (0), 0);
    EXPECT_EQ (eq.getChipAt ({ 50.0f, 25.0f }).id, -1);
}

TEST_F (EQComponent, WheelStepsSlopesWithinTheirEndsAndScalesBands)
{
    eq.setUtilityFrequency (9, 8000.0f);
    eq.setUtilityQ (9, 0.707f);
    const auto lowPass = eq.getHandlePosition (9);
    const auto up = juce::MouseWheelDetails { 0.0f, 0.5f, false, false, false };
    const auto down = juce::MouseWheelDetails { 0.0f, -0.5f, false, false, false };

    // Slopes are indices 0..4. Starting at 3, the first step up reaches 4 and the other two must
    // do nothing; six steps down then pass the lower end by two.
    eq.setUtilitySlope (9, 3);
    for (int i = 0; i < 3; ++i)
        eq.mouseWheelMove (mouseEvent (eq, lowPass), up);
    EXPECT_EQ (eq.getUtilitySlope (9), 4) << "stops at 48 dB/oct";
    for (int i = 0; i < 6; ++i)
        eq.mouseWheelMove (mouseEvent (eq, lowPass), down);
    EXPECT_EQ (eq.getUtilitySlope (9), 0) << "stops at 12 dB/oct";
    EXPECT_TRUE (selections.empty()) << "the wheel selects no utility filter";

    eq.mouseWheelMove (mouseEvent (eq, lowPass, juce::ModifierKeys::ctrlModifier), up);
    EXPECT_NEAR (eq.getUtilityQ (9), 0.707f * 1.08f, 1e-4);

    placeBand (6, 2000.0f, 0.0f, true);
    eq.setBandQ (5, 1.0f);
    const auto band = eq.getHandlePosition (6);
    eq.mouseWheelMove (mouseEvent (eq, band), up);
    EXPECT_NEAR (eq.getBandQ (5), 1.08f, 1e-5);
    eq.mouseWheelMove (mouseEvent (eq, band, juce::ModifierKeys::shiftModifier), down);
    EXPECT_NEAR (eq.getBandGain (5), -0.5f, 1e-5);
    // The handle is asked for again because the gain step moved it. One step multiplies the
    // frequency by 1.015, so 2000 Hz becomes 2030 Hz.
    eq.mouseWheelMove (mouseEvent (eq, eq.getHandlePosition (6), juce::ModifierKeys::ctrlModifier), up);
    EXPECT_NEAR (eq.getBandFrequency (5), 2030.0f, 0.05f);
    // Three steps on the same band report its selection once. The three value changes are those
    // band steps alone; the ten earlier steps on the utility filter add none.
    EXPECT_EQ (selections, (std::vector<int> { 6 }));
    EXPECT_EQ (valueChanges, 3);

    // A horizontal wheel counts when it is the larger delta; nothing off a handle.
    eq.mouseWheelMove (mouseEvent (eq, eq.getHandlePosition (6)), juce::MouseWheelDetails { 0.8f, -0.1f, false, false, false });
    EXPECT_NEAR (eq.getBandQ (5), 1.08f * 1.08f, 1e-4);
    eq.mouseWheelMove (mouseEvent (eq, { 600.0f, 290.0f }), up);
    EXPECT_EQ (valueChanges, 4);
}

TEST_F (EQComponent, RendersChipsFrameAndHandles)
{
    engine.setInt (PluginParamInt::loudnessContourType, 4, false, nullptr);
    placeBand (1, 100.0f, 9.0f, true);
    placeBand (2, 400.0f, -6.0f, false);
    placeBand (3, 900.0f, -2.0f, false);
    placeBand (4, 3000.0f, 4.0f, true);
    placeBand (5, 6000.0f, -8.0f, true);
    placeBand (6, 45.0f, 3.0f, false);
    placeBand (7, 12000.0f, 2.0f, false);
    placeBand (8, 200.0f, -12.0f, true);
    eq.setUtilityFrequency (0, 30.0f);
    eq.setUtilityQ (0, 2.0f);
    eq.setChipEnabled (0, true);
    eq.setUtilityFrequency (9, 16000.0f);
    eq.setUtilityQ (9, 0.5f);
    eq.setSelectedChipSilently (4);

    juce::Image image (juce::Image::ARGB, 640, 340, true);
    {
        // The inner scope ends the Graphics object before the image is saved and its pixels are
        // read.
        juce::Graphics g (image);
        // An opaque background makes the colour comparisons below independent of alpha.
        g.fillAll (laf.getColour (measurementNormal));
        eq.paintEntireComponent (g, true);
        eq.paintGraph (g);
    }
    qel_test::saveScreenshot (image, "equaliser.png");

    const auto on = eq.getHandlePosition (1).toInt();
    const auto off = eq.getHandlePosition (2).toInt();
    const auto output = laf.getColour (measurementOutput);
    // Sums the red, green and blue differences from the output colour, 4 px right of a handle's
    // centre. A smaller sum means more of that colour was drawn.
    const auto distance = [&] (juce::Point<int> p) {
        const auto c = image.getPixelAt (p.x + 4, p.y);
        return std::abs (c.getFloatRed() - output.getFloatRed()) + std::abs (c.getFloatGreen() - output.getFloatGreen())
               + std::abs (c.getFloatBlue() - output.getFloatBlue());
    };
    EXPECT_LT (distance (on), distance (off)) << "a band that is on is drawn stronger";

    // The selected band's bandwidth span tints the graph around it, not far away.
    const auto selected = eq.getHandlePosition (4);
    // Band 4 at 3000 Hz sits near x 466, so the samples are at about x 486 and x 40, both 10 px
    // above the graph's bottom edge.
    EXPECT_NE (image.getPixelAt ((int) selected.x + 20, 290), image.getPixelAt (40, 290));
}
