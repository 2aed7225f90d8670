// Rows of the product line's Dynamics and Statistics pages and the side
// columns of a dynamics view, with the ratio texts.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "LoudnessParams/LoudnessParams.h"

#include <cmath>
#include <cstdio>

//==============================================================================
// Ratio texts.

namespace
{
// The first format that reads a number wins; text neither reads, or a number
// that is not finite, gives 0.
double parseRatio (const juce::String& text, const char* first, const char* second)
{
    // Stays 0 when a format fails before it reaches its number, so the second attempt starts from
    // a clean value.
    double value = 0.0;
    const char* utf8 = text.toRawUTF8();

    // sscanf returns the number of conversions, or a negative EOF for empty text, hence the
    // comparison with exactly 1 instead of a test for nonzero.
    if (std::sscanf (utf8, first, &value) != 1 && std::sscanf (utf8, second, &value) != 1)
        return 0.0;

    // %lf also accepts words such as "inf" and "nan", so a successful read does not yet mean a
    // usable number.
    return std::isfinite (value) ? value : 0.0;
}
} // namespace

// Writes 4 as "4.00:1", which parseCompressionRatio reads back as 4. Digits past the second
// decimal are lost on the way through the text.
juce::String LoudnessGuiTab::compressionRatioText (double value)
{
    return juce::String (value, 2) + ":1";
}

double LoudnessGuiTab::parseCompressionRatio (const juce::String& text)
{
    // The conversion counts as soon as the number is read, whatever follows it, so "4:1" and "4"
    // both give 4 through the first format.
    return parseRatio (text, "%lf:1", "%lf");
}

// Puts the value on the right-hand side, the mirror of compressionRatioText: 2 becomes "1:2.00".
juce::String LoudnessGuiTab::expansionRatioText (double value)
{
    return "1:" + juce::String (value, 2);
}

double LoudnessGuiTab::parseExpansionRatio (const juce::String& text)
{
    // The order of the formats matters: "%lf" first would read "1:2.5" as 1. As it stands that
    // text gives 2.5. A plain "2.5" fails on the literal 1 and falls to the second format, and a
    // lone "1" runs out at the colon and is then read as 1.
    return parseRatio (text, "1:%lf", "%lf");
}

//==============================================================================
// Range rows.

juce::FlexBox& LoudnessGuiTab::getRowRange (int labelIndex, juce::Slider* minSlider, juce::Component* rangeSlider,
                                            juce::Slider* maxSlider, juce::ToggleButton* learnToggle,
                                            juce::ComboBox* presetChoice, const juce::String& suffix)
{
    // The outer sliders get just the width of their number boxes; a null slider counts as 0.
    const auto boxWidth = [] (juce::Slider* s) { return s != nullptr ? (float) s->getTextBoxWidth() : 0.0f; };

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    // The callers pass the index of the minimum parameter, so the row's label comes from that
    // parameter and not from the maximum.
    row.items.add (floatLabelItem (labelIndex, "", 110.0f));
    row.items.add (rowItem (juce::FlexItem(), 4.0f, rowHeight, rowMargin));
    row.items.add (rowItem (itemOf (minSlider), boxWidth (minSlider), rowHeight, rangeFirstMargin));
    // This is the one flexible item. It grows into the space when the learn toggle or the preset
    // choice is left out.
    row.items.add (rowItem (itemOf (rangeSlider).withFlex (1.0f), 0.0f, rowHeight, rangeMiddleMargin));
    row.items.add (rowItem (itemOf (maxSlider), boxWidth (maxSlider), rowHeight, rangeLastMargin));

    // The toggle and the gap after it come and go together, so a row without it has no stray 4 px.
    if (learnToggle != nullptr)
    {
        row.items.add (rowItem (juce::FlexItem (*learnToggle), 70.0f, rowHeight, rowMargin));
        row.items.add (rowItem (juce::FlexItem(), 4.0f, rowHeight, rowMargin));
    }

    if (presetChoice != nullptr)
        row.items.add (rowItem (juce::FlexItem (*presetChoice), wideChoiceWidth, rowHeight, rowMargin));

    // The range slider arrives as a plain Component, so the suffix goes to the two number sliders
    // alone.
    setSuffix (minSlider, suffix);
    setSuffix (maxSlider, suffix);
    return row;
}

namespace
{
juce::String loudnessUnits (int type)
{
    // The unit text is decoded explicitly as UTF-8, because building a juce::String straight from
    // a char pointer expects plain ASCII.
    return juce::String::fromUTF8 (LoudnessParams::getLoudnessTypeUnitsStr (type));
}
} // namespace

// Has content only for dynamicsType 0; for other types it returns an empty row, so callers can
// nest the result without a test of their own.
juce::FlexBox& LoudnessGuiTab::getRowSourceRange()
{
    if (paramInt (PluginParamInt::dynamicsType) != 0)
        return rows.addRow (juce::FlexBox::Direction::row);

    const int type = paramInt (PluginParamInt::loudnessTypeV2);
    auto* learn = getBoolToggle (PluginParamBool::learnSource);

    // Peak types work on the dBFS parameters and have no preset choice, hence the null argument.
    // The remaining types use the LUFS parameters and the source range combo box.
    if (PluginParams::isPeakType (type))
        return getRowRange ((int) PluginParamFloat::sourceMinDBFS, getFloatSlider (PluginParamFloat::sourceMinDBFS),
                            getRangeSlider (RangeSlider::sourceDbfs), getFloatSlider (PluginParamFloat::sourceMaxDBFS), learn,
                            nullptr, loudnessUnits (type));

    return getRowRange ((int) PluginParamFloat::sourceMinLUFS, getFloatSlider (PluginParamFloat::sourceMinLUFS),
                        getRangeSlider (RangeSlider::sourceLufs), getFloatSlider (PluginParamFloat::sourceMaxLUFS), learn,
                        getSettingsComboBox (SettingsComboBox::sourceRange), loudnessUnits (type));
}

// Chooses between the dBFS and LUFS parameters as getRowSourceRange does, but does not depend on
// dynamicsType, so the target row has content for every type of dynamics.
juce::FlexBox& LoudnessGuiTab::getRowTargetRange()
{
    const int type = paramInt (PluginParamInt::loudnessTypeV2);
    auto* learn = getBoolToggle (PluginParamBool::learnTarget);

    if (PluginParams::isPeakType (type))
        return getRowRange ((int) PluginParamFloat::targetMinDBFS, getFloatSlider (PluginParamFloat::targetMinDBFS),
                            getRangeSlider (RangeSlider::targetDbfs), getFloatSlider (PluginParamFloat::targetMaxDBFS), learn,
                            nullptr, loudnessUnits (type));

    return getRowRange ((int) PluginParamFloat::targetMinLUFS, getFloatSlider (PluginParamFloat::targetMinLUFS),
                        getRangeSlider (RangeSlider::targetLufs), getFloatSlider (PluginParamFloat::targetMaxLUFS), learn,
                        getSettingsComboBox (SettingsComboBox::targetRange), loudnessUnits (type));
}

juce::FlexBox& LoudnessGuiTab::getRowRanges()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    // The height is fixed even when the source row is empty, so the target row starts 26 px down
    // in either case.
    column.items.add (juce::FlexItem (getRowSourceRange()).withHeight (26.0f));
    column.items.add (juce::FlexItem (getRowTargetRange()).withHeight (26.0f));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowTargetRangeOnly()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (getRowTargetRange()).withHeight (26.0f));
    return column;
}

//==============================================================================
// Labelled columns: a centred label above a control.

juce::FlexBox& LoudnessGuiTab::getLabelledColumn (const juce::String& label, const char* keySuffix, juce::FlexItem control)
{
    auto& text = addTextLabel (label, keySuffix);
    text.setJustificationType (juce::Justification::centred);

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (text).withHeight (rowHeight));
    // The control needs no height from the caller: the flex set here makes it fill whatever the
    // label leaves.
    column.items.add (control.withFlex (1.0f));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowRate()
{
    auto* attack = getFloatSlider (PluginParamFloat::attackRate);
    auto* release = getFloatSlider (PluginParamFloat::releaseRate);
    setSuffix (attack, " dB/s");
    setSuffix (release, " dB/s");

    // The sliders sit in a row of their own so that the column can treat them as one item below
    // the mode box. In a box 108 px wide, the 4 px gap leaves 52 px for each slider.
    auto& sliders = rows.addRow (juce::FlexBox::Direction::row);
    sliders.items.add (itemOf (attack).withFlex (1.0f));
    sliders.items.add (juce::FlexItem().withWidth (4.0f));
    sliders.items.add (itemOf (release).withFlex (1.0f));

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.items.add (itemOf (getIntComboBox (PluginParamInt::rateMode)).withHeight (rowHeight));
    column.items.add (juce::FlexItem (sliders).withFlex (1.0f));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowLookaheadMode()
{
    auto& slider = rows.addRow (juce::FlexBox::Direction::row);
    slider.items.add (itemOf (getFloatSlider (PluginParamFloat::lookaheadMsV2)).withFlex (1.0f));

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    // Same shape as getRowRate: a choice of fixed height on top, and the slider's row stretched
    // over the rest.
    column.items.add (itemOf (getIntComboBox (PluginParamInt::lookaheadModeV2)).withHeight (rowHeight));
    column.items.add (juce::FlexItem (slider).withFlex (1.0f));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowKnee()
{
    auto* knee = getFloatSlider (PluginParamFloat::knee);
    // The knee is shown in the units of the current loudness type. They are read here, so the row
    // has to be built again when the type changes.
    setSuffix (knee, loudnessUnits (paramInt (PluginParamInt::loudnessTypeV2)));
    return getLabelledColumn ("Knee size", "", itemOf (knee));
}

juce::FlexBox& LoudnessGuiTab::getRowSkew()
{
    auto* skew = getFloatSlider (PluginParamFloat::distributionSkew);

    if (skew != nullptr)
    {
        // Clears any suffix the slider may carry, since the skew is shown without a unit.
        skew->setTextValueSuffix ({});
        skew->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // The false argument keeps the text box editable, so a value can be typed as well as
        // dragged.
        skew->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
    }

    return getLabelledColumn ("Skew", "", itemOf (skew));
}

juce::FlexBox& LoudnessGuiTab::getRowDryWet()
{
    auto* dryWet = getFloatSlider (PluginParamFloat::dryWet);
    setSuffix (dryWet, "%");
    return getLabelledColumn ("Dry/Wet", "", itemOf (dryWet));
}

// Takes the label from the parameter's own text, so one method serves any float parameter shown in
// dB.
juce::FlexBox& LoudnessGuiTab::getRowDecibels (int floatIndex)
{
    auto* slider = getFloatSlider (floatIndex);
    setSuffix (slider, " dB");
    return getLabelledColumn (juce::String::fromUTF8 (LoudnessParams::getFloatParamLabel (floatIndex)), "", itemOf (slider));
}

//==============================================================================
// Side columns of a dynamics view. Each takes at most 108 px off its side of the area.

namespace
{
// Cuts the strip off the caller's area, then shifts only the returned copy 16 px to the left. Two
// calls on an area starting at x = 0 and 400 px wide give strips from -16 to 92 and from 92 to
// 200, and leave the area starting at 216.
juce::Rectangle<float> takeLeft (juce::Rectangle<float>& area)
{
    return area.removeFromLeft (std::min (108.0f, area.getWidth())).translated (-16.0f, 0.0f);
}

// Shrinks the caller's area like takeLeft but does not shift the strip: 400 px from x = 0 gives a
// strip from 292 to 400.
juce::Rectangle<float> takeRight (juce::Rectangle<float>& area)
{
    return area.removeFromRight (std::min (108.0f, area.getWidth()));
}
} // namespace

// Lays its column out at once instead of returning a row. The area is passed by reference and
// comes back narrower, so the order in which a view calls the column methods decides which strip
// lies further out.
void LoudnessGuiTab::setupThresholdColumn (juce::Rectangle<float>& area)
{
    const int type = paramInt (PluginParamInt::loudnessTypeV2);
    // Each unit family has its own threshold parameter, so the slider and its suffix must follow
    // the same loudness type.
    auto* threshold = getFloatSlider (PluginParams::isPeakType (type) ? PluginParamFloat::thresholdDBFS : PluginParamFloat::thresholdLUFS);
    setSuffix (threshold, loudnessUnits (type));

    auto& label = addLabel ("Threshold", "");
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    // The 90 px items lean to the right edge of the 108 px strip, which leaves 18 px free on the
    // left, margins aside.
    column.alignItems = juce::FlexBox::AlignItems::flexEnd;
    column.items.add (rowItem (juce::FlexItem (label), 90.0f, rowHeight, rowMargin));
    column.items.add (rowItem (itemOf (threshold).withFlex (1.0f), 90.0f, 0.0f, rowMargin));
    column.performLayout (takeLeft (area));
}

void LoudnessGuiTab::setupDistributionColumn (juce::Rectangle<float>& area)
{
    // The strip is taken before the range type is looked at, so the area shrinks by the same
    // amount even when the switch finds nothing to place.
    const auto strip = takeRight (area);
    const auto units = loudnessUnits (paramInt (PluginParamInt::loudnessTypeV2));
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.alignItems = juce::FlexBox::AlignItems::flexEnd;

    switch (paramInt (PluginParamInt::distributionRangeType))
    {
        // Type 0 edits the two ends directly, with the maximum above the range slider and the
        // minimum below it.
        case 0:
        {
            auto* high = getFloatSlider (PluginParamFloat::distributionMax);
            auto* low = getFloatSlider (PluginParamFloat::distributionMin);
            setSuffix (high, units);
            setSuffix (low, units);
            column.items.add (itemOf (high).withWidth (90.0f).withHeight (rowHeight));
            // The distribution range slider's slot: the item keeps its share even when empty.
            column.items.add (rowItem (itemOf (getRangeSlider (RangeSlider::distribution)).withFlex (1.0f), 90.0f, 0.0f, thresholdMargin));
            column.items.add (itemOf (low).withWidth (90.0f).withHeight (rowHeight));
            break;
        }
        // Type 1 describes the distribution by a loudness and a range, stacked as two labelled
        // sliders.
        case 1:
        {
            auto* loudness = getFloatSlider (PluginParamFloat::distributionLoudness);
            auto* range = getFloatSlider (PluginParamFloat::distributionRange);
            setSuffix (loudness, units);
            setSuffix (range, units);

            for (auto [text, slider] : { std::pair<const char*, juce::Slider*> { "Loudness", loudness }, { "Range", range } })
            {
                auto& label = addLabel (text, "");
                label.setJustificationType (juce::Justification::centred);
                column.items.add (rowItem (juce::FlexItem (label), 90.0f, rowHeight, rowMargin));
                // Both sliders share the free height equally but stop at 117 px; height beyond
                // that stays empty at the bottom of the column.
                column.items.add (rowItem (itemOf (slider).withFlex (1.0f).withMaxHeight (117.0f), 90.0f, 0.0f, rowMargin));
            }

            break;
        }
        default:
            // Leaves before performLayout, so for other types the strip stays blank.
            return;
    }

    column.performLayout (strip);
}

void LoudnessGuiTab::setupRatioColumn (juce::Rectangle<float>& area)
{
    const auto strip = takeRight (area);
    const int dynamicsType = paramInt (PluginParamInt::dynamicsType);

    // Only types 1 to 4 have a ratio. For others the strip is already gone from the area, but
    // nothing is laid out in it.
    if (dynamicsType < 1 || dynamicsType > 4)
        return;

    // Types 1 and 2 compress, 3 and 4 expand. Together with the downward test below, each type
    // picks one pair: type 3, for example, uses ratioExpand with maxRangeNegative, and type 2 uses
    // ratioCompress with maxRangePositive.
    const bool compression = dynamicsType <= 2;
    auto* ratio = getFloatSlider (compression ? PluginParamFloat::ratioCompress : PluginParamFloat::ratioExpand);

    if (ratio != nullptr)
    {
        // Both functions have to change together, so that typed text is read in the notation on
        // display. A ratio of 4 shows as "4.00:1" when compressing and as "1:4.00" when expanding.
        ratio->textFromValueFunction = compression ? &compressionRatioText : &expansionRatioText;
        ratio->valueFromTextFunction = compression ? &parseCompressionRatio : &parseExpansionRatio;
        // Assigning the functions does not redraw the number, so the text box is refreshed by
        // hand.
        ratio->updateText();
    }

    // Odd types limit the range on the negative side, even types on the positive side.
    const bool downward = dynamicsType == 1 || dynamicsType == 3;
    auto* maxRange = getFloatSlider (downward ? PluginParamFloat::maxRangeNegative : PluginParamFloat::maxRangePositive);
    setSuffix (maxRange, loudnessUnits (paramInt (PluginParamInt::loudnessTypeV2)));

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.alignItems = juce::FlexBox::AlignItems::flexEnd;
    column.items.add (juce::FlexItem().withWidth (90.0f).withHeight (4.0f));

    for (auto [text, slider] : { std::pair<const char*, juce::Slider*> { "Ratio", ratio }, { "Max Range", maxRange } })
    {
        auto& label = addLabel (text, "");
        label.setJustificationType (juce::Justification::centred);
        column.items.add (rowItem (juce::FlexItem (label), 90.0f, rowHeight, rowMargin));
        column.items.add (rowItem (itemOf (slider).withFlex (1.0f).withMaxHeight (117.0f), 90.0f, 0.0f, rowMargin));
    }

    column.performLayout (strip);
}

void LoudnessGuiTab::setupSourcePercentileColumn (juce::Rectangle<float>& area)
{
    auto* high = getFloatSlider (PluginParamFloat::sourceMaxPercentile);
    auto* low = getFloatSlider (PluginParamFloat::sourceMinPercentile);
    setSuffix (high, "%");
    setSuffix (low, "%");

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.alignItems = juce::FlexBox::AlignItems::flexEnd;
    // getRowSourceRange places this same combo box for types that are not peak types, so one page
    // should not lay out both.
    column.items.add (itemOf (getSettingsComboBox (SettingsComboBox::sourceRange)).withWidth (90.0f).withHeight (rowHeight));
    column.items.add (juce::FlexItem().withWidth (90.0f).withHeight (4.0f));
    // The high percentile stands above the range slider and the low one below it, the same order
    // as in the distribution column.
    column.items.add (itemOf (high).withWidth (90.0f).withHeight (rowHeight));
    // The source percentile range slider's slot: the item keeps its share even when empty.
    column.items.add (rowItem (itemOf (getRangeSlider (RangeSlider::sourcePercentile)).withFlex (1.0f), 90.0f, 0.0f, thresholdMargin));
    column.items.add (itemOf (low).withWidth (90.0f).withHeight (rowHeight));
    column.items.add (juce::FlexItem().withWidth (90.0f).withHeight (4.0f));
    // Takes its strip from the left, as the threshold column does; in a view with both, the one
    // called second lies further in.
    column.performLayout (takeLeft (area));
}
