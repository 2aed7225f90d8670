/*
 * Runs a caller-supplied update-feed parser over one good feed and two bad inputs. The good feed
 * pairs a well-formed entry with one whose name is a number, so a single text shows both that
 * fields are kept and that a bad entry is dropped without failing the rest. Bad inputs must come
 * back with an error text.
 */
#include "PluginTest/PluginTest.h"

namespace
{
juce::String validFeed()
{
    const juce::String url (PluginTest::updateFeedDownloadUrl);
    return "{\n"
           "  \"projects\": [\n"
           "    {\n"
           "      \"name\": \"Corvid Deck\",\n"
           "      \"version\": \"1.2.3\",\n"
           "      \"download\": \""
           + url
           + "\"\n"
             "    },\n"
             "    {\n"
             "      \"name\": 42,\n"
             "      \"version\": \"ignored\",\n"
             "      \"download\": \""
           + url
           + "\"\n"
             "    }\n"
             "  ]\n"
             "}\n";
}
} // namespace

void PluginTest::runUpdateFeedParsingTest (const UpdateFeedParser& parse)
{
    check (static_cast<bool> (parse), "expected an update-feed parser");

    const auto feed = parse (validFeed());
    check (feed.error.isEmpty(), "expected a valid update feed to parse");
    // Must hold before projects[0] is read below.
    check (feed.projects.size() == 1, "expected malformed update entries to be ignored");
    check (feed.projects[0].name == "Corvid Deck", "expected the update product name to be retained");
    check (feed.projects[0].version == "1.2.3", "expected the update version to be retained");
    check (feed.projects[0].download == updateFeedDownloadUrl, "expected the update download URL to be retained");

    const auto notJson = parse ("not json");
    // Valid JSON without the projects array, whereas the text above is not JSON at all.
    const auto emptyObject = parse ("{}");
    check (notJson.error.isNotEmpty(), "expected invalid update JSON to fail");
    check (emptyObject.error.isNotEmpty(), "expected an update feed without a product list to fail");
}
