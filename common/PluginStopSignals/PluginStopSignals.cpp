#include "PluginStopSignals/PluginStopSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <unistd.h>

namespace
{
constexpr int stopSignals[] = { SIGINT, SIGTERM, SIGHUP };
constexpr int slotCount = 64;
constexpr size_t nameBytes = 4096; // a full path fits: PATH_MAX

static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads these atomics");

enum SlotState : int
{
    slotFree,
    slotFilling,
    slotHeld
};

struct TemporarySlot
{
    std::atomic<int> state { slotFree };
    int folder = AT_FDCWD;
    char name[nameBytes] {};
};

TemporarySlot temporaries[slotCount];
// The folders the run made on the way to its outputs and has not kept, removed (when empty) after
// the temporary files, the last made first.
struct FolderSlot : TemporarySlot
{
    std::atomic<long> order { 0 };
};
FolderSlot folders[slotCount];
std::atomic<long> foldersMade { 0 };

std::atomic<int> stopSignal { 0 };
std::atomic<long long> stopRecordedAt { 0 }; // CLOCK_MONOTONIC, ns
std::atomic<bool> puttingInPlace { false };
std::atomic<bool> stopSaid { false };
// Once the run has ended and the application only exits: the line a stop then prints, around the
// signal's name, and the process ends with the stop's code at once.
std::atomic<bool> ended { false };
char endedBefore[512] {}, endedAfter[1024] {};
// A second signal this soon after the first is the same request (timeout sends one to the program
// and one to its process group; a user presses Ctrl-C twice): the run is ending at its next block.
std::atomic<long long> secondSignalGraceNs { 2'000'000'000 };
std::atomic<bool> listening { false };
std::atomic<bool> installed { false };
// A pipe written once when a stop is recorded, so that a wait can end on it (wakeDescriptor()).
std::atomic<int> wakeRead { -1 }, wakeWrite { -1 };
struct sigaction previous[std::size (stopSignals)];
// Which stop signals the caller had set to ignored when the process started (before any library
// installed a handler of its own), once recordStartingState() ran.
std::atomic<bool> startRecorded { false };
std::atomic<bool> ignoredAtStart[std::size (stopSignals)] {};
// SIGINT is blocked from the start until the handlers are taken back from the toolkit.
std::atomic<bool> interruptHeld { false };

int indexOf (int signalNumber) noexcept
{
    for (size_t i = 0; i < std::size (stopSignals); ++i)
        if (stopSignals[i] == signalNumber)
            return (int) i;
    return -1;
}

long long monotonicNs() noexcept
{
    timespec now {};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    return (long long) now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

void writeText (const char* text) noexcept
{
    for (size_t left = std::strlen (text); left > 0;)
    {
        const auto written = ::write (STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= (size_t) written;
    }
}

const char* nameOf (int signalNumber) noexcept
{
    switch (signalNumber)
    {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

// Async-signal-safe throughout: atomics, clock_gettime, write, sigaction, raise, unlinkat, _exit.
void onStopSignal (int signalNumber, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (ended.load())
    {
        int none = 0;
        if (stopSignal.compare_exchange_strong (none, signalNumber))
        {
            writeText (endedBefore);
            writeText (nameOf (signalNumber));
            writeText (endedAfter);
            ::_exit (128 + signalNumber);
        }
        errno = savedErrno; // a stop recorded before: the application is ending with its code
        return;
    }
    if (listening.load())
    {
        int none = 0;
        if (stopSignal.compare_exchange_strong (none, signalNumber))
        {
            stopRecordedAt.store (monotonicNs());
            if (const int wake = wakeWrite.load(); wake >= 0)
            {
                const char byte = 1;
                [[maybe_unused]] const auto written = ::write (wake, &byte, 1);
            }
            errno = savedErrno; // the run stops at its next block
            return;
        }
        // Asked again soon after, or while the outputs are put in place (a few renames, which a
        // stop must not cut in two): the run is ending on the first request and says what it did.
        if (const auto first = stopRecordedAt.load();
            puttingInPlace.load() || stopSaid.load() || first == 0 || monotonicNs() - first < secondSignalGraceNs.load())
        {
            errno = savedErrno;
            return;
        }
        // Asked again long after a run that did not end: end now, leaving no temporary file and no
        // folder the run made, and say so. Nothing was put in place (that is never cut short).
        PluginStopSignals::removeTemporaries();
        if (! stopSaid.exchange (true))
        {
            writeText ("The run was stopped by ");
            writeText (nameOf (stopSignal.load()));
            writeText (" and ended at once by a second ");
            writeText (nameOf (signalNumber));
            writeText ("; none of its outputs was written.\n");
        }
        ::_exit (128 + stopSignal.load());
    }

    const int index = indexOf (signalNumber);
    const auto& before = previous[index >= 0 ? index : 0];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr)
        before.sa_sigaction (signalNumber, info, context);
    else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr)
        before.sa_handler (signalNumber);
    else if (before.sa_handler == SIG_DFL)
    {
        // The default ends the process: the temporary files go first, then the signal does its
        // work once this handler returns (it is blocked until then).
        PluginStopSignals::removeTemporaries();
        struct sigaction fallback
        {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset (&fallback.sa_mask);
        ::sigaction (signalNumber, &fallback, nullptr);
        ::raise (signalNumber);
    }
    errno = savedErrno;
}

// Puts the run's handler on `signalNumber`.
void handleStop (int signalNumber) noexcept
{
    struct sigaction action
    {};
    action.sa_sigaction = &onStopSignal;
    // One stop signal at a time: a second one waits until the first is recorded.
    sigemptyset (&action.sa_mask);
    for (const int each : stopSignals)
        sigaddset (&action.sa_mask, each);
    // Restarted calls keep every reader and writer unaware of the signal; the run sees the
    // request at its next block.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction (signalNumber, &action, nullptr);
}
} // namespace

void PluginStopSignals::recordStartingState() noexcept
{
    if (startRecorded.load())
        return;
    for (size_t i = 0; i < std::size (stopSignals); ++i)
    {
        struct sigaction current
        {};
        ignoredAtStart[i].store (::sigaction (stopSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0
                                 && current.sa_handler == SIG_IGN);
    }
    startRecorded.store (true);
}

bool PluginStopSignals::wasIgnoredAtStart (int signalNumber) noexcept
{
    const int index = indexOf (signalNumber);
    return index >= 0 && startRecorded.load() && ignoredAtStart[index].load();
}

namespace
{
void takeBack() noexcept;
}

void PluginStopSignals::installAtStart() noexcept
{
    recordStartingState();
    install();
    listening.store (true);
    // The toolkit puts its own SIGINT handler in as it starts its message loop; until install()
    // takes SIGINT back, one that comes waits.
    if (! wasIgnoredAtStart (SIGINT))
    {
        sigset_t interrupt;
        sigemptyset (&interrupt);
        sigaddset (&interrupt, SIGINT);
        ::sigprocmask (SIG_BLOCK, &interrupt, nullptr);
        interruptHeld.store (true);
    }
}

void PluginStopSignals::install()
{
    if (installed.exchange (true))
    {
        takeBack();
        return;
    }

    if (int ends[2]; ::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        wakeRead.store (ends[0]);
        wakeWrite.store (ends[1]);
    }

    for (size_t i = 0; i < std::size (stopSignals); ++i)
    {
        // nohup, "trap '' INT", or a shell that starts the run in the background: a signal ignored
        // when the process started stays ignored, also where the toolkit has since put its own
        // handler in (JUCE catches SIGINT for its message loop).
        if (wasIgnoredAtStart (stopSignals[i]))
        {
            struct sigaction ignore
            {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset (&ignore.sa_mask);
            ::sigaction (stopSignals[i], &ignore, &previous[i]);
            continue;
        }
        if (::sigaction (stopSignals[i], nullptr, &previous[i]) != 0)
            continue;
        if ((previous[i].sa_flags & SA_SIGINFO) == 0 && previous[i].sa_handler == SIG_IGN)
            continue;

        handleStop (stopSignals[i]);
    }
}

namespace
{
void takeBack() noexcept
{
    // A handler a library put in since (JUCE's for SIGINT) is what a window gets; the run's is
    // this one again.
    for (size_t i = 0; i < std::size (stopSignals); ++i)
    {
        if (PluginStopSignals::wasIgnoredAtStart (stopSignals[i]))
            continue;
        struct sigaction current
        {};
        if (::sigaction (stopSignals[i], nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &onStopSignal)
            continue;
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN)
            continue;
        previous[i] = current;
        handleStop (stopSignals[i]);
    }
    if (interruptHeld.exchange (false))
    {
        sigset_t interrupt;
        sigemptyset (&interrupt);
        sigaddset (&interrupt, SIGINT);
        ::sigprocmask (SIG_UNBLOCK, &interrupt, nullptr);
    }
}
} // namespace

void PluginStopSignals::setListening (bool shouldListen) noexcept
{
    listening.store (shouldListen);
}

int PluginStopSignals::stopRequested() noexcept
{
    return stopSignal.load (std::memory_order_relaxed);
}

int PluginStopSignals::exitCode() noexcept
{
    const int signalNumber = stopRequested();
    return signalNumber == 0 ? 0 : 128 + signalNumber;
}

juce::String PluginStopSignals::signalName()
{
    switch (stopRequested())
    {
        case 0: return {};
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: break;
    }
    return "signal " + juce::String (stopRequested());
}

namespace
{
// Takes a free slot of `slots` for `name` in `folder` without a lock (a signal handler reads the
// slots); `made` runs on the slot before it counts as held. -1 when the name is too long or no
// slot is free.
template <typename Slot, typename Made>
int holdSlot (Slot (&slots)[slotCount], int folder, const char* name, Made&& made) noexcept
{
    const auto length = std::strlen (name);
    if (length == 0 || length >= nameBytes)
        return -1;
    for (int slot = 0; slot < slotCount; ++slot)
    {
        auto& entry = slots[slot];
        int expected = slotFree;
        if (! entry.state.compare_exchange_strong (expected, slotFilling))
            continue;
        entry.folder = folder;
        std::memcpy (entry.name, name, length + 1);
        made (entry);
        entry.state.store (slotHeld);
        return slot;
    }
    return -1;
}
} // namespace

int PluginStopSignals::addTemporary (int folder, const char* name) noexcept
{
    return holdSlot (temporaries, folder, name, [] (TemporarySlot&) {});
}

void PluginStopSignals::removeTemporary (int slot) noexcept
{
    if (slot >= 0 && slot < slotCount)
        temporaries[slot].state.store (slotFree);
}

int PluginStopSignals::addFolder (int parent, const char* name) noexcept
{
    return holdSlot (folders, parent, name, [] (FolderSlot& entry) { entry.order.store (++foldersMade); });
}

void PluginStopSignals::removeFolder (int slot) noexcept
{
    if (slot >= 0 && slot < slotCount)
        folders[slot].state.store (slotFree);
}

void PluginStopSignals::removeTemporaries() noexcept
{
    for (auto& entry : temporaries)
        if (entry.state.load() == slotHeld)
            ::unlinkat (entry.folder, entry.name, 0);
    // The folders, the last made first: an inner one before the one that holds it.
    for (long after = std::numeric_limits<long>::max();;)
    {
        FolderSlot* latest = nullptr;
        for (auto& entry : folders)
            if (entry.state.load() == slotHeld && entry.order.load() < after && (latest == nullptr || entry.order.load() > latest->order.load()))
                latest = &entry;
        if (latest == nullptr)
            break;
        after = latest->order.load();
        ::unlinkat (latest->folder, latest->name, AT_REMOVEDIR);
    }
}

void PluginStopSignals::setEnded (const juce::String& before, const juce::String& after)
{
    ended.store (false);
    const auto copy = [] (char* destination, size_t size, const juce::String& text) {
        const auto bytes = text.toStdString();
        const auto count = std::min (bytes.size(), size - 1);
        std::memcpy (destination, bytes.data(), count);
        destination[count] = 0;
    };
    copy (endedBefore, sizeof (endedBefore), before);
    copy (endedAfter, sizeof (endedAfter), after);
    ended.store (true);
}

void PluginStopSignals::setPuttingInPlace (bool putting) noexcept
{
    puttingInPlace.store (putting);
}

void PluginStopSignals::noteSaid (const juce::String& line)
{
    if (stopRequested() != 0 && line.contains ("stopped by " + signalName()))
        stopSaid.store (true);
}

namespace
{
juce::String& runOutcome()
{
    static juce::String outcome;
    return outcome;
}
} // namespace

void PluginStopSignals::setRunOutcome (const juce::String& outcome)
{
    runOutcome() = outcome;
}

juce::String PluginStopSignals::getRunOutcome()
{
    return runOutcome();
}

bool PluginStopSignals::wasSaid() noexcept
{
    return stopSaid.load();
}

void PluginStopSignals::setSecondSignalGrace (int seconds) noexcept
{
    secondSignalGraceNs.store ((long long) seconds * 1'000'000'000);
}

void PluginStopSignals::clearStopRequest() noexcept
{
    stopSignal.store (0);
    stopSaid.store (false);
    if (const int wake = wakeRead.load(); wake >= 0)
    {
        char bytes[16];
        while (::read (wake, bytes, sizeof (bytes)) > 0)
        {
        }
    }
}

int PluginStopSignals::wakeDescriptor() noexcept
{
    return wakeRead.load();
}

void PluginStopSignals::awaitByteOrStop (int descriptor) noexcept
{
    while (stopRequested() == 0)
    {
        struct pollfd waiting
        {};
        waiting.fd = descriptor;
        waiting.events = POLLIN;
        const int ready = ::poll (&waiting, 1, 10);
        if (ready > 0)
        {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read (descriptor, &byte, 1);
            return;
        }
        if (ready < 0 && errno != EINTR)
            return;
    }
}
