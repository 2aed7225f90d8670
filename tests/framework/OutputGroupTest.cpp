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
} // namespace

TEST_F (OutputGroup, AStopAtAnyPointLeavesTheOutputsNotYetInPlaceAsTheyWere)
{
    std::mt19937 random (20240611);
    for (int run = 0; run < 120; ++run)
    {
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());

        // Up to five outputs: existing files, new files, new files in folders still to be made;
        // now and then one written a second time.
        std::vector<Write> writes;
        const int outputs = 1 + (int) (random() % 5);
        for (int i = 0; i < outputs; ++i)
        {
            const auto kind = random() % 3;
            const juce::String path = kind == 0   ? "old-" + juce::String (i) + ".txt"
                                      : kind == 1 ? "new-" + juce::String (i) + ".txt"
                                                  : "made-" + juce::String (i) + "/deeper/new.txt";
            if (kind == 0)
            {
                ASSERT_TRUE (folder.getChildFile (path).replaceWithText ("old " + path));
            }
            writes.push_back ({ path, "run " + juce::String (run) + " output " + juce::String (i) });
            if (random() % 4 == 0 && ! writes.empty())
                writes.push_back ({ writes[random() % writes.size()].path, "again " + juce::String (i) });
        }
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
        juce::StringArray replacedPaths, leftPaths;
        for (size_t i = 0; i < last.size(); ++i)
        {
            EXPECT_EQ (outcomes[i].target, folder.getChildFile (last[i].path));
            EXPECT_EQ (outcomes[i].replaced, (int) i < replaced);
            EXPECT_EQ (outcomes[i].error, "");
            ((int) i < replaced ? replacedPaths : leftPaths).add (folder.getChildFile (last[i].path).getFullPathName());
        }
        // The message a stopped run gives names each file as it is.
        const auto text = PluginOutputFile::Group::describe (outcomes);
        for (const auto& path : replacedPaths)
            EXPECT_TRUE (text.upToFirstOccurrenceOf (" were left", false, false).upToFirstOccurrenceOf (" was left", false, false).contains (path)) << text;
        if (! leftPaths.isEmpty())
        {
            EXPECT_TRUE (text.endsWith (leftPaths.size() == 1 ? " was left as it was" : " were left as they were")) << text;
        }
    }
}

TEST_F (OutputGroup, TheStoppedRunSaysWhichFileIsNewAndWhichIsNot)
{
    const auto json = folder.getChildFile ("r.json"), csv = folder.getChildFile ("r.csv"), html = folder.getChildFile ("r.html");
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
