// Rows of the product line's limiter page: the limiter section and the rows
// of one loudness type of the per-type limiter.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "LoudnessParams/LoudnessParams.h"

// Builds the limiter controls in two forms: a section of threshold, ceiling and look-ahead rows
// governed by limiterMode, and a column for the loudness type of the current limiter tab. The
// builders read mode, link and enable parameters as they run and set the controls' state from
// them, so they have to run again after such a change. Host ranges are taken over before slider
// limits or budgets are used. The double-click value is a plain clamp that the look-ahead row
// applies to its slider's limits.
double LoudnessGuiTab::getLookaheadDoubleClickValue (double rangeStart, double rangeEnd) noexcept
{
    // The range's start wins last: 0 to 10 gives 3, 0 to 2 gives 2, and 5 to 10 gives 5.
    return std::max (rangeStart, std::min (3.0, rangeEnd));
}

juce::FlexBox& LoudnessGuiTab::getRowLimiter()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);

    // A braced list is evaluated from left to right, so the rows are created in the order in which
    // they are stacked.
    for (auto* row : { &getRowLimiterThreshold(), &getRowLimiterCeiling(), &getRowLimiterLookahead() })
        column.items.add (juce::FlexItem (*row).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));

    return column;
}

namespace
{
const char* limiterUnits (int mode)
{
    // Mode 2 reads in dBFS; other modes, 0 included, show dBTP.
    return mode == 2 ? " dBFS" : " dBTP";
}
} // namespace

juce::FlexBox& LoudnessGuiTab::getRowLimiterThreshold()
{
    const int mode = paramInt (PluginParamInt::limiterMode);
    auto* slider = getFloatSlider (PluginParamFloat::limiterThreshold);

    if (slider != nullptr)
        slider->setEnabled (mode != 0);

    setSuffix (slider, limiterUnits (mode));

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Limiter threshold", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    row.items.add (rowItem (itemOf (slider).withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    row.items.add (rowItem (itemOf (getIntComboBox (PluginParamInt::limiterMode)), wideChoiceWidth, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLimiterCeiling()
{
    const int mode = paramInt (PluginParamInt::limiterMode);
    const bool linked = paramBool (PluginParamBool::thresholdLink);
    auto& link = addParamIconButton ((int) PluginParamBool::thresholdLink, "<sync_disabled>", "");
    auto* slider = getFloatSlider (PluginParamFloat::limiterCeiling);

    // A linked ceiling cannot be edited, but the link button depends on the mode alone, so the
    // link can still be released here.
    if (slider != nullptr)
        slider->setEnabled (mode != 0 && ! linked);

    // The button is requested with the unlinked icon, so its text is set again to match the
    // current link state.
    link.setButtonText (iconTagToText (linked ? "<sync>" : "<sync_disabled>"));
    link.setEnabled (mode != 0);
    setSuffix (slider, limiterUnits (mode));

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Limiter ceiling", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    row.items.add (rowItem (itemOf (slider).withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    // The button is as wide as the mode box above, so both sliders end at the same place.
    row.items.add (rowItem (juce::FlexItem (link), wideChoiceWidth, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLimiterLookahead()
{
    const int index = (int) PluginParamFloat::limiterLookaheadMs;
    auto* slider = getFloatSlider (index);

    // Comes before the double-click value, which reads the slider's minimum and maximum and should
    // see the range left by this call.
    takeHostRange (index);

    if (slider != nullptr)
    {
        // The 3 ms return works on whatever range the slider has, host-visible or not.
        if (getLookaheadBudget() > 0)
            slider->setDoubleClickReturnValue (true, getLookaheadDoubleClickValue (slider->getMinimum(), slider->getMaximum()));

        slider->setEnabled (paramInt (PluginParamInt::limiterMode) != 0);
    }

    setSuffix (slider, " ms");

    // The empty item ends the slider where the choice and the button above end.
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Limiter look-ahead", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    row.items.add (rowItem (itemOf (slider).withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    row.items.add (rowItem (juce::FlexItem(), wideChoiceWidth, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLimiterType()
{
    // Maps tab positions to window types: tab 0 shows type 5 and tab 3 shows type 2. A tab outside
    // 0 to 5 falls back to type 0, which is also what tab 2 shows.
    static constexpr int tabWindowTypes[] = { 5, 1, 0, 2, 4, 3 };
    const int tab = getLimiterTab();
    const int w = tab >= 0 && tab < 6 ? tabWindowTypes[tab] : 0;
    const auto typeName = LoudnessParams::getLoudnessTypeStr (PluginParams::toLoudnessType (w, false));

    // The positions matter: the code below picks the ceiling as entry 1 and the attack as entry 2.
    const int indices[] = { LoudnessParams::getLimiterThresholdIndex (w), LoudnessParams::getLimiterCeilingIndex (w),
                            LoudnessParams::getLimiterAttackIndex (w) };

    takeHostRange (indices[2]);

    if (auto* attack = getFloatSlider (indices[2]))
        attack->setEnabled (getAttackBudget() > 0);

    // The enable flag only dims the controls to a quarter opacity. Alpha does not block input, so
    // a dimmed slider can still be moved unless it is disabled separately.
    const bool enabled = paramBool (LoudnessParams::getEnableIndex (w));

    // As in getRowLimiterCeiling, a linked ceiling is locked, here by the link parameter of this
    // type.
    if (auto* ceiling = getFloatSlider (indices[1]))
        ceiling->setEnabled (! paramBool (LoudnessParams::getThresholdLinkIndex (w)));

    auto& column = rows.addRow (juce::FlexBox::Direction::column);

    for (int index : indices)
    {
        auto& label = addParamLabel (index, typeName);
        auto* slider = getFloatSlider (index);
        label.setAlpha (enabled ? 1.0f : 0.25f);

        if (slider != nullptr)
            slider->setAlpha (enabled ? 1.0f : 0.25f);

        auto& row = rows.addRow (juce::FlexBox::Direction::row);
        row.items.add (juce::FlexItem (label).withWidth (90.0f).withHeight (rowHeight));
        row.items.add (juce::FlexItem().withWidth (4.0f).withHeight (rowHeight));
        row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight));

        // A 6 px spacer precedes every row, the first included, so the three rows need 18 px on
        // top of their own heights.
        column.items.add (juce::FlexItem().withHeight (6.0f));
        column.items.add (juce::FlexItem (row).withHeight (rowHeight));
    }

    return column;
}
