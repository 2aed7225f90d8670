#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginOutputFile/PluginOutputFile.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
using FC = LoudnessFileCheck;

constexpr const char* htmlHead =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
    "<title>QEL File Check</title><style>body{font:16px system-ui,sans-serif;color:#202b35;background:#f5f7f8;"
    "margin:32px auto;padding:0 24px;max-width:1100px}h1{font-size:32px}h2{overflow-wrap:anywhere}section{background:"
    "white;padding:24px;margin:24px 0;border:1px solid #d6dde1;border-radius:8px}table{border-collapse:collapse;"
    "width:100%}td,th{text-align:left;padding:10px;border-bottom:1px solid #d6dde1}p{line-height:1.5;overflow-wrap:"
    "anywhere}small{color:#53616b}@media(max-width:600px){body{margin:16px auto;padding:0 12px}section{padding:12px}"
    "table{font-size:13px;table-layout:fixed}td,th{padding:8px 4px;overflow-wrap:anywhere}}.within{color:#17663a;"
    "background:#e2f3e8}.outside{color:#a8261b;background:#fce9e7}strong.within,strong.outside{padding:2px 8px;"
    "border-radius:4px}@media print{section{break-inside:avoid}body{margin:0}*{-webkit-print-color-adjust:exact;"
    "print-color-adjust:exact}}</style><h1>QEL File Check</h1><h2>";

constexpr const char* htmlLegend =
    "<p><small>Whole-file RMS averages squared samples across all channels, including LFE and silence. Integrated "
    "uses BS.1770 K-weighting, gating (minimum 400 ms), and channel-layout weighting with LFE excluded; LRA follows "
    "EBU Tech 3342 and requires at least 3 seconds and measurable short-term loudness. LRA below 60 seconds is "
    "provisional and its limit is not evaluated. Peaks are maxima across all channels. Unavailable measurements and "
    "unselected limits are not evaluated. Limits use unrounded values. This report evaluates the selected audio limits "
    "only; it does not certify platform acceptance, noise floor, dialogue gating, encoding, or other delivery "
    "requirements. Results describe the file at measurement time.</small></p></html>";

const char* statusClass (FC::Status status)
{
    switch (status)
    {
        case FC::Status::WithinRange: return " class=\"within\"";
        case FC::Status::OutsideRange: return " class=\"outside\"";
        case FC::Status::NotEvaluated: break;
    }
    return "";
}

juce::String fixed (double value, int decimals)
{
    char buffer[400];
    const auto written = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    return juce::String (buffer, (size_t) (written.ptr - buffer));
}

juce::String wholeNumber (double value)
{
    return std::isfinite (value) ? fixed (std::round (value), 0) : juce::String ("0");
}

// A file whose header was never read has no duration, rate or channel count: zeros would read as
// an empty file, so the reports say what happened instead.
bool hasAudioProperties (const FC::Result& result) noexcept
{
    return result.state == FC::ScanState::Complete || result.channels > 0 || result.sampleRate > 0.0;
}

const char* withoutAudioProperties (const FC::Result& result) noexcept
{
    return result.state == FC::ScanState::Cancelled ? "The file was not measured." : "The file could not be read.";
}

// A value with its unit; a value that does not exist has no unit.
juce::String valueWithUnit (double value, FC::Metric metric)
{
    const auto text = FC::valueText (value);
    return std::isnan (value) ? text : text + " " + FC::metricUnit (metric);
}

// Every symbolic link resolved: the longest existing part of the path through realpath, the rest as
// written. A path that does not exist yet still compares equal to an existing file it will become.
juce::String canonicalPath (const juce::File& file)
{
    juce::File existing = file;
    juce::StringArray rest;
    while (! existing.exists() && existing.getParentDirectory() != existing)
    {
        rest.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }

    juce::String base = existing.getFullPathName();
    if (char* resolved = ::realpath (base.toRawUTF8(), nullptr))
    {
        base = juce::String::fromUTF8 (resolved);
        std::free (resolved);
    }
    for (const auto& part : rest)
        base = juce::File (base).getChildFile (part).getFullPathName();
    return base;
}
} // namespace

//==============================================================================
juce::String LoudnessFileCheck::escapeHtml (const juce::String& text)
{
    // The ampersand first, so that no entity is escaped twice.
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;").replace ("'", "&#39;");
}

juce::String LoudnessFileCheck::quoteCsvCell (const juce::String& text)
{
    juce::String cell = text;
    // A leading formula character would make a spreadsheet evaluate the cell.
    if (cell.isNotEmpty() && juce::String ("=+-@\t\r\n").containsChar (cell[0]))
        cell = "'" + cell;
    return "\"" + cell.replace ("\"", "\"\"") + "\"";
}

juce::String LoudnessFileCheck::html (const std::vector<Result>& results, const Profile& profile)
{
    juce::String page;
    page.preallocateBytes (4096 + results.size() * 2048);
    page << htmlHead << escapeHtml (profile.name) << "</h2><p>" << escapeHtml (profile.note) << "</p>";

    for (const auto& result : results)
    {
        page << "<section><h2>" << escapeHtml (result.file.getFileName()) << "</h2><p><strong"
             << statusClass (result.summarize (profile)) << ">" << escapeHtml (resultText (result, profile))
             << "</strong></p><p>" << escapeHtml (result.file.getFullPathName()) << "</p>";

        page << "<p>";
        if (hasAudioProperties (result))
        {
            page << fixed (result.getDuration(), 3) << " seconds &middot; " << wholeNumber (result.sampleRate)
                 << " Hz &middot; " << juce::String (result.channels) << " channel(s)";
            if (result.layout.isNotEmpty())
                page << " (" << escapeHtml (result.layout) << ")";
        }
        else
        {
            page << withoutAudioProperties (result);
        }
        page << "<br><small>Measured " << escapeHtml (timeText (result.measuredAt)) << "</small></p>";

        page << "<table><tr><th>Metric</th><th>Value</th><th>Selected limit</th><th>Result</th></tr>";
        for (const auto metric : allMetrics)
        {
            const char* cls = statusClass (result.evaluate (profile, metric));
            page << "<tr><td>" << metricName (metric) << "</td><td" << cls << ">" << valueWithUnit (result.values[(size_t) metric], metric)
                 << "</td><td>" << escapeHtml (limitText (profile, metric)) << "</td><td"
                 << cls << ">" << statusName (result.evaluate (profile, metric)) << "</td></tr>";
        }
        page << "</table></section>";
    }

    page << htmlLegend;
    return page;
}

juce::String LoudnessFileCheck::csv (const std::vector<Result>& results, const Profile& profile)
{
    juce::String table = "File,Profile,Result,Measured at,Duration (s),Sample rate (Hz),Channels,Channel layout";
    for (const auto metric : allMetrics)
        table << "," << metricName (metric) << " (" << metricUnit (metric) << "),Limit,Status";
    table << ",Profile note,Layout assumed\r\n";

    for (const auto& result : results)
    {
        table << quoteCsvCell (result.file.getFullPathName()) << "," << quoteCsvCell (profile.name) << ","
              << quoteCsvCell (resultText (result, profile)) << "," << quoteCsvCell (timeText (result.measuredAt)) << ",";
        // Unknown, not zero: a file whose header was never read leaves these cells empty.
        if (hasAudioProperties (result))
            table << fixed (result.getDuration(), 6) << "," << wholeNumber (result.sampleRate) << "," << juce::String (result.channels);
        else
            table << ",,";
        table << "," << quoteCsvCell (result.layout);
        for (const auto metric : allMetrics)
            table << "," << valueText (result.values[(size_t) metric]) << "," << quoteCsvCell (limitText (profile, metric))
                  << "," << quoteCsvCell (statusName (result.evaluate (profile, metric)));
        table << "," << quoteCsvCell (profile.note) << "," << quoteCsvCell (result.layout.isEmpty() ? "" : result.layoutAssumed ? "yes"
                                                                                                                                : "no")
              << "\r\n";
    }
    return table;
}

juce::var LoudnessFileCheck::json (const std::vector<Result>& results, const Profile& profile)
{
    auto* document = new juce::DynamicObject();
    juce::var root (document);
    document->setProperty ("profile", profile.id);
    document->setProperty ("profileName", profile.name);
    document->setProperty ("note", profile.note);

    juce::Array<juce::var> files;
    for (const auto& result : results)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("file", result.file.getFullPathName());
        entry->setProperty ("complete", result.isComplete (profile));
        entry->setProperty ("result", resultText (result, profile));
        entry->setProperty ("measuredAt", timeText (result.measuredAt));
        entry->setProperty ("frames", (juce::int64) result.frames);
        entry->setProperty ("sampleRate", result.sampleRate);
        entry->setProperty ("channels", (int) result.channels);
        entry->setProperty ("layout", result.layout);
        entry->setProperty ("layoutAssumed", result.layoutAssumed);

        juce::Array<juce::var> measurements;
        for (const auto metric : allMetrics)
        {
            const double value = result.values[(size_t) metric];
            auto* item = new juce::DynamicObject();
            item->setProperty ("metric", metricName (metric));
            item->setProperty ("value", std::isfinite (value) ? juce::var (value) : juce::var());
            item->setProperty ("display", valueText (value));
            item->setProperty ("unit", metricUnit (metric));
            item->setProperty ("limit", limitText (profile, metric));
            item->setProperty ("status", statusName (result.evaluate (profile, metric)));
            measurements.add (juce::var (item));
        }
        entry->setProperty ("measurements", measurements);
        files.add (juce::var (entry));
    }
    document->setProperty ("files", files);
    return root;
}

juce::String LoudnessFileCheck::jsonText (const std::vector<Result>& results, const Profile& profile)
{
    return juce::JSON::toString (json (results, profile), false, 15);
}

//==============================================================================
bool LoudnessFileCheck::isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b || canonicalPath (a) == canonicalPath (b))
        return true;

    // Hard links and other aliases: one file on disk under two names.
    struct stat infoA
    {
    }, infoB {};
    return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
           && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

bool LoudnessFileCheck::wouldOverwriteInput (const juce::File& report, const std::vector<juce::File>& inputs)
{
    for (const auto& input : inputs)
        if (isSameFile (report, input))
            return true;
    return false;
}

juce::String LoudnessFileCheck::writeReport (const juce::File& target, const juce::String& text)
{
    const auto path = target.getFullPathName();
    if (target == juce::File() || target.isDirectory())
        return "\"" + path + "\" is a folder, not a file name.";

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
    {
        if (const auto created = folder.createDirectory(); created.failed())
            return "Cannot create the folder \"" + folder.getFullPathName() + "\": " + created.getErrorMessage();
    }

    // Every line break as CR LF, whatever the text used.
    const auto normalised = text.replace ("\r\n", "\n").replace ("\r", "\n").replace ("\n", "\r\n");

    if (const auto written = PluginOutputFile::writeText (target, normalised); written.failed())
        return "Cannot write \"" + path + "\": " + written.getErrorMessage() + ".";
    return {};
}
