#include "PluginOutputFile/PluginOutputFile.h"

#include "PluginCallerDescriptors/PluginCallerDescriptors.h"
#include "PluginDescriptorWrite/PluginDescriptorWrite.h"
#include "PluginStopSignals/PluginStopSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// The first bytes of a UTF-8 text, at most maximum of them, never cutting a character in two.
juce::String leadingBytes (const juce::String& text, size_t maximum)
{
    const char* bytes = text.toRawUTF8();
    auto length = std::strlen (bytes);
    if (length > maximum)
    {
        length = maximum;
        while (length > 0 && (static_cast<unsigned char> (bytes[length]) & 0xC0) == 0x80)
            --length;
    }
    return juce::String::fromUTF8 (bytes, (int) length);
}

// A hidden name for the temporary file that replaces a file: the start of the file's name, so that a
// person who finds one knows what it was for, a random part, and the extension when it is short (a
// program that writes by name may go by it). At most 102 bytes, whatever the file's name: a name the
// file system takes always has room for its temporary file.
juce::String temporaryNameFor (const juce::File& file, const juce::String& prefix)
{
    constexpr size_t nameBytes = 64, extensionBytes = 16;
    const auto extension = file.getFileExtension();
    const bool keepsExtension = std::strlen (extension.toRawUTF8()) <= extensionBytes;
    const auto stem = keepsExtension ? file.getFileNameWithoutExtension() : file.getFileName();
    return prefix + leadingBytes (stem, nameBytes) + "_temp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
           + (keepsExtension ? extension : juce::String());
}

// Creates a new file under a fresh name from makeName in the folder, readable and writable by its
// owner alone, exclusively, so that nothing already there is opened; tries another name while the
// one made is taken. The descriptor, or -1 with errno set; name is the last name tried.
int createExclusively (int folder, const std::function<juce::String()>& makeName, juce::String& name)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = makeName();
        const int created = ::openat (folder, name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (created >= 0 || errno != EEXIST)
            return created;
    }
    return -1;
}

// The process's file-creation mask, read without changing it (umask() would set it for every thread
// while it is read).
mode_t currentUmask()
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("Umask:"))
            return (mode_t) (std::strtol (line.fromFirstOccurrenceOf (":", false, false).trim().toRawUTF8(), nullptr, 8) & 0777);
    return 022;
}

juce::String groupName (gid_t group)
{
    struct group entry
    {};
    struct group* found = nullptr;
    char text[4096];
    if (::getgrgid_r (group, &entry, text, sizeof (text), &found) == 0 && found != nullptr)
        return juce::String::fromUTF8 (found->gr_name);
    return juce::String ((int) group);
}

std::atomic<PluginOutputFile::Group*> openGroup { nullptr };

juce::String stoppedReason()
{
    return "the run was stopped by " + PluginStopSignals::signalName();
}

constexpr const char* accessListName = "system.posix_acl_access";
constexpr const char* defaultListName = "system.posix_acl_default";

// The name through which the attribute calls reach the file or folder an O_PATH descriptor holds
// (the f...xattr calls take no O_PATH descriptor).
std::string procPathOf (int descriptor)
{
    return "/proc/self/fd/" + std::to_string (descriptor);
}

// The names an attribute list call gives, in "user.a\0user.b\0" form; 0 or the errno. A file
// system without extended attributes has none.
int listAttributeNames (const std::function<ssize_t (char*, size_t)>& list, std::vector<std::string>& names)
{
    names.clear();
    for (int attempt = 0; attempt < 8; ++attempt) // the list may grow between the two calls
    {
        const auto size = list (nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? 0 : errno;
        if (size == 0)
            return 0;
        std::vector<char> text ((size_t) size);
        const auto got = list (text.data(), text.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return errno == ENOTSUP ? 0 : errno;
        for (size_t start = 0; start < (size_t) got;)
        {
            const auto length = ::strnlen (text.data() + start, (size_t) got - start);
            if (length > 0)
                names.emplace_back (text.data() + start, length);
            start += length + 1;
        }
        return 0;
    }
    return ERANGE;
}

// One attribute's value; 0 or the errno (ENODATA: it is not there).
int readAttribute (const std::function<ssize_t (void*, size_t)>& get, std::string& value)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto size = get (nullptr, 0);
        if (size < 0)
            return errno;
        value.assign ((size_t) size, '\0');
        if (size == 0)
            return 0;
        const auto got = get (value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return errno;
        value.resize ((size_t) got);
        return 0;
    }
    return ERANGE;
}

// What a new file in the folder gets when it is created as the shell creates it (mode 0666): with
// a default access list, the kernel takes the list's owner, mask (or group) and other permissions
// and ignores the umask; without one, the umask applies.
mode_t modeForNewFile (int folder)
{
    std::string list;
    if (readAttribute ([&] (void* data, size_t size) { return ::getxattr (procPathOf (folder).c_str(), defaultListName, data, size); }, list) != 0
        || list.size() < 4 || (list.size() - 4) % 8 != 0)
        return (mode_t) (0666 & ~currentUmask());

    // The list's form on Linux: a 32-bit version, then entries of a 16-bit tag, 16-bit permissions
    // and a 32-bit id, little-endian.
    constexpr unsigned ownerTag = 0x01, groupTag = 0x04, maskTag = 0x10, otherTag = 0x20;
    const auto field16 = [&] (size_t at) { return (unsigned) (unsigned char) list[at] | ((unsigned) (unsigned char) list[at + 1] << 8); };
    int owner = -1, group = -1, mask = -1, other = -1;
    for (size_t at = 4; at + 8 <= list.size(); at += 8)
    {
        const auto tag = field16 (at);
        const int permissions = (int) (field16 (at + 2) & 07);
        if (tag == ownerTag)
            owner = permissions;
        else if (tag == groupTag)
            group = permissions;
        else if (tag == maskTag)
            mask = permissions;
        else if (tag == otherTag)
            other = permissions;
    }
    if (owner < 0 || group < 0 || other < 0)
        return (mode_t) (0666 & ~currentUmask());
    return (mode_t) (0666 & ((owner << 6) | ((mask >= 0 ? mask : group) << 3) | other));
}

// The folders the process made on the way to its outputs and has not yet kept, for everyone whose
// output lies below one of them: the one that made it and every later output of the run that
// passed through it. A folder goes when the last of them lets go without keeping it, and as it is
// empty then, also where an output made none of the folders it lies in: two reports of one run in
// a folder the run made leave nothing behind when neither is kept, in whichever order they go.
struct MadeFolder
{
    int parent = -1; // held open
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    int users = 0;
    bool kept = false;
    int stopSlot = -1; // on PluginStopSignals' list until kept or removed
};
std::mutex madeFoldersMutex;
std::vector<MadeFolder> madeFolders; // in the order they were made
std::vector<int> freeMadeFolders;

// Records a folder just made in the parent; its index, or -1 (it is then left where it is).
int addMadeFolder (int parent, const std::string& name)
{
    struct stat info
    {};
    if (::fstatat (parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const int held = ::fcntl (parent, F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        return -1;
    const std::lock_guard<std::mutex> lock (madeFoldersMutex);
    MadeFolder made { held, name, info.st_dev, info.st_ino, 0, false, PluginStopSignals::addFolder (held, name.c_str()) };
    if (! freeMadeFolders.empty())
    {
        const int index = freeMadeFolders.back();
        freeMadeFolders.pop_back();
        madeFolders[(size_t) index] = made;
        return index;
    }
    madeFolders.push_back (made);
    return (int) madeFolders.size() - 1;
}

// The made folder that a walk entered (its descriptor), now one more output's; -1 when the run
// did not make it.
int useMadeFolder (int folder)
{
    struct stat info
    {};
    if (::fstat (folder, &info) != 0)
        return -1;
    const std::lock_guard<std::mutex> lock (madeFoldersMutex);
    for (size_t i = 0; i < madeFolders.size(); ++i)
        if (auto& made = madeFolders[i]; made.parent >= 0 && made.device == info.st_dev && made.inode == info.st_ino)
        {
            ++made.users;
            return (int) i;
        }
    return -1;
}

// Lets go of the folders an output lies in (the deepest first): kept ones stay, the others go
// when nobody else's output is below them.
void releaseMadeFolders (std::vector<int>& folders, bool keep)
{
    const std::lock_guard<std::mutex> lock (madeFoldersMutex);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    {
        auto& made = madeFolders[(size_t) *it];
        made.kept = made.kept || keep;
        if (--made.users > 0)
            continue;
        PluginStopSignals::removeFolder (made.stopSlot);
        if (! made.kept)
            ::unlinkat (made.parent, made.name.c_str(), AT_REMOVEDIR);
        ::close (made.parent);
        made = MadeFolder {};
        freeMadeFolders.push_back (*it);
    }
    folders.clear();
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
    // Missing folders are named rather than refused: the path below the deepest folder that
    // exists, as the writer makes them when the file is put in place.
    bool planFolders = false;
    std::vector<std::string> plannedFolders;
    // The folders the run made that this walk went through, in order (see MadeFolder).
    std::vector<int> created;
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

    // Removes the folders the run made on the way (the last first), as long as they are empty and
    // no other output of the run lies below them.
    static void removeCreatedFolders (std::vector<int>& folders) { releaseMadeFolders (folders, false); }

    static void keepCreatedFolders (std::vector<int>& folders)
    {
        releaseMadeFolders (folders, true);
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

            if (! plannedFolders.empty())
            {
                // Below a folder that is not there yet nothing is a link: the names are taken by
                // their spelling, as the folders a writer creates will hold them.
                if (next == "..")
                    plannedFolders.pop_back();
                else if (next != "." && last)
                {
                    name.clear();
                    for (const auto& planned : plannedFolders)
                        name << juce::String (planned) << "/";
                    name << juce::String (next);
                    exists = false;
                    return juce::Result::ok();
                }
                else if (next != ".")
                    plannedFolders.push_back (next);
                continue;
            }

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
                if (errno == ENOENT && planFolders)
                {
                    plannedFolders.push_back (next);
                    continue;
                }
                if (errno == ENOENT)
                    return juce::Result::fail ("the folder " + here + " does not exist");
                return juce::Result::fail (here + " cannot be reached: " + systemReason (errno));
            }

            if (S_ISLNK (nextInfo.st_mode))
            {
                if (++links > maximumOutputLinkDepth)
                    return juce::Result::fail ("a link loop is in the path (more than " + juce::String (maximumOutputLinkDepth)
                                               + " links were followed, as far as the system follows them)");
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
                return juce::Result::fail ("a file, not a folder, is in the path: " + here);
            const int child = ::openat (folder, next.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                return juce::Result::fail ("the folder " + here + " cannot be opened: " + systemReason (errno));
            setFolder (child);
            folderPath = here;
            if (const int made = useMadeFolder (child); made >= 0)
                created.push_back (made);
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
    if ((kind == Kind::replacement || spoolFile) && temporary != juce::File())
        ::unlinkat (folder, temporary.getFileName().toRawUTF8(), 0);
    // Off the list before the folder it names is closed.
    PluginStopSignals::removeTemporary (temporarySlot);
    temporarySlot = -1;
    if (folder >= 0)
        ::close (folder);
    folder = -1;
    Walk::removeCreatedFolders (createdFolders);
    temporary = juce::File();
    plannedFolders.clear();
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
    delivered = 0;
    spool.reset();
    spoolForSeeking = false;

    // Missing folders are made where the file is put in place, right before its rename: until then
    // the file is written in the deepest folder that exists, so that a run that stops or is killed
    // before leaves no folder behind.
    Walk walk;
    walk.planFolders = createFolders;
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
        opened = openReplacement (walk, byName);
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
        folder = ::open (folderForSpool.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        juce::String spoolName;
        const int created = folder >= 0 ? createExclusively (
                                folder, [&] { return temporaryNameFor (destination, ".qel-output-"); }, spoolName)
                                        : -1;
        if (created < 0)
        {
            const int error = errno;
            discard();
            return juce::Result::fail ("no spool file can be created in " + folderForSpool.getFullPathName() + ": " + systemReason (error));
        }
        ::close (created);
        temporary = folderForSpool.getChildFile (spoolName);
        spoolFile = true;
        temporarySlot = PluginStopSignals::addTemporary (folder, spoolName.toRawUTF8());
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
        if (descriptor >= 0 || ! fifo || errno != ENXIO || juce::Time::getMillisecondCounterHiRes() >= deadline
            || PluginStopSignals::stopRequested() != 0)
            break;
        juce::Thread::sleep (10); // ENXIO: no program has the FIFO open for reading yet
    }
    if (descriptor < 0)
    {
        if (fifo && errno == ENXIO && PluginStopSignals::stopRequested() != 0)
            return juce::Result::fail (stoppedReason());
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

juce::Result PluginOutputFile::openReplacement (Walk& walk, bool byName)
{
    // The old file, held without opening it for reading (this user may not read it): its owner,
    // group, mode, access list and extended attributes are all taken from this one descriptor, so
    // that a file put at the name meanwhile cannot lend the replacement some of its own.
    int old = -1;
    struct stat oldInfo
    {};
    if (walk.exists)
    {
        old = ::openat (walk.folder, walk.name.toRawUTF8(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (old < 0 || ::fstat (old, &oldInfo) != 0)
        {
            const int error = errno;
            if (old >= 0)
                ::close (old);
            return juce::Result::fail ("it cannot be examined: " + systemReason (error));
        }
        if (! S_ISREG (oldInfo.st_mode))
        {
            ::close (old);
            return juce::Result::fail ("it was replaced by something that is not a file while it was opened");
        }
        // What the shell's ">" refuses: a read-only file, one on a read-only file system.
        if (::faccessat (AT_FDCWD, procPathOf (old).c_str(), W_OK, AT_EACCESS) != 0)
        {
            const int error = errno;
            ::close (old);
            if (error == EACCES || error == EPERM)
                return juce::Result::fail ("permission denied: this user may not write it");
            return juce::Result::fail ("it cannot be written: " + systemReason (error));
        }
    }
    const auto result = createReplacement (walk, byName, old, walk.exists ? &oldInfo : nullptr);
    if (old >= 0)
        ::close (old);
    return result;
}

juce::Result PluginOutputFile::createReplacement (Walk& walk, bool byName, int old, const struct stat* oldInfo)
{
    // Beside the destination (a rename never crosses file systems), for this user alone until it
    // has the owner, group and mode it keeps: nobody else can open it and read what it is given
    // later. Unnamed while it is written, where the file system allows it: a run that is killed
    // leaves nothing behind, and the file gets its hidden name only once it is complete (commit).
    // A program that writes by name needs the name from the start.
    const auto destinationFile = walk.file();
    juce::String temporaryName;
    descriptor = byName ? -1 : ::openat (walk.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
    {
        descriptor = createExclusively (
            walk.folder, [&] { return temporaryNameFor (destinationFile, "."); }, temporaryName);
        const int error = errno;
        if (descriptor < 0)
        {
            const auto folderName = walk.folderPath.isEmpty() ? juce::String ("/") : walk.folderPath;
            if (error == EACCES || error == EPERM)
                return juce::Result::fail ("permission denied: this user may not create files in " + folderName);
            return juce::Result::fail ("no file can be created in " + folderName + ": " + systemReason (error));
        }
    }
    kind = Kind::replacement;
    folder = walk.folder;
    walk.folder = -1;
    folderPath = walk.folderPath;
    plannedFolders = walk.plannedFolders;
    destination = destinationFile;
    if (temporaryName.isNotEmpty())
    {
        temporary = juce::File (walk.folderPath + "/" + temporaryName);
        temporarySlot = PluginStopSignals::addTemporary (folder, temporaryName.toRawUTF8());
    }

    if (const auto given = giveOwnerAndMode (descriptor, folder, old, oldInfo); given.failed())
    {
        discard();
        return given;
    }
    return juce::Result::ok();
}

juce::Result PluginOutputFile::giveOwnerAndMode (int descriptor, int folder, int old, const struct stat* oldInfo)
{
    struct stat created
    {};
    if (::fstat (descriptor, &created) != 0)
        return juce::Result::fail ("the new file cannot be examined: " + systemReason (errno));

    // A new file gets what the shell's ">" would give it: the folder's default access list, or
    // else the process's umask, applied to 0666, and the group the folder gives its new files.
    // The access list it inherited at its creation is kept; only the bits the private creation
    // took away are given back (for a list, what its owner, mask and other entries allow).
    auto mode = modeForNewFile (folder);
    if (oldInfo != nullptr)
    {
        // The replacement keeps the owner and group. A user who cannot give the new file away keeps
        // it instead, which would take another user's file over, and a user outside the file's group
        // would take it from its group: both are refused.
        const auto& info = *oldInfo;
        if ((info.st_uid != created.st_uid || info.st_gid != created.st_gid) && ::fchown (descriptor, info.st_uid, info.st_gid) != 0)
        {
            if (info.st_uid != created.st_uid)
                return juce::Result::fail ("permission denied: it belongs to another user, who would lose it to this one");
            return juce::Result::fail ("permission denied: it belongs to the group " + groupName (info.st_gid)
                                       + ", which this user is not in; the group would lose it");
        }
        // Without the set-user-ID and set-group-ID bits, as a write through the shell's ">" leaves
        // the file: new content is no program its owner vouched for.
        mode = info.st_mode & 07777 & ~(mode_t) (S_ISUID | S_ISGID);

        // After the owner, which clears what a file's owner alone may set.
        if (const auto kept = keepAttributes (descriptor, old); kept.failed())
            return kept;
    }
    // After the owner: changing the owner may clear the set-ID bits. Last, so that the bits are the
    // old file's whatever the access list set: with a list, they set its owner, mask and other
    // entries to what the old list held.
    if (::fchmod (descriptor, mode) != 0)
        return juce::Result::fail ("its permissions cannot be set: " + systemReason (errno));
    return juce::Result::ok();
}

juce::Result PluginOutputFile::keepAttributes (int descriptor, int old)
{
    // Reached through the descriptor's name in /proc (the f...xattr calls take no O_PATH descriptor).
    const auto oldPath = procPathOf (old);

    std::vector<std::string> oldNames, newNames;
    const int listedOld = listAttributeNames ([&] (char* list, size_t size) { return ::listxattr (oldPath.c_str(), list, size); }, oldNames);
    const int listedNew = listAttributeNames ([&] (char* list, size_t size) { return ::flistxattr (descriptor, list, size); }, newNames);
    auto result = juce::Result::ok();
    if (listedOld != 0)
        result = juce::Result::fail ("its extended attributes cannot be read: " + systemReason (listedOld));
    else if (listedNew != 0 && ! oldNames.empty())
        result = juce::Result::fail ("its extended attributes cannot be kept: " + systemReason (listedNew));

    // The access list the new file inherited from its folder's default list is not the old file's:
    // a file that had none keeps having none. Nor is one the old file lost while the run wrote (the
    // attributes are given again where the file is put in place), nor a user attribute it lost.
    for (const auto& name : newNames)
    {
        if (result.failed() || std::find (oldNames.begin(), oldNames.end(), name) != oldNames.end())
            continue;
        const bool accessList = name == accessListName;
        if ((accessList || name.rfind ("user.", 0) == 0) && ::fremovexattr (descriptor, name.c_str()) != 0 && errno != ENODATA)
            result = juce::Result::fail ((accessList ? juce::String ("the access list its folder gives new files")
                                                     : "the extended attribute " + juce::String (name))
                                         + " cannot be taken off: " + systemReason (errno));
    }

    for (const auto& name : oldNames)
    {
        if (result.failed())
            break;
        const auto what = name == accessListName ? juce::String ("its access list") : "its extended attribute " + juce::String (name);
        std::string value, current;
        if (const int error = readAttribute ([&] (void* data, size_t size) { return ::getxattr (oldPath.c_str(), name.c_str(), data, size); }, value);
            error == ENODATA)
            continue; // gone meanwhile
        else if (error != 0)
            result = juce::Result::fail (what + " cannot be read: " + systemReason (error));
        else if (readAttribute ([&] (void* data, size_t size) { return ::fgetxattr (descriptor, name.c_str(), data, size); }, current) == 0
                 && current == value)
            continue; // the new file has it already (a label the system gives every file)
        else if (::fsetxattr (descriptor, name.c_str(), value.data(), value.size(), 0) != 0)
            result = juce::Result::fail ((errno == EPERM || errno == EACCES ? "permission denied: " : "") + what
                                         + " cannot be kept: " + systemReason (errno));
    }
    return result;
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
    if (kind == Kind::none || writeError.isNotEmpty() || PluginStopSignals::stopRequested() != 0)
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
        if (const int error = PluginDescriptorWrite::writeAll (descriptor, data, size, &delivered); error != 0)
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
    if (const int error = PluginDescriptorWrite::writeAll (descriptor, buffer.getData(), count, &delivered); error != 0)
    {
        writeError = systemReason (error);
        return false;
    }
    return true;
}

juce::Result PluginOutputFile::deliverSpoolFile()
{
    const int spooled = ::openat (folder, temporary.getFileName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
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

/** A complete output of the run, not yet in place: its temporary file held open (it may have no
    name yet), the folder the writer found, and the folders still to be made below it. */
struct PluginOutputFile::Group::Entry
{
    juce::File target;
    int descriptor = -1;                     // the temporary file
    int folder = -1;                         // the deepest folder that existed when the output was opened
    int placeFolder = -1;                    // the destination's folder once made (place()); folder's duplicate when none is missing
    juce::String folderPath;                 // folder, with its links resolved
    std::vector<std::string> plannedFolders; // below folder, made by place()
    std::string temporaryName;               // empty while the file has no name
    bool nameInPlaceFolder = false;
    std::string destinationName;     // the last name of the destination
    std::string relativeName;        // below folder, the planned folders included
    int slot = -1;                   // on PluginStopSignals' list while the file has a name
    std::vector<int> createdFolders; // see MadeFolder
    dev_t device = 0;                // of folder
    ino_t inode = 0;

    static Entry takeFrom (PluginOutputFile& output)
    {
        Entry entry;
        entry.target = output.target;
        entry.descriptor = output.descriptor;
        entry.folder = output.folder;
        entry.folderPath = output.folderPath;
        entry.plannedFolders = output.plannedFolders;
        entry.temporaryName = output.temporary.getFileName().toStdString();
        if (output.temporary == juce::File())
            entry.temporaryName.clear();
        entry.destinationName = output.destination.getFileName().toStdString();
        for (const auto& planned : entry.plannedFolders)
            entry.relativeName += planned + "/";
        entry.relativeName += entry.destinationName;
        entry.slot = output.temporarySlot;
        entry.createdFolders = std::move (output.createdFolders);
        struct stat info
        {};
        if (::fstat (entry.folder, &info) == 0)
        {
            entry.device = info.st_dev;
            entry.inode = info.st_ino;
        }
        output.createdFolders.clear();
        output.descriptor = -1;
        output.folder = -1;
        output.temporary = juce::File();
        output.temporarySlot = -1;
        output.plannedFolders.clear();
        output.kind = Kind::none;
        return entry;
    }

    bool isSameFileAs (const Entry& other) const { return device == other.device && inode == other.inode && relativeName == other.relativeName; }

    int nameFolder() const { return nameInPlaceFolder ? placeFolder : folder; }

    juce::String placeFolderPath() const
    {
        auto path = folderPath;
        for (const auto& planned : plannedFolders)
            path << "/" << juce::String (planned);
        return path.isEmpty() ? juce::String ("/") : path;
    }

    // The old file stays; the temporary file and the folders made for it go.
    void discard()
    {
        if (! temporaryName.empty() && nameFolder() >= 0)
            ::unlinkat (nameFolder(), temporaryName.c_str(), 0);
        temporaryName.clear();
        release (false);
    }

    void release (bool keepFolders)
    {
        PluginStopSignals::removeTemporary (slot);
        slot = -1;
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = -1;
        if (keepFolders)
            Walk::keepCreatedFolders (createdFolders);
        else
            Walk::removeCreatedFolders (createdFolders);
        for (int* held : { &folder, &placeFolder })
        {
            if (*held >= 0)
                ::close (*held);
            *held = -1;
        }
    }

    // The file at the destination's name as it is now gives the replacement its owner, group, mode,
    // access list and extended attributes (the user may have changed them while the run wrote),
    // and is refused as open() refuses it; then the data and all of that reach the disk.
    juce::Result prepare()
    {
        if (const int old = ::openat (folder, relativeName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); old >= 0)
        {
            auto result = juce::Result::ok();
            struct stat info
            {};
            if (::fstat (old, &info) != 0)
                result = juce::Result::fail ("it cannot be examined: " + systemReason (errno));
            else if (! S_ISREG (info.st_mode))
                result = juce::Result::fail ("something that is not a file took its place while the run wrote it");
            else if (::faccessat (AT_FDCWD, procPathOf (old).c_str(), W_OK, AT_EACCESS) != 0)
                result = juce::Result::fail (errno == EACCES || errno == EPERM ? juce::String ("permission denied: this user may not write it")
                                                                               : "it cannot be written: " + systemReason (errno));
            else
                result = giveOwnerAndMode (descriptor, folder, old, &info);
            ::close (old);
            if (result.failed())
                return result;
        }
        else if (errno != ENOENT)
            return juce::Result::fail ("it cannot be examined: " + systemReason (errno));
        if (::fsync (descriptor) != 0)
            return juce::Result::fail ("writing failed: " + systemReason (errno));
        return juce::Result::ok();
    }

    // The missing folders on the way, made now, right before the renames; the same walk as open()'s
    // made: no link is followed below the folder the writer found.
    juce::Result makeFolders()
    {
        placeFolder = ::fcntl (folder, F_DUPFD_CLOEXEC, 0);
        if (placeFolder < 0)
            return juce::Result::fail ("its folder cannot be held: " + systemReason (errno));
        auto path = folderPath;
        for (const auto& name : plannedFolders)
        {
            path << "/" << juce::String (name);
            const bool made = ::mkdirat (placeFolder, name.c_str(), 0777) == 0;
            if (! made && errno != EEXIST)
                return juce::Result::fail ("the folder " + path + " cannot be created: " + systemReason (errno));
            if (made)
                addMadeFolder (placeFolder, name);
            const int child = ::openat (placeFolder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                return juce::Result::fail ("the folder " + path + " cannot be opened: " + systemReason (errno));
            ::close (placeFolder);
            placeFolder = child;
            if (const int index = useMadeFolder (child); index >= 0)
                createdFolders.push_back (index);
        }
        return juce::Result::ok();
    }

    // A hidden name beside the destination: the unnamed file gets one, a named one moves there.
    juce::Result name (const juce::File& destination)
    {
        if (! temporaryName.empty())
        {
            if (! plannedFolders.empty())
            {
                if (::renameat (folder, temporaryName.c_str(), placeFolder, temporaryName.c_str()) != 0)
                    return juce::Result::fail ("the new file cannot be moved into its folder: " + systemReason (errno));
                PluginStopSignals::removeTemporary (slot);
                nameInPlaceFolder = true;
                slot = PluginStopSignals::addTemporary (placeFolder, temporaryName.c_str());
            }
            return juce::Result::ok();
        }
        const auto procPath = procPathOf (descriptor);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto candidate = temporaryNameFor (destination, ".").toStdString();
            if (::linkat (descriptor, "", placeFolder, candidate.c_str(), AT_EMPTY_PATH) != 0
                && ::linkat (AT_FDCWD, procPath.c_str(), placeFolder, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0)
            {
                if (errno == EEXIST)
                    continue;
                return juce::Result::fail ("the new file cannot be given a name: " + systemReason (errno));
            }
            temporaryName = candidate;
            nameInPlaceFolder = true;
            slot = PluginStopSignals::addTemporary (placeFolder, temporaryName.c_str());
            return juce::Result::ok();
        }
        return juce::Result::fail ("the new file cannot be given a name: " + systemReason (EEXIST));
    }

    // The destination's folder, and each folder made on the way with the one that holds it.
    void syncFolders() const
    {
        int at = ::openat (placeFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t level = 0; at >= 0; ++level)
        {
            ::fsync (at);
            const int above = level < plannedFolders.size() ? ::openat (at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            ::close (at);
            at = above;
        }
    }
};

juce::Result PluginOutputFile::commit()
{
    if (kind == Kind::none)
        return juce::Result::fail ("the file was not opened");

    ownStream.reset();

    // A stopped run leaves a file as it was: the temporary file goes, nothing is renamed.
    if (PluginStopSignals::stopRequested() != 0)
    {
        const bool replaced = kind == Kind::replacement;
        discard();
        return juce::Result::fail (stoppedReason() + (replaced ? "; it was left as it was" : ""));
    }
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

    // The data is on the disk now, so that a disk that fails it fails this output while the run can
    // still say so; what the file is given at the rename follows it there (Group::place()).
    if (::fsync (descriptor) != 0)
    {
        const int error = errno;
        discard();
        return juce::Result::fail ("writing failed: " + systemReason (error));
    }

    // One output of a run: put in place with the others, once all are complete.
    if (joinsGroup)
        if (auto* group = openGroup.load())
        {
            group->adopt (*this);
            return juce::Result::ok();
        }

    std::vector<Group::Entry> alone;
    alone.push_back (Group::Entry::takeFrom (*this));
    const auto outcome = Group::place (alone, nullptr).front();
    if (outcome.replaced)
        return juce::Result::ok();
    if (outcome.error.isNotEmpty())
        return juce::Result::fail (outcome.error);
    return juce::Result::fail (stoppedReason() + "; it was left as it was");
}

PluginOutputFile::Group::Group()
{
    Group* none = nullptr;
    const bool opened = openGroup.compare_exchange_strong (none, this);
    jassertquiet (opened); // one run, one group
    juce::ignoreUnused (opened);

    const auto pause = juce::SystemStats::getEnvironmentVariable ("QEL_TEST_OUTPUT_PAUSE_FD", {});
    if (isNumber (pause.toStdString()) && PluginCallerDescriptors::wasPassed (pause.getIntValue()))
        pauseDescriptor = pause.getIntValue();
}

PluginOutputFile::Group::~Group()
{
    Group* self = this;
    openGroup.compare_exchange_strong (self, nullptr);
    const std::lock_guard<std::mutex> lock (mutex);
    for (auto& entry : entries)
        entry.discard();
    entries.clear();
}

void PluginOutputFile::Group::adopt (PluginOutputFile& output)
{
    auto entry = Entry::takeFrom (output);
    const std::lock_guard<std::mutex> lock (mutex);
    // Written again in this run: the last content is the one put in place.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->isSameFileAs (entry))
        {
            it->discard();
            entries.erase (it);
            break;
        }
    entries.push_back (std::move (entry));
}

void PluginOutputFile::Group::pauseForTests (const juce::String& text) const
{
    if (pauseDescriptor < 0)
        return;
    const auto line = (text + "\n").toStdString();
    if (PluginDescriptorWrite::writeAll (pauseDescriptor, line.data(), line.size()) != 0)
        return;
    PluginStopSignals::awaitByteOrStop (pauseDescriptor);
}

std::vector<PluginOutputFile::Group::Outcome> PluginOutputFile::Group::putInPlace()
{
    std::vector<Entry> taken;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        taken.swap (entries);
    }
    return place (taken, this);
}

std::vector<PluginOutputFile::Group::Outcome> PluginOutputFile::Group::place (std::vector<Entry>& taken, const Group* group)
{
    std::vector<Outcome> outcomes;
    for (const auto& entry : taken)
        outcomes.push_back ({ entry.target, false, {} });

    // Everything that takes time or may fail comes before the first name is made: the attributes
    // of the files replaced, as they are now, the syncs, the missing folders; then each file gets
    // its hidden name and is renamed at once, so that a run killed meanwhile leaves the fewest
    // names behind. Where one of these steps fails, no output is put in place.
    if (group != nullptr && ! taken.empty() && PluginStopSignals::stopRequested() == 0)
        group->pauseForTests ("complete");
    bool stopped = PluginStopSignals::stopRequested() != 0;
    bool failed = false;
    const auto destinationOf = [] (const Entry& entry) { return juce::File (entry.placeFolderPath() + "/" + juce::String (entry.destinationName)); };
    for (auto step : { &Entry::prepare, &Entry::makeFolders })
        for (size_t i = 0; i < taken.size() && ! stopped && ! failed; ++i)
        {
            if (const auto done = (taken[i].*step)(); done.failed())
            {
                outcomes[i].error = done.getErrorMessage() + "; it was left unchanged";
                failed = true;
            }
            stopped = PluginStopSignals::stopRequested() != 0;
        }
    for (size_t i = 0; i < taken.size() && ! stopped && ! failed; ++i)
        if (const auto named = taken[i].name (destinationOf (taken[i])); named.failed())
        {
            outcomes[i].error = named.getErrorMessage() + "; it was left unchanged";
            failed = true;
        }
    if (stopped || failed)
    {
        for (auto& entry : taken)
            entry.discard();
        return outcomes;
    }

    // Each output is swapped with the file it replaces, so that the old file stays, under the
    // temporary name, until every output is in place: when one cannot be put in place, those put
    // in place before it are swapped back (or, where there was no old file, taken away again) and
    // every old file is as it was. A file system that cannot swap two names gets a plain rename,
    // which cannot be taken back: such a file is reported replaced.
    enum class Placed
    {
        no,
        swapped, // the old file is under the temporary name
        created, // there was no old file
        renamed  // the old file is gone
    };
    std::vector<Placed> placed (taken.size(), Placed::no);
    for (size_t i = 0; i < taken.size(); ++i)
    {
        auto& entry = taken[i];
        if (! stopped && ! failed && group != nullptr)
        {
            if (group->beforeEachRename)
                group->beforeEachRename (entry.target);
            group->pauseForTests ("putting " + entry.target.getFullPathName());
            stopped = PluginStopSignals::stopRequested() != 0;
        }
        if (stopped || failed)
            continue; // the temporary file goes below

        const auto temporaryName = entry.temporaryName.c_str(), destinationName = entry.destinationName.c_str();
        int error = 0;
        if (::renameat2 (entry.placeFolder, temporaryName, entry.placeFolder, destinationName, RENAME_EXCHANGE) == 0)
            placed[i] = Placed::swapped;
        else if (errno == ENOENT && ::renameat2 (entry.placeFolder, temporaryName, entry.placeFolder, destinationName, RENAME_NOREPLACE) == 0)
            placed[i] = Placed::created;
        else if ((errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
                 && ::renameat (entry.placeFolder, temporaryName, entry.placeFolder, destinationName) == 0)
            placed[i] = Placed::renamed;
        else
            error = errno;

        if (error != 0)
        {
            outcomes[i].error = "it could not be replaced (" + systemReason (error) + "); it was left unchanged";
            failed = true;
            // The outputs put in place before it go back, the last first.
            for (size_t j = i; j-- > 0;)
            {
                auto& earlier = taken[j];
                const auto earlierTemporary = earlier.temporaryName.c_str(), earlierDestination = earlier.destinationName.c_str();
                const bool undone = (placed[j] == Placed::swapped
                                     && ::renameat2 (earlier.placeFolder, earlierTemporary, earlier.placeFolder, earlierDestination, RENAME_EXCHANGE) == 0)
                                    || (placed[j] == Placed::created
                                        && ::renameat2 (earlier.placeFolder, earlierDestination, earlier.placeFolder, earlierTemporary, RENAME_NOREPLACE) == 0);
                if (undone)
                    placed[j] = Placed::no;
            }
            continue;
        }
    }
    if (! stopped && ! failed && group != nullptr && ! taken.empty())
        group->pauseForTests ("placed");

    // The names go before anything is synced: the old files, and the outputs not put in place (with
    // the folders made for them); then every output that stays reaches the disk with its name
    // (without the folder's sync a crash may bring back the old file, or no file where there was none).
    for (size_t i = 0; i < taken.size(); ++i)
    {
        outcomes[i].replaced = placed[i] != Placed::no;
        if (placed[i] == Placed::no)
            taken[i].discard();
        else
        {
            if (placed[i] == Placed::swapped)
                ::unlinkat (taken[i].placeFolder, taken[i].temporaryName.c_str(), 0);
            taken[i].temporaryName.clear(); // renamed, or the old file's name gone
            PluginStopSignals::removeTemporary (taken[i].slot);
            taken[i].slot = -1;
        }
    }
    for (size_t i = 0; i < taken.size(); ++i)
        if (placed[i] != Placed::no)
        {
            taken[i].syncFolders();
            taken[i].release (true);
        }
    return outcomes;
}

std::vector<PluginOutputFile::Group::Outcome> PluginOutputFile::Group::abandon()
{
    std::vector<Entry> taken;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        taken.swap (entries);
    }
    std::vector<Outcome> outcomes;
    for (auto& entry : taken)
    {
        outcomes.push_back ({ entry.target, false, {} });
        entry.discard();
    }
    return outcomes;
}

juce::String PluginOutputFile::Group::describe (const std::vector<Outcome>& outcomes)
{
    const auto list = [] (const juce::StringArray& paths) {
        if (paths.size() <= 1)
            return paths.joinIntoString ({});
        juce::StringArray leading (paths);
        leading.remove (leading.size() - 1);
        return leading.joinIntoString (", ") + " and " + paths[paths.size() - 1];
    };
    juce::StringArray replaced, left, absent;
    for (const auto& outcome : outcomes)
    {
        struct stat info
        {};
        if (outcome.replaced)
            replaced.add (outcome.target.getFullPathName());
        else if (outcome.error.isNotEmpty())
            continue;
        else if (::lstat (outcome.target.getFullPathName().toRawUTF8(), &info) == 0)
            left.add (outcome.target.getFullPathName());
        else
            absent.add (outcome.target.getFullPathName());
    }

    juce::StringArray parts;
    if (! replaced.isEmpty())
        parts.add (list (replaced) + (replaced.size() == 1 ? " was replaced" : " were replaced"));
    if (! left.isEmpty())
        parts.add (list (left) + (left.size() == 1 ? " was left as it was" : " were left as they were"));
    if (! absent.isEmpty())
        parts.add (list (absent) + (absent.size() == 1 ? " was not created" : " were not created"));
    return parts.joinIntoString ("; ");
}

//==============================================================================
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

juce::Result PluginOutputFile::probe (const juce::File& target, MissingFolders folders)
{
    const auto place = locate (target, folders);
    if (place.status.failed() || place.kind != Kind::replacement)
        return place.status;
    PluginOutputFile output (target);
    output.setMissingFolders (folders);
    output.setJoinsGroup (false);
    return output.open(); // let go by the destructor: the temporary file and the folders made go
}

PluginOutputFile::Place PluginOutputFile::locate (const juce::File& target, MissingFolders folders)
{
    Place place;
    Walk walk;
    walk.planFolders = folders == MissingFolders::create;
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
