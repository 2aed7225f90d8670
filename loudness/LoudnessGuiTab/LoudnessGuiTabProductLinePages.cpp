// Page layouts of the product line's tab sets. This product's main tabs never
// select them; they use the same frame, groups and rows as its own pages.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "LoudnessParams/LoudnessParams.h"

// Lays out the product line's pages in two passes. Each method sets pageKind, fills the column
// from getRowPresetsHeader with named, empty groups and runs layoutColumn, which has to come first
// because it gives the groups their places. After that the inner rows are laid out in the
// rectangles returned for the same group names, so a title must be spelled alike in both passes.
// setupVizRect follows the column layout for the same reason. Parameters are read during the call,
// so a change of mode or type needs a new layout.
void LoudnessGuiTab::layoutPageVisualizationOnly()
{
    pageKind = pageVisualizationOnly;

    // This page shows no output type as chosen, so the buttons are cleared without notification to
    // keep the parameter untouched. Entries may be null.
    for (auto& button : outputTypeButtons)
        if (button != nullptr)
            button->setToggleState (false, juce::dontSendNotification);

    auto& column = getRowPresetsHeader (false);
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (itemMargins[rowMargin]));
    layoutColumn (column);
    setupVizRect (true);
}

// Unlike most pages here it does not touch the output type buttons. The channel list is filled
// before the header is built.
void LoudnessGuiTab::layoutPageSpectrum()
{
    pageKind = pageSpectrum;
    fillChannelIndexBox();

    auto& column = getRowPresetsHeader (true);
    const auto margin = itemMargins[rowMargin];
    // The flex gives the visualization whatever height the strip below leaves, with 26 as the
    // least it asks for.
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withMinHeight (26.0f).withFlex (1.0f).withMargin (margin));
    column.items.add (emptyItem (0.0f, 8.0f));
    column.items.add (juce::FlexItem (addGroupRow ("Spectrum", {})).withMinHeight (rowHeight).withMargin (margin));
    layoutColumn (column);

    layoutHeadingSections();
    setupContourButtons ("Spectrum");
    setupVizRect (true);
}

void LoudnessGuiTab::layoutPageContourDynamics()
{
    pageKind = pageContourDynamics;
    fillChannelIndexBox();
    setOutputTypeButtons (paramInt (PluginParamInt::outputType));

    auto& column = getRowPresetsHeader (true);
    // The arrangement depends on the TrueGain mode. The Contour and Dynamics rows below read the
    // same parameter, so all three must run in the same layout.
    column.items.add (juce::FlexItem (getRowLoudnessAreas()).withFlex (1.0f));
    layoutColumn (column);

    layoutHeadingSections();
    getRowContourLevels().performLayout (addPanelGroup ("Contour"));
    getRowDynamics().performLayout (addPaddedGroup ("Dynamics", 4));
    setupContourButtons ("Contour");
    setupVizRect (true);
}

void LoudnessGuiTab::layoutPageDynamics()
{
    pageKind = pageDynamics;
    setOutputTypeButtons (paramInt (PluginParamInt::outputType));

    const int dynamicsType = paramInt (PluginParamInt::dynamicsType);
    const auto margin = itemMargins[rowMargin];

    auto& visualization = rows.addRow (juce::FlexBox::Direction::row);
    visualization.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withMinHeight (26.0f).withFlex (1.0f).withMargin (margin));

    auto& body = rows.addRow (juce::FlexBox::Direction::column);
    body.items.add (juce::FlexItem (visualization).withFlex (1.0f));
    body.items.add (emptyItem (0.0f, 8.0f));

    // A height of 0 for a dynamics type means no Dynamics group in the column, and the
    // visualization takes the space.
    if (const float height = getDynamicsGroupHeight (dynamicsType); height > 0.0f)
        body.items.add (juce::FlexItem (addGroupRow ("Dynamics", {})).withMinHeight (height).withMargin (margin));

    auto& column = getRowPresetsHeader (true);
    column.items.add (juce::FlexItem (body).withMinHeight (26.0f).withFlex (1.0f));
    layoutColumn (column);

    auto* gateTabs = getGateTabContainer();
    // True only for low level type 3 with the first gate tab in front. The null test must precede
    // the tab query.
    const bool gate = paramInt (PluginParamInt::lowLevelTypeV3) == 3 && gateTabs != nullptr && gateTabs->getCurrentTabIndex() == 0;
    const bool budget = getLookaheadBudget() > 0;
    syncLookaheadSlider();

    // Comes after syncLookaheadSlider, which also disables the slider in lookahead mode 0. Here
    // the budget alone decides, so the order matters.
    if (auto* lookahead = getFloatSlider (PluginParamFloat::lookaheadMsV2))
        lookahead->setEnabled (budget);

    auto& dynamics = rows.addRow (juce::FlexBox::Direction::row);
    const auto add = [this, &dynamics] (juce::FlexItem item) { dynamics.items.add (rowItem (item, 0.0f, 117.0f, rowMargin)); };

    // The gate tabs have a fixed width of 24 and take it before the flexible items share the rest.
    if (paramInt (PluginParamInt::lowLevelTypeV3) == 3)
        add (itemOf (gateTabs).withWidth (24.0f));

    // The flex values add up to 9 without lookahead, so 900 free units give 200 to each time
    // column and 100 to the knee. With lookahead the sum is 10.7 and each share shrinks.
    add (juce::FlexItem (getRowTimeUnits (true, gate)).withFlex (2.0f));
    add (juce::FlexItem (getRowTimeUnits (false, gate)).withFlex (2.0f));
    add (juce::FlexItem (getRowRate()).withFlex (2.0f));

    if (budget)
        add (juce::FlexItem (getRowLookaheadMode()).withFlex (1.7f));

    add (juce::FlexItem (getRowKnee()).withFlex (1.0f));
    add (juce::FlexItem (getRowDryWet()).withFlex (1.0f));
    add (juce::FlexItem (getRowDecibels ((int) PluginParamFloat::outputGainV2)).withFlex (1.0f));

    auto area = addSectionGroup ("Dynamics");
    const float shift = dynamicsType >= 1 && dynamicsType <= 5 ? 9.0f : 60.0f;
    // The trim is limited to the height so the top edge cannot pass the bottom: a shift of 60 in
    // an area 40 high leaves an empty area.
    area = area.withTrimmedTop (std::min (shift, area.getHeight()));
    dynamics.performLayout (area);

    getRowPresets().performLayout (addSectionGroup ("Presets"));
    getRowLoudnessTypeSection().performLayout (addSectionGroup ("Loudness type"));
    getRowOutputType().performLayout (addSectionGroup ("Output type"));

    setupFooterRow ("Dynamics", false);
    getRowRanges().performLayout (addPaddedGroup ("Dynamics", 2));
    setupVizRect (true);
}

void LoudnessGuiTab::layoutPageStatistics()
{
    pageKind = pageStatistics;
    setOutputTypeButtons (paramInt (PluginParamInt::outputType));

    auto& column = getRowPresetsHeader (true);
    const auto margin = itemMargins[rowMargin];
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withMinHeight (26.0f).withFlex (1.0f).withMargin (margin));
    column.items.add (emptyItem (0.0f, 8.0f));
    // The reserved height follows showThresholds, so switching the thresholds needs a new layout.
    column.items.add (juce::FlexItem (addGroupRow ("Dynamics", {}))
                          .withMinHeight (getStatisticsGroupHeight (paramBool (PluginParamBool::showThresholds)))
                          .withMargin (margin));
    layoutColumn (column);

    getRowPresets().performLayout (addSectionGroup ("Presets"));
    getRowLoudnessTypeSection().performLayout (addSectionGroup ("Loudness type"));
    getRowOutputType().performLayout (addSectionGroup ("Output type"));

    auto& ranges = rows.addRow (juce::FlexBox::Direction::column);
    ranges.items.add (juce::FlexItem (getRowTargetRange()).withHeight (26.0f));
    ranges.performLayout (addPaddedGroup ("Dynamics", 2));
    setupFooterRow ("Dynamics", false);

    // The returned rectangle is also the frame for the statistics group, so this has to run before
    // that row is laid out.
    const auto view = setupVizRect (true);
    getRowStatisticsGroup().performLayout (view.toFloat());

    auto& statistics = addGroupComponent ("Statistics", "");
    statistics.setText ({});
    // The group serves only as a place holder: it is hidden, and the overlay is laid out in the
    // rectangle obtained under its name.
    statistics.setVisible (false);

    if (paramBool (PluginParamBool::showStats))
        getRowStatisticsOverlay().performLayout (addPanelGroup ("Statistics"));
}

// Has Targets where the dynamics and statistics pages have Loudness type, and no group below the
// visualization, which therefore fills the column.
void LoudnessGuiTab::layoutPageTargets()
{
    pageKind = pageTargets;
    setOutputTypeButtons (paramInt (PluginParamInt::outputType));

    auto& column = getRowPresetsHeader (true);
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (itemMargins[rowMargin]));
    layoutColumn (column);

    getRowPresets().performLayout (addSectionGroup ("Presets"));
    getRowTargets().performLayout (addSectionGroup ("Targets"));
    getRowOutputType().performLayout (addSectionGroup ("Output type"));
    setupVizRect (true);
}

void LoudnessGuiTab::layoutPageContourCompact()
{
    pageKind = pageContourCompact;
    fillChannelIndexBox();
    setOutputTypeButtons (paramInt (PluginParamInt::outputType));

    auto& column = getRowPresetsHeader (true);
    const auto margin = itemMargins[rowMargin];
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withMinHeight (26.0f).withFlex (1.0f).withMargin (margin));
    column.items.add (emptyItem (0.0f, 8.0f));
    // One row high, which is the space setupContourButtons gets for its buttons.
    column.items.add (juce::FlexItem (addGroupRow ("Contour", {})).withMinHeight (rowHeight).withMargin (margin));
    layoutColumn (column);

    getRowPresets().performLayout (addSectionGroup ("Presets"));
    getRowChannelMode().performLayout (addSectionGroup ("Channel mode"));
    getRowOutputType().performLayout (addSectionGroup ("Output type"));
    setupContourButtons ("Contour");
    setupVizRect (true);
}
