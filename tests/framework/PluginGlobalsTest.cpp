/*
 * Runs a settings object against a temporary home folder and checks what reaches the file and the
 * shared UI scale. A product subclass records what its overrides see, which lets the tests check
 * order as well as content. The scale sits behind static functions rather than in the settings
 * object, so it outlives one: the fixture resets it around each test, and a test must reset it
 * again before showing that a load restored it. The last three tests cover parsing and the combo
 * box without opening a settings file.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <juce_events/juce_events.h>

#include "PluginGlobals/PluginGlobals.h"
#include "PluginUiScale/PluginUiScale.h"
#include "support/ScratchHome.h"

namespace
{
// Points HOME at a fresh folder for the test, so the real settings are never touched.
class ScratchHome : public qel_test::ScratchHome
{
public:
    ScratchHome() : qel_test::ScratchHome ("qel-settings-home") {}
};

class ProductGlobals : public PluginGlobals
{
public:
    juce::String productValue = "product";
    // What the file held under "scaleFactor" when saveSettings ran, which is how the tests prove
    // the write order.
    juce::String scaleSeenWhenSaving;
    juce::String loadedValue;
    int hookCalls = 0;

    void loadSettings (juce::PropertiesFile& file) override { loadedValue = file.getValue ("productKey"); }

    void saveSettings (juce::PropertiesFile& file) override
    {
        scaleSeenWhenSaving = file.getValue ("scaleFactor");
        file.setValue ("productKey", productValue);
    }

    void settingsHook() override { ++hookCalls; }
};

class PluginGlobalsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance(); // the properties file's save timer needs one
        PluginUiScale::resetScale();
    }

    void TearDown() override { PluginUiScale::resetScale(); }
};
} // namespace

TEST_F (PluginGlobalsTest, SettingsFileAppearsUnderHomeConfigAndRoundTrips)
{
    ScratchHome home;

    {
        // The inner scope destroys this object before a second one opens the same file, so the
        // values must come back from disk.
        ProductGlobals globals;
        globals.open();
        ASSERT_NE (globals.getUserSettings(), nullptr);
        EXPECT_EQ (globals.getUserSettings()->getFile(), home.settingsFile());

        PluginUiScale::setScaleText ("120%");
        globals.productValue = "stored";
        EXPECT_TRUE (globals.save());
        EXPECT_TRUE (home.settingsFile().existsAsFile());
        // The scale is written before the product's keys.
        EXPECT_EQ (globals.scaleSeenWhenSaving, "120%");
    }

    // Without this the scale would still be 120% and the check after reopening would pass even if
    // nothing was loaded.
    PluginUiScale::resetScale();

    ProductGlobals reopened;
    reopened.open();
    EXPECT_EQ (PluginUiScale::getScaleText(), "120%");
    EXPECT_EQ (reopened.loadedValue, "stored");

    // Another program edits the file; reload picks it up.
    {
        // These options must resolve to the file the settings object uses, or the edit would land
        // elsewhere.
        juce::PropertiesFile::Options options;
        options.applicationName = "QEL Tonlane";
        options.filenameSuffix = "global.settings";
        options.folderName = "~/.config";
        juce::PropertiesFile other (options);
        // The space is deliberate: the check below expects "90%", so a reloaded value must be
        // normalised too.
        other.setValue ("scaleFactor", "90 %");
        ASSERT_TRUE (other.save());
    }
    // This rereads the file into the properties object; the next call carries the values on to the
    // scale.
    reopened.getUserSettings()->reload();
    reopened.reload();
    EXPECT_EQ (PluginUiScale::getScaleText(), "90%");

    // Reset goes back to 100% through the hook and saves.
    EXPECT_TRUE (reopened.resetToDefaults());
    EXPECT_EQ (reopened.hookCalls, 1);
    EXPECT_EQ (PluginUiScale::getScaleText(), "100%");
    auto xml = juce::parseXML (home.settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->toString().contains ("100%"));
}

TEST_F (PluginGlobalsTest, CloseWritesScaleThenProductKeys)
{
    ScratchHome home;
    ProductGlobals globals;
    globals.open();
    PluginUiScale::setScaleText ("80%");
    globals.productValue = "closing";
    // No save() came before, so close() itself has to write both values.
    globals.close();

    EXPECT_EQ (globals.scaleSeenWhenSaving, "80%");
    const auto text = home.settingsFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("closing"));
    EXPECT_TRUE (text.contains ("80%"));
}

TEST_F (PluginGlobalsTest, WithoutFileNothingIsSavedOrLoaded)
{
    ScratchHome home;
    ProductGlobals globals; // never opened
    // A value other than the default, so a reload that fell back to 100% would show.
    PluginUiScale::setScaleText ("130%");

    EXPECT_FALSE (globals.save());
    globals.reload();
    EXPECT_EQ (PluginUiScale::getScaleText(), "130%");
    EXPECT_FALSE (home.settingsFile().exists());
    EXPECT_FALSE (home.folder.getChildFile (".config").exists());
}

TEST_F (PluginGlobalsTest, ScaleTextIsNormalisedToWholePercentWithinSeventyToHundredFifty)
{
    struct Case
    {
        const char* input;
        const char* stored;
        // Keeps the fraction that the stored text loses: "85.4%" gives 0.854 but is stored as
        // "85%".
        float factor;
    };
    const Case cases[] {
        { "69%", "100%", 1.0f },
        { "70%", "70%", 0.7f },
        { "150%", "150%", 1.5f },
        // Above 150 means 100%, also for 150.4 (the range check comes before rounding).
        { "150.4%", "100%", 1.0f },
        { "85.4%", "85%", 0.854f },
        { "200%", "100%", 1.0f },
        { "abc", "100%", 1.0f },
        { "120  %", "120%", 1.2f },
        { " 90", "90%", 0.9f },
        { "", "100%", 1.0f },
        { "-80%", "100%", 1.0f },
        { "110%junk%", "110%", 1.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        EXPECT_FLOAT_EQ (PluginUiScale::parseScale (c.input), c.factor);
        // Bad input replaces the previous scale: "200%" comes after "85.4%" and must give 100%,
        // not 85%.
        PluginUiScale::setScaleText (c.input);
        EXPECT_EQ (PluginUiScale::getScaleText(), c.stored);
    }
}

TEST_F (PluginGlobalsTest, ComboBoxIdsAndTextsFollowTheNineSteps)
{
    struct IdCase
    {
        const char* text;
        int id;
    };
    // Ids run from 1 for 70% in steps of ten, so 120% is (120 - 60) / 10 = 6. Values between
    // steps, such as 85%, select 100% (id 4) although they are valid scales.
    const IdCase idCases[] { { "70%", 1 }, { "100%", 4 }, { "150%", 9 }, { "85%", 4 }, { "95%", 4 }, { "69%", 4 }, { "120%", 6 }, { "abc", 4 }, { "151%", 4 }, { "130.2%", 7 } };

    for (const auto& c : idCases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (PluginUiScale::getComboBoxId (c.text), c.id);
    }

    juce::ComboBox box;
    PluginUiScale::fillComboBox (box, "UI Scaling");
    ASSERT_EQ (box.getNumItems(), 9);
    EXPECT_EQ (box.getItemText (0), "70% UI Scaling");
    EXPECT_EQ (box.getItemText (8), "150% UI Scaling");
    EXPECT_EQ (box.getItemId (8), 9);

    EXPECT_EQ (PluginUiScale::getComboBoxText (box), "100%"); // nothing selected
    box.setSelectedId (2, juce::dontSendNotification);
    EXPECT_EQ (PluginUiScale::getComboBoxText (box), "80%");
    box.setSelectedId (9, juce::dontSendNotification);
    EXPECT_EQ (PluginUiScale::getComboBoxText (box), "150%");
    // An id past the nine steps must fall back to 100%, not continue the series to 160%.
    box.addItem ("beyond", 10);
    box.setSelectedId (10, juce::dontSendNotification);
    EXPECT_EQ (PluginUiScale::getComboBoxText (box), "100%");
}

TEST_F (PluginGlobalsTest, BoundComboBoxShowsAndStoresTheScale)
{
    juce::ComboBox box;
    PluginUiScale::fillComboBox (box, "UI Scaling");
    PluginUiScale::setScaleText ("110%");

    int changes = 0;
    PluginUiScale::bindComboBox (nullptr, box, [&] { ++changes; });
    EXPECT_EQ (box.getSelectedId(), 5);
    EXPECT_EQ (changes, 0);

    // Synchronous notification runs the callback before returning, so the checks need no message
    // loop.
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (PluginUiScale::getScaleText(), "70%");
    EXPECT_EQ (changes, 1);
}
