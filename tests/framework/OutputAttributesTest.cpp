#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "LoudnessPresetFiles/LoudnessPresetFiles.h"
#include "PluginGlobals/PluginGlobals.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginStateFile/PluginStateFile.h"

#include "support/OtherUser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

// A file the program replaces keeps what the user set on it: owner, group, mode, access list and
// extended attributes, whichever writer replaces it; a file it creates in a folder with a default
// access list gets that list as the shell's ">" would. The machine's /tmp may be a tmpfs without
// user attributes: these tests work in a folder of the build tree, on the disk the build is on.
namespace
{
// The Linux form of an access list (system.posix_acl_access and _default): a version, then one
// entry per tag and id, in tag order.
struct AclEntry
{
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xffffffffu;
};
constexpr std::uint16_t ownerTag = 0x01, userTag = 0x02, groupTag = 0x04, namedGroupTag = 0x08, maskTag = 0x10, otherTag = 0x20;

std::string aclBytes (std::vector<AclEntry> entries)
{
    std::sort (entries.begin(), entries.end(), [] (const AclEntry& a, const AclEntry& b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
    std::string bytes;
    const auto put = [&] (std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
    };
    put (2, 4);
    for (const auto& entry : entries)
    {
        put (entry.tag, 2);
        put (entry.permissions, 2);
        put (entry.id, 4);
    }
    return bytes;
}

std::string raw (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// An attribute's bytes, or "<absent>".
std::string attribute (const juce::File& file, const char* name)
{
    char value[4096];
    const auto size = ::getxattr (raw (file).c_str(), name, value, sizeof (value));
    return size < 0 ? std::string ("<absent>") : std::string (value, (size_t) size);
}

std::vector<std::string> attributeNames (const juce::File& file)
{
    char list[4096];
    const auto size = ::listxattr (raw (file).c_str(), list, sizeof (list));
    std::vector<std::string> names;
    for (ssize_t at = 0; at < size; at += (ssize_t) std::strlen (list + at) + 1)
        names.emplace_back (list + at);
    std::sort (names.begin(), names.end());
    return names;
}

struct stat statusOf (const juce::File& file)
{
    struct stat info
    {};
    EXPECT_EQ (::lstat (raw (file).c_str(), &info), 0) << raw (file);
    return info;
}

class OutputAttributes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance(); // the settings file's save timer needs one
        const auto base = juce::File (QEL_BINARY_DIR).getChildFile ("test-scratch");
        base.createDirectory();
        std::string pattern = raw (base.getChildFile ("output-attributes-XXXXXX"));
        ASSERT_NE (::mkdtemp (pattern.data()), nullptr) << std::strerror (errno);
        folder = juce::File (juce::String (pattern));
        ::chmod (pattern.c_str(), 0755); // another user's tests go through it

        // Said, never silently passed over: the test command fails a skipped test on this machine.
        const auto probe = folder.getChildFile ("probe");
        ASSERT_TRUE (probe.replaceWithText ("probe"));
        if (::setxattr (raw (probe).c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << folder.getFullPathName() << " takes no user attributes: " << std::strerror (errno);
        const auto list = aclBytes ({ { ownerTag, 6 }, { userTag, 4, 4321 }, { groupTag, 4 }, { maskTag, 4 }, { otherTag, 0 } });
        if (::setxattr (raw (probe).c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
            GTEST_SKIP() << folder.getFullPathName() << " takes no access lists: " << std::strerror (errno);
        probe.deleteFile();
    }

    void TearDown() override
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    juce::File path (const char* name) const { return folder.getChildFile (name); }

    // Temporary files left anywhere below the folder show here.
    juce::StringArray hiddenNames() const
    {
        juce::StringArray result;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, ".*_temp*"))
            result.add (file.getFileName());
        return result;
    }

    juce::File folder;
};

// What one kind of output writes to a path; the error text, empty on success.
struct Writer
{
    const char* kind;
    std::function<juce::String (const juce::File&)> write;
};

std::vector<Writer> everyKindOfWriter()
{
    return {
        { "a File Check report", [] (const juce::File& file) { return LoudnessFileCheck::writeReport (file, "{}\r\n"); } },
        { "a state file",
          [] (const juce::File& file) {
              juce::MemoryBlock state ("state", 5);
              return PluginStateFile::writeStateFile (file, state).getErrorMessage();
          } },
        { "a preset file",
          [] (const juce::File& file) {
              return LoudnessPresetFiles::writeItemsToFile (file, juce::JSON::parse (R"([{"name": "Mine", "parametersFloat": {}}])"));
          } },
        { "a settings file",
          [] (const juce::File& file) {
              juce::PropertiesFile::Options options;
              options.doNotSave = true;
              options.millisecondsBeforeSaving = -1;
              juce::PropertiesFile settings (file, options);
              // Set without the change message: this runs in a forked child too.
              settings.getAllProperties().set ("exportPattern", "%filename%-mastered");
              return PluginGlobals::writeSettingsFile (settings).getErrorMessage();
          } },
        { "a program that writes by name (ffmpeg, the capture measurements)",
          [] (const juce::File& file) -> juce::String {
              PluginOutputFile output (file);
              if (const auto opened = output.openByName(); opened.failed())
                  return opened.getErrorMessage();
              // As ffmpeg and the C library open a file by name: truncated in place.
              auto* opened = std::fopen (output.getPathToWrite().getFullPathName().toRawUTF8(), "w");
              if (opened == nullptr || std::fputs ("by name", opened) < 0 || std::fclose (opened) != 0)
                  return "the temporary file could not be written";
              return output.commit().getErrorMessage();
          } },
        { "an output of a run, put in place with the others",
          [] (const juce::File& file) -> juce::String {
              PluginOutputFile::Group group;
              if (const auto written = PluginOutputFile::writeText (file, "grouped"); written.failed())
                  return written.getErrorMessage();
              const auto outcomes = group.putInPlace();
              return outcomes.size() == 1 && outcomes[0].replaced ? juce::String() : juce::String ("not put in place");
          } },
    };
}
} // namespace

TEST_F (OutputAttributes, EveryKindOfOutputKeepsOwnerGroupModeAccessListAndAttributesOfTheFileItReplaces)
{
    // Shared with one more user through the access list, kept private from the group otherwise, and
    // tagged by the user's tools: the replacement must be shared exactly so, with the same tags.
    const auto list = aclBytes ({ { ownerTag, 6 }, { userTag, 4, 4321 }, { groupTag, 0 }, { maskTag, 4 }, { otherTag, 0 } });
    for (const auto& writer : everyKindOfWriter())
    {
        SCOPED_TRACE (writer.kind);
        const auto file = path ("kept.out");
        ASSERT_TRUE (file.replaceWithText ("old content"));
        ASSERT_EQ (::chown (raw (file).c_str(), 1234, 5678), 0);
        ASSERT_EQ (::chmod (raw (file).c_str(), 0640), 0);
        ASSERT_EQ (::setxattr (raw (file).c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0);
        ASSERT_EQ (::setxattr (raw (file).c_str(), "user.origin", "dotfiles", 8, 0), 0);
        ASSERT_EQ (::setxattr (raw (file).c_str(), "user.empty", "", 0, 0), 0);
        const auto before = statusOf (file);

        EXPECT_EQ (writer.write (file), "");

        const auto after = statusOf (file);
        EXPECT_NE (after.st_ino, before.st_ino) << "replaced, not rewritten in place";
        EXPECT_NE (file.loadFileAsString(), "old content");
        EXPECT_EQ (after.st_uid, 1234u);
        EXPECT_EQ (after.st_gid, 5678u);
        EXPECT_EQ (after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ (attribute (file, "system.posix_acl_access"), list) << "the named user keeps reading it; the group does not";
        EXPECT_EQ (attribute (file, "user.origin"), "dotfiles");
        EXPECT_EQ (attribute (file, "user.empty"), "");
        EXPECT_EQ (attributeNames (file), (std::vector<std::string> { "system.posix_acl_access", "user.empty", "user.origin" }));
        EXPECT_TRUE (hiddenNames().isEmpty()) << hiddenNames().joinIntoString (", ");
        file.deleteFile();
    }
}

// What the user changes on the file while the program writes its replacement holds in the
// replacement: the attributes are read where the new file is put in place, not where the writer
// began. Alone, and as one output of a run put in place with the others.
TEST_F (OutputAttributes, WhatTheUserChangesWhileTheFileIsWrittenHoldsInTheReplacement)
{
    const auto shared = aclBytes ({ { ownerTag, 6 }, { userTag, 4, 4321 }, { groupTag, 0 }, { maskTag, 4 }, { otherTag, 0 } });
    const auto widened = aclBytes ({ { ownerTag, 6 }, { userTag, 4, 4321 }, { userTag, 6, 9999 }, { groupTag, 0 }, { maskTag, 6 }, { otherTag, 0 } });
    struct Change
    {
        const char* what;
        std::function<void (const juce::File&)> apply;
    };
    const Change changes[] = {
        { "chmod 600", [] (const juce::File& file) { ASSERT_EQ (::chmod (raw (file).c_str(), 0600), 0); } },
        { "an access list entry added",
          [&] (const juce::File& file) { ASSERT_EQ (::setxattr (raw (file).c_str(), "system.posix_acl_access", widened.data(), widened.size(), 0), 0); } },
        { "an attribute taken off and another added",
          [] (const juce::File& file) {
              ASSERT_EQ (::removexattr (raw (file).c_str(), "user.origin"), 0);
              ASSERT_EQ (::setxattr (raw (file).c_str(), "user.reviewed", "yes", 3, 0), 0);
          } },
        { "given to another owner and group", [] (const juce::File& file) { ASSERT_EQ (::chown (raw (file).c_str(), 4321, 8765), 0); } },
    };
    const auto attributesOf = [] (const juce::File& file) {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& name : attributeNames (file))
            result.emplace_back (name, attribute (file, name.c_str()));
        return result;
    };
    for (const bool grouped : { false, true })
        for (const auto& change : changes)
        {
            SCOPED_TRACE (std::string (change.what) + (grouped ? ", in a run" : ", alone"));
            const auto file = path ("changed.out");
            ASSERT_TRUE (file.replaceWithText ("old content"));
            ASSERT_EQ (::chown (raw (file).c_str(), 1234, 5678), 0);
            ASSERT_EQ (::chmod (raw (file).c_str(), 0640), 0);
            ASSERT_EQ (::setxattr (raw (file).c_str(), "system.posix_acl_access", shared.data(), shared.size(), 0), 0);
            ASSERT_EQ (::setxattr (raw (file).c_str(), "user.origin", "dotfiles", 8, 0), 0);

            std::optional<PluginOutputFile::Group> group;
            if (grouped)
                group.emplace();
            PluginOutputFile output (file);
            ASSERT_TRUE (output.open().wasOk());
            output.getStream() << "new content";
            change.apply (file);
            const auto changed = statusOf (file);
            const auto changedAttributes = attributesOf (file);
            ASSERT_TRUE (output.commit().wasOk());
            if (grouped)
            {
                const auto outcomes = group->putInPlace();
                ASSERT_EQ (outcomes.size(), 1u);
                EXPECT_TRUE (outcomes[0].replaced) << outcomes[0].error;
            }

            const auto after = statusOf (file);
            EXPECT_EQ (file.loadFileAsString(), "new content");
            EXPECT_EQ (after.st_uid, changed.st_uid);
            EXPECT_EQ (after.st_gid, changed.st_gid);
            EXPECT_EQ (after.st_mode & 07777, changed.st_mode & 07777);
            EXPECT_EQ (attributesOf (file), changedAttributes);
            EXPECT_TRUE (hiddenNames().isEmpty()) << hiddenNames().joinIntoString (", ");
        }
}

TEST_F (OutputAttributes, AFileWithoutAnAccessListGetsNoneFromItsFolderWhenReplaced)
{
    // The folder gives new files an access list; a file that had none before keeps having none,
    // with its own mode.
    const auto shared = path ("shared");
    ASSERT_TRUE (shared.createDirectory());
    const auto defaults = aclBytes ({ { ownerTag, 7 }, { userTag, 7, 4321 }, { groupTag, 5 }, { maskTag, 7 }, { otherTag, 5 } });
    ASSERT_EQ (::setxattr (raw (shared).c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0), 0);
    const auto file = shared.getChildFile ("plain.json");
    ASSERT_TRUE (file.replaceWithText ("old"));
    ::removexattr (raw (file).c_str(), "system.posix_acl_access"); // made before by replaceWithText in that folder
    ASSERT_EQ (::chmod (raw (file).c_str(), 0600), 0);

    for (const auto& writer : everyKindOfWriter())
    {
        SCOPED_TRACE (writer.kind);
        EXPECT_EQ (writer.write (file), "");
        EXPECT_EQ (attribute (file, "system.posix_acl_access"), "<absent>");
        EXPECT_EQ (statusOf (file).st_mode & 07777, 0600u);
    }
}

TEST_F (OutputAttributes, ANewFileInAFolderWithADefaultAccessListInheritsItAsTheShellsRedirectionDoes)
{
    // The umask does not apply under a default list: the list's owner, mask and other entries give
    // the mode, and the named entries are inherited as they are. Compared with what the kernel
    // itself gives a file opened as the shell's ">" opens one.
    const auto shared = path ("shared");
    ASSERT_TRUE (shared.createDirectory());
    const auto umaskBefore = ::umask (022);
    struct Case
    {
        const char* name;
        std::vector<AclEntry> defaults;
    };
    const Case cases[] = {
        { "a named user with a mask that lets the group write, others nothing",
          { { ownerTag, 7 }, { userTag, 6, 4321 }, { groupTag, 4 }, { maskTag, 6 }, { otherTag, 0 } } },
        { "a named group, a narrow mask", { { ownerTag, 6 }, { groupTag, 6 }, { namedGroupTag, 6, 777 }, { maskTag, 4 }, { otherTag, 4 } } },
        { "only the three base entries, more open than the umask", { { ownerTag, 7 }, { groupTag, 7 }, { otherTag, 7 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto defaults = aclBytes (c.defaults);
        ASSERT_EQ (::setxattr (raw (shared).c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0), 0);

        const auto reference = shared.getChildFile ("by-the-shell.json");
        const int made = ::open (raw (reference).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE (made, 0);
        ::close (made);

        for (const auto& writer : everyKindOfWriter())
        {
            SCOPED_TRACE (writer.kind);
            const auto file = shared.getChildFile ("new.json");
            EXPECT_EQ (writer.write (file), "");
            EXPECT_EQ (statusOf (file).st_mode & 07777, statusOf (reference).st_mode & 07777);
            EXPECT_EQ (attribute (file, "system.posix_acl_access"), attribute (reference, "system.posix_acl_access"));
            file.deleteFile();
        }
        reference.deleteFile();
    }
    ::umask (umaskBefore);
}

TEST_F (OutputAttributes, AnAttributeThisUserCannotKeepRefusesTheWriteAndLeavesTheFile)
{
    // A file capability can be set only with CAP_SETFCAP: a user without it, replacing the file,
    // would drop it without a word. The write is refused with the reason, as for an owner this
    // user cannot keep.
    if (const auto why = qel_test::whyNobodyCannotReach (raw (folder)); ! why.empty())
        GTEST_SKIP() << why;
    const auto mine = path ("mine");
    ASSERT_TRUE (mine.createDirectory());
    ASSERT_EQ (::chown (raw (mine).c_str(), 65534, 65534), 0);
    const auto file = mine.getChildFile ("tool.out");
    ASSERT_TRUE (file.replaceWithText ("old"));
    ASSERT_EQ (::chown (raw (file).c_str(), 65534, 65534), 0);
    // Version 2 of the capability record, with CAP_NET_BIND_SERVICE permitted.
    const std::uint32_t capability[] = { 0x02000000u, 1u << 10, 0, 0, 0 };
    ASSERT_EQ (::setxattr (raw (file).c_str(), "security.capability", capability, sizeof (capability), 0), 0) << std::strerror (errno);

    for (const auto& writer : everyKindOfWriter())
    {
        SCOPED_TRACE (writer.kind);
        const auto error = qel_test::runAsNobody ([&] { return writer.write (file).toStdString(); });
        EXPECT_NE (error.find ("security.capability cannot be kept"), std::string::npos) << error;
        EXPECT_NE (error.find ("Operation not permitted"), std::string::npos) << error;
        EXPECT_EQ (file.loadFileAsString(), "old");
        EXPECT_NE (attribute (file, "security.capability"), "<absent>");
        EXPECT_TRUE (hiddenNames().isEmpty()) << hiddenNames().joinIntoString (", ");
    }

    // Attributes nobody may set are not needed to replace a file that has only its own.
    ASSERT_EQ (::removexattr (raw (file).c_str(), "security.capability"), 0);
    ASSERT_EQ (::setxattr (raw (file).c_str(), "user.tag", "x", 1, 0), 0);
    EXPECT_EQ (qel_test::runAsNobody ([&] { return LoudnessFileCheck::writeReport (file, "new").toStdString(); }), "");
    EXPECT_EQ (file.loadFileAsString(), "new");
    EXPECT_EQ (attribute (file, "user.tag"), "x");
}

TEST_F (OutputAttributes, ALinkedSettingsFileKeepsItsLinkAndItsTargetIsUpdated)
{
    // A dotfiles folder holds the file; ~/.config holds a link to it.
    const auto home = path ("home");
    const auto dotfiles = home.getChildFile ("dotfiles");
    ASSERT_TRUE (dotfiles.createDirectory());
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    const auto target = dotfiles.getChildFile ("global.settings");
    ASSERT_TRUE (target.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"scaleFactor\" val=\"120%\"/></PROPERTIES>\n"));
    ASSERT_EQ (::chown (raw (target).c_str(), 1234, 29), 0);
    ASSERT_EQ (::chmod (raw (target).c_str(), 0600), 0);
    ASSERT_EQ (::setxattr (raw (target).c_str(), "user.origin", "dotfiles", 8, 0), 0);
    const auto link = home.getChildFile (".config").getChildFile ("QEL Tonlane.global.settings");
    ASSERT_EQ (::symlink ("../dotfiles/global.settings", raw (link).c_str()), 0);

    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", raw (home).c_str(), 1);
    {
        PluginGlobals globals;
        globals.open();
        ASSERT_NE (globals.getUserSettings(), nullptr);
        globals.getUserSettings()->setValue ("exportPattern", "%filename%-mastered");
        EXPECT_TRUE (globals.save());
        globals.close();
    }
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (target.loadFileAsString().contains ("%filename%-mastered"));
    EXPECT_TRUE (target.loadFileAsString().contains ("120%"));
    const auto kept = statusOf (target);
    EXPECT_EQ (kept.st_uid, 1234u);
    EXPECT_EQ (kept.st_gid, 29u);
    EXPECT_EQ (kept.st_mode & 07777, 0600u);
    EXPECT_EQ (attribute (target, "user.origin"), "dotfiles");
    EXPECT_TRUE (hiddenNames().isEmpty()) << hiddenNames().joinIntoString (", ");
}

// New content is no program its owner vouched for: the set-user-ID and set-group-ID bits go, as a
// write through the shell's ">" clears them; the other bits stay.
TEST_F (OutputAttributes, AReplacedFileLosesItsSetUserAndSetGroupIdBits)
{
    for (const auto& writer : everyKindOfWriter())
    {
        SCOPED_TRACE (writer.kind);
        const auto file = path ("program.out");
        ASSERT_TRUE (file.replaceWithText ("old content"));
        ASSERT_EQ (::chmod (raw (file).c_str(), 06751), 0);
        ASSERT_EQ (writer.write (file), "");
        EXPECT_EQ (statusOf (file).st_mode & 07777, 0751u);
        EXPECT_TRUE (hiddenNames().isEmpty()) << hiddenNames().joinIntoString (", ");
    }
}
