#include "LoudnessHistogramView/LoudnessHistogramView.h"

#include "PluginLevelConversions/PluginLevelConversions.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

float length (float level, float lo) noexcept
{
    return std::isfinite (level) ? std::max (lo, level) - lo : 0.0f;
}

juce::String formatNumber (float value, int decimals)
{
    if (decimals > 0)
        return juce::String (value, decimals);

    char text[32];
    std::snprintf (text, sizeof (text), "%g", (double) value);
    return text;
}
} // namespace

int LoudnessHistogramView::getBucketCount (float extent, float bucketSize, int maxBuckets)
{
    const float size = bucketSize > 0.0f ? bucketSize : 1.0f;
    const float n = std::ceil (extent / size);
    const int limit = std::max (1, maxBuckets);

    if (! (n >= 1.0f))
        return 1;

    return n >= (float) limit ? limit : (int) n;
}

void LoudnessHistogramView::computeLevels (float* levels, int bucketCount, PluginFrequencyRange range, int scale,
                                           float sampleRate, int binCount, const ChannelSpectrum* channels,
                                           int channelCount, bool peaks)
{
    const int n = binCount;
    const int fftSize = 2 * (n - 1);

    if (n < 2 || ! (sampleRate > 0.0f))
    {
        std::fill (levels, levels + bucketCount, -inf);
        return;
    }

    const double binWidth = (double) sampleRate / fftSize;
    const auto binOf = [&] (float f) {
        const double b = std::floor (f / binWidth);
        return (int) std::clamp (b, 0.0, (double) (n - 1));
    };

    float fLo = range.low;

    for (int i = 0; i < bucketCount; ++i)
    {
        const float fHi = mapFrequencyRange (range, scale, (float) (i + 1) / (float) bucketCount);
        const int bLo = binOf (fLo);
        const int bHi = std::min (n - 1, binOf (fHi));

        bool found = false;
        double best = 0.0;

        for (int b = bLo; b <= bHi; ++b)
        {
            const double overlap = std::min ((b + 1) * binWidth, (double) fHi) - std::max (b * binWidth, (double) fLo);
            if (! (overlap > 0.0))
                continue;

            double sum = 0.0;
            int count = 0;

            for (int c = 0; c < channelCount; ++c)
            {
                const auto& channel = channels[c];

                if (channel.values == nullptr || channel.size < n)
                    continue;

                if (peaks)
                {
                    const float v = channel.values[b];
                    if (std::isfinite (v))
                    {
                        sum += v;
                        ++count;
                    }
                }
                else if (channel.weight > 0.0f)
                {
                    sum += (double) channel.values[b] / channel.weight;
                    ++count;
                }
            }

            if (count > 0)
            {
                const double average = sum / count;
                best = found ? std::max (best, average) : average;
                found = true;
            }
        }

        float level = -inf;
        if (found && best > 0.0)
        {
            level = (float) gainToDecibels (false, best);
            if (level < silentLevel)
                level = -inf;
        }

        levels[i] = level;
        fLo = fHi;
    }
}

LoudnessHistogramView::LevelScale LoudnessHistogramView::getLevelScale (float displayMin, float displayMax, float extent)
{
    const float margin = 0.1f * (displayMax - displayMin);
    LevelScale s;
    s.lo = displayMin - margin;
    const float hi = std::max (displayMax + margin, s.lo);
    const float span = hi - s.lo;

    if (span > 0.0f && std::isfinite (span))
    {
        s.pixelsPerDb = extent / span;
        s.inverse = 1.0f / span;
    }

    return s;
}

float LoudnessHistogramView::getBarLength (const float* levels, int i, const LevelScale& scale)
{
    return length (levels[i], scale.lo) * scale.pixelsPerDb;
}

void LoudnessHistogramView::computeRecords (const float* levels, int bucketCount, const LevelScale& scale,
                                            int channelType, float* records)
{
    for (int i = 0; i < bucketCount; ++i)
    {
        const float current = length (levels[i], scale.lo) * scale.inverse;
        const float previous = i > 0 ? length (levels[i - 1], scale.lo) * scale.inverse : 0.0f;
        const float next = i < bucketCount - 1 ? length (levels[i + 1], scale.lo) * scale.inverse : 0.0f;

        float upper = -inf, lower = -inf;

        if (current > 0.0f)
        {
            switch (channelType)
            {
                case farEdge: upper = 2.0f, lower = 1.0f - current; break;
                case centred: upper = (1.0f + current) * 0.5f, lower = (1.0f - current) * 0.5f; break;
                default: upper = current, lower = -1.0f; break;
            }
        }
        else if (previous > 0.0f || next > 0.0f)
        {
            switch (channelType)
            {
                case farEdge: upper = lower = 1.0f; break;
                case centred: upper = lower = 0.5f; break;
                default: upper = lower = 0.0f; break;
            }
        }

        float* r = records + 4 * i;
        r[0] = 0.0f;
        r[1] = upper;
        r[2] = lower;
        r[3] = 1.0f;
    }
}

juce::Rectangle<float> LoudnessHistogramView::getBarRect (juce::Rectangle<float> render, int i, float pitch,
                                                          float barLength, bool vertical, int channelType)
{
    const auto place = [channelType] (float start, float extent, float size) {
        switch (channelType)
        {
            case farEdge: return start + extent - size;
            case centred: return start + (extent - size) * 0.5f;
            default: return start;
        }
    };

    if (vertical)
    {
        const float h = std::min (barLength, render.getHeight());
        return { render.getX() + (float) i * pitch, place (render.getY(), render.getHeight(), h), pitch, h };
    }

    const float w = std::min (barLength, render.getWidth());
    return { place (render.getX(), render.getWidth(), w), render.getY() + (float) i * pitch, w, pitch };
}

std::optional<LoudnessHistogramView::Highlight> LoudnessHistogramView::hitTest (const HoverGeometry& g,
                                                                                juce::Rectangle<float> bar, int kind,
                                                                                juce::Rectangle<float> area)
{
    if (! std::isfinite (g.mouse.x) || ! std::isfinite (g.mouse.y) || g.componentSize.x <= 0
        || g.componentSize.y <= 0)
        return std::nullopt;

    const float mx = g.mouse.x * (float) g.renderSize.x / (float) g.componentSize.x;
    const float my = g.mouse.y * (float) g.renderSize.y / (float) g.componentSize.y;
    const float renderHeight = (float) g.renderSize.y;

    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f))
        area = g.renderRect;

    const float areaTop = renderHeight - (area.getY() + area.getHeight());

    if (! (area.getX() <= mx && mx < area.getRight() && areaTop <= my && my < areaTop + area.getHeight()))
        return std::nullopt;

    const float top = renderHeight - (bar.getY() + bar.getHeight());
    const bool inBar = bar.getX() <= mx && mx < bar.getRight() && top <= my && my < top + bar.getHeight();
    Highlight h;

    switch (kind)
    {
        case 0:
            if (! inBar)
                return std::nullopt;
            h.rectangle = { area.getX(), top, area.getWidth(), std::max (bar.getHeight(), 0.0f) };
            break;

        case 1:
            if (! inBar)
                return std::nullopt;
            h.rectangle = { bar.getX(), areaTop, std::max (bar.getWidth(), 0.0f), area.getHeight() };
            break;

        case 2:
            if (! (top <= my && my <= top + bar.getHeight()))
                return std::nullopt;
            h.rectangle = { area.getX(), areaTop, area.getWidth(), area.getHeight() };
            h.markerX = bar.getRight();
            break;

        case 3:
            if (! (bar.getX() <= mx && mx <= bar.getRight()))
                return std::nullopt;
            h.rectangle = { area.getX(), areaTop, area.getWidth(), area.getHeight() };
            h.markerY = top;
            break;

        default: return std::nullopt;
    }

    return h;
}

juce::String LoudnessHistogramView::formatSpan (float low, float high)
{
    const bool kilo = low >= 1000.0f;
    const int start = kilo ? 1 : 0;
    const float scale = kilo ? 0.001f : 1.0f;
    const char* unit = kilo ? " kHz" : " Hz";

    juce::String a, b;
    for (int d = start; d <= start + 7; ++d)
    {
        a = formatNumber (low * scale, d) + unit;
        b = formatNumber (high * scale, d) + unit;

        if (low >= high || a != b)
            break;
    }

    return "[" + a + ", " + b + ")";
}

juce::String LoudnessHistogramView::getNoteName (float frequency)
{
    if (! std::isfinite (frequency) || ! (frequency > 0.0f))
        return {};

    static const char* const names[] { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    const int m = (int) std::lround (12.0 * std::log2 (frequency / 440.0) + 69.0);
    const int octave = (int) std::floor (m / 12.0) - 1;
    return juce::String (names[((m % 12) + 12) % 12]) + juce::String (octave);
}

juce::String LoudnessHistogramView::formatHoverText (const juce::String& typeName, PluginFrequencyRange range,
                                                     int scale, int bucket, int bucketCount, float level)
{
    const float n = (float) std::max (1, bucketCount);
    const float lo = mapFrequencyRange (range, scale, (float) bucket / n);
    const float hi = mapFrequencyRange (range, scale, (float) (bucket + 1) / n);
    const float centre = mapFrequencyRange (range, scale, ((float) bucket / n + (float) (bucket + 1) / n) * 0.5f);

    auto text = typeName + ": " + formatSpan (lo, hi);

    if (std::isfinite (level))
        text << " = " << juce::String (level, 2) << " dB";

    const auto note = getNoteName (centre);
    if (note.isNotEmpty())
        text << " @ " << note;

    return text;
}
