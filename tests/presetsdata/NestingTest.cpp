#include <gtest/gtest.h>

#include "LoudnessGlobals/LoudnessGlobals.h"
#include "LoudnessPresetFiles/LoudnessPresetFiles.h"
#include "PresetsDataTestHelpers.h"
#include "support/ScratchFolder.h"

// Preset and theme files and the global settings file come from outside. Nesting deeper than any
// the product writes is refused before JUCE's readers see it (they would overrun the stack of the
// host's thread); what is refused changes nothing.

using namespace presetsdata;
using Kind = LoudnessPresetFiles::Kind;

namespace
{
juce::StringArray builtInNames (const char* list, const juce::String& text)
{
    return namesOf (LoudnessGlobals::mergeDataSet ({}, list, text, false)[list]);
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

TEST (Nesting, APresetOrThemeFileNestedTooDeepImportsNothing)
{
    const auto folder = qel_test::makeScratchFolder ("qel-nesting-presets");
    folder.createDirectory();
    const struct
    {
        Kind kind;
        const char* name;
    } kinds[] { { Kind::presets, "deep.preset" }, { Kind::themes, "deep.theme" } };

    for (const auto& k : kinds)
    {
        SCOPED_TRACE (k.name);
        const auto file = folder.getChildFile (k.name);
        // One preset whose options hold the deep value: the file is a list as the import wants it.
        ASSERT_TRUE (file.replaceWithText (R"([{"name": "Deep", "user": true, "options": )" + juce::String::repeatedString ("[", 70000)
                                           + juce::String::repeatedString ("]", 70000) + "}]"));
        LogCapture log;
        const auto imported = LoudnessPresetFiles::readImportFile (file, k.kind);
        EXPECT_EQ (imported.error, "Failed to parse JSON data: the file is nested deeper than 256 levels.");
        EXPECT_TRUE (imported.items.isEmpty());
        EXPECT_TRUE (log.lines.contains ("Failed to parse JSON data"));

        // The same item nested as the product writes it imports.
        ASSERT_TRUE (file.replaceWithText (R"([{"name": "Shallow", "user": true, "options": {"version": [1, [2, [3]]]}}])"));
        const auto shallow = LoudnessPresetFiles::readImportFile (file, k.kind);
        EXPECT_EQ (shallow.error, "");
        EXPECT_EQ (namesOf (juce::var (shallow.items)), juce::StringArray ({ "Shallow" }));
    }
    folder.deleteRecursively();
}

// A settings file JUCE may not read is never read and never written: the instance starts from the
// built-in settings, says why in the log, and the file stays byte for byte as it was. Nested
// elements would overrun the reader's stack when the file is opened. (A value that only looks like
// XML costs that value alone: see SettingsValues.)
TEST (Nesting, ASettingsFileNestedTooDeepIsLeftAsItIsAndTheDefaultsApply)
{
    const struct
    {
        juce::String value;
        juce::String reason;
    } cases[] {
        { "<VALUE name=\"audioSetup\">" + juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000) + "</VALUE>",
          "nested deeper than 256 levels" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        ScratchHome home;
        ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (home.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>"
                                                          "<VALUE name=\"exportPattern\" val=\"%filename%-mine\"/>"
                                                          + c.value + "</PROPERTIES>\n"));
        const auto before = bytesOf (home.settingsFile());

        {
            LogCapture log;
            LoudnessGlobals globals;
            globals.open();
            EXPECT_TRUE (log.contains (home.settingsFile().getFullPathName() + " is not read (" + c.reason + ")"))
                << log.lines.joinIntoString ("\n");
            ASSERT_NE (globals.getUserSettings(), nullptr);
            EXPECT_EQ (globals.getExportPattern(), "%filename%-optimized");
            EXPECT_EQ (namesOf (globals.getData().presets["presets"]), builtInNames ("presets", globals.getData().presetsText));

            globals.getUserSettings()->setValue ("exportPattern", "%filename%-changed");
            EXPECT_FALSE (globals.save());
            globals.close();
        }
        EXPECT_TRUE (bytesOf (home.settingsFile()) == before);
    }
}

// A settings file of sound XML whose stored data set is JSON nested too deep: that data set falls
// back to the built-in one, as a data set that is not JSON does.
TEST (Nesting, AStoredDataSetNestedTooDeepFallsBackToTheBuiltIns)
{
    ScratchHome home;
    {
        juce::PropertiesFile file (home.settingsFile(), juce::PropertiesFile::Options());
        file.setValue ("presets", "{\"presets\": [" + juce::String::repeatedString ("[", 70000) + "]}");
        ASSERT_TRUE (file.save());
    }

    LogCapture log;
    LoudnessGlobals globals;
    globals.open();
    EXPECT_TRUE (log.contains ("a stored JSON value is nested deeper than 256 levels")) << log.lines.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("the stored \"presets\" value is not valid JSON; using the built-in data"));
    EXPECT_EQ (namesOf (globals.getData().presets["presets"]), builtInNames ("presets", globals.getData().presetsText));
}
