#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using FC = LoudnessFileCheck;
using Status = FC::Status;
constexpr double inf = std::numeric_limits<double>::infinity();
const double unavailable = std::numeric_limits<double>::quiet_NaN();

FC::Result completeResult (double integrated, double rms, double lra, double samplePeak, double truePeak,
                           int64_t frames = 48000 * 120, int channels = 2)
{
    FC::Result r;
    r.file = juce::File ("/audio/chapter.wav");
    r.state = FC::ScanState::Complete;
    r.frames = frames;
    r.sampleRate = 48000.0;
    r.channels = channels;
    r.layout = "Stereo";
    r.values = { integrated, rms, lra, samplePeak, truePeak };
    return r;
}

FC::Profile profileWith (std::vector<FC::Limit> limits, int channels = 0)
{
    FC::Profile p;
    p.id = "p";
    p.name = "P";
    p.limits = std::move (limits);
    p.channels = channels;
    return p;
}
} // namespace

TEST (FileCheckTexts, MetricTablesAndValueTexts)
{
    EXPECT_EQ (FC::metricName (FC::Rms), "Whole-file RMS");
    EXPECT_EQ (FC::metricUnit (FC::TruePeak), "dBTP");
    EXPECT_EQ (FC::metricKey (FC::SamplePeak), "samplePeak");
    EXPECT_TRUE (FC::metricDescription (FC::Lra).startsWith ("EBU Tech 3342 loudness range"));
    EXPECT_EQ (FC::metricName (static_cast<FC::Metric> (5)), "");
    EXPECT_EQ (FC::metricFromKey ("lra"), FC::Lra);
    EXPECT_FALSE (FC::metricFromKey ("LRA").has_value()) << "keys are case-sensitive";
    EXPECT_EQ (FC::statusName (static_cast<Status> (7)), "");

    struct Case
    {
        double value;
        const char* text;
    };
    for (const auto& c : { Case { unavailable, "Unavailable" }, Case { -inf, "-inf" }, Case { inf, "-inf" }, Case { -23.0, "-23.00" },
                           Case { -0.125, "-0.12" }, Case { 1234567.891, "1234567.89" }, Case { 3.005, "3.00" }, Case { 0.0, "0.00" } })
        EXPECT_EQ (FC::valueText (c.value), c.text) << c.value;
}

TEST (FileCheckTexts, LimitTextsAndIsoTimes)
{
    const auto p = profileWith ({ { FC::Integrated, -24.0, -22.0 }, { FC::TruePeak, -inf, -1.0 }, { FC::Lra, 5.0, inf } });
    EXPECT_EQ (FC::limitText (p, FC::Integrated), ">= -24.00, <= -22.00 LUFS");
    EXPECT_EQ (FC::limitText (p, FC::TruePeak), "<= -1.00 dBTP");
    EXPECT_EQ (FC::limitText (p, FC::Lra), ">= 5.00 LU");
    EXPECT_EQ (FC::limitText (p, FC::Rms), "No limit selected");

    // The same instant in UTC and in a zone east of it, with milliseconds kept exactly.
    const auto previous = juce::SystemStats::getEnvironmentVariable ("TZ", {});
    const bool hadTz = std::getenv ("TZ") != nullptr;
    setenv ("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ (FC::timeText (1700000000123), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ (FC::timeText (-1), "1969-12-31T23:59:59.999Z");
    setenv ("TZ", "<+0530>-5:30", 1);
    tzset();
    EXPECT_EQ (FC::timeText (1700000000123), "2023-11-15T03:43:20.123+05:30");
    setenv ("TZ", "<-03>3", 1);
    tzset();
    EXPECT_EQ (FC::timeText (1700000000005), "2023-11-14T19:13:20.005-03:00");
    if (hadTz)
        setenv ("TZ", previous.toRawUTF8(), 1);
    else
        unsetenv ("TZ");
    tzset();
}

TEST (FileCheckEvaluation, BoundsSilenceNanAndChannels)
{
    const auto p = profileWith ({ { FC::Integrated, -24.0, -22.0 }, { FC::SamplePeak, -inf, -1.0 } });

    struct Case
    {
        double integrated;
        Status expected;
    };
    for (const auto& c : { Case { -24.0, Status::WithinRange }, Case { -22.0, Status::WithinRange },
                           Case { std::nextafter (-24.0, -inf), Status::OutsideRange },
                           Case { std::nextafter (-22.0, inf), Status::OutsideRange }, Case { -21.996, Status::OutsideRange }, Case { -23.996, Status::WithinRange },
                           Case { -inf, Status::OutsideRange }, Case { unavailable, Status::NotEvaluated } })
        EXPECT_EQ (completeResult (c.integrated, -20, 5, -3, -2).evaluate (p, FC::Integrated), c.expected) << c.integrated;

    // Silence is within a limit that has only a maximum.
    EXPECT_EQ (completeResult (-23, -20, 5, -inf, -inf).evaluate (p, FC::SamplePeak), Status::WithinRange);
    EXPECT_EQ (completeResult (-23, -20, 5, -1, -1).evaluate (p, FC::SamplePeak), Status::WithinRange);
    EXPECT_EQ (completeResult (-23, -20, 5, -3, -3).evaluate (p, FC::Rms), Status::NotEvaluated) << "no limit for it";

    // A channel requirement the file does not meet: nothing is evaluated, and the verdict says why.
    const auto stereoOnly = profileWith ({ { FC::Integrated, -24.0, -22.0 } }, 2);
    const auto surround = completeResult (-23, -20, 5, -3, -2, 48000 * 120, 6);
    for (const auto metric : FC::allMetrics)
        EXPECT_EQ (surround.evaluate (stereoOnly, metric), Status::NotEvaluated);
    EXPECT_EQ (surround.summarize (stereoOnly), Status::NotEvaluated);
    EXPECT_EQ (FC::resultText (surround, stereoOnly), "Not evaluated: profile requires 2 channel(s).");
}

TEST (FileCheckEvaluation, LoudnessRangeNeedsSixtySeconds)
{
    const auto p = profileWith ({ { FC::Lra, -inf, 8.0 } });
    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2, 60 * 48000).evaluate (p, FC::Lra), Status::WithinRange);
    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2, 60 * 48000 - 1).evaluate (p, FC::Lra), Status::NotEvaluated);
    EXPECT_EQ (completeResult (-23, -20, 9, -3, -2, 60 * 48000).evaluate (p, FC::Lra), Status::OutsideRange);
}

TEST (FileCheckEvaluation, SummaryAndResultTexts)
{
    const auto p = profileWith ({ { FC::Integrated, -24.0, -22.0 }, { FC::Lra, -inf, 8.0 }, { FC::TruePeak, -inf, -1.0 } });

    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2).summarize (p), Status::WithinRange);
    // An unevaluable LRA (short file) keeps the summary at "Not evaluated"...
    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2, 48000 * 10).summarize (p), Status::NotEvaluated);
    // ...but one violated limit outweighs it.
    const auto loud = completeResult (-23, -20, 5, -0.5, -0.5, 48000 * 10);
    EXPECT_EQ (loud.summarize (p), Status::OutsideRange);
    EXPECT_EQ (FC::resultText (loud, p), "Outside range");

    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2).summarize (profileWith ({})), Status::NotEvaluated) << "no limits";

    FC::Result failed;
    failed.error = "Could not read the audio file.";
    EXPECT_EQ (failed.summarize (p), Status::NotEvaluated);
    EXPECT_EQ (FC::resultText (failed, p), "Could not read the audio file.");
    failed.state = FC::ScanState::Cancelled;
    failed.error = "Cancelled";
    EXPECT_EQ (FC::resultText (failed, p), "Cancelled");
}

// A metric that the profile asks for and the file did not give: the verdict says which and why.
TEST (FileCheckEvaluation, UnavailableMetricsNameTheirReason)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto silent = completeResult (nan, -inf, nan, -inf, -inf);
    silent.unavailable[FC::Integrated] = silent.unavailable[FC::Lra] = "the audio is silent";
    auto sting = completeResult (-23, -20, nan, -3, -2, 48000 * 2);
    sting.unavailable[FC::Lra] = "shorter than 3 seconds";
    auto unexplained = completeResult (nan, -40, nan, -30, -30);

    const auto measureOnly = profileWith ({});
    const auto integratedLimit = profileWith ({ { FC::Integrated, -24.0, -22.0 }, { FC::TruePeak, -inf, -1.0 } });
    const auto peakLimit = profileWith ({ { FC::TruePeak, -inf, -1.0 } });
    const auto rmsFloor = profileWith ({ { FC::Rms, -23.0, -18.0 } });

    struct Case
    {
        const char* name;
        const FC::Result& result;
        const FC::Profile& profile;
        const char* text;
        const char* missing;
    };
    const Case cases[] = {
        // Measuring only asks for every metric.
        { "silent, measure only", silent, measureOnly, "Not evaluated: Integrated and LRA unavailable (the audio is silent).",
          "Integrated and LRA unavailable (the audio is silent)" },
        { "short, measure only", sting, measureOnly, "Not evaluated: LRA unavailable (shorter than 3 seconds).", "LRA unavailable (shorter than 3 seconds)" },
        { "no reason known", unexplained, measureOnly, "Not evaluated: Integrated and LRA unavailable.", "Integrated and LRA unavailable" },
        // A profile with limits asks for the metrics it limits.
        { "silent, integrated limit", silent, integratedLimit, "Not evaluated: Integrated unavailable (the audio is silent).",
          "Integrated unavailable (the audio is silent)" },
        { "silent, peak limit", silent, peakLimit, "Within range", "" },
        { "short, integrated limit", sting, integratedLimit, "Within range", "" },
        { "silent, RMS floor", silent, rmsFloor, "Outside range", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (FC::resultText (c.result, c.profile), c.text);
        EXPECT_EQ (FC::unavailableText (c.result, c.profile), c.missing);
    }

    // A failed file has its error, not a list of what it lacks.
    FC::Result failed;
    failed.error = "Could not read the audio file: no such file.";
    EXPECT_EQ (FC::resultText (failed, measureOnly), failed.error);
    EXPECT_EQ (FC::unavailableText (failed, measureOnly), "");
}

TEST (FileCheckProfiles, ShippedReferenceProfiles)
{
    const auto profiles = FC::loadProfiles();
    ASSERT_EQ (profiles.size(), 2u);

    const auto& measureOnly = profiles[0];
    EXPECT_EQ (measureOnly.id, "measure-only");
    EXPECT_EQ (measureOnly.name, "Measure only");
    EXPECT_TRUE (measureOnly.limits.empty());
    EXPECT_EQ (measureOnly.channels, 0);
    EXPECT_TRUE (measureOnly.note.isNotEmpty());

    // The audiobook chapter rule: whole-file RMS -23..-18 dBFS, sample peak at most -3 dBFS, no integrated limit.
    const auto& chapter = profiles[1];
    EXPECT_EQ (chapter.id, "acx-chapter");
    EXPECT_EQ (chapter.name, "Audiobook chapter");
    EXPECT_EQ (chapter.channels, 0);
    ASSERT_EQ (chapter.limits.size(), 2u);
    EXPECT_EQ (chapter.limits[0].metric, FC::Rms);
    EXPECT_EQ (chapter.limits[0].minimum, -23.0);
    EXPECT_EQ (chapter.limits[0].maximum, -18.0);
    EXPECT_EQ (chapter.limits[1].metric, FC::SamplePeak);
    EXPECT_EQ (chapter.limits[1].minimum, -inf);
    EXPECT_EQ (chapter.limits[1].maximum, -3.0);
    EXPECT_FALSE (chapter.findLimit (FC::Integrated).has_value());

    // A silent file is outside (finite RMS minimum); a quiet but compliant chapter is within.
    EXPECT_EQ (completeResult (unavailable, -inf, unavailable, -inf, -inf).summarize (chapter), Status::OutsideRange);
    EXPECT_EQ (completeResult (-30, -20, 5, -6, -5).summarize (chapter), Status::WithinRange);
}

TEST (FileCheckProfiles, MalformedDataGivesFewerProfilesNeverAFailure)
{
    EXPECT_TRUE (FC::parseProfiles ("").empty());
    EXPECT_TRUE (FC::parseProfiles ("{ \"target\": [] }").empty());
    EXPECT_TRUE (FC::parseProfiles ("{ \"fileCheck\": 5 }").empty());
    EXPECT_TRUE (FC::parseProfiles ("[1, 2]").empty());

    const auto profiles = FC::parseProfiles (R"({ "fileCheck": [
        { "id": "a", "limits": [ { "metric": "loudness", "maximum": 1 }, { "metric": "truePeak", "maximum": -1, "minimum": null },
                                 { "maximum": 3 }, { "metric": "lra", "minimum": 9, "maximum": 2 } ] },
        { "name": "no id", "channels": 2, "limits": "none" },
        { "id": "a" } ] })");
    ASSERT_EQ (profiles.size(), 3u) << "order and duplicates kept";
    EXPECT_EQ (profiles[0].id, "a");
    EXPECT_EQ (profiles[0].name, "");
    ASSERT_EQ (profiles[0].limits.size(), 2u) << "unknown and missing metrics drop only their limit";
    EXPECT_EQ (profiles[0].limits[0].metric, FC::TruePeak);
    EXPECT_EQ (profiles[0].limits[0].minimum, -inf);
    EXPECT_EQ (profiles[0].limits[0].maximum, -1.0);
    EXPECT_EQ (profiles[0].limits[1].minimum, 9.0) << "min above max is kept as written";
    EXPECT_EQ (profiles[1].id, "");
    EXPECT_EQ (profiles[1].channels, 2);
    EXPECT_TRUE (profiles[1].limits.empty());
}

TEST (FileCheckProfiles, CustomLimitsFromTypedTexts)
{
    FC::Profile out;
    FC::CustomLimits all;
    all.loudnessMetric = FC::Rms;
    all.minimum = "-23";
    all.maximum = "-18";
    all.truePeakMaximum = "-1";
    all.samplePeakMaximum = "-3";
    all.lraMaximum = "8";
    ASSERT_TRUE (FC::customProfile (all, out));
    EXPECT_EQ (out.id, "custom");
    EXPECT_EQ (out.name, "Custom limits");
    EXPECT_EQ (out.note, "User-selected limits. Blank fields are not evaluated; minimum and maximum are inclusive.");
    ASSERT_EQ (out.limits.size(), 4u);
    EXPECT_EQ (out.limits[0].metric, FC::Rms);
    EXPECT_EQ (out.limits[1].metric, FC::TruePeak);
    EXPECT_EQ (out.limits[2].metric, FC::SamplePeak);
    EXPECT_EQ (out.limits[3].metric, FC::Lra);
    EXPECT_EQ (out.limits[3].maximum, 8.0);

    FC::CustomLimits spaced;
    spaced.minimum = " -23.5 ";
    spaced.maximum = "-18";
    ASSERT_TRUE (FC::customProfile (spaced, out));
    ASSERT_EQ (out.limits.size(), 1u);
    EXPECT_EQ (out.limits[0].metric, FC::Integrated);
    EXPECT_EQ (out.limits[0].minimum, -23.5);
    EXPECT_EQ (out.limits[0].maximum, -18.0);

    ASSERT_TRUE (FC::customProfile ({}, out)) << "all blank is valid";
    EXPECT_TRUE (out.limits.empty());

    for (const char* text : { "+1.5e1", ".5", "7.", "1E-2" })
    {
        FC::CustomLimits ok;
        ok.lraMaximum = text;
        EXPECT_TRUE (FC::customProfile (ok, out)) << text;
    }

    struct Bad
    {
        const char* minimum;
        const char* maximum;
        const char* lra;
    };
    for (const auto& bad : { Bad { "-18", "-23", "" }, Bad { "-23junk", "", "" }, Bad { "unavailable", "", "" }, Bad { "inf", "", "" },
                             Bad { "0x10", "", "" }, Bad { "-23,5", "", "" }, Bad { "", "", "-1" }, Bad { "1e999", "", "" },
                             Bad { "- 3", "", "" }, Bad { ".", "", "" }, Bad { "1e", "", "" }, Bad { "++1", "", "" } })
    {
        FC::CustomLimits c;
        c.minimum = bad.minimum;
        c.maximum = bad.maximum;
        c.lraMaximum = bad.lra;
        out.limits.push_back ({});
        EXPECT_FALSE (FC::customProfile (c, out)) << bad.minimum << " / " << bad.maximum << " / " << bad.lra;
        EXPECT_EQ (out.id, "custom") << "a rejected input still leaves the custom profile";
        EXPECT_TRUE (out.limits.empty());
    }

    FC::CustomLimits wrongMetric;
    wrongMetric.loudnessMetric = FC::TruePeak;
    EXPECT_FALSE (FC::customProfile (wrongMetric, out));
}

TEST (FileCheckProfiles, ExportTargetProfiles)
{
    const auto off = FC::exportProfile (0, -1.0, std::nullopt);
    EXPECT_EQ (off.id, "export-target");
    EXPECT_EQ (off.name, "Export target");
    EXPECT_TRUE (off.limits.empty());
    EXPECT_EQ (off.note, "With the limiter off and export compensation other than Integrated, the export settings guarantee no level to check. Choose a reference target to evaluate the files.");

    const auto truePeak = FC::exportProfile (1, -1.0, std::nullopt);
    ASSERT_EQ (truePeak.limits.size(), 1u);
    EXPECT_EQ (truePeak.limits[0].metric, FC::TruePeak);
    EXPECT_EQ (truePeak.limits[0].maximum, -1.0);
    EXPECT_EQ (truePeak.note, "Checks what the Optimizer export settings guarantee: true peak at most -1.00 dBTP (limiter ceiling). Choose a reference target to check delivery requirements.");

    const auto both = FC::exportProfile (2, -2.0, -14.0);
    ASSERT_EQ (both.limits.size(), 2u);
    EXPECT_EQ (both.limits[0].metric, FC::Integrated);
    EXPECT_EQ (both.limits[0].minimum, -15.0);
    EXPECT_EQ (both.limits[0].maximum, -13.0);
    EXPECT_EQ (both.limits[1].metric, FC::SamplePeak);
    EXPECT_EQ (both.limits[1].maximum, -2.0);
    EXPECT_FALSE (both.findLimit (FC::TruePeak).has_value());
    EXPECT_EQ (both.note, "Checks what the Optimizer export settings guarantee: Integrated within 1.00 LU of the -14.00 LUFS target center (Integrated compensation) and sample peak at most -2.00 dBFS (limiter ceiling). Choose a reference target to check delivery requirements.");
}
