#include "PluginCaptureVideoWriter/PluginCaptureVideoWriter.h"

#include "PluginDescriptorWrite/PluginDescriptorWrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
juce::String describeStatus (int status)
{
    if (WIFEXITED (status))
        return "exited with status " + juce::String (WEXITSTATUS (status));
    if (WIFSIGNALED (status))
        return "was ended by signal " + juce::String (WTERMSIG (status));
    return "ended abnormally";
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

juce::File PluginCaptureVideoWriter::getEncoderOutput() const
{
    return temporary != nullptr ? temporary->getPathToWrite() : getOutputFile();
}

juce::StringArray PluginCaptureVideoWriter::makeArguments (int w, int h) const
{
    // The container is named explicitly: the temporary file's name does not end in ".mkv".
    juce::StringArray args { "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-r", "60", "-f", "rawvideo",
                             "-pixel_format", "rgb24", "-video_size", juce::String (evenSize (w)) + "x" + juce::String (evenSize (h)),
                             "-i", "-", "-c:v", "libx265", "-x265-params", "log-level=error", "-crf", "0", "-pix_fmt", "yuv420p", "-r", "60",
                             "-f", "matroska" };
    args.add (getEncoderOutput().getFullPathName());
    return args;
}

void PluginCaptureVideoWriter::setFailed (const juce::String& reason)
{
    if (! failed)
        error = reason;
    failed = true;
}

bool PluginCaptureVideoWriter::open (int w, int h)
{
    if (opened || failed || w <= 0 || h <= 0)
        return false;

    const auto target = getOutputFile();
    // ffmpeg writes the file by name: the temporary file beside it, a device or FIFO itself, or
    // the spool file of a descriptor.
    temporary = std::make_unique<PluginOutputFile> (target);
    if (const auto opened = temporary->openByName(); opened.failed())
    {
        // What stands in the way, as the writer names it (a folder that does not exist, a file or a
        // link loop on the path), in the form of every output error.
        setFailed ("--captureName: " + target.getFullPathName() + ": " + opened.getErrorMessage());
        temporary.reset();
        return false;
    }

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        setFailed ("Cannot start the video encoder for " + target.getFullPathName() + ": no pipe.");
        return false;
    }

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
        setFailed ("Cannot start the video encoder \"" + arguments[0] + "\" for " + target.getFullPathName() + ": "
                   + juce::String (std::strerror (result)) + (result == ENOENT ? " (install ffmpeg)." : "."));
        return false;
    }

    pipeFd = fds[1];
    child = pid;
    width = evenSize (w);
    height = evenSize (h);
    opened = true;
    return true;
}

void PluginCaptureVideoWriter::writeFrame (const juce::Image& image)
{
    const int w = image.getWidth();
    const int h = image.getHeight();

    if (failed || w <= 0 || h <= 0)
        return;
    if (opened && (evenSize (w) != width || evenSize (h) != height))
        return;
    if (! opened && ! open (w, h))
        return;

    // An odd size is padded by repeating the last column and row.
    frameBuffer.resize (static_cast<std::size_t> (width) * static_cast<std::size_t> (height) * 3);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    auto* out = frameBuffer.data();
    for (int y = 0; y < height; ++y)
    {
        const int sourceY = std::min (y, h - 1);
        for (int x = 0; x < width; ++x)
        {
            const auto colour = pixels.getPixelColour (std::min (x, w - 1), sourceY);
            *out++ = colour.getRed();
            *out++ = colour.getGreen();
            *out++ = colour.getBlue();
        }
    }

    // An encoder that quit fails the write and never the process.
    if (PluginDescriptorWrite::writeAll (pipeFd, frameBuffer.data(), frameBuffer.size()) != 0)
    {
        setFailed ("The video encoder for " + getOutputFile().getFullPathName() + " stopped reading frames");
        close(); // reaps the encoder and adds how it ended
        return;
    }
    ++framesWritten;
}

bool PluginCaptureVideoWriter::close()
{
    if (! opened)
        return ! failed;

    ::close (pipeFd); // end of stream: the encoder finishes the file
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid (child, &status, 0)) < 0 && errno == EINTR)
    {
    }
    pipeFd = -1;
    child = -1;
    width = height = 0;
    opened = false;

    const auto target = getOutputFile();
    const bool succeeded = waited >= 0 && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    if (failed)
    {
        // The first reason stays; how the encoder ended completes it.
        error += waited >= 0 ? ": the encoder " + describeStatus (status) + "." : ".";
    }
    else if (! succeeded)
        setFailed ("The video encoder for " + target.getFullPathName() + " "
                   + (waited >= 0 ? describeStatus (status) : juce::String ("could not be waited for")) + ".");
    else if (temporary == nullptr
             || (temporary->getKind() == PluginOutputFile::Kind::stream ? ! temporary->getPathToWrite().exists()
                                                                        : temporary->getPathToWrite().getSize() == 0))
        setFailed ("The video encoder for " + target.getFullPathName() + " wrote no file.");
    else if (const auto committed = temporary->commit(); committed.failed())
        setFailed ("--captureName: " + target.getFullPathName() + ": " + committed.getErrorMessage());

    temporary.reset(); // a failed encoder's partial file goes with it
    return ! failed;
}
