/*
 * Turns value ranges and available room into tick lists, axis positions and label texts. For
 * levels, the room gives a label count, the count and the widened range give a step, and the step
 * gives the ticks, which must then be placed against that same widened range. For frequencies, the
 * range is clamped first, because the logarithms need a positive low end, and the clamped range
 * serves both ticks and positions. Many tests are written negated so that NaN takes the rejecting
 * branch.
 */
#include "LoudnessAxisScale/LoudnessAxisScale.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isFinite (double v) noexcept
{
    return std::isfinite (v);
}

// The number of steps from first to last (inclusive) when both lie on the grid of step,
// or -1 when that would be unbounded.
int countSteps (double first, double last, double step) noexcept
{
    if (! isFinite (first) || ! isFinite (last) || ! isFinite (step) || step <= 0.0 || last < first)
        return -1;

    // The small tolerance saves a step that rounding would lose: 0.3 / 0.1 comes out just below 3
    // in doubles, yet 0 to 0.3 must count 4 ticks. The final 1 adds the first tick.
    const double n = std::floor ((last - first) / step + 1.0e-6) + 1.0;
    // The limit is applied while the number is still a double, as casting one beyond the range of
    // int is undefined.
    return n > (double) LoudnessAxisScale::maxTicks ? LoudnessAxisScale::maxTicks : (int) n;
}

double melOf (double f) noexcept
{
    return 2595.0 * std::log10 (1.0 + f / 700.0);
}

// Inverse of melOf, used to turn ticks spaced evenly in mel back into Hz.
double frequencyOfMel (double mel) noexcept
{
    return 700.0 * (std::pow (10.0, mel / 2595.0) - 1.0);
}

// Text beyond 63 characters is cut and still terminated, so an extreme value cannot overrun the
// buffer.
juce::String format (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

// A %d pattern needs a real int argument, hence the overload beside the double one.
juce::String format (const char* pattern, int value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}
} // namespace

int LoudnessAxisScale::countLevelLabels (const std::vector<LoudnessAxisRecord>& records, float bottomLabelSize,
                                         float lineHeight)
{
    // Each level axis counts at least 1, so 0 can stand for "none seen yet".
    int smallest = 0;

    for (const auto& record : records)
    {
        if (! record.level)
            continue;

        const float room = record.bottom ? record.ticks.getWidth() : record.ticks.getHeight();
        const float size = record.bottom ? bottomLabelSize : lineHeight;
        const float fit = size > 0.0f ? std::floor (room / size) : 1.0f;
        // A height of 200 with lines of 18 gives 11 labels. The cap at a million comes before the
        // cast, which would otherwise overflow for a tiny label size.
        const int count = fit >= 1.0f && std::isfinite (fit) ? (int) std::min (fit, 1.0e6f) : 1;
        smallest = smallest == 0 ? count : std::min (smallest, count);
    }

    return smallest;
}

float LoudnessAxisScale::chooseLevelTickStep (Range range, int labelCount)
{
    // The infinite step makes getLevelTicks return an empty list.
    if (labelCount < 1)
        return -std::numeric_limits<float>::infinity();

    const float span = range.max - range.min;

    // Steps ascend, so the finest one that fits wins. A span of 72 with 10 labels needs 12
    // intervals at step 6, too many, but only 6 at step 12, so 12 is chosen.
    for (const float step : levelTickSteps)
        if ((float) labelCount >= span / step)
            return step;

    return 60.0f;
}

LoudnessAxisScale::Range LoudnessAxisScale::withMargin (Range display)
{
    const float margin = 0.1f * (display.max - display.min);
    const float lo = display.min - margin;
    // For an inverted range the margin is negative and the upper end is raised to the new lower
    // end; the zero span is then refused by getLevelPosition.
    return { lo, std::max (display.max + margin, lo) };
}

std::vector<LoudnessAxisScale::Tick> LoudnessAxisScale::getLevelTicks (Range display, int labelCount)
{
    std::vector<Tick> ticks;
    const auto r = withMargin (display);

    const double a = std::floor (display.min / 0.01) * 0.01;
    // A maximum below the minimum collapses onto a, so the loop below does not run over an
    // inverted range.
    const double b = std::ceil (std::max (a, (double) display.max) / 0.01) * 0.01;
    const double lower = std::min (a, b);
    const double step = chooseLevelTickStep (r, labelCount);

    if (! isFinite (step) || step <= 0.0)
        return ticks;

    // Both ends snap outwards to multiples of the step, so ticks sit on round values whatever the
    // range. For -60 to 0 at step 18 they are -72, -54, -36, -18 and 0; -72 lies below the widened
    // end of -66 and is dropped when placed.
    const double first = std::floor (lower / step) * step;
    const double last = std::ceil (b / step) * step;
    const int count = countSteps (first, last, step);

    // Each value is computed from the index, so rounding errors do not add up along the axis. A
    // count of -1 gives no ticks.
    for (int i = 0; i < count; ++i)
        ticks.push_back ({ (float) (first + i * step), true });

    return ticks;
}

PluginFrequencyRange LoudnessAxisScale::clampAxisRange (PluginFrequencyRange range)
{
    // Written negated so that a NaN low end also becomes 10; the test on the high end works the
    // same way.
    if (! (range.low > 10.0f))
        range.low = 10.0f;

    if (! (range.high >= range.low))
        range.high = range.low;

    return range;
}

std::vector<LoudnessAxisScale::Tick> LoudnessAxisScale::getFrequencyTicks (PluginFrequencyRange range, int scale)
{
    std::vector<Tick> ticks;
    const double lo = range.low, hi = range.high;

    if (! isFinite (lo) || ! isFinite (hi) || lo <= 0.0 || hi < lo)
        return ticks;

    const auto add = [&ticks] (double f, bool labelled) {
        if ((int) ticks.size() < maxTicks)
            ticks.push_back ({ (float) f, labelled });
    };

    switch (scale)
    {
        case frequencyScaleLog:
        {
            const int firstDecade = (int) std::floor (std::log10 (lo));
            const int lastDecade = (int) std::floor (std::log10 (hi));

            for (int d = firstDecade; d <= lastDecade; ++d)
                for (int j = 1; j <= 9; ++j)
                {
                    const double f = std::pow (10.0, d) * j;
                    // From 10 to 24000 Hz this leaves out 10 itself, then gives 20, 30 and so on
                    // up to 20000, with labels at 100, 1000 and 10000.
                    if (lo < f && f <= hi)
                        add (f, j == 1 && d != firstDecade);
                }
            break;
        }

        case frequencyScaleNote:
        {
            const int first = (int) std::ceil (12.0 * std::log2 (lo / 440.0) + 69.0);
            const int last = (int) std::floor (12.0 * std::log2 (hi / 440.0) + 69.0);

            for (int n = first; n <= last; ++n)
            {
                // Note numbers divisible by 12 are the Cs, for example 60 at about 261.6 Hz.
                if (((n % 12) + 12) % 12 != 0)
                    continue;

                const double f = 440.0 * std::pow (2.0, (n - 69) / 12.0);
                if (lo <= f && f <= hi)
                    add (f, true);
            }
            break;
        }

        case frequencyScaleMel:
        {
            const int first = (int) std::ceil (melOf (lo) / 250.0);
            const int last = (int) std::floor (melOf (hi) / 250.0);

            // Testing the list size here ends the loop at the limit, where add alone would only
            // ignore further ticks.
            for (int i = first; i <= last && (int) ticks.size() < maxTicks; ++i)
            {
                const double f = frequencyOfMel (250.0 * i);
                // Even steps are multiples of 500 mel, the first at about 391 Hz. The range is
                // tested again because converting to mel and back can round past an end.
                if (lo <= f && f <= hi)
                    add (f, i % 2 == 0);
            }
            break;
        }

        default:
        {
            // Also serves unknown scale values. A high end of 22050 gives 23 ticks from 0 to
            // 22000, labelled at 5, 10, 15 and 20 kHz.
            const int count = countSteps (0.0, std::floor (hi / 1000.0) * 1000.0, 1000.0);
            for (int i = 0; i < count; ++i)
                add (1000.0 * i, i > 0 && i % 5 == 0);
            break;
        }
    }

    return ticks;
}

bool LoudnessAxisScale::getLevelPosition (Range range, float value, float& position)
{
    const float span = range.max - range.min;

    if (! std::isfinite (span) || ! (span > 0.0f))
        return false;

    const float t = (value - range.min) / span;

    // The tolerance keeps a tick that rounding pushed just past an end. On false, position is left
    // untouched.
    if (! (t >= -0.0001f && t <= 1.0001f))
        return false;

    position = std::clamp (t, 0.0f, 1.0f);
    return true;
}

float LoudnessAxisScale::getFrequencyPosition (PluginFrequencyRange range, int scale, float frequency)
{
    if (! (range.high > range.low))
        return 0.0f;

    const float t = scaleFrequencyRange (range, scale, frequency);
    // Clamping lets NaN through, so a result that is not finite is replaced by 0 first.
    return std::isfinite (t) ? std::clamp (t, 0.0f, 1.0f) : 0.0f;
}

int LoudnessAxisScale::getNoteNumber (double frequency)
{
    return (int) std::lround (12.0 * std::log2 (frequency / 440.0) + 69.0);
}

juce::String LoudnessAxisScale::formatLabel (bool bottom, bool level, int scale, float value)
{
    if (level)
        return format (bottom ? " %1.02f " : " - %7.02f ", (double) value);

    if (scale == frequencyScaleNote)
    {
        // Relies on rounding to the nearest note: a C stored as a float may lie slightly low, and
        // truncation would name the octave below. Note 60 gives 60 / 12 - 1 = 4, so C4.
        const int octave = getNoteNumber (value) / 12 - 1;
        return format (bottom ? " C%d " : " - C%-2d     ", octave);
    }

    if (value < 1000.0f)
        return format (bottom ? " %2.0f Hz " : " - %2.0f Hz  ", (double) value);

    return format (bottom ? " %2.0f kHz " : " - %2.0f kHz  ", value / 1000.0);
}
