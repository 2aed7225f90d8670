/*
 * Feeds sines and silence through the weighted level analyzer and checks the levels, the gated
 * summary and the refusals, then the percentile, loudness and channel-weight helpers, and last the
 * JSON form of a result. The analyzer tests follow its call order: prepare with options, process
 * in blocks, then getLevels and getAnalysis, with reset to start again. One struct carries both
 * the options given to prepare and the measured values, so the two builders at the top serve as
 * starting points that the refusal tables spoil one detail at a time.
 */
#include <gtest/gtest.h>

#include "LoudnessWeightedLevelAnalyzer/LoudnessWeightedLevelAnalyzer.h"
#include "PluginLevelConversions/PluginLevelConversions.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
// Equal infinities compare equal, so the tests can check "no level" with EXPECT_EQ on this value.
constexpr double minusInf = -std::numeric_limits<double>::infinity();

// Writes the same 1 kHz sine to both channels, 48 samples per cycle. At -20 dB the amplitude is
// 0.1 and each channel has an RMS level of about -23.01 dB; BS.1770 adds the energies of the two
// channels, which gives back the 3.01 dB, so the expected loudness equals the peak level.
juce::AudioBuffer<float> stereoSine (double peakDb, int samples)
{
    juce::AudioBuffer<float> buffer (2, samples);
    const double a = std::pow (10.0, peakDb / 20.0);
    for (int i = 0; i < samples; ++i)
    {
        const auto v = (float) (a * std::sin (2.0 * M_PI * 1000.0 * i / rate));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    return buffer;
}

// Options that prepare accepts. The measured fields keep whatever the struct starts with, since
// prepare is given settings and not a result.
LoudnessWeightedLevelAnalysis defaultOptions()
{
    LoudnessWeightedLevelAnalysis o;
    o.weighting = 0;
    o.windowSeconds = 0.4;
    o.hopSeconds = 0.1;
    o.lowerPercentile = 0.1;
    o.upperPercentile = 0.95;
    o.absoluteGateDb = -70.0;
    return o;
}

// A result that passes validation: the lower, distribution and upper levels rise (-30, -20, -10),
// the integrated value is finite and the count is above 0. The four levels differ from one
// another, so swapping two of their keys would show in the round trip.
LoudnessWeightedLevelAnalysis validResult()
{
    auto r = defaultOptions();
    r.weighting = 3;
    r.lowerPercentileLevelDb = -30.0;
    r.upperPercentileLevelDb = -10.0;
    r.distributionLevelDb = -20.0;
    r.integratedLufs = -18.5;
    r.momentaryMeasurementCount = 42;
    return r;
}
} // namespace

TEST (WeightedLevelAnalyzer, FirstLevelAfterOneWindowThenOnePerHop)
{
    LoudnessWeightedLevelAnalyzer analyzer;
    ASSERT_TRUE (analyzer.prepare (2, defaultOptions(), rate));
    // 0.4 s * 48000 = 19200 samples and 0.1 s * 48000 = 4800 samples.
    EXPECT_EQ (analyzer.getWindowSamples(), 19200);
    EXPECT_EQ (analyzer.getHopSamples(), 4800);

    const auto buffer = stereoSine (-20.0, 48000);
    // Blocks that do not line up with the hop: levels are read across block boundaries.
    struct Step
    {
        // A running total since prepare, not the length of the step.
        int samplesSoFar;
        size_t levels;
    };
    // The totals must rise, because the feeding loop goes on from where the last step stopped.
    // They sit one sample before and exactly on the first two boundaries. At 48000 samples there
    // is one level for the first window and (48000 - 19200) / 4800 = 6 for the hops after it, so
    // 7.
    const Step steps[] = { { 19199, 0 }, { 19200, 1 }, { 23999, 1 }, { 24000, 2 }, { 48000, 7 } };
    int fed = 0;
    for (const auto& s : steps)
    {
        while (fed < s.samplesSoFar)
        {
            // Cuts the last block of a step short so that the total is met exactly: 19199 is fed
            // as 19 blocks of 1000 and one of 199, and the next step feeds a single sample, which
            // completes the window.
            const int n = std::min (1000, s.samplesSoFar - fed);
            ASSERT_TRUE (analyzer.process (buffer, fed, n));
            fed += n;
        }
        // The list grows over the whole run; reading it does not empty it.
        EXPECT_EQ (analyzer.getLevels().size(), s.levels) << "after " << s.samplesSoFar;
    }

    // A stereo 1 kHz sine at -20 dBFS is -20 LUFS (K-weighted, BS.1770).
    for (double level : analyzer.getLevels())
        EXPECT_NEAR (level, -20.0, 0.05);
    // The seven windows overlap and hold the same steady tone well above the -70 gate, so they are
    // all counted and the distribution level must equal the single levels.
    const auto analysis = analyzer.getAnalysis();
    EXPECT_EQ (analysis.momentaryMeasurementCount, 7);
    EXPECT_NEAR (analysis.distributionLevelDb, -20.0, 0.05);
    EXPECT_NEAR (analysis.integratedLufs, -20.0, 0.1);
    EXPECT_TRUE (analysis.isValid());

    // reset starts over with the same settings.
    analyzer.reset();
    EXPECT_TRUE (analyzer.getLevels().empty());
    EXPECT_EQ (analyzer.getAnalysis().integratedLufs, minusInf);
    // Exactly one window gives exactly one level. If the 48000 samples from before the reset still
    // counted, these 19200 would complete four more hops and give four levels.
    ASSERT_TRUE (analyzer.process (buffer, 0, 19200));
    EXPECT_EQ (analyzer.getLevels().size(), 1u);
}

TEST (WeightedLevelAnalyzer, SilenceAndGateKeepNoLevel)
{
    // Two ways to end with nothing counted: silence under the usual gate, and a -20 tone under a
    // gate raised to -10.
    for (double gate : { -70.0, -10.0 })
    {
        LoudnessWeightedLevelAnalyzer analyzer;
        auto options = defaultOptions();
        options.absoluteGateDb = gate;
        ASSERT_TRUE (analyzer.prepare (2, options, rate));
        // The gate value also picks the signal. A new AudioBuffer does not clear its samples, so
        // the silent one has to be cleared before use.
        juce::AudioBuffer<float> buffer = gate < -50.0 ? juce::AudioBuffer<float> (2, 48000) : stereoSine (-20.0, 48000);
        if (gate < -50.0)
            buffer.clear();
        ASSERT_TRUE (analyzer.process (buffer, 0, 48000));
        const auto a = analyzer.getAnalysis();
        // One second holds seven full windows, so a count of 0 comes from the gate and not from
        // input that was too short.
        EXPECT_EQ (a.momentaryMeasurementCount, 0);
        EXPECT_EQ (a.distributionLevelDb, minusInf);
        EXPECT_EQ (a.lowerPercentileLevelDb, minusInf);
        EXPECT_EQ (a.upperPercentileLevelDb, minusInf);
        EXPECT_FALSE (a.isValid());
    }
}

TEST (WeightedLevelAnalyzer, PreparationAndProcessingRefusals)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        // A plain function pointer is enough because the lambdas capture nothing; minusInf is a
        // namespace constant and needs no capture.
        void (*edit) (LoudnessWeightedLevelAnalysis&);
    };
    // Each row departs from accepted arguments in one respect. At 48 kHz a window of 1.0e-6 s is
    // 0.048 samples, which rounds to 0, and one of 1.0e6 s is 4.8e10 samples, above the int limit
    // of 2147483647. The NaN rows matter because comparisons such as x <= 0 are false for NaN, so
    // a simple range check would let it through.
    const Case cases[] = {
        { "no channels", 0, rate, [] (LoudnessWeightedLevelAnalysis&) {} },
        { "zero rate", 2, 0.0, [] (LoudnessWeightedLevelAnalysis&) {} },
        { "NaN rate", 2, std::nan (""), [] (LoudnessWeightedLevelAnalysis&) {} },
        { "NaN window", 2, rate, [] (LoudnessWeightedLevelAnalysis& o) { o.windowSeconds = std::nan (""); } },
        { "negative hop", 2, rate, [] (LoudnessWeightedLevelAnalysis& o) { o.hopSeconds = -0.1; } },
        { "lower above upper", 2, rate, [] (LoudnessWeightedLevelAnalysis& o) { o.lowerPercentile = 0.9; o.upperPercentile = 0.5; } },
        { "upper above 1", 2, rate, [] (LoudnessWeightedLevelAnalysis& o) { o.upperPercentile = 1.5; } },
        { "infinite gate", 2, rate, [] (LoudnessWeightedLevelAnalysis& o) { o.absoluteGateDb = minusInf; } },
        { "window rounds to 0", 2, rate, [] (LoudnessWeightedLevelAnalysis& o) { o.windowSeconds = 1.0e-6; } },
        { "window beyond int", 2, rate, [] (LoudnessWeightedLevelAnalysis& o) { o.windowSeconds = 1.0e6; } },
        { "unknown weighting", 2, rate, [] (LoudnessWeightedLevelAnalysis& o) { o.weighting = 5; } },
    };
    const auto buffer = stereoSine (-20.0, 1000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessWeightedLevelAnalyzer analyzer;
        // Prepared successfully first, so that the refused prepare has a working state to take
        // away; on a fresh analyzer the process check below would prove nothing.
        ASSERT_TRUE (analyzer.prepare (2, defaultOptions(), rate));
        auto options = defaultOptions();
        c.edit (options);
        EXPECT_FALSE (analyzer.prepare (c.channels, options, c.rate));
        EXPECT_FALSE (analyzer.process (buffer, 0, 1000)); // unusable until prepared again
    }

    LoudnessWeightedLevelAnalyzer analyzer;
    ASSERT_TRUE (analyzer.prepare (2, defaultOptions(), rate));
    EXPECT_FALSE (analyzer.process (buffer, 0, 0));
    EXPECT_FALSE (analyzer.process (buffer, -1, 10));
    EXPECT_FALSE (analyzer.process (buffer, 500, 501)); // past the end of the buffer
    juce::AudioBuffer<float> mono (1, 1000);
    EXPECT_FALSE (analyzer.process (mono, 0, 1000)); // fewer channels than prepared
    // 500 + 500 ends exactly at the buffer's 1000 samples. It also shows that refused process
    // calls, unlike a refused prepare, leave the analyzer usable.
    EXPECT_TRUE (analyzer.process (buffer, 500, 500));
}

TEST (WeightedLevelAnalyzer, PercentilesAndHelpers)
{
    const std::vector<double> levels { 1, 2, 3, 4, 5 };
    // The position is p * (n - 1), with linear interpolation between neighbours: 0.1 * 4 = 0.4
    // gives 1 + 0.4 = 1.4, and 0.95 * 4 = 3.8 gives 4 + 0.8 = 4.8. A p outside 0..1 yields the
    // first or last value, and an empty list yields -inf.
    EXPECT_NEAR (weightedLevelPercentile (levels, 0.1), 1.4, 1e-12);
    EXPECT_NEAR (weightedLevelPercentile (levels, 0.95), 4.8, 1e-12);
    EXPECT_EQ (weightedLevelPercentile (levels, -1.0), 1.0);
    EXPECT_EQ (weightedLevelPercentile (levels, 2.0), 5.0);
    EXPECT_EQ (weightedLevelPercentile ({}, 0.5), minusInf);

    EXPECT_EQ (energyToLoudness (0.0), minusInf);
    EXPECT_NEAR (energyToLoudness (1.0), -0.691, 1e-12);
    // Second argument minus the first: -10 - (-20) = 10. With an infinite level the answer is 0,
    // so callers get a finite number.
    EXPECT_EQ (weightedLevelDifference (-20.0, -10.0), 10.0);
    EXPECT_EQ (weightedLevelDifference (minusInf, -10.0), 0.0);

    // Channel weights of BS.1770 layouts: surrounds 1.41, the LFE position of 5.1 not counted.
    const double six[] = { 1.0, 1.0, 1.0, 0.0, 1.41, 1.41 };
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ (weightedLevelChannelWeight (c, 6), six[c]);
    EXPECT_EQ (weightedLevelChannelWeight (7, 8), 0.0);
    // The weight depends on the channel count as well as the index: channel 2 is a surround among
    // 4 channels but a front channel among 3, 5 or 6.
    EXPECT_EQ (weightedLevelChannelWeight (2, 4), 1.41);
    EXPECT_EQ (weightedLevelChannelWeight (2, 5), 1.0);
    EXPECT_EQ (weightedLevelChannelWeight (2, 3), 1.0);
}

TEST (WeightedLevelAnalysisJson, WritesTheDocumentAndReadsItBack)
{
    const auto written = validResult();
    auto json = written.toJson();
    auto* obj = json.getDynamicObject();
    ASSERT_NE (obj, nullptr);

    const char* order[] = { "algorithm", "version", "contour", "windowSeconds", "hopSeconds", "lowerPercentile",
                            "upperPercentile", "absoluteGateDb", "distributionLevelDb", "lowerPercentileLevelDb",
                            "upperPercentileLevelDb", "integratedLufs", "momentaryMeasurementCount" };
    const auto& props = obj->getProperties();
    // Must stop the test on a mismatch, since the loop below indexes the 13 names of order by
    // property number.
    ASSERT_EQ (props.size(), 13);
    for (int i = 0; i < props.size(); ++i)
        EXPECT_EQ (props.getName (i).toString(), juce::String (order[i]));
    EXPECT_EQ (json["algorithm"].toString(), "qel-weighted-level-analysis");
    EXPECT_EQ ((int) json["version"], 1);
    EXPECT_EQ (json["contour"].toString(), "a-weighting");

    // Through text, as a file would hold it.
    const auto parsed = juce::JSON::parse (juce::JSON::toString (json));
    LoudnessWeightedLevelAnalysis read;
    // Starts with text so that the check after a successful read proves that fromJson clears it.
    juce::String error = "unchanged";
    ASSERT_TRUE (LoudnessWeightedLevelAnalysis::fromJson (parsed, read, error)) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (read.weighting, 3);
    // Exact comparison: the text form must keep enough digits to give back the same double.
    EXPECT_EQ (read.windowSeconds, 0.4);
    EXPECT_EQ (read.hopSeconds, 0.1);
    EXPECT_EQ (read.lowerPercentile, 0.1);
    EXPECT_EQ (read.upperPercentile, 0.95);
    EXPECT_EQ (read.absoluteGateDb, -70.0);
    EXPECT_EQ (read.distributionLevelDb, -20.0);
    EXPECT_EQ (read.lowerPercentileLevelDb, -30.0);
    EXPECT_EQ (read.upperPercentileLevelDb, -10.0);
    EXPECT_EQ (read.integratedLufs, -18.5);
    EXPECT_EQ (read.momentaryMeasurementCount, 42);

    // Without a finite integrated loudness the key is left out and read back as -inf.
    auto noIntegrated = written;
    noIntegrated.integratedLufs = minusInf;
    const auto json2 = noIntegrated.toJson();
    EXPECT_FALSE (json2.getDynamicObject()->hasProperty ("integratedLufs"));
    ASSERT_TRUE (LoudnessWeightedLevelAnalysis::fromJson (json2, read, error));
    // read still held -18.5 from the first document, so -inf shows that a missing key is set
    // explicitly and not left at its old value.
    EXPECT_EQ (read.integratedLufs, minusInf);

    for (int i = 0; i < 5; ++i)
    {
        // Starts outside 0..4, so a parse that returned true without writing the index would be
        // caught.
        int index = -1;
        EXPECT_TRUE (parseWeightingName (getWeightingName (i).toString(), index));
        EXPECT_EQ (index, i);
    }
}

TEST (WeightedLevelAnalysisJson, RefusesBadDocumentsAndKeepsTheResult)
{
    struct Case
    {
        const char* name;
        void (*edit) (juce::DynamicObject&);
        const char* error;
    };
    // The message tells which kind of check refused the document: algorithm or version, a missing
    // key, the contour name, or a value. Numbers given as text are refused, not converted. An
    // integrated loudness may be absent but not infinite, and a distribution level of 0 fails
    // because it lies above the upper percentile level of -10.
    const Case cases[] = {
        { "version 2", [] (juce::DynamicObject& o) { o.setProperty ("version", 2); }, "Unsupported loudness distribution analysis" },
        { "version as text", [] (juce::DynamicObject& o) { o.setProperty ("version", "1"); }, "Unsupported loudness distribution analysis" },
        { "algorithm missing", [] (juce::DynamicObject& o) { o.removeProperty ("algorithm"); }, "Unsupported loudness distribution analysis" },
        { "other algorithm", [] (juce::DynamicObject& o) { o.setProperty ("algorithm", "other"); }, "Unsupported loudness distribution analysis" },
        { "hop missing", [] (juce::DynamicObject& o) { o.removeProperty ("hopSeconds"); }, "Incomplete loudness distribution analysis" },
        { "count missing", [] (juce::DynamicObject& o) { o.removeProperty ("momentaryMeasurementCount"); }, "Incomplete loudness distribution analysis" },
        { "contour in capitals", [] (juce::DynamicObject& o) { o.setProperty ("contour", "K-weighting"); }, "Unsupported loudness contour" },
        { "contour empty", [] (juce::DynamicObject& o) { o.setProperty ("contour", juce::var()); }, "Unsupported loudness contour" },
        { "infinite integrated", [] (juce::DynamicObject& o) { o.setProperty ("integratedLufs", minusInf); }, "Invalid loudness distribution analysis" },
        { "levels out of order", [] (juce::DynamicObject& o) { o.setProperty ("distributionLevelDb", 0.0); }, "Invalid loudness distribution analysis" },
        { "count 0", [] (juce::DynamicObject& o) { o.setProperty ("momentaryMeasurementCount", 0); }, "Invalid loudness distribution analysis" },
        { "fractional count", [] (juce::DynamicObject& o) { o.setProperty ("momentaryMeasurementCount", 2.5); }, "Invalid loudness distribution analysis" },
        { "number as text", [] (juce::DynamicObject& o) { o.setProperty ("windowSeconds", "0.4"); }, "Invalid loudness distribution analysis" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto json = validResult().toJson();
        // getDynamicObject points at the object json itself holds, so the edit changes the
        // document that is read next. Building json anew for each case keeps the edits apart.
        c.edit (*json.getDynamicObject());
        LoudnessWeightedLevelAnalysis out;
        // A marker that differs from the document's 42, so a partly filled result would show.
        out.momentaryMeasurementCount = 7;
        juce::String error;
        EXPECT_FALSE (LoudnessWeightedLevelAnalysis::fromJson (json, out, error));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (out.momentaryMeasurementCount, 7); // untouched
    }

    juce::String error;
    LoudnessWeightedLevelAnalysis out;
    // A value that is not an object gets the same message as a wrong algorithm.
    EXPECT_FALSE (LoudnessWeightedLevelAnalysis::fromJson (juce::var ("text"), out, error));
    EXPECT_EQ (error, "Unsupported loudness distribution analysis");

    // A weighting index outside 0..4 is written with an empty contour, which is then refused.
    auto outside = validResult();
    outside.weighting = 7;
    const auto json = outside.toJson();
    EXPECT_TRUE (json["contour"].isVoid());
    EXPECT_FALSE (LoudnessWeightedLevelAnalysis::fromJson (json, out, error));
    EXPECT_EQ (error, "Unsupported loudness contour");
}
