#pragma once

/**
    The descriptors a program's caller handed it, told apart from those the program opened itself.

    A descriptor path (/dev/fd/3, /dev/stdout) names whatever descriptor holds that number in this
    process. Without a record, "/dev/fd/3" with no "3>" from the shell names the socket pair that the
    toolkit's message queue opens at start-up; writing there never reaches the caller and, once the
    socket's buffer is full, blocks for good, because the thread that would drain it is the writer.
    And a standard descriptor the caller closed (">&-") leaves its number free for the next open, so
    the program's standard output would land in whatever file or socket took it.

    takeOverAtStart(), run by the application before anything opens a descriptor, records which
    descriptors are open (the caller's) and points a closed 0, 1 or 2 at /dev/null, so that no
    later descriptor takes a standard number. From then on wasPassed() answers for the caller.
    A program that never calls it (the plug-in inside a host, the tests) has no record: every open
    descriptor counts as passed, as before.

    takeOverAtStart() allocates nothing and calls only system calls, so it may run before the C
    library and the program's static objects are set up. The queries are lock-free; any thread.
*/
namespace PluginCallerDescriptors
{
/** Records the open descriptors, then opens /dev/null on each closed standard descriptor. Only
    the first call does anything. */
void takeOverAtStart() noexcept;

/** Whether takeOverAtStart() ran in this process. */
bool isRecorded() noexcept;

/** Whether the caller passed this descriptor: open at start-up (not one that takeOverAtStart()
    pointed at /dev/null). True for every descriptor when nothing was recorded. */
bool wasPassed (int descriptor) noexcept;

/** For tests: records this set as if the caller had passed exactly these descriptors (numbers
    below 1024); an empty list forgets the record. */
void recordForTesting (const int* descriptors, int count) noexcept;
} // namespace PluginCallerDescriptors
