#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qel_test
{
// Captures standard output (or standard error) while it exists. GoogleTest prints a failed
// assertion to standard output when it happens, so a failure inside the capture would otherwise be
// swallowed with the rest: when the test has failed by the time the capture ends (taken, or left
// early by a fatal assertion), everything captured is printed to standard error.
class CapturedOutput
{
public:
    enum class Stream
    {
        out,
        err
    };

    explicit CapturedOutput (Stream s = Stream::out) : stream (s)
    {
        if (stream == Stream::out)
            testing::internal::CaptureStdout();
        else
            testing::internal::CaptureStderr();
    }

    ~CapturedOutput()
    {
        if (! taken)
            take();
    }

    CapturedOutput (const CapturedOutput&) = delete;
    CapturedOutput& operator= (const CapturedOutput&) = delete;

    /** Ends the capture and returns what was written; assertions after this print as usual. */
    std::string take()
    {
        taken = true;
        auto text = stream == Stream::out ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
        if (testing::Test::HasFailure())
            std::fprintf (stderr, "--- captured %s while the test failed ---\n%s\n--- end of captured %s ---\n",
                          name(), text.c_str(), name());
        return text;
    }

private:
    const char* name() const { return stream == Stream::out ? "standard output" : "standard error"; }

    Stream stream;
    bool taken = false;
};
} // namespace qel_test
