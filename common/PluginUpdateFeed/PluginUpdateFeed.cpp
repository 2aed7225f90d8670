#include "PluginUpdateFeed/PluginUpdateFeed.h"

#include "PluginNestingLimit/PluginNestingLimit.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr const char* webSite = "https://qel.invalid";
constexpr int maximumLinkLength = 2048;

bool isHostCharacter (juce::juce_wchar c) noexcept
{
    return c < 128 && juce::CharacterFunctions::isLetterOrDigit (c);
}

// A host name: dot-separated labels of ASCII letters, digits and inner hyphens, optionally
// followed by a port.
bool isWellFormedHost (const juce::String& authority)
{
    const auto host = authority.upToFirstOccurrenceOf (":", false, false);
    const auto port = authority.fromFirstOccurrenceOf (":", false, false);

    if (authority.containsChar (':') && (port.isEmpty() || ! port.containsOnly ("0123456789") || port.length() > 5))
        return false;

    if (host.isEmpty() || host.length() > 253)
        return false;

    for (const auto& label : juce::StringArray::fromTokens (host, ".", {}))
    {
        if (label.isEmpty() || label.length() > 63 || label.startsWithChar ('-') || label.endsWithChar ('-'))
            return false;

        for (auto c : label)
            if (! isHostCharacter (c) && c != '-')
                return false;
    }

    return true;
}
} // namespace

juce::URL PluginUpdateFeed::getFeedUrl (const juce::String& address)
{
    const auto trimmed = address.trim();
    const auto scheme = trimmed.upToFirstOccurrenceOf ("://", false, false);
    const auto authority = trimmed.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false);

    // Anything else (a file address, a typing error) would be read as something it is not.
    if ((scheme == "https" || scheme == "http") && isWellFormedHost (authority) && ! trimmed.containsAnyOf (" \t\r\n\"'<>\\"))
        return juce::URL (trimmed);

    return juce::URL (defaultFeedAddress);
}

juce::String PluginUpdateFeed::getWebSiteAddress()
{
    return webSite;
}

PluginUpdateFeed::Response PluginUpdateFeed::fetchOverHttp (const juce::URL& url)
{
    Response response;
    int status = 0;

    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (connectionTimeoutMs)
                             .withNumRedirectsToFollow (0)
                             .withStatusCode (&status);

    auto stream = url.createInputStream (options);

    if (stream == nullptr)
        return response;

    response.connected = true;
    response.statusCode = status;

    // Read one byte past the limit so that an oversized body is told apart from one that fits.
    juce::MemoryOutputStream body;
    const auto limit = static_cast<juce::int64> (maximumBodyBytes) + 1;
    body.writeFromInputStream (*stream, limit);

    if (body.getDataSize() > static_cast<size_t> (maximumBodyBytes))
    {
        response.tooLarge = true;
        return response;
    }

    response.body = juce::String::fromUTF8 (static_cast<const char*> (body.getData()), static_cast<int> (body.getDataSize()));
    return response;
}

PluginUpdateFeed::Result PluginUpdateFeed::fetchLatest (const Fetch& fetch, const juce::URL& url)
{
    Result result;
    const auto response = fetch != nullptr ? fetch (url) : Response {};

    if (! response.connected)
        result.error = "Could not connect to the QEL Software update service.";
    else if (response.statusCode < 200 || response.statusCode > 299)
        result.error = "The update service answered with HTTP status " + juce::String (response.statusCode) + ".";
    else if (response.tooLarge)
        result.error = "The update service returned more data than an update list can hold.";
    else
        return parse (response.body);

    return result;
}

PluginUpdateFeed::Result PluginUpdateFeed::parse (const juce::String& body)
{
    Result result;

    // The feed comes from the network: nesting deeper than any feed is refused before it is read.
    if (const auto scan = PluginNestingLimit::scanJson (body); scan.refused())
    {
        result.error = "The update service returned invalid data: " + scan.refusal + ".";
        return result;
    }

    const auto feed = juce::JSON::parse (body);

    // JUCE counts an array as an object too; the feed is a JSON object proper.
    if (feed.getDynamicObject() == nullptr)
    {
        result.error = "The update service returned invalid data.";
        return result;
    }

    const auto* projects = feed.getProperty ("projects", {}).getArray();

    if (projects == nullptr)
    {
        result.error = "The update service did not return a product list.";
        return result;
    }

    for (const auto& entry : *projects)
    {
        const auto name = entry.getProperty ("name", {});
        const auto version = entry.getProperty ("version", {});
        const auto download = entry.getProperty ("download", {});

        if (name.isString() && version.isString() && download.isString())
            result.projects.push_back ({ name.toString(), version.toString(), download.toString() });
    }

    return result;
}

bool PluginUpdateFeed::isSafeDownloadLink (const juce::String& text)
{
    static const juce::String scheme ("https://");

    if (! text.startsWith (scheme) || text.length() > maximumLinkLength)
        return false;

    const auto rest = text.substring (scheme.length());
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);

    if (! isWellFormedHost (authority))
        return false;

    for (int i = 0; i < rest.length(); ++i)
    {
        const auto c = rest[i];

        if (c == '%')
        {
            if (juce::CharacterFunctions::getHexDigitValue (rest[i + 1]) < 0
                || juce::CharacterFunctions::getHexDigitValue (rest[i + 2]) < 0)
                return false;

            continue;
        }

        if (! isHostCharacter (c) && juce::String ("-._~:/?#+,=").indexOfChar (c) < 0)
            return false;
    }

    return juce::URL (text).isWellFormed();
}

std::unique_ptr<juce::Component> PluginUpdateFeed::createDownloadComponent (const juce::String& download)
{
    if (isSafeDownloadLink (download))
        return std::make_unique<juce::HyperlinkButton> (download, juce::URL (download));

    auto label = std::make_unique<juce::Label> (juce::String(), download);
    label->setEditable (false);
    return label;
}

int PluginUpdateFeed::compareVersions (const juce::String& a, const juce::String& b)
{
    const auto partsA = juce::StringArray::fromTokens (a.trim(), ".", {});
    const auto partsB = juce::StringArray::fromTokens (b.trim(), ".", {});
    const auto count = juce::jmax (partsA.size(), partsB.size());

    for (int i = 0; i < count; ++i)
    {
        const auto partA = i < partsA.size() ? partsA[i] : juce::String ("0");
        const auto partB = i < partsB.size() ? partsB[i] : juce::String ("0");
        const bool numberA = partA.isNotEmpty() && partA.containsOnly ("0123456789") && partA.length() <= 9;
        const bool numberB = partB.isNotEmpty() && partB.containsOnly ("0123456789") && partB.length() <= 9;

        if (numberA && numberB)
        {
            if (const auto d = partA.getIntValue() - partB.getIntValue(); d != 0)
                return d < 0 ? -1 : 1;
        }
        else if (numberA != numberB)
        {
            return numberA ? -1 : 1;
        }
        else if (const auto d = partA.compare (partB); d != 0)
        {
            return d < 0 ? -1 : 1;
        }
    }

    return 0;
}
