/*
 * Exercises the export, delete and import of presets and themes, from selected list rows to files
 * on disk and back. BuiltInLists supplies the built-in data, rows turns row numbers into a
 * selection, and TempFolder gives file tests a folder of their own. Several tests end by storing a
 * list as JSON text and passing it through LoudnessGlobals::mergeDataSet, because that reload
 * decides which items survive. Writing reports failure through a non-empty string, importing
 * through wasOk and error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "LoudnessGlobals/LoudnessGlobals.h"
#include "LoudnessPresetFiles/LoudnessPresetFiles.h"
#include "PresetsDataTestHelpers.h"
#include "support/ScratchFolder.h"

using namespace presetsdata;
using Kind = LoudnessPresetFiles::Kind;

namespace
{
// The set keeps rows sorted and without duplicates, so the order of the arguments is lost: rows ({
// 2, 0 }) selects row 0 first, then row 2.
juce::SparseSet<int> rows (std::initializer_list<int> selected)
{
    juce::SparseSet<int> set;

    // The end of a JUCE range is exclusive, so { row, row + 1 } covers exactly one row.
    for (int row : selected)
        set.addRange ({ row, row + 1 });

    return set;
}

struct BuiltInLists
{
    BuiltInLists()
    {
        // Constructed but not opened: the built-in texts are already there, and the merge gets an
        // empty stored text. The resulting lists are reference-counted vars, so they outlive this
        // local object.
        const LoudnessGlobals globals;
        presets = LoudnessGlobals::mergeDataSet ({}, "presets", globals.getData().presetsText, false)["presets"];
        themes = LoudnessGlobals::mergeDataSet ({}, "themes", globals.getData().themesText, false)["themes"];
    }

    juce::var presets, themes;
};

class TempFolder
{
public:
    TempFolder() : folder (qel_test::makeScratchFolder ("qel-presetfiles"))
    {
        folder.createDirectory();
    }
    // Runs also when a failed ASSERT leaves the test early, so no files stay behind.
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST (PresetFiles, SelectedRowsMapToItemsPastTheHiddenFullReset)
{
    const BuiltInLists lists;

    // Preset row 0 is the second preset: "Full Reset" is never listed.
    EXPECT_EQ (namesOf (LoudnessPresetFiles::selectedItemsToJson (lists.presets, Kind::presets, rows ({ 2, 0 }))),
               juce::StringArray ({ "Contemporary Presence (Modern)", "Technical Mid-Boost (Precise)" }));
    // Themes have no hidden entry, so row and item index agree here.
    EXPECT_EQ (namesOf (LoudnessPresetFiles::selectedItemsToJson (lists.themes, Kind::themes, rows ({ 0, 2 }))),
               juce::StringArray ({ "QEL Default", "QEL Vermilion" }));

    EXPECT_EQ (LoudnessPresetFiles::selectedItemsToJson (lists.presets, Kind::presets, {}).size(), 0);
    // A row past the end (a stale selection) selects nothing.
    EXPECT_EQ (LoudnessPresetFiles::selectedItemsToJson (lists.presets, Kind::presets, rows ({ 17 })).size(), 0);

    // The export holds copies: editing them leaves the data set alone.
    auto exported = LoudnessPresetFiles::selectedItemsToJson (lists.presets, Kind::presets, rows ({ 0 }));
    // Row 0 came from list index 1, so that is the entry that would change too if the export
    // shared its objects with the data set.
    exported[0].getDynamicObject()->setProperty ("name", "Changed");
    EXPECT_EQ (lists.presets[1]["name"].toString(), "Contemporary Presence (Modern)");
}

TEST (PresetFiles, DeletingEveryRowKeepsFullResetAndTheMergeBringsBackTheBuiltIns)
{
    const BuiltInLists lists;
    juce::SparseSet<int> everyRow;
    // Covers rows 0 to 16, which are all the visible ones: 18 presets less the hidden "Full
    // Reset".
    everyRow.addRange ({ 0, 17 });

    const auto remaining = LoudnessPresetFiles::remainingItemsAfterDelete (lists.presets, Kind::presets, everyRow);
    EXPECT_EQ (namesOf (remaining), juce::StringArray ({ "Full Reset" }));

    // There are 25 themes, so rows 0 and 24 are the first and the last; 23 remain and the former
    // second one moves to the front.
    const auto someThemes = LoudnessPresetFiles::remainingItemsAfterDelete (lists.themes, Kind::themes, rows ({ 0, 24 }));
    EXPECT_EQ (someThemes.size(), 23);
    EXPECT_EQ (someThemes[0]["name"].toString(), "QEL Red");

    // Stored and reloaded, the built-ins come back.
    juce::var stored;
    // Rebuilds the stored form, an object whose "presets" property holds the list, because the
    // merge takes that as text.
    LoudnessGlobals::setJsonProperty (stored, "presets", remaining);
    const LoudnessGlobals globals;
    const auto reloaded = LoudnessGlobals::mergeDataSet (LoudnessGlobals::toJsonText (stored), "presets", globals.getData().presetsText, false);
    EXPECT_EQ (reloaded["presets"].size(), 18);
}

TEST (PresetFiles, ExportWritesTheItemsAndImportReadsThemBack)
{
    const BuiltInLists lists;
    TempFolder temp;
    const auto target = temp.folder.getChildFile ("mine.preset");

    // An older, longer file at the same place must not leave a tail behind.
    ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("x", 100000)));

    // Rows 0 and 2 are list items 1 and 3. Only the first gets the user mark, so the reload below
    // sees one marked and one unmarked item.
    auto items = LoudnessPresetFiles::selectedItemsToJson (lists.presets, Kind::presets, rows ({ 0, 2 }));
    items[0].getDynamicObject()->setProperty ("user", true);
    EXPECT_EQ (LoudnessPresetFiles::writeItemsToFile (target, items), "");

    const auto text = target.loadFileAsString();
    EXPECT_TRUE (text.trimStart().startsWithChar ('['));
    EXPECT_TRUE (text.contains ("\n")); // multi-line form
    EXPECT_FALSE (text.contains ("xxx"));
    // Counted twice because a leftover temporary file could be hidden: the first count skips
    // hidden files, the second includes them.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1); // no temporary left

    const auto imported = LoudnessPresetFiles::readImportFile (target, Kind::presets);
    ASSERT_TRUE (imported.wasOk()) << imported.error;
    ASSERT_EQ (imported.items.size(), 2);
    // JUCE compares object vars by identity, so two separate copies are compared through their
    // one-line JSON text.
    EXPECT_TRUE (juce::JSON::toString (imported.items[0], true) == juce::JSON::toString (items[0], true));

    // Appended, saved and reloaded: only the item marked as the user's stays;
    // the unmarked copy of a built-in does not duplicate it.
    juce::var stored;
    LoudnessGlobals::setJsonProperty (stored, "presets", LoudnessPresetFiles::appendImportedItems (lists.presets, imported));
    // The append itself filters nothing: 18 built-ins plus 2 imported items. Dropping the repeats
    // is left to the merge on reload.
    EXPECT_EQ (stored["presets"].size(), 20);
    const LoudnessGlobals globals;
    const auto reloaded = LoudnessGlobals::mergeDataSet (LoudnessGlobals::toJsonText (stored), "presets", globals.getData().presetsText, false);
    EXPECT_EQ (reloaded["presets"].size(), 18); // item 1 is named like its built-in, so it goes too
}

TEST (PresetFiles, AFailedExportIsReportedAndWritesNothing)
{
    TempFolder temp;
    const auto notAFolder = temp.folder.getChildFile ("plain.txt");
    ASSERT_TRUE (notAFolder.replaceWithText ("keep me"));

    const auto items = parse (R"([{"name": "Mine", "user": true}])");

    // The parent of this target is a regular file, so no file can be created below it.
    const auto intoAFile = LoudnessPresetFiles::writeItemsToFile (notAFolder.getChildFile ("mine.preset"), items);
    EXPECT_FALSE (intoAFile.isEmpty());

    // Here the target itself is an existing folder, which must be neither replaced nor emptied.
    const auto ontoAFolder = LoudnessPresetFiles::writeItemsToFile (temp.folder, items);
    EXPECT_FALSE (ontoAFolder.isEmpty());

    EXPECT_EQ (notAFolder.loadFileAsString(), "keep me");
    // The one entry is plain.txt; a second would be a leftover of the failed writes.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (PresetFiles, ImportRejectsAnythingButAListAndSkipsBadElements)
{
    {
        // Lives in its own block so that it is gone before the second capture below starts.
        LogCapture log;
        const auto single = LoudnessPresetFiles::parseImportText (R"({"name": "Mine", "user": true})", Kind::presets);
        EXPECT_FALSE (single.wasOk());
        EXPECT_TRUE (single.error.contains ("list of presets")) << single.error;
        EXPECT_TRUE (single.error.contains ("single object")) << single.error;
        EXPECT_TRUE (single.items.isEmpty());
        EXPECT_TRUE (log.lines.contains ("Failed to parse JSON data"));
    }

    // The first three do not parse as complete JSON; "42" is valid JSON but not a list.
    for (const char* text : { "", "not json", "[1, 2", "42" })
    {
        const auto result = LoudnessPresetFiles::parseImportText (text, Kind::themes);
        EXPECT_FALSE (result.wasOk()) << text;
        EXPECT_TRUE (result.items.isEmpty()) << text;
    }

    // Started after the failing texts above, so that the four expected lines come from the skipped
    // elements alone.
    LogCapture log;
    // Of six elements two are kept. The number, the string, the object without a name and the one
    // with an empty name are skipped, one log line each. A missing "user" is no reason to skip, as
    // "Also good" shows.
    const auto mixed = LoudnessPresetFiles::parseImportText (
        R"([{"name": "Good", "user": true}, 5, "text", {"user": true}, {"name": "", "user": true}, {"name": "Also good"}])", Kind::themes);
    ASSERT_TRUE (mixed.wasOk()) << mixed.error;
    EXPECT_EQ (namesOf (juce::var (mixed.items)), juce::StringArray ({ "Good", "Also good" }));
    EXPECT_EQ (mixed.skipped.size(), 4);
    EXPECT_EQ (log.lines.size(), 4);

    TempFolder temp;
    const auto missing = LoudnessPresetFiles::readImportFile (temp.folder.getChildFile ("absent.theme"), Kind::themes);
    EXPECT_FALSE (missing.wasOk());

    // A FIFO named like a theme file is refused, not read (a read would wait for a writer).
    const auto fifo = temp.folder.getChildFile ("pipe.theme");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto piped = LoudnessPresetFiles::readImportFile (fifo, Kind::themes);
    // The exact message proves that the file type was the reason, not a failed parse of empty
    // content.
    EXPECT_EQ (piped.error, "Cannot read \"" + fifo.getFullPathName() + "\": it is a FIFO (named pipe), not a file.");
}
