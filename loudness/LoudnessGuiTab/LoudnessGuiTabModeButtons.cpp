// The limiter page's link buttons and the product line's mode buttons that
// cycle a choice parameter by click (left: forwards, right: backwards).

#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "Loudness/Loudness.h"
#include "LoudnessParams/LoudnessParams.h"

namespace
{
// The window types in the order of the limiter's sub-tabs.
constexpr int limiterTabWindowTypes[] = { 5, 1, 0, 2, 4, 3 };

// Names for the press flag that each button keeps in its own property set. recordPress and
// takePress must be given the same one for a button, or the direction is lost.
const juce::Identifier contourPressProperty { "levelerContourPopupPress" };
const juce::Identifier limiterPressProperty { "levelerLimiterPopupPress" };

// Remembers whether the right mouse button went down with the button, so the
// click knows which way to cycle.
void recordPress (juce::Button& button, const juce::Identifier& property)
{
    // The button is read at the moment of the press because a click normally arrives on release,
    // when the right button is no longer down. The handler is stored in the button it refers to,
    // so the reference lives as long as the handler. It replaces an earlier onStateChange handler.
    button.onStateChange = [&button, property] {
        if (button.getState() == juce::Button::buttonDown)
            button.getProperties().set (property, juce::ModifierKeys::getCurrentModifiersRealtime().isRightButtonDown());
    };
}

// Clears the flag as it reads it, so a right press counts for one click only. A click without a
// recorded press counts as left and cycles forwards.
bool takePress (juce::Button& button, const juce::Identifier& property)
{
    const bool right = button.getProperties().getWithDefault (property, false);
    button.getProperties().set (property, false);
    return right;
}
} // namespace

void LoudnessGuiTab::setupPageLimiting()
{
    // i is the tab position and w the window type found there: tab 0 handles type 5 and tab 2
    // handles type 0. Parameter lookups take w, while setLimiterTab takes i. The bound must equal
    // the length of the table.
    for (int i = 0; i < 6; ++i)
    {
        const int w = limiterTabWindowTypes[i];
        // Used only to find the unit text; the threshold and ceiling suffixes share it, while
        // attack is always in milliseconds.
        const int perChannelType = PluginParams::toLoudnessType (w, false);
        const int linkIndex = LoudnessParams::getChannelLinkIndex (w);
        const int thresholdLinkIndex = LoudnessParams::getThresholdLinkIndex (w);

        auto& channel = addParamIconButton (linkIndex, "<link_off>", "channel");
        auto& threshold = addParamIconButton (thresholdLinkIndex, "<sync_disabled>", "threshold");

        const auto units = juce::String::fromUTF8 (LoudnessParams::getLoudnessTypeUnitsStr (perChannelType));
        setSuffix (getFloatSlider (LoudnessParams::getLimiterThresholdIndex (w)), units);
        setSuffix (getFloatSlider (LoudnessParams::getLimiterCeilingIndex (w)), units);
        setSuffix (getFloatSlider (LoudnessParams::getLimiterAttackIndex (w)), " ms");

        channel.setTooltip (juce::String::fromUTF8 (LoudnessParams::getBoolParamDescription (linkIndex)));
        threshold.setTooltip (juce::String::fromUTF8 (LoudnessParams::getBoolParamDescription (thresholdLinkIndex)));

        // The icons follow on the next synchronisation or layout.
        channel.onClick = [this, linkIndex] {
            // The parameters are fetched at the click rather than kept, so a click without them
            // does nothing. The new value is the inverse of the current parameter, not of what the
            // button shows.
            if (auto* params = getParams())
                params->setBool (linkIndex, ! params->getBool (linkIndex), false, nullptr);
        };
        threshold.onClick = [this, thresholdLinkIndex] {
            if (auto* params = getParams())
                params->setBool (thresholdLinkIndex, ! params->getBool (thresholdLinkIndex), false, nullptr);
        };

        // The icons given at creation are the unlinked ones, so the current state has to be
        // applied once here.
        channel.setButtonText (iconTagToText (paramBool (linkIndex) ? "<link>" : "<link_off>"));
        threshold.setButtonText (iconTagToText (paramBool (thresholdLinkIndex) ? "<sync>" : "<sync_disabled>"));

        // Runs for each enabled limiter in tab order, so with tabs 1 and 4 enabled the last call
        // is for tab 4. With none enabled the tab is left as it was.
        if (paramBool (LoudnessParams::getEnableIndex (w)))
            setLimiterTab (i);
    }
}

// Has a single threshold link for the whole page, where setupPageLimiting makes a pair of links
// for each window type. The index is captured by value because the handler outlives this call.
void LoudnessGuiTab::setupPageLimiter()
{
    const int index = (int) PluginParamBool::thresholdLink;
    auto& button = addParamIconButton (index, "<sync_disabled>", "");
    button.setTooltip (juce::String::fromUTF8 (LoudnessParams::getBoolParamDescription (index)));
    button.onClick = [this, index] {
        if (auto* params = getParams())
            params->setBool (index, ! params->getBool (index), false, nullptr);
    };
    button.setButtonText (iconTagToText (paramBool (index) ? "<sync>" : "<sync_disabled>"));
}

//==============================================================================
// The weighting button.

juce::String LoudnessGuiTab::getContourModeText (int weighting)
{
    // Values 0 to 4 are the ones the button cycles through. Anything else reads as K-weighting,
    // and nextContourModeFrom leads out of it but not back.
    switch (weighting)
    {
        case 0: return "LUFS";
        case 1: return "ECMA-418";
        case 2: return "ITU-R 468";
        case 3: return "A-Weighting";
        case 4: return "C-Weighting";
        default: return "K-weighting";
    }
}

// Checked when the button is built and again on the click, since the optimization state or
// loudness type may have changed in between.
bool LoudnessGuiTab::isContourModeEnabled() const
{
    return getOptimizationState() < 3 && PluginParams::isLufsType (paramInt (PluginParamInt::loudnessTypeV2));
}

// Going back adds 4 instead of subtracting 1, which keeps the remainder from turning negative: 0
// goes to 4 and 3 goes to 7 % 5 = 2. Forwards, 4 wraps to 0. A value outside 0 to 4 enters the
// cycle at 0 forwards or at 4 backwards.
int LoudnessGuiTab::nextContourModeFrom (int weighting, bool backwards) noexcept
{
    if (weighting >= 0 && weighting <= 4)
        return backwards ? (weighting + 4) % 5 : (weighting + 1) % 5;

    return backwards ? 4 : 0;
}

int LoudnessGuiTab::nextContourMode (bool backwards) const
{
    return nextContourModeFrom (paramInt (PluginParamInt::IIRContourTypeV2), backwards);
}

// The text and enablement are set when the row is built. A click writes only the parameter, so the
// new text appears once the row is built again or synchronised elsewhere.
juce::FlexBox& LoudnessGuiTab::getRowContourMode()
{
    auto& button = addButton ("LUFS", "contourMode");
    button.setButtonText (getContourModeText (paramInt (PluginParamInt::IIRContourTypeV2)));
    // The text carries the state, so the button must not also flip its own toggle state on a
    // click.
    button.setClickingTogglesState (false);
    button.setTooltip (juce::String::fromUTF8 (LoudnessParams::getIntParamDescription ((int) PluginParamInt::IIRContourTypeV2)));
    button.setEnabled (isContourModeEnabled());
    button.getProperties().set ("levelerContourMode", true);
    recordPress (button, contourPressProperty);
    button.onClick = [this, &button] {
        // Taken before the checks below, so the flag is cleared even when the click changes
        // nothing.
        const bool backwards = takePress (button, contourPressProperty);

        if (auto* params = getParams(); params != nullptr && isContourModeEnabled())
            params->setInt (PluginParamInt::IIRContourTypeV2, nextContourMode (backwards), false, nullptr);
    };

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem (button).withHeight (rowHeight).withFlex (1.0f));
    return row;
}

//==============================================================================
// The limiter mode button: off, peak, true peak.

int LoudnessGuiTab::nextLimiterModeFrom (int mode, bool backwards) noexcept
{
    // The numbers do not follow the order of the cycle, because 1 is true peak and 2 is peak.
    // Forwards runs 0, 2, 1, 0 and backwards 0, 1, 2, 0. Unknown values are treated as off.
    switch (mode)
    {
        case 1: return backwards ? 2 : 0;
        case 2: return backwards ? 0 : 1;
        default: return backwards ? 1 : 2;
    }
}

juce::FlexBox& LoudnessGuiTab::getRowLimiterMode()
{
    const int mode = paramInt (PluginParamInt::limiterMode);
    auto& button = addButton ("OFF", "limiterMode");
    button.setButtonText (mode == 1 ? "True Peak" : (mode == 2 ? "Peak" : "OFF"));
    button.setClickingTogglesState (false);
    // Lets the drawing code tell the two limiting modes from off without reading the text.
    button.getProperties().set ("levelerLimiterActive", mode == 1 || mode == 2);
    button.setTooltip (juce::String::fromUTF8 (LoudnessParams::getIntParamDescription ((int) PluginParamInt::limiterMode)));
    button.getProperties().set ("levelerLimiterMode", true);
    recordPress (button, limiterPressProperty);
    button.onClick = [this, &button] {
        const bool backwards = takePress (button, limiterPressProperty);

        // Steps from the parameter's value at the click, not from the mode read above, which may
        // be out of date by then.
        if (auto* params = getParams())
            params->setInt (PluginParamInt::limiterMode, nextLimiterModeFrom (params->getInt (PluginParamInt::limiterMode), backwards),
                            false, nullptr);
    };

    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem (button).withHeight (rowHeight).withFlex (1.0f));
    return row;
}

// The item passed on only points to the row from getRowContourMode, so both that row and this box
// come from rows and outlive the call. getRowLimiterModeSection works the same way.
juce::FlexBox& LoudnessGuiTab::getRowContourModeSection()
{
    auto& box = rows.addRow (juce::FlexBox::Direction::column);
    return setupSection (box, "Contour", juce::FlexItem (getRowContourMode()), false);
}

juce::FlexBox& LoudnessGuiTab::getRowLimiterModeSection()
{
    auto& box = rows.addRow (juce::FlexBox::Direction::column);
    return setupSection (box, "Limiter", juce::FlexItem (getRowLimiterMode()), false);
}

// Shows the state the caller passes in and does not read the parameter itself. It installs no
// click handler, so the caller has to wire the click. It sets the same two properties as the
// limiter mode button.
void LoudnessGuiTab::setupLowLatencyButton (juce::TextButton& button, bool on)
{
    const int index = (int) PluginParamBool::timingLowLatency;
    button.setButtonText (juce::String::fromUTF8 (LoudnessParams::getBoolParamLabel (index)));
    button.setClickingTogglesState (false);
    // Sent without notification because this only shows a state and must not look like a user's
    // click.
    button.setToggleState (on, juce::dontSendNotification);
    button.getProperties().set ("levelerLimiterMode", true);
    button.getProperties().set ("levelerLimiterActive", on);
    button.setTooltip (juce::String::fromUTF8 (LoudnessParams::getBoolParamDescription (index)));
}

//==============================================================================
// The compensation button: Learn, Lock, Reset.

namespace
{
// The button's text, tooltip and action are all chosen from this one state, so they agree as long
// as they are given the same parameter values.
enum class CompensationState
{
    idle,
    learning,
    stored
};

CompensationState compensationState (bool learning, float delta)
{
    if (learning)
        return CompensationState::learning;

    // Not-a-number counts as a stored value, so Reset can clear it.
    return std::abs (delta) < 0.01f ? CompensationState::idle : CompensationState::stored;
}
} // namespace

juce::String LoudnessGuiTab::getCompensationDescription()
{
    return "Compensation gain correction. Applies an additive gain delta on top of the Leveler's normal rolling gain "
           "result. Learn uses the selected compensation mode output meter.";
}

juce::String LoudnessGuiTab::getCompensationActionText() const
{
    // The idle case breaks out to the return below, which gives the function a result on each
    // path. The texts name what pressCompensationAction will do, so change both together.
    switch (compensationState (paramBool (PluginParamBool::compensationLearn), paramFloat (PluginParamFloat::compensationGainDeltaDb)))
    {
        case CompensationState::learning: return "Lock";
        case CompensationState::stored: return "Reset";
        case CompensationState::idle: break;
    }

    return "Learn";
}

juce::String LoudnessGuiTab::getCompensationActionTooltip() const
{
    switch (compensationState (paramBool (PluginParamBool::compensationLearn), paramFloat (PluginParamFloat::compensationGainDeltaDb)))
    {
        case CompensationState::learning: return "Lock and store the current learned compensation";
        case CompensationState::stored: return "Reset stored compensation to 0.00 dB";
        case CompensationState::idle: break;
    }

    return "Start learning compensation from the selected output meter";
}

// Works out the state anew on each press. With a learned delta of 2.5, Lock ends learning and the
// button then offers Reset; Reset writes 0 and it offers Learn again.
void LoudnessGuiTab::pressCompensationAction()
{
    auto* params = getParams();

    if (params == nullptr)
        return;

    switch (compensationState (params->getBool (PluginParamBool::compensationLearn),
                               params->getFloat (PluginParamFloat::compensationGainDeltaDb)))
    {
        case CompensationState::learning:
            // Only ends learning and leaves the delta as it is. If that is below 0.01 in size, the
            // next state is idle rather than stored.
            params->setBool (PluginParamBool::compensationLearn, false, false, nullptr);
            break;
        case CompensationState::stored:
            // The value is the last argument here, unlike in setBool and setInt, where it follows
            // the index.
            params->setFloat (PluginParamFloat::compensationGainDeltaDb, false, nullptr, 0.0f);
            break;
        case CompensationState::idle:
            params->setBool (PluginParamBool::compensationLearn, true, false, nullptr);
            break;
    }
}

void LoudnessGuiTab::syncCompensationActionButton (juce::TextButton& button)
{
    const auto state = compensationState (paramBool (PluginParamBool::compensationLearn),
                                          paramFloat (PluginParamFloat::compensationGainDeltaDb));
    button.setClickingTogglesState (false);
    button.setButtonText (getCompensationActionText());
    button.setTooltip (getCompensationActionTooltip());
    button.getProperties().set ("levelerCompensationAction", true);
    // Active covers both learning and stored, so the mark goes out only when there is nothing to
    // lock or reset.
    button.getProperties().set ("levelerCompensationActionActive", state != CompensationState::idle);
    // The pointer turns null if the button is deleted while the action runs, and the refresh is
    // then skipped.
    button.onClick = [this, safe = juce::Component::SafePointer<juce::TextButton> (&button)] {
        pressCompensationAction();

        if (safe != nullptr)
            syncCompensationActionButton (*safe);
    };
}
