/*
 * Draws two strips of chips and turns clicks on them into engine switches or a selection. A click
 * passes hitTest, is mapped by getChipAt from a strip position to a chip id, and mouseDown then
 * either toggles a window type in the engine or changes the selection. Lamp states are not stored
 * here: paint asks the engine through isChipActive, so a change made elsewhere shows at the next
 * repaint. The selection lives in the component and is reported through a callback.
 */
#include "LoudnessLimiterChipComponent/LoudnessLimiterChipComponent.h"

#include "Loudness/Loudness.h"

#include <cmath>

namespace
{
constexpr int gainAndResponseId = 6;
// Also the upper bound in both selection setters, so it must stay the largest chip id.
constexpr int compensationId = 7;
} // namespace

// Both pointers are kept without ownership and may be null: the engine calls then do nothing and
// paint draws nothing.
LoudnessLimiterChipComponent::LoudnessLimiterChipComponent (Loudness* e, PluginLookAndFeelManager* manager)
    : engine (e), lookAndFeelManager (manager)
{
    setInterceptsMouseClicks (true, true);
}

void LoudnessLimiterChipComponent::setChipAreaBounds (juce::Rectangle<float> outline)
{
    if (outline == outlineBounds)
        return;

    outlineBounds = outline;
    repaint();
}

void LoudnessLimiterChipComponent::setChipRowBounds (juce::Rectangle<float> rowZero, juce::Rectangle<float> rowOne)
{
    if (rowZero == rowBounds[0] && rowOne == rowBounds[1])
        return;

    rowBounds = { rowZero, rowOne };
    repaint();
}

// Hiding the chips also makes getRowCount return 0, so getChipAt is asked about empty rows.
void LoudnessLimiterChipComponent::setChipsShown (bool shown)
{
    if (shown == chipsShown)
        return;

    chipsShown = shown;
    repaint();
}

void LoudnessLimiterChipComponent::setSelectedChip (int id)
{
    // Normalising before the comparison means an unknown id, such as 99, causes no callback when
    // nothing is selected.
    if (id < 0 || id > compensationId)
        id = -1;

    if (id == selectedId)
        return;

    selectedId = id;
    repaint();

    // Called after the new id is stored, so a handler that reads getSelectedChip sees the new
    // selection.
    if (onSelectionChanged != nullptr)
        onSelectionChanged (id);
}

void LoudnessLimiterChipComponent::setSelectedChipSilently (int id)
{
    selectedId = (id < 0 || id > compensationId) ? -1 : id;
    // Repaints even if the id is unchanged, unlike setSelectedChip.
    repaint();
}

bool LoudnessLimiterChipComponent::isChipActive (int id) const
{
    if (engine == nullptr)
        return false;

    if (id >= 0 && id < LOUDNESS_ALGORITHM_COUNT)
        return engine->getEnable ((LoudnessWindowType) id);

    // Lit while the compensation is being learned or once its gain is at least 0.01 dB away from
    // zero: -0.02 lights it, 0.005 does not.
    if (id == compensationId)
        return engine->getCompensationLearn()
               || std::abs (engine->getFloat (PluginParamFloat::compensationGainDeltaDb)) >= 0.01f;

    return false;
}

bool LoudnessLimiterChipComponent::setWindowTypeEnabled (int windowType, bool enabled)
{
    if (engine == nullptr || windowType < 0 || windowType >= LOUDNESS_ALGORITHM_COUNT)
        return false;

    // An unchanged switch must not notify, since each notification reaches the engine's listeners
    // synchronously.
    if (engine->getEnable ((LoudnessWindowType) windowType) == enabled)
        return false;

    engine->setEnable ((LoudnessWindowType) windowType, enabled);
    // Comes after the switch is set, so listeners read the new state.
    engine->notifyAudioSourceChanged();
    return true;
}

juce::String LoudnessLimiterChipComponent::getChipLabel (int id)
{
    if (id >= 0 && id < LOUDNESS_ALGORITHM_COUNT)
        return LoudnessParams::getLoudnessTypeStr (PluginParams::toLoudnessType (id, false));

    if (id == gainAndResponseId)
        return "Gain & Response";

    if (id == compensationId)
        return "Compensation";

    return {};
}

// The strip reports a position, not an id. Position 0 of row 0 is id 5 and position 3 is id 2,
// because rowZeroIds holds the display order. Row 0 is tested first and wins where the rows
// overlap.
LoudnessLimiterChipComponent::ChipHit LoudnessLimiterChipComponent::getChipAt (juce::Point<float> point) const
{
    if (const auto hit = LoudnessChipStrip::hitTest (rowBounds[0], getRowCount (0), true, point); hit.index >= 0)
        return { rowZeroIds[(size_t) hit.index], hit.zone };

    if (const auto hit = LoudnessChipStrip::hitTest (rowBounds[1], getRowCount (1), false, point); hit.index >= 0)
        return { hit.index == 0 ? gainAndResponseId : compensationId, hit.zone };

    return {};
}

// Returning false lets the mouse reach whatever lies beneath, so the outline's empty parts do not
// block it. The rows are widened by 2 on each side; a point in that margin may still hit no chip.
bool LoudnessLimiterChipComponent::hitTest (int x, int y)
{
    if (outlineBounds.isEmpty() || ! chipsShown)
        return false;

    const juce::Point<float> p ((float) x, (float) y);
    return rowBounds[0].expanded (2.0f).contains (p) || rowBounds[1].expanded (2.0f).contains (p);
}

void LoudnessLimiterChipComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || ! chipsShown)
        return;

    const auto hit = getChipAt (e.position);

    if (hit.id < 0)
        return;

    // A click on the lamp toggles the type and leaves the selection alone. The id check sends both
    // chips of row 1 to the selection below, whatever zone was hit.
    if (hit.zone == 1 && hit.id < LOUDNESS_ALGORITHM_COUNT)
    {
        setWindowTypeEnabled (hit.id, ! isChipActive (hit.id));
        repaint();
        return;
    }

    // Clicking the selected chip again clears the selection: with 3 selected, a click on the body
    // of 3 gives -1.
    setSelectedChip (hit.id == selectedId ? -1 : hit.id);
}

void LoudnessLimiterChipComponent::paint (juce::Graphics& g)
{
    if (outlineBounds.isEmpty() || ! chipsShown || lookAndFeelManager == nullptr)
        return;

    const auto base = lookAndFeelManager->getColour (ThemeSlot::normal);
    const auto accent = lookAndFeelManager->getColour (ThemeSlot::output);
    const auto font = lookAndFeelManager->getFont (12.0f);

    g.setColour (accent.withAlpha (0.26f));
    g.drawRoundedRectangle (outlineBounds, 8.0f, 1.0f);

    std::vector<LoudnessChipStrip::Chip> rowZero;

    // Built in the same rowZeroIds order that getChipAt uses, so a drawn chip and its click target
    // agree.
    for (const int id : rowZeroIds)
        rowZero.push_back ({ id, getChipLabel (id), id == selectedId, isChipActive (id), true, true });

    const std::vector<LoudnessChipStrip::Chip> rowOne {
        { gainAndResponseId, getChipLabel (gainAndResponseId), selectedId == gainAndResponseId, false, true, false },
        { compensationId, getChipLabel (compensationId), selectedId == compensationId, isChipActive (compensationId), true, false },
    };

    if (! rowBounds[0].isEmpty())
        LoudnessChipStrip::draw (g, rowBounds[0], rowZero, base, accent, font);

    if (! rowBounds[1].isEmpty())
        LoudnessChipStrip::draw (g, rowBounds[1], rowOne, base, accent, font);
}
