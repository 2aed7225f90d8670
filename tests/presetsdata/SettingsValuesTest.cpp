#include <gtest/gtest.h>

#include "LoudnessGlobals/LoudnessGlobals.h"
#include "PresetsDataTestHelpers.h"
#include "support/TypedSettingTexts.h"

// What the user types into a stored setting is read back as it was typed, and one value the XML
// reader may not meet costs that value, never the rest of the settings file: the user's presets and
// every other setting are read. A first letter outside ASCII or a leading '<' used to refuse the
// whole file at the next start, and with it every user preset.

using namespace presetsdata;

namespace
{
juce::var storedUserPreset (const juce::String& name)
{
    return parse (R"({"name": ")" + name + R"(", "user": true, "parametersFloat": {"contourWeight": 12.5}, "options": {"version": 2}})");
}

juce::StringArray presetNames (const LoudnessGlobals& globals)
{
    return namesOf (globals.getData().presets["presets"]);
}

// The bytes of a settings file with these VALUE elements, as JUCE writes it.
juce::String settingsText (const juce::StringArray& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + values.joinIntoString ("") + "</PROPERTIES>\n";
}

juce::String valueElement (const juce::String& key, const juce::String& value)
{
    juce::XmlElement element ("VALUE");
    element.setAttribute ("name", key);
    element.setAttribute ("val", value);
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

TEST (SettingsValues, EveryTypedTextSurvivesASaveAndARestartWithTheUserPresets)
{
    for (const auto& text : qel_test::typedSettingTexts())
    {
        SCOPED_TRACE (text);
        ScratchHome home;
        LogCapture log;
        {
            LoudnessGlobals globals;
            globals.open();
            auto list = *globals.getData().presets["presets"].getArray();
            list.add (storedUserPreset ("Mine"));
            LoudnessGlobals::setJsonProperty (globals.getData().presets, "presets", list);
            globals.setExportPattern (text);
            globals.setExportDirectory (text);
            ASSERT_TRUE (globals.save());
            globals.close();
        }

        // Twice: a file that was read back is saved and read back the same.
        for (int restart = 0; restart < 2; ++restart)
        {
            LoudnessGlobals reopened;
            reopened.open();
            EXPECT_EQ (reopened.getExportPattern(), text);
            EXPECT_EQ (reopened.getExportDirectory(), text);
            EXPECT_TRUE (presetNames (reopened).contains ("Mine"));
            EXPECT_TRUE (reopened.save());
            reopened.close();
        }
        EXPECT_FALSE (log.contains ("is not read")) << log.lines.joinIntoString ("\n");
    }
}

// A hostile value (one the XML reader would recurse into past any stack, or never get past) costs
// that value: it takes its default, standard error names it, and every other value and preset is
// read. The next save writes the default in its place.
TEST (SettingsValues, AHostileValueCostsThatValueAlone)
{
    const juce::String mine = "{\"presets\": [" + juce::JSON::toString (storedUserPreset ("Mine"), true) + "]}";
    const struct
    {
        juce::String value;
        juce::String reason;
    } cases[] {
        { juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000), "nested deeper than 256 levels" },
        { "<a>x<?pi?>y</a>", "a processing instruction followed by text, which the XML reader never gets past" },
        { "<!DOCTYPE r [<!ENTITY x \"<a>&x;</a>\">]><r>&x;</r>", "a document type declaration, whose entities the XML reader would expand" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        ScratchHome home;
        ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (home.settingsFile().replaceWithText (settingsText ({ valueElement ("exportDirectory", "/music/mine"),
                                                                          valueElement ("exportPattern", c.value),
                                                                          valueElement ("presets", mine) })));
        {
            LogCapture log;
            LoudnessGlobals globals;
            globals.open();
            EXPECT_TRUE (log.contains ("Settings: the value \"exportPattern\" in " + home.settingsFile().getFullPathName() + " is not read ("
                                       + c.reason + "); it takes its default"))
                << log.lines.joinIntoString ("\n");
            EXPECT_FALSE (log.contains ("Settings: " + home.settingsFile().getFullPathName() + " is not read ("));
            EXPECT_EQ (globals.getExportPattern(), "%filename%-optimized");
            EXPECT_EQ (globals.getExportDirectory(), "/music/mine");
            EXPECT_TRUE (presetNames (globals).contains ("Mine"));
            EXPECT_TRUE (globals.save());
            globals.close();
        }

        // The default took the hostile value's place on disk; everything else stayed.
        LogCapture log;
        LoudnessGlobals reopened;
        reopened.open();
        EXPECT_FALSE (log.contains ("is not read")) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (reopened.getExportPattern(), "%filename%-optimized");
        EXPECT_EQ (reopened.getExportDirectory(), "/music/mine");
        EXPECT_TRUE (presetNames (reopened).contains ("Mine"));
        EXPECT_FALSE (home.settingsFile().loadFileAsString().contains ("<?pi?>"));
    }
}
