#include "FileCheckFixtures.h"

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
