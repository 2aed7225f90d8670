/*
 * Sorts a path by the mode bits of a single stat call, which follows links, and words the result
 * for the user. whyNotARegularFile runs the two steps in turn, so its empty answer means that the
 * path named a regular file at that moment.
 */
#include "PluginInputFile/PluginInputFile.h"

#include <sys/stat.h>
#include <sys/vfs.h>

namespace
{
constexpr long pipeFileSystem = 0x50495045; // the kernel's pipefs: a pipe with no name in any folder
}

namespace PluginInputFile
{
Kind examine (const juce::File& file)
{
    struct stat info
    {};
    if (file == juce::File() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return Kind::missing;
    if (S_ISREG (info.st_mode))
        return Kind::regularFile;
    if (S_ISDIR (info.st_mode))
        return Kind::folder;
    if (S_ISFIFO (info.st_mode))
    {
        struct statfs system
        {};
        // A named FIFO and an anonymous pipe both carry the FIFO mode bit, so the file system they
        // live on tells them apart. Where statfs fails, the answer falls back to fifo.
        const bool anonymous = ::statfs (file.getFullPathName().toRawUTF8(), &system) == 0 && (long) system.f_type == pipeFileSystem;
        return anonymous ? Kind::pipe : Kind::fifo;
    }
    if (S_ISCHR (info.st_mode))
        return Kind::characterDevice;
    if (S_ISBLK (info.st_mode))
        return Kind::blockDevice;
    if (S_ISSOCK (info.st_mode))
        return Kind::socket;
    return Kind::other;
}

juce::String describe (Kind kind)
{
    switch (kind)
    {
        case Kind::regularFile: return {};
        case Kind::missing: return "it does not exist";
        case Kind::folder: return "it is a folder, not a file";
        case Kind::fifo: return "it is a FIFO (named pipe), not a file";
        case Kind::pipe: return "it is a pipe, not a file";
        case Kind::characterDevice: return "it is a character device, not a file";
        case Kind::blockDevice: return "it is a block device, not a file";
        case Kind::socket: return "it is a socket, not a file";
        case Kind::other: break;
    }
    // Kind::other breaks out to here. The switch has no default label, so a compiler can warn when
    // a new kind lacks its text.
    return "it is not a regular file";
}

bool isPipe (Kind kind)
{
    return kind == Kind::fifo || kind == Kind::pipe;
}

juce::String whyNotARegularFile (const juce::File& file)
{
    return describe (examine (file));
}
} // namespace PluginInputFile
