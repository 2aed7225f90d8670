#include "PluginOutputFile/PluginOutputFile.h"

#include "PluginCallerDescriptors/PluginCallerDescriptors.h"
#include "PluginDescriptorWrite/PluginDescriptorWrite.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t outputBufferBytes = 1 << 16;
constexpr int maximumOutputLinkDepth = 40; // as the kernel's own limit on nested links

juce::String systemReason (int error)
{
    return PluginDescriptorWrite::describe (error);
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

// A descriptor the caller did not pass belongs to the program (the toolkit's sockets): never
// written as output, whatever it is open on.
juce::Result checkPassed (int descriptor)
{
    if (PluginCallerDescriptors::wasPassed (descriptor))
        return juce::Result::ok();
    return juce::Result::fail ("the descriptor " + juce::String (descriptor) + " is not open");
}

bool isNumber (const std::string& text)
{
    return ! text.empty() && text.size() < 10 && text.find_first_not_of ("0123456789") == std::string::npos;
}

// The folder of this process's (or this thread's) descriptors in /proc, as the walk spells it
// once /proc/self and /proc/thread-self are resolved.
bool isOwnDescriptorFolder (const juce::String& path)
{
    const auto own = "/proc/" + juce::String (::getpid());
    if (path == own + "/fd")
        return true;
    return path.startsWith (own + "/task/") && path.endsWith ("/fd")
           && path.fromFirstOccurrenceOf (own + "/task/", false, false).upToFirstOccurrenceOf ("/", false, false) == juce::String (::gettid());
}

void splitInto (std::deque<std::string>& names, const std::string& path, bool atFront)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size())
    {
        const auto end = std::min (path.find ('/', start), path.size());
        if (end > start)
            parts.push_back (path.substr (start, end - start));
        start = end + 1;
    }
    if (atFront)
        names.insert (names.begin(), parts.begin(), parts.end());
    else
        names.insert (names.end(), parts.begin(), parts.end());
}

// Creates a new file under a fresh name from makeName in the folder (AT_FDCWD for a full path),
// exclusively, so that nothing already there is opened; tries another name while the one made is
// taken. The descriptor, or -1 with errno set; name is the last name tried.
int createExclusively (int folder, const std::function<juce::String()>& makeName, juce::String& name, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = makeName();
        const int created = ::openat (folder, name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (created >= 0 || errno != EEXIST)
            return created;
    }
    return -1;
}
} // namespace

//==============================================================================
/** A path walked one name at a time, links followed by hand: where it ends is the folder
    (held open) and the last name in it, which is no link. */
struct PluginOutputFile::Walk
{
    int folder = -1;         // an O_PATH descriptor of the folder that holds name
    juce::String folderPath; // that folder with its links resolved; empty for the root
    juce::String name;       // the last name: a file, a device, a folder, or nothing yet
    bool exists = false;
    int descriptorNumber = -1; // the path names this process's descriptor
    bool createFolders = false;
    // The folders this walk created, in order: each as its parent folder (a descriptor) and name.
    std::vector<std::pair<int, std::string>> created;
    // Of name, when it exists.
    struct stat info
    {};

    Walk() = default;
    Walk (const Walk&) = delete;
    Walk& operator= (const Walk&) = delete;
    ~Walk()
    {
        setFolder (-1);
        removeCreatedFolders (created);
    }

    // Removes folders a walk created (the last first), as long as they are still empty.
    static void removeCreatedFolders (std::vector<std::pair<int, std::string>>& folders)
    {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        {
            ::unlinkat (it->first, it->second.c_str(), AT_REMOVEDIR);
            ::close (it->first);
        }
        folders.clear();
    }

    static void keepCreatedFolders (std::vector<std::pair<int, std::string>>& folders)
    {
        for (auto& folder : folders)
            ::close (folder.first);
        folders.clear();
    }

    void setFolder (int newFolder)
    {
        if (folder >= 0)
            ::close (folder);
        folder = newFolder;
    }

    juce::File file() const { return juce::File (folderPath + "/" + name); }

    juce::Result run (const juce::String& path)
    {
        std::deque<std::string> names;
        splitInto (names, path.toStdString(), false);
        if (! openRoot())
            return juce::Result::fail ("the root folder cannot be opened: " + systemReason (errno));

        int links = 0;
        while (! names.empty())
        {
            const auto next = names.front();
            names.pop_front();
            const bool last = names.empty();

            if (next == ".")
                continue;
            if (next == "..")
            {
                const int parent = ::openat (folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (parent < 0)
                    return juce::Result::fail ("the folder above " + folderPath + " cannot be opened: " + systemReason (errno));
                setFolder (parent);
                folderPath = folderPath.upToLastOccurrenceOf ("/", false, false);
                continue;
            }

            const auto here = folderPath + "/" + juce::String (next);
            if (last && isNumber (next) && isOwnDescriptorFolder (folderPath))
            {
                descriptorNumber = std::stoi (next);
                return juce::Result::ok();
            }

            struct stat nextInfo
            {};
            if (::fstatat (folder, next.c_str(), &nextInfo, AT_SYMLINK_NOFOLLOW) != 0)
            {
                if (errno == ENOENT && last)
                {
                    name = juce::String (next);
                    exists = false;
                    return juce::Result::ok();
                }
                if (errno == ENOENT && createFolders)
                {
                    // Made here, after every link on the way was checked, and only below them.
                    const bool made = ::mkdirat (folder, next.c_str(), 0777) == 0;
                    if (! made && errno != EEXIST)
                        return juce::Result::fail ("the folder " + here + " cannot be created: " + systemReason (errno));
                    if (made)
                        if (const int parent = ::fcntl (folder, F_DUPFD_CLOEXEC, 0); parent >= 0)
                            created.emplace_back (parent, next);
                    names.push_front (next);
                    continue;
                }
                if (errno == ENOENT)
                    return juce::Result::fail ("the folder " + here + " does not exist");
                return juce::Result::fail (here + " cannot be reached: " + systemReason (errno));
            }

            if (S_ISLNK (nextInfo.st_mode))
            {
                if (++links > maximumOutputLinkDepth)
                    return juce::Result::fail ("it is a chain of more than " + juce::String (maximumOutputLinkDepth) + " links");
                if (const auto refused = mayFollow (nextInfo, here); refused.failed())
                    return refused;

                char text[PATH_MAX];
                const auto length = ::readlinkat (folder, next.c_str(), text, sizeof (text) - 1);
                if (length <= 0)
                    return juce::Result::fail ("the link " + here + " cannot be read: " + systemReason (length < 0 ? errno : ENOENT));
                text[length] = '\0';
                if (text[0] == '/' && ! openRoot())
                    return juce::Result::fail ("the root folder cannot be opened: " + systemReason (errno));
                splitInto (names, text, true);
                continue;
            }

            if (last)
            {
                name = juce::String (next);
                exists = true;
                info = nextInfo;
                return juce::Result::ok();
            }
            if (! S_ISDIR (nextInfo.st_mode))
                return juce::Result::fail (here + " is not a folder");
            const int child = ::openat (folder, next.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                return juce::Result::fail ("the folder " + here + " cannot be opened: " + systemReason (errno));
            setFolder (child);
            folderPath = here;
        }
        // The path ends at a folder: "/", or a last name of "." or "..".
        return juce::Result::fail ("it is a folder, not a file");
    }

private:
    bool openRoot()
    {
        setFolder (::open ("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        folderPath.clear();
        return folder >= 0;
    }

    // In a folder that anyone may write and whose sticky bit keeps users from removing each
    // other's files, anyone may also plant a link: only this user's links and the folder owner's
    // are followed, as the kernel does with fs.protected_symlinks, even when it does not.
    juce::Result mayFollow (const struct stat& link, const juce::String& path) const
    {
        struct stat folderInfo
        {};
        if (::fstat (folder, &folderInfo) != 0)
            return juce::Result::fail ("the folder of the link " + path + " cannot be examined: " + systemReason (errno));
        const bool shared = (folderInfo.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
        if (shared && link.st_uid != ::geteuid() && link.st_uid != folderInfo.st_uid)
            return juce::Result::fail ("the link " + path + " belongs to another user in a folder that anyone may write; it is not followed");
        return juce::Result::ok();
    }
};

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
        return newPosition == owner.position; // a device, FIFO or descriptor cannot go back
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
        ::unlinkat (folder, temporary.getFileName().toRawUTF8(), 0);
    if (spoolFile)
        ::unlink (temporary.getFullPathName().toRawUTF8());
    if (folder >= 0)
        ::close (folder);
    folder = -1;
    Walk::removeCreatedFolders (createdFolders);
    temporary = juce::File();
    spoolFile = false;
    kind = Kind::none;
    buffered = 0;
}

int PluginOutputFile::descriptorNamedBy (const juce::File& path)
{
    const auto text = path.getFullPathName();
    if (text == "/dev/stdout")
        return STDOUT_FILENO;
    if (text == "/dev/stderr")
        return STDERR_FILENO;
    for (const char* folderOfDescriptors : { "/dev/fd/", "/proc/self/fd/" })
        if (const auto number = text.fromFirstOccurrenceOf (folderOfDescriptors, false, false);
            text.startsWith (folderOfDescriptors) && isNumber (number.toStdString()))
            return number.getIntValue();
    return -1;
}

juce::Result PluginOutputFile::classify (const juce::File& path, Walk& walk, Kind& found, int& number)
{
    if (path == juce::File())
        return juce::Result::fail ("no file name was given");

    if (number = descriptorNamedBy (path); number >= 0)
    {
        found = Kind::descriptor;
        return checkPassed (number);
    }

    if (const auto walked = walk.run (path.getFullPathName()); walked.failed())
        return walked;

    if (walk.descriptorNumber >= 0)
    {
        number = walk.descriptorNumber;
        found = Kind::descriptor;
        return checkPassed (number);
    }
    else if (walk.exists && (S_ISCHR (walk.info.st_mode) || S_ISFIFO (walk.info.st_mode)))
        found = Kind::stream;
    else if (walk.exists && ! S_ISREG (walk.info.st_mode))
        return juce::Result::fail (describeRefusal (walk.info.st_mode));
    else
        found = Kind::replacement;
    return juce::Result::ok();
}

juce::Result PluginOutputFile::open (bool needsSeeking)
{
    return openAs (needsSeeking, false);
}

juce::Result PluginOutputFile::openByName()
{
    return openAs (false, true);
}

juce::Result PluginOutputFile::openAs (bool needsSeeking, bool byName)
{
    discard();
    writeError.clear();
    position = spoolEnd = 0;
    buffered = 0;
    spool.reset();
    spoolForSeeking = false;

    Walk walk;
    walk.createFolders = createFolders;
    Kind found = Kind::none;
    int number = -1;
    if (const auto classified = classify (target, walk, found, number); classified.failed())
        return classified;

    auto opened = juce::Result::ok();
    if (found == Kind::descriptor)
        opened = openDescriptor (number, byName);
    else if (found == Kind::stream)
        opened = openInPlace (walk);
    else
        opened = openReplacement (walk);
    spoolForSeeking = opened.wasOk() && needsSeeking && kind != Kind::replacement;
    if (opened.wasOk())
        std::swap (createdFolders, walk.created); // removed again unless the write is committed
    return opened;
}

juce::Result PluginOutputFile::openDescriptor (int number, bool byName)
{
    const int flags = ::fcntl (number, F_GETFL);
    if (flags < 0)
        return juce::Result::fail ("the descriptor " + juce::String (number) + " is not open");
    if ((flags & O_ACCMODE) == O_RDONLY)
        return juce::Result::fail ("the descriptor " + juce::String (number) + " is open for reading only");

    // A duplicate shares the open file: its position, and its append mode.
    descriptor = ::fcntl (number, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return juce::Result::fail ("the descriptor " + juce::String (number) + " cannot be used: " + systemReason (errno));
    destination = target;
    kind = Kind::descriptor;

    if (byName)
    {
        // The program that writes by name gets a file of its own; the content follows at commit.
        const auto folderForSpool = juce::File::getSpecialLocation (juce::File::tempDirectory);
        auto& random = juce::Random::getSystemRandom();
        juce::String spoolPath;
        const int created = createExclusively (
            AT_FDCWD,
            [&] {
                return folderForSpool.getChildFile (".qel-output-" + juce::String::toHexString (random.nextInt64()) + destination.getFileExtension())
                    .getFullPathName();
            },
            spoolPath, 0600);
        if (created < 0)
        {
            const int error = errno;
            discard();
            return juce::Result::fail ("no spool file can be created in " + folderForSpool.getFullPathName() + ": " + systemReason (error));
        }
        ::close (created);
        temporary = juce::File (spoolPath);
        spoolFile = true;
    }
    return juce::Result::ok();
}

juce::Result PluginOutputFile::openInPlace (Walk& walk)
{
    // Never created, never truncated: the reader or the device gets exactly what is written.
    const bool fifo = S_ISFIFO (walk.info.st_mode);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + readerWaitMs;
    for (;;)
    {
        descriptor = ::openat (walk.folder, walk.name.toRawUTF8(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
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

    destination = walk.file();
    kind = Kind::stream;
    return juce::Result::ok();
}

juce::Result PluginOutputFile::openReplacement (Walk& walk)
{
    const auto& info = walk.info;
    const auto name = walk.name.toRawUTF8();
    if (walk.exists && ::faccessat (walk.folder, name, W_OK, AT_EACCESS) != 0)
    {
        // What the shell's ">" refuses: a read-only file, one on a read-only file system.
        if (errno == EACCES || errno == EPERM)
            return juce::Result::fail ("permission denied: this user may not write it");
        return juce::Result::fail ("it cannot be written: " + systemReason (errno));
    }

    // Hidden, beside the destination (a rename never crosses file systems), with its extension,
    // created exclusively so that nothing already there is opened; the process's umask applies to
    // a new file.
    const auto destinationFile = walk.file();
    auto& random = juce::Random::getSystemRandom();
    juce::String temporaryName;
    descriptor = createExclusively (
        walk.folder,
        [&] {
            return "." + destinationFile.getFileNameWithoutExtension() + "_temp" + juce::String::toHexString (random.nextInt64())
                   + destinationFile.getFileExtension();
        },
        temporaryName, 0666);
    const int error = errno;
    if (descriptor < 0)
    {
        const auto folderName = walk.folderPath.isEmpty() ? juce::String ("/") : walk.folderPath;
        if (error == EACCES || error == EPERM)
            return juce::Result::fail ("permission denied: this user may not create files in " + folderName);
        return juce::Result::fail ("no file can be created in " + folderName + ": " + systemReason (error));
    }
    kind = Kind::replacement;
    folder = walk.folder;
    walk.folder = -1;
    destination = destinationFile;
    temporary = juce::File (walk.folderPath + "/" + temporaryName);

    if (walk.exists)
    {
        // The replacement keeps the owner and group. A user who cannot give the new file away
        // keeps it instead, which is right for the user's own file but would take another user's
        // file over: that is refused.
        if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) && ::fchown (descriptor, info.st_uid, info.st_gid) != 0
            && info.st_uid != ::geteuid())
        {
            discard();
            return juce::Result::fail ("permission denied: it belongs to another user, who would lose it to this one");
        }
        // After the owner: changing the owner may clear the set-ID bits.
        ::fchmod (descriptor, info.st_mode & 07777);
    }
    return juce::Result::ok();
}

juce::File PluginOutputFile::getPathToWrite() const
{
    return kind == Kind::replacement || spoolFile ? temporary : destination;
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

    if (spoolForSeeking)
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
        if (const int error = PluginDescriptorWrite::writeAll (descriptor, data, size); error != 0)
        {
            writeError = systemReason (error);
            return false;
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
    const auto count = buffered;
    buffered = 0;
    if (count == 0)
        return true;
    if (const int error = PluginDescriptorWrite::writeAll (descriptor, buffer.getData(), count); error != 0)
    {
        writeError = systemReason (error);
        return false;
    }
    return true;
}

juce::Result PluginOutputFile::deliverSpoolFile()
{
    const int spooled = ::open (temporary.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (spooled < 0)
        return juce::Result::fail ("the spool file " + temporary.getFullPathName() + " cannot be read: " + systemReason (errno));
    char chunk[outputBufferBytes];
    int error = 0;
    for (;;)
    {
        const auto n = ::read (spooled, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            error = n < 0 ? errno : 0;
            break;
        }
        if ((error = PluginDescriptorWrite::writeAll (descriptor, chunk, (size_t) n)) != 0)
            break;
    }
    ::close (spooled);
    return error == 0 ? juce::Result::ok() : juce::Result::fail ("writing failed: " + systemReason (error));
}

juce::Result PluginOutputFile::commit()
{
    if (kind == Kind::none)
        return juce::Result::fail ("the file was not opened");

    ownStream.reset();
    flushBuffer();

    if (spoolForSeeking && writeError.isEmpty())
    {
        spoolForSeeking = false;
        const auto end = position;
        position = 0;
        writeBytes (spool.getData(), (size_t) spoolEnd);
        flushBuffer();
        position = end;
        spool.reset();
    }

    if (spoolFile && writeError.isEmpty())
        if (const auto delivered = deliverSpoolFile(); delivered.failed())
        {
            discard();
            return delivered;
        }

    if (writeError.isNotEmpty())
    {
        const auto reason = writeError;
        discard();
        return juce::Result::fail ("writing failed: " + reason);
    }

    if (kind != Kind::replacement)
    {
        const bool closed = ::close (descriptor) == 0;
        const int error = errno;
        descriptor = -1;
        if (closed)
            Walk::keepCreatedFolders (createdFolders);
        discard();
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

    if (::renameat (folder, temporary.getFileName().toRawUTF8(), folder, destination.getFileName().toRawUTF8()) != 0)
    {
        const int error = errno;
        discard();
        return juce::Result::fail ("it could not be replaced (" + systemReason (error) + "); it was left unchanged");
    }
    temporary = juce::File(); // renamed: nothing left to remove
    Walk::keepCreatedFolders (createdFolders);

    // And the new name reaches the disk: without the folder's sync a crash may bring back the old
    // file, or no file at all where there was none. A folder this user may not read cannot be
    // synced; the rename stands.
    if (const int folderForSync = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderForSync >= 0)
    {
        ::fsync (folderForSync);
        ::close (folderForSync);
    }
    discard();
    return juce::Result::ok();
}

juce::Result PluginOutputFile::write (const juce::File& target, const void* data, size_t size, MissingFolders folders)
{
    PluginOutputFile file (target);
    file.setMissingFolders (folders);
    if (auto opened = file.open(); opened.failed())
        return opened;
    file.getStream().write (data, size);
    return file.commit();
}

juce::Result PluginOutputFile::writeText (const juce::File& target, const juce::String& text, MissingFolders folders)
{
    const auto bytes = text.toUTF8();
    return write (target, bytes.getAddress(), bytes.sizeInBytes() - 1, folders);
}

PluginOutputFile::Place PluginOutputFile::locate (const juce::File& target)
{
    Place place;
    Walk walk;
    if (place.status = classify (target, walk, place.kind, place.descriptor); place.status.failed() || place.kind != Kind::replacement)
        return place;

    place.exists = walk.exists;
    struct stat info = walk.info;
    if (! walk.exists)
    {
        if (::fstat (walk.folder, &info) != 0)
        {
            place.status = juce::Result::fail ("its folder cannot be examined: " + systemReason (errno));
            return place;
        }
        place.name = walk.name;
    }
    place.device = info.st_dev;
    place.inode = info.st_ino;
    return place;
}
