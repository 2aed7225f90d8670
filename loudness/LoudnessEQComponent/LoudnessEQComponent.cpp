/*
 * Lets the user set the equaliser's filters by dragging handles on a graph and clicking chips in
 * two rows, and draws both. Filter values are not copied here: getters read the engine's
 * parameters, and setters limit a value and write it back only when it differs enough. One id runs
 * through chips, selection and handles, with the bands at 1 to 8, while the band getters and
 * setters take a zero-based index, so callers pass id - 1. A mouse press picks a handle and
 * records start values, each drag step turns the pointer position into new values, and the release
 * ends the drag. Most of this depends on graphBounds being non-empty.
 */
#include "LoudnessEQComponent/LoudnessEQComponent.h"

#include "Loudness/Loudness.h"
#include "LoudnessContourType/LoudnessContourType.h"
#include "LoudnessEQDesigns/LoudnessEQDesigns.h"
#include "PluginAudioParameterState/PluginAudioParameterState.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

#include <cmath>

namespace
{
// The smallest differences worth storing: frequencyTolerance applies to frequencies in Hz,
// valueTolerance to both gains and Q.
constexpr float frequencyTolerance = 0.01f;
constexpr float valueTolerance = 0.001f;

// ln (20 / 0.707) and ln (0.707 / 0.2): the utility Q axis' half heights.
const float qUpSpan = std::log (LoudnessEQComponent::maxQ / LoudnessEQComponent::centreQ);
const float qDownSpan = std::log (LoudnessEQComponent::centreQ / LoudnessEQComponent::minQ);

// Each of these starts a run of eight consecutive parameter indices, one per band. Band index 7,
// for example, has its frequency at 167 + 7 = 174, directly before the first gain at 175, so an
// unchecked band index would read or write a neighbouring control.
constexpr int firstBandEnabled = 74; // "eqBand1Enabled"
constexpr int firstBandFrequency = 167;
constexpr int firstBandGain = 175;
constexpr int firstBandQ = 183;

// An id that is neither pass filter is taken for a band without a check: id 1 gives 74 and id 8
// gives 81, but id 10 would give 83, past the band switches. Callers must limit the id to the
// range up to lowPassId first.
int enabledIndex (int id)
{
    if (id == LoudnessEQComponent::highPassId)
        return (int) PluginParamBool::eqUtilHpEnabled;
    if (id == LoudnessEQComponent::lowPassId)
        return (int) PluginParamBool::eqUtilLpEnabled;
    return firstBandEnabled + id - 1;
}

// Every id other than highPassId falls through to the low-pass, here and in the next two
// functions, so callers check isUtility before they use the result.
int utilityFrequencyIndex (int id)
{
    return id == LoudnessEQComponent::highPassId ? (int) PluginParamFloat::eqUtilHpFreq : (int) PluginParamFloat::eqUtilLpFreq;
}

int utilityQIndex (int id)
{
    return id == LoudnessEQComponent::highPassId ? (int) PluginParamFloat::eqUtilHpQ : (int) PluginParamFloat::eqUtilLpQ;
}

int utilitySlopeIndex (int id)
{
    return id == LoudnessEQComponent::highPassId ? (int) PluginParamInt::eqUtilHpSlope : (int) PluginParamInt::eqUtilLpSlope;
}

bool isBandIndex (int band) { return band >= 0 && band < LoudnessEQComponent::bandCount; }

const char* chipLabel (int id)
{
    static const char* const labels[] { "HP", "1", "2", "3", "4", "5", "6", "7", "8", "LP", "WT", "SPL", "ADP", "A/R", "OUT" };
    return id >= 0 && id < 15 ? labels[id] : "";
}
} // namespace

// The engine and the defaults may be null: the value getters then return 0 or false, the setters
// refuse, and a reset falls back on the current value.
LoudnessEQComponent::LoudnessEQComponent (Loudness* e, PluginLookAndFeelManager* manager, PluginAudioParameterState* d)
    : engine (e), lookAndFeelManager (manager), defaults (d)
{
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
}

void LoudnessEQComponent::setChipRowBounds (juce::Rectangle<float> rowZero, juce::Rectangle<float> rowOne)
{
    if (rowZero != rowBounds[0] || rowOne != rowBounds[1])
        rowBounds = { rowZero, rowOne };
}

// Asked afresh on each call, so the second chip row and the valid selections follow the contour
// type without any notification.
bool LoudnessEQComponent::isLevelDependent() const
{
    return engine != nullptr && isLevelDependentContour (engine->getInt (PluginParamInt::loudnessContourType));
}

// Ids 11 and 12 can be selected only while the contour depends on level; the others from 0 to 14
// always can. -1 fails the test, which setSelectedChip uses to clear the selection.
bool LoudnessEQComponent::isValidSelection (int id) const
{
    if (id == 11 || id == 12)
        return isLevelDependent();

    return (id >= 0 && id <= 10) || id == 13 || id == 14;
}

void LoudnessEQComponent::setSelectedChip (int id)
{
    if (! isValidSelection (id))
        id = -1;

    if (id == selectedId)
        return;

    // Stored before the callback runs, so a listener that asks for the selection already sees the
    // new one, and one that sets the same id again returns early instead of recursing.
    selectedId = id;

    if (onSelectionChanged != nullptr)
        onSelectionChanged (id);
}

// Applies the same validity rule as setSelectedChip but never calls onSelectionChanged, so a
// caller that mirrors a selection held elsewhere causes no echo.
void LoudnessEQComponent::setSelectedChipSilently (int id)
{
    selectedId = isValidSelection (id) ? id : -1;
}

//==============================================================================
juce::Range<float> LoudnessEQComponent::getFrequencyRange() const
{
    const auto range = getSpectrumFrequencyRange (engine != nullptr ? engine->getSampleRate() : 0.0f);
    return { range.low, range.high };
}

// Pairs with proportionToFrequency: both must use the same range and scale type, or a handle would
// not stay under the pointer that drags it. Frequencies outside the range are clipped to the
// graph's edges.
float LoudnessEQComponent::frequencyToProportion (float frequency) const
{
    const auto range = getFrequencyRange();
    const int scale = engine != nullptr ? engine->getInt (PluginParamInt::fftScaleTypeV2) : 1;
    return scaleFrequencyRange ({ range.getStart(), range.getEnd() }, scale, range.clipValue (frequency));
}

float LoudnessEQComponent::proportionToFrequency (float proportion) const
{
    const auto range = getFrequencyRange();
    const int scale = engine != nullptr ? engine->getInt (PluginParamInt::fftScaleTypeV2) : 1;
    return range.clipValue (mapFrequencyRange ({ range.getStart(), range.getEnd() }, scale, juce::jlimit (0.0f, 1.0f, proportion)));
}

float LoudnessEQComponent::frequencyToX (float frequency) const
{
    return graphBounds.getX() + frequencyToProportion (frequency) * graphBounds.getWidth();
}

// The axis spans 60 dB with 0 dB in the middle. On a graph 200 pixels high, +12 dB gives (12 + 30)
// / 60 = 0.7, which is 140 pixels above the bottom edge.
float LoudnessEQComponent::gainToY (float gainDb) const
{
    const float h = graphBounds.getHeight();
    return graphBounds.getY() + h - h * juce::jlimit (0.0f, 1.0f, (gainDb + 30.0f) / 60.0f);
}

// The inverse of gainToY. A pointer above or below the graph gives the gain limit on that side, so
// a drag may leave the graph, and a graph without height gives 0 dB instead of a division by zero.
float LoudnessEQComponent::yToGain (float y) const
{
    const float h = graphBounds.getHeight();

    if (h <= 0.0f)
        return 0.0f;

    const float a = (graphBounds.getBottom() - y) / h;

    if (a < 0.0f)
        return minGainDb;
    if (a > 1.0f)
        return maxGainDb;

    return juce::jlimit (minGainDb, maxGainDb, a * 60.0f - 30.0f);
}

// Q is logarithmic in two halves that meet at centreQ in the middle, each scaled by its own span
// because the limits are not equally far from the centre. Q = 2 gives ln (2 / 0.707) / ln (20 /
// 0.707) = 0.31, so it sits 31 % of the way from the centre to the top.
float LoudnessEQComponent::utilityQToY (float q) const
{
    const float half = graphBounds.getHeight() * 0.5f;
    const float centre = graphBounds.getY() + half;

    // Written as a negation so that NaN is caught along with zero and negative values, before the
    // logarithm.
    if (! (q > 0.0f))
        return graphBounds.getBottom();

    if (q >= centreQ)
        return centre - half * std::min (1.0f, std::log (q / centreQ) / qUpSpan);

    return centre + half * std::min (1.0f, std::log (centreQ / q) / qDownSpan);
}

float LoudnessEQComponent::yToUtilityQ (float y) const
{
    const float top = graphBounds.getY(), bottom = graphBounds.getBottom();
    const float centre = top + graphBounds.getHeight() * 0.5f;
    float q = centreQ;

    // The two bases are 20 / 0.707 and 0.2 / 0.707, so this undoes utilityQToY and must change
    // together with the Q limits. Halfway between centre and top gives 0.707 * sqrt (28.29) =
    // 3.76. With no height neither branch is taken, which avoids dividing by zero and leaves
    // centreQ.
    if (y < centre && centre > top)
        q = centreQ * std::pow (28.288542f, juce::jlimit (0.0f, 1.0f, (centre - y) / (centre - top)));
    else if (y > centre && bottom > centre)
        q = centreQ * std::pow (0.28288543f, juce::jlimit (0.0f, 1.0f, (y - centre) / (bottom - centre)));

    return juce::jlimit (minQ, maxQ, q);
}

//==============================================================================
bool LoudnessEQComponent::isChipEnabled (int id) const
{
    if (engine == nullptr || id < 0 || id > lowPassId)
        return false;

    return engine->getBool (enabledIndex (id));
}

// Returns true only when the switch really changed; ids above lowPassId have no switch and are
// refused.
bool LoudnessEQComponent::setChipEnabled (int id, bool enabled)
{
    if (engine == nullptr || id < 0 || id > lowPassId || isChipEnabled (id) == enabled)
        return false;

    engine->setBool (enabledIndex (id), enabled, false, nullptr);
    return true;
}

// The common write path of the float setters. It refuses NaN and infinity, and a difference below
// the tolerance, and its result tells the mouse handlers whether onValueChanged is due. The
// comparison is with the stored value, so a slow drag is not lost: its small steps add up until
// they reach the tolerance.
bool LoudnessEQComponent::storeFloat (int index, float value, float tolerance)
{
    if (engine == nullptr || ! std::isfinite (value))
        return false;

    if (std::abs (engine->getFloat (index) - value) < tolerance)
        return false;

    engine->setFloat (index, false, nullptr, value);
    return true;
}

float LoudnessEQComponent::getBandFrequency (int band) const
{
    return engine != nullptr && isBandIndex (band) ? engine->getFloat (firstBandFrequency + band) : 0.0f;
}

float LoudnessEQComponent::getBandGain (int band) const
{
    return engine != nullptr && isBandIndex (band) ? engine->getFloat (firstBandGain + band) : 0.0f;
}

float LoudnessEQComponent::getBandQ (int band) const
{
    return engine != nullptr && isBandIndex (band) ? engine->getFloat (firstBandQ + band) : 0.0f;
}

// The index check comes first and short-circuits, so a band outside 0 to 7 never reaches
// storeFloat. The same holds for the gain and Q setters below.
bool LoudnessEQComponent::setBandFrequency (int band, float hz)
{
    return isBandIndex (band) && storeFloat (firstBandFrequency + band, getFrequencyRange().clipValue (hz), frequencyTolerance);
}

bool LoudnessEQComponent::setBandGain (int band, float db)
{
    return isBandIndex (band) && storeFloat (firstBandGain + band, juce::jlimit (minGainDb, maxGainDb, db), valueTolerance);
}

bool LoudnessEQComponent::setBandQ (int band, float q)
{
    return isBandIndex (band) && storeFloat (firstBandQ + band, juce::jlimit (minQ, maxQ, q), valueTolerance);
}

float LoudnessEQComponent::getUtilityFrequency (int id) const
{
    return engine != nullptr && isUtility (id) ? engine->getFloat (utilityFrequencyIndex (id)) : 0.0f;
}

float LoudnessEQComponent::getUtilityQ (int id) const
{
    return engine != nullptr && isUtility (id) ? engine->getFloat (utilityQIndex (id)) : 0.0f;
}

int LoudnessEQComponent::getUtilitySlope (int id) const
{
    return engine != nullptr && isUtility (id) ? engine->getInt (utilitySlopeIndex (id)) : 0;
}

bool LoudnessEQComponent::setUtilityFrequency (int id, float hz)
{
    return isUtility (id) && storeFloat (utilityFrequencyIndex (id), getFrequencyRange().clipValue (hz), frequencyTolerance);
}

bool LoudnessEQComponent::setUtilityQ (int id, float q)
{
    return isUtility (id) && storeFloat (utilityQIndex (id), juce::jlimit (minQ, maxQ, q), valueTolerance);
}

bool LoudnessEQComponent::setUtilitySlope (int id, int slope)
{
    if (engine == nullptr || ! isUtility (id))
        return false;

    // Limiting before the comparison makes a wheel step past either end count as no change: slope
    // 4 plus one becomes 4 again and nothing is written.
    slope = juce::jlimit (0, 4, slope);

    if (slope == getUtilitySlope (id))
        return false;

    engine->setInt (utilitySlopeIndex (id), slope, false, nullptr);
    return true;
}

// Without a defaults store this returns the current value, so a reset then writes nothing unless
// the setter's own limits move the value.
float LoudnessEQComponent::defaultOf (int floatIndex) const
{
    const float current = engine != nullptr ? engine->getFloat (floatIndex) : 0.0f;
    return defaults != nullptr ? defaults->getFloatDefault (floatIndex, current) : current;
}

void LoudnessEQComponent::resetBand (int band)
{
    if (! isBandIndex (band))
        return;

    setBandFrequency (band, defaultOf (firstBandFrequency + band));
    setBandGain (band, defaultOf (firstBandGain + band));
    setBandQ (band, defaultOf (firstBandQ + band));
}

// Covers frequency and Q only; the slope keeps its value.
void LoudnessEQComponent::resetUtilityFilter (int id)
{
    if (! isUtility (id))
        return;

    setUtilityFrequency (id, defaultOf (utilityFrequencyIndex (id)));
    setUtilityQ (id, defaultOf (utilityQIndex (id)));
}

//==============================================================================
juce::Point<float> LoudnessEQComponent::getHandlePosition (int id) const
{
    if (isBand (id))
        return { frequencyToX (getBandFrequency (id - 1)), gainToY (getBandGain (id - 1)) };

    if (isUtility (id))
        return { frequencyToX (getUtilityFrequency (id)), utilityQToY (getUtilityQ (id)) };

    return graphBounds.getCentre();
}

int LoudnessEQComponent::getHandleAt (juce::Point<float> point) const
{
    if (graphBounds.isEmpty() || ! graphBounds.contains (point))
        return -1;

    // The pass filters are tested first and win within 12 pixels even when a band handle is
    // closer; if both are in reach the high-pass wins.
    for (const int id : { highPassId, lowPassId })
        if (getHandlePosition (id).getDistanceFrom (point) <= 12.0f)
            return id;

    int nearest = -1;
    float nearestDistance = 10.0f;

    for (int id = 1; id <= bandCount; ++id)
    {
        const float distance = getHandlePosition (id).getDistanceFrom (point);

        // Strictly nearer only: of equal distances the lower band stays.
        if (distance < nearestDistance || (nearest < 0 && distance <= nearestDistance))
        {
            nearest = id;
            nearestDistance = distance;
        }
    }

    return nearest;
}

int LoudnessEQComponent::getChipCount (int row) const
{
    if (! chipsShown)
        return 0;

    if (row == 0)
        return 10;

    return row == 1 ? (isLevelDependent() ? 5 : 3) : 0;
}

// In the second row the index is not a fixed offset from the id: index 1 is id 11 with a
// level-dependent contour and id 13 without one. The range check against getChipCount keeps the
// index inside whichever table is in use.
int LoudnessEQComponent::getChipId (int row, int index) const
{
    if (index < 0 || index >= getChipCount (row))
        return -1;

    if (row == 0)
        return index;

    static constexpr int withLevel[] { 10, 11, 12, 13, 14 };
    static constexpr int withoutLevel[] { 10, 13, 14 };
    return isLevelDependent() ? withLevel[index] : withoutLevel[index];
}

LoudnessEQComponent::ChipHit LoudnessEQComponent::getChipAt (juce::Point<float> point) const
{
    if (! chipsShown)
        return {};

    if (const auto hit = LoudnessChipStrip::hitTest (rowBounds[0], getChipCount (0), true, point); hit.index >= 0)
        return { getChipId (0, hit.index), hit.zone };

    if (const auto hit = LoudnessChipStrip::hitTest (rowBounds[1], getChipCount (1), false, point); hit.index >= 0)
        return { getChipId (1, hit.index), hit.zone };

    return {};
}

// Zone 1 of a chip flips its filter's switch, and elsewhere a click selects the chip or clears it
// if already selected. The result is true for every chip hit, even if nothing changed, so that
// mouseDown does not go on to look for a handle.
bool LoudnessEQComponent::clickChipAt (juce::Point<float> point)
{
    const auto hit = getChipAt (point);

    if (hit.id < 0)
        return false;

    if (hit.zone == 1)
        setChipEnabled (hit.id, ! isChipEnabled (hit.id));
    else
        setSelectedChip (hit.id == selectedId ? -1 : hit.id);

    return true;
}

// JUCE asks this to decide whether the component takes the mouse at a point. Only chip rows, with
// a 2 pixel margin, and handles answer true, so the empty graph area lets events through to
// whatever lies behind.
bool LoudnessEQComponent::hitTest (int x, int y)
{
    if (graphBounds.isEmpty())
        return false;

    const juce::Point<float> p ((float) x, (float) y);

    if (chipsShown)
    {
        if (rowBounds[0].expanded (2.0f).contains (p))
            return true;

        if (getChipCount (1) > 0 && rowBounds[1].expanded (2.0f).contains (p))
            return true;
    }

    return getHandleAt (p) >= 0;
}

//==============================================================================
void LoudnessEQComponent::mouseMove (const juce::MouseEvent& e)
{
    hoveredHandle = getHandleAt (e.position);
}

void LoudnessEQComponent::mouseExit (const juce::MouseEvent&)
{
    hoveredHandle = -1;
}

// Records the values that relative moves start from. It reads draggedHandle, so that must be set
// first; startGain is left alone for a pass filter, which has none.
void LoudnessEQComponent::readStartValues()
{
    if (isUtility (draggedHandle))
    {
        startFrequency = getUtilityFrequency (draggedHandle);
        startQ = getUtilityQ (draggedHandle);
    }
    else if (isBand (draggedHandle))
    {
        startFrequency = getBandFrequency (draggedHandle - 1);
        startGain = getBandGain (draggedHandle - 1);
        startQ = getBandQ (draggedHandle - 1);
    }
}

void LoudnessEQComponent::mouseDown (const juce::MouseEvent& e)
{
    if (graphBounds.isEmpty() || e.mods.isRightButtonDown())
        return;

    if (chipsShown && clickChipAt (e.position))
        return;

    // The old drag is cleared before the handle search, so a press that finds no handle leaves
    // nothing for mouseDrag to act on.
    dragMode = dragNone;
    draggedHandle = -1;
    anchor = e.position;
    fineMode = e.mods.isAltDown();

    const int handle = getHandleAt (e.position);

    if (handle < 0)
        return;

    if (isShowing())
        grabKeyboardFocus();

    // Grabbing a handle also switches its filter on, so that a drag can be heard at once.
    setChipEnabled (handle, true);
    setSelectedChip (handle);
    draggedHandle = handle;
    // Ctrl held at the press fixes a Q-only drag until release, whereas dragBand checks Ctrl and
    // Shift again at every move.
    dragMode = isUtility (handle) ? dragUtility : (e.mods.isCtrlDown() ? dragBandQ : dragBand);
    readStartValues();
}

void LoudnessEQComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedHandle < 0 || graphBounds.isEmpty())
        return;

    const auto point = e.position;

    if (e.mods.isAltDown())
    {
        if (! fineMode)
        {
            // Fine moves start where Alt went down, from the values reached there.
            anchor = point;
            readStartValues();
            fineMode = true;
        }
    }
    else
    {
        fineMode = false;
    }

    const float k = fineMode ? 0.25f : 1.0f;
    const float p = graphBounds.getWidth() > 0.0f ? (point.x - graphBounds.getX()) / graphBounds.getWidth() : 0.5f;
    float frequency = proportionToFrequency (p);

    // Fine mode covers a quarter of the way from the start value to the one under the pointer:
    // from 1000 Hz with the pointer at 1400 Hz, the result is 1100 Hz.
    if (fineMode)
        frequency = startFrequency + (frequency - startFrequency) * 0.25f;

    // 120 pixels of vertical movement double or halve Q.
    const float shiftedQ = startQ * std::pow (2.0f, k * (anchor.y - point.y) / 120.0f);
    bool stored = false;

    if (dragMode == dragUtility)
    {
        float q = yToUtilityQ (point.y);

        // The quarter step is taken on the logarithmic axis: from Q = 1 with the pointer at 16,
        // the result is 16^0.25 = 2. The lower bound on the divisor prevents a division by zero.
        if (fineMode)
            q = startQ * std::pow (q / std::max (startQ, minQ), 0.25f);

        // The |= operator evaluates both setters, where || would skip the second after a success,
        // and the flag merges them into a single onValueChanged.
        stored |= setUtilityFrequency (draggedHandle, frequency);
        stored |= setUtilityQ (draggedHandle, q);
    }
    else if (dragMode == dragBand)
    {
        const int band = draggedHandle - 1;

        if (e.mods.isCtrlDown())
        {
            stored |= setBandQ (band, shiftedQ);
        }
        else if (e.mods.isShiftDown())
        {
            stored |= setBandFrequency (band, frequency);
            stored |= setBandQ (band, shiftedQ);
        }
        else
        {
            float gain = yToGain (point.y);

            if (fineMode)
                gain = startGain + (gain - startGain) * 0.25f;

            stored |= setBandFrequency (band, frequency);
            stored |= setBandGain (band, gain);
        }
    }
    else if (dragMode == dragBandQ)
    {
        stored |= setBandQ (draggedHandle - 1, shiftedQ);
    }

    if (stored && onValueChanged != nullptr)
        onValueChanged();
}

void LoudnessEQComponent::mouseUp (const juce::MouseEvent&)
{
    dragMode = dragNone;
    draggedHandle = -1;
}

// The presses of the double click have already run mouseDown, which switched the filter on and
// selected it. Switching off and deselecting here undoes that, after the values went back to their
// defaults.
void LoudnessEQComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int handle = getHandleAt (e.position);

    if (handle < 0)
        return;

    if (isUtility (handle))
        resetUtilityFilter (handle);
    else
        resetBand (handle - 1);

    setChipEnabled (handle, false);

    if (selectedId >= 0)
        setSelectedChip (-1);
}

void LoudnessEQComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The larger axis decides, because some platforms turn a vertical wheel into a horizontal one
    // while Shift is held. Only the sign is used, so each event is one step whatever its size.
    const float step = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;

    if (step == 0.0f)
        return;

    const int handle = getHandleAt (e.position);
    const bool up = step > 0.0f;

    if (isUtility (handle))
    {
        // 0.9259259 is 1 / 1.08, so one step up and one down return to the same Q unless a limit
        // intervened. The 1.015 and 0.9852217 used for the band frequency form the same kind of
        // pair.
        if (e.mods.isCtrlDown())
            setUtilityQ (handle, getUtilityQ (handle) * (up ? 1.08f : 0.9259259f));
        else
            setUtilitySlope (handle, getUtilitySlope (handle) + (up ? 1 : -1));

        return;
    }

    if (! isBand (handle))
        return;

    setSelectedChip (handle);
    const int band = handle - 1;
    bool stored;

    if (e.mods.isShiftDown())
        stored = setBandGain (band, getBandGain (band) + (up ? 0.5f : -0.5f));
    else if (e.mods.isCtrlDown())
        stored = setBandFrequency (band, getBandFrequency (band) * (up ? 1.015f : 0.9852217f));
    else
        stored = setBandQ (band, getBandQ (band) * (up ? 1.08f : 0.9259259f));

    if (stored && onValueChanged != nullptr)
        onValueChanged();
}

//==============================================================================
void LoudnessEQComponent::paint (juce::Graphics& g)
{
    if (! chipsShown || lookAndFeelManager == nullptr)
        return;

    const auto base = lookAndFeelManager->getColour (ThemeSlot::normal);
    const auto accent = lookAndFeelManager->getColour (ThemeSlot::output);
    const auto font = lookAndFeelManager->getFont (12.0f);

    for (int row = 0; row < 2; ++row)
    {
        const int count = getChipCount (row);

        if (rowBounds[(size_t) row].isEmpty() || count == 0)
            continue;

        std::vector<LoudnessChipStrip::Chip> chips;

        for (int i = 0; i < count; ++i)
        {
            const int id = getChipId (row, i);
            // The enabled state is passed only for the first row, since the chips of the second
            // have no switch.
            chips.push_back ({ id, chipLabel (id), id == selectedId, row == 0 && isChipEnabled (id), true, row == 0 });
        }

        LoudnessChipStrip::draw (g, rowBounds[(size_t) row], chips, base, accent, font);
    }
}

void LoudnessEQComponent::paintGraph (juce::Graphics& g)
{
    if (! isVisible() || graphBounds.isEmpty() || lookAndFeelManager == nullptr)
        return;

    const auto output = lookAndFeelManager->getColour (ThemeSlot::output);
    const auto role = lookAndFeelManager->getColour (colourRole);

    g.setColour (role.withAlpha (0.16f));
    g.drawRoundedRectangle (graphBounds, 8.0f, 1.2f);

    g.setColour (role.withAlpha (0.22f));
    g.drawLine (graphBounds.getX(), graphBounds.getCentreY(), graphBounds.getRight(), graphBounds.getCentreY(), 1.0f);

    // A hovered band takes precedence over the selected one, so the shaded span follows the
    // pointer.
    const int spanBand = isBand (hoveredHandle) ? hoveredHandle : (isBand (selectedId) ? selectedId : -1);

    // isChipEnabled returns false without an engine, so passing this test also makes the direct
    // engine access below valid.
    if (spanBand > 0 && isChipEnabled (spanBand))
    {
        const int band = spanBand - 1;
        const float q = computeAdaptiveQ (engine->getBool (PluginParamBool::eqAdaptiveQ), getBandQ (band), getBandGain (band));
        // This is the half width of the shading. An effective Q of 2 gives 0.5 * 0.5 = 0.25 octave
        // per side, or about 841 to 1189 Hz around 1000 Hz. The branch for small Q equals the
        // clamped maximum, 0.5 * 4 = 2, and keeps a zero Q out of the division.
        const float octaves = q <= minQ ? 2.0f : 0.5f * juce::jlimit (0.12f, 4.0f, 1.0f / q);
        const float frequency = getBandFrequency (band);
        const float left = frequencyToX (frequency / std::pow (2.0f, octaves));
        const float right = frequencyToX (frequency * std::pow (2.0f, octaves));
        g.setColour (output.withAlpha (0.08f));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left, graphBounds.getY(), right, graphBounds.getBottom()));
    }

    for (const int id : { highPassId, lowPassId })
    {
        const auto apex = getHandlePosition (id);
        juce::Path triangle;
        // The tip, not the middle, marks the filter's position, and getHandleAt measures its 12
        // pixels from that tip.
        triangle.addTriangle (apex, apex.translated (-8.0f, 10.0f), apex.translated (8.0f, 10.0f));
        g.setColour (output.withAlpha (isChipEnabled (id) ? 0.8f : 0.3f));
        g.fillPath (triangle);

        if (id == selectedId || id == hoveredHandle)
        {
            g.setColour (output.withAlpha (0.3f));
            g.strokePath (triangle, juce::PathStrokeType (1.4f));
        }
    }

    g.setFont (lookAndFeelManager->getFont (11.0f));

    for (int id = 1; id <= bandCount; ++id)
    {
        const auto centre = getHandlePosition (id);
        // A disabled band is drawn dimmer rather than hidden, because its handle can still be
        // grabbed, which enables it.
        const bool on = isChipEnabled (id);

        if (id == selectedId || id == hoveredHandle)
        {
            const float radius = id == selectedId ? 7.0f : 6.0f;
            g.setColour (output.withAlpha (on ? 0.95f : 0.5f));
            g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
            g.setColour (output.withAlpha (on ? 0.35f : 0.2f));
            g.drawEllipse (juce::Rectangle<float> (2.0f * (radius + 3.0f), 2.0f * (radius + 3.0f)).withCentre (centre), 1.0f);
        }
        else
        {
            g.setColour (output.withAlpha (on ? 0.8f : 0.32f));
            g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (centre));
        }

        g.setColour (juce::Colours::black.withAlpha (on ? 0.55f : 0.4f));
        g.drawText (juce::String (id), juce::Rectangle<float> (20.0f, 14.0f).withCentre (centre), juce::Justification::centred, false);
    }
}
