#include "ManagersFixture.h"
#include "PresetHostStub.h"

#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessPresetManager/LoudnessPresetManager.h"
#include "LoudnessPresetManagerHolder/LoudnessPresetManagerHolder.h"
#include "support/ParamIndex.h"
#include "support/XvfbDisplay.h"

#include <thread>

namespace
{
// Every window of this test program opens on the test display (one registration serves them all).
[[maybe_unused]] auto* const display = ::testing::AddGlobalTestEnvironment (new qel_test::XvfbEnvironment);

juce::StringArray namesOf (const juce::var& items, int from = 0)
{
    juce::StringArray names;
    for (int i = from; i < items.size(); ++i)
        names.add (items[i].getProperty ("name", {}).toString());
    return names;
}

int countUserItems (const juce::var& items)
{
    int n = 0;
    for (int i = 0; i < items.size(); ++i)
        n += LoudnessGlobals::isUserItem (items[i]) ? 1 : 0;
    return n;
}
} // namespace

// One engine with its settings in a scratch home, an interface manager handing
// it over, the selectors' stand-in and a manager per test.
class PresetManagerTest : public ManagersFixture
{
protected:
    PresetManagerTest() { links.setInterfaces (interfaceLinksFor (engine)); }

    static LoudnessInterfaceLinks interfaceLinksFor (Loudness& e)
    {
        LoudnessInterfaceLinks l;
        l.engine = &e;
        l.lookAndFeelManager = e.getLookAndFeelManager();
        return l.normalised();
    }

    std::unique_ptr<LoudnessPresetManager> makeManager (int mode)
    {
        auto manager = std::make_unique<LoudnessPresetManager> (links, host, mode);
        script.attachTo (manager->getDialogs());
        return manager;
    }

    // The row of the listed item of that name, -1 when not listed.
    static int rowOf (LoudnessPresetManager& m, const juce::String& name)
    {
        return namesOf (m.getItems(), m.getRowOffset()).indexOf (name);
    }

    void saveNamed (LoudnessPresetManager& m, const juce::String& name)
    {
        m.getList().deselectAllRows();
        script.textAnswers.push_back (name);
        m.saveCurrent();
    }

    // The presets the settings file holds after a fresh engine read it.
    juce::StringArray presetsOnDisk()
    {
        Loudness fresh;
        return namesOf (static_cast<LoudnessPresets<PresetType::presets>&> (fresh).getItems());
    }

    Loudness engine;
    LoudnessInterfaceManager links;
    PresetHostStub host { engine };
    ScriptedDialogs script;
};

TEST_F (PresetManagerTest, PresetListHidesFullResetAndLoadsThroughTheSelectorIds)
{
    auto presets = makeManager (0);
    const auto items = presets->getItems();
    ASSERT_GT (items.size(), 2);
    EXPECT_EQ (items[0]["name"].toString(), LoudnessGlobals::fullResetName);
    EXPECT_EQ (presets->getNumRows(), items.size() - 1);
    EXPECT_EQ (juce::String (presets->getKindName()), "Preset");
    EXPECT_EQ (juce::String (presets->getFilePattern()), "*.preset");

    presets->getList().selectRow (0);
    presets->loadSelected();
    EXPECT_EQ (host.loadedPresets, std::vector<int> ({ 2 }));

    // Themes list every item; loading row 1 selects the second theme with a notification.
    auto themes = makeManager (1);
    EXPECT_EQ (themes->getNumRows(), themes->getItems().size());
    themes->getList().selectRow (1);
    themes->loadSelected();
    EXPECT_EQ (host.appliedThemes, std::vector<int> ({ 2 }));

    // Another mode does nothing at all.
    auto none = makeManager (2);
    EXPECT_TRUE (none->getItems().isVoid());
    EXPECT_EQ (none->getNumRows(), 0);
    script.expectAllAnswered();
}

TEST_F (PresetManagerTest, SavingAsksBeforeReplacingAndRefusesBuiltInNames)
{
    auto m = makeManager (0);
    const auto builtIns = m->getItems().size();
    const auto builtInName = m->getItems()[1]["name"].toString();

    saveNamed (*m, "Mine");
    ASSERT_EQ (m->getItems().size(), builtIns + 1);
    EXPECT_EQ (m->getItems()[builtIns]["name"].toString(), "Mine");
    EXPECT_TRUE (LoudnessGlobals::isUserItem (m->getItems()[builtIns]));
    EXPECT_TRUE (m->getList().isRowSelected (rowOf (*m, "Mine")));
    EXPECT_TRUE (presetsOnDisk().contains ("Mine"));
    EXPECT_GE (host.presetReloads, 1);

    // The item's maps hold the host-exposed values, without the two transient outputs.
    const auto floats = m->getItems()[builtIns]["parametersFloat"];
    ASSERT_TRUE (floats.isObject());
    EXPECT_FALSE (floats.hasProperty ("gainReduction"));
    EXPECT_FALSE (floats.hasProperty ("gainChangeWrite"));
    EXPECT_TRUE (floats.hasProperty (LoudnessParams::getFloatParamId (paramIndex (PluginParamFloat::blockSize))));

    // The same name again: asked; declined keeps the old item, accepted replaces it.
    const auto before = juce::JSON::toString (m->getItems());
    script.confirmAnswers.push_back (false);
    saveNamed (*m, "Mine");
    EXPECT_EQ (juce::JSON::toString (m->getItems()), before);
    script.confirmAnswers.push_back (true);
    engine.set (PluginParamFloat::blockSize, engine.getFloat (PluginParamFloat::blockSize) == 1.0f ? 0.0f : 1.0f);
    saveNamed (*m, "Mine");
    EXPECT_EQ (m->getItems().size(), builtIns + 1);
    EXPECT_EQ (namesOf (m->getItems()).indexOf ("Mine"), builtIns);
    EXPECT_EQ ((float) m->getItems()[builtIns]["parametersFloat"][LoudnessParams::getFloatParamId (paramIndex (PluginParamFloat::blockSize))], engine.getFloat (PluginParamFloat::blockSize));
    ASSERT_EQ (script.confirmations.size(), 2);
    EXPECT_TRUE (script.confirmations[0].contains ("\"Mine\" already exists"));

    // A built-in name would be hidden at the next reload: refused with a message.
    saveNamed (*m, builtInName);
    EXPECT_EQ (m->getItems().size(), builtIns + 1);
    ASSERT_EQ (script.messages.size(), 1);
    EXPECT_TRUE (script.messages[0].contains ("built-in"));

    // Cancelling the name dialog changes nothing.
    script.textAnswers.push_back (std::nullopt);
    m->saveCurrent();
    EXPECT_EQ (m->getItems().size(), builtIns + 1);
    script.expectAllAnswered();
}

TEST_F (PresetManagerTest, ThePresetJustSavedIsTheOneTheSettingsMatch)
{
    auto m = makeManager (0);
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);
    const auto expectMatched = [&] (const juce::String& name) {
        SCOPED_TRACE (name.toStdString());
        const int matched = presets.findMatchingPreset();
        ASSERT_GT (matched, 0) << "no preset matches";
        EXPECT_EQ (presets.getItems()[matched - 1]["name"].toString(), name);
    };

    // At the defaults, after loading a built-in preset (whose values the new one repeats), and
    // after a change of one value.
    saveNamed (*m, "At defaults");
    expectMatched ("At defaults");

    presets.applyPreset (presets.getItems()[1], false);
    saveNamed (*m, "Copy of a built-in");
    expectMatched ("Copy of a built-in");

    engine.set (PluginParamFloat::blockSize, engine.getFloat (PluginParamFloat::blockSize) == 1.0f ? 0.0f : 1.0f);
    saveNamed (*m, "Changed");
    expectMatched ("Changed");

    // A theme saved now is the current theme, although the built-in one has the same colours.
    auto t = makeManager (1);
    auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (engine);
    saveNamed (*t, "My colours");
    const int matchedTheme = themes.findMatchingTheme();
    ASSERT_GT (matchedTheme, 0);
    EXPECT_EQ (themes.getItems()[matchedTheme - 1]["name"].toString(), "My colours");
    script.expectAllAnswered();
}

TEST_F (PresetManagerTest, DeleteAndFactoryResetAskNamingWhatTheyRemove)
{
    auto m = makeManager (0);
    const auto builtIns = m->getItems().size();
    saveNamed (*m, "One");
    saveNamed (*m, "Two");
    ASSERT_EQ (m->getItems().size(), builtIns + 2);

    m->getList().selectRow (rowOf (*m, "One"));
    script.confirmAnswers.push_back (false);
    m->deleteSelected();
    EXPECT_EQ (m->getItems().size(), builtIns + 2);
    EXPECT_TRUE (script.confirmations[0].contains ("\"One\""));

    script.confirmAnswers.push_back (true);
    m->deleteSelected();
    EXPECT_EQ (namesOf (m->getItems()).indexOf ("One"), -1);
    EXPECT_FALSE (presetsOnDisk().contains ("One"));
    EXPECT_EQ (m->getList().getNumSelectedRows(), 0);

    // Without a selection nothing is asked and nothing changes.
    m->deleteSelected();
    EXPECT_EQ (script.confirmations.size(), 2);

    script.confirmAnswers.push_back (true);
    m->confirmSaveAsDefault();
    ASSERT_TRUE (engine.getData().defaultPreset.isObject());

    // Factory reset names the user's item and the default; declining keeps both.
    script.confirmAnswers.push_back (false);
    m->factoryReset();
    EXPECT_TRUE (script.confirmations[3].contains ("Your own preset is deleted and the stored default settings are cleared"));
    EXPECT_TRUE (presetsOnDisk().contains ("Two"));
    EXPECT_TRUE (engine.getData().defaultPreset.isObject());

    script.confirmAnswers.push_back (true);
    m->factoryReset();
    EXPECT_EQ (m->getItems().size(), builtIns);
    EXPECT_EQ (countUserItems (m->getItems()), 0);
    EXPECT_FALSE (engine.getData().defaultPreset.isObject());
    EXPECT_FALSE (presetsOnDisk().contains ("Two"));
    EXPECT_EQ (host.presetReapplies, 2); // save as default and the reset; not the declined reset
    script.expectAllAnswered();
}

TEST_F (PresetManagerTest, MovesSwapNeighboursAndKeepTheSelectionWithTheItems)
{
    auto m = makeManager (0);
    const auto builtIns = namesOf (m->getItems());
    saveNamed (*m, "A");
    saveNamed (*m, "B");

    // Rows 0 and 1: row 0 cannot go up, row 1 goes up and takes the selection with it.
    m->getList().selectRow (0);
    m->getList().selectRow (1, false, false);
    m->moveSelectedUp();
    EXPECT_TRUE (m->getList().isRowSelected (0));
    EXPECT_FALSE (m->getList().isRowSelected (1));
    // Built-in items keep their built-in order at the reload that follows.
    EXPECT_EQ (namesOf (m->getItems()).joinIntoString ("|"), builtIns.joinIntoString ("|") + "|A|B");

    // The user's items keep their new order.
    m->getList().selectRow (rowOf (*m, "B"));
    m->moveSelectedUp();
    EXPECT_EQ (namesOf (m->getItems(), builtIns.size()).joinIntoString ("|"), "B|A");
    EXPECT_TRUE (m->getList().isRowSelected (rowOf (*m, "B")));
    m->moveSelectedDown();
    EXPECT_EQ (namesOf (m->getItems(), builtIns.size()).joinIntoString ("|"), "A|B");
    EXPECT_EQ (presetsOnDisk().joinIntoString ("|"), builtIns.joinIntoString ("|") + "|A|B");

    // The last row does not move down.
    m->moveSelectedDown();
    EXPECT_EQ (namesOf (m->getItems(), builtIns.size()).joinIntoString ("|"), "A|B");
}

TEST_F (PresetManagerTest, ImportKeepsWhatItAddsAndRefusesForeignFiles)
{
    auto m = makeManager (0);
    const auto before = juce::JSON::toString (m->getItems());
    const auto builtInName = m->getItems()[2]["name"].toString();

    struct Case
    {
        const char* content;
        const char* expectedMessage;
    };
    const Case refused[] {
        { "<Snapshots/>", "" },
        { "{\"presets\": []}", "" },
        { "", "" },
    };

    for (const auto& c : refused)
    {
        const auto file = folder.getChildFile ("foreign.preset");
        ASSERT_TRUE (file.replaceWithText (c.content));
        script.fileAnswers.push_back (file);
        m->importFromFile();
        EXPECT_EQ (juce::JSON::toString (m->getItems()), before) << c.content;
    }
    EXPECT_EQ (script.messages.size(), 3);

    // A file that cannot be read is reported too.
    script.fileAnswers.push_back (folder.getChildFile ("missing.preset"));
    m->importFromFile();
    EXPECT_EQ (script.messages.size(), 4);
    EXPECT_EQ (juce::JSON::toString (m->getItems()), before);

    // Items exported from the built-in list come in as the user's, renamed where a built-in has the name.
    const auto exported = folder.getChildFile ("mixed.preset");
    ASSERT_TRUE (exported.replaceWithText ("[{\"name\": \"" + builtInName + "\", \"parametersFloat\": {}},"
                                                                            " {\"name\": \"Friend's\", \"parametersInt\": {}}]"));
    script.fileAnswers.push_back (exported);
    m->importFromFile();
    const auto names = namesOf (m->getItems());
    EXPECT_TRUE (names.contains (builtInName + " (imported)"));
    EXPECT_TRUE (names.contains ("Friend's"));
    EXPECT_EQ (countUserItems (m->getItems()), 2);
    EXPECT_TRUE (presetsOnDisk().contains ("Friend's"));
    EXPECT_TRUE (script.fileRequests[0].startsWith ("Select a file to import (open) *.preset"));
    script.expectAllAnswered();
}

TEST_F (PresetManagerTest, ExportWritesTheSelectionAndReportsEveryFailure)
{
    auto m = makeManager (1);
    m->getList().selectRow (0);
    m->getList().selectRow (2, false, false);

    const auto target = folder.getChildFile ("two.theme");
    script.fileAnswers.push_back (folder.getChildFile ("two")); // the extension is added
    m->exportSelected();
    juce::var written;
    ASSERT_TRUE (LoudnessGlobals::parseJson (target.loadFileAsString(), written));
    EXPECT_EQ (namesOf (written), juce::StringArray (m->getItems()[0]["name"].toString(), m->getItems()[2]["name"].toString()));

    // Over an existing file: asked first; declining leaves the file as it was.
    m->getList().selectRow (1);
    script.fileAnswers.push_back (target);
    script.confirmAnswers.push_back (false);
    m->exportSelected();
    EXPECT_EQ (namesOf (juce::JSON::parse (target.loadFileAsString())).size(), 2);

    // A folder that does not exist: reported, nothing written.
    const auto unwritable = folder.getChildFile ("absent").getChildFile ("x.theme");
    script.fileAnswers.push_back (unwritable);
    m->exportSelected();
    EXPECT_FALSE (unwritable.exists());
    ASSERT_EQ (script.messages.size(), 1);
    EXPECT_TRUE (script.messages[0].startsWith ("Export theme"));

    // Nothing selected: no dialog at all.
    m->getList().deselectAllRows();
    m->exportSelected();
    script.expectAllAnswered();
}

TEST_F (PresetManagerTest, EditRecordsAutomationFromOtherThreadsAndKeepsBuiltInEditsAsUserCopies)
{
    auto m = makeManager (0);
    const auto builtInName = m->getItems()[1]["name"].toString();
    const auto builtInText = juce::JSON::toString (m->getItems()[1]);

    m->getList().selectRow (0);
    m->editSelected();
    ASSERT_TRUE (m->isEditing());
    EXPECT_FALSE (m->getList().isEnabled());
    EXPECT_TRUE (m->getButton ("Commit").isVisible());
    EXPECT_FALSE (m->getButton ("Save").isVisible());

    // Host automation: the change comes on another thread and only marks the parameter.
    const float value = engine.getFloat (PluginParamFloat::blockSize) == 1.0f ? 0.0f : 1.0f;
    std::thread automation ([this, value] { engine.setFloat (PluginParamFloat::blockSize, true, nullptr, value); });
    automation.join();
    EXPECT_FALSE (m->getEditCopy()["parametersFloat"][LoudnessParams::getFloatParamId (paramIndex (PluginParamFloat::blockSize))].equalsWithSameType (engine.getFloat (PluginParamFloat::blockSize)));

    // Committing a built-in item asks for the name of the user copy; cancelling keeps editing.
    script.textAnswers.push_back (std::nullopt);
    m->commitEdit();
    EXPECT_TRUE (m->isEditing());

    script.textAnswers.push_back (juce::String ("Edited"));
    m->commitEdit();
    EXPECT_FALSE (m->isEditing());
    EXPECT_TRUE (m->getList().isEnabled());
    EXPECT_TRUE (script.asked[0].contains ("[" + builtInName + " (edited)]"));

    const auto items = m->getItems();
    EXPECT_EQ (juce::JSON::toString (items[1]), builtInText);
    const int edited = namesOf (items).indexOf ("Edited");
    ASSERT_GT (edited, 0);
    EXPECT_TRUE (LoudnessGlobals::isUserItem (items[edited]));
    EXPECT_EQ ((float) items[edited]["parametersFloat"][LoudnessParams::getFloatParamId (paramIndex (PluginParamFloat::blockSize))], value);
    EXPECT_TRUE (presetsOnDisk().contains ("Edited"));

    // A user item is changed in place; "Cancel" stores nothing.
    m->getList().selectRow (rowOf (*m, "Edited"));
    m->editSelected();
    engine.setFloat (PluginParamFloat::blockSize, true, nullptr, 1.0f - value);
    m->cancelEdit();
    EXPECT_EQ ((float) m->getItems()[edited]["parametersFloat"][LoudnessParams::getFloatParamId (paramIndex (PluginParamFloat::blockSize))], value);
    script.expectAllAnswered();
}

TEST_F (PresetManagerTest, ThemeDefaultStoresTheTwelveColoursOnly)
{
    auto m = makeManager (1);
    script.confirmAnswers.push_back (true);
    m->confirmSaveAsDefault();

    const auto stored = engine.getData().defaultPreset;
    ASSERT_TRUE (stored.isObject());
    EXPECT_EQ (stored["name"].toString(), "default");
    auto* floats = stored["parametersFloat"].getDynamicObject();
    ASSERT_NE (floats, nullptr);
    EXPECT_EQ (floats->getProperties().size(), 12);
    EXPECT_TRUE (floats->hasProperty (LoudnessParams::getFloatParamId (paramIndex (PluginParamFloat::sourceR))));
    EXPECT_TRUE (floats->hasProperty (LoudnessParams::getFloatParamId (paramIndex (PluginParamFloat::outputB))));
    EXPECT_EQ (stored["parametersInt"].getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (host.themeReapplies, 1);

    // Declined: nothing stored.
    engine.clearDefaultPreset();
    script.confirmAnswers.push_back (false);
    m->confirmSaveAsDefault();
    EXPECT_FALSE (engine.getData().defaultPreset.isObject());
    script.expectAllAnswered();
}

TEST_F (PresetManagerTest, PresetSavedInOneInstanceReachesTheOtherAndSurvivesBothClosing)
{
    {
        Loudness second;
        LoudnessInterfaceManager secondLinks;
        secondLinks.setInterfaces (interfaceLinksFor (second));
        PresetHostStub secondHost { second };
        LoudnessPresetManager other (secondLinks, secondHost, 0);
        ScriptedDialogs otherScript;
        otherScript.attachTo (other.getDialogs());

        auto m = makeManager (0);
        saveNamed (*m, "From first");

        otherScript.textAnswers.push_back (juce::String ("From second"));
        other.saveCurrent();
        EXPECT_TRUE (namesOf (other.getItems()).contains ("From first"));
        EXPECT_TRUE (namesOf (other.getItems()).contains ("From second"));

        // The first instance's next save and reload takes what the second saved meanwhile.
        m->afterItemsChanged();
        EXPECT_TRUE (namesOf (m->getItems()).contains ("From second"));
    }

    const auto onDisk = presetsOnDisk();
    EXPECT_TRUE (onDisk.contains ("From first"));
    EXPECT_TRUE (onDisk.contains ("From second"));
}

class PresetManagerWindow : public PresetManagerTest
{};

TEST_F (PresetManagerWindow, OpensWithItsTitleAndContentSizeAndRendersTheList)
{
    LoudnessPresetManagerHolder holder (links, host, engine.getLookAndFeelManager(), 0);
    EXPECT_EQ (holder.getName(), "Preset Manager");
    EXPECT_TRUE (holder.isAlwaysOnTop());
    ASSERT_NE (holder.getContentComponent(), nullptr);
    EXPECT_EQ (holder.getContentComponent()->getWidth(), LoudnessPresetManager::defaultWidth);
    EXPECT_EQ (holder.getContentComponent()->getHeight(), LoudnessPresetManager::defaultHeight);
    EXPECT_EQ (holder.getConstrainer()->getMinimumWidth(), holder.getWidth());

    auto& m = holder.getManager();
    m.getList().selectRow (1);

    // The button row fills the bottom: the two 120-pixel buttons at the right end, the list above.
    const auto reset = m.getButton ("Factory Reset").getBounds();
    const auto load = m.getButton ("Load").getBounds();
    EXPECT_EQ (reset.getWidth(), 120);
    EXPECT_EQ (load.getWidth(), 60);
    EXPECT_EQ (reset.getY(), load.getY());
    EXPECT_GT (reset.getX(), m.getButton ("Export").getRight());
    EXPECT_LT (m.getList().getBottom(), load.getY());
    EXPECT_LE (reset.getRight(), m.getWidth() - 8);

    bool closed = false;
    holder.onClose = [&closed] { closed = true; };
    holder.closeButtonPressed();
    EXPECT_TRUE (closed);

    const auto image = holder.createComponentSnapshot (holder.getLocalBounds());
    // The selected row is drawn in the swapped colours: its middle differs from the row above.
    const auto rowH = m.getList().getRowHeight();
    const auto listTopInWindow = m.getList().getScreenPosition() - holder.getScreenPosition();
    const auto probe = [&] (int row) { return image.getPixelAt (listTopInWindow.x + 40, listTopInWindow.y + row * rowH + rowH / 2 + 1); };
    EXPECT_NE (probe (0).toString(), probe (1).toString());
    EXPECT_TRUE (qel_test::saveScreenshot (image, "preset-manager.png"));

    LoudnessPresetManagerHolder themes (links, host, engine.getLookAndFeelManager(), 1);
    EXPECT_EQ (themes.getName(), "Theme Manager");
    themes.getManager().getList().selectRow (0);
    themes.getManager().editSelected();
    EXPECT_TRUE (qel_test::saveScreenshot (themes.createComponentSnapshot (themes.getLocalBounds()), "theme-manager-editing.png"));
}
