/*
 * Feeds points and mouse events to a two-row strip of chips and checks the hit results, the
 * engine's window-type switches and the selections reported back. The fixture lays the strip out
 * once, so the points the helpers compute stay inside its rows. A left click on an indicator goes
 * to the engine, while one on a body goes to the selection and its callback. The last test paints
 * the strip into an image and compares pixels.
 */
#include "ChipsFixture.h"

#include "LoudnessLimiterChipComponent/LoudnessLimiterChipComponent.h"

namespace
{
// Row 0: six 100 px columns; row 1: two 300 px columns.
const juce::Rectangle<float> rowZero (10.0f, 10.0f, 600.0f, 30.0f);
const juce::Rectangle<float> rowOne (10.0f, 50.0f, 600.0f, 24.0f);

// The middle of chip index's indicator column or body.
juce::Point<float> lampOf (int index) { return { 10.0f + (float) index * 100.0f + 8.0f, 25.0f }; }
// Chip 4 spans x 410 to 510, so its lamp point is at x 418 and its body point at x 470. Both must
// move if rowZero does.
juce::Point<float> bodyOf (int index) { return { 10.0f + (float) index * 100.0f + 60.0f, 25.0f }; }
} // namespace

class LimiterChip : public ChipsFixture
{
protected:
    LimiterChip()
    {
        chips.setBounds (0, 0, 620, 84);
        chips.setChipAreaBounds ({ 4.0f, 4.0f, 612.0f, 76.0f });
        chips.setChipRowBounds (rowZero, rowOne);
        // Set in the constructor body, when reported already exists although it is declared after
        // chips.
        chips.onSelectionChanged = [this] (int id) { reported.push_back (id); };
    }

    LoudnessLimiterChipComponent chips { &engine, &laf };
    std::vector<int> reported;
};

TEST_F (LimiterChip, RowsListTheWindowTypesAndTheTwoPanels)
{
    const char* const labels[] { "Integrated", "Short term", "Momentary", "RMS", "Peak", "True Peak" };

    for (int i = 0; i < 6; ++i)
    {
        // Zone 1 is the indicator column and zone 2 the body; the id equals the column index in
        // row 0.
        const auto hit = chips.getChipAt (bodyOf (i));
        EXPECT_EQ (LoudnessLimiterChipComponent::getChipLabel (hit.id), labels[i]);
        EXPECT_EQ (hit.zone, 2);
        EXPECT_EQ (chips.getChipAt (lampOf (i)).zone, 1);
    }

    // Row 1 continues the ids after row 0: x 100 falls in the column from 10 to 310, x 400 in the
    // one from 310 to 610.
    EXPECT_EQ (chips.getChipAt ({ 100.0f, 60.0f }).id, 6);
    EXPECT_EQ (chips.getChipAt ({ 400.0f, 60.0f }).id, 7);
    EXPECT_EQ (chips.getChipAt ({ 20.0f, 58.0f }).zone, 2) << "row 1 has no indicators";
    EXPECT_EQ (LoudnessLimiterChipComponent::getChipLabel (6), "Gain & Response");
    EXPECT_EQ (LoudnessLimiterChipComponent::getChipLabel (7), "Compensation");
    EXPECT_EQ (LoudnessLimiterChipComponent::getChipLabel (8), "");

    // Clicks pass through between and around the rows, and everywhere while hidden.
    EXPECT_TRUE (chips.hitTest (300, 25));
    EXPECT_TRUE (chips.hitTest (9, 9)) << "two pixels around a row count";
    // y 45 is 5 px from both rows, which end at 40 and start at 50, so it lies outside their
    // two-pixel margins.
    EXPECT_FALSE (chips.hitTest (300, 45));
    chips.setChipsShown (false);
    EXPECT_FALSE (chips.hitTest (300, 25));
    EXPECT_EQ (chips.getChipAt (bodyOf (0)).id, -1);
}

TEST_F (LimiterChip, LampSwitchesItsTypeAndNotifiesOnceBodySelectsAndDeselects)
{
    SourceChangeCounter changes (engine);
    const int peak = 4; // "Peak" is the fifth chip of row 0
    engine.setEnable (windowPeak, false);
    // Cleared after the setup call, so that only notifications caused by the clicks are counted.
    changes.count = 0;

    chips.mouseDown (mouseEvent (chips, lampOf (peak)));
    EXPECT_TRUE (engine.getEnable (windowPeak));
    EXPECT_EQ (changes.count, 1);
    EXPECT_TRUE (reported.empty()) << "a lamp selects nothing";

    chips.mouseDown (mouseEvent (chips, lampOf (peak)));
    EXPECT_FALSE (engine.getEnable (windowPeak));
    EXPECT_EQ (changes.count, 2);

    EXPECT_FALSE (chips.setWindowTypeEnabled (windowPeak, false)) << "unchanged";
    // Row 0 has types 0 to 5, so 6 is refused and must not notify either.
    EXPECT_FALSE (chips.setWindowTypeEnabled (6, true));
    EXPECT_EQ (changes.count, 2);

    // Moving from chip 4 to chip 7 reports only the new id, with no -1 between; clicking the
    // selected chip 7 again reports -1.
    chips.mouseDown (mouseEvent (chips, bodyOf (peak)));
    chips.mouseDown (mouseEvent (chips, { 400.0f, 60.0f }));
    chips.mouseDown (mouseEvent (chips, { 400.0f, 60.0f }));
    EXPECT_EQ (reported, (std::vector<int> { 4, 7, -1 }));

    // A right click changes nothing.
    chips.mouseDown (mouseEvent (chips, lampOf (peak), juce::ModifierKeys::rightButtonModifier));
    chips.mouseDown (mouseEvent (chips, bodyOf (peak), juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (engine.getEnable (windowPeak));
    EXPECT_EQ (reported.size(), 3u);

    chips.setSelectedChip (12);
    EXPECT_EQ (chips.getSelectedChip(), -1) << "ids above 7 select nothing";
}

TEST_F (LimiterChip, CompensationIsActiveWhileLearningOrAwayFromZero)
{
    struct Case
    {
        bool learn;
        float delta;
        bool active;
    };

    for (const auto& c : { Case { false, 0.02f, true }, Case { false, 0.005f, false }, Case { false, -0.02f, true },
                           Case { true, 0.0f, true } })
    {
        // Both parameters are written for every case, so nothing carries over from the one before.
        // The cases put the threshold between 0.005 and 0.02 in either direction, and learning
        // alone suffices at 0.
        engine.setBool (PluginParamBool::compensationLearn, c.learn, false, nullptr);
        engine.setFloat (PluginParamFloat::compensationGainDeltaDb, false, nullptr, c.delta);
        EXPECT_EQ (chips.isChipActive (7), c.active) << c.learn << " " << c.delta;
    }

    EXPECT_FALSE (chips.isChipActive (6)) << "Gain & Response never lights";
}

TEST_F (LimiterChip, RendersOutlineLampsAndSelection)
{
    engine.setEnable (windowIntegrated, true);
    engine.setEnable (windowShortTerm, false);
    chips.setSelectedChipSilently (7);

    juce::Image image (juce::Image::ARGB, 620, 84, true);
    {
        juce::Graphics g (image);
        g.fillAll (laf.getColour (measurementNormal));
        chips.paintEntireComponent (g, true);
    }
    qel_test::saveScreenshot (image, "limiter-chips.png");

    // The gap between the rows serves as the reference for both the lamps and the outline.
    const auto background = inkAt (image, 300, 45);
    const auto lit = lampOf (0).toInt();
    const auto unlit = lampOf (1).toInt();
    // Absolute differences let the test hold whether a lit lamp is brighter or darker than the
    // background.
    EXPECT_GT (std::abs (inkAt (image, lit.x, lit.y) - background), std::abs (inkAt (image, unlit.x, unlit.y) - background));
    // The outline runs around the rows.
    EXPECT_NE (image.getPixelAt (300, 4), image.getPixelAt (300, 45));
}
