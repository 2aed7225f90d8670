#include <gtest/gtest.h>

#include "PluginCommandLineFiles/PluginCommandLineFiles.h"
#include "PluginOutputFile/PluginOutputFile.h"

#include "support/ScratchFolder.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class CommandLineFiles : public ::testing::Test
{
protected:
    CommandLineFiles() : folder (qel_test::makeScratchFolder ("qel-command-line-files")) {}
    ~CommandLineFiles() override { folder.deleteRecursively(); }

    juce::File path (const char* name) const { return folder.getChildFile (name); }

    juce::File folder;
};
} // namespace

// One file under two names is one file: an output never replaces an input or another output,
// whatever names them. What is written in place replaces nothing and clashes with nothing.
TEST_F (CommandLineFiles, AnOutputThatNamesAnInputOrAnotherOutputIsFound)
{
    ASSERT_TRUE (path ("sub").createDirectory());
    ASSERT_TRUE (path ("in.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (path ("old.json").replaceWithText ("{}"));
    ASSERT_EQ (::link (path ("in.wav").getFullPathName().toRawUTF8(), path ("hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (path ("in.wav").createSymbolicLink (path ("soft.wav"), true));
    ASSERT_TRUE (path ("sub").createSymbolicLink (path ("sub-link"), true));
    ASSERT_EQ (::mkfifo (path ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    // Links to files that do not exist: to the missing input, and from an input to a missing file.
    ASSERT_EQ (::symlink ("missing.wav", path ("dangling.json").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("sub/gone.wav", path ("dangling-in.wav").getFullPathName().toRawUTF8()), 0);

    using Named = PluginCommandLineFiles::Named;
    const std::vector<Named> inputs { { "--inputPath", path ("in.wav") },
                                      { "--referencePath", path ("missing.wav") },
                                      { "--sidechainPath", path ("dangling-in.wav") } };
    const auto in = path ("in.wav").getFullPathName();

    struct Case
    {
        std::vector<Named> outputs;
        juce::String expected;
    };
    const Case cases[] = {
        { { { "--outputPath", path ("in.wav") } }, "--outputPath: " + in + ": it is an input of this run (--inputPath)" },
        { { { "--outputPath", path ("hard.wav") } }, "--outputPath: " + path ("hard.wav").getFullPathName() + ": it is an input of this run (--inputPath)" },
        { { { "--outputPath", path ("soft.wav") } }, "--outputPath: " + path ("soft.wav").getFullPathName() + ": it is an input of this run (--inputPath)" },
        { { { "--a", path ("old.json") }, { "--b", path ("sub/../old.json") } }, "--b: " + path ("old.json").getFullPathName() + ": it is also written by --a" },
        { { { "--a", path ("sub/new.json") }, { "--b", path ("sub-link/new.json") } }, "--b: " + path ("sub-link/new.json").getFullPathName() + ": it is also written by --a" },
        { { { "--a", path ("sub/new.json") }, { "--b", path ("new.json") } }, "" },
        // An input that does not exist is no file to lose, but an output would create it: at its
        // name, through a link that points to it, or where the input's own link points.
        { { { "--a", path ("elsewhere.wav") } }, "" },
        { { { "--a", path ("missing.wav") } }, "--a: " + path ("missing.wav").getFullPathName() + ": it is an input of this run (--referencePath)" },
        { { { "--a", path ("dangling.json") } }, "--a: " + path ("dangling.json").getFullPathName() + ": it is an input of this run (--referencePath)" },
        { { { "--a", path ("sub/gone.wav") } }, "--a: " + path ("sub/gone.wav").getFullPathName() + ": it is an input of this run (--sidechainPath)" },
        { { { "--a", path ("pipe") }, { "--b", path ("pipe") } }, "" },
        { { { "--a", juce::File ("/dev/stdout") }, { "--b", juce::File ("/dev/stdout") }, { "--c", juce::File ("/proc/self/fd/1") } }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (PluginCommandLineFiles::findClashText (inputs, c.outputs), c.expected);
    }
}

// A descriptor open on a file ("3> f.wav") is that file, whatever spells either path: an output by
// name would be renamed over the file the descriptor writes into, and one of the two be lost. Two
// descriptors opened on one file apart write over each other; one open file (a descriptor and its
// duplicate) takes two outputs one after the other, as a pipe does.
TEST_F (CommandLineFiles, ADescriptorAndANameForOneFileAreOneFile)
{
    ASSERT_TRUE (path ("sub").createDirectory());
    ASSERT_TRUE (path ("f.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (path ("in.wav").replaceWithText ("RIFF"));
    ASSERT_TRUE (path ("other.wav").replaceWithText ("RIFF"));
    ASSERT_EQ (::link (path ("f.wav").getFullPathName().toRawUTF8(), path ("hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (path ("f.wav").createSymbolicLink (path ("soft.wav"), true));
    ASSERT_EQ (::mkfifo (path ("pipe").getFullPathName().toRawUTF8(), 0600), 0);

    const auto openOn = [&] (const char* name, int flags) { return ::open (path (name).getFullPathName().toRawUTF8(), flags | O_CLOEXEC); };
    const int onFile = openOn ("f.wav", O_WRONLY);              // 3> f.wav
    const int onFileAgain = openOn ("f.wav", O_WRONLY);         // 4> f.wav
    const int duplicate = ::fcntl (onFile, F_DUPFD_CLOEXEC, 0); // 4>&3
    const int onInput = openOn ("in.wav", O_WRONLY | O_APPEND); // 3>> in.wav
    const int onOther = openOn ("other.wav", O_WRONLY);
    int pipeEnds[2] = { -1, -1 };
    ASSERT_EQ (::pipe2 (pipeEnds, O_CLOEXEC), 0);
    for (const int descriptor : { onFile, onFileAgain, duplicate, onInput, onOther })
        ASSERT_GE (descriptor, 0);

    const auto fd = [] (int number) { return juce::File ("/dev/fd/" + juce::String (number)); };
    const auto procFd = [] (int number) { return juce::File ("/proc/self/fd/" + juce::String (number)); };
    using Named = PluginCommandLineFiles::Named;
    const std::vector<Named> inputs { { "--check-file", path ("in.wav") } };
    const auto refusedAs = [] (const juce::File& file, const char* reason) { return "--b: " + file.getFullPathName() + ": " + reason; };
    const auto alsoA = "it is also written by --a";

    struct Case
    {
        const char* what;
        juce::File first, second;
        juce::String expected;
    };
    const Case cases[] = {
        { "/dev/fd/N, then the name", fd (onFile), path ("f.wav"), refusedAs (path ("f.wav"), alsoA) },
        { "the name, then /dev/fd/N", path ("f.wav"), fd (onFile), refusedAs (fd (onFile), alsoA) },
        { "/proc/self/fd/N, then the name", procFd (onFile), path ("f.wav"), refusedAs (path ("f.wav"), alsoA) },
        { "a hard link", fd (onFile), path ("hard.wav"), refusedAs (path ("hard.wav"), alsoA) },
        { "a symbolic link", fd (onFile), path ("soft.wav"), refusedAs (path ("soft.wav"), alsoA) },
        { "spelled with ./ and ..", fd (onFile), path ("sub/.././f.wav"), refusedAs (path ("sub/.././f.wav"), alsoA) },
        { "two descriptors opened apart", fd (onFile), fd (onFileAgain), refusedAs (fd (onFileAgain), alsoA) },
        { "/dev/fd/N and /proc/self/fd/M opened apart", fd (onFile), procFd (onFileAgain), refusedAs (procFd (onFileAgain), alsoA) },
        { "one descriptor twice", fd (onFile), procFd (onFile), "" },
        { "a descriptor and its duplicate", fd (onFile), fd (duplicate), "" },
        { "another file", fd (onFile), path ("other.wav"), "" },
        { "a descriptor on another file", fd (onOther), path ("f.wav"), "" },
        { "a pipe", fd (pipeEnds[1]), fd (pipeEnds[1]), "" },
        { "a FIFO", path ("pipe"), path ("pipe"), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (PluginCommandLineFiles::findClashText (inputs, { { "--a", c.first }, { "--b", c.second } }), c.expected);
    }
    // An input written through a descriptor, however both are spelled.
    for (const auto& input : { path ("in.wav"), fd (onInput), procFd (onInput) })
    {
        SCOPED_TRACE (input.getFullPathName());
        EXPECT_EQ (PluginCommandLineFiles::findClashText ({ { "--check-file", input } }, { { "--a", fd (onInput) } }),
                   "--a: " + fd (onInput).getFullPathName() + ": it is an input of this run (--check-file)");
    }

    for (const int descriptor : { onFile, onFileAgain, duplicate, onInput, onOther, pipeEnds[0], pipeEnds[1] })
        ::close (descriptor);
}

// Two outputs whose folders the run will make are compared as they will be once the folders exist:
// one file under two spellings is one file, the same as when the folder is already there.
TEST_F (CommandLineFiles, OutputsInFoldersStillToBeMadeAreComparedAsTheyWillBe)
{
    ASSERT_TRUE (path ("old").createDirectory());
    ASSERT_EQ (::symlink ("new", path ("to-new").getFullPathName().toRawUTF8()), 0); // a link to a folder not made yet

    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
    const auto at = [] (const char* spelled) { return PluginCommandLineFiles::resolvePath (spelled); };
    struct Case
    {
        const char* first;
        const char* second;
        bool clash;
    };
    const Case cases[] = {
        { "new/r.json", "new/r.json", true },
        { "new/r.json", "./new/r.json", true },
        { "new/r.json", "new//r.json", true },
        { "new/a/r.json", "new/a/../a/r.json", true },
        { "new/r.json", "new/a/../r.json", true },
        { "new/r.json", "new/b/../../new/./r.json", true },
        { "new/r.json", "to-new/r.json", true },
        { "old/r.json", "old/x/../r.json", true },
        { "new/r.json", "new/r.csv", false },
        { "new/r.json", "other/r.json", false },
        { "new/a/r.json", "new/r.json", false },
    };
    std::vector<juce::String> found;
    for (const auto& c : cases)
        found.push_back (PluginCommandLineFiles::findClashText ({}, { { "--check-json", at (c.first) }, { "--check-csv", at (c.second) } }));
    // One made as a file where the other needs a folder: both cannot be written.
    const auto fileAndFolder = PluginCommandLineFiles::findClashText ({}, { { "--check-json", at ("new") }, { "--check-csv", at ("new/r.csv") } });
    const auto folderAndFile = PluginCommandLineFiles::findClashText ({}, { { "--check-json", at ("new/x/r.csv") }, { "--check-csv", at ("new/x") } });
    ASSERT_TRUE (previous.setAsCurrentWorkingDirectory());

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (juce::String (cases[i].first) + " and " + cases[i].second);
        EXPECT_EQ (found[i].isNotEmpty(), cases[i].clash) << found[i];
        if (cases[i].clash)
        {
            EXPECT_TRUE (found[i].endsWith (": it is also written by --check-json")) << found[i];
        }
    }
    EXPECT_TRUE (fileAndFolder.startsWith ("--check-csv: " + path ("new/r.csv").getFullPathName() + ": ")) << fileAndFolder;
    EXPECT_TRUE (fileAndFolder.contains ("--check-json")) << fileAndFolder;
    EXPECT_TRUE (folderAndFile.contains ("--check-json")) << folderAndFile;
    EXPECT_FALSE (path ("new").exists()) << "nothing was made to find it";
}

// An error stays one line whatever the file names in it hold: every control character is written
// as an escape; everything else, UTF-8 included, as it is.
TEST_F (CommandLineFiles, AnErrorStaysOneLine)
{
    const std::pair<juce::String, juce::String> cases[] = {
        { "--a: /x/r.json: it is a folder", "--a: /x/r.json: it is a folder" },
        { "--a: /x/two\nlines.wav: reason", "--a: /x/two\\nlines.wav: reason" },
        { "--a: /x/cr\rtab\t.wav", "--a: /x/cr\\rtab\\t.wav" },
        { "--a: /x/\x1b[31mred\x7f\x01", "--a: /x/\\x1b[31mred\\x7f\\x01" },
        { juce::String::fromUTF8 ("--a: /x/caf\xc3\xa9 \xe2\x80\x94 a.wav"), juce::String::fromUTF8 ("--a: /x/caf\xc3\xa9 \xe2\x80\x94 a.wav") },
        { "", "" },
    };
    for (const auto& [message, expected] : cases)
    {
        SCOPED_TRACE (message);
        const auto line = PluginCommandLineFiles::oneLine (message);
        EXPECT_EQ (line, expected);
        EXPECT_FALSE (line.containsAnyOf ("\n\r")) << line;
    }
}

TEST_F (CommandLineFiles, AnOptionThatTakesOneValueIsGivenOnce)
{
    const juce::ArgumentList arguments ("qel-tonlane", juce::StringArray { "--check-file=a.wav", "--check-file=b.wav", "--check-json=a1.json",
                                                                           "--check-csv=x.csv", "--check-json=a2.json" });
    EXPECT_EQ (PluginCommandLineFiles::findRepeated (arguments, { "--check-csv", "--check-json" }),
               "--check-json: given more than once (a1.json, a2.json); it takes one value");
    EXPECT_EQ (PluginCommandLineFiles::findRepeated (arguments, { "--check-csv", "--check-target" }), "");
}

// A program that opens its output by name (the video encoder, a C library's fopen) gets a file of
// its own when the output is a descriptor; what it wrote follows through the descriptor at commit.
TEST_F (CommandLineFiles, AWriterByNameReachesADescriptorThroughASpoolFile)
{
    const auto log = path ("results.log");
    ASSERT_TRUE (log.replaceWithText ("earlier\n", false, false, "\n"));
    const int appending = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND);
    ASSERT_GE (appending, 0);

    juce::File spool;
    {
        PluginOutputFile output (juce::File ("/dev/fd/" + juce::String (appending)));
        ASSERT_TRUE (output.openByName().wasOk());
        EXPECT_EQ (output.getKind(), PluginOutputFile::Kind::descriptor);
        spool = output.getPathToWrite();
        EXPECT_NE (spool, output.getTarget());
        auto* file = std::fopen (spool.getFullPathName().toRawUTF8(), "w");
        ASSERT_NE (file, nullptr);
        std::fputs ("written by name\n", file);
        std::fclose (file);
        EXPECT_EQ (log.loadFileAsString(), "earlier\n") << "nothing before commit";
        ASSERT_TRUE (output.commit().wasOk());
    }
    ::close (appending);
    EXPECT_EQ (log.loadFileAsString(), "earlier\nwritten by name\n");
    EXPECT_FALSE (spool.exists()) << "the spool file is gone";
}

// "lnk/../x.wav" names the x.wav beside the folder the link points to, as the shell, ffmpeg and the
// kernel read it, not the x.wav beside the link that its spelling suggests. The writer and the
// readers take the path as written.
TEST_F (CommandLineFiles, APathMeansTheFileTheKernelMeans)
{
    ASSERT_TRUE (path ("real/sub").createDirectory());
    ASSERT_TRUE (path ("real/x.wav").replaceWithText ("the file the kernel means"));
    ASSERT_TRUE (path ("x.wav").replaceWithText ("the file the spelling suggests"));
    ASSERT_EQ (::symlink ("real/sub", path ("lnk").getFullPathName().toRawUTF8()), 0);

    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
    const auto relative = PluginCommandLineFiles::resolvePath ("lnk/../x.wav");
    const auto absolute = PluginCommandLineFiles::resolvePath (folder.getFullPathName() + "/lnk/../x.wav");
    const auto plain = PluginCommandLineFiles::resolvePath ("real//x.wav");
    const auto output = PluginCommandLineFiles::resolvePath ("lnk/../report.json");
    ASSERT_TRUE (previous.setAsCurrentWorkingDirectory());

    EXPECT_EQ (relative.getFullPathName(), folder.getFullPathName() + "/lnk/../x.wav");
    EXPECT_EQ (relative.loadFileAsString(), "the file the kernel means");
    EXPECT_EQ (absolute.loadFileAsString(), "the file the kernel means");
    EXPECT_EQ (plain, path ("real/x.wav"));
    EXPECT_EQ (PluginCommandLineFiles::resolvePath (""), juce::File());

    ASSERT_TRUE (PluginOutputFile::writeText (output, "report").wasOk());
    EXPECT_EQ (path ("real/report.json").loadFileAsString(), "report");
    EXPECT_FALSE (path ("report.json").exists());

    // And a report onto that input is caught whichever way either is spelled.
    EXPECT_EQ (PluginCommandLineFiles::findClashText ({ { "--check-file", relative } }, { { "--check-json", path ("real/x.wav") } }),
               "--check-json: " + path ("real/x.wav").getFullPathName() + ": it is an input of this run (--check-file)");
}
