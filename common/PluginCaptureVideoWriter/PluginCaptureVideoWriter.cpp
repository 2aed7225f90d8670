#include "PluginCaptureVideoWriter/PluginCaptureVideoWriter.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
/** Writes everything, or stops at the first error. A reader that went away must not kill the
    process: SIGPIPE is blocked for this thread while writing and a raised one is taken back. */
void writeAll (int fd, const unsigned char* data, std::size_t size)
{
    sigset_t pipeSignal, previous;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, &previous);

    bool brokenPipe = false;
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            brokenPipe = errno == EPIPE;
            break;
        }
        data += written;
        size -= static_cast<std::size_t> (written);
    }

    if (brokenPipe && ! sigismember (&previous, SIGPIPE))
    {
        const timespec noWait { 0, 0 };
        sigtimedwait (&pipeSignal, nullptr, &noWait);
    }
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
}
} // namespace

PluginCaptureVideoWriter::PluginCaptureVideoWriter (const juce::File& dir, const juce::String& captureName,
                                                    const juce::String& layoutSuffix)
    : directory (dir), name (captureName), suffix (layoutSuffix)
{
}

PluginCaptureVideoWriter::~PluginCaptureVideoWriter()
{
    close();
}

juce::File PluginCaptureVideoWriter::getOutputFile() const
{
    return directory.getChildFile ("tmp." + name + suffix + ".mkv");
}

juce::StringArray PluginCaptureVideoWriter::makeArguments (int w, int h) const
{
    juce::StringArray args { "ffmpeg", "-y", "-r", "60", "-f", "rawvideo", "-pixel_format", "rgb24",
                             "-video_size", juce::String (w) + "x" + juce::String (h), "-i", "-",
                             "-c:v", "libx265", "-crf", "0", "-pix_fmt", "yuv420p", "-r", "60" };
    args.add (getOutputFile().getFullPathName());
    return args;
}

bool PluginCaptureVideoWriter::open (int w, int h)
{
    if (opened || w <= 0 || h <= 0)
        return false;

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[0], STDIN_FILENO);

    const auto arguments = makeArguments (w, h);
    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    pid_t pid = -1;
    const int result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[0]);

    if (result != 0)
    {
        ::close (fds[1]);
        return false;
    }

    pipeFd = fds[1];
    child = pid;
    width = w;
    height = h;
    opened = true;
    return true;
}

void PluginCaptureVideoWriter::writeFrame (const juce::Image& image)
{
    const int w = image.getWidth();
    const int h = image.getHeight();

    if (opened && (w != width || h != height))
        return;
    if (! opened && ! open (w, h))
        return;

    frameBuffer.resize (static_cast<std::size_t> (w) * static_cast<std::size_t> (h) * 3);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    auto* out = frameBuffer.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            *out++ = colour.getRed();
            *out++ = colour.getGreen();
            *out++ = colour.getBlue();
        }

    writeAll (pipeFd, frameBuffer.data(), frameBuffer.size());
}

void PluginCaptureVideoWriter::close()
{
    if (! opened)
        return;

    ::close (pipeFd); // end of stream: the encoder finishes the file
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    pipeFd = -1;
    child = -1;
    width = height = 0;
    opened = false;
}
