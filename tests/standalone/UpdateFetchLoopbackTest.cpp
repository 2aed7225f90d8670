// The real fetch path against a loopback HTTP server on 127.0.0.1: status codes, redirects and the
// body size limit. Bounded: the server accepts a fixed number of connections, each with a time limit.

#include "PluginUpdateFeed/PluginUpdateFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Runs the HTTP fetch against a small in-process server and checks what the caller gets back. A
// test hands the server a list of responses; a background thread accepts one connection per
// response, records the request line, then sends that response and closes. Responses go out in
// list order, so the test must fetch in the same order. The recorded lines, shared between the two
// threads under a mutex, show how many requests were made and for which path. A second test
// fetches from a port without a listener.
struct CannedResponse
{
    int status = 200;
    juce::String reason = "OK";
    juce::String extraHeaders; // each ending in CRLF
    juce::MemoryBlock body;
};

/** Serves one canned response per accepted connection and records the request lines. */
class LoopbackServer
{
public:
    explicit LoopbackServer (std::vector<CannedResponse> responsesToServe) : responses (std::move (responsesToServe))
    {
        // Port 0 lets the system pick a free port, so parallel runs don't collide; getAddress()
        // reads the chosen one back.
        if (! listener.createListener (0, "127.0.0.1"))
            throw std::runtime_error ("cannot listen on 127.0.0.1");

        // Started only once the socket listens, so a fetch made before serve() first waits is
        // queued by the system instead of refused.
        thread = std::thread ([this] { serve(); });
    }

    ~LoopbackServer()
    {
        // Set before the join: serve() checks it between waits of 100 ms, so unused responses
        // don't hold the destructor for the full ten seconds.
        stop = true;
        listener.close();
        thread.join();
    }

    juce::String getAddress (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
    }

    juce::StringArray getRequestLines() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // The copy is made under the lock, so the caller can loop over it while the server thread
        // adds more.
        return requestLines;
    }

private:
    void serve()
    {
        for (const auto& response : responses)
        {
            std::unique_ptr<juce::StreamingSocket> client;

            // At most ten seconds for a client to arrive.
            for (int wait = 0; client == nullptr && wait < 100 && ! stop; ++wait)
                if (listener.waitUntilReady (true, 100) > 0)
                    client.reset (listener.waitForNextConnection());

            // Ends the whole run, not just this response: the remaining ones are dropped after a
            // timeout or a stop.
            if (client == nullptr)
                return;

            const auto request = readRequestHead (*client);
            {
                // Recorded before the response is sent, so a client that has its answer is certain
                // to find its own request in the list.
                const std::lock_guard<std::mutex> lock (mutex);
                requestLines.add (request.upToFirstOccurrenceOf ("\r\n", false, false));
            }

            juce::MemoryOutputStream out;
            // Each extra header brings its own CRLF, so the last one here forms the empty line
            // that ends the head, with or without extras.
            out << "HTTP/1.1 " << response.status << " " << response.reason << "\r\n"
                << "Content-Length: " << (int) response.body.getSize() << "\r\n"
                << "Connection: close\r\n"
                << response.extraHeaders << "\r\n";
            out.write (response.body.getData(), response.body.getSize());
            writeAll (*client, out.getData(), (int) out.getDataSize());
            client->close();
        }
    }

    static juce::String readRequestHead (juce::StreamingSocket& client)
    {
        juce::MemoryOutputStream head;
        char byte = 0;

        // Reads byte by byte up to the blank line, capped at 16384 bytes; on a timeout or a closed
        // connection the part read so far is returned.
        for (int i = 0; i < 16384 && ! head.toString().endsWith ("\r\n\r\n"); ++i)
        {
            if (client.waitUntilReady (true, 5000) <= 0 || client.read (&byte, 1, true) != 1)
                break;

            head.writeByte (byte);
        }

        return head.toString();
    }

    static void writeAll (juce::StreamingSocket& client, const void* data, int size)
    {
        // A write may take only part of the data: if 600 of 1000 bytes go out, the next round
        // sends 400 from offset 600.
        for (int done = 0; done < size;)
        {
            if (client.waitUntilReady (false, 5000) <= 0)
                return;

            const auto written = client.write (static_cast<const char*> (data) + done, size - done);

            if (written <= 0)
                return;

            done += written;
        }
    }

    juce::StreamingSocket listener;
    std::vector<CannedResponse> responses;
    // Atomic because the destroying thread writes it while the server thread reads it.
    std::atomic<bool> stop { false };
    mutable std::mutex mutex;
    juce::StringArray requestLines;
    std::thread thread;
};

CannedResponse bodyOf (const juce::String& text, int status = 200, const juce::String& reason = "OK")
{
    CannedResponse response;
    response.status = status;
    response.reason = reason;
    // Counted in UTF-8 bytes, not characters, so Content-Length matches what is sent.
    response.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return response;
}

CannedResponse bodyOfSize (size_t size)
{
    CannedResponse response;
    response.body.setSize (size, false);
    // One-byte characters make the decoded string's length equal the byte count, which the limit
    // check compares.
    response.body.fillWith ('x');
    return response;
}

const juce::String feed = R"({"projects": [{"name": "Tonlane", "version": "6.0.4", "download": "https://qel.invalid/tonlane"}]})";
} // namespace

TEST (UpdateFetchLoopback, StatusRedirectAndSizeLimit)
{
    CannedResponse redirect = bodyOf (feed, 302, "Found");
    redirect.extraHeaders = "Location: /elsewhere/latest.json\r\n";
    // Five responses for the five fetches below; adding or moving a fetch means changing this list
    // too.
    LoopbackServer server ({ bodyOf (feed), bodyOf (feed, 404, "Not Found"), redirect, bodyOfSize (PluginUpdateFeed::maximumBodyBytes),
                             bodyOfSize (PluginUpdateFeed::maximumBodyBytes + 1) });
    const juce::URL feedUrl (server.getAddress ("/update/latest.json"));

    // 200: the body arrives whole and parses.
    const auto ok = PluginUpdateFeed::fetchLatest (PluginUpdateFeed::fetchOverHttp, feedUrl);
    EXPECT_TRUE (ok.succeeded()) << ok.error;
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ (ok.projects.size(), 1u);
    EXPECT_EQ (ok.projects[0].version, "6.0.4");

    // 404 with a feed-shaped body: an error, not entries.
    const auto missing = PluginUpdateFeed::fetchLatest (PluginUpdateFeed::fetchOverHttp, feedUrl);
    EXPECT_EQ (missing.error, "The update service answered with HTTP status 404.");
    EXPECT_TRUE (missing.projects.empty());

    // A redirect is not followed: one request, the 302 reported.
    {
        juce::URL redirecting (server.getAddress ("/update/latest.json"));
        const auto before = server.getRequestLines().size();
        const auto response = PluginUpdateFeed::fetchOverHttp (redirecting);
        EXPECT_TRUE (response.connected);
        EXPECT_EQ (response.statusCode, 302);
        // Two requests came before, so this expects three. A followed redirect would add a fourth
        // and use up the response meant for the next fetch.
        EXPECT_EQ (server.getRequestLines().size(), before + 1);
    }

    // The limit itself is accepted; one byte more is refused without keeping the body.
    const auto atLimit = PluginUpdateFeed::fetchOverHttp (feedUrl);
    EXPECT_EQ (atLimit.statusCode, 200);
    EXPECT_FALSE (atLimit.tooLarge);
    EXPECT_EQ (atLimit.body.length(), PluginUpdateFeed::maximumBodyBytes);

    const auto overLimit = PluginUpdateFeed::fetchOverHttp (feedUrl);
    EXPECT_TRUE (overLimit.connected);
    EXPECT_TRUE (overLimit.tooLarge);
    EXPECT_TRUE (overLimit.body.isEmpty());

    const auto lines = server.getRequestLines();
    ASSERT_EQ (lines.size(), 5);

    // The redirect's target path would show up here if it had been requested.
    for (const auto& line : lines)
        EXPECT_EQ (line, "GET /update/latest.json HTTP/1.1");
}

TEST (UpdateFetchLoopback, NobodyListeningIsNoConnection)
{
    int port = 0;
    {
        // A port that was free a moment ago and has no listener now.
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        // Kept outside the block because the probe closes its listener when it goes out of scope.
        port = probe.getBoundPort();
    }

    const auto result = PluginUpdateFeed::fetchLatest (PluginUpdateFeed::fetchOverHttp,
                                                       juce::URL ("http://127.0.0.1:" + juce::String (port) + "/update/latest.json"));
    EXPECT_EQ (result.error, "Could not connect to the QEL Software update service.");
}
