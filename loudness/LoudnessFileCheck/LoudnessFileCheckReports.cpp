#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginOutputFile/PluginOutputFile.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

// The bytes of a text as the string holds them. A file name may hold any bytes, also ones that are no
// UTF-8; the string keeps them as they are, and so do the reports that copy them.
std::string_view bytesOf (const juce::String& text)
{
    const char* raw = text.toRawUTF8();
    return { raw, std::strlen (raw) };
}

// The last component of a path, taken at its last "/" byte: the string's own character functions would
// read a malformed sequence such as C0 AF as a "/" that the file system never saw.
std::string_view fileNameOf (const juce::File& file)
{
    const auto path = bytesOf (file.getFullPathName());
    return path.substr (path.rfind ('/') + 1);
}

// The parts a report is made of, each appended in its own form.
struct Html // escaped for element text and attribute values
{
    explicit Html (std::string_view t) : text (t) {}
    explicit Html (const juce::String& t) : text (bytesOf (t)) {}
    std::string_view text;
};
struct CsvCell // a quoted CSV cell
{
    explicit CsvCell (const juce::String& t) : text (bytesOf (t)) {}
    std::string_view text;
};
struct JsonString // a JSON string with its quotes
{
    explicit JsonString (const juce::String& t) : text (bytesOf (t)) {}
    std::string_view text;
};
struct JsonNumber // as the JSON library writes a double; null when not finite
{
    double value;
};
struct Fixed // a number with a fixed count of decimals, in the C locale's form
{
    double value;
    int decimals;
};
struct Integer
{
    int64_t value;
};
struct Spaces
{
    int count;
};

/**
    One report's text, built front to back in one buffer: each part is appended once, escaped on the
    way, and the buffer grows geometrically, so a report of n files costs time and memory in
    proportion to n. Line ends are written as each format wants them; nothing is searched or
    replaced afterwards.
*/
class ReportText
{
public:
    explicit ReportText (size_t expectedBytes) { bytes.reserve (expectedBytes); }

    ReportText& operator<< (std::string_view part)
    {
        bytes.append (part);
        return *this;
    }
    ReportText& operator<< (const char* part) { return *this << std::string_view (part); }
    ReportText& operator<< (const juce::String& part) { return *this << bytesOf (part); }
    ReportText& operator<< (char c)
    {
        bytes.push_back (c);
        return *this;
    }

    ReportText& operator<< (Fixed number)
    {
        char buffer[400];
        const auto written = std::to_chars (buffer, buffer + sizeof (buffer), number.value, std::chars_format::fixed, number.decimals);
        return *this << std::string_view (buffer, (size_t) (written.ptr - buffer));
    }

    ReportText& operator<< (Integer number)
    {
        char buffer[24];
        const auto written = std::to_chars (buffer, buffer + sizeof (buffer), number.value);
        return *this << std::string_view (buffer, (size_t) (written.ptr - buffer));
    }

    ReportText& operator<< (Spaces spaces)
    {
        bytes.append ((size_t) spaces.count, ' ');
        return *this;
    }

    ReportText& operator<< (Html html)
    {
        for (const char c : html.text)
        {
            switch (c)
            {
                case '&': bytes.append ("&amp;"); break;
                case '<': bytes.append ("&lt;"); break;
                case '>': bytes.append ("&gt;"); break;
                case '"': bytes.append ("&quot;"); break;
                case '\'': bytes.append ("&#39;"); break;
                default: bytes.push_back (c); break;
            }
        }
        return *this;
    }

    // Every text cell is quoted, so a comma, a quote, a CR or an LF in it stays inside its cell as
    // RFC 4180 allows; only the record separators are CR LF.
    ReportText& operator<< (CsvCell cell)
    {
        bytes.push_back ('"');
        // A leading formula character would make a spreadsheet evaluate the cell.
        if (! cell.text.empty() && std::string_view ("=+-@\t\r\n").find (cell.text.front()) != std::string_view::npos)
            bytes.push_back ('\'');
        for (const char c : cell.text)
        {
            if (c == '"')
                bytes.push_back ('"');
            bytes.push_back (c);
        }
        bytes.push_back ('"');
        return *this;
    }

    // In ASCII: printable ASCII as it is, the escapes JSON defines, every other character as \u escapes
    // of its UTF-16 code units. Bytes that are not well-formed UTF-8 become U+FFFD, so that the
    // document stays valid JSON whatever bytes a file name holds.
    ReportText& operator<< (JsonString string)
    {
        const auto raw = string.text;
        bytes.push_back ('"');
        for (size_t i = 0; i < raw.size();)
        {
            const auto c = (unsigned char) raw[i];
            if (c >= 0x80)
            {
                const auto [codePoint, length] = decodeUtf8 (raw.substr (i));
                if (codePoint > 0xffff)
                {
                    unicodeEscape (0xd800 + ((codePoint - 0x10000) >> 10));
                    unicodeEscape (0xdc00 + ((codePoint - 0x10000) & 0x3ff));
                }
                else
                {
                    unicodeEscape (codePoint);
                }
                i += length;
                continue;
            }

            switch (c)
            {
                case '"': bytes.append ("\\\""); break;
                case '\\': bytes.append ("\\\\"); break;
                case '\b': bytes.append ("\\b"); break;
                case '\f': bytes.append ("\\f"); break;
                case '\t': bytes.append ("\\t"); break;
                case '\r': bytes.append ("\\r"); break;
                case '\n': bytes.append ("\\n"); break;
                default:
                    if (c >= 0x20 && c < 0x7f)
                        bytes.push_back ((char) c);
                    else
                        unicodeEscape (c);
                    break;
            }
            ++i;
        }
        bytes.push_back ('"');
        return *this;
    }

    ReportText& operator<< (JsonNumber number)
    {
        return std::isfinite (number.value) ? *this << juce::var (number.value).toString() : *this << "null";
    }

    juce::String toString() const { return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size())); }

private:
    // The code point at the start of a non-ASCII sequence and its length in bytes. What is not well-formed
    // UTF-8 (a stray or cut-short sequence, an overlong form, a surrogate, beyond U+10FFFF) gives one
    // U+FFFD for its longest valid-looking start, as UTF-8 decoders of the web and of Python replace it.
    static std::pair<uint32_t, size_t> decodeUtf8 (std::string_view sequence) noexcept
    {
        constexpr uint32_t replacement = 0xfffd;
        const auto lead = (unsigned char) sequence[0];
        size_t length = 0;
        uint32_t codePoint = 0;
        unsigned char lowest = 0x80, highest = 0xbf; // the range the next byte must lie in
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
            codePoint = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            codePoint = lead & 0x0fu;
            lowest = lead == 0xe0 ? 0xa0 : 0x80;
            highest = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            codePoint = lead & 0x07u;
            lowest = lead == 0xf0 ? 0x90 : 0x80;
            highest = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
        {
            return { replacement, 1 };
        }

        for (size_t k = 1; k < length; ++k)
        {
            if (k >= sequence.size() || (unsigned char) sequence[k] < lowest || (unsigned char) sequence[k] > highest)
                return { replacement, k };
            codePoint = (codePoint << 6) | ((unsigned char) sequence[k] & 0x3fu);
            lowest = 0x80;
            highest = 0xbf;
        }
        return { codePoint, length };
    }

    void unicodeEscape (uint32_t unit)
    {
        constexpr const char* hex = "0123456789abcdef";
        const char escape[] = { '\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15] };
        bytes.append (escape, sizeof (escape));
    }

    std::string bytes;
};

// A sample rate as a whole number; 0 when it is not finite.
Fixed wholeNumber (double value)
{
    return { std::isfinite (value) ? std::round (value) : 0.0, 0 };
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

// Room for the fixed parts of a report and, per file, its section or record with the path in it.
size_t expectedSize (const std::vector<FC::Result>& results, size_t fixedBytes, size_t bytesPerFile)
{
    size_t total = fixedBytes;
    for (const auto& result : results)
        total += bytesPerFile + 2 * bytesOf (result.file.getFullPathName()).size();
    return total;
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
    return (ReportText (bytesOf (text).size() + 16) << Html (text)).toString();
}

juce::String LoudnessFileCheck::quoteCsvCell (const juce::String& text)
{
    return (ReportText (bytesOf (text).size() + 8) << CsvCell (text)).toString();
}

juce::String LoudnessFileCheck::html (const std::vector<Result>& results, const Profile& profile)
{
    ReportText page (expectedSize (results, 4096, 2048));
    page << htmlHead << Html (profile.name) << "</h2><p>" << Html (profile.note) << "</p>";

    for (const auto& result : results)
    {
        page << "<section><h2>" << Html (fileNameOf (result.file)) << "</h2><p><strong" << statusClass (result.summarize (profile))
             << ">" << Html (resultText (result, profile)) << "</strong></p><p>" << Html (result.file.getFullPathName()) << "</p>";

        page << "<p>";
        if (hasAudioProperties (result))
        {
            page << Fixed { result.getDuration(), 3 } << " seconds &middot; " << wholeNumber (result.sampleRate) << " Hz &middot; "
                 << Integer { result.channels } << " channel(s)";
            if (result.layout.isNotEmpty())
                page << " (" << Html (result.layout) << ")";
        }
        else
        {
            page << withoutAudioProperties (result);
        }
        page << "<br><small>Measured " << Html (timeText (result.measuredAt)) << "</small></p>";

        page << "<table><tr><th>Metric</th><th>Value</th><th>Selected limit</th><th>Result</th></tr>";
        for (const auto metric : allMetrics)
        {
            const double value = result.values[(size_t) metric];
            const auto status = result.evaluate (profile, metric);
            const char* cls = statusClass (status);
            page << "<tr><td>" << metricName (metric) << "</td><td" << cls << ">" << valueText (value);
            // A value that does not exist has no unit.
            if (! std::isnan (value))
                page << " " << metricUnit (metric);
            page << "</td><td>" << Html (limitText (profile, metric)) << "</td><td" << cls << ">" << statusName (status) << "</td></tr>";
        }
        page << "</table></section>";
    }

    page << htmlLegend;
    return page.toString();
}

juce::String LoudnessFileCheck::csv (const std::vector<Result>& results, const Profile& profile)
{
    ReportText table (expectedSize (results, 512, 512 + 2 * bytesOf (profile.name + profile.note).size()));
    table << "File,Profile,Result,Measured at,Duration (s),Sample rate (Hz),Channels,Channel layout";
    for (const auto metric : allMetrics)
        table << "," << metricName (metric) << " (" << metricUnit (metric) << "),Limit,Status";
    table << ",Profile note,Layout assumed\r\n";

    for (const auto& result : results)
    {
        table << CsvCell (result.file.getFullPathName()) << "," << CsvCell (profile.name) << "," << CsvCell (resultText (result, profile))
              << "," << CsvCell (timeText (result.measuredAt)) << ",";
        // Unknown, not zero: a file whose header was never read leaves these cells empty.
        if (hasAudioProperties (result))
            table << Fixed { result.getDuration(), 6 } << "," << wholeNumber (result.sampleRate) << "," << Integer { result.channels };
        else
            table << ",,";
        table << "," << CsvCell (result.layout);
        for (const auto metric : allMetrics)
            table << "," << valueText (result.values[(size_t) metric]) << "," << CsvCell (limitText (profile, metric)) << ","
                  << CsvCell (statusName (result.evaluate (profile, metric)));
        table << "," << CsvCell (profile.note) << "," << CsvCell (result.layout.isEmpty() ? "" : result.layoutAssumed ? "yes"
                                                                                                                      : "no")
              << "\r\n";
    }
    return table.toString();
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
    // The JSON library's multi-line form, which scripts already read: two spaces per level, CR LF
    // after every opening bracket and every member, the keys in the order of json().
    constexpr const char* lineEnd = "\r\n";
    ReportText text (expectedSize (results, 1024, 1600));
    auto member = [&text] (int level, const char* key) -> ReportText& { return text << Spaces { 2 * level } << '"' << key << "\": "; };

    text << "{" << lineEnd;
    member (1, "profile") << JsonString (profile.id) << "," << lineEnd;
    member (1, "profileName") << JsonString (profile.name) << "," << lineEnd;
    member (1, "note") << JsonString (profile.note) << "," << lineEnd;
    member (1, "files") << "[";
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& result = results[i];
        text << (i == 0 ? "" : ",") << lineEnd << Spaces { 4 } << "{" << lineEnd;
        member (3, "file") << JsonString (result.file.getFullPathName()) << "," << lineEnd;
        member (3, "complete") << (result.isComplete (profile) ? "true" : "false") << "," << lineEnd;
        member (3, "result") << JsonString (resultText (result, profile)) << "," << lineEnd;
        member (3, "measuredAt") << JsonString (timeText (result.measuredAt)) << "," << lineEnd;
        member (3, "frames") << Integer { result.frames } << "," << lineEnd;
        member (3, "sampleRate") << JsonNumber { result.sampleRate } << "," << lineEnd;
        member (3, "channels") << Integer { result.channels } << "," << lineEnd;
        member (3, "layout") << JsonString (result.layout) << "," << lineEnd;
        member (3, "layoutAssumed") << (result.layoutAssumed ? "true" : "false") << "," << lineEnd;
        member (3, "measurements") << "[" << lineEnd;
        for (const auto metric : allMetrics)
        {
            const double value = result.values[(size_t) metric];
            text << Spaces { 8 } << "{" << lineEnd;
            member (5, "metric") << JsonString (metricName (metric)) << "," << lineEnd;
            member (5, "value") << JsonNumber { value } << "," << lineEnd;
            member (5, "display") << JsonString (valueText (value)) << "," << lineEnd;
            member (5, "unit") << JsonString (metricUnit (metric)) << "," << lineEnd;
            member (5, "limit") << JsonString (limitText (profile, metric)) << "," << lineEnd;
            member (5, "status") << JsonString (statusName (result.evaluate (profile, metric))) << lineEnd;
            text << Spaces { 8 } << (metric == allMetrics.back() ? "}" : "},") << lineEnd;
        }
        text << Spaces { 6 } << "]" << lineEnd << Spaces { 4 } << "}";
    }
    if (! results.empty())
        text << lineEnd << Spaces { 2 };
    text << "]" << lineEnd << "}";
    return text.toString();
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
    PluginOutputFile output (target);
    auto error = openReport (output);
    if (error.isEmpty())
        error = finishReport (output, text);
    return error.isEmpty() ? error : "Cannot write \"" + target.getFullPathName() + "\": " + error + ".";
}

juce::String LoudnessFileCheck::openReport (PluginOutputFile& output)
{
    const auto& target = output.getTarget();
    // Not juce::File::isDirectory, which takes a socket (standard output of a service) or a block
    // device for a folder.
    if (target == juce::File() || PluginInputFile::examine (target) == PluginInputFile::Kind::folder)
        return "it is a folder, not a file";

    // Missing folders are made on the way, never through a link the writer would refuse, and go
    // again when the report is not written.
    output.setMissingFolders (PluginOutputFile::MissingFolders::create);
    if (const auto opened = output.open(); opened.failed())
        return opened.getErrorMessage();
    return {};
}

juce::String LoudnessFileCheck::finishReport (PluginOutputFile& output, const juce::String& text)
{
    // Written as built: the reports end their lines as their formats want, and a line break inside a
    // CSV cell or an HTML name is data.
    const auto bytes = text.toUTF8();
    output.getStream().write (bytes.getAddress(), bytes.sizeInBytes() - 1);
    if (const auto committed = output.commit(); committed.failed())
        return committed.getErrorMessage();
    return {};
}
