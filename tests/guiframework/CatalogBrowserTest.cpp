/*
 * Runs the catalog browser through filtering, selection, keyboard and mouse handling, layout and
 * painting. Opened builds the usual scene: it puts a browser into an 800 by 600 parent, configures
 * it with the items of presets() and lets the open, action and close callbacks write into one list
 * of strings. The tests drive the browser through its public calls or made-up events, then compare
 * rows, selection, bounds or that list. As the callbacks share the list, its order also shows
 * which of them ran first. The last test paints the scene, samples pixels and writes one PNG per
 * theme.
 */
#include "GuiFixture.h"

#include "PluginCatalogBrowser/PluginCatalogBrowser.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "support/LookAndFeelThemes.h"

#include <climits>
#include <vector>

namespace
{
using CatalogBrowser = GuiFixture;
using Browser = PluginCatalogBrowser;

Browser::Item item (const char* id, const char* name, const char* category, int order, const char* info = "",
                    const char* group = "")
{
    Browser::Item i;
    i.id = id;
    i.name = name;
    i.category = category;
    i.categoryOrder = order;
    i.info = info;
    i.group = group;
    return i;
}

// The items of A (orders 1 and 3) and b (orders 2 and 5) are interleaved, so rows in item order
// can be told from rows grouped by category. Untitled has an empty category and a blank group, and
// Film has an id with a word that none of its other texts hold.
std::vector<Browser::Item> presets()
{
    return { item ("1", "Broadcast", "b", 2, "EBU R 128"), item ("2", "Podcast", "A", 1, "speech, mono"),
             item ("3", "Music", "b", 5, "loud master"), item ("4", "Untitled", "", 9, "", " "),
             item ("secret-id", "Film", "A", 3, "cinema") };
}

// Types a query: the editor posts its change message; the browser's handler runs at once here.
void search (Browser& b, const juce::String& text)
{
    // false keeps setText from sending a change message of its own, so the direct call below is
    // what runs the handler. The browser must have installed onTextChange by then, as calling an
    // empty std::function throws.
    b.getSearchField().setText (text, false);
    b.getSearchField().onTextChange();
}

juce::StringArray categoryNames (const Browser& b)
{
    juce::StringArray names;

    for (const auto& c : b.getCategories())
        names.add (c.name);

    return names;
}

juce::StringArray listedNames (const Browser& b)
{
    juce::StringArray names;

    // Rows count from 0 after the category and the query have been applied. The item pointer is
    // used without a null check because row stays below getNumFilteredRows().
    for (int row = 0; row < b.getNumFilteredRows(); ++row)
        names.add (b.getFilteredItem (row)->name);

    return names;
}

// Opens the browser in a parent of the given size with recording callbacks.
struct Opened
{
    // The default current id "3" is Music, row 2 of the unfiltered list. The callbacks capture
    // this, so the object has to stay where it was built; its Component members already rule out
    // copying it.
    explicit Opened (Browser::Config config = {}, std::vector<Browser::Item> items = presets(), juce::String current = "3")
    {
        parent.setSize (800, 600);
        // addChildComponent leaves the visible flag alone, so the isVisible() checks in the tests
        // see what the browser itself has set.
        parent.addChildComponent (browser);
        browser.setBounds (parent.getLocalBounds());
        browser.configure (
            std::move (config), std::move (items), current, [this] (const juce::String& id) { calls.add ("open " + id); },
            [this] (const juce::String& id) { return actions (id); },
            [this] (const Browser::Action& a, const juce::String& id) { calls.add ("action " + a.id + " " + id); },
            [this] { calls.add ("close"); });
    }

    // The provider given to configure, which offers the same three actions whatever the id. Rename
    // is enabled and needs a selected item, import is enabled, needs none and asks for a separator
    // before it, and delete is disabled.
    std::vector<Browser::Action> actions (const juce::String&) const
    {
        Browser::Action rename { "rename", "Rename", true, true, false, "Rename the preset" };
        Browser::Action import { "import", "Import...", true, false, true, {} };
        Browser::Action locked { "delete", "Delete", false, false, false, {} };
        return { rename, import, locked };
    }

    // Declared before the browser and so destroyed after it: the child leaves a parent that still
    // exists.
    juce::Component parent;
    Browser browser;
    juce::StringArray calls;
};
} // namespace

TEST_F (CatalogBrowser, CategoriesSortByOrderThenNameIgnoringCase)
{
    // A holds orders 1 and 3 and ranks by 1, b holds 2 and 5 and ranks by 2, and the item without
    // a category has order 9, which puts "Uncategorized" last.
    Opened o;
    EXPECT_EQ (categoryNames (o.browser), juce::StringArray ({ "All", "A", "b", "Uncategorized" }));
    // The lowest int, so no item order can place a category ahead of "All".
    EXPECT_EQ (o.browser.getCategories()[0].order, INT_MIN);
    EXPECT_EQ (o.browser.getCategories()[1].order, 1) << "the smallest order of its items";
    EXPECT_EQ (o.browser.getCategories()[2].order, 2);

    // Equal orders sort by name, case ignored; "A" and "a" stay two categories.
    o.browser.setItems ({ item ("1", "x", "beta", 0), item ("2", "y", "Alpha", 0), item ("3", "z", "a", 0), item ("4", "w", "A", 0) }, {});
    // "a" and "A" tie on order and on the name with case ignored, so their sequence is left open
    // and entries 1 and 2 are compared without case. "Alpha" and "beta" have fixed places.
    const auto names = categoryNames (o.browser);
    EXPECT_EQ (names.size(), 5);
    EXPECT_TRUE (names[1].equalsIgnoreCase ("a") && names[2].equalsIgnoreCase ("a")) << names.joinIntoString (", ");
    EXPECT_EQ (names[3], "Alpha");
    EXPECT_EQ (names[4], "beta");

    // The category name falls back in steps: the item's own category, then the group without its
    // outer spaces, then "Uncategorized" if the group is blank too.
    Browser::Item blank;
    blank.group = "  Drums ";
    EXPECT_EQ (Browser::getItemCategory (blank), "Drums") << "the group, trimmed";
    blank.group = " ";
    EXPECT_EQ (Browser::getItemCategory (blank), "Uncategorized");
}

TEST_F (CatalogBrowser, SearchMatchesWhatTheUserSeesButNeverTheId)
{
    Opened o;
    EXPECT_EQ (o.browser.getNumFilteredRows(), 5);
    EXPECT_EQ (o.browser.getSelectedItemId(), "3") << "the current item is selected";

    // The hit comes from the info "speech, mono". Music, the current item, drops out of the list,
    // so the selection moves to row 0, which is now Podcast.
    search (o.browser, "  SPEECH ");
    EXPECT_EQ (listedNames (o.browser), juce::StringArray ({ "Podcast" })) << "capitals and spaces ignored, info searched";
    EXPECT_EQ (o.browser.getSelectedItemId(), "2") << "no current item listed: the first row";

    // The word stands in Film's id and nowhere else. With no row left the selection is cleared and
    // both item getters return null, which callers have to expect.
    search (o.browser, "secret");
    EXPECT_EQ (o.browser.getNumFilteredRows(), 0) << "text only the id holds is not found";
    EXPECT_EQ (o.browser.getSelectedItem(), nullptr);
    EXPECT_EQ (o.browser.getPreviewItem(), nullptr);

    // A category and a query together; "All" lists every match again.
    search (o.browser, "a");
    // Category rows follow the sorted names: 0 is "All", 1 is A, 2 is b. The query "a" finds
    // Broadcast by its name and Music through "loud master".
    o.browser.getCategoryList().selectRow (2); // b
    EXPECT_EQ (listedNames (o.browser), juce::StringArray ({ "Broadcast", "Music" }));
    // Untitled stays out although it is listed under "Uncategorized", which contains an a: the
    // fallback name is not part of the searched text.
    o.browser.getCategoryList().selectRow (0);
    EXPECT_EQ (listedNames (o.browser), juce::StringArray ({ "Broadcast", "Podcast", "Music", "Film" }));

    // New items keep the query and the category while it exists.
    o.browser.getCategoryList().selectRow (2);
    // The new items still include a category b, so both filters carry over. The next call brings C
    // alone, and the browser goes back to "All" rather than keep a category without items.
    o.browser.setItems (presets(), "1");
    EXPECT_EQ (o.browser.getSelectedCategoryName(), "b");
    EXPECT_EQ (o.browser.getSearchField().getText(), "a");
    o.browser.setItems ({ item ("9", "Lone", "C", 0) }, "9");
    EXPECT_EQ (o.browser.getSelectedCategoryName(), "All") << "the category is gone";

    // Return with nothing listed does nothing and the browser stays open.
    search (o.browser, "nothing at all");
    o.calls.clear();
    EXPECT_TRUE (o.browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (o.calls.isEmpty());
    EXPECT_TRUE (o.browser.isVisible());
}

TEST_F (CatalogBrowser, OpeningClosesFirstAndClosingCallsOnce)
{
    Opened o;
    // Row 1 is Podcast, id "2". Closing is recorded ahead of opening, so code in the open callback
    // finds the browser already closed.
    o.browser.getItemList().selectRow (1);
    o.browser.activateSelectedItem (true);
    EXPECT_EQ (o.calls, juce::StringArray ({ "close", "open 2" }));
    EXPECT_FALSE (o.browser.isVisible());

    o.browser.closeBrowser();
    EXPECT_EQ (o.calls.size(), 2) << "a second close calls nothing";

    Opened escape;
    EXPECT_TRUE (escape.browser.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (escape.calls, juce::StringArray ({ "close" }));
    escape.browser.closeBrowser();
    EXPECT_EQ (escape.calls.size(), 1);

    // Actions run after closing, for the selected item, only when available.
    Opened acting;
    acting.browser.getItemList().selectRow (0);
    // The third field, false, marks the action as unavailable. The request is dropped before
    // anything closes, so not even a "close" entry appears.
    acting.browser.performAction ({ "delete", "Delete", false });
    EXPECT_TRUE (acting.calls.isEmpty()) << "a disabled action does nothing";
    acting.browser.performAction ({ "rename", "Rename", true, true });
    EXPECT_EQ (acting.calls, juce::StringArray ({ "close", "action rename 1" }));

    // A click outside the panel closes; inside it does not.
    Opened clicked;
    // The panel's centre in the browser's own coordinates. The point 5, 5 used further down lies
    // outside, as the panel of an 800 by 600 browser starts at 90, 105.
    const auto inside = clicked.browser.getPanelArea().getCentre().toFloat();
    clicked.browser.mouseDown (mouseAt (clicked.browser, inside, inside, false));
    EXPECT_TRUE (clicked.browser.isVisible());
    clicked.browser.mouseDown (mouseAt (clicked.browser, { 5.0f, 5.0f }, { 5.0f, 5.0f }, false));
    EXPECT_EQ (clicked.calls, juce::StringArray ({ "close" }));
}

TEST_F (CatalogBrowser, KeyboardSelectionWrapsOrStops)
{
    Browser::Config wrapping;
    wrapping.wrapSelection = true;

    // Both modes take the same steps, and a default Config stops at the ends. The current id "4"
    // is Untitled, row 3 of rows 0 to 4.
    for (const bool wrap : { true, false })
    {
        Opened o (wrap ? wrapping : Browser::Config {}, presets(), "4");
        auto& list = o.browser.getItemList();
        ASSERT_EQ (list.getSelectedRow(), 3);

        list.selectRow (4);
        o.browser.moveSelection (1);
        EXPECT_EQ (list.getSelectedRow(), wrap ? 0 : 4) << "Down on the last row";
        list.selectRow (0);
        o.browser.moveSelection (-1);
        EXPECT_EQ (list.getSelectedRow(), wrap ? 4 : 0) << "Up on the first row";

        // No row selected (the current item is not listed): Down selects row 1.
        o.browser.setCurrentItemId ("no such item");
        // An unknown id clears the selection instead of keeping the old row. Down is then sent to
        // the search field, which has to pass it on to the list; it lands on row 1, not row 0,
        // with and without wrapping.
        EXPECT_EQ (list.getSelectedRow(), -1);
        EXPECT_TRUE (o.browser.getSearchField().keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
        EXPECT_EQ (list.getSelectedRow(), 1);
    }

    // The current item is marked; its row selected.
    Opened o;
    o.browser.setCurrentItemId ("2");
    // Rows 1 and 2 are Podcast and Music. Music was current when the browser opened, so this also
    // shows that the old mark is removed when a new one is set.
    EXPECT_TRUE (o.browser.getFilteredItem (1)->isCurrent);
    EXPECT_FALSE (o.browser.getFilteredItem (2)->isCurrent);
    EXPECT_EQ (o.browser.getItemList().getSelectedRow(), 1);
}

TEST_F (CatalogBrowser, ButtonsFollowTheActionsAndTheSelection)
{
    Browser::Config config;
    // Gives rename a button of its own in the footer. Its text, tooltip and enabled state come
    // from the provider's action with this id.
    config.footerActionId = "rename";
    Opened o (config);

    auto& footer = o.browser.getFooterButton();
    EXPECT_TRUE (footer.isVisible());
    EXPECT_EQ (footer.getComponentID(), "footer-action");
    EXPECT_EQ (footer.getButtonText(), "Rename");
    EXPECT_EQ (footer.getTooltip(), "Rename the preset");
    EXPECT_TRUE (footer.isEnabled());
    EXPECT_TRUE (o.browser.getManageButton().isVisible()) << "other actions remain for the menu";
    EXPECT_TRUE (o.browser.getOpenButton().isEnabled());

    // The menu leaves out the footer action; a selection-bound action is
    // disabled without a selection; separators only between items.
    o.browser.setCurrentItemId ("none");
    ASSERT_EQ (o.browser.getSelectedItem(), nullptr);
    EXPECT_FALSE (footer.isEnabled());
    EXPECT_FALSE (o.browser.getOpenButton().isEnabled());

    Browser::Action needsItem { "export", "Export", true, true };
    // An entry's id is its place in the given list plus one, and the footer action still uses up
    // its number: rename would be 1, so import is 2 and export 3. PopupMenu reports 0 when it is
    // dismissed, so ids cannot start there. Import asks for a separator but gets none, being the
    // first entry left.
    const auto menu = o.browser.createManageMenu ({ { "rename", "Rename" }, { "import", "Import...", true, false, true }, needsItem });
    juce::PopupMenu::MenuItemIterator it (menu);
    juce::StringArray entries;

    while (it.next())
    {
        const auto& entry = it.getItem();
        entries.add (entry.isSeparator ? "-" : entry.text + (entry.isEnabled ? "" : " (disabled)") + " #" + juce::String (entry.itemID));
    }

    EXPECT_EQ (entries, juce::StringArray ({ "Import... #2", "Export (disabled) #3" }));

    // Without a provider: no footer button and no "Manage...".
    o.browser.closeBrowser();
    // The three empty functions are the action provider, the action callback and the close
    // callback. config still names rename as the footer action, but without a provider there is
    // nothing to show for it.
    o.browser.configure (config, presets(), "1", [] (const juce::String&) {}, {}, {}, {});
    EXPECT_FALSE (o.browser.getFooterButton().isVisible());
    EXPECT_FALSE (o.browser.getManageButton().isVisible());
    EXPECT_TRUE (o.browser.getOpenButton().isVisible());

    Browser::Config singleClick;
    singleClick.openOnSingleClick = true;
    o.browser.configure (singleClick, presets(), "1", [] (const juce::String&) {}, {}, {}, {});
    EXPECT_FALSE (o.browser.getOpenButton().isVisible()) << "a click opens; no Open button";
    EXPECT_EQ (o.browser.getName(), "Catalog browser");
}

TEST_F (CatalogBrowser, LayoutNumbers)
{
    Browser browser;
    browser.setSize (800, 600);
    browser.resized();
    // The default panel is 620 by 390 and centred: (800 - 620) / 2 = 90 and (600 - 390) / 2 = 105.
    // In 500 by 400 it does not fit, so a 24 px margin on each side decides: 500 - 48 = 452 and
    // 400 - 48 = 352.
    EXPECT_EQ (browser.getPanelArea(), juce::Rectangle<int> (90, 105, 620, 390));
    EXPECT_EQ (browser.getCategoryList().getWidth(), 154);
    EXPECT_EQ (browser.getDetailsArea().getHeight(), 56);

    browser.setSize (500, 400);
    EXPECT_EQ (browser.getPanelArea(), juce::Rectangle<int> (24, 24, 452, 352));

    // Automatic category width: a quarter of the inner width, at most 170.
    Opened automatic ([] {
        Browser::Config c;
        // Zero selects the automatic width. The 8 px insets leave 620 - 16 = 604, and a quarter of
        // that is 151, below the cap.
        c.categoryListWidth = 0;
        return c;
    }());
    EXPECT_EQ (automatic.browser.getPanelArea(), juce::Rectangle<int> (90, 105, 620, 390));
    EXPECT_EQ (automatic.browser.getCategoryList().getWidth(), 151);
    EXPECT_EQ (automatic.browser.getItemList().getX(), 98 + 151 + 8);

    // Given panel bounds win; the accessory areas are cut from the header and the bottom.
    Browser::Config accessories;
    accessories.headerAccessoryWidth = 92;
    accessories.bottomAccessoryHeight = 26;
    Opened o (accessories);
    o.browser.setPanelBounds ({ 10, 20, 400, 300 });
    EXPECT_EQ (o.browser.getPanelArea(), juce::Rectangle<int> (10, 20, 400, 300));
    // The inner area starts at 18, 28 and measures 384 by 284. The header is shared out from the
    // right with 6 px gaps, and the search field gets the rest: 384 - 28 - 6 - 92 - 6 = 252.
    EXPECT_EQ (o.browser.getCloseButton().getBounds(), juce::Rectangle<int> (18 + 384 - 28, 28, 28, 26));
    EXPECT_EQ (o.browser.getHeaderAccessoryArea(), juce::Rectangle<int> (18 + 350 - 92, 28, 92, 26));
    EXPECT_EQ (o.browser.getSearchField().getBounds(), juce::Rectangle<int> (18, 28, 252, 26));
    EXPECT_EQ (o.browser.getBottomAccessoryArea(), juce::Rectangle<int> (18, 28 + 284 - 26, 384, 26));
    EXPECT_EQ (o.browser.getOpenButton().getRight(), 18 + 384) << "footer buttons from the right";
    EXPECT_LE (o.browser.getManageButton().getRight(), o.browser.getOpenButton().getX());

    // A header accessory wider than the room takes all of it.
    Browser::Config wide;
    wide.headerAccessoryWidth = 1000;
    Opened w (wide);
    // The default panel leaves 604 - 28 - 6 = 570 px for the accessory, less than the 1000 asked
    // for. The field's width stops at 0 instead of going negative.
    EXPECT_EQ (w.browser.getSearchField().getWidth(), 0);

    // Less than 26 px of body with a footer: the footer takes the rest, the lists nothing.
    Opened small;
    // The sum is two 8 px insets, the 26 px header, an 8 px gap and 20 px of body, all of which go
    // to the footer.
    small.browser.setPanelBounds ({ 0, 0, 300, 16 + 26 + 8 + 20 });
    EXPECT_EQ (small.browser.getOpenButton().getHeight(), 20);
    EXPECT_EQ (small.browser.getItemList().getHeight(), 0);
    EXPECT_EQ (small.browser.getDetailsArea().getHeight(), 0);
}

// The open browser painted as the editor would show it, in both themes; the
// pictures go beside the widget contact sheets ($QEL_SCREENSHOT_DIR, else
// screenshots/ in the build tree).
TEST_F (CatalogBrowser, OpenBrowserRendersItsPanelListsAndDetails)
{
    for (const auto theme : { qel_test::Theme::dark, qel_test::Theme::light })
    {
        // A new manager for each theme, so no colour carries over from the dark pass. Declared
        // before o, it outlives the components that use its look-and-feel.
        PluginLookAndFeelManager manager;
        qel_test::applyTheme (manager, theme);
        auto* laf = manager.getLookAndFeel (ThemeSlot::normal);

        Browser::Config config;
        config.title = "Presets";
        config.searchPlaceholder = "Search presets";
        config.openButtonText = "Load Preset";
        config.footerActionId = "rename";
        Opened o (config);
        manager.applyLookAndFeel (&o.parent, laf, ThemeSlot::normal, laf->changeCounter);
        // Selects Broadcast, row 0, whose info gives the details area text to draw. The tint check
        // below relies on row 0 being selected and row 1 not.
        o.browser.setCurrentItemId ("1");

        juce::Image image (juce::Image::ARGB, 800, 600, true);
        {
            juce::Graphics g (image);
            g.fillAll (laf->getPalette().backgroundColour);
            o.parent.paintEntireComponent (g, true);
        }

        const auto bg = laf->getPalette().backgroundColour;
        const auto text = laf->findColour (juce::ComboBox::textColourId);
        const auto corner = image.getPixelAt (10, 10);
        EXPECT_LT (corner.getBrightness(), bg.getBrightness() * 0.6f) << "dimmed outside the panel";

        // The details describe the selected item: text pixels in the details area.
        const auto details = o.browser.getDetailsArea();
        int textPixels = 0;

        for (int y = details.getY(); y < details.getBottom(); ++y)
            for (int x = details.getX(); x < details.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                textPixels += std::abs (p.getBrightness() - text.getBrightness()) < 0.15f ? 1 : 0;
            }

        EXPECT_GT (textPixels, 30) << qel_test::themeName (theme);

        // The empty search field shows its placeholder in the theme's text colour.
        const auto field = o.browser.getSearchField().getBounds().reduced (6, 4);
        // Sampled at the right end, past the text, to get the plain fill colour. The reduced
        // bounds keep the field's edge out of this sample and of the scan over the first 80 px.
        const auto fieldColour = image.getPixelAt (field.getRight() - 2, field.getCentreY());
        int placeholderPixels = 0;

        for (int y = field.getY(); y < field.getBottom(); ++y)
            for (int x = field.getX(); x < field.getX() + 80; ++x)
                placeholderPixels += std::abs (image.getPixelAt (x, y).getBrightness() - fieldColour.getBrightness()) > 0.2f ? 1 : 0;

        EXPECT_GT (placeholderPixels, 20) << qel_test::themeName (theme);

        // The selected row is tinted: its left margin differs from an unselected row's.
        auto& list = o.browser.getItemList();
        // false leaves scrolling out of the row position, which suits a list still at its top.
        // Adding the list's position gives image coordinates, as the browser starts at 0, 0 of the
        // painted parent.
        const auto selectedRow = list.getRowPosition (0, false).translated (list.getX(), list.getY());
        const auto otherRow = list.getRowPosition (1, false).translated (list.getX(), list.getY());
        EXPECT_NE (image.getPixelAt (selectedRow.getX() + 4, selectedRow.getCentreY()),
                   image.getPixelAt (otherRow.getX() + 4, otherRow.getCentreY()));

        const auto folder = [] {
            const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {});
            return fromEnvironment.isNotEmpty() ? juce::File (fromEnvironment) : juce::File (QEL_BINARY_DIR).getChildFile ("screenshots");
        }();
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile (juce::String ("catalog-browser-") + qel_test::themeName (theme) + ".png");
        // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
        // first, or the new PNG would follow the old bytes.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        // A component does not own its look-and-feel, so the pointer is dropped while the manager
        // still exists.
        o.parent.setLookAndFeel (nullptr);
    }
}
