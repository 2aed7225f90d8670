/*
 * Judges measured audio files against loudness and peak limits and puts the outcome into words. A
 * profile of limits comes from embedded JSON, from user-typed texts or from the export settings. A
 * result is judged metric by metric, the single statuses are folded into one, and the texts and
 * the exit code are built on that. Two conventions run through the code: NaN marks a value that is
 * not available, and an infinite bound marks a side without a limit. Number and time texts are
 * made without the process locale, so they read the same everywhere.
 */
#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include "BinaryData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

namespace
{
// An open bound: comparisons against it never fail, and limitText leaves it out.
constexpr double infinity = std::numeric_limits<double>::infinity();

struct MetricTexts
{
    const char* name;
    const char* unit;
    const char* key;
    const char* description;
};

// Indexed by the numeric value of Metric, so the rows must follow the order of the enumeration.
constexpr MetricTexts metricTexts[LoudnessFileCheck::metricCount] = {
    { "Integrated", "LUFS", "integrated", "BS.1770 gated loudness with channel-layout weighting (LFE excluded); needs at least 400 ms of measurable audio." },
    { "Whole-file RMS", "dBFS", "rms", "Averages all channels, including LFE and silence." },
    { "LRA", "LU", "lra", "EBU Tech 3342 loudness range; needs at least 3 seconds, and below 60 seconds it is provisional and its limit is not evaluated." },
    { "Sample peak", "dBFS", "samplePeak", "Highest absolute sample across channels." },
    { "True peak", "dBTP", "truePeak", "Highest reconstructed peak across channels." },
};

// Null for a value outside the table; the text functions turn that into an empty string.
const MetricTexts* textsOf (LoudnessFileCheck::Metric metric)
{
    const auto index = static_cast<int> (metric);
    return index >= 0 && index < LoudnessFileCheck::metricCount ? &metricTexts[index] : nullptr;
}

// A whole text as a finite C-locale decimal number: optional sign, digits with an optional point and
// fraction, optional exponent. Hexadecimal, a decimal comma, "inf", "nan" and trailing characters fail.
std::optional<double> parseStrictNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const char* p = utf8.c_str();
    const char* end = p + utf8.size();

    // Start of the number behind an optional sign; the conversion below begins here and the sign
    // is applied at the end.
    const char* digits = p;
    if (digits < end && (*digits == '+' || *digits == '-'))
        ++digits;

    bool anyDigit = false;
    const char* q = digits;
    while (q < end && *q >= '0' && *q <= '9')
    {
        ++q;
        anyDigit = true;
    }
    if (q < end && *q == '.')
    {
        ++q;
        while (q < end && *q >= '0' && *q <= '9')
        {
            ++q;
            anyDigit = true;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
    if (! anyDigit)
        return std::nullopt;
    if (q < end && (*q == 'e' || *q == 'E'))
    {
        ++q;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        const char* exponent = q;
        while (q < end && *q >= '0' && *q <= '9')
            ++q;
        // An exponent mark needs digits, so "1e" and "1e+" are refused.
        if (q == exponent)
            return std::nullopt;
    }
    if (q != end)
        return std::nullopt;

    // from_chars takes no leading plus sign; the grammar above has already been checked.
    double value = 0.0;
    const auto parsed = std::from_chars (digits, end, value, std::chars_format::general);
    // The grammar allows numbers that a double cannot hold, such as "1e999"; the conversion
    // reports those as out of range.
    if (parsed.ec != std::errc() || parsed.ptr != end || ! std::isfinite (value))
        return std::nullopt;
    // For "-23.5" the conversion saw 23.5, and the sign comes from the first character.
    return *p == '-' ? -value : value;
}

// One custom text: empty (after trimming) is the given default; otherwise a strict number or nothing.
bool parseBound (const juce::String& text, double emptyValue, double& out)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
    {
        out = emptyValue;
        return true;
    }
    if (const auto value = parseStrictNumber (trimmed))
    {
        out = *value;
        return true;
    }
    return false;
}

// Booleans, strings, null and missing entries give the fallback; a number written as a JSON string
// is not converted.
double numberOr (const juce::var& value, double fallback)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);
    return fallback;
}
} // namespace

//==============================================================================
std::optional<LoudnessFileCheck::Limit> LoudnessFileCheck::Profile::findLimit (Metric metric) const
{
    // The first entry wins when a profile lists a metric twice.
    for (const auto& limit : limits)
        if (limit.metric == metric)
            return limit;
    return std::nullopt;
}

double LoudnessFileCheck::Result::getDuration() const noexcept
{
    // A result without a sample rate has duration 0 instead of a division by zero.
    return sampleRate > 0.0 ? static_cast<double> (frames) / sampleRate : 0.0;
}

// The checks go from the file to the metric: an unfinished scan, a channel count the profile does
// not cover or a provisional loudness range ends in NotEvaluated before a value is compared. At
// 48000 Hz the loudness range needs 60 * 48000 = 2880000 frames to be judged.
LoudnessFileCheck::Status LoudnessFileCheck::Result::evaluate (const Profile& profile, Metric metric) const
{
    if (state != ScanState::Complete)
        return Status::NotEvaluated;
    if (profile.channels != 0 && profile.channels != channels)
        return Status::NotEvaluated;
    // Below 60 s the loudness range is provisional.
    if (metric == Lra && 60.0 * sampleRate > static_cast<double> (frames))
        return Status::NotEvaluated;

    const auto limit = profile.findLimit (metric);
    const auto index = static_cast<int> (metric);
    if (! limit.has_value() || index < 0 || index >= metricCount)
        return Status::NotEvaluated;

    const double value = values[(size_t) index];
    // Must precede the comparison: NaN compares false with both bounds and would pass as within
    // range.
    if (std::isnan (value))
        return Status::NotEvaluated;
    // Both bounds are inclusive. A value of minus infinity fails any finite minimum but meets a
    // limit that has only a maximum.
    if (value < limit->minimum || value > limit->maximum)
        return Status::OutsideRange;
    return Status::WithinRange;
}

// One violated limit decides the outcome at once, even when other limits could not be evaluated.
// WithinRange needs each limit of the profile to be evaluated and met; a profile without limits
// gives NotEvaluated.
LoudnessFileCheck::Status LoudnessFileCheck::Result::summarize (const Profile& profile) const
{
    if (profile.limits.empty() || state != ScanState::Complete)
        return Status::NotEvaluated;

    bool anyUnevaluated = false;
    for (const auto& limit : profile.limits)
    {
        const auto status = evaluate (profile, limit.metric);
        if (status == Status::OutsideRange)
            return Status::OutsideRange;
        if (status == Status::NotEvaluated)
            anyUnevaluated = true;
    }
    return anyUnevaluated ? Status::NotEvaluated : Status::WithinRange;
}

//==============================================================================
juce::String LoudnessFileCheck::metricName (Metric metric)
{
    const auto* t = textsOf (metric);
    return t != nullptr ? t->name : "";
}

juce::String LoudnessFileCheck::metricUnit (Metric metric)
{
    const auto* t = textsOf (metric);
    return t != nullptr ? t->unit : "";
}

juce::String LoudnessFileCheck::metricDescription (Metric metric)
{
    const auto* t = textsOf (metric);
    return t != nullptr ? t->description : "";
}

juce::String LoudnessFileCheck::metricKey (Metric metric)
{
    const auto* t = textsOf (metric);
    return t != nullptr ? t->key : "";
}

std::optional<LoudnessFileCheck::Metric> LoudnessFileCheck::metricFromKey (const juce::String& key)
{
    // textsOf is used without a null check, so allMetrics may hold only metrics that have a row in
    // the table.
    for (const auto metric : allMetrics)
        if (key == textsOf (metric)->key)
            return metric;
    return std::nullopt;
}

juce::String LoudnessFileCheck::statusName (Status status)
{
    switch (status)
    {
        case Status::WithinRange: return "Within range";
        case Status::OutsideRange: return "Outside range";
        case Status::NotEvaluated: return "Not evaluated";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

juce::String LoudnessFileCheck::valueText (double value)
{
    if (std::isnan (value))
        return "Unavailable";
    if (std::isinf (value))
        return "-inf";

    // to_chars is independent of the process locale: always a decimal point and no grouping.
    char buffer[400];
    // The largest double takes 309 digits, and with sign, point and two decimals 313 characters,
    // so the buffer is large enough and the error code needs no check.
    const auto written = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 2);
    return juce::String (buffer, (size_t) (written.ptr - buffer));
}

// Only finite bounds are shown: a minimum of -24 and a maximum of -22 for Integrated give ">=
// -24.00, <= -22.00 LUFS", and a lone maximum gives just its own half.
juce::String LoudnessFileCheck::limitText (const Profile& profile, Metric metric)
{
    const auto limit = profile.findLimit (metric);
    if (! limit.has_value())
        return "No limit selected";

    juce::StringArray parts;
    if (std::isfinite (limit->minimum))
        parts.add (">= " + valueText (limit->minimum));
    if (std::isfinite (limit->maximum))
        parts.add ("<= " + valueText (limit->maximum));
    return parts.joinIntoString (", ") + " " + metricUnit (metric);
}

// Adds the file's note to the verdict of a completed scan. The separator depends on the verdict's
// last character: "Within range" gets a full stop first, while "Incomplete check: ..." already
// ends with one.
juce::String LoudnessFileCheck::resultText (const Result& result, const Profile& profile)
{
    const auto text = verdictText (result, profile);
    if (result.state != ScanState::Complete || result.note.isEmpty())
        return text;
    return text + (text.endsWithChar ('.') ? " " : ". ") + "Note: " + result.note + ".";
}

// The first matching case wins, so the order sets the priority: scan error, wrong channel count,
// violated limit, incomplete check, and then the plain status. A violated limit therefore hides
// missing metrics.
juce::String LoudnessFileCheck::verdictText (const Result& result, const Profile& profile)
{
    if (result.state != ScanState::Complete)
        return result.error;
    if (profile.channels != 0 && profile.channels != result.channels)
        return "Not evaluated: profile requires " + juce::String (profile.channels) + " channel(s).";
    const auto status = result.summarize (profile);
    if (status == Status::OutsideRange)
        return statusName (status);
    if (const auto missing = incompleteText (result, profile); missing.isNotEmpty())
        return "Incomplete check: " + missing + ".";
    // Without limits nothing is judged; what the audio leaves undefined is named with its reason.
    if (status == Status::NotEvaluated)
        if (const auto undefined = unavailableText (result); undefined.isNotEmpty())
            return statusName (status) + ": " + undefined + ".";
    return statusName (status);
}

// Empty when the metric has a value or the file was not fully scanned. A NaN without a stored
// reason gets a general phrase, so a non-empty answer reliably means that the value is missing.
juce::String LoudnessFileCheck::whyUnavailable (const Result& result, Metric metric)
{
    const auto index = static_cast<int> (metric);
    if (result.state != ScanState::Complete || index < 0 || index >= metricCount || ! std::isnan (result.values[(size_t) index]))
        return {};
    const auto& reason = result.unavailable[(size_t) index];
    return reason.isNotEmpty() ? reason : juce::String ("could not be measured");
}

namespace
{
// Metrics that share a phrase are named together: "Integrated and LRA unavailable (the audio is silent)".
juce::String nameByPhrase (const std::vector<std::pair<LoudnessFileCheck::Metric, juce::String>>& items)
{
    // A vector instead of a map keeps the phrases in the order in which they first occur.
    std::vector<std::pair<juce::StringArray, juce::String>> groups;
    for (const auto& [metric, phrase] : items)
    {
        auto group = std::find_if (groups.begin(), groups.end(), [&phrase] (const auto& g) { return g.second == phrase; });
        if (group == groups.end())
            group = groups.insert (groups.end(), { {}, phrase });
        group->first.add (LoudnessFileCheck::metricName (metric));
    }

    juce::StringArray parts;
    for (const auto& [names, phrase] : groups)
    {
        // The last name is joined with "and", the ones before it with commas: three names read "A,
        // B and C", a single name stands alone.
        const int last = names.size() - 1;
        parts.add ((last > 0 ? names.joinIntoString (", ", 0, last) + " and " + names[last] : names[0]) + " " + phrase);
    }
    return parts.joinIntoString ("; ");
}
} // namespace

// Names only metrics with a stored reason; incompleteText deals with the ones that have none.
juce::String LoudnessFileCheck::unavailableText (const Result& result)
{
    std::vector<std::pair<Metric, juce::String>> undefined;
    for (const auto metric : allMetrics)
        if (const auto& reason = result.unavailable[(size_t) metric]; reason.isNotEmpty() && whyUnavailable (result, metric).isNotEmpty())
            undefined.emplace_back (metric, "unavailable (" + reason + ")");
    return nameByPhrase (undefined);
}

juce::String LoudnessFileCheck::incompleteText (const Result& result, const Profile& profile)
{
    // A file that was not measured has its error; a violated limit is a verdict whatever else is missing.
    if (result.state != ScanState::Complete || result.summarize (profile) == Status::OutsideRange)
        return {};
    // Handled before the metrics: with a wrong channel count evaluate gives NotEvaluated for each
    // of them, and the loop below would blame the 60-second rule for every measured metric with a
    // limit.
    if (profile.channels != 0 && profile.channels != result.channels)
        return "profile requires " + juce::String (profile.channels) + " channel(s)";

    // Collected in the order of allMetrics, which also sets the order of the names in the text.
    std::vector<std::pair<Metric, juce::String>> missing;
    for (const auto metric : allMetrics)
    {
        const bool limited = profile.findLimit (metric).has_value();
        const auto why = whyUnavailable (result, metric);
        // A metric the meter did not give although the file was read is missing whatever the profile
        // asks; one the audio leaves undefined only when the profile limits it.
        if (why.isNotEmpty() && (limited || result.unavailable[(size_t) metric].isEmpty()))
            missing.emplace_back (metric, "unavailable (" + why + ")");
        // A measured value whose limit is not evaluated: LRA below 60 s, which is provisional.
        else if (why.isEmpty() && limited && result.evaluate (profile, metric) == Status::NotEvaluated)
            missing.emplace_back (metric, "limit not evaluated (provisional below 60 seconds)");
    }
    return nameByPhrase (missing);
}

// A violated limit counts as complete, because incompleteText is empty for it. Callers that want a
// pass must also look at the status.
bool LoudnessFileCheck::Result::isComplete (const Profile& profile) const
{
    return state == ScanState::Complete && incompleteText (*this, profile).isEmpty();
}

// 2 when a file could not be measured, 1 when a check is incomplete or a limit is violated,
// otherwise 0, also for an empty list. The 2 returns at once because no later file can raise it;
// the 1 must go on, since a later file may still give 2.
int LoudnessFileCheck::exitCode (const std::vector<Result>& results, const Profile& profile)
{
    int code = 0;
    for (const auto& result : results)
    {
        if (result.state != ScanState::Complete)
            return 2;
        if (! result.isComplete (profile) || result.summarize (profile) == Status::OutsideRange)
            code = 1;
    }
    return code;
}

juce::String LoudnessFileCheck::timeText (int64_t millisecondsSinceEpoch)
{
    // Integer arithmetic and the C library's local-time conversion: the text never depends on the
    // process locale, and the milliseconds are exact.
    auto seconds = static_cast<std::time_t> (millisecondsSinceEpoch / 1000);
    auto millis = static_cast<int> (millisecondsSinceEpoch % 1000);
    // Division truncates toward zero, so times before 1970 leave a negative remainder: -1 ms gives
    // 0 s and -1 ms, which becomes -1 s and 999 ms.
    if (millis < 0)
    {
        millis += 1000;
        --seconds;
    }

    std::tm local {};
    // The reentrant form writes into the local structure and not into one shared by the process.
    if (localtime_r (&seconds, &local) == nullptr)
        return {};

    juce::String offset = "Z";
    if (const long gmtOffset = local.tm_gmtoff; gmtOffset != 0)
    {
        // The sign is printed separately, so hours and minutes come from the absolute value:
        // -12600 s is 210 minutes and reads "-03:30".
        const long minutes = std::labs (gmtOffset) / 60;
        offset = juce::String::formatted ("%c%02ld:%02ld", gmtOffset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }

    return juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis)
           + offset;
}

//==============================================================================
std::vector<LoudnessFileCheck::Profile> LoudnessFileCheck::loadProfiles()
{
    int size = 0;
    const char* data = BinaryData::getNamedResource ("targetRanges_json", size);
    // Without the embedded resource there are no profiles, and the caller gets an empty list.
    if (data == nullptr || size <= 0)
        return {};
    return parseProfiles (juce::String::fromUTF8 (data, size));
}

// A text that is not a JSON object, or has no "fileCheck" array, gives an empty list. Inside the
// array the reading is lenient: a bad field falls back to its default and the profile is still
// kept.
std::vector<LoudnessFileCheck::Profile> LoudnessFileCheck::parseProfiles (const juce::String& jsonText)
{
    juce::var parsed;
    if (juce::JSON::parse (jsonText, parsed).failed() || ! parsed.isObject())
        return {};

    const auto* entries = parsed["fileCheck"].getArray();
    if (entries == nullptr)
        return {};

    std::vector<Profile> profiles;
    for (const auto& entry : *entries)
    {
        Profile profile;
        auto text = [&entry] (const char* key) {
            const auto& value = entry[key];
            return value.isString() ? value.toString() : juce::String();
        };
        profile.id = text ("id");
        profile.name = text ("name");
        profile.note = text ("note");
        const auto& channels = entry["channels"];
        const double channelCount = numberOr (channels, 0.0);
        // 0 means any channel count. Negative and oversized numbers become 0 too, and the range
        // check keeps the conversion to an integer defined.
        profile.channels = channelCount >= 0.0 && channelCount <= 65535.0 ? static_cast<int32_t> (channelCount) : 0;

        if (const auto* limits = entry["limits"].getArray())
        {
            for (const auto& item : *limits)
            {
                const auto& key = item["metric"];
                const auto metric = key.isString() ? metricFromKey (key.toString()) : std::nullopt;
                // An unknown metric drops just this limit; the rest of the profile still applies.
                if (! metric.has_value())
                    continue;
                // A bound that is absent or not a number leaves that side open.
                profile.limits.push_back ({ *metric, numberOr (item["minimum"], -infinity), numberOr (item["maximum"], infinity) });
            }
        }
        profiles.push_back (std::move (profile));
    }
    return profiles;
}

// Builds a profile from the typed texts. The output is reset first, so after a false return it
// holds the custom profile's name and note but no limits. With all fields blank it succeeds
// without limits, and such a profile judges nothing.
bool LoudnessFileCheck::customProfile (const CustomLimits& limits, Profile& out)
{
    out = Profile {};
    out.id = "custom";
    out.name = "Custom limits";
    out.note = "User-selected limits. Blank fields are not evaluated; minimum and maximum are inclusive.";
    out.channels = 0;

    double minimum = 0.0, maximum = 0.0, truePeak = 0.0, samplePeak = 0.0, lra = 0.0;
    const bool textsOk = parseBound (limits.minimum, -infinity, minimum) && parseBound (limits.maximum, infinity, maximum)
                         && parseBound (limits.truePeakMaximum, infinity, truePeak)
                         && parseBound (limits.samplePeakMaximum, infinity, samplePeak)
                         && parseBound (limits.lraMaximum, infinity, lra);

    // Blank fields pass these tests because they are infinite on the open side. Equal minimum and
    // maximum are allowed; a negative loudness range maximum is refused, as a range cannot be
    // below 0.
    if (! textsOk || (limits.loudnessMetric != Integrated && limits.loudnessMetric != Rms) || minimum > maximum || lra < 0.0)
        return false;

    // One finite bound is enough for a limit, the other side then stays open.
    if (std::isfinite (minimum) || std::isfinite (maximum))
        out.limits.push_back ({ limits.loudnessMetric, minimum, maximum });
    if (std::isfinite (truePeak))
        out.limits.push_back ({ TruePeak, -infinity, truePeak });
    if (std::isfinite (samplePeak))
        out.limits.push_back ({ SamplePeak, -infinity, samplePeak });
    if (std::isfinite (lra))
        out.limits.push_back ({ Lra, -infinity, lra });
    return true;
}

// Derives limits from the export settings, and writes a phrase for each one so that the note names
// exactly what is checked.
LoudnessFileCheck::Profile LoudnessFileCheck::exportProfile (int limiterMode, double ceilingDb, std::optional<double> integratedTarget)
{
    Profile profile;
    profile.id = "export-target";
    profile.name = "Export target";
    juce::StringArray phrases;

    if (integratedTarget.has_value())
    {
        const double target = *integratedTarget;
        // One LU to either side: a target of -23 gives the limits -24 and -22.
        profile.limits.push_back ({ Integrated, target - 1.0, target + 1.0 });
        phrases.add ("Integrated within " + valueText (1.0) + " LU of the " + valueText (target)
                     + " LUFS target center (Integrated compensation)");
    }

    // Mode 1 limits the true peak and mode 2 the sample peak, both at the ceiling; other modes add
    // no peak limit.
    if (limiterMode == 1)
    {
        profile.limits.push_back ({ TruePeak, -infinity, ceilingDb });
        phrases.add ("true peak at most " + valueText (ceilingDb) + " dBTP (limiter ceiling)");
    }
    else if (limiterMode == 2)
    {
        profile.limits.push_back ({ SamplePeak, -infinity, ceilingDb });
        phrases.add ("sample peak at most " + valueText (ceilingDb) + " dBFS (limiter ceiling)");
    }

    // No phrase means no limit was added, so the note explains why nothing is judged.
    if (phrases.isEmpty())
        profile.note = "With the limiter off and export compensation other than Integrated, the export settings guarantee no level to check. Choose a reference target to evaluate the files.";
    else
        profile.note = "Checks what the Optimizer export settings guarantee: " + phrases.joinIntoString (" and ")
                       + ". Choose a reference target to check delivery requirements.";
    return profile;
}
