#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace juce
{
class Component;
}

/** One entry of the update feed, as the feed gives it: nothing is trimmed or interpreted. */
struct PluginUpdateProject
{
    juce::String name;
    juce::String version;
    juce::String download;

    bool operator== (const PluginUpdateProject&) const = default;
};

/** The maker's update feed: a small JSON document listing the product line with each product's
    latest version and download page, fetched only when the user asks.

    Feed body: {"projects": [{"name": "...", "version": "...", "download": "..."}, ...]}.

    The request goes through a fetch function so that tests never touch the network: fetchLatest
    takes any Fetch, and fetchOverHttp is the real one. Everything here is headless and has no
    state; fetchOverHttp blocks and belongs on a worker thread. */
class PluginUpdateFeed
{
public:
    /** What a fetch or a parse gives: the entries in feed order, or an error text. Success is an
        empty error, whatever the number of entries. */
    struct Result
    {
        std::vector<PluginUpdateProject> projects;
        juce::String error;

        bool succeeded() const noexcept { return error.isEmpty(); }
    };

    /** What one GET gave. connected is false when no response arrived at all. */
    struct Response
    {
        bool connected = false;
        int statusCode = 0;
        bool tooLarge = false; // the body was longer than maximumBodyBytes and was not kept
        juce::String body;
    };

    using Fetch = std::function<Response (const juce::URL& url)>;

    static constexpr int connectionTimeoutMs = 3000;
    /** The feed is a few hundred bytes; anything beyond this is not the feed. */
    static constexpr int maximumBodyBytes = 1024 * 1024;

    /** Where the feed is looked for unless the user's settings name another address. */
    static constexpr const char* defaultFeedAddress = "https://qel.invalid/update/latest.json";

    /** The feed's address: the given one when it is a plain http or https address (a mirror or a
        test server), otherwise defaultFeedAddress. */
    static juce::URL getFeedUrl (const juce::String& address = {});
    /** The maker's web site, shown in place of the entries when a check fails. */
    static juce::String getWebSiteAddress();

    /** One GET of the address with the feed's options: the address carries any parameters, the
        connection times out after connectionTimeoutMs, no redirect is followed, no extra header is
        sent. The body is read up to maximumBodyBytes. */
    static Response fetchOverHttp (const juce::URL& url);

    /** Fetches the feed and parses it. No response, a status outside 200..299 and an oversized
        body are errors; only a successful response's body is parsed. */
    static Result fetchLatest (const Fetch& fetch = fetchOverHttp, const juce::URL& url = getFeedUrl());

    /** Parses a feed body. Not a JSON object: "The update service returned invalid data."; no
        array under "projects": "The update service did not return a product list.". Entries
        without all three fields as JSON strings are skipped silently. */
    static Result parse (const juce::String& body);

    /** True only for a plain, well-formed https address: "https://", a host name, then only
        letters, digits and - . _ ~ : / ? # + , = % (a % starting two hex digits). Quotes,
        whitespace, shell characters and user names are refused. Opening a link hands the text to
        the desktop's opener through a shell, so a download text from the feed may become a link
        only when this holds. */
    static bool isSafeDownloadLink (const juce::String& text);

    /** The component that shows a download text: a link to it when isSafeDownloadLink holds,
        plain text otherwise. Message thread. */
    static std::unique_ptr<juce::Component> createDownloadComponent (const juce::String& download);

    /** Compares dotted version texts number by number ("6.0.9" before "6.0.10"); a missing part
        counts as 0, and a part that is not a number compares as text after every number.
        Negative, zero or positive as a is before, equal to or after b. */
    static int compareVersions (const juce::String& a, const juce::String& b);
};
