/*
 * Checks the reports a file check produces: the HTML page, the CSV table and the JSON document,
 * then how a report reaches the disk and which paths count as the same file. The format tests
 * measure no audio. They build results by hand, pass them with one shared profile to the report
 * functions and compare the text or values that come back, so a change of wording, column or key
 * shows up here. The disk tests work on real files, links and permissions under a scratch path.
 */
#include "FileCheckFixtures.h"

#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace file_check_test;

namespace
{
using FC = LoudnessFileCheck;
// Minus infinity has two uses below: as a measured level it is digital silence, and as the lower
// bound of a limit it leaves that side open.
constexpr double inf = std::numeric_limits<double>::infinity();
// NaN marks a value that was not measured. It differs from minus infinity, which is a real result
// and is still judged against a limit.
const double unavailable = std::numeric_limits<double>::quiet_NaN();

// Ends inside the opening h2, so the profile name follows it directly. The stylesheet names its
// classes as .within and .outside and holds no class= text, which lets the searches for class=
// below run over a whole page and still hit only the body.
const char* const expectedHead =
    R"(<!doctype html><html lang="en"><meta charset="utf-8"><meta name="viewport" content="width=device-width"><title>QEL File Check</title><style>body{font:16px system-ui,sans-serif;color:#202b35;background:#f5f7f8;margin:32px auto;padding:0 24px;max-width:1100px}h1{font-size:32px}h2{overflow-wrap:anywhere}section{background:white;padding:24px;margin:24px 0;border:1px solid #d6dde1;border-radius:8px}table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:10px;border-bottom:1px solid #d6dde1}p{line-height:1.5;overflow-wrap:anywhere}small{color:#53616b}@media(max-width:600px){body{margin:16px auto;padding:0 12px}section{padding:12px}table{font-size:13px;table-layout:fixed}td,th{padding:8px 4px;overflow-wrap:anywhere}}.within{color:#17663a;background:#e2f3e8}.outside{color:#a8261b;background:#fce9e7}strong.within,strong.outside{padding:2px 8px;border-radius:4px}@media print{section{break-inside:avoid}body{margin:0}*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}</style><h1>QEL File Check</h1><h2>)";

// Closes the html element, so nothing may follow it. Together with the head it frames a page, and
// a change to the legend's wording has to be made here as well.
const char* const expectedLegend =
    "<p><small>Whole-file RMS averages squared samples across all channels, including LFE and silence. Integrated uses BS.1770 K-weighting, gating (minimum 400 ms), and channel-layout weighting with LFE excluded; LRA follows EBU Tech 3342 and requires at least 3 seconds and measurable short-term loudness. LRA below 60 seconds is provisional and its limit is not evaluated. Peaks are maxima across all channels. Unavailable measurements and unselected limits are not evaluated. Limits use unrounded values. This report evaluates the selected audio limits only; it does not certify platform acceptance, noise floor, dialogue gating, encoding, or other delivery requirements. Results describe the file at measurement time.</small></p></html>";

// The name starts with an equals sign, which HTML leaves alone but a CSV cell has to defuse. The
// note holds quotes, an ampersand and angle brackets, so the same text exercises HTML escaping and
// the doubling of quotes in CSV.
FC::Profile chapterProfile()
{
    FC::Profile p;
    p.id = "chapter";
    p.name = "=SUM(1)";
    p.note = "Note with \"quotes\" & <tags>";
    // RMS is bounded on both sides. Sample peak has an open lower side, which the reports print as
    // an upper bound alone. Integrated, LRA and true peak have no limit and must come out as not
    // evaluated.
    p.limits = { { FC::Rms, -23.0, -18.0 }, { FC::SamplePeak, -inf, -3.0 } };
    return p;
}

// A complete two-second stereo result: 96000 frames at 48000 Hz give the 2.000 seconds that the
// reports print. Callers choose just the two values that the profile limits.
FC::Result result (const juce::String& path, double rms, double samplePeak)
{
    FC::Result r;
    r.file = juce::File (path);
    r.state = FC::ScanState::Complete;
    r.measuredAt = 1700000000123;
    r.frames = 96000;
    r.sampleRate = 48000.0;
    r.channels = 2;
    r.layout = "Stereo";
    // In metric order: integrated, RMS, LRA, sample peak, true peak. True peak follows the sample
    // peak, so a sample peak of -6 gives -5.75, and minus infinity stays minus infinity.
    r.values = { -20.5, rms, unavailable, samplePeak, samplePeak + 0.25 };
    r.unavailable[FC::Lra] = "shorter than 3 seconds"; // two seconds, as measured
    return r;
}

int count (const juce::String& text, const juce::String& part)
{
    int n = 0;
    // The next search starts one character after the last hit, so the loop moves on and ends when
    // indexOf returns a negative index.
    for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + 1, part))
        ++n;
    return n;
}
} // namespace

TEST (FileCheckReports, HtmlPageHeadSectionsAndLegend)
{
    const auto profile = chapterProfile();

    // Without results the page is compared as a whole: head, name, escaped note and legend, with
    // no section in between.
    const auto empty = FC::html ({}, profile);
    EXPECT_EQ (empty, juce::String (expectedHead) + "=SUM(1)</h2><p>Note with &quot;quotes&quot; &amp; &lt;tags&gt;</p>" + expectedLegend);

    // Both limited values pass: -20 lies between -23 and -18, and -6 is below -3. The file name
    // carries characters that must be escaped in the heading and again in the path.
    const auto within = FC::html ({ result ("/audio/=A&B <chapter>.wav", -20.0, -6.0) }, profile);
    EXPECT_TRUE (within.startsWith (expectedHead));
    EXPECT_TRUE (within.endsWith (expectedLegend));
    EXPECT_FALSE (within.containsAnyOf ("\r\n"));
    EXPECT_TRUE (within.contains ("<section><h2>=A&amp;B &lt;chapter&gt;.wav</h2><p><strong class=\"within\">Within range</strong></p><p>/audio/=A&amp;B &lt;chapter&gt;.wav</p>"));
    // The expected time comes from timeText itself, so this fixes where the time stands and that
    // it is escaped, not how it is formatted.
    EXPECT_TRUE (within.contains ("<p>2.000 seconds &middot; 48000 Hz &middot; 2 channel(s) (Stereo)<br><small>Measured "
                                  + FC::escapeHtml (FC::timeText (1700000000123)) + "</small></p>"));
    EXPECT_TRUE (within.contains ("<table><tr><th>Metric</th><th>Value</th><th>Selected limit</th><th>Result</th></tr>"
                                  "<tr><td>Integrated</td><td>-20.50 LUFS</td><td>No limit selected</td><td>Not evaluated</td></tr>"
                                  "<tr><td>Whole-file RMS</td><td class=\"within\">-20.00 dBFS</td><td>&gt;= -23.00, &lt;= -18.00 dBFS</td><td class=\"within\">Within range</td></tr>"
                                  "<tr><td>LRA</td><td>Unavailable</td><td>No limit selected</td><td>Not evaluated</td></tr>"));
    EXPECT_EQ (count (within, "<section>"), 1);
    EXPECT_FALSE (within.contains ("class=\"outside\""));

    // Both limits are broken: -30 is under the floor of -23 and -1 is over the ceiling of -3. That
    // gives one summary plus a value cell and a result cell for each limit, 1 + 2 x 2 = 5.
    const auto outside = FC::html ({ result ("/a.wav", -30.0, -1.0) }, profile);
    EXPECT_TRUE (outside.contains ("<strong class=\"outside\">Outside range</strong>"));
    EXPECT_EQ (count (outside, "class=\"outside\""), 5) << "the summary and two cells per violated limit";
    EXPECT_FALSE (outside.contains ("class=\"within\""));

    // Only the file and the error are set, so this also checks what a default result means: it
    // reads as failed, with no values, duration or rate to show.
    FC::Result failed;
    failed.file = juce::File ("/a.flac");
    failed.error = "Could not read the audio file.";
    const auto page = FC::html ({ failed }, profile);
    EXPECT_FALSE (page.contains ("class=")) << "nothing evaluated, nothing coloured";
    EXPECT_TRUE (page.contains ("<strong>Could not read the audio file.</strong>"));
    EXPECT_TRUE (page.contains ("<p>The file could not be read.<br><small>Measured ")) << "no made-up duration, rate or channels";
    EXPECT_FALSE (page.contains (" seconds &middot; "));
    EXPECT_EQ (count (page, "<td>Unavailable</td>"), FC::metricCount) << "a missing value has no unit";

    // The error text is still there, but the state decides the sentence: a cancelled file was not
    // measured, which is different from one that could not be read.
    auto cancelled = failed;
    cancelled.state = FC::ScanState::Cancelled;
    EXPECT_TRUE (FC::html ({ cancelled }, profile).contains ("<p>The file was not measured.<br><small>"));

    // A file whose header was read but whose audio was not keeps what the header said.
    auto damaged = result ("/cut.wav", 0.0, 0.0);
    damaged.state = FC::ScanState::Failed;
    damaged.layout = "";
    // Replaces the zeros passed to result(), which would otherwise count as measured levels of 0
    // dB.
    damaged.values.fill (unavailable);
    EXPECT_TRUE (FC::html ({ damaged }, profile).contains ("<p>2.000 seconds &middot; 48000 Hz &middot; 2 channel(s)<br><small>"))
        << "no layout, no brackets";
}

TEST (FileCheckReports, CsvColumnsQuotingAndLineEnds)
{
    const auto profile = chapterProfile();
    const juce::String header = "File,Profile,Result,Measured at,Duration (s),Sample rate (Hz),Channels,Channel layout,"
                                "Integrated (LUFS),Limit,Status,Whole-file RMS (dBFS),Limit,Status,LRA (LU),Limit,Status,"
                                "Sample peak (dBFS),Limit,Status,True peak (dBTP),Limit,Status,Profile note,Layout assumed\r\n";
    EXPECT_EQ (FC::csv ({}, profile), header);
    // Eight columns about the file, three for each of the five metrics, then the note and the
    // layout flag: 8 + 5 x 3 + 2 = 25. No heading contains a comma, so a plain split counts them
    // correctly.
    EXPECT_EQ (juce::StringArray::fromTokens (header.trimEnd(), ",", "").size(), 25);

    // Silence fails one limit and passes the other: minus infinity is below the RMS floor of -23,
    // but the sample peak has no floor and stays under -3. One violation is enough to make the
    // whole file outside range.
    auto silent = result ("/audio/=A&B <chapter>.wav", -inf, -inf);
    silent.values[FC::Integrated] = unavailable;
    silent.values[FC::TruePeak] = -inf;
    const auto table = FC::csv ({ silent }, profile);
    ASSERT_TRUE (table.startsWith (header));
    const auto line = table.fromFirstOccurrenceOf (header, false, false);
    // Text cells are quoted and numbers are bare, so -inf gets no apostrophe. The profile name
    // does get one because it begins with an equals sign; the path begins with a slash and needs
    // none, although the file name inside it starts the same way.
    EXPECT_EQ (line, "\"/audio/=A&B <chapter>.wav\",\"'=SUM(1)\",\"Outside range\",\"" + FC::timeText (1700000000123)
                         + "\",2.000000,48000,2,\"Stereo\","
                           "Unavailable,\"No limit selected\",\"Not evaluated\","
                           "-inf,\">= -23.00, <= -18.00 dBFS\",\"Outside range\","
                           "Unavailable,\"No limit selected\",\"Not evaluated\","
                           "-inf,\"<= -3.00 dBFS\",\"Within range\","
                           "-inf,\"No limit selected\",\"Not evaluated\","
                           "\"Note with \"\"quotes\"\" & <tags>\",\"no\"\r\n");

    // A layout the file does not give is named as assumed, in its own column too.
    auto untagged = result ("/audio/quad.wav", -20.0, -6.0);
    untagged.channels = 4;
    untagged.layout = "L R Ls Rs, assumed: the file gives no speaker positions";
    untagged.layoutAssumed = true;
    const auto untaggedTable = FC::csv ({ untagged }, profile);
    EXPECT_TRUE (untaggedTable.contains (",4,\"L R Ls Rs, assumed: the file gives no speaker positions\",")) << untaggedTable;
    EXPECT_TRUE (untaggedTable.endsWith ("\",\"yes\"\r\n")) << untaggedTable;

    // Nothing known about an unreadable file: its duration, rate and channel cells stay empty.
    FC::Result unreadable;
    unreadable.file = juce::File ("/gone.wav");
    unreadable.error = "Could not read the audio file.";
    unreadable.measuredAt = 1700000000123;
    // The four commas after the time enclose three empty cells for duration, rate and channels.
    // The layout is text, so it is an empty quoted cell instead.
    const auto unreadableLine = FC::csv ({ unreadable }, profile).fromFirstOccurrenceOf (header, false, false);
    EXPECT_TRUE (unreadableLine.startsWith ("\"/gone.wav\",\"'=SUM(1)\",\"Could not read the audio file.\",\"" + FC::timeText (1700000000123)
                                            + "\",,,,\"\",Unavailable,"))
        << unreadableLine;
    EXPECT_TRUE (unreadableLine.endsWith (",\"\"\r\n")) << "nothing assumed about a file never read";

    // A cell that starts with =, +, -, @, a tab or a line feed gets a leading apostrophe, so that
    // a spreadsheet shows it as text and does not run it as a formula. A quote inside a cell is
    // doubled.
    for (const auto& [text, quoted] : { std::pair { "=1+1", "\"'=1+1\"" }, std::pair { "+x", "\"'+x\"" }, std::pair { "-x", "\"'-x\"" },
                                        std::pair { "@x", "\"'@x\"" }, std::pair { "\tx", "\"'\tx\"" }, std::pair { "\nx", "\"'\nx\"" },
                                        std::pair { "", "\"\"" }, std::pair { "a\"b", "\"a\"\"b\"" }, std::pair { "/abs", "\"/abs\"" } })
        EXPECT_EQ (FC::quoteCsvCell (text), quoted);
}

TEST (FileCheckReports, JsonKeysInOrderWithNullForMissingValues)
{
    const auto profile = chapterProfile();
    EXPECT_EQ (FC::json ({}, profile)["files"].size(), 0);
    // The size alone would not show this, since a var that is no array also has size 0. Readers
    // can loop over the files even when there are none.
    EXPECT_TRUE (FC::json ({}, profile)["files"].isArray());

    auto silent = result ("/audio/quiet.wav", -inf, -inf);
    silent.values = { unavailable, -inf, unavailable, -inf, -inf };
    auto failed = result ("/audio/gone.wav", 0, 0);
    failed.state = FC::ScanState::Failed;
    failed.error = "Could not read the audio file.";
    failed.values = { unavailable, unavailable, unavailable, unavailable, unavailable };
    const auto doc = FC::json ({ silent, failed }, profile);

    // Joins the property names in the order the object holds them, so a comparison catches a moved
    // key as well as a missing one. The argument must be an object: getDynamicObject returns null
    // for anything else.
    auto keys = [] (const juce::var& object) {
        juce::StringArray names;
        for (const auto& property : object.getDynamicObject()->getProperties())
            names.add (property.name.toString());
        return names.joinIntoString (",");
    };
    EXPECT_EQ (keys (doc), "profile,profileName,note,files");
    EXPECT_EQ (doc["profile"].toString(), "chapter");
    const auto& file = doc["files"][0];
    EXPECT_EQ (keys (file), "file,complete,result,measuredAt,frames,sampleRate,channels,layout,layoutAssumed,measurements");
    EXPECT_EQ (keys (file["measurements"][0]), "metric,value,display,unit,limit,status");
    EXPECT_EQ (file["layout"].toString(), "Stereo");
    EXPECT_FALSE ((bool) file["layoutAssumed"]);
    auto untagged = silent;
    untagged.layout = "L R C Ls Rs, assumed: the file gives no speaker positions";
    untagged.layoutAssumed = true;
    EXPECT_TRUE ((bool) FC::json ({ untagged }, profile)["files"][0]["layoutAssumed"]);
    EXPECT_TRUE ((bool) file["complete"]);
    EXPECT_EQ ((juce::int64) file["frames"], 96000);

    const auto& measurements = file["measurements"];
    ASSERT_EQ (measurements.size(), 5);
    const char* const names[] = { "Integrated", "Whole-file RMS", "LRA", "Sample peak", "True peak" };
    const char* const displays[] = { "Unavailable", "-inf", "Unavailable", "-inf", "-inf" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (measurements[i]["metric"].toString(), names[i]);
        // JSON has no number for NaN or minus infinity, so both become null. The display text is
        // what tells a silent file from one that was not measured.
        EXPECT_TRUE (measurements[i]["value"].isVoid()) << i;
        EXPECT_EQ (measurements[i]["display"].toString(), displays[i]);
    }
    // The status is judged from the real level, minus infinity against a floor of -23, and not
    // from the null written as its value.
    EXPECT_EQ (measurements[1]["status"].toString(), "Outside range");

    // Results keep the order they were passed in. A failed file reports its error as the result,
    // and even the metrics with a limit are not evaluated.
    const auto& gone = doc["files"][1];
    EXPECT_FALSE ((bool) gone["complete"]);
    EXPECT_EQ (gone["result"].toString(), "Could not read the audio file.");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (gone["measurements"][i]["status"].toString(), "Not evaluated");

    // Values survive as unrounded numbers; key order survives serialisation.
    auto measured = result ("/a.wav", -20.123456789, -6.0);
    // The text is parsed back to show that all decimals survive, where the HTML and CSV cells show
    // two. The positions in the raw text then show the key order, which is neither alphabetical
    // nor left to the parser.
    const auto text = FC::jsonText ({ measured }, profile);
    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (text, parsed).wasOk());
    EXPECT_DOUBLE_EQ ((double) parsed["files"][0]["measurements"][1]["value"], -20.123456789);
    EXPECT_LT (text.indexOf ("\"profileName\""), text.indexOf ("\"note\""));
    EXPECT_LT (text.indexOf ("\"measuredAt\""), text.indexOf ("\"frames\""));
}

using FileCheckReportFiles = ScratchTest;

TEST_F (FileCheckReportFiles, WrittenAsUtf8WithCrLfNoBomAndThroughATemporaryFile)
{
    // Neither folder is created here, so the write has to make both. An empty string from
    // writeReport means success; anything else is the error.
    const auto target = path ("new/dir/report.csv");
    // The CR LF record ends a report was built with, and a line feed inside a quoted cell, as they are.
    const juce::String expected = juce::String::fromUTF8 ("a,b\r\n\xc3\x84,\"x\ny\"\r\nlast\r\n");
    ASSERT_EQ (FC::writeReport (target, expected), "");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    // Must hold before the comparison below, which reads that many bytes from both buffers.
    ASSERT_EQ (bytes.getSize(), (size_t) expected.getNumBytesAsUTF8());
    EXPECT_EQ (memcmp (bytes.getData(), expected.toRawUTF8(), bytes.getSize()), 0) << "byte for byte, no BOM";

    // Replacing leaves no temporary file behind.
    ASSERT_EQ (FC::writeReport (target, "second\r\n"), "");
    EXPECT_EQ (target.loadFileAsString(), "second\r\n");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counts hidden files too, so a temporary file with a leading dot would be found here although
    // the count above passes it over.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A folder cannot be replaced by a report, and a failed write keeps the old report.
    EXPECT_NE (FC::writeReport (path ("new"), "x"), "");
    EXPECT_TRUE (path ("new/dir").isDirectory());
    // Root ignores permission bits, so the write would succeed and the check would say nothing.
    if (::geteuid() != 0)
    {
        // Without write permission on the folder no new file can be created in it or renamed over
        // the old one. The checks up to the second chmod do not return early, so the permission is
        // restored even when one fails and the contents can be deleted again.
        ASSERT_EQ (::chmod (target.getParentDirectory().getFullPathName().toRawUTF8(), 0500), 0);
        EXPECT_NE (FC::writeReport (target, "third"), "");
        ::chmod (target.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
        EXPECT_EQ (target.loadFileAsString(), "second\r\n");
    }
}

TEST_F (FileCheckReportFiles, SameFileThroughPathsLinksAndHardLinks)
{
    const auto input = path ("take.wav");
    ASSERT_TRUE (input.replaceWithText ("audio"));
    ASSERT_TRUE (path ("sub").createDirectory());
    ASSERT_TRUE (input.createSymbolicLink (path ("link.wav"), true));
    ASSERT_TRUE (path ("sub").createSymbolicLink (path ("sublink"), true));
    // A hard link is a second name for the same file with no target to follow, so resolving paths
    // cannot show that the two are one.
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), path ("hard.wav").getFullPathName().toRawUTF8()), 0);

    EXPECT_TRUE (FC::isSameFile (path ("sub/../take.wav"), input));
    EXPECT_TRUE (FC::isSameFile (path ("link.wav"), input));
    EXPECT_TRUE (FC::isSameFile (input, path ("link.wav")));
    EXPECT_TRUE (FC::isSameFile (path ("hard.wav"), input));
    // Nothing exists at the end of either path, so the match has to come from the folder. The link
    // points at sub, and its parent is the scratch folder whether the link is followed or the two
    // dots are simply removed.
    EXPECT_TRUE (FC::isSameFile (path ("sublink/../sub/x.csv"), path ("sub/x.csv"))) << "a file that does not exist yet";
    EXPECT_TRUE (FC::isSameFile (path ("sublink/new.csv"), path ("sub/new.csv")));
    // Neither a shared stem nor, on the next line, a shared name in another folder makes two paths
    // the same file.
    EXPECT_FALSE (FC::isSameFile (path ("take.csv"), input));
    EXPECT_FALSE (FC::isSameFile (path ("sub/take.wav"), input));

    // Writing to the link would destroy the input behind it. The match is the second input, so the
    // one before it, which does not exist, must not end the search.
    EXPECT_TRUE (FC::wouldOverwriteInput (path ("link.wav"), { path ("other.wav"), input }));
    EXPECT_FALSE (FC::wouldOverwriteInput (path ("report.json"), { path ("other.wav"), input }));
}
