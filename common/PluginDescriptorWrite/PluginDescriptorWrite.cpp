#include "PluginDescriptorWrite/PluginDescriptorWrite.h"

#include "PluginCallerDescriptors/PluginCallerDescriptors.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <pthread.h>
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

int writeAll (int descriptor, const void* data, std::size_t size) noexcept
{
    sigset_t pipeSignal, previous;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, &previous);

    const int error = writeAllUnguarded (descriptor, data, size);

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
        return writeAllUnguarded (STDOUT_FILENO, data, size);
    return writeAll (STDOUT_FILENO, data, size);
}

juce::String describe (int error)
{
    return juce::String (std::strerror (error));
}
} // namespace PluginDescriptorWrite
