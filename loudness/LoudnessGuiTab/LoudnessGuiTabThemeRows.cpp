// The Visualization page's settings, the row above the visualisation, the
// Theme page's colour rows and its texture rows.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "Loudness/Loudness.h"
#include "LoudnessEditorTextures/LoudnessEditorTextures.h"
#include "LoudnessParams/LoudnessParams.h"

//==============================================================================
// Visualization settings.

juce::FlexBox& LoudnessGuiTab::getRowVisualizationSettings()
{
    // The builders below add further rows to the same store while this reference is still in use,
    // so the code relies on addRow handing out references that stay valid as rows grows. A
    // FlexItem made from a FlexBox only points at it, which is why no box here is a local: each
    // has to outlive its builder until the layout runs.
    auto& column = rows.addRow (juce::FlexBox::Direction::column);

    // A braced list is evaluated left to right, so all six rows are built in this order before the
    // first one is placed in the column.
    for (auto* row : { &getRowVisualizationGeneral(), &getRowBucketSize(), &getRowDeltaField(), &getRowShaderParams(),
                       &getRowPanelParams(), &getRowVisualizationToggles() })
        column.items.add (juce::FlexItem (*row).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));

    return column;
}

// The two combo boxes come from different sources: the first belongs to a plug-in parameter, the
// second to a view setting. Both have flex 1, so they share equally whatever width the label
// leaves.
juce::FlexBox& LoudnessGuiTab::getRowVisualizationGeneral()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("General", "", rowLabelWidth).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    row.items.add (rowItem (itemOf (getIntComboBox (PluginParamInt::deltaFieldType)).withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    row.items.add (rowItem (itemOf (getSettingsComboBox (SettingsComboBox::bitsPerPixel)).withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    return row;
}

// Shared shape of the slider rows: one fixed-width label, then any number of sliders dividing the
// rest equally. The label index is separate from the slider list, so one parameter's label can
// stand for a whole group.
juce::FlexBox& LoudnessGuiTab::getSliderRowOf (int labelIndex, std::initializer_list<int> sliderIndices)
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (floatLabelItem (labelIndex, "", rowLabelWidth));

    for (int index : sliderIndices)
        row.items.add (itemOf (getFloatSlider (index)).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));

    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowBucketSize()
{
    return getSliderRowOf ((int) PluginParamFloat::bucketSize, { (int) PluginParamFloat::bucketSize });
}

// The three-slider rows carry the label of their first parameter.
juce::FlexBox& LoudnessGuiTab::getRowDeltaField()
{
    // The offsets assume that the three parameters are consecutive in PluginParamFloat. An
    // enumerator inserted between them would put an unrelated slider into this row; the two
    // builders below depend on the same ordering.
    const int first = (int) PluginParamFloat::deltaX;
    return getSliderRowOf (first, { first, first + 1, first + 2 });
}

juce::FlexBox& LoudnessGuiTab::getRowShaderParams()
{
    const int first = (int) PluginParamFloat::shaderParam1;
    return getSliderRowOf (first, { first, first + 1, first + 2 });
}

juce::FlexBox& LoudnessGuiTab::getRowPanelParams()
{
    const int first = (int) PluginParamFloat::panelParam1;
    return getSliderRowOf (first, { first, first + 1, first + 2 });
}

juce::FlexBox& LoudnessGuiTab::getRowVisualizationToggles()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    // An empty item with flex 1 soaks up the spare width and so pushes the toggles to the
    // right-hand end.
    row.items.add (rowItem (juce::FlexItem().withFlex (1.0f), 0.0f, rowHeight, rowMargin));

    // A toggle that cannot be obtained is skipped altogether, so it leaves no gap between its
    // neighbours.
    for (auto index : { PluginParamBool::barMode, PluginParamBool::histogramHold, PluginParamBool::deltaField })
        if (auto* toggle = getBoolToggle (index))
            row.items.add (rowItem (measuredItem (*toggle), 0.0f, rowHeight, rowMargin));

    return row;
}

//==============================================================================
// The row above the visualisation: the manual display range and the Kaiser window's beta.

void LoudnessGuiTab::setupVizTopRow (juce::Rectangle<int>& area)
{
    // The null test comes first, so without an engine the range controls simply do not appear.
    const bool manual = engine != nullptr && engine->rangeModeState.manualRange;
    const bool kaiser = paramInt (PluginParamInt::fftWindowType) == 4;

    // Leaving before area is touched gives the visualisation the full height when neither control
    // is needed.
    if (! manual && ! kaiser)
        return;

    // The area is passed by reference and shrinks here, so the caller goes on with what is left.
    // An area 300 high yields a strip of 26 and keeps 274; one only 10 high gives up all 10.
    const auto strip = area.removeFromTop (std::min (26, area.getHeight()));
    auto& row = rows.addRow (juce::FlexBox::Direction::row);

    if (manual)
    {
        auto* low = getFloatSlider (PluginParamFloat::loudnessMin);
        auto* high = getFloatSlider (PluginParamFloat::loudnessMax);
        // The unit text arrives as raw UTF-8 bytes, hence the explicit conversion before it is
        // used as a suffix.
        const auto db = juce::String::fromUTF8 (LoudnessParams::getDbUnitsStr());
        setSuffix (low, db);
        setSuffix (high, db);

        // The two outer sliders get only the width of their text boxes and so act as number
        // fields, while the range slider between them takes the stretch. A missing slider counts
        // as width 0 instead of being dereferenced.
        const auto boxWidth = [] (juce::Slider* s) { return s != nullptr ? (float) s->getTextBoxWidth() : 0.0f; };
        row.items.add (rowItem (itemOf (low), boxWidth (low), rowHeight, rangeFirstMargin));
        row.items.add (rowItem (itemOf (getRangeSlider (RangeSlider::loudness)).withFlex (1.0f), 0.0f, rowHeight, rangeMiddleMargin));
        row.items.add (rowItem (itemOf (high), boxWidth (high), rowHeight, rangeLastMargin));
    }

    // Not an alternative to the branch above: with both conditions true, the beta label and slider
    // follow the range controls in the same strip, and the two flexible sliders share the spare
    // width.
    if (kaiser)
    {
        const int index = (int) PluginParamFloat::kaiserBeta;
        auto& label = addParamLabel (index, "");
        label.setJustificationType (juce::Justification::centred);
        row.items.add (rowItem (juce::FlexItem (label), 80.0f, rowHeight, rowMargin));
        row.items.add (rowItem (itemOf (getFloatSlider (index)).withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    }

    // Unlike the builders that return a box for a parent to place, this row is laid out at once.
    // The offset moves just the controls: a strip starting at y = 100 is laid out from y = 94,
    // while the area left to the caller stays as it was cut.
    row.performLayout (strip.translated (0, -6).toFloat());
}

//==============================================================================
// Theme.

juce::FlexBox& LoudnessGuiTab::getRowTheme()
{
    // The order has to match that of the colour parameters, because the loop below uses one
    // counter for both the button and its three channels.
    static constexpr SettingsButton buttons[] = { SettingsButton::sourceColour, SettingsButton::normalColour,
                                                  SettingsButton::targetColour, SettingsButton::outputColour };

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    const auto margin = itemMargins[rowMargin];
    column.items.add (juce::FlexItem (getRowThemePreset()).withHeight (rowHeight).withMargin (margin));
    // An empty item used as a gap between the preset row and the colour rows.
    column.items.add (juce::FlexItem().withHeight (4.0f).withMargin (margin));

    for (int k = 0; k < 4; ++k)
    {
        // Each colour occupies three consecutive parameters, red, green and blue. With k = 2 the
        // row gets sourceR + 6, + 7 and + 8, next to the third button, targetColour. All twelve
        // enumerators must stay adjacent and in this order.
        const int red = (int) PluginParamFloat::sourceR + 3 * k;
        auto& row = getRowColour (getSettingsButton (buttons[k]), red, red + 1, red + 2);
        column.items.add (juce::FlexItem (row).withHeight (rowHeight).withMargin (margin));
    }

    return column;
}

// The scheme list stretches while the edit button keeps its icon width, so a wider page only
// lengthens the list.
juce::FlexBox& LoudnessGuiTab::getRowThemePreset()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (rowItem (itemOf (getSettingsComboBox (SettingsComboBox::colourScheme)).withFlex (1.0f), 0.0f, rowHeight, rowMargin));
    row.items.add (rowItem (juce::FlexItem (addButton ("<edit>", "theme")), iconButtonWidth, rowHeight, rowMargin));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowColour (juce::Component* colourButton, int redIndex, int greenIndex, int blueIndex)
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (rowItem (itemOf (colourButton), 24.0f, rowHeight, rowMargin));

    // Three label and slider pairs follow the button. Margins aside, a row 849 wide loses 24 to
    // the button and 3 * 75 to the labels, which leaves 600, or 200 for each slider.
    for (int index : { redIndex, greenIndex, blueIndex })
    {
        row.items.add (floatLabelItem (index, "", 75.0f));
        row.items.add (itemOf (getFloatSlider (index)).withFlex (1.0f).withHeight (rowHeight).withMargin (itemMargins[fieldMargin]));
    }

    return row;
}

//==============================================================================
// Textures.

juce::FlexBox& LoudnessGuiTab::getRowTextures()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);

    // The rows appear in the order of this list; the slot constants passed by the four builders
    // only select the texture and have no influence on the position.
    for (auto* row : { &getRowTexturesPanel(), &getRowTexturesMeter(), &getRowTexturesSlider(), &getRowTexturesBackground() })
        column.items.add (juce::FlexItem (*row).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));

    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowTexturesPanel()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    layoutTexturesRow (row, LoudnessEditorTextures::panel);
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowTexturesMeter()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    layoutTexturesRow (row, LoudnessEditorTextures::meter);
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowTexturesSlider()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    layoutTexturesRow (row, LoudnessEditorTextures::slider);
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowTexturesBackground()
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    layoutTexturesRow (row, LoudnessEditorTextures::background);
    return row;
}

// Builds one row for the given slot. Both buttons are created and wired up each time, but only the
// one that fits the current state is added to the row; the other gets no bounds from this layout.
void LoudnessGuiTab::layoutTexturesRow (juce::FlexBox& row, int slot)
{
    const auto& texture = LoudnessEditorTextures::getTexture (slot);
    const auto settings = PluginViewSettings::read(); // one consistent copy for the whole row
    const auto source = LoudnessEditorTextures::getSourceKey (settings, slot);

    auto& browse = addButton (texture.browseName, "");
    browse.setTooltip (texture.browseTooltip);
    browse.setButtonText ("Browse ...");
    // The slot is captured by value because the click comes long after this call has returned.
    browse.onClick = [this, slot] { browseTexture (slot); };

    auto& drop = addButton (texture.dropName, "");
    drop.setTooltip (texture.dropTooltip);
    drop.setButtonText ("Close");
    drop.onClick = [this, slot] { dropTexture (slot); };

    auto& fileName = addLabel (texture.labelName, "");
    // Shows just the part after the last slash: "images/wood.png" becomes "wood.png". A source
    // without a slash is shown whole, and an empty one leaves the label blank.
    fileName.setText (source.fromLastOccurrenceOf ("/", false, false), juce::dontSendNotification);

    const auto margin = itemMargins[rowMargin];
    row.items.add (addSizedLabel (texture.caption, "", rowLabelWidth).withHeight (rowHeight).withMargin (margin));
    row.items.add (juce::FlexItem (fileName).withFlex (1.0f).withHeight (rowHeight).withMargin (margin));
    // A slot with a source offers Close, an empty one offers Browse, so an image has to be dropped
    // before another can be picked from this row.
    row.items.add (juce::FlexItem (source.isNotEmpty() ? drop : browse).withWidth (160.0f).withHeight (rowHeight).withMargin (margin));
}

void LoudnessGuiTab::browseTexture (int slot)
{
    juce::File file;

    // When this callback is set, it supplies the file and no dialog is opened; its result goes
    // through the same checks as a file picked by hand.
    if (chooseImageFile)
    {
        file = chooseImageFile();
    }
    else
    {
        juce::FileChooser chooser ("Select an image file...", {}, LoudnessEditorTextures::imageFilePatterns, true);

        if (chooser.browseForFileToOpen())
            file = chooser.getResult();
    }

    // Cancelled, or a file no decoder of ours reads: nothing changes.
    if (file == juce::File() || ! LoudnessEditorTextures::isDecodableImageFile (file))
        return;

    const auto path = file.getFullPathName();
    // The order matters: the setting is changed first, then saved through the engine if there is
    // one, and the page is refreshed last, since layoutTexturesRow picks the file name and the
    // button from the stored settings.
    PluginViewSettings::update ([slot, &path] (PluginViewSettings::Values& v) { LoudnessEditorTextures::setSource (v, slot, path); });

    if (engine != nullptr)
        engine->save();

    updatePage();
}

// Mirror of browseTexture: it stores an empty source, the state in which the row offers Browse
// again, then saves and refreshes in the same order.
void LoudnessGuiTab::dropTexture (int slot)
{
    PluginViewSettings::update ([slot] (PluginViewSettings::Values& v) { LoudnessEditorTextures::setSource (v, slot, {}); });

    if (engine != nullptr)
        engine->save();

    updatePage();
}
