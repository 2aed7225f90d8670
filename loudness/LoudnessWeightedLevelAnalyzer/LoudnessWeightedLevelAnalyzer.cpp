/*
 * Measures how the level of a signal is distributed over time and stores or reads the result as
 * JSON. After a successful prepare(), process() filters each block, pushes one channel-summed
 * energy per sample into a sliding window and keeps a level at every hop that passes the gate. A
 * meter fed with the same input runs alongside for the integrated loudness. getAnalysis() then
 * sorts a copy of the kept levels and derives the percentiles. The filter, meter, window and
 * sample count carry over from block to block, so blocks must arrive in order and reset() must
 * separate two signals.
 */
#include "LoudnessWeightedLevelAnalyzer/LoudnessWeightedLevelAnalyzer.h"

#include "PluginLevelConversions/PluginLevelConversions.h"

#include <algorithm>
#include <cmath>

namespace
{
// The name and the version identify the document format: fromJson() refuses a document in which
// either one differs.
const char* const algorithmName = "qel-weighted-level-analysis";
constexpr int documentVersion = 1;
// The position in this table is the weighting index, so reordering it would change the meaning of
// LoudnessWeightedLevelAnalysis::weighting. The literal limits 4 and 5 in this file depend on its
// length.
const char* const weightingNames[] = { "k-weighting", "ecma-418", "itu-468", "a-weighting", "c-weighting" };

// The meter is configured with this type and read with the same one, so both uses have to stay in
// step.
constexpr int integratedLinkedType = 11;

// Booleans and numeric texts do not count as numbers, although juce::var would convert them.
bool isNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// The nearest integer, halves away from zero; false when it does not fit an int or is not positive.
bool toPositiveSamples (double seconds, double rate, int& out)
{
    // At 48000 Hz, 0.4 s gives 19200 samples, while 0.00001 s gives 0.48, rounds to 0 and is
    // refused. The negated comparison also refuses NaN.
    const double n = std::round (seconds * rate);
    if (! (n >= 1.0) || n > 2147483647.0)
        return false;
    out = (int) n;
    return true;
}
} // namespace

//==============================================================================
juce::var getWeightingName (int index)
{
    if (index < 0 || index > 4)
        return {};
    return juce::var (weightingNames[index]);
}

bool parseWeightingName (const juce::String& name, int& index)
{
    for (int i = 0; i < 5; ++i)
    {
        if (name == weightingNames[i])
        {
            index = i;
            return true;
        }
    }
    return false;
}

double weightedLevelChannelWeight (int channel, int channels)
{
    if (channel < 0 || channel >= channels)
        return 0.0;
    if (channels <= 3)
        return 1.0;
    if (channels == 4)
        return channel < 2 ? 1.0 : 1.41;
    if (channels == 5)
        return channel < 3 ? 1.0 : 1.41;
    // The fourth entry is 0, so the LFE channel is left out of the energy sum.
    static constexpr double sixOrMore[] = { 1.0, 1.0, 1.0, 0.0, 1.41, 1.41 };
    return channel < 6 ? sixOrMore[channel] : 0.0;
}

double weightedLevelPercentile (const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return -std::numeric_limits<double>::infinity();
    // NaN is replaced first because std::clamp would let it through, and converting it to an index
    // is undefined.
    const double clamped = std::isnan (p) ? 0.0 : std::clamp (p, 0.0, 1.0);
    // q is a fractional position in the list. For -40, -30, -20, -10, 0 and p = 0.1 it is 0.4,
    // which lies between the first two entries and gives -36. When q is whole, i equals j and the
    // entry itself is returned.
    const double q = clamped * (double) (sorted.size() - 1);
    const auto i = (size_t) std::floor (q);
    const auto j = (size_t) std::ceil (q);
    return sorted[i] + (sorted[j] - sorted[i]) * (q - (double) i);
}

double weightedLevelDifference (double a, double b)
{
    // Two levels of -inf would otherwise subtract to NaN.
    return std::isfinite (a) && std::isfinite (b) ? b - a : 0.0;
}

//==============================================================================
bool LoudnessWeightedLevelAnalysis::isValid() const
{
    // The cast turns a negative index into a large number, so one comparison covers both ends.
    // Comparisons with NaN are false, so NaN fails as well. An analysis that kept no levels is not
    // valid, because its levels are -inf and its count is 0. integratedLufs is not tested here, as
    // -inf is allowed for it.
    return (unsigned) weighting <= 4u
           && windowSeconds > 0.0 && hopSeconds > 0.0
           && lowerPercentile >= 0.0 && lowerPercentile <= upperPercentile && upperPercentile <= 1.0
           && std::isfinite (absoluteGateDb)
           && std::isfinite (distributionLevelDb) && std::isfinite (lowerPercentileLevelDb) && std::isfinite (upperPercentileLevelDb)
           && lowerPercentileLevelDb <= distributionLevelDb && distributionLevelDb <= upperPercentileLevelDb
           && momentaryMeasurementCount > 0;
}

juce::var LoudnessWeightedLevelAnalysis::toJson() const
{
    auto* obj = new juce::DynamicObject();
    // The var takes shared ownership of the object, which keeps the raw pointer usable until the
    // function returns.
    juce::var result (obj);
    obj->setProperty ("algorithm", algorithmName);
    obj->setProperty ("version", documentVersion);
    obj->setProperty ("contour", getWeightingName (weighting));
    obj->setProperty ("windowSeconds", windowSeconds);
    obj->setProperty ("hopSeconds", hopSeconds);
    obj->setProperty ("lowerPercentile", lowerPercentile);
    obj->setProperty ("upperPercentile", upperPercentile);
    obj->setProperty ("absoluteGateDb", absoluteGateDb);
    obj->setProperty ("distributionLevelDb", distributionLevelDb);
    obj->setProperty ("lowerPercentileLevelDb", lowerPercentileLevelDb);
    obj->setProperty ("upperPercentileLevelDb", upperPercentileLevelDb);
    // JSON has no number for -inf, so the key is left out. fromJson() turns the missing key back
    // into minusInf.
    if (std::isfinite (integratedLufs))
        obj->setProperty ("integratedLufs", integratedLufs);
    obj->setProperty ("momentaryMeasurementCount", momentaryMeasurementCount);
    return result;
}

// Checks run from format to completeness to values, each with its own error text. Everything is
// read into a local object, and result is assigned only after the last check.
bool LoudnessWeightedLevelAnalysis::fromJson (const juce::var& json, LoudnessWeightedLevelAnalysis& result, juce::String& error)
{
    auto* obj = json.getDynamicObject();
    // A missing key yields a void var, which fails the type tests. The version is compared as a
    // double, so 1 and 1.0 are both accepted.
    if (obj == nullptr || ! obj->getProperty ("algorithm").isString()
        || obj->getProperty ("algorithm").toString() != algorithmName
        || ! isNumber (obj->getProperty ("version")) || (double) obj->getProperty ("version") != (double) documentVersion)
    {
        error = "Unsupported loudness distribution analysis";
        return false;
    }

    // integratedLufs is not in this list because toJson() may omit it.
    static const char* const required[] = { "contour", "windowSeconds", "hopSeconds", "lowerPercentile",
                                            "upperPercentile", "absoluteGateDb", "distributionLevelDb",
                                            "lowerPercentileLevelDb", "upperPercentileLevelDb",
                                            "momentaryMeasurementCount" };
    for (const auto* key : required)
    {
        if (! obj->hasProperty (key))
        {
            error = "Incomplete loudness distribution analysis";
            return false;
        }
    }

    LoudnessWeightedLevelAnalysis read;
    const auto& contour = obj->getProperty ("contour");
    if (! contour.isString() || ! parseWeightingName (contour.toString(), read.weighting))
    {
        error = "Unsupported loudness contour";
        return false;
    }

    // A value of the wrong kind (a text where a number belongs, a fractional count) makes the
    // document invalid rather than being read as 0.
    bool numbersOk = true;
    auto number = [&] (const char* key) {
        const auto& v = obj->getProperty (key);
        if (! isNumber (v))
        {
            numbersOk = false;
            return 0.0;
        }
        return (double) v;
    };
    read.windowSeconds = number ("windowSeconds");
    read.hopSeconds = number ("hopSeconds");
    read.lowerPercentile = number ("lowerPercentile");
    read.upperPercentile = number ("upperPercentile");
    read.absoluteGateDb = number ("absoluteGateDb");
    read.distributionLevelDb = number ("distributionLevelDb");
    read.lowerPercentileLevelDb = number ("lowerPercentileLevelDb");
    read.upperPercentileLevelDb = number ("upperPercentileLevelDb");
    read.integratedLufs = obj->hasProperty ("integratedLufs") ? number ("integratedLufs") : minusInf;

    // Read as a double so that a fraction is still visible: 12.5 differs from its floor and is
    // refused. The range is tested before the cast, since converting a double that does not fit an
    // int is undefined.
    const double count = number ("momentaryMeasurementCount");
    if (count != std::floor (count) || count < 0.0 || count > 2147483647.0)
        numbersOk = false;
    else
        read.momentaryMeasurementCount = (int) count;

    // When the key is present its value must be finite. isValid() does not cover this field, so it
    // is tested here.
    const bool integratedOk = ! obj->hasProperty ("integratedLufs") || std::isfinite (read.integratedLufs);
    if (! numbersOk || ! integratedOk || ! read.isValid())
    {
        error = "Invalid loudness distribution analysis";
        return false;
    }

    result = read;
    error = {};
    return true;
}

//==============================================================================
bool LoudnessWeightedLevelAnalyzer::prepare (int numChannels, const LoudnessWeightedLevelAnalysis& newOptions, double rate)
{
    // The old state is cleared before anything is checked. A failure at any later step therefore
    // leaves channels and sizes at 0, and process() refuses to run.
    weightingFilter.release();
    meter.reset();
    options = newOptions;
    sampleRate = 0.0;
    samplesSeen = 0;
    hopSamples = 0;
    channels = 0;
    windowSamples = 0;
    levels.clear();
    if (weightedBlock.getNumChannels() > 0 || weightedBlock.getNumSamples() > 0)
        weightedBlock.setSize (0, 0);

    const auto& o = options;
    // Only the options are checked, not with isValid(), because that also demands measured levels
    // and a count, which do not exist yet. The products are limited so that the sample counts fit
    // an int.
    const bool valid = numChannels > 0 && std::isfinite (rate) && rate > 0.0
                       && std::isfinite (o.windowSeconds) && o.windowSeconds > 0.0
                       && std::isfinite (o.hopSeconds) && o.hopSeconds > 0.0
                       && std::isfinite (o.lowerPercentile) && std::isfinite (o.upperPercentile)
                       && 0.0 <= o.lowerPercentile && o.lowerPercentile <= o.upperPercentile && o.upperPercentile <= 1.0
                       && std::isfinite (o.absoluteGateDb)
                       && o.windowSeconds * rate <= 2147483647.0 && o.hopSeconds * rate <= 2147483647.0;
    if (! valid)
        return false;

    int window = 0, hop = 0;
    if (! toPositiveSamples (o.windowSeconds, rate, window) || ! toPositiveSamples (o.hopSeconds, rate, hop))
        return false;

    energyWindow.reset ((uint64_t) window, 1);
    if (! weightingFilter.prepare (numChannels, o.weighting, false, rate))
        return false;

    // The configure() arguments are repeated in reset(), so a change here is needed there too.
    meter.setLoudnessRangeEnabled (false);
    meter.configure (numChannels, integratedLinkedType, 0, true, std::nullopt, rate, nullptr);

    // Set last, after every step that can fail, since process() takes these values as the sign of
    // a usable analyser.
    channels = numChannels;
    sampleRate = rate;
    windowSamples = window;
    hopSamples = hop;
    return true;
}

void LoudnessWeightedLevelAnalyzer::reset()
{
    // The options and the window and hop sizes stay. The filter, meter, window, kept levels and
    // sample count have to restart together, or the new signal would be mixed with the end of the
    // previous one.
    weightingFilter.reset();
    meter.configure (channels, integratedLinkedType, 0, true, std::nullopt, sampleRate, nullptr);
    energyWindow.clear();
    levels.clear();
    samplesSeen = 0;
}

bool LoudnessWeightedLevelAnalyzer::process (const juce::AudioBuffer<float>& buffer, int startSample, int count)
{
    if (! weightingFilter.isPrepared() || channels <= 0 || ! (sampleRate > 0.0) || windowSamples <= 0 || hopSamples <= 0)
        return false;
    // The sum is formed in 64 bits, so a large startSample plus count cannot overflow. A buffer
    // with more channels than prepared is accepted and the extra ones are ignored.
    if (count < 1 || startSample < 0 || buffer.getNumChannels() < channels
        || (int64_t) buffer.getNumSamples() < (int64_t) startSample + count)
        return false;

    const juce::ScopedNoDenormals noDenormals;
    // Old content is neither kept nor cleared because each sample is overwritten below. The last
    // argument reuses the memory when it is already large enough.
    weightedBlock.setSize (channels, count, false, false, true);

    // The meter receives the unfiltered input, so the integrated loudness does not depend on the
    // chosen weighting. All channels are filtered before the next loop, which sums across channels
    // sample by sample.
    for (int c = 0; c < channels; ++c)
    {
        const float* input = buffer.getReadPointer (c, startSample);
        weightingFilter.process (c, input, weightedBlock.getWritePointer (c), count, 1.0);
        meter.process (c, input, count);
    }

    for (int i = 0; i < count; ++i)
    {
        double e = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const double x = weightedBlock.getSample (c, i);
            e += weightedLevelChannelWeight (c, channels) * x * x;
        }
        energyWindow.pushRaw (0, e);
        ++samplesSeen;
        // The first reading waits for a full window, then one follows every hop: a window of 19200
        // and a hop of 4800 give readings after 19200, 24000 and 28800 samples. As samplesSeen
        // runs on across calls, the block size does not move these positions.
        if (samplesSeen >= windowSamples && (samplesSeen - windowSamples) % hopSamples == 0)
        {
            const double level = energyToLoudness (energyWindow.getMean (0));
            // A level exactly at the gate is kept. Refusing values that are not finite keeps NaN
            // out of the later sort, which needs a consistent order.
            if (std::isfinite (level) && level >= options.absoluteGateDb)
                levels.push_back (level);
        }
    }
    return true;
}

// Changes no state, so it can be called between blocks for an interim result and processing can go
// on.
LoudnessWeightedLevelAnalysis LoudnessWeightedLevelAnalyzer::getAnalysis() const
{
    LoudnessWeightedLevelAnalysis result;
    result.weighting = options.weighting;
    result.windowSeconds = options.windowSeconds;
    result.hopSeconds = options.hopSeconds;
    result.lowerPercentile = options.lowerPercentile;
    result.upperPercentile = options.upperPercentile;
    result.absoluteGateDb = options.absoluteGateDb;
    result.integratedLufs = meter.getNumChannels() > 0 ? (double) meter.getMeasurement (0, integratedLinkedType, false)
                                                       : LoudnessWeightedLevelAnalysis::minusInf;
    result.momentaryMeasurementCount = (int) levels.size();

    // Without any kept level the three level fields stay at their default of -inf.
    if (! levels.empty())
    {
        // A copy is sorted because getLevels() exposes the levels in measuring order and process()
        // continues to append to them.
        auto sorted = levels;
        std::sort (sorted.begin(), sorted.end());
        result.lowerPercentileLevelDb = weightedLevelPercentile (sorted, options.lowerPercentile);
        result.upperPercentileLevelDb = weightedLevelPercentile (sorted, options.upperPercentile);
        // The midpoint of the two percentile levels, not the median: -30 and -18 give -24. It lies
        // between them, as isValid() requires.
        result.distributionLevelDb = (result.lowerPercentileLevelDb + result.upperPercentileLevelDb) / 2.0;
    }
    return result;
}
