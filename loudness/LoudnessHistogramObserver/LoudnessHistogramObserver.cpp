#include "LoudnessHistogramObserver/LoudnessHistogramObserver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int normalClass = 1;
}

LoudnessHistogramObserver::Selection LoudnessHistogramObserver::selectAll() noexcept
{
    Selection s;
    s.types.fill (true);
    s.classes.fill (true);
    return s;
}

LoudnessHistogramObserver::Selection LoudnessHistogramObserver::makeSelection (int type, int measurementClass) noexcept
{
    Selection s;
    if (type == 13)
        s.types.fill (true);
    else if (type >= 0 && type < 12)
        s.types[(size_t) type] = true;
    if (measurementClass >= 0 && measurementClass < 4)
        s.classes[(size_t) measurementClass] = true;
    return s;
}

bool LoudnessHistogramObserver::getPercentRank (int channel, int type, float x, float& out) const noexcept
{
    out = 0.0f;
    if (! std::isfinite (x) || type < 0 || type > 11 || ! selection.types[(size_t) type] || ! selection.classes[normalClass]
        || ! histograms.isUsable (channel, type, normalClass))
        return false;

    const auto& h = histograms.getHistogram (channel, type, normalClass);
    const int bins = h.getBinCount();
    if (h.getCount() <= 0 || bins <= 0)
        return false;

    const float clamped = std::clamp (x, histograms.getMin(), histograms.getUpperBound());
    const int bin = (int) ((clamped - histograms.getMin()) / histograms.getStep());
    if (bin < 0 || bin >= bins)
        return false;

    double below = 0.0;
    for (int b = 0; b < bin; ++b)
        below += h.getBin (b);

    const double percent = (below + 0.5 * h.getBin (bin)) / (double) h.getCount() * 100.0;
    out = (float) std::clamp (percent, 0.0, 100.0);
    return true;
}

float LoudnessHistogramObserver::getPercentileValue (int channel, int type, float fraction) const noexcept
{
    constexpr float negInf = -std::numeric_limits<float>::infinity();

    if (engine == nullptr || type < 0 || type > 11 || ! selection.types[(size_t) type] || ! selection.classes[normalClass]
        || ! histograms.isUsable (channel, type, normalClass))
        return negInf;

    const auto& h = histograms.getHistogram (channel, type, normalClass);
    const int last = h.getBinCount() - 1;
    if (h.getCount() <= 0 || last < 0)
        return negInf;

    const double target = (double) h.getCount() * std::clamp (fraction, 0.0f, 1.0f);

    // Lower bin: where the running count first reaches the target; upper bin: after it, where
    // the running count first passes the target. A target inside the lower bin makes the upper
    // bin the next one (half a step up); a target at the lower bin's end makes it the next bin
    // that holds values.
    int64_t running = 0;
    int lower = last;
    for (int b = 0; b < last; ++b)
    {
        running += h.getBin (b);
        if (running != 0 && (double) running >= target)
        {
            lower = b;
            break;
        }
    }

    int upper = last;
    for (int u = lower + 1; u < last; ++u)
    {
        running += h.getBin (u);
        if (running != 0 && (double) running > target)
        {
            upper = u;
            break;
        }
    }

    lower = std::clamp (lower, 0, last);
    upper = std::clamp (upper, 0, last);
    const float lo = histograms.binToValue (lower);
    const float hi = histograms.binToValue (upper);

    if (std::isfinite (lo) && std::isfinite (hi))
        return (lo + hi) * 0.5f;
    return std::isfinite (lo) ? lo : hi;
}
