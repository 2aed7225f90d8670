#include "PluginCommandLineFiles/PluginCommandLineFiles.h"

#include "PluginOutputFile/PluginOutputFile.h"

#include <cerrno>
#include <linux/kcmp.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
/** What a path names on disk: an existing file by its device and inode, a file to be created by
    its folder's device and inode and its name. */
struct FileIdentity
{
    bool known = false;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    juce::String name;
    int descriptor = -1; // an output written through this descriptor of the process

    bool isSameAs (const FileIdentity& other) const
    {
        return known && other.known && exists == other.exists && device == other.device && inode == other.inode && name == other.name;
    }

    // Two outputs written one after the other through one open file (two reports to one
    // descriptor, or to two duplicates of it) keep each other's bytes; through two open files of
    // one file, each would write over the other from the start.
    bool sharesOpenFileWith (const FileIdentity& other) const
    {
        if (descriptor < 0 || other.descriptor < 0)
            return false;
        if (descriptor == other.descriptor)
            return true;
        const auto self = ::getpid();
        return ::syscall (SYS_kcmp, self, self, KCMP_FILE, descriptor, other.descriptor) == 0;
    }

    // Both to be created below the same folder, this one inside a folder that the other would be
    // created as a file: "new" and "new/r.csv".
    bool isInsideFileOf (const FileIdentity& other) const
    {
        return known && other.known && ! exists && ! other.exists && device == other.device && inode == other.inode
               && name.startsWith (other.name + "/");
    }
};

// An input is read through its links as the kernel follows them. One that does not exist is the
// file an output would create at its name, through the same links: a report written through a
// link to a missing input ("l.json" -> "missing.wav") would make the run's own input.
FileIdentity identifyInput (const juce::File& file)
{
    struct stat info
    {};
    FileIdentity identity;
    if (file == juce::File())
        return identity;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return { true, true, info.st_dev, info.st_ino, {} };
    if (errno != ENOENT)
        return identity;
    const auto place = PluginOutputFile::locate (file, PluginOutputFile::MissingFolders::create);
    if (place.status.wasOk() && place.kind == PluginOutputFile::Kind::replacement && ! place.exists)
        identity = { true, false, place.device, place.inode, place.name };
    return identity;
}

// An output is identified as its writer would replace it, once the folders it makes on the way
// exist. One written through a descriptor is the file the descriptor is open on, when that is a
// file ("3> f.wav"): replacing f.wav by its name while writing to it through the descriptor would
// lose one of the two. A device, FIFO or pipe is written in place and keeps nothing to lose.
FileIdentity identifyOutput (const juce::File& file)
{
    const auto place = PluginOutputFile::locate (file, PluginOutputFile::MissingFolders::create);
    if (place.status.failed())
        return {};
    if (place.kind == PluginOutputFile::Kind::descriptor)
    {
        struct stat info
        {};
        if (::fstat (place.descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
            return {};
        return { true, true, info.st_dev, info.st_ino, {}, place.descriptor };
    }
    if (place.kind != PluginOutputFile::Kind::replacement)
        return {};
    return { true, place.exists, place.device, place.inode, place.name };
}

using PluginCommandLineFiles::Named;

/** An output that would overwrite an input or another output: indices into the two lists. */
struct Clash
{
    size_t output = 0;
    size_t other = 0; // into the inputs when withInput, else into the outputs
    bool withInput = false;
    bool inFolderThatIsFile = false; // its folder would be the other output's file, or the other way round
};

// The first output (in list order) that names one of the inputs or an earlier output.
std::optional<Clash> findClash (const std::vector<Named>& inputs, const std::vector<Named>& outputs)
{
    std::vector<FileIdentity> inputIdentities, outputIdentities;
    for (const auto& input : inputs)
        inputIdentities.push_back (identifyInput (input.file));

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        outputIdentities.push_back (identifyOutput (outputs[i].file));
        const auto& identity = outputIdentities.back();
        for (size_t j = 0; j < inputs.size(); ++j)
            if (identity.isSameAs (inputIdentities[j]))
                return Clash { i, j, true };
        for (size_t j = 0; j < i; ++j)
        {
            if (identity.isSameAs (outputIdentities[j]) && ! identity.sharesOpenFileWith (outputIdentities[j]))
                return Clash { i, j, false, false };
            if (identity.isInsideFileOf (outputIdentities[j]) || outputIdentities[j].isInsideFileOf (identity))
                return Clash { i, j, false, true };
        }
    }
    return std::nullopt;
}

// "<option>: <path>: <reason>" for the clash.
juce::String describeClash (const Clash& clash, const std::vector<Named>& inputs, const std::vector<Named>& outputs)
{
    const auto& output = outputs[clash.output];
    const auto shown = output.shown.isNotEmpty() ? output.shown : output.file.getFullPathName();
    const auto reason = clash.withInput            ? "it is an input of this run (" + inputs[clash.other].option + ")"
                        : clash.inFolderThatIsFile ? "it and the file written by " + outputs[clash.other].option
                                                         + " would need one name as a file and as a folder"
                                                   : "it is also written by " + outputs[clash.other].option;
    return output.option + ": " + shown + ": " + reason;
}
} // namespace

namespace PluginCommandLineFiles
{
juce::File resolvePath (const juce::String& path)
{
    if (path.isEmpty())
        return {};
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    if (path.startsWithChar ('~'))
        return workingFolder.getChildFile (path);

    const auto full = path.startsWithChar ('/') ? path : workingFolder.getFullPathName().trimCharactersAtEnd ("/") + "/" + path;
    if (! juce::StringArray::fromTokens (full, "/", "").contains (".."))
        return juce::File (full);

    // Kept as written, but for repeated and trailing slashes, which mean nothing to the kernel.
    auto spelled = full;
    while (spelled.contains ("//"))
        spelled = spelled.replace ("//", "/");
    if (spelled.length() > 1)
        spelled = spelled.trimCharactersAtEnd ("/");
    return juce::File::createFileWithoutCheckingPath (spelled);
}

std::optional<Named> standardOutput()
{
    struct stat info
    {};
    if (::fstat (STDOUT_FILENO, &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;
    char target[4096];
    const auto length = ::readlink ("/proc/self/fd/1", target, sizeof (target) - 1);
    const auto shown = length > 0 ? juce::String::fromUTF8 (target, (int) length) : juce::String ("/dev/stdout");
    return Named { "standard output", juce::File ("/dev/stdout"), shown };
}

juce::String findClashText (const std::vector<Named>& inputs, const std::vector<Named>& outputs)
{
    const auto clash = findClash (inputs, outputs);
    return clash.has_value() ? describeClash (*clash, inputs, outputs) : juce::String();
}

juce::String findSharedAudioDescriptor (const std::vector<Named>& outputs, const juce::StringArray& audioOptions)
{
    // The open file each descriptor output writes into.
    std::vector<std::optional<std::pair<dev_t, ino_t>>> written;
    for (const auto& output : outputs)
    {
        const auto place = PluginOutputFile::locate (output.file);
        struct stat info
        {};
        if (place.status.wasOk() && place.kind == PluginOutputFile::Kind::descriptor && ::fstat (place.descriptor, &info) == 0
            && ! S_ISCHR (info.st_mode))
            written.emplace_back (std::make_pair (info.st_dev, info.st_ino));
        else
            written.emplace_back();
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (written[i].has_value() && written[i] == written[j]
                && (audioOptions.contains (outputs[i].option) || audioOptions.contains (outputs[j].option)))
            {
                const bool otherIsAudio = audioOptions.contains (outputs[j].option);
                return outputs[i].option + ": " + outputs[i].file.getFullPathName() + ": it goes to the same open file as " + outputs[j].option
                       + ", and " + (otherIsAudio ? "that output's audio" : "this output's audio") + " would be mixed with the other's bytes";
            }
    return {};
}

juce::String oneLine (const juce::String& message)
{
    if (! message.containsAnyOf ("\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f"))
        return message;
    juce::String line;
    line.preallocateBytes (message.getNumBytesAsUTF8() + 16);
    for (auto c = message.getCharPointer(); ! c.isEmpty(); ++c)
    {
        const auto character = *c;
        if (character == '\n')
            line << "\\n";
        else if (character == '\r')
            line << "\\r";
        else if (character == '\t')
            line << "\\t";
        else if (character < 0x20 || character == 0x7f)
            line << "\\x" << juce::String::toHexString ((int) character).paddedLeft ('0', 2);
        else
            line << juce::String::charToString (character);
    }
    return line;
}

juce::String findRepeated (const juce::ArgumentList& arguments, const juce::StringArray& options)
{
    for (const auto& option : options)
    {
        juce::StringArray values;
        for (const auto& argument : arguments.arguments)
            if (argument.isLongOption (option))
                values.add (argument.text.fromFirstOccurrenceOf ("=", false, false));
        if (values.size() > 1)
            return option + ": given more than once (" + values.joinIntoString (", ") + "); it takes one value";
    }
    return {};
}
} // namespace PluginCommandLineFiles
