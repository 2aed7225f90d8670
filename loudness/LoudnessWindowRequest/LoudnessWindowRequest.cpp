#include "LoudnessWindowRequest/LoudnessWindowRequest.h"

#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessTimeline/LoudnessTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float negInf = -std::numeric_limits<float>::infinity();
constexpr float posInf = std::numeric_limits<float>::infinity();

float meanOfRange (const decltype (LoudnessWindowRequest::scratch)& v, int from, int to) noexcept
{
    if (from > to)
        std::swap (from, to);
    double sum = 0.0;
    for (int i = from; i <= to; ++i)
        sum += v[(std::size_t) i];
    return (float) (sum / (double) (to - from + 1));
}
} // namespace

void LoudnessWindowRequest::reserve (int64_t n)
{
    if (n < 0 || n >= std::numeric_limits<int32_t>::max())
        n = 1;
    scratch.clear();
    scratch.reserve ((std::size_t) n);
}

int LoudnessWindowRequest::rowOf (int offset) const noexcept
{
    if (timeline == nullptr)
        return -1;

    int64_t p = (int64_t) position + offset;
    if (window < 0 && hopsProcessed < -(int64_t) window)
        p = std::max (p, (int64_t) position - hopsProcessed);

    if (clampToBlocks)
    {
        const int blocks = timeline->getBlockCount();
        if (blocks <= 0)
            return -1;
        return (int) std::clamp<int64_t> (p, 0, blocks - 1);
    }

    if (ringSize <= 0)
        return -1;
    p %= ringSize;
    if (p < 0)
        p += ringSize;
    return (int) p;
}

float LoudnessWindowRequest::valueAt (int offset) const noexcept
{
    const int row = rowOf (offset);
    if (row < 0 || component < 0 || component > 3)
        return negInf;
    return timeline->readValue (row, type, channel, component);
}

bool LoudnessWindowRequest::gatherSorted()
{
    scratch.clear();
    const int s = window < 0 ? -1 : 1;
    const int n = std::abs (window) + 1;
    for (int i = 0; i < n; ++i)
    {
        const float v = valueAt (i * s);
        if (std::isfinite (v))
            scratch.push_back (v);
    }
    std::sort (scratch.begin(), scratch.end());
    return ! scratch.empty();
}

float computeWindowStatistic (int mode, int window, LoudnessWindowRequest& request, float* first, float* second)
{
    request.window = window;
    const int s = window < 0 ? -1 : 1;
    const int n = std::abs (window) + 1;
    float r1 = negInf, r2 = negInf;

    switch (mode)
    {
        case lookaheadOffset:
            r1 = r2 = request.valueAt (window);
            break;

        case lookaheadAverage:
        {
            double sum = 0.0;
            int count = 0;
            for (int i = 0; i < n; ++i)
            {
                const float v = request.valueAt (i * s);
                if (std::isfinite (v))
                {
                    sum += v;
                    ++count;
                }
            }
            r1 = r2 = count > 0 ? (float) (sum / count) : negInf;
            break;
        }

        case lookaheadPeak:
            for (int i = 0; i < n; ++i)
                r1 = std::max (r1, request.valueAt (i * s));
            r2 = request.valueAt (0);
            break;

        case lookaheadFloor:
            r1 = request.valueAt (0);
            r2 = posInf;
            for (int i = 0; i < n; ++i)
                r2 = std::min (r2, request.valueAt (i * s));
            if (request.rowOf (0) < 0)
                r2 = negInf;
            break;

        case lookaheadPercentile:
            if (request.gatherSorted())
            {
                const auto& v = request.scratch;
                const int m = (int) v.size();
                const int e = m - 1;
                auto indexOf = [&] (double f) { return std::clamp ((int) std::lround (e * f), 0, m - 1); };
                r1 = meanOfRange (v, indexOf (0.80), indexOf (0.95));
                r2 = meanOfRange (v, indexOf (0.05), indexOf (0.20));
            }
            break;

        case lookaheadTrimmedMean:
            if (request.gatherSorted())
            {
                const auto& v = request.scratch;
                const int m = (int) v.size();
                const int k = std::min (m / 10, (m - 1) / 2);
                r1 = r2 = meanOfRange (v, k, m - 1 - k);
            }
            break;

        case lookaheadWeightedAverage:
        {
            double sum = 0.0, weights = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const float v = request.valueAt (i * s);
                if (! std::isfinite (v))
                    continue;
                const double w = window >= 0 ? i + 1 : n - i;
                sum += w * v;
                weights += w;
            }
            r1 = r2 = weights > 0.0 ? (float) (sum / weights) : negInf;
            break;
        }

        case lookaheadTrend:
        {
            double j = 0.0, sx = 0.0, sxx = 0.0, sv = 0.0, sxv = 0.0;
            float smallest = posInf, largest = negInf;
            for (int i = 0; i < n; ++i)
            {
                const float v = request.valueAt (i * s);
                if (! std::isfinite (v))
                    continue;
                const double x = (double) i * s;
                j += 1.0;
                sx += x;
                sxx += x * x;
                sv += v;
                sxv += x * v;
                smallest = std::min (smallest, v);
                largest = std::max (largest, v);
            }

            double result = -std::numeric_limits<double>::infinity();
            if (j == 1.0)
            {
                result = sv;
            }
            else if (j > 1.0)
            {
                const double d = j * sxx - sx * sx;
                if (std::abs (d) < 1e-12)
                {
                    result = sv / j;
                }
                else
                {
                    const double slope = (j * sxv - sx * sv) / d;
                    const double intercept = (sv - slope * sx) / j;
                    result = intercept + slope * window;
                }
                if (std::isfinite (smallest) && std::isfinite (largest))
                    result = std::clamp (result, (double) smallest, (double) largest);
            }
            r1 = r2 = (float) result;
            break;
        }

        default:
            r1 = r2 = request.valueAt (0);
            break;
    }

    if (first != nullptr)
        *first = r1;
    if (second != nullptr)
        *second = r2;
    return r1;
}

LoudnessWindowResult computeCombinedWindowStatistic (int mode, int window, LoudnessWindowRequest& request)
{
    LoudnessWindowResult r;
    computeWindowStatistic (mode, window, request, &r.first, &r.second);
    if (mode == lookaheadPeak)
        r.first = r.second = std::max (r.first, r.second);
    else if (mode == lookaheadFloor)
        r.first = r.second = std::min (r.first, r.second);
    return r;
}

float computeRangeMappedStatistic (int mode, int window, LoudnessWindowRequest request, const LoudnessParams& params,
                                   float lowLevelOffset)
{
    request.clampToBlocks = true;
    request.component = 0;
    const float v = computeWindowStatistic (mode, window, request, nullptr, nullptr);
    request.component = 2;
    const float target = computeWindowStatistic (mode, window, request, nullptr, nullptr);

    const int type = params.resolveLoudnessType (request.type);
    const bool peak = PluginParams::isPeakType (type);
    const float sourceMin = params.getFloat (peak ? PluginParamFloat::sourceMinDBFS : PluginParamFloat::sourceMinLUFS);
    const float sourceMax = params.getFloat (peak ? PluginParamFloat::sourceMaxDBFS : PluginParamFloat::sourceMaxLUFS);
    const float targetMin = params.getFloat (peak ? PluginParamFloat::targetMinDBFS : PluginParamFloat::targetMinLUFS);
    const float targetMax = params.getFloat (peak ? PluginParamFloat::targetMaxDBFS : PluginParamFloat::targetMaxLUFS);

    if (v > sourceMax)
        return targetMax + (v - sourceMax);
    if (v >= sourceMin)
        return target;

    switch (params.getInt (PluginParamInt::lowLevelTypeV3))
    {
        case 1: return v + lowLevelOffset;
        case 2: return v;
        case 3: return std::min (v, -160.0f);
        default: return targetMin - (sourceMin - v);
    }
}
