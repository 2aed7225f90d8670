/*
 * Builds a level distribution per loudness type from a reference audio file and answers percentile
 * questions from it. Loading reads the audio, has a callback measure it into a timeline, then
 * pools the finite values of each type into a sorted list and scales the part between two
 * percentiles to 0..1. The work happens in a separate object that is moved into place only at the
 * end, so a failed or cancelled load leaves the previous distribution intact. The raw sorted
 * values are kept, which lets the percentile band change later without measuring again. Lookups on
 * a type without a valid distribution mostly fall back to a straight line.
 */
#include "LoudnessReferenceDistribution/LoudnessReferenceDistribution.h"

#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessTimeline/LoudnessTimeline.h"
#include "PluginInputFile/PluginInputFile.h"

#include <algorithm>
#include <cmath>

namespace
{
// Returned by getDistributionTargetValue when no target level can be given.
constexpr float negInf = -std::numeric_limits<float>::infinity();

// Types index arrays of 12 entries, so this test has to come before a type is used as an index.
bool validType (int type) noexcept { return type >= 0 && type <= 11; }
} // namespace

// Interpolates linearly between the two neighbours of the fractional position, so v must be in
// ascending order. For {0, 10, 20} and f = 0.25 the position is 0.5 and the result 5. An empty
// list gives 0.5, the middle of the normalised range.
float percentileOfSorted (const std::vector<float>& v, float f) noexcept
{
    if (v.empty())
        return 0.5f;
    if (v.size() == 1)
        return v.front();
    const double c = (double) (v.size() - 1) * std::clamp ((double) f, 0.0, 1.0);
    const auto i = (std::size_t) std::floor (c);
    // At f = 1 the position is already the last element, and the limit keeps j from running past
    // the end.
    const auto j = std::min (i + 1, v.size() - 1);
    return (float) (v[i] + (v[j] - v[i]) * (c - (double) i));
}

// Expects v in ascending order and out to be a different vector, as out is cleared first. For
// {-40, -30, -20, -10, 0} with a = 0.1 and b = 0.9, low is -36 and high is -4, and out becomes {0,
// 0.1875, 0.5, 0.8125, 1}. Once v is not empty, low and high are written even if the result is
// false.
bool normaliseBetweenPercentiles (const std::vector<float>& v, float& low, float& high, std::vector<float>& out,
                                  float a, float b)
{
    out.clear();
    if (v.empty())
        return false;
    const float ca = std::clamp (a, 0.0f, 1.0f), cb = std::clamp (b, 0.0f, 1.0f);
    // The two percentiles may arrive in either order.
    const float lo = std::min (ca, cb), hi = std::max (ca, cb);
    low = percentileOfSorted (v, lo);
    high = percentileOfSorted (v, hi);
    if (! std::isfinite (low) || ! std::isfinite (high) || high < low)
        return false;

    const double g = (double) (v.size() - 1);
    // The index range is rounded outwards, so values just outside the band are included and
    // clamped to 0 or 1. This keeps a narrow band from ending up with no elements.
    const auto first = (std::size_t) std::max (0.0, std::floor (g * lo));
    const auto last = (std::size_t) std::min (g, std::ceil (g * hi));
    const float width = high - low;
    // A band without width would divide by zero, so its values all become 0.5.
    for (auto i = first; i <= last; ++i)
        out.push_back (width <= 0.000001f ? 0.5f : std::clamp ((v[i] - low) / width, 0.0f, 1.0f));
    std::sort (out.begin(), out.end());
    return ! out.empty();
}

// Returns the share of normalised values strictly below x; equal values do not count. In {0, 0.5,
// 0.5, 1}, x = 0.5 gives 0.25 and x = 1 gives 0.75.
float percentRankOfValue (const LoudnessReferenceDistribution& d, int type, int currentType, float x) noexcept
{
    if (type == LOUDNESS_TYPE_AUTO)
        type = currentType;
    const float cx = std::clamp (x, 0.0f, 1.0f);
    // Without a distribution the clamped value is its own rank. A valid type also has a non-empty
    // list, which the division below relies on.
    if (! d.isValid (type))
        return cx;
    const auto& list = d.getNormalised (type);
    const auto below = std::lower_bound (list.begin(), list.end(), cx) - list.begin();
    return (float) below / (float) list.size();
}

// Distribution type 2 places percentile p in the target range, type 3 maps the level v from the
// source range to the target range, and other types give minus infinity. Type 3 does not use p for
// its result, yet a non-finite p still ends the call early.
float getDistributionTargetValue (const LoudnessParams& params, const LoudnessReferenceDistribution& d, float v, float p) noexcept
{
    if (! std::isfinite (p))
        return negInf;
    const int type = params.getActiveLoudnessType();
    const bool peak = PluginParams::isPeakType (type);
    const float targetMin = params.getFloat (peak ? PluginParamFloat::targetMinDBFS : PluginParamFloat::targetMinLUFS);
    const float targetMax = params.getFloat (peak ? PluginParamFloat::targetMaxDBFS : PluginParamFloat::targetMaxLUFS);
    const float sourceMin = params.getFloat (peak ? PluginParamFloat::sourceMinDBFS : PluginParamFloat::sourceMinLUFS);
    const float sourceMax = params.getFloat (peak ? PluginParamFloat::sourceMaxDBFS : PluginParamFloat::sourceMaxLUFS);
    const float w = targetMax - targetMin;

    switch (params.getInt (PluginParamInt::distributionType))
    {
        case 2:
            if (d.isValid (type))
                return targetMin + w * percentileOfSorted (d.getNormalised (type), p);
            return targetMin + w * std::clamp (p, 0.0f, 1.0f);
        case 3:
        {
            // With source -40..-20 and target -24..-14, v = -30 lies halfway and maps to -19.
            const float sourceWidth = sourceMax - sourceMin;
            if (! std::isfinite (v) || ! std::isfinite (sourceWidth) || ! std::isfinite (w))
                return negInf;
            // Tested before the source width, so a target without width answers its minimum even
            // if the source has no width either. A source without width alone gives the centre of
            // the target.
            if (w <= 0.000001f)
                return targetMin;
            if (sourceWidth <= 0.000001f)
                return targetMin + 0.5f * w;
            return targetMin + w * std::clamp ((v - sourceMin) / sourceWidth, 0.0f, 1.0f);
        }
        default:
            return negInf;
    }
}

LoudnessReferenceDistribution::LoudnessReferenceDistribution (LoudnessReferenceDistribution&& other) noexcept
{
    clear();
    *this = std::move (other);
}

LoudnessReferenceDistribution& LoudnessReferenceDistribution::operator= (LoudnessReferenceDistribution&& other) noexcept
{
    for (std::size_t t = 0; t < 12; ++t)
    {
        values[t] = std::move (other.values[t]);
        normalised[t] = std::move (other.normalised[t]);
    }
    // The flags are copied and stay set in other although its lists were moved out, which is one
    // reason isValid also tests for an empty list.
    valid = other.valid;
    low = other.low;
    high = other.high;
    fullPath.swapWith (other.fullPath);
    fileName.swapWith (other.fileName);
    scratch.clear();
    return *this;
}

void LoudnessReferenceDistribution::clear()
{
    for (auto& v : values)
        v.clear();
    for (auto& v : normalised)
        v.clear();
    valid.fill (false);
    // These limits are placeholders; getRange does not hand them out while the type is invalid.
    low.fill (-160.0f);
    high.fill (40.0f);
    fullPath.clear();
    fileName.clear();
}

bool LoudnessReferenceDistribution::isValid (int type) const noexcept
{
    return validType (type) && valid[(std::size_t) type] && ! normalised[(std::size_t) type].empty();
}

// With all set, type is ignored and a single type without a distribution is enough to answer
// false.
bool LoudnessReferenceDistribution::isReady (bool all, int type) const noexcept
{
    if (! all)
        return isValid (type);
    for (int t : loudnessTypeOrder)
        if (! isValid (t))
            return false;
    return true;
}

// An invalid type leaves both outputs untouched, but a range that fails the last test has already
// been written to them.
bool LoudnessReferenceDistribution::getRange (int type, float& lowOut, float& highOut) const noexcept
{
    if (! isValid (type))
        return false;
    lowOut = low[(std::size_t) type];
    highOut = high[(std::size_t) type];
    return std::isfinite (lowOut) && std::isfinite (highOut) && highOut >= lowOut;
}

// With normalised values {0, 0.2, 1}, p = 0.5 on -30..-10 gives -26; without a distribution it
// gives the linear -20.
float LoudnessReferenceDistribution::valueAtPercentile (int type, float p, float lo, float hi) const noexcept
{
    if (isValid (type))
        return lo + (hi - lo) * percentileOfSorted (normalised[(std::size_t) type], p);
    return lo + (hi - lo) * std::clamp (p, 0.0f, 1.0f);
}

// Here a and b are fractions from 0 to 1, not percent. A type that fails keeps its former
// normalised list and limits, the remaining types are still processed, and the result is false.
bool LoudnessReferenceDistribution::renormalise (bool all, int type, float a, float b)
{
    bool ok = true;
    auto one = [&] (int t) {
        const auto i = (std::size_t) t;
        float lo = 0.0f, hi = 0.0f;
        if (values[i].empty() || ! normaliseBetweenPercentiles (values[i], lo, hi, scratch, a, b))
        {
            ok = false;
            return;
        }
        // The new list is taken over only after it succeeded. The old one lands in scratch, where
        // the next normalisation clears it and can reuse its capacity.
        normalised[i].swap (scratch);
        low[i] = lo;
        high[i] = hi;
        valid[i] = true;
    };

    if (all)
        for (int t : loudnessTypeOrder)
            one (t);
    else if (validType (type))
        one (type);
    else
        ok = false;
    return ok;
}

// Returns an empty string on success. After an error work may be partly filled, so the caller has
// to discard it.
juce::String LoudnessReferenceDistribution::buildFromTimeline (LoudnessReferenceDistribution& work, const LoudnessParams& params,
                                                               const LoudnessTimeline& statistics)
{
    work.clear();
    std::vector<int> types;
    if (params.getBool (PluginParamBool::analyzeAll))
        types.assign (loudnessTypeOrder.begin(), loudnessTypeOrder.end());
    else
        types.push_back (params.getActiveLoudnessType());

    // The parameters are percentages while the normalisation takes fractions, so 10 becomes 0.1.
    const float a = params.getFloat (PluginParamFloat::sourceMinPercentile) / 100.0f;
    const float b = params.getFloat (PluginParamFloat::sourceMaxPercentile) / 100.0f;

    for (int t : types)
    {
        if (! validType (t))
            return "Loudness type " + juce::String (t) + " cannot have a reference distribution";
        const auto i = (std::size_t) t;
        const int channels = statistics.getChannelCount (t);
        if (channels <= 0 || statistics.getBlockCount() <= 0)
            return "The reference has no measured blocks for loudness type " + juce::String (t);

        // The values of all channels go into one list, so the distribution does not tell channels
        // apart.
        auto& list = work.values[i];
        for (int c = 0; c < channels; ++c)
            for (int blk = 0; blk < statistics.getBlockCount(); ++blk)
            {
                const float v = statistics.readValue (blk, t, c, measurementSource);
                // A NaN would break the ordering the sort needs, and infinities would spoil the
                // interpolated limits.
                if (std::isfinite (v))
                    list.push_back (v);
            }
        std::sort (list.begin(), list.end());
        if (list.empty())
            return "The reference has no measurable values for loudness type " + juce::String (t);

        if (! normaliseBetweenPercentiles (list, work.low[i], work.high[i], work.normalised[i], a, b))
            return "The reference values of loudness type " + juce::String (t) + " have no usable percentile band";
        work.valid[i] = true;
    }
    return {};
}

// Returns an empty string on success, otherwise a message for the user. Progress runs from 0 to
// 0.5 while reading and from 0.5 to 1 while measuring, and a progress callback that returns false
// cancels the load.
juce::String LoudnessReferenceDistribution::loadFromFile (const juce::File& file, LoudnessParams& params,
                                                          juce::AudioFormatManager& formats, const Progress& progress,
                                                          const Measure& measure)
{
    if (file == juce::File() || ! file.existsAsFile())
        return "The reference file \"" + file.getFullPathName() + "\" does not exist";
    // Reading a FIFO or a device would wait for data that may never come.
    if (const auto kind = PluginInputFile::examine (file); kind != PluginInputFile::Kind::regularFile)
        return "The reference file \"" + file.getFullPathName() + "\" cannot be read: " + PluginInputFile::describe (kind);
    if (! measure)
        return "No loudness analysis is available to measure the reference file";

    // Formats the caller has already registered are left as they are.
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return "The reference file \"" + file.getFileName() + "\" is not a readable audio file";

    // At least 1, because the block size is a divisor below.
    const int m = std::max (params.getBlocksize(), 1);
    const auto length = reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    // A whole file is held in memory; refuse lengths no buffer can hold rather than wrap.
    if (length <= 0 || channels <= 0)
        return "The reference file \"" + file.getFileName() + "\" holds no audio";
    // Rounds up to whole blocks: 1000 samples in blocks of 512 give 1024.
    const int64_t padded = ((length + m - 1) / m) * m;
    if (padded > std::numeric_limits<int>::max() || channels > 64)
        return "The reference file \"" + file.getFileName() + "\" is too long to analyse";

    juce::AudioBuffer<float> audio;
    try
    {
        audio.setSize (channels, (int) padded);
    }
    catch (const std::bad_alloc&)
    {
        return "Not enough memory to analyse the reference file";
    }
    // setSize does not clear the samples by default, and the padding after the end of the file
    // must be silent when it is measured.
    audio.clear();

    auto report = [&progress] (double p) { return ! progress || progress (p); };
    for (int64_t position = 0; position < length; position += m)
    {
        if (! report (0.5 * (double) position / (double) length))
            return "Reference analysis cancelled";
        // The last block may be shorter: 1000 samples in blocks of 512 leave 488.
        const int count = (int) std::min<int64_t> (m, length - position);
        if (! reader->read (&audio, (int) position, count, position, true, true))
            return "The reference file \"" + file.getFileName() + "\" could not be read";
    }
    if (! report (0.5))
        return "Reference analysis cancelled";

    LoudnessTimeline statistics;
    statistics.prepare (channels);
    // Maps the callback's own 0..1 onto the second half, so 0.5 is reported as 0.75.
    const Progress measured = [&report] (double p) { return report (0.5 + 0.5 * p); };
    if (auto error = measure (audio, reader->sampleRate, m, statistics, measured); error.isNotEmpty())
        return error;

    LoudnessReferenceDistribution work;
    if (auto error = buildFromTimeline (work, params, statistics); error.isNotEmpty())
        return error;

    // Set only now, because buildFromTimeline clears the names along with the rest of work.
    work.fullPath = file.getFullPathName();
    work.fileName = file.getFileName();
    *this = std::move (work);
    return {};
}
