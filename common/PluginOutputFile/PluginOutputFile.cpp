#include "PluginOutputFile/PluginOutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t outputBufferBytes = 1 << 16;
constexpr int maximumOutputLinkDepth = 40; // as the kernel's own limit on nested links

juce::String systemReason (int error)
{
    return juce::String (std::strerror (error));
}

juce::String describeRefusal (mode_t mode)
{
    if (S_ISDIR (mode))
        return "it is a folder, not a file";
    if (S_ISBLK (mode))
        return "it is a block device; only files, character devices and FIFOs are written";
    if (S_ISSOCK (mode))
        return "it is a socket; only files, character devices and FIFOs are written";
    return "it is not a file, a character device or a FIFO";
}

/** The path a chain of symbolic links ends at (the path itself when it is no link), whether or not
    that path exists. Each link's text is read relative to the folder of the link. */
juce::Result followLinks (const juce::File& start, juce::File& end)
{
    auto path = start.getFullPathName().toStdString();
    for (int depth = 0; depth <= maximumOutputLinkDepth; ++depth)
    {
        struct stat info
        {};
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
        {
            end = juce::File (juce::String (path));
            return juce::Result::ok();
        }

        char text[PATH_MAX];
        const auto length = ::readlink (path.c_str(), text, sizeof (text) - 1);
        if (length < 0)
            return juce::Result::fail ("the link cannot be read: " + systemReason (errno));
        text[length] = '\0';

        if (text[0] == '/')
            path = text;
        else
            path = juce::File (juce::String (path)).getParentDirectory().getChildFile (juce::String (text)).getFullPathName().toStdString();
    }
    return juce::Result::fail ("it is a chain of more than " + juce::String (maximumOutputLinkDepth) + " links");
}

/** Keeps a reader that went away from ending the process: SIGPIPE is blocked for this thread
    while writing and a raised one is taken back, so the write just fails with EPIPE. */
ssize_t writeWithoutPipeSignal (int descriptor, const void* data, size_t size)
{
    sigset_t pipeSignal, previous;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, &previous);

    ssize_t written = 0;
    do
        written = ::write (descriptor, data, size);
    while (written < 0 && errno == EINTR);
    const int error = errno;

    if (written < 0 && error == EPIPE && ! sigismember (&previous, SIGPIPE))
    {
        const timespec none {};
        while (sigtimedwait (&pipeSignal, nullptr, &none) < 0 && errno == EINTR)
        {
        }
    }
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}
} // namespace

//==============================================================================
class PluginOutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (PluginOutputFile& ownerToUse) : owner (ownerToUse) {}
    ~Stream() override { owner.flushBuffer(); }

    void flush() override { owner.flushBuffer(); }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        if (owner.kind == Kind::replacement)
        {
            if (! owner.flushBuffer() || ::lseek (owner.descriptor, newPosition, SEEK_SET) < 0)
                return false;
            owner.position = newPosition;
            return true;
        }
        if (owner.spoolForSeeking && newPosition <= owner.spoolEnd)
        {
            owner.position = newPosition;
            return true;
        }
        return newPosition == owner.position; // a device or FIFO cannot go back
    }

    juce::int64 getPosition() override { return owner.position; }

    bool write (const void* data, size_t size) override { return owner.writeBytes (data, size); }

private:
    PluginOutputFile& owner;
};

//==============================================================================
PluginOutputFile::PluginOutputFile (const juce::File& targetToUse, int readerWaitMsToUse)
    : target (targetToUse), readerWaitMs (std::max (0, readerWaitMsToUse))
{
}

PluginOutputFile::~PluginOutputFile()
{
    ownStream.reset();
    discard();
}

void PluginOutputFile::discard()
{
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
    if (kind == Kind::replacement && temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
    temporary = juce::File();
    kind = Kind::none;
    buffered = 0;
}

juce::Result PluginOutputFile::open (bool needsSeeking)
{
    discard();
    writeError.clear();
    position = spoolEnd = 0;
    buffered = 0;
    spool.reset();

    if (target == juce::File())
        return juce::Result::fail ("no file name was given");

    const auto path = target.getFullPathName();
    struct stat info
    {};
    const bool exists = ::stat (path.toRawUTF8(), &info) == 0;

    if (exists && (S_ISCHR (info.st_mode) || S_ISFIFO (info.st_mode)))
    {
        // The path itself is opened, not its resolved name: /dev/stdout leads through /proc to a
        // pipe that has no name of its own. Never created, never truncated.
        const bool fifo = S_ISFIFO (info.st_mode);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + readerWaitMs;
        for (;;)
        {
            descriptor = ::open (path.toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
            if (descriptor >= 0 || ! fifo || errno != ENXIO || juce::Time::getMillisecondCounterHiRes() >= deadline)
                break;
            juce::Thread::sleep (10); // ENXIO: no program has the FIFO open for reading yet
        }
        if (descriptor < 0)
        {
            if (fifo && errno == ENXIO)
                return juce::Result::fail ("no program reads the FIFO (waited " + juce::String (readerWaitMs / 1000.0, 1) + " s)");
            return juce::Result::fail ("it cannot be opened for writing: " + systemReason (errno));
        }
        if (fifo)
            ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);

        destination = target;
        kind = Kind::stream;
        spoolForSeeking = needsSeeking;
        return juce::Result::ok();
    }

    if (exists && ! S_ISREG (info.st_mode))
        return juce::Result::fail (describeRefusal (info.st_mode));

    if (exists)
    {
        char resolved[PATH_MAX];
        if (::realpath (path.toRawUTF8(), resolved) == nullptr)
            return juce::Result::fail ("its links cannot be followed: " + systemReason (errno));
        destination = juce::File (juce::String (resolved));
    }
    else if (const auto followed = followLinks (target, destination); followed.failed())
        return followed;

    const auto folder = destination.getParentDirectory();
    struct stat folderInfo
    {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &folderInfo) != 0 || ! S_ISDIR (folderInfo.st_mode))
        return juce::Result::fail ("the folder " + folder.getFullPathName() + " does not exist");

    // Hidden, beside the destination (a rename never crosses file systems), with its extension,
    // created exclusively so that nothing already there is opened; the process's umask applies to
    // a new file.
    auto& random = juce::Random::getSystemRandom();
    int error = 0;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        temporary = folder.getChildFile ("." + destination.getFileNameWithoutExtension() + "_temp"
                                         + juce::String::toHexString (random.nextInt64()) + destination.getFileExtension());
        descriptor = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (descriptor < 0 && error != EEXIST)
            break;
    }
    if (descriptor < 0)
    {
        temporary = juce::File();
        return juce::Result::fail ("no file can be created in " + folder.getFullPathName() + ": " + systemReason (error));
    }
    kind = Kind::replacement;

    if (exists)
    {
        ::fchmod (descriptor, info.st_mode & 07777);
        if (::geteuid() == 0) // only a privileged process may give a file away; others keep it
            if (::fchown (descriptor, info.st_uid, info.st_gid) != 0)
            {
            }
    }
    return juce::Result::ok();
}

juce::File PluginOutputFile::getPathToWrite() const
{
    return kind == Kind::replacement ? temporary : destination;
}

juce::OutputStream& PluginOutputFile::getStream()
{
    jassert (kind != Kind::none);
    if (ownStream == nullptr)
        ownStream = std::make_unique<Stream> (*this);
    return *ownStream;
}

std::unique_ptr<juce::OutputStream> PluginOutputFile::createStream()
{
    jassert (kind != Kind::none);
    return std::make_unique<Stream> (*this);
}

bool PluginOutputFile::writeBytes (const void* data, size_t size)
{
    if (kind == Kind::none || writeError.isNotEmpty())
        return false;

    if (kind == Kind::stream && spoolForSeeking)
    {
        const auto end = position + (juce::int64) size;
        if ((juce::int64) spool.getSize() < end)
            spool.ensureSize ((size_t) std::max<juce::int64> (end, (juce::int64) spool.getSize() * 2), false);
        spool.copyFrom (data, (size_t) position, size);
        position = end;
        spoolEnd = std::max (spoolEnd, end);
        return true;
    }

    if (buffer.getSize() < outputBufferBytes)
        buffer.setSize (outputBufferBytes);
    if (buffered + size > outputBufferBytes && ! flushBuffer())
        return false;
    if (size >= outputBufferBytes)
    {
        buffered = 0;
        const auto* bytes = static_cast<const char*> (data);
        size_t done = 0;
        while (done < size)
        {
            const auto n = writeWithoutPipeSignal (descriptor, bytes + done, size - done);
            if (n <= 0)
            {
                writeError = n < 0 ? systemReason (errno) : juce::String ("the system accepted no data");
                return false;
            }
            done += (size_t) n;
        }
    }
    else
    {
        buffer.copyFrom (data, buffered, size);
        buffered += size;
    }
    position += (juce::int64) size;
    return true;
}

bool PluginOutputFile::flushBuffer()
{
    if (writeError.isNotEmpty())
        return false;
    const auto* bytes = static_cast<const char*> (buffer.getData());
    size_t done = 0;
    while (done < buffered)
    {
        const auto n = writeWithoutPipeSignal (descriptor, bytes + done, buffered - done);
        if (n <= 0)
        {
            writeError = n < 0 ? systemReason (errno) : juce::String ("the system accepted no data");
            buffered = 0;
            return false;
        }
        done += (size_t) n;
    }
    buffered = 0;
    return true;
}

juce::Result PluginOutputFile::commit()
{
    if (kind == Kind::none)
        return juce::Result::fail ("the file was not opened");

    ownStream.reset();
    flushBuffer();

    if (kind == Kind::stream && spoolForSeeking && writeError.isEmpty())
    {
        spoolForSeeking = false;
        const auto end = position;
        position = 0;
        writeBytes (spool.getData(), (size_t) spoolEnd);
        flushBuffer();
        position = end;
        spool.reset();
    }

    if (writeError.isNotEmpty())
    {
        const auto reason = writeError;
        discard();
        return juce::Result::fail ("writing failed: " + reason);
    }

    if (kind == Kind::stream)
    {
        const bool closed = ::close (descriptor) == 0;
        const int error = errno;
        descriptor = -1;
        kind = Kind::none;
        return closed ? juce::Result::ok() : juce::Result::fail ("writing failed: " + systemReason (error));
    }

    // The data reaches the disk before the name points at it, so a crash leaves the old file or
    // the new one, never an empty one.
    if (::fsync (descriptor) != 0 || ::close (descriptor) != 0)
    {
        const int error = errno;
        descriptor = -1;
        discard();
        return juce::Result::fail ("writing failed: " + systemReason (error));
    }
    descriptor = -1;

    if (::rename (temporary.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
    {
        const int error = errno;
        discard();
        return juce::Result::fail ("it could not be replaced (" + systemReason (error) + "); it was left unchanged");
    }
    temporary = juce::File();
    kind = Kind::none;
    return juce::Result::ok();
}

juce::Result PluginOutputFile::write (const juce::File& target, const void* data, size_t size)
{
    PluginOutputFile file (target);
    if (auto opened = file.open(); opened.failed())
        return opened;
    file.getStream().write (data, size);
    return file.commit();
}

juce::Result PluginOutputFile::writeText (const juce::File& target, const juce::String& text)
{
    const auto bytes = text.toUTF8();
    return write (target, bytes.getAddress(), bytes.sizeInBytes() - 1);
}
