// The "Visualization" group of every measuring page: its button row, the
// calibration row, the meter strip and the rectangle the visualisation draws
// into; the contour group's title row; the loudness-type row.

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "PluginGuiParameterComponents/PluginGuiParameterComponents.h"

#include "Loudness/Loudness.h"
#include "LoudnessContourType/LoudnessContourType.h"
#include "LoudnessParams/LoudnessParams.h"

namespace
{
juce::FlexItem spacer (float width)
{
    return juce::FlexItem().withWidth (width).withHeight (LoudnessGuiTab::rowHeight);
}
} // namespace

juce::Rectangle<int> LoudnessGuiTab::setupVizRect (bool withButtons)
{
    auto& group = getGroup ("Visualization");
    const auto b = group.getBounds();

    if (withButtons)
        setupVisualizerButtons ("Visualization");

    const int top = withButtons ? 25 : 19;
    juce::Rectangle<int> area (b.getX() + 12, b.getY() + top, std::max (0, b.getWidth() - 24),
                               std::max (0, b.getHeight() - top - 5));
    setupVizTopRow (area);

    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    column.items.add (juce::FlexItem().withFlex (1.0f));

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.justifyContent = juce::FlexBox::JustifyContent::spaceBetween;

    if (isLevelDependentContour (paramInt (PluginParamInt::loudnessContourType)))
    {
        const bool calibrating = paramBool (PluginParamBool::playCalibrationSignal);
        const int signal = paramInt (PluginParamInt::calibrationSignalTypeV2);
        const auto field = itemMargins[fieldMargin];

        auto& button = addButton ("Calibrate SPL ...", "");
        auto* signalBox = getIntComboBox (PluginParamInt::calibrationSignalTypeV2);
        button.getProperties().set ("highlight", true);

        if (signalBox != nullptr)
            signalBox->getProperties().set ("highlight", true);

        button.onClick = [this] {
            if (auto* params = getParams())
                params->setBool (PluginParamBool::playCalibrationSignal, ! params->getBool (PluginParamBool::playCalibrationSignal),
                                 false, nullptr);
        };
        button.setTooltip (calibrating ? "Stop calibration" : "Calibrate SPL");
        button.setButtonText (calibrating ? "Stop calibration" : "Calibrate SPL ...");

        row.items.add (spacer (8.0f));
        row.items.add (juce::FlexItem (button).withWidth (150.0f).withHeight (rowHeight).withMargin (field));

        if (calibrating)
        {
            row.items.add (spacer (4.0f));

            if (signalBox != nullptr)
                row.items.add (measuredItem (*signalBox).withHeight (rowHeight).withMargin (field));

            if (signal == 3 || signal == 4)
            {
                const int offset = (int) PluginParamFloat::calibrationOffset;
                auto* slider = getFloatSlider (offset);
                setSuffix (slider, " dB");
                auto& label = addParamLabel (offset, "");
                row.items.add (spacer (4.0f));
                row.items.add (measuredItem (label).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
                row.items.add (itemOf (slider).withFlex (1.0f).withHeight (rowHeight).withMargin (field));
            }
            else
            {
                row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight));
            }
        }
        else
        {
            row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight));
        }

        column.items.add (juce::FlexItem (row).withHeight (rowHeight));
    }

    if (paramBool (PluginParamBool::showPeakMeter))
    {
        const int m = std::min (area.getWidth(), 20);
        area.setWidth (area.getWidth() - m);

        if (auto* meter = getPeakMeter())
        {
            auto& meterRow = rows.addComponentRow (meter);
            meterRow.performLayout (juce::Rectangle<int> (area.getRight(), area.getY() - 2, m, area.getHeight() + 3).toFloat());
        }
    }

    const auto [bottomAxis, sideAxis] = getVisualizationAxisSizes (area.getWidth(), area.getHeight());
    column.performLayout (juce::Rectangle<int> (area.getX(), area.getY(), area.getWidth() - std::min (area.getWidth(), sideAxis),
                                                std::max (area.getHeight() - std::min (area.getHeight(), bottomAxis) - 8, 0))
                              .toFloat());

    setVisualizationRect (area);
    return area;
}

LoudnessGuiTab::ViewButtonRow::ViewButtonRow (LoudnessGuiTab& owner)
    : tab (owner), row (owner.rows.addRow (juce::FlexBox::Direction::row))
{
    row.justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight));
}

void LoudnessGuiTab::ViewButtonRow::addControl (juce::Component* control)
{
    if (control != nullptr)
        row.items.add (tab.measuredItem (*control).withHeight (rowHeight));

    row.items.add (spacer (8.0f));
}

void LoudnessGuiTab::ViewButtonRow::addIcon (const char* icon, const char* name, const char* tooltip, std::function<void()> onClick)
{
    auto& button = tab.addButton (icon, name);
    button.setTooltip (tooltip);
    button.onClick = std::move (onClick);
    row.items.add (juce::FlexItem (button).withWidth (iconButtonWidth).withHeight (rowHeight));
    row.items.add (spacer (8.0f));
}

void LoudnessGuiTab::ViewButtonRow::layOut (const juce::String& groupName)
{
    tab.getGroup (groupName).toBack();
    row.performLayout (tab.addOffsetGroup (groupName, -6.0f));
}

void LoudnessGuiTab::setupVisualizerButtons (const juce::String& groupName)
{
    ViewButtonRow row (*this);
    const bool raster = paramInt (PluginParamInt::rasterType) == 1;

    if (pageKind != pageVisualizer && raster)
        row.addControl (getBoolToggle (PluginParamBool::histogramHold));

    row.addControl (getSettingsComboBox (SettingsComboBox::visualRange));
    row.addControl (getIntComboBox (PluginParamInt::fftScaleTypeV2));
    row.addIcon ("<graphic_eq>", "fft", "Spectrum settings", [this] { triggerFFTPopupMenu (nullptr); });

    if (raster)
        row.addIcon ("<layers>", "viz", "Snapshot settings", [this] { triggerSnapshotsPopupMenu (nullptr); });

    row.addIcon ("<settings>", "viz", "Visualization settings", [this] { triggerVisualizerPopupMenu (nullptr); });
    row.layOut (groupName);
}

void LoudnessGuiTab::setupContourButtons (const juce::String& groupName)
{
    ViewButtonRow row (*this);

    // A choice shows the parameter's current value again before it is measured and placed.
    const auto addChoice = [this, &row] (PluginParamInt index) {
        if (auto* controls = getParameterControls())
            controls->resyncComboBox ((int) index);

        row.addControl (getIntComboBox (index));
    };

    row.addControl (getBoolToggle (PluginParamBool::enableMakeupGain));

    if (isLevelDependentContour (paramInt (PluginParamInt::loudnessContourType)))
        row.addControl (getBoolToggle (PluginParamBool::adaptiveSPL));

    addChoice (PluginParamInt::phaseMode);
    addChoice (PluginParamInt::loudnessContourType);
    row.addIcon ("<settings>", "dyn", "Contour settings", [this] { triggerContourPopupMenu (nullptr); });
    row.layOut (groupName);
}

juce::FlexBox& LoudnessGuiTab::getRowLoudnessType (bool withWeighting)
{
    const int type = paramInt (PluginParamInt::loudnessTypeV2);
    const int windowType = PluginParams::getWindowType (type);
    const bool linked = PluginParams::isChannelLinked (type);

    if (loudnessTypeBox != nullptr)
    {
        loudnessTypeBox->setSelectedId (windowType + 1, juce::dontSendNotification);
        loudnessTypeBox->setEnabled (true);
    }

    if (channelLinkButton != nullptr)
    {
        channelLinkButton->setToggleState (linked, juce::dontSendNotification);
        channelLinkButton->setButtonText (iconTagToText (linked ? "<link>" : "<link_off>"));
        channelLinkButton->setEnabled (true);
    }

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (itemOf (loudnessTypeBox.get()).withFlex (1.0f).withHeight (rowHeight));

    if (withWeighting && getOptimizationState() <= 2 && PluginParams::isLufsType (type))
    {
        row.items.add (spacer (5.0f));
        row.items.add (itemOf (getIntComboBox (PluginParamInt::IIRContourTypeV2)).withWidth (130.0f).withHeight (rowHeight));
    }

    row.items.add (spacer (5.0f));
    row.items.add (itemOf (channelLinkButton).withWidth (iconButtonWidth).withHeight (rowHeight));

    setupWindowDuration (row, windowType, true, false);

    if (windowType == 5)
        setupIntegratedResetButton (row, "integratedReset", true);

    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowLoudnessTypeSection()
{
    auto& box = rows.addRow (juce::FlexBox::Direction::column);
    return setupSection (box, "Loudness type", juce::FlexItem (getRowLoudnessType (false)), false);
}

juce::FlexBox& LoudnessGuiTab::getRowLoudnessTypeItem()
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (getRowLoudnessType (true)).withHeight (rowHeight).withMargin (itemMargins[rowMargin]));
    return column;
}

void LoudnessGuiTab::setupWindowDuration (juce::FlexBox& row, int windowType, bool enabled, bool placeholder)
{
    struct Duration
    {
        const char* name;
        const char* tooltip;
        PluginParamFloat parameter;
    };

    static constexpr Duration durations[] = {
        { "momentaryTimer", "Set momentary window duration", PluginParamFloat::momentaryWindowMs },
        { "rmsTimer", "Set short-term window duration", PluginParamFloat::shortTermWindowMs },
        { "rmsTimer", "Set RMS window duration", PluginParamFloat::rmsWindowMs },
    };

    if (windowType < 0 || windowType > 2)
    {
        if (placeholder)
            addButtonPlaceholder (row);

        return;
    }

    const auto& duration = durations[windowType];
    auto& button = addButton ("<timer>", duration.name);
    button.setTooltip (duration.tooltip);
    button.setEnabled (enabled && getOptimizationState() == 0);
    button.onClick = [this, &button, index = (int) duration.parameter] {
        if (auto* slider = getFloatSlider (index))
        {
            const char* label = LoudnessParams::getFloatParamLabel (index);
            showSliderPopup (*slider, addLabel (label, ""), " ms", button);
        }
    };

    row.items.add (spacer (5.0f));
    row.items.add (juce::FlexItem (button).withWidth (iconButtonWidth).withHeight (rowHeight));
}

void LoudnessGuiTab::setupIntegratedResetButton (juce::FlexBox& row, const char* name, bool enabled)
{
    auto& button = addButton ("<reset>", name);
    button.setTooltip ("Reset integrated loudness");
    button.setEnabled (enabled && getOptimizationState() == 0);
    button.onClick = [this] {
        if (engine != nullptr)
            engine->rebuildAnalysisState();

        resetSpectrumPeaks();
    };

    row.items.add (spacer (5.0f));
    row.items.add (juce::FlexItem (button).withWidth (iconButtonWidth).withHeight (rowHeight));
}

void LoudnessGuiTab::addWindowTypeButton (juce::FlexBox& row, int windowType, bool enabled, bool placeholder)
{
    if (windowType == 5)
        setupIntegratedResetButton (row, "integratedReset", enabled);
    else if (placeholder)
        addButtonPlaceholder (row);
}
