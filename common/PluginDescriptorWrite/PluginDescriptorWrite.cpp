#include "PluginDescriptorWrite/PluginDescriptorWrite.h"

#include "PluginCallerDescriptors/PluginCallerDescriptors.h"
#include "PluginStopSignals/PluginStopSignals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PluginDescriptorWrite
{
int writeAllUnguarded (int descriptor, const void* data, std::size_t size) noexcept
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (descriptor, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        bytes += written;
        size -= static_cast<std::size_t> (written);
    }
    return 0;
}

namespace
{
// writeAllUnguarded, except that a write that would wait for room (a pipe, FIFO or socket whose
// reader does not read) waits only until a stop signal is recorded, and then fails with ECANCELED:
// a run blocked on a reader that went to sleep ends on one signal. Such a descriptor is written in
// pieces that fit once it has room, so that no write blocks; a file or device is written as asked.
int writeAllStoppable (int descriptor, const void* data, std::size_t size, std::size_t* done = nullptr) noexcept
{
    const int wake = PluginStopSignals::wakeDescriptor();
    struct stat info
    {};
    if (wake < 0 || ::fstat (descriptor, &info) != 0 || ! (S_ISFIFO (info.st_mode) || S_ISSOCK (info.st_mode)))
    {
        const int error = writeAllUnguarded (descriptor, data, size);
        if (error == 0 && done != nullptr)
            *done += size;
        return error;
    }

    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        pollfd waiting[2] = { { descriptor, POLLOUT, 0 }, { wake, POLLIN, 0 } };
        if (::poll (waiting, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (waiting[0].revents == 0)
        {
            if (PluginStopSignals::stopRequested() != 0)
                return ECANCELED;
            continue;
        }
        const auto written = ::write (descriptor, bytes, std::min<std::size_t> (size, PIPE_BUF));
        if (written < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        bytes += written;
        size -= static_cast<std::size_t> (written);
        if (done != nullptr)
            *done += static_cast<std::size_t> (written);
    }
    return 0;
}
} // namespace

int writeAll (int descriptor, const void* data, std::size_t size, std::size_t* written) noexcept
{
    sigset_t pipeSignal, previous;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, &previous);

    const int error = writeAllStoppable (descriptor, data, size, written);

    // Pending also after a short count, and possibly raised by an earlier write of the loop than
    // the one that failed: whatever these writes raised is taken back before the mask opens.
    if (! sigismember (&previous, SIGPIPE))
    {
        sigset_t pending;
        const timespec noWait {};
        while (sigpending (&pending) == 0 && sigismember (&pending, SIGPIPE))
            if (sigtimedwait (&pipeSignal, nullptr, &noWait) < 0 && errno != EINTR)
                break;
    }
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    return error;
}

int writeToStandardOutput (const void* data, std::size_t size, bool endsQuietlyWithoutReader) noexcept
{
    // A standard output the caller closed now holds /dev/null, which would swallow the text.
    if (! PluginCallerDescriptors::wasPassed (STDOUT_FILENO))
        return EBADF;
    std::cout.flush();
    std::fflush (stdout);
    if (endsQuietlyWithoutReader)
        return writeAllStoppable (STDOUT_FILENO, data, size);
    return writeAll (STDOUT_FILENO, data, size);
}

juce::String describe (int error)
{
    return juce::String (std::strerror (error));
}
} // namespace PluginDescriptorWrite
