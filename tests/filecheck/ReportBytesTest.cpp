// The report texts byte for byte: scripts parse them, so a batch of ordinary results must give exactly
// the bytes in golden/ (written by the report code as it stood before the texts were built in one pass;
// since then the CSV gained only its "Layout assumed" column and the JSON only its "layoutAssumed"
// field, and the HTML is unchanged), and names holding line breaks, quotes, control characters or bytes
// that are not UTF-8 must come back out of a CSV reader and out of the HTML as they went in.

#include "FileCheckFixtures.h"

#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include <cstring>
#include <string>
#include <vector>

using namespace file_check_test;

// Named, not anonymous: the area's sources are compiled as one unit.
namespace report_bytes_test
{
using FC = LoudnessFileCheck;
constexpr double inf = std::numeric_limits<double>::infinity();
const double unavailable = std::numeric_limits<double>::quiet_NaN();

// The measured time depends on the time zone the test runs in; the golden files hold this mark instead.
constexpr const char* measuredMark = "@measured@";

FC::Profile deliveryProfile()
{
    FC::Profile p;
    p.id = "delivery";
    p.name = juce::String::fromUTF8 ("Delivery \xe2\x80\x93 loudness & peaks");
    p.note = "Broadcast \"delivery\" limits, <checked> per file; it's a test profile.";
    p.limits = { { FC::Integrated, -24.0, -22.0 }, { FC::Rms, -30.0, -10.0 }, { FC::TruePeak, -inf, -1.0 }, { FC::SamplePeak, -inf, -3.0 } };
    return p;
}

FC::Result complete (const juce::String& path, int64_t measuredAt, std::array<double, FC::metricCount> values)
{
    FC::Result r;
    r.file = juce::File (path);
    r.state = FC::ScanState::Complete;
    r.measuredAt = measuredAt;
    r.frames = 1441000;
    r.sampleRate = 48000.0;
    r.channels = 2;
    r.layout = "Stereo";
    r.values = values;
    return r;
}

// Ordinary names (spaces, non-ASCII letters, the characters HTML and CSV escape) and every kind of
// result: within and outside the limits, silent, incomplete, surround, failed before and after the header,
// cancelled.
std::vector<FC::Result> goldenBatch()
{
    std::vector<FC::Result> batch;
    batch.push_back (complete (juce::String::fromUTF8 ("/audio/Chapter 01 \xe2\x80\x93 Opening.wav"), 1700000000123,
                               { -23.1, -20.2, 4.5, -4.0, -1.5 }));
    batch.push_back (complete ("/audio/Tom's \"best\" take, v2 & <final>.flac", 1700000001456, { -19.87654321, -15.0000001, 0.25, 0.0, 1.0e-6 }));

    auto silent = complete ("/audio/=silence.wav", 1700000002789, { unavailable, -inf, unavailable, -inf, -inf });
    silent.unavailable[FC::Integrated] = "the audio is silent";
    silent.unavailable[FC::Lra] = "the audio is silent";
    batch.push_back (silent);

    // Measured, but without a value the profile limits: the check is incomplete.
    auto sting = complete ("/audio/sting.wav", 1700000002900, { unavailable, -20.0, unavailable, -6.0, -5.5 });
    sting.frames = 14400;
    sting.unavailable[FC::Integrated] = "shorter than 400 ms";
    sting.unavailable[FC::Lra] = "shorter than 3 seconds";
    batch.push_back (sting);

    auto surround = complete (juce::String::fromUTF8 ("/mix/\xc3\x84rger 5.1.wav"), 1700000003000, { -22.5, -27.3333333333, 12.75, -3.5, -2.25 });
    surround.frames = 3000000;
    surround.sampleRate = 44100.0;
    surround.channels = 6;
    surround.layout = "5.1 Surround";
    batch.push_back (surround);

    FC::Result gone;
    gone.file = juce::File ("/audio/gone.wav");
    gone.measuredAt = 1700000004000;
    gone.error = "Could not read the audio file: no such file.";
    batch.push_back (gone);

    auto cut = complete ("/audio/cut.wav", 1700000005000, { unavailable, unavailable, unavailable, unavailable, unavailable });
    cut.state = FC::ScanState::Failed;
    cut.error = "Audio decoding failed; partial measurements were discarded.";
    batch.push_back (cut);

    FC::Result later;
    later.file = juce::File ("/audio/later.wav");
    later.state = FC::ScanState::Cancelled;
    later.error = "Cancelled";
    later.measuredAt = 1700000006000;
    batch.push_back (later);
    return batch;
}

std::string bytesOf (const juce::String& text)
{
    return std::string (text.toRawUTF8(), std::strlen (text.toRawUTF8()));
}

std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        return {};
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

std::string withMeasuredMarks (const juce::String& text, const std::vector<FC::Result>& batch)
{
    auto marked = text;
    for (const auto& result : batch)
        marked = marked.replace (FC::timeText (result.measuredAt), measuredMark);
    return bytesOf (marked);
}

// Compares with the golden file; on a difference the text is left in the build tree to look at.
void expectGolden (const std::string& actual, const char* name)
{
    const auto golden = juce::File (QEL_SOURCE_DIR).getChildFile ("tests/filecheck/golden").getChildFile (name);
    const auto expected = fileBytes (golden);
    if (actual == expected)
        return;
    const auto dump = juce::File (QEL_BINARY_DIR).getChildFile ("golden-actual").getChildFile (name);
    dump.getParentDirectory().createDirectory();
    dump.replaceWithData (actual.data(), actual.size());
    ADD_FAILURE() << name << " differs from " << golden.getFullPathName() << " (" << expected.size() << " bytes expected, "
                  << actual.size() << " built); the built text is in " << dump.getFullPathName();
}

// RFC 4180 records: fields split at commas and records at CR LF outside quotes; inside quotes every
// byte is data and a doubled quote is one quote. Fails on a stray quote or a record without CR LF.
std::vector<std::vector<std::string>> parseCsv (const std::string& text)
{
    std::vector<std::vector<std::string>> records (1, std::vector<std::string> (1));
    bool quoted = false, afterQuote = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        auto& field = records.back().back();
        if (quoted)
        {
            if (c != '"')
                field += c;
            else if (i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else
                quoted = false, afterQuote = true;
            continue;
        }
        if (c == ',')
            records.back().emplace_back(), afterQuote = false;
        else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            records.emplace_back (1), ++i, afterQuote = false;
        else if (c == '"' && field.empty() && ! afterQuote)
            quoted = true;
        else if (c == '"' || c == '\r' || c == '\n' || afterQuote)
            throw std::runtime_error ("not RFC 4180 at byte " + std::to_string (i));
        else
            field += c;
    }
    if (quoted || records.back().size() != 1 || ! records.back().front().empty())
        throw std::runtime_error ("the last record does not end with CR LF");
    records.pop_back();
    return records;
}

std::string unescapeHtml (std::string text)
{
    for (const auto& [entity, character] : { std::pair { "&lt;", "<" }, std::pair { "&gt;", ">" }, std::pair { "&quot;", "\"" },
                                             std::pair { "&#39;", "'" }, std::pair { "&amp;", "&" } })
        for (auto at = text.find (entity); at != std::string::npos; at = text.find (entity, at + 1))
            text.replace (at, std::strlen (entity), character);
    return text;
}

// File names as a file system holds them: any bytes but "/" and NUL.
const std::vector<std::string>& oddNames()
{
    static const std::vector<std::string> names {
        "new\nline.wav",
        "cr\rreturn.wav",
        "crlf\r\npair.wav",
        "ends with newline\n.wav",
        "quote\"and,comma.wav",
        "tab\tbell\a.wav",
        "escape\x1b[1m.wav",
        "delete\x7f.wav",
        "back\\slash.wav",
        "apostrophe's.wav",
        "=formula.wav",
        "<tag> & amp.wav",
        "\xc3\x84rger.wav",
        "emoji\xf0\x9f\x8e\xb5.wav",
        "latin1 \xff\xe9.wav",
        "cut \xe2\x82.wav",
        "surrogate \xed\xa0\x80.wav",
        "overlong \xc0\xaf.wav",
    };
    return names;
}

std::vector<FC::Result> oddBatch (const juce::File& folder)
{
    std::vector<FC::Result> batch;
    int64_t at = 1700000000000;
    for (const auto& name : oddNames())
    {
        auto path = folder.getFullPathName() + "/";
        path += juce::String (juce::CharPointer_UTF8 (name.c_str()), juce::CharPointer_UTF8 (name.c_str() + name.size()));
        batch.push_back (complete (path, at += 1000, { -23.0, -20.0, 5.0, -6.0, -5.5 }));
    }
    return batch;
}
} // namespace report_bytes_test

using namespace report_bytes_test;
using FileCheckReportBytes = ScratchTest;

TEST_F (FileCheckReportBytes, OrdinaryBatchGivesTheGoldenBytesBuiltAndWritten)
{
    const auto batch = goldenBatch();
    const auto profile = deliveryProfile();

    const std::pair<const char*, juce::String> reports[] = { { "report.html", FC::html (batch, profile) },
                                                             { "report.csv", FC::csv (batch, profile) },
                                                             { "report.json", FC::jsonText (batch, profile) } };
    for (const auto& [name, text] : reports)
    {
        SCOPED_TRACE (name);
        expectGolden (withMeasuredMarks (text, batch), name);

        // What the file holds is what was built: no line end is changed on the way.
        const auto target = path (name);
        ASSERT_EQ (FC::writeReport (target, text), "");
        EXPECT_EQ (fileBytes (target), bytesOf (text));
    }

    // The document as a value is the same document: serialised by the JSON library it gives the text.
    EXPECT_EQ (bytesOf (juce::JSON::toString (FC::json (batch, profile), false, 15)), bytesOf (FC::jsonText (batch, profile)));
}

TEST_F (FileCheckReportBytes, OddFileNamesComeBackOutOfTheCsvAndHtmlAsTheyWentIn)
{
    const auto batch = oddBatch (folder);
    const auto profile = deliveryProfile();
    const auto folderPath = bytesOf (folder.getFullPathName()) + "/";

    const auto csvFile = path ("odd.csv");
    ASSERT_EQ (FC::writeReport (csvFile, FC::csv (batch, profile)), "");
    std::vector<std::vector<std::string>> records;
    ASSERT_NO_THROW (records = parseCsv (fileBytes (csvFile)));
    ASSERT_EQ (records.size(), batch.size() + 1) << "one record per file after the header";
    for (size_t i = 0; i < batch.size(); ++i)
    {
        SCOPED_TRACE (::testing::PrintToString (oddNames()[i]));
        ASSERT_EQ (records[i + 1].size(), 25u);
        EXPECT_EQ (records[i + 1][0], folderPath + oddNames()[i]);
        EXPECT_EQ (records[i + 1][2], "Within range");
    }

    const auto htmlFile = path ("odd.html");
    ASSERT_EQ (FC::writeReport (htmlFile, FC::html (batch, profile)), "");
    const auto page = fileBytes (htmlFile);
    size_t at = 0;
    for (const auto& name : oddNames())
    {
        SCOPED_TRACE (::testing::PrintToString (name));
        const auto start = page.find ("<section><h2>", at);
        ASSERT_NE (start, std::string::npos);
        const auto end = page.find ("</h2>", start);
        EXPECT_EQ (unescapeHtml (page.substr (start + 13, end - start - 13)), name);
        at = end;
    }
}
