/*
 * Builds seven two-thumb sliders from one table and keeps each in step with a pair of stored
 * floats. A press records the part under the pointer and the values at that moment, and each drag
 * step derives new values from that snapshot. JUCE then runs the change handler asynchronously,
 * which writes the pair to the engine's store or puts the thumbs back. In the other direction
 * syncFloat and syncLoudnessType move the thumbs without notification, so that a stored value does
 * not come back as an edit.
 */
#include "LoudnessGuiRanges/LoudnessGuiRanges.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginParams/PluginParamIndices.h"

#include <cmath>

namespace
{
// One slider's fixed data. The row's position in rangeRows is its Slot number, so a new pair needs
// an entry at the same place in both.
struct RangeRow
{
    // The minimum's index also picks the tooltip and the range of the whole slider; the maximum's
    // own range is not consulted.
    PluginParamFloat minIndex, maxIndex;
    // Where a double-click sends the lower and the upper thumb.
    float low, high;
    int lookAndFeelSlot;
    float fallbackMin, fallbackMax; // the slider's range while no host parameter gives one
};

using F = PluginParamFloat;

// A pair without a host parameter would keep juce::Slider's own 0 to 10 range, which cannot show
// a single level of these pairs: such a slider gets the span of the level or delta ranges the
// presets and the visualiser use instead.
constexpr float levelFloor = -160.0f, levelCeiling = 40.0f;
constexpr float deltaFloor = -100.0f, deltaCeiling = 100.0f;

// In creation order (LoudnessGuiRanges::Slot).
constexpr RangeRow rangeRows[] = {
    { F::sourceMinLUFS, F::sourceMaxLUFS, -30.0f, -10.0f, 0, levelFloor, levelCeiling },
    { F::sourceMinDBFS, F::sourceMaxDBFS, -40.0f, -3.0f, 0, levelFloor, levelCeiling },
    { F::targetMinLUFS, F::targetMaxLUFS, -30.0f, -10.0f, 2, levelFloor, levelCeiling },
    { F::targetMinDBFS, F::targetMaxDBFS, -40.0f, -3.0f, 2, levelFloor, levelCeiling },
    { F::loudnessMin, F::loudnessMax, -160.0f, 40.0f, 0, levelFloor, levelCeiling },
    { F::deltaMin, F::deltaMax, -70.0f, 70.0f, 0, deltaFloor, deltaCeiling },
    { F::sampleMin, F::sampleMax, -40.0f, -3.0f, 0, levelFloor, levelCeiling },
};

// Relies on the LUFS range floats having neighbouring indices, from the source minimum to the
// target maximum; isDbfsFloat asks the same of the dBFS ones.
bool isLufsFloat (int index) noexcept
{
    return index >= (int) F::sourceMinLUFS && index <= (int) F::targetMaxLUFS;
}
bool isDbfsFloat (int index) noexcept
{
    return index >= (int) F::sourceMinDBFS && index <= (int) F::targetMaxDBFS;
}
} // namespace

//==============================================================================
int LoudnessGuiRanges::hitTestPart (int p, int a, int b, bool spanModifier) noexcept
{
    constexpr int t = hitTolerance;

    // With the modifier, thumbs at most 12 pixels apart count as one target, since little room is
    // left between them to grab the span: thumbs at 100 and 110 give span for a pointer from 94 to
    // 116.
    if (spanModifier && std::abs (b - a) <= 2 * t && p >= std::min (a, b) - t && p <= std::max (a, b) + t)
        return span;
    if (a == b && p >= a - t && p <= a + t)
        return both;
    // The lower thumb is tested first and so wins where the zones overlap. Thumbs at 100 and 200
    // give lower for 94 to 105, span for 106 to 194, upper for 195 to 206 and none outside; with
    // thumbs at 100 and 108, a pointer at 105 still takes the lower one.
    if (p < a - t)
        return none;
    if (p < a + t)
        return lower;
    if (p > b - t)
        return p <= b + t ? upper : none;
    return span;
}

double LoudnessGuiRanges::roundToTenth (double v) noexcept
{
    // 2.25 becomes 22.5, rounds to 23 and gives 2.3; -2.25 gives -2.3.
    return std::round (v * 10.0) / 10.0;
}

//==============================================================================
LoudnessGuiRanges::RangeSlider::RangeSlider (LoudnessGuiRanges& ownerToUse, juce::Component& parent, int minFloat,
                                             int maxFloat, float low, float high)
    : juce::Slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox),
      minIndex (minFloat),
      maxIndex (maxFloat),
      defaultLow (low),
      defaultHigh (high),
      owner (ownerToUse)
{
    setTooltip (juce::String::fromUTF8 (LoudnessParams::getFloatParamDescription (minIndex)));
    parent.addAndMakeVisible (this);
}

double LoudnessGuiRanges::RangeSlider::proportionOf (double value)
{
    return valueToProportionOfLength (value);
}

int LoudnessGuiRanges::RangeSlider::hitTestPart (int x, bool spanModifier)
{
    // Cut to whole pixels, so that thumbs closer than a pixel can land on one spot and be reported
    // as both.
    const int a = (int) getPositionOfValue (getMinValue());
    const int b = (int) getPositionOfValue (getMaxValue());
    return LoudnessGuiRanges::hitTestPart (x, a, b, spanModifier);
}

// Replaces juce::Slider's own press handling, which is not called, and takes the snapshot that
// mouseDrag works from.
void LoudnessGuiRanges::RangeSlider::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    const auto mods = e.mods;
    fineMode = mods.isCtrlDown();
    anchor = e.getPosition();
    draggedPart = hitTestPart (e.x, mods.isCtrlDown() || mods.isShiftDown());
    lowerAtDown = getMinValue();
    upperAtDown = getMaxValue();
    // At least 1, so that a slider without a size does not divide by zero.
    const double width = juce::jmax (1, getWidth());
    pointerValueAtDown = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, e.x / width));
}

void LoudnessGuiRanges::RangeSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    const auto mods = e.mods;
    const double width = juce::jmax (1, getWidth());
    double t = 0.0, d = 0.0;

    if (! mods.isCtrlDown())
    {
        // Letting go of Ctrl ends fine mode: the horizontal position follows the pointer again and
        // the vertical distance counts from the press.
        fineMode = false;
        t = e.x / width;
        d = e.y - e.getMouseDownY();
    }
    else
    {
        // Fine mode: the horizontal position freezes where Ctrl was first held.
        if (! fineMode)
            anchor = e.getPosition();
        fineMode = true;
        t = anchor.x / width;
        d = e.y - anchor.y;
    }

    // The distance from the lower thumb to the grabbed point at the press. Taking it off keeps the
    // thumb from jumping to the pointer and makes v the new lower value whichever part is dragged.
    const double offset = proportionOf (pointerValueAtDown) - proportionOf (lowerAtDown);
    // On a range of -160 to 40 in a 200 pixel slider with the pair at -30 and -10, a press at x
    // 150 has the value -10 and an offset of 0.10. Dragging to x 160 gives t = 0.80, so v is 0.70
    // * 200 - 160 = -20, and the upper thumb goes to -20 + 20 = 0.
    const double v = roundToTenth ((t - offset) * (getMaximum() - getMinimum()) + getMinimum());
    // Taken from the press, not from the current thumbs, so a span squeezed against an end of the
    // range gets its width back when the pointer returns.
    const double spanWidth = upperAtDown - lowerAtDown;

    if (draggedPart == both)
    {
        // Vertical motion alone decides nothing; the part stays both until the pointer has moved
        // sideways.
        const int dx = e.x - e.getMouseDownX();
        if (dx == 0)
            return;
        // Stacked thumbs: the direction of the first motion picks the thumb.
        draggedPart = dx < 0 ? lower : upper;
    }

    switch (draggedPart)
    {
        case lower:
            // Without nudging, JUCE stops this thumb at the other one. The two values are then
            // equal, which valueChanged turns down.
            setMinValue (v, juce::sendNotificationAsync, false);
            break;
        case upper:
            setMaxValue (v + spanWidth, juce::sendNotificationAsync, false);
            break;
        case span:
        {
            double lo = v, hi = v + spanWidth;
            if (mods.isCtrlDown() || mods.isShiftDown())
            {
                // Dragging down widens, up narrows, symmetrically.
                lo -= 0.1 * d;
                // At 0.1 per pixel, 20 pixels down lower the minimum by 2 and raise the maximum by
                // 2.
                hi += 0.1 * d;
            }
            // The thumb that moves away from the other goes first, so neither is held back by it.
            if (lo > getMaxValue())
            {
                // For a pair of -30 and -10 going to -5 and 15, setting the minimum first would
                // stop it at -10. The asynchronous notifications merge into one, so valueChanged
                // sees both new values.
                setMaxValue (hi, juce::sendNotificationAsync, false);
                setMinValue (lo, juce::sendNotificationAsync, false);
            }
            else
            {
                setMinValue (lo, juce::sendNotificationAsync, false);
                setMaxValue (hi, juce::sendNotificationAsync, false);
            }
            break;
        }
        default:
            break;
    }
}

void LoudnessGuiRanges::RangeSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto mods = e.mods;
    switch (hitTestPart (e.x, mods.isCtrlDown() || mods.isShiftDown()))
    {
        case lower:
            setMinValue (defaultLow, juce::sendNotificationAsync, false);
            break;
        case upper:
            setMaxValue (defaultHigh, juce::sendNotificationAsync, false);
            break;
        case both:
        case span:
            // The same order rule as in the drag: with defaults of -30 and -10 and thumbs at -60
            // and -40, the upper thumb has to leave first, or the lower one would stop at -40.
            if (getMaxValue() < defaultLow)
            {
                setMaxValue (defaultHigh, juce::sendNotificationAsync, false);
                setMinValue (defaultLow, juce::sendNotificationAsync, false);
            }
            else
            {
                setMinValue (defaultLow, juce::sendNotificationAsync, false);
                setMaxValue (defaultHigh, juce::sendNotificationAsync, false);
            }
            break;
        default:
            break;
    }
}

//==============================================================================
LoudnessGuiRanges::LoudnessGuiRanges (LoudnessAudioProcessor& processorToUse, juce::Component& parent)
    : LoudnessInterfaceObserver ("LoudnessGuiRanges"), processor (processorToUse)
{
    auto& store = processor.getLoudness();

    for (int slot = 0; slot < slotCount; ++slot)
    {
        const auto& row = rangeRows[slot];
        const int minIndex = (int) row.minIndex, maxIndex = (int) row.maxIndex;
        auto slider = std::make_unique<RangeSlider> (*this, parent, minIndex, maxIndex, row.low, row.high);

        // The store's range, else the fallback, until setupRanges gives the host's; the thumbs
        // start at the pair.
        float min = 0.0f, max = 0.0f, interval = 0.0f;
        if (store.getFloatRange (minIndex, min, max, interval) && max > min)
            slider->setRange (min, max, interval);
        else
            slider->setRange (row.fallbackMin, row.fallbackMax, 0.01);
        // No handler is installed yet and no notification is sent, so construction writes nothing
        // to the store.
        slider->setMinAndMaxValues (store.getFloat (minIndex), store.getFloat (maxIndex), juce::dontSendNotification);
        sliders[(size_t) slot] = std::move (slider);
    }
}

LoudnessGuiRanges::~LoudnessGuiRanges()
{
    // setupRanges may not have run, and then there is nothing to remove.
    if (registered)
        processor.getLoudness().removeListener (this);

    for (auto it = sliders.rbegin(); it != sliders.rend(); ++it)
        it->reset();
}

void LoudnessGuiRanges::managerAttached (LoudnessInterfaceManager&)
{
    for (auto& slider : sliders)
    {
        auto* s = slider.get();
        s->onValueChange = [this, s] { valueChanged (*s); };
    }
}

void LoudnessGuiRanges::setupRanges()
{
    for (auto& slider : sliders)
    {
        // Without a host parameter, or with an empty host range, the slider keeps the range the
        // constructor gave it.
        if (auto* host = processor.getHostFloatParameter (slider->minIndex))
        {
            const auto& range = host->getNormalisableRange();
            const double end = juce::jmax (range.start, range.end);
            if (end > range.start)
                slider->setRange (range.start, end, range.interval);
        }
    }

    // The flag lets this method run again without a second registration.
    if (! registered)
    {
        processor.getLoudness().addListener (this);
        registered = true;
    }
}

void LoudnessGuiRanges::applyLookAndFeel()
{
    if (lookAndFeelManager == nullptr)
        return;

    for (int slot = 0; slot < slotCount; ++slot)
    {
        const int lafSlot = rangeRows[slot].lookAndFeelSlot;
        auto* laf = lookAndFeelManager->getLookAndFeel (lafSlot);
        lookAndFeelManager->applyLookAndFeel (sliders[(size_t) slot].get(), laf, lafSlot, laf->changeCounter);
    }
}

LoudnessGuiRanges::RangeSlider* LoudnessGuiRanges::findSliderOfFloat (int floatIndex) const noexcept
{
    for (auto& slider : sliders)
        if (slider->minIndex == floatIndex || slider->maxIndex == floatIndex)
            return slider.get();
    return nullptr;
}

void LoudnessGuiRanges::valueChanged (RangeSlider& slider)
{
    auto& store = processor.getLoudness();
    const auto lo = (float) slider.getMinValue();
    const auto hi = (float) slider.getMaxValue();

    // Equal values are refused as well, since they would leave an empty range.
    if (lo < hi)
    {
        store.setFloat (slider.minIndex, false, nullptr, lo);
        store.setFloat (slider.maxIndex, false, nullptr, hi);
        return;
    }

    // JUCE notifies again only if a thumb really moves, so the handler's next run sees the stored
    // pair and the exchange ends there.
    slider.setMinAndMaxValues (store.getFloat (slider.minIndex), store.getFloat (slider.maxIndex),
                               juce::sendNotificationAsync);
}

void LoudnessGuiRanges::syncFloat (int floatIndex, float value)
{
    auto* slider = findSliderOfFloat (floatIndex);
    if (slider == nullptr)
        return;

    const bool peak = PluginParams::isPeakType (processor.getLoudness().getActiveLoudnessType());
    if ((isLufsFloat (floatIndex) && peak) || (isDbfsFloat (floatIndex) && ! peak))
        return;

    // Nudging matters because the floats of a pair arrive one after the other: going from -30 and
    // -10 to -5 and 0, the minimum pushes the upper thumb to -5 and the maximum then moves it to
    // 0. Without it the lower thumb would stay at -10.
    if (floatIndex == slider->minIndex)
        slider->setMinValue (value, juce::dontSendNotification, true);
    else
        slider->setMaxValue (value, juce::dontSendNotification, true);
}

void LoudnessGuiRanges::syncLoudnessType()
{
    auto& store = processor.getLoudness();
    const bool peak = PluginParams::isPeakType (store.getActiveLoudnessType());

    // syncFloat skipped these pairs while the other unit was in use, so their thumbs may be out of
    // date and are read from the store afresh.
    for (const int slot : peak ? std::array<int, 2> { sourceDbfs, targetDbfs } : std::array<int, 2> { sourceLufs, targetLufs })
    {
        auto& slider = *sliders[(size_t) slot];
        slider.setMinValue (store.getFloat (slider.minIndex), juce::dontSendNotification, true);
        slider.setMaxValue (store.getFloat (slider.maxIndex), juce::dontSendNotification, true);
    }
}

void LoudnessGuiRanges::setVisualRangesEnabled (bool enabled)
{
    for (const int slot : { (int) loudness, (int) delta, (int) sample })
        sliders[(size_t) slot]->setEnabled (enabled);
}
