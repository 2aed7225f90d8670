/*
 * Paints the level and frequency axes described by a list of axis records, and condenses the same
 * inputs into one hash. The drawing walks the records, gets each one's ticks from
 * LoudnessAxisScale and passes them on one at a time to be turned into a position, a label and
 * grid lines. The label count is the minimum over the level records, so the tightest one also
 * coarsens the tick step of the others. No state is kept between calls. An input that newly
 * affects the picture must enter the hash as well, or an image cached under the key would go
 * stale.
 */
#include "LoudnessAxes/LoudnessAxes.h"

#include "LoudnessLabelBox/LoudnessLabelBox.h"

#include <cmath>
#include <functional>

namespace
{
// A NaN width or height fails the comparison, so such a rectangle counts as empty.
bool hasArea (juce::Rectangle<float> r) noexcept
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

// Each value is mixed into the running state, so the result depends on the order of the calls as
// well as on the values.
struct Hasher
{
    std::uint64_t value = 0x9e3779b97f4a7c15ull;

    void add (std::uint64_t v) noexcept { value ^= v + 0x9e3779b97f4a7c15ull + (value << 6) + (value >> 2); }
    // Both zeros compare equal to 0.0f and are replaced by the same constant, so a flipped sign on
    // zero leaves the key alone. The cast selects the 64-bit overload; a bare size_t can be
    // ambiguous where it is a different type from std::uint64_t.
    void add (float f) noexcept { add ((std::uint64_t) std::hash<float>() (f == 0.0f ? 0.0f : f)); }
    void add (int i) noexcept { add ((std::uint64_t) (std::int64_t) i); }
    void add (bool b) noexcept { add ((std::uint64_t) (b ? 1 : 0)); }
    void add (juce::Rectangle<float> r) noexcept
    {
        add (r.getX());
        add (r.getY());
        add (r.getWidth());
        add (r.getHeight());
    }
};
} // namespace

LoudnessAxes::Range LoudnessAxes::getLevelRange (const Inputs& in, const LoudnessAxisRecord& record)
{
    // The clamp keeps the index within the four display ranges; without ranges per panel, all
    // records share entry 1.
    const int k = in.rangePerPanel ? juce::jlimit (0, 3, record.rangeIndex) : 1;
    const auto r = LoudnessAxisScale::withMargin ({ in.displayRanges[(size_t) k].min, in.displayRanges[(size_t) k].max });
    return { r.min, r.max };
}

// Yields a number of labels, not a step: chooseLevelTickStep turns it into one. It is 0 when no
// record carries levels.
int LoudnessAxes::countLabels (const Inputs& in)
{
    // Room for one bottom label is the sample text plus 6 of padding, times 1.5, which leaves a
    // gap of half that size between neighbours.
    const float bottomLabel = (LoudnessLabelBox::measureWidth (in.font, " -140.00 ") + 6.0f) * 1.5f;
    return LoudnessAxisScale::countLevelLabels (in.records, bottomLabel, in.lineHeight);
}

void LoudnessAxes::drawTick (juce::Graphics& g, const Inputs& in, const LoudnessAxisRecord& record, bool label,
                             float labelPosition, float v)
{
    const auto& panel = record.panel;
    const auto& ticks = record.ticks;
    float t = 0.0f;

    if (record.level)
    {
        const auto r = getLevelRange (in, record);
        // The tick list is rounded outwards to whole steps, so an end tick can lie beyond the
        // widened range; it then gets neither label nor line.
        if (! LoudnessAxisScale::getLevelPosition ({ r.min, r.max }, v, t))
            return;
    }
    else
    {
        // Unlike a level, a frequency outside the range is not dropped: its position comes back
        // clamped to an end of the axis.
        t = LoudnessAxisScale::getFrequencyPosition (LoudnessAxisScale::clampAxisRange (in.frequencyRange),
                                                     in.frequencyScale, v);
    }

    const bool shown = record.level ? in.levelAxisShown : in.frequencyAxisShown;
    const bool lines = record.level ? in.levelLinesShown : in.frequencyLinesShown;
    const bool labelled = label && shown;
    const float alpha = in.preferDark ? 0.06f : 0.09f;
    const auto c1 = record.level ? in.output : in.normal;
    const auto c3 = record.level ? in.output : in.target;
    const auto& c2 = in.output;
    const LoudnessLabelBox::Style style { in.font, in.output, in.normal };
    const auto text = LoudnessAxisScale::formatLabel (record.bottom, record.level, in.frequencyScale, v);

    if (! record.bottom)
    {
        // Position 0 is the lower end of the range while y grows downwards, hence 1 - t.
        const float y = (1.0f - t) * panel.getHeight() + panel.getY();

        if (labelled)
            LoudnessLabelBox::draw (g, style, panel, text, 6, false, { labelPosition, y }, false, false);

        if (lines)
        {
            // The lines stop short of the axis strip when it is shown, so they do not run through
            // the labels.
            const float width = panel.getWidth() - (shown ? in.levelAxisWidth : 0.0f);
            g.setColour (c1.withAlpha (2.0f * alpha));
            g.fillRect (panel.getX(), y - 1.0f, width, 1.0f);
            g.setColour (c2.withAlpha (alpha));
            g.fillRect (panel.getX(), y, width, 1.0f);
            g.setColour (c3.withAlpha (alpha));
            g.fillRect (panel.getX(), y + 1.0f, width, 1.0f);
        }
        return;
    }

    const float x = t * panel.getWidth() + panel.getX();

    if (labelled)
    {
        const float s = (LoudnessLabelBox::measureWidth (in.font, text) + 6.0f) / 2.0f;
        // Texts at the two ends of the axis are drawn even if they overhang the tick area. Others
        // must fit whole: with s = 20 and an area starting at 0, a tick at x = 15 would reach -5
        // and loses its text.
        const bool atEnd = std::abs (t) <= 1.0e-6f || std::abs (t - 1.0f) <= 1.0e-6f;
        const bool fits = atEnd || (x - s >= ticks.getX() && x + s <= ticks.getRight());
        const float top = panel.getBottom() - in.frequencyAxisHeight;

        // The mark is drawn for each labelled tick, also where the text below it is left out.
        LoudnessLabelBox::draw (g, style, panel, "'", 2, false, { x, top }, false, false);
        if (fits)
            LoudnessLabelBox::draw (g, style, ticks, text, 2, false, { x, top + in.font.getHeight() + 6.0f }, true, false);
    }

    if (lines)
    {
        const float height = panel.getHeight() - (shown ? in.frequencyAxisHeight : 0.0f);
        g.setColour (c1.withAlpha (2.0f * alpha));
        g.fillRect (x - 1.0f, panel.getY(), 1.0f, height);
        g.setColour (c2.withAlpha (alpha));
        g.fillRect (x, panel.getY(), 1.0f, height);
        g.setColour (c3.withAlpha (alpha));
        g.fillRect (x + 1.0f, panel.getY(), 1.0f, height);
    }
}

void LoudnessAxes::draw (juce::Graphics& g, const Inputs& in)
{
    // Counted once over all records, before the loop, so that the level axes share one label
    // count.
    const int labels = countLabels (in);

    for (const auto& record : in.records)
    {
        if (! hasArea (record.panel) || ! hasArea (record.ticks))
            continue;

        // The background has to come before the ticks, which are painted on top of it.
        if (record.level ? in.levelAxisShown : in.frequencyAxisShown)
        {
            g.setColour (in.normal);
            g.fillRect (record.strip);
        }

        // Only right-hand axes use this; a bottom axis centres its labels on the tick's own x.
        const float labelPosition = record.ticks.getRight() - 3.0f;

        if (record.level)
        {
            const int k = in.rangePerPanel ? juce::jlimit (0, 3, record.rangeIndex) : 1;
            const auto& r = in.displayRanges[(size_t) k];
            // Takes the display range without its margin, because getLevelTicks widens it itself;
            // passing the result of getLevelRange would widen it twice.
            for (const auto& tick : LoudnessAxisScale::getLevelTicks ({ r.min, r.max }, labels))
                drawTick (g, in, record, tick.labelled, labelPosition, tick.value);
        }
        else
        {
            const auto range = LoudnessAxisScale::clampAxisRange (in.frequencyRange);
            for (const auto& tick : LoudnessAxisScale::getFrequencyTicks (range, in.frequencyScale))
                drawTick (g, in, record, tick.labelled, labelPosition, tick.value);
        }
    }

    // Filled after the loop, so the highlight colour lies over the finished axes.
    if (! in.openGLSupported)
        g.fillAll (in.highlight);
}

std::uint64_t LoudnessAxes::getKey (const Inputs& in, juce::Rectangle<float> area, juce::Point<int> renderSize)
{
    Hasher h;
    h.add (renderSize.x);
    h.add (renderSize.y);
    h.add (area);
    h.add (in.lineHeight);
    h.add (in.levelAxisWidth);
    h.add (in.frequencyAxisHeight);
    h.add (in.font.getHeight());
    h.add (in.preferDark);
    for (const auto& c : { in.normal, in.target, in.output, in.highlight })
        h.add ((std::uint64_t) c.getARGB());
    h.add (in.levelAxisShown);
    h.add (in.frequencyAxisShown);
    h.add (in.levelLinesShown);
    h.add (in.frequencyLinesShown);
    h.add (in.frequencyScale);
    h.add (in.openGLSupported);
    // Hashing the length first keeps lists of different sizes apart before their contents are
    // mixed in.
    h.add ((int) in.records.size());

    const int labels = countLabels (in);
    for (const auto& r : in.records)
    {
        h.add (r.panel);
        h.add (r.strip);
        h.add (r.ticks);
        h.add (r.rangeIndex);
        h.add (r.bottom);
        h.add (r.level);

        if (r.level)
        {
            // The resolved range is hashed instead of rangePerPanel and the whole array, so a
            // change to a display range that no level record uses does not force a redraw.
            const auto range = getLevelRange (in, r);
            h.add (range.min);
            h.add (range.max);
            // The step stands in for the label count, since two counts that lead to the same step
            // give the same ticks.
            h.add (LoudnessAxisScale::chooseLevelTickStep ({ range.min, range.max }, labels));
        }
        else
        {
            // Hashed after clamping: low ends of 5 Hz and 8 Hz both become 10 Hz, draw the same
            // and give the same key.
            const auto f = LoudnessAxisScale::clampAxisRange (in.frequencyRange);
            h.add (f.low);
            h.add (f.high);
        }
    }

    return h.value;
}
