#include "FileCheckFixtures.h"

#include "PluginJson/PluginJson.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace file_check_test;

// A "--check-inputs" list that cannot be used names its cause after the list's path and ends the
// run with exit code 2 before anything is measured: missing, empty, too large, not JSON (with the
// line), nested too deep, or an element that is no path. A list nested tens of thousands of
// brackets deep ended the program with SIGSEGV.

namespace
{
class InputList : public CliTest
{
protected:
    InputList() { writeAudio (path ("ok.wav"), { sine (0.126, 1000.0, 48000.0, 3.5), sine (0.126, 1000.0, 48000.0, 3.5) }, 48000.0); }
};
} // namespace

TEST_F (InputList, EachUnusableListNamesItsCause)
{
    const auto list = path ("list.json");
    struct Case
    {
        std::function<void()> write;
        const char* reason;
    };
    const auto text = [&list] (const juce::String& content) { return [&list, content] { ASSERT_TRUE (list.replaceWithText (content)); }; };
    const Case cases[] {
        { [&list] { list.deleteFile(); }, "no such file" },
        { text (""), "it is empty" },
        { text (" \n\t\n"), "it holds only white space" },
        { text ("[\n  \"ok.wav\",\n  \"ok.wav\"\n  \"ok.wav\"\n]"), "not JSON at line 4, column 3: Expected ',' or ']'" },
        { text ("[\n  'ok.wav',\n  -\"ok.wav\"\n]"), "not JSON at line 3: a '-' that no digit follows" },
        { text (juce::String::repeatedString ("[", 70000) + juce::String::repeatedString ("]", 70000)), "nested deeper than 256 levels" },
        { text ("[\"ok.wav\", [\"ok.wav\"]]"), "element 2 is not a string" },
        { text ("[\"ok.wav\", \"ok.wav\", \"\"]"), "element 3 is blank" },
        // Larger than any list of paths: refused by its size, before it is read.
        { [&list] {
             ASSERT_TRUE (list.replaceWithText ("[\"ok.wav\"]"));
             ASSERT_EQ (::truncate (list.getFullPathName().toRawUTF8(), 64 * 1024 * 1024 + 1), 0);
         },
          "it is larger than 64 MB, too large for a list of paths" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        c.write();
        const auto r = run ({ "--check-inputs=list.json" });
        EXPECT_EQ (r.code, 2);
        EXPECT_EQ (r.err, ("--check-inputs: " + list.getFullPathName() + ": " + c.reason + "\n").toStdString());
        EXPECT_EQ (r.out, "") << "nothing measured, nothing printed";
    }

    // A list the user may not read says so (unless the tests run with the rights to read anything).
    ASSERT_TRUE (list.replaceWithText ("[\"ok.wav\"]"));
    ASSERT_EQ (::chmod (list.getFullPathName().toRawUTF8(), 0), 0);
    if (! list.hasReadAccess())
    {
        const auto denied = run ({ "--check-inputs=list.json" });
        EXPECT_EQ (denied.code, 2);
        EXPECT_EQ (denied.err, ("--check-inputs: " + list.getFullPathName() + ": it cannot be read: permission denied\n").toStdString());
    }
    ::chmod (list.getFullPathName().toRawUTF8(), 0600);

    // A list nested as deep as a list may be, with its paths in either quote, is read.
    ASSERT_TRUE (list.replaceWithText ("[\"ok.wav\", 'ok.wav']"));
    const auto fine = run ({ "--check-inputs=list.json" });
    EXPECT_EQ (fine.code, 0) << fine.err;
    EXPECT_EQ (fine.err, "");
    EXPECT_NE (fine.out, "");
}

// Lists that other tools write: Python's json.dump escapes every character outside ASCII, and one
// outside the Basic Multilingual Plane (an emoji) as a surrogate pair; editors may begin UTF-8 with
// a byte-order mark; some write UTF-16, which is refused by name.
TEST_F (InputList, ListsOtherToolsWriteAreReadOrRefusedByTheirEncoding)
{
    const auto list = path ("list.json");
    const auto emojiName = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 take.wav"); // U+1F3B5
    const auto umlautName = juce::String::fromUTF8 ("\xc3\x9c"
                                                    "berarbeitet.wav");
    ASSERT_TRUE (path ("ok.wav").copyFileTo (path (emojiName)));
    ASSERT_TRUE (path ("ok.wav").copyFileTo (path (umlautName)));

    const auto bytes = [&list] (const std::string& content) { ASSERT_TRUE (list.replaceWithData (content.data(), content.size())); };
    // As json.dump([...]) writes it, and with a byte-order mark before the same text.
    for (const std::string& content : { std::string (R"(["\ud83c\udfb5 take.wav", "\u00dcberarbeitet.wav"])"),
                                        std::string ("\xef\xbb\xbf") + R"(["\uD83C\uDFB5 take.wav", "\u00DCberarbeitet.wav"])" })
    {
        SCOPED_TRACE (content);
        bytes (content);
        const auto r = run ({ "--check-inputs=list.json" });
        EXPECT_EQ (r.code, 0) << r.err;
        EXPECT_EQ (r.err, "");
        // The report escapes the emoji as a surrogate pair too.
        juce::var report;
        ASSERT_TRUE (PluginJson::parse (juce::String::fromUTF8 (r.out.c_str()), report).wasOk());
        ASSERT_EQ (report["files"].size(), 2);
        EXPECT_EQ (report["files"][0]["file"].toString(), path (emojiName).getFullPathName());
        EXPECT_EQ (report["files"][1]["file"].toString(), path (umlautName).getFullPathName());
    }

    // UTF-16 in either byte order, with or without a byte-order mark.
    const auto utf16 = [] (const std::string& ascii, bool bigEndian, bool mark) {
        std::string out = mark ? (bigEndian ? "\xfe\xff" : "\xff\xfe") : "";
        for (const char c : ascii)
            out += bigEndian ? std::string ({ '\0', c }) : std::string ({ c, '\0' });
        return out;
    };
    for (const bool bigEndian : { false, true })
        for (const bool mark : { false, true })
        {
            SCOPED_TRACE (juce::String (bigEndian ? "big-endian" : "little-endian") + (mark ? ", with mark" : ", without mark"));
            bytes (utf16 ("[\"ok.wav\"]", bigEndian, mark));
            const auto r = run ({ "--check-inputs=list.json" });
            EXPECT_EQ (r.code, 2);
            EXPECT_EQ (r.err, ("--check-inputs: " + list.getFullPathName() + ": it is UTF-16 text, not UTF-8\n").toStdString());
            EXPECT_EQ (r.out, "");
        }
}
