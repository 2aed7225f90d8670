// The row builders: timing, loudness, visualisation, mode buttons, and the product line's dynamics
// and limiter rows and page layouts.

#include "PagesFixture.h"

using namespace pages_test;

namespace
{
// gtest builds a new fixture object for each test, so JUCE's GUI state is set up before the test
// body and torn down after it. The Pages objects are locals of the bodies and are therefore
// destroyed while that state still exists, which their components need.
class ControlRows : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

using Tab = LoudnessGuiTab;

// The slot is dereferenced unchecked, so the parameter must be one whose slider exists once Pages
// is built.
juce::Slider& slider (Pages& p, PluginParamFloat index)
{
    return *p.controls->sliders[(size_t) index];
}

// Overload for the plain int indices that LoudnessParams works out from a loudness type, such as
// getLimiterThresholdIndex (4), where no enumerator is at hand.
juce::Slider& slider (Pages& p, int index)
{
    return *p.controls->sliders[(size_t) index];
}

juce::ComboBox& combo (Pages& p, PluginParamInt index)
{
    return *p.controls->comboBoxes[(size_t) index];
}

juce::ToggleButton& toggle (Pages& p, PluginParamBool index)
{
    return *p.controls->toggleButtons[(size_t) index];
}

// Looks at direct children and returns the first with that name, or nullptr, so callers assert the
// result before using it. The name is not the caption: the weighting button is found as "LUFS"
// while its text reads "C-Weighting".
juce::Component* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;

    return nullptr;
}

// Lays a row out alone in a 900 x 22 strip, as a page would.
void layoutAlone (Pages& p, juce::FlexBox& row)
{
    row.performLayout (juce::Rectangle<float> (10.0f, 10.0f, 900.0f, 22.0f));
}

// The strip of layoutAlone runs from y = 10 to y = 32, and 2 px of slack on either side gives the
// limits 8 and 34. The width test rejects a component that has no size. The horizontal position is
// not looked at, so tests that care about order compare edges themselves.
bool inRow (const juce::Component& c)
{
    return c.getY() >= 8 && c.getBottom() <= 34 && c.getWidth() > 0;
}
} // namespace

// Units index 2 is a fraction in beats, 0 is samples and -1 is no selection. The selection is set
// without a notification, so the row has to choose its sliders from what the box itself holds at
// the time it is built.
TEST_F (ControlRows, UnitsChoiceDecidesTheSlidersOfTheBlockSizeRow)
{
    Pages p;
    auto& units = combo (p, PluginParamInt::blockSizeUnits);
    auto& numerator = slider (p, PluginParamFloat::blockSizeBeatsNum);
    auto& denominator = slider (p, PluginParamFloat::blockSizeBeatsDen);

    units.setSelectedItemIndex (2, juce::dontSendNotification);
    layoutAlone (p, p.gui.getRowBlockSize());
    auto* over = findChild (p.gui, "/ blockSize");
    ASSERT_NE (over, nullptr);
    EXPECT_TRUE (inRow (numerator) && inRow (*over) && inRow (denominator) && inRow (units));
    // Left to right the fraction reads numerator, slash, denominator, and strict comparisons rule
    // out overlap.
    EXPECT_LT (numerator.getRight(), over->getX());
    EXPECT_LT (over->getRight(), denominator.getX());
    EXPECT_EQ (units.getWidth(), 250);

    // Samples: one slider that shows whole numbers.
    p.gui.switchPage();
    // Laying out a row moves that row's items and nothing else. The page switch just before is
    // what takes the beats sliders out of the strip; without it the numerator would keep its old
    // bounds and still pass inRow.
    units.setSelectedItemIndex (0, juce::dontSendNotification);
    layoutAlone (p, p.gui.getRowBlockSize());
    auto& samples = slider (p, PluginParamFloat::blockSize);
    EXPECT_TRUE (inRow (samples));
    EXPECT_FALSE (inRow (numerator));
    // The fraction is cut off and not rounded: 1024.7 gives "1024", where rounding would give
    // "1025". The slider and the static helper must agree on this.
    EXPECT_EQ (samples.getTextFromValue (1024.7), "1024");
    EXPECT_EQ (Tab::samplesText (1024.7), "1024");

    // An index outside the units leaves only the choice.
    p.gui.switchPage();
    units.setSelectedItemIndex (-1, juce::dontSendNotification);
    layoutAlone (p, p.gui.getRowBlockSize());
    EXPECT_FALSE (inRow (samples));
    EXPECT_TRUE (inRow (units));
}

// Units 0 to 2 have one slider apiece, told apart by its suffix, while 3 is a fraction in beats
// with the "/ history" component in it. The units box is 160 px wide here, against 250 px in the
// block size row.
TEST_F (ControlRows, HistoryRowShowsTheUnitsSlider)
{
    Pages p;
    auto& units = combo (p, PluginParamInt::historyLengthUnitsV2);
    const std::tuple<int, PluginParamFloat, const char*> cases[] = {
        { 0, PluginParamFloat::historyLength, " smp" },
        { 1, PluginParamFloat::historyLengthSecs, " secs" },
        { 2, PluginParamFloat::historyLengthMins, " mins" },
    };

    for (const auto& [index, parameter, suffix] : cases)
    {
        // Clears the strip of the previous unit's slider, so that a pass of inRow comes from this
        // layout.
        p.gui.switchPage();
        units.setSelectedItemIndex (index, juce::dontSendNotification);
        layoutAlone (p, p.gui.getRowHistoryControls());
        EXPECT_TRUE (inRow (slider (p, parameter))) << index;
        EXPECT_EQ (slider (p, parameter).getTextValueSuffix(), suffix);
    }

    p.gui.switchPage();
    units.setSelectedItemIndex (3, juce::dontSendNotification);
    layoutAlone (p, p.gui.getRowHistoryControls());
    EXPECT_TRUE (inRow (slider (p, PluginParamFloat::historyLengthBeatsDen)));
    EXPECT_NE (findChild (p.gui, "/ history"), nullptr);
    EXPECT_EQ (units.getWidth(), 160);
}

TEST_F (ControlRows, StandaloneRowsLeaveOutTheHostControls)
{
    for (const bool standalone : { false, true })
    {
        // Standalone is fixed at construction, so each pass needs its own Pages.
        Pages p (qel_test::Theme::dark, standalone);
        auto& hostBpm = toggle (p, PluginParamBool::hostBPM);
        auto& delay = toggle (p, PluginParamBool::delayCompensation);

        // Both rows are laid out over the same strip. That does no harm, because the checks look
        // at one toggle from each row and ignore what overlaps it.
        layoutAlone (p, p.gui.getRowBpm());
        layoutAlone (p, p.gui.getRowDelayCompensation());
        EXPECT_EQ (inRow (hostBpm), ! standalone);
        EXPECT_EQ (inRow (delay), ! standalone);

        // The write mode choice only where the host parameter exists.
        auto& writeMode = combo (p, PluginParamInt::gainChangeWriteMode);
        layoutAlone (p, p.gui.getRowDither());
        // Whether the host parameter exists is asked of the processor and not assumed, so the
        // check below holds for a build with it and for one without. The choice needs both: a
        // plugin, not standalone, and the parameter.
        const bool hostWriteMode = p.processor.getHostIntParameter ((int) PluginParamInt::gainChangeWriteMode) != nullptr;
        EXPECT_EQ (inRow (writeMode), ! standalone && hostWriteMode);

        // The footer row's sidechain toggle.
        auto& sidechain = toggle (p, PluginParamBool::sidechain);
        // The footer is placed against the group's bounds, so these come first. With the group
        // spanning x = 0 to 600 and an inset of 8 px, the toggle ends at 592; in standalone it
        // must not end there.
        p.gui.getGroup ("Dynamics").setBounds (0, 100, 600, 80);
        p.gui.setupFooterRow ("Dynamics", false);
        EXPECT_EQ (sidechain.getRight() == 600 - 8, ! standalone);
    }
}

// The row builders also bring the sliders' enabled state and suffix up to date from the engine.
// Calling a builder again after a parameter change is therefore enough, and no layout is needed
// for these checks.
TEST_F (ControlRows, TempoAndGateRowsEnableByMode)
{
    Pages p;
    p.engine().setBool (PluginParamBool::hostBPM, true, false, nullptr);
    p.gui.getRowBpm();
    EXPECT_FALSE (slider (p, PluginParamFloat::bpm).isEnabled());
    EXPECT_EQ (slider (p, PluginParamFloat::bpm).getTextValueSuffix(), " bpm");
    p.engine().setBool (PluginParamBool::hostBPM, false, false, nullptr);
    p.gui.getRowBpm();
    EXPECT_TRUE (slider (p, PluginParamFloat::bpm).isEnabled());

    // Attack mode 0 switches both the attack and the hold slider off; 1 and 2 switch them on.
    for (const auto& [mode, enabled] : { std::pair { 0, false }, { 1, true }, { 2, true } })
    {
        p.engine().setInt (PluginParamInt::gateAttackMode, mode, false, nullptr);
        p.gui.getRowTimeUnits (true, true);
        EXPECT_EQ (slider (p, PluginParamFloat::gateAttackMs).isEnabled(), enabled) << mode;
        EXPECT_EQ (slider (p, PluginParamFloat::gateAttackHoldMs).isEnabled(), enabled) << mode;
    }

    // Release units in beats: numerator and denominator, no suffix set.
    p.engine().setInt (PluginParamInt::releaseUnits, 3, false, nullptr);
    p.gui.getRowTimeUnits (false, false);
    EXPECT_EQ (slider (p, PluginParamFloat::releaseLookaheadPercent).getTextValueSuffix(), "%");
    EXPECT_EQ (slider (p, PluginParamFloat::releaseHoldLookaheadPercent).getTextValueSuffix(), "%");
}

TEST_F (ControlRows, ClockTimesAndRatioTexts)
{
    // Hours, minutes and seconds must all be there: "01:02:03" is 1 * 3600 + 2 * 60 + 3 = 3723.
    // Two fields are not read as minutes and seconds, so "12:30" gives 0, as do other texts that
    // do not parse.
    const std::pair<const char*, int> clocks[] = { { "01:02:03", 3723 }, { "12:30", 0 }, { "00:00:59", 59 }, { "abc", 0 }, { "", 0 } };

    for (const auto& [text, seconds] : clocks)
        EXPECT_EQ (Tab::parseClockTime (text), seconds) << text;

    EXPECT_EQ (Tab::compressionRatioText (2.5), "2.50:1");
    EXPECT_EQ (Tab::compressionRatioText (4.0), "4.00:1");
    EXPECT_EQ (Tab::expansionRatioText (1.5), "1:1.50");

    // The ratio is the number before the colon, or the whole text when there is none, so "2.50:1"
    // as written by compressionRatioText reads back as 2.5. Failure is 0, and "nan" and "inf"
    // count as failures too, which keeps a non-finite value from coming out of typed text.
    const std::pair<const char*, double> compression[] = { { "3", 3.0 }, { "3:1", 3.0 }, { "2.50:1", 2.5 }, { "abc", 0.0 }, { "nan", 0.0 }, { "inf:1", 0.0 }, { "", 0.0 } };
    // Here the ratio is the number after the colon: "1:1.50" gives 1.5. Without a colon the whole
    // text is taken, so "2" and "1:2" mean the same.
    const std::pair<const char*, double> expansion[] = { { "1:2", 2.0 }, { "2", 2.0 }, { "1.5", 1.5 }, { "1:1.50", 1.5 }, { "abc", 0.0 }, { "1:nan", 0.0 } };

    for (const auto& [text, value] : compression)
        EXPECT_EQ (Tab::parseCompressionRatio (text), value) << text;

    for (const auto& [text, value] : expansion)
        EXPECT_EQ (Tab::parseExpansionRatio (text), value) << text;
}

TEST_F (ControlRows, RowAboveTheVisualisationForManualRangeAndKaiserWindow)
{
    Pages p;
    auto& engine = p.engine();
    const juce::Rectangle<int> full (20, 100, 600, 300);

    // Neither reason for the row holds: the range is not manual and the window type is not 4, the
    // Kaiser window. The area must then come back untouched, as the visualisation is laid out in
    // what is left of it.
    engine.rangeModeState.manualRange = false;
    engine.setInt (PluginParamInt::fftWindowType, 1, false, nullptr);
    auto area = full;
    p.gui.setupVizTopRow (area);
    EXPECT_EQ (area, full);

    engine.rangeModeState.manualRange = true;
    engine.setInt (PluginParamInt::fftWindowType, 4, false, nullptr);
    p.gui.setupVizTopRow (area);
    // The area is passed by reference and loses 26 px at its top, so it now starts at 126. The
    // left, right and bottom edges stay.
    EXPECT_EQ (area, full.withTrimmedTop (26));

    auto& low = slider (p, PluginParamFloat::loudnessMin);
    auto& high = slider (p, PluginParamFloat::loudnessMax);
    auto& beta = slider (p, PluginParamFloat::kaiserBeta);
    auto* range = p.gui.rangeSliders[(size_t) Tab::RangeSlider::loudness].get();
    // The name contains a non-ASCII letter. juce::String's constructor from a plain char pointer
    // expects ASCII, so the bytes have to go through fromUTF8 for the names to compare equal.
    auto* betaLabel = findChild (p.gui, juce::String::fromUTF8 ("Kaiser β"));
    ASSERT_NE (betaLabel, nullptr);

    // One row, in the strip moved 6 px up: min, range, max, then the Kaiser label and slider.
    for (juce::Component* c : { (juce::Component*) &low, (juce::Component*) range, (juce::Component*) &high, betaLabel, (juce::Component*) &beta })
        EXPECT_TRUE (c->getY() >= 94 && c->getBottom() <= 120) << c->getName() << " " << c->getBounds().toString();

    EXPECT_LT (low.getX(), range->getX());
    EXPECT_LT (range->getX(), high.getX());
    EXPECT_LT (high.getRight(), betaLabel->getX());
    EXPECT_LT (betaLabel->getRight(), beta.getX());
    EXPECT_EQ (low.getTextValueSuffix(), " dB");

    // With 10 px of height there is less than the 26 px the row asks for. The height must stop at
    // 0 and not turn negative.
    juce::Rectangle<int> tiny (0, 0, 200, 10);
    p.gui.setupVizTopRow (tiny);
    EXPECT_EQ (tiny.getHeight(), 0);
    engine.rangeModeState.manualRange = false;
}

TEST_F (ControlRows, WeightingAndLimiterModeButtonsCycleByMouseButton)
{
    // The modes 0 to 4 form a ring: a left click adds one (2 to 3, 4 to 0) and a right click takes
    // one away (4 to 3, 0 to 4). From outside the ring, left enters at 0 and right at 4, so 7
    // gives 0 or 4 and is not wrapped by a modulo.
    const std::tuple<int, bool, int> weighting[] = { { 4, false, 0 }, { 4, true, 3 }, { 0, true, 4 }, { 2, false, 3 }, { 7, false, 0 }, { 7, true, 4 }, { -1, true, 4 } };

    for (const auto& [from, right, to] : weighting)
        EXPECT_EQ (Tab::nextContourModeFrom (from, right), to) << from << (right ? " right" : " left");

    Pages p;
    auto& engine = p.engine();
    p.gui.getRowContourMode();
    auto* contour = dynamic_cast<juce::TextButton*> (findChild (p.gui, "LUFS"));
    ASSERT_NE (contour, nullptr);

    engine.setInt (PluginParamInt::IIRContourTypeV2, 4, false, nullptr);
    // The click handler has no mouse event to ask, so this property tells it that the press was a
    // right one. It steps back from 4 to 3 and must clear the flag, or the plain click that
    // follows would step back again to 2 instead of returning to 4.
    contour->getProperties().set ("levelerContourPopupPress", true);
    contour->onClick();
    EXPECT_EQ (engine.getInt (PluginParamInt::IIRContourTypeV2), 3);
    EXPECT_FALSE ((bool) contour->getProperties()["levelerContourPopupPress"]) << "the press flag is cleared";
    contour->onClick();
    EXPECT_EQ (engine.getInt (PluginParamInt::IIRContourTypeV2), 4);

    // The caption and the mode property are refreshed by building the row again, so this call must
    // come before they are read.
    p.gui.getRowContourMode();
    EXPECT_EQ (contour->getButtonText(), "C-Weighting");
    EXPECT_TRUE (contour->isEnabled());
    EXPECT_TRUE ((bool) contour->getProperties()["levelerContourMode"]);

    // A peak type or an analysed file: disabled, and a click changes nothing.
    for (const auto& [type, state] : { std::pair { 4, 0 }, { 0, 3 } })
    {
        // Each pair sets off one cause alone: first the peak type 4 with state 0, then type 0 with
        // state 3.
        engine.setInt (PluginParamInt::loudnessTypeV2, type, false, nullptr);
        engine.setOptimizationState (state);
        p.gui.getRowContourMode();
        EXPECT_FALSE (contour->isEnabled());
        // Calling onClick directly bypasses JUCE's own check for a disabled button, so the handler
        // itself has to leave the mode at 4.
        contour->onClick();
        EXPECT_EQ (engine.getInt (PluginParamInt::IIRContourTypeV2), 4);
    }

    engine.setOptimizationState (0);

    // The ring of three runs the other way round from the weighting button: a left click counts
    // down (0 to 2, 2 to 1, 1 to 0) and a right click counts up (0 to 1, 2 to 0). The text is the
    // caption of the mode arrived at.
    const std::tuple<int, bool, int, const char*> limiter[] = {
        { 0, true, 1, "True Peak" }, { 1, false, 0, "OFF" }, { 0, false, 2, "Peak" }, { 2, false, 1, "True Peak" }, { 2, true, 0, "OFF" }
    };

    for (const auto& [from, right, to, text] : limiter)
    {
        engine.setInt (PluginParamInt::limiterMode, from, false, nullptr);
        p.gui.getRowLimiterMode();
        auto* mode = dynamic_cast<juce::TextButton*> (findChild (p.gui, "OFF"));
        ASSERT_NE (mode, nullptr);
        // The flag is written in every pass, false included, so no pass depends on what the one
        // before left behind.
        mode->getProperties().set ("levelerLimiterPopupPress", right);
        mode->onClick();
        EXPECT_EQ (engine.getInt (PluginParamInt::limiterMode), to);
        p.gui.getRowLimiterMode();
        EXPECT_EQ (mode->getButtonText(), text);
        EXPECT_EQ ((bool) mode->getProperties()["levelerLimiterActive"], to != 0);
    }
}

// Walks the button once round its cycle: Learn starts learning, Lock stops it and keeps the
// learned delta, Reset sets the delta to zero and leads back to Learn. Sync is called once; after
// that each click must refresh the caption itself.
TEST_F (ControlRows, CompensationButtonLearnsLocksAndResets)
{
    Pages p;
    auto& engine = p.engine();
    // A bare button, with no text or handler until syncCompensationActionButton gives it both. It
    // is declared after the pages, so it is destroyed before them.
    juce::TextButton button;
    const auto delta = [&engine] { return engine.getFloat (PluginParamFloat::compensationGainDeltaDb); };

    // A delta this small counts as none, so the button offers Learn and not Reset. The -0.02 used
    // further down is large enough for Reset, which also shows that the size counts and not the
    // sign.
    engine.setFloat (PluginParamFloat::compensationGainDeltaDb, false, nullptr, 0.005f);
    p.gui.syncCompensationActionButton (button);
    EXPECT_EQ (button.getButtonText(), "Learn");
    EXPECT_FALSE ((bool) button.getProperties()["levelerCompensationActionActive"]);

    button.onClick();
    EXPECT_TRUE (engine.getBool (PluginParamBool::compensationLearn));
    EXPECT_EQ (button.getButtonText(), "Lock");
    EXPECT_EQ (button.getTooltip(), "Lock and store the current learned compensation");

    engine.setFloat (PluginParamFloat::compensationGainDeltaDb, false, nullptr, -0.02f); // learned meanwhile
    button.onClick();
    EXPECT_FALSE (engine.getBool (PluginParamBool::compensationLearn));
    EXPECT_FLOAT_EQ (delta(), -0.02f);
    EXPECT_EQ (button.getButtonText(), "Reset");

    button.onClick();
    // Compared exactly: a reset has to store 0 itself, not just a value small enough to show
    // Learn.
    EXPECT_EQ (delta(), 0.0f);
    EXPECT_EQ (button.getButtonText(), "Learn");
}

TEST_F (ControlRows, LimiterTabFollowsTheLastEnabledTypeInTabOrder)
{
    Pages p;
    auto& engine = p.engine();

    for (int w = 0; w < 6; ++w)
        engine.setBool (LoudnessParams::getEnableIndex (w), w == 2 || w == 4, false, nullptr); // RMS and Peak

    // Starts on type 5, which is switched off. With types 2 and 4 on, the page has to move to 4
    // and not stop at 2.
    p.gui.limiterTab = 5;
    p.gui.setupPageLimiting();
    EXPECT_EQ (p.gui.limiterTab, 4);

    for (int w = 0; w < 6; ++w)
        engine.setBool (LoudnessParams::getEnableIndex (w), false, false, nullptr);

    p.gui.setupPageLimiting();
    EXPECT_EQ (p.gui.limiterTab, 4) << "nothing enabled keeps the tab";
    // The unit belongs to the loudness type and not to the tab in view: tab 4 is open, yet types
    // 3, 0 and 5 carry their own suffixes.
    EXPECT_EQ (slider (p, LoudnessParams::getLimiterThresholdIndex (3)).getTextValueSuffix(), " dBTP");
    EXPECT_EQ (slider (p, LoudnessParams::getLimiterCeilingIndex (4)).getTextValueSuffix(), " dBFS");
    EXPECT_EQ (slider (p, LoudnessParams::getLimiterThresholdIndex (0)).getTextValueSuffix(), " LUFS");
    EXPECT_EQ (slider (p, LoudnessParams::getLimiterAttackIndex (5)).getTextValueSuffix(), " ms");
}

TEST_F (ControlRows, LimiterRowsEnableByModeAndLink)
{
    Pages p;
    auto& engine = p.engine();
    auto& threshold = slider (p, PluginParamFloat::limiterThreshold);
    auto& ceiling = slider (p, PluginParamFloat::limiterCeiling);
    auto& lookahead = slider (p, PluginParamFloat::limiterLookaheadMs);
    // The limiter page's threshold-link button, found by its key.
    auto* link = &p.gui.addIconButton ("Threshold link", "<sync_disabled>", "");

    engine.setInt (PluginParamInt::limiterMode, 0, false, nullptr);
    p.gui.getRowLimiter();
    EXPECT_FALSE (threshold.isEnabled() || ceiling.isEnabled() || lookahead.isEnabled() || link->isEnabled());
    EXPECT_EQ (threshold.getTextValueSuffix(), " dBTP");
    EXPECT_EQ (ceiling.getTextValueSuffix(), " dBTP");

    // With mode 2 the threshold's unit changes from dBTP to dBFS. The linked ceiling stays
    // disabled although the limiter is on, while the link button must be enabled so that the link
    // can be undone.
    engine.setInt (PluginParamInt::limiterMode, 2, false, nullptr);
    engine.setBool (PluginParamBool::thresholdLink, true, false, nullptr);
    p.gui.getRowLimiter();
    EXPECT_TRUE (threshold.isEnabled());
    EXPECT_EQ (threshold.getTextValueSuffix(), " dBFS");
    EXPECT_FALSE (ceiling.isEnabled());
    EXPECT_TRUE (link->isEnabled());
    EXPECT_EQ (link->getButtonText(), iconTagToText ("<sync>"));

    // The double-click goes to 3 ms within the host range.
    const std::tuple<double, double, double> clamps[] = { { 0.0, 2.0, 2.0 }, { 5.0, 20.0, 5.0 }, { 0.0, 20.0, 3.0 } };

    // For the range 0 to 2 the value 3 is too high and becomes 2, for 5 to 20 it is too low and
    // becomes 5, and for 0 to 20 it stays 3.
    for (const auto& [start, end, value] : clamps)
        EXPECT_EQ (Tab::getLookaheadDoubleClickValue (start, end), value) << start << ".." << end;

    // Without a look-ahead budget the double-click value is left alone; with one it is set.
    lookahead.setDoubleClickReturnValue (false, 0.0);
    // The double-click return was switched off just before, so if it is still off afterwards the
    // builder did not touch it.
    p.gui.getRowLimiterLookahead();
    EXPECT_FALSE (lookahead.isDoubleClickReturnEnabled());

    engine.setInt (PluginParamInt::lookaheadBudgetUnits, 1, false, nullptr);
    engine.setFloat (PluginParamFloat::lookaheadBudgetMs, false, nullptr, 20.0f);
    p.gui.getRowLimiterLookahead();

    EXPECT_TRUE (lookahead.isDoubleClickReturnEnabled());
    EXPECT_EQ (lookahead.getDoubleClickReturnValue(),
               Tab::getLookaheadDoubleClickValue (lookahead.getMinimum(), lookahead.getMaximum()));
    // Works the value out a second time without the helper, so the slider is tied to 3 ms clamped
    // into its own range, whatever that range is here.
    EXPECT_EQ (lookahead.getDoubleClickReturnValue(), std::clamp (3.0, lookahead.getMinimum(), lookahead.getMaximum()));
}

TEST_F (ControlRows, PerTypeLimiterRowsFadeADisabledType)
{
    Pages p;
    auto& engine = p.engine();
    p.gui.limiterTab = 4; // Peak
    const int peak = 4;

    for (const bool enabled : { false, true })
    {
        engine.setBool (LoudnessParams::getEnableIndex (peak), enabled, false, nullptr);
        // The link is set opposite to the enabled state, so the two passes are disabled and
        // linked, then enabled and unlinked. The ceiling slider is expected to be usable in the
        // second alone.
        engine.setBool (LoudnessParams::getThresholdLinkIndex (peak), ! enabled, false, nullptr);
        p.gui.getRowLimiterType();

        for (int index : { LoudnessParams::getLimiterThresholdIndex (peak), LoudnessParams::getLimiterCeilingIndex (peak),
                           LoudnessParams::getLimiterAttackIndex (peak) })
        {
            // JUCE keeps a component's alpha in 8 bits, so 0.25 comes back as about 0.251 and
            // needs the tolerance.
            EXPECT_NEAR (slider (p, index).getAlpha(), enabled ? 1.0f : 0.25f, 0.01f) << index;
            // Labels are named after the parameter's label followed by the loudness type's name,
            // which keeps the same row of different types apart. The label has to fade together
            // with its slider.
            auto* label = findChild (p.gui, juce::String::fromUTF8 (LoudnessParams::getFloatParamLabel (index))
                                                + LoudnessParams::getLoudnessTypeStr (peak));
            ASSERT_NE (label, nullptr) << index;
            EXPECT_NEAR (label->getAlpha(), enabled ? 1.0f : 0.25f, 0.01f);
        }

        EXPECT_EQ (slider (p, LoudnessParams::getLimiterCeilingIndex (peak)).isEnabled(), enabled) << "linked ceiling";
    }
}

TEST_F (ControlRows, RangeRowsFollowTheLoudnessTypeAndDynamicsType)
{
    Pages p;
    auto& engine = p.engine();
    auto& sourceRanges = p.gui.combo (Tab::SettingsComboBox::sourceRange);
    auto& targetRanges = p.gui.combo (Tab::SettingsComboBox::targetRange);

    // Momentary: LUFS parameters and the preset choices.
    engine.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    engine.setInt (PluginParamInt::dynamicsType, 0, false, nullptr);
    p.gui.getRowRanges().performLayout (juce::Rectangle<float> (0, 0, 900, 52));
    EXPECT_TRUE (sourceRanges.getWidth() == 250 && targetRanges.getWidth() == 250);
    EXPECT_EQ (slider (p, PluginParamFloat::sourceMinLUFS).getTextValueSuffix(), " LUFS");
    // The two rows share the 52 px, and y = 28 is past the middle at 26, so the target row lies
    // below the source row.
    EXPECT_EQ (slider (p, PluginParamFloat::targetMaxLUFS).getY(), 28);

    // True Peak: dBFS parameters, no preset choice.
    p.gui.switchPage();
    engine.setInt (PluginParamInt::loudnessTypeV2, 3, false, nullptr);
    p.gui.getRowRanges().performLayout (juce::Rectangle<float> (0, 0, 900, 52));
    EXPECT_FALSE (isPlaced (sourceRanges, p.gui));
    EXPECT_TRUE (isPlaced (slider (p, PluginParamFloat::targetMinDBFS), p.gui));
    // The parameter set and the unit are separate choices: True Peak uses the DBFS parameters but
    // shows dBTP.
    EXPECT_EQ (slider (p, PluginParamFloat::targetMinDBFS).getTextValueSuffix(), " dBTP");

    // Upward compression: no source row, the ratio and the positive max range.
    p.gui.switchPage();
    engine.setInt (PluginParamInt::dynamicsType, 2, false, nullptr);
    EXPECT_TRUE (p.gui.getRowSourceRange().items.isEmpty());

    juce::Rectangle<float> area (0, 0, 300, 400);
    p.gui.setupRatioColumn (area);
    // The column is cut off the area passed in: 300 - 108 = 192 px remain for whatever is laid out
    // next.
    EXPECT_EQ (area.getWidth(), 192.0f);
    auto& ratio = slider (p, PluginParamFloat::ratioCompress);
    EXPECT_TRUE (isPlaced (ratio, p.gui));
    EXPECT_TRUE (isPlaced (slider (p, PluginParamFloat::maxRangePositive), p.gui));
    EXPECT_FALSE (isPlaced (slider (p, PluginParamFloat::maxRangeNegative), p.gui));
    EXPECT_EQ (ratio.getTextFromValue (2.5), "2.50:1");
    // The slider's text functions follow the static ratio helpers, so text that does not parse
    // gives 0 here as well.
    EXPECT_EQ (ratio.getValueFromText ("abc"), 0.0);

    // A side column in an 80 px area takes all of it.
    juce::Rectangle<float> narrow (0, 0, 80, 400);
    p.gui.setupThresholdColumn (narrow);
    EXPECT_EQ (narrow.getWidth(), 0.0f);
}

TEST_F (ControlRows, SourcePercentileColumnKeepsItsEndsWithAnEmptyRangeSlot)
{
    Pages p;
    juce::Rectangle<float> area (100, 50, 400, 120);
    p.gui.setupSourcePercentileColumn (area);

    auto& presets = p.gui.combo (Tab::SettingsComboBox::sourceRange);
    auto& high = slider (p, PluginParamFloat::sourceMaxPercentile);
    auto& low = slider (p, PluginParamFloat::sourceMinPercentile);
    EXPECT_EQ (presets.getY(), 50);
    EXPECT_EQ (high.getY(), 50 + 22 + 4);
    // The low slider is placed from the bottom edge, 4 px above it, and the high one from the top
    // below the presets. Both keep these places although the slot between them holds nothing.
    EXPECT_EQ (low.getBottom(), 50 + 120 - 4);
    // The strip is 108 px wide and starts at 100 - 16 = 84, so it ends at 192. Items 90 px wide
    // against that edge start at 102. The shift applies to the strip alone: the area left over
    // begins at 100 + 108 = 208.
    EXPECT_EQ (presets.getX(), 100 - 16 + 108 - 90) << "the strip moved 16 px left, items at its right";
    EXPECT_EQ (area.getX(), 208.0f);
    EXPECT_EQ (high.getTextValueSuffix(), "%");
}

TEST_F (ControlRows, TrueGainSliderRangeFollowsItsLimits)
{
    Pages p;
    auto& engine = p.engine();
    auto& gain = slider (p, PluginParamFloat::trueGainV3);
    const auto limits = [&engine] (float low, float high, float value) {
        engine.setFloat (PluginParamFloat::trueGainMin, false, nullptr, low);
        engine.setFloat (PluginParamFloat::trueGainMax, false, nullptr, high);
        engine.setFloat (PluginParamFloat::trueGainV3, false, nullptr, value);
    };

    limits (0.0f, 0.0f, 0.0f);
    p.gui.syncTrueGainSlider();
    EXPECT_NEAR (gain.getMinimum(), -0.01, 1e-9);
    EXPECT_NEAR (gain.getMaximum(), 0.01, 1e-9);
    EXPECT_FALSE (gain.isEnabled());
    EXPECT_EQ (gain.getValue(), 0.0);

    limits (-12.0f, 6.0f, 0.004f);
    p.gui.syncTrueGainSlider();
    EXPECT_TRUE (gain.isEnabled());
    // On a linear scale from -12 to 6, zero would sit at 12 / 18, about 0.67 of the length. The
    // scale is skewed to bring it to the middle.
    EXPECT_NEAR (gain.valueToProportionOfLength (0.0), 0.5, 1e-6);
    EXPECT_EQ (gain.getValue(), 0.0) << "below 0.01 shows 0";

    limits (0.0f, 6.0f, 3.0f);
    p.gui.syncTrueGainSlider();
    // A range that begins at zero has no zero inside it to centre, so the skew left from the
    // limits before must go back to 1, a linear scale.
    EXPECT_EQ (gain.getSkewFactor(), 1.0);
    EXPECT_EQ (gain.getTextValueSuffix(), " dB");
}

TEST_F (ControlRows, ReferenceSplLocksWhileAHeadphoneSignalPlays)
{
    Pages p;
    auto& engine = p.engine();
    auto& spl = slider (p, PluginParamFloat::referenceSPL);
    auto& presets = p.gui.combo (Tab::SettingsComboBox::referenceSpl);

    // Locking takes both a signal of type 3 or 4 and playback: type 1 while playing and type 3
    // while stopped leave the controls free. The slider and its preset box must change together,
    // as either one sets the same level.
    for (const auto& [signal, playing, enabled] : { std::tuple { 3, true, false }, { 4, true, false }, { 1, true, true }, { 3, false, true } })
    {
        engine.setInt (PluginParamInt::calibrationSignalTypeV2, signal, false, nullptr);
        engine.setBool (PluginParamBool::playCalibrationSignal, playing, false, nullptr);
        p.gui.getRowReferenceSpl();
        EXPECT_EQ (spl.isEnabled(), enabled) << signal << playing;
        EXPECT_EQ (presets.isEnabled(), enabled) << signal << playing;
    }

    engine.setBool (PluginParamBool::playCalibrationSignal, false, false, nullptr);
    EXPECT_EQ (spl.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_EQ (spl.getTextValueSuffix(), " dB");
}

TEST_F (ControlRows, ProductLinePagesSizeTheirDynamicsGroups)
{
    // The height follows from the dynamics type, which the layout reads when it runs, so the type
    // is set first. Type 0 needs 52 px more than types 3 and 5.
    for (const auto& [type, height] : { std::pair { 0, 199 }, { 3, 147 }, { 5, 147 } })
    {
        Pages p;
        p.engine().setInt (PluginParamInt::dynamicsType, type, false, nullptr);
        p.gui.resetRows();
        p.gui.layoutPageDynamics();
        EXPECT_EQ (p.gui.getPageKind(), 1);
        EXPECT_EQ (p.gui.getGroup ("Dynamics").getHeight(), height) << type;
    }

    Pages p;

    for (const auto& [show, height] : { std::pair { false, 22 }, { true, 50 } })
    {
        p.engine().setBool (PluginParamBool::showThresholds, show, false, nullptr);
        p.gui.switchPage();
        p.gui.resetRows();
        p.gui.layoutPageStatistics();
        EXPECT_EQ (p.gui.getGroup ("Dynamics").getHeight(), height) << show;

        // Only the statistics page refreshes its overlay on a tick; nothing starts the timer.
        const int updates = p.gui.overlayUpdates;
        // The callback is called by hand, so the count goes up by exactly one without any waiting.
        p.gui.timerCallback();
        EXPECT_EQ (p.gui.overlayUpdates, updates + 1);
        EXPECT_FALSE (p.gui.isTimerRunning());
    }

    // Every other layout of the product line lays out without a fault and records its kind.
    const std::pair<void (Tab::*)(), int> others[] = {
        { &Tab::layoutPageVisualizationOnly, 5 },
        { &Tab::layoutPageSpectrum, 7 },
        { &Tab::layoutPageContourDynamics, 9 },
        { &Tab::layoutPageTargets, 4 },
        { &Tab::layoutPageContourCompact, 17 },
        { &Tab::layoutPageLimiter, 11 },
    };

    for (const auto& [layout, kind] : others)
    {
        // These passes share one Pages, so the controls and rows of the page before are cleared
        // ahead of each new layout.
        p.gui.switchPage();
        p.gui.resetRows();
        (p.gui.*layout)();
        EXPECT_EQ (p.gui.getPageKind(), kind);
        EXPECT_FALSE (p.gui.getVizRect().isEmpty()) << kind;

        const int updates = p.gui.overlayUpdates;
        p.gui.timerCallback();
        EXPECT_EQ (p.gui.overlayUpdates, updates) << kind;
    }
}

TEST_F (ControlRows, GroupInsetsByStyle)
{
    // Styles 1 to 4 have insets of their own. Any other value tried, 0 and 5, falls back to 16 and
    // -8.
    const std::tuple<int, float, float> styles[] = { { 1, 16, -16 }, { 2, 20, -12 }, { 3, 16, 0 }, { 4, 16, 8 }, { 0, 16, -8 }, { 5, 16, -8 } };

    for (const auto& [style, top, bottom] : styles)
    {
        const auto insets = Tab::getGroupInsets (style);
        EXPECT_EQ (insets.getTop(), top) << style;
        EXPECT_EQ (insets.getBottom(), bottom) << style;
        EXPECT_EQ (insets.getLeft(), 8.0f);
        EXPECT_EQ (insets.getRight(), 8.0f);
    }

    // A negative bottom inset grows the area downwards; nothing goes below 0.
    EXPECT_EQ (Tab::trimBounds (Tab::getGroupInsets (1), { 10, 10, 100, 50 }), juce::Rectangle<float> (18, 26, 84, 50));
    // The width would be 10 - 8 - 8 = -6 and the height 10 - 16 - 8 = -14, so both become 0. The
    // origin still moves by the left and top insets.
    EXPECT_EQ (Tab::trimBounds (Tab::getGroupInsets (4), { 0, 0, 10, 10 }), juce::Rectangle<float> (8, 16, 0, 0));
    // The panel insets follow from the result: 12 on the left and right, 25 at the top and 5 at
    // the bottom.
    EXPECT_EQ (Tab::trimBounds (Tab::getPanelInsets (true), { 0, 0, 100, 100 }), juce::Rectangle<float> (12, 25, 76, 70));
}

TEST_F (ControlRows, ChannelModeRowAddsTheChannelChoiceOnlyForOneChannel)
{
    Pages p;
    auto& mode = combo (p, PluginParamInt::channelMode);
    auto& channel = *p.gui.channelIndexBox;

    for (const auto& [channelMode, withChannel] : { std::pair { 1, true }, { 0, false } })
    {
        // The pass with the channel box comes first, so the second one depends on this switch to
        // take the box out of the strip.
        p.gui.switchPage();
        p.engine().setInt (PluginParamInt::channelMode, channelMode, false, nullptr);
        layoutAlone (p, p.gui.getRowChannelModeControls());
        EXPECT_TRUE (inRow (mode)) << channelMode;
        EXPECT_EQ (inRow (channel), withChannel) << channelMode;

        if (withChannel)
            EXPECT_EQ (channel.getX() - mode.getRight(), 5) << "a 5 px gap";
        else
            EXPECT_EQ (mode.getWidth(), 900 - 5 - 60) << "the choice takes the row but the arrangement button";

        // The channel-arrangement button ends the row.
        auto& arrangement = p.gui.addButton ("<tune>", "channelArrangement");
        EXPECT_EQ (arrangement.getWidth(), 60) << channelMode;
        // The button follows the last choice in the row. Without the channel box the mode choice
        // ends at 10 + 835 = 845, so the button runs from 850 to 910, the right edge of the strip.
        EXPECT_EQ (arrangement.getX() - (withChannel ? channel.getRight() : mode.getRight()), 5) << channelMode;
    }
}

TEST_F (ControlRows, AdaptiveSplRowsNeedALookaheadBudget)
{
    Pages p;
    auto& engine = p.engine();
    auto& lookahead = slider (p, PluginParamFloat::lookaheadMsV2);
    // The mode is one that allows the slider, so in the first part the missing budget is the sole
    // thing that keeps it off.
    engine.setInt (PluginParamInt::lookaheadModeV2, 1, false, nullptr);

    // No budget: only the offset range, and the look-ahead slider stays off whatever the mode says.
    engine.setFloat (PluginParamFloat::lookaheadBudgetMs, false, nullptr, 0.0f);
    // Checks the premise on the budget the engine derives, not on the parameter just set, so a
    // failure here is not mistaken for one of the row.
    ASSERT_EQ (engine.getLookaheadBudget(), 0);
    EXPECT_EQ (p.gui.getRowAdaptiveSpl().items.size(), 1);
    p.gui.syncLookaheadSlider();
    EXPECT_FALSE (lookahead.isEnabled());

    engine.setInt (PluginParamInt::lookaheadBudgetUnits, 1, false, nullptr);
    engine.setFloat (PluginParamFloat::lookaheadBudgetMs, false, nullptr, 20.0f);
    ASSERT_GT (engine.getLookaheadBudget(), 0);
    EXPECT_EQ (p.gui.getRowAdaptiveSpl().items.size(), 2);

    for (const auto& [lookaheadMode, enabled] : { std::pair { 0, false }, { 1, true } })
    {
        engine.setInt (PluginParamInt::lookaheadModeV2, lookaheadMode, false, nullptr);
        p.gui.syncLookaheadSlider();
        EXPECT_EQ (lookahead.isEnabled(), enabled) << lookaheadMode;
        EXPECT_EQ (lookahead.getTextValueSuffix(), " ms");
    }
}

TEST_F (ControlRows, TrueGainArrangementByMode)
{
    Pages p;
    // Dividers are the column items whose component is a GroupComponent. An item without a
    // component is not counted, since a dynamic_cast of a null pointer gives null.
    const auto dividers = [] (const juce::FlexBox& column) {
        int n = 0;

        for (const auto& item : column.items)
            n += dynamic_cast<juce::GroupComponent*> (item.associatedComponent) != nullptr ? 1 : 0;

        return n;
    };

    // Mode: areas in the area column, items and dividers of the dynamics column.
    for (const auto& [mode, areas, items, groups] : { std::tuple { 0, 1, 7, 2 }, { 1, 1, 9, 3 }, { 3, 1, 7, 2 }, { 5, 0, 5, 1 } })
    {
        p.engine().setInt (PluginParamInt::trueGainModeV2, mode, false, nullptr);
        p.gui.resetRows();
        EXPECT_EQ (p.gui.getRowLoudnessAreas().items.size(), areas) << mode;
        const auto& column = p.gui.getRowDynamics();
        EXPECT_EQ (column.items.size(), items) << mode;
        EXPECT_EQ (dividers (column), groups) << mode;

        // Dividers are covered by this too: they take the column's 90 px like the other items.
        for (const auto& item : column.items)
            EXPECT_EQ (item.width, 90.0f) << mode;
    }
}
