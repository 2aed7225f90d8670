// The update feed: parsing, the fetch rules with injected responses, which download texts may
// become links, and version order.

#include "PluginUpdateFeed/PluginUpdateFeed.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Also the answer to valid JSON whose top level is not an object, such as "[]".
constexpr const char* invalidData = "The update service returned invalid data.";
// Meant for an object whose "projects" is absent or is not an array.
constexpr const char* noProductList = "The update service did not return a product list.";
constexpr const char* cannotConnect = "Could not connect to the QEL Software update service.";

// The first entry has spaces around its download text, the second a number as its name. Parsing
// should give one project, with the spaces kept.
const char* twoEntryFeed = R"({"projects": [
    {"name": "Tonlane", "version": "1.2.3", "download": " https://qel.invalid/tonlane "},
    {"name": 42, "version": "2.0.0", "download": "https://qel.invalid/other"}]})";

// Marks the response as connected, so that the status and body decide the outcome and not the
// connection.
PluginUpdateFeed::Response answer (int status, juce::String body)
{
    PluginUpdateFeed::Response response;
    response.connected = true;
    response.statusCode = status;
    response.body = std::move (body);
    return response;
}
} // namespace

// Runs each body through the parser alone, with no fetch, and compares the message, the success
// flag and the projects.
TEST (UpdateFeed, ParseTable)
{
    struct Case
    {
        const char* body;
        const char* error;
        std::vector<PluginUpdateProject> projects;
    };

    // Goes from bodies that are not JSON, through JSON of the wrong shape, to lists with mixed
    // entries. In the last row four elements give two projects: the numeric version and the bare
    // string are dropped, the identical "B" entries are not merged, and the unknown "extra" and
    // "other" are ignored.
    const Case cases[] = {
        { "not json", invalidData, {} },
        { "", invalidData, {} },
        { "[]", invalidData, {} },
        { "<html>502 Bad Gateway</html>", invalidData, {} },
        { "{}", noProductList, {} },
        { R"({"projects": {}})", noProductList, {} },
        { R"({"projects": "Tonlane"})", noProductList, {} },
        { R"({"projects": []})", "", {} },
        // Texts are kept exactly, a later malformed entry is skipped silently.
        { twoEntryFeed, "", { { "Tonlane", "1.2.3", " https://qel.invalid/tonlane " } } },
        // A number as version is skipped; a version text that is no version number is kept.
        { R"({"projects": [{"name": "A", "version": 6, "download": "d"}, {"name": "B", "version": "beta", "download": "d"},
                           "not an object", {"name": "B", "version": "beta", "download": "d", "extra": 1}], "other": true})",
          "",
          { { "B", "beta", "d" }, { "B", "beta", "d" } } },
    };

    for (const auto& c : cases)
    {
        const auto result = PluginUpdateFeed::parse (c.body);
        EXPECT_EQ (result.error, juce::String (c.error)) << c.body;
        // Success means that there is no error text, so the expected flag is derived from the
        // error column.
        EXPECT_EQ (result.succeeded(), juce::String (c.error).isEmpty()) << c.body;
        EXPECT_EQ (result.projects, c.projects) << c.body;
    }
}

// First follows a good response through to its project, then checks that each failure gives its
// own message and no projects.
TEST (UpdateFeed, FetchAsksTheFeedAddressAndParsesOnlySuccessfulResponses)
{
    juce::URL asked;
    const auto ok = PluginUpdateFeed::fetchLatest (
        [&asked] (const juce::URL& url) {
            asked = url;
            return answer (200, twoEntryFeed);
        });

    // Start and end are checked separately, which leaves the host free to change without touching
    // this test.
    EXPECT_TRUE (asked.toString (true).startsWith ("https://"));
    EXPECT_TRUE (asked.toString (true).endsWith ("/update/latest.json"));
    EXPECT_TRUE (ok.succeeded());
    ASSERT_EQ (ok.projects.size(), 1u);
    EXPECT_EQ (ok.projects[0].version, "1.2.3");

    struct Case
    {
        PluginUpdateFeed::Response response;
        // Compared as a beginning, so the rest of a message can be reworded.
        const char* errorStart;
    };

    // The flag is set by hand and no large body is needed. The body would fail to parse as well,
    // so getting the size message shows that the flag is looked at before the body.
    auto tooLarge = answer (200, {});
    tooLarge.tooLarge = true;

    // Status 302 is an error here and its body is not parsed. Status 204 does pass the status
    // check, and its missing content then fails in the parser.
    const Case failures[] = {
        { {}, cannotConnect },
        // A valid-looking body behind an error status is not the feed (a proxy or an error page).
        { answer (404, twoEntryFeed), "The update service answered with HTTP status 404" },
        { answer (302, twoEntryFeed), "The update service answered with HTTP status 302" },
        { answer (500, twoEntryFeed), "The update service answered with HTTP status 500" },
        { tooLarge, "The update service returned more data" },
        { answer (204, ""), invalidData },
    };

    for (const auto& c : failures)
    {
        const auto result = PluginUpdateFeed::fetchLatest ([&c] (const juce::URL&) { return c.response; });
        EXPECT_TRUE (result.error.startsWith (c.errorStart)) << result.error;
        EXPECT_TRUE (result.projects.empty());
    }

    // A null fetch is reported as a failed connection instead of being called.
    EXPECT_EQ (PluginUpdateFeed::fetchLatest (nullptr).error, cannotConnect);
}

// The check works on the exact text: nothing is trimmed or changed to lower case first, so a
// leading space or "HTTPS" is enough for refusal.
TEST (UpdateFeed, OnlyPlainHttpsAddressesBecomeLinks)
{
    // Port, query, fragment and percent escapes are all allowed in the right form.
    for (const auto* safe : { "https://qel.invalid/download",
                              "https://qel.invalid",
                              "https://download.example.com/tonlane/6.0.4?platform=linux-x64#notes",
                              "https://example.com:8443/a%20b/c_d~e+f,g=h" })
        EXPECT_TRUE (PluginUpdateFeed::isSafeDownloadLink (safe)) << safe;

    // Besides other schemes and malformed hosts, characters with a meaning to a shell are refused.
    // That includes the ampersand, so a query may hold "platform=linux-x64" but not several
    // parameters joined by "&". A percent sign needs two hex digits: "%20" passes, "%zz" and "%4"
    // do not.
    for (const auto* unsafe : { "",
                                "javascript:x",
                                "\"; id;\"",
                                "https://qel.invalid/\"; id; \"",
                                "/usr/bin/xterm",
                                "file:///etc/passwd",
                                "http://qel.invalid/download",
                                "HTTPS://qel.invalid/",
                                "https://",
                                "https:///path",
                                "https://qel.invalid/a b",
                                " https://qel.invalid/",
                                "https://qel.invalid/\n",
                                "https://qel.invalid/$(id)",
                                "https://qel.invalid/`id`",
                                "https://qel.invalid/a;id",
                                "https://qel.invalid/a&id",
                                "https://qel.invalid/a|id",
                                "https://qel.invalid/a'b",
                                "https://qel.invalid/a\\b",
                                "https://qel.invalid/a<b>",
                                "https://qel.invalid/a!b",
                                "https://qel.invalid/a*b",
                                "https://user@qel.invalid/",
                                "https://-qel.invalid/",
                                "https://qel..invalid/",
                                "https://qel.invalid:80x/",
                                "https://qel.invalid/%zz",
                                "https://qel.invalid/%4" })
        EXPECT_FALSE (PluginUpdateFeed::isSafeDownloadLink (unsafe)) << unsafe;

    // Made of 20 characters of address plus 3000 letters that are each allowed, so the length of
    // 3020 is the one reason to refuse it.
    EXPECT_FALSE (PluginUpdateFeed::isSafeDownloadLink ("https://qel.invalid/" + juce::String::repeatedString ("a", 3000)));
}

// The same factory returns a link button or a label, depending on the link check above.
TEST (UpdateFeed, DownloadTextsThatAreNotSafeAreShownAsPlainText)
{
    // Components need JUCE's GUI side running, and it must outlive those created below.
    const juce::ScopedJuceInitialiser_GUI gui;

    const auto link = PluginUpdateFeed::createDownloadComponent ("https://qel.invalid/download");
    // A borrowed pointer: the component stays owned by link and must not be used after it.
    auto* button = dynamic_cast<juce::HyperlinkButton*> (link.get());
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getURL().toString (true), "https://qel.invalid/download");
    EXPECT_EQ (button->getButtonText(), "https://qel.invalid/download");

    for (const auto* unsafe : { "javascript:x", "\"; id;\"", "/usr/bin/xterm" })
    {
        const auto text = PluginUpdateFeed::createDownloadComponent (unsafe);
        // Tests for the general button class, so a clickable component of another kind would fail
        // too.
        EXPECT_EQ (dynamic_cast<juce::Button*> (text.get()), nullptr) << unsafe;
        auto* label = dynamic_cast<juce::Label*> (text.get());
        ASSERT_NE (label, nullptr) << unsafe;
        // The refused text is shown unchanged, neither shortened nor cleaned up.
        EXPECT_EQ (label->getText(), juce::String (unsafe));
        EXPECT_FALSE (label->isEditable());
    }
}

TEST (UpdateFeed, VersionsCompareNumberByNumber)
{
    struct Case
    {
        const char* a;
        const char* b;
        // Negative when the first version is the older one.
        int expected;
    };

    // Parts are compared as numbers: in "6.0.9" and "6.0.10" the first two are equal and 9 is less
    // than 10, where a comparison as text would put "9" last. Missing parts count as zero, so
    // "6.0" equals "6.0.0". The first differing part decides, so "7" beats "6.99.99". A part that
    // is not a number, as in "6.0.x", ranks above 3.
    const Case cases[] = {
        { "6.0.9", "6.0.10", -1 },
        { "6.0.10", "6.0.9", 1 },
        { "6.0.3", "6.0.3", 0 },
        { "6.0", "6.0.0", 0 },
        { "7", "6.99.99", 1 },
        { "6.1", "6.0.12", 1 },
        { "6.0.3", "6.0.x", -1 },
        { "", "0.0", 0 },
    };

    // The result must be exactly -1, 0 or 1, not just of the right sign.
    for (const auto& c : cases)
        EXPECT_EQ (PluginUpdateFeed::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
}
