#include "PluginStopSignals/PluginStopSignals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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
std::atomic<int> stopSignal { 0 };
std::atomic<bool> listening { false };
std::atomic<bool> installed { false };
// A pipe written once when a stop is recorded, so that a wait can end on it (wakeDescriptor()).
std::atomic<int> wakeRead { -1 }, wakeWrite { -1 };
struct sigaction previous[std::size (stopSignals)];
// Which stop signals the caller had set to ignored when the process started (before any library
// installed a handler of its own), once recordStartingState() ran.
std::atomic<bool> startRecorded { false };
std::atomic<bool> ignoredAtStart[std::size (stopSignals)] {};

int indexOf (int signalNumber) noexcept
{
    for (size_t i = 0; i < std::size (stopSignals); ++i)
        if (stopSignals[i] == signalNumber)
            return (int) i;
    return -1;
}

// Async-signal-safe throughout: atomics, sigaction, raise, unlinkat, _exit.
void onStopSignal (int signalNumber, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (listening.load())
    {
        int none = 0;
        if (stopSignal.compare_exchange_strong (none, signalNumber))
        {
            if (const int wake = wakeWrite.load(); wake >= 0)
            {
                const char byte = 1;
                [[maybe_unused]] const auto written = ::write (wake, &byte, 1);
            }
            errno = savedErrno; // the run stops at its next block
            return;
        }
        // Asked again before the run got to it: end now, leaving no temporary file.
        PluginStopSignals::removeTemporaries();
        ::_exit (128 + signalNumber);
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

void PluginStopSignals::install()
{
    if (installed.exchange (true))
        return;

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

        struct sigaction action
        {};
        action.sa_sigaction = &onStopSignal;
        sigemptyset (&action.sa_mask);
        // Restarted calls keep every reader and writer unaware of the signal; the run sees the
        // request at its next block.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigaction (stopSignals[i], &action, nullptr);
    }
}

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

int PluginStopSignals::addTemporary (int folder, const char* name) noexcept
{
    const auto length = std::strlen (name);
    if (length == 0 || length >= nameBytes)
        return -1;
    for (int slot = 0; slot < slotCount; ++slot)
    {
        auto& entry = temporaries[slot];
        int expected = slotFree;
        if (! entry.state.compare_exchange_strong (expected, slotFilling))
            continue;
        entry.folder = folder;
        std::memcpy (entry.name, name, length + 1);
        entry.state.store (slotHeld);
        return slot;
    }
    return -1;
}

void PluginStopSignals::removeTemporary (int slot) noexcept
{
    if (slot >= 0 && slot < slotCount)
        temporaries[slot].state.store (slotFree);
}

void PluginStopSignals::removeTemporaries() noexcept
{
    for (auto& entry : temporaries)
        if (entry.state.load() == slotHeld)
            ::unlinkat (entry.folder, entry.name, 0);
}

void PluginStopSignals::clearStopRequest() noexcept
{
    stopSignal.store (0);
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
