/*
 * Runs the preset browser against a real engine whose preset list is replaced by a small JSON
 * list, with a stub host that records which ids get loaded. Ids tie the parts together: a preset's
 * position plus one is its id in the browser, in the host's combo box and in the load record. The
 * tests read items and fields directly, then open the panel to search, load, step, toggle options
 * and render. Text changes and triggered clicks arrive through the message queue, so the tests run
 * the dispatch loop before checking their effect.
 */
#include "ManagersFixture.h"
#include "PresetHostStub.h"

#include "LoudnessPresetBrowser/LoudnessPresetBrowser.h"
#include "PluginViewSettings/PluginViewSettings.h"

namespace
{
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

// Seven presets: "Full Reset", three factory ones in two categories, two of
// the user's (one with a category of its own) and a nameless factory one.
const char* const presetList = R"([
    {"name": "Full Reset", "category": "Reset", "categoryOrder": 0},
    {"name": "Warm", "category": " Tone ", "categoryOrder": 20, "tags": [" warm ", "soft", "", "warm", "Warm"],
     "description": "  Gentle lift  "},
    {"name": "Bright", "category": "Tone", "categoryOrder": "10"},
    {"name": "Talk", "category": "Speech"},
    {"name": "Mine", "user": true},
    {"name": "Loud one", "user": true, "category": "Loud", "categoryOrder": 1},
    {"name": "", "category": "Speech", "categoryOrder": 5}
])";
} // namespace

class PresetBrowserTest : public ManagersFixture
{
protected:
    PresetBrowserTest()
    {
        // The stub already filled its box from the engine's own presets while the members were
        // constructed, so the list has to be replaced first and the box filled again. Only then
        // does id 3 stand for "Bright", which the tests expect as the current preset.
        LoudnessGlobals::setJsonProperty (engine.getData().presets, "presets", juce::JSON::parse (presetList));
        host.reloadPresetsCombobox();
        host.presets.setSelectedId (3, juce::dontSendNotification);
        parent.setSize (900, 560);
        // Added without being made visible, so the panel appears only once a test calls
        // showBrowser().
        parent.addChildComponent (browser);
        browser.setBounds (parent.getLocalBounds());
        // These settings are shared by the whole process and one of the tests changes them.
        // Setting them here gives every test the same start, and the two different values show
        // that each toggle reads its own setting.
        PluginViewSettings::update ([] (PluginViewSettings::Values& v) {
            v.resetOnPresetLoad = true;
            v.loadPresetVisuals = false;
        });
    }

    // Looks only at the rows that pass the current search and category, so nullptr means filtered
    // out, not necessarily absent from the preset list.
    const PluginCatalogBrowser::Item* listed (const juce::String& name)
    {
        for (int row = 0; row < browser.getNumFilteredRows(); ++row)
            if (browser.getFilteredItem (row)->name == name)
                return browser.getFilteredItem (row);
        return nullptr;
    }

    // The order of these members matters: host takes a reference to engine, and browser takes
    // both, so they must be constructed first and destroyed last.
    Loudness engine;
    PresetHostStub host { engine };
    juce::Component parent;
    LoudnessPresetBrowser browser { host, &engine };
};

TEST_F (PresetBrowserTest, ItemsCarryIdsTitlesGroupsOrdersAndTags)
{
    const auto items = browser.buildItems();
    ASSERT_EQ (items.size(), 7u);

    struct Expected
    {
        const char* id;
        const char* name;
        const char* listCategory; // where the category list puts it
        const char* ownCategory;  // shown with the item
        int order;
        const char* tags;
        const char* description;
        bool current;
    };
    // "Warm" shows the tag rules: " warm " is trimmed, the empty tag and the second "warm" are
    // dropped, and "Warm" stays because the comparison is case-sensitive. A missing order becomes
    // 100000, while a user preset gets -1000 even where it states its own, as "Loud one" does with
    // 1. The nameless preset takes its title from its id.
    const Expected expected[] {
        { "1", "Full Reset", "Reset", "Reset", 0, "", "", false },
        { "2", "Warm", "Tone", "Tone", 20, "warm, soft, Warm", "Gentle lift", false },
        { "3", "Bright", "Tone", "Tone", 10, "", "", true },
        { "4", "Talk", "Speech", "Speech", 100000, "", "", false },
        { "5", "Mine", "User", "User", -1000, "", "", false },
        { "6", "Loud one", "User", "Loud", -1000, "", "", false },
        { "7", "Preset 7", "Speech", "Speech", 5, "", "", false },
    };

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        const auto& want = expected[i];
        SCOPED_TRACE (want.name);
        EXPECT_EQ (item.id, want.id);
        EXPECT_EQ (item.name, want.name);
        EXPECT_EQ (PluginCatalogBrowser::getItemCategory (item), want.listCategory);
        EXPECT_EQ (item.group, want.ownCategory);
        EXPECT_EQ (item.categoryOrder, want.order);
        EXPECT_EQ (item.info, want.tags);
        EXPECT_EQ (item.description, want.description);
        EXPECT_EQ (item.isCurrent, want.current);
    }
}

TEST_F (PresetBrowserTest, FieldReadersTakeOnlyWhatTheyCanRead)
{
    struct Case
    {
        const char* preset;
        int order;
        const char* category;
        const char* tags;
    };
    // Numbers are cut to whole ones (7.9 gives 7) and limited to the int range (1e300 gives
    // 2147483647). Text is read up to the first non-digit, so "12abc" gives 12 and "abc" gives 0,
    // but empty text counts as no order. The user flag may be true or 1, not "yes". Tags must be
    // an array; 1 and " 1" both become "1", so one remains. The reader ignores the user flag for
    // the order: the -1000 appears only in the built items.
    const Case cases[] {
        { R"({"categoryOrder": 7.9})", 7, "Uncategorized", "" },
        { R"({"categoryOrder": "12abc"})", 12, "Uncategorized", "" },
        { R"({"categoryOrder": "abc"})", 0, "Uncategorized", "" },
        { R"({"categoryOrder": ""})", 100000, "Uncategorized", "" },
        { R"({"categoryOrder": true, "user": true})", 100000, "User", "" },
        { R"({"categoryOrder": 1e300, "user": 1})", 2147483647, "User", "" },
        { R"({"categoryOrder": [1], "category": "  "})", 100000, "Uncategorized", "" },
        { R"({"user": "yes", "tags": "a, b"})", 100000, "Uncategorized", "" },
        { R"({"tags": [1, " 1", 2.5, null, {}]})", 100000, "Uncategorized", "1, 2.5" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        const auto preset = parse (c.preset);
        EXPECT_EQ (LoudnessPresetBrowser::getCategoryOrder (preset), c.order);
        EXPECT_EQ (LoudnessPresetBrowser::getCategory (preset), c.category);
        EXPECT_EQ (LoudnessPresetBrowser::getTags (preset), c.tags);
    }
}

TEST_F (PresetBrowserTest, OpensConfiguredWithUserPresetsRightAfterAll)
{
    browser.showBrowser();
    ASSERT_TRUE (browser.isVisible());
    const auto& config = browser.getConfig();
    EXPECT_EQ (config.title, "Presets");
    EXPECT_EQ (config.searchPlaceholder, "Search presets");
    EXPECT_EQ (config.emptyText, "No matching presets");
    EXPECT_TRUE (config.openOnSingleClick);
    EXPECT_TRUE (config.wrapSelection);
    EXPECT_FALSE (config.dimBackground);
    EXPECT_TRUE (config.hoverPreview);

    juce::StringArray categories;
    for (const auto& category : browser.getCategories())
        categories.add (category.name);
    // "Loud" is missing because its only preset is listed under User. The sequence agrees with the
    // lowest order in each category: User -1000, Reset 0, Speech 5 from the nameless preset, Tone
    // 10 from "Bright".
    EXPECT_EQ (categories.joinIntoString ("|"), "All|User|Reset|Speech|Tone");

    // The option toggles show the settings; the ranges toggle stays hidden.
    EXPECT_TRUE (browser.getResetOnLoadToggle().getToggleState());
    EXPECT_FALSE (browser.getLoadVisualsToggle().getToggleState());
    EXPECT_FALSE (browser.getLoadRangesToggle().isVisible());

    // The search matches the group text: "user" finds both user presets.
    browser.getSearchField().setText ("user", true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (browser.getNumFilteredRows(), 2);
    // Neither the name "Loud one" nor its own group "Loud" contains "user", so this hit has to
    // come from its listing under User.
    EXPECT_NE (listed ("Loud one"), nullptr);
}

TEST_F (PresetBrowserTest, LoadsThroughThePresetSelectorAndStepsWithWrapping)
{
    browser.showBrowser();

    // A click (the open callback) loads the preset by id and closes the panel.
    browser.selectItemById ("4");
    browser.activateSelectedItem (true);
    EXPECT_EQ (host.loadedPresets, std::vector<int> ({ 4 }));
    EXPECT_FALSE (browser.isVisible());

    // Ids outside the selector load nothing.
    for (const char* id : { "0", "-3", "8", "x" })
        browser.loadPresetById (id);
    // The stub records only ids from 1 to 6, the number of entries in its box, so a rejected id
    // leaves the count at the one load made above.
    EXPECT_EQ (host.loadedPresets.size(), 1u);

    // The last listed preset steps to the first; the panel stays open.
    browser.showBrowser();
    const int last = browser.getNumFilteredRows() - 1;
    browser.selectItemById (browser.getFilteredItem (last)->id);
    browser.stepPreset (1);
    EXPECT_EQ (host.loadedPresets.back(), browser.getFilteredItem (0)->id.getIntValue());
    EXPECT_TRUE (browser.isVisible());
    EXPECT_EQ (browser.getSelectedItemId(), browser.getFilteredItem (0)->id);
    // Back to the last row: the nameless seventh preset has no entry in the selector, so it loads
    // nothing and the selection returns to the current preset.
    const auto loads = host.loadedPresets.size();
    // Stepping back from the first row wraps to id 7. The box keeps preset 1 from the step before,
    // which is why the selection is expected to return there.
    browser.stepPreset (-1);
    EXPECT_EQ (host.loadedPresets.size(), loads);
    EXPECT_EQ (browser.getSelectedItemId(), "1");

    // "Load Full Reset" whatever the search, and closes.
    browser.getSearchField().setText ("no such preset", true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // triggerClick() only posts the click; the handler runs in the dispatch loop that follows.
    browser.getResetButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (host.loadedPresets.back(), 1);
    EXPECT_FALSE (browser.isVisible());
}

TEST_F (PresetBrowserTest, TogglesWriteTheProcessWideSettings)
{
    browser.showBrowser();
    // The synchronous notification runs the toggle's handler before the call returns, so the
    // setting can be read on the next line.
    browser.getLoadVisualsToggle().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (PluginViewSettings::read().loadPresetVisuals);
    browser.getResetOnLoadToggle().setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (PluginViewSettings::read().resetOnPresetLoad);

    // Opening again shows what another editor changed meanwhile.
    PluginViewSettings::update ([] (PluginViewSettings::Values& v) { v.resetOnPresetLoad = true; });
    // The panel is still open here, so this also shows that a repeated call refreshes the toggles.
    browser.showBrowser();
    EXPECT_TRUE (browser.getResetOnLoadToggle().getToggleState());
}

TEST_F (PresetBrowserTest, ExtraControlsFillTheirSlotsAndTheOpenPanelRenders)
{
    browser.setPanelBounds ({ 40, 60, 620, 390 });
    browser.showBrowser();

    const auto header = browser.getHeaderAccessoryArea();
    EXPECT_EQ (header.getWidth(), LoudnessPresetBrowser::headerSlotWidth);
    // The previous button takes the first 28 pixels of the slot and the next one starts at 32,
    // leaving a gap of 4.
    EXPECT_EQ (browser.getPreviousButton().getBounds(), header.withWidth (28));
    EXPECT_EQ (browser.getNextButton().getX(), header.getX() + 32);
    EXPECT_EQ (browser.getResetButton().getRight(), header.getRight());

    const auto footer = browser.getBottomAccessoryArea();
    EXPECT_EQ (footer.getHeight(), LoudnessPresetBrowser::footerSlotHeight);
    const auto resetToggle = browser.getResetOnLoadToggle().getBounds();
    const auto visualsToggle = browser.getLoadVisualsToggle().getBounds();
    EXPECT_EQ (resetToggle.getX(), footer.getX() + 4);
    EXPECT_EQ (visualsToggle.getX(), resetToggle.getRight() + 4);
    EXPECT_LE (visualsToggle.getRight(), footer.getRight());
    // The hidden toggle gets empty bounds, so it takes no room in the footer.
    EXPECT_TRUE (browser.getLoadRangesToggle().getBounds().isEmpty());

    browser.selectItemById ("2");

    for (const auto theme : { qel_test::Theme::dark, qel_test::Theme::light })
    {
        PluginLookAndFeelManager manager;
        qel_test::applyTheme (manager, theme);
        auto* laf = manager.getLookAndFeel (ThemeSlot::normal);
        manager.applyLookAndFeel (&parent, laf, ThemeSlot::normal, laf->changeCounter);

        juce::Image image (juce::Image::ARGB, parent.getWidth(), parent.getHeight(), true);
        {
            // The inner scope ends the Graphics context before the pixels are read.
            juce::Graphics g (image);
            g.fillAll (laf->getPalette().backgroundColour);
            parent.paintEntireComponent (g, true);
        }

        // Not dimmed behind the panel: the corner keeps the background.
        EXPECT_EQ (image.getPixelAt (5, 5).toString(), laf->getPalette().backgroundColour.toString());
        // Something is drawn on each header button.
        const auto glyph = browser.getNextButton().getBounds().reduced (4);
        // The button's inner top-left pixel serves as the plain face colour. A button without a
        // glyph on a flat face would give a count of 0.
        const auto face = image.getPixelAt (glyph.getX(), glyph.getY());
        int differing = 0;
        for (int y = glyph.getY(); y < glyph.getBottom(); ++y)
            for (int x = glyph.getX(); x < glyph.getRight(); ++x)
                differing += image.getPixelAt (x, y) != face ? 1 : 0;
        EXPECT_GT (differing, 5);

        EXPECT_TRUE (qel_test::saveScreenshot (image, juce::String ("preset-browser-") + qel_test::themeName (theme) + ".png"));
        // The look and feel belongs to the manager, which is destroyed at the end of this pass, so
        // the parent must let go of it first.
        parent.setLookAndFeel (nullptr);
    }
}
