#pragma once

#include <cstddef>
#include <string>

/** What the crash handler writes when a fatal signal hits a thread while it runs a self-test
    case: the case's crash line and crash document, formatted when the case started.

    Plain storage with no constructor: every thread's record starts zeroed and reading it needs
    no initialisation, so a signal handler may read it. */
struct PluginTestCrashRecord
{
    bool active;                     // a case runs on this thread and the texts below are its own
    char crashLine[1024];            // zero-terminated, at most 1023 bytes
    std::size_t crashLineLength;     // bytes of crashLine to write
    char crashDocument[8192];        // zero-terminated, at most 8191 bytes; empty without a JUnit path
    std::size_t crashDocumentLength; // bytes of crashDocument to write
};

/** The per-thread state of the self-test runner: the crash record and the failure text that the
    product's assertion stores before it throws.

    Threads: every function works on the calling thread's own state; nothing is shared. */
class PluginTestThreadContext
{
public:
    /** The calling thread's crash record. Async-signal-safe. */
    static PluginTestCrashRecord& crashRecord() noexcept;

    /** Arms the calling thread's record with a case's texts, each cut to its buffer (a line of
        more than 1023 bytes loses its end, line feed included). */
    static void arm (const std::string& crashLine, const std::string& crashDocument) noexcept;

    /** Empties the calling thread's record: a crash is no longer attributed to a case. */
    static void clear() noexcept;

    /** The calling thread's failure text, created empty on first use. */
    static std::string& get();

    /** Copies at most size - 1 bytes of text and a terminating zero; returns the bytes kept. */
    static std::size_t copyText (char* buffer, std::size_t size, const std::string& text) noexcept;
};
