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

    using Named = PluginCommandLineFiles::Named;
    const std::vector<Named> inputs { { "--inputPath", path ("in.wav") }, { "--referencePath", path ("missing.wav") } };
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
        { { { "--a", path ("missing.wav") } }, "" }, // an input that does not exist is no file to lose
        { { { "--a", path ("pipe") }, { "--b", path ("pipe") } }, "" },
        { { { "--a", juce::File ("/dev/stdout") }, { "--b", juce::File ("/dev/stdout") }, { "--c", juce::File ("/proc/self/fd/1") } }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (PluginCommandLineFiles::findClashText (inputs, c.outputs), c.expected);
    }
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
