/*
 * Keeps, for each thread, the texts a crash handler may need and a separate failure string. Arming
 * and clearing treat the active flag as a gate: it is lowered before the texts change and raised
 * only once they are complete.
 */
#include "PluginTestThreadContext/PluginTestThreadContext.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
// Zero-initialised with no dynamic initialisation, so the signal handler's read needs no set-up.
thread_local PluginTestCrashRecord threadCrashRecord;
} // namespace

PluginTestCrashRecord& PluginTestThreadContext::crashRecord() noexcept
{
    return threadCrashRecord;
}

std::size_t PluginTestThreadContext::copyText (char* buffer, std::size_t size, const std::string& text) noexcept
{
    // Without this, size - 1 would wrap to a huge count. With size 1024, a 2000-byte text keeps
    // 1023 bytes.
    if (size == 0)
        return 0;
    const auto kept = std::min (text.size(), size - 1);
    std::memcpy (buffer, text.data(), kept);
    buffer[kept] = '\0';
    return kept;
}

void PluginTestThreadContext::arm (const std::string& crashLine, const std::string& crashDocument) noexcept
{
    auto& record = threadCrashRecord;
    record.active = false; // a signal during the copy finds no half-written text
    // Stops the compiler from moving the copies above the flag; a signal fence is enough because
    // the handler reads its own thread's record.
    std::atomic_signal_fence (std::memory_order_seq_cst);
    record.crashLineLength = copyText (record.crashLine, sizeof (record.crashLine), crashLine);
    record.crashDocumentLength = copyText (record.crashDocument, sizeof (record.crashDocument), crashDocument);
    std::atomic_signal_fence (std::memory_order_seq_cst);
    record.active = true;
}

void PluginTestThreadContext::clear() noexcept
{
    auto& record = threadCrashRecord;
    record.active = false;
    std::atomic_signal_fence (std::memory_order_seq_cst);
    record.crashLine[0] = '\0';
    record.crashLineLength = 0;
    record.crashDocument[0] = '\0';
    record.crashDocumentLength = 0;
}

std::string& PluginTestThreadContext::get()
{
    // A std::string needs construction on first use, so it stays out of the plain record the
    // handler reads.
    thread_local std::string failureText;
    return failureText;
}
