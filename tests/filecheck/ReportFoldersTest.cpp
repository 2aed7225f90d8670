#include <gtest/gtest.h>

#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include "support/ScratchFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
class ReportFolders : public ::testing::Test
{
protected:
    ReportFolders() : folder (qel_test::makeScratchFolder ("qel-report-folders")) {}
    ~ReportFolders() override { folder.deleteRecursively(); }

    juce::File path (const juce::String& relative) const { return juce::File (folder.getFullPathName() + "/" + relative); }
    bool exists (const juce::String& relative) const
    {
        struct stat info
        {};
        return ::lstat (path (relative).getFullPathName().toRawUTF8(), &info) == 0;
    }

    juce::File folder;
};
} // namespace

// A report's missing folders are made on its way, and only when the report is then written: a
// report that fails leaves no folder behind that was not there before.
TEST_F (ReportFolders, MissingFoldersAreMadeForTheReportAndGoAgainWhenItFails)
{
    EXPECT_EQ (LoudnessFileCheck::writeReport (path ("new/deeper/report.json"), "{}\n"), "");
    EXPECT_EQ (path ("new/deeper/report.json").loadFileAsString(), "{}\n");

    // A name longer than any the file system takes fails after the folders on the way were made.
    const auto tooLong = juce::String::repeatedString ("n", 300) + ".json";
    ASSERT_TRUE (path ("kept").createDirectory());
    for (const auto& target : { "gone/" + tooLong, "kept/gone/again/" + tooLong })
    {
        SCOPED_TRACE (target);
        EXPECT_NE (LoudnessFileCheck::writeReport (path (target), "{}\n"), "");
    }
    EXPECT_FALSE (exists ("gone")) << "a folder made for a report that failed";
    EXPECT_TRUE (exists ("kept"));
    EXPECT_FALSE (exists ("kept/gone")) << "a folder made for a report that failed";
}

// Folders are made by the walk that checks the links, after the checks: another user's link in a
// folder anyone may write (/tmp) is not followed, and no folder appears where it points.
TEST_F (ReportFolders, NoFolderIsMadeThroughALinkThatIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root to set up (CI runs as root)";

    ASSERT_TRUE (path ("shared").createDirectory());
    ASSERT_EQ (::chmod (path ("shared").getFullPathName().toRawUTF8(), 01777), 0);
    ASSERT_TRUE (path ("victim").createDirectory());
    ASSERT_EQ (::symlink ("../victim", path ("shared/theirs").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::lchown (path ("shared/theirs").getFullPathName().toRawUTF8(), 65534, 65534), 0);

    const auto error = LoudnessFileCheck::writeReport (path ("shared/theirs/made/report.json"), "{}\n");
    EXPECT_TRUE (error.contains ("belongs to another user in a folder that anyone may write; it is not followed")) << error;
    EXPECT_FALSE (exists ("victim/made")) << "a folder was made through another user's link";
}
