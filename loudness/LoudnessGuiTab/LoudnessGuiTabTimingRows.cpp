// Time-related rows: tempo, dither and interface settings, the deferred block
// size, look-ahead budget and delay compensation, the history time and the
// attack and release rows whose sliders follow a units choice.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "PluginFonts/PluginFonts.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessParams/LoudnessParams.h"

#include <cstdio>

// Builds the time-related rows as nested flex boxes, each created through rows and returned by
// reference for its parent to place. Several rows follow a units choice: its value selects which
// sliders are placed, so one quantity can be edited in samples, milliseconds, beats and so on.
// That choice is read once, while the row is being built, so a new unit shows only after the rows
// are built again. Along the way the methods also write to controls they did not create, setting
// suffixes, enabled states and button texts to match the current parameters.
juce::String LoudnessGuiTab::samplesText (double value)
{
    // The cast drops the fraction instead of rounding, so 512.7 is shown as "512".
    return juce::String ((juce::int64) value);
}

int LoudnessGuiTab::parseClockTime (const juce::String& text)
{
    int hours = 0, minutes = 0, seconds = 0;

    // All three fields must convert or the result is 0, which makes unreadable text
    // indistinguishable from "00:00:00". Each field reads at most two characters, so "1:2:3" is
    // accepted as well.
    if (std::sscanf (text.toRawUTF8(), "%02d:%02d:%02d", &hours, &minutes, &seconds) != 3)
        return 0;

    // "01:02:03" gives 3600 + 120 + 3 = 3723 seconds. The fields are not limited to 59, so
    // "00:90:00" gives 5400.
    return hours * 3600 + minutes * 60 + seconds;
}

juce::FlexBox& LoudnessGuiTab::getRowBpm()
{
    const int index = (int) PluginParamFloat::bpm;
    auto* slider = getFloatSlider (index);
    setSuffix (slider, " bpm");

    // While the tempo is taken from the host the slider stays visible but cannot be moved. The
    // state is set on every build, so switching the option off enables the slider again at the
    // next one.
    if (slider != nullptr)
        slider->setEnabled (! paramBool (PluginParamBool::hostBPM));

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("BPM", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));

    // The host tempo choice is offered only inside a host; in the standalone application the
    // slider takes that width too.
    if (! isStandaloneApplication())
        row.items.add (rowItem (itemOf (getBoolToggle (PluginParamBool::hostBPM)), wideChoiceWidth, rowHeight, rowMargin));

    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowDither()
{
    auto* slider = getFloatSlider (PluginParamFloat::ditherStrength);
    // An empty suffix makes the slider show the bare number.
    setSuffix (slider, {});

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Dither", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));

    const int writeMode = (int) PluginParamInt::gainChangeWriteMode;

    // Three conditions guard the write mode choice: running as a plug-in, having a processor, and
    // that processor exposing the parameter to the host. The null test must come before the lookup
    // that uses the pointer.
    if (! isStandaloneApplication() && processor != nullptr && processor->getHostIntParameter (writeMode) != nullptr)
        row.items.add (rowItem (itemOf (getIntComboBox (writeMode)), wideChoiceWidth, rowHeight, rowMargin));

    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowGuiSettings()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    // A control that could not be obtained is left out with its margin, so the others close up.
    // The flexible spacer added first keeps the whole group at the right-hand edge.
    const auto add = [this, &row] (juce::Component* component) {
        if (component != nullptr)
            row.items.add (measuredItem (*component).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    };

    row.items.add (rowItem (juce::FlexItem().withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    add (getSettingsButton (SettingsButton::velocityToggle));
    add (getSettingsComboBox (SettingsComboBox::uiScale));
    add (getSettingsComboBox (SettingsComboBox::axisScale));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowGeneralSettings()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);

    for (auto* row : { &getRowBpm(), &getRowDither(), &getRowGuiSettings() })
        column.items.add (juce::FlexItem (*row).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));

    return column;
}

// Common builder for a quantity that can be given in samples, milliseconds or beats. The caller
// passes the parameter index for every form, and unitIndex decides which of them get a slider in
// this row. The helpers capture by reference, which is fine because they are used only before the
// method returns.
juce::FlexBox& LoudnessGuiTab::getRowUnitSliders (const juce::String& label, int unitIndex, int samples, int ms,
                                                  int beatsNum, int beatsDen, const char* denominatorKey, float unitWidth,
                                                  juce::ComboBox* units)
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    const auto field = itemMargins[fieldMargin];
    const auto addLabelItem = [&] { row.items.add (addSizedLabel (label.toRawUTF8(), "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin])); };
    const auto addSlider = [&] (juce::Slider* slider) { row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight).withMargin (field)); };

    // 0 is samples, 1 milliseconds and 2 a fraction of beats. Any other index, including the -1
    // for no selection, adds neither label nor slider; this is why the label is added inside each
    // case and not ahead of the switch.
    switch (unitIndex)
    {
        case 0:
            if (auto* slider = getFloatSlider (samples))
            {
                // Replacing the function does not redraw the number already in the text box, so
                // updateText has to follow.
                slider->textFromValueFunction = [] (double value) { return samplesText (value); };
                slider->updateText();
            }

            addLabelItem();
            addSlider (getFloatSlider (samples));
            break;
        case 1:
            setSuffix (getFloatSlider (ms), " ms");
            addLabelItem();
            addSlider (getFloatSlider (ms));
            break;
        case 2:
            addLabelItem();
            addSlider (getFloatSlider (beatsNum));
            // The slash has the same text in each beats row, so a key supplied by the caller tells
            // these labels apart: the block size and the look-ahead budget can both be in beats on
            // the same page.
            row.items.add (addSizedLabel ("/ ", denominatorKey, 0.0f).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
            addSlider (getFloatSlider (beatsDen));
            break;
        default:
            break;
    }

    // Added whatever the unit, so the user can still choose one when nothing is selected.
    row.items.add (rowItem (itemOf (units), unitWidth, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowBlockSize()
{
    auto* units = getIntComboBox (PluginParamInt::blockSizeUnits);
    // The position in the list is used, not an item id, so the order of the combo box entries has
    // to match the cases of getRowUnitSliders. A missing combo box is treated like an empty
    // selection, -1.
    return getRowUnitSliders ("Blocksize", units != nullptr ? units->getSelectedItemIndex() : -1, (int) PluginParamFloat::blockSize,
                              (int) PluginParamFloat::blockSizeMs, (int) PluginParamFloat::blockSizeBeatsNum,
                              (int) PluginParamFloat::blockSizeBeatsDen, "blockSize", wideChoiceWidth, units);
}

juce::FlexBox& LoudnessGuiTab::getRowLookaheadBudget()
{
    auto* units = getIntComboBox (PluginParamInt::lookaheadBudgetUnits);
    return getRowUnitSliders ("Look-ahead budget", units != nullptr ? units->getSelectedItemIndex() : -1,
                              (int) PluginParamFloat::lookaheadBudget, (int) PluginParamFloat::lookaheadBudgetMs,
                              (int) PluginParamFloat::lookaheadBudgetBeatsNum, (int) PluginParamFloat::lookaheadBudgetBeatsDen,
                              "lookahead-budget", wideChoiceWidth, units);
}

juce::FlexBox& LoudnessGuiTab::getRowDelayCompensation()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (rowItem (juce::FlexItem().withFlex (1.0f), 0.0f, rowHeight, rowMargin));

    // In the standalone application the row stays blank but is still returned, so the column keeps
    // its height and the rows below do not move up.
    if (! isStandaloneApplication())
    {
        row.items.add (rowItem (juce::FlexItem(), 160.0f, rowHeight, rowMargin));

        if (auto* toggle = getBoolToggle (PluginParamBool::delayCompensation))
            row.items.add (rowItem (measuredItem (*toggle), 0.0f, rowHeight, rowMargin));
    }

    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowTimingSettings()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);

    for (auto* row : { &getRowBlockSize(), &getRowLookaheadBudget(), &getRowDelayCompensation(), &getRowApplyDiscard() })
        column.items.add (juce::FlexItem (*row).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));

    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowHistoryControls()
{
    auto* units = getIntComboBox (PluginParamInt::historyLengthUnitsV2);
    const int unit = units != nullptr ? units->getSelectedItemIndex() : -1;
    // Both tables are indexed by the unit and must stay in step: unit 1 takes historyLengthSecs
    // together with " secs".
    static constexpr PluginParamFloat timeSliders[] = { PluginParamFloat::historyLength, PluginParamFloat::historyLengthSecs,
                                                        PluginParamFloat::historyLengthMins };
    static constexpr const char* suffixes[] = { " smp", " secs", " mins" };

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    const auto field = itemMargins[fieldMargin];
    const auto label = [&] { row.items.add (addSizedLabel ("History time", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin])); };

    // The range test protects the table lookup. A unit of -1 matches neither branch and leaves
    // only the units box in the row.
    if (unit >= 0 && unit <= 2)
    {
        auto* slider = getFloatSlider (timeSliders[unit]);
        setSuffix (slider, suffixes[unit]);
        label();
        row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight).withMargin (field));
    }
    else if (unit == 3)
    {
        // Beats need two sliders, numerator and denominator, which is why this unit is handled
        // outside the tables.
        label();
        row.items.add (itemOf (getFloatSlider (PluginParamFloat::historyLengthBeatsNum)).withFlex (1.0f).withHeight (rowHeight).withMargin (field));
        row.items.add (addSizedLabel ("/ ", "history", 0.0f).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
        row.items.add (itemOf (getFloatSlider (PluginParamFloat::historyLengthBeatsDen)).withFlex (1.0f).withHeight (rowHeight).withMargin (field));
    }

    row.items.add (rowItem (itemOf (units), 160.0f, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowHistory()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (getRowHistoryControls()).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    return column;
}

// Stacks a choice box over a pair of sliders. The two flags pick one of four parameter sets:
// attack or release, either for the gate or for the main timing.
juce::FlexBox& LoudnessGuiTab::getRowTimeUnits (bool attack, bool gate)
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    auto& sliders = rows.addRow (juce::FlexBox::Direction::row);
    // Places two equally wide sliders with a 4 pixel gap. A null suffix leaves the sliders'
    // present text format alone, which the beats pair uses; the enabled state is written in either
    // case, so nothing lingers from an earlier build.
    const auto addPair = [&] (int first, int second, const char* suffix, bool enabled) {
        for (int index : { first, second })
        {
            auto* slider = getFloatSlider (index);

            if (suffix != nullptr)
                setSuffix (slider, suffix);

            if (slider != nullptr)
                slider->setEnabled (enabled);
        }

        sliders.items.add (itemOf (getFloatSlider (first)).withFlex (1.0f));
        sliders.items.add (juce::FlexItem().withWidth (4.0f));
        sliders.items.add (itemOf (getFloatSlider (second)).withFlex (1.0f));
    };

    if (gate)
    {
        const auto mode = attack ? PluginParamInt::gateAttackMode : PluginParamInt::gateReleaseMode;
        const int custom = paramInt (mode);
        column.items.add (itemOf (getIntComboBox (mode)).withHeight (rowHeight));
        addPair (attack ? (int) PluginParamFloat::gateAttackMs : (int) PluginParamFloat::gateReleaseMs,
                 attack ? (int) PluginParamFloat::gateAttackHoldMs : (int) PluginParamFloat::gateReleaseHoldMs, " ms",
                 custom == 1 || custom == 2);
    }
    else
    {
        const auto unitsIndex = attack ? PluginParamInt::attackUnits : PluginParamInt::releaseUnits;
        column.items.add (itemOf (getIntComboBox (unitsIndex)).withHeight (rowHeight));

        struct Pair
        {
            PluginParamFloat attackFirst, attackSecond, releaseFirst, releaseSecond;
            const char* suffix;
        };

        // Indexed by the units parameter, so the order of the entries is part of the contract: 0
        // samples, 1 milliseconds, 2 beats, 3 percent of the look-ahead. With units 2 and attack
        // false, the pair is releaseBeatsNum and releaseBeatsDen.
        static constexpr Pair pairs[] = {
            { PluginParamFloat::attack, PluginParamFloat::attackHold, PluginParamFloat::release, PluginParamFloat::releaseHold, " smp" },
            { PluginParamFloat::attackMs, PluginParamFloat::attackHoldMs, PluginParamFloat::releaseMs, PluginParamFloat::releaseHoldMs, " ms" },
            { PluginParamFloat::attackBeatsNum, PluginParamFloat::attackBeatsDen, PluginParamFloat::releaseBeatsNum,
              PluginParamFloat::releaseBeatsDen, nullptr },
            { PluginParamFloat::attackLookaheadPercent, PluginParamFloat::attackHoldLookaheadPercent,
              PluginParamFloat::releaseLookaheadPercent, PluginParamFloat::releaseHoldLookaheadPercent, "%" },
        };

        // A value outside the table leaves the slider box empty, while the choice box above it
        // remains usable.
        if (const int units = paramInt (unitsIndex); units >= 0 && units <= 3)
        {
            const auto& pair = pairs[units];
            addPair (attack ? (int) pair.attackFirst : (int) pair.releaseFirst,
                     attack ? (int) pair.attackSecond : (int) pair.releaseSecond, pair.suffix, true);
        }
    }

    // The choice box has a fixed height, so the sliders get all the height that remains in the
    // column.
    column.items.add (juce::FlexItem (sliders).withFlex (1.0f));
    return column;
}

// Brings the existing timing controls into line with the parameters before placing them. Each
// pointer is tested on its own, so a missing button does not keep the others from being updated.
juce::FlexBox& LoudnessGuiTab::getRowTimingControls()
{
    const bool linked = paramBool (PluginParamBool::channelLink);

    if (channelLinkButton != nullptr)
    {
        // Sent without notification, because the state is copied from the parameter and must not
        // come back as if the user had clicked.
        channelLinkButton->setToggleState (linked, juce::dontSendNotification);
        channelLinkButton->setButtonText (iconTagToText (linked ? "<link>" : "<link_off>"));
        channelLinkButton->setEnabled (true);
    }

    if (lowLatencyButton != nullptr)
    {
        setupLowLatencyButton (*lowLatencyButton, paramBool (PluginParamBool::timingLowLatency));
        lowLatencyButton->setEnabled (true);
    }

    auto* timing = getIntComboBox (PluginParamInt::timingModeV3);

    if (timing != nullptr)
        timing->setEnabled (true);

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    // Only the mode list stretches; the two icon buttons and the 5 pixel gaps keep their widths.
    row.items.add (itemOf (timing).withFlex (1.0f).withHeight (rowHeight));
    row.items.add (juce::FlexItem().withWidth (5.0f).withHeight (rowHeight));
    row.items.add (itemOf (channelLinkButton).withWidth (iconButtonWidth).withHeight (rowHeight));
    row.items.add (juce::FlexItem().withWidth (5.0f).withHeight (rowHeight));
    row.items.add (itemOf (lowLatencyButton).withWidth (iconButtonWidth).withHeight (rowHeight));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowTiming()
{
    auto& box = rows.addRow (juce::FlexBox::Direction::column);
    return setupSection (box, "Timing", juce::FlexItem (getRowTimingControls()), false);
}
