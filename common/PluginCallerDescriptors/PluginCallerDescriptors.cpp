/*
 * Records which descriptor numbers are open when takeOverAtStart first runs, so that wasPassed can
 * tell them from numbers that came into use later. The start call fills closed standard
 * descriptors with /dev/null, then marks what /proc/self/fd lists, or probes number by number when
 * that folder cannot be opened. All of it shares one static record of atomics, and the answers
 * count only once its recorded flag is set. The call therefore belongs before the program opens
 * descriptors of its own, which would otherwise be marked too.
 */
#include "PluginCallerDescriptors/PluginCallerDescriptors.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Descriptors below this are kept in a bit set; the few a caller may pass above it in a list.
constexpr int bitCount = 4096;
constexpr int highCapacity = 64;

struct Record
{
    std::array<std::atomic<std::uint64_t>, bitCount / 64> bits {};
    std::array<std::atomic<int>, highCapacity> high {};
    std::atomic<int> highCount { 0 };
    std::atomic<bool> recorded { false };
    std::atomic<bool> started { false };
};

// Constant-initialised: usable before any constructor of the program has run.
Record record;

void clear() noexcept
{
    for (auto& word : record.bits)
        word.store (0, std::memory_order_relaxed);
    record.highCount.store (0, std::memory_order_relaxed);
}

// Descriptor 70, for example, sets bit 6 of word 1; 4096 and above go to the list. The slot is
// written before the count grows, so the count covers only filled slots.
void mark (int descriptor) noexcept
{
    if (descriptor < 0)
        return;
    if (descriptor < bitCount)
    {
        record.bits[(size_t) descriptor / 64].fetch_or (std::uint64_t { 1 } << (descriptor % 64), std::memory_order_relaxed);
        return;
    }
    const int slot = record.highCount.load (std::memory_order_relaxed);
    if (slot < highCapacity)
    {
        record.high[(size_t) slot].store (descriptor, std::memory_order_relaxed);
        record.highCount.store (slot + 1, std::memory_order_relaxed);
    }
}

void unmark (int descriptor) noexcept
{
    if (descriptor >= 0 && descriptor < bitCount)
        record.bits[(size_t) descriptor / 64].fetch_and (~(std::uint64_t { 1 } << (descriptor % 64)), std::memory_order_relaxed);
}

// Only EBADF means closed; any other failure still counts as open. The call may change errno,
// which takeOverAtStart restores.
bool isOpen (int descriptor) noexcept
{
    return ::fcntl (descriptor, F_GETFD) != -1 || errno != EBADF;
}

// The numbers listed in /proc/self/fd, except the listing's own; false when /proc cannot be read.
bool markListedDescriptors() noexcept
{
    const int folder = ::open ("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;

    alignas (8) char entries[4096];
    for (;;)
    {
        // The raw system call fills a stack buffer, so no directory stream is allocated.
        const long got = ::syscall (SYS_getdents64, folder, entries, sizeof (entries));
        if (got <= 0)
            break;
        for (long offset = 0; offset < got;)
        {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            const auto* entry = entries + offset;
            unsigned short length = 0;
            __builtin_memcpy (&length, entry + 16, sizeof (length));
            const char* name = entry + 19;
            int number = 0;
            bool digits = *name != '\0';
            for (const char* c = name; *c != '\0' && digits; ++c)
            {
                // The bound is tested before the multiplication, so number ends at 999999999 at
                // most and fits an int. The entries "." and ".." fail on their first character.
                digits = *c >= '0' && *c <= '9' && number < 100000000;
                number = number * 10 + (*c - '0');
            }
            if (digits && number != folder)
                mark (number);
            offset += length;
        }
    }
    ::close (folder);
    return true;
}

void markOpenDescriptorsByProbing() noexcept
{
    rlimit limit {};
    // A soft limit of 1024 probes 0 to 1023; an unlimited or failed one probes 0 to 4095, the
    // range of the bit set.
    const int highest = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (rlim_t) bitCount ? (int) limit.rlim_cur : bitCount;
    for (int descriptor = 0; descriptor < highest; ++descriptor)
        if (isOpen (descriptor))
            mark (descriptor);
}
} // namespace

namespace PluginCallerDescriptors
{
void takeOverAtStart() noexcept
{
    if (record.started.exchange (true))
        return;

    const int savedError = errno;
    // Noted before anything is opened, because the /dev/null replacements would later look like
    // descriptors the caller passed; the unmarking below relies on it.
    std::array<bool, 3> closed {};
    for (int descriptor = 0; descriptor < 3; ++descriptor)
        closed[(size_t) descriptor] = ! isOpen (descriptor);

    // In order, so that each open takes the lowest free number: the closed one.
    for (int descriptor = 0; descriptor < 3; ++descriptor)
    {
        if (! closed[(size_t) descriptor])
            continue;
        const int opened = ::open ("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor)
        {
            ::dup2 (opened, descriptor);
            ::close (opened);
        }
    }

    clear();
    if (! markListedDescriptors())
        markOpenDescriptorsByProbing();
    for (int descriptor = 0; descriptor < 3; ++descriptor)
        if (closed[(size_t) descriptor])
            unmark (descriptor);
    // The release store pairs with the acquire load in isRecorded, so a thread that sees true also
    // sees the relaxed writes of the marks.
    record.recorded.store (true, std::memory_order_release);
    errno = savedError;
}

bool isRecorded() noexcept
{
    return record.recorded.load (std::memory_order_acquire);
}

bool wasPassed (int descriptor) noexcept
{
    if (descriptor < 0)
        return false;
    // Until a record exists, every non-negative descriptor counts as passed.
    if (! isRecorded())
        return true;
    if (descriptor < bitCount)
        return (record.bits[(size_t) descriptor / 64].load (std::memory_order_relaxed) >> (descriptor % 64)) & 1;
    const int count = record.highCount.load (std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (record.high[(size_t) i].load (std::memory_order_relaxed) == descriptor)
            return true;
    return false;
}

void recordForTesting (const int* descriptors, int count) noexcept
{
    clear();
    for (int i = 0; i < count; ++i)
        mark (descriptors[i]);
    // A count of 0 returns to the unrecorded state, in which wasPassed accepts every non-negative
    // number.
    record.recorded.store (count > 0, std::memory_order_release);
}
} // namespace PluginCallerDescriptors
