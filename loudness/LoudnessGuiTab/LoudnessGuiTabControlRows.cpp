// Rows that several pages share: the page header's sections, the statistics
// overlay, the footer of a group, the apply/discard row and the logo rows.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "PluginFonts/PluginFonts.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include "Loudness/Loudness.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessStatisticsOverlay/LoudnessStatisticsOverlay.h"

// Lays out rows shared by several pages as nested flex boxes. A builder takes a new box from
// rows.addRow, fills it with items that point at components or at other boxes, and returns it by
// reference for the caller to nest or lay out. Preset, channel mode, output type and target rows
// pass through setupSection to get their title. The footer is the exception: it lays itself out at
// once inside a group and returns nothing. Parameters are read while a row is built, so a changed
// channel mode shows only after the row is built again. The overlay's text is filled in separately
// by updateStatisticsOverlay.
juce::FlexItem LoudnessGuiTab::measuredItem (juce::Component& component)
{
    // A component that is no label, combo box or button keeps width 0.
    int width = 0;

    if (auto* label = dynamic_cast<juce::Label*> (&component))
        width = measureLabelTextWidth (*label);
    else if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
        width = measureComboBoxTextWidth (*box);
    else if (auto* button = dynamic_cast<juce::Button*> (&component))
        width = (bool) button->getProperties().getWithDefault ("symbolic", false) ? measureSymbolicButtonTextWidth (*button)
                                                                                  : measureButtonTextWidth (*button);

    // Just the width is fixed here; the height is left to the caller or to the alignment of the
    // box.
    return juce::FlexItem (component).withWidth ((float) width);
}

void LoudnessGuiTab::addButtonPlaceholder (juce::FlexBox& row)
{
    row.items.add (emptyItem (5.0f, rowHeight));
    row.items.add (emptyItem (iconButtonWidth, rowHeight));
}

juce::FlexBox& LoudnessGuiTab::getRowPresetButtons()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    // The flexible button takes whatever the gap and the icon button leave over.
    row.items.add (juce::FlexItem (addButton ("Presets ...", "browser")).withFlex (1.0f).withHeight (rowHeight));
    row.items.add (emptyItem (5.0f, 0.0f));
    row.items.add (juce::FlexItem (addButton ("<edit>", "preset")).withWidth (iconButtonWidth).withHeight (rowHeight));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowPresets()
{
    auto& box = rows.addRow (juce::FlexBox::Direction::column);
    // The inner row is added to rows while box is already held by reference, so rows must not move
    // its existing boxes when it grows. The other section builders depend on this too.
    return setupSection (box, "Presets", juce::FlexItem (getRowPresetButtons()), false);
}

juce::FlexBox& LoudnessGuiTab::getRowChannelModeControls()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    auto* modeBox = getIntComboBox (PluginParamInt::channelMode);
    auto modeItem = itemOf (modeBox).withFlex (1.0f).withHeight (rowHeight);
    // Mode 1 is the one that brings in the channel index box; in other modes the mode box has the
    // whole flexible width.
    const bool withChannel = paramInt (PluginParamInt::channelMode) == 1;

    // Three controls share the section then: the mode's own text is not squeezed for the channel's.
    if (withChannel && modeBox != nullptr)
        modeItem = modeItem.withMinWidth ((float) measureComboBoxTextWidth (*modeBox));
    // The array stores a copy of the item, so the minimum width has to be set before this line.
    row.items.add (modeItem);

    if (withChannel)
    {
        row.items.add (emptyItem (5.0f, 0.0f));
        // With equal flex, both boxes split what the gaps and the icon button leave, unless the
        // minimum width holds the mode box wider.
        row.items.add (itemOf (channelIndexBox.get()).withFlex (1.0f).withHeight (rowHeight));
    }

    // Per-channel type, processing, solo and mute: the channel-arrangement manager.
    auto& arrangement = addButton ("<tune>", "channelArrangement");
    arrangement.setTooltip ("Open Channel Arrangement");
    // The callback captures this, so it may run only while the tab exists.
    arrangement.onClick = [this] { openChannelArrangementManager(); };
    row.items.add (emptyItem (5.0f, 0.0f));
    row.items.add (juce::FlexItem (arrangement).withWidth (iconButtonWidth).withHeight (rowHeight));

    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowChannelMode()
{
    auto& box = rows.addRow (juce::FlexBox::Direction::column);
    return setupSection (box, "Channel mode", juce::FlexItem (getRowChannelModeControls()), false);
}

juce::FlexBox& LoudnessGuiTab::getRowOutputType()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);

    for (size_t k = 0; k < outputTypeButtons.size(); ++k)
    {
        // A gap goes in front of every button but the first: three buttons get two gaps, 8 px in
        // total.
        if (k > 0)
            row.items.add (emptyItem (4.0f, 0.0f));

        row.items.add (itemOf (outputTypeButtons[k].get()).withFlex (1.0f).withHeight (rowHeight));
    }

    auto& box = rows.addRow (juce::FlexBox::Direction::column);
    return setupSection (box, "Output type", juce::FlexItem (row), false);
}

juce::FlexBox& LoudnessGuiTab::getRowTargets()
{
    // getRowTargetRange places this same combo box for loudness types that are not peak types. A
    // component has one position, so with both rows on a page the later layout decides where it
    // appears.
    auto* choice = getSettingsComboBox (SettingsComboBox::targetRange);
    // Without a combo box an empty row stands in, so the section still has an inner row to wrap.
    auto& row = choice != nullptr ? rows.addComponentRow (choice) : rows.addRow (juce::FlexBox::Direction::row);
    auto& box = rows.addRow (juce::FlexBox::Direction::column);
    return setupSection (box, "Targets", juce::FlexItem (row), false);
}

juce::FlexBox& LoudnessGuiTab::getRowStatisticsOverlay()
{
    // The label starts empty. updateStatisticsOverlay asks addLabel for
    // LoudnessStatisticsOverlay::labelName, so that name has to match this one for the text to
    // land here.
    auto& label = addLabel ("StatisticsOverlay", "");

    if (lookAndFeelManager != nullptr)
        label.setFont (lookAndFeelManager->getHeadingFont (13.0f));

    label.setJustificationType (juce::Justification::centredLeft);
    label.getProperties().set ("multiline", true);

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.alignItems = juce::FlexBox::AlignItems::center;
    const auto margin = itemMargins[overlayMargin];
    column.items.add (juce::FlexItem().withWidth (220.0f).withHeight (rowHeight).withMargin (margin));
    column.items.add (juce::FlexItem (label).withWidth (220.0f).withHeight (264.0f).withMargin (margin));
    // The stretching item absorbs spare height, which keeps the label directly below the top blank
    // row and the last blank row at the bottom.
    column.items.add (juce::FlexItem().withWidth (220.0f).withFlex (1.0f).withMargin (margin));
    column.items.add (juce::FlexItem().withWidth (220.0f).withHeight (rowHeight).withMargin (margin));
    return column;
}

void LoudnessGuiTab::updateStatisticsOverlay()
{
    if (engine == nullptr)
        return;

    LoudnessStatisticsRecord record;
    // Without an engine or a record the method leaves early, and the label keeps the text it had.
    if (! engine->copyStatisticsRecord (record))
        return;

    const auto text = LoudnessStatisticsOverlay::buildText (record, paramInt (PluginParamInt::loudnessTypeV2),
                                                            paramInt (PluginParamInt::meterTypeV2));
    LoudnessStatisticsOverlay::applyTo (addLabel (LoudnessStatisticsOverlay::labelName, ""), text);
}

juce::FlexBox& LoudnessGuiTab::getRowStatisticsGroup()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem (addGroupComponent ("Statistics", "")).withMinHeight (26.0f).withWidth (250.0f));
    row.items.add (juce::FlexItem().withMinHeight (26.0f).withFlex (1.0f));
    return row;
}

void LoudnessGuiTab::setupFooterRow (const juce::String& title, bool withLink)
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.justifyContent = juce::FlexBox::JustifyContent::flexEnd;

    if (withLink)
    {
        // The raw UTF-8 pointers point into this string, so it needs a name that lives through the
        // call below.
        const auto site = PluginUpdateFeed::getWebSiteAddress();
        auto& link = addHyperlinkButton (site.toRawUTF8(), site.toRawUTF8());
        link.setJustificationType (juce::Justification::centredLeft);
        row.items.add (emptyItem (8.0f, rowHeight));
        row.items.add (juce::FlexItem (link).withWidth (240.0f).withHeight (rowHeight));
    }

    // The spacer pushes the sidechain toggle to the right edge, with or without the link on the
    // left.
    row.items.add (juce::FlexItem().withHeight (rowHeight).withFlex (1.0f));

    // The sidechain toggle is placed only when running inside a host.
    if (! isStandaloneApplication())
    {
        if (auto* sidechain = getBoolToggle (PluginParamBool::sidechain))
        {
            row.items.add (juce::FlexItem (*sidechain).withWidth ((float) measureButtonTextWidth (*sidechain)).withHeight (rowHeight));
            row.items.add (emptyItem (8.0f, rowHeight));
        }
    }

    // The group's frame goes behind its siblings, so that it does not cover the footer's controls.
    getGroup (title).toBack();
    row.performLayout (addOffsetGroup (title, -7.0f));
}

juce::FlexBox& LoudnessGuiTab::getRowApplyDiscard()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.alignContent = juce::FlexBox::AlignContent::flexEnd;
    // The stretching item takes the free width and so moves both buttons to the right, with
    // discard before apply.
    row.items.add (rowItem (juce::FlexItem().withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    row.items.add (rowItem (itemOf (getSettingsButton (SettingsButton::discard)), 160.0f, rowHeight, rowMargin));
    row.items.add (rowItem (itemOf (getSettingsButton (SettingsButton::apply)), 160.0f, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLogo()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    // Equal spacers on both sides centre the logo: a 525 px row leaves 200 px on each side of the
    // 125 px image.
    row.items.add (juce::FlexItem().withFlex (1.0f));
    row.items.add (itemOf (logoImage.get()).withWidth (125.0f));
    row.items.add (juce::FlexItem().withFlex (1.0f));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowAboutLogos()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    const auto add = [this, &row] (juce::FlexItem item) { row.items.add (rowItem (item, 0.0f, 200.0f, rowMargin)); };

    add (juce::FlexItem().withFlex (1.0f));
    add (itemOf (logoImage.get()).withFlex (1.0f));

    // At most one second logo is added, and the VST test comes first. A lone logo gets one of
    // three equal shares. With two logos there are four shares after the 10 px gap, so 410 px
    // gives 100 px each, margins aside.
    if (isHostedAsVst())
    {
        add (juce::FlexItem().withWidth (10.0f));
        add (itemOf (vstLogoImage.get()).withFlex (1.0f));
    }
    else if (isStandaloneApplication())
    {
        add (juce::FlexItem().withWidth (10.0f));
        add (itemOf (asioLogoImage.get()).withFlex (1.0f));
    }

    add (juce::FlexItem().withFlex (1.0f));
    return row;
}
