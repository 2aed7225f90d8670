#include <gtest/gtest.h>

#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginStopSignals/PluginStopSignals.h"

#include "support/ScratchFolder.h"

#include <csignal>
#include <map>
#include <random>
#include <vector>

// The outputs of one run change together. The rule, checked against a model over generated runs:
// every output a run completes goes to its temporary file; once the run puts them in place they
// replace the old files in the order they were completed. A stop recorded before output k leaves
// outputs k, k+1, ... as they were (their temporary files and the folders made for them gone)
// and the outcome says which were replaced and which were left; a file written twice is put in
// place once, with the last content; a run that ends without putting them in place (an error, a
// stop before the end) leaves every old file as it was.
namespace
{
class OutputGroup : public ::testing::Test
{
protected:
    OutputGroup() : folder (qel_test::makeScratchFolder ("qel-output-group"))
    {
        PluginStopSignals::install();
        PluginStopSignals::setListening (true);
    }
    ~OutputGroup() override
    {
        PluginStopSignals::setListening (false);
        PluginStopSignals::clearStopRequest();
        folder.deleteRecursively();
    }

    // Every file and folder under the scratch folder, with the content of each file.
    std::map<juce::String, juce::String> contents() const
    {
        std::map<juce::String, juce::String> result;
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            result[file.getRelativePathFrom (folder)] = file.isDirectory() ? juce::String ("<folder>") : file.loadFileAsString();
        return result;
    }

    // The files a user sees: no temporary file, no folder made on the way.
    std::map<juce::String, juce::String> visibleFiles() const
    {
        auto result = contents();
        for (auto it = result.begin(); it != result.end();)
            it = it->second == "<folder>" || juce::File (folder.getChildFile (it->first)).getFileName().startsWithChar ('.') ? result.erase (it) : std::next (it);
        return result;
    }

    juce::File folder;
};

struct Write
{
    juce::String path; // below the scratch folder
    juce::String content;
};

// The outputs of a generated run: existing files (made here), new files, new files in folders still
// to be made; with `again`, now and then one written a second time.
std::vector<Write> generateWrites (std::mt19937& random, const juce::File& folder, int run, int outputs, bool again)
{
    std::vector<Write> writes;
    for (int i = 0; i < outputs; ++i)
    {
        const auto kind = random() % 3;
        const juce::String path = kind == 0   ? "old-" + juce::String (i) + ".txt"
                                  : kind == 1 ? "new-" + juce::String (i) + ".txt"
                                              : "made-" + juce::String (i) + "/deeper/new.txt";
        if (kind == 0)
        {
            EXPECT_TRUE (folder.getChildFile (path).replaceWithText ("old " + path));
        }
        writes.push_back ({ path, "run " + juce::String (run) + " output " + juce::String (i) });
        if (again && random() % 4 == 0)
            writes.push_back ({ writes[random() % writes.size()].path, "again " + juce::String (i) });
    }
    return writes;
}
} // namespace

TEST_F (OutputGroup, AStopAtAnyPointLeavesTheOutputsNotYetInPlaceAsTheyWere)
{
    std::mt19937 random (20240611);
    for (int run = 0; run < 120; ++run)
    {
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());

        // Up to five outputs, now and then one written a second time.
        const int outputs = 1 + (int) (random() % 5);
        const auto writes = generateWrites (random, folder, run, outputs, true);
        // The model: the distinct files in the order they were last completed, each with its last content.
        std::vector<Write> last;
        for (const auto& write : writes)
        {
            last.erase (std::remove_if (last.begin(), last.end(), [&] (const Write& w) { return w.path == write.path; }), last.end());
            last.push_back (write);
        }
        const auto before = contents();
        // 0 .. n: the stop comes before that output's rename; n + 1: no stop; n + 2: never put in place.
        const int stopAt = (int) (random() % (last.size() + 3));
        SCOPED_TRACE ("run " + std::to_string (run) + ", stop at " + std::to_string (stopAt));

        std::vector<PluginOutputFile::Group::Outcome> outcomes;
        {
            PluginOutputFile::Group group;
            int renames = 0;
            group.setBeforeEachRename ([&] (const juce::File&) {
                if (renames++ == stopAt)
                    ::raise (SIGTERM);
            });
            for (const auto& write : writes)
                ASSERT_TRUE (PluginOutputFile::writeText (folder.getChildFile (write.path), write.content, PluginOutputFile::MissingFolders::create).wasOk());
            EXPECT_EQ (visibleFiles(), before) << "nothing is in place before the run puts it there";
            if (stopAt <= (int) last.size() + 1)
                outcomes = group.putInPlace();
        }
        PluginStopSignals::clearStopRequest();

        auto expected = before;
        const int replaced = std::min (stopAt, (int) last.size());
        for (int i = 0; i < replaced && stopAt <= (int) last.size() + 1; ++i)
        {
            expected[last[(size_t) i].path] = last[(size_t) i].content;
            for (auto parent = juce::File (folder.getChildFile (last[(size_t) i].path)).getParentDirectory(); parent != folder;
                 parent = parent.getParentDirectory())
                expected[parent.getRelativePathFrom (folder)] = "<folder>";
        }
        EXPECT_EQ (contents(), expected);

        if (stopAt > (int) last.size() + 1)
            continue;
        ASSERT_EQ (outcomes.size(), last.size());
        juce::StringArray replacedPaths, leftPaths, absentPaths;
        for (size_t i = 0; i < last.size(); ++i)
        {
            EXPECT_EQ (outcomes[i].target, folder.getChildFile (last[i].path));
            EXPECT_EQ (outcomes[i].replaced, (int) i < replaced);
            EXPECT_EQ (outcomes[i].error, "");
            const auto full = folder.getChildFile (last[i].path).getFullPathName();
            ((int) i < replaced ? replacedPaths : before.count (last[i].path) > 0 ? leftPaths
                                                                                  : absentPaths)
                .add (full);
        }
        // The message a stopped run gives names each file as it is: an output whose file was not
        // there before is not said to be left as it was.
        const auto list = [] (const juce::StringArray& paths) {
            juce::StringArray leading (paths);
            leading.removeRange (paths.size() - 1, 1);
            return leading.isEmpty() ? paths[0] : leading.joinIntoString (", ") + " and " + paths[paths.size() - 1];
        };
        juce::StringArray parts;
        if (! replacedPaths.isEmpty())
            parts.add (list (replacedPaths) + (replacedPaths.size() == 1 ? " was replaced" : " were replaced"));
        if (! leftPaths.isEmpty())
            parts.add (list (leftPaths) + (leftPaths.size() == 1 ? " was left as it was" : " were left as they were"));
        if (! absentPaths.isEmpty())
            parts.add (list (absentPaths) + (absentPaths.size() == 1 ? " was not created" : " were not created"));
        EXPECT_EQ (PluginOutputFile::Group::describe (outcomes), parts.joinIntoString ("; "));
    }
}

TEST_F (OutputGroup, TheStoppedRunSaysWhichFileIsNewAndWhichIsNot)
{
    const auto json = folder.getChildFile ("r.json"), csv = folder.getChildFile ("r.csv"), html = folder.getChildFile ("r.html");
    for (const auto& file : { json, csv, html })
        ASSERT_TRUE (file.replaceWithText ("a report"));
    using Outcome = PluginOutputFile::Group::Outcome;
    EXPECT_EQ (PluginOutputFile::Group::describe ({ Outcome { json, true, {} }, Outcome { csv, false, {} }, Outcome { html, false, {} } }),
               json.getFullPathName() + " was replaced; " + csv.getFullPathName() + " and " + html.getFullPathName() + " were left as they were");
    EXPECT_EQ (PluginOutputFile::Group::describe ({ Outcome { json, true, {} }, Outcome { csv, true, {} }, Outcome { html, false, {} } }),
               json.getFullPathName() + " and " + csv.getFullPathName() + " were replaced; " + html.getFullPathName() + " was left as it was");
}

TEST_F (OutputGroup, WritesToADeviceGoOutAtOnceAndASettingsFileIsNoOutputOfTheRun)
{
    // A device cannot take back what it was given: it is written at its commit. A writer that does
    // not join the group (the settings files) replaces its file at once.
    const auto settings = folder.getChildFile ("global.settings");
    {
        PluginOutputFile::Group group;
        EXPECT_TRUE (PluginOutputFile::writeText (juce::File ("/dev/null"), "gone").wasOk());
        PluginOutputFile output (settings);
        output.setJoinsGroup (false);
        ASSERT_TRUE (output.open().wasOk());
        output.getStream() << "settings";
        ASSERT_TRUE (output.commit().wasOk());
        EXPECT_EQ (settings.loadFileAsString(), "settings");
        EXPECT_TRUE (group.putInPlace().empty());
    }
}

// A run whose outputs cannot all be put in place puts none: when output k fails to be renamed,
// those renamed before it are taken back (the old file back under its name, a new one gone), the
// rest are not renamed, and every temporary file and folder made for them goes. Checked against
// the model over generated runs, the failure at each point.
TEST_F (OutputGroup, WhenOneOutputCannotBePutInPlaceEveryOldFileStays)
{
    std::mt19937 random (20261216);
    for (int run = 0; run < 80; ++run)
    {
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        const int outputs = 2 + (int) (random() % 4);
        const auto writes = generateWrites (random, folder, run, outputs, false);
        const auto before = contents();
        const int failAt = (int) (random() % (size_t) outputs);
        SCOPED_TRACE ("run " + std::to_string (run) + ", failure at " + std::to_string (failAt));

        std::vector<PluginOutputFile::Group::Outcome> outcomes;
        {
            PluginOutputFile::Group group;
            int renames = 0;
            // The failure: the output's complete temporary file is gone when its turn comes.
            group.setBeforeEachRename ([&] (const juce::File& target) {
                if (renames++ != failAt)
                    return;
                for (const auto& file : target.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*"))
                    if (file.getFileName().startsWith ("." + target.getFileNameWithoutExtension() + "_temp"))
                        file.deleteFile();
            });
            for (const auto& write : writes)
                ASSERT_TRUE (PluginOutputFile::writeText (folder.getChildFile (write.path), write.content, PluginOutputFile::MissingFolders::create).wasOk());
            outcomes = group.putInPlace();
        }
        EXPECT_EQ (contents(), before) << "every old file as it was, nothing made left behind";
        ASSERT_EQ (outcomes.size(), writes.size());
        for (size_t i = 0; i < writes.size(); ++i)
        {
            EXPECT_FALSE (outcomes[i].replaced) << i;
            EXPECT_EQ (outcomes[i].error.isNotEmpty(), (int) i == failAt) << i << ": " << outcomes[i].error;
        }
        const auto text = PluginOutputFile::Group::describe (outcomes);
        EXPECT_FALSE (text.contains ("replaced")) << text;
    }
}

TEST_F (OutputGroup, AnAbandonedRunLeavesEveryOldFileAndNamesThem)
{
    const auto old = folder.getChildFile ("old.csv"), made = folder.getChildFile ("made/r.html");
    ASSERT_TRUE (old.replaceWithText ("old"));
    const auto before = contents();
    PluginOutputFile::Group group;
    ASSERT_TRUE (PluginOutputFile::writeText (old, "new").wasOk());
    ASSERT_TRUE (PluginOutputFile::writeText (made, "new", PluginOutputFile::MissingFolders::create).wasOk());
    const auto outcomes = group.abandon();
    EXPECT_EQ (contents(), before);
    EXPECT_EQ (PluginOutputFile::Group::describe (outcomes),
               old.getFullPathName() + " was left as it was; " + made.getFullPathName() + " was not created");
    EXPECT_TRUE (group.putInPlace().empty()) << "nothing is left to put in place";
}

// Nothing with a name stands beside an output, and no folder the run makes, until the run puts
// its outputs in place: a run killed before then leaves nothing behind. Only in that instant does
// each file get its hidden name, at once renamed over its target.
TEST_F (OutputGroup, AnOutputHasNoNameUntilItIsPutInPlace)
{
    const auto target = folder.getChildFile ("r.json"), made = folder.getChildFile ("new/deeper/r.csv");
    PluginOutputFile::Group group;
    std::vector<juce::StringArray> namesAtEachRename;
    group.setBeforeEachRename ([&] (const juce::File&) {
        juce::StringArray names;
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            names.add (file.getRelativePathFrom (folder));
        names.sort (false);
        namesAtEachRename.push_back (names);
    });
    for (const auto& file : { target, made })
    {
        PluginOutputFile output (file);
        output.setMissingFolders (PluginOutputFile::MissingFolders::create);
        ASSERT_TRUE (output.open().wasOk());
        output.getStream() << file.getFileName();
        output.getStream().flush();
        EXPECT_TRUE (contents().empty()) << "a named temporary file or a folder while writing";
        ASSERT_TRUE (output.commit().wasOk());
        EXPECT_TRUE (contents().empty()) << "a named temporary file or a folder once complete";
    }
    group.putInPlace();
    EXPECT_EQ (contents(), (std::map<juce::String, juce::String> {
                               { "r.json", "r.json" }, { "new", "<folder>" }, { "new/deeper", "<folder>" }, { "new/deeper/r.csv", "r.csv" } }));
    // Before the first rename both files have their hidden names; before the second, the first is in place.
    ASSERT_EQ (namesAtEachRename.size(), 2u);
    const auto hiddenCount = [] (const juce::StringArray& names) {
        int count = 0;
        for (const auto& name : names)
            count += juce::File (name).getFileName().contains ("_temp") ? 1 : 0;
        return count;
    };
    EXPECT_EQ (hiddenCount (namesAtEachRename[0]), 2) << namesAtEachRename[0].joinIntoString (" ");
    EXPECT_FALSE (namesAtEachRename[0].contains ("r.json"));
    EXPECT_TRUE (namesAtEachRename[1].contains ("r.json")) << namesAtEachRename[1].joinIntoString (" ");
    EXPECT_EQ (hiddenCount (namesAtEachRename[1]), 1) << "the new file put in place took no name of the old one's: there was none";
}

// Two outputs in folders the run made: whichever goes first, no folder the run made stays when
// neither is written, and one written keeps the folders it lies in.
TEST_F (OutputGroup, TheFoldersARunMadeGoWhenItsOutputsGoInAnyOrder)
{
    for (const bool deeperFirst : { true, false })
        for (const bool keepShallow : { false, true })
        {
            SCOPED_TRACE (juce::String (deeperFirst ? "deeper first" : "shallower first") + (keepShallow ? ", the shallower kept" : ""));
            folder.deleteRecursively();
            ASSERT_TRUE (folder.createDirectory());
            auto deeper = std::make_unique<PluginOutputFile> (folder.getChildFile ("newA/newB/r.json"));
            auto shallower = std::make_unique<PluginOutputFile> (folder.getChildFile ("newA/c.csv"));
            for (auto* output : { deeper.get(), shallower.get() })
            {
                output->setMissingFolders (PluginOutputFile::MissingFolders::create);
                output->setJoinsGroup (false);
                ASSERT_TRUE (output->open().wasOk());
            }
            if (keepShallow)
            {
                shallower->getStream() << "kept";
                ASSERT_TRUE (shallower->commit().wasOk());
            }
            if (deeperFirst)
                deeper.reset();
            shallower.reset();
            deeper.reset();
            const auto expected = keepShallow ? std::map<juce::String, juce::String> { { "newA", "<folder>" }, { "newA/c.csv", "kept" } }
                                              : std::map<juce::String, juce::String> {};
            EXPECT_EQ (contents(), expected);
        }
}
