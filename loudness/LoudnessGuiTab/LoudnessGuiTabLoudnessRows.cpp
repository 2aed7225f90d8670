// Rows of the contour and loudness pages, the product line's TrueGain
// arrangement, and the three sliders whose range or enablement follows the
// engine's state.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "PluginGuiParameterComponents/PluginGuiParameterComponents.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessParams/LoudnessParams.h"

// Builds the flex rows of the contour, adaptive and loudness pages and keeps the sliders whose
// range or enablement depends on parameters in step with them. The row builders take fresh boxes
// from the shared rows store, fill them with labels, sliders and combo boxes, and return the box
// for a caller to nest or lay out. A FlexItem holds only a pointer to a nested box, so the boxes
// come from rows instead of locals and must stay in place until performLayout has run. The sync
// methods look up their controls themselves, so they can run without rebuilding a row.
juce::FlexBox& LoudnessGuiTab::getRowWithSlider (const juce::String& label, const char* keySuffix, juce::Slider* slider)
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel (label.toRawUTF8(), keySuffix, rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));
    return row;
}

// The flags affect only the first two rows; output gain and attack/release follow in either case.
// The column therefore holds two rows with both flags false and four with both true, and the
// height it needs changes with them.
juce::FlexBox& LoudnessGuiTab::getRowContourSettings (bool showWeight, bool showReferenceSpl)
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    const auto add = [this, &column] (juce::FlexBox& row) {
        column.items.add (juce::FlexItem (row).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    };

    if (showWeight)
        add (getRowContourWeight());

    if (showReferenceSpl)
        add (getRowReferenceSpl());

    add (getRowOutputGain());
    add (getRowAttackRelease());
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowContourWeight()
{
    const int index = (int) PluginParamFloat::contourWeight;
    setSuffix (getFloatSlider (index), "%");
    return getRowWithSlider (LoudnessParams::getFloatParamLabel (index), "", getFloatSlider (index));
}

juce::FlexBox& LoudnessGuiTab::getRowOutputGain()
{
    const int index = (int) PluginParamFloat::outputGainV2;
    setSuffix (getFloatSlider (index), " dB");
    return getRowWithSlider (LoudnessParams::getFloatParamLabel (index), "", getFloatSlider (index));
}

// Both sliders have a flex of 1, so they split evenly what the two fixed-width labels and the
// margins leave: 300 free units give 150 to each.
juce::FlexBox& LoudnessGuiTab::getRowAttackRelease()
{
    auto* attack = getFloatSlider (PluginParamFloat::attackMs);
    auto* release = getFloatSlider (PluginParamFloat::releaseMs);
    setSuffix (attack, " ms");
    setSuffix (release, " ms");

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    const auto label = itemMargins[rowMargin];
    const auto field = itemMargins[fieldMargin];
    row.items.add (addSizedLabel ("Attack", "", rowLabelWidth).withHeight (rowHeight).withMargin (label));
    row.items.add (itemOf (attack).withFlex (1.0f).withHeight (rowHeight).withMargin (field));
    row.items.add (addSizedLabel ("Release", "", rowLabelWidth).withHeight (rowHeight).withMargin (label));
    row.items.add (itemOf (release).withFlex (1.0f).withHeight (rowHeight).withMargin (field));
    return row;
}

namespace
{
// A level slider with its value typed in a box at its left.
void makeLevelSlider (juce::Slider* slider)
{
    // Callers hand over the result of getFloatSlider unchecked, so a missing slider has to end
    // here, before the first call on it.
    if (slider == nullptr)
        return;

    slider->setSliderStyle (juce::Slider::LinearHorizontal);
    // The false keeps the box editable. The 90 by 22 pixels come out of the slider's own area, so
    // the track gets only what remains.
    slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 90, 22);
    // Absolute dragging keeps the thumb with the mouse; in velocity mode the change would depend
    // on the speed of the drag.
    slider->setVelocityBasedMode (false);
}
} // namespace

// Runs syncReferenceSplEnabled while building, so the slider and its preset box already appear
// locked if a calibration signal is playing. makeLevelSlider touches neither suffix nor
// enablement, so the two calls do not undo each other.
juce::FlexBox& LoudnessGuiTab::getRowReferenceSpl()
{
    const int index = (int) PluginParamFloat::referenceSPL;
    auto* slider = getFloatSlider (index);
    makeLevelSlider (slider);
    syncReferenceSplEnabled();

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (floatLabelItem (index, "", rowLabelWidth));
    row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));
    row.items.add (rowItem (itemOf (getSettingsComboBox (SettingsComboBox::referenceSpl)), wideChoiceWidth, rowHeight, rowMargin));
    return row;
}

// Looks up both controls afresh and tests each for null before setting its enablement, so one
// missing control does not keep the other from following.
void LoudnessGuiTab::syncReferenceSplEnabled()
{
    auto* slider = getFloatSlider (PluginParamFloat::referenceSPL);
    setSuffix (slider, " dB");

    // A headphone calibration signal fixes the reference level while it plays.
    const int signal = paramInt (PluginParamInt::calibrationSignalTypeV2);
    // Both parts must hold: signal 3 that is selected but not playing locks nothing, and signal 2
    // leaves the level free even while it plays.
    const bool locked = (signal == 3 || signal == 4) && paramBool (PluginParamBool::playCalibrationSignal);

    if (slider != nullptr)
        slider->setEnabled (! locked);

    // The preset box takes the same lock as the slider, so the row is not left half editable.
    if (auto* presets = getSettingsComboBox (SettingsComboBox::referenceSpl))
        presets->setEnabled (! locked);
}

juce::FlexBox& LoudnessGuiTab::getRowAdaptive()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (getRowAdaptiveGeneral()).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    column.items.add (juce::FlexItem (getRowAdaptiveThreshold()).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    return column;
}

// Order from left to right: fixed-width label, the toggles that exist, a flexible gap, and the
// type box with a fixed width of 160.
juce::FlexBox& LoudnessGuiTab::getRowAdaptiveGeneral()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    const auto margin = itemMargins[rowMargin];
    row.items.add (addSizedLabel ("General", "adaptive", rowLabelWidth).withHeight (rowHeight).withMargin (margin));

    // A toggle that does not exist is left out and the next item takes its place. The null test
    // has to come first because measuredItem is given a reference.
    for (auto index : { PluginParamBool::adaptiveStartup, PluginParamBool::adaptiveEdges })
        if (auto* toggle = getBoolToggle (index))
            row.items.add (measuredItem (*toggle).withHeight (rowHeight).withMargin (margin));

    // This empty flexible item soaks up the free width and so pushes the type box to the right
    // edge of the row.
    row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight).withMargin (margin));
    row.items.add (rowItem (itemOf (getIntComboBox (PluginParamInt::adaptiveType)), 160.0f, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowAdaptiveThreshold()
{
    auto* slider = getFloatSlider (PluginParamFloat::adaptiveThreshold);

    // Adaptive type 0 disables the threshold and other values enable it. The type is read when the
    // row is built, so this has to run again after the type changes.
    if (slider != nullptr)
        slider->setEnabled (paramInt (PluginParamInt::adaptiveType) != 0);

    setSuffix (slider, juce::String::fromUTF8 (LoudnessParams::getDbUnitsStr()));

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    const auto margin = itemMargins[rowMargin];
    row.items.add (addSizedLabel ("Threshold", "adaptive", rowLabelWidth).withHeight (rowHeight).withMargin (margin));
    row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight).withMargin (margin));
    return row;
}

// The lookahead row appears only with a budget above 0. getAdaptiveSplGroupItem derives the height
// of the group from the same budget, so the two conditions have to change together or the rows
// will not match the reserved space.
juce::FlexBox& LoudnessGuiTab::getRowAdaptiveSpl()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    const auto margin = itemMargins[rowMargin];

    if (getLookaheadBudget() > 0)
        column.items.add (juce::FlexItem (getRowLookahead()).withHeight (rowHeight).withMargin (margin));

    column.items.add (juce::FlexItem (getRowSplOffsetRange()).withHeight (rowHeight).withMargin (margin));
    return column;
}

// Only reserves the place of the group in the caller's column; the rows that go inside come from
// getRowAdaptiveSpl. The height is a minimum, passed through the current lookahead budget.
void LoudnessGuiTab::getAdaptiveSplGroupItem (juce::FlexBox& column)
{
    column.items.add (juce::FlexItem (addGroupRow ("Adaptive SPL", {}))
                          .withMinHeight (getAdaptiveSplGroupHeight (getLookaheadBudget()))
                          .withMargin (itemMargins[rowMargin]));
}

juce::FlexBox& LoudnessGuiTab::getRowLookahead()
{
    const int index = (int) PluginParamFloat::lookaheadMsV2;
    auto* slider = getFloatSlider (index);
    setSuffix (slider, " ms");

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (floatLabelItem (index, "", rowLabelWidth));
    // The fixed width is passed as 0 because the flex of 1 is meant to give the slider its width.
    row.items.add (rowItem (itemOf (slider).withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowSplOffsetRange()
{
    auto* low = getFloatSlider (PluginParamFloat::referenceOffsetMin);
    auto* high = getFloatSlider (PluginParamFloat::referenceOffsetMax);
    setSuffix (low, " dB");
    setSuffix (high, " dB");

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    const auto field = itemMargins[fieldMargin];
    row.items.add (addSizedLabel ("SPL offset range", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    row.items.add (itemOf (low).withFlex (1.0f).withHeight (rowHeight).withMargin (field));
    row.items.add (itemOf (high).withFlex (1.0f).withHeight (rowHeight).withMargin (field));
    return row;
}

// Can run on its own or as part of a page layout. When takeHostRange returns false nothing further
// happens, so enablement and suffix keep their former state.
void LoudnessGuiTab::syncLookaheadSlider()
{
    const int index = (int) PluginParamFloat::lookaheadMsV2;

    if (! takeHostRange (index))
        return;

    auto* slider = getFloatSlider (index);
    // Needs both a budget and a mode other than 0: a budget of 20 with mode 0 still disables the
    // slider. layoutPageDynamics sets the enablement again after this call.
    slider->setEnabled (getLookaheadBudget() > 0 && paramInt (PluginParamInt::lookaheadModeV2) != 0);
    slider->setTextValueSuffix (" ms");
}

//==============================================================================
// The TrueGain arrangement of the product line's loudness page.

juce::FlexBox& LoudnessGuiTab::getRowLoudnessAreas()
{
    // The mode decides where the three groups go. The groups are placeholders:
    // layoutPageContourDynamics lays this column out first and then fills "Contour" and "Dynamics"
    // by name from getRowContourLevels and getRowDynamics, so the titles must match there. A mode
    // outside 0 to 3 returns an empty column.
    const int mode = paramInt (PluginParamInt::trueGainModeV2);
    const auto margin = itemMargins[rowMargin];
    auto& column = rows.addRow (juce::FlexBox::Direction::column);

    // Here Dynamics is a strip over the full height at the right, and Contour sits below the
    // visualization at the left only.
    if (mode == 0 || mode == 3)
    {
        auto& left = rows.addRow (juce::FlexBox::Direction::column);
        left.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (margin));
        left.items.add (emptyItem (0.0f, 8.0f));
        left.items.add (juce::FlexItem (addGroupRow ("Contour", {})).withMinHeight (74.0f).withMargin (margin));

        auto& row = rows.addRow (juce::FlexBox::Direction::row);
        row.items.add (juce::FlexItem (left).withFlex (1.0f));
        // The strip is 108 wide to hold the items of 90 that getRowDynamics puts into it.
        row.items.add (juce::FlexItem (addGroupRow ("Dynamics", {})).withWidth (108.0f).withMargin (margin));
        column.items.add (juce::FlexItem (row).withFlex (1.0f).withMargin (margin));
    }
    else if (mode == 1 || mode == 2)
    {
        // Here Dynamics ends with the visualization, and Contour runs below both over the full
        // width.
        auto& top = rows.addRow (juce::FlexBox::Direction::row);
        top.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (margin));
        top.items.add (juce::FlexItem (addGroupRow ("Dynamics", {})).withWidth (108.0f).withMargin (margin));

        auto& inner = rows.addRow (juce::FlexBox::Direction::column);
        inner.items.add (juce::FlexItem (top).withFlex (1.0f));
        inner.items.add (emptyItem (0.0f, 8.0f));
        // The minimum is 100 instead of 74 because getRowContourLevels adds a target row in modes
        // 1 and 2.
        inner.items.add (juce::FlexItem (addGroupRow ("Contour", {})).withMinHeight (100.0f).withMargin (margin));
        column.items.add (juce::FlexItem (inner).withFlex (1.0f).withMargin (margin));
    }

    return column;
}

// Modes 0 and 3 stack true gain, attack and release with a divider between neighbours. Modes 1 and
// 2 drop true gain but keep its divider at the top and add one at the bottom. The flexible parts
// share the free height evenly, so each gets a third in the first case and half in the second.
juce::FlexBox& LoudnessGuiTab::getRowDynamics()
{
    const int mode = paramInt (PluginParamInt::trueGainModeV2);
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    // In a column the cross axis is horizontal, so this moves the items of width 90 to the right
    // edge.
    column.alignItems = juce::FlexBox::AlignItems::flexEnd;

    const auto add = [this, &column] (juce::FlexItem item) { column.items.add (rowItem (item, 90.0f, 0.0f, rowMargin)); };
    // The dividers share one title, so the key is what tells them apart. Both mode branches use
    // trueGainRight0, but only one of them runs in a call.
    const auto divider = [this, &add] (const char* key) {
        add (juce::FlexItem (addGroupComponent (std::string(), key)).withHeight (8.0f));
    };
    // Has no height of its own, yet it passes through add and so gets the same width and margin
    // settings as the real items.
    const auto nothing = juce::FlexItem().withHeight (0.0f);

    if (mode == 0 || mode == 3)
    {
        add (juce::FlexItem (getRowTrueGain()).withFlex (1.0f));
        divider ("trueGainRight0");
    }
    else if (mode == 1 || mode == 2)
    {
        add (nothing);
        divider ("trueGainRight0");
    }

    add (nothing);
    add (juce::FlexItem (getRowAttackOrRelease (true)).withFlex (1.0f));
    divider ("trueGainRight1");
    add (nothing);
    add (juce::FlexItem (getRowAttackOrRelease (false)).withFlex (1.0f));

    if (mode == 1 || mode == 2)
    {
        divider ("trueGainRight2");
        add (nothing);
    }

    return column;
}

// Syncs the slider before it is placed, so range, suffix and enablement already fit the current
// limits. The label keeps rowHeight and the slider takes the rest of the height.
juce::FlexBox& LoudnessGuiTab::getRowTrueGain()
{
    auto& label = addLabel ("True gain", "");
    label.setJustificationType (juce::Justification::centred);
    syncTrueGainSlider();

    auto& labelRow = rows.addRow (juce::FlexBox::Direction::row);
    labelRow.items.add (juce::FlexItem (label).withFlex (1.0f).withHeight (rowHeight));
    auto& sliderRow = rows.addRow (juce::FlexBox::Direction::row);
    sliderRow.items.add (itemOf (getFloatSlider (PluginParamFloat::trueGainV3)).withFlex (1.0f));

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (labelRow).withHeight (rowHeight));
    column.items.add (juce::FlexItem (sliderRow).withFlex (1.0f));
    return column;
}

// Uses the same two sliders as getRowAttackRelease. A component has only one position, so a page
// should lay out one of the two arrangements, not both.
juce::FlexBox& LoudnessGuiTab::getRowAttackOrRelease (bool attack)
{
    auto& label = addLabel (attack ? "Attack time" : "Release time", "");
    label.setJustificationType (juce::Justification::centred);
    auto* slider = getFloatSlider (attack ? PluginParamFloat::attackMs : PluginParamFloat::releaseMs);
    setSuffix (slider, " ms");

    auto& sliderRow = rows.addRow (juce::FlexBox::Direction::row);
    sliderRow.items.add (itemOf (slider).withFlex (1.0f));

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (label).withHeight (rowHeight));
    column.items.add (juce::FlexItem (sliderRow).withFlex (1.0f));
    return column;
}

// Builds two rows in modes 0 and 3 and three in modes 1 and 2. getRowLoudnessAreas reserves the
// height by the same mode, so a new row here needs a larger minimum there.
juce::FlexBox& LoudnessGuiTab::getRowContourLevels()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    const auto add = [this, &column] (juce::FlexBox& row) {
        column.items.add (juce::FlexItem (row).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    };
    const int mode = paramInt (PluginParamInt::trueGainModeV2);

    add (getRowReferenceSpl());

    if (mode == 1 || mode == 2)
    {
        auto* target = getFloatSlider (PluginParamFloat::targetSPL);
        makeLevelSlider (target);
        setSuffix (target, " dB");

        auto& label = addLabel ("Target SPL", "");
        label.setJustificationType (juce::Justification::centredLeft);

        auto& row = rows.addRow (juce::FlexBox::Direction::row);
        row.items.add (rowItem (juce::FlexItem (label), rowLabelWidth, rowHeight, rowMargin));
        row.items.add (itemOf (target).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));
        row.items.add (rowItem (itemOf (getSettingsComboBox (SettingsComboBox::targetSpl)), wideChoiceWidth, rowHeight, rowMargin));
        add (row);
    }

    // These two values are the limits that syncTrueGainSlider reads for the range of the true gain
    // slider.
    auto* low = getFloatSlider (PluginParamFloat::trueGainMin);
    auto* high = getFloatSlider (PluginParamFloat::trueGainMax);
    setSuffix (low, " dB");
    setSuffix (high, " dB");

    auto& range = rows.addRow (juce::FlexBox::Direction::row);
    range.items.add (addSizedLabel ("TrueGain range", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    range.items.add (itemOf (low).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));
    range.items.add (itemOf (high).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));
    add (range);
    return column;
}

// Limits, value, range, skew and final clamp build on each other in this order. The parameter
// value is clamped to the limits first, and the slider is written only once its range and skew are
// set.
void LoudnessGuiTab::syncTrueGainSlider()
{
    const int index = (int) PluginParamFloat::trueGainV3;
    auto* slider = getFloatSlider (index);

    if (slider == nullptr)
        return;

    slider->setTextValueSuffix (" dB");

    const double low = paramFloat (PluginParamFloat::trueGainMin);
    // The minimum wins when the maximum lies below it (then the range is a single value).
    const double high = std::max (low, (double) paramFloat (PluginParamFloat::trueGainMax));
    // With limits of -6 and 6 a parameter value of 9 becomes 6. With a minimum of -6 and a maximum
    // of -10, high is -6 and so is the value.
    double value = std::max (low, std::min ((double) paramFloat (index), high));

    // Values this close to zero are shown as a plain 0, which avoids a reading such as -0.00.
    if (std::abs (value) < 0.01)
        value = 0.0;

    // A slider needs a range of some width, so limits that coincide are widened by one step each
    // way and the control is disabled. Limits of -6 and -6 give -6.01 to -5.99.
    if (std::abs (high - low) < 0.01)
    {
        slider->setRange (low - 0.01, high + 0.01, 0.01);
        slider->setEnabled (false);
    }
    else
    {
        slider->setRange (low, high, 0.01);
        slider->setEnabled (true);
    }

    // Zero goes to the middle of the track only if it lies strictly inside the range; with zero on
    // an end the skew could not be computed. Limits of -12 and 6 are skewed, while 0 and 6 stay
    // linear.
    if (slider->getMinimum() < 0.0 && slider->getMaximum() > 0.0)
        slider->setSkewFactorFromMidPoint (0.0);
    else
        slider->setSkewFactor (1.0);

    // Needed again because rounding to zero may have left the range: a minimum of 0.005 with a
    // value of 0.005 gives 0 above and is brought back to 0.005 here.
    value = juce::jlimit (slider->getMinimum(), slider->getMaximum(), value);

    // The notification is synchronous, so listeners have handled the new value before the resync
    // below.
    if (slider->getValue() != value)
        slider->setValue (value, juce::sendNotificationSync);

    if (auto* controls = getParameterControls())
        controls->resyncSlider (index);
}
