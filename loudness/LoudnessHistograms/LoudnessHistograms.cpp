#include "LoudnessHistograms/LoudnessHistograms.h"

#include "LoudnessDistributionShape/LoudnessDistributionShape.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessReferenceDistribution/LoudnessReferenceDistribution.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float negInf = -std::numeric_limits<float>::infinity();
constexpr int autoType = 13;

bool isLinkedType (int type) noexcept { return PluginParams::isChannelLinked (type); }

int64_t roundHalfAway (double x) noexcept { return (int64_t) std::llround (x); }
} // namespace

LoudnessHistogramFlags LoudnessHistogramFlags::forType (int type) noexcept
{
    LoudnessHistogramFlags f;
    for (int t = 0; t < 12; ++t)
        f.types[(std::size_t) t] = (type == autoType || type == t);
    f.classes[1] = true;
    f.active = { 1, 1, 1, 1 };
    return f;
}

void LoudnessHistograms::configure (int channelCount, const LoudnessParams* newSource, const LoudnessHistogramFlags& newFlags,
                                    float newMin, float newMax, float newStep)
{
    source = newSource;
    flags = newFlags;
    step = newStep;
    binsPerUnit = 1.0f / newStep;
    min = newMin;
    upper = newMax + newStep;
    firstBin = (int) ((min - min) / step);
    // Single precision on purpose: with -160 .. 40 in steps of 0.01 this gives the last bin 20,001.
    const float last = (upper - min) * binsPerUnit;
    lastBin = std::isfinite (last) && last >= 0.0f && last < 1.0e8f ? (int) last : -1;
    binCount = lastBin + 1;
    scratch.assign ((std::size_t) binCount + 1, 0);

    channelCount = std::max (channelCount, 0);
    if ((int) blocks.size() != channelCount)
    {
        blocks.clear();
        blocks.resize ((std::size_t) channelCount);
    }

    for (auto& block : blocks)
        for (int t = 0; t < 12; ++t)
            for (int m = 0; m < 4; ++m)
            {
                auto& h = block[(std::size_t) t][(std::size_t) m];
                if (flags.types[(std::size_t) t] && flags.classes[(std::size_t) m])
                    h.reset (binCount);
                else
                    h.release();
            }
}

bool LoudnessHistograms::isUsable (int channel, int type, int cls) const noexcept
{
    if (type < 0 || type > 11 || cls < 0 || cls > 3)
        return false;
    if (isLinkedType (type))
        channel = 0;
    if (channel < 0 || channel >= (int) blocks.size())
        return false;
    return flags.types[(std::size_t) type] && flags.classes[(std::size_t) cls] && binCount > 0;
}

bool LoudnessHistograms::isClassEnabled (int type, int cls) const noexcept
{
    return type >= 0 && type <= 11 && cls >= 0 && cls <= 3 && flags.types[(std::size_t) type]
           && flags.classes[(std::size_t) cls];
}

LoudnessPercentileHistogram* LoudnessHistograms::find (int channel, int type, int cls) noexcept
{
    if (! isUsable (channel, type, cls))
        return nullptr;
    if (isLinkedType (type))
        channel = 0;
    return &blocks[(std::size_t) channel][(std::size_t) type][(std::size_t) cls];
}

const LoudnessPercentileHistogram* LoudnessHistograms::find (int channel, int type, int cls) const noexcept
{
    return const_cast<LoudnessHistograms*> (this)->find (channel, type, cls);
}

const LoudnessPercentileHistogram& LoudnessHistograms::getHistogram (int channel, int type, int cls) const noexcept
{
    static const LoudnessPercentileHistogram empty;
    const auto* h = find (channel, type, cls);
    return h != nullptr ? *h : empty;
}

int LoudnessHistograms::binOf (float x) const noexcept
{
    if (! (x >= min && x < upper))
        return -1;
    const int bin = (int) ((x - min) * binsPerUnit);
    return bin >= 0 && bin < binCount ? bin : -1;
}

int LoudnessHistograms::valueToBin (float x, bool clampToRange) const noexcept
{
    if (clampToRange)
        x = std::clamp (x, min, upper - step);
    return (int) ((x - min) * binsPerUnit);
}

void LoudnessHistograms::addValue (int channel, int type, int cls, float x) noexcept
{
    auto* h = find (channel, type, cls);
    const int bin = binOf (x);
    if (h != nullptr && flags.active[(std::size_t) cls] == 1 && bin >= 0)
        h->add (bin, 1);
}

void LoudnessHistograms::removeValue (int channel, int type, int cls, float x) noexcept
{
    auto* h = find (channel, type, cls);
    const int bin = binOf (x);
    if (h != nullptr && flags.active[(std::size_t) cls] == 1 && bin >= 0 && h->getBin (bin) > 0)
        h->add (bin, -1);
}

void LoudnessHistograms::setBinCount (int channel, int type, int cls, int bin, int n) noexcept
{
    auto* h = find (channel, type, cls);
    if (h == nullptr || flags.active[(std::size_t) cls] != 1 || bin < 0 || bin >= binCount)
        return;
    n = std::max (n, 0);
    const int current = h->getBin (bin);
    if (current != n)
        h->add (bin, n - current);
}

int LoudnessHistograms::getBinCount (int channel, int type, int cls, int bin) const noexcept
{
    const auto* h = find (channel, type, cls);
    return h != nullptr && bin >= 0 && bin < binCount ? h->getBin (bin) : 0;
}

int64_t LoudnessHistograms::getCount (int channel, int type, int cls) const noexcept
{
    const auto* h = find (channel, type, cls);
    return h != nullptr ? h->getCount() : 0;
}

void LoudnessHistograms::setCount (int channel, int type, int cls, int64_t n) noexcept
{
    if (auto* h = find (channel, type, cls))
        h->setCount (n);
}

double LoudnessHistograms::getTotalValue (int channel, int type, int cls) const noexcept
{
    const auto* h = find (channel, type, cls);
    return h != nullptr ? (double) h->getCount() * min + (double) h->getSum() * step : 0.0;
}

float LoudnessHistograms::countInRange (int channel, int type, int cls, int from, int to) const noexcept
{
    const auto* h = find (channel, type, cls);
    if (h == nullptr)
        return 0.0f;
    from = std::max (from, firstBin);
    to = std::min (to, lastBin);
    if (from >= to)
        return 0.0f;
    return (float) (h->countBelow (to) - h->countBelow (from));
}

float LoudnessHistograms::getGatedMean (int channel, int type, int cls) const noexcept
{
    const auto* h = find (channel, type, cls);
    if (h == nullptr || h->getCount() == 0)
        return negInf;

    const double n = (double) h->getCount();
    const double s = (double) h->getSum();
    const double mean = (s * step + n * min) / n;
    const double g64 = std::trunc (((mean - 10.0) - min) * binsPerUnit);
    if (g64 <= 0.0)
        return (float) mean;
    if (g64 >= binCount)
        return negInf;

    const int g = (int) g64;
    const double above = n - (double) h->countBelow (g);
    if (above <= 0.0)
        return negInf;
    return (float) (((s - (double) h->sumBelow (g)) * step + above * min) / above);
}

float LoudnessHistograms::getPercentileRange (int channel, int type, int cls) const noexcept
{
    const auto* h = find (channel, type, cls);
    if (h == nullptr || h->getCount() == 0)
        return 0.0f;
    const double f = (double) (h->getCount() - 1);
    const auto r10 = (int64_t) (f * 0.1 + 0.5);
    const auto r95 = (int64_t) (0.95 * f + 0.5);
    return binToValue (h->binOfRank (r95)) - binToValue (h->binOfRank (r10));
}

void LoudnessHistograms::expandToPercentileBand (int channel, int type, int cls, float lo, float hi, float& low,
                                                 float& high) const noexcept
{
    const auto* h = find (channel, type, cls);
    if (h == nullptr || h->getCount() == 0)
        return;
    const double n = (double) h->getCount();

    int64_t cumulative = 0;
    int lower = lastBin;
    int b = firstBin;
    for (; b <= lastBin; ++b)
    {
        cumulative += h->getBin (b);
        if (cumulative != 0 && (double) cumulative >= lo * n)
        {
            lower = b;
            break;
        }
    }
    int upperBin = lastBin;
    for (++b; b <= lastBin; ++b)
    {
        cumulative += h->getBin (b);
        if ((double) cumulative > hi * n)
        {
            upperBin = b;
            break;
        }
    }
    lower = std::clamp (lower, firstBin, lastBin);
    upperBin = std::clamp (upperBin, firstBin, lastBin);
    low = std::min (low, binToValue (lower));
    high = std::max (high, binToValue (upperBin));
}

void LoudnessHistograms::reset (int channel, int type, int selector)
{
    if (selector < 0 || selector > 3)
        return;
    for (int c = 0; c < (int) blocks.size(); ++c)
    {
        if (channel != -1 && ! isLinkedType (type) && c != channel)
            continue;
        for (int t = 0; t < 12; ++t)
        {
            if (type != autoType && t != type)
                continue;
            for (int m = 0; m < 4; ++m)
            {
                if (selector != 1 && m != selector)
                    continue;
                if (flags.types[(std::size_t) t] && flags.classes[(std::size_t) m] && flags.active[(std::size_t) m] == 1)
                    blocks[(std::size_t) c][(std::size_t) t][(std::size_t) m].reset (binCount);
            }
        }
    }
}

void LoudnessHistograms::setClassActive (int cls, bool on) noexcept
{
    if (cls == 1)
        flags.active = { (uint8_t) on, (uint8_t) on, (uint8_t) on, (uint8_t) on };
    else if (cls >= 0 && cls <= 3)
        flags.active[(std::size_t) cls] = (uint8_t) on;
}

void LoudnessHistograms::mapSourceToTarget (int channel, int type, const LoudnessReferenceDistribution* reference,
                                            const LoudnessDistributionShape* shape)
{
    const bool allChannels = channel == -1 || isLinkedType (type);
    for (int c = 0; c < (int) blocks.size(); ++c)
    {
        if (! allChannels && c != channel)
            continue;
        for (int t : { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 })
        {
            if (type != autoType && t != type)
                continue;
            // The linked types live in channel 0's block only.
            if (isLinkedType (t) && c != 0)
                continue;
            if (flags.types[(std::size_t) t] && flags.classes[0])
                mapOne (c, t, reference, shape);
        }
    }
}

/*  The target histogram (class 2) takes the source counts (class 0):
    - below the target range, by "lowLevelTypeV3": 0 shifts the source bins below the source range
      down with the range; 1 to 3 leave those target bins empty;
    - inside, the U source values of the source range are spread over the target bins along the
      cumulative share N of each bin's upper edge: Reference follows the reference distribution's
      rank, Source maps the source range linearly onto the target range (a pure shift and stretch
      of the source histogram), Uniform spreads evenly and Normal follows the truncated skew
      normal of the shape model;
    - above, the source bins above the source range keep their order and distance. */
void LoudnessHistograms::mapOne (int c, int t, const LoudnessReferenceDistribution* reference,
                                 const LoudnessDistributionShape* shape)
{
    if (source == nullptr || ! isUsable (c, t, 2))
        return;
    const auto& params = *source;
    const auto& src = blocks[(std::size_t) c][(std::size_t) t][0];
    if (! src.isAllocated())
        return;

    const bool peak = PluginParams::isPeakType (t);
    const float sourceMin = params.getFloat (peak ? PluginParamFloat::sourceMinDBFS : PluginParamFloat::sourceMinLUFS);
    const float sourceMax = params.getFloat (peak ? PluginParamFloat::sourceMaxDBFS : PluginParamFloat::sourceMaxLUFS);
    const float targetMin = params.getFloat (peak ? PluginParamFloat::targetMinDBFS : PluginParamFloat::targetMinLUFS);
    const float targetMax = params.getFloat (peak ? PluginParamFloat::targetMaxDBFS : PluginParamFloat::targetMaxLUFS);
    auto binOfEdge = [this] (float v) { return std::clamp (valueToBin (std::clamp (v, min, upper), false), 0, lastBin); };
    const int s0 = binOfEdge (sourceMin), s1 = binOfEdge (sourceMax);
    const int t0 = binOfEdge (targetMin), t1 = binOfEdge (targetMax);

    const float u = countInRange (c, t, 0, s0, s1);
    const int64_t bigU = roundHalfAway (u);

    scratch[0] = 0;
    for (int k = 1; k <= binCount; ++k)
        scratch[(std::size_t) k] = scratch[(std::size_t) k - 1] + src.getBin (k - 1);
    auto sourceBin = [&] (int k) { return k >= 0 && k < binCount ? src.getBin (k) : 0; };

    int64_t total = 0;

    // Below the target range.
    if (t0 > firstBin)
    {
        const int lowLevel = params.getInt (PluginParamInt::lowLevelTypeV3);
        for (int k = firstBin; k < t0; ++k)
        {
            if (lowLevel == 0)
            {
                const int n = sourceBin (k - (t0 - s0));
                setTargetBinCount (c, t, k, n);
                total += n;
            }
            else if (lowLevel >= 1 && lowLevel <= 3)
            {
                setTargetBinCount (c, t, k, 0);
            }
        }
    }

    // Inside the target range.
    const int distributionType = params.getInt (PluginParamInt::distributionType);
    const int currentType = params.getActiveLoudnessType();
    const float width = targetMax - targetMin;
    int64_t previous = 0;
    for (int k = t0; k < t1; ++k)
    {
        const float lo = std::clamp (binToValue (k), targetMin, targetMax);
        const float hi = std::clamp (binToValue (k + 1), targetMin, targetMax);
        int64_t n = 0;
        if (width > 0.000001f && bigU > 0 && lo < hi)
        {
            const float g = (hi - targetMin) / width;
            float share = std::clamp (g, 0.0f, 1.0f);
            if (distributionType == distributionReference)
            {
                share = reference != nullptr ? percentRankOfValue (*reference, t, currentType, g) : share;
            }
            else if (distributionType == distributionSource)
            {
                if (u <= 0.000001f)
                    share = std::clamp (g, 0.0f, 1.0f);
                else if (sourceMax - sourceMin <= 0.000001f)
                    share = g < 0.5f ? 0.0f : 1.0f;
                else
                {
                    const float y = sourceMin + std::clamp (g, 0.0f, 1.0f) * (sourceMax - sourceMin);
                    if (y <= sourceMin)
                        share = 0.0f;
                    else if (y >= sourceMax)
                        share = 1.0f;
                    else
                    {
                        const float p = (y - min) * binsPerUnit;
                        const int i = std::clamp ((int) std::floor (p), s0, std::max (s0, s1 - 1));
                        const float r = std::clamp (p - (float) i, 0.0f, 1.0f);
                        const double cum = (double) (scratch[(std::size_t) i] - scratch[(std::size_t) s0]);
                        share = std::clamp ((float) ((cum + r * sourceBin (i)) / u), 0.0f, 1.0f);
                    }
                }
            }
            else if (distributionType == distributionNormal && shape != nullptr)
            {
                share = shape->cumulative (distributionNormal, g);
            }

            const int64_t cumulativeCount = (k + 1 == t1) ? bigU
                                                          : roundHalfAway ((double) std::clamp (share, 0.0f, 1.0f) * (double) bigU);
            n = std::max<int64_t> (0, cumulativeCount - previous);
            previous = std::max (previous, cumulativeCount);
        }
        setTargetBinCount (c, t, k, (int) n);
        total += n;
    }

    // Above the target range.
    for (int k = t1, s = s1; k <= lastBin; ++k, ++s)
    {
        const int n = sourceBin (s);
        setTargetBinCount (c, t, k, n);
        total += n;
    }

    setCount (c, t, 2, total);
}
