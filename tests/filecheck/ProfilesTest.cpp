/*
 * Checks how measured values are judged against a profile and turned into texts, JSON and exit
 * codes, and how profiles are built from JSON, typed text and export settings. No audio is read:
 * completeResult makes a finished measurement by hand and profileWith a set of limits, and the
 * tests pass such pairs to evaluate, summarize, resultText, json and exitCode. Two special values
 * run through it all: an infinite bound means no limit on that side, and NaN means the metric has
 * no value. The only process-wide state touched is the TZ variable, which its test puts back.
 */
#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using FC = LoudnessFileCheck;
using Status = FC::Status;
// As a value, -inf is the level of digital silence; as a bound in a limit, -inf or +inf leaves
// that side open.
constexpr double inf = std::numeric_limits<double>::infinity();
const double unavailable = std::numeric_limits<double>::quiet_NaN();

// The default length is 48000 * 120 frames, two minutes at 48 kHz, so the loudness range counts
// unless a test asks for a shorter file.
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
    // The values are stored by position and read by metric, so this order has to match the
    // numbering of FC::Metric: Integrated, Rms, Lra, SamplePeak, TruePeak.
    r.values = { integrated, rms, lra, samplePeak, truePeak };
    return r;
}

// A channel count of 0 means that the profile accepts any number of channels.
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
    // The five metrics are numbered 0 to 4, so 5 is the first number beyond them; it must give an
    // empty name and not read past a table.
    EXPECT_EQ (FC::metricName (static_cast<FC::Metric> (5)), "");
    EXPECT_EQ (FC::metricFromKey ("lra"), FC::Lra);
    EXPECT_FALSE (FC::metricFromKey ("LRA").has_value()) << "keys are case-sensitive";
    EXPECT_EQ (FC::statusName (static_cast<Status> (7)), "");

    struct Case
    {
        double value;
        const char* text;
    };
    // An infinity of either sign prints as -inf. The value -0.125 is an exact tie in binary and
    // rounds to the even digit, giving -0.12; 3.005 is stored slightly below its decimal form and
    // so gives 3.00.
    for (const auto& c : { Case { unavailable, "Unavailable" }, Case { -inf, "-inf" }, Case { inf, "-inf" }, Case { -23.0, "-23.00" },
                           Case { -0.125, "-0.12" }, Case { 1234567.891, "1234567.89" }, Case { 3.005, "3.00" }, Case { 0.0, "0.00" } })
        EXPECT_EQ (FC::valueText (c.value), c.text) << c.value;
}

TEST (FileCheckTexts, LimitTextsAndIsoTimes)
{
    // One limit for each shape: both bounds, a maximum only and a minimum only. An infinite side
    // must vanish from the text, not print as a number.
    const auto p = profileWith ({ { FC::Integrated, -24.0, -22.0 }, { FC::TruePeak, -inf, -1.0 }, { FC::Lra, 5.0, inf } });
    EXPECT_EQ (FC::limitText (p, FC::Integrated), ">= -24.00, <= -22.00 LUFS");
    EXPECT_EQ (FC::limitText (p, FC::TruePeak), "<= -1.00 dBTP");
    EXPECT_EQ (FC::limitText (p, FC::Lra), ">= 5.00 LU");
    EXPECT_EQ (FC::limitText (p, FC::Rms), "No limit selected");

    // The same instant in UTC and in a zone east of it, with milliseconds kept exactly.
    const auto previous = juce::SystemStats::getEnvironmentVariable ("TZ", {});
    // The JUCE call returns the default for an unset variable, so it cannot tell unset from empty.
    // This flag decides at the end whether TZ is set again or removed.
    const bool hadTz = std::getenv ("TZ") != nullptr;
    setenv ("TZ", "UTC", 1);
    // Changing the variable is not enough by itself: tzset makes the C library read it again, so
    // it follows each change here.
    tzset();
    EXPECT_EQ (FC::timeText (1700000000123), "2023-11-14T22:13:20.123Z");
    // One millisecond before the epoch belongs to the second before it: the split must round down
    // to second -1 with 999 ms, not to second 0 with -1 ms.
    EXPECT_EQ (FC::timeText (-1), "1969-12-31T23:59:59.999Z");
    // The sign in a POSIX TZ string is the time to add to local time to reach UTC, so -5:30 is a
    // zone east of UTC. The angle brackets allow a sign and digits in the zone's name. 22:13 UTC
    // becomes 03:43 on the next day.
    setenv ("TZ", "<+0530>-5:30", 1);
    tzset();
    EXPECT_EQ (FC::timeText (1700000000123), "2023-11-15T03:43:20.123+05:30");
    // A positive 3 is west of UTC, so 22:13 becomes 19:13. The 5 ms check that milliseconds are
    // padded to three digits.
    setenv ("TZ", "<-03>3", 1);
    tzset();
    EXPECT_EQ (FC::timeText (1700000000005), "2023-11-14T19:13:20.005-03:00");
    // Later tests in this process share the time zone, so it has to be put back. The checks above
    // are EXPECT and not ASSERT, so a failed one cannot skip this.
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
    // Bounds are inclusive, and one representable step beyond them is outside. The full value is
    // judged, not the printed one: -21.996 prints as -22.00 yet lies outside, and -23.996 prints
    // as -24.00 and lies within. -inf is a value below the minimum, while NaN is no value and so
    // is not evaluated.
    for (const auto& c : { Case { -24.0, Status::WithinRange }, Case { -22.0, Status::WithinRange },
                           Case { std::nextafter (-24.0, -inf), Status::OutsideRange },
                           Case { std::nextafter (-22.0, inf), Status::OutsideRange }, Case { -21.996, Status::OutsideRange }, Case { -23.996, Status::WithinRange },
                           Case { -inf, Status::OutsideRange }, Case { unavailable, Status::NotEvaluated } })
        EXPECT_EQ (completeResult (c.integrated, -20, 5, -3, -2).evaluate (p, FC::Integrated), c.expected) << c.integrated;

    // Silence is within a limit that has only a maximum.
    EXPECT_EQ (completeResult (-23, -20, 5, -inf, -inf).evaluate (p, FC::SamplePeak), Status::WithinRange);
    // A peak exactly at its maximum still passes.
    EXPECT_EQ (completeResult (-23, -20, 5, -1, -1).evaluate (p, FC::SamplePeak), Status::WithinRange);
    EXPECT_EQ (completeResult (-23, -20, 5, -3, -3).evaluate (p, FC::Rms), Status::NotEvaluated) << "no limit for it";

    // A channel requirement the file does not meet: nothing is evaluated, and the verdict says why.
    const auto stereoOnly = profileWith ({ { FC::Integrated, -24.0, -22.0 } }, 2);
    // -23 would meet the limit, so the six channels against the required two are the only reason
    // for what follows.
    const auto surround = completeResult (-23, -20, 5, -3, -2, 48000 * 120, 6);
    for (const auto metric : FC::allMetrics)
        EXPECT_EQ (surround.evaluate (stereoOnly, metric), Status::NotEvaluated);
    EXPECT_EQ (surround.summarize (stereoOnly), Status::NotEvaluated);
    EXPECT_EQ (FC::resultText (surround, stereoOnly), "Not evaluated: profile requires 2 channel(s).");
}

TEST (FileCheckEvaluation, LoudnessRangeNeedsSixtySeconds)
{
    const auto p = profileWith ({ { FC::Lra, -inf, 8.0 } });
    // The length is counted in frames: 2880000 at 48 kHz are exactly 60 s and enough. One frame
    // fewer leaves the verdict open, although the value 5 is known and below the limit.
    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2, 60 * 48000).evaluate (p, FC::Lra), Status::WithinRange);
    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2, 60 * 48000 - 1).evaluate (p, FC::Lra), Status::NotEvaluated);
    EXPECT_EQ (completeResult (-23, -20, 9, -3, -2, 60 * 48000).evaluate (p, FC::Lra), Status::OutsideRange);
}

TEST (FileCheckEvaluation, SummaryAndResultTexts)
{
    // Three limits let one metric pass while another fails or stays open. In the summary a
    // violated limit comes first, then one that cannot be evaluated, and Within range needs each
    // limit to be met.
    const auto p = profileWith ({ { FC::Integrated, -24.0, -22.0 }, { FC::Lra, -inf, 8.0 }, { FC::TruePeak, -inf, -1.0 } });

    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2).summarize (p), Status::WithinRange);
    // An unevaluable LRA (short file) keeps the summary at "Not evaluated"...
    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2, 48000 * 10).summarize (p), Status::NotEvaluated);
    // ...but one violated limit outweighs it.
    const auto loud = completeResult (-23, -20, 5, -0.5, -0.5, 48000 * 10);
    // The true peak of -0.5 exceeds -1.0, which decides the verdict even though the 10 s file
    // leaves its loudness range open.
    EXPECT_EQ (loud.summarize (p), Status::OutsideRange);
    EXPECT_EQ (FC::resultText (loud, p), "Outside range");

    EXPECT_EQ (completeResult (-23, -20, 5, -3, -2).summarize (profileWith ({})), Status::NotEvaluated) << "no limits";

    // A Result that is not complete has no verdict; its error text takes the place of one, for
    // failed and cancelled files alike.
    FC::Result failed;
    failed.error = "Could not read the audio file.";
    EXPECT_EQ (failed.summarize (p), Status::NotEvaluated);
    EXPECT_EQ (FC::resultText (failed, p), "Could not read the audio file.");
    failed.state = FC::ScanState::Cancelled;
    failed.error = "Cancelled";
    EXPECT_EQ (FC::resultText (failed, p), "Cancelled");
}

// One rule for every verdict a user or a script reads: the result text, the JSON "complete" and the
// exit code agree. A metric the audio leaves undefined is named with its reason and leaves a check
// without limits complete; a check is incomplete where a limited metric is missing or not evaluable,
// or where a metric could not be measured although the file was read; a violated limit decides.
TEST (FileCheckEvaluation, VerdictTextCompletenessAndExitCodeAgree)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Stores the reason only, in a copy of the result; the caller has to pass NaN for the same
    // metrics. NaN with a reason means that the audio leaves the metric undefined, and NaN without
    // one means that it could not be measured.
    const auto undefined = [] (FC::Result r, std::initializer_list<FC::Metric> metrics, const char* reason) {
        for (const auto metric : metrics)
            r.unavailable[(size_t) metric] = reason;
        return r;
    };
    const auto silent = undefined (completeResult (nan, -inf, nan, -inf, -inf), { FC::Integrated, FC::Lra }, "the audio is silent");
    // 48000 frames are 1 s, too short for the 3 s window of the range but long enough for
    // integrated loudness. The next one, with 9600 frames or 0.2 s, is too short even for one 400
    // ms block.
    const auto sting = undefined (completeResult (-23, -20, nan, -3, -2, 48000), { FC::Lra }, "shorter than 3 seconds");
    const auto blip = undefined (completeResult (nan, -20, nan, -3, -2, 9600), { FC::Integrated, FC::Lra }, "shorter than 400 ms");
    const auto whisper = undefined (completeResult (nan, -83, nan, -80, -80), { FC::Integrated, FC::Lra },
                                    "the loudness stays below the -70 LUFS gate");
    const auto lfe = undefined (completeResult (nan, -28, nan, -18, -18, 48000 * 4, 6), { FC::Integrated, FC::Lra },
                                "the channels that count toward loudness are silent");
    // The meter gave no value although the file was read: no reason.
    const auto unexplained = completeResult (nan, -40, nan, -30, -30);
    const auto measured = completeResult (-23, -20, 5, -3, -2);
    // Only the range is missing and no reason is given, at the default two minutes, so the length
    // cannot be blamed.
    const auto noRange = completeResult (-23, -20, nan, -3, -2);
    // 30 s: the range has a value but falls short of the 60 s that a verdict on it needs.
    const auto shortChapter = completeResult (-23, -20, 5, -3, -2, 48000 * 30);
    // A peak above its limit combined with a missing loudness, to show which of the two decides.
    const auto loudAndSilent = undefined (completeResult (nan, -10, nan, -0.5, -0.5), { FC::Integrated, FC::Lra }, "the audio is silent");
    FC::Result unreadable;
    unreadable.error = "Could not read the audio file: no such file.";

    const auto measureOnly = profileWith ({});
    const auto integratedLimit = profileWith ({ { FC::Integrated, -24.0, -22.0 }, { FC::TruePeak, -inf, -1.0 } });
    const auto peakLimit = profileWith ({ { FC::TruePeak, -inf, -1.0 } });
    const auto audiobook = profileWith ({ { FC::Rms, -23.0, -18.0 }, { FC::SamplePeak, -inf, -3.0 } });
    const auto rangeLimit = profileWith ({ { FC::Lra, -inf, 8.0 } });
    const auto stereoOnly = profileWith ({ { FC::TruePeak, -inf, -1.0 } }, 2);

    struct Case
    {
        const char* name;
        // References to the locals above, which outlive the table.
        const FC::Result& result;
        const FC::Profile& profile;
        const char* text;
        bool complete;
        // 0 for a complete check with no violated limit, 1 for an incomplete check or a violated
        // limit, 2 for a file that could not be read.
        int exitCode;
        // The bare reason, without the leading words and the final full stop that the result text
        // adds; empty where the check is complete or the file was unreadable.
        const char* incomplete;
    };
    // The same silent result changes with the profile. Without limits it is complete; with an
    // integrated limit it is incomplete, and the text names only Integrated, because LRA is
    // missing but not limited. With the peak limit, -inf lies below -1 and passes. The sting
    // against the audiobook limits passes with a peak of exactly -3, since bounds are inclusive.
    const Case cases[] = {
        // Measuring only: what the audio leaves undefined is reported with its reason, and the check is complete.
        { "silent, measure only", silent, measureOnly, "Not evaluated: Integrated and LRA unavailable (the audio is silent).", true, 0, "" },
        { "1 s sting, measure only", sting, measureOnly, "Not evaluated: LRA unavailable (shorter than 3 seconds).", true, 0, "" },
        { "0.2 s, measure only", blip, measureOnly, "Not evaluated: Integrated and LRA unavailable (shorter than 400 ms).", true, 0, "" },
        { "below the gate, measure only", whisper, measureOnly,
          "Not evaluated: Integrated and LRA unavailable (the loudness stays below the -70 LUFS gate).", true, 0, "" },
        { "sound only on LFE, measure only", lfe, measureOnly,
          "Not evaluated: Integrated and LRA unavailable (the channels that count toward loudness are silent).", true, 0, "" },
        { "every metric, measure only", measured, measureOnly, "Not evaluated", true, 0, "" },
        // A metric that could not be measured makes any check incomplete.
        { "not measured, measure only", unexplained, measureOnly, "Incomplete check: Integrated and LRA unavailable (could not be measured).",
          false, 1, "Integrated and LRA unavailable (could not be measured)" },
        { "not measured, peak limit met", noRange, peakLimit, "Incomplete check: LRA unavailable (could not be measured).", false, 1,
          "LRA unavailable (could not be measured)" },
        // A profile with limits needs the metrics it limits.
        { "silent, integrated limit", silent, integratedLimit, "Incomplete check: Integrated unavailable (the audio is silent).", false, 1,
          "Integrated unavailable (the audio is silent)" },
        { "silent, peak limit", silent, peakLimit, "Within range", true, 0, "" },
        { "sting, integrated limit", sting, integratedLimit, "Within range", true, 0, "" },
        { "30 s, LRA limit", shortChapter, rangeLimit, "Incomplete check: LRA limit not evaluated (provisional below 60 seconds).", false, 1,
          "LRA limit not evaluated (provisional below 60 seconds)" },
        { "6 channels, stereo profile", lfe, stereoOnly, "Not evaluated: profile requires 2 channel(s).", false, 1, "profile requires 2 channel(s)" },
        // Silence has an RMS, -inf dBFS, below the audiobook floor: a verdict, not a missing value.
        { "silent, audiobook limits", silent, audiobook, "Outside range", true, 1, "" },
        { "sting, audiobook limits", sting, audiobook, "Within range", true, 0, "" },
        { "outside and missing", loudAndSilent, integratedLimit, "Outside range", true, 1, "" },
        { "unreadable", unreadable, measureOnly, "Could not read the audio file: no such file.", false, 2, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (FC::resultText (c.result, c.profile), c.text);
        EXPECT_EQ (c.result.isComplete (c.profile), c.complete);
        // The exit code and the report take a list of results, so the single result is wrapped in
        // one.
        EXPECT_EQ (FC::exitCode ({ c.result }, c.profile), c.exitCode);
        EXPECT_EQ (FC::incompleteText (c.result, c.profile), c.incomplete);
        const auto report = FC::json ({ c.result }, c.profile);
        // The report must carry the same verdict and the same text as the direct calls above, so
        // that a script and a reader cannot get different answers.
        EXPECT_EQ ((bool) report["files"][0]["complete"], c.complete);
        EXPECT_EQ (report["files"][0]["result"].toString(), c.text);
    }

    // What the audio leaves undefined, whatever the profile; a metric not measured is not among them.
    EXPECT_EQ (FC::unavailableText (silent), "Integrated and LRA unavailable (the audio is silent)");
    // This metric is missing without a stored reason, so it does not count as something the audio
    // leaves undefined; whyUnavailable below still says that it could not be measured.
    EXPECT_EQ (FC::unavailableText (unexplained), "");
    EXPECT_EQ (FC::unavailableText (unreadable), "");
    EXPECT_EQ (FC::whyUnavailable (sting, FC::Lra), "shorter than 3 seconds");
    // The sting has an integrated value, so there is nothing to explain.
    EXPECT_EQ (FC::whyUnavailable (sting, FC::Integrated), "");
    EXPECT_EQ (FC::whyUnavailable (unexplained, FC::Lra), "could not be measured");
    EXPECT_EQ (FC::whyUnavailable (unreadable, FC::Lra), "") << "a file that was not measured has its error instead";
}

// The exit code of a batch is its worst file, whatever the order: a file that could not be read (2)
// outweighs an incomplete check (1), which outweighs complete files (0).
TEST (FileCheckEvaluation, BatchExitCodeIsTheWorstFile)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto silent = completeResult (nan, -inf, nan, -inf, -inf);
    // Both metrics get the same reason. Without it the silent file would count as not measured,
    // and its exit code without limits would be 1 instead of 0.
    silent.unavailable[FC::Integrated] = silent.unavailable[FC::Lra] = "the audio is silent";
    const auto good = completeResult (-23, -20, 5, -3, -2);
    const auto incomplete = completeResult (-23, -20, nan, -3, -2);
    FC::Result unreadable;
    unreadable.error = "Could not read the audio file: no such file.";
    const auto measureOnly = profileWith ({});
    const auto loudness = profileWith ({ { FC::Integrated, -24.0, -22.0 } });

    // Pointers, so that the permutations reorder indices and the results are copied only into each
    // batch.
    const FC::Result* const files[] = { &unreadable, &incomplete, &good, &silent };
    // std::next_permutation stops after the last arrangement in sorted order, so it has to start
    // from the sorted one to visit all 24.
    std::vector<size_t> order { 0, 1, 2, 3 };
    do
    {
        std::vector<FC::Result> batch;
        for (const auto i : order)
            batch.push_back (*files[i]);
        // The unreadable file is in each of these batches, so its 2 must win wherever it stands.
        EXPECT_EQ (FC::exitCode (batch, measureOnly), 2);
    } while (std::next_permutation (order.begin(), order.end()));

    // Without the unreadable file the incomplete one sets the code, at the end or the start of the
    // list.
    EXPECT_EQ (FC::exitCode ({ good, incomplete, silent }, measureOnly), 1);
    EXPECT_EQ (FC::exitCode ({ incomplete, good }, measureOnly), 1);
    EXPECT_EQ (FC::exitCode ({ good, silent }, measureOnly), 0) << "silence is measured";
    // The same two files gave 0 without limits. Here Integrated is limited and silence has none,
    // so the silent file's check becomes incomplete.
    EXPECT_EQ (FC::exitCode ({ good, silent }, loudness), 1) << "the limited loudness is missing";
    EXPECT_EQ (FC::exitCode ({ good }, loudness), 0);
    // An empty batch has no file that could raise the code.
    EXPECT_EQ (FC::exitCode ({}, measureOnly), 0);
}

TEST (FileCheckProfiles, ShippedReferenceProfiles)
{
    const auto profiles = FC::loadProfiles();
    // Asserted because the entries are read by index below.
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
    // A bound that the profile leaves out reads as infinite, here -inf for a peak without a
    // minimum.
    EXPECT_EQ (chapter.limits[1].minimum, -inf);
    EXPECT_EQ (chapter.limits[1].maximum, -3.0);
    EXPECT_FALSE (chapter.findLimit (FC::Integrated).has_value());

    // A silent file is outside (finite RMS minimum); a quiet but compliant chapter is within.
    EXPECT_EQ (completeResult (unavailable, -inf, unavailable, -inf, -inf).summarize (chapter), Status::OutsideRange);
    // Integrated at -30 and the true peak at -5 have no limit here and are ignored. The RMS of -20
    // lies between -23 and -18, and the sample peak of -6 is below -3.
    EXPECT_EQ (completeResult (-30, -20, 5, -6, -5).summarize (chapter), Status::WithinRange);
}

TEST (FileCheckProfiles, MalformedDataGivesFewerProfilesNeverAFailure)
{
    // Empty text, a missing key, a value that is no list and a root that is no object each end in
    // an empty list, with no error to handle.
    EXPECT_TRUE (FC::parseProfiles ("").empty());
    EXPECT_TRUE (FC::parseProfiles ("{ \"target\": [] }").empty());
    EXPECT_TRUE (FC::parseProfiles ("{ \"fileCheck\": 5 }").empty());
    EXPECT_TRUE (FC::parseProfiles ("[1, 2]").empty());

    // The first entry lists four limits: one names an unknown metric and one names none, so two
    // remain. The second lacks an id and has text where its limits should be, and the third
    // repeats the id of the first.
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
    // A null bound counts as one that is absent.
    EXPECT_EQ (profiles[0].limits[0].minimum, -inf);
    EXPECT_EQ (profiles[0].limits[0].maximum, -1.0);
    // No value can meet both 9 and 2, but the parser does not judge that; customProfile below does
    // refuse such a pair.
    EXPECT_EQ (profiles[0].limits[1].minimum, 9.0) << "min above max is kept as written";
    EXPECT_EQ (profiles[1].id, "");
    EXPECT_EQ (profiles[1].channels, 2);
    EXPECT_TRUE (profiles[1].limits.empty());
}

TEST (FileCheckProfiles, CustomLimitsFromTypedTexts)
{
    FC::Profile out;
    // The fields are typed texts, and a blank one sets no limit. One metric is chosen for the
    // minimum and maximum, while the peaks and the range have a maximum each.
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
    // Five texts give four limits, because minimum and maximum share one. The order is fixed: the
    // loudness metric, true peak, sample peak, then the range.
    ASSERT_EQ (out.limits.size(), 4u);
    EXPECT_EQ (out.limits[0].metric, FC::Rms);
    EXPECT_EQ (out.limits[1].metric, FC::TruePeak);
    EXPECT_EQ (out.limits[2].metric, FC::SamplePeak);
    EXPECT_EQ (out.limits[3].metric, FC::Lra);
    EXPECT_EQ (out.limits[3].maximum, 8.0);

    // No metric is chosen here, so the default, Integrated, applies. Spaces around a number are
    // accepted.
    FC::CustomLimits spaced;
    spaced.minimum = " -23.5 ";
    spaced.maximum = "-18";
    ASSERT_TRUE (FC::customProfile (spaced, out));
    ASSERT_EQ (out.limits.size(), 1u);
    EXPECT_EQ (out.limits[0].metric, FC::Integrated);
    EXPECT_EQ (out.limits[0].minimum, -23.5);
    EXPECT_EQ (out.limits[0].maximum, -18.0);

    // The same object is used again, so the limit from the call before has to be gone.
    ASSERT_TRUE (FC::customProfile ({}, out)) << "all blank is valid";
    EXPECT_TRUE (out.limits.empty());

    // Accepted spellings: a leading plus, an exponent with either case of the letter, and digits
    // missing on one side of the point.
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
    // Refused in turn: a minimum above the maximum, trailing letters, words, hexadecimal, a
    // decimal comma, a negative range, a number too large for a double, a space after the sign, a
    // point or exponent without digits, and a doubled sign. Some of these, such as inf and 0x10,
    // are accepted by strtod, so the text needs a stricter check than that.
    for (const auto& bad : { Bad { "-18", "-23", "" }, Bad { "-23junk", "", "" }, Bad { "unavailable", "", "" }, Bad { "inf", "", "" },
                             Bad { "0x10", "", "" }, Bad { "-23,5", "", "" }, Bad { "", "", "-1" }, Bad { "1e999", "", "" },
                             Bad { "- 3", "", "" }, Bad { ".", "", "" }, Bad { "1e", "", "" }, Bad { "++1", "", "" } })
    {
        FC::CustomLimits c;
        c.minimum = bad.minimum;
        c.maximum = bad.maximum;
        c.lraMaximum = bad.lra;
        // Plants a leftover limit, so that the empty list checked below proves that the call
        // cleared it.
        out.limits.push_back ({});
        EXPECT_FALSE (FC::customProfile (c, out)) << bad.minimum << " / " << bad.maximum << " / " << bad.lra;
        EXPECT_EQ (out.id, "custom") << "a rejected input still leaves the custom profile";
        EXPECT_TRUE (out.limits.empty());
    }

    // The typed fields are blank, so the metric alone causes the refusal: true peak has a field of
    // its own and is not a choice for the loudness limit.
    FC::CustomLimits wrongMetric;
    wrongMetric.loudnessMetric = FC::TruePeak;
    EXPECT_FALSE (FC::customProfile (wrongMetric, out));
}

TEST (FileCheckProfiles, ExportTargetProfiles)
{
    // With the limiter off, the ceiling of -1.0 guarantees nothing, so no limit may be made from
    // it.
    const auto off = FC::exportProfile (0, -1.0, std::nullopt);
    EXPECT_EQ (off.id, "export-target");
    EXPECT_EQ (off.name, "Export target");
    EXPECT_TRUE (off.limits.empty());
    EXPECT_EQ (off.note, "With the limiter off and export compensation other than Integrated, the export settings guarantee no level to check. Choose a reference target to evaluate the files.");

    // Mode 1 turns the ceiling into a true peak limit, and mode 2 below into a sample peak limit,
    // so the metric follows the kind of limiter.
    const auto truePeak = FC::exportProfile (1, -1.0, std::nullopt);
    ASSERT_EQ (truePeak.limits.size(), 1u);
    EXPECT_EQ (truePeak.limits[0].metric, FC::TruePeak);
    EXPECT_EQ (truePeak.limits[0].maximum, -1.0);
    EXPECT_EQ (truePeak.note, "Checks what the Optimizer export settings guarantee: true peak at most -1.00 dBTP (limiter ceiling). Choose a reference target to check delivery requirements.");

    // The optional target adds an integrated limit of 1 LU to each side, -15 to -13 for -14, and
    // it comes before the peak limit.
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
