// The tab base and the pages of the main tabs: shared controls, icon glyphs, group sizes, the
// visualisation area with its calibration row and meter strip, and the page switch.

#include "PagesFixture.h"

#include "support/XvfbDisplay.h"

#include "LoudnessContourType/LoudnessContourType.h"
#include "PluginFonts/PluginFonts.h"

using namespace pages_test;

namespace
{
// googletest takes ownership of the environment and sets it up before the first test runs.
// Registration happens while the static is initialised, ahead of any test, so the pointer exists
// only to trigger that call and nothing reads it.
[[maybe_unused]] auto* const display = ::testing::AddGlobalTestEnvironment (new qel_test::XvfbEnvironment);

// Holds JUCE's GUI initialiser for the length of one test. As a fixture member it is built before
// the test body and destroyed after it, so the Pages object local to a body always lives within
// JUCE's lifetime.
class PageLayout : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// Looks at direct children only and returns the first with this component name, or null. The name
// is independent of a button's text, so a button can still be found after its text changes. The
// parent keeps ownership.
juce::Component* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;

    return nullptr;
}

// Finds a button that has no useful name by its exact tooltip. The cast skips children that are
// not buttons, and the result is null when no direct child matches, which some tests expect.
juce::Button* findButtonWithTooltip (juce::Component& parent, const juce::String& tooltip)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getTooltip() == tooltip)
            return button;

    return nullptr;
}

// Dereferences without a check. That holds because Pages installs a slider for every float index.
juce::Slider& slider (Pages& p, PluginParamFloat index)
{
    return *p.controls->sliders[(size_t) index];
}

// Needs an index for which createComboBoxes made a box; the array can hold null entries, as the
// null check in Pages::showUnboundValues shows.
juce::ComboBox& combo (Pages& p, PluginParamInt index)
{
    return *p.controls->comboBoxes[(size_t) index];
}

juce::ToggleButton& toggle (Pages& p, PluginParamBool index)
{
    return *p.controls->toggleButtons[(size_t) index];
}
} // namespace

TEST_F (PageLayout, EveryIconTagDrawsItsGlyphFromTheIconFont)
{
    // The code point of each tag is checked against its own table with the fonts; here each tag
    // goes through the page buttons' conversion and is drawn in the product's icon font.
    const auto tags = getIconTags();
    // Fixes the size of the tag table, so an added or removed tag has to be acknowledged here, and
    // an empty table cannot let the loop below pass without checking anything.
    ASSERT_EQ (tags.size(), 35);

    Pages p;
    const auto font = p.lookAndFeels().getSymbolicFont (20.0f);

    for (const auto& tag : tags)
    {
        const auto text = iconTagToText (tag);
        ASSERT_EQ (text.length(), 1) << tag;
        EXPECT_EQ (text, iconTagToGlyph (tag)) << tag;

        // The image starts cleared to transparent black, so an untouched pixel differs from the
        // reference by 0 and an opaque white one by 3 * 255 = 765. More than 12 pixels above the
        // tolerance of 60 means that something visible was drawn.
        juce::Image image (juce::Image::ARGB, 32, 32, true);
        juce::Graphics g (image);
        g.setFont (font);
        g.setColour (juce::Colours::white);
        g.drawText (text, image.getBounds(), juce::Justification::centred, false);
        EXPECT_GT (countDifferent (image, image.getBounds(), juce::Colours::transparentBlack, 60), 12) << tag;
    }

    // Text that is not a known tag has to come back unchanged, even when it has the angle brackets
    // of one, because ordinary button texts go through the same conversion.
    for (const char* other : { "Presets ...", "<Edit>", "<unknown>", "" })
        EXPECT_EQ (iconTagToText (other), juce::String (other)) << other;
}

TEST_F (PageLayout, LoudnessTypeChoiceAndChannelLinkKeepTheLinkedVariant)
{
    Pages p;
    auto& box = *p.gui.loudnessTypeBox;
    // Item ids in display order, which is not numeric: Integrated is third in the list but has id
    // 6, and Peak (5) comes before True Peak (4).
    const int ids[] = { 1, 2, 6, 3, 5, 4 };
    const char* texts[] = { "LUFS Momentary", "LUFS Short-Term", "LUFS Integrated", "RMS", "Peak", "True Peak" };
    ASSERT_EQ (box.getNumItems(), 6);

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (box.getItemId (i), ids[i]);
        EXPECT_EQ (box.getItemText (i), texts[i]);
    }

    // (current type, chosen item id) -> new type; 5..9 and 11 are the linked types.
    const std::tuple<int, int, int> cases[] = { { 7, 6, 11 }, { 2, 6, 10 }, { 11, 1, 5 }, { 0, 4, 3 }, { 10, 5, 4 } };

    for (const auto& [current, id, expected] : cases)
    {
        p.engine().setInt (PluginParamInt::loudnessTypeV2, current, false, nullptr);
        // Clears the selection silently first, because a combo box sends no change when the same
        // id is selected again. The first two cases both choose id 6, so the second could
        // otherwise pass no choice on to the engine.
        box.setSelectedId (0, juce::dontSendNotification);
        // The synchronous notification runs the change handler before this call returns, so the
        // engine can be read on the next line without a message loop.
        box.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (p.engine().getInt (PluginParamInt::loudnessTypeV2), expected) << current << " -> item " << id;
    }

    // The engine still holds 4 from the last case while the box now silently shows item 6. Getting
    // 11 therefore shows that the link button takes the loudness type from the box, not from the
    // engine; the second click drops the link and gives 10.
    box.setSelectedId (6, juce::dontSendNotification);
    p.gui.channelLinkButton->onClick();
    EXPECT_EQ (p.engine().getInt (PluginParamInt::loudnessTypeV2), 11);
    p.gui.channelLinkButton->onClick();
    EXPECT_EQ (p.engine().getInt (PluginParamInt::loudnessTypeV2), 10);
}

TEST_F (PageLayout, OutputTypeButtonsSwitchTheirModeOffAgainExceptNormal)
{
    Pages p;
    auto& buttons = p.gui.outputTypeButtons;
    const auto type = [&p] { return p.engine().getInt (PluginParamInt::outputType); };

    buttons[1]->triggerClick();
    // triggerClick only posts a message, so the loop has to run for a moment before the click
    // takes effect.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (type(), 1);
    EXPECT_TRUE (buttons[1]->getToggleState());

    buttons[1]->triggerClick(); // Bypass while in Bypass: back to Normal
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (type(), 0);
    EXPECT_TRUE (buttons[0]->getToggleState());
    EXPECT_FALSE (buttons[1]->getToggleState());

    buttons[0]->triggerClick(); // Normal stays Normal
    // Both clicks are queued before the loop runs and are handled in order: Normal leaves type 0,
    // then button 2 sets type 2.
    buttons[2]->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (type(), 2);
    buttons[2]->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (type(), 0);
}

TEST_F (PageLayout, ChannelChoiceListsThePreparedChannels)
{
    Pages p;
    p.engine().prepareToPlay (512, 2, 2, 48000.0);
    // Index 5 lies beyond the two prepared channels. Filling the box falls back to the last one,
    // id 2, since item ids are the channel index plus one; choosing id 1 below accordingly stores
    // index 0.
    p.engine().setInt (PluginParamInt::channelIndex, 5, false, nullptr);
    p.gui.fillChannelIndexBox();
    auto& box = *p.gui.channelIndexBox;
    EXPECT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getSelectedId(), 2);

    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (p.engine().getInt (PluginParamInt::channelIndex), 0);

    // With no channels left the box has to end up empty and without a selection, not keep the old
    // items.
    p.engine().prepareToPlay (512, 2, 0, 48000.0);
    p.gui.fillChannelIndexBox();
    EXPECT_EQ (box.getNumItems(), 0);
    EXPECT_EQ (box.getSelectedId(), 0);
}

TEST_F (PageLayout, LogoRowsShowTheFormatsOwnSlot)
{
    for (const bool vst : { true, false })
    {
        Pages p;
        p.gui.vst = vst;
        p.gui.standalone = ! vst;
        // The Pages constructor has already run the GUI's setup with both format flags false, so
        // the logos are set up again once the flags are known. Only the slot of the active format
        // may then hold an image component; the other stays null.
        p.gui.setupLogos();
        p.gui.showTab (6);

        auto* formatLogo = vst ? p.gui.vstLogoImage.get() : p.gui.asioLogoImage.get();
        ASSERT_NE (formatLogo, nullptr) << vst;
        EXPECT_EQ (vst ? p.gui.asioLogoImage.get() : p.gui.vstLogoImage.get(), nullptr);
        EXPECT_TRUE (isPlaced (*formatLogo, p.gui));
        EXPECT_TRUE (isPlaced (*p.gui.logoImage, p.gui));
        EXPECT_FALSE (p.gui.logoImage->getImage().isNull());
        EXPECT_FALSE (formatLogo->getImage().isNull()) << "a neutral image fills the slot";
        EXPECT_EQ (formatLogo->getHeight(), 200);
    }
}

TEST_F (PageLayout, GroupHeightsFollowContourTypeAndLookaheadBudget)
{
    Pages p;

    // Heights grow by 26 px per row: 74 without a contour, 100 with one more row for K- and
    // A-weighting, 126 with two for the level-dependent contours. Each showTab lays the page out
    // again for the type just set.
    for (const auto& [type, height] : { std::pair { contourNone, 74 }, { contourKWeighting, 100 }, { contourIso226_2023, 126 }, { contourFletcherMunson, 126 }, { contourAWeighting, 100 } })
    {
        p.engine().setInt (PluginParamInt::loudnessContourType, type, false, nullptr);
        p.gui.showTab (0);
        EXPECT_EQ (p.gui.getGroup ("Contour").getHeight(), height) << type;
        EXPECT_LE (p.gui.getGroup ("Contour").getBottom(), p.gui.getHeight()) << type;
    }

    p.gui.showTab (1);
    EXPECT_EQ (p.gui.getGroup ("Adaptive SPL").getHeight(), 52);
    EXPECT_FALSE (isPlaced (slider (p, PluginParamFloat::lookaheadMsV2), p.gui));
    EXPECT_FALSE (slider (p, PluginParamFloat::lookaheadMsV2).isEnabled()) << "no budget, whatever the mode";

    p.engine().setInt (PluginParamInt::lookaheadBudgetUnits, 1, false, nullptr);
    p.engine().setFloat (PluginParamFloat::lookaheadBudgetMs, false, nullptr, 20.0f);
    // Confirms that the engine really grants a budget before the layout is judged. The group then
    // gains one 26 px row, from 52 to 78, for the lookahead slider.
    ASSERT_GT (p.engine().getLookaheadBudget(), 0);
    p.gui.showTab (1);
    EXPECT_EQ (p.gui.getGroup ("Adaptive SPL").getHeight(), 78);
    EXPECT_TRUE (isPlaced (slider (p, PluginParamFloat::lookaheadMsV2), p.gui));
    EXPECT_EQ (slider (p, PluginParamFloat::lookaheadMsV2).getTextValueSuffix(), " ms");
}

TEST_F (PageLayout, UpdateAndAboutEmptyTheVisualisationAndOtherPagesRestoreIt)
{
    Pages p;

    // Update and About. Returning to page 0 after each one shows that the empty rectangle does not
    // stick.
    for (int tab : { 5, 6 })
    {
        p.gui.showTab (tab);
        EXPECT_TRUE (p.gui.getVizRect().isEmpty()) << tab;
        p.gui.showTab (0);
        EXPECT_FALSE (p.gui.getVizRect().isEmpty()) << tab;
        EXPECT_TRUE (p.gui.getGroup ("Visualization").getBounds().contains (p.gui.getVizRect()));
    }
}

TEST_F (PageLayout, ASecondLayoutCreatesNoComponentsAndOtherPagesLeaveTheView)
{
    Pages p;

    for (int tab = 0; tab < 7; ++tab)
        p.gui.showTab (tab);

    // Counted after one full round, when every page has made what it creates on first display. A
    // page that made a component again on a later visit would raise the count in the second round.
    const int children = p.gui.getNumChildComponents();

    for (int tab = 0; tab < 7; ++tab)
    {
        p.gui.showTab (tab);
        EXPECT_EQ (p.gui.getNumChildComponents(), children) << tab;
    }

    // What the Theme page placed is gone on the Contour page.
    p.gui.showTab (3);
    auto* browse = findChild (p.gui, "browsePanelFilename");
    ASSERT_NE (browse, nullptr);
    EXPECT_TRUE (isPlaced (*browse, p.gui));
    p.gui.showTab (0);
    // The page switch moves children 10000 px up and left instead of hiding or deleting them, so
    // the pointer stays valid and isPlaced fails because the bounds lie outside the GUI.
    EXPECT_FALSE (isPlaced (*browse, p.gui));
    EXPECT_FALSE (isPlaced (p.gui.button (LoudnessGuiTab::SettingsButton::sourceColour), p.gui));
}

TEST_F (PageLayout, CalibrationRowForLevelDependentContours)
{
    Pages p;
    auto& engine = p.engine();
    engine.setInt (PluginParamInt::loudnessContourType, contourIso226_2023, false, nullptr);
    engine.setBool (PluginParamBool::playCalibrationSignal, true, false, nullptr);
    engine.setInt (PluginParamInt::calibrationSignalTypeV2, 3, false, nullptr);
    p.gui.showTab (0);

    // Looked up by component name, which stays the same while the button's text switches between
    // "Calibrate SPL ..." and "Stop calibration".
    auto* calibrate = findChild (p.gui, "Calibrate SPL ...");
    auto* offsetLabel = findChild (p.gui, "Calibration offset");
    auto& signal = combo (p, PluginParamInt::calibrationSignalTypeV2);
    auto& offset = slider (p, PluginParamFloat::calibrationOffset);
    ASSERT_NE (calibrate, nullptr);
    ASSERT_NE (offsetLabel, nullptr);

    EXPECT_EQ (static_cast<juce::Button*> (calibrate)->getButtonText(), "Stop calibration");
    EXPECT_EQ (offset.getTextValueSuffix(), " dB");
    const auto viz = p.gui.getGroup ("Visualization").getBounds();

    // The casts give the braced list a single element type, which the range-based for needs to
    // deduce it.
    for (juce::Component* c : { calibrate, (juce::Component*) &signal, offsetLabel, (juce::Component*) &offset })
    {
        EXPECT_TRUE (isPlaced (*c, p.gui)) << c->getName();
        EXPECT_TRUE (viz.contains (c->getBounds())) << c->getName();
    }

    // One row, left to right, at the bottom of the plot area.
    EXPECT_EQ (signal.getBounds().getCentreY(), calibrate->getBounds().getCentreY());
    EXPECT_EQ (offset.getBounds().getCentreY(), calibrate->getBounds().getCentreY());
    EXPECT_LT (calibrate->getRight(), signal.getX());
    EXPECT_LT (signal.getRight(), offsetLabel->getX());
    EXPECT_LT (offsetLabel->getRight(), offset.getX());
    EXPECT_GE (calibrate->getY(), p.gui.getVizRect().getBottom() - 40);

    // Another signal: no offset; not calibrating: the button alone; K-weighting: no row at all.
    engine.setInt (PluginParamInt::calibrationSignalTypeV2, 1, false, nullptr);
    p.gui.showTab (0);
    EXPECT_TRUE (isPlaced (signal, p.gui));
    EXPECT_FALSE (isPlaced (*offsetLabel, p.gui));

    engine.setBool (PluginParamBool::playCalibrationSignal, false, false, nullptr);
    p.gui.showTab (0);
    EXPECT_EQ (static_cast<juce::Button*> (calibrate)->getButtonText(), "Calibrate SPL ...");
    EXPECT_TRUE (isPlaced (*calibrate, p.gui));
    EXPECT_FALSE (isPlaced (signal, p.gui));

    static_cast<juce::Button*> (calibrate)->onClick();
    EXPECT_TRUE (engine.getBool (PluginParamBool::playCalibrationSignal));
    // Calibration is switched off again so that the row's absence below comes from the K-weighting
    // contour alone, not from a leftover state.
    engine.setBool (PluginParamBool::playCalibrationSignal, false, false, nullptr);

    engine.setInt (PluginParamInt::loudnessContourType, contourKWeighting, false, nullptr);
    p.gui.showTab (0);
    EXPECT_FALSE (isPlaced (*calibrate, p.gui));
}

TEST_F (PageLayout, MeterStripAndAxisLabelsTakeTheirRoomFromThePlot)
{
    Pages p;
    p.engine().setBool (PluginParamBool::showPeakMeter, true, false, nullptr);
    p.gui.showTab (0);
    const auto viz = p.gui.getVizRect();
    // The meter's strip is cut from the right of the plot, so the plot ends exactly where the
    // meter begins.
    EXPECT_EQ (p.gui.peakMeter.getWidth(), 20);
    EXPECT_EQ (p.gui.peakMeter.getX(), viz.getRight());

    // A 15 px wide area goes entirely to the meter.
    auto& group = p.gui.getGroup ("Visualization");
    // Of the group's 39 px, 24 go to its insets and 15 remain. That is less than the meter's usual
    // 20, so the meter shrinks to 15 and the plot gets width 0, not a negative one.
    group.setBounds (0, 0, 39, 300);
    // setupVizRect is called here without the page switch, so the row state is reset by hand as
    // switchPage does before a layout.
    p.gui.resetRows();
    const auto narrow = p.gui.setupVizRect (true);
    EXPECT_EQ (narrow.getWidth(), 0);
    EXPECT_EQ (p.gui.peakMeter.getWidth(), 15);

    // The calibration row ends above the bottom axis labels and left of the side ones.
    p.engine().setBool (PluginParamBool::showPeakMeter, false, false, nullptr);
    p.engine().setInt (PluginParamInt::loudnessContourType, contourIso226_2003, false, nullptr);
    p.gui.axisSizes = { 30, 40 };
    p.gui.showTab (0);
    auto* calibrate = findChild (p.gui, "Calibrate SPL ...");
    ASSERT_NE (calibrate, nullptr);
    EXPECT_NEAR (calibrate->getBottom(), p.gui.getVizRect().getBottom() - 30 - 8, 2);
    EXPECT_LE (calibrate->getRight(), p.gui.getVizRect().getRight() - 40);
}

TEST_F (PageLayout, VisualiserButtonRowFollowsPageAndRasterType)
{
    Pages p;
    p.engine().setInt (PluginParamInt::rasterType, 1, false, nullptr);
    // One toggle serves both places: the button row on the Contour page and the settings on the
    // Visualization page. The same reference therefore shows where each layout put it.
    auto& hold = toggle (p, PluginParamBool::histogramHold);

    p.gui.showTab (0);
    auto* snapshots = findButtonWithTooltip (p.gui, "Snapshot settings");
    ASSERT_NE (snapshots, nullptr);
    EXPECT_TRUE (isPlaced (hold, p.gui));
    EXPECT_TRUE (isPlaced (*snapshots, p.gui));
    EXPECT_EQ (snapshots->getButtonText(), iconTagToText ("<layers>"));

    // The row sits on the group's title line.
    EXPECT_EQ (hold.getY(), p.gui.getGroup ("Visualization").getY() - 6);

    // The Visualization page shows the toggle among its settings, not in the button row.
    p.gui.showTab (2);
    EXPECT_GT (hold.getY(), p.gui.getGroup ("Visualizer").getY());

    p.engine().setInt (PluginParamInt::rasterType, 0, false, nullptr);
    p.gui.showTab (0);
    EXPECT_FALSE (isPlaced (hold, p.gui));
    EXPECT_FALSE (isPlaced (*snapshots, p.gui));
}

TEST_F (PageLayout, LoudnessTypeRowButtonsFollowTypeAndAnalysis)
{
    Pages p;
    auto& engine = p.engine();
    auto& weighting = combo (p, PluginParamInt::IIRContourTypeV2);

    // Type 10 is integrated loudness without channel link. It has a reset button in place of a
    // window duration button, so the lookup for the momentary tooltip has to return null here.
    engine.setInt (PluginParamInt::loudnessTypeV2, 10, false, nullptr);
    p.gui.showTab (1);
    auto* reset = findButtonWithTooltip (p.gui, "Reset integrated loudness");
    ASSERT_NE (reset, nullptr);
    EXPECT_TRUE (isPlaced (*reset, p.gui));
    EXPECT_TRUE (reset->isEnabled());
    EXPECT_EQ (findButtonWithTooltip (p.gui, "Set momentary window duration"), nullptr);
    EXPECT_TRUE (isPlaced (weighting, p.gui));

    reset->onClick();
    EXPECT_EQ (p.gui.peakResets, 1);

    engine.setInt (PluginParamInt::loudnessTypeV2, 2, false, nullptr);
    p.gui.showTab (1);
    EXPECT_FALSE (isPlaced (*reset, p.gui));
    EXPECT_FALSE (isPlaced (weighting, p.gui)) << "RMS is no LUFS type";
    auto* timer = findButtonWithTooltip (p.gui, "Set RMS window duration");
    ASSERT_NE (timer, nullptr);
    EXPECT_TRUE (isPlaced (*timer, p.gui));
    timer->onClick();
    EXPECT_EQ (p.gui.sliderPopups, 1);

    // An analysed file: the buttons are disabled and the weighting choice leaves the row.
    engine.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    engine.setOptimizationState (3);
    p.gui.showTab (1);
    auto* momentary = findButtonWithTooltip (p.gui, "Set momentary window duration");
    ASSERT_NE (momentary, nullptr);
    EXPECT_FALSE (momentary->isEnabled());
    EXPECT_FALSE (isPlaced (weighting, p.gui));

    engine.setInt (PluginParamInt::loudnessTypeV2, 10, false, nullptr);
    p.gui.showTab (1);
    // The reset button found at the start is reused, since page switches keep the children alive.
    // It has to be disabled for an analysed file just like the duration button.
    EXPECT_FALSE (reset->isEnabled());
    engine.setOptimizationState (0);
}
