#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/**
    Writing to an open file descriptor so that every failure is seen and none ends the process.

    A write into a pipe, FIFO or socket whose reader has gone raises SIGPIPE, whose default action
    ends the process without a word, and the kernel raises it also when it returns a short count
    (the part that fitted before the reader left). writeAll blocks SIGPIPE for the calling thread
    across all its writes and, before it restores the thread's signal mask, takes back a SIGPIPE
    that became pending meanwhile: the write fails with EPIPE instead. A SIGPIPE that was already
    blocked when it was called stays the caller's business.

    Pure functions of their arguments and the descriptor; any thread.
*/
namespace PluginDescriptorWrite
{
/** Writes every byte, retrying short and interrupted writes. Returns 0 when all were written,
    otherwise the errno of the write that failed (EPIPE when the reader went away; EIO when the
    system accepted nothing without saying why). Into a pipe, FIFO or socket that has no room, it
    waits for room only until a stop signal is recorded (PluginStopSignals), and then fails with
    ECANCELED: one signal ends a run whose reader stopped reading. With written, adds the bytes
    that went out to it, also of a write that failed part of the way. */
int writeAll (int descriptor, const void* data, std::size_t size, std::size_t* written = nullptr) noexcept;

/** The same without touching SIGPIPE, and async-signal-safe: for a crash handler. */
int writeAllUnguarded (int descriptor, const void* data, std::size_t size) noexcept;

/** writeAll for standard output, flushing what the C and C++ streams hold first, so that the
    text follows everything printed before. With endsQuietlyWithoutReader, a reader that went away
    ends the process by SIGPIPE as it ends any Unix tool under "| head": for a run whose only output
    is standard output. Otherwise the write just fails with EPIPE and the run goes on. A standard
    output the caller closed fails with EBADF (PluginCallerDescriptors). */
int writeToStandardOutput (const void* data, std::size_t size, bool endsQuietlyWithoutReader) noexcept;

/** "No space left on device" and the like, for a message. */
juce::String describe (int error);
} // namespace PluginDescriptorWrite
